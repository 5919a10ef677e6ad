// An engine library for the front library's tests, built under the file names of delivered and
// undelivered engine libraries. It exports the engine interface over a small engine whose answers show
// that a call reached it, minus the entries its build leaves out:
//   FIXTURE_WITHOUT_SIGNFILE   no SignFile (a required entry: the library is refused)
//   FIXTURE_WITHOUT_HASHDATA   no HashData (an optional entry: the library is usable)
//   FIXTURE_ACCEPTS=<n>        CheckCompatibles accepts "OpenSSL" (1) or "Ms Crypto API 2.0" (2)
// Its SignFile waits until another thread's VerifyFile has run (up to ten seconds), which proves that
// the front does not hold its lock while an engine works. UpdateCertificateCash answers -1 as an engine
// library without the canonical export layer would, and ClearCash counts its calls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "DbugIntf.h"
#include "engine_calls.h"

namespace {

constexpr int32_t kFixtureSignatureLength = 4321;

std::mutex gMutex;
std::condition_variable gVerified;
bool gVerifyCalled = false;
std::atomic<bool> gSignFileWaiting{false};
std::atomic<int32_t> gClearCashCount{0};

class TFixtureEngine : public eng::TCryptoEngine {
 public:
  int32_t GetMaxSignatureLength() override { return kFixtureSignatureLength; }
  int32_t GetEncodeUIDBySignUID(const char16_t*, char16_t*) override { return 0; }
  int32_t GetCurrentUID(char16_t* CurrentUID) override {
    return MoveSafe(u"fixture", CurrentUID, 255) ? 0 : -1;
  }
  int32_t EncodeData(void*, int32_t&, char16_t*) override { return 0; }
  int32_t DecodeData(void*, int32_t&, char16_t*) override { return 0; }
  int32_t SignData(const void*, int32_t, void*, int32_t& mSignSize, char16_t*) override {
    mSignSize = 0;
    return 0;
  }
  int32_t VerifyData(const void*, int32_t, const void*, int32_t, char16_t*) override { return 0; }
  int32_t SignFile(const char16_t*) override {
    std::unique_lock<std::mutex> lock(gMutex);
    gSignFileWaiting = true;
    bool verified = gVerified.wait_for(lock, std::chrono::seconds(10), [] { return gVerifyCalled; });
    gVerifyCalled = false;
    gSignFileWaiting = false;
    return verified ? 0 : 99;
  }
  int32_t VerifyFile(const char16_t*, char16_t*) override {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      gVerifyCalled = true;
    }
    gVerified.notify_all();
    return 0;
  }
  // The engine's root, so that a test sees whether SetRootPath reached the engine.
  void GetLastErrorMessage(char16_t* ErrorStr) override { MoveSafe(RootPath().c_str(), ErrorStr, 255); }
  void ResetAllKeys() override { ++gClearCashCount; }
};

eng::TCryptoEngine* CreateFixtureEngine(const char16_t* EngineType) {
  fnd::DebugLog(u"Fixture GetCryptObj " + eng::Str(EngineType));
  return new TFixtureEngine;
}

#if FIXTURE_ACCEPTS == 1
constexpr std::u16string_view kAccepted[] = {u"OpenSSL"};
#elif FIXTURE_ACCEPTS == 2
constexpr std::u16string_view kAccepted[] = {u"Ms Crypto API 2.0"};
#else
constexpr std::span<const std::u16string_view> kAccepted = {};
#endif

const eng::TExportPolicy kFixturePolicy = {
    .OperationExceptionResult = -2,
    .KeepsLibraryRoot = true,
    .CreateEngine = &CreateFixtureEngine,
    .CompatibleTypes = kAccepted,
};

using TFixtureCalls = eng::TEngineCalls<kFixturePolicy>;

}  // namespace

using eng::LongBool;
using eng::TPassRequestFunc;
using eng::TTMRequestFunc;

// Entries this build does not export through the generic rule.
#define FIXTURE_OMIT_UpdateCertificateCash ~, 1
#if defined(FIXTURE_WITHOUT_SIGNFILE)
#define FIXTURE_OMIT_SignFile ~, 1
#endif
#if defined(FIXTURE_WITHOUT_HASHDATA)
#define FIXTURE_OMIT_HashData ~, 1
#endif

#define FIXTURE_SECOND_(a, b, ...) b
#define FIXTURE_SECOND(...) FIXTURE_SECOND_(__VA_ARGS__)
#define FIXTURE_CAT_(a, b) a##b
#define FIXTURE_CAT(a, b) FIXTURE_CAT_(a, b)
#define FIXTURE_EXPORT_1(Name, Result, Kind, Params, Args)
#define FIXTURE_EXPORT_0(Name, Result, Kind, Params, Args)             \
  KIT_EXPORT Result KIT_STDCALL Name KIT_ENGINE_PARAMS(Kind, Params) { \
    return TFixtureCalls::Name KIT_ENGINE_ARGS(Kind, Args);            \
  }
#define FIXTURE_EXPORT(Index, Name, Result, Kind, Need, Params, Args, Call) \
  FIXTURE_CAT(FIXTURE_EXPORT_, FIXTURE_SECOND(FIXTURE_OMIT_##Name, 0, ~))(Name, Result, Kind, Params, Args)

KIT_ENGINE_ENTRIES(FIXTURE_EXPORT)

KIT_EXPORT int32_t KIT_STDCALL UpdateCertificateCash(void*, const char16_t*) { return -1; }

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  fnd::SetCryptDebugCallBackProc(callback);
}

// Test probes.
KIT_EXPORT int32_t KIT_STDCALL FixtureClearCashCount() { return gClearCashCount.load(); }
KIT_EXPORT int32_t KIT_STDCALL FixtureSignFileWaiting() { return gSignFileWaiting.load() ? 1 : 0; }
