// The locale formats: date and time pictures, the general number form and the user's settings.
#include <gtest/gtest.h>

#include "format_settings.h"
#include "kittest.h"

namespace {

using namespace vart;

TEST(VariantFormat, DateAndTimePictures) {
  TFormatSettings fs;
  fs.TimeAMString = u"am";
  fs.TimePMString = u"pm";
  const double friday = 43000 + (13 * 3600 + 5 * 60 + 9) / 86400.0;  // 2017-09-22 13:05:09
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"d.M.yy", u"22.9.17"},
      {u"dd/MM/yyyy", u"22/09/2017"},
      {u"ddd dddd", u"Fri Friday"},
      {u"MMM MMMM", u"Sep September"},
      {u"y yyyyy", u"17 2017"},
      {u"gg yyyy", u" 2017"},
      {u"H:mm:ss", u"13:05:09"},
      {u"HH h hh t tt", u"13 1 01 p pm"},
      {u"m s", u"5 9"},
      {u"'at' H 'o''clock'", u"at 13 o'clock"},
      {u"dd-x-z", u"22-x-z"},
  };
  for (const auto& [picture, text] : cases)
    EXPECT_EQ(FormatDateTime(picture, friday, fs), text) << kittest::U8(picture);
  EXPECT_EQ(FormatDateTime(u"h tt", 43000.0, fs), u"12 am");
  EXPECT_EQ(FormatDateTime(u"d.M.yyyy", 1 - 693594.0, fs), u"1.1.0001");
  // Time rounds to milliseconds but never into the next day.
  EXPECT_EQ(FormatDateTime(u"dd HH:mm:ss", 43000.99999999999, fs), u"22 23:59:59");
  EXPECT_THROW((void)FormatDateTime(u"d", -693594.0, fs), sysu::EConvertError);
}

TEST(VariantFormat, DateTimeTextLeavesMidnightOut) {
  TFormatSettings fs;
  fs.ShortDateFormat = u"yyyy-MM-dd";
  fs.LongTimeFormat = u"HH:mm:ss";
  EXPECT_EQ(DateTimeToText(43000, fs), u"2017-09-22");
  EXPECT_EQ(DateTimeToText(43000.5, fs), u"2017-09-22 12:00:00");
  EXPECT_EQ(DateTimeToText(0, fs), u"1899-12-30");
}

TEST(VariantFormat, DecimalSeparatorOfTheSettings) {
  TFormatSettings fs;
  fs.DecimalSeparator = u"\x66B";  // any text, also outside ASCII
  EXPECT_EQ(FloatToText(-1.25, fs),
            u"-1\x66B"
            u"25");
  EXPECT_EQ(FloatToText(1.5e20, fs),
            u"1\x66B"
            u"5E20");
  EXPECT_EQ(CurrencyToText(123456, fs),
            u"12\x66B"
            u"3456");
  EXPECT_EQ(CurrencyToText(120000, fs), u"12");
}

TEST(VariantFormat, UserSettingsAreComplete) {
  const TFormatSettings& fs = DefaultFormatSettings();
  EXPECT_FALSE(fs.DecimalSeparator.empty());
  EXPECT_FALSE(fs.ShortDateFormat.empty());
  EXPECT_FALSE(fs.LongTimeFormat.empty());
  for (const auto& name : fs.LongMonthNames) EXPECT_FALSE(name.empty());
  for (const auto& name : fs.ShortDayNames) EXPECT_FALSE(name.empty());
  // Whatever the locale, a date formats with its own pictures without raising.
  EXPECT_FALSE(DateTimeToText(43000.5, fs).empty());
#if defined(_WIN32)
  // The Wine test runs use a Russian locale, as on the target machines.
  EXPECT_EQ(fs.DecimalSeparator, u",");
  EXPECT_EQ(fs.ShortDateFormat, u"dd.MM.yyyy");
#endif
}

}  // namespace
