/*
 * Signed long integers are held in THInt as a Number vector, whose cell 0 holds the limb count and
 * whose later cells hold 31-bit limbs, least significant first, with a separate Sign. Public
 * operations check inputs through Mag, do the work on unsigned magnitudes in local helpers (add,
 * subtract, schoolbook multiply and square, Knuth long division), and end in Finish, which trims
 * top zero limbs, writes the count and makes zero positive. Built on these are reduction with
 * non-negative results, exponentiation that sends odd moduli to a Montgomery routine, gcd,
 * inverse, a 48-bit step, conversions to decimal, binary, byte and radix-64 texts, and wiping.
 */
#include "LIntLib.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "lint_montgomery.h"

namespace otp {

// Writes through a volatile pointer one byte at a time, so the compiler cannot drop the stores as
// dead, even when the memory is freed straight after.
void SecureZero(void* data, std::size_t n) noexcept {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (n--) *p++ = 0;
}

namespace {

using detail::TLimbs;
// One more than the largest limb value; the quotient estimate in DivModMag must stay below it.
constexpr int64_t kBase = int64_t{1} << kLimbBits;

// ---- Magnitudes -----------------------------------------------------------------------------------
// Inside this file a magnitude is a TLimbs view of an input, or a limb array being built: a TLimbArray
// whose cell 0 is reserved for the count and cells 1..n hold the limbs.

TLimbs Mag(const THInt& x) {
  // Rejects a value with no limbs and one whose count cell disagrees with the vector's length, so
  // every helper below can trust n.
  if (!x.HasValue() || x.Number[0] != static_cast<int64_t>(x.Number.size() - 1)) {
    throw ELIntError("Long integer holds no value");
  }
  return {x.Number.data() + 1, x.Number.size() - 1};
}

// n zero limbs plus the count cell.
TLimbArray NewLimbs(std::size_t n) { return TLimbArray(n + 1, 0); }

// Trims zero top limbs, sets the count and moves the array into x; a zero result is positive.
void Finish(TLimbArray&& limbs, bool negative, THInt& x) {
  std::size_t n = limbs.size() - 1;
  while (n > 1 && limbs[n] == 0) --n;
  limbs.resize(n + 1);
  limbs[0] = static_cast<int64_t>(n);
  // A zero result keeps one zero limb and is stored positive, so Finish never yields a negative
  // zero.
  const bool zero = n == 1 && limbs[1] == 0;
  x.Number = std::move(limbs);
  x.Sign = negative && !zero ? TSign::negative : TSign::positive;
}

// Three 31-bit limbs cover all 64 bits of v; for example, 2^40 lands in limb 1 as 2^9.
void SetSmall(uint64_t v, THInt& x) {
  TLimbArray r = NewLimbs(3);
  for (int i = 1; i <= 3; ++i, v >>= kLimbBits) r[i] = static_cast<int64_t>(v) & kLimbMask;
  Finish(std::move(r), false, x);
}

// Never below one limb, so zero is a single zero limb.
std::size_t Trimmed(TLimbs a) {
  std::size_t n = a.n;
  while (n > 1 && a.p[n - 1] == 0) --n;
  return n;
}

bool IsZeroMag(TLimbs a) { return Trimmed(a) == 1 && a.p[0] == 0; }

// Zero has bit length 0. Otherwise it is the full lower limbs plus the top limb's width; for
// example, limbs {5, 1} give 31 + 1 = 32.
std::size_t BitLength(TLimbs a) {
  const std::size_t n = Trimmed(a);
  if (a.p[n - 1] == 0) return 0;
  return (n - 1) * kLimbBits + static_cast<std::size_t>(std::bit_width(static_cast<uint64_t>(a.p[n - 1])));
}

// Trimmed lengths are compared first, so zero top limbs in either input do not decide the result;
// then limbs are compared from the top down.
int CompareMag(TLimbs a, TLimbs b) {
  const std::size_t na = Trimmed(a), nb = Trimmed(b);
  if (na != nb) return na > nb ? 1 : -1;
  for (std::size_t i = na; i-- > 0;) {
    if (a.p[i] != b.p[i]) return a.p[i] > b.p[i] ? 1 : -1;
  }
  return 0;
}

// Swaps so that a is the longer input. The result gets one extra limb for the last carry, which
// Finish trims when it is zero.
TLimbArray AddMag(TLimbs a, TLimbs b) {
  if (a.n < b.n) std::swap(a, b);
  TLimbArray r = NewLimbs(a.n + 1);
  int64_t carry = 0;
  for (std::size_t i = 0; i < a.n; ++i) {
    const int64_t s = a.p[i] + (i < b.n ? b.p[i] : 0) + carry;
    r[i + 1] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
  r[a.n + 1] = carry;
  return r;
}

// a - b for a >= b.
TLimbArray SubMag(TLimbs a, TLimbs b) {
  TLimbArray r = NewLimbs(a.n);
  int64_t borrow = 0;
  for (std::size_t i = 0; i < a.n; ++i) {
    const int64_t d = a.p[i] - (i < b.n ? b.p[i] : 0) - borrow;
    r[i + 1] = d & kLimbMask;
    // A negative d masked to 31 bits equals d + 2^31, and one is borrowed from the next limb; with
    // a >= b nothing is left to borrow after the top limb.
    borrow = d < 0 ? 1 : 0;
  }
  return r;
}

// Each limb product is below 2^62, so adding a limb and a carry still fits in int64. Zero limbs of
// a are skipped, since they add nothing.
TLimbArray MulMag(TLimbs a, TLimbs b) {
  a.n = Trimmed(a);
  b.n = Trimmed(b);
  TLimbArray r = NewLimbs(a.n + b.n);
  int64_t* t = r.data() + 1;
  for (std::size_t i = 0; i < a.n; ++i) {
    const int64_t ai = a.p[i];
    if (ai == 0) continue;
    int64_t carry = 0;
    for (std::size_t j = 0; j < b.n; ++j) {
      const int64_t s = t[i + j] + ai * b.p[j] + carry;
      t[i + j] = s & kLimbMask;
      carry = s >> kLimbBits;
    }
    // No earlier row reaches this cell, so it is still zero and can be assigned rather than added
    // to.
    t[i + b.n] = carry;
  }
  return r;
}

// Each cross product once, doubled, plus the squares of the limbs.
TLimbArray SqrMag(TLimbs a) {
  a.n = Trimmed(a);
  TLimbArray r = NewLimbs(2 * a.n);
  int64_t* t = r.data() + 1;
  for (std::size_t i = 0; i + 1 < a.n; ++i) {
    int64_t carry = 0;
    for (std::size_t j = i + 1; j < a.n; ++j) {
      const int64_t s = t[i + j] + a.p[i] * a.p[j] + carry;
      t[i + j] = s & kLimbMask;
      carry = s >> kLimbBits;
    }
    t[i + a.n] = carry;
  }
  int64_t carry = 0;
  for (std::size_t i = 0; i < 2 * a.n; ++i) {
    // Doubling and squares share one carry pass, with a_k squared added at position 2k. For a =
    // {3, 1}, the cross product 3 sits at t[1] and doubles to 6, giving t = {9, 6, 1}, which is (3
    // + 2^31)^2.
    const int64_t s = (t[i] << 1) + carry + (i % 2 == 0 ? a.p[i / 2] * a.p[i / 2] : 0);
    t[i] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
  return r;
}

// Long division of magnitudes (Knuth's algorithm D on 31-bit limbs): q and r receive limb arrays.
void DivModMag(TLimbs a, TLimbs b, TLimbArray* q, TLimbArray* r) {
  // Trimming guarantees that b's top limb is nonzero, which the normalising shift needs.
  a.n = Trimmed(a);
  b.n = Trimmed(b);
  if (IsZeroMag(b)) throw EDivByZero("Division by zero");
  // When |a| < |b|, the quotient is 0 and the remainder is a itself.
  if (CompareMag(a, b) < 0) {
    if (q) *q = NewLimbs(1);
    if (r) {
      *r = NewLimbs(a.n);
      std::copy(a.p, a.p + a.n, r->begin() + 1);
    }
    return;
  }
  // Short division from the top limb. rem < d < 2^31 keeps cur within 62 bits. For example, 2^31
  // (limbs {0, 1}) divided by 3: cur 1 gives q 0 rem 1, then cur 2^31 gives q 715827882 rem 2.
  if (b.n == 1) {
    const int64_t d = b.p[0];
    TLimbArray qq = NewLimbs(a.n);
    int64_t rem = 0;
    for (std::size_t i = a.n; i-- > 0;) {
      const int64_t cur = (rem << kLimbBits) | a.p[i];
      qq[i + 1] = cur / d;
      rem = cur % d;
    }
    if (q) *q = std::move(qq);
    if (r) {
      *r = NewLimbs(1);
      (*r)[1] = rem;
    }
    return;
  }
  // Here n >= 2, and the quotient has m + 1 limbs.
  const std::size_t n = b.n, m = a.n - b.n;
  // Normalise so that the divisor's top limb has its bit 30 set.
  const int shift = kLimbBits - std::bit_width(static_cast<uint64_t>(b.p[n - 1]));
  // un holds one limb more than a, to receive the bits shifted out of a's top limb. With shift 0
  // the shifted-in parts are 0, because limbs stay below 2^31.
  TLimbArray vn(n, 0), un(a.n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    vn[i] = ((b.p[i] << shift) & kLimbMask) | (i > 0 ? b.p[i - 1] >> (kLimbBits - shift) : 0);
  }
  un[a.n] = a.p[a.n - 1] >> (kLimbBits - shift);
  for (std::size_t i = a.n; i-- > 0;) {
    un[i] = ((a.p[i] << shift) & kLimbMask) | (i > 0 ? a.p[i - 1] >> (kLimbBits - shift) : 0);
  }
  TLimbArray qq = NewLimbs(m + 1);
  // vNext exists because n >= 2; the two top limbs feed the test that corrects qhat.
  const int64_t vTop = vn[n - 1], vNext = vn[n - 2];
  for (std::size_t j = m + 1; j-- > 0;) {
    const int64_t num = (un[j + n] << kLimbBits) | un[j + n - 1];
    int64_t qhat = num / vTop, rhat = num % vTop;
    // Lowers the estimate while it reaches the base or the next limb shows it is too big. Once
    // rhat reaches the base, the loop stops.
    while (qhat >= kBase || qhat * vNext > ((rhat << kLimbBits) | un[j + n - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat >= kBase) break;
    }
    // Subtracts qhat times the divisor from the window un[j..j+n], carrying the product's high
    // part and the borrow separately.
    int64_t borrow = 0, carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int64_t p = qhat * vn[i] + carry;
      carry = p >> kLimbBits;
      const int64_t d = un[i + j] - (p & kLimbMask) - borrow;
      un[i + j] = d & kLimbMask;
      borrow = d < 0 ? 1 : 0;
    }
    const int64_t top = un[j + n] - carry - borrow;
    if (top < 0) {  // qhat was one too large: add the divisor back
      --qhat;
      int64_t c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const int64_t s = un[i + j] + vn[i] + c;
        un[i + j] = s & kLimbMask;
        c = s >> kLimbBits;
      }
      // The carry out of the add-back cancels the negative top, leaving a limb within range.
      un[j + n] = (top + c) & kLimbMask;
    } else {
      un[j + n] = top;
    }
    qq[j + 1] = qhat;
  }
  if (q) *q = std::move(qq);
  if (r) {
    // The remainder is the low n limbs of un, shifted back right by the normalising shift.
    TLimbArray rr = NewLimbs(n);
    for (std::size_t i = 0; i < n; ++i) {
      rr[i + 1] = (un[i] >> shift) | ((un[i + 1] << (kLimbBits - shift)) & kLimbMask);
    }
    *r = std::move(rr);
  }
}

// Skips the count cell of a built array.
TLimbs View(const TLimbArray& limbs) { return {limbs.data() + 1, limbs.size() - 1}; }

// r := a mod |m| as a non-negative limb array.
TLimbArray ModMag(const THInt& a, TLimbs m) {
  TLimbArray r;
  DivModMag(Mag(a), m, nullptr, &r);
  // For -7 mod 3, DivModMag gives 1, so the result is 3 - 1 = 2; a zero remainder stays 0.
  if (a.IsNegative() && !IsZeroMag(View(r))) r = SubMag(m, View(r));
  return r;
}

// ---- Bit and byte forms ------------------------------------------------------------------------------

// Bits [pos, pos + 8) of a magnitude.
uint8_t ByteAt(TLimbs a, std::size_t pos) {
  // A byte can straddle two limbs, since 31 is not a multiple of 8. At pos 24 it takes bits 24..30
  // of limb 0 and bit 0 of limb 1, moved up by 7. Bits past the top read as 0.
  const std::size_t limb = pos / kLimbBits, off = pos % kLimbBits;
  uint64_t v = limb < a.n ? static_cast<uint64_t>(a.p[limb]) >> off : 0;
  if (off + 8 > static_cast<std::size_t>(kLimbBits) && limb + 1 < a.n) {
    v |= static_cast<uint64_t>(a.p[limb + 1]) << (kLimbBits - off);
  }
  return static_cast<uint8_t>(v);
}

template <class TOut>
TOut MagToBytes(const THInt& x) {
  const TLimbs a = Mag(x);
  // Uses the fewest big-endian bytes, but at least one, so zero becomes a single zero byte; the
  // sign is not encoded.
  const std::size_t count = std::max<std::size_t>(1, (BitLength(a) + 7) / 8);
  TOut out(count, 0);
  for (std::size_t i = 0; i < count; ++i)
    out[count - 1 - i] = static_cast<typename TOut::value_type>(ByteAt(a, 8 * i));
  return out;
}

// The last byte is least significant. Byte k is ORed in at bit 8k, and spills into the next limb
// when it crosses a 31-bit boundary.
void BytesToMag(const uint8_t* bytes, std::size_t size, THInt& x) {
  if (size == 0) throw EConvertError("Empty byte string cannot be converted to a long integer");
  TLimbArray r = NewLimbs((size * 8 + kLimbBits - 1) / kLimbBits);
  std::size_t bit = 0;
  for (std::size_t i = size; i-- > 0; bit += 8) {
    const uint64_t v = bytes[i];
    const std::size_t limb = bit / kLimbBits, off = bit % kLimbBits;
    r[limb + 1] |= static_cast<int64_t>((v << off) & static_cast<uint64_t>(kLimbMask));
    if (off + 8 > static_cast<std::size_t>(kLimbBits))
      r[limb + 2] |= static_cast<int64_t>(v >> (kLimbBits - off));
  }
  Finish(std::move(r), false, x);
}

// Gives -1 for any character outside the alphabet; Radix64StrToHInt skips such characters.
int Radix64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// 64 symbols plus the terminating zero.
const char kRadix64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built once, on first use, and shared as a const reference; HIntOne and HIntTwo work the same
// way.
const THInt& HIntZero() {
  static const THInt value = [] {
    THInt x;
    SetSmall(0, x);
    return x;
  }();
  return value;
}

const THInt& HIntOne() {
  static const THInt value = [] {
    THInt x;
    SetSmall(1, x);
    return x;
  }();
  return value;
}

const THInt& HIntTwo() {
  static const THInt value = [] {
    THInt x;
    SetSmall(2, x);
    return x;
  }();
  return value;
}

// ---- Texts ---------------------------------------------------------------------------------------------

void DecStrToHInt(std::string_view text, THInt& x) {
  // Drops leading characters that are neither digits nor '-', keeping at least one. Then it takes
  // an optional minus and strips leading zeros down to one digit; anything left that is not a
  // digit throws.
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (text.size() > 1 && text.front() != '-' && !isDigit(text.front())) text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  while (text.size() >= 2 && text.front() == '0') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  // Nine digits at a time: value := value * 10^9 + group.
  TLimbArray r = NewLimbs(text.size() / 9 + 2);
  // The number of limbs in use, starting from a single zero limb.
  std::size_t used = 1;
  // The first group takes the leftover digits, so every later group has nine: 13 digits give a
  // group of 4, then one of 9.
  std::size_t first = text.size() % 9 == 0 ? 9 : text.size() % 9;
  for (std::size_t pos = 0; pos < text.size(); pos += first, first = 9) {
    int64_t group = 0, factor = 1;
    // factor ends as 10 raised to the group's length, the multiplier that makes room for the
    // group.
    for (std::size_t i = pos; i < pos + first; ++i, factor *= 10) group = group * 10 + (text[i] - '0');
    int64_t carry = group;
    // factor is at most 10^9 < 2^30, so a limb times factor plus carry fits in int64.
    for (std::size_t i = 1; i <= used; ++i) {
      const int64_t s = r[i] * factor + carry;
      r[i] = s & kLimbMask;
      carry = s >> kLimbBits;
    }
    while (carry != 0) {
      r[++used] = carry & kLimbMask;
      carry >>= kLimbBits;
    }
  }
  // An input of "-0" ends as positive zero through Finish.
  Finish(std::move(r), negative, x);
}

// Most significant bit first, with no sign; zero gives "0".
std::string HIntToBinStr(const THInt& x) {
  const TLimbs a = Mag(x);
  const std::size_t bits = BitLength(a);
  if (bits == 0) return "0";
  std::string s(bits, '0');
  for (std::size_t i = 0; i < bits; ++i) {
    if ((a.p[i / kLimbBits] >> (i % kLimbBits)) & 1) s[bits - 1 - i] = '1';
  }
  return s;
}

// Any character other than '1' is a zero bit. Empty text gives zero, and the result is never
// negative.
void BinStrToHInt(std::string_view text, THInt& x) {
  TLimbArray r = NewLimbs(std::max<std::size_t>(1, (text.size() + kLimbBits - 1) / kLimbBits));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[text.size() - 1 - i] == '1') r[i / kLimbBits + 1] |= int64_t{1} << (i % kLimbBits);
  }
  Finish(std::move(r), false, x);
}

std::string HIntToByteStr(const THInt& x) { return MagToBytes<std::string>(x); }

void ByteStrToHInt(std::string_view bytes, THInt& x) {
  BytesToMag(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), x);
}

std::vector<uint8_t> HIntToBytes(const THInt& x) { return MagToBytes<std::vector<uint8_t>>(x); }

void BytesToHInt(std::span<const uint8_t> bytes, THInt& x) { BytesToMag(bytes.data(), bytes.size(), x); }

// Reads the big-endian bytes six bits at a time and pads the last symbol with zero bits; no
// padding character is added. For example, byte 0xFF gives '/' for its top six bits and 'w' for
// its last two bits followed by four zeros.
std::string HIntToRadix64Str(const THInt& x) {
  const std::string bytes = HIntToByteStr(x);
  std::string out;
  out.reserve((bytes.size() * 8 + 5) / 6);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kRadix64Alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kRadix64Alphabet[(acc << (6 - bits)) & 63];
  return out;
}

// Characters outside the alphabet are skipped, and leftover bits short of a byte are dropped. Text
// with no usable symbols yields no bytes, which ByteStrToHInt rejects with EConvertError.
void Radix64StrToHInt(std::string_view text, THInt& x) {
  std::string bytes;
  bytes.reserve(text.size() * 6 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Radix64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  ByteStrToHInt(bytes, x);
}

// ---- Sign and comparison -------------------------------------------------------------------------------

void HIntAssign(const THInt& a, THInt& x) {
  // Mag validates the source before it is copied.
  if (&a == &x) return;
  Mag(a);
  x.Number = a.Number;
  x.Sign = a.Sign;
}

void HIntAbs(THInt& x) { x.Sign = TSign::positive; }

void HIntNegate(THInt& x) { x.Sign = x.Sign == TSign::positive ? TSign::negative : TSign::positive; }

// Compares magnitudes only, returning 1 when they are equal, 2 when |a| is larger and 3 when it is
// smaller.
int HIntCompare(const THInt& a, const THInt& b) {
  const int c = CompareMag(Mag(a), Mag(b));
  return c == 0 ? 1 : c > 0 ? 2 : 3;
}

// ---- Arithmetic ----------------------------------------------------------------------------------------

namespace {

// bNegative is the sign that b is added with, so subtraction reuses this function. With equal
// signs the magnitudes add. Otherwise the smaller is taken from the larger, and the result takes
// the larger one's sign; for example, -5 + 3 gives 2 with a's sign, so -2.
void SignedAdd(const THInt& a, const THInt& b, bool bNegative, THInt& c) {
  const TLimbs ma = Mag(a), mb = Mag(b);
  const bool aNegative = a.IsNegative();
  if (aNegative == bNegative) {
    Finish(AddMag(ma, mb), aNegative, c);
  } else if (CompareMag(ma, mb) >= 0) {
    Finish(SubMag(ma, mb), aNegative, c);
  } else {
    Finish(SubMag(mb, ma), bNegative, c);
  }
}

}  // namespace

void HIntAdd(const THInt& a, const THInt& b, THInt& c) { SignedAdd(a, b, b.IsNegative(), c); }

// Adds b with the opposite sign; a zero b is added as positive.
void HIntSub(const THInt& a, const THInt& b, THInt& c) { SignedAdd(a, b, !b.IsNegative() && !b.IsZero(), c); }

// The sign is the xor of the input signs; Finish makes a zero product positive.
void HIntMul(const THInt& a, const THInt& b, THInt& c) {
  const bool negative = a.IsNegative() != b.IsNegative();
  Finish(MulMag(Mag(a), Mag(b)), negative, c);
}

void HIntSqr(const THInt& a, THInt& c) { Finish(SqrMag(Mag(a)), false, c); }

// Gives a Euclidean result. For a = -7, b = 2, the magnitudes give q 3 and r 1; since a is
// negative, r becomes 2 - 1 = 1 and q becomes 4, negated to -4, and -4 * 2 + 1 = -7. The remainder
// is never negative.
void HIntDivMod(const THInt& a, const THInt& b, THInt& q, THInt& r) {
  const TLimbs mb = Mag(b);
  TLimbArray qq, rr;
  DivModMag(Mag(a), mb, &qq, &rr);
  const bool aNegative = a.IsNegative(), bNegative = b.IsNegative();
  if (aNegative && !IsZeroMag(View(rr))) {
    // Euclidean: the remainder becomes |b| - R and the quotient's magnitude grows by one.
    rr = SubMag(mb, View(rr));
    const int64_t one[1] = {1};
    qq = AddMag(View(qq), {one, 1});
  }
  Finish(std::move(qq), aNegative != bNegative, q);
  Finish(std::move(rr), false, r);
}

// The result lies in [0, |m|); a zero m throws inside DivModMag.
void HIntMod(const THInt& a, const THInt& m, THInt& r) { Finish(ModMag(a, Mag(m)), false, r); }

void HIntAddMod(const THInt& a, const THInt& b, const THInt& m, THInt& r) {
  THInt sum;
  HIntAdd(a, b, sum);
  HIntMod(sum, m, r);
}

void HIntMulMod(const THInt& a, const THInt& b, const THInt& m, THInt& r) {
  THInt product;
  HIntMul(a, b, product);
  HIntMod(product, m, r);
}

void HIntSqrMod(const THInt& a, const THInt& m, THInt& r) {
  THInt square;
  HIntSqr(a, square);
  HIntMod(square, m, r);
}

// A zero modulus throws, and odd moduli go to the Montgomery routine. Only the exponent's
// magnitude is read.
void HIntPowMod(const THInt& a, const THInt& e, const THInt& m, THInt& r) {
  const TLimbs mm = Mag(m);
  if (IsZeroMag(mm)) throw EDivByZero("Division by zero");
  if (mm.p[0] & 1) {
    HIntPowModOdd(a, e, m, r);
    return;
  }
  // Even modulus: left-to-right square and multiply with full reductions.
  const TLimbs me = Mag(e);
  const TLimbArray base = ModMag(a, mm);
  TLimbArray acc = NewLimbs(1);
  acc[1] = 1;
  // Each bit squares and reduces, then multiplies by base when the bit is set. For e = 5 (binary
  // 101), acc runs 1 → base → base^2 → base^5. A zero exponent leaves 1.
  for (std::size_t bit = BitLength(me); bit-- > 0;) {
    DivModMag(View(SqrMag(View(acc))), mm, nullptr, &acc);
    if ((me.p[bit / kLimbBits] >> (bit % kLimbBits)) & 1)
      DivModMag(View(MulMag(View(acc), View(base))), mm, nullptr, &acc);
  }
  Finish(std::move(acc), false, r);
}

// An even modulus throws; modulo 1 every result is 0.
void HIntPowModOdd(const THInt& a, const THInt& e, const THInt& m, THInt& r) {
  const TLimbs mm = Mag(m), me = Mag(e);
  if ((mm.p[0] & 1) == 0) throw ELIntError("Montgomery exponentiation needs an odd modulus");
  TLimbArray base = ModMag(a, mm);
  if (Trimmed(mm) == 1 && mm.p[0] == 1) {  // everything is 0 modulo 1
    Finish(NewLimbs(1), false, r);
    return;
  }
  // R^2 mod m for R = 2^(w*k), w the Montgomery word size and k the words of m.
  constexpr std::size_t kWordBits = sizeof(detail::TMontWord) * 8;
  // For example, with 32-bit words a 100-bit m takes 4 words, so rBits = 256 and power is the
  // single bit at limb 8, position 8, since 8 * 31 + 8 = 256.
  const std::size_t rBits = 2 * kWordBits * ((BitLength(mm) + kWordBits - 1) / kWordBits);
  TLimbArray power = NewLimbs(rBits / kLimbBits + 1);
  power[rBits / kLimbBits + 1] = int64_t{1} << (rBits % kLimbBits);
  TLimbArray r2;
  DivModMag(View(power), mm, nullptr, &r2);
  TLimbArray out;
  // The routine takes R^2 mod m; its output array goes straight into r, which is marked positive.
  detail::MontgomeryPowMod<detail::TMontWord>(View(base), me, mm, View(r2), out);
  r.Number = std::move(out);
  r.Sign = TSign::positive;
}

// Euclid on magnitudes. Each copy starts at p - 1, so it carries the count cell and is already a
// count-prefixed array. gcd(a, 0) is |a|, and signs are dropped.
void HIntGcd(const THInt& a, const THInt& b, THInt& g) {
  const TLimbs ma = Mag(a), mb = Mag(b);
  TLimbArray x(ma.p - 1, ma.p + ma.n), y(mb.p - 1, mb.p + mb.n);
  while (!IsZeroMag(View(y))) {
    TLimbArray rem;
    DivModMag(View(x), View(y), nullptr, &rem);
    x = std::move(y);
    y = std::move(rem);
  }
  Finish(std::move(x), false, g);
}

void HIntInvMod(const THInt& a, const THInt& m, THInt& x) {
  const TLimbs mm = Mag(m);
  if (IsZeroMag(mm)) throw EDivByZero("Division by zero");
  THInt modulus, r0, r1, x0, x1, q, rem, t, next;
  // A positive copy of |m|, so a negative m acts as its magnitude.
  Finish(TLimbArray(mm.p - 1, mm.p + mm.n), false, modulus);
  HIntMod(a, modulus, r1);
  HIntAssign(modulus, r0);
  SetSmall(0, x0);
  SetSmall(1, x1);
  // Extended Euclid on (m, a mod m): x_i * a = r_i (mod m).
  while (!r1.IsZero()) {
    HIntDivMod(r0, r1, q, rem);
    HIntMul(x1, q, t);
    HIntSub(x0, t, next);
    r0 = std::move(r1);
    r1 = std::move(rem);
    x0 = std::move(x1);
    x1 = std::move(next);
  }
  if (!(r0.LimbCount() == 1 && r0.Number[1] == 1)) return;  // not invertible: x unchanged
  // The last nonzero remainder is 1, so x0 times a is 1 mod m, and HIntMod brings x0 into [0, m).
  // For a = 3, m = 7, the remainders run 7, 3, 1, 0 with x values 0, 1, -2, 7; x0 = -2 gives x =
  // 5, and 3 * 5 = 15 = 1 mod 7.
  HIntMod(x0, modulus, x);
}

void HIntNextRandom(const THInt& a, THInt& x) {
  constexpr uint64_t kMultiplier = 44485709377909ull;
  constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
  const TLimbs ma = Mag(a);
  uint64_t low = 0;  // the magnitude modulo 2^48
  // Gathers up to three low limbs (93 bits), enough for the low 48 bits; missing limbs read as 0.
  for (std::size_t i = std::min<std::size_t>(ma.n, 2) + 1; i-- > 0;) {
    low = (low << kLimbBits) | (i < ma.n ? static_cast<uint64_t>(ma.p[i]) : 0);
  }
  low &= kMask48;
  // The product wraps modulo 2^64 before the mask, which still gives the product modulo 2^48,
  // since 2^48 divides 2^64.
  uint64_t v = (low * kMultiplier) & kMask48;
  if (a.IsNegative() && v != 0) v = (uint64_t{1} << 48) - v;  // the same residue of the negative value
  SetSmall(v, x);
}

// Overwrites every cell through a volatile pointer so the stores are kept, then swaps in an empty
// vector to free the storage, leaving x with no cells.
void HIntWipe(THInt& x) {
  volatile int64_t* cells = x.Number.data();
  for (std::size_t i = 0; i < x.Number.size(); ++i) cells[i] = std::numeric_limits<int64_t>::max();
  x.Sign = TSign::positive;
  TLimbArray().swap(x.Number);
}

// Frees the storage without overwriting it first.
void HIntRelease(THInt& x) { TLimbArray().swap(x.Number); }

// ---- 8-bit integer texts -------------------------------------------------------------------------------

int32_t AnsiStrToInt(std::string_view text) {
  // Accepts leading spaces, an optional sign, then '$' or '0x' for hexadecimal. Any other
  // character throws, trailing spaces included. Once the running value passes 2^32 it throws
  // early, so the int64 cannot overflow.
  const std::string_view original = text;
  auto fail = [&]() -> int32_t {
    throw EConvertError("'" + std::string(original) + "' is not a valid integer value");
  };
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return fail();
  int64_t v = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return fail();
    v = v * base + d;
    if (v > (int64_t{1} << 32)) return fail();
  }
  if (negative) v = -v;
  // For example, "$FFFFFFFF" reads 4294967295 and becomes -1, while decimal "2147483648" fails the
  // range check below.
  if (base == 16 && v > INT32_MAX && v <= UINT32_MAX) v -= int64_t{1} << 32;  // hexadecimal wraps to 32 bits
  if (v < INT32_MIN || v > INT32_MAX) return fail();
  return static_cast<int32_t>(v);
}

std::string IntToAnsiStr(int32_t value) { return std::to_string(value); }

}  // namespace otp
