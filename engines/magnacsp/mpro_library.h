// The process-wide binding of the M-Pro library (mespro3.dll): loaded once through the shared loader,
// its 101 entry points resolved by name, and initialised (code pages) when every required one was
// found. Every wrapper reads the entry-point variables; none is valid before MProDllLoaded is true.
//
// The library's flags, algorithm names, distinguished name and request extensions are settings of the
// whole process. Calls that depend on them take MProSettingsLock() shared; a temporary change takes it
// exclusively for the change, its call and the restore. It is always taken after the wrapper's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "RWSyncs.h"
#include "mpro_abi.h"
#include "platform.h"

namespace magnacsp {

// An object of the library held in static storage that no static destructor ends: no destructor runs at
// process exit (it could call into a library already gone). Memory its members hold on the heap is given
// back by DestroyAtUnload at an unload of the engine library, else it would outlive the unmapped storage
// that points to it.
template <class T>
struct TUnitObject {
  alignas(T) static inline unsigned char Storage[sizeof(T)];
  static inline std::atomic<bool> Made{false};
};
template <class T>
T& NeverDestroyed() {
  static T* object = [] {
    T* made = new (TUnitObject<T>::Storage) T();
    TUnitObject<T>::Made = true;
    return made;
  }();
  return *object;
}
// Ends the object at the engine library's unload (never at process exit), when no call runs in it.
template <class T>
void DestroyAtUnload() {
  if (TUnitObject<T>::Made.exchange(false)) std::launder(reinterpret_cast<T*>(TUnitObject<T>::Storage))->~T();
}

// Entry points whose name begins with "F" and the entry point's name; nil when not found.
struct TMProFunctions {
#define MAGNACSP_FIELD(name, optional, result, params) mpro::T##name F##name = nullptr;
  MPRO_ENTRY_POINTS(MAGNACSP_FIELD)
#undef MAGNACSP_FIELD
};

// Process-wide binding state.
struct TMProBinding : TMProFunctions {
  plat::ModuleHandle Handle = nullptr;
  bool ReferenceTaken = false;  // the load took a reference that FreeMProDLL gives back
  std::atomic<bool> MProDllLoaded{false};
  std::atomic<bool> MProAllFunctionInited{false};
  std::mutex MProLoadCritSect;
};

// The binding; the same object for the whole process (never destroyed by a static destructor).
TMProBinding& MPro();

// Loads and binds the library unless it is loaded already (logging nothing then).
void LoadMProDLL();
// Releases the library and clears the handle and both flags.
void FreeMProDLL();
// The end of the engine library. At an unload the library is released; at process exit nothing in the
// library is called (it may hang there), only the state is cleared.
void FinalizeMProUnit(bool ProcessExit);

// Number of required entry points among the 101 the engine binds.
inline constexpr int kRequiredEntryPointCount = 93;

// Guards the library's process-wide settings (flags, algorithms, names, extensions).
fnd::TRWCriticalSection& MProSettingsLock();

// 8-bit text in the system code page and UTF-8, the two forms the library takes.
std::string ToAnsi(std::u16string_view text);
std::string ToUtf8(std::u16string_view text);
std::u16string FromAnsi(std::string_view text);
std::u16string FromUtf8(std::string_view text);
// The UTF-8 text of the library turned into the system's 8-bit code page.
std::string Utf8ToAnsi(std::string_view text);

// Logging through the debug text channel (nothing when no callback is set).
void LogLine(const std::string& text);
bool LogOn();

}  // namespace magnacsp
