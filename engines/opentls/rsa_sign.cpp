/*
 * Hashes data through the bound one-shot digest functions and makes or checks PKCS#1 RSA
 * signatures over a DigestInfo from BuildDigestInfo. Signing pads and encrypts the DigestInfo with
 * the private key. Verifying decrypts with the public key and compares the result byte for byte
 * with a freshly built DigestInfo, so both sides need the same rsaNid and digest.
 */
#include "rsa_sign.h"

#include <climits>

#include "cert_codec.h"
#include "opentls_codes.h"

namespace opentls {

namespace {
constexpr int32_t kErrRsaSign = -5;
}

int32_t ComputeDigest(const TOpenSSLFunctions& f, int code, const void* data, std::size_t size,
                      std::vector<uint8_t>& digest) {
  digest.clear();
  const THashAlg* alg = FindHashAlg(code);
  if (!alg) return kErrHashAlg;
  if (!data && size > 0) return kErrMemory;
  // Only the first covered bytes are hashed; for some codes DigestedSize gives fewer than size.
  const std::size_t covered = DigestedSize(*alg, size);
  using TOneShot = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);
  // Picks the table's function for the digest kind; a kind not handled here yields nullptr, which
  // fails below with kErrMemory.
  TOneShot one = [&]() -> TOneShot {
    switch (alg->Digest) {
      case TDigestKind::Sha0:
        return f.FSHA;
      case TDigestKind::Sha1:
        return f.FSHA1;
      case TDigestKind::Md5:
        return f.FMD5;
    }
    return nullptr;
  }();
  digest.resize(alg->DigestSize);
  static const unsigned char kEmpty = 0;
  // With nothing to hash, the function still gets a valid address, even when data is null.
  const auto* bytes = covered > 0 ? static_cast<const unsigned char*>(data) : &kEmpty;
  if (!one || !one(bytes, covered, digest.data())) {
    digest.clear();
    return kErrMemory;
  }
  return 0;
}

int32_t RsaSignDigest(const TOpenSSLFunctions& f, ossl::RSA* rsa, int rsaNid, std::span<const uint8_t> digest,
                      std::vector<uint8_t>& signature) {
  signature.clear();
  std::vector<uint8_t> info = BuildDigestInfo(rsaNid, digest);
  // Modulus length in bytes; a null key gives 0 and is refused below.
  const int modulus = rsa ? f.FRSA_size(rsa) : 0;
  // PKCS#1 type 1 padding needs 11 bytes beside the data.
  if (info.empty() || modulus <= 0 || info.size() + 11 > static_cast<std::size_t>(modulus))
    return kErrRsaSign;
  // Example: a 64-byte modulus takes a DigestInfo of at most 53 bytes, and the result can fill the
  // whole modulus-sized buffer.
  signature.resize(static_cast<std::size_t>(modulus));
  int length = f.FRSA_private_encrypt(static_cast<int>(info.size()), info.data(), signature.data(), rsa,
                                      ossl::kRsaPkcs1Padding);
  if (length <= 0) {
    signature.clear();
    return LibraryFailure(f, kErrRsaSign);
  }
  signature.resize(static_cast<std::size_t>(length));
  return 0;
}

bool RsaVerifyDigest(const TOpenSSLFunctions& f, ossl::RSA* rsa, int rsaNid, std::span<const uint8_t> digest,
                     std::span<const uint8_t> signature) {
  const int modulus = rsa ? f.FRSA_size(rsa) : 0;
  // A signature value is exactly as long as the modulus; a shorter one (leading zero bytes dropped) is
  // another encoding of the same number, which RSA_verify of every library version refuses.
  if (modulus <= 0 || signature.size() != static_cast<std::size_t>(modulus)) return false;
  std::vector<uint8_t> recovered(static_cast<std::size_t>(modulus));
  // The library checks and strips the padding; length is the size of what was padded.
  int length = f.FRSA_public_decrypt(static_cast<int>(signature.size()), signature.data(), recovered.data(),
                                     rsa, ossl::kRsaPkcs1Padding);
  if (length <= 0) {
    TakeLibraryError(f);
    return false;
  }
  recovered.resize(static_cast<std::size_t>(length));
  const std::vector<uint8_t> expected = BuildDigestInfo(rsaNid, digest);
  // An empty expected DigestInfo never matches, even when the recovered data is empty.
  return !expected.empty() && recovered == expected;
}

}  // namespace opentls
