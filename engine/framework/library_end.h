// The end of a library's unit, run from the library's unload hook: static destructors run too late and
// in no fixed order, and at process exit the other modules (the outside libraries above all) may already
// be torn down, so the hook tells the two cases apart.
#pragma once

#include <cstdlib>

#include "platform.h"

// KIT_LIBRARY_END(Handler) defines the unload hook of the library whose one source file holds it; the
// hook calls Handler(bool processEnding): false for an unload (FreeLibrary, dlclose), true while the
// process ends. Handler must not throw.
#if defined(_WIN32)

#define KIT_LIBRARY_END(Handler)                                                           \
  extern "C" int KIT_STDCALL DllMain(void*, unsigned long reason, void* reserved) {        \
    constexpr unsigned long kProcessDetach = 0;                                            \
    /* reserved is null for an unload by FreeLibrary and non-null when the process ends */ \
    if (reason == kProcessDetach) Handler(reserved != nullptr);                            \
    return 1;                                                                              \
  }

#else

// At process exit every exit handler runs before the libraries' unload hooks, while an unload by dlclose
// runs the hook first: an exit handler registered at load marks the process as ending.
#define KIT_LIBRARY_END(Handler)                                                              \
  namespace {                                                                                 \
  bool gKitProcessEnding = false;                                                             \
  void KitMarkProcessEnding() { gKitProcessEnding = true; }                                   \
  __attribute__((constructor)) void KitOnLibraryLoad() { std::atexit(KitMarkProcessEnding); } \
  __attribute__((destructor)) void KitOnLibraryUnload() { Handler(gKitProcessEnding); }       \
  }

#endif
