/*
 * Converts between day numbers counted from 0001-01-01, the platform's date-time doubles, and
 * "dd.mm.yyyy" and "hh:nn:ss.zzzz" texts, and parses unsigned 64-bit numbers. The calendar math
 * rests on the era-based DaysFromCivil and its inverse in DecodeSysDate. Both are offset by
 * kEpochShift so that day 1 is 0001-01-01, and the static_asserts tie that offset to
 * kDateTimeDelta at compile time. Conversions that cannot succeed raise EConvertError.
 * StrToSysDate and ValUInt64 report failure through -1 or a code instead.
 */
#include "sysutilm.h"

#include <cmath>
#include <limits>

namespace sysu {

namespace {

// Day number of 0001-01-01 minus one, counted from 1970-01-01 by days_from_civil below.
constexpr int64_t kEpochShift = 719163;

// Days since 1970-01-01 of a proleptic Gregorian date (era-based, exact for every year).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day ends the year. DaysFromCivil(1970, 1, 1)
  // gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// DaysFromCivil(1899, 12, 30) is -25569, and -25569 + 719163 = 693594, so the offset and
// kDateTimeDelta agree.
static_assert(DaysFromCivil(1899, 12, 30) + kEpochShift == kDateTimeDelta);
static_assert(DaysFromCivil(1, 1, 1) + kEpochShift == 1);

constexpr bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr int DaysInMonth(int y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

[[noreturn]] void RaiseInvalidTimeStamp(TSysDate date) {
  // The platform's wording for a time stamp with an impossible day; the time part is always 0 here.
  throw EConvertError("'" + std::to_string(date) + ".0' is not a valid timestamp");
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A two- or four-character date field as a standard integer conversion reads it: leading blanks, an
// optional sign, then decimal digits only. False for anything else.
bool ParseDateField(std::u16string_view s, int& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  if (i == s.size()) return false;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');  // at most four digits: no overflow
  }
  value = negative ? -v : v;
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::u16string IntToStrZero(int value, uint8_t width) {
  // The value is cut to 16 bits first, so -1 prints as 65535.
  std::u16string digits = Ascii(std::to_string(static_cast<uint16_t>(value)));
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

TSysDate DateTimeToSysDate(TDateTime value) {
  const double day = std::trunc(value);
  constexpr double kLow = double(std::numeric_limits<TSysDate>::min()) - kDateTimeDelta;
  constexpr double kHigh = double(std::numeric_limits<TSysDate>::max()) - kDateTimeDelta;
  // The bounds are the TSysDate range shifted by the delta. The negated test also rejects NaN, for
  // which every comparison is false.
  if (!(day >= kLow && day <= kHigh)) throw EConvertError("Invalid date-time value");
  // Example: -1.5 truncates to -1 and gives day 693593.
  return static_cast<TSysDate>(static_cast<int64_t>(day) + kDateTimeDelta);
}

TDateTime SysDateToDateTime(TSysDate date) {
  if (date < 1) RaiseInvalidTimeStamp(date);
  return static_cast<TDateTime>(static_cast<int64_t>(date) - kDateTimeDelta);
}

TDateTime SysTimeToDateTime(TSysTime time) { return static_cast<TDateTime>(time) / kSysTimePerDay; }

bool TryEncodeSysDate(int year, int month, int day, TSysDate& date) {
  // 29.02.1900 is rejected because 1900 is not a leap year.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  date = static_cast<TSysDate>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kEpochShift);
  return true;
}

bool DecodeSysDate(TSysDate date, int& year, int& month, int& day) {
  if (date < 1) return false;
  // civil_from_days on the shifted count.
  const int64_t z = static_cast<int64_t>(date) - kEpochShift + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
  return true;
}

std::u16string SysDateToStr(TSysDate date) {
  int year = 0, month = 0, day = 0;
  if (!DecodeSysDate(date, year, month, day)) RaiseInvalidTimeStamp(date);
  std::u16string yearText = Ascii(std::to_string(year));
  if (yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), u'0');
  return IntToStrZero(day, 2) + u'.' + IntToStrZero(month, 2) + u'.' + yearText;
}

std::u16string SysTimeToStr(TSysTime time) {
  const int t = time;
  // One hour is 36000000 tenths of a millisecond, one minute 600000 and one second 10000. Hours
  // fit two digits for times below one day.
  return IntToStrZero(t / 36000000, 2) + u':' + IntToStrZero(t % 36000000 / 600000, 2) + u':' +
         IntToStrZero(t % 600000 / 10000, 2) + u'.' + IntToStrZero(t % 10000, 4);
}

TSysDate StrToSysDate(std::u16string_view text) {
  // Blanks and a sign inside a field pass ParseDateField, so " 1.02.2000" reads day 1. A negative
  // field then fails TryEncodeSysDate.
  if (text.size() != 10 || text[2] != u'.' || text[5] != u'.') return -1;
  int day = 0, month = 0, year = 0;
  TSysDate date = -1;
  if (!ParseDateField(text.substr(0, 2), day) || !ParseDateField(text.substr(3, 2), month) ||
      !ParseDateField(text.substr(6, 4), year) || !TryEncodeSysDate(year, month, day, date)) {
    return -1;
  }
  return date;
}

uint64_t ValUInt64(std::u16string_view text, int& code) {
  if (text.empty()) {
    code = 1;
    return 0;
  }
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i < text.size() && text[i] == u'+') ++i;
  unsigned base = 10;
  // A lone "$", "x" or "X", or a "0x", switches to hexadecimal. The base check below still refuses
  // the digits a-f in decimal.
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    // Stops before the digit that would overflow, so the code points at that digit.
    if (value > (kMax - static_cast<unsigned>(d)) / base) break;  // value * base + d would overflow
    value = value * base + static_cast<unsigned>(d);
    anyDigit = true;
  }
  // Example: "12a" stops at index 2 and gives 12 with code 3. "0x" alone reads no digit and gives
  // code 3.
  code = (i == text.size() && anyDigit) ? 0 : static_cast<int>(i + 1);
  return value;
}

}  // namespace sysu
