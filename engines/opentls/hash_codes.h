// The engine's hash codes and the PKCS#1 DigestInfo its RSA signatures carry.
//
// A signature is RSA private-key encryption (PKCS#1 type 1 padding) of a DER DigestInfo:
//   SEQUENCE { SEQUENCE { OBJECT IDENTIFIER algorithm, NULL }, OCTET STRING digest }
// The engine builds it itself rather than through RSA_sign, because libcrypto 3 refuses the algorithm
// numbers of hash codes 1 to 3 (the undefined object and SHA-0), while 0.9.x wrote them without
// complaint: the undefined object as the one-byte identifier 06 01 00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace opentls {

enum class TDigestKind : uint8_t { Sha0, Sha1, Md5 };

struct THashAlg {
  int Code;
  TDigestKind Digest;
  bool LeadingBytesOnly;  // the digest covers only the first (size mod 256) bytes of the data
  std::size_t DigestSize;
  int RsaNid;  // the algorithm number that goes into the DigestInfo
};

// The hash code's row (codes 1 to 5); nullptr for any other code (the operations answer -30).
const THashAlg* FindHashAlg(int code);

// The number of data bytes a hash code's digest covers.
inline std::size_t DigestedSize(const THashAlg& alg, std::size_t size) {
  return alg.LeadingBytesOnly ? size % 256 : size;
}

// The DER DigestInfo for an algorithm number (0 the undefined object, 41 SHA-0, 64 SHA-1, 4 MD5) and a
// digest; empty for any other number or a digest longer than 64 bytes.
std::vector<uint8_t> BuildDigestInfo(int rsaNid, std::span<const uint8_t> digest);

// The short name of a hash code's digest as signatures report it: "SHA", "SHA1", "MD5" for codes 3, 4
// and 5; nullptr for any other code.
const char* HashAlgName(int code);

}  // namespace opentls
