/*
 * Exports each engine-interface entry as a thin forwarder to the guarded TEngineCalls function of
 * the same name, built with this library's kLibraryExportPolicy, plus the debug callback setter.
 */
#include "engine_exports.h"

#include "DbugIntf.h"

namespace {
using TLibraryCalls = eng::TEngineCalls<eng::kLibraryExportPolicy>;
}  // namespace

// The export has no try block of its own; TLibraryCalls::Name catches every exception.
#define KIT_DEFINE_ENGINE_EXPORT(Index, Name, Result, Kind, Need, Params, Args, Call) \
  KIT_EXPORT Result KIT_STDCALL Name KIT_ENGINE_PARAMS(Kind, Params) {                \
    return TLibraryCalls::Name KIT_ENGINE_ARGS(Kind, Args);                           \
  }
KIT_ENGINE_ENTRIES(KIT_DEFINE_ENGINE_EXPORT)
#undef KIT_DEFINE_ENGINE_EXPORT

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  fnd::SetCryptDebugCallBackProc(callback);
}
