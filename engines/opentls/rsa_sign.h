// Digests by hash code, and RSA signatures over a DigestInfo that the engine builds itself (see
// hash_codes.h): PKCS#1 type 1 padding through the library's raw private-key encryption, verified by
// public-key decryption and comparison of the DigestInfo bytes. This serves every library version
// alike, the undefined object and SHA-0 included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hash_codes.h"
#include "openssl_library.h"

namespace opentls {

inline constexpr int32_t kErrHashAlg = -30;

// The digest of the data by hash code (codes 1 and 2 cover the first size mod 256 bytes). 0, -30 for
// an unknown code, or -6 when the library gives no digest.
int32_t ComputeDigest(const TOpenSSLFunctions& f, int code, const void* data, std::size_t size,
                      std::vector<uint8_t>& digest);

// The signature (as long as the modulus) of the DigestInfo of rsaNid and the digest. 0, or the library's
// error (-5 when it gives none).
int32_t RsaSignDigest(const TOpenSSLFunctions& f, ossl::RSA* rsa, int rsaNid, std::span<const uint8_t> digest,
                      std::vector<uint8_t>& signature);

// Whether the signature carries the DigestInfo of rsaNid and the digest.
bool RsaVerifyDigest(const TOpenSSLFunctions& f, ossl::RSA* rsa, int rsaNid, std::span<const uint8_t> digest,
                     std::span<const uint8_t> signature);

}  // namespace opentls
