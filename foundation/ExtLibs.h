// The module's root folder and library search list. The root is set once; its sub-folders EXE, SYSTEM
// and USER form the search list of the shared loader, and they are put at the head of the process's
// PATH (USER, SYSTEM, EXE order; no folder added twice) so that libraries the outside providers load
// are found there too.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace fnd {

// Stores the root (with a trailing delimiter), builds the search list and extends PATH. The same root
// again (with or without its trailing delimiter, compared exactly) changes nothing; a different one
// raises fnd::Exception "Could not set OrvelRoot to '<new>'. Already set to '<stored>'.". Thread-safe.
void SetRoot(std::u16string_view root);

// Puts the folders at the head of PATH, the last given first, skipping folders already in it.
void AddToPath(const std::vector<std::u16string>& folders);
// The PATH value AddToPath would write for a given current value (unchanged when nothing is new).
std::u16string MergeIntoPath(std::u16string_view currentPath, const std::vector<std::u16string>& folders);

// The root with its trailing delimiter; empty until set.
std::u16string GetRoot();
// root + "EXE\", root + "SYSTEM\", root + "USER\" in this order; empty until the root is set.
std::vector<std::u16string> GetSearchList();

// The root and search list of one module; the functions above work on the module's own instance.
// Separate instances serve tests.
class TRootFolder {
 public:
  void SetRoot(std::u16string_view root);
  std::u16string Root() const;
  std::vector<std::u16string> SearchList() const;

 private:
  mutable std::mutex FLock;
  std::u16string FRoot;
  std::vector<std::u16string> FSearchList;
};

}  // namespace fnd
