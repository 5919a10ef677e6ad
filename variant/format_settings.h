// Locale formats for the text forms of numbers and dates: the decimal separator, the short date and long
// time pictures and the names they can show. An explicit object is handed to the text conversions, so
// results do not depend on the machine's locale unless a caller asks for the user's settings.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sysutilm.h"

namespace vart {

// Date and time pictures use the system's picture letters: d, dd (day), ddd, dddd (day name), M, MM
// (month), MMM, MMMM (month name), y, yy, yyyy (year), g, gg (era, shown as nothing), h, hh (12-hour),
// H, HH (24-hour), m, mm (minute), s, ss (second), t, tt (AM/PM marker); text in single quotes is
// literal ('' is a quote); any other character stands for itself.
struct TFormatSettings {
  std::u16string DecimalSeparator = u".";
  std::u16string ShortDateFormat = u"dd.MM.yyyy";
  std::u16string LongTimeFormat = u"HH:mm:ss";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                    u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames = {u"January",   u"February", u"March",    u"April",
                                                   u"May",       u"June",     u"July",     u"August",
                                                   u"September", u"October",  u"November", u"December"};
  std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                u"Thursday", u"Friday", u"Saturday"};

  // The current user's settings as the operating system gives them (win32); the neutral defaults above
  // where it gives none (the native build).
  static TFormatSettings FromUserLocale();
};

// The settings the plain text conversions use: the user's, read once per process.
const TFormatSettings& DefaultFormatSettings();

// General floating-point form with 15 significant digits: fixed notation unless the value needs more
// than 15 integer digits or is below 0.00001 in magnitude, then scientific ("1.5E-6", "1E20"); trailing
// zeros and an unneeded separator left out; zero is "0"; "NAN", "INF", "-INF" for the special values.
std::u16string FloatToText(double value, const TFormatSettings& formats);
// A currency amount (scaled by 10000) with at most four decimals, trailing zeros left out.
std::u16string CurrencyToText(int64_t scaled, const TFormatSettings& formats);
// The short date, then a blank and the long time unless the value is a whole day. A value whose day
// lies before 0001-01-01 raises sysu::EConvertError.
std::u16string DateTimeToText(sysu::TDateTime value, const TFormatSettings& formats);
// One picture applied to a date-time value.
std::u16string FormatDateTime(std::u16string_view picture, sysu::TDateTime value,
                              const TFormatSettings& formats);

}  // namespace vart
