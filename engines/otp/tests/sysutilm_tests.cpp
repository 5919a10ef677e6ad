/*
 * Checks the sysu conversions: zero-padded integer text, the day numbering of TSysDate and
 * TSysTime against the double DateTime, date and time texts, the strict date parser, and ValUInt64
 * with its error position. Day 693594 is DateTime 0.0 and day 1 is 01.01.0001. Most tests are
 * tables of cases; each failing expectation streams its input, so the failing row names itself.
 */
#include "sysutilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace sysu;

// The value is taken as unsigned 16 bits before padding: -1 prints 65535 and 65541 prints 5,
// padded to "005". The width is only a minimum, so 12345 with width 3 stays whole.
TEST(SysUtilM, IntToStrZeroPadsTheUnsigned16BitValue) {
  struct Case {
    int value;
    uint8_t width;
    const char16_t* text;
  } cases[] = {
      {7, 2, u"07"},     {7, 0, u"7"},           {12345, 3, u"12345"}, {0, 4, u"0000"},
      {-1, 2, u"65535"}, {65536 + 5, 3, u"005"}, {9999, 4, u"9999"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToStrZero(c.value, c.width), c.text) << c.value;
}

// The date is 693594 plus the value truncated toward zero: -1.5 gives 693594 - 1 = 693593, while
// -0.25 truncates to 0 and stays 693594. NaN, infinity and ±3e9 fall outside the date range and
// throw EConvertError.
TEST(SysUtilM, DateTimeToSysDateTruncatesTowardsZero) {
  struct Case {
    double value;
    TSysDate date;
  } cases[] = {
      {0.0, 693594},   {0.75, 693594}, {-1.5, 693593},
      {-0.25, 693594}, {1.0, 693595},  {-693593.0, 1},  // 0001-01-01
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeToSysDate(c.value), c.date) << c.value;
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e9, -3e9}) {
    EXPECT_THROW(DateTimeToSysDate(bad), EConvertError) << bad;
  }
}

// A TSysTime counts 864000000 units per day, ten-thousandths of a second, so 432000000 is 0.5.
// Dates of 0 or below throw in both SysDateToDateTime and SysDateToStr.
TEST(SysUtilM, SysDateAndSysTimeToDateTime) {
  EXPECT_EQ(SysDateToDateTime(693594), 0.0);
  EXPECT_EQ(SysDateToDateTime(1), -693593.0);
  EXPECT_EQ(SysDateToDateTime(693594 + 42), 42.0);
  EXPECT_EQ(SysTimeToDateTime(0), 0.0);
  EXPECT_EQ(SysTimeToDateTime(432000000), 0.5);
  EXPECT_DOUBLE_EQ(SysTimeToDateTime(863999999), 863999999.0 / 864000000.0);
  for (TSysDate bad : {0, -1, std::numeric_limits<TSysDate>::min()}) {
    EXPECT_THROW(SysDateToDateTime(bad), EConvertError) << bad;
    EXPECT_THROW(SysDateToStr(bad), EConvertError) << bad;
  }
  // Pins the text and class name that an invalid date reports.
  try {
    SysDateToDateTime(0);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'0.0' is not a valid timestamp");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

// Dates print as dd.mm.yyyy, and a year past 9999 prints five digits. The parse-back check stops
// at 3652059 (31.12.9999). The cases include the leap day of 2016 and the day after it.
TEST(SysUtilM, DateTexts) {
  struct Case {
    TSysDate date;
    const char16_t* text;
  } cases[] = {
      {1, u"01.01.0001"},      {693594, u"30.12.1899"}, {693595, u"31.12.1899"},  {730120, u"01.01.2000"},
      {736023, u"29.02.2016"}, {736024, u"01.03.2016"}, {3652059, u"31.12.9999"}, {3652060, u"01.01.10000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SysDateToStr(c.date), c.text) << c.date;
    if (c.date <= 3652059) {
      EXPECT_EQ(StrToSysDate(c.text), c.date) << c.date;
    }
  }
}

// Invalid text yields -1, not an exception. This covers a day the month lacks, one-digit or zero
// fields, other separators, a two-digit year, a trailing blank, empty text and stray characters.
TEST(SysUtilM, StrToSysDateRefusesWhatIsNoDate) {
  for (const char16_t* bad :
       {u"29.02.2017", u"1.2.2016", u"01-02-2016", u"01.02.16", u"31.04.2016", u"00.01.2016", u"01.13.2016",
        u"01.00.2016", u"01.01.0000", u"aa.01.2016", u"01.01.20x6", u"01.01.2016 ", u"", u"..........",
        u"-1.01.2016", u"01.+1.2016x"}) {
    // The char16_t text is narrowed one code unit at a time for the message, which suffices for
    // these ASCII inputs.
    EXPECT_EQ(StrToSysDate(bad), -1) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }
  // A field is read as an integer, so a leading blank or sign is accepted like the standard conversion.
  EXPECT_EQ(StrToSysDate(u" 1.01.2000"), 730120);
  EXPECT_EQ(StrToSysDate(u"+1.01.2000"), 730120);
}

// Walks 146097 days, one full 400-year Gregorian cycle, plus 200 days on each side of day 693594.
// For every day it checks that DecodeSysDate and TryEncodeSysDate invert each other.
TEST(SysUtilM, SysDateRoundTripsEveryDayOfFourCenturies) {
  int y = 0, m = 0, d = 0;
  for (TSysDate date = 693594 - 200; date < 693594 + 146097 + 200; ++date) {
    ASSERT_TRUE(DecodeSysDate(date, y, m, d));
    TSysDate back = 0;
    ASSERT_TRUE(TryEncodeSysDate(y, m, d, back));
    ASSERT_EQ(back, date);
  }
}

// One hour is 36000000 units, one minute 600000 and one second 10000: 13 h 7 min 5 s plus 123
// prints "13:07:05.0123".
TEST(SysUtilM, TimeTexts) {
  struct Case {
    TSysTime time;
    const char16_t* text;
  } cases[] = {
      {0, u"00:00:00.0000"},
      {863999999, u"23:59:59.9999"},
      {1, u"00:00:00.0001"},
      {36000000 * 13 + 600000 * 7 + 10000 * 5 + 123, u"13:07:05.0123"},
  };
  for (const auto& c : cases) EXPECT_EQ(SysTimeToStr(c.time), c.text) << c.time;
}

// The result is the value read so far, plus a code that is 0 on success or else the 1-based
// position of the first character not taken. Leading blanks, a '+' and a hex prefix of $, 0x, 0X
// or x are accepted. Examples: "12a" gives 12 with code 3, and "" gives code 1. The 20th digit of
// "18446744073709551616" would overflow, so the value keeps the first 19 digits and the code is
// 20.
TEST(SysUtilM, ValUInt64) {
  struct Case {
    const char16_t* text;
    uint64_t value;
    int code;
  } cases[] = {
      {u"18446744073709551615", 18446744073709551615ull, 0},
      {u"18446744073709551616", 1844674407370955161ull, 20},
      {u" +$ff", 255, 0},
      {u"0x10", 16, 0},
      {u"0X1f", 31, 0},
      {u"x10", 16, 0},
      {u"$FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull, 0},
      {u"$10000000000000000", 0x1000000000000000ull, 18},
      {u"12a", 12, 3},
      {u"", 0, 1},
      {u"-5", 0, 1},
      {u"   ", 0, 4},
      {u"+", 0, 2},
      {u"$", 0, 2},
      {u"0x", 0, 3},
      {u"0", 0, 0},
      {u"007", 7, 0},
      {u"  42", 42, 0},
      {u"42 ", 42, 3},
      {u"$fg", 15, 3},
  };
  for (const auto& c : cases) {
    // Starting at -7 makes a call that never sets the code fail the comparison.
    int code = -7;
    EXPECT_EQ(ValUInt64(c.text, code), c.value)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(code, c.code) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

}  // namespace
