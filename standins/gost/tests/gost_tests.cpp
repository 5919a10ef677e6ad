/*
 * Checks the gost library's digests against fixed hex values for four hash kinds. Signing and
 * verifying are covered on one 32-byte and one 64-byte curve. That covers key sizes, public-key
 * derivation, fresh per-signature randomness, tampering and refusal of wrong sizes. Mapping of
 * curve OIDs to curves is checked, including refusal of an unlisted one.
 */
#include "gost.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lowercase hex, two digits per byte, for comparing digests with the literal strings below.
std::string Hex(const gost::TBytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Gost, HashesOfKnownMessages) {
  // 63 ASCII digits; the 512-bit expected value is split over three adjacent literals that the
  // compiler joins.
  const std::string m1 = "012345678901234567890123456789012345678901234567890123456789012";
  EXPECT_EQ(Hex(gost::Digest(gost::THash::R3411_2012_256, m1.data(), m1.size())),
            "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
  EXPECT_EQ(Hex(gost::Digest(gost::THash::R3411_2012_512, m1.data(), m1.size())),
            "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311"
            "e2a481332b"
            "08ef7f41797891c1646f48");
  // An empty input, with length 0, must still give a full digest.
  EXPECT_EQ(Hex(gost::Digest(gost::THash::R3411_94, "", 0)),
            "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
  EXPECT_EQ(Hex(gost::Digest(gost::THash::Sha1, "abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Gost, SignaturesVerifyAndTamperingIsCaught) {
  for (gost::TCurve curve : {gost::TCurve::CryptoProA, gost::TCurve::Tc26_512A}) {
    // n is the coordinate size: the private key is n bytes, and the public key and signature are
    // 2n bytes each.
    const std::size_t n = gost::CoordinateSize(curve);
    gost::TKeyPair pair;
    ASSERT_TRUE(gost::GenerateKeyPair(curve, pair));
    EXPECT_EQ(pair.Private.size(), n);
    ASSERT_EQ(pair.Public.size(), 2 * n);
    gost::TBytes derived;
    ASSERT_TRUE(gost::PublicFromPrivate(curve, pair.Private, derived));
    EXPECT_EQ(derived, pair.Public);

    // The hash length matches the curve: R3411_94 for the 32-byte curve and R3411_2012_512 for the
    // 64-byte one.
    const gost::TBytes hash =
        gost::Digest(n == 32 ? gost::THash::R3411_94 : gost::THash::R3411_2012_512, "data", 4);
    gost::TBytes signature;
    ASSERT_TRUE(gost::Sign(curve, pair.Private, hash.data(), hash.size(), signature));
    ASSERT_EQ(signature.size(), 2 * n);
    EXPECT_TRUE(
        gost::Verify(curve, pair.Public, hash.data(), hash.size(), signature.data(), signature.size()));

    // Each signature takes a fresh k: signing again gives another signature that verifies too.
    gost::TBytes again;
    ASSERT_TRUE(gost::Sign(curve, pair.Private, hash.data(), hash.size(), again));
    EXPECT_NE(again, signature);
    EXPECT_TRUE(gost::Verify(curve, pair.Public, hash.data(), hash.size(), again.data(), again.size()));
    // A hash that is 0 modulo q signs as 1, as a verifier expects.
    const gost::TBytes zero(n, 0);
    ASSERT_TRUE(gost::Sign(curve, pair.Private, zero.data(), zero.size(), again));
    EXPECT_TRUE(gost::Verify(curve, pair.Public, zero.data(), zero.size(), again.data(), again.size()));
    // A private key of zeros is no key.
    EXPECT_FALSE(gost::Sign(curve, gost::TBytes(n, 0), hash.data(), hash.size(), again));

    // Flipping one bit in byte 3 of the signature must fail verification.
    gost::TBytes bad = signature;
    bad[3] ^= 1;
    EXPECT_FALSE(gost::Verify(curve, pair.Public, hash.data(), hash.size(), bad.data(), bad.size()));
    gost::TBytes otherHash = hash;
    otherHash[0] ^= 1;
    EXPECT_FALSE(gost::Verify(curve, pair.Public, otherHash.data(), otherHash.size(), signature.data(),
                              signature.size()));
    // Wrong sizes are refused, not read past.
    EXPECT_FALSE(gost::Sign(curve, pair.Private, hash.data(), hash.size() - 1, signature));
    EXPECT_FALSE(
        gost::Verify(curve, pair.Public, hash.data(), hash.size(), signature.data(), signature.size() - 1));
  }
}

TEST(Gost, CurveIdentifiers) {
  gost::TCurve curve;
  // Two listed OIDs map to their curves, while an OID not in the table returns false.
  ASSERT_TRUE(gost::CurveByOid("1.2.643.2.2.35.1", curve));
  EXPECT_EQ(curve, gost::TCurve::CryptoProA);
  ASSERT_TRUE(gost::CurveByOid("1.2.643.7.1.2.1.2.1", curve));
  EXPECT_EQ(curve, gost::TCurve::Tc26_512A);
  EXPECT_FALSE(gost::CurveByOid("1.2.643.2.2.35.2", curve));
}

}  // namespace
