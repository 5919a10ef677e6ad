// A library whose procedures the installer helper's tests call: one writes a marker file named by the
// environment variable RAX_FIXTURE_MARKER, one raises an exception, one faults.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

KIT_EXPORT void KIT_STDCALL WriteMarker() {
  std::u16string path;
  if (!plat::GetEnv(u"RAX_FIXTURE_MARKER", path)) return;
  if (std::FILE* f = plat::OpenFile(path, "wb")) {
    std::fputs("called", f);
    std::fclose(f);
  }
}

KIT_EXPORT void KIT_STDCALL RaiseError() {
#if defined(_WIN32)
  // Another runtime's exception: a structured exception this program's catch clauses do not see.
  RaiseException(0xE06D7363u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
  throw std::runtime_error("rax fixture error");
#endif
}

KIT_EXPORT void KIT_STDCALL Fault() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
