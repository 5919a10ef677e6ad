// The exports of engfront: the front library's own ten, and one forwarder for each engine entry that
// takes an engine object, generated from the engine interface list. Every export checks the handle's
// tag before it uses the handle, and lets no exception out.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "DbugIntf.h"
#include "ExtLibs.h"
#include "engine_types.h"
#include "front.h"
#include "library_end.h"

namespace front {

namespace {

// Created when the library loads (before any export can run) and freed when it unloads; the unload
// hook releases the engine libraries before that.
TCryptoCollections gCollections;
THandlePool gHandles;

std::u16string_view View(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

TCryptoCollections& Collections() { return gCollections; }
THandlePool& Handles() { return gHandles; }

void OnLibraryUnload() noexcept { gCollections.FreeEngineLibraries(); }

const TCryptEngineFunctions* ReachEngine(const void* aHandle, void*& engine) noexcept {
  TCryptoEngineWithName* handle = gHandles.Find(aHandle);
  if (!handle || !handle->EngineHandle) return nullptr;
  engine = handle->EngineHandle;
  return gCollections.ReadyFunctions(handle->TypeEntry, handle->EngineType);
}

}  // namespace front

using front::TCryptEngineFunctions;
// The parameter types of the generated forwarders, as the interface list names them.
using eng::LongBool;
using eng::TPassRequestFunc;
using eng::TTMRequestFunc;

// ------------------------------------------------------------------------------ own exports

KIT_EXPORT void* KIT_STDCALL InitCryptoEngine(const char16_t* EngineType) {
  front::TCryptoEngineWithName* handle = nullptr;
  try {
    handle = front::Handles().Issue();
    handle->EngineType = front::View(EngineType);
    handle->TypeEntry = front::FindEngineType(handle->EngineType);
    TCryptEngineFunctions table;
    void* engine = nullptr;
    if (!front::Collections().GetFunctionsForEngineType(handle->EngineType, table)) {
      fnd::DebugLog(u"InitCryptoEngine - Can not GetFunctionsForEngineType " + handle->EngineType);
    } else {
      engine = table.GetCryptObj(handle->EngineType.c_str());
      if (!engine) fnd::DebugLog(u"InitCryptoEngine - Can not GetCryptObj " + handle->EngineType);
    }
    if (engine) {
      handle->EngineHandle = engine;
      return handle;
    }
  } catch (...) {
  }
  if (handle && front::Handles().Close(handle)) front::Handles().Recycle(handle);
  return nullptr;
}

KIT_EXPORT void KIT_STDCALL DoneCryptoEngine(void* aHandle) {
  front::THandlePool& handles = front::Handles();
  front::TCryptoEngineWithName* handle = handles.Find(aHandle);
  if (!handle || !handles.Close(handle)) return;
  try {
    const TCryptEngineFunctions* table =
        handle->EngineHandle ? front::Collections().ReadyFunctions(handle->TypeEntry, handle->EngineType)
                             : nullptr;
    if (table && table->DoneEngine) table->DoneEngine(handle->EngineHandle);
  } catch (...) {
  }
  handles.Recycle(handle);
}

KIT_EXPORT void KIT_STDCALL GetCryptoEngineType(void* aHandle, char16_t* buf) {
  try {
    if (const front::TCryptoEngineWithName* handle = front::Handles().Find(aHandle)) {
      front::CopyEngineType(*handle, buf);
    }
  } catch (...) {
  }
}

KIT_EXPORT void KIT_STDCALL GetCryptoEngineTypes(int32_t index, char16_t* buf) {
  try {
    if (!buf) return;
    buf[0] = u'\0';
    std::u16string_view name = eng::EngineTypeName(index);
    std::copy(name.begin(), name.end(), buf);
    buf[name.size()] = u'\0';
  } catch (...) {
  }
}

KIT_EXPORT int32_t KIT_STDCALL GetMaxCryptoEngineTypeLength() { return front::kMaxCryptoEngineTypeLength; }

KIT_EXPORT int32_t KIT_STDCALL GetCryptoEngineStatus(const char16_t* EngineType) {
  try {
    TCryptEngineFunctions table;
    return front::Collections().GetFunctionsForEngineType(front::View(EngineType), table) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

KIT_EXPORT int32_t KIT_STDCALL CheckEngineCompatibles(const char16_t* EngineType1,
                                                      const char16_t* EngineType2) {
  try {
    if (!EngineType1 || !EngineType2) return 0;
    std::u16string_view type1(EngineType1), type2(EngineType2);
    if (type1 == type2) return 1;
    TCryptEngineFunctions table1, table2;
    if (!front::Collections().GetFunctionsForEngineType(type1, table1) ||
        !front::Collections().GetFunctionsForEngineType(type2, table2)) {
      return 0;
    }
    if (!table1.CheckCompatibles || !table2.CheckCompatibles) return 0;
    return table1.CheckCompatibles(EngineType2) == 1 && table2.CheckCompatibles(EngineType1) == 1 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

KIT_EXPORT void KIT_STDCALL SetDllRoot(const char16_t* path) {
  try {
    fnd::SetRoot(front::View(path));
  } catch (...) {  // a different root is already set: it stays
  }
}

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  fnd::SetCryptDebugCallBackProc(callback);
}

KIT_EXPORT int32_t KIT_STDCALL GenerateNewSEKMDM(int32_t) { return -1; }

// ---------------------------------------------------------------------- special forwarders

KIT_EXPORT int32_t KIT_STDCALL SetCryptoParamValue(void* aHandle, int32_t i, const char16_t* Value) {
  try {
    int32_t max = front::Forward<&TCryptEngineFunctions::GetMaxCryptoParamValueLength>(aHandle);
    if (max < 0) return -1;
    std::u16string value(front::View(Value).substr(0, static_cast<std::size_t>(max)));
    return front::Forward<&TCryptEngineFunctions::SetCryptoParamValue>(
        aHandle, i, static_cast<const char16_t*>(value.c_str()));
  } catch (...) {
    return -1;
  }
}

KIT_EXPORT void KIT_STDCALL SetRootPath(void* aHandle, const char16_t* aRootPath) {
  try {
    // The front's own root first, whatever the handle; a different root already set refuses the call
    // and the engine is not reached. An unknown handle reaches no engine.
    fnd::SetRoot(front::View(aRootPath));
    front::Forward<&TCryptEngineFunctions::SetRootPath>(aHandle, aRootPath);
  } catch (...) {
  }
}

KIT_EXPORT int32_t KIT_STDCALL UpdateCertificateCash(void* aHandle, const char16_t* aUID) {
  try {
    void* engine = nullptr;
    const TCryptEngineFunctions* table = front::ReachEngine(aHandle, engine);
    if (!table) return -1;  // the front cannot reach the engine
    int32_t result = table->UpdateCertificateCash(engine, aUID);
    if (result != -1) return result;
    table->ClearCash(engine);  // the engine does not update its cache: it is cleared instead
    return 0;
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------------- generated forwarders

// Entries the generic rule does not export: the library's own GetCryptObj and CheckCompatibles,
// DoneEngine (DoneCryptoEngine closes a handle) and the three special forwarders above.
#define FRONT_HANDWRITTEN_GetCryptObj ~, 1
#define FRONT_HANDWRITTEN_DoneEngine ~, 1
#define FRONT_HANDWRITTEN_CheckCompatibles ~, 1
#define FRONT_HANDWRITTEN_SetCryptoParamValue ~, 1
#define FRONT_HANDWRITTEN_SetRootPath ~, 1
#define FRONT_HANDWRITTEN_UpdateCertificateCash ~, 1

// FRONT_IS_HANDWRITTEN(Name) is 1 for the names above, else 0.
#define FRONT_SECOND_(a, b, ...) b
#define FRONT_SECOND(...) FRONT_SECOND_(__VA_ARGS__)
#define FRONT_IS_HANDWRITTEN(Name) FRONT_SECOND(FRONT_HANDWRITTEN_##Name, 0, ~)
#define FRONT_CAT_(a, b) a##b
#define FRONT_CAT(a, b) FRONT_CAT_(a, b)

#define FRONT_FORWARDER_1(Name, Result, Params, Args)
#define FRONT_FORWARDER_0(Name, Result, Params, Args)                               \
  KIT_EXPORT Result KIT_STDCALL Name KIT_PREPEND(void* aHandle, Params) {           \
    return front::Forward<&TCryptEngineFunctions::Name> KIT_PREPEND(aHandle, Args); \
  }
#define FRONT_FORWARDER(Index, Name, Result, Kind, Need, Params, Args, Call) \
  FRONT_CAT(FRONT_FORWARDER_, FRONT_IS_HANDWRITTEN(Name))(Name, Result, Params, Args)

KIT_ENGINE_ENTRIES(FRONT_FORWARDER)

// --------------------------------------------------------------------------- unload hook
//
// The engine libraries the front loaded are released when the front library itself is unloaded, from
// its own unload hook (static destructors run too late and in no fixed order). When the whole process
// ends nothing is released: the system takes every module down anyway, and engine code must not run
// while the process is being torn down.

namespace {
void OnFrontEnd(bool processEnding) {
  if (!processEnding) front::OnLibraryUnload();
}
}  // namespace

KIT_LIBRARY_END(OnFrontEnd)
