// The binary interface of the M-Pro library (mespro3.dll): the entry points other code binds by name,
// their calling convention and argument types, and the numbers exchanged with them. The library's
// stand-in implements these declarations and the engines bind them, so both sides are checked against
// the same text by the compiler.
//
// Every entry point uses the standard Windows calling convention. Text is zero-terminated 8-bit text.
// Results are 32-bit codes, 0 for success, unless said otherwise.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define MPRO_CALL __stdcall
#else
#define MPRO_CALL
#endif

namespace mpro {

// File name of the library; the native build maps it to the Linux file name.
inline constexpr char16_t kLibraryName[] = u"mespro3.dll";

// Code page number that the library takes for 8-bit text in and out.
inline constexpr int32_t kCodePageDefault = 5;

// Kinds of token information answered by GetTokenInfo.
enum TokenInfoKind : int32_t {
  kTokenDeviceName = 1,
  kTokenSerialNumber = 2,
  kTokenSlotName = 3,  // the name of the reader the token sits in
};

// ---------------------------------------------------------------------------------------------------
// Set-up and tokens

using TClearLastTokenError = void(MPRO_CALL*)();
using TSetInputCodePage = int32_t(MPRO_CALL*)(int32_t codePage);
using TSetOutputCodePage = int32_t(MPRO_CALL*)(int32_t codePage);
using TClearBuffer = void(MPRO_CALL*)();
using TPKCS7Init = int32_t(MPRO_CALL*)(const char* psePath, int32_t reserved);
using TPKCS7Final = int32_t(MPRO_CALL*)();
// With a null buffer, *length receives the length of the answer (without its terminating zero); with a
// buffer of *length + 1 bytes the answer is written and zero-terminated.
using TGetTokenInfo = int32_t(MPRO_CALL*)(const char* path, int32_t kind, char* buffer, int32_t* length);
// Non-zero when a token of that family is present.
using TTokenInserted = int32_t(MPRO_CALL*)();

// The entry point names, as the library exports them.
inline constexpr const char* kClearLastTokenError = "ClearLastTokenError";
inline constexpr const char* kSetInputCodePage = "SetInputCodePage";
inline constexpr const char* kSetOutputCodePage = "SetOutputCodePage";
inline constexpr const char* kClearBuffer = "ClearBuffer";
inline constexpr const char* kPKCS7Init = "PKCS7Init";
inline constexpr const char* kPKCS7Final = "PKCS7Final";
inline constexpr const char* kGetTokenInfo = "GetTokenInfo";
inline constexpr const char* kETokenInserted = "eTokenInserted";
inline constexpr const char* kRuTokenInserted = "ruTokenInserted";
inline constexpr const char* kPKCS11TokenInserted = "PKCS11TokenInserted";
inline constexpr const char* kIKeyInserted = "iKeyInserted";

}  // namespace mpro
