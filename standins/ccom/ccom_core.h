// What every entry point of the toolkit stand-in shares: the declarations of the exports (checked
// against the interface header), the thread's last error, the injected codes, the call log, and the
// guard that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ccom_abi.h"

// Exports: on Windows the module-definition file names them (undecorated, whatever the convention);
// natively a version script keeps the variant's names.
#if defined(_WIN32)
#define CCOM_EXPORT extern "C"
#else
#define CCOM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every entry point is declared from the one list: a definition whose type drifts fails to compile.
#define CCOM_DECLARE_EXPORT(name, conv, result, params) CCOM_EXPORT result CCOM_##conv name params;
// (At global scope: a visibility given inside a namespace does not reach the definitions.)
using namespace ccom;
CCOM_ENTRY_POINTS(CCOM_DECLARE_EXPORT)
CCOM_LOADER_ENTRY_POINTS(CCOM_DECLARE_EXPORT)
// The setter's older name.
CCOM_EXPORT void CCOM_STD ETOKEN_set_passwd_callback(ccom::TETOKEN_passwd_callback Callback);
#undef CCOM_DECLARE_EXPORT

namespace ccs {

using namespace ccom;

// Records a failure of an entry for ERR_get_last_error and ERR_get_errors.
void Fail(const char* entry, uint32_t code);

// The code injected for this call of the entry (0: none), from CCOM_STANDIN_INJECT.
uint32_t InjectedCode(const char* entry);

// One line to the call log (CCOM_STANDIN_LOG), when set. Never PINs or key bytes.
void Log(const char* entry, std::string_view detail, long long result);

// Runs the body of an entry: an injected code fails the call; an exception becomes code 12 (internal
// error). The failure answer is 0 (or nil); the body records its own failures with Fail.
template <typename R, typename F>
R Run(const char* entry, std::string_view detail, F&& body) {
  if (const uint32_t code = InjectedCode(entry)) {
    Fail(entry, code);
    Log(entry, detail, 0);
    return R{};
  }
  try {
    R r = body();
    if constexpr (std::is_pointer_v<R>)
      Log(entry, detail, r ? 1 : 0);
    else
      Log(entry, detail, static_cast<long long>(r));
    return r;
  } catch (...) {
    Fail(entry, 12);
    Log(entry, detail, 0);
    return R{};
  }
}

template <typename F>
void RunVoid(const char* entry, std::string_view detail, F&& body) {
  if (const uint32_t code = InjectedCode(entry)) {
    Fail(entry, code);
    Log(entry, detail, 0);
    return;
  }
  try {
    body();
    Log(entry, detail, 1);
  } catch (...) {
    Fail(entry, 12);
    Log(entry, detail, 0);
  }
}

// Process-wide generator state: initialised by the first container read or generated.
bool RandInited();
void SetRandInited();

// The password callback registered with the setter (nil when none).
TETOKEN_passwd_callback PasswordCallback();
void SetPasswordCallback(TETOKEN_passwd_callback callback);

// An environment setting (empty when not set).
std::string Setting(const char* name);

// Wipes memory in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

}  // namespace ccs
