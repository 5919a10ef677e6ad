// The engine library eng_p11token: engine type "ARD Token GOST".
#include <array>
#include <cstdlib>
#include <new>
#include <string_view>

#include "ce_altok.h"
#include "engine_exports.h"
#include "library_end.h"
#include "platform.h"

namespace {

// The engine types whose signatures this engine's data accepts (not its own type).
constexpr std::array<std::u16string_view, 2> kCompatibleTypes = {u"Ms Crypto API 2.0", u"M-Pro v2.x"};

eng::TCryptoEngine* CreateARDTokenEngine(const char16_t*) {
  try {
    return new p11token::TARDTokenEngine;
  } catch (...) {
    return nullptr;
  }
}

void OnUnitEnd(bool processExit) {
  try {
    p11token::FinalizeEngineUnit(processExit);
  } catch (...) {
    // Nothing may leave the unload hook.
  }
}

}  // namespace

const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = -2,
    .KeepsLibraryRoot = false,
    .CreateEngine = &CreateARDTokenEngine,
    .CompatibleTypes = kCompatibleTypes,
};

// The unit end runs from the library's unload hook: the wrappers log out, then the PKCS#11 libraries are
// finalised and unloaded. At process exit it calls nothing in them (they may be torn down already).
KIT_LIBRARY_END(OnUnitEnd)
