/*
 * Checks the hash code table that maps codes 1 to 5 to a digest kind, a leading-bytes flag, a
 * digest size and an RSA NID. It also checks the DigestInfo bytes built for each code, the
 * refusals, and the text names. Under the real libcrypto build, the DigestInfo for SHA-1 and MD5
 * is compared with what the library's own RSA_sign wraps, recovered by a public-key decrypt.
 */
#include "hash_codes.h"

#include <gtest/gtest.h>

#include "KtGenUtil.h"

namespace opentls {
namespace {

// The fill byte makes the digest easy to find at the end of the DigestInfo.
std::vector<uint8_t> Digest(std::size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

TEST(HashCodes, Table) {
  struct Case {
    int code;
    TDigestKind digest;
    bool leadingOnly;
    std::size_t size;
    int nid;
  };
  // Codes 1 and 2 use only the leading bytes and have NID 0, while codes 3 to 5 carry an RSA NID.
  const Case cases[] = {{1, TDigestKind::Sha0, true, 20, 0},
                        {2, TDigestKind::Md5, true, 16, 0},
                        {3, TDigestKind::Sha0, false, 20, 41},
                        {4, TDigestKind::Sha1, false, 20, 64},
                        {5, TDigestKind::Md5, false, 16, 4}};
  for (const Case& c : cases) {
    const THashAlg* alg = FindHashAlg(c.code);
    ASSERT_NE(alg, nullptr) << c.code;
    EXPECT_EQ(alg->Digest, c.digest);
    EXPECT_EQ(alg->LeadingBytesOnly, c.leadingOnly);
    EXPECT_EQ(alg->DigestSize, c.size);
    EXPECT_EQ(alg->RsaNid, c.nid);
  }
  for (int code : {0, 6, -1, 255}) EXPECT_EQ(FindHashAlg(code), nullptr) << code;
  // A leading-bytes-only code turns 300 bytes into 44, while code 3 keeps all 300.
  EXPECT_EQ(DigestedSize(*FindHashAlg(1), 300), 44u);
  EXPECT_EQ(DigestedSize(*FindHashAlg(3), 300), 300u);
}

TEST(HashCodes, DigestInfoBytesForEveryCode) {
  struct Case {
    int code;
    const char* prefix;  // everything before the digest
  };
  const Case cases[] = {
      {1, "301D300506010005000414"},
      {2, "3019300506010005000410"},
      {3, "3021300906052B0E030212050004 14"},
      {4, "3021300906052B0E03021A05000414"},
      {5, "3020300C06082A864886F70D020505000410"},
  };
  for (const Case& c : cases) {
    const THashAlg* alg = FindHashAlg(c.code);
    std::vector<uint8_t> digest = Digest(alg->DigestSize, 0xAB);
    std::vector<uint8_t> info = BuildDigestInfo(alg->RsaNid, digest);
    std::string expected(c.prefix);
    // The space in the code-3 prefix is only for reading, and std::erase removes it before the
    // comparison.
    std::erase(expected, ' ');
    expected += fnd::BinToPlainHex(digest.data(), digest.size());
    EXPECT_EQ(fnd::BinToPlainHex(info.data(), info.size()), expected) << c.code;
  }
}

TEST(HashCodes, DigestInfoRefusesUnknownAlgorithmsAndOversizedDigests) {
  // NID 5 is not one of the table's algorithms, so the result is empty.
  EXPECT_TRUE(BuildDigestInfo(5, Digest(16, 1)).empty());
  // A 65-byte digest is refused and 64 bytes are accepted.
  EXPECT_TRUE(BuildDigestInfo(64, Digest(65, 1)).empty());
  EXPECT_FALSE(BuildDigestInfo(64, Digest(64, 1)).empty());
}

TEST(HashCodes, Names) {
  EXPECT_STREQ(HashAlgName(3), "SHA");
  EXPECT_STREQ(HashAlgName(4), "SHA1");
  EXPECT_STREQ(HashAlgName(5), "MD5");
  // The leading-bytes-only codes have no name.
  EXPECT_EQ(HashAlgName(1), nullptr);
  EXPECT_EQ(HashAlgName(2), nullptr);
}

}  // namespace
}  // namespace opentls

#if defined(KIT_OPENTLS_REAL_LIBCRYPTO)
#include "openssl_library.h"

namespace opentls {
namespace {

// What the library's own RSA_sign wraps, for the algorithms it still signs with.
TEST(HashCodes, DigestInfoEqualsTheLibrarysOwnForSha1AndMd5) {
  TOpenSSLLibrary& library = TOpenSSLLibrary::Shared();
  ASSERT_TRUE(library.Attach().AllFunctionsInited);
  const TOpenSSLFunctions& f = library.Functions();
  // A 1024-bit key with exponent 65537, freed at the end.
  ossl::RSA* rsa = f.FRSA_generate_key(1024, 65537, nullptr, nullptr);
  ASSERT_NE(rsa, nullptr);
  for (int code : {4, 5}) {
    const THashAlg* alg = FindHashAlg(code);
    std::vector<uint8_t> digest = Digest(alg->DigestSize, 0x3C);
    std::vector<uint8_t> signature(static_cast<std::size_t>(f.FRSA_size(rsa)));
    unsigned length = 0;
    ASSERT_EQ(f.FRSA_sign(alg->RsaNid, digest.data(), static_cast<unsigned>(digest.size()), signature.data(),
                          &length, rsa),
              1);
    std::vector<uint8_t> recovered(signature.size());
    // The PKCS#1 public decrypt recovers exactly the bytes RSA_sign wrapped before padding.
    int n = f.FRSA_public_decrypt(static_cast<int>(length), signature.data(), recovered.data(), rsa,
                                  ossl::kRsaPkcs1Padding);
    ASSERT_GT(n, 0);
    recovered.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(recovered, BuildDigestInfo(alg->RsaNid, digest)) << code;
  }
  f.FRSA_free(rsa);
}

}  // namespace
}  // namespace opentls
#endif
