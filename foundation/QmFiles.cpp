/*
 * Lists sub-folders and deletes files by mask, and with both removes a whole folder tree.
 * DeleteFolderTree deletes the folder's files, recurses into each direct sub-folder, then removes
 * the emptied folder itself. Child paths are the folder with a delimiter appended, plus the entry
 * name.
 */
#include "QmFiles.h"

#include "KtGenUtilFiles.h"
#include "platform.h"

namespace fnd {

namespace {

std::u16string Child(std::u16string_view folder, std::u16string_view name) {
  return plat::IncludeTrailingDelimiter(folder) + std::u16string(name);
}

}  // namespace

int32_t GetSubFolders(std::u16string_view folder, std::vector<std::u16string>& list, bool recursive) {
  std::vector<plat::DirEntry> entries;
  if (folder.empty() || !plat::ListDirectory(folder, entries)) return 0;
  int32_t count = 0;
  for (const plat::DirEntry& e : entries) {
    if (!e.isDirectory) continue;
    std::u16string path = Child(folder, e.name);
    list.push_back(path);
    ++count;
    // The count includes every nested folder, each appended to list right after its parent.
    if (recursive) count += GetSubFolders(path, list, true);
  }
  return count;
}

int32_t DeleteFilesByMask(std::u16string_view folder, std::u16string_view mask) {
  std::vector<plat::DirEntry> entries;
  if (folder.empty() || !plat::ListDirectory(folder, entries)) return 0;
  std::vector<std::u16string> files;
  for (const plat::DirEntry& e : entries)
    if (!e.isDirectory && MatchesMask(e.name, mask)) files.push_back(Child(folder, e.name));
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    // Read-only is cleared before each removal; the result counts matching files whether or not
    // their removal succeeded.
    plat::SetFileReadOnly(*it, false);
    plat::RemoveFile(*it);
  }
  return static_cast<int32_t>(files.size());
}

bool DeleteFolderTree(std::u16string_view folder) {
  if (folder.empty()) return false;
  DeleteFilesByMask(folder, u"*.*");
  std::vector<std::u16string> subFolders;
  GetSubFolders(folder, subFolders, false);
  for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it) DeleteFolderTree(*it);
  // Only this last removal decides the result; failed deletions inside show up only as a folder
  // that cannot be removed.
  return plat::RemoveDir(plat::ExcludeTrailingDelimiter(folder));
}

}  // namespace fnd
