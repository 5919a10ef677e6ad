// Shared pieces of the variant unit's sources: kind families, the numeric value of a record, raising the
// unit's errors, and exact 128-bit helpers for currency arithmetic and comparison.
#pragma once

#include <cstdint>
#include <string_view>

#include "VarTypes.h"

namespace vart::detail {

// ---------------------------------------------------------------------------------------------------
// Kind families

constexpr uint32_t Bit(TVtxType kind) { return uint32_t{1} << kind; }
constexpr bool In(TVtxType kind, uint32_t set) { return kind < 32 && (set & Bit(kind)) != 0; }

// Integer kinds as the conversions see them (SysDate and SysTime count as their plain integers).
inline constexpr uint32_t kIntegerKinds = Bit(vtByte) | Bit(vtSmallint) | Bit(vtWord) | Bit(vtInt32) |
                                          Bit(vtUInt32) | Bit(vtSysDate) | Bit(vtSysTime) | Bit(vtInt64) |
                                          Bit(vtUInt64);
inline constexpr uint32_t kSignedKinds =
    Bit(vtSmallint) | Bit(vtInt32) | Bit(vtSysDate) | Bit(vtSysTime) | Bit(vtInt64);
inline constexpr uint32_t kFloatKinds = Bit(vtDouble) | Bit(vtExtended) | Bit(vtDateTime);
inline constexpr uint32_t kNumericKinds = kIntegerKinds | kFloatKinds | Bit(vtCurrency);
inline constexpr uint32_t kTextKinds = Bit(vtChar) | Bit(vtString) | Bit(vtANSIChar) | Bit(vtANSIString);
inline constexpr uint32_t kWideTextKinds = Bit(vtChar) | Bit(vtString);

// ---------------------------------------------------------------------------------------------------
// Errors

[[noreturn]] void RaiseKind(std::string_view prefix, TVtxType kind);
[[noreturn]] void RaisePair(std::string_view prefix, TVtxType left, TVtxType right);

// ---------------------------------------------------------------------------------------------------
// Values

// The value of an integer kind widened to 64 bits with its own signedness (two's complement pattern).
uint64_t IntegerBits(const TQmVariant& v);
// Stores the lowest bits of a 64-bit pattern in a record of the integer kind.
TQmVariant FromIntegerBits(TVtxType kind, uint64_t bits);
// The numeric value of a numeric kind, exact for every integer kind.
long double NumericValue(const TQmVariant& v);
// The text of a text kind as UTF-16 (8-bit ones converted from the system ANSI code page).
std::u16string WideText(const TQmVariant& v);
// The same without a copy where the record holds UTF-16 already; an 8-bit text is converted into
// holder, which must outlive the view.
std::u16string_view WideView(const TQmVariant& v, std::u16string& holder);
// The text of an 8-bit text kind (ANSIChar or ANSIString), viewing the record.
std::string_view AnsiView(const TQmVariant& v);

// Conversion of a numeric kind to currency: exact for integers and currency; a floating value times
// 10000 rounded to the nearest, ties to even. Out of range raises EInvalidOp.
int64_t ToCurrencyScaled(const TQmVariant& v);

// ---------------------------------------------------------------------------------------------------
// Exact signed 128-bit integers (sign and magnitude), enough for products of two 64-bit values and
// their quotients. The 32-bit target has no native 128-bit type.

struct Int128 {
  bool negative = false;
  uint64_t hi = 0, lo = 0;  // magnitude

  static Int128 FromInt64(int64_t v);
  static Int128 FromUInt64(uint64_t v);
  bool IsZero() const { return hi == 0 && lo == 0; }
};

Int128 Mul(const Int128& a, const Int128& b);  // the product must fit in 128 bits (both below 2^64)
Int128 Add(const Int128& a, const Int128& b);  // magnitudes below 2^127
Int128 Neg(Int128 a);
// a / d rounded to the nearest integer, ties to the even one; d != 0.
Int128 DivRoundEven(const Int128& a, const Int128& d);
int Compare(const Int128& a, const Int128& b);
// The value as Int64; false when it lies outside the signed 64-bit range.
bool ToInt64(const Int128& a, int64_t& out);

}  // namespace vart::detail
