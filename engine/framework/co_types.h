// Host callback types and the small value types of the engine interface. Every callback is called
// with the standard Windows calling convention; text is zero-terminated UTF-16.
#pragma once

#include <cstdint>

#include "platform.h"

namespace eng {

// A 32-bit Boolean at the interface: 0 false, any other value true (true is returned as -1).
using LongBool = int32_t;
inline constexpr LongBool kLongTrue = -1;
inline constexpr LongBool kLongFalse = 0;

// The host's window handle as the host hands it over (32 bits on the real target).
using TWindowHandle = uintptr_t;

// Key-medium request: tells the host to start or to stop asking the user for the key medium.
enum class TTMRequest : uint8_t { StartTMRequest = 0, StopTMRequest = 1 };

// Password request: the host writes the password into aBuff (aBuffSize characters); the result
// reports whether it supplied one.
using TPassRequestFunc = LongBool(KIT_STDCALL*)(char16_t* aBuff, int32_t aBuffSize);
// The same request for the key named KeyName.
using TPassRequestExFunc = LongBool(KIT_STDCALL*)(const char16_t* KeyName, char16_t* aBuff,
                                                  int32_t aBuffSize);
using TTMRequestFunc = int32_t(KIT_STDCALL*)(TTMRequest aRequestOperation);
// Key deletion request of the host, given the key's name and data; 1 confirms.
using TDelKeyRequestFunc = int32_t(KIT_STDCALL*)(const char16_t* aKeyName, const void* aData, int32_t aSize);
// Information display of the host: a kind number and a text.
using TShowInfoFunc = int32_t(KIT_STDCALL*)(int32_t aType, const char16_t* aInfo);

}  // namespace eng
