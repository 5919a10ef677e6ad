// The engine library eng_wincrypt: engine types "Ms Crypto API 2.0" and "CryptoPro CSP/1.1".
#include <array>
#include <string_view>

#include "ce_cpro.h"
#include "engine_exports.h"

namespace {

// The seven engine type names that the export policy carries as CompatibleTypes; both types this
// library creates are in the list.
constexpr std::array<std::u16string_view, 7> kCompatibleTypes = {u"Validata Crypto Engine",
                                                                 u"Ms Crypto API 2.0",
                                                                 u"CryptoPro CSP/1.1",
                                                                 u"M-Pro v2.x",
                                                                 u"LirSSL",
                                                                 u"OpenSSL",
                                                                 u"ARD Token GOST"};

// InstallCertsInMyStore answers a count, so its exception gives -1 rather than the engine's code.
constexpr std::array<eng::TExceptionResultOverride, 1> kExceptionOverrides = {{{73, -1}}};

// Makes an engine only for an exact, case-sensitive match of the whole type name. A null pointer,
// any other name, or an exception while constructing gives null. The engine is allocated with new
// and returned to the caller.
eng::TCryptoEngine* CreateCapiEngine(const char16_t* EngineType) {
  try {
    if (!EngineType) return nullptr;
    const std::u16string_view type(EngineType);
    if (type == capi::TCryptoAPI20Engine::kEngineType) return new capi::TCryptoAPI20Engine;
    if (type == capi::TCryptoPro11Engine::kEngineType) return new capi::TCryptoPro11Engine;
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Exceptions from operations give 3, except the calls that kExceptionOverrides lists with a result
// of their own.
const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = 3,
    .ExceptionResultOverrides = kExceptionOverrides,
    .KeepsLibraryRoot = true,
    .CreateEngine = &CreateCapiEngine,
    .CompatibleTypes = kCompatibleTypes,
};
