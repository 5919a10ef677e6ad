// Passwords and PINs that the M-Pro library asks for through its callbacks: one source answers, the
// host's extended password callback if set, else the on-screen keyboard if it loads, else the host's
// simple password callback; a refusal ends the request. The callbacks are process-wide: the last
// caller's are in force for every wrapper of the engine library.
#pragma once

#include <cstdint>
#include <string>

#include "co_types.h"
#include "mpro_abi.h"

namespace magnacsp {

// Stores the host's callbacks and registers the library's password and error callbacks (nothing when
// the library is not bound).
void SetInternalPasswordCallback(eng::TPassRequestFunc CallBack, eng::TPassRequestExFunc CallBackEx);

// The text shown for a key: the token's key folder (a PKCS11 path's last element) or the disk name cut
// into lines of 35 characters each after a line break. KeyboardFlag: 0 for tokens, 1 for disk keys.
std::u16string KeyDisplayText(const std::u16string& KeyName, uint8_t& KeyboardFlag);

// The chain: the password's length, or -1 when no source gave one.
int32_t GetPaswordForTokenEx(std::u16string& Password, int32_t MaxLen, const std::string& KeyName);

// The library's callbacks (C calling convention).
int32_t MPRO_CALLBACK LibraryPasswordCallback(char* Buffer, int32_t MaxLen, int32_t Kind,
                                              const char* KeyName);
int32_t MPRO_CALLBACK LibraryPrivateKeyErrorCallback(int32_t Code, const char* KeyName);

// The process-wide wrong-password marker and remembered key-file name.
bool TakeWrongPasswordMarker();  // answers the marker and clears it with the remembered name
void ClearWrongPasswordState();
void ClearRememberedKeyFileName();

// Wipes a text's characters before it is dropped.
void WipeText(std::u16string& Text);
void WipeText(std::string& Text);

}  // namespace magnacsp
