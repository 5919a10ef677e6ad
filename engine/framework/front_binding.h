// The front library as a host sees it: engfront loaded at run time and its exports bound by name. The
// example host, the end-to-end tests and the benchmarks share this one table.
#pragma once

#include <string_view>
#include <type_traits>

#include "engine_interface.h"
#include "platform.h"

namespace kitfront {

using TDebugCallback = void(KIT_STDCALL*)(const char16_t*);

struct TFrontBinding {
  // The front's own exports.
  void*(KIT_STDCALL* InitCryptoEngine)(const char16_t*) = nullptr;
  void(KIT_STDCALL* DoneCryptoEngine)(void*) = nullptr;
  void(KIT_STDCALL* GetCryptoEngineType)(void*, char16_t*) = nullptr;
  void(KIT_STDCALL* GetCryptoEngineTypes)(int32_t, char16_t*) = nullptr;
  int32_t(KIT_STDCALL* GetMaxCryptoEngineTypeLength)() = nullptr;
  int32_t(KIT_STDCALL* GetCryptoEngineStatus)(const char16_t*) = nullptr;
  int32_t(KIT_STDCALL* CheckEngineCompatibles)(const char16_t*, const char16_t*) = nullptr;
  void(KIT_STDCALL* SetDllRoot)(const char16_t*) = nullptr;
  void(KIT_STDCALL* SetCryptDebugCallBackProc)(TDebugCallback) = nullptr;
  int32_t(KIT_STDCALL* GenerateNewSEKMDM)(int32_t) = nullptr;
  // The forwarders: the engine entries with the handle in place of the engine object.
#define KIT_FRONT_BINDING_FIELD(Index, Name, Result, Kind, Need, Params, Args, Call) \
  eng::T##Name Name = nullptr;
  KIT_ENGINE_ENTRIES(KIT_FRONT_BINDING_FIELD)
#undef KIT_FRONT_BINDING_FIELD

  plat::ModuleHandle Module = nullptr;

  // The front forwards every engine entry but the three that make, free or compare engine objects: their
  // fields stay null.
  static bool IsForwarded(std::string_view name) {
    return name != "GetCryptObj" && name != "DoneEngine" && name != "CheckCompatibles";
  }

  // Binds every export; false when one is missing (each missing name is passed to missing(), if given).
  bool Bind(plat::ModuleHandle module, void (*missing)(const char* name) = nullptr) {
    Module = module;
    if (!module) return false;
    bool all = true;
    auto bind = [&](auto& field, const char* name) {
      field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(module, name);
      if (field) return;
      all = false;
      if (missing) missing(name);
    };
    bind(InitCryptoEngine, "InitCryptoEngine");
    bind(DoneCryptoEngine, "DoneCryptoEngine");
    bind(GetCryptoEngineType, "GetCryptoEngineType");
    bind(GetCryptoEngineTypes, "GetCryptoEngineTypes");
    bind(GetMaxCryptoEngineTypeLength, "GetMaxCryptoEngineTypeLength");
    bind(GetCryptoEngineStatus, "GetCryptoEngineStatus");
    bind(CheckEngineCompatibles, "CheckEngineCompatibles");
    bind(SetDllRoot, "SetDllRoot");
    bind(SetCryptDebugCallBackProc, "SetCryptDebugCallBackProc");
    bind(GenerateNewSEKMDM, "GenerateNewSEKMDM");
#define KIT_FRONT_BINDING_BIND(Index, Name, Result, Kind, Need, Params, Args, Call) \
  if (IsForwarded(#Name)) bind(Name, #Name);
    KIT_ENGINE_ENTRIES(KIT_FRONT_BINDING_BIND)
#undef KIT_FRONT_BINDING_BIND
    return all;
  }
};

}  // namespace kitfront
