/*
 * Tests the signature scheme under the engine through its big-integer library: the domain
 * parameters p, q and a, the key derived from a password, signing and verification. Small helpers
 * build on the library's HInt functions. Dec parses decimal text, Equal compares magnitude and
 * sign, Bits counts binary digits, and IsProbablePrime runs a Miller-Rabin test with that same
 * arithmetic. Each test takes the shared OTPCrypto instance and wipes every private key it
 * derives.
 */
#include "otp_h.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace otp;

THInt Dec(const char* text) {
  THInt x;
  DecStrToHInt(text, x);
  return x;
}

bool Equal(const THInt& a, const THInt& b) {
  return HIntCompare(a, b) == 1 && a.IsNegative() == b.IsNegative();
}

// Zero is given 0 bits directly rather than through its binary text.
std::size_t Bits(const THInt& x) { return x.IsZero() ? 0 : HIntToBinStr(x).size(); }

// Miller-Rabin with the first twenty primes as bases, computed with the library itself.
bool IsProbablePrime(const THInt& n) {
  THInt one = HIntOne(), nMinus1, d, q, r, x;
  // Writes n - 1 as d * 2^s with d odd, halving while the remainder is zero. For n = 13: 12 = 3 *
  // 4, so d = 3 and s = 2.
  HIntSub(n, one, nMinus1);
  HIntAssign(nMinus1, d);
  int s = 0;
  for (;;) {
    HIntDivMod(d, HIntTwo(), q, r);
    if (!r.IsZero()) break;
    d = q;
    ++s;
  }
  for (const char* base : {"2",  "3",  "5",  "7",  "11", "13", "17", "19", "23", "29",
                           "31", "37", "41", "43", "47", "53", "59", "61", "67", "71"}) {
    HIntPowMod(Dec(base), d, n, x);
    if (Equal(x, one) || Equal(x, nMinus1)) continue;
    bool composite = true;
    // Squares x up to s - 1 times. Reaching n - 1 clears the base, and a base that never reaches
    // it proves n composite.
    for (int i = 1; i < s && composite; ++i) {
      HIntSqrMod(x, n, r);
      x = r;
      if (Equal(x, nMinus1)) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

TEST(OTPScheme, DomainParameters) {
  const TOTPCrypto& c = OTPCrypto();
  const THInt &p = c.P(), &q = c.Q(), &a = c.A();
  EXPECT_EQ(Bits(p), 511u);
  EXPECT_EQ(Bits(q), 255u);
  EXPECT_TRUE(IsProbablePrime(p));
  EXPECT_TRUE(IsProbablePrime(q));
  EXPECT_FALSE(IsProbablePrime(Dec("3215031751")));  // a strong pseudoprime to bases 2, 3, 5 and 7
  THInt pMinus1, quotient, rest, aq;
  HIntSub(p, HIntOne(), pMinus1);
  HIntDivMod(pMinus1, q, quotient, rest);
  EXPECT_TRUE(rest.IsZero());  // q | p - 1
  HIntPowMod(a, q, p, aq);
  EXPECT_TRUE(Equal(aq, HIntOne()));  // a^q = 1 mod p
  EXPECT_FALSE(Equal(a, HIntOne()));
  // 3: a is smaller than p.
  EXPECT_EQ(HIntCompare(a, p), 3);
}

TEST(OTPScheme, KeyFromPassword) {
  const TOTPCrypto& c = OTPCrypto();
  struct Case {
    std::string password;
    std::string buffer;  // the 29 key bytes
  } cases[] = {
      {"", std::string(28, ' ') + '\x01'},
      {" ", std::string(28, ' ') + '\x01'},
      {"abc", std::string("abcabcabcabcabcabcabcabcabca") + '\x03'},
      {std::string(300, 'z'), std::string(28, 'z') + static_cast<char>(300 % 256)},
  };
  // x is the password repeated to fill 28 bytes, then a last byte with the length modulo 256. An
  // empty password takes spaces with a last byte of 1, the same bytes as a single space. For 300
  // 'z' the last byte is 44, and y must be a^x mod p.
  for (const auto& k : cases) {
    THInt x, y, expectedY;
    c.PasswordToKey(k.password, x, y);
    EXPECT_EQ(HIntToByteStr(x), k.buffer) << k.password;
    HIntPowMod(c.A(), x, c.P(), expectedY);
    EXPECT_TRUE(Equal(y, expectedY));
    THInt y2;
    c.GetPasswordData(k.password, y2);
    EXPECT_TRUE(Equal(y2, y));
    // The private x is wiped once it has been checked.
    HIntWipe(x);
  }
  // Only the first 28 bytes and the length modulo 256 count.
  THInt y1, y2, y3;
  c.GetPasswordData(std::string(28, 'q') + "first", y1);
  c.GetPasswordData(std::string(28, 'q') + "other", y2);
  c.GetPasswordData(std::string(28, 'q') + "other" + std::string(256, '.'), y3);
  EXPECT_TRUE(Equal(y1, y2));
  EXPECT_TRUE(Equal(y1, y3));
  // A leading zero byte in the password does not count in x.
  THInt x0, y0;
  c.PasswordToKey(std::string(1, '\0'), x0, y0);
  // A single zero byte gives 28 zero bytes and a length of 1, so x is the integer 1 and its byte
  // text is one byte.
  EXPECT_EQ(HIntToByteStr(x0), std::string(1, '\x01'));
}

TEST(OTPScheme, SignAndVerify) {
  const TOTPCrypto& c = OTPCrypto();
  THInt x, y, otherX, otherY;
  c.PasswordToKey("734291", x, y);
  c.PasswordToKey("734292", otherX, otherY);
  const TGostDigest h = c.CalcHash("payment order 17");
  const TGostDigest changed = c.CalcHash("payment order 18");

  THInt r1, s1, r2, s2;
  c.CalcSign(h, x, r1, s1);
  c.CalcSign(h, x, r2, s2);
  // Two signatures of the same hash differ, and every r and s lies in 1..q-1.
  EXPECT_FALSE(Equal(r1, r2) && Equal(s1, s2));  // a fresh nonce each time
  for (const THInt* v : {&r1, &s1, &r2, &s2}) {
    EXPECT_FALSE(v->IsZero());
    EXPECT_EQ(HIntCompare(*v, c.Q()), 3);
  }
  EXPECT_TRUE(c.VerifySign(h, y, r1, s1));
  EXPECT_TRUE(c.VerifySign(h, y, r2, s2));
  EXPECT_FALSE(c.VerifySign(changed, y, r1, s1));
  EXPECT_FALSE(c.VerifySign(h, otherY, r1, s1));
  // The r of one signature with the s of another is refused.
  EXPECT_FALSE(c.VerifySign(h, y, r1, s2));

  // Values outside 1..q-1 are refused, also the s + q that satisfies the same equation.
  THInt sPlusQ, negR = r1, zero = HIntZero();
  HIntAdd(s1, c.Q(), sPlusQ);
  HIntNegate(negR);
  EXPECT_FALSE(c.VerifySign(h, y, r1, sPlusQ));
  EXPECT_FALSE(c.VerifySign(h, y, negR, s1));
  EXPECT_FALSE(c.VerifySign(h, y, zero, s1));
  EXPECT_FALSE(c.VerifySign(h, y, r1, zero));
  HIntWipe(x);
  HIntWipe(otherX);
}

// A digest equal to q is reduced to zero and signed as the digest 1, so its signature verifies
// against both. An empty digest throws EConvertError.
TEST(OTPScheme, DigestThatIsZeroModuloQSignsAsOne) {
  const TOTPCrypto& c = OTPCrypto();
  THInt x, y, r, s;
  c.PasswordToKey("secret", x, y);
  // q itself as a 32-byte big-endian digest, and the digest 1.
  std::vector<uint8_t> qDigest = HIntToBytes(c.Q());
  // Pads q on the left to a 32-byte big-endian digest.
  qDigest.insert(qDigest.begin(), 32 - qDigest.size(), 0);
  std::vector<uint8_t> oneDigest(32, 0);
  oneDigest[31] = 1;
  c.CalcSign(qDigest, x, r, s);
  EXPECT_TRUE(c.VerifySign(qDigest, y, r, s));
  EXPECT_TRUE(c.VerifySign(oneDigest, y, r, s));
  const std::vector<uint8_t> empty;
  EXPECT_THROW(c.CalcSign(empty, x, r, s), EConvertError);
  HIntWipe(x);
}

}  // namespace
