// The debug text channel: each module (engine library, front library, program) has one debug callback
// that the host sets through the module's export SetCryptDebugCallBackProc. Every log line of the module
// leaves through DebugLog; without a callback nothing is logged and a log call costs one test.
//
// The module also hands its callback on to the libraries it loads itself (ForwardDebugCallback, called by
// the shared loader after each load); when the host sets a new callback, every such library that is
// still registered receives it. A library must be forgotten (ForgetDebugCallbackLibrary) before the
// module unloads it, so that no later callback change calls into an unloaded library.
//
// Each module's export is a one-line wrapper:
//   KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
//     fnd::SetCryptDebugCallBackProc(callback);
//   }
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace fnd {

// The host's debug callback: one zero-terminated UTF-16 text, standard Windows calling convention.
using TCryptDebugCallBackProc = void(KIT_STDCALL*)(const char16_t* text);

// Name of the export through which a library receives the callback.
inline constexpr const char* kSetCryptDebugCallBackProcName = "SetCryptDebugCallBackProc";

bool IsDebugCallbackSet() noexcept;
TCryptDebugCallBackProc GetDebugCallback() noexcept;

// Hands the text to the callback when one is set; never throws (an exception of the callback is dropped).
void DebugLog(const char16_t* text) noexcept;
void DebugLog(const std::u16string& text) noexcept;
// 8-bit text taken as UTF-8 (log texts of the kit's own sources).
void DebugLogUtf8(std::string_view text) noexcept;

// Full path of the own module / of a module; empty when it cannot be obtained.
std::u16string GetSelfModulePath();
std::u16string GetModulePath(plat::ModuleHandle library);

// Gives the current callback (also an empty one) to a library this module has just loaded and
// registers it, once, when it exports SetCryptDebugCallBackProc. Logs
// "SetCryptDebugCallBackProcToLib to: <path>". A library without the export is not registered.
void ForwardDebugCallback(plat::ModuleHandle library) noexcept;
// Removes a library from the registered ones; call before unloading it.
void ForgetDebugCallbackLibrary(plat::ModuleHandle library) noexcept;
// Whether a library is registered (diagnostics and tests).
bool IsDebugCallbackLibrary(plat::ModuleHandle library) noexcept;

// The body of each module's export: stores the callback (empty switches logging off), logs
// "SetCryptDebugCallBackProc to : <own path>" and hands it to every registered library in order,
// logging "SetCryptDebugCallBackProcToLib to: <path>" before each. Never throws.
void SetCryptDebugCallBackProc(TCryptDebugCallBackProc callback) noexcept;

}  // namespace fnd
