// Logical and bitwise operators, comparisons, EqualTI and GreaterThanNL.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform.h"
#include "var_test_util.h"

namespace {

using namespace vartest;

const char* const kLogicMatrix = R"(
| left \ right | B | Si | W | I | U | Bo | WB | I64 | U64 |
| B | B | Si | W | I | U | – | – | I64 | U64 |
| Si | Si | Si | W | I | U | – | – | I64 | U64 |
| W | W | W | W | I | U | – | – | I64 | U64 |
| I | I | I | I | I | U | – | – | I64 | U64 |
| U | U | U | U | U | U | – | – | I64 | U64 |
| Bo | – | – | – | – | – | Bo | Bo | – | – |
| WB | – | – | – | – | – | Bo | WB | – | – |
| I64 | I64 | I64 | I64 | I64 | I64 | – | – | I64 | U64 |
| U64 | U64 | U64 | U64 | U64 | U64 | – | – | U64 | U64 |
)";

// Every operator is tried on every ordered pair of kinds, so a wrong result kind or a missing or
// wrong error shows up for the exact pair.
TEST(VariantLogic, EveryPairOfKindsGivesItsResultKindOrRaises) {
  // Each operator carries two message prefixes because the raised text depends on the left
  // operand, not on the pair.
  struct Operator {
    const char* name;
    std::string_view bitwisePrefix, logicalPrefix;
    TQmVariant (*op)(const TQmVariant&, const TQmVariant&);
  };
  const Operator operators[] = {
      {"and", "Incompatible type in variant bitwise AND operator: ",
       "Incompatible type in variant AND operator: ", [](auto& a, auto& b) { return a & b; }},
      {"or", "Incompatible type in variant bitwise OR operator: ",
       "Incompatible type in variant OR operator: ", [](auto& a, auto& b) { return a | b; }},
      {"xor", "Incompatible type in variant bitwise XOR operator: ",
       "Incompatible type in variant XOR operator: ", [](auto& a, auto& b) { return a ^ b; }},
  };
  // A cell read as vtNone stands for a pair that must raise.
  const KindMatrix expected = ReadMatrix(kLogicMatrix);
  for (const Operator& o : operators) {
    for (int l = 0; l < kSimpleKindCount; ++l) {
      for (int r = 0; r < kSimpleKindCount; ++r) {
        const auto left = static_cast<TVtxType>(l), right = static_cast<TVtxType>(r);
        TQmVariant result;
        // The captured text is empty when nothing raised, so one string checks both the failing
        // and the passing pairs.
        const std::string error = ConvertErrorOf([&] { result = o.op(Sample(left), Sample(right)); });
        if (expected[l][r] == vtNone) {
          const bool boolLeft = left == vtBoolean || left == vtWordBool;
          EXPECT_EQ(error, PairMessage(boolLeft ? o.logicalPrefix : o.bitwisePrefix, left, right));
        } else {
          EXPECT_EQ(error, "");
          // Kind names are compared instead of raw enums so a failure prints readable kinds.
          EXPECT_EQ(KindName(result.varType), KindName(expected[l][r])) << o.name;
        }
      }
    }
  }
}

TEST(VariantLogic, Values) {
  struct Case {
    TQmVariant result, expected;
  };
  // Worked results: Si -1 and W 255 gives W 255, since the kind is W and the bits of -1 keep all
  // of 255; Si -1 or U64 0 spreads the sign to all 64 bits; a WordBool result is -1 for true
  // whatever nonzero inputs gave it; not of Si 256 is the bit complement -257.
  const Case cases[] = {
      {TQmVariant(int16_t{-1}) & TQmVariant(uint16_t{255}), TQmVariant(uint16_t{255})},
      {TQmVariant(uint8_t{1}) | TQmVariant(int64_t{1} << 40), TQmVariant((int64_t{1} << 40) + 1)},
      {TQmVariant(int32_t{-1}) ^ TQmVariant(uint32_t{0}), TQmVariant(uint32_t{4294967295u})},
      {TQmVariant(int16_t{-1}) | TQmVariant(uint64_t{0}), TQmVariant(std::numeric_limits<uint64_t>::max())},
      {TQmVariant(true) & WordBool(-1), TQmVariant(true)},
      {WordBool(1) | WordBool(0), WordBool(-1)},
      {TQmVariant(true) ^ TQmVariant(true), TQmVariant(false)},
      {WordBool(5) & WordBool(7), WordBool(-1)},
      {WordBool(5) ^ TQmVariant(true), TQmVariant(false)},
      {!TQmVariant(int16_t{256}), TQmVariant(int16_t{-257})},
      {!TQmVariant(uint8_t{0}), TQmVariant(uint8_t{255})},
      {!TQmVariant(uint32_t{0}), TQmVariant(uint32_t{4294967295u})},
      {!TQmVariant(int64_t{0}), TQmVariant(int64_t{-1})},
      {!WordBool(5), WordBool(0)},
      {!WordBool(0), WordBool(-1)},
      {!TQmVariant(true), TQmVariant(false)},
      {!TQmVariant(false), TQmVariant(true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.varType, c.expected.varType);
    // The raw 64-bit member is compared so that one field checks integers of every width and the
    // booleans alike.
    EXPECT_EQ(c.result.vUInt64, c.expected.vUInt64) << KindName(c.result.varType);
  }
  for (int k = 0; k < kSimpleKindCount; ++k) {
    const auto kind = static_cast<TVtxType>(k);
    // The kinds that accept not are the nine integer and boolean kinds of the matrix; each keeps
    // its own kind.
    const bool supported = kind == vtByte || kind == vtSmallint || kind == vtWord || kind == vtInt32 ||
                           kind == vtUInt32 || kind == vtInt64 || kind == vtUInt64 || kind == vtBoolean ||
                           kind == vtWordBool;
    TQmVariant result;
    const std::string error = ConvertErrorOf([&] { result = !Sample(kind); });
    if (supported)
      EXPECT_EQ(result.varType, kind);
    else
      EXPECT_EQ(error, "Incompatible type in variant NOT operator: " + KindName(kind));
  }
}

// Which right kinds each left kind accepts: "=" for equality only, "<" for equality and ordering.
struct Acceptance {
  TVtxType left;
  // vtNone appears only in equality lists, so any kind equals or differs from None but none can be
  // ordered against it.
  std::vector<TVtxType> equality, ordering;
};

// Rows can come in any order because each names its own left kind; the test only checks that their
// count matches the count of kinds.
std::vector<Acceptance> AcceptanceTable() {
  const std::vector<TVtxType> seven = {vtByte, vtSmallint, vtWord, vtInt32, vtUInt32, vtInt64, vtUInt64};
  // The first list is taken by value, so each call returns a fresh list and the base lists stay
  // untouched.
  auto plus = [](std::vector<TVtxType> a, std::initializer_list<TVtxType> b) {
    a.insert(a.end(), b);
    return a;
  };
  // Integer kinds also compare with SysDate and SysTime, but not with DateTime.
  const auto intRight = plus(seven, {vtDouble, vtExtended, vtCurrency, vtSysDate, vtSysTime});
  // Reals and currency compare with numbers only, not with any date or time kind.
  const auto realRight = plus(seven, {vtDouble, vtExtended, vtCurrency});
  const std::vector<TVtxType> texts = {vtChar, vtString, vtANSIChar, vtANSIString};
  std::vector<Acceptance> t;
  std::vector<TVtxType> all;
  for (int k = 0; k < kSimpleKindCount; ++k) all.push_back(static_cast<TVtxType>(k));
  // A None on the left accepts every kind for equality, vtVariant included.
  t.push_back({vtNone, all, {}});
  for (TVtxType k : seven) t.push_back({k, plus(intRight, {vtNone}), intRight});
  for (TVtxType k : {vtDouble, vtExtended, vtCurrency})
    t.push_back({k, plus(realRight, {vtNone}), realRight});
  // SysDate pairs with integers, itself and DateTime, but not with SysTime or the real kinds.
  t.push_back(
      {vtSysDate, plus(seven, {vtNone, vtSysDate, vtDateTime}), plus(seven, {vtSysDate, vtDateTime})});
  t.push_back(
      {vtSysTime, plus(seven, {vtNone, vtSysTime, vtDateTime}), plus(seven, {vtSysTime, vtDateTime})});
  // DateTime pairs with no number kind at all.
  t.push_back({vtDateTime, {vtNone, vtSysDate, vtSysTime, vtDateTime}, {vtSysDate, vtSysTime, vtDateTime}});
  for (TVtxType k : texts) t.push_back({k, plus(texts, {vtNone}), texts});
  for (TVtxType k : {vtBoolean, vtWordBool}) t.push_back({k, {vtNone, vtBoolean, vtWordBool}, {}});
  // Pointer against COMObj passes only for a nil pointer, which the test arranges.
  t.push_back({vtCOMObj, {vtNone, vtCOMObj, vtPointer}, {}});
  t.push_back({vtPointer, {vtNone, vtCOMObj, vtPointer, vtObj}, {}});
  t.push_back({vtObj, {vtNone, vtPointer, vtObj}, {}});
  t.push_back({vtBytes, {vtNone, vtBytes}, {}});
  // Nothing is accepted on the right of vtVariant, not even None, though None on the left accepts
  // vtVariant; the relation is not symmetric.
  t.push_back({vtVariant, {}, {}});
  return t;
}

TEST(VariantCompare, EveryPairOfKindsIsAcceptedOrRaises) {
  using Compare = bool (*)(const TQmVariant&, const TQmVariant&);
  struct Operator {
    std::string_view prefix;
    bool ordering;
    Compare op;
  };
  const Operator operators[] = {
      {"Incompatible type in variant equality comparision: ", false, [](auto& a, auto& b) { return a == b; }},
      {"Incompatible type in variant not equality comparision: ", false,
       [](auto& a, auto& b) { return a != b; }},
      {"Incompatible type in variant greater comparision: ", true, [](auto& a, auto& b) { return a > b; }},
      {"Incompatible type in variant greater equal comparision: ", true,
       [](auto& a, auto& b) { return a >= b; }},
      {"Incompatible type in variant lesser comparision: ", true, [](auto& a, auto& b) { return a < b; }},
      {"Incompatible type in variant lesser equal comparision: ", true,
       [](auto& a, auto& b) { return a <= b; }},
  };
  const std::vector<Acceptance> table = AcceptanceTable();
  // A table with a row short or extra would skip or double kinds, so the count must match first.
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kSimpleKindCount));
  for (const Acceptance& row : table) {
    for (const Operator& o : operators) {
      // The four ordering operators check the narrower ordering list, the two equality operators
      // the equality list.
      const auto& accepted = o.ordering ? row.ordering : row.equality;
      for (int r = 0; r < kSimpleKindCount; ++r) {
        const auto right = static_cast<TVtxType>(r);
        const bool ok = std::find(accepted.begin(), accepted.end(), right) != accepted.end();
        // An interface compares only with a nil pointer (a set one raises; tested below).
        auto sample = [](TVtxType kind, TVtxType other) {
          // The lambda is applied to both operands with the roles swapped, so the nil pointer is
          // used whichever side the COMObj is on.
          return kind == vtPointer && other == vtCOMObj ? Ptr(nullptr) : Sample(kind);
        };
        const std::string error =
            ConvertErrorOf([&] { (void)o.op(sample(row.left, right), sample(right, row.left)); });
        EXPECT_EQ(error, ok ? "" : PairMessage(o.prefix, row.left, right));
      }
    }
  }
}

TEST(VariantCompare, NumbersDatesTextsAndReferences) {
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  int x = 0, y = 0;
  struct Case {
    TQmVariant a, b;
    // Codes 2 and 3 mark pairs that only support equality, so the ordering checks are skipped for
    // them.
    int order;  // -1 a < b, 0 equal, 1 a > b, 2 equal only (no ordering), 3 unequal only
  };
  // Currency is scaled by 10000 (Cur 10000 equals 1, Cur 15000 equals 1.5); SysDate 693594 is
  // DateTime 0, and SysTime counts 10000 units a second, so 432000000 is 43200 seconds, half a
  // day, DateTime 0.5.
  const Case cases[] = {
      {TQmVariant(uint16_t{65535}), TQmVariant(int32_t{65535}), 0},
      {TQmVariant(uint16_t{65535}), SysDate(65535), 0},
      {TQmVariant(uint16_t{65535}), SysDate(-1), 1},
      {TQmVariant(uint32_t{4294967295u}), TQmVariant(int32_t{-1}), 1},
      {SysDate(-1), TQmVariant(uint32_t{4294967295u}), -1},
      {TQmVariant(int16_t{-1}), TQmVariant(u64max), -1},
      {TQmVariant(uint8_t{1}), Cur(10000), 0},
      {TQmVariant(uint8_t{1}), TQmVariant(1.0), 0},
      {Cur(1), TQmVariant(int32_t{0}), 1},
      {Cur(-1), TQmVariant(int32_t{0}), -1},
      {Cur(-10001), TQmVariant(int32_t{-1}), -1},
      {Cur(15000), TQmVariant(1.5), 0},
      {Cur(1000), TQmVariant(0.1), -1},  // the double 0.1 lies just above 0.1
      {TQmVariant(0.1), Cur(1000), 1},
      {Cur(0), TQmVariant(u64max), -1},
      {Cur(std::numeric_limits<int64_t>::max()), TQmVariant(int64_t{922337203685477}), 1},
      {TQmVariant(int64_t{9007199254740993}), TQmVariant(9007199254740992.0), 1},
      {TQmVariant(u64max), Extended(18446744073709551616.0), -1},
      {TQmVariant(int64_t{0}), TQmVariant(u64max), 1},
      {TQmVariant(u64max), TQmVariant(int64_t{0}), 1},
      {TQmVariant(int64_t{-1}), TQmVariant(u64max), 0},
      {SysDate(693594), DateTime(0.0), 0},
      {SysTime(432000000), DateTime(0.5), 0},
      {DateTime(1.0), SysDate(693594), 1},
      {SysDate(2), SysDate(1), 1},
      {TQmVariant(u"ab"), TQmVariant("ab"), 0},
      {TQmVariant(u"ab"), TQmVariant(u"abc"), -1},
      {TQmVariant(u"ab"), TQmVariant(u"aB"), 1},
      {TQmVariant(u"\xE9"), TQmVariant(u"z"), 1},  // code units compare unsigned
      {TQmVariant(u'a'), TQmVariant("a"), 0},
      {TQmVariant("\xFF"), TQmVariant("a"), 1},  // bytes compare unsigned
      {TQmVariant('b'), TQmVariant("ab"), 1},
      {TQmVariant(), TQmVariant(), 2},
      {TQmVariant(), TQmVariant(0), 3},
      {TQmVariant(0), TQmVariant(), 3},
      {TQmVariant(), Make(vtVariant), 3},
      {TQmVariant(true), WordBool(-5), 2},
      {TQmVariant(false), WordBool(1), 3},
      {TQmVariant(TBytes{1, 2}), TQmVariant(TBytes{1, 2}), 2},
      {TQmVariant(TBytes{1, 2}), TQmVariant(TBytes{1, 2, 3}), 3},
      {TQmVariant(TBytes{}), TQmVariant(TBytes{}), 2},
      {TQmVariant(TDispatchRef()), Ptr(nullptr), 2},
      {Ptr(nullptr), TQmVariant(TDispatchRef()), 2},
      {Ptr(&x), Obj(&x), 2},
      {Ptr(&x), Ptr(&y), 3},
  };
  for (const Case& c : cases) {
    const std::string what = KindName(c.a.varType) + " vs " + KindName(c.b.varType);
    EXPECT_EQ(c.a == c.b, c.order == 0 || c.order == 2) << what;
    EXPECT_EQ(c.a != c.b, !(c.order == 0 || c.order == 2)) << what;
    // Ordering operators are not tried on equality-only pairs, where they would raise.
    if (c.order > 1) continue;
    EXPECT_EQ(c.a < c.b, c.order < 0) << what;
    EXPECT_EQ(c.a > c.b, c.order > 0) << what;
    EXPECT_EQ(c.a <= c.b, c.order <= 0) << what;
    EXPECT_EQ(c.a >= c.b, c.order >= 0) << what;
  }
  // An interface compares only with the nil pointer.
  EXPECT_EQ(ConvertErrorOf([&] { (void)(TQmVariant(TDispatchRef()) == Ptr(&x)); }),
            "Incompatible type in variant equality comparision: COMObj and Pointer");
  // The message names the kinds in operand order, so the swapped call reports Pointer first.
  EXPECT_EQ(ConvertErrorOf([&] { (void)(Ptr(&x) != TQmVariant(TDispatchRef())); }),
            "Incompatible type in variant not equality comparision: Pointer and COMObj");
  // NaN is unordered: < and > are false, so their negations are true.
  const TQmVariant nan(std::nan(""));
  // NaN differs even from itself.
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < TQmVariant(1));
  // The operator >= is the negation of <, so it holds for NaN although NaN is not greater or
  // equal.
  EXPECT_TRUE(nan >= TQmVariant(1));
  // SysDate 0 has no DateTime counterpart, so even the equality test raises instead of returning
  // false.
  EXPECT_THROW((void)(SysDate(0) == DateTime(0)), sysu::EConvertError);
}

// EqualTI converts a text operand to the kind of the other: decimal and hex digits parse to
// integers, true and false match booleans in any case, decimals match Double and Currency, and
// digits match SysDate. Two texts stay texts, so "42" differs from "42.0".
TEST(VariantCompare, EqualWithTypeInference) {
  struct Case {
    TQmVariant a, b;
    bool equal;
  };
  const Case cases[] = {
      {TQmVariant(u"42"), TQmVariant(uint8_t{42}), true},
      {TQmVariant(uint8_t{42}), TQmVariant(u"42"), true},
      {TQmVariant(u"0x2A"), TQmVariant(int32_t{42}), true},
      {TQmVariant("42"), TQmVariant(int32_t{41}), false},
      {TQmVariant(u"true"), TQmVariant(true), true},
      {TQmVariant(u"FALSE"), WordBool(0), true},
      {TQmVariant(u"42"), TQmVariant(u"42.0"), false},
      {TQmVariant(u"42"), TQmVariant("42"), true},
      {TQmVariant(u"1.5"), TQmVariant(1.5), true},
      {TQmVariant(u"1.5"), Cur(15000), true},
      {TQmVariant(u"18446744073709551615"), TQmVariant(std::numeric_limits<uint64_t>::max()), true},
      {TQmVariant(u"700000"), SysDate(700000), true},
      {TQmVariant(u"x"), TQmVariant(), false},
      {TQmVariant(5), TQmVariant(5), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.a.EqualTI(c.b), c.equal) << KindName(c.a.varType) << "/" << KindName(c.b.varType);
  // The text first becomes a Double, and Double against DateTime is not accepted, so the
  // comparison error is raised rather than a parse error.
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(u"1.5").EqualTI(DateTime(1.5)); }),
            "Incompatible type in variant equality comparision: Double and DateTime");
  // A text that will not parse raises the conversion error, not false.
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(u"x").EqualTI(TQmVariant(int32_t{1})); }),
            "(113972) Error converting _StrToInt64. Val: x");
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(int32_t{1}).EqualTI(TQmVariant(u"1")); }), "");
  // An unsigned right operand makes the text parse as unsigned, so a minus sign raises.
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(u"-1").EqualTI(TQmVariant(uint64_t{1})); }),
            "(436323) Error converting _StrToUInt64. Val: -1");
  // Bytes is no target for text conversion, so the pair fails as String against Bytes.
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(u"x").EqualTI(TQmVariant(TBytes{1})); }),
            "Incompatible type in variant equality comparision: String and Bytes");
}

// GreaterThanNL ranks None below everything: None is never greater, even than Bytes, which
// ordinary ordering rejects, and any other value is greater than None.
TEST(VariantCompare, GreaterThanWithNoneLowest) {
  EXPECT_FALSE(TQmVariant().GreaterThanNL(TQmVariant(1)));
  EXPECT_FALSE(TQmVariant().GreaterThanNL(TQmVariant()));
  EXPECT_FALSE(TQmVariant().GreaterThanNL(Sample(vtBytes)));
  EXPECT_TRUE(TQmVariant(1).GreaterThanNL(TQmVariant()));
  EXPECT_TRUE(TQmVariant(u"s").GreaterThanNL(TQmVariant()));
  // Between two non-None values it is the ordinary greater comparison.
  EXPECT_TRUE(TQmVariant(2).GreaterThanNL(TQmVariant(1)));
  EXPECT_FALSE(TQmVariant(1).GreaterThanNL(TQmVariant(2)));
  // Kinds without ordering still raise, with the greater comparison message.
  EXPECT_EQ(ConvertErrorOf([] { (void)TQmVariant(true).GreaterThanNL(TQmVariant(false)); }),
            "Incompatible type in variant greater comparision: Boolean and Boolean");
}

}  // namespace
