/*
 * Binds three CryptoAPI functions from advapi32.dll into a provider object that hands out random
 * bytes. One provider per process is created on first need under a lock and deleted by
 * FreeProvider, which a static finaliser also runs. The toolkit's random callback draws a 0 to 99
 * ms sleep from the provider, or from a thread-local generator when no bytes come, and answers c
 * unchanged.
 */
#include "RndDrv.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include "DbugIntf.h"

namespace comcrypt {

namespace {

// The text is passed on only when a debug callback is set.
void Log(const std::string& text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(text);
}
void Log(const std::u16string& head, const std::u16string& tail) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(head + tail);
}

std::mutex ProviderLock;
std::atomic<TIntelProvider*> gProvider{nullptr};

}  // namespace

// FInitialize becomes true only when the library loads and all three functions are found.
// Otherwise GetRandomFromIntelDRV always answers false.
TIntelProvider::TIntelProvider() {
  FDLLHandle = eng::LoadEngineLibraryEx(u"advapi32.dll");
  if (!FDLLHandle.Handle) {
    Log(u"TIntelProvider.Create - can not load advapi32.dll. ", eng::SystemErrorText());
    return;
  }
  FIsLibraryLoaded = true;
  FCryptAcquireContext = plat::FindFunction<TCryptAcquireContextW>(FDLLHandle.Handle, "CryptAcquireContextW");
  FCryptReleaseContext = plat::FindFunction<TCryptReleaseContext>(FDLLHandle.Handle, "CryptReleaseContext");
  FCryptGenRandom = plat::FindFunction<TCryptGenRandom>(FDLLHandle.Handle, "CryptGenRandom");
  if (FCryptAcquireContext && FCryptReleaseContext && FCryptGenRandom) {
    FInitialize = true;
    FIsAllFunctionInited = true;
    Log("TIntelProvider.Create OK from advapi32.dll");
  } else {
    Log("TIntelProvider.Create - can not load all functions from advapi32.dll");
  }
}

// The context is released before the library is unloaded, because the release function lives in
// that library.
TIntelProvider::~TIntelProvider() {
  FInitialize = false;
  if (FCrypto && FCryptReleaseContext) FCryptReleaseContext(FCrypto, 0);
  FCrypto = 0;
  eng::UnloadEngineLibrary(FDLLHandle);
}

bool TIntelProvider::GetRandomFromIntelDRV(void* Buffer, int32_t BufLen) {
  // A negative length is refused; a length of 0 is passed on to CryptGenRandom.
  if (!FInitialize || !Buffer || BufLen < 0) return false;
  try {
    // The context is acquired on first use and kept until the destructor releases it.
    if (!FCrypto) {
      Log("GetRandomFromIntelDRV - FCryptAcquireContext");
      uintptr_t prov = 0;
      // Random bytes only: no key container is opened (a fresh profile has none to open).
      constexpr uint32_t kProvRsaFull = 1, kCryptVerifyContext = 0xF0000000u;
      if (!FCryptAcquireContext(&prov, nullptr, nullptr, kProvRsaFull, kCryptVerifyContext)) {
        Log(u"GetRandomFromIntelDRV - FCryptAcquireContext: ", eng::SystemErrorText());
        return false;
      }
      FCrypto = prov;
    }
    if (!FCryptGenRandom(FCrypto, static_cast<uint32_t>(BufLen), static_cast<uint8_t*>(Buffer))) {
      Log(u"GetRandomFromIntelDRV - FCryptGenRandom: ", eng::SystemErrorText());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The first check skips the lock once a provider exists. The second check, under the lock, keeps
// two racing callers from creating two providers.
void LoadProvider() {
  if (gProvider.load()) return;
  std::lock_guard<std::mutex> hold(ProviderLock);
  if (gProvider.load()) return;
  Log("RndGen - LoadProvider");
  gProvider.store(new TIntelProvider());
}

void FreeProvider() {
  std::lock_guard<std::mutex> hold(ProviderLock);
  // The exchange under the lock means a provider is deleted at most once, and Provider() answers
  // nil afterwards.
  if (TIntelProvider* p = gProvider.exchange(nullptr)) {
    Log("RndGen - FreeProvider");
    delete p;
  }
}

TIntelProvider* Provider() { return gProvider.load(); }

namespace {
// The provider goes with the library.
struct TProviderFinalizer {
  // Runs when static objects are destroyed as the library unloads.
  ~TProviderFinalizer() { FreeProvider(); }
} gProviderFinalizer;
}  // namespace

int32_t CCOM_STD TestBiologicRandomizer(int32_t c, int32_t step, int32_t from, void*) {
  try {
    if (step == 1) Log("TestBiologicRandomizer - start");
    LoadProvider();
    uint32_t v = 0;
    TIntelProvider* provider = gProvider.load();
    if (!provider || !provider->GetRandomFromIntelDRV(&v, sizeof(v))) {
      // Seeded per thread from the tick count mixed with a constant. It is used only when the
      // provider is missing or fails.
      thread_local std::minstd_rand fallback(static_cast<uint32_t>(plat::TickMs()) ^ 0x5bd1e995u);
      v = static_cast<uint32_t>(fallback() % 100);
    }
    // Keeps the sleep within 0 to 99 ms; for example, 1234567 gives 67 ms.
    v %= 100;
    if (fnd::IsDebugCallbackSet()) {
      char line[96];
      std::snprintf(line, sizeof(line), "TestBiologicRandomizer - sleep %u (step=%d from=%d)", v, step, from);
      Log(line);
    }
    plat::SleepMs(v);
    if (step == from) Log("TestBiologicRandomizer - finsh");
  } catch (...) {
  }
  // Any exception is swallowed, and c is still returned.
  return c;
}

}  // namespace comcrypt
