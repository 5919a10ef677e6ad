// A fixture library that carries the shared loader, so that tests can load libraries from a caller
// that lies in another folder than the test program.
#include <algorithm>
#include <string>

#include "DbugIntf.h"
#include "ExtLibs.h"
#include "engine_loader.h"

namespace {

// Returns -1 unless the buffer holds the text plus its NUL. A 5-character text needs size 6 or
// more.
int32_t CopyOut(const std::u16string& text, char16_t* buffer, int32_t size) {
  if (!buffer || size <= static_cast<int32_t>(text.size())) return -1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return 0;
}

}  // namespace

// Reports as 0 or 1 whether the loader took a reference. The caller passes that value back to
// FxUnloadEngineLibrary.
KIT_EXPORT void* KIT_STDCALL FxLoadEngineLibrary(const char16_t* name, int32_t* referenceTaken) {
  eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(name);
  *referenceTaken = loaded.ReferenceTaken ? 1 : 0;
  return loaded.Handle;
}

KIT_EXPORT void KIT_STDCALL FxUnloadEngineLibrary(void* handle, int32_t referenceTaken) {
  // Rebuilds the loader's record from the handle and flag the caller kept.
  eng::TLoadedLibrary loaded{handle, referenceTaken != 0};
  eng::UnloadEngineLibrary(loaded);
}

KIT_EXPORT int32_t KIT_STDCALL FxSetRoot(const char16_t* root) {
  // Any exception becomes 1, so none leaves through the exported call.
  try {
    fnd::SetRoot(root);
    return 0;
  } catch (...) {
    return 1;
  }
}

KIT_EXPORT int32_t KIT_STDCALL FxOwnModuleFileName(char16_t* buffer, int32_t size) {
  return CopyOut(eng::GetOwnModuleFileName(), buffer, size);
}

KIT_EXPORT int32_t KIT_STDCALL FxResolveLibraryPath(const char16_t* name, char16_t* buffer, int32_t size) {
  return CopyOut(eng::ResolveLibraryPath(name), buffer, size);
}

KIT_EXPORT void KIT_STDCALL SetCryptDebugCallBackProc(fnd::TCryptDebugCallBackProc callback) {
  fnd::SetCryptDebugCallBackProc(callback);
}
