/*
 * Tests hash computation by numeric hash code, and raw RSA signing and verification of a digest.
 * One 1024-bit key is generated per suite and shared by all tests. If the library cannot be
 * attached, the key stays null and SetUp fails each test instead of letting it crash. Signatures
 * from RsaSignDigest are compared with the library's own sign and verify functions. They are also
 * probed with a changed digest, a changed byte, a wrong algorithm identifier and wrong lengths.
 */
#include "rsa_sign.h"

#include <gtest/gtest.h>

#include <string>

#include "KtGenUtil.h"

namespace opentls {
namespace {

class RsaSign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TOpenSSLLibrary& library = TOpenSSLLibrary::Shared();
    if (!library.Attach().AllFunctionsInited) return;
    // The exponent is 65537 and no callbacks are given. A 1024-bit modulus makes every signature
    // 128 bytes long.
    FRsa = library.Functions().FRSA_generate_key(1024, 65537, nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (FRsa) TOpenSSLLibrary::Shared().Functions().FRSA_free(FRsa);
    FRsa = nullptr;
  }
  void SetUp() override { ASSERT_NE(FRsa, nullptr); }
  const TOpenSSLFunctions& F() { return TOpenSSLLibrary::Shared().Functions(); }
  // Returns the digest as hex from BinToPlainHex, which the tests compare with upper-case strings.
  std::string Digest(int code, std::string_view data) {
    std::vector<uint8_t> digest;
    EXPECT_EQ(ComputeDigest(F(), code, data.data(), data.size(), digest), 0) << code;
    return fnd::BinToPlainHex(digest.data(), digest.size());
  }
  static ossl::RSA* FRsa;
};
ossl::RSA* RsaSign::FRsa = nullptr;

TEST_F(RsaSign, DigestsByHashCode) {
  std::string data(300, 'x');
  // Code 3 gives the same value as the SHA-0 vector for "abc" in sha0_tests. Codes 4 and 5 give
  // the standard SHA-1 and MD5 values.
  EXPECT_EQ(Digest(3, "abc"), "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
  EXPECT_EQ(Digest(4, "abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Digest(5, "abc"), "900150983CD24FB0D6963F7D28E17F72");
  // Codes 1 and 2 cover the first size mod 256 bytes.
  EXPECT_EQ(Digest(1, data), Digest(3, data.substr(0, 44)));
  // Worked numbers: 300 mod 256 = 44 above. Here 256 mod 256 = 0, so code 2 hashes no bytes at
  // all.
  EXPECT_EQ(Digest(2, std::string(256, 'x')), "D41D8CD98F00B204E9800998ECF8427E");
  std::vector<uint8_t> digest;
  // Codes outside 1 to 5 are refused with kErrHashAlg.
  EXPECT_EQ(ComputeDigest(F(), 6, "abc", 3, digest), kErrHashAlg);
  EXPECT_EQ(ComputeDigest(F(), 0, "abc", 3, digest), kErrHashAlg);
}

TEST_F(RsaSign, SignaturesVerifyForEveryCode) {
  // The RSA identifier for each code comes from FindHashAlg, so signing and verifying use the same
  // algorithm.
  for (int code = 1; code <= 5; ++code) {
    const THashAlg* alg = FindHashAlg(code);
    std::vector<uint8_t> digest, signature;
    ASSERT_EQ(ComputeDigest(F(), code, "payload", 7, digest), 0);
    ASSERT_EQ(RsaSignDigest(F(), FRsa, alg->RsaNid, digest, signature), 0) << code;
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(RsaVerifyDigest(F(), FRsa, alg->RsaNid, digest, signature)) << code;
    std::vector<uint8_t> other = digest;
    // A changed digest bit, and below a changed signature byte, must each fail verification.
    other[0] ^= 1;
    EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, alg->RsaNid, other, signature)) << code;
    signature[5] ^= 1;
    EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, alg->RsaNid, digest, signature)) << code;
  }
}

TEST_F(RsaSign, SameBytesAsTheLibrarysOwnSignature) {
  // PKCS#1 v1.5 signatures are deterministic: where the library still signs (SHA-1, MD5) ours must equal
  // its own, and each side verifies the other.
  for (int code : {4, 5}) {
    const THashAlg* alg = FindHashAlg(code);
    std::vector<uint8_t> digest, ours;
    ASSERT_EQ(ComputeDigest(F(), code, "payload", 7, digest), 0);
    ASSERT_EQ(RsaSignDigest(F(), FRsa, alg->RsaNid, digest, ours), 0);
    // The buffer is sized to the 128-byte modulus, then resized to the length the library reports.
    std::vector<uint8_t> theirs(128);
    unsigned length = 0;
    ASSERT_EQ(F().FRSA_sign(alg->RsaNid, digest.data(), static_cast<unsigned>(digest.size()), theirs.data(),
                            &length, FRsa),
              1);
    theirs.resize(length);
    EXPECT_EQ(ours, theirs) << code;
    // The library's verify accepts our signature too.
    EXPECT_EQ(F().FRSA_verify(alg->RsaNid, digest.data(), static_cast<unsigned>(digest.size()), ours.data(),
                              static_cast<unsigned>(ours.size()), FRsa),
              1);
  }
}

TEST_F(RsaSign, ValueMustBeAsLongAsTheModulus) {
  // A signature whose value begins with a zero byte: the same number without that byte is not accepted.
  std::vector<uint8_t> digest, signature;
  // Different messages are signed until one signature starts with a zero byte. The ASSERT after
  // the loop fails if none of the 20000 did.
  for (int i = 0; i < 20000; ++i) {
    const std::string data = "payload " + std::to_string(i);
    ASSERT_EQ(ComputeDigest(F(), 4, data.data(), data.size(), digest), 0);
    ASSERT_EQ(RsaSignDigest(F(), FRsa, 64, digest, signature), 0);
    if (signature[0] == 0) break;
  }
  ASSERT_EQ(signature[0], 0);
  ASSERT_TRUE(RsaVerifyDigest(F(), FRsa, 64, digest, signature));
  // Dropping the leading zero gives the same number in 127 bytes and must be refused. An extra
  // leading zero, making 129 bytes, must be refused as well.
  EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, 64, digest, std::span(signature).subspan(1)));
  std::vector<uint8_t> longer(signature);
  longer.insert(longer.begin(), 0);
  EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, 64, digest, longer));
}

TEST_F(RsaSign, VerificationRefusesAnotherAlgorithm) {
  std::vector<uint8_t> digest, signature;
  ASSERT_EQ(ComputeDigest(F(), 4, "payload", 7, digest), 0);
  ASSERT_EQ(RsaSignDigest(F(), FRsa, 64, digest, signature), 0);
  // The digest was signed under identifier 64, so verifying with 41 or 0 fails. An empty signature
  // fails too.
  EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, 41, digest, signature));
  EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, 0, digest, signature));
  EXPECT_FALSE(RsaVerifyDigest(F(), FRsa, 64, digest, {}));
}

}  // namespace
}  // namespace opentls
