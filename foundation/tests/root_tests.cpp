/*
 * Tests the root folder: setting it once, its EXE, SYSTEM and USER search list, its merge into the
 * process PATH, refusal of a different second root, races between threads, and the module-wide
 * SetRoot and GetRoot. PathGuard saves PATH when constructed and restores or unsets it when
 * destroyed, so each test that changes PATH declares one first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ExtLibs.h"
#include "kittest.h"
#include "platform.h"

namespace {

const std::u16string kSep(1, plat::kPathListSeparator);
const std::u16string kDelim(1, plat::kPathDelimiter);

// Keeps the process's PATH as it was.
class PathGuard {
 public:
  // GetEnv reports whether PATH existed, so the destructor can tell an empty PATH from an unset
  // one.
  PathGuard() { FHad = plat::GetEnv(plat::kPathVarName, FValue); }
  ~PathGuard() {
    if (FHad)
      plat::SetEnv(plat::kPathVarName, FValue);
    else
      plat::UnsetEnv(plat::kPathVarName);
  }

 private:
  bool FHad;
  std::u16string FValue;
};

std::u16string CurrentPath() {
  std::u16string value;
  plat::GetEnv(plat::kPathVarName, value);
  return value;
}

// SetRoot appends the delimiter, builds the EXE, SYSTEM and USER folders under the root, and puts
// them at the front of PATH in reverse order, USER first. Setting the same root again, with or
// without the delimiter, leaves PATH untouched, which the "marker" value detects.
TEST(RootFolder, IsSetOnceWithItsSearchList) {
  PathGuard keep;
  kittest::TempDir dir;
  std::u16string root = plat::ExcludeTrailingDelimiter(dir.path());
  std::vector<std::u16string> expected{root + kDelim + u"EXE" + kDelim, root + kDelim + u"SYSTEM" + kDelim,
                                       root + kDelim + u"USER" + kDelim};
  const std::u16string folders = expected[2] + kSep + expected[1] + kSep + expected[0];
  // The PATH the root meets is set here: an empty one and one with an entry.
  struct Case {
    std::u16string before, after;
  } cases[] = {{u"", folders}, {u"/kit/bin", folders + kSep + u"/kit/bin"}};
  for (const Case& c : cases) {
    plat::SetEnv(plat::kPathVarName, c.before);
    fnd::TRootFolder folder;
    EXPECT_TRUE(folder.Root().empty());
    EXPECT_TRUE(folder.SearchList().empty());
    folder.SetRoot(root);
    EXPECT_EQ(folder.Root(), root + kDelim);
    EXPECT_EQ(folder.SearchList(), expected);
    EXPECT_EQ(CurrentPath(), c.after) << kittest::U8(c.before);

    // The same root again, with its trailing delimiter: nothing changes, PATH included.
    plat::SetEnv(plat::kPathVarName, u"marker");
    folder.SetRoot(root + kDelim);
    EXPECT_EQ(CurrentPath(), u"marker");
    EXPECT_EQ(folder.SearchList(), expected);
  }
}

// The comparison is exact, so even the differently cased name is refused. The message quotes the
// rejected value as given and the stored value with its delimiter, and the first root is kept.
TEST(RootFolder, ADifferentRootIsRefusedWithBothNames) {
  PathGuard keep;
  fnd::TRootFolder folder;
  folder.SetRoot(u"C:\\Bank");
  for (std::u16string_view other : {u"c:\\bank", u"C:\\Other\\"}) {
    try {
      folder.SetRoot(other);
      ADD_FAILURE() << "accepted " << kittest::U8(other);
    } catch (const fnd::Exception& e) {
      EXPECT_EQ(e.Message(), u"Could not set OrvelRoot to '" + std::u16string(other) +
                                 u"'. Already set to 'C:\\Bank" + kDelim + u"'.");
    }
  }
  EXPECT_EQ(folder.Root(), u"C:\\Bank" + kDelim);
}

// An empty root is ignored and does not count as set, so a later SetRoot still succeeds.
TEST(RootFolder, AnEmptyRootSetsNothing) {
  PathGuard keep;
  std::u16string before = CurrentPath();
  fnd::TRootFolder folder;
  folder.SetRoot(u"");
  EXPECT_TRUE(folder.Root().empty());
  EXPECT_EQ(CurrentPath(), before);
  folder.SetRoot(u"R");
  EXPECT_EQ(folder.Root(), u"R" + kDelim);
}

// Four threads race with different roots. Exactly one wins and three get exceptions, and the
// search list must belong to the winner's root. The 20 rounds vary the interleaving.
TEST(RootFolder, ConcurrentRootsLeaveOneConsistentState) {
  PathGuard keep;
  for (int round = 0; round < 20; ++round) {
    fnd::TRootFolder folder;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        try {
          folder.SetRoot(u"root" + std::u16string(1, char16_t(u'0' + t)));
        } catch (const fnd::Exception&) {
          ++refused;
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused, 3);
    std::vector<std::u16string> list = folder.SearchList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], folder.Root() + u"EXE" + kDelim);
  }
}

// Folders not yet in PATH go to the front in reverse list order, and folders already present stay
// where they are. A folder counts as present only as a whole entry, bounded by separators or an
// end.
TEST(PathMerge, PutsNewFoldersFirstInUserSystemExeOrder) {
  const std::u16string e = u"/r/EXE/", s = u"/r/SYSTEM/", u = u"/r/USER/";
  struct Case {
    std::u16string path, result;
  } cases[] = {
      {u"", u + kSep + s + kSep + e},
      {u"/bin", u + kSep + s + kSep + e + kSep + u"/bin"},
      {e + kSep + u"/bin", u + kSep + s + kSep + e + kSep + u"/bin"},  // present, followed by the separator
      {u"/bin" + kSep + e, u + kSep + s + kSep + u"/bin" + kSep + e},  // present at the end
      {u + kSep + s + kSep + e, u + kSep + s + kSep + e},              // nothing new
      {u"/x" + e + kSep + u"/bin",
       u + kSep + s + kSep + e + kSep + u"/x" + e + kSep + u"/bin"},  // only a part of an entry
  };
  for (const Case& c : cases)
    EXPECT_EQ(fnd::MergeIntoPath(c.path, {e, s, u}), c.result) << kittest::U8(c.path);
  // Letter case: Windows paths compare without regard to it, native ones exactly.
  std::u16string lower = u"/r/exe/" + kSep + u"/bin";
  std::u16string merged = fnd::MergeIntoPath(lower, {e});
  // On Windows the lowercase entry matches EXE and nothing is added. Elsewhere EXE is new and goes
  // in front.
  EXPECT_EQ(merged, plat::kWindows ? lower : e + kSep + lower);
}

// AddToPath merges into the live process PATH, treating an unset one as empty. Adding a folder
// that is already present changes nothing.
TEST(PathMerge, AddToPathWritesTheProcessPath) {
  PathGuard keep;
  plat::UnsetEnv(plat::kPathVarName);
  fnd::AddToPath({u"/a/", u"/b/"});
  EXPECT_EQ(CurrentPath(), u"/b/" + kSep + u"/a/");
  fnd::AddToPath({u"/a/"});
  EXPECT_EQ(CurrentPath(), u"/b/" + kSep + u"/a/");
}

// The module root is stored as given, since the temporary path already ends with the delimiter.
// The same path without the delimiter is accepted, and a different one throws.
TEST(ModuleRoot, TheModulesRootIsSetOnce) {
  PathGuard keep;
  kittest::TempDir dir;
  fnd::SetRoot(dir.path());
  EXPECT_EQ(fnd::GetRoot(), dir.path());
  ASSERT_EQ(fnd::GetSearchList().size(), 3u);
  EXPECT_EQ(fnd::GetSearchList()[1], dir.path() + u"SYSTEM" + kDelim);
  EXPECT_NO_THROW(fnd::SetRoot(plat::ExcludeTrailingDelimiter(dir.path())));
  EXPECT_THROW(fnd::SetRoot(dir.path() + u"other"), fnd::Exception);
}

}  // namespace
