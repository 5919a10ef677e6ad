// A fixture library that the loader tests place in various folders: it records the debug callback it
// is handed.
#include "DbugIntf.h"

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  fnd::SetCryptDebugCallBackProc(callback);
}

KIT_EXPORT void* KIT_STDCALL ProbeDebugCallback() { return reinterpret_cast<void*>(fnd::GetDebugCallback()); }
