// Arbitrary-precision signed integers of the one-time-password signature scheme and of the engines'
// signature and certificate formats.
//
// A THInt holds its magnitude in limbs of 31 bits, one per signed 64-bit cell, so that a product of two
// limbs plus the running carries never leaves a cell. Every operation writes its result in normal form
// (no zero top limb above the first; zero is one 0 limb with sign positive) and leaves its inputs
// unchanged; an output may be a fresh variable and may also be one of the inputs.
//
// Memory that held a limb array is zeroed before it goes back to the heap, so neither a key nor a
// nonce survives in freed memory; HIntWipe overwrites a value in place and releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"
#include "sysutilm.h"

namespace otp {

// Overwrites n bytes in a way the compiler may not drop as a dead store.
void SecureZero(void* data, std::size_t n) noexcept;

// A heap allocator that zeroes every block before releasing it.
template <class T>
struct TWipingAllocator {
  using value_type = T;
  TWipingAllocator() noexcept = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const TWipingAllocator<U>&) const noexcept {
    return true;
  }
};

enum class TSign : uint8_t { negative = 0, positive = 1 };

using TLimbArray = std::vector<int64_t, TWipingAllocator<int64_t>>;

inline constexpr int kLimbBits = 31;
inline constexpr int64_t kLimbMask = (int64_t{1} << kLimbBits) - 1;

struct THInt {
  TSign Sign = TSign::positive;
  // Cell 0: the limb count n >= 1; cells 1..n: the magnitude in base 2^31, least significant first.
  // Empty while the variable holds no value (fresh, wiped or released).
  TLimbArray Number;

  bool HasValue() const noexcept { return Number.size() >= 2; }
  std::size_t LimbCount() const noexcept { return Number.empty() ? 0 : Number.size() - 1; }
  bool IsZero() const noexcept { return Number.size() == 2 && Number[1] == 0; }
  bool IsNegative() const noexcept { return Sign == TSign::negative && !IsZero(); }
};

// The conversion errors (malformed decimal text, an empty byte string, byte array or radix-64 text).
using fnd::Exception;
using sysu::EConvertError;
// A zero divisor or modulus.
FND_DECLARE_EXCEPTION(EDivByZero, Exception);
// An input that holds no value, or an even modulus where an odd one is required.
FND_DECLARE_EXCEPTION(ELIntError, Exception);

// The constants 0, 1 and 2.
const THInt& HIntZero();
const THInt& HIntOne();
const THInt& HIntTwo();

// ---- Text, byte string and byte array forms -----------------------------------------------------------

// Decimal text: leading characters other than "-" and digits are skipped (a blank and "+" before a
// number), then an optional "-", then leading zeros; the rest must be decimal digits, else EConvertError.
void DecStrToHInt(std::string_view text, THInt& x);
// "0"/"1" text of the magnitude, most significant bit first, no leading zeros ("0" for zero).
std::string HIntToBinStr(const THInt& x);
// Characters from the end are bits of rising weight; "1" is a one bit, anything else a zero bit.
void BinStrToHInt(std::string_view text, THInt& x);
// The magnitude big-endian in the fewest bytes (zero gives one 0x00 byte).
std::string HIntToByteStr(const THInt& x);
// Big-endian magnitude, sign positive; an empty string raises EConvertError.
void ByteStrToHInt(std::string_view bytes, THInt& x);
std::vector<uint8_t> HIntToBytes(const THInt& x);
void BytesToHInt(std::span<const uint8_t> bytes, THInt& x);
// The radix-64 text of HIntToByteStr: six bits a character, most significant first, no padding.
std::string HIntToRadix64Str(const THInt& x);
// Characters outside the alphabet are skipped; a text of fewer than 8 bits raises EConvertError.
void Radix64StrToHInt(std::string_view text, THInt& x);
// The 64 characters of the radix-64 text, value 0 first. Fixed for the system (every side that reads
// its signatures and certificates uses the same order); it is the standard Base64 alphabet, so the text
// of a byte string equals its Base64 text without "=" padding.
extern const char kRadix64Alphabet[65];

// ---- Sign and comparison -------------------------------------------------------------------------------

void HIntAssign(const THInt& a, THInt& x);
void HIntAbs(THInt& x);
void HIntNegate(THInt& x);
// Magnitudes only: 1 equal, 2 a greater, 3 a smaller.
int HIntCompare(const THInt& a, const THInt& b);

// ---- Arithmetic ----------------------------------------------------------------------------------------

void HIntAdd(const THInt& a, const THInt& b, THInt& c);
void HIntSub(const THInt& a, const THInt& b, THInt& c);
void HIntMul(const THInt& a, const THInt& b, THInt& c);
void HIntSqr(const THInt& a, THInt& c);
// Euclidean division: a = q*b + r with 0 <= r < |b|. A zero b raises EDivByZero.
void HIntDivMod(const THInt& a, const THInt& b, THInt& q, THInt& r);
void HIntMod(const THInt& a, const THInt& m, THInt& r);
void HIntAddMod(const THInt& a, const THInt& b, const THInt& m, THInt& r);
void HIntMulMod(const THInt& a, const THInt& b, const THInt& m, THInt& r);
void HIntSqrMod(const THInt& a, const THInt& m, THInt& r);
// a^|e| mod |m| in 0..|m|-1; an odd modulus goes to HIntPowModOdd.
void HIntPowMod(const THInt& a, const THInt& e, const THInt& m, THInt& r);
// The same by Montgomery multiplication; an even modulus raises ELIntError.
void HIntPowModOdd(const THInt& a, const THInt& e, const THInt& m, THInt& r);
// Greatest common divisor, never negative; gcd(0, 0) = 0.
void HIntGcd(const THInt& a, const THInt& b, THInt& g);
// a^-1 mod |m| in 0..|m|-1; x keeps its previous content when gcd(a, m) != 1.
void HIntInvMod(const THInt& a, const THInt& m, THInt& x);
// One step of the 48-bit multiplicative congruential generator: x := a * 44485709377909 mod 2^48.
void HIntNextRandom(const THInt& a, THInt& x);

// Overwrites every cell (the count too) with 2^63-1, then releases the array; x holds no value after.
void HIntWipe(THInt& x);
// Releases the limb array without overwriting it beyond the allocator's own zeroing.
void HIntRelease(THInt& x);

// ---- 8-bit integer texts -------------------------------------------------------------------------------

// Standard integer conversion: leading blanks, an optional sign, decimal digits or hexadecimal digits
// after "$" or "0x"; anything else or a value outside 32 bits raises EConvertError.
int32_t AnsiStrToInt(std::string_view text);
std::string IntToAnsiStr(int32_t value);

}  // namespace otp
