// The engine library eng_magnacsp: engine type "M-Pro v2.x".
#include <array>
#include <cstdlib>
#include <string_view>

#include "ce_mp2x.h"
#include "engine_exports.h"
#include "library_end.h"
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
KIT_LIBRARY_END(OnUnitEnd)
