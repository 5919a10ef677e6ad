// Loading and binding over the stand-in's variants (with their log lines), the random callback, and
// the password callback the toolkit calls for a token PIN.
#include <cstring>

#include "RndDrv.h"
#include "wrapper_fixture.h"

namespace {

using namespace cctest;

// A default load binds every entry, the token password setter and label getter included, and logs
// the empty secret-key path.
TEST(CcomBinding, DefaultBuildBindsEverything) {
  LogCapture log;
  TCCom3x_DLL w(&StandinLoader());
  EXPECT_TRUE(w.IsLibraryLoaded());
  EXPECT_TRUE(w.IsAllFunctionInited());
  EXPECT_NE(w.FCCOM_TokenSetPasswordCallback, nullptr);
  EXPECT_NE(w.FCADB_token_get_label, nullptr);
  EXPECT_TRUE(log.Has("Init engine - empty skpath."));
}

TEST(CcomBinding, VariantsAndTheirLogLines) {
  struct Case {
    const char16_t* variant;
    bool loaded, allInited, ioHandle;
    std::vector<std::string> lines;
  };
  // Each case gives the variant, the expected loaded and fully bound states, whether the ccomio
  // handle is held, and the log lines required.
  const Case cases[] = {
      // Without the set-up entry the toolkit counts as absent; ccomio is still looked for and held.
      {u"without-CADB_init", false, false, true, {}},
      {u"without-setter",
       true,
       false,
       false,
       {"FCCom3xDll_loader.CComIO_DllHandle NOT present!", "FCCom3xDll_loader.CComIO_DllHandle NOT load!"}},
      {u"setter-ETOKEN_set_passwd_callback",
       true,
       true,
       false,
       {"Read FETOKEN_set_passwd_callback from ETOKEN_set_passwd_callback"}},
      {u"without-GOSTH_file_digest", true, true, true, {"FCCom3xDll_loader.CComIO_DllHandle present!"}},
      {u"ccomio-without-CADB_mkdir",
       true,
       true,
       true,
       {"FCCom3xDll_loader.CComIO_DllHandle present!", "FCCom3xDll_loader.CComIO_DllHandle NOT load!",
        "Read FETOKEN_set_passwd_callback from CCOM_TokenSetPasswordCallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.variant));
    // A new capture and loader for each case, so lines logged by an earlier case cannot satisfy a
    // later one.
    LogCapture log;
    auto loader = VariantLoader(c.variant);
    TCCom3x_DLL w(loader.get());
    EXPECT_EQ(w.IsLibraryLoaded(), c.loaded);
    EXPECT_EQ(w.IsAllFunctionInited(), c.allInited);
    EXPECT_EQ(loader->CComIO_DllHandle != nullptr, c.ioHandle);
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Has(line)) << line;
  }
}

// When only logout is missing from ccomio, the other entries still bind from ccomio, logout stays
// null rather than falling back to ccom.dll, and the "NOT load!" line is absent.
TEST(CcomBinding, CcomioWithoutLogoutStillServesTheOther21) {
  LogCapture log;
  auto loader = VariantLoader(u"ccomio-without-CADB_token_logout");
  ASSERT_NE(loader->CComIO_DllHandle, nullptr);
  TCCom3x_DLL w(loader.get());
  EXPECT_TRUE(w.IsAllFunctionInited());
  EXPECT_FALSE(log.Has("FCCom3xDll_loader.CComIO_DllHandle NOT load!"));
  EXPECT_EQ(w.FCADB_token_logout, nullptr);  // not taken from ccom.dll
  // Comparing the pointer with ccomio's own symbol proves where the entry was bound from.
  EXPECT_EQ(reinterpret_cast<void*>(w.FCADB_mkdir), plat::FindSymbol(loader->CComIO_DllHandle, "CADB_mkdir"));
  EXPECT_EQ(reinterpret_cast<void*>(w.FCCOM_TokenSetPasswordCallback),
            plat::FindSymbol(loader->CComIO_DllHandle, "CADB_set_token_passwd_callback"));
}

#if defined(_WIN32)
TEST(CcomBinding, VersionSplit) {
  struct Case {
    const char16_t* variant;
    bool ccomio;
  };
  for (const Case& c : {Case{u"version-3.2.0.0", true}, Case{u"version-3.3.0.0", false},
                        Case{u"version-4.0.0.0", false}, Case{u"no-version", true}}) {
    SCOPED_TRACE(kittest::U8(c.variant));
    auto loader = VariantLoader(c.variant);
    ASSERT_NE(loader->CCom3x_DllHandle, nullptr);
    EXPECT_EQ(NeedCComIO(loader->CCom3x_DllHandle), c.ccomio);
    EXPECT_EQ(loader->CComIO_DllHandle != nullptr, c.ccomio);
  }
}
#else
TEST(CcomBinding, NativeLibrariesHaveNoVersionSoCcomioIsLoaded) {
  // Without a version, even a null handle counts as needing ccomio.
  EXPECT_TRUE(NeedCComIO(nullptr));
  EXPECT_TRUE(NeedCComIO(StandinLoader().CCom3x_DllHandle));
  EXPECT_NE(StandinLoader().CComIO_DllHandle, nullptr);
}
#endif

TEST(CcomRandom, EveryStepSleepsBelow100AndAnswersC) {
  TestClock clock;
  LogCapture log;
  // The randomizer returns its first argument at every step, and the 21 calls lead to 21 recorded
  // sleeps.
  EXPECT_EQ(TestBiologicRandomizer(42, 1, 1, nullptr), 42);
  for (int step = 1; step <= 20; ++step) EXPECT_EQ(TestBiologicRandomizer(-7, step, 20, nullptr), -7);
  const std::vector<uint32_t> sleeps = TestClock::Sleeps();
  ASSERT_EQ(sleeps.size(), 21u);
  for (uint32_t s : sleeps) EXPECT_LT(s, 100u);
  EXPECT_TRUE(log.Has("TestBiologicRandomizer - start"));
  EXPECT_TRUE(log.Has("TestBiologicRandomizer - finsh"));
  EXPECT_TRUE(log.HasPrefix("TestBiologicRandomizer - sleep "));
#if defined(_WIN32)
  ASSERT_NE(Provider(), nullptr);
  uint8_t bytes[16] = {};
  EXPECT_TRUE(Provider()->GetRandomFromIntelDRV(bytes, sizeof(bytes)));
#else
  // No advapi32 here: the pseudo-random fallback serves.
  ASSERT_NE(Provider(), nullptr);
  EXPECT_FALSE(Provider()->IsLibraryLoaded());
#endif
}

// Host callbacks for the password tests.
struct PassState {
  std::u16string keyName;
  int32_t size = 0;
  std::u16string answer = u"secret";
  bool accept = true;
  int calls = 0;
};
// Global, since the callbacks are plain function pointers with no context; SetUp resets both.
PassState gExt, gSimple;

eng::LongBool KIT_STDCALL ExtendedCallback(const char16_t* key, char16_t* buf, int32_t size) {
  ++gExt.calls;
  gExt.keyName = key;
  gExt.size = size;
  if (!gExt.accept) return 0;
  // Fills the whole room the size announces (characters) but the last, which stays zero.
  const std::size_t n = std::min<std::size_t>(gExt.answer.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buf, gExt.answer.data(), n * sizeof(char16_t));
  buf[n] = 0;
  return 1;
}
eng::LongBool KIT_STDCALL SimpleCallback(char16_t* buf, int32_t size) {
  ++gSimple.calls;
  gSimple.size = size;
  if (!gSimple.accept) return 0;
  std::memcpy(buf, gSimple.answer.data(), (gSimple.answer.size() + 1) * sizeof(char16_t));
  return 1;
}

class CcomPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks are process-wide, so they are saved and cleared here and restored in TearDown
    // for the other tests.
    saved_ = TokenPasswordCallbacks();
    TokenPasswordCallbacks() = {};
    gExt = PassState{};
    gSimple = PassState{};
  }
  void TearDown() override { TokenPasswordCallbacks() = saved_; }
  TTokenPasswordCallbacks saved_;
};

TEST_F(CcomPassword, KeyNamesAndSources) {
  TTokenPasswordCallbacks& cb = TokenPasswordCallbacks();
  cb.Extended = &ExtendedCallback;
  cb.Simple = &SimpleCallback;
  char buf[64] = {};
  char path1[] = "C:\\KEYS\\MYKEY\\sk000001.sec";
  // For a disk path the key name is the folder holding the key file, and the host is offered 512
  // characters; the result is the password length, 6.
  EXPECT_EQ(SetPaswordForToken(buf, sizeof(buf), 0, path1), 6);
  EXPECT_STREQ(buf, "secret");
  EXPECT_EQ(gExt.keyName, u"MYKEY");
  EXPECT_EQ(gExt.size, 512);
  char path2[] = "ETOKEN0:/0001";
  EXPECT_EQ(SetPaswordForToken(buf, sizeof(buf), 0, path2), 6);
  // A token path is passed whole as the key name.
  EXPECT_EQ(gExt.keyName, u"ETOKEN0:/0001");
  // A refusal of the extended callback ends the request: the simple one is not asked.
  gExt.accept = false;
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(SetPaswordForToken(buf, sizeof(buf), 0, path2), 0);
  EXPECT_EQ(gSimple.calls, 0);
  // Without the extended one (and no keyboard library beside the tests) the simple callback answers.
  cb.Extended = nullptr;
  EXPECT_EQ(SetPaswordForToken(buf, sizeof(buf), 0, path2), 6);
  EXPECT_EQ(gSimple.calls, 1);
  EXPECT_EQ(gSimple.size, 512);
}

TEST_F(CcomPassword, LongPasswordsAreCutAndTheHostGets512Characters) {
  TokenPasswordCallbacks().Extended = &ExtendedCallback;
  gExt.answer = std::u16string(600, u'p');
  char buf[16];
  char path[] = "ETOKEN0:/0001";
  // A 600-character answer is cut to the buffer less its zero: 16 bytes give 15 characters.
  EXPECT_EQ(SetPaswordForToken(buf, sizeof(buf), 0, path), 15);
  EXPECT_EQ(std::string(buf), std::string(15, 'p'));
  // The host may fill 511 characters and the zero.
  std::vector<char> big(1024, 'x');
  // With a 1024-byte buffer the 512-character limit on the host's reply caps the result at 511.
  EXPECT_EQ(SetPaswordForToken(big.data(), 1024, 0, path), 511);
  EXPECT_EQ(std::strlen(big.data()), 511u);
}

TEST_F(CcomPassword, TheFirstCallbackOfEachKindReachesTheToolkit) {
  LogCapture log;
  TCCom3x_DLL a(&StandinLoader()), b(&StandinLoader());
  a.SetOnPasswordRequestEx(&ExtendedCallback);
  // The second wrapper's null does not clear the callback the first one set.
  b.SetOnPasswordRequestEx(nullptr);
  EXPECT_EQ(TokenPasswordCallbacks().Extended, &ExtendedCallback);
  a.SetOnPasswordRequest(&SimpleCallback);
  EXPECT_EQ(TokenPasswordCallbacks().Simple, &SimpleCallback);
  EXPECT_TRUE(log.Has("SetPassReqExFunc - FETOKEN_set_passwd_callback"));
  EXPECT_TRUE(log.Has("SetPassReqFunc - FETOKEN_set_passwd_callback"));
  // A token path yields no key name, while "A\\B\\" yields "A".
  EXPECT_EQ(ExtractKeyNameFromTokenPath("ETOKEN0:/0001"), "");
  EXPECT_EQ(ExtractKeyNameFromTokenPath("A\\B\\"), "A");
}

}  // namespace

namespace {

// Which set-up and close entries a loader called, from the stand-in's call log.
std::string LoaderCalls(const std::u16string& variant) {
  kittest::TempDir dir;
  {
    // The inner scope destroys the loader, closing the library, before the variable is restored
    // and the log is read.
    kittest::EnvScope log(u"CCOM_STANDIN_LOG", dir / u"calls.log");
    auto loader = cctest::VariantLoader(variant);
  }
  return kittest::ReadFile(dir / u"calls.log");
}

TEST(CcomBinding, SetUpAndCloseCalls) {
  // A normal load both sets up and closes the library.
  const std::string normal = LoaderCalls(u"without-GOSTH_file_digest");
  EXPECT_NE(normal.find("CADB_init("), std::string::npos);
  EXPECT_NE(normal.find("CADB_close("), std::string::npos);
  // Without CADB_init the library is released again and its CADB_close never called.
  const std::string without = LoaderCalls(u"without-CADB_init");
  EXPECT_EQ(without.find("CADB_close("), std::string::npos);
}

}  // namespace
