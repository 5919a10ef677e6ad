// Compact calendar-day and time-of-day integers, their conversions to and from the platform's date-time
// value and to and from text, and a reader of unsigned 64-bit numbers from text.
//
// The one-time-password engines keep the validity dates of their certificates as TSysDate; the variant
// values use these types for their day, time and unsigned 64-bit kinds. The unit keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exceptions.h"

namespace sysu {

// A calendar day: 1 is 0001-01-01 of the proleptic Gregorian calendar, one more per day.
using TSysDate = int32_t;
// A time of day in tenths of a millisecond: 0..863 999 999.
using TSysTime = int32_t;
// The platform's date-time value: days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

// The day number of 1899-12-30, where TDateTime counts from.
inline constexpr TSysDate kDateTimeDelta = 693594;
// Tenths of a millisecond in one day.
inline constexpr TSysTime kSysTimePerDay = 864000000;

// The platform's conversion error: invalid time stamps and date-time values, malformed numbers.
using fnd::Exception;
FND_DECLARE_EXCEPTION(EConvertError, Exception);

// value taken as an unsigned 16-bit number, in decimal, padded on the left with "0" to width (a longer
// result is not cut).
std::u16string IntToStrZero(int value, uint8_t width);

// The day of a date-time value, truncated towards zero: 693594 + trunc(value). A value that is not a
// number or whose day does not fit a TSysDate raises EConvertError.
TSysDate DateTimeToSysDate(TDateTime value);
// Midnight of the day. A day number below 1 raises EConvertError (an invalid time stamp).
TDateTime SysDateToDateTime(TSysDate date);
// The fraction of a day.
TDateTime SysTimeToDateTime(TSysTime time);

// "dd.mm.yyyy". A day number below 1 raises EConvertError (an invalid time stamp).
std::u16string SysDateToStr(TSysDate date);
// "hh:nn:ss.zzzz", the last field in tenths of a millisecond.
std::u16string SysTimeToStr(TSysTime time);
// The day number of a "dd.mm.yyyy" text; -1 when the text has another form or names no existing day.
// Never raises.
TSysDate StrToSysDate(std::u16string_view text);

// The day number of a calendar date; false (date untouched) when the date does not exist or lies outside
// 0001-01-01..9999-12-31.
bool TryEncodeSysDate(int year, int month, int day, TSysDate& date);
// Year, month and day of a day number >= 1; false when date < 1.
bool DecodeSysDate(TSysDate date, int& year, int& month, int& day);

// Reads an unsigned 64-bit number: leading blanks, an optional "+", then decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X". code is 0 when the whole text was read and held at least
// one digit; otherwise the 1-based position of the first character not read (also of a digit that would
// overflow 2^64-1, the value read so far being returned). The empty text gives 0 with code 1.
uint64_t ValUInt64(std::u16string_view text, int& code);

}  // namespace sysu
