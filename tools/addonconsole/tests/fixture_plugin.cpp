// A stand-in of the browser plug-in's library for the inspection tests: a version resource and some of
// the entry points the manager checks (NP_Initialize and the PPAPI ones are missing on purpose).
#include "platform.h"

KIT_EXPORT int KIT_STDCALL DllGetClassObject() { return 1; }
KIT_EXPORT int KIT_STDCALL DllCanUnloadNow() { return 1; }
KIT_EXPORT int KIT_STDCALL DllRegisterServer() { return 0; }
KIT_EXPORT int KIT_STDCALL DllUnregisterServer() { return 0; }
KIT_EXPORT int KIT_STDCALL DllInstall() { return 0; }
KIT_EXPORT int KIT_STDCALL NP_GetEntryPoints() { return 0; }
KIT_EXPORT int KIT_STDCALL NP_Shutdown() { return 0; }
