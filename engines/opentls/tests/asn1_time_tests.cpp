/*
 * Checks the time texts made from DER time elements and from the library's printed times. The
 * result is day-month-year, with two year digits for the years tested up to 2079 and four for
 * 2080, and an empty text for bad input.
 */
#include "asn1_time.h"

#include <gtest/gtest.h>

namespace opentls {
namespace {

std::string TimeText(uint8_t tag, std::string_view text) {
  der::TElement e;
  e.Tag = tag;
  e.Content = der::TBytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return GetTimeText(e);
}

TEST(Asn1Time, TimeTexts) {
  struct Case {
    uint8_t tag;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {der::kUtcTime, "180305140709Z", "05-03-18 14:07:09"},
      {der::kUtcTime, "491231235959Z", "31-12-49 23:59:59"},
      {der::kUtcTime, "991231235959Z", "31-12-99 23:59:59"},
      {der::kGeneralizedTime, "20800101000000Z", "01-01-2080 00:00:00"},
      {der::kUtcTime, "", ""},
      {der::kUtcTime, "18133114Z", ""},
  };
  // The raw value is streamed so a failing case shows which input it was.
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.tag, c.value), c.text) << c.value;
}

TEST(Asn1Time, ConvertASN1TimeText) {
  EXPECT_EQ(ConvertASN1TimeText("Mar  5 14:07:09 2018 GMT"), "05-03-18 14:07:09");
  EXPECT_EQ(ConvertASN1TimeText("Dec 31 23:59:59 2049 GMT"), "31-12-49 23:59:59");
  EXPECT_EQ(ConvertASN1TimeText("Jan  1 00:00:00 2080 GMT"), "01-01-2080 00:00:00");
  EXPECT_EQ(ConvertASN1TimeText("Xyz  1 00:00:00 2079 GMT"), "01-01-79 00:00:00");
  EXPECT_EQ(ConvertASN1TimeText("short"), "");
}

}  // namespace
}  // namespace opentls
