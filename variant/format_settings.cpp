/*
 * Turns floating-point numbers, currency amounts and date-time values into UTF-16 text. A
 * TFormatSettings object supplies the decimal separator, the date and time pictures, the AM/PM
 * markers and the month and day names. FromUserLocale copies the platform's non-empty values over
 * the struct's defaults, and DefaultFormatSettings builds that object once per process.
 * DateTimeToText applies the short date picture and, for values with a time part, the long time
 * picture, both through FormatDateTime. Integers in every output are written through AppendNumber.
 */
#include "format_settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform.h"

namespace vart {

namespace {

// Widens each byte to one UTF-16 unit, which suits the ASCII digit text it is given here.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Writes value in decimal with at least minDigits digits, the padding zeros going between the sign
// and the digits: value -5 with minDigits 3 gives "-005".
void AppendNumber(std::u16string& out, int64_t value, int minDigits) {
  char buf[24];
  const bool negative = value < 0;
  // The magnitude is negated as unsigned so that INT64_MIN works: its magnitude
  // 9223372036854775808 does not fit in int64_t.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  const int digits = static_cast<int>(res.ptr - buf);
  if (negative) out += u'-';
  if (digits < minDigits) out.append(static_cast<std::size_t>(minDigits - digits), u'0');
  out.append(buf, res.ptr);
}

}  // namespace

// Starts from the defaults and overwrites only the fields the platform reports as non-empty, so a
// partial locale still leaves every picture and name set.
TFormatSettings TFormatSettings::FromUserLocale() {
  TFormatSettings result;
  const plat::LocaleFormats locale = plat::UserLocaleFormats();
  auto take = [](std::u16string& field, const std::u16string& value) {
    if (!value.empty()) field = value;
  };
  take(result.DecimalSeparator, locale.decimalSeparator);
  take(result.ShortDateFormat, locale.shortDate);
  take(result.LongTimeFormat, locale.longTime);
  take(result.TimeAMString, locale.timeAM);
  take(result.TimePMString, locale.timePM);
  // Months and days are copied index by index, so the platform's lists must use the defaults'
  // order: January first, Sunday first.
  for (std::size_t i = 0; i < 12; ++i) {
    take(result.ShortMonthNames[i], locale.shortMonthNames[i]);
    take(result.LongMonthNames[i], locale.longMonthNames[i]);
  }
  for (std::size_t i = 0; i < 7; ++i) {
    take(result.ShortDayNames[i], locale.shortDayNames[i]);
    take(result.LongDayNames[i], locale.longDayNames[i]);
  }
  return result;
}

// A function-local static, built thread-safely by the first call and never rebuilt, so later
// changes to the user's locale are not seen by the process.
const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings = TFormatSettings::FromUserLocale();
  return settings;
}

std::u16string FloatToText(double value, const TFormatSettings& formats) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // Catches both 0.0 and -0.0, which compare equal, so -0.0 prints as "0".
  if (value == 0) return u"0";

  // d.dddddddddddddde[+-]x: 15 significant digits, correctly rounded.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = text.front() == '-';
  // Collects the mantissa digits between the sign and the 'e' without the point:
  // "-1.50000000000000e-07" gives "150000000000000", and the trailing zeros are stripped below to
  // "15".
  const std::size_t ePos = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is left in place for
  // from_chars to read.
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::u16string out;
  if (negative) out += u'-';
  const int count = static_cast<int>(digits.size());
  // Scientific form for exponents of 15 and up or below -5: 1e15 has digits "1" and exponent 15,
  // so it prints "1E15", and -1.5e-7 prints "-1,5E-7" under a comma separator.
  if (exponent >= 15 || exponent < -5) {
    out += static_cast<char16_t>(digits[0]);
    if (count > 1) {
      out += formats.DecimalSeparator;
      out += Ascii(std::string_view(digits).substr(1));
    }
    out += u'E';
    AppendNumber(out, exponent, 1);
  } else if (exponent >= 0) {
    // The integer part has exponent+1 digits, and any missing ones are zeros: 100.0 has digits "1"
    // and exponent 2, so it prints "100" with no separator.
    const int intDigits = exponent + 1;
    for (int i = 0; i < intDigits; ++i) out += i < count ? static_cast<char16_t>(digits[i]) : u'0';
    if (count > intDigits) {
      out += formats.DecimalSeparator;
      out += Ascii(std::string_view(digits).substr(static_cast<std::size_t>(intDigits)));
    }
  } else {
    // Values below 1 get exponent-1 zeros after the separator: exponent -5 gives four zeros, so
    // 0.00001 prints "0.00001".
    out += u'0';
    out += formats.DecimalSeparator;
    out.append(static_cast<std::size_t>(-exponent - 1), u'0');
    out += Ascii(digits);
  }
  return out;
}

// Splits the magnitude into whole units (divided by 10000) and a four-digit fraction. -1 gives 0
// and 1, printed "-0.0001". INT64_MIN gives 922337203685477 and 5808 through the unsigned
// negation.
std::u16string CurrencyToText(int64_t scaled, const TFormatSettings& formats) {
  const bool negative = scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::u16string out;
  if (negative) out += u'-';
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude / 10000);
  out.append(buf, res.ptr);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // Strips the fraction's trailing zeros and narrows the width to match: 5000 becomes 5 with
    // width 1, so 15000 prints "1.5", while 1 keeps width 4 and prints as "0001".
    int width = 4;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out += formats.DecimalSeparator;
    AppendNumber(out, static_cast<int64_t>(fraction), width);
  }
  return out;
}

std::u16string FormatDateTime(std::u16string_view picture, sysu::TDateTime value,
                              const TFormatSettings& formats) {
  const sysu::TSysDate day = sysu::DateTimeToSysDate(value);  // raises for values beyond the day range
  int year = 0, month = 0, dayOfMonth = 0;
  if (!sysu::DecodeSysDate(day, year, month, dayOfMonth)) sysu::SysDateToDateTime(day);  // raises
  const int dayOfWeek = day % 7;  // day 1 (0001-01-01) was a Monday; 0 is Sunday
  // The time comes from the fraction's magnitude, so a negative value such as -1.25 still shows
  // 6:00:00 on its day.
  const long double fraction = std::fabs(static_cast<long double>(value) - std::trunc(value));
  // Rounding to whole milliseconds can reach 86400000 for fractions just under 1. The clamp keeps
  // the hour at 23 instead of 24.
  int64_t ms = std::llround(fraction * 86400000.0L);
  if (ms > 86399999) ms = 86399999;
  // A fraction of 0.25 gives 21600000 ms, which is hour 6, minute 0 and second 0.
  const int hour = static_cast<int>(ms / 3600000), minute = static_cast<int>(ms / 60000 % 60),
            second = static_cast<int>(ms / 1000 % 60);

  std::u16string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char16_t c = picture[i];
    // A quoted section is copied as written up to its closing quote. A doubled quote inside it
    // emits one quote, and an unclosed section runs to the end of the picture.
    if (c == u'\'') {
      ++i;
      while (i < picture.size()) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            out += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += picture[i++];
      }
      continue;
    }
    // A run of the same letter forms one token, so "dddd" is a run of four. Any run of two or more
    // prints a numeric field as two digits.
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    const int width = run >= 2 ? 2 : 1;
    switch (c) {
      case u'd':
        if (run <= 2)
          AppendNumber(out, dayOfMonth, width);
        else
          out += run == 3 ? formats.ShortDayNames[dayOfWeek] : formats.LongDayNames[dayOfWeek];
        break;
      case u'M':
        if (run <= 2)
          AppendNumber(out, month, width);
        else
          out += run == 3 ? formats.ShortMonthNames[month - 1] : formats.LongMonthNames[month - 1];
        break;
      case u'y':
        // yy keeps the last two digits, so 2017 gives 17. Three or more y's print the full year
        // padded to four digits.
        if (run <= 2)
          AppendNumber(out, year % 100, width);
        else
          AppendNumber(out, year, 4);
        break;
      case u'g':
        break;  // the Gregorian era is not shown
      case u'h':
        AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, width);
        break;
      case u'H':
        AppendNumber(out, hour, width);
        break;
      case u'm':
        AppendNumber(out, minute, width);
        break;
      case u's':
        AppendNumber(out, second, width);
        break;
      // t prints only the marker's first character, and tt or longer prints the whole marker.
      // Hours 0 to 11 take the AM string.
      case u't': {
        const std::u16string& marker = hour < 12 ? formats.TimeAMString : formats.TimePMString;
        out += run == 1 ? marker.substr(0, 1) : marker;
        break;
      }
      default:
        // Letters without a meaning and separators are copied with their whole run, so "::" stays
        // "::".
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

std::u16string DateTimeToText(sysu::TDateTime value, const TFormatSettings& formats) {
  std::u16string out = FormatDateTime(formats.ShortDateFormat, value, formats);
  if (value != std::trunc(value)) {
    out += u' ';
    out += FormatDateTime(formats.LongTimeFormat, value, formats);
  }
  return out;
}

}  // namespace vart
