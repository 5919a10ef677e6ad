// A library that links the smart-card unit like an engine library does, so that the tests see the
// keyboard and M-Pro libraries searched beside a calling library of their own folder (not beside the
// test program, whose folder every test program shares).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "ExtLibs.h"
#include "QmVKLib.h"
#include "SCardInfo.h"
#include "platform.h"

namespace {

// Copies text into a caller's buffer of `size` characters, always zero-terminated.
void CopyOut(const std::u16string& text, char16_t* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  text.copy(buffer, n);
  buffer[n] = u'\0';
}

}  // namespace

KIT_EXPORT int32_t KIT_STDCALL FixtureLoadVK() {
  try {
    return smartcard::LoadVKDLL() ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

// Sets the fixture library's root folder, as an engine library's SetRootPath does; 0 when it was set.
KIT_EXPORT int32_t KIT_STDCALL FixtureSetRoot(const char16_t* root) {
  try {
    fnd::SetRoot(root ? root : u"");
    return 0;
  } catch (...) {
    return -1;
  }
}

KIT_EXPORT void KIT_STDCALL FixtureFreeVK() {
  try {
    smartcard::FreeVKDLL();
  } catch (...) {
  }
}

KIT_EXPORT void KIT_STDCALL FixtureVKPath(char16_t* buffer, int32_t size) {
  try {
    CopyOut(smartcard::VKLibraryPath(), buffer, size);
  } catch (...) {
  }
}

// Value is read as the variable's current text and receives its text afterwards.
KIT_EXPORT int32_t KIT_STDCALL FixtureRequestPassword(const char16_t* caption, const char16_t* prompt,
                                                      const char16_t* hint, char16_t* value,
                                                      int32_t valueSize, int32_t maxLen, int32_t flag) {
  try {
    std::u16string text = value ? value : u"";
    const int32_t code =
        smartcard::RequestPassword(caption, prompt, hint, text, maxLen, static_cast<uint8_t>(flag));
    CopyOut(text, value, valueSize);
    return code;
  } catch (...) {
    return -1;
  }
}

KIT_EXPORT int32_t KIT_STDCALL FixtureRequestPin(const char16_t* keyName, char16_t* pin, int32_t pinSize,
                                                 int32_t maxLen, int32_t flag) {
  try {
    std::u16string text = pin ? pin : u"";
    const int32_t code = smartcard::RequestPin(keyName, text, maxLen, static_cast<uint8_t>(flag));
    CopyOut(text, pin, pinSize);
    return code;
  } catch (...) {
    return -1;
  }
}

// Creates a list that loads the M-Pro library itself (made without an argument, or with a null handle)
// and frees it again; reports what it saw.
KIT_EXPORT int32_t KIT_STDCALL FixtureOwnLoadList(int32_t nullHandle, int32_t* loadedHere,
                                                  int32_t* allInited) {
  try {
    std::unique_ptr<smartcard::TSCardList> list = nullHandle
                                                      ? std::make_unique<smartcard::TSCardList>(nullptr)
                                                      : std::make_unique<smartcard::TSCardList>();
    if (loadedHere) *loadedHere = list->MProDllHandle() != nullptr;
    if (allInited) *allInited = list->MProAllFunctionInited();
    return 0;
  } catch (...) {
    return -1;
  }
}
