// The engine interface over an engine object: one guarded function per entry of KIT_ENGINE_ENTRIES,
// with the standard Windows calling convention, that calls the engine operation and keeps every
// exception inside the library.
//
// A library describes itself with a TExportPolicy (the result an operation's exception gives, whether
// it keeps a library root, its engine factory and the engine types whose data it accepts).
// TEngineCalls<Policy>::<Name> is then the entry <Name>: the export layer exports them
// (engine_exports.h), and the front library fills its emulation table with them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "ExtLibs.h"
#include "cryptobj.h"
#include "engine_interface.h"
#include "exceptions.h"

namespace eng {

// An entry whose operation's exception gives another result than the library's default.
struct TExceptionResultOverride {
  int Index;  // 1..78
  int32_t Result;
};

struct TExportPolicy {
  // The result of an operation (kind O) whose engine call raised: 3, -102, -14 or -2 by library.
  int32_t OperationExceptionResult = -1;
  // Exceptions to that result, by entry (eng_wincrypt: InstallCertsInMyStore gives -1).
  std::span<const TExceptionResultOverride> ExceptionResultOverrides = {};
  // Whether SetRootPath also sets the library's root folder (and with it the search list and PATH)
  // before the engine's.
  bool KeepsLibraryRoot = true;
  // GetCryptObj: a new engine object for the named type, or null.
  TCryptoEngine* (*CreateEngine)(const char16_t* EngineType) = nullptr;
  // CheckCompatibles: the engine types (exact, case-sensitive names) whose data the engines accept.
  std::span<const std::u16string_view> CompatibleTypes = {};

  constexpr int32_t OperationFailure(int index) const {
    for (const TExceptionResultOverride& o : ExceptionResultOverrides)
      if (o.Index == index) return o.Result;
    return OperationExceptionResult;
  }
};

// A required pointer argument was null: answered like any other failure of the call.
class ENullArgument : public fnd::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ENullArgument"; }
};

// ---- Helpers the Call column of KIT_ENGINE_ENTRIES uses

// The engine object behind an engine handle.
inline TCryptoEngine& Eng(TEngineHandle aEngine) {
  if (!aEngine) throw ENullArgument("no engine object");
  return *static_cast<TCryptoEngine*>(aEngine);
}

// An argument the engine may change, passed by pointer at the interface.
template <class T>
T& Ref(T* value) {
  if (!value) throw ENullArgument("a by-reference argument is null");
  return *value;
}

// A nullable text as a string value (null gives an empty string).
inline std::u16string Str(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

inline LongBool AsLongBool(bool value) { return value ? kLongTrue : kLongFalse; }

// DoneEngine: frees the engine object; a null handle is ignored.
inline void FreeEngine(TEngineHandle aEngine) { delete static_cast<TCryptoEngine*>(aEngine); }

// UpdateCertificateCash: an engine that does not support it (-1) has its caches cleared instead
// (ClearCash, whose failure is swallowed) and the answer is 0.
inline int32_t UpdateCertificateCashOrClear(TCryptoEngine& e, const char16_t* aUID) {
  int32_t result = e.UpdateCertificateCash(aUID);
  if (result != -1) return result;
  try {
    e.ResetAllKeys();
  } catch (...) {
  }
  return 0;
}

template <const TExportPolicy& Policy>
struct TEngineCalls {
  // GetCryptObj
  static TCryptoEngine* NewEngine(const char16_t* EngineType) {
    return Policy.CreateEngine ? Policy.CreateEngine(EngineType) : nullptr;
  }

  // CheckCompatibles: 1 for a type of the library's list, else 0.
  static int32_t CheckCompatibleType(const char16_t* aEngineType) {
    if (!aEngineType) return 0;
    std::u16string_view type(aEngineType);
    for (std::u16string_view compatible : Policy.CompatibleTypes)
      if (compatible == type) return 1;
    return 0;
  }

  // SetRootPath: the library's root first (a different root already set raises, and the engine's
  // root then stays as it was), then the engine's.
  static void SetLibraryAndEngineRoot(TCryptoEngine& e, const char16_t* aRootPath) {
    std::u16string root = Str(aRootPath);
    if (Policy.KeepsLibraryRoot) fnd::SetRoot(root);
    e.SetRootPath(root);
  }

  template <class Result>
  static Result Failure(TResultKind kind, int index) noexcept {
    if constexpr (std::is_void_v<Result>) {
      return;
    } else if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else {
      switch (kind) {
        case TResultKind::Query:
          return -1;
        case TResultKind::Operation:
          return Policy.OperationFailure(index);
        default:
          return 0;
      }
    }
  }

#define KIT_ENGINE_GUARDED_CALL(Index, Name, Result, Kind, Need, Params, Args, Call) \
  static Result KIT_STDCALL Name KIT_ENGINE_PARAMS(Kind, Params) noexcept {          \
    try {                                                                            \
      return Call;                                                                   \
    } catch (...) {                                                                  \
      return Failure<Result>(KIT_RESULT_KIND_##Kind, Index);                         \
    }                                                                                \
  }
  KIT_ENGINE_ENTRIES(KIT_ENGINE_GUARDED_CALL)
#undef KIT_ENGINE_GUARDED_CALL
};

}  // namespace eng
