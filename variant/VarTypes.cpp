/*
 * Implements the record's basic members and a set of helpers in namespace detail. The basic
 * members are kind names, the shared byte array, the counted dispatch reference, and length, size
 * and element access. The helpers raise the conversion errors and widen integer kinds to 64 bits
 * and narrow them back. They also read a numeric value or a text view out of a record and scale
 * values to currency. A sign-and-magnitude 128-bit integer with multiply, add, round-half-even
 * division, comparison and narrowing completes the set. Nothing here keeps state, and byte arrays
 * and dispatch interfaces are shared through counted references.
 */
#include "VarTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform.h"
#include "var_internal.h"

#if defined(_WIN32)
#include <oaidl.h>
#endif

namespace vart {

// constinit requires constant initialisation, which the constexpr default constructor allows, so
// the value is valid before any dynamic initialiser runs.
constinit const TQmVariant NullVariant{};

// An ordinal outside the table, such as 30, gives "(30)".
std::string KindName(TVtxType kind) {
  if (kind < kKindCount) return std::string(KindNames[kind]);
  return "(" + std::to_string(static_cast<unsigned>(kind)) + ")";
}

// ---------------------------------------------------------------------------------------------------
// TBytes, TDispatchRef

TBytes::TBytes(std::initializer_list<uint8_t> bytes)
    : FData(bytes.size() ? std::make_shared<std::vector<uint8_t>>(bytes) : nullptr) {}

// An empty vector stores a null pointer, so an empty array reports size 0 and is never the
// SameArray of another.
TBytes::TBytes(std::vector<uint8_t> bytes)
    : FData(bytes.empty() ? nullptr : std::make_shared<std::vector<uint8_t>>(std::move(bytes))) {}

TBytes::TBytes(const uint8_t* data, std::size_t size)
    : FData(size ? std::make_shared<std::vector<uint8_t>>(data, data + size) : nullptr) {}

TDispatchRef::TDispatchRef(TDispatchIntf* intf) noexcept : FIntf(intf) {
  if (FIntf) FIntf->AddRef();
}

TDispatchRef::TDispatchRef(const TDispatchRef& other) noexcept : TDispatchRef(other.FIntf) {}

// AddRef comes before Release so that assigning a reference to itself never drops the last count
// before it is taken again.
TDispatchRef& TDispatchRef::operator=(const TDispatchRef& other) noexcept {
  if (other.FIntf) other.FIntf->AddRef();
  if (FIntf) FIntf->Release();
  FIntf = other.FIntf;
  return *this;
}

// The self check keeps a self-move from releasing the interface and then clearing it.
TDispatchRef& TDispatchRef::operator=(TDispatchRef&& other) noexcept {
  if (this != &other) {
    if (FIntf) FIntf->Release();
    FIntf = other.FIntf;
    other.FIntf = nullptr;
  }
  return *this;
}

TDispatchRef::~TDispatchRef() {
  if (FIntf) FIntf->Release();
}

// ---------------------------------------------------------------------------------------------------
// Record basics

void TQmVariant::Clear() noexcept { *this = TQmVariant(); }

// A String counts UTF-16 code units, so a character outside the basic plane counts 2. RaiseKind
// always throws, so the switch needs no return after it.
int32_t TQmVariant::Length() const {
  switch (varType) {
    case vtString:
      return static_cast<int32_t>(vString.size());
    case vtANSIString:
      return static_cast<int32_t>(vANSIString.size());
    case vtBytes:
      return static_cast<int32_t>(vBytes.size());
    default:
      detail::RaiseKind("Incompatible type in variant length operator: ", varType);
  }
}

// Bytes are copied into a new vector rather than resized, so records sharing the old array keep
// its content and length. For example, {1,2,3} with L=5 gives {1,2,3,0,0}, and with L=2 gives
// {1,2}.
void TQmVariant::SetLength(TQmVariant& v, int32_t L) {
  constexpr std::string_view kPrefix = "Incompatible type in variant SetLength procedure: ";
  if (v.varType != vtString && v.varType != vtANSIString && v.varType != vtBytes)
    detail::RaiseKind(kPrefix, v.varType);
  if (L < 0) throw ELVarConvertError("Negative length in variant SetLength procedure: " + std::to_string(L));
  const auto n = static_cast<std::size_t>(L);
  if (v.varType == vtString) {
    v.vString.resize(n, u'\0');
  } else if (v.varType == vtANSIString) {
    v.vANSIString.resize(n, '\0');
  } else {
    std::vector<uint8_t> bytes(n, 0);
    const std::size_t keep = std::min(n, v.vBytes.size());
    std::copy(v.vBytes.data(), v.vBytes.data() + keep, bytes.begin());
    v.vBytes = TBytes(std::move(bytes));
  }
}

// A String counts two bytes per code unit, so "abc" gives 6.
int32_t TQmVariant::Size() const noexcept {
  switch (varType) {
    case vtByte:
    case vtBoolean:
    case vtANSIChar:
      return 1;
    case vtSmallint:
    case vtWord:
    case vtChar:
    case vtWordBool:
      return 2;
    case vtInt32:
    case vtUInt32:
    case vtSysDate:
    case vtSysTime:
      return 4;
    case vtDouble:
    case vtExtended:
    case vtDateTime:
    case vtInt64:
    case vtUInt64:
    case vtCurrency:
      return 8;
    case vtString:
      return static_cast<int32_t>(2 * vString.size());
    case vtANSIString:
      return static_cast<int32_t>(vANSIString.size());
    case vtBytes:
      return static_cast<int32_t>(vBytes.size());
    default:  // None, COMObj, Pointer, Variant, Obj
      return 0;
  }
}

TQmVariant TQmVariant::GetElement(int32_t Index) const {
  constexpr std::string_view kPrefix = "Incompatible type in get variant element: ";
  // Index < first is tested before subtracting, so the offset is never negative. With "abc" and
  // first 1, Index 1 gives offset 0, while Index 4 gives 3, which is not below 3 and raises.
  auto check = [&](std::size_t size, int32_t first) {
    if (Index < first || static_cast<uint64_t>(Index - first) >= size)
      throw ELVarConvertError("Index out of bounds in get variant element: " + std::to_string(Index));
    return static_cast<std::size_t>(Index - first);
  };
  switch (varType) {
    case vtString:
      return TQmVariant(vString[check(vString.size(), 1)]);
    case vtANSIString:
      return TQmVariant(vANSIString[check(vANSIString.size(), 1)]);
    case vtBytes:
      return TQmVariant(vBytes[check(vBytes.size(), 0)]);
    default:
      detail::RaiseKind(kPrefix, varType);
  }
}

void TQmVariant::SetElement(int32_t Index, const TQmVariant& Value) {
  constexpr std::string_view kPrefix = "Incompatible type in set variant element: ";
  auto check = [&](std::size_t size, int32_t first) {
    if (Index < first || static_cast<uint64_t>(Index - first) >= size)
      throw ELVarConvertError("Index out of bounds in set variant element: " + std::to_string(Index));
    return static_cast<std::size_t>(Index - first);
  };
  switch (varType) {
    case vtString: {
      // The value is converted before the index is checked, so a failing conversion raises before
      // anything is written.
      const auto c = static_cast<char16_t>(Value);
      vString[check(vString.size(), 1)] = c;
      break;
    }
    case vtANSIString: {
      const auto c = static_cast<char>(Value);
      vANSIString[check(vANSIString.size(), 1)] = c;
      break;
    }
    case vtBytes: {
      const auto b = static_cast<uint8_t>(Value);
      // TBytes::operator[] writes into the shared vector, so every record sharing it sees the new
      // byte.
      vBytes[check(vBytes.size(), 0)] = b;
      break;
    }
    default:
      detail::RaiseKind(kPrefix, varType);
  }
}

namespace detail {

// ---------------------------------------------------------------------------------------------------
// Errors and values

void RaiseKind(std::string_view prefix, TVtxType kind) {
  throw ELVarConvertError(std::string(prefix) + KindName(kind));
}

void RaisePair(std::string_view prefix, TVtxType left, TVtxType right) {
  throw ELVarConvertError(std::string(prefix) + KindName(left) + " and " + KindName(right));
}

// Signed kinds are sign-extended and unsigned ones zero-extended, so a Smallint of -1 gives all 64
// bits set. Any kind not listed is read as UInt64, so callers pass integer kinds only.
uint64_t IntegerBits(const TQmVariant& v) {
  switch (v.varType) {
    case vtByte:
      return v.vByte;
    case vtSmallint:
      return static_cast<uint64_t>(static_cast<int64_t>(v.vSmallint));
    case vtWord:
      return v.vWord;
    case vtInt32:
      return static_cast<uint64_t>(static_cast<int64_t>(v.vInt32));
    case vtUInt32:
      return v.vUInt32;
    case vtSysDate:
      return static_cast<uint64_t>(static_cast<int64_t>(v.vSysDate));
    case vtSysTime:
      return static_cast<uint64_t>(static_cast<int64_t>(v.vSysTime));
    case vtInt64:
      return static_cast<uint64_t>(v.vInt64);
    default:  // vtUInt64
      return v.vUInt64;
  }
}

// Narrow kinds keep the low bits only. For a Smallint, 0x12345 gives 0x2345 and 0xFFFF gives -1.
TQmVariant FromIntegerBits(TVtxType kind, uint64_t bits) {
  switch (kind) {
    case vtByte:
      return TQmVariant(static_cast<uint8_t>(bits));
    case vtSmallint:
      return TQmVariant(static_cast<int16_t>(static_cast<uint16_t>(bits)));
    case vtWord:
      return TQmVariant(static_cast<uint16_t>(bits));
    case vtInt32:
      return TQmVariant(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case vtUInt32:
      return TQmVariant(static_cast<uint32_t>(bits));
    case vtInt64:
      return TQmVariant(static_cast<int64_t>(bits));
    default:  // vtUInt64
      return TQmVariant(bits);
  }
}

// Currency is unscaled, so 12345 gives 1.2345. UInt64 is converted directly, so values of 2^63 and
// above stay positive.
long double NumericValue(const TQmVariant& v) {
  switch (v.varType) {
    case vtDouble:
    case vtExtended:
    case vtDateTime:
      return v.vDouble;
    case vtCurrency:
      return static_cast<long double>(v.vCurrency) / 10000.0L;
    case vtUInt64:
      return static_cast<long double>(v.vUInt64);
    default:
      return static_cast<long double>(static_cast<int64_t>(IntegerBits(v)));
  }
}

// An empty holder means the view points into v or is empty, so it is copied. Otherwise the
// converted text is moved out.
std::u16string WideText(const TQmVariant& v) {
  std::u16string holder;
  const std::u16string_view view = WideView(v, holder);
  return holder.empty() ? std::u16string(view) : std::move(holder);
}

// The returned view lives as long as v for Char and String and as long as holder otherwise. Every
// other kind is taken as 8-bit text through AnsiView.
std::u16string_view WideView(const TQmVariant& v, std::u16string& holder) {
  switch (v.varType) {
    case vtChar:
      return std::u16string_view(&v.vChar, 1);
    case vtString:
      return v.vString;
    default:
      holder = plat::AnsiToUtf16(AnsiView(v));
      return holder;
  }
}

// Any kind other than ANSIChar is read through vANSIString.
std::string_view AnsiView(const TQmVariant& v) {
  return v.varType == vtANSIChar ? std::string_view(&v.vANSIChar, 1) : std::string_view(v.vANSIString);
}

// kLimit keeps value * 10000 inside int64. For example, an Int32 of 5 gives 50000.
int64_t ToCurrencyScaled(const TQmVariant& v) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;  // 922337203685477
  if (v.varType == vtCurrency) return v.vCurrency;
  if (v.varType == vtUInt64) {
    if (v.vUInt64 > static_cast<uint64_t>(kLimit)) throw EInvalidOp("Invalid floating point operation");
    return static_cast<int64_t>(v.vUInt64) * 10000;
  }
  if (In(v.varType, kIntegerKinds)) {
    const auto value = static_cast<int64_t>(IntegerBits(v));
    if (value > kLimit || value < -kLimit) throw EInvalidOp("Invalid floating point operation");
    return value * 10000;
  }
  // Kinds that are neither Currency nor integers are read through vDouble. nearbyint uses the
  // current rounding mode, so 1.23456 gives 12345.6 and then 12346.
  const long double scaled = std::nearbyint(static_cast<long double>(v.vDouble) * 10000.0L);
  // -2^63 <= scaled < 2^63; false for NaN as well.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
    throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(scaled);
}

// ---------------------------------------------------------------------------------------------------
// Int128

Int128 Int128::FromInt64(int64_t v) {
  // The magnitude is negated as unsigned, so INT64_MIN gives 2^63 without signed overflow.
  return {v < 0, 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)};
}

Int128 Int128::FromUInt64(uint64_t v) { return {false, 0, v}; }

Int128 Mul(const Int128& a, const Int128& b) {
  // 64 x 64 -> 128 from 32-bit halves.
  const uint64_t a0 = a.lo & 0xFFFFFFFFu, a1 = a.lo >> 32, b0 = b.lo & 0xFFFFFFFFu, b1 = b.lo >> 32;
  // Only the lo words are multiplied and hi words are ignored, so operands must have magnitudes
  // below 2^64. mid adds three terms each below 2^32, which cannot overflow.
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  Int128 r;
  r.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  r.negative = !r.IsZero() && a.negative != b.negative;
  return r;
}

namespace {

int CompareMagnitude(const Int128& a, const Int128& b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

}  // namespace

// Equal signs add the magnitudes with a carry taken from the lo wrap. Unequal signs subtract the
// smaller magnitude from the larger and keep the sign of the larger, so -5 + 3 gives magnitude 2,
// negative.
Int128 Add(const Int128& a, const Int128& b) {
  Int128 r;
  if (a.negative == b.negative) {
    r.lo = a.lo + b.lo;
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    r.negative = a.negative;
  } else {
    const bool aBigger = CompareMagnitude(a, b) >= 0;
    const Int128& big = aBigger ? a : b;
    const Int128& small = aBigger ? b : a;
    r.lo = big.lo - small.lo;
    r.hi = big.hi - small.hi - (big.lo < small.lo ? 1 : 0);
    r.negative = big.negative;
  }
  // Zero is always non-negative, which Compare and Neg rely on.
  if (r.IsZero()) r.negative = false;
  return r;
}

Int128 Neg(Int128 a) {
  if (!a.IsZero()) a.negative = !a.negative;
  return a;
}

// Only d.lo is used as the divisor.
Int128 DivRoundEven(const Int128& a, const Int128& d) {
  // Restoring division of the 128-bit magnitude by a divisor below 2^64, one bit at a time.
  const uint64_t divisor = d.lo;
  Int128 q;
  uint64_t rem = 0;
  for (int bit = 127; bit >= 0; --bit) {
    // When the top bit of rem is about to be shifted out, the true remainder is at least 2^64 and
    // so exceeds the divisor. The subtraction then wraps to the correct value.
    const bool carry = (rem >> 63) != 0;
    rem = (rem << 1) | (((bit >= 64 ? a.hi >> (bit - 64) : a.lo >> bit)) & 1);
    if (carry || rem >= divisor) {
      rem -= divisor;
      if (bit >= 64)
        q.hi |= uint64_t{1} << (bit - 64);
      else
        q.lo |= uint64_t{1} << bit;
    }
  }
  // Round half to even: compare the remainder with the rest of the divisor.
  const uint64_t rest = divisor - rem;
  // rem > divisor - rem means the remainder is above half. For 7/2, q=3, rem=1 and rest=1 tie; q
  // is odd, so the result is 4. For 5/2, q=2 is even and stays 2.
  if (rem > rest || (rem == rest && (q.lo & 1))) {
    if (++q.lo == 0) ++q.hi;
  }
  q.negative = !q.IsZero() && a.negative != d.negative;
  return q;
}

// Signs decide first. For two negatives, the magnitude order is reversed.
int Compare(const Int128& a, const Int128& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int m = CompareMagnitude(a, b);
  return a.negative ? -m : m;
}

// A negative magnitude may reach 2^63, which maps to INT64_MIN through unsigned negation. A
// positive magnitude may reach at most INT64_MAX.
bool ToInt64(const Int128& a, int64_t& out) {
  if (a.hi != 0) return false;
  if (a.negative) {
    if (a.lo > uint64_t{1} << 63) return false;
    out = static_cast<int64_t>(0 - a.lo);
  } else {
    if (a.lo > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(a.lo);
  }
  return true;
}

}  // namespace detail
}  // namespace vart
