// Logical, bitwise and comparison operators, EqualTI and GreaterThanNL.
#include <algorithm>
#include <cmath>

#include "VarTypes.h"
#include "var_internal.h"

namespace vart {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------------------------------
// AND, OR, XOR: one result-kind table for all three

// clang-format off
constexpr TVtxType B = vtByte, Si = vtSmallint, W = vtWord, I = vtInt32, U = vtUInt32, Bo = vtBoolean,
                   WB = vtWordBool, I64 = vtInt64, U64 = vtUInt64, no = vtNone;

// The order here matches the rows and columns of kLogicCells.
constexpr TVtxType kLogicKinds[] = {B, Si, W, I, U, Bo, WB, I64, U64};
constexpr TVtxType kLogicCells[][9] = {
    //       B    Si   W    I    U    Bo  WB  I64  U64
    /* B  */ {B,   Si,  W,   I,   U,   no, no, I64, U64},
    /* Si */ {Si,  Si,  W,   I,   U,   no, no, I64, U64},
    /* W  */ {W,   W,   W,   I,   U,   no, no, I64, U64},
    /* I  */ {I,   I,   I,   I,   U,   no, no, I64, U64},
    /* U  */ {U,   U,   U,   U,   U,   no, no, I64, U64},
    /* Bo */ {no,  no,  no,  no,  no,  Bo, Bo, no,  no},
    /* WB */ {no,  no,  no,  no,  no,  Bo, WB, no,  no},
    /* I64*/ {I64, I64, I64, I64, I64, no, no, I64, U64},
    /* U64*/ {U64, U64, U64, U64, U64, no, no, U64, U64},
};

// clang-format on

using KindMatrix = std::array<std::array<TVtxType, kSimpleKindCount>, kSimpleKindCount>;

constexpr KindMatrix kLogic = [] {
  // Value-initialized, so every cell for a kind outside kLogicKinds keeps the zero kind value.
  KindMatrix m{};
  for (std::size_t r = 0; r < std::size(kLogicKinds); ++r)
    for (std::size_t c = 0; c < std::size(kLogicKinds); ++c)
      m[kLogicKinds[r]][kLogicKinds[c]] = kLogicCells[r][c];
  return m;
}();

enum class LogicOp { And, Or, Xor };

// Any nonzero value is true. Callers pass only Boolean or WordBool records.
bool Truth(const TQmVariant& v) { return v.varType == vtBoolean ? v.vBoolean != 0 : v.vWordBool != 0; }

TQmVariant Logic(LogicOp op, const TQmVariant& a, const TQmVariant& b) {
  // The left operand decides the wording: "AND operator" when it is boolean, "bitwise AND
  // operator" otherwise.
  const bool boolLeft = a.varType == vtBoolean || a.varType == vtWordBool;
  static constexpr std::string_view kPrefixes[3][2] = {
      {"Incompatible type in variant bitwise AND operator: ", "Incompatible type in variant AND operator: "},
      {"Incompatible type in variant bitwise OR operator: ", "Incompatible type in variant OR operator: "},
      {"Incompatible type in variant bitwise XOR operator: ", "Incompatible type in variant XOR operator: "}};
  const TVtxType kind =
      a.varType < kSimpleKindCount && b.varType < kSimpleKindCount ? kLogic[a.varType][b.varType] : vtNone;
  if (kind == vtNone) RaisePair(kPrefixes[static_cast<int>(op)][boolLeft ? 1 : 0], a.varType, b.varType);
  if (kind == vtBoolean || kind == vtWordBool) {
    const bool x = Truth(a), y = Truth(b);
    const bool r = op == LogicOp::And ? (x && y) : op == LogicOp::Or ? (x || y) : (x != y);
    if (kind == vtBoolean) return TQmVariant(r);
    TQmVariant result;
    result.varType = vtWordBool;
    // A WordBool result stores true as -1, as the NOT operator and the platform conversion do.
    result.vWordBool = r ? -1 : 0;
    return result;
  }
  const uint64_t x = IntegerBits(a), y = IntegerBits(b);
  // Each pattern is widened with its own signedness and truncated to the result kind. For example,
  // Smallint -1 & Word 255 gives kind W with bits 0xFF...FF & 0xFF, which is Word 255.
  return FromIntegerBits(kind, op == LogicOp::And ? x & y : op == LogicOp::Or ? x | y : x ^ y);
}

// ---------------------------------------------------------------------------------------------------
// Comparisons: the right kinds each left kind accepts

constexpr uint32_t kSevenIntegers =
    Bit(vtByte) | Bit(vtSmallint) | Bit(vtWord) | Bit(vtInt32) | Bit(vtUInt32) | Bit(vtInt64) | Bit(vtUInt64);
constexpr uint32_t kBooleans = Bit(vtBoolean) | Bit(vtWordBool);
constexpr uint32_t kAllKinds = (uint32_t{1} << kSimpleKindCount) - 1;

struct Accepts {
  uint32_t equality = 0;  // right kinds accepted by = and <>
  uint32_t ordering = 0;  // right kinds accepted by <, <=, >, >=
};

constexpr std::array<Accepts, kSimpleKindCount> kCompare = [] {
  std::array<Accepts, kSimpleKindCount> t{};
  // Each row adds vtNone to the equality set, so any kind may be tested for equality against None,
  // but never ordered against it.
  auto row = [&t](uint32_t leftKinds, uint32_t equality, bool ordered) {
    for (int k = 0; k < kSimpleKindCount; ++k)
      if (leftKinds & (uint32_t{1} << k)) t[k] = {equality | Bit(vtNone), ordered ? equality : 0};
  };
  // None on the left accepts every right kind for equality and none for ordering.
  row(Bit(vtNone), kAllKinds, false);
  row(kSevenIntegers,
      kSevenIntegers | Bit(vtDouble) | Bit(vtExtended) | Bit(vtCurrency) | Bit(vtSysDate) | Bit(vtSysTime),
      true);
  row(Bit(vtDouble) | Bit(vtExtended) | Bit(vtCurrency),
      kSevenIntegers | Bit(vtDouble) | Bit(vtExtended) | Bit(vtCurrency), true);
  row(Bit(vtSysDate), kSevenIntegers | Bit(vtSysDate) | Bit(vtDateTime), true);
  row(Bit(vtSysTime), kSevenIntegers | Bit(vtSysTime) | Bit(vtDateTime), true);
  row(Bit(vtDateTime), Bit(vtSysDate) | Bit(vtSysTime) | Bit(vtDateTime), true);
  row(kTextKinds, kTextKinds, true);
  row(kBooleans, kBooleans, false);
  row(Bit(vtCOMObj), Bit(vtCOMObj) | Bit(vtPointer), false);
  row(Bit(vtPointer), Bit(vtCOMObj) | Bit(vtPointer) | Bit(vtObj), false);
  row(Bit(vtObj), Bit(vtPointer) | Bit(vtObj), false);
  row(Bit(vtBytes), Bit(vtBytes), false);
  // A Variant on the left is refused for every right kind, None included.
  t[vtVariant] = {};
  return t;
}();

constexpr std::string_view kEqualPrefix = "Incompatible type in variant equality comparision: ";
constexpr std::string_view kNotEqualPrefix = "Incompatible type in variant not equality comparision: ";
constexpr std::string_view kGreaterPrefix = "Incompatible type in variant greater comparision: ";
constexpr std::string_view kGreaterEqualPrefix = "Incompatible type in variant greater equal comparision: ";
constexpr std::string_view kLessPrefix = "Incompatible type in variant lesser comparision: ";
constexpr std::string_view kLessEqualPrefix = "Incompatible type in variant lesser equal comparision: ";

enum class Order { Less, Equal, Greater, Unordered };

template <class T>
Order Cmp(T x, T y) {
  // A NaN on either side makes all three tests false, so the result is Unordered.
  return x < y ? Order::Less : y < x ? Order::Greater : x == y ? Order::Equal : Order::Unordered;
}

// A currency amount (scaled) against an integer, exactly.
Order CompareCurrencyInteger(int64_t scaled, const TQmVariant& integer) {
  // A UInt64 above INT64_MAX exceeds every currency amount, since the largest amount is
  // INT64_MAX/10000.
  if (integer.varType == vtUInt64 && integer.vUInt64 > static_cast<uint64_t>(INT64_MAX)) return Order::Less;
  const auto n = static_cast<int64_t>(IntegerBits(integer));
  // Division truncates toward zero, so rest has the sign of scaled. For example -1.5 (scaled
  // -15000) gives whole -1 and rest -5000; against -1 that is Less, and against -2 it is Greater.
  const int64_t whole = scaled / 10000, rest = scaled % 10000;  // amount = whole + rest/10000
  if (whole != n) return whole < n ? Order::Less : Order::Greater;
  return Cmp<int64_t>(rest, 0);
}

Order Reverse(Order o) { return o == Order::Less ? Order::Greater : o == Order::Greater ? Order::Less : o; }

// Numbers: integer kinds (SysDate and SysTime as plain integers), Double, Extended and Currency.
Order CompareNumbers(const TQmVariant& a, const TQmVariant& b) {
  const bool aInt = In(a.varType, kIntegerKinds), bInt = In(b.varType, kIntegerKinds);
  if (aInt && bInt) {
    if ((a.varType == vtInt64 && b.varType == vtUInt64) || (a.varType == vtUInt64 && b.varType == vtInt64)) {
      // The 64-bit patterns, read with the left operand's signedness.
      return a.varType == vtInt64 ? Cmp(a.vInt64, b.vInt64) : Cmp(a.vUInt64, b.vUInt64);
    }
    // A negative signed value lies below any value that is not negative. When both signs agree,
    // comparing as int64 (both negative) or as uint64 (neither negative) is exact.
    const bool aNeg = In(a.varType, kSignedKinds) && static_cast<int64_t>(IntegerBits(a)) < 0;
    const bool bNeg = In(b.varType, kSignedKinds) && static_cast<int64_t>(IntegerBits(b)) < 0;
    if (aNeg != bNeg) return aNeg ? Order::Less : Order::Greater;
    return aNeg ? Cmp(static_cast<int64_t>(IntegerBits(a)), static_cast<int64_t>(IntegerBits(b)))
                : Cmp(IntegerBits(a), IntegerBits(b));
  }
  const bool aCur = a.varType == vtCurrency, bCur = b.varType == vtCurrency;
  if (aCur && bCur) return Cmp(a.vCurrency, b.vCurrency);
  if (aCur && bInt) return CompareCurrencyInteger(a.vCurrency, b);
  if (bCur && aInt) return Reverse(CompareCurrencyInteger(b.vCurrency, a));
  if (aCur || bCur) {
    // Currency against a double: the scaled amount against the double times 10000, in long double. The
    // product is rounded, but never across or onto an integer it does not equal, so the order is exact.
    const long double scaled = static_cast<long double>(aCur ? a.vCurrency : b.vCurrency);
    // Which operand is the double is decided by aCur, and both Double and Extended are read from
    // the shared vDouble.
    const long double other = static_cast<long double>(aCur ? b.vDouble : a.vDouble) * 10000.0L;
    return aCur ? Cmp(scaled, other) : Cmp(other, scaled);
  }
  // Integers and doubles are exact in long double.
  return Cmp(NumericValue(a), NumericValue(b));
}

// Any other kind is read as a DateTime. The callers only pass SysDate, SysTime or DateTime here.
sysu::TDateTime AsDateTime(const TQmVariant& v) {
  if (v.varType == vtSysDate) return sysu::SysDateToDateTime(v.vSysDate);
  if (v.varType == vtSysTime) return sysu::SysTimeToDateTime(v.vSysTime);
  return v.vDateTime;
}

// The order of an accepted pair of ordered kinds.
Order CompareOrdered(const TQmVariant& a, const TQmVariant& b) {
  if (In(a.varType, kTextKinds)) {
    // If either side is wide, both are compared as UTF-16 by code unit; only two 8-bit texts are
    // compared as bytes.
    if (In(a.varType, kWideTextKinds) || In(b.varType, kWideTextKinds)) {
      std::u16string leftHolder, rightHolder;
      return Cmp(WideView(a, leftHolder), WideView(b, rightHolder));
    }
    return Cmp(AnsiView(a), AnsiView(b));
  }
  // SysDate against SysDate skips this and is compared as integers in CompareNumbers.
  if (a.varType == vtDateTime || b.varType == vtDateTime) return Cmp(AsDateTime(a), AsDateTime(b));
  return CompareNumbers(a, b);
}

bool IsAccepted(const TQmVariant& a, const TQmVariant& b, bool ordering) {
  // Kinds outside the table have no row, so they are refused.
  if (a.varType >= kSimpleKindCount || b.varType >= kSimpleKindCount) return false;
  const Accepts& accepts = kCompare[a.varType];
  return In(b.varType, ordering ? accepts.ordering : accepts.equality);
}

bool Equal(const TQmVariant& a, const TQmVariant& b, std::string_view prefix) {
  if (!IsAccepted(a, b, false)) RaisePair(prefix, a.varType, b.varType);
  // None equals only None; against any other accepted kind the result is false, not an error.
  if (a.varType == vtNone || b.varType == vtNone) return a.varType == b.varType;
  switch (a.varType) {
    case vtBoolean:
    case vtWordBool:
      // Truth is compared, not storage; for example Boolean 1 equals WordBool -1.
      return Truth(a) == Truth(b);
    case vtBytes:
      // Sizes are compared first, so two empty arrays are equal and std::equal never reads past a
      // shorter array.
      return a.vBytes.size() == b.vBytes.size() &&
             std::equal(a.vBytes.data(), a.vBytes.data() + a.vBytes.size(), b.vBytes.data());
    case vtCOMObj:
    case vtPointer:
    case vtObj: {
      if (a.varType == vtCOMObj && b.varType == vtCOMObj) return a.vCOMObj == b.vCOMObj;
      if (a.varType == vtCOMObj || b.varType == vtCOMObj) {
        // An interface compares only with the nil pointer.
        const TQmVariant& pointer = a.varType == vtPointer ? a : b;
        const TQmVariant& intf = a.varType == vtCOMObj ? a : b;
        // A non-nil pointer against an interface raises with the caller's prefix.
        if (pointer.vPointer != nullptr) RaisePair(prefix, a.varType, b.varType);
        return intf.vCOMObj.get() == nullptr;
      }
      return a.vPointer == b.vPointer;  // Pointer and Obj share the same storage
    }
    default:
      // A NaN is Unordered, so it never equals anything, itself included.
      return CompareOrdered(a, b) == Order::Equal;
  }
}

Order Ordering(const TQmVariant& a, const TQmVariant& b, std::string_view prefix) {
  // Booleans, pointers, interfaces, byte arrays and None accept nothing in their ordering sets, so
  // <, <=, > and >= always raise for them.
  if (!IsAccepted(a, b, true)) RaisePair(prefix, a.varType, b.varType);
  return CompareOrdered(a, b);
}

}  // namespace

TQmVariant operator&(const TQmVariant& v1, const TQmVariant& v2) { return Logic(LogicOp::And, v1, v2); }
TQmVariant operator|(const TQmVariant& v1, const TQmVariant& v2) { return Logic(LogicOp::Or, v1, v2); }
TQmVariant operator^(const TQmVariant& v1, const TQmVariant& v2) { return Logic(LogicOp::Xor, v1, v2); }

TQmVariant operator!(const TQmVariant& v) {
  switch (v.varType) {
    case vtByte:
    case vtSmallint:
    case vtWord:
    case vtInt32:
    case vtUInt32:
    case vtInt64:
    case vtUInt64:
      // Only the kind's own width survives the complement; for example Byte 0x0F becomes 0xF0
      // (240). SysDate and SysTime are refused.
      return FromIntegerBits(v.varType, ~IntegerBits(v));
    case vtBoolean:
      return TQmVariant(v.vBoolean == 0);
    case vtWordBool: {
      TQmVariant result;
      result.varType = vtWordBool;
      result.vWordBool = v.vWordBool == 0 ? -1 : 0;
      return result;
    }
    default:
      RaiseKind("Incompatible type in variant NOT operator: ", v.varType);
  }
}

bool operator==(const TQmVariant& v1, const TQmVariant& v2) { return Equal(v1, v2, kEqualPrefix); }
// This is the negation of Equal, so NaN != NaN is true; a refused pair raises with the not-equal
// prefix.
bool operator!=(const TQmVariant& v1, const TQmVariant& v2) { return !Equal(v1, v2, kNotEqualPrefix); }
bool operator<(const TQmVariant& v1, const TQmVariant& v2) {
  return Ordering(v1, v2, kLessPrefix) == Order::Less;
}
bool operator>(const TQmVariant& v1, const TQmVariant& v2) {
  return Ordering(v1, v2, kGreaterPrefix) == Order::Greater;
}
// The negations of < and >, pair by pair (so an unordered pair of NaNs is >= and <=).
bool operator>=(const TQmVariant& v1, const TQmVariant& v2) {
  return Ordering(v1, v2, kGreaterEqualPrefix) != Order::Less;
}
bool operator<=(const TQmVariant& v1, const TQmVariant& v2) {
  return Ordering(v1, v2, kLessEqualPrefix) != Order::Greater;
}

bool TQmVariant::EqualTI(const TQmVariant& Arg) const {
  const bool selfText = In(varType, kTextKinds), argText = In(Arg.varType, kTextKinds);
  // When both sides are text, or neither is, the plain equality applies.
  if (selfText == argText) return *this == Arg;
  const TQmVariant& text = selfText ? *this : Arg;
  const TQmVariant& other = selfText ? Arg : *this;
  // When exactly one side is text, it is parsed into the other side's family, and a parse failure
  // raises instead of returning false. For example String "$10" against Int32 16 parses to 16 and
  // is equal.
  const std::u16string wide = WideText(text);
  TQmVariant converted;
  switch (other.varType) {
    case vtByte:
    case vtSmallint:
    case vtWord:
    case vtInt32:
    case vtUInt32:
    case vtSysDate:
    case vtSysTime:
    case vtInt64:
      // SysDate and SysTime are parsed as plain integers, the way CompareNumbers treats them.
      converted = TQmVariant(VarStrToInt64(wide));
      break;
    case vtDouble:
    case vtExtended:
    case vtDateTime:
    case vtCurrency:
      converted = TQmVariant(VarStrToDouble(wide));
      break;
    case vtBoolean:
    case vtWordBool:
      // Only "true" or "false" in any ASCII case is accepted.
      converted = TQmVariant(VarStrToBool(wide));
      break;
    case vtUInt64:
      converted = TQmVariant(VarStrToUInt64(wide));
      break;
    default:  // the text stays as it is
      return text == other;
  }
  return converted == other;
}

bool TQmVariant::GreaterThanNL(const TQmVariant& v2) const {
  // None is ordered below every value: None against None is false, any value against None is true,
  // and every other pair goes through >, which may raise.
  if (varType == vtNone) return false;
  if (v2.varType == vtNone) return true;
  return *this > v2;
}

}  // namespace vart
