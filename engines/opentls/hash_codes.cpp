/*
 * Looks up the engine's hash codes in a fixed table and builds DER DigestInfo structures. OidFor
 * selects the algorithm OID content by rsaNid, and BuildDigestInfo wraps it with a NULL parameter
 * and the digest in an OCTET STRING.
 */
#include "hash_codes.h"

#include <string_view>

namespace opentls {

namespace {

constexpr THashAlg kHashAlgs[] = {
    {1, TDigestKind::Sha0, true, 20, 0},   {2, TDigestKind::Md5, true, 16, 0},
    {3, TDigestKind::Sha0, false, 20, 41}, {4, TDigestKind::Sha1, false, 20, 64},
    {5, TDigestKind::Md5, false, 16, 4},
};

// Content octets of the algorithm identifiers.
constexpr uint8_t kOidUndef[] = {0x00};
constexpr uint8_t kOidSha[] = {0x2B, 0x0E, 0x03, 0x02, 0x12};                    // 1.3.14.3.2.18
constexpr uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};                   // 1.3.14.3.2.26
constexpr uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};  // 1.2.840.113549.2.5

// A value of 0 maps to the single zero byte of kOidUndef; any unlisted value gives an empty span,
// which makes BuildDigestInfo return an empty vector.
std::span<const uint8_t> OidFor(int rsaNid) {
  switch (rsaNid) {
    case 0:
      return kOidUndef;
    case 41:
      return kOidSha;
    case 64:
      return kOidSha1;
    case 4:
      return kOidMd5;
    default:
      return {};
  }
}

}  // namespace

// Linear search; an unknown code such as 0 or 6 gives nullptr.
const THashAlg* FindHashAlg(int code) {
  for (const THashAlg& alg : kHashAlgs)
    if (alg.Code == code) return &alg;
  return nullptr;
}

std::vector<uint8_t> BuildDigestInfo(int rsaNid, std::span<const uint8_t> digest) {
  std::span<const uint8_t> oid = OidFor(rsaNid);
  // With at most 64 digest bytes, the largest body is 2+12+2+64=80, which is still a one-byte
  // length.
  if (oid.empty() || digest.size() > 64) return {};
  // Every length stays below 128, so each takes one byte.
  const std::size_t algIdLen = 2 + oid.size() + 2;               // OID, NULL
  const std::size_t bodyLen = 2 + algIdLen + 2 + digest.size();  // AlgorithmIdentifier, OCTET STRING
  std::vector<uint8_t> out;
  out.reserve(2 + bodyLen);
  out.insert(out.end(), {0x30, static_cast<uint8_t>(bodyLen), 0x30, static_cast<uint8_t>(algIdLen), 0x06,
                         static_cast<uint8_t>(oid.size())});
  out.insert(out.end(), oid.begin(), oid.end());
  out.insert(out.end(), {0x05, 0x00, 0x04, static_cast<uint8_t>(digest.size())});
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// Only codes 3 to 5 have names; codes 1 and 2, although they are in kHashAlgs, return nullptr.
const char* HashAlgName(int code) {
  switch (code) {
    case 3:
      return "SHA";
    case 4:
      return "SHA1";
    case 5:
      return "MD5";
    default:
      return nullptr;
  }
}

}  // namespace opentls
