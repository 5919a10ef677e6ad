// New RSA keys: certificate requests with their key files, and bare key pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ossl_handles.h"

namespace opentls {

inline constexpr int32_t kErrKeyGeneration = -4;
inline constexpr int32_t kErrNameEntry = -19;
inline constexpr int32_t kErrNameText = -21;
inline constexpr int32_t kErrNoSubject = -27;
inline constexpr int32_t kErrNoRequestDigest = -45;
inline constexpr int32_t kErrKeyLengthRange = -58;

// The subject values of a new request, as the key generation parameters give them.
struct TKeyGenSubject {
  std::u16string CommonName, Country, State, City, Company, Department, EMail;
  bool Empty() const {
    return CommonName.empty() && Country.empty() && State.empty() && City.empty() && Company.empty() &&
           Department.empty() && EMail.empty();
  }
};

// The key length parameter: 1024 when empty; -26 for no non-negative integer, -58 for a length that is
// not a multiple of 8 within 512..2048.
int32_t ReadKeyLength(std::u16string_view text, int32_t& bits);

// The subject name of a request: one entry per non-empty value. 0, -19, -21 or the library's error.
int32_t BuildSubject(const TOpenSSLFunctions& f, const TKeyGenSubject& subject, TX509NamePtr& name);

// A new key and a request for it signed with it: the request as Base64 lines of its DER, the key written
// as <keyFolder><keyFileName> (an older file of that name is kept under a numbered name).
int32_t CreateRequestAndKey(const TOpenSSLFunctions& f, ossl::X509_NAME* subject, int32_t bits,
                            std::u16string_view keyFolder, std::u16string_view keyFileName,
                            std::string& request);

// A bare key pair: the key file text and the public key as PEM text.
int32_t CreateKeyPair(const TOpenSSLFunctions& f, int32_t bits, std::string& privateText,
                      std::string& publicText);

// Moves an existing file out of the way, to <name without extension><i><extension> with the first free
// i up to 1000: a key file is never overwritten or deleted. 0 (also when there is no such file) or -20.
// The name it moved to goes to *backup (left empty when there was nothing to move).
int32_t MoveAsideExistingFile(std::u16string_view fileName, std::u16string* backup = nullptr);

// Writes a key file readable by its owner only, first moving an existing file of that name aside
// (MoveAsideExistingFile). 0 or -20.
int32_t WriteNewKeyFile(std::u16string_view fileName, std::string_view text);

}  // namespace opentls
