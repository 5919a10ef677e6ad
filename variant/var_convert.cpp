// Conversions out of the record, to and from the platform variant, and the text parsers.
#include <charconv>
#include <cmath>
#include <limits>

#include "VarTypes.h"
#include "platform.h"
#include "var_internal.h"

namespace vart {

using namespace detail;

namespace {

// Accepts every kind in kIntegerKinds, SysDate and SysTime included, and returns the 64-bit
// pattern widened with the kind's own signedness. The callers narrow it by casting. RaiseKind
// never returns, so a refused kind ends here with the caller's prefix.
uint64_t IntegerOrRaise(const TQmVariant& v, std::string_view prefix) {
  if (!In(v.varType, kIntegerKinds)) RaiseKind(prefix, v.varType);
  return IntegerBits(v);
}

// The accepted kinds are the integer kinds, Double, Extended, DateTime and Currency. NumericValue
// gives the value in long double, and the double conversion narrows it afterwards.
long double NumericOrRaise(const TQmVariant& v, std::string_view prefix) {
  if (!In(v.varType, kNumericKinds)) RaiseKind(prefix, v.varType);
  return NumericValue(v);
}

// Widens each byte to one UTF-16 unit. This only keeps the text when the bytes are ASCII, as the
// digits and sign from to_chars are.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

template <class T>
std::u16string DecimalText(T value) {
  // The longest output of to_chars here is 20 characters, for example "-9223372036854775808" or
  // the 20 digits of the largest uint64, so 24 bytes always suffice and res.ptr always marks the
  // end.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return Ascii(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// The text of a kind, as the UTF-16 string conversion gives it; prefix names the conversion asking.
std::u16string TextOf(const TQmVariant& v, const TFormatSettings& formats, std::string_view prefix) {
  // SysDate and SysTime are formatted as dates and times here, not as their integers. The formats
  // argument only matters for Double, Extended, Currency and DateTime.
  switch (v.varType) {
    case vtNone:
      return {};
    case vtByte:
    case vtSmallint:
    case vtWord:
    case vtInt32:
    case vtInt64:
      // Byte and Word are zero-extended and the signed kinds sign-extended, so the int64 always
      // holds the true value. For example, Smallint -5 gives the pattern 0xFFFFFFFFFFFFFFFB, which
      // reads back as -5 and prints "-5".
      return DecimalText(static_cast<int64_t>(IntegerBits(v)));
    case vtUInt32:
      return DecimalText(v.vUInt32);
    // UInt64 is printed from its own field, so values of 2^63 and above do not come out negative
    // as they would through the int64 path.
    case vtUInt64:
      return DecimalText(v.vUInt64);
    case vtDouble:
    case vtExtended:
      // Extended shares the double storage, so both kinds go through the same float formatting.
      return FloatToText(v.vDouble, formats);
    case vtCurrency:
      return CurrencyToText(v.vCurrency, formats);
    case vtChar:
    case vtString:
    case vtANSIChar:
    case vtANSIString:
      return WideText(v);
    case vtBoolean:
      // The words are fixed English text and do not depend on the format settings.
      return v.vBoolean != 0 ? u"True" : u"False";
    case vtWordBool:
      return v.vWordBool != 0 ? u"True" : u"False";
    case vtSysDate:
      return sysu::SysDateToStr(v.vSysDate);
    case vtSysTime:
      return sysu::SysTimeToStr(v.vSysTime);
    case vtDateTime:
      return DateTimeToText(v.vDateTime, formats);
    // RaiseKind is [[noreturn]], so control never falls off the end of the function.
    default:  // COMObj, Pointer, Variant, Bytes, Obj
      RaiseKind(prefix, v.varType);
  }
}

// Both prefixes are passed to TextOf, so the error names the conversion that was asked for.
constexpr std::string_view kToStringPrefix = "Incompatible type in variant to string conversion: ";
constexpr std::string_view kToAnsiStringPrefix = "Incompatible type in variant to ansistring conversion: ";

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Integers: the lowest bits of the value, without a range check

TQmVariant::operator uint8_t() const {
  // Only the low byte is kept; for example Int32 300 (0x12C) becomes 44 (0x2C).
  return static_cast<uint8_t>(IntegerOrRaise(*this, "Incompatible type in variant to byte conversion: "));
}

TQmVariant::operator int16_t() const {
  // Narrowing to uint16 first keeps the truncation modular before the sign is read; for example
  // Word 40000 (0x9C40) becomes -25536.
  return static_cast<int16_t>(
      static_cast<uint16_t>(IntegerOrRaise(*this, "Incompatible type in variant to smallint conversion: ")));
}

TQmVariant::operator uint16_t() const {
  return static_cast<uint16_t>(IntegerOrRaise(*this, "Incompatible type in variant to word conversion: "));
}

TQmVariant::operator int32_t() const {
  return static_cast<int32_t>(
      static_cast<uint32_t>(IntegerOrRaise(*this, "Incompatible type in variant to int32 conversion: ")));
}

TQmVariant::operator uint32_t() const {
  return static_cast<uint32_t>(IntegerOrRaise(*this, "Incompatible type in variant to uint32 conversion: "));
}

// A UInt64 of 2^63 or more comes back negative, because only the bit pattern is reinterpreted.
TQmVariant::operator int64_t() const {
  return static_cast<int64_t>(IntegerOrRaise(*this, "Incompatible type in variant to int64 conversion: "));
}

TQmVariant::operator uint64_t() const {
  return IntegerOrRaise(*this, "Incompatible type in variant to uint64 conversion: ");
}

// ---------------------------------------------------------------------------------------------------
// Real numbers and currency

TQmVariant::operator double() const {
  // DateTime is accepted because it belongs to kFloatKinds. Large Int64 and UInt64 values may lose
  // low digits when long double is narrowed to double.
  return static_cast<double>(NumericOrRaise(*this, "Incompatible type in variant to double conversion: "));
}

TQmVariant::operator long double() const {
  return NumericOrRaise(*this, "Incompatible type in variant to extended conversion: ");
}

// ToCurrencyScaled returns the amount times 10000; for example the double 1.23456 gives 12345.6,
// which rounds to 12346, that is 1.2346.
TQmVariant::operator TCurrency() const {
  if (!In(varType, kNumericKinds))
    RaiseKind("Incompatible type in variant to currency conversion: ", varType);
  return TCurrency{ToCurrencyScaled(*this)};
}

// ---------------------------------------------------------------------------------------------------
// Boolean, pointer, date-time, characters

TQmVariant::operator bool() const {
  // Only the two boolean kinds are accepted; an integer is refused rather than tested against
  // zero.
  if (varType == vtBoolean) return vBoolean != 0;
  if (varType == vtWordBool) return vWordBool != 0;
  RaiseKind("Incompatible type in variant to boolean conversion: ", varType);
}

TQmVariant::operator void*() const {
  // Obj is handed out as a raw pointer just like Pointer; no other kind is accepted.
  if (varType == vtPointer) return vPointer;
  if (varType == vtObj) return vObj;
  RaiseKind("Incompatible type in variant to pointer conversion: ", varType);
}

// SysDate and SysTime are converted through sysu. Plain numbers are refused even though they are
// numeric kinds.
TQmVariant::operator TDateTimeValue() const {
  switch (varType) {
    case vtSysDate:
      return {sysu::SysDateToDateTime(vSysDate)};
    case vtSysTime:
      return {sysu::SysTimeToDateTime(vSysTime)};
    case vtDateTime:
      return {vDateTime};
    default:
      RaiseKind("Incompatible type in variant to datetime conversion: ", varType);
  }
}

TQmVariant::operator char16_t() const {
  if (varType == vtChar) return vChar;
  // The ANSI character goes through the system code page. Any result other than exactly one UTF-16
  // unit, such as no unit or two, becomes U+FFFD.
  if (varType == vtANSIChar) {
    const std::u16string wide = plat::AnsiToUtf16(std::string_view(&vANSIChar, 1));
    return wide.size() == 1 ? wide[0] : u'\xFFFD';
  }
  RaiseKind("Incompatible type in variant to char conversion: ", varType);
}

TQmVariant::operator char() const {
  // An ANSI character is returned as it is, without passing through the code page.
  if (varType == vtANSIChar) return vANSIChar;
  if (varType == vtChar) {
    // A character the code page has no single byte for becomes its default character.
    const std::string ansi = plat::Utf16ToAnsi(std::u16string_view(&vChar, 1));
    return ansi.size() == 1 ? ansi[0] : '?';
  }
  RaiseKind("Incompatible type in variant to ansichar conversion: ", varType);
}

// ---------------------------------------------------------------------------------------------------
// Texts, byte arrays, interfaces

std::u16string TQmVariant::ToString(const TFormatSettings& formats) const {
  // A String is returned directly and skips TextOf; every other kind goes through the shared
  // formatting.
  if (varType == vtString) return vString;
  return TextOf(*this, formats, kToStringPrefix);
}

std::string TQmVariant::ToAnsiString(const TFormatSettings& formats) const {
  // The 8-bit kinds are copied byte for byte. Every other kind is formatted as UTF-16 first and
  // then converted to the ANSI code page by plat::Utf16ToAnsi.
  if (varType == vtANSIString || varType == vtANSIChar) return std::string(AnsiView(*this));
  return plat::Utf16ToAnsi(TextOf(*this, formats, kToAnsiStringPrefix));
}

// Both implicit string operators use the default format settings; call ToString or ToAnsiString to
// pass others.
TQmVariant::operator std::u16string() const { return ToString(DefaultFormatSettings()); }

TQmVariant::operator std::string() const { return ToAnsiString(DefaultFormatSettings()); }

TQmVariant::operator TBytes() const {
  switch (varType) {
    case vtString: {
      // A String's bytes are its ANSI code-page encoding, not its UTF-16 code units.
      const std::string ansi = plat::Utf16ToAnsi(vString);
      return TBytes(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
    }
    case vtANSIString:
      // An ANSIString's bytes are copied unchanged. Char and ANSIChar are refused here.
      return TBytes(reinterpret_cast<const uint8_t*>(vANSIString.data()), vANSIString.size());
    case vtBytes:
      return vBytes;
    default:
      RaiseKind("Incompatible type in variant to Tbytes conversion: ", varType);
  }
}

TQmVariant::operator TDispatchRef() const {
  // Only a COMObj record yields an interface reference; Pointer and Obj are refused.
  if (varType == vtCOMObj) return vCOMObj;
  RaiseKind("Incompatible type in variant to COMObject conversion: ", varType);
}

// ---------------------------------------------------------------------------------------------------
// The platform variant

TQmVariant::TQmVariant(const TPlatformVariant& value) {
  switch (value.VType) {
    // Empty and Null make no assignment, so both produce the same record.
    case pvEmpty:
    case pvNull:
      break;
    case pvInt16:
      *this = TQmVariant(value.VInt16);
      break;
    // Int8 is widened to Smallint so its sign survives; Byte is unsigned and would not keep it.
    case pvInt8:
      *this = TQmVariant(static_cast<int16_t>(value.VInt8));
      break;
    case pvInt32:
      *this = TQmVariant(value.VInt32);
      break;
    case pvSingle:
      *this = TQmVariant(static_cast<double>(value.VSingle));
      break;
    case pvDouble:
      *this = TQmVariant(value.VDouble);
      break;
    case pvCurrency:
      *this = TQmVariant(TCurrency{value.VCurrency});
      break;
    case pvDate:
      *this = TQmVariant(TDateTimeValue{value.VDate});
      break;
    case pvOleStr:
    case pvUString:
    // All three wide string kinds become a String record.
    case pvUStringArg:
      *this = TQmVariant(value.VText);
      break;
    case pvDispatch:
      *this = TQmVariant(value.VDispatch);
      break;
    case pvBoolean:
      *this = TQmVariant(value.VBool != 0);
      break;
    case pvUInt8:
      *this = TQmVariant(value.VUInt8);
      break;
    case pvUInt16:
      *this = TQmVariant(value.VUInt16);
      break;
    case pvUInt32:
      *this = TQmVariant(value.VUInt32);
      break;
    case pvInt64:
      *this = TQmVariant(value.VInt64);
      break;
    case pvUInt64:
      *this = TQmVariant(value.VUInt64);
      break;
    case pvAnsiString:
    case pvAnsiStringArg:
      *this = TQmVariant(value.VAnsiText);
      break;
    default:
      // The message carries the numeric VType, because unlisted platform kinds have no name here.
      throw ELVarConvertError("Incompatible type in platform variant to variant conversion: " +
                              std::to_string(value.VType));
  }
}

TQmVariant::operator TPlatformVariant() const {
  TPlatformVariant r;
  switch (varType) {
    case vtNone:
      // vtNone goes out as Null, so an Empty platform variant comes back as Null.
      r.VType = pvNull;
      break;
    case vtCOMObj:
      r.VType = pvDispatch;
      r.VDispatch = vCOMObj;
      break;
    case vtByte:
      r.VType = pvUInt8;
      r.VUInt8 = vByte;
      break;
    case vtSmallint:
      r.VType = pvInt16;
      r.VInt16 = vSmallint;
      break;
    case vtWord:
      r.VType = pvUInt16;
      r.VUInt16 = vWord;
      break;
    case vtInt32:
    // SysDate and SysTime go out as plain Int32 values read from the shared storage, so converting
    // back yields an Int32 record.
    case vtSysDate:
    case vtSysTime:
      r.VType = pvInt32;
      r.VInt32 = vInt32;
      break;
    case vtUInt32:
      r.VType = pvUInt32;
      r.VUInt32 = vUInt32;
      break;
    case vtDouble:
    // Extended shares the double storage and is sent as Double.
    case vtExtended:
      r.VType = pvDouble;
      r.VDouble = vDouble;
      break;
    case vtChar:
      r.VType = pvUString;
      // A Char becomes a one-character string, so it returns as a String record.
      r.VText.assign(1, vChar);
      break;
    case vtString:
      r.VType = pvUString;
      r.VText = vString;
      break;
    case vtBoolean:
    case vtWordBool:
      r.VType = pvBoolean;
      // True is sent as -1, the platform boolean convention of all bits set, and false as 0.
      r.VBool = (varType == vtBoolean ? vBoolean != 0 : vWordBool != 0) ? -1 : 0;
      break;
    case vtDateTime:
      r.VType = pvDate;
      r.VDate = vDateTime;
      break;
    case vtInt64:
      r.VType = pvInt64;
      r.VInt64 = vInt64;
      break;
    case vtUInt64:
      r.VType = pvUInt64;
      r.VUInt64 = vUInt64;
      break;
    case vtCurrency:
      r.VType = pvCurrency;
      r.VCurrency = vCurrency;
      break;
    case vtANSIChar:
      r.VType = pvAnsiString;
      // An ANSIChar becomes a one-byte ANSI string.
      r.VAnsiText.assign(1, vANSIChar);
      break;
    case vtANSIString:
      r.VType = pvAnsiString;
      r.VAnsiText = vANSIString;
      break;
    case vtBytes:
      // The byte array flag is combined with the UInt8 element kind.
      r.VType = pvArray | pvUInt8;
      r.VArray = vBytes.ToVector();
      break;
    default:  // Pointer, Variant, Obj
      RaiseKind("Incompatible type in variant to platform variant conversion: ", varType);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------------
// Text parsers

int64_t VarStrToInt64(std::u16string_view text) {
  // The lambda is declared to return int64_t so that `return fail();` type-checks on every path;
  // it always throws.
  auto fail = [&]() -> int64_t {
    throw ELVarConvertError(u"(113972) Error converting _StrToInt64. Val: " + std::u16string(text));
  };
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  // At most one sign is allowed, and it must come before the hex prefix; for example "-$FF" gives
  // -255.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  unsigned base = 10;
  // "$", "x" and "X" each mark hexadecimal alone. "0x" is taken only when a character follows the
  // 0, so a lone "0" stays decimal 0.
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Input with no digits fails, for example "", "  ", "-", "$" or "0x".
  if (i == text.size()) return fail();
  // The magnitude may reach 2^63 for a negative value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return fail();
    // This checks magnitude*base+d <= limit before multiplying, so nothing wraps. For example,
    // with limit 9223372036854775807 and magnitude 922337203685477580, the digit 7 passes and
    // reaches the limit, but 8 gives (limit-8)/10 = 922337203685477579 and fails.
    if (magnitude > (limit - d) / base) return fail();
    magnitude = magnitude * base + d;
  }
  // Negation is done in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN without a
  // signed overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t VarStrToUInt64(std::u16string_view text) {
  int code = 0;
  // The accepted syntax is whatever sysu::ValUInt64 takes; any nonzero code is treated as failure.
  const uint64_t value = sysu::ValUInt64(text, code);
  if (code != 0)
    throw ELVarConvertError(u"(436323) Error converting _StrToUInt64. Val: " + std::u16string(text));
  return value;
}

double VarStrToDouble(std::u16string_view text) {
  auto fail = [&]() -> double {
    throw ELVarConvertError(u"(733168) Error converting _StrToDouble. Val: " + std::u16string(text));
  };
  // The syntax is checked here; from_chars then reads an ASCII copy (it takes no "+" sign and would also
  // accept "inf", "nan" and hexadecimal forms, which are refused).
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  auto digits = [&]() {
    std::string run;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') run += static_cast<char>(text[i++]);
    return run;
  };
  // Digits may be missing on either side of the point, so "5." and ".5" both parse. Only the
  // period is a separator, whatever the format settings say.
  const std::string intDigits = digits();
  std::string fracDigits;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    fracDigits = digits();
  }
  // A bare "." or a sign with no digits fails.
  if (intDigits.empty() && fracDigits.empty()) return fail();
  std::string expDigits;
  bool expNegative = false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) expNegative = text[i++] == u'-';
    expDigits = digits();
    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (expDigits.empty()) return fail();
  }
  // Any character left over fails, such as a trailing space, a comma or letters.
  if (i != text.size()) return fail();

  // The text is rebuilt without its sign; for example "+1.5e3" becomes "1.5e3".
  std::string ascii = intDigits + "." + fracDigits;
  if (!expDigits.empty()) ascii += (expNegative ? "e-" : "e") + expDigits;
  double value = 0;
  const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero, too large is refused: the decimal magnitude of the first
    // significant digit plus the exponent tells which.
    const std::size_t firstInt = intDigits.find_first_not_of('0');
    // When the integer part has a nonzero digit, magnitude is the digit count from that digit; for
    // example "00123" gives 3. Otherwise it is minus the position of the first nonzero fractional
    // digit; for example ".0005" gives -3.
    const long long magnitude = firstInt != std::string::npos
                                    ? static_cast<long long>(intDigits.size() - firstInt)
                                    : -static_cast<long long>(fracDigits.find_first_not_of('0'));
    long long exponent = 0;
    if (std::from_chars(expDigits.data(), expDigits.data() + expDigits.size(), exponent).ec != std::errc())
      exponent = std::numeric_limits<long long>::max() / 4;  // more digits than any exponent needs
    if (expNegative) exponent = -exponent;
    // For example "1e400" gives 1+400 > 0 and fails, while "1e-400" gives 1-400 and reads as zero.
    if (magnitude + exponent > 0) return fail();
    value = 0;
  } else if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) {
    return fail();
  }
  // The sign is applied last, so "-0" gives negative zero.
  return negative ? -value : value;
}

bool VarStrToBool(std::u16string_view text) {
  // Upper-casing covers ASCII letters only. There is no trimming, so " true" fails, and "1" and
  // "0" are refused.
  std::u16string upper(text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  if (upper == u"TRUE") return true;
  if (upper == u"FALSE") return false;
  throw ELVarConvertError(u"Error converting _StrToBool. Val: " + std::u16string(text));
}

}  // namespace vart
