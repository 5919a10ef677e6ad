// Arithmetic: result kinds of every pair, wrap-around, marked computations, dates, texts and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "var_test_util.h"

namespace {

using namespace vartest;

// Result kinds of a + b. The row names the left operand's kind and the column the right's. A cell
// with no kind means the pair must raise the operator's incompatible-type message. DT has a row
// but no column, so a number can be added to a date-time, but a date-time cannot be added to a
// number.
const char* const kAddMatrix = R"(
| left \ right | B | Si | W | I | U | D | E | C | S | SD | I64 | U64 | Cu | AC | AS |
| B | B | Si | W | I | U | D | E | – | – | I | I64 | U64 | Cu | – | – |
| Si | Si | Si | I | I | I64 | D | E | – | – | I | I64 | I64 | Cu | – | – |
| W | W | I | W | I | U | D | E | – | – | I | I64 | U64 | Cu | – | – |
| I | I | I | I | I | I64 | D | E | – | – | I | I64 | I64 | Cu | – | – |
| U | U | I64 | U | I64 | U | D | E | – | – | I | I64 | U64 | Cu | – | – |
| D | D | D | D | D | D | D | E | – | – | – | D | D | D | – | – |
| E | E | E | E | E | E | E | E | – | – | – | E | E | E | – | – |
| C | – | – | – | – | – | – | – | S | S | – | – | – | – | S | S |
| S | – | – | – | – | – | – | – | S | S | – | – | – | – | S | S |
| SD | I | I | I | I | I | – | – | – | – | – | I | I | – | – | – |
| DT | DT | DT | DT | DT | DT | – | – | – | – | – | DT | DT | – | – | – |
| I64 | I64 | I64 | I64 | I64 | I64 | D | E | – | – | I | I64 | I64 | Cu | – | – |
| U64 | U64 | I64 | U64 | I64 | U64 | D | E | – | – | I | I64 | U64 | Cu | – | – |
| Cu | Cu | Cu | Cu | Cu | Cu | D | E | – | – | – | Cu | Cu | Cu | – | – |
| AC | – | – | – | – | – | – | – | S | S | – | – | – | – | AS | AS |
| AS | – | – | – | – | – | – | – | S | S | – | – | – | – | AS | AS |
)";

// Subtraction. SD minus SD gives an integer day count, and unsigned operands widen to I64 in many
// pairs so that a negative difference has room.
const char* const kSubMatrix = R"(
| left \ right | B | Si | W | I | U | D | E | SD | I64 | U64 | Cu |
| B | Si | Si | I | I | I64 (u32) | D | E | – | I64 | I64 | Cu |
| Si | Si | Si | I | I | I64 | D | E | – | I64 | I64 | Cu |
| W | I | I | I | I | I64 (u32) | D | E | – | I64 | U64 | Cu |
| I | I | I | I | I | I64 | D | E | – | I64 | I64 | Cu |
| U | I64 (u32) | I64 | I64 (u32) | I64 | I64 (u32) | D | E | – | I64 | I64 | Cu |
| D | D | D | D | D | D | D | E | – | D | D | D |
| E | E | E | E | E | E | E | E | – | E | E | E |
| SD | I | I | I | I | I | – | – | I | I | I | – |
| DT | DT | DT | DT | DT | DT | – | – | – | DT | DT | – |
| I64 | I64 | I64 | I64 | I64 | I64 | D | E | – | I64 | I64 | Cu |
| U64 | I64 | I64 | I64 | I64 | I64 | D | E | – | I64 | I64 | Cu |
| Cu | Cu | Cu | Cu | Cu | Cu | D | E | – | Cu | Cu | Cu |
)";

// Multiplication widens narrow integers: byte times byte gives W, so 255 * 255 = 65025 fits.
const char* const kMulMatrix = R"(
| left \ right | B | Si | W | I | U | D | E | I64 | U64 | Cu |
| B | W | I | U | I64 (s32) | U64 (u32) | D | E | I64 | U64 | Cu |
| Si | I | I | I | I64 (s32) | I64 | D | E | I64 | I64 | Cu |
| W | U | I | U | I64 (s32) | U64 (u32) | D | E | I64 | U64 | Cu |
| I | I64 (s32) | I64 (s32) | I64 (s32) | I64 (s32) | I64 | D | E | I64 | I64 | Cu |
| U | U64 (u32) | I64 | U64 (u32) | I64 | U64 (u32) | D | E | I64 | U64 | Cu |
| D | D | D | D | D | D | D | E | D | D | D |
| E | E | E | E | E | E | E | E | E | E | E |
| I64 | I64 | I64 | I64 | I64 | I64 | D | E | I64 | I64 | Cu |
| U64 | U64 | I64 | U64 | I64 | U64 | D | E | I64 | U64 | Cu |
| Cu | Cu | Cu | Cu | Cu | Cu | D | E | Cu | Cu | Cu |
)";

// Division gives D unless an operand is E or Cu. An integer divided by a currency, or a currency
// divided by an integer, stays Cu.
const char* const kDivMatrix = R"(
| left \ right | B | Si | W | I | U | D | E | I64 | U64 | Cu |
| B | D | D | D | D | D | D | E | D | D | Cu |
| Si | D | D | D | D | D | D | E | D | D | Cu |
| W | D | D | D | D | D | D | E | D | D | Cu |
| I | D | D | D | D | D | D | E | D | D | Cu |
| U | D | D | D | D | D | D | E | D | D | Cu |
| D | D | D | D | D | D | D | E | D | D | D |
| E | E | E | E | E | E | E | E | E | E | E |
| I64 | D | D | D | D | D | D | E | D | D | Cu |
| U64 | D | D | D | D | D | D | E | D | D | Cu |
| Cu | Cu | Cu | Cu | Cu | Cu | D | E | Cu | Cu | Cu |
)";

// Shared by div and mod, so the two operators must keep the same result kinds. Only integer kinds
// take part. A U64 operand gives I64 in every pair except W with U64, which stays U64.
const char* const kIntDivMatrix = R"(
| left \ right | B | Si | W | I | U | I64 | U64 |
| B | B | Si | I | I | I64 | I64 | I64 (u64) |
| Si | Si | Si | I | I | I64 | I64 | I64 (u64) |
| W | I | I | I | I | I64 | I64 | U64 (u64) |
| I | I | I | I | I | I64 | I64 | I64 (u64) |
| U | I64 | I64 | I64 | I64 | I64 | I64 | I64 (u64) |
| I64 | I64 | I64 | I64 | I64 | I64 | I64 | I64 (u64) |
| U64 | I64 (u64) | I64 (u64) | I64 (u64) | I64 (u64) | I64 (u64) | I64 (u64) | I64 (u64) |
)";

using BinaryOp = TQmVariant (*)(const TQmVariant&, const TQmVariant&);

// Runs each operator over every pair of simple kinds, using the sample value of each kind. Each
// pair must give either the exact error text or the listed result kind.
TEST(VariantArithmetic, EveryPairOfKindsGivesItsResultKindOrRaises) {
  struct Operator {
    const char* name;
    const char* matrix;
    std::string_view prefix;
    BinaryOp op;
  };
  const Operator operators[] = {
      {"add", kAddMatrix,
       "Incompatible type in variant add operator: ", [](auto& a, auto& b) { return a + b; }},
      {"sub", kSubMatrix,
       "Incompatible type in variant subtract operator: ", [](auto& a, auto& b) { return a - b; }},
      {"mul", kMulMatrix,
       "Incompatible type in variant multiply operator: ", [](auto& a, auto& b) { return a * b; }},
      {"div", kDivMatrix,
       "Incompatible type in variant divide operator: ", [](auto& a, auto& b) { return a / b; }},
      {"intdiv", kIntDivMatrix, "Incompatible type in variant div operator: ", IntDivide},
      {"mod", kIntDivMatrix,
       "Incompatible type in variant mod operator: ", [](auto& a, auto& b) { return a % b; }},
  };
  for (const Operator& o : operators) {
    // Parsed once per operator and indexed [left][right] by kind number, as the loops below use
    // it.
    const KindMatrix expected = ReadMatrix(o.matrix);
    for (int l = 0; l < kSimpleKindCount; ++l) {
      for (int r = 0; r < kSimpleKindCount; ++r) {
        // The loops take kind numbers 0 to kSimpleKindCount-1 as the simple kinds, so those kinds
        // must come first in TVtxType.
        const auto left = static_cast<TVtxType>(l), right = static_cast<TVtxType>(r);
        const TQmVariant a = Sample(left), b = Sample(right);
        TQmVariant result;
        const std::string error = ConvertErrorOf([&] { result = o.op(a, b); });
        if (expected[l][r] == vtNone) {
          EXPECT_EQ(error, PairMessage(o.prefix, left, right)) << o.name;
        } else {
          EXPECT_EQ(error, "") << o.name;
          EXPECT_EQ(KindName(result.varType), KindName(expected[l][r]))
              << o.name << " " << KindName(left) << ", " << KindName(right);
        }
        // The operands are never changed.
        EXPECT_TRUE(a.varType == left && b.varType == right);
      }
    }
  }
}

// Negation widens kinds whose negatives would not fit: Byte goes to Smallint, Word to Int32, and
// UInt32 and UInt64 to Int64. Kinds missing from the table raise both the negate and the positive
// message. Unary plus returns the same kind and value.
TEST(VariantArithmetic, UnaryOperators) {
  const std::pair<TVtxType, TVtxType> negations[] = {
      {vtByte, vtSmallint}, {vtSmallint, vtSmallint}, {vtWord, vtInt32},        {vtInt32, vtInt32},
      {vtUInt32, vtInt64},  {vtDouble, vtDouble},     {vtExtended, vtExtended}, {vtInt64, vtInt64},
      {vtUInt64, vtInt64},  {vtCurrency, vtCurrency}};
  for (int k = 0; k < kSimpleKindCount; ++k) {
    const auto kind = static_cast<TVtxType>(k);
    const TQmVariant v = Sample(kind);
    const auto* row =
        std::find_if(std::begin(negations), std::end(negations), [&](auto& n) { return n.first == kind; });
    TQmVariant neg, pos;
    const std::string negError = ConvertErrorOf([&] { neg = -v; });
    const std::string posError = ConvertErrorOf([&] { pos = +v; });
    if (row == std::end(negations)) {
      EXPECT_EQ(negError, "Incompatible type in variant negate operator: " + KindName(kind));
      EXPECT_EQ(posError, "Incompatible type in variant positive operator: " + KindName(kind));
    } else {
      EXPECT_EQ(neg.varType, row->second) << KindName(kind);
      EXPECT_EQ(pos.varType, kind);
      EXPECT_TRUE(pos == v);
    }
  }
  // Worked widening: -Byte 5 is Smallint -5, and -UInt32 4294967295 fits in Int64 as -4294967295.
  EXPECT_EQ((-TQmVariant(uint8_t{5})).vSmallint, -5);
  EXPECT_EQ((-TQmVariant(uint32_t{1})).vInt64, -1);
  EXPECT_EQ((-TQmVariant(uint32_t{4294967295u})).vInt64, -4294967295);
  EXPECT_EQ((-TQmVariant(uint64_t{1})).vInt64, -1);
  EXPECT_EQ((-Cur(15000)).vCurrency, -15000);
  // The signed minimums negate to themselves by wrapping, while the currency minimum raises
  // EInvalidOp.
  EXPECT_EQ((-TQmVariant(int16_t{-32768})).vSmallint, -32768);
  EXPECT_EQ((-TQmVariant(std::numeric_limits<int32_t>::min())).vInt32, std::numeric_limits<int32_t>::min());
  EXPECT_EQ((-TQmVariant(std::numeric_limits<int64_t>::min())).vInt64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ((-Extended(1.5)).vExtended, -1.5);
  EXPECT_THROW(-Cur(std::numeric_limits<int64_t>::min()), EInvalidOp);
}

// One computed case: left, right, the operator's symbol, the expected kind and value.
struct Case {
  TQmVariant left;
  char op;
  TQmVariant right;
  TQmVariant expected;
};

// Maps each symbol to its operator. 'd' is IntDivide, and every symbol not listed, in practice
// '%', falls to mod.
TQmVariant Apply(const TQmVariant& a, char op, const TQmVariant& b) {
  switch (op) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    case 'd':
      return IntDivide(a, b);
    default:
      return a % b;
  }
}

TEST(VariantArithmetic, ValuesWrapAndFollowTheMarks) {
  const int64_t i64max = std::numeric_limits<int64_t>::max(), i64min = std::numeric_limits<int64_t>::min();
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  // Addition: bytes 200 + 100 wrap to 300 - 256 = 44, Smallint 32767 + 1 wraps to -32768, and
  // UInt64 max + Byte 2 wraps to 1. UInt64 max + Smallint 0 gives I64 -1 from the same bits.
  // Subtraction: UInt32 0 - 1 gives I64 4294967295 rather than -1, because the difference wraps in
  // 32 unsigned bits first. Word 0 - UInt64 1 gives U64 max.
  const Case cases[] = {
      {TQmVariant(uint8_t{200}), '+', TQmVariant(uint8_t{100}), TQmVariant(uint8_t{44})},
      {TQmVariant(int16_t{32767}), '+', TQmVariant(int16_t{1}), TQmVariant(int16_t{-32768})},
      {TQmVariant(int32_t{2147483647}), '+', TQmVariant(uint32_t{1}), TQmVariant(int64_t{2147483648})},
      {TQmVariant(i64max), '+', TQmVariant(int64_t{1}), TQmVariant(i64min)},
      {TQmVariant(u64max), '+', TQmVariant(uint8_t{2}), TQmVariant(uint64_t{1})},
      {TQmVariant(u64max), '+', TQmVariant(int16_t{0}), TQmVariant(int64_t{-1})},
      {TQmVariant(uint8_t{0}), '-', TQmVariant(uint8_t{1}), TQmVariant(int16_t{-1})},
      {TQmVariant(uint16_t{0}), '-', TQmVariant(uint16_t{1}), TQmVariant(int32_t{-1})},
      {TQmVariant(uint32_t{0}), '-', TQmVariant(uint32_t{1}), TQmVariant(int64_t{4294967295})},
      {TQmVariant(uint8_t{0}), '-', TQmVariant(uint32_t{1}), TQmVariant(int64_t{4294967295})},
      {TQmVariant(int16_t{-1}), '-', TQmVariant(uint32_t{0}), TQmVariant(int64_t{-1})},
      {TQmVariant(uint16_t{0}), '-', TQmVariant(uint64_t{1}), TQmVariant(u64max)},
      {TQmVariant(int32_t{100000}), '*', TQmVariant(int32_t{100000}), TQmVariant(int64_t{1410065408})},
      {TQmVariant(int32_t{-100000}), '*', TQmVariant(int32_t{100000}), TQmVariant(int64_t{-1410065408})},
      {TQmVariant(int16_t{300}), '*', TQmVariant(uint32_t{4000000000u}), TQmVariant(int64_t{1200000000000})},
      {TQmVariant(uint8_t{255}), '*', TQmVariant(uint8_t{255}), TQmVariant(uint16_t{65025})},
      {TQmVariant(uint32_t{4000000000u}), '*', TQmVariant(uint32_t{2}), TQmVariant(uint64_t{3705032704})},
      {TQmVariant(uint8_t{2}), '*', TQmVariant(int32_t{-3}), TQmVariant(int64_t{-6})},
      {TQmVariant(int32_t{7}), '/', TQmVariant(int32_t{2}), TQmVariant(3.5)},
      {TQmVariant(int32_t{-7}), 'd', TQmVariant(int32_t{2}), TQmVariant(int32_t{-3})},
      {TQmVariant(int32_t{-7}), '%', TQmVariant(int32_t{2}), TQmVariant(int32_t{-1})},
      {TQmVariant(int32_t{7}), '%', TQmVariant(int32_t{-2}), TQmVariant(int32_t{1})},
      {TQmVariant(int16_t{-1}), 'd', TQmVariant(uint64_t{7}), TQmVariant(int64_t{2635249153387078802})},
      {TQmVariant(int16_t{-1}), '%', TQmVariant(uint64_t{7}), TQmVariant(int64_t{1})},
      {TQmVariant(uint16_t{100}), 'd', TQmVariant(uint64_t{7}), TQmVariant(uint64_t{14})},
      {TQmVariant(u64max), 'd', TQmVariant(int16_t{-1}), TQmVariant(int64_t{1})},
      {TQmVariant(int16_t{-32768}), 'd', TQmVariant(int16_t{-1}), TQmVariant(int16_t{-32768})},
      {TQmVariant(i64min), '%', TQmVariant(int32_t{-1}), TQmVariant(int64_t{0})},
      {TQmVariant(int32_t{std::numeric_limits<int32_t>::min()}), 'd', TQmVariant(int64_t{-1}),
       TQmVariant(int64_t{2147483648})},
      {TQmVariant(uint8_t{200}), 'd', TQmVariant(uint8_t{7}), TQmVariant(uint8_t{28})},
  };
  // Multiplication: Int32 100000 * 100000 is 10^10, which wraps in 32 bits to 10^10 - 2 *
  // 4294967296 = 1410065408 before it lands in an I64. UInt32 4000000000 * 2 wraps the same way to
  // 3705032704. Smallint 300 * UInt32 4000000000 keeps its full 1200000000000.
  for (const Case& c : cases) {
    // Div truncates toward zero, and mod takes the dividend's sign: -7 div 2 is -3, -7 mod 2 is
    // -1, and 7 mod -2 is 1. Smallint -1 against UInt64 7 works on 18446744073709551615, giving
    // the quotient 2635249153387078802 and the remainder 18446744073709551615 - 7 *
    // 2635249153387078802 = 1.
    const TQmVariant r = Apply(c.left, c.op, c.right);
    EXPECT_EQ(KindName(r.varType), KindName(c.expected.varType)) << KindName(c.left.varType) << c.op;
    // The whole 64-bit vUInt64 member is compared for every kind. Edge cases in the list: Smallint
    // -32768 div -1 stays -32768, and Int64 min mod Int32 -1 is 0, both without error. Int32 min
    // div Int64 -1 widens to I64 2147483648.
    EXPECT_EQ(r.vUInt64, c.expected.vUInt64) << KindName(c.left.varType) << c.op << KindName(c.right.varType);
  }
}

TEST(VariantArithmetic, RealCurrencyDateAndTextResults) {
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  // Currency results round half to even in units of 0.0001. 1 / 3 gives 3333, 2 / 3 gives 6667,
  // and Cur 5 / 2 is 2.5 units, which rounds to 2. Cur 2 * Cur 0.5 gives 10000, and Cur 1.5 + Byte
  // 2 gives 35000.
  const Case cases[] = {
      {Cur(10000), '/', TQmVariant(int32_t{3}), Cur(3333)},
      {Cur(20000), '/', TQmVariant(int32_t{3}), Cur(6667)},
      {Cur(5), '/', TQmVariant(int32_t{2}), Cur(2)},   // 2.5 units: ties to even
      {Cur(15), '/', TQmVariant(int32_t{2}), Cur(8)},  // 7.5 units
      {Cur(15000), '+', TQmVariant(uint8_t{2}), Cur(35000)},
      {Cur(20000), '*', Cur(5000), Cur(10000)},
      {Cur(1), '*', Cur(5000), Cur(0)},  // 0.00005: ties to even
      {Cur(3), '*', Cur(5000), Cur(2)},  // 0.00015
      {Cur(10000), '/', Cur(30000), Cur(3333)},
      {TQmVariant(int32_t{1}), '/', Cur(30000), Cur(3333)},
      {TQmVariant(u64max), '*', Cur(0), Cur(0)},
      {Cur(-15000), '-', TQmVariant(int64_t{-1}), Cur(-5000)},
      {Cur(std::numeric_limits<int64_t>::max()), '*', Cur(10000), Cur(std::numeric_limits<int64_t>::max())},
      {TQmVariant(1.5), '+', Cur(10000), TQmVariant(2.5)},
      {TQmVariant(u64max), '+', Extended(1.5), Extended(18446744073709551617.5)},
      {Extended(1.5), '+', TQmVariant(uint64_t{1}), Extended(2.5)},
      {TQmVariant(int64_t{9007199254740993}), '+', TQmVariant(0.0), TQmVariant(9007199254740992.0)},
      {TQmVariant(0.1), '*', TQmVariant(int32_t{3}), TQmVariant(0.30000000000000004)},
      {DateTime(43000.25), '+', TQmVariant(int32_t{1}), DateTime(43001.25)},
      {DateTime(43000.25), '-', TQmVariant(uint64_t{1000}), DateTime(42000.25)},
      {SysDate(43000), '-', SysDate(42000), TQmVariant(int32_t{1000})},
      {SysDate(43000), '+', TQmVariant(uint8_t{5}), TQmVariant(int32_t{43005})},
      {TQmVariant(int64_t{5}), '+', SysDate(43000), TQmVariant(int32_t{43005})},
      {SysDate(2147483647), '+', TQmVariant(int32_t{1}), TQmVariant(int32_t{-2147483647 - 1})},
      {TQmVariant(u'A'), '+', TQmVariant(u"bc"), TQmVariant(u"Abc")},
      {TQmVariant('A'), '+', TQmVariant("bc"), TQmVariant("Abc")},
      {TQmVariant("ab"), '+', TQmVariant(u'c'), TQmVariant(u"abc")},
      {TQmVariant(u"ab"), '+', TQmVariant('c'), TQmVariant(u"abc")},
  };
  for (const Case& c : cases) {
    // Int64 9007199254740993 + 0.0 shows the integer rounded to the nearest double,
    // 9007199254740992.0. Date-times shift by whole days, SysDate minus SysDate gives an Int32
    // count, and SysDate 2147483647 + 1 wraps to the Int32 minimum. A char joined with a string
    // gives a string, which is UTF-16 when either side is UTF-16.
    const TQmVariant r = Apply(c.left, c.op, c.right);
    EXPECT_EQ(KindName(r.varType), KindName(c.expected.varType)) << KindName(c.left.varType) << c.op;
    // The strings are compared too, because a text result keeps its value outside vUInt64.
    EXPECT_TRUE(r.vUInt64 == c.expected.vUInt64 && r.vString == c.expected.vString &&
                r.vANSIString == c.expected.vANSIString)
        << KindName(c.left.varType) << c.op << KindName(c.right.varType) << ": "
        << kittest::U8(r.ToString({}));
  }
  // Order matters: DateTime + Int32 works above, but Int32 + DateTime raises, as the add matrix
  // says.
  EXPECT_EQ(ConvertErrorOf([] { (void)(TQmVariant(int32_t{1}) + DateTime(43000.25)); }),
            "Incompatible type in variant add operator: Int32 and DateTime");
}

// Integer div and mod raise EDivByZero and EIntOverflow. Real and currency division raise
// EZeroDivide for x / 0, even when the divisor is -0.0, and EInvalidOp for 0 / 0.
TEST(VariantArithmetic, FailuresRaiseTheArithmeticErrors) {
  const int32_t i32min = std::numeric_limits<int32_t>::min();
  EXPECT_THROW(IntDivide(TQmVariant(1), TQmVariant(0)), EDivByZero);
  EXPECT_THROW(TQmVariant(1) % TQmVariant(uint64_t{0}), EDivByZero);
  // Int32 minimum div Int32 -1 raises here, while the Smallint minimum div -1 in the previous test
  // wraps.
  EXPECT_THROW(IntDivide(TQmVariant(i32min), TQmVariant(-1)), EIntOverflow);
  EXPECT_THROW(TQmVariant(i32min) % TQmVariant(int16_t{-1}), EIntOverflow);
  EXPECT_THROW(IntDivide(TQmVariant(std::numeric_limits<int64_t>::min()), TQmVariant(int64_t{-1})), EIntOverflow);
  EXPECT_THROW(TQmVariant(1) / TQmVariant(0), EZeroDivide);
  EXPECT_THROW(TQmVariant(0) / TQmVariant(0), EInvalidOp);
  EXPECT_THROW(TQmVariant(1.5) / TQmVariant(-0.0), EZeroDivide);
  EXPECT_THROW(Cur(1) / TQmVariant(0), EZeroDivide);
  EXPECT_THROW(Cur(0) / Cur(0), EInvalidOp);
  // Real results beyond the double range raise EOverflow, and infinity minus infinity raises
  // EInvalidOp. Currency sums and products that leave the int64 range raise EInvalidOp.
  EXPECT_THROW(TQmVariant(1e308) * TQmVariant(10), EOverflow);
  EXPECT_THROW(Extended(1e308) + Extended(1e308), EOverflow);
  EXPECT_THROW(TQmVariant(HUGE_VAL) - TQmVariant(HUGE_VAL), EInvalidOp);
  EXPECT_THROW(Cur(std::numeric_limits<int64_t>::max()) + Cur(1), EInvalidOp);
  EXPECT_THROW(Cur(2) * TQmVariant(std::numeric_limits<int64_t>::max()), EInvalidOp);
  EXPECT_THROW(Cur(1) / TQmVariant(int64_t{922337203685478}), EInvalidOp);  // no currency form
  // A NaN operand is carried through; infinities stay infinite without an error.
  EXPECT_TRUE(std::isnan((TQmVariant(std::nan("")) + TQmVariant(1)).vDouble));
  EXPECT_EQ((TQmVariant(HUGE_VAL) + TQmVariant(1)).vDouble, HUGE_VAL);
}

}  // namespace

#if defined(__SIZEOF_INT128__)
namespace {

using vart::TQmVariant;
using vartest::Cur;

// Round half to even of n / d with the compiler's 128-bit integers, as the reference.
bool Reference(__int128 n, __int128 d, int64_t& out) {
  // q is the truncated quotient, and half to even compares twice the remainder's magnitude with
  // the divisor's. For 15 / 2, q = 7 and r = 1; twice is 2, which equals |d|, and q is odd, so q
  // becomes 8. 5 / 2 stays 2. For -15 / 2, q = -7 is odd and moves away from zero to -8.
  __int128 q = n / d, r = n % d;
  const __int128 twice = (r < 0 ? -r : r) * 2, ad = d < 0 ? -d : d;
  if (twice > ad || (twice == ad && (q & 1))) q += ((n < 0) != (d < 0)) ? -1 : 1;
  // Returns false when the rounded result leaves int64, which is exactly when the variant must
  // raise.
  if (q > INT64_MAX || q < INT64_MIN) return false;
  out = static_cast<int64_t>(q);
  return true;
}

// Currency products and quotients against 128-bit references, over random values of every magnitude.
TEST(VariantArithmetic, CurrencyIsExactAgainstA128BitReference) {
  // A fixed seed with xorshift shifts 13, 7 and 17 makes the 20000 cases the same on every run, so
  // a failure can be reproduced.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Picks a bit length from 1 to 64 and keeps that many top bits of a fresh draw, so every bit
  // length is equally likely. The sign is a separate coin flip.
  auto value = [&]() {
    const int bits = static_cast<int>(next() % 64) + 1;
    const uint64_t v = next() >> (64 - bits);
    return static_cast<int64_t>(next() & 1 ? 0 - v : v);
  };
  for (int i = 0; i < 20000; ++i) {
    const int64_t a = value(), b = value();
    int64_t expected = 0;
    // The product is computed exactly in 128 bits and divided by 10000 with the reference
    // rounding. The variant must return that value, or raise EInvalidOp exactly when it does not
    // fit.
    bool fits = Reference(static_cast<__int128>(a) * b, 10000, expected);
    bool raised = false;
    try {
      const TQmVariant r = Cur(a) * Cur(b);
      ASSERT_EQ(r.vCurrency, expected) << a << " * " << b;
    } catch (const vart::EInvalidOp&) {
      raised = true;
    }
    ASSERT_EQ(raised, !fits) << a << " * " << b;
    if (b == 0) continue;
    // Quotients use a * 10000 / b. A zero divisor was skipped above, since the reference would
    // divide by zero.
    fits = Reference(static_cast<__int128>(a) * 10000, b, expected);
    raised = false;
    try {
      const TQmVariant r = Cur(a) / Cur(b);
      ASSERT_EQ(r.vCurrency, expected) << a << " / " << b;
    } catch (const vart::EInvalidOp&) {
      raised = true;
    }
    ASSERT_EQ(raised, !fits) << a << " / " << b;
    // An added integer is scaled by 10000 with no rounding. b is cut to at most six digits, so the
    // sum overflows only when a is near the ends of the range.
    const __int128 sum = static_cast<__int128>(a) + static_cast<__int128>(b % 1000000) * 10000;
    const bool sumFits = sum <= INT64_MAX && sum >= INT64_MIN;
    raised = false;
    try {
      const TQmVariant r = Cur(a) + TQmVariant(int64_t{b % 1000000});
      ASSERT_EQ(r.vCurrency, static_cast<int64_t>(sum));
    } catch (const vart::EInvalidOp&) {
      raised = true;
    }
    ASSERT_EQ(raised, !sumFits);
  }
}

}  // namespace
#endif
