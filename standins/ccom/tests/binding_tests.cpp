// The export tables: every name of the interface header is found by name in the default build, each
// variant lacks exactly its names, ccomio forwards to the ccom beside it (one state), and on Windows the
// version resources the loader reads.
#include <cstring>
#include <set>

#include "ccom_library.h"

namespace {

using namespace cctest;

std::vector<std::string> AllNames() {
  std::vector<std::string> names(std::begin(kEntryNames), std::end(kEntryNames));
  names.push_back("CADB_init");
  names.push_back("CADB_close");
  names.push_back(kOldSetterName);
  return names;
}

// The names of a library file that are found, among the given ones.
std::set<std::string> Found(const std::u16string& file, const std::vector<std::string>& names) {
  std::set<std::string> found;
  plat::ModuleHandle module = plat::LoadModule(file);
  EXPECT_NE(module, nullptr) << kittest::U8(file);
  if (!module) return found;
  for (const std::string& name : names)
    if (plat::FindSymbol(module, name.c_str())) found.insert(name);
  plat::UnloadModule(module);
  return found;
}

TEST(CcomBinding, EveryNameIsFoundInTheDefaultBuild) {
  Library& lib = Toolkit();
  ASSERT_NE(lib.module, nullptr);
  EXPECT_EQ(lib.found, 171);
  EXPECT_EQ(plat::FindSymbol(lib.module, kOldSetterName), nullptr);
  const std::vector<std::string> io(std::begin(kIoEntryNames), std::end(kIoEntryNames));
  EXPECT_EQ(Found(kittest::BinDir() + kittest::LibraryFile(u"ccomio"), io).size(), 22u);
}

TEST(CcomBinding, EachVariantLacksExactlyItsNames) {
  struct Case {
    const char16_t* folder;
    std::set<std::string> ccomMissing;  // beside the old setter name, unless listed as present
    bool oldSetter;
    bool ccomio;
    std::set<std::string> ccomioMissing;
  };
  const Case cases[] = {
      {u"without-CADB_init", {"CADB_init"}, false, true, {}},
      {u"without-setter", {kSetterName}, false, false, {}},
      {u"setter-ETOKEN_set_passwd_callback", {kSetterName}, true, false, {}},
      {u"without-GOSTH_file_digest", {"GOSTH_file_digest"}, false, true, {}},
      {u"ccomio-without-CADB_token_logout", {}, false, true, {"CADB_token_logout"}},
      {u"ccomio-without-CADB_mkdir", {}, false, true, {"CADB_mkdir"}},
  };
  const std::vector<std::string> all = AllNames();
  const std::vector<std::string> io(std::begin(kIoEntryNames), std::end(kIoEntryNames));
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.folder));
    const std::u16string folder = VariantFolder(c.folder);
    const std::set<std::string> found = Found(folder + kittest::LibraryFile(u"ccom"), all);
    for (const std::string& name : all) {
      const bool expected = name == kOldSetterName ? c.oldSetter : c.ccomMissing.count(name) == 0;
      EXPECT_EQ(found.count(name) == 1, expected) << name;
    }
    const std::u16string ioFile = folder + kittest::LibraryFile(u"ccomio");
    ASSERT_EQ(plat::FileExists(ioFile), c.ccomio);
    if (!c.ccomio) continue;
    const std::set<std::string> ioFound = Found(ioFile, io);
    for (const std::string& name : io)
      EXPECT_EQ(ioFound.count(name) == 1, c.ccomioMissing.count(name) == 0) << name;
  }
}

#if defined(_WIN32)
TEST(CcomBinding, VersionResourcesOfTheWindowsBuilds) {
  struct Case {
    std::u16string file;
    bool has;
    uint16_t major, minor;
  };
  const Case cases[] = {
      {kittest::BinDir() + u"ccom.dll", true, 3, 2},
      {VariantFolder(u"version-3.2.0.0") + u"ccom.dll", true, 3, 2},
      {VariantFolder(u"version-3.3.0.0") + u"ccom.dll", true, 3, 3},
      {VariantFolder(u"version-4.0.0.0") + u"ccom.dll", true, 4, 0},
      {VariantFolder(u"no-version") + u"ccom.dll", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.file));
    plat::FileVersion version{};
    ASSERT_EQ(plat::GetFileVersion(c.file, version), c.has);
    if (!c.has) continue;
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    // Each version folder holds the whole pair.
    EXPECT_TRUE(plat::FileExists(plat::ExtractFilePath(c.file) + u"ccomio.dll"));
  }
}
#endif

// A password callback that counts its calls, for the setter reached through ccomio.
int gCalls = 0;
int32_t CCOM_C CountingCallback(char* buf, int32_t size, int32_t, void*) {
  ++gCalls;
  if (size < 5) return 0;
  std::memcpy(buf, "1234", 5);
  return 4;
}

TEST(CcomBinding, CcomioSharesTheStateOfTheCcomBesideIt) {
  Library& lib = Toolkit();
  plat::ModuleHandle io = plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"ccomio"));
  ASSERT_NE(io, nullptr);
  auto setError = plat::FindFunction<TERR_set_last_error>(io, "ERR_set_last_error");
  auto getError = plat::FindFunction<TERR_get_last_error>(io, "ERR_get_last_error");
  auto getErrors = plat::FindFunction<TERR_get_errors>(io, "ERR_get_errors");
  auto memFree = plat::FindFunction<TCCLIB_mem_free>(io, "CCLIB_mem_free");
  auto setter = plat::FindFunction<TCADB_set_token_passwd_callback>(io, kIoSetterName);
  auto readFile = plat::FindFunction<TCADB_read_file>(io, "CADB_read_file");
  auto logout = plat::FindFunction<TCADB_token_logout>(io, "CADB_token_logout");
  ASSERT_TRUE(setError && getError && getErrors && memFree && setter && readFile && logout);
  setError(17);
  EXPECT_EQ(lib.ERR_get_last_error(), 17u);
  lib.ERR_set_last_error(23);
  EXPECT_EQ(getError(), 23u);
  char* text = getErrors();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("23"), std::string::npos);
  memFree(text);

  // The setter of ccomio registers with ccom: a token read through ccom asks this callback.
  kittest::TempDir tokens;
  ASSERT_TRUE(plat::ForceDirectories(tokens / u"ETOKEN2/objects"));
  ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN2/pin", "1234\n"));
  ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN2/objects/AAAA", "abc"));
  kittest::EnvScope env(u"CCOM_STANDIN_TOKENS", tokens.path());
  setter(&CountingCallback);
  gCalls = 0;
  char buf[8] = {};
  EXPECT_EQ(lib.CADB_read_file("ETOKEN2:/AAAA", buf, sizeof(buf)), 3);
  EXPECT_EQ(readFile("etoken2:\\AAAA", buf, sizeof(buf)), 3);
  EXPECT_EQ(gCalls, 1);
  logout("ETOKEN2");
  lib.CCOM_TokenSetPasswordCallback(nullptr);
  plat::UnloadModule(io);
}

}  // namespace

#if defined(_WIN32) && defined(__i386__)
namespace stack {

int32_t CCOM_STD Rand(int32_t c, int32_t, int32_t, void*) { return c; }
int32_t CCOM_C Pin(char* buf, int32_t size, int32_t, void*) {
  if (size < 5) return 0;
  std::memcpy(buf, "1234", 5);
  return 4;
}

// The stack pointer is the same after a call as before: caller and callee agree on who pops the
// arguments (a wrong convention on either side shifts it).
template <typename F, typename... A>
bool Kept(F f, A... args) {
  uintptr_t before = 0, after = 0;
  asm volatile("movl %%esp, %0" : "=r"(before));
  f(args...);
  asm volatile("movl %%esp, %0" : "=r"(after));
  return before == after;
}

TEST(CcomBinding, EachConventionGroupKeepsTheStack) {
  Library& lib = Toolkit();
  kittest::TempDir tokens;
  ASSERT_TRUE(plat::ForceDirectories(tokens / u"ETOKEN4/objects"));
  ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN4/pin", "1234"));
  ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN4/objects/X", "abc"));
  kittest::EnvScope env(u"CCOM_STANDIN_TOKENS", tokens.path());
  PSE_CTX* ctx = lib.PSE_CTX_new();
  GOSTH_CTX* hash = lib.GOSTH_new();
  char buf[8];
  uint8_t digest[32];
  // Standard convention: answers, void, and the random callback the stand-in calls.
  EXPECT_TRUE(Kept(lib.PSE_CTX_set_rand_callback, ctx, &Rand));
  EXPECT_TRUE(Kept(lib.PSE_CTX_generate, ctx));
  EXPECT_TRUE(Kept(lib.GOSTH_hash_init, hash, static_cast<const uint8_t*>(nullptr), kHashSbox));
  EXPECT_TRUE(Kept(lib.GOSTH_update, hash, static_cast<const void*>(buf), 8));
  EXPECT_TRUE(Kept(lib.GOSTH_final, hash, digest));
  EXPECT_TRUE(Kept(lib.CCOM_TokenSetPasswordCallback, &Pin));
  EXPECT_TRUE(Kept(lib._GOSTE_cbc_update, static_cast<GOSTE_CTX*>(nullptr), static_cast<const void*>(buf),
                   static_cast<void*>(buf), 8));
  // C convention, and the C password callback.
  EXPECT_TRUE(Kept(lib.CADB_read_file, "ETOKEN4:/X", static_cast<void*>(buf), 8));
  EXPECT_TRUE(Kept(lib.CADB_access, "ETOKEN4:/X", 4));
  EXPECT_TRUE(Kept(lib.CADB_token_logout, "ETOKEN4"));
  lib.CCOM_TokenSetPasswordCallback(nullptr);
  lib.GOSTH_free(hash);
  lib.PSE_CTX_free(ctx);
}

}  // namespace stack
#endif
