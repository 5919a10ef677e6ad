// The result codes of the CryptoAPI engine and the texts GetCryptoErrorString answers for them.
//
// Results are 0 (success), the engine's own small positive codes below, or a system error code passed on
// from a failed provider call. A code outside the engine's table is described by the system's message
// for it, else by a fallback text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace capi {

// The codes other units name; the full table with its texts is in capi_codes.cpp.
enum TCapiCode : int32_t {
  kCapiOk = 0,
  kCapiNoLibrary = 1,         // library not loaded (no wrapper)
  kCapiBadParams = 2,         // bad parameters
  kCapiException = 3,         // exception (text from the last-error holder)
  kCapiTooSmall = 5,          // buffer too small (the needed size goes back alongside)
  kCapiFileError = 6,         // file operation
  kCapiNoProvider = 9,        // provider not found or context not acquired
  kCapiBadKeyLength = 13,     // "Key gen - Key Length" not a number
  kCapiBadTimeOut = 19,       // a time-out parameter is not a number
  kCapiNoUIDLocation = 20,    // "User UID Location" empty
  kCapiBadExpirePeriod = 22,  // "Key gen - Expire period" not a number
  kCapiNilPointer = 23,       // nil pointer or impossible length
  kCapiUIDNotInCert = 31,     // UID not found in the certificate
  kCapiNoParam = 61,          // no parameter with that number
  kCapiNoAdvapi = 62,         // advapi32.dll not loaded
  kCapiNoCrypt32 = 63,        // crypt32.dll not loaded
  kCapiMissingEntries = 64,   // required entry points missing
  kCapiZeroLastError = 81,    // a provider call failed with last error 0
  kCapiTokenSerial = 84,      // token serial could not be read
};

// The longest error text handed out (characters, the terminating zero not counted).
inline constexpr int32_t kMaxErrorStringLength = 255;

// The table's own text of a code; empty for a code the table lacks (and for 3, -1 and 84, whose texts
// are composed by CapiErrorText).
std::u16string_view CapiErrorTableText(int32_t code);

// The text of any code, not yet cut: the table's text; for 3 and -1 the exception prefix followed by
// lastException; for 84 the token-serial text with lastTokenError when that is not 0; else systemText
// (the system's message for the code, trailing blanks, line breaks and full stops removed); else
// "Неизвестная ошибка " and the code.
std::u16string CapiErrorText(int32_t code, std::u16string_view lastException, int32_t lastTokenError,
                             std::u16string_view systemText);

// The system's message for a code with its trailing blanks, line breaks and full stops removed.
std::u16string SystemErrorText(uint32_t code);

}  // namespace capi
