/*
 * Keeps the one binding of the M-Pro library and its settings lock in storage that no static
 * destructor ends, loads and binds the library once, and releases it. LoadMProDLL checks
 * MProDllLoaded before and after taking MProLoadCritSect, so concurrent first callers load it only
 * once. Both flags are stored with release after the entry points are set, pairing with the
 * acquire loads. FreeMProDLL clears the handle, entry points and flags. FinalizeMProUnit destroys
 * the settings lock only at an unload.
 */
#include "mpro_library.h"

#include "DbugIntf.h"
#include "engine_loader.h"

namespace magnacsp {

TMProBinding& MPro() {
  // Left alive to the end of the process: no static destructor may call into the library at exit.
  return NeverDestroyed<TMProBinding>();
}

fnd::TRWCriticalSection& MProSettingsLock() { return NeverDestroyed<fnd::TRWCriticalSection>(); }

bool LogOn() { return fnd::IsDebugCallbackSet(); }
void LogLine(const std::string& text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(text);
}

std::string ToAnsi(std::u16string_view text) { return plat::Utf16ToAnsi(text); }
std::string ToUtf8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }
std::u16string FromAnsi(std::string_view text) { return plat::AnsiToUtf16(text); }
std::u16string FromUtf8(std::string_view text) { return plat::Utf8ToUtf16(text); }
std::string Utf8ToAnsi(std::string_view text) { return plat::Utf16ToAnsi(plat::Utf8ToUtf16(text)); }

namespace {

// Resolves the engine's 101 names in order; true when every required one was found.
bool BindEntryPoints(TMProBinding& b) {
  // Expands once per entry of MPRO_ENTRY_POINTS. Binding stops after kEngineEntryPointCount
  // entries, and optional entries are bound but not counted.
  std::size_t index = 0;
  int required = 0;
#define MAGNACSP_BIND(name, optional, result, params)               \
  if (index++ < mpro::kEngineEntryPointCount) {                     \
    b.F##name = plat::FindFunction<mpro::T##name>(b.Handle, #name); \
    if (!(optional) && b.F##name) ++required;                       \
  }
  MPRO_ENTRY_POINTS(MAGNACSP_BIND)
#undef MAGNACSP_BIND
  return required == kRequiredEntryPointCount;
}

// Assigns a value-initialised TMProFunctions over the base part only, nulling every entry point
// while the handle, flags and mutex stay.
void ClearEntryPoints(TMProBinding& b) { static_cast<TMProFunctions&>(b) = TMProFunctions{}; }

}  // namespace

void LoadMProDLL() {
  TMProBinding& b = MPro();
  if (b.MProDllLoaded.load(std::memory_order_acquire)) return;
  LogLine("LoadMProDLL - Start");
  std::unique_lock<std::mutex> lock(b.MProLoadCritSect);
  LogLine("LoadMProDLL - MProLoadCritSect.Enter");
  try {
    if (!b.MProDllLoaded.load(std::memory_order_acquire)) {
      // Reset before binding, so a partial binding leaves it false.
      b.MProAllFunctionInited = false;
      eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(mpro::kLibraryName);
      // A failed load leaves MProDllLoaded false, so the next call tries again.
      if (loaded.Handle) {
        b.Handle = loaded.Handle;
        b.ReferenceTaken = loaded.ReferenceTaken;
        LogLine("LoadMProDLL - LoadLibrary " + ToUtf8(mpro::kLibraryName) + " OK");
        const bool all = BindEntryPoints(b);
        // Library setup runs only with every required entry point bound; a partial binding is
        // still marked loaded.
        if (all) {
          LogLine("LoadMProDLL - MProAllFunctionInited OK");
          b.FClearLastTokenError();
          LogLine("LoadMProDLL - FClearLastTokenError OK");
          b.FClearBuffer();
          LogLine("LoadMProDLL - FClearBuffer OK");
          b.FSetInputCodePage(mpro::kCodePageDefault);
          LogLine("LoadMProDLL - FSetInputCodePage OK");
          b.FSetOutputCodePage(mpro::kCodePageDefault);
          LogLine("LoadMProDLL - FSetOutputCodePage OK");
        }
        b.MProAllFunctionInited.store(all, std::memory_order_release);
        b.MProDllLoaded.store(true, std::memory_order_release);
      }
    }
  } catch (...) {
    // Logged and left like a failed load; the caller reads the flags.
  }
  LogLine("LoadMProDLL - MProLoadCritSect.Leave");
  lock.unlock();
  LogLine("LoadMProDLL - Finish");
}

void FreeMProDLL() {
  TMProBinding& b = MPro();
  std::lock_guard<std::mutex> lock(b.MProLoadCritSect);
  // The handle and its reference flag go back together to the loader that produced them.
  if (b.Handle) {
    eng::TLoadedLibrary loaded{b.Handle, b.ReferenceTaken};
    eng::UnloadEngineLibrary(loaded);
  }
  b.Handle = nullptr;
  b.ReferenceTaken = false;
  ClearEntryPoints(b);
  b.MProAllFunctionInited = false;
  b.MProDllLoaded = false;
}

void ClearRememberedKeyFileName();  // mpro_passwords.cpp

void FinalizeMProUnit(bool ProcessExit) {
  // At process exit only the flags are cleared: the library is not called, and the handle and
  // entry points keep their values.
  if (ProcessExit) {
    TMProBinding& b = MPro();
    b.MProAllFunctionInited = false;
    b.MProDllLoaded = false;
  } else {
    FreeMProDLL();
  }
  ClearRememberedKeyFileName();
  // The settings lock keeps a table of its threads on the heap: given back with the library's unload.
  if (!ProcessExit) DestroyAtUnload<fnd::TRWCriticalSection>();
}

}  // namespace magnacsp
