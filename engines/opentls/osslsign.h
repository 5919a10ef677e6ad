// Signatures of the OpenSSL engine in its three formats, selected by the sign mode:
//   "5"    the bare RSA value over the digest, made with the key file the parameters name;
//   "4"    a detached PKCS#7 signed message in DER;
//   other  the engine's own format: the signer's UID, a zero byte, the hash code, the RSA value.
// An attached signature is the data, the signature, then the data size as 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openssl_dll.h"
#include "osslblock.h"

namespace opentls {

inline constexpr int32_t kMaxSignatureLength = 3072;
inline constexpr int32_t kMaxSignAddition = kMaxSignatureLength + 4;
inline constexpr int32_t kMaxUIDLength = 50;

inline constexpr int32_t kErrBadPointer = -25;
inline constexpr int32_t kErrBadNumber = -26;
inline constexpr int32_t kErrOldSignFormat = -68;

// The hash code of the engine: from "Hash Method" and "Sign mode" (2 when it is not a number); 0 when
// the pair names none.
int EngineHashCode(std::u16string_view hashMethod, std::u16string_view signMode);

// The sign mode as a number: 2 when the text is not a number.
int SignModeNumber(std::u16string_view signMode);

// Signs the data in the format of param.SVMode with the own key; the signature is at most
// kMaxSignatureLength bytes.
int32_t SignDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, int hashCode, int32_t loadTimeOut,
                     int32_t requestTimeOut, std::span<const uint8_t> data, std::vector<uint8_t>& signature);

// Verifies a signature of the data in the given mode (4: PKCS#7; any other: the own format), with the
// chain check of the signer's certificate when check is set. 0 and the signer's UID, or the error.
int32_t VerifySignOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, int mode,
                       std::span<const uint8_t> signature, std::span<const uint8_t> data, bool check,
                       std::string& uid);

}  // namespace opentls
