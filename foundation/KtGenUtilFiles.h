// File and folder helpers: whole-file reads and writes, numbered file names, extension searches,
// recursive deletion and creation of folders, file-time conversion. Paths are UTF-16; "\" and "/" both
// separate path parts. None of these throws: failures are reported by the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;
// 100-nanosecond intervals since 1601-01-01.
using TFileTime = uint64_t;

// "" stays ""; a path ending in a delimiter stays; a single letter A-Z/a-z becomes "X:\"; else path + "\".
std::u16string AddTrailingBackslash(std::u16string_view path);

// When size (the room) is at least the file's size: size := file size, the file is read into buffer,
// true. Otherwise false and size unchanged.
bool LoadFileToBuffer(std::u16string_view fileName, void* buffer, int32_t& size);
// The whole file; false (bytes emptied) when it is missing, unreadable or empty.
bool LoadFileToBytes(std::u16string_view fileName, std::vector<uint8_t>& bytes);
// Reads a regular file of at most capacity bytes into buffer; size := its length, true. False (size
// unchanged) for a missing file, a folder, a device or a pipe (never opened), a longer file (never read
// past capacity + 1 bytes, whatever its length) and a read error. An empty file gives true and size 0.
bool LoadBoundedFile(std::u16string_view fileName, void* buffer, std::size_t capacity, std::size_t& size);
// The same into bytes (emptied on failure), for a file of at most maxSize bytes.
bool LoadBoundedFile(std::u16string_view fileName, std::size_t maxSize, std::vector<uint8_t>& bytes);
// Replaces the file with size bytes. The bytes go to a temporary file beside it that then takes the
// name, so a failure never leaves a half-written file (an existing file then stays as it was).
bool SaveBufferToFile(std::u16string_view fileName, const void* data, int32_t size);
// Reads the whole source, then writes it to the target the way SaveBufferToFile does; false (target
// untouched) when the source cannot be read or the target cannot be written.
bool CopyFileByStream(std::u16string_view source, std::u16string_view target);
// File size + 1 (room for a terminator); 0 when the file cannot be opened or is too large.
int32_t GetFileBufferSize(std::u16string_view fileName);

// The mask holds one "*" where numbered names carry their number ("key*.req"). 0 when the mask has no
// "*" or the folder does not exist; else 1 + the largest number found in the matching files' names
// (from the "*" position up to the first "." of the name), 1 when none.
int32_t GetNextFileNumber(std::u16string_view folder, std::u16string_view mask);
// Appends folder + delimiter + name of every file whose last three characters equal ext (ignoring
// case), descending into sub-folders where they are met when recursive. Names starting with "." are
// skipped. Nothing when the folder does not exist.
void FindFilesByExtension(std::u16string_view folder, std::u16string_view ext,
                          std::vector<std::u16string>& list, bool recursive);
// Deletes every file (read-only ones too) and sub-folder; then the folder itself when deleteSelf (never
// a drive root). False when the folder does not exist or any deletion failed.
bool DeleteFolderContents(std::u16string_view folder, bool deleteSelf);
// Creates the folder and its missing parents; true when it exists afterwards. "" gives false.
bool ForceFolder(std::u16string_view path);

// Calendar conversions without time-zone shift, to the millisecond.
TFileTime DateTimeToFileTime(TDateTime dateTime);
TDateTime FileTimeToDateTime(TFileTime fileTime);

// Whether a file name matches a mask of "*" and "?" (letters compared without regard to ASCII case;
// "*.*" matches every name).
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

}  // namespace fnd
