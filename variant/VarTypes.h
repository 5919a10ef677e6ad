// TQmVariant: a tagged value record that carries one value of one of 25 kinds (integers of 8 to 64 bits,
// floating point, a fixed-point currency, UTF-16 and 8-bit characters and strings, two Boolean forms, a
// pointer, an object reference, a COM dispatch interface, a calendar day, a time of day, a date-time and
// a byte array), with its conversions, arithmetic, logical, bitwise and comparison operators.
//
// The result kind of every operator is fixed by the kinds of its operands; a kind or a pair of kinds that
// an operation does not support raises ELVarConvertError with a message that names the operation and the
// kinds. Integer results wrap around silently; division by zero, the overflow of a 32-bit division and
// invalid or overflowing floating-point and currency results raise the arithmetic errors below.
//
// The unit keeps no state apart from its constant tables. Records are values owned by their callers:
// strings behave as values, while a byte array and a COM interface are shared by all copies of a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"
#include "format_settings.h"
#include "sysutilm.h"

#if defined(_WIN32)
struct IDispatch;  // the OLE Automation dispatch interface (oaidl.h)
#endif

namespace vart {

using sysu::TDateTime;
using sysu::TSysDate;
using sysu::TSysTime;

// ---------------------------------------------------------------------------------------------------
// Kinds

enum TVtxType : uint8_t {
  vtNone = 0,
  vtCOMObj = 1,
  vtByte = 2,
  vtSmallint = 3,
  vtWord = 4,
  vtInt32 = 5,
  vtUInt32 = 6,
  vtDouble = 7,
  vtExtended = 8,
  vtChar = 9,
  vtString = 10,
  vtBoolean = 11,
  vtWordBool = 12,
  vtPointer = 13,
  vtSysDate = 14,
  vtSysTime = 15,
  vtDateTime = 16,
  vtVariant = 17,
  vtInt64 = 18,
  vtUInt64 = 19,
  vtCurrency = 20,
  vtANSIChar = 21,
  vtANSIString = 22,
  vtBytes = 23,
  vtObj = 24,
  vtArray = 25,   // exists for its name only
  vtRecord = 26,  // exists for its name only
};

// The kinds a record can hold: vtNone..vtObj. vtVariant lies inside the range but no operation produces
// it, and every conversion and operator rejects it.
using TVtxSimpleType = TVtxType;
inline constexpr int kSimpleKindCount = vtObj + 1;
inline constexpr int kKindCount = vtRecord + 1;

// The kinds' names in every error message, indexed by ordinal.
inline constexpr std::array<std::string_view, kKindCount> KindNames = {
    "None",  "COMObj", "Byte",     "Smallint", "Word",       "Int32",   "UInt32",  "Double",   "Extended",
    "Char",  "String", "Boolean",  "WordBool", "Pointer",    "SysDate", "SysTime", "DateTime", "Variant",
    "Int64", "UInt64", "Currency", "ANSIChar", "ANSIString", "Bytes",   "Obj",     "Array",    "Record"};

// The name of a kind; a value outside the enumeration (only a caller writing varType directly can make
// one) gets its ordinal in brackets.
std::string KindName(TVtxType kind);

// ---------------------------------------------------------------------------------------------------
// Errors

// An unsupported kind or pair of kinds, or text that does not parse.
class ELVarConvertError : public fnd::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ELVarConvertError"; }
};

// Arithmetic failures, raised where the processor's integer or floating-point unit would fault.
class EVarArithmeticError : public fnd::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EVarArithmeticError"; }
};

#define VART_ARITHMETIC_ERROR(Name)                                   \
  class Name : public EVarArithmeticError {                           \
   public:                                                            \
    using EVarArithmeticError::EVarArithmeticError;                   \
    const char* ClassName() const noexcept override { return #Name; } \
  }
VART_ARITHMETIC_ERROR(EDivByZero);    // integer division or modulus by zero
VART_ARITHMETIC_ERROR(EIntOverflow);  // a 32-bit division whose quotient does not fit
VART_ARITHMETIC_ERROR(EZeroDivide);   // real division of a non-zero value by zero
VART_ARITHMETIC_ERROR(EInvalidOp);    // 0/0, a NaN result, a currency value out of range
VART_ARITHMETIC_ERROR(EOverflow);     // a result beyond the double range
#undef VART_ARITHMETIC_ERROR

// ---------------------------------------------------------------------------------------------------
// Value types the record carries besides the plain C++ ones

// A reference-counted byte array. Copies share the elements: a write through one is seen by all.
class TBytes {
 public:
  TBytes() = default;
  TBytes(std::initializer_list<uint8_t> bytes);
  explicit TBytes(std::vector<uint8_t> bytes);
  TBytes(const uint8_t* data, std::size_t size);

  std::size_t size() const noexcept { return FData ? FData->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  uint8_t* data() const noexcept { return FData ? FData->data() : nullptr; }
  // The shared element (no bounds check).
  uint8_t& operator[](std::size_t index) const noexcept { return (*FData)[index]; }
  std::vector<uint8_t> ToVector() const { return FData ? *FData : std::vector<uint8_t>(); }
  // True when both refer to the very same array (two empty arrays share nothing).
  bool SameArray(const TBytes& other) const noexcept { return FData && FData == other.FData; }

 private:
  std::shared_ptr<std::vector<uint8_t>> FData;  // null for the empty array
};

#if defined(_WIN32)
using TDispatchIntf = ::IDispatch;
#else
// The native build has no COM: a dispatch interface is any object counted the way COM counts them.
class TDispatchIntf {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~TDispatchIntf() = default;
};
#endif

// A counted reference to a dispatch interface (AddRef on copy, Release on destruction).
class TDispatchRef {
 public:
  constexpr TDispatchRef() noexcept = default;
  // Takes a new reference to intf (nullptr gives the nil interface).
  explicit TDispatchRef(TDispatchIntf* intf) noexcept;
  TDispatchRef(const TDispatchRef& other) noexcept;
  TDispatchRef(TDispatchRef&& other) noexcept : FIntf(other.FIntf) { other.FIntf = nullptr; }
  TDispatchRef& operator=(const TDispatchRef& other) noexcept;
  TDispatchRef& operator=(TDispatchRef&& other) noexcept;
  ~TDispatchRef();

  TDispatchIntf* get() const noexcept { return FIntf; }
  explicit operator bool() const noexcept { return FIntf != nullptr; }
  friend bool operator==(const TDispatchRef& a, const TDispatchRef& b) noexcept { return a.FIntf == b.FIntf; }

 private:
  TDispatchIntf* FIntf = nullptr;
};

// A currency amount: signed 64-bit fixed point, the amount multiplied by 10000 (four decimal places).
struct TCurrency {
  int64_t Scaled = 0;
  friend bool operator==(TCurrency a, TCurrency b) noexcept { return a.Scaled == b.Scaled; }
};

// A date-time value as a type of its own, so that it enters and leaves a record as the DateTime kind and
// not as a Double (TDateTime itself is a plain double).
struct TDateTimeValue {
  TDateTime Value = 0;
  friend bool operator==(TDateTimeValue a, TDateTimeValue b) noexcept { return a.Value == b.Value; }
};

// ---------------------------------------------------------------------------------------------------
// The platform variant: a value tagged with the platform's variant type code. The codes up to 21 are
// those of OLE Automation; 256 and 258 (8-bit and UTF-16 strings) and their argument forms 72 and 74
// are the platform's own. On win32 OleVariant.h converts it to and from a real OLE VARIANT.

enum TPlatformVarType : uint16_t {
  pvEmpty = 0,
  pvNull = 1,
  pvInt16 = 2,
  pvInt32 = 3,
  pvSingle = 4,
  pvDouble = 5,
  pvCurrency = 6,
  pvDate = 7,
  pvOleStr = 8,
  pvDispatch = 9,
  pvError = 10,
  pvBoolean = 11,
  pvVariant = 12,
  pvUnknown = 13,
  pvDecimal = 14,
  pvInt8 = 16,
  pvUInt8 = 17,
  pvUInt16 = 18,
  pvUInt32 = 19,
  pvInt64 = 20,
  pvUInt64 = 21,
  pvAnsiStringArg = 72,
  pvUStringArg = 74,
  pvAnsiString = 256,
  pvUString = 258,
  pvArray = 0x2000,  // flag: an array of the element type in the low bits
  pvByRef = 0x4000,  // flag: a reference to a value of the type in the low bits
};

struct TPlatformVariant {
  uint16_t VType = pvEmpty;  // the full type code, flags included
  union {
    int64_t VInt64 = 0;
    int8_t VInt8;
    uint8_t VUInt8;
    int16_t VInt16;
    uint16_t VUInt16;
    int32_t VInt32;
    uint32_t VUInt32;
    uint64_t VUInt64;
    float VSingle;
    double VDouble;
    int64_t VCurrency;  // scaled by 10000
    double VDate;
    int16_t VBool;  // 0 false, -1 true
    int32_t VError;
  };
  std::u16string VText;         // pvOleStr, pvUString, pvUStringArg
  std::string VAnsiText;        // pvAnsiString, pvAnsiStringArg (system ANSI code page)
  TDispatchRef VDispatch;       // pvDispatch
  std::vector<uint8_t> VArray;  // pvArray | pvUInt8: the elements of a one-dimensional byte array
};

// ---------------------------------------------------------------------------------------------------
// The record

struct TQmVariant {
  TVtxSimpleType varType = vtNone;
  std::u16string vString;
  std::string vANSIString;  // system ANSI code page
  TBytes vBytes;
  TDispatchRef vCOMObj;
  // One 8-byte value area; only the view of the record's kind is meaningful. A view narrower than 8
  // bytes uses the lowest bytes (the targets are little-endian).
  union {
    uint64_t vUInt64 = 0;
    uint8_t vByte;
    int16_t vSmallint;
    uint16_t vWord;
    int32_t vInt32;
    uint32_t vUInt32;
    int64_t vInt64;
    double vDouble;
    double vExtended;   // the Extended kind has the precision of a double
    int64_t vCurrency;  // scaled by 10000
    char16_t vChar;
    char vANSIChar;
    uint8_t vBoolean;   // 0 false, 1 true
    int16_t vWordBool;  // 0 false, anything else true; produced as -1
    void* vPointer;
    TSysDate vSysDate;
    TSysTime vSysTime;
    TDateTime vDateTime;
    void* vObj;
    int32_t vInteger;
    uint32_t vCardinal;
  };

  // The empty value (kind None).
  constexpr TQmVariant() noexcept {}

  // Conversions into the record: the kind follows the source type. They never fail, except from a
  // platform variant of a type the record has no kind for.
  TQmVariant(uint8_t value) noexcept : varType(vtByte) { vByte = value; }
  TQmVariant(uint16_t value) noexcept : varType(vtWord) { vWord = value; }
  TQmVariant(int16_t value) noexcept : varType(vtSmallint) { vSmallint = value; }
  TQmVariant(int32_t value) noexcept : varType(vtInt32) { vInt32 = value; }
  TQmVariant(uint32_t value) noexcept : varType(vtUInt32) { vUInt32 = value; }
  TQmVariant(int64_t value) noexcept : varType(vtInt64) { vInt64 = value; }
  TQmVariant(uint64_t value) noexcept : varType(vtUInt64) { vUInt64 = value; }
  TQmVariant(double value) noexcept : varType(vtDouble) { vDouble = value; }
  TQmVariant(long double value) noexcept : varType(vtExtended) { vExtended = static_cast<double>(value); }
  TQmVariant(TCurrency value) noexcept : varType(vtCurrency) { vCurrency = value.Scaled; }
  TQmVariant(char16_t value) noexcept : varType(vtChar) { vChar = value; }
  TQmVariant(char value) noexcept : varType(vtANSIChar) { vANSIChar = value; }
  TQmVariant(std::u16string value) noexcept : varType(vtString), vString(std::move(value)) {}
  TQmVariant(std::string value) noexcept : varType(vtANSIString), vANSIString(std::move(value)) {}
  TQmVariant(const char16_t* value) : TQmVariant(std::u16string(value)) {}
  TQmVariant(const char* value) : TQmVariant(std::string(value)) {}
  TQmVariant(bool value) noexcept : varType(vtBoolean) { vBoolean = value ? 1 : 0; }
  TQmVariant(void* value) noexcept : varType(vtPointer) { vPointer = value; }
  TQmVariant(const void*) = delete;  // a const pointer would otherwise become a Boolean
  TQmVariant(TDateTimeValue value) noexcept : varType(vtDateTime) { vDateTime = value.Value; }
  TQmVariant(TBytes value) noexcept : varType(vtBytes), vBytes(std::move(value)) {}
  TQmVariant(TDispatchRef value) noexcept : varType(vtCOMObj), vCOMObj(std::move(value)) {}
  TQmVariant(const TPlatformVariant& value);

  // Conversions out of the record. Each accepts a fixed set of kinds and raises ELVarConvertError for
  // the others; integers are cut to the target's width without a range check.
  explicit operator uint8_t() const;
  explicit operator int16_t() const;
  explicit operator uint16_t() const;
  explicit operator int32_t() const;
  explicit operator uint32_t() const;
  explicit operator int64_t() const;
  explicit operator uint64_t() const;
  explicit operator double() const;
  explicit operator long double() const;
  explicit operator TCurrency() const;
  explicit operator bool() const;
  explicit operator void*() const;
  explicit operator TDateTimeValue() const;
  explicit operator char16_t() const;
  explicit operator char() const;
  explicit operator std::u16string() const;  // with DefaultFormatSettings()
  explicit operator std::string() const;     // with DefaultFormatSettings()
  explicit operator TBytes() const;
  explicit operator TDispatchRef() const;
  explicit operator TPlatformVariant() const;

  // The text conversions with the given locale formats.
  std::u16string ToString(const TFormatSettings& formats) const;
  std::string ToAnsiString(const TFormatSettings& formats) const;

  // A copy of NullVariant. (The record's own name for it is NULL, which C++ reserves as a macro.)
  static TQmVariant Null() noexcept { return TQmVariant(); }
  // The record becomes empty and releases what it held.
  void Clear() noexcept;
  bool IsNULL() const noexcept { return varType == vtNone; }

  // UTF-16 code units of a String, bytes of an ANSIString, elements of Bytes; other kinds raise.
  int32_t Length() const;
  // Gives a String, an ANSIString or Bytes L elements, keeping the leading content; added elements are
  // 0. Bytes get an array of their own. Other kinds and a negative L raise.
  static void SetLength(TQmVariant& v, int32_t L);
  // The element size of the kind (2 x Length for a String, Length for ANSIString and Bytes). Never raises.
  int32_t Size() const noexcept;

  // String: the code unit at Index (from 1) as a Char; ANSIString: the byte at Index (from 1) as an
  // ANSIChar; Bytes: the element at Index (from 0) as a Byte. Other kinds and an Index outside the
  // value raise.
  TQmVariant GetElement(int32_t Index) const;
  // Writes Value converted to a UTF-16 character, an 8-bit character or a byte at Index (counted as in
  // GetElement). Strings are the record's own; a Bytes array is written in place, so every record that
  // shares it sees the change. On any error the record is unchanged.
  void SetElement(int32_t Index, const TQmVariant& Value);

  // Equality with type inference: a text compared with a non-text is first parsed into the other's
  // family (integer, real, Boolean or unsigned 64-bit).
  bool EqualTI(const TQmVariant& Arg) const;
  // Greater-than in which None sorts lowest.
  bool GreaterThanNL(const TQmVariant& v2) const;
};

// The constant empty value.
extern const TQmVariant NullVariant;

// ---------------------------------------------------------------------------------------------------
// Operators. Each takes its operands unchanged and returns a new record (or a Boolean).

TQmVariant operator+(const TQmVariant& v1, const TQmVariant& v2);  // also joins texts
TQmVariant operator-(const TQmVariant& v1, const TQmVariant& v2);
TQmVariant operator*(const TQmVariant& v1, const TQmVariant& v2);
TQmVariant operator/(const TQmVariant& v1, const TQmVariant& v2);  // real quotient
TQmVariant IntDivide(const TQmVariant& v1, const TQmVariant& v2);  // integer quotient, towards zero
TQmVariant operator%(const TQmVariant& v1, const TQmVariant& v2);  // left - (left div right) * right
TQmVariant operator-(const TQmVariant& v);
TQmVariant operator+(const TQmVariant& v);

TQmVariant operator&(const TQmVariant& v1, const TQmVariant& v2);
TQmVariant operator|(const TQmVariant& v1, const TQmVariant& v2);
TQmVariant operator^(const TQmVariant& v1, const TQmVariant& v2);
// Bitwise complement of an integer kind, logical negation of a Boolean or WordBool.
TQmVariant operator!(const TQmVariant& v);

bool operator==(const TQmVariant& v1, const TQmVariant& v2);
bool operator!=(const TQmVariant& v1, const TQmVariant& v2);
bool operator<(const TQmVariant& v1, const TQmVariant& v2);
bool operator<=(const TQmVariant& v1, const TQmVariant& v2);
bool operator>(const TQmVariant& v1, const TQmVariant& v2);
bool operator>=(const TQmVariant& v1, const TQmVariant& v2);

// ---------------------------------------------------------------------------------------------------
// Text parsers (locale-independent); each raises ELVarConvertError for text it does not accept.

// Leading blanks, an optional sign, decimal digits or hexadecimal ones after "$", "x", "X", "0x", "0X";
// nothing after the digits; within the signed 64-bit range.
int64_t VarStrToInt64(std::u16string_view text);
// sysu::ValUInt64 reading the whole text.
uint64_t VarStrToUInt64(std::u16string_view text);
// Leading blanks, an optional sign, digits with an optional "." and fraction, an optional exponent.
double VarStrToDouble(std::u16string_view text);
// "TRUE" or "FALSE" in any case, nothing else.
bool VarStrToBool(std::u16string_view text);

}  // namespace vart
