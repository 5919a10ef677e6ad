// engfront with engine libraries: fixture libraries under the file names of delivered and undelivered
// engine libraries lie beside a copy of engfront in a temporary folder, where the front finds them.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "front_api.h"
#include "kittest.h"

namespace fronte2e {
namespace {

// The fixtures' answer to GetMaxSignatureLength: a call reached a fixture library.
constexpr int32_t kFixtureSignatureLength = 4321;

// A debug callback that ends the process with code 3 as soon as the front starts releasing a library.
void KIT_STDCALL ExitOnRelease(const char16_t* line) {
  // The prefix compared is exactly 30 characters long. A shorter line is compared whole, so it
  // never matches. Exit code 3 differs from the 0 that the death test expects and from the 2 it
  // uses for a failed open, so any release that starts during process exit fails that test.
  // std::_Exit skips atexit handlers and static destructors.
  if (std::u16string_view(line).substr(0, 30) == u"Start exec FrontLibFreeLibrary") std::_Exit(3);
}

// Each test gets its own temporary folder holding engfront and the fixture libraries, plus a log
// cleared before the test. Helpers load and unload the front and keep the engine handles they
// open, so TearDown can close them.
class FrontLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"eng_wincrypt", u"eng_opentls", u"eng_t03", u"eng_t04", u"eng_t06"}) {
      const std::u16string file = kittest::LibraryFile(base);
      // Each fixture keeps its engine file name in the copy, so the front loads it as that engine
      // library. eng_t05 is left out on purpose, which makes it the missing library.
      ASSERT_TRUE(plat::CopyFileTo(kittest::TestProgramDir() + u"front_fixtures/" + file, dir / file, false));
    }
    const std::u16string front = kittest::LibraryFile(u"engfront");
    ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + front, dir / front, false));
    // The log is class-level state, so it is cleared to keep lines from earlier tests out of this
    // test's counts.
    Log::Clear();
  }
  void TearDown() override {
    // Engines are closed first because DoneCryptoEngine goes through the front's functions, and
    // UnloadFront resets them.
    CloseAll();
    UnloadFront();
  }
  void CloseAll() {
    // Only handles recorded by Open, or pushed by a test itself, are closed here. Handles a test
    // takes straight from f.InitCryptoEngine must be closed by that test.
    for (void* h : opened) f.DoneCryptoEngine(h);
    opened.clear();
  }
  void LoadFront(bool withLog = true) {
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
    // Passing false lets a test load the front with no debug callback set.
    if (withLog) f.SetCryptDebugCallBackProc(&Log::Callback);
  }
  void UnloadFront() {
    if (f.Module) plat::UnloadModule(f.Module);
    // Resetting f leaves Module null. A second UnloadFront, such as TearDown's after a test
    // already unloaded, then does nothing.
    f = FrontApi{};
  }
  void* Open(const char16_t* type) {
    void* h = f.InitCryptoEngine(type);
    // Null results are not recorded, so CloseAll never passes a null handle.
    if (h) opened.push_back(h);
    return h;
  }
  static bool Loaded(std::u16string_view base) {
    // The check searches the modules loaded in this process by file name, whichever code loaded
    // them.
    return plat::FindLoadedModule(kittest::LibraryFile(base)) != nullptr;
  }

  kittest::TempDir dir;
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(FrontLibraries, TwoTypesOfOneLibraryShareOneLoad) {
  LoadFront();
  void* capi = Open(u"Ms Crypto API 2.0");
  void* pro = Open(u"CryptoPro CSP/1.1");
  ASSERT_NE(capi, nullptr);
  ASSERT_NE(pro, nullptr);
  EXPECT_EQ(f.GetMaxSignatureLength(capi), kFixtureSignatureLength);
  EXPECT_EQ(f.GetMaxSignatureLength(pro), kFixtureSignatureLength);
  // Both type names map to eng_wincrypt. One LoadLibrary line for two opens shows that the second
  // open reused the first load.
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_wincrypt.dll"), 1);
  // The count stays at 1 after the status query, so querying the status does not load the library
  // again.
  EXPECT_EQ(f.GetCryptoEngineStatus(u"CryptoPro CSP/1.1"), 1);
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_wincrypt.dll"), 1);
}

TEST_F(FrontLibraries, LibraryWithoutARequiredEntryIsRefusedOnEveryCall) {
  LoadFront();
  for (int call = 0; call < 2; ++call) EXPECT_EQ(Open(u"Excellence/4.0"), nullptr);
  EXPECT_EQ(f.GetCryptoEngineStatus(u"Excellence/4.0"), 0);
  // Three lines come from two opens plus the GetCryptoEngineStatus call, so each call checks the
  // required entries again.
  EXPECT_EQ(Log::Count(u"GetFunctionsForEngineType - Functions not Ready for Excellence/4.0"), 3);
  EXPECT_EQ(Log::Count(u"InitCryptoEngine - Can not GetFunctionsForEngineType Excellence/4.0"), 2);
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_t03.dll"), 1);  // loaded once, kept loaded
  EXPECT_TRUE(Loaded(u"eng_t03"));
}

TEST_F(FrontLibraries, LibraryWithoutAnOptionalEntryIsUsable) {
  LoadFront();
  void* h = Open(u"LAN Crypto/2.35");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.GetCryptoEngineStatus(u"LAN Crypto/2.35"), 1);
  char hash[64];
  int32_t hashSize = 64;
  // -1 with hashSize still at 64 shows that the missing hash entry is not called and nothing is
  // written. The next line shows that the other entries still reach the fixture.
  EXPECT_EQ(f.HashData(h, "data", 4, 0, hash, &hashSize), -1);
  EXPECT_EQ(hashSize, 64);
  EXPECT_EQ(f.GetMaxSignatureLength(h), kFixtureSignatureLength);
}

TEST_F(FrontLibraries, MissingLibraryIsTriedAgainOnEveryCall) {
  LoadFront();
  EXPECT_EQ(Open(u"Verba-OW/4"), nullptr);
  EXPECT_EQ(Open(u"Verba-OW/4"), nullptr);
  // eng_t05 was never copied, so each of the two opens tries the load again and fails again.
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_t05.dll"), 2);
  EXPECT_EQ(Log::Count(u"LoadCryptFunctions - can not load library eng_t05.dll"), 2);
  EXPECT_EQ(Log::Count(u"InitCryptoEngine - Can not GetFunctionsForEngineType Verba-OW/4"), 2);
  // A missing library takes a different path from a refused one: it never reaches the "Functions
  // not Ready" check.
  EXPECT_EQ(Log::CountStartingWith(u"GetFunctionsForEngineType - Functions not Ready"), 0);
  EXPECT_EQ(f.GetCryptoEngineStatus(u"Verba-OW/4"), 0);
}

TEST_F(FrontLibraries, TypeNamesAreCaseSensitive) {
  LoadFront();
  EXPECT_EQ(Open(u"ms crypto api 2.0"), nullptr);
  // The lower-case name matches no type, so no library load is even attempted.
  EXPECT_EQ(Log::CountStartingWith(u"Start exec LoadLibrary"), 0);
  EXPECT_EQ(Log::Count(u"GetFunctionsForEngineType - Functions not Ready for ms crypto api 2.0"), 1);
}

TEST_F(FrontLibraries, DebugCallbackReachesLibrariesLoadedAfterAndBefore) {
  LoadFront();
  ASSERT_NE(Open(u"OpenSSL"), nullptr);
  EXPECT_EQ(Log::Count(u"Fixture GetCryptObj OpenSSL"), 1);
  CloseAll();
  UnloadFront();

  Log::Clear();
  LoadFront(false);
  // CryptoPro CSP/1.1 lives in the same library, which is already loaded here without a callback.
  // The later fixture line proves the callback set afterwards reaches it.
  ASSERT_NE(Open(u"Ms Crypto API 2.0"), nullptr);  // loaded while no callback is set
  EXPECT_TRUE(Log::Snapshot().empty());
  f.SetCryptDebugCallBackProc(&Log::Callback);
  ASSERT_NE(Open(u"CryptoPro CSP/1.1"), nullptr);
  EXPECT_EQ(Log::Count(u"Fixture GetCryptObj CryptoPro CSP/1.1"), 1);
}

TEST_F(FrontLibraries, UnloadingReleasesOnlyWhatTheFrontLoaded) {
  // The host has loaded one engine library itself before the front asks for it.
  plat::ModuleHandle hostsOwn = plat::LoadModule(dir / kittest::LibraryFile(u"eng_t06"));
  ASSERT_NE(hostsOwn, nullptr);
  LoadFront();
  void* message = f.InitCryptoEngine(u"Message-PRO 1.1");
  void* capi = f.InitCryptoEngine(u"Ms Crypto API 2.0");
  ASSERT_NE(message, nullptr);
  ASSERT_NE(capi, nullptr);
  // eng_t06 was loaded by the host, and the front notices this instead of loading it itself.
  EXPECT_EQ(Log::CountStartingWith(u"Library eng_t06.dll already loaded Handle: "), 1);
  f.DoneCryptoEngine(message);
  f.DoneCryptoEngine(capi);
  EXPECT_TRUE(Loaded(u"eng_wincrypt"));  // engine libraries stay while the front is loaded

  UnloadFront();
  EXPECT_FALSE(Loaded(u"eng_wincrypt"));
  ASSERT_TRUE(Loaded(u"eng_t06"));
  // Both libraries start the release, but only one reaches FreeLibrary: eng_wincrypt, which the
  // front loaded. eng_t06 is skipped, since the host loaded it.
  EXPECT_EQ(Log::CountStartingWith(u"Start exec FrontLibFreeLibrary: "), 2);
  EXPECT_EQ(Log::CountStartingWith(u"Before FreeLibrary "), 1);
  // The host's library still works.
  auto maxPath = plat::FindFunction<eng::TGetMaxFilePathLength>(hostsOwn, "GetMaxFilePathLength");
  ASSERT_NE(maxPath, nullptr);
  EXPECT_EQ(maxPath(nullptr), 255);
  plat::UnloadModule(hostsOwn);
  // Once the host's own unload removes eng_t06, the front evidently holds no extra reference to
  // it.
  EXPECT_FALSE(Loaded(u"eng_t06"));
}

TEST_F(FrontLibraries, NothingIsReleasedWhileTheProcessEnds) {
  // std::exit runs the exit handlers with engfront and eng_wincrypt still loaded. Any release that
  // starts during this shutdown ends the child with 3 instead of 0.
  EXPECT_EXIT(
      {
        LoadFront(false);
        f.SetCryptDebugCallBackProc(&ExitOnRelease);
        void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
        if (!h) std::_Exit(2);
        f.DoneCryptoEngine(h);
        std::exit(0);  // engfront and the engine library are still loaded
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FrontLibraries, ThreadsOpeningOneTypeLoadItOnce) {
  LoadFront();
  constexpr int kThreads = 8;
  // The barrier releases all eight threads together, so their InitCryptoEngine calls race on the
  // first load.
  std::barrier start(kThreads);
  std::vector<void*> handles(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Odd and even threads ask for the two types that share eng_wincrypt, four threads each.
      handles[i] = f.InitCryptoEngine(i % 2 ? u"Ms Crypto API 2.0" : u"CryptoPro CSP/1.1");
    });
  }
  for (auto& t : threads) t.join();
  for (void* h : handles) {
    EXPECT_NE(h, nullptr);
    opened.push_back(h);
  }
  // A single LoadLibrary line after eight concurrent opens shows that the load is guarded.
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_wincrypt.dll"), 1);
}

TEST_F(FrontLibraries, ThreadsOnTheirOwnHandlesForwardAtOnce) {
  LoadFront();
  constexpr int kThreads = 4;
  // Each thread makes 20000 calls on its own handle, and every answer must be the fixture's 4321.
  constexpr int kCalls = 20000;
  std::vector<void*> handles;
  for (int i = 0; i < kThreads; ++i)
    handles.push_back(Open(i % 2 ? u"Ms Crypto API 2.0" : u"CryptoPro CSP/1.1"));
  for (void* h : handles) ASSERT_NE(h, nullptr);
  std::barrier start(kThreads);
  std::vector<int> reached(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int call = 0; call < kCalls; ++call)
        if (f.GetMaxSignatureLength(handles[i]) == kFixtureSignatureLength) ++reached[i];
    });
  }
  for (auto& t : threads) t.join();
  // Each thread counts only its own calls, so every count must equal kCalls exactly.
  for (int n : reached) EXPECT_EQ(n, kCalls);
  EXPECT_EQ(Log::Count(u"Start exec LoadLibrary: eng_wincrypt.dll"), 1);
}

TEST_F(FrontLibraries, EngineCallsRunWithoutTheFrontsLock) {
  LoadFront();
  void* first = Open(u"Ms Crypto API 2.0");
  void* second = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // This fixture export reports whether SignFile is currently blocked inside the engine.
  auto signFileWaiting = plat::FindFunction<int32_t(KIT_STDCALL*)()>(
      plat::FindLoadedModule(kittest::LibraryFile(u"eng_wincrypt")), "FixtureSignFileWaiting");
  ASSERT_NE(signFileWaiting, nullptr);

  // SignFile blocks inside the engine until VerifyFile runs; VerifyFile goes through the front's
  // table lookup, which would wait for the lock if the front held it during SignFile.
  std::atomic<int32_t> signResult{-100};
  // signResult starts at -100, so a call that never stored a result is told apart from 0 and 99.
  std::thread signer([&] { signResult = f.SignFile(first, u"document.txt"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The main thread polls every 5 ms for up to 10 seconds until SignFile is waiting.
  while (!signFileWaiting() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(signFileWaiting(), 1);
  char16_t uid[256] = {};
  // VerifyFile on the second handle has to get through the front while SignFile is still inside
  // the engine.
  EXPECT_EQ(f.VerifyFile(second, u"document.txt", uid), 0);
  signer.join();
  EXPECT_EQ(signResult.load(), 0);  // 99 would mean it waited in vain
}

TEST_F(FrontLibraries, UpdateCertificateCashClearsOnlyAReachedEngine) {
  LoadFront();
  void* h = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  auto clearCount = plat::FindFunction<int32_t(KIT_STDCALL*)()>(
      plat::FindLoadedModule(kittest::LibraryFile(u"eng_wincrypt")), "FixtureClearCashCount");
  ASSERT_NE(clearCount, nullptr);
  const int32_t before = clearCount();
  EXPECT_EQ(f.UpdateCertificateCash(h, u"uid"), 0);  // the engine's -1: cleared instead
  EXPECT_EQ(clearCount(), before + 1);
  // With a null handle no engine is reached, so the -1 stays and the clear count does not change.
  EXPECT_EQ(f.UpdateCertificateCash(nullptr, u"uid"), -1);  // no engine reached: stays -1
  EXPECT_EQ(clearCount(), before + 1);
}

TEST_F(FrontLibraries, CompatibilityNeedsBothLibrariesToAgree) {
  LoadFront();
  // The pair counts as compatible only when each library accepts the other, which is checked in
  // both orders.
  EXPECT_EQ(f.CheckEngineCompatibles(u"Ms Crypto API 2.0", u"OpenSSL"), 1);
  EXPECT_EQ(f.CheckEngineCompatibles(u"OpenSSL", u"Ms Crypto API 2.0"), 1);
  EXPECT_EQ(f.CheckEngineCompatibles(u"CryptoPro CSP/1.1", u"OpenSSL"),
            0);  // OpenSSL's accepts only the other
  EXPECT_EQ(f.CheckEngineCompatibles(u"Emulation/1.0", u"OpenSSL"), 0);
  // A missing or refused library makes the pair incompatible rather than failing some other way.
  EXPECT_EQ(f.CheckEngineCompatibles(u"Verba-OW/4", u"OpenSSL"), 0);      // a library that is missing
  EXPECT_EQ(f.CheckEngineCompatibles(u"Excellence/4.0", u"OpenSSL"), 0);  // a library that is refused
}

TEST_F(FrontLibraries, SetRootPathReachesTheEngineOnlyForTheFrontsRoot) {
  LoadFront();
  void* h = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  kittest::TempDir rootA, rootB;
  const std::u16string a = plat::ExcludeTrailingDelimiter(rootA.path());
  f.SetDllRoot(a.c_str());
  // The '#' fill lets the test tell a buffer the fixture left untouched apart from one it set to
  // an empty string.
  std::u16string engineRoot(300, u'#');
  // rootB differs from the front's root a, so this call must not reach the engine.
  f.SetRootPath(h, plat::ExcludeTrailingDelimiter(rootB.path()).c_str());
  f.GetLastErrorMessage(h, engineRoot.data());  // the fixture reports its engine's root here
  EXPECT_EQ(engineRoot[0], u'\0');
  f.SetRootPath(h, a.c_str());
  f.GetLastErrorMessage(h, engineRoot.data());
  // The engine receives the front's root with a trailing delimiter added.
  EXPECT_EQ(engineRoot.substr(0, engineRoot.find(u'\0')), plat::IncludeTrailingDelimiter(a));
}

// The front sets its own root before it looks at the handle: a null or unknown handle still sets it,
// so a later different root does not reach the engine.
TEST_F(FrontLibraries, SetRootPathSetsTheFrontsRootWhateverTheHandle) {
  // PATH is saved here and restored after the loop.
  std::u16string path;
  plat::GetEnv(plat::kPathVarName, path);
  int unknown = 0;
  // Both handles are bad: null, and the address of a local int that InitCryptoEngine never
  // returned.
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&unknown)}) {
    SCOPED_TRACE(bad ? "unknown handle" : "null handle");
    // The marker is reset on every pass, so the prefix check sees only the change made in this
    // pass.
    plat::SetEnv(plat::kPathVarName, u"kit-marker");
    LoadFront();
    kittest::TempDir rootA, rootB;
    const std::u16string a = plat::ExcludeTrailingDelimiter(rootA.path());
    f.SetRootPath(bad, a.c_str());
    std::u16string now;
    plat::GetEnv(plat::kPathVarName, now);
    const std::u16string user = plat::IncludeTrailingDelimiter(a) + u"USER" + plat::kPathDelimiter;
    // PATH must begin with the root's USER folder followed by kPathDelimiter, ahead of the earlier
    // value.
    EXPECT_EQ(now.substr(0, user.size()), user) << "the front's root went into PATH";

    void* h = Open(u"Ms Crypto API 2.0");
    ASSERT_NE(h, nullptr);
    std::u16string engineRoot(300, u'#');
    f.SetRootPath(h, plat::ExcludeTrailingDelimiter(rootB.path()).c_str());
    f.GetLastErrorMessage(h, engineRoot.data());
    // The front's root is already a, so rootB must not reach the engine.
    EXPECT_EQ(engineRoot[0], u'\0') << "a different root reached the engine";
    CloseAll();
    // The front is unloaded so the next pass loads it afresh, with no root set yet.
    UnloadFront();
  }
  plat::SetEnv(plat::kPathVarName, path);
}

}  // namespace
}  // namespace fronte2e
