#include "cr_emul.h"

#include <string_view>

#include "ce_emul1.h"
#include "ce_emul2.h"
#include "engine_calls.h"

namespace front {

namespace {

eng::TCryptoEngine* NewEmulationEngine(const char16_t* EngineType) {
  if (!EngineType) return nullptr;
  std::u16string_view type(EngineType);
  if (type == u"Emulation/1.0") return new TEmu1CryptoEngine;
  if (type == u"Emulation/2.0") return new TEmu2CryptoEngine;
  return nullptr;
}

// An emulation engine's failure (a null buffer where it must write) answers -1, as the front's
// exports answer any failure; the front's root is the root of these engines' library.
const eng::TExportPolicy kEmulationPolicy = {
    .OperationExceptionResult = -1,
    .KeepsLibraryRoot = true,
    .CreateEngine = &NewEmulationEngine,
    .CompatibleTypes = {},
};

using TEmulationCalls = eng::TEngineCalls<kEmulationPolicy>;

}  // namespace

void InitEmulatorFunctions(TCryptEngineFunctions& table) {
#define FRONT_EMULATION_ENTRY(Index, Name, Result, Kind, Need, Params, Args, Call) \
  table.Name = &TEmulationCalls::Name;
  KIT_ENGINE_ENTRIES(FRONT_EMULATION_ENTRY)
#undef FRONT_EMULATION_ENTRY
}

}  // namespace front
