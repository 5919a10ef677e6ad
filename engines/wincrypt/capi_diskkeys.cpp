// Disk keys: file names, removable-drive folders, ephemeral names (see capi_diskkeys.h).
#include "capi_diskkeys.h"

#include <cstdio>

#include "KtGenUtilFiles.h"
#include "platform.h"

namespace capi {

namespace {

// Widens each byte of a zero-terminated 8-bit text to one UTF-16 unit; here it only receives the
// ASCII stamp and counter texts built below.
std::u16string Ascii(const char* text) {
  std::u16string s;
  for (; *text; ++text) s.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return s;
}

}  // namespace

void GetDiskKeyFileNames(std::u16string_view Folder, std::u16string_view Stem, std::u16string& KeyFile,
                         std::u16string& MkFile) {
  // Both names share one base, so the two files of a key differ only in their extension.
  const std::u16string base = fnd::AddTrailingBackslash(Folder) + std::u16string(Stem);
  KeyFile = base + u".key";
  MkFile = base + u".mk";
}

std::vector<std::u16string> RemovableDriveFolders(std::u16string_view Folder,
                                                  const std::function<bool(char16_t Letter)>& IsRemovable) {
  std::vector<std::u16string> folders;
  // Only the text after the first backslash is kept; e.g. "D:\Keys\A" keeps "Keys\A", and
  // removable drives e and f give "e:\Keys\A" and "f:\Keys\A".
  const std::size_t slash = Folder.find(u'\\');
  if (slash == std::u16string_view::npos) return folders;
  const std::u16string_view rest = Folder.substr(slash + 1);
  // Both sides are upper-cased because candidates start with a lower-case letter; without it
  // "D:\Keys\A" would never match "d:\Keys\A" and the folder's own drive would be listed again.
  const std::u16string folderUpper = plat::UpperCase(Folder);
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    if (!IsRemovable(letter)) continue;
    std::u16string candidate{letter, u':', u'\\'};
    candidate.append(rest);
    if (plat::UpperCase(candidate) == folderUpper) continue;
    folders.push_back(std::move(candidate));
  }
  return folders;
}

std::u16string EphemeralContainerName(std::u16string_view Container, uint64_t Identity,
                                      const TLocalTimeFields& T) {
  char stamp[64];
  // %02d pads day, month, hour, minute and second to two digits and %04d the year to four, while
  // milliseconds print unpadded; e.g. Day 5, Hour 9 and Milliseconds 45 print as "05", "09" and
  // "45".
  std::snprintf(stamp, sizeof stamp, "%llu (%02d-%02d-%04d %02d-%02d-%02d-%d)",
                static_cast<unsigned long long>(Identity), T.Day, T.Month, T.Year, T.Hour, T.Minute, T.Second,
                T.Milliseconds);
  return std::u16string(Container) + Ascii(stamp);
}

std::u16string FreshFolderName(std::u16string_view Folder, std::u16string_view Name,
                               const std::function<bool(const std::u16string&)>& Exists) {
  const std::u16string base = fnd::AddTrailingBackslash(Folder) + std::u16string(Name) + u"-";
  // Tries "-1", "-2", ... in order; e.g. when "<Folder>\Name-1\" exists and "<Folder>\Name-2\"
  // does not, the answer is "<Folder>\Name-2\".
  for (uint32_t i = 1;; ++i) {
    std::u16string candidate = base + Ascii(std::to_string(i).c_str()) + u"\\";
    if (!Exists(candidate)) return candidate;
  }
}

}  // namespace capi
