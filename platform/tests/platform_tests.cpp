/*
 * Google Test checks for the plat layer: loading, finding and unloading a fixture library built
 * next to the test program, path splitting and backslash paths on the real file system,
 * environment variables, text conversions, random bytes and replaceable clock hooks. Branches on
 * the compile-time flag plat::kWindows hold each platform to its own answer, for example the
 * mapped library names or the ANSI code page. The module tests rely on the fixture not being
 * loaded before they start and unload what they load; the clock test installs hooks and must
 * remove them before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kittest.h"
#include "platform.h"

using kittest::U16;
using kittest::U8;

namespace {

// The fixture library is expected in a "platform" subfolder of the test program's folder, with a
// file name in the platform's own form.
std::u16string FixtureFile() {
  return kittest::TestProgramDir() + u"platform" + std::u16string(1, plat::kPathDelimiter) +
         kittest::LibraryFile(u"kit_platform_fixture");
}

using OwnFileNameFn = int(KIT_STDCALL*)(char16_t*, int);
using AnswerFn = int(KIT_STDCALL*)(int, int);

// Windows file names compare without case through UpperCasePath; native ones must match exactly.
bool SameFile(const std::u16string& a, const std::u16string& b) {
  if constexpr (plat::kWindows) return plat::UpperCasePath(a) == plat::UpperCasePath(b);
  return a == b;
}

// ------------------------------------------------------------------------------------------ modules

TEST(PlatformModules, LoadsFindsAndUnloadsByReference) {
  std::u16string file = FixtureFile();
  std::u16string name = plat::ExtractFileName(file);
  ASSERT_TRUE(plat::FileExists(file)) << U8(file);
  // The fixture must not be loaded yet, or the reference counting checked below would be off.
  EXPECT_EQ(plat::FindLoadedModule(name), nullptr);

  plat::ModuleHandle first = plat::LoadModule(file);
  ASSERT_NE(first, nullptr) << U8(plat::ErrorMessage(plat::LastError()));
  plat::ModuleHandle second = plat::LoadModule(file);
  // A second load of the same file gives the same handle and adds a reference.
  EXPECT_EQ(first, second);

  // Found by its file name alone, without taking a reference.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::FindLoadedModule(name), first);

  auto answer = plat::FindFunction<AnswerFn>(first, "FixtureAnswer");
  ASSERT_NE(answer, nullptr);
  // The fixture answers a * 100 + b, so 4 and 2 give 402.
  EXPECT_EQ(answer(4, 2), 402);
  EXPECT_EQ(plat::FindSymbol(first, "NoSuchExport"), nullptr);

  // Two loads, one unload: still there. The last reference removes it.
  EXPECT_TRUE(plat::UnloadModule(first));
  EXPECT_EQ(plat::FindLoadedModule(name), first);
  EXPECT_TRUE(plat::UnloadModule(second));
  // With both references given back, the library is gone, which also shows that FindLoadedModule
  // took none.
  EXPECT_EQ(plat::FindLoadedModule(name), nullptr);
}

TEST(PlatformModules, LibraryKnowsItsOwnFileName) {
  std::u16string file = FixtureFile();
  plat::ModuleHandle module = plat::LoadModule(file);
  ASSERT_NE(module, nullptr);
  auto own = plat::FindFunction<OwnFileNameFn>(module, "FixtureOwnFileName");
  ASSERT_NE(own, nullptr);
  char16_t buffer[1024];
  int n = own(buffer, 1024);
  ASSERT_GT(n, 0);
  // ExpandFileName makes the fixture path absolute so that it can be compared with the name the
  // library reports.
  EXPECT_TRUE(SameFile(std::u16string(buffer, n), plat::ExpandFileName(file))) << U8(buffer);
  // Three units cannot hold the name and its terminator, so the fixture answers -1.
  EXPECT_EQ(own(buffer, 3), -1);
  EXPECT_TRUE(SameFile(plat::ModuleFileName(module), plat::ExpandFileName(file)));
  plat::UnloadModule(module);
}

TEST(PlatformModules, ProgramFileNameIsTheTestProgram) {
  std::u16string program = plat::HostProgramFileName();
  std::u16string expected = plat::kWindows ? u"platform_tests.exe" : u"platform_tests";
  EXPECT_EQ(plat::ExtractFileName(program), expected);
  // In a program the own module is the program itself.
  EXPECT_TRUE(SameFile(plat::OwnModuleFileName(), program));
  // Within the program, OwnModule falls to the program's own handle.
  EXPECT_TRUE(SameFile(plat::ModuleFileName(plat::OwnModule()), program));
}

TEST(PlatformModules, MissingLibraryGivesAnErrorText) {
  // Cleared first so that 126 can only come from the failed load below.
  plat::SetLastError(0);
  EXPECT_EQ(plat::LoadModule(kittest::TestProgramDir() + kittest::LibraryFile(u"no_such_library")), nullptr);
  uint32_t code = plat::LastError();
  // 126 is the Windows code for a module that cannot be found, which the native code uses too.
  EXPECT_EQ(code, 126u);
  EXPECT_FALSE(plat::ErrorMessage(code).empty());
}

TEST(PlatformModules, SystemLibrariesComeFromTheSystemFolder) {
  if constexpr (plat::kWindows) {
    EXPECT_FALSE(plat::SystemFolder().empty());
    plat::ModuleHandle m = plat::LoadSystemModule(u"advapi32.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(SameFile(plat::ExtractFilePath(plat::ModuleFileName(m)), plat::SystemFolder()));
    plat::UnloadModule(m);
  } else {
    EXPECT_TRUE(plat::SystemFolder().empty());
    plat::ModuleHandle m = plat::LoadSystemModule(u"libeay32.dll");  // mapped to the machine's libcrypto
    ASSERT_NE(m, nullptr) << U8(plat::ErrorMessage(plat::LastError()));
    // A symbol found by name shows that the mapped library, not just some file, was loaded.
    EXPECT_NE(plat::FindSymbol(m, "EVP_MD_fetch"), nullptr);
    plat::UnloadModule(m);
  }
}

TEST(PlatformModules, FileVersionOnlyOnWindows) {
  plat::FileVersion v;
  bool found = plat::GetFileVersion(FixtureFile(), v);
  if constexpr (plat::kWindows) {
    ASSERT_TRUE(found);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.release, 3);
    EXPECT_EQ(v.build, 4);
  } else {
    EXPECT_FALSE(found);
  }
  EXPECT_FALSE(plat::GetFileVersion(kittest::TestProgramDir() + u"missing.dll", v));
}

TEST(PlatformModules, LibraryNameMapping) {
  struct Case {
    std::u16string_view in, native;
  };
  // On Windows names pass unchanged; natively ".dll" becomes ".so" in any case of letters, the
  // folder is kept, some names map to system libraries, and a name already ending in ".so" stays
  // as it is.
  const Case cases[] = {
      {u"libeay32.dll", u"libcrypto.so.3"},
      {u"LIBEAY32.DLL", u"libcrypto.so.3"},
      {u"winscard.dll", u"libpcsclite.so.1"},
      {u"eng_opentls.dll", u"eng_opentls.so"},
      {u"C:\\x\\QmVK.DLL", u"C:\\x\\QmVK.so"},
      {u"/opt/lib/engfront.dll", u"/opt/lib/engfront.so"},
      {u"already.so", u"already.so"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::MapLibraryName(c.in), plat::kWindows ? c.in : c.native) << U8(c.in);
}

#if defined(_WIN32)
// Reads the names of a DLL's export table straight from the file.
std::set<std::string> ExportNames(const std::string& pe) {
  auto u16 = [&](size_t o) { return uint32_t(uint8_t(pe.at(o))) | uint32_t(uint8_t(pe.at(o + 1))) << 8; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  uint32_t nt = u32(0x3C);
  uint32_t sections = u16(nt + 6), optSize = u16(nt + 20);
  size_t opt = nt + 24, sec = opt + optSize;
  bool pe32plus = u16(opt) == 0x20B;  // 64-bit images have a longer optional header
  uint32_t exportRva = u32(opt + (pe32plus ? 112 : 96));
  // Turns an address of the loaded image into a file offset through the section table.
  auto toOffset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sections; ++i) {
      size_t s = sec + i * 40;
      uint32_t va = u32(s + 12), size = u32(s + 16), raw = u32(s + 20);
      // E.g. a section at 0x1000 stored at 0x400 maps 0x1010 to 0x410.
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    throw std::out_of_range("rva");
  };
  size_t dir = toOffset(exportRva);
  uint32_t count = u32(dir + 24), namesRva = u32(dir + 32);
  std::set<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.insert(std::string(&pe.at(toOffset(u32(toOffset(namesRva) + 4 * i)))));
  return names;
}

TEST(PlatformModules, DllExportsAreUndecorated) {
  std::string pe = kittest::ReadFile(FixtureFile());
  ASSERT_FALSE(pe.empty());
  // The names must match exactly, with no calling-convention decoration added to them.
  EXPECT_EQ(ExportNames(pe), (std::set<std::string>{"FixtureAnswer", "FixtureOwnFileName"}));
}
#endif

// -------------------------------------------------------------------------------- paths and files

TEST(PlatformPaths, SplitsWithBothSeparators) {
  struct Case {
    std::u16string_view path, name, filePath, dir;
  };
  // Both separators split, even when mixed; a trailing delimiter gives an empty file name, and the
  // root folder stays "/".
  const Case cases[] = {
      {u"C:\\a\\b\\lib.dll", u"lib.dll", u"C:\\a\\b\\", u"C:\\a\\b"},
      {u"/usr/lib/x.so", u"x.so", u"/usr/lib/", u"/usr/lib"},
      {u"C:\\mixed/dir\\file.txt", u"file.txt", u"C:\\mixed/dir\\", u"C:\\mixed/dir"},
      {u"noDelimiter.dll", u"noDelimiter.dll", u"", u""},
      {u"folder\\", u"", u"folder\\", u"folder"},
      {u"/root.txt", u"root.txt", u"/", u"/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::ExtractFileName(c.path), c.name) << U8(c.path);
    EXPECT_EQ(plat::ExtractFilePath(c.path), c.filePath) << U8(c.path);
    EXPECT_EQ(plat::ExtractFileDir(c.path), c.dir) << U8(c.path);
  }
  std::u16string d(1, plat::kPathDelimiter);
  EXPECT_EQ(plat::IncludeTrailingDelimiter(u"a"), u"a" + d);
  EXPECT_EQ(plat::IncludeTrailingDelimiter(u"a\\"), u"a\\");
  EXPECT_EQ(plat::IncludeTrailingDelimiter(u"a/"), u"a/");
  EXPECT_EQ(plat::ExcludeTrailingDelimiter(u"a\\"), u"a");
  // Only Windows upper-cases paths, Cyrillic letters included.
  EXPECT_EQ(plat::UpperCasePath(u"c:\\Orvel\\кат"), plat::kWindows ? u"C:\\ORVEL\\КАТ" : u"c:\\Orvel\\кат");
}

TEST(PlatformPaths, BackslashPathsReachTheFileSystem) {
  kittest::TempDir dir;
  // Mixed separators must create and find the same folders, since ToNativePath turns each
  // backslash into a slash.
  std::u16string nested = dir.path() + u"one\\two/three";
  ASSERT_TRUE(plat::ForceDirectories(nested));
  EXPECT_TRUE(plat::DirectoryExists(dir.path() + u"one/two\\three"));
  std::u16string file = nested + u"\\файл.txt";
  ASSERT_TRUE(kittest::WriteFile(file, "content"));
  EXPECT_TRUE(plat::FileExists(file));
  // A folder is not a file.
  EXPECT_FALSE(plat::FileExists(nested));
  EXPECT_EQ(plat::FileSize(file), 7);
  EXPECT_EQ(plat::FileSize(file + u".missing"), -1);

  std::u16string copy = nested + u"\\copy.txt";
  EXPECT_TRUE(plat::CopyFileTo(file, copy, true));
  // The copy now exists, so the second call with failIfExists fails.
  EXPECT_FALSE(plat::CopyFileTo(file, copy, true));
  EXPECT_EQ(kittest::ReadFile(copy), "content");
  ASSERT_TRUE(kittest::WriteFile(copy, "other"));
  EXPECT_TRUE(plat::RenameFile(copy, file));  // replaces the target
  EXPECT_EQ(kittest::ReadFile(file), "other");
  EXPECT_FALSE(plat::FileExists(copy));

  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(dir.path() + u"one", entries));
  // Only "two" is listed, because "." and ".." are skipped.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"two");
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_FALSE(plat::ListDirectory(dir.path() + u"missing", entries));
}

// ------------------------------------------------------------------------------------ environment

TEST(PlatformEnvironment, PathVariableRoundTrip) {
  std::u16string saved;
  bool had = plat::GetEnv(plat::kPathVarName, saved);
  std::u16string extra = plat::TempFolder() + u"kit-путь";
  // Puts a new folder in front of the old search path, joined by the platform's list separator.
  std::u16string value = extra + plat::kPathListSeparator + saved;
  ASSERT_TRUE(plat::SetEnv(plat::kPathVarName, value));
  std::u16string read;
  EXPECT_TRUE(plat::GetEnv(plat::kPathVarName, read));
  EXPECT_EQ(read, value);
  // The old value is put back only when the variable existed before; otherwise the test's value
  // remains set.
  if (had) plat::SetEnv(plat::kPathVarName, saved);

  EXPECT_TRUE(plat::SetEnv(u"KIT_PLATFORM_TEST_VAR", u"x"));
  EXPECT_TRUE(plat::UnsetEnv(u"KIT_PLATFORM_TEST_VAR"));
  // A missing variable also empties the output string.
  EXPECT_FALSE(plat::GetEnv(u"KIT_PLATFORM_TEST_VAR", read));
  EXPECT_TRUE(read.empty());
}

// ------------------------------------------------------------------------------------------- text

TEST(PlatformText, AnsiCodePageRoundTrips) {
  const std::u16string cyrillic = u"Привет, мир! Ёё №";
  std::string ansi = plat::Utf16ToAnsi(cyrillic);
  // The Windows runs expect code page 1251, as the assert message says; natively "ANSI" text is
  // UTF-8.
  if constexpr (plat::kWindows) {
    ASSERT_EQ(plat::AnsiCodePage(), 1251u) << "the Wine runs use code page 1251";
    EXPECT_EQ(ansi, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9");
  } else {
    EXPECT_EQ(ansi, U8(cyrillic));
  }
  EXPECT_EQ(plat::AnsiToUtf16(ansi), cyrillic);
  EXPECT_EQ(plat::AnsiToUtf16(""), u"");
}

TEST(PlatformText, Utf8Conversions) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Case valid[] = {{"", u""}, {"abc", u"abc"}, {"\xD0\x96", u"Ж"}, {"\xE2\x82\xAC", u"€"},
                        {"\xF0\x9F\x98\x80", u"\U0001F600"}};
  for (const Case& c : valid) {
    EXPECT_EQ(plat::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(plat::Utf16ToUtf8(c.utf16), c.utf8);
  }
  // Broken input never reads past its end and becomes U+FFFD.
  EXPECT_EQ(plat::Utf8ToUtf16("\xD0"), u"\uFFFD");
  // Each byte of the invalid two-byte sequence becomes its own U+FFFD.
  EXPECT_EQ(plat::Utf8ToUtf16("a\xC0\xAFz"), u"a\uFFFD\uFFFDz");
  // An encoded surrogate gives one U+FFFD for each of its three bytes.
  EXPECT_EQ(plat::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // A lone surrogate becomes the UTF-8 form of U+FFFD.
  EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// ------------------------------------------------------------------------------ random and clock

TEST(PlatformRandom, FillsBuffers) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(plat::RandomBytes(a, sizeof a));
  ASSERT_TRUE(plat::RandomBytes(b, sizeof b));
  // Two 64-byte draws being equal is practically impossible, so equality means the buffers were
  // not filled.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_TRUE(plat::RandomBytes(nullptr, 0));
}

// The fake clock; the sleep hook advances it instead of waiting.
uint64_t gFakeTick = 0;

TEST(PlatformClock, HooksReplaceTheClock) {
  uint64_t before = plat::TickMs();
  plat::DateTime now = plat::LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);

  // The fields are set in the order tick, sleep, local time and UTC time; the null UTC entry keeps
  // the real clock, as checked further down.
  static const plat::ClockHooks hooks{
      [] { return gFakeTick; },
      [](uint32_t ms) { gFakeTick += ms; },
      [] {
        plat::DateTime d;
        d.year = 2049;
        d.month = 12;
        d.day = 31;
        return d;
      },
      nullptr,
  };
  plat::SetClockHooks(&hooks);
  gFakeTick = 1000;
  plat::SleepMs(500);
  // 1000 plus the 500 ms the sleep hook added.
  EXPECT_EQ(plat::TickMs(), 1500u);
  EXPECT_EQ(plat::LocalNow().year, 2049);
  EXPECT_GE(plat::UtcNow().year, 2024);  // not replaced
  // Puts the real clock back; steady time cannot be below the reading taken before the hooks.
  plat::SetClockHooks(nullptr);
  EXPECT_GE(plat::TickMs(), before);
}

}  // namespace
