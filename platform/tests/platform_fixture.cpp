// Test fixture library: answers questions about itself from inside.
#include <cstring>

#include "platform.h"

// Copies this library's own file name (UTF-16, zero-terminated) into buffer; answers its length, or -1
// when the buffer is too small.
KIT_EXPORT int KIT_STDCALL FixtureOwnFileName(char16_t* buffer, int size) {
  std::u16string name = plat::OwnModuleFileName();
  if (!buffer || size <= static_cast<int>(name.size())) return -1;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  return static_cast<int>(name.size());
}

KIT_EXPORT int KIT_STDCALL FixtureAnswer(int a, int b) { return a * 100 + b; }
