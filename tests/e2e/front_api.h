// The front library as a host sees it: engfront loaded at run time and its exports bound by name.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine_interface.h"
#include "platform.h"

namespace fronte2e {

using TDebugCallback = void(KIT_STDCALL*)(const char16_t*);

struct FrontApi {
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
#define FRONT_API_FIELD(Index, Name, Result, Kind, Need, Params, Args, Call) eng::T##Name Name = nullptr;
  KIT_ENGINE_ENTRIES(FRONT_API_FIELD)
#undef FRONT_API_FIELD

  plat::ModuleHandle Module = nullptr;

  bool Bind(plat::ModuleHandle module) {
    Module = module;
    if (!module) return false;
    auto bind = [module](auto& field, const char* name) {
      field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(module, name);
      return field != nullptr;
    };
    bool all = bind(InitCryptoEngine, "InitCryptoEngine") & bind(DoneCryptoEngine, "DoneCryptoEngine") &
               bind(GetCryptoEngineType, "GetCryptoEngineType") &
               bind(GetCryptoEngineTypes, "GetCryptoEngineTypes") &
               bind(GetMaxCryptoEngineTypeLength, "GetMaxCryptoEngineTypeLength") &
               bind(GetCryptoEngineStatus, "GetCryptoEngineStatus") &
               bind(CheckEngineCompatibles, "CheckEngineCompatibles") & bind(SetDllRoot, "SetDllRoot") &
               bind(SetCryptDebugCallBackProc, "SetCryptDebugCallBackProc") &
               bind(GenerateNewSEKMDM, "GenerateNewSEKMDM");
#define FRONT_API_BIND(Index, Name, Result, Kind, Need, Params, Args, Call) bind(Name, #Name);
    KIT_ENGINE_ENTRIES(FRONT_API_BIND)
#undef FRONT_API_BIND
    return all;
  }
};

// Collects the front's debug lines (the host's callback).
class Log {
 public:
  static void KIT_STDCALL Callback(const char16_t* text) {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().emplace_back(text ? text : u"");
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().clear();
  }
  static std::vector<std::u16string> Snapshot() {
    std::lock_guard<std::mutex> guard(Mutex());
    return Lines();
  }
  static int Count(std::u16string_view line) {
    auto lines = Snapshot();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  static int CountStartingWith(std::u16string_view prefix) {
    auto lines = Snapshot();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
      return std::u16string_view(line).substr(0, prefix.size()) == prefix;
    }));
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::u16string>& Lines() {
    static std::vector<std::u16string> lines;
    return lines;
  }
};

}  // namespace fronte2e
