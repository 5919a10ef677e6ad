// The engine library eng_opentls: engine type "OpenSSL".
#include <array>
#include <new>
#include <string_view>

#include "ce_ossl.h"
#include "engine_exports.h"

namespace {

// The engine type names this library declares itself compatible with.
constexpr std::array<std::u16string_view, 2> kCompatibleTypes = {u"Ms Crypto API 2.0", u"OpenSSL"};

// Any exception from construction becomes nullptr, so none leaves the factory.
eng::TCryptoEngine* CreateOSSLEngine(const char16_t*) {
  try {
    return new opentls::TOSSLEngine;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// The export policy: this factory, these compatible types, and the library root kept.
const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = -14,
    .KeepsLibraryRoot = true,
    .CreateEngine = &CreateOSSLEngine,
    .CompatibleTypes = kCompatibleTypes,
};
