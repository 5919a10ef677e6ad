// File helpers of the Crypto-COM engine: reads bounded by what a key file can hold, and keeping a
// replaced file or key set aside under a numbered name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comcrypt {

// Reads a regular file whole when it holds at most Max bytes. False for a missing file, a folder, a
// device or a pipe (never opened) and for a longer file (read no further than Max + 1 bytes).
bool ReadBoundedFile(std::u16string_view Name, std::size_t Max, std::vector<uint8_t>& Bytes);
// The same into a caller's buffer: Size is its capacity on entry and the file's length on success.
bool ReadBoundedFile(std::u16string_view Name, void* Buf, int32_t& Size);

// Copies a file to <name without extension><i><extension> with the first free i from 1, before the
// file is replaced. True also when there is no such file; the copy's name goes to Backup (empty when
// nothing was copied).
bool CopyAsideNumbered(std::u16string_view Name, std::u16string& Backup);

// Copies the key set of a secret key folder on disk (the toolkit's files in the folder itself, the private
// keys of its KEYS folder) and the own public-key file into the folder's first free sub-folder "OLD" + i,
// so that it stays usable as a key set of its own; with no key set in the folder, the own public-key file
// alone is copied beside itself (CopyAsideNumbered). True also when there is nothing to keep; Kept is
// the copy (empty then). On failure nothing of the copy is left.
bool KeepKeySetAside(std::u16string_view SKeyPath, std::u16string_view PKeyFile, std::u16string& Kept);

}  // namespace comcrypt
