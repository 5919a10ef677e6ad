// PIN and password entry through the on-screen keyboard library QmVK.DLL. The library is loaded for
// each request and released after it; it receives every PIN, so it is loaded only from beside the
// calling library or from the host program's folder, never through the system's search.
#pragma once

#include <cstdint>
#include <string>

#include "QmVKCnst.h"

namespace smartcard {

// True when the keyboard library is loaded (loading it when needed): the keyboard is available.
bool LoadVKDLL();
// Releases the library if loaded.
void FreeVKDLL();
// Full path the library was loaded from; empty while it is not loaded.
std::u16string VKLibraryPath();

// One keyboard dialog. MaxLen -1 sends no length limit; Flag non-zero is passed as "TRUE". Answers 0
// with the input in Value, else a code of QmVKCnst.h or the library's own (Value then unchanged).
int32_t RequestPassword(const std::u16string& Caption, const std::u16string& Prompt,
                        const std::u16string& Hint, std::u16string& Value, int32_t MaxLen, uint8_t Flag);

// RequestPassword with the PIN texts for the key KeyName; MaxLen -1 stands for 255.
int32_t RequestPin(const std::u16string& KeyName, std::u16string& Pin, int32_t MaxLen, uint8_t Flag);

}  // namespace smartcard
