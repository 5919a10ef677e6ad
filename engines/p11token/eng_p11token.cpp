// The engine library eng_p11token: engine type "ARD Token GOST".
#include <array>
#include <new>
#include <string_view>

#include "ce_altok.h"
#include "engine_exports.h"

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

}  // namespace

const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = -2,
    .KeepsLibraryRoot = false,
    .CreateEngine = &CreateARDTokenEngine,
    .CompatibleTypes = kCompatibleTypes,
};
