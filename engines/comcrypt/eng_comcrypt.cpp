// The engine library eng_comcrypt: engine type "CryptoCom 32x".
#include "ce_ccom.h"
#include "engine_exports.h"

namespace {

eng::TCryptoEngine* CreateCComEngine(const char16_t*) { return new comcrypt::TCryptoCom3xEngine; }

}  // namespace

const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = -2,
    .KeepsLibraryRoot = false,
    .CreateEngine = &CreateCComEngine,
    .CompatibleTypes = {},
};
