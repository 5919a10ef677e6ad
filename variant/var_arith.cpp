// Arithmetic operators. The kind of every result comes from the tables below, one per operator, indexed
// by the kinds of the left (rows) and the right (columns) operand; a pair without an entry raises.
#include <cmath>
#include <limits>

#include "VarTypes.h"
#include "var_internal.h"

namespace vart {

using namespace detail;

namespace {

// How an integer result is computed when it differs from "exact value modulo 2^width".
enum Mark : uint8_t {
  mPlain,
  mU32,  // the result modulo 2^32 as an unsigned number, then widened
  mS32,  // the result modulo 2^32 as a signed number, then widened
  mU64,  // both operands read as unsigned 64-bit patterns, unsigned division
};

struct Cell {
  TVtxType kind = vtNone;  // vtNone: the pair is not supported
  Mark mark = mPlain;
};

// clang-format off
// Short names for the tables, as the kinds are abbreviated in the result-kind matrices.
constexpr Cell B{vtByte}, Si{vtSmallint}, W{vtWord}, I{vtInt32}, U{vtUInt32}, D{vtDouble}, E{vtExtended},
    S{vtString}, DT{vtDateTime}, I64{vtInt64}, U64{vtUInt64}, Cu{vtCurrency}, AS{vtANSIString}, no{};
constexpr Cell I64u32{vtInt64, mU32}, I64s32{vtInt64, mS32}, U64u32{vtUInt64, mU32}, I64u64{vtInt64, mU64},
    U64u64{vtUInt64, mU64};

constexpr TVtxType kB = vtByte, kSi = vtSmallint, kW = vtWord, kI = vtInt32, kU = vtUInt32, kD = vtDouble,
                   kE = vtExtended, kC = vtChar, kS = vtString, kSD = vtSysDate, kDT = vtDateTime,
                   kI64 = vtInt64, kU64 = vtUInt64, kCu = vtCurrency, kAC = vtANSIChar, kAS = vtANSIString;

using Matrix = std::array<std::array<Cell, kSimpleKindCount>, kSimpleKindCount>;

// Spreads a table given over its own row and column kinds into a matrix over all kinds.
template <std::size_t R, std::size_t C>
constexpr Matrix Spread(const TVtxType (&rows)[R], const TVtxType (&cols)[C], const Cell (&cells)[R][C]) {
  Matrix m{};
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < C; ++c) m[rows[r]][cols[c]] = cells[r][c];
  return m;
}

constexpr TVtxType kAddKinds[] = {kB, kSi, kW, kI, kU, kD, kE, kC, kS, kSD, kI64, kU64, kCu, kAC, kAS};
constexpr TVtxType kAddRows[] = {kB, kSi, kW, kI, kU, kD, kE, kC, kS, kSD, kDT, kI64, kU64, kCu, kAC, kAS};
constexpr Cell kAddCells[][15] = {
    //      B    Si   W    I    U    D    E    C    S    SD   I64  U64  Cu   AC   AS
    /* B */ {B,   Si,  W,   I,   U,   D,   E,   no,  no,  I,   I64, U64, Cu,  no,  no},
    /* Si*/ {Si,  Si,  I,   I,   I64, D,   E,   no,  no,  I,   I64, I64, Cu,  no,  no},
    /* W */ {W,   I,   W,   I,   U,   D,   E,   no,  no,  I,   I64, U64, Cu,  no,  no},
    /* I */ {I,   I,   I,   I,   I64, D,   E,   no,  no,  I,   I64, I64, Cu,  no,  no},
    /* U */ {U,   I64, U,   I64, U,   D,   E,   no,  no,  I,   I64, U64, Cu,  no,  no},
    /* D */ {D,   D,   D,   D,   D,   D,   E,   no,  no,  no,  D,   D,   D,   no,  no},
    /* E */ {E,   E,   E,   E,   E,   E,   E,   no,  no,  no,  E,   E,   E,   no,  no},
    /* C */ {no,  no,  no,  no,  no,  no,  no,  S,   S,   no,  no,  no,  no,  S,   S},
    /* S */ {no,  no,  no,  no,  no,  no,  no,  S,   S,   no,  no,  no,  no,  S,   S},
    /* SD*/ {I,   I,   I,   I,   I,   no,  no,  no,  no,  no,  I,   I,   no,  no,  no},
    /* DT*/ {DT,  DT,  DT,  DT,  DT,  no,  no,  no,  no,  no,  DT,  DT,  no,  no,  no},
    /*I64*/ {I64, I64, I64, I64, I64, D,   E,   no,  no,  I,   I64, I64, Cu,  no,  no},
    /*U64*/ {U64, I64, U64, I64, U64, D,   E,   no,  no,  I,   I64, U64, Cu,  no,  no},
    /* Cu*/ {Cu,  Cu,  Cu,  Cu,  Cu,  D,   E,   no,  no,  no,  Cu,  Cu,  Cu,  no,  no},
    /* AC*/ {no,  no,  no,  no,  no,  no,  no,  S,   S,   no,  no,  no,  no,  AS,  AS},
    /* AS*/ {no,  no,  no,  no,  no,  no,  no,  S,   S,   no,  no,  no,  no,  AS,  AS},
};

constexpr TVtxType kSubCols[] = {kB, kSi, kW, kI, kU, kD, kE, kSD, kI64, kU64, kCu};
constexpr TVtxType kSubRows[] = {kB, kSi, kW, kI, kU, kD, kE, kSD, kDT, kI64, kU64, kCu};
constexpr Cell kSubCells[][11] = {
    //      B       Si   W       I    U       D   E   SD  I64  U64  Cu
    /* B */ {Si,     Si,  I,      I,   I64u32, D,  E,  no, I64, I64, Cu},
    /* Si*/ {Si,     Si,  I,      I,   I64,    D,  E,  no, I64, I64, Cu},
    /* W */ {I,      I,   I,      I,   I64u32, D,  E,  no, I64, U64, Cu},
    /* I */ {I,      I,   I,      I,   I64,    D,  E,  no, I64, I64, Cu},
    /* U */ {I64u32, I64, I64u32, I64, I64u32, D,  E,  no, I64, I64, Cu},
    /* D */ {D,      D,   D,      D,   D,      D,  E,  no, D,   D,   D},
    /* E */ {E,      E,   E,      E,   E,      E,  E,  no, E,   E,   E},
    /* SD*/ {I,      I,   I,      I,   I,      no, no, I,  I,   I,   no},
    /* DT*/ {DT,     DT,  DT,     DT,  DT,     no, no, no, DT,  DT,  no},
    /*I64*/ {I64,    I64, I64,    I64, I64,    D,  E,  no, I64, I64, Cu},
    /*U64*/ {I64,    I64, I64,    I64, I64,    D,  E,  no, I64, I64, Cu},
    /* Cu*/ {Cu,     Cu,  Cu,     Cu,  Cu,     D,  E,  no, Cu,  Cu,  Cu},
};

constexpr TVtxType kNumKinds[] = {kB, kSi, kW, kI, kU, kD, kE, kI64, kU64, kCu};
constexpr Cell kMulCells[][10] = {
    //      B       Si      W       I       U       D  E  I64  U64  Cu
    /* B */ {W,      I,      U,      I64s32, U64u32, D, E, I64, U64, Cu},
    /* Si*/ {I,      I,      I,      I64s32, I64,    D, E, I64, I64, Cu},
    /* W */ {U,      I,      U,      I64s32, U64u32, D, E, I64, U64, Cu},
    /* I */ {I64s32, I64s32, I64s32, I64s32, I64,    D, E, I64, I64, Cu},
    /* U */ {U64u32, I64,    U64u32, I64,    U64u32, D, E, I64, U64, Cu},
    /* D */ {D,      D,      D,      D,      D,      D, E, D,   D,   D},
    /* E */ {E,      E,      E,      E,      E,      E, E, E,   E,   E},
    /*I64*/ {I64,    I64,    I64,    I64,    I64,    D, E, I64, I64, Cu},
    /*U64*/ {U64,    I64,    U64,    I64,    U64,    D, E, I64, U64, Cu},
    /* Cu*/ {Cu,     Cu,     Cu,     Cu,     Cu,     D, E, Cu,  Cu,  Cu},
};

constexpr Cell kDivCells[][10] = {
    //      B   Si  W   I   U   D  E  I64 U64 Cu
    /* B */ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* Si*/ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* W */ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* I */ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* U */ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* D */ {D,  D,  D,  D,  D,  D, E, D,  D,  D},
    /* E */ {E,  E,  E,  E,  E,  E, E, E,  E,  E},
    /*I64*/ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /*U64*/ {D,  D,  D,  D,  D,  D, E, D,  D,  Cu},
    /* Cu*/ {Cu, Cu, Cu, Cu, Cu, D, E, Cu, Cu, Cu},
};

// Integer division and modulus share one table.
constexpr TVtxType kIntKinds[] = {kB, kSi, kW, kI, kU, kI64, kU64};
constexpr Cell kIntDivCells[][7] = {
    //      B       Si      W       I       U       I64     U64
    /* B */ {B,      Si,     I,      I,      I64,    I64,    I64u64},
    /* Si*/ {Si,     Si,     I,      I,      I64,    I64,    I64u64},
    /* W */ {I,      I,      I,      I,      I64,    I64,    U64u64},
    /* I */ {I,      I,      I,      I,      I64,    I64,    I64u64},
    /* U */ {I64,    I64,    I64,    I64,    I64,    I64,    I64u64},
    /*I64*/ {I64,    I64,    I64,    I64,    I64,    I64,    I64u64},
    /*U64*/ {I64u64, I64u64, I64u64, I64u64, I64u64, I64u64, I64u64},
};

// Negation: the result kind of each operand kind; unary plus accepts the same kinds.
constexpr TVtxType kNegKinds[] = {kB, kSi, kW, kI, kU, kD, kE, kI64, kU64, kCu};
constexpr TVtxType kNegResults[] = {kSi, kSi, kI, kI, kI64, kD, kE, kI64, kI64, kCu};

// clang-format on

constexpr Matrix kAdd = Spread(kAddRows, kAddKinds, kAddCells);
constexpr Matrix kSub = Spread(kSubRows, kSubCols, kSubCells);
constexpr Matrix kMul = Spread(kNumKinds, kNumKinds, kMulCells);
constexpr Matrix kDiv = Spread(kNumKinds, kNumKinds, kDivCells);
constexpr Matrix kIntDiv = Spread(kIntKinds, kIntKinds, kIntDivCells);

constexpr std::array<TVtxType, kSimpleKindCount> kNegation = [] {
  std::array<TVtxType, kSimpleKindCount> t{};
  for (std::size_t i = 0; i < std::size(kNegKinds); ++i) t[kNegKinds[i]] = kNegResults[i];
  return t;
}();

enum class Op { Add, Sub, Mul, Div, IntDiv, Mod };

struct OpInfo {
  const Matrix* table;
  std::string_view prefix;
};

constexpr OpInfo Info(Op op) {
  switch (op) {
    case Op::Add:
      return {&kAdd, "Incompatible type in variant add operator: "};
    case Op::Sub:
      return {&kSub, "Incompatible type in variant subtract operator: "};
    case Op::Mul:
      return {&kMul, "Incompatible type in variant multiply operator: "};
    case Op::Div:
      return {&kDiv, "Incompatible type in variant divide operator: "};
    case Op::IntDiv:
      return {&kIntDiv, "Incompatible type in variant div operator: "};
    default:
      return {&kIntDiv, "Incompatible type in variant mod operator: "};
  }
}

[[noreturn]] void InvalidOp() { throw EInvalidOp("Invalid floating point operation"); }

// ---------------------------------------------------------------------------------------------------
// Integer results

TQmVariant IntegerResult(Op op, Cell cell, const TQmVariant& a, const TQmVariant& b) {
  const uint64_t x = IntegerBits(a), y = IntegerBits(b);
  uint64_t r = 0;
  switch (op) {
    case Op::Add:
      r = x + y;
      break;
    case Op::Sub:
      r = x - y;
      break;
    case Op::Mul:
      r = x * y;
      break;
    default: {  // integer division and modulus
      if (y == 0) throw EDivByZero("Division by zero");
      if (cell.mark == mU64) {
        r = op == Op::IntDiv ? x / y : x % y;
        break;
      }
      // Every operand here fits a signed 64-bit value (UInt64 pairs are all marked).
      const auto sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
      if (sy == -1) {
        // An Int32 pair divides in 32 bits, where the lowest value has no positive counterpart.
        if (a.varType == vtInt32 && sx == std::numeric_limits<int32_t>::min() &&
            (b.varType == vtInt32 || b.varType == vtSmallint))
          throw EIntOverflow("Integer overflow");
        // The lowest Int64 has no positive counterpart either; its remainder is 0.
        if (op == Op::IntDiv && sx == std::numeric_limits<int64_t>::min())
          throw EIntOverflow("Integer overflow");
        r = op == Op::IntDiv ? 0 - x : 0;
        break;
      }
      r = static_cast<uint64_t>(op == Op::IntDiv ? sx / sy : sx % sy);
      break;
    }
  }
  if (cell.mark == mU32) r = static_cast<uint32_t>(r);
  if (cell.mark == mS32)
    r = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(r))));
  return FromIntegerBits(cell.kind, r);
}

// ---------------------------------------------------------------------------------------------------
// Floating-point results (Double, Extended, DateTime): computed with the 64-bit mantissa of long double

TQmVariant FloatResult(Op op, TVtxType kind, const TQmVariant& a, const TQmVariant& b) {
  long double x = NumericValue(a), y = NumericValue(b);
  if (op == Op::Div && In(a.varType, kIntegerKinds) && In(b.varType, kIntegerKinds)) {
    x = static_cast<double>(x);  // two integers divide as doubles
    y = static_cast<double>(y);
  }
  long double r = 0;
  switch (op) {
    case Op::Add:
      r = x + y;
      break;
    case Op::Sub:
      r = x - y;
      break;
    case Op::Mul:
      r = x * y;
      break;
    default:
      if (y == 0 && !std::isnan(x)) {
        if (x == 0) InvalidOp();
        throw EZeroDivide("Floating point division by zero");
      }
      r = x / y;
      break;
  }
  const bool nanIn = std::isnan(x) || std::isnan(y), infIn = std::isinf(x) || std::isinf(y);
  if (std::isnan(r) && !nanIn) InvalidOp();
  const double stored = static_cast<double>(r);
  if (std::isinf(stored) && !infIn) throw EOverflow("Floating point overflow");
  TQmVariant result;
  result.varType = kind;
  result.vDouble = stored;
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Currency results, exact: amounts are scaled by 10000, integers and products kept in 128 bits

Int128 ExactInteger(const TQmVariant& v) {
  return v.varType == vtUInt64 ? Int128::FromUInt64(v.vUInt64)
                               : Int128::FromInt64(static_cast<int64_t>(IntegerBits(v)));
}

TQmVariant CurrencyFrom(const Int128& scaled) {
  int64_t value = 0;
  if (!ToInt64(scaled, value)) InvalidOp();
  return TQmVariant(TCurrency{value});
}

TQmVariant CurrencyResult(Op op, const TQmVariant& a, const TQmVariant& b) {
  const Int128 kScale = Int128::FromUInt64(10000);
  const bool aCur = a.varType == vtCurrency, bCur = b.varType == vtCurrency;
  if (op == Op::Div) {
    // An integer operand is converted to currency first; then the amounts are divided.
    const Int128 x = Int128::FromInt64(ToCurrencyScaled(a)), y = Int128::FromInt64(ToCurrencyScaled(b));
    if (y.IsZero()) {
      if (x.IsZero()) InvalidOp();
      throw EZeroDivide("Floating point division by zero");
    }
    return CurrencyFrom(DivRoundEven(Mul(x, kScale), y));
  }
  const Int128 x = aCur ? Int128::FromInt64(a.vCurrency) : ExactInteger(a);
  const Int128 y = bCur ? Int128::FromInt64(b.vCurrency) : ExactInteger(b);
  if (op == Op::Mul) {
    const Int128 product = Mul(x, y);
    return CurrencyFrom(aCur && bCur ? DivRoundEven(product, kScale) : product);
  }
  const Int128 sx = aCur ? x : Mul(x, kScale), sy = bCur ? y : Mul(y, kScale);
  return CurrencyFrom(op == Op::Add ? Add(sx, sy) : Add(sx, Neg(sy)));
}

// ---------------------------------------------------------------------------------------------------

TQmVariant Binary(Op op, const TQmVariant& a, const TQmVariant& b) {
  const OpInfo info = Info(op);
  if (a.varType >= kSimpleKindCount || b.varType >= kSimpleKindCount)
    RaisePair(info.prefix, a.varType, b.varType);
  const Cell cell = (*info.table)[a.varType][b.varType];
  switch (cell.kind) {
    case vtNone:
      RaisePair(info.prefix, a.varType, b.varType);
    case vtString: {
      std::u16string leftHolder, rightHolder;
      const std::u16string_view left = WideView(a, leftHolder), right = WideView(b, rightHolder);
      std::u16string joined;
      joined.reserve(left.size() + right.size());
      return TQmVariant(std::move(joined.append(left).append(right)));
    }
    case vtANSIString: {
      const std::string_view left = AnsiView(a), right = AnsiView(b);
      std::string joined;
      joined.reserve(left.size() + right.size());
      return TQmVariant(std::move(joined.append(left).append(right)));
    }
    case vtDouble:
    case vtExtended:
    case vtDateTime:
      return FloatResult(op, cell.kind, a, b);
    case vtCurrency:
      return CurrencyResult(op, a, b);
    default:
      return IntegerResult(op, cell, a, b);
  }
}

}  // namespace

TQmVariant operator+(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::Add, v1, v2); }
TQmVariant operator-(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::Sub, v1, v2); }
TQmVariant operator*(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::Mul, v1, v2); }
TQmVariant operator/(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::Div, v1, v2); }
TQmVariant IntDivide(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::IntDiv, v1, v2); }
TQmVariant operator%(const TQmVariant& v1, const TQmVariant& v2) { return Binary(Op::Mod, v1, v2); }

TQmVariant operator-(const TQmVariant& v) {
  const TVtxType kind = v.varType < kSimpleKindCount ? kNegation[v.varType] : vtNone;
  switch (kind) {
    case vtNone:
      RaiseKind("Incompatible type in variant negate operator: ", v.varType);
    case vtDouble:
    case vtExtended: {
      TQmVariant result;
      result.varType = kind;
      result.vDouble = -v.vDouble;
      return result;
    }
    case vtCurrency:
      if (v.vCurrency == std::numeric_limits<int64_t>::min()) InvalidOp();
      return TQmVariant(TCurrency{-v.vCurrency});
    default:
      return FromIntegerBits(kind, 0 - IntegerBits(v));
  }
}

TQmVariant operator+(const TQmVariant& v) {
  if (v.varType >= kSimpleKindCount || kNegation[v.varType] == vtNone)
    RaiseKind("Incompatible type in variant positive operator: ", v.varType);
  return v;
}

}  // namespace vart
