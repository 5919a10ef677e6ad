/*
 * Tests the file and folder helpers on real files in temporary folders: bounded reading into
 * buffers, saving and copying, numbering files by a mask, finding by extension, deleting and
 * forcing folders, converting file times and matching masks. Each test makes its own TempDir, so
 * no test sees another's files. Table-driven cases name themselves through SCOPED_TRACE or a
 * streamed text, so a failure shows which case broke.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "QmFiles.h"
#include "kittest.h"
#include "platform.h"

namespace {

using kittest::TempDir;
using Paths = std::vector<std::u16string>;

// Builds nested paths from a plain folder string, where the TempDir division operator is not at
// hand.
std::u16string Join(std::u16string_view folder, std::u16string_view name) {
  return plat::IncludeTrailingDelimiter(folder) + std::u16string(name);
}

// An ASSERT inside a void helper returns only from the helper; the calling test goes on after a
// failed write.
void Touch(const std::u16string& path, std::string_view bytes = "x") {
  ASSERT_TRUE(kittest::WriteFile(path, bytes));
}

// Directory listings come in no fixed order, so lists are sorted before they are compared.
Paths Sorted(Paths paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(FileHelpers, AddTrailingBackslash) {
  // A single letter becomes a drive root ("c" gives "c:\"), an empty path stays empty and trailing
  // delimiters are kept; other names, including the single digit "7", get the platform delimiter.
  struct Case {
    std::u16string_view path, result;
  } cases[] = {
      {u"", u""}, {u"c", u"c:\\"}, {u"Z", u"Z:\\"}, {u"c:\\keys\\", u"c:\\keys\\"}, {u"/keys/", u"/keys/"},
  };
  for (const Case& c : cases) EXPECT_EQ(fnd::AddTrailingBackslash(c.path), c.result) << kittest::U8(c.path);
  for (std::u16string_view path : {u"keys", u"7"})
    EXPECT_EQ(fnd::AddTrailingBackslash(path), std::u16string(path) + plat::kPathDelimiter);
}

TEST(FileHelpers, LoadFileToBufferNeedsRoomForTheWholeFile) {
  TempDir dir;
  std::u16string file = dir / u"data.bin";
  Touch(file, "0123456789");
  char buffer[16] = {};
  // The file has 10 bytes; a room of 9 fails and leaves size as it was, while a room of 16
  // succeeds and sets size to 10.
  int32_t size = 9;  // one byte short
  EXPECT_FALSE(fnd::LoadFileToBuffer(file, buffer, size));
  EXPECT_EQ(size, 9);
  size = 16;
  EXPECT_TRUE(fnd::LoadFileToBuffer(file, buffer, size));
  EXPECT_EQ(size, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_FALSE(fnd::LoadFileToBuffer(dir / u"missing", buffer, size));
  // The buffer size reported is one more than the file length (10 + 1 = 11); a missing file gives
  // 0.
  EXPECT_EQ(fnd::GetFileBufferSize(file), 11);
  EXPECT_EQ(fnd::GetFileBufferSize(dir / u"missing"), 0);
}

TEST(FileHelpers, LoadFileToBytesRefusesEmptyAndMissingFiles) {
  TempDir dir;
  // The vector starts non-empty, so the test sees an empty file clear it.
  std::vector<uint8_t> bytes{1};
  Touch(dir / u"empty", "");
  EXPECT_FALSE(fnd::LoadFileToBytes(dir / u"empty", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(fnd::LoadFileToBytes(dir / u"missing", bytes));
  Touch(dir / u"full", std::string(100000, 'k'));
  EXPECT_TRUE(fnd::LoadFileToBytes(dir / u"full", bytes));
  EXPECT_EQ(bytes.size(), 100000u);
}

// A file is read only when it is a regular file within the bound; its length is never cut to 32 bits.
TEST(FileHelpers, LoadBoundedFileReadsRegularFilesWithinTheBoundOnly) {
  TempDir dir;
  constexpr std::size_t kBound = 64;
  Touch(dir / u"at-bound", std::string(kBound, 'a'));
  Touch(dir / u"past-bound", std::string(kBound + 1, 'b'));
  Touch(dir / u"empty", "");
  ASSERT_TRUE(plat::ForceDirectories(dir / u"folder"));
  Touch(dir / u"sparse", "x");
  // 16 << 20 bytes is 16 MiB, far past the 64-byte bound, without taking that much disk.
  std::filesystem::resize_file(std::filesystem::path(dir / u"sparse"), std::uintmax_t{16} << 20);
  // 4 GiB + 10 bytes: its length modulo 2^32 would fit the bound.
  Touch(dir / u"past-4gib", "x");
  std::error_code error;
  // (1 << 32) + 10 modulo 2^32 is 10, under the bound of 64, so cutting the length to 32 bits
  // would wrongly accept this file; the error code lets the case be skipped where such files
  // cannot be made.
  std::filesystem::resize_file(std::filesystem::path(dir / u"past-4gib"), (std::uintmax_t{1} << 32) + 10,
                               error);
  struct Case {
    const char* name;
    std::u16string file;
    bool read;
    std::size_t length;
  };
  std::vector<Case> cases = {
      {"at the bound", dir / u"at-bound", true, kBound},
      {"empty", dir / u"empty", true, 0},
      {"one byte past the bound", dir / u"past-bound", false, 0},
      {"16 MiB sparse", dir / u"sparse", false, 0},
      {"missing", dir / u"missing", false, 0},
      {"folder", dir / u"folder", false, 0},
  };
  if (!error) cases.push_back({"4 GiB + 10 bytes sparse", dir / u"past-4gib", false, 0});
#ifndef _WIN32
  cases.push_back({"device", u"/dev/zero", false, 0});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(kBound, 0);
    // 7777 marks a size that a refused read must leave untouched.
    std::size_t size = 7777;
    EXPECT_EQ(fnd::LoadBoundedFile(c.file, buffer.data(), buffer.size(), size), c.read);
    EXPECT_EQ(size, c.read ? c.length : 7777u);
    // Starting with two bytes shows that a refused read clears the vector rather than leaving old
    // content.
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_EQ(fnd::LoadBoundedFile(c.file, kBound, bytes), c.read);
    EXPECT_EQ(bytes.size(), c.length);
    if (c.read) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kittest::ReadFile(c.file));
    }
  }
  if (error)
    std::printf("note: no sparse file past 4 GiB on this file system: %s\n", error.message().c_str());
  // No room given: only an empty file fits.
  std::size_t size = 5;
  // With no buffer and zero room, an empty file still succeeds, while a 64-byte file is refused
  // even though the stated room is 64.
  EXPECT_TRUE(fnd::LoadBoundedFile(dir / u"empty", nullptr, 0, size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(fnd::LoadBoundedFile(dir / u"at-bound", nullptr, kBound, size));
}

TEST(FileHelpers, SaveAndCopyReplaceWholeFilesOnly) {
  TempDir dir;
  std::u16string file = dir / u"key.bin";
  Touch(file, "old contents that are longer");
  // Saving truncates the old, longer contents; a null buffer with a non-zero size and a path in a
  // missing folder are both refused.
  EXPECT_TRUE(fnd::SaveBufferToFile(file, "new", 3));
  EXPECT_EQ(kittest::ReadFile(file), "new");
  EXPECT_TRUE(fnd::SaveBufferToFile(file, nullptr, 0));
  EXPECT_EQ(kittest::ReadFile(file), "");
  EXPECT_FALSE(fnd::SaveBufferToFile(file, nullptr, 5));
  EXPECT_FALSE(fnd::SaveBufferToFile(dir / u"no-such-folder/x.bin", "a", 1));

  Touch(dir / u"source", "payload");
  EXPECT_TRUE(fnd::CopyFileByStream(dir / u"source", dir / u"target"));
  EXPECT_EQ(kittest::ReadFile(dir / u"target"), "payload");
  Touch(dir / u"empty", "");
  EXPECT_TRUE(fnd::CopyFileByStream(dir / u"empty", dir / u"target"));
  EXPECT_EQ(kittest::ReadFile(dir / u"target"), "");
  Touch(dir / u"target", "kept");
  // A failed copy leaves the existing target as it was.
  EXPECT_FALSE(fnd::CopyFileByStream(dir / u"missing", dir / u"target"));
  EXPECT_EQ(kittest::ReadFile(dir / u"target"), "kept");
  // A target that cannot be written (a folder of that name) leaves no temporary file behind.
  ASSERT_TRUE(plat::CreateDir(dir / u"blocked"));
  // After the failed copy to a folder, no entry whose name contains ".~" may remain.
  EXPECT_FALSE(fnd::CopyFileByStream(dir / u"source", dir / u"blocked"));
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(dir.path(), entries));
  for (const plat::DirEntry& e : entries)
    EXPECT_EQ(e.name.find(u".~"), std::u16string::npos) << kittest::U8(e.name);
}

TEST(FileHelpers, GetNextFileNumberReadsTheNumberAtTheStar) {
  TempDir dir;
  for (auto name :
       {u"key1.req", u"key7.req", u"keyA.req", u"key12x.req", u"other9.req", u"key30.req.bak", u".key99.req"})
    Touch(dir / name);
  ASSERT_TRUE(plat::CreateDir(dir / u"key50.req"));  // folders do not count
  // Only key1 and key7 count: keyA and key12x have non-digits at the star, other9 has the wrong
  // prefix, key30.req.bak the wrong suffix, .key99.req starts with a dot and key50.req is a
  // folder, so 7 + 1 = 8; a mask without a star gives 0.
  EXPECT_EQ(fnd::GetNextFileNumber(dir.path(), u"key*.req"), 8);
  EXPECT_EQ(fnd::GetNextFileNumber(dir.path(), u"key.req"), 0);
  // Leading zeros and numbers of ten digits count; one whose successor no 32-bit number holds does not.
  Touch(dir / u"key99999999999.req");
  Touch(dir / u"key2147483647.req");
  Touch(dir / u"key0000000012.req");
  // The 11-digit number is too large and 2147483647 has no 32-bit successor, so neither counts;
  // key0000000012 counts as 12, giving 13.
  EXPECT_EQ(fnd::GetNextFileNumber(dir.path(), u"key*.req"), 13);
  Touch(dir / u"key2147483646.req");
  // 2147483646 + 1 still fits 32 bits; a missing folder gives 0, while an empty existing folder
  // gives 1.
  EXPECT_EQ(fnd::GetNextFileNumber(dir.path(), u"key*.req"), 2147483647);
  EXPECT_EQ(fnd::GetNextFileNumber(dir / u"missing", u"key*.req"), 0);
  TempDir empty;
  EXPECT_EQ(fnd::GetNextFileNumber(empty.path(), u"key*.req"), 1);
}

TEST(FileHelpers, FindFilesByExtensionIgnoresCaseAndDotNames) {
  TempDir dir;
  Touch(dir / u"a.cer");
  Touch(dir / u"b.CER");
  Touch(dir / u"c.crl");
  Touch(dir / u".hidden.cer");
  ASSERT_TRUE(plat::CreateDir(dir / u"sub"));
  Touch(Join(dir / u"sub", u"d.cer"));
  Paths flat;
  // The extension compare ignores case, so b.CER matches; .hidden.cer is skipped for its leading
  // dot, and sub/d.cer is found only when searching sub-folders.
  fnd::FindFilesByExtension(dir.path(), u"cer", flat, false);
  EXPECT_EQ(Sorted(flat), Sorted({dir / u"a.cer", dir / u"b.CER"}));
  Paths deep;
  fnd::FindFilesByExtension(dir.path(), u"CER", deep, true);
  EXPECT_EQ(Sorted(deep), Sorted({dir / u"a.cer", dir / u"b.CER", Join(dir / u"sub", u"d.cer")}));
  Paths none;
  fnd::FindFilesByExtension(dir / u"missing", u"cer", none, true);
  EXPECT_TRUE(none.empty());
}

TEST(FileHelpers, DeleteFolderContentsAndForceFolder) {
  TempDir dir;
  std::u16string root = dir / u"keys";
  std::u16string deep = Join(Join(root, u"a"), u"b");
  // A trailing delimiter is accepted and an existing folder counts as success; an empty path is
  // refused.
  EXPECT_TRUE(fnd::ForceFolder(deep + plat::kPathDelimiter));
  EXPECT_TRUE(plat::DirectoryExists(deep));
  EXPECT_TRUE(fnd::ForceFolder(deep));
  EXPECT_FALSE(fnd::ForceFolder(u""));
  // A single relative name has no parent to force: refused, nothing created in the current folder.
  EXPECT_FALSE(fnd::ForceFolder(u"kit-force-folder-relative"));
  EXPECT_FALSE(plat::DirectoryExists(u"kit-force-folder-relative"));
  Touch(Join(deep, u"ro.key"));
  ASSERT_TRUE(plat::SetFileReadOnly(Join(deep, u"ro.key"), true));
  Touch(Join(root, u"top.key"));
  // false empties root and keeps it, including the read-only file; true removes root too; on a
  // missing root it fails.
  EXPECT_TRUE(fnd::DeleteFolderContents(root, false));
  EXPECT_TRUE(plat::DirectoryExists(root));
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(root, entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(fnd::DeleteFolderContents(root, true));
  EXPECT_FALSE(plat::DirectoryExists(root));
  EXPECT_FALSE(fnd::DeleteFolderContents(root, true));
}

TEST(FileHelpers, FileTimeConversionKeepsTheMillisecond) {
  struct Case {
    fnd::TDateTime dateTime;
    fnd::TFileTime fileTime;
  } cases[] = {
      {0.0, 94353120000000000ull},       // 1899-12-30
      {25569.0, 116444736000000000ull},  // 1970-01-01
      {25569.5, 116444736000000000ull + 432000000000ull},
      {-1.25, 94353120000000000ull - 864000000000ull + 216000000000ull},  // 1899-12-29 06:00
  };
  // File times count 100 ns units, 864000000000 to a day; -1.25 is one day before the base plus a
  // quarter day, so 06:00 on 1899-12-29.
  for (const Case& c : cases) {
    EXPECT_EQ(fnd::DateTimeToFileTime(c.dateTime), c.fileTime) << c.dateTime;
    EXPECT_DOUBLE_EQ(fnd::FileTimeToDateTime(c.fileTime), c.dateTime);
  }
  // 12:34:56.789 as a day fraction; the remainder modulo 10^7 is the part below one second in 100
  // ns units, and dividing by 10^4 leaves the milliseconds, 789.
  fnd::TDateTime withMs = 46000.0 + (12 * 3600000.0 + 34 * 60000.0 + 56789.0) / 86400000.0;
  EXPECT_EQ(fnd::DateTimeToFileTime(withMs) % 10000000ull / 10000ull, 789u);
}

TEST(FolderHelpers, SubFoldersMaskDeletionAndTrees) {
  TempDir dir;
  std::u16string a = dir / u"a";
  ASSERT_TRUE(plat::ForceDirectories(Join(a, u"a1")));
  ASSERT_TRUE(plat::CreateDir(dir / u"b"));
  Touch(dir / u"file.txt");
  Paths list{u"kept"};
  // Recursively the folders are a, a/a1 and b, so 3 are added after the existing "kept" entry, and
  // file.txt is not counted.
  EXPECT_EQ(fnd::GetSubFolders(dir.path(), list, true), 3);
  ASSERT_EQ(list.size(), 4u);
  // Each folder's sub-folders follow it.
  auto at = std::find(list.begin(), list.end(), a);
  ASSERT_NE(at, list.end());
  EXPECT_EQ(*(at + 1), Join(a, u"a1"));
  Paths flat;
  EXPECT_EQ(fnd::GetSubFolders(dir.path(), flat, false), 2);
  Paths none{u"kept"};
  // A folder without sub-folders adds nothing and leaves the list as it was.
  EXPECT_EQ(fnd::GetSubFolders(Join(a, u"a1"), none, true), 0);
  EXPECT_EQ(none, Paths{u"kept"});

  Touch(Join(a, u"x.tmp"));
  Touch(Join(a, u"y.tmp"));
  Touch(Join(a, u"z.keep"));
  ASSERT_TRUE(plat::SetFileReadOnly(Join(a, u"y.tmp"), true));
  // The read-only y.tmp is deleted too, so both .tmp files count, and z.keep stays.
  EXPECT_EQ(fnd::DeleteFilesByMask(a, u"*.tmp"), 2);
  EXPECT_FALSE(plat::FileExists(Join(a, u"y.tmp")));
  EXPECT_TRUE(plat::FileExists(Join(a, u"z.keep")));

  Touch(Join(Join(a, u"a1"), u"deep.txt"));
  ASSERT_TRUE(plat::SetFileReadOnly(Join(Join(a, u"a1"), u"deep.txt"), true));
  // The tree goes even with a read-only file inside; an empty path and a missing folder give
  // false.
  EXPECT_TRUE(fnd::DeleteFolderTree(a));
  EXPECT_FALSE(plat::DirectoryExists(a));
  EXPECT_FALSE(fnd::DeleteFolderTree(u""));
  EXPECT_FALSE(fnd::DeleteFolderTree(dir / u"missing"));
}

TEST(FolderHelpers, MaskMatching) {
  struct Case {
    std::u16string_view name, mask;
    bool match;
  } cases[] = {
      {u"key1.req", u"key*.req", true},
      {u"KEY1.REQ", u"key*.req", true},
      {u"key1.reqx", u"key*.req", false},
      {u"noext", u"*.*", true},
      {u"a.b", u"?.b", true},
      {u"ab.b", u"?.b", false},
      {u"abc", u"a*c*", true},
      {u"", u"*", true},
  };
  // Masks ignore case, "?" stands for exactly one character, "*.*" also matches a name with no
  // dot, and "*" matches the empty name.
  for (const Case& c : cases) EXPECT_EQ(fnd::MatchesMask(c.name, c.mask), c.match) << kittest::U8(c.name);
}

}  // namespace
