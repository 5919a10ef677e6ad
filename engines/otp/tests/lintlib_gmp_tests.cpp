// The long integers against an independent implementation: random signed values whose sizes sit at
// and around the 31-bit limb boundaries (and the word boundaries of the Montgomery kernels).
#include <gmp.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LIntLib.h"
#include "lint_montgomery.h"
#include "otp_h.h"

namespace {

using namespace otp;

// Owns one GMP integer. Copying is disabled so that mpz_clear runs exactly once.
struct TMpz {
  mpz_t v;
  TMpz() { mpz_init(v); }
  ~TMpz() { mpz_clear(v); }
  TMpz(const TMpz&) = delete;
  TMpz& operator=(const TMpz&) = delete;
};

void ToMpz(const THInt& x, mpz_t out) {
  const std::vector<uint8_t> bytes = HIntToBytes(x);
  // Reads the HIntToBytes output as a big-endian magnitude; the sign is applied afterwards.
  mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
  if (x.IsNegative()) mpz_neg(out, out);
}

void FromMpz(const mpz_t v, THInt& x) {
  // Gives one byte of headroom over the bit length. mpz_export writes nothing for zero, so a
  // single zero byte takes its place.
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  std::size_t count = 0;
  mpz_export(bytes.data(), &count, 1, 1, 1, 0, v);
  bytes.resize(std::max<std::size_t>(count, 1));
  if (count == 0) bytes[0] = 0;
  BytesToHInt(bytes, x);
  if (mpz_sgn(v) < 0) HIntNegate(x);
}

::testing::AssertionResult Same(const THInt& x, const mpz_t expected) {
  // The normal form: Number[0] holds the limb count, the top limb is non-zero when there are
  // several, and zero carries a positive sign.
  if (!x.HasValue() || x.Number[0] != static_cast<int64_t>(x.LimbCount()) ||
      (x.LimbCount() > 1 && x.Number[x.LimbCount()] == 0) || (x.IsZero() && x.Sign != TSign::positive)) {
    return ::testing::AssertionFailure() << "not in normal form";
  }
  TMpz got;
  ToMpz(x, got.v);
  if (mpz_cmp(got.v, expected) != 0) {
    // mpz_get_str with a null buffer allocates the text, and free releases it.
    std::unique_ptr<char, void (*)(void*)> g(mpz_get_str(nullptr, 10, got.v), free),
        e(mpz_get_str(nullptr, 10, expected), free);
    return ::testing::AssertionFailure() << g.get() << " != " << e.get();
  }
  return ::testing::AssertionSuccess();
}

class TRandomValues {
 public:
  // Sizes at the limb and word boundaries.
  static constexpr int kSizes[] = {1,   2,   30,  31,  32,  33,   61,   62,   63,  64,
                                   65,  93,  96,  124, 127, 128,  155,  186,  192, 255,
                                   256, 257, 310, 511, 512, 1023, 1024, 1054, 2048};
  // Draws exactly bits bits with the top one set. One call in seven clears a random bit. That bit
  // may be the top one, giving a smaller value, or zero for a one-bit size.
  void Value(int bits, bool allowNegative, mpz_t out) {
    mpz_urandomb(out, state_, static_cast<mp_bitcnt_t>(bits));
    mpz_setbit(out, static_cast<mp_bitcnt_t>(bits - 1));
    if (rng_() % 7 == 0) mpz_clrbit(out, static_cast<mp_bitcnt_t>(rng_() % bits));
    if (allowNegative && rng_() % 2) mpz_neg(out, out);
  }
  int Size() { return kSizes[rng_() % std::size(kSizes)]; }
  // Fixed seeds make every run draw the same values.
  TRandomValues() {
    gmp_randinit_mt(state_);
    gmp_randseed_ui(state_, 31);
  }
  ~TRandomValues() { gmp_randclear(state_); }

 private:
  gmp_randstate_t state_;
  std::mt19937 rng_{62};
};

TEST(LIntLibAgainstGmp, TextsAndBytes) {
  TRandomValues rnd;
  TMpz v, back;
  for (int i = 0; i < 400; ++i) {
    rnd.Value(rnd.Size(), true, v.v);
    std::unique_ptr<char, void (*)(void*)> dec(mpz_get_str(nullptr, 10, v.v), free);
    THInt x;
    DecStrToHInt(dec.get(), x);
    ASSERT_TRUE(Same(x, v.v)) << dec.get();
    TMpz magnitude;
    mpz_abs(magnitude.v, v.v);
    std::unique_ptr<char, void (*)(void*)> bin(mpz_get_str(nullptr, 2, magnitude.v), free);
    // The binary text is compared with the magnitude, so HIntToBinStr leaves out the sign. The
    // radix-64 and byte round trips below also come back as magnitudes.
    ASSERT_EQ(HIntToBinStr(x), bin.get());
    THInt y;
    BinStrToHInt(bin.get(), y);
    ASSERT_TRUE(Same(y, magnitude.v));
    Radix64StrToHInt(HIntToRadix64Str(x), y);
    ASSERT_TRUE(Same(y, magnitude.v));
    ByteStrToHInt(HIntToByteStr(x), y);
    ASSERT_TRUE(Same(y, magnitude.v));
  }
}

TEST(LIntLibAgainstGmp, Arithmetic) {
  TRandomValues rnd;
  TMpz a, b, q, r, e;
  for (int i = 0; i < 1500; ++i) {
    rnd.Value(rnd.Size(), true, a.v);
    rnd.Value(rnd.Size(), true, b.v);
    THInt x, y, z, w;
    FromMpz(a.v, x);
    FromMpz(b.v, y);
    HIntAdd(x, y, z);
    mpz_add(e.v, a.v, b.v);
    ASSERT_TRUE(Same(z, e.v));
    HIntSub(x, y, z);
    mpz_sub(e.v, a.v, b.v);
    ASSERT_TRUE(Same(z, e.v));
    HIntMul(x, y, z);
    mpz_mul(e.v, a.v, b.v);
    ASSERT_TRUE(Same(z, e.v));
    HIntSqr(x, z);
    mpz_mul(e.v, a.v, a.v);
    ASSERT_TRUE(Same(z, e.v));
    if (mpz_sgn(b.v) == 0) {
      // Division by zero must throw, and the comparison and gcd checks are then skipped for this
      // pair.
      ASSERT_THROW(HIntDivMod(x, y, z, w), EDivByZero);
      continue;
    }
    // Euclidean division: r = a mod |b| in 0..|b|-1, q = (a - r) / b.
    HIntDivMod(x, y, z, w);
    // mpz_mod is never negative. For a = -7 and b = 2, r = 1 and q = -4. For a = 7 and b = -2, r =
    // 1 and q = -3.
    mpz_mod(r.v, a.v, b.v);
    mpz_sub(q.v, a.v, r.v);
    mpz_divexact(q.v, q.v, b.v);
    ASSERT_TRUE(Same(z, q.v));
    ASSERT_TRUE(Same(w, r.v));
    const int expected = mpz_cmpabs(a.v, b.v);
    // HIntCompare compares magnitudes: 1 when they are equal, 2 when |a| is larger, 3 when it is
    // smaller.
    ASSERT_EQ(HIntCompare(x, y), expected == 0 ? 1 : expected > 0 ? 2 : 3);
    HIntGcd(x, y, z);
    mpz_gcd(e.v, a.v, b.v);
    ASSERT_TRUE(Same(z, e.v));
  }
}

TEST(LIntLibAgainstGmp, PowModAndInverse) {
  TRandomValues rnd;
  TMpz a, ex, m, e;
  for (int i = 0; i < 300; ++i) {
    const int mbits = rnd.Size();
    rnd.Value(rnd.Size(), true, a.v);
    // Every tenth exponent has one bit, so it is 1, 0 or -1.
    rnd.Value(i % 10 == 0 ? 1 : rnd.Size(), true, ex.v);
    rnd.Value(mbits, false, m.v);
    // Odd and even moduli alternate.
    if (i % 2)
      mpz_setbit(m.v, 0);
    else
      mpz_clrbit(m.v, 0);
    // Moduli 0 and 1 are skipped.
    if (mpz_cmp_ui(m.v, 2) < 0) continue;
    THInt x, y, mm, z;
    FromMpz(a.v, x);
    FromMpz(ex.v, y);
    FromMpz(m.v, mm);
    HIntPowMod(x, y, mm, z);
    TMpz absE;
    mpz_abs(absE.v, ex.v);
    // The expected power uses |exponent|, so a negative exponent must act like its absolute value.
    mpz_powm(e.v, a.v, absE.v, m.v);
    ASSERT_TRUE(Same(z, e.v)) << "modulus bits " << mbits;
    // inv starts at 2 and must stay 2 when a has no inverse mod m.
    THInt inv = HIntTwo();
    HIntInvMod(x, mm, inv);
    if (mpz_invert(e.v, a.v, m.v)) {
      ASSERT_TRUE(Same(inv, e.v));
    } else {
      TMpz two;
      mpz_set_ui(two.v, 2);
      ASSERT_TRUE(Same(inv, two.v));  // untouched
    }
  }
}

// Both Montgomery word sizes, whichever this build uses for HIntPowMod.
TEST(LIntLibAgainstGmp, MontgomeryKernelsOfBothWordSizes) {
  TRandomValues rnd;
  TMpz a, ex, m, e, r2;
  for (int i = 0; i < 200; ++i) {
    rnd.Value(rnd.Size(), false, m.v);
    mpz_setbit(m.v, 0);
    // The kernels get an odd modulus of at least 3 and a base already reduced below it.
    if (mpz_cmp_ui(m.v, 3) < 0) continue;
    rnd.Value(rnd.Size(), false, a.v);
    mpz_mod(a.v, a.v, m.v);
    rnd.Value(rnd.Size(), false, ex.v);
    mpz_powm(e.v, a.v, ex.v, m.v);
    THInt x, y, mm, rr;
    FromMpz(a.v, x);
    FromMpz(ex.v, y);
    FromMpz(m.v, mm);
    // Skips Number[0], the limb count, and passes only the limbs themselves.
    auto limbs = [](const THInt& v) { return detail::TLimbs{v.Number.data() + 1, v.LimbCount()}; };
    for (int wordBits : {32, 64}) {
      // words = ceil(modulus bits / wordBits), and r2 = 2^(2*wordBits*words) mod m. For example, a
      // 65-bit modulus with 64-bit words gives words 2 and r2 = 2^256 mod m.
      const std::size_t words = (mpz_sizeinbase(m.v, 2) + wordBits - 1) / wordBits;
      mpz_set_ui(r2.v, 0);
      mpz_setbit(r2.v, 2 * wordBits * words);
      mpz_mod(r2.v, r2.v, m.v);
      FromMpz(r2.v, rr);
      TLimbArray out;
      if (wordBits == 32) {
        detail::MontgomeryPowMod<uint32_t>(limbs(x), limbs(y), limbs(mm), limbs(rr), out);
      } else {
        detail::MontgomeryPowMod<uint64_t>(limbs(x), limbs(y), limbs(mm), limbs(rr), out);
      }
      THInt result;
      // The kernel's output becomes the whole Number. Same therefore also checks that it carries
      // its count and has no top zero limb.
      result.Number = std::move(out);
      ASSERT_TRUE(Same(result, e.v)) << wordBits;
    }
  }
}

TEST(LIntLibAgainstGmp, GeneratorStep) {
  TRandomValues rnd;
  TMpz a, e, mod;
  mpz_set_ui(mod.v, 0);
  mpz_setbit(mod.v, 48);
  for (int i = 0; i < 300; ++i) {
    rnd.Value(rnd.Size(), true, a.v);
    // The expected step is a times 44485709377909, reduced mod 2^48 to a value in 0..2^48-1, even
    // for negative a.
    mpz_mul_ui(e.v, a.v, 44485709377909ul);
    mpz_mod(e.v, e.v, mod.v);
    THInt x, z;
    FromMpz(a.v, x);
    HIntNextRandom(x, z);
    ASSERT_TRUE(Same(z, e.v));
  }
}

TEST(LIntLibAgainstGmp, DomainParametersArePrime) {
  TMpz p, q;
  ToMpz(OTPCrypto().P(), p.v);
  ToMpz(OTPCrypto().Q(), q.v);
  // mpz_probab_prime_p with 50 rounds returns 0 only for composites.
  EXPECT_GT(mpz_probab_prime_p(p.v, 50), 0);
  EXPECT_GT(mpz_probab_prime_p(q.v, 50), 0);
}

}  // namespace
