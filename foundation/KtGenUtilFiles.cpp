#include "KtGenUtilFiles.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform.h"

namespace fnd {

namespace {

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Folder entries whose names do not begin with "." (which also leaves out "." and "..").
std::vector<plat::DirEntry> VisibleEntries(std::u16string_view folder, bool* ok = nullptr) {
  std::vector<plat::DirEntry> entries;
  bool listed = plat::ListDirectory(AddTrailingBackslash(folder), entries);
  if (ok) *ok = listed;
  std::erase_if(entries, [](const plat::DirEntry& e) { return e.name.empty() || e.name[0] == u'.'; });
  return entries;
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(std::u16string_view fileName, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) return false;
  bool ok = true;
  try {
    uint8_t chunk[65536];
    std::size_t n;
    int64_t size = plat::FileSize(fileName);
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    ok = std::ferror(f) == 0;
  } catch (...) {
    ok = false;
  }
  std::fclose(f);
  if (!ok) bytes.clear();
  return ok;
}

// Writes the bytes to a temporary file beside the target, then gives it the target's name.
bool ReplaceFile(std::u16string_view fileName, const void* data, std::size_t size) {
  if (fileName.empty()) return false;
  // A name of its own per call, so that two writers of the same file do not share the temporary file.
  uint8_t tag[4] = {};
  plat::RandomBytes(tag, sizeof tag);
  std::u16string temp = std::u16string(fileName) + u".~";
  for (uint8_t b : tag) {
    temp += u"0123456789abcdef"[b >> 4];
    temp += u"0123456789abcdef"[b & 15];
  }
  std::FILE* f = plat::OpenFile(temp, "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = plat::RenameFile(temp, fileName);
  if (!ok) plat::RemoveFile(temp);
  return ok;
}

}  // namespace

std::u16string AddTrailingBackslash(std::u16string_view path) {
  if (path.empty() || plat::IsPathDelimiter(path.back())) return std::u16string(path);
  if (path.size() == 1 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
    return std::u16string(path) + u":\\";
  return std::u16string(path) + plat::kPathDelimiter;
}

bool LoadFileToBuffer(std::u16string_view fileName, void* buffer, int32_t& size) {
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) return false;
  bool ok = false;
  int64_t fileSize = plat::FileSize(fileName);
  if (fileSize >= 0 && fileSize <= size && (buffer || fileSize == 0)) {
    auto n = static_cast<std::size_t>(fileSize);
    if (n == 0 || std::fread(buffer, 1, n, f) == n) {
      size = static_cast<int32_t>(fileSize);
      ok = true;
    }
  }
  std::fclose(f);
  return ok;
}

bool LoadFileToBytes(std::u16string_view fileName, std::vector<uint8_t>& bytes) {
  return ReadWholeFile(fileName, bytes) && !bytes.empty();
}

bool LoadBoundedFile(std::u16string_view fileName, void* buffer, std::size_t capacity, std::size_t& size) {
  if (!buffer && capacity > 0) return false;
  // Only a regular file has an end to reach: a device or a pipe would be read for ever.
  if (!plat::FileExists(fileName)) return false;
  // Its length as 64 bits: a file of 4 GiB or more is not taken for its length modulo 2^32.
  const int64_t length = plat::FileSize(fileName);
  if (length < 0 || static_cast<uint64_t>(length) > capacity) return false;
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) return false;
  const std::size_t n = capacity > 0 ? std::fread(buffer, 1, capacity, f) : 0;
  // A byte past the room tells a file that grew since its length was taken.
  unsigned char more = 0;
  const bool ok = std::ferror(f) == 0 && std::fread(&more, 1, 1, f) == 0 && std::ferror(f) == 0;
  std::fclose(f);
  if (ok) size = n;
  return ok;
}

bool LoadBoundedFile(std::u16string_view fileName, std::size_t maxSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::size_t n = 0;
  try {
    bytes.resize(maxSize);
  } catch (...) {
    return false;
  }
  const bool ok = LoadBoundedFile(fileName, bytes.data(), bytes.size(), n);
  bytes.resize(ok ? n : 0);
  return ok;
}

bool SaveBufferToFile(std::u16string_view fileName, const void* data, int32_t size) {
  if (size < 0 || (!data && size > 0)) return false;
  return ReplaceFile(fileName, data, static_cast<std::size_t>(size));
}

bool CopyFileByStream(std::u16string_view source, std::u16string_view target) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(source, bytes)) return false;
  return ReplaceFile(target, bytes.data(), bytes.size());
}

int32_t GetFileBufferSize(std::u16string_view fileName) {
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) return 0;
  std::fclose(f);
  int64_t size = plat::FileSize(fileName);
  if (size < 0 || size >= std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(size) + 1;
}

bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  if (mask == u"*.*" || mask == u"*") return true;
  // Iterative wildcard match with back-tracking to the last "*".
  std::size_t n = 0, m = 0, starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || AsciiUpper(mask[m]) == AsciiUpper(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

int32_t GetNextFileNumber(std::u16string_view folder, std::u16string_view mask) {
  std::size_t star = mask.find(u'*');
  if (star == std::u16string_view::npos || !plat::DirectoryExists(folder)) return 0;
  int64_t largest = 0;
  for (const plat::DirEntry& e : VisibleEntries(folder)) {
    if (e.isDirectory || !MatchesMask(e.name, mask)) continue;
    std::size_t dot = e.name.find(u'.');
    if (dot == std::u16string::npos) dot = e.name.size();
    if (star >= dot) continue;
    // A decimal number, leading zeros allowed; one too large for the next number to be counted
    // is not taken as one.
    std::u16string_view digits = std::u16string_view(e.name).substr(star, dot - star);
    int64_t value = 0;
    bool number = !digits.empty();
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9' || (value = value * 10 + (c - u'0')) >= INT32_MAX) {
        number = false;
        break;
      }
    }
    if (number && value > largest) largest = value;
  }
  return static_cast<int32_t>(largest + 1);
}

void FindFilesByExtension(std::u16string_view folder, std::u16string_view ext,
                          std::vector<std::u16string>& list, bool recursive) {
  if (!plat::DirectoryExists(folder)) return;
  const std::u16string prefix = AddTrailingBackslash(folder);
  for (const plat::DirEntry& e : VisibleEntries(folder)) {
    if (e.isDirectory) {
      if (recursive) FindFilesByExtension(prefix + e.name, ext, list, true);
      continue;
    }
    if (e.name.size() < 3 || ext.size() != 3) continue;
    std::u16string_view tail = std::u16string_view(e.name).substr(e.name.size() - 3);
    bool equal = true;
    for (std::size_t i = 0; i < 3; ++i) equal = equal && AsciiUpper(tail[i]) == AsciiUpper(ext[i]);
    if (equal) list.push_back(prefix + e.name);
  }
}

bool DeleteFolderContents(std::u16string_view folder, bool deleteSelf) {
  if (folder.empty() || !plat::DirectoryExists(folder)) return false;
  const std::u16string prefix = AddTrailingBackslash(folder);
  bool listed = false;
  bool ok = true;
  for (const plat::DirEntry& e : VisibleEntries(folder, &listed)) {
    std::u16string path = prefix + e.name;
    if (e.isDirectory) {
      ok = DeleteFolderContents(path, true) && ok;
    } else {
      plat::SetFileReadOnly(path, false);
      ok = plat::RemoveFile(path) && ok;
    }
  }
  if (deleteSelf && ok && listed) {
    std::u16string self = plat::ExcludeTrailingDelimiter(folder);
    bool driveRoot = (self.size() == 2 && self[1] == u':') || (self.size() == 3 && self[1] == u':') ||
                     (self.size() == 1 && plat::IsPathDelimiter(self[0]));
    if (!driveRoot) ok = plat::RemoveDir(self);
  }
  return ok;
}

bool ForceFolder(std::u16string_view path) {
  if (path.empty()) return false;
  std::u16string folder(path);
  if (plat::IsPathDelimiter(folder.back())) folder.pop_back();
  if (folder.size() <= 2 || plat::DirectoryExists(folder)) return true;
  std::u16string parent = plat::ExtractFileDir(folder);
  if (parent == folder) return true;
  // A single relative name has an empty parent, which cannot be forced: such a path fails.
  return ForceFolder(parent) && plat::CreateDir(folder);
}

// ----------------------------------------------------------------------------------------- file time

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kMsPerDay = 86400000;
// Days from 1601-01-01 to 1899-12-30.
constexpr int64_t kDaysFrom1601To1899 = 109205;

}  // namespace

TFileTime DateTimeToFileTime(TDateTime dateTime) {
  // Days and time of day separately: before 1899-12-30 the fraction still counts forward in the day.
  double days = std::trunc(dateTime);
  double fraction = std::fabs(dateTime - days);
  auto ms = static_cast<int64_t>(std::llround(fraction * kMsPerDay));
  int64_t total = (static_cast<int64_t>(days) + kDaysFrom1601To1899) * kMsPerDay + ms;
  if (total < 0) return 0;
  return static_cast<TFileTime>(total) * kTicksPerMs;
}

TDateTime FileTimeToDateTime(TFileTime fileTime) {
  int64_t ms = static_cast<int64_t>(fileTime / kTicksPerMs);
  int64_t days = ms / kMsPerDay - kDaysFrom1601To1899;
  double fraction = static_cast<double>(ms % kMsPerDay) / kMsPerDay;
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

}  // namespace fnd
