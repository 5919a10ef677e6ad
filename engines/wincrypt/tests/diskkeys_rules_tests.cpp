// The names of disk key files, the removable-drive folders where they are also looked for, the name of
// a signing key's ephemeral copy and the fresh name of a backup folder moved aside.
#include <gtest/gtest.h>

#include <set>

#include "KtGenUtilFiles.h"
#include "capi_diskkeys.h"

namespace {

using namespace capi;

TEST(DiskKeyNames, FilesOfAStemInAFolder) {
  // The folder gets the platform's delimiter when it has none; a single letter is a drive.
  const std::u16string keys = fnd::AddTrailingBackslash(u"C:\\keys");
  struct Case {
    std::u16string folder, key, mk;
  };
  const Case cases[] = {
      {u"C:\\keys", keys + u"AB12.key", keys + u"AB12.mk"},
      {u"C:\\keys\\", u"C:\\keys\\AB12.key", u"C:\\keys\\AB12.mk"},
      {u"a", u"a:\\AB12.key", u"a:\\AB12.mk"},
  };
  for (const Case& c : cases) {
    std::u16string key, mk;
    GetDiskKeyFileNames(c.folder, u"AB12", key, mk);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(mk, c.mk);
  }
}

TEST(DiskKeyNames, RemovableDriveFoldersKeepThePathAfterTheDrive) {
  const std::set<char16_t> removable = {u'a', u'e', u'z'};
  auto is = [&](char16_t l) { return removable.count(l) != 0; };
  EXPECT_EQ(RemovableDriveFolders(u"C:\\Bank\\keys", is),
            (std::vector<std::u16string>{u"a:\\Bank\\keys", u"e:\\Bank\\keys", u"z:\\Bank\\keys"}));
  // The folder itself (any case) is not looked at twice.
  EXPECT_EQ(RemovableDriveFolders(u"E:\\Bank", is), (std::vector<std::u16string>{u"a:\\Bank", u"z:\\Bank"}));
  // Without "\" there is nothing to move to another drive.
  EXPECT_TRUE(RemovableDriveFolders(u"keys", is).empty());
  EXPECT_TRUE(RemovableDriveFolders(u"C:\\x", [](char16_t) { return false; }).empty());
  // Only the first "\" separates the drive part.
  EXPECT_EQ(RemovableDriveFolders(u"\\\\server\\share", [](char16_t l) { return l == u'f'; }),
            (std::vector<std::u16string>{u"f:\\\\server\\share"}));
}

TEST(DiskKeyNames, EphemeralCopyName) {
  TLocalTimeFields t;
  t.Year = 2026;
  t.Month = 3;
  t.Day = 4;
  t.Hour = 5;
  t.Minute = 6;
  t.Second = 7;
  t.Milliseconds = 8;
  EXPECT_EQ(EphemeralContainerName(u"C:\\keys", 1234, t), u"C:\\keys1234 (04-03-2026 05-06-07-8)");
  t.Milliseconds = 999;
  EXPECT_EQ(EphemeralContainerName(u"k", 0, t), u"k0 (04-03-2026 05-06-07-999)");
}

TEST(DiskKeyNames, FreshBackupFolderName) {
  std::set<std::u16string> taken = {u"C:\\k\\bak-1\\", u"C:\\k\\bak-2\\"};
  auto exists = [&](const std::u16string& n) { return taken.count(n) != 0; };
  EXPECT_EQ(FreshFolderName(u"C:\\k\\", u"bak", exists), u"C:\\k\\bak-3\\");
  EXPECT_EQ(FreshFolderName(u"C:\\k\\", u"new", exists), u"C:\\k\\new-1\\");
}

}  // namespace
