// The host's side of a one-time-password request: the record the engine and the host's four callbacks
// exchange, and the callback types. A host registers its callbacks through Import kind 15 with aFlags
// 1 (reserve), 2 (release), 3 (input) and 4 (check).
//
// The record lives on the engine's side for one request; the texts its pointers name stay valid until
// the request returns (PasswordCert only while the engine's checker runs). The host writes pswID, psw
// and Error, zero-terminated within their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace otp {

inline constexpr std::size_t kPswIDFieldSize = 129;
inline constexpr std::size_t kPswFieldSize = 35;
inline constexpr std::size_t kErrorFieldChars = 256;

struct TOTPPasswordInput {
  int32_t version;                   // 1
  const char* otpType;               // the variant's type word, 8-bit
  const char16_t* UID;               // the signer's UID
  const char16_t* VisualInfo;        // what is being signed, as text
  int32_t SignTimeOut;               // 0; never set by the engine
  char pswID[kPswIDFieldSize];       // identifier of the reserved password; written by the host
  char psw[kPswFieldSize];           // the typed password (at most 34 characters); written by the host
  const char* PasswordCert;          // certificate text made from psw; set while the engine's checker runs
  void* CryptoEngine;                // the engine object; read by the engine's checker
  char16_t Error[kErrorFieldChars];  // a failure text; written by the host
};
using POTPPasswordInput = TOTPPasswordInput*;

// The layout the 32-bit hosts were built against; other builds keep the field order with native
// pointer sizes.
constexpr bool kRecordLayoutOf32Bit = sizeof(void*) == 4;
static_assert(!kRecordLayoutOf32Bit || sizeof(TOTPPasswordInput) == 704);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, otpType) == 4);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, UID) == 8);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, VisualInfo) == 12);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, SignTimeOut) == 16);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, pswID) == 20);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, psw) == 149);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, PasswordCert) == 184);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, CryptoEngine) == 188);
static_assert(!kRecordLayoutOf32Bit || offsetof(TOTPPasswordInput, Error) == 192);

// The engine's checker that the input callback may call while the user types: answers what the
// host's check callback answers for the certificate of the typed password, 0 when it cannot ask.
using TOTPCheckPasswordCallBack = int32_t(KIT_STDCALL*)(POTPPasswordInput pPswInput);

// Reserves a password and writes its identifier into pswID: 0 success, else a failure told in Error.
using TOTPGetPassword = int32_t(KIT_STDCALL*)(POTPPasswordInput pPswInput);
// Releases the reserved password.
using TOTPFreePassword = void(KIT_STDCALL*)(POTPPasswordInput pPswInput);
// Asks the user and writes the password into psw: 0 entered, 1 cancelled, else a failure told in Error.
using TOTPInputPassword = int32_t(KIT_STDCALL*)(POTPPasswordInput pPswInput,
                                                TOTPCheckPasswordCallBack otpCheckPasswordCallBack);
// Checks a typed password with the certificate text in PasswordCert.
using TOTPCheckPassword = int32_t(KIT_STDCALL*)(POTPPasswordInput pPswInput);

// The aFlags of Import kind 15 for each callback.
inline constexpr int32_t kSetGetPassword = 1;
inline constexpr int32_t kSetFreePassword = 2;
inline constexpr int32_t kSetInputPassword = 3;
inline constexpr int32_t kSetCheckPassword = 4;

}  // namespace otp
