// GOST primitives for the stand-ins of outside crypto libraries (token libraries, the Crypto-COM
// toolkit): hashes, key pairs, signatures and verification over libgcrypt. Byte layouts are those the
// outside world exchanges:
//   - public key: X || Y, each little-endian (the content of the certificate's OCTET STRING), 64 bytes
//     for 256-bit curves, 128 for 512-bit ones;
//   - private key: d, little-endian, 32 or 64 bytes;
//   - hash handed to Sign/Verify: the hash function's output as it comes (read as a little-endian
//     number);
//   - signature: s || r, each big-endian, 64 or 128 bytes.
// Thread-safe; libgcrypt is initialised on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gost {

using TBytes = std::vector<uint8_t>;

enum class THash {
  R3411_94,        // GOST R 34.11-94 with the CryptoPro parameters (1.2.643.2.2.30.1)
  R3411_2012_256,  // GOST R 34.11-2012, 256 bits
  R3411_2012_512,  // GOST R 34.11-2012, 512 bits
  Sha1,
};
std::size_t HashSize(THash hash);
TBytes Digest(THash hash, const void* data, std::size_t size);

// A digest fed in pieces; Final answers the digest (empty on failure) and starts afresh.
class TDigestStream {
 public:
  explicit TDigestStream(THash hash);
  ~TDigestStream();
  TDigestStream(const TDigestStream&) = delete;
  TDigestStream& operator=(const TDigestStream&) = delete;
  bool Ok() const { return Handle != nullptr; }
  void Update(const void* data, std::size_t size);
  TBytes Final();

 private:
  void* Handle = nullptr;
  THash Hash;
};

enum class TCurve {
  CryptoProA,  // GOST R 34.10-2001 parameters A (1.2.643.2.2.35.1), 256 bits
  Tc26_512A,   // GOST R 34.10-2012 512-bit parameters A (1.2.643.7.1.2.1.2.1)
};
// Size in bytes of one coordinate (32 or 64).
std::size_t CoordinateSize(TCurve curve);
// The curve's dotted object identifier.
std::string_view CurveOid(TCurve curve);
// The curve for a dotted identifier; false when it is not one of ours.
bool CurveByOid(std::string_view oid, TCurve& curve);

struct TKeyPair {
  TBytes Private;  // wiped on destruction
  TBytes Public;
  TKeyPair() = default;
  TKeyPair(const TKeyPair&) = default;
  TKeyPair& operator=(const TKeyPair&) = default;
  ~TKeyPair();
};

// False only when the library fails.
bool GenerateKeyPair(TCurve curve, TKeyPair& pair);
// The public key of a private key; false for a malformed key.
bool PublicFromPrivate(TCurve curve, const TBytes& privateKey, TBytes& publicKey);
// False for a malformed key or a hash of another size than the curve's coordinate.
bool Sign(TCurve curve, const TBytes& privateKey, const uint8_t* hash, std::size_t hashSize,
          TBytes& signature);
bool Verify(TCurve curve, const TBytes& publicKey, const uint8_t* hash, std::size_t hashSize,
            const uint8_t* signature, std::size_t signatureSize);

// (d * factor mod q) * Q for a private key d, a factor (little-endian, for example a key agreement's
// UKM) and a public key Q, as a public key's X || Y; false for bad sizes or a point off the curve.
bool MultiplyPoint(TCurve curve, const TBytes& privateKey, const TBytes& factor, const TBytes& publicKey,
                   TBytes& result);

// Overwrites a buffer in a way the compiler keeps.
void Wipe(TBytes& bytes);

}  // namespace gost
