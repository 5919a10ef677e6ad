// The engine library eng_magnacsp: engine type "M-Pro v2.x".
#include <array>
#include <cstdlib>
#include <string_view>

#include "ce_mp2x.h"
#include "engine_exports.h"
#include "platform.h"

namespace {

constexpr std::array<std::u16string_view, 4> kCompatibleTypes = {u"Ms Crypto API 2.0", u"M-Pro v2.x",
                                                                 u"LirSSL", u"ARD Token GOST"};

eng::TCryptoEngine* CreateMPro2xEngine(const char16_t*) {
  try {
    return new magnacsp::TMPro2xCryptoEngine;
  } catch (...) {
    return nullptr;
  }
}

void OnUnitEnd(bool processExit) {
  try {
    magnacsp::FinalizeEngineUnit(processExit);
  } catch (...) {
    // Nothing may leave the unload hook.
  }
}

}  // namespace

const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = -102,
    .KeepsLibraryRoot = true,
    .CreateEngine = &CreateMPro2xEngine,
    .CompatibleTypes = kCompatibleTypes,
};

// The unit end runs from the library's unload hook; at process exit it calls nothing in the M-Pro
// library (the library may be gone or hang while the process is torn down).
#if defined(_WIN32)

extern "C" int KIT_STDCALL DllMain(void*, unsigned long reason, void* reserved) {
  constexpr unsigned long kProcessDetach = 0;
  // reserved is null for an unload by FreeLibrary and non-null when the process is ending.
  if (reason == kProcessDetach) OnUnitEnd(reserved != nullptr);
  return 1;
}

#else

namespace {

// Set by an exit handler: at process exit every exit handler runs before the libraries' unload hooks,
// while an unload by dlclose runs the hook first.
bool gProcessEnding = false;

void MarkProcessEnding() { gProcessEnding = true; }

__attribute__((constructor)) void OnLibraryLoad() { std::atexit(MarkProcessEnding); }

__attribute__((destructor)) void OnLibraryUnloadHook() { OnUnitEnd(gProcessEnding); }

}  // namespace

#endif
