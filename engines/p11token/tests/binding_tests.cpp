/*
 * Tests the device-name mapping, the shared per-file list, each file's extension binding, the
 * try-once load, the initialise and finalise bookkeeping, concurrent first use and the version
 * gate. The Binding fixture empties the list and the EXE folder around each scenario and points
 * environment variables at a per-fixture folder. In that folder the copied library logs its calls,
 * and P11_STANDIN_INJECT makes chosen functions return chosen results. Calls counts the logged
 * calls, and TDebugLines collects the module's own debug lines.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "ExtLibs.h"
#include "kittest.h"
#include "pkcs11_dll.h"
#include "platform.h"
#include "token_store.h"

namespace p11token {
namespace {

using kittest::U8;

// Collects the module's debug lines while it lives.
class TDebugLines {
 public:
  TDebugLines() {
    {
      // Lines left over from an earlier scenario are cleared before the callback is installed, so
      // the counts cover only this object's lifetime.
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().clear();
    }
    fnd::SetCryptDebugCallBackProc(&Collect);
  }
  // With the callback removed, the module's Log skips its writes.
  ~TDebugLines() { fnd::SetCryptDebugCallBackProc(nullptr); }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }
  int CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    // rfind from position 0 can match only at the start, so this counts lines that begin with
    // prefix.
    for (const std::string& l : Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  // May be called from any thread that logs, hence the mutex; a null text is stored as an empty
  // line.
  static void KIT_STDCALL Collect(const char16_t* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(U8(text ? text : u""));
  }
  static std::vector<std::string>& Lines() {
    // Function-local statics let the static callback reach the shared lines and mutex.
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

// The root folder of the test process: the shared loader finds the libraries in its EXE\ folder (the
// test program's own folder holds none of them). Set once for the process.
const kittest::TempDir& Root() {
  // Runs once per process, creating EXE and setting the root before any library is requested.
  static const kittest::TempDir* root = [] {
    const kittest::TempDir* dir = &kittest::ProcessTempDir();
    plat::ForceDirectories(*dir / u"EXE");
    fnd::SetRoot(dir->path());
    return dir;
  }();
  return *root;
}

// Ends with the delimiter, so a file name can be appended directly.
std::u16string ExeDir() { return Root().path() + u"EXE" + std::u16string(1, plat::kPathDelimiter); }

// The library file of a maker's name on this build.
std::u16string Native(std::u16string_view windowsName) {
  // Maps the maker's file name to this platform's library name and keeps only its file part.
  return plat::ExtractFileName(plat::MapLibraryName(windowsName));
}

// Every scenario starts with an empty list and an empty EXE\ folder, then installs the files it needs.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unloading first means no object still holds a library from an earlier scenario when its file
    // is removed.
    UnloadDLL();
    for (const char16_t* name : {p11::kRutokenLibrary, p11::kJaCartaLibrary, p11::kJaCarta2Library})
      plat::RemoveFile(ExeDir() + Native(name));
    // Each fixture gets its own call log and token folder, so counts never mix across scenarios.
    plat::SetEnv(u"P11_STANDIN_LOG", FLog.path() + u"calls.log");
    plat::SetEnv(u"P11_STANDIN_TOKENS", FLog.path() + u"tokens");
    plat::UnsetEnv(u"P11_STANDIN_INJECT");
  }
  void TearDown() override {
    UnloadDLL();
    plat::UnsetEnv(u"P11_STANDIN_LOG");
    plat::UnsetEnv(u"P11_STANDIN_TOKENS");
    plat::UnsetEnv(u"P11_STANDIN_INJECT");
  }
  // Copies a stand-in from <bin> (or one of its variant folders) under its maker's name.
  static void Install(std::u16string_view windowsName, std::u16string_view variant = u"") {
    std::u16string from = kittest::BinDir();
    if (!variant.empty())
      from += u"p11-variants" + std::u16string(1, plat::kPathDelimiter) + std::u16string(variant) +
              std::u16string(1, plat::kPathDelimiter);
    from += Native(windowsName);
    // A failed copy stops the scenario and names the source file.
    ASSERT_TRUE(plat::CopyFileTo(from, ExeDir() + Native(windowsName), false)) << U8(from);
  }
  // How many calls of a function the stand-in logged.
  int Calls(const std::string& function) {
    std::string log = kittest::ReadFile(FLog.path() + u"calls.log");
    int n = 0;
    // Counts a name only at the start of a line and followed by a space, so one function's name
    // inside another never counts.
    for (std::size_t pos = 0; (pos = log.find(function + " ", pos)) != std::string::npos; ++pos)
      if (pos == 0 || log[pos - 1] == '\n') ++n;
    return n;
  }
  kittest::TempDir FLog;
};

TEST(DeviceNames, MapToTheirLibraryFiles) {
  const struct {
    const char16_t* device;
    const char16_t* file;
  } cases[] = {
      {u"eToken GOST / JaCarta GOST", u"jcPKCS11y.dll"},
      {u"ETOKEN GOST / JACARTA GOST", u"jcPKCS11y.dll"},
      {u"", u"jcPKCS11y.dll"},
      {u"JaCarta-2 GOST", u"jcPKCS11-2.dll"},
      {u"jacarta-2 gost", u"jcPKCS11-2.dll"},
      {u"RuToken ECP", u"rtPKCS11ECP.dll"},
      {u"Some other token", u"rtPKCS11ECP.dll"},
      {u"JaCarta-2 GOST ", u"rtPKCS11ECP.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(DllNameForDevice(c.device)), U8(c.file)) << U8(c.device);
}

TEST_F(Binding, DevicesOfOneFileShareOneObjectAndEachFlavourBindsItsExtensions) {
  Install(p11::kRutokenLibrary);
  Install(p11::kJaCartaLibrary);
  TDllPKCS11 *rt1 = nullptr, *rt2 = nullptr, *jc1 = nullptr, *jc2 = nullptr;
  int32_t error = -1;
  LoadDLLForDevice(u"RuToken ECP", rt1, error);
  EXPECT_EQ(error, 0);
  LoadDLLForDevice(u"Unknown device", rt2, error);
  LoadDLLForDevice(u"eToken GOST / JaCarta GOST", jc1, error);
  LoadDLLForDevice(u"", jc2, error);
  ASSERT_TRUE(rt1 && jc1);
  // Two device names of one file must give the same pointer, and the two files must give different
  // ones.
  EXPECT_EQ(rt1, rt2);
  EXPECT_EQ(jc1, jc2);
  EXPECT_NE(rt1, jc1);

  EXPECT_TRUE(rt1->LibraryLoaded);
  EXPECT_TRUE(rt1->AllFunctionInited);
  EXPECT_TRUE(rt1->IsRutoken());
  EXPECT_TRUE(rt1->C_EX_CreateCSR && rt1->C_EX_FreeBuffer && rt1->C_EX_PKCS7Sign && rt1->C_Verify);
  // The kRutokenLibrary object binds the C_EX_ names and leaves these two fields null.
  EXPECT_EQ(rt1->C_pkcs7Verify, nullptr);
  EXPECT_EQ(rt1->C_useHardwareHash, nullptr);

  EXPECT_TRUE(jc1->AllFunctionInited);
  EXPECT_FALSE(jc1->IsRutoken());
  EXPECT_FALSE(jc1->IsJaCarta2());
  EXPECT_TRUE(jc1->C_EX_CreateCSR && jc1->C_EX_FreeBuffer && jc1->C_EX_PKCS7Sign && jc1->C_pkcs7Verify &&
              jc1->C_useHardwareHash);
  // Calls through a bound extension to show the pointer is usable.
  EXPECT_EQ(jc1->C_useHardwareHash(1), p11::CKR_OK);
}

TEST_F(Binding, MissingFileIsTriedOnceAndItsErrorReportedEachTime) {
  TDebugLines lines;
  TDllPKCS11 *first = nullptr, *second = nullptr;
  int32_t error1 = 0, error2 = 0;
  LoadDLLForDevice(u"JaCarta-2 GOST", first, error1);
  EXPECT_EQ(error1, 126);  // module not found
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->LibraryLoaded);
  EXPECT_EQ(first->LoadErrorCode(), error1);
  // The file arrives later: the object keeps the state of its one load.
  Install(p11::kJaCarta2Library);
  LoadDLLForDevice(u"jacarta-2 gost", second, error2);
  EXPECT_EQ(first, second);
  EXPECT_EQ(error2, error1);
  EXPECT_FALSE(second->LibraryLoaded);
  EXPECT_EQ(lines.Count("LoadDLL - Start jcPKCS11-2.dll"), 1);
  // Exactly one failure line and no success line show LoadDLL ran once across both requests.
  EXPECT_EQ(lines.CountPrefix("LoadDLL - System error 126. "), 1);
  EXPECT_EQ(lines.CountPrefix("LoadDLL - LoadLibrary "), 0);
  EXPECT_EQ(lines.Count("LoadDLLForDevice - New jcPKCS11-2.dll"), 1);
  EXPECT_EQ(lines.Count("LoadDLLForDevice - Exists jcPKCS11-2.dll"), 1);
  EXPECT_EQ(lines.Count("LoadDLLForDevice - Finish jacarta-2 gost"), 1);

  // After the list is emptied the new file is loaded.
  UnloadDLL();
  TDllPKCS11* third = nullptr;
  LoadDLLForDevice(u"JaCarta-2 GOST", third, error1);
  EXPECT_EQ(error1, 0);
  EXPECT_TRUE(third->AllFunctionInited);
  EXPECT_TRUE(third->IsJaCarta2());
}

// Each variant lacks one symbol: the load reports error 0, but binding stops at that symbol.
TEST_F(Binding, VariantLackingAFunctionIsLoadedButNotComplete) {
  const struct {
    const char16_t* file;
    const char16_t* variant;
    const char16_t* device;
    const char* line;
  } cases[] = {
      {p11::kRutokenLibrary, u"rt-without-C_Verify", u"RuToken ECP",
       "Can not load \"C_Verify\" from \"rtPKCS11ECP.dll\""},
      {p11::kJaCartaLibrary, u"jc-without-pkcs7Sign", u"",
       "Can not load \"pkcs7Sign\" from \"jcPKCS11y.dll\""},
  };
  for (const auto& c : cases) {
    UnloadDLL();
    // Unloading comes before the removal, so no loaded object still holds the file.
    plat::RemoveFile(ExeDir() + Native(c.file));
    Install(c.file, c.variant);
    TDebugLines lines;
    TDllPKCS11* dll = nullptr;
    int32_t error = -1;
    LoadDLLForDevice(c.device, dll, error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(dll->LibraryLoaded);
    EXPECT_FALSE(dll->AllFunctionInited);
    EXPECT_EQ(lines.Count(c.line), 1) << c.line;
    EXPECT_EQ(lines.Count("LoadDLL - AllFunctionInited OK " + U8(c.file)), 0);
  }
}

TEST_F(Binding, InitializeOnceAndFinalizeOnlyWhatItInitialised) {
  Install(p11::kRutokenLibrary);
  TDllPKCS11* dll = nullptr;
  int32_t error = 0;
  LoadDLLForDevice(u"RuToken ECP", dll, error);
  ASSERT_TRUE(dll->AllFunctionInited);
  EXPECT_EQ(dll->Initialize(), 0);
  EXPECT_EQ(dll->Initialize(), 0);
  EXPECT_TRUE(dll->Initialized());
  // Two Initialize calls give a single C_Initialize, and UnloadDLL gives the matching single
  // C_Finalize.
  EXPECT_EQ(Calls("C_Initialize"), 1);
  UnloadDLL();
  EXPECT_EQ(Calls("C_Finalize"), 1);

  // Someone else initialised the library: success, and no C_Finalize is owed.
  plat::SetEnv(u"P11_STANDIN_INJECT", u"C_Initialize=401");
  LoadDLLForDevice(u"RuToken ECP", dll, error);
  EXPECT_EQ(dll->Initialize(), 0);
  EXPECT_TRUE(dll->Initialized());
  UnloadDLL();
  // The second library answered 401: Initialized is true, but the C_Finalize count stays at 1.
  EXPECT_EQ(Calls("C_Initialize"), 2);
  EXPECT_EQ(Calls("C_Finalize"), 1);

  // A failure is answered and tried again by the next call.
  plat::SetEnv(u"P11_STANDIN_INJECT", u"C_Initialize@1=6");
  LoadDLLForDevice(u"RuToken ECP", dll, error);
  EXPECT_EQ(dll->Initialize(), 6);
  EXPECT_FALSE(dll->Initialized());
  EXPECT_EQ(dll->Initialize(), 0);
  // Two earlier calls plus two here make four. The second Initialize succeeding shows the injected
  // 6 hit only the first call.
  EXPECT_EQ(Calls("C_Initialize"), 4);
}

TEST_F(Binding, NotInitialisedAnswerMakesTheNextInitializeCallAgain) {
  Install(p11::kJaCartaLibrary);
  TDebugLines lines;
  TDllPKCS11* dll = nullptr;
  int32_t error = 0;
  LoadDLLForDevice(u"", dll, error);
  ASSERT_EQ(dll->Initialize(), 0);
  plat::SetEnv(u"P11_STANDIN_INJECT", u"C_GetSlotList=400");
  p11::CK_ULONG count = 0;
  int32_t code = 0;
  // The injected 400 goes through CheckExec, which logs it and clears the initialised state.
  EXPECT_FALSE(
      dll->CheckExec(u"Test", code, dll->C_GetSlotList(p11::CK_TRUE, nullptr, &count), u"C_GetSlotList"));
  EXPECT_EQ(code, 400);
  EXPECT_EQ(lines.Count("[Test][C_GetSlotList] Result=False, Error=400"), 1);
  EXPECT_EQ(lines.Count("[Test][C_GetSlotList] Library jcPKCS11y.dll not initialized"), 1);
  EXPECT_FALSE(dll->Initialized());
  plat::UnsetEnv(u"P11_STANDIN_INJECT");
  // The stand-in itself is still initialised: 401 counts as success, and C_Finalize is no longer owed.
  EXPECT_EQ(dll->Initialize(), 0);
  // One C_Initialize at the start plus one repeat after the 400 makes two.
  EXPECT_EQ(Calls("C_Initialize"), 2);
  UnloadDLL();
  // No C_Finalize: CheckExec cleared FDoFinalize, and the repeat's 401 does not set it again.
  EXPECT_EQ(Calls("C_Finalize"), 0);
}

TEST_F(Binding, ConcurrentFirstUseLoadsAndInitialisesOnce) {
  Install(p11::kRutokenLibrary);
  constexpr int kThreads = 8;
  TDllPKCS11* seen[kThreads] = {};
  int32_t results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      int32_t error = 0;
      // Half the threads spell the name in lower case, so they also test the case-insensitive
      // lookup under contention.
      LoadDLLForDevice(i % 2 ? u"RuToken ECP" : u"rutoken ecp", seen[i], error);
      results[i] = seen[i]->Initialize();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(results[i], 0);
  }
  // A single call shows both the list lock and the double check in Initialize held.
  EXPECT_EQ(Calls("C_Initialize"), 1);
}

TEST_F(Binding, VendorVersionGate) {
  struct Case {
    const char16_t* file;
    const char16_t* variant;
    int32_t keyAlg;
    int32_t expected;
  };
#if KIT_P11_VERSIONED_VARIANTS
  const Case cases[] = {
      {p11::kRutokenLibrary, u"rt-1.5.0.9", 0, 0},
      {p11::kRutokenLibrary, u"rt-1.5.0.9", 1, kErrVendorVersion},
      {p11::kRutokenLibrary, u"rt-1.5.1.0", 1, 0},
      {p11::kRutokenLibrary, u"rt-1.5.1.0", 2, kErrVendorVersion},
      {p11::kRutokenLibrary, u"rt-1.5.1.1", 2, 0},
      {p11::kRutokenLibrary, u"rt-1.6.0.0", 1, 0},
      {p11::kRutokenLibrary, u"rt-1.6.0.0", 2, 0},
      {p11::kJaCartaLibrary, u"jc-2.0.0.0", 0, 0},
      {p11::kJaCartaLibrary, u"jc-2.0.0.0", 1, kErrVendorVersion},
      {p11::kJaCarta2Library, u"", 2, 0},
  };
#else
  // Linux libraries carry no version: every algorithm passes.
  const Case cases[] = {
      {p11::kRutokenLibrary, u"", 1, 0},  {p11::kRutokenLibrary, u"", 2, 0},
      {p11::kJaCartaLibrary, u"", 1, 0},  {p11::kJaCartaLibrary, u"", 2, 0},
      {p11::kJaCarta2Library, u"", 2, 0},
  };
#endif
  const char16_t* devices[] = {u"RuToken ECP", u"", u"JaCarta-2 GOST"};
  for (const Case& c : cases) {
    UnloadDLL();
    plat::RemoveFile(ExeDir() + Native(c.file));
    Install(c.file, c.variant);
    // Picks a device name that maps to the case's file.
    const int device = c.file == p11::kRutokenLibrary ? 0 : c.file == p11::kJaCartaLibrary ? 1 : 2;
    TDllPKCS11* dll = nullptr;
    int32_t error = 0;
    LoadDLLForDevice(devices[device], dll, error);
    ASSERT_TRUE(dll->LibraryLoaded) << U8(c.variant);
    // A failure message names the variant and the algorithm, since one loop covers every case.
    EXPECT_EQ(CheckVendorVersion(*dll, c.keyAlg), c.expected) << U8(c.variant) << " alg " << c.keyAlg;
  }
}

}  // namespace
}  // namespace p11token
