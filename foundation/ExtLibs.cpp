/*
 * Keeps one root folder per module, derives its EXE, SYSTEM and USER search folders, and puts them
 * at the head of the process PATH. The free functions forward to a single function-local
 * TRootFolder. Its SetRoot takes the lock, stores the root once and calls AddToPath. AddToPath
 * reads PATH, merges the folders through MergeIntoPath and PathHolds, and writes PATH back only
 * when the text changed.
 */
#include "ExtLibs.h"

#include "platform.h"

namespace fnd {

namespace {

TRootFolder& ModuleRoot() {
  static TRootFolder root;
  return root;
}

// Folder names compare without regard to case where the file system does (win32), exactly natively.
bool SameFolder(std::u16string_view a, std::u16string_view b) {
  if constexpr (plat::kWindows) return a.size() == b.size() && plat::CompareText(a, b, true) == 0;
  return a == b;
}

bool PathHolds(std::u16string_view path, std::u16string_view folder) {
  std::size_t start = 0;
  // Runs while start <= size, so the empty piece after a trailing separator is also tested.
  // Example on Windows: "C:\A;c:\b" holds "C:\B".
  while (start <= path.size()) {
    std::size_t p = path.find(plat::kPathListSeparator, start);
    if (p == std::u16string_view::npos) p = path.size();
    if (SameFolder(path.substr(start, p - start), folder)) return true;
    start = p + 1;
  }
  return false;
}

}  // namespace

std::u16string MergeIntoPath(std::u16string_view currentPath, const std::vector<std::u16string>& folders) {
  std::u16string result(currentPath);
  for (const std::u16string& folder : folders) {
    if (folder.empty()) continue;
    if (result.empty()) {
      result = folder;
    } else if (!PathHolds(currentPath, folder) && !PathHolds(result, folder)) {
      result = folder + plat::kPathListSeparator + result;
    }
  }
  return result;
}

void AddToPath(const std::vector<std::u16string>& folders) {
  std::u16string current;
  plat::GetEnv(plat::kPathVarName, current);  // unreadable counts as empty
  std::u16string merged = MergeIntoPath(current, folders);
  // Written back only when the merged text differs beyond letter case, so nothing is written when
  // no folder was new.
  if (merged.size() != current.size() || plat::CompareText(merged, current, true) != 0)
    plat::SetEnv(plat::kPathVarName, merged);
}

void TRootFolder::SetRoot(std::u16string_view root) {
  // An empty root would put folders of the current drive's root into PATH; it sets nothing.
  if (root.empty()) return;
  // The lock covers the check, the list building and the PATH update, so two threads setting roots
  // cannot both find the root empty.
  std::lock_guard guard(FLock);
  std::u16string withDelimiter = plat::IncludeTrailingDelimiter(root);
  if (!FRoot.empty()) {
    // Compared exactly after the delimiter is added, so "D:\R" and "D:\R\" are the same root but
    // "d:\r" is not.
    if (withDelimiter == FRoot) return;
    throw Exception(u"Could not set OrvelRoot to '" + std::u16string(root) + u"'. Already set to '" + FRoot +
                    u"'.");
  }
  std::vector<std::u16string> list;
  for (std::u16string_view sub : {u"EXE", u"SYSTEM", u"USER"})
    list.push_back(withDelimiter + std::u16string(sub) + plat::kPathDelimiter);
  // Assigned only after the list is built; the conflict throw above leaves both fields untouched.
  FRoot = std::move(withDelimiter);
  FSearchList = list;
  AddToPath(list);
}

std::u16string TRootFolder::Root() const {
  std::lock_guard guard(FLock);
  return FRoot;
}

std::vector<std::u16string> TRootFolder::SearchList() const {
  std::lock_guard guard(FLock);
  return FSearchList;
}

void SetRoot(std::u16string_view root) { ModuleRoot().SetRoot(root); }
std::u16string GetRoot() { return ModuleRoot().Root(); }
std::vector<std::u16string> GetSearchList() { return ModuleRoot().SearchList(); }

}  // namespace fnd
