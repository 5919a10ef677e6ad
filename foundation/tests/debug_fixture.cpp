// Test fixture library with its own copy of the foundation: receives the debug callback like an engine
// library, logs through it, and hands it on to libraries the test makes it register.
#include <atomic>

#include "DbugIntf.h"
#include "platform.h"

namespace {
std::atomic<int> gSetCalls{0};
}

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  ++gSetCalls;
  fnd::SetCryptDebugCallBackProc(callback);
}

KIT_EXPORT void KIT_STDCALL FixtureLog(const char16_t* text) { fnd::DebugLog(text); }
KIT_EXPORT int KIT_STDCALL FixtureHasCallback() { return fnd::IsDebugCallbackSet() ? 1 : 0; }
KIT_EXPORT int KIT_STDCALL FixtureSetCalls() { return gSetCalls; }
KIT_EXPORT void KIT_STDCALL FixtureForward(void* library) { fnd::ForwardDebugCallback(library); }
KIT_EXPORT void KIT_STDCALL FixtureForget(void* library) { fnd::ForgetDebugCallbackLibrary(library); }
