/*
 * Turns the DER content of UTCTime and GeneralizedTime elements into display texts. PrintAsn1Time
 * reads the fixed-width digit fields, checks their ranges and prints the libcrypto-style form.
 * ConvertASN1TimeText then cuts that printed form by character position into day-month-year order.
 * GetTimeText chooses between the two routes by the content length: long generalized values are
 * sliced directly, and everything else is printed first and then converted.
 */
#include "asn1_time.h"

#include <cstdio>

namespace opentls {

namespace {

// The names sit three characters apart, so Mar is found at offset 6, which divides by three to
// index 2, meaning month 3.
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Reads exactly count digits starting at pos; the result is false when the text is too short or
// any of those characters is not a digit, and in that case value holds a partial number.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The integer value of a text the way a lenient number reader takes it: blanks in front allowed,
// anything else that is no number gives false.
bool IntegerValue(std::string_view text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The view points into the element's content without copying it, so it stays valid only as long as
// the element does.
std::string_view AsText(const der::TElement& element) {
  return {reinterpret_cast<const char*>(element.Content.data()), element.Content.size()};
}

}  // namespace

std::string PrintAsn1Time(const der::TElement& time) {
  // The fields as libcrypto's printer reads them: YYMMDDHHMM[SS] or YYYYMMDDHHMM[SS][.fff], then "Z"
  // for UTC.
  std::string_view text = AsText(time);
  const bool generalized = time.Tag == der::kGeneralizedTime;
  if (!generalized && time.Tag != der::kUtcTime) return {};
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (generalized) {
    if (!Digits(text, 0, 4, year)) return {};
    pos = 4;
  } else {
    if (!Digits(text, 0, 2, year)) return {};
    // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950.
    year += year < 50 ? 2000 : 1900;
    pos = 2;
  }
  if (!Digits(text, pos, 2, month) || !Digits(text, pos + 2, 2, day) || !Digits(text, pos + 4, 2, hour) ||
      !Digits(text, pos + 6, 2, minute))
    return {};
  pos += 8;
  // Seconds are optional; when they are absent, second stays 0 and pos does not move.
  if (Digits(text, pos, 2, second)) pos += 2;
  std::string fraction;
  // Only GeneralizedTime keeps a fraction; it is kept with its dot, so ".123" is printed right
  // after the seconds.
  if (generalized && pos < text.size() && text[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    fraction.assign(text.substr(pos, end - pos));
    pos = end;
  }
  // The fields were read as unsigned digits, so only upper bounds remain to check; second 60 is
  // accepted.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return {};
  const bool utc = pos < text.size() && text[pos] == 'Z';
  char out[64];
  // Example: UTCTime "250305143000Z" gives "Mar  5 14:30:00 2025 GMT".
  std::snprintf(out, sizeof(out), "%.3s %2d %02d:%02d:%02d%s %d%s", kMonths.data() + 3 * (month - 1), day,
                hour, minute, second, fraction.c_str(), year, utc ? " GMT" : "");
  return out;
}

std::string ConvertASN1TimeText(std::string_view text) {
  // The positions used assume the printed form: the month at 0, the blank-padded day at 4, the
  // clock at 7 and the year at 16; a printed form without a fraction is at least 20 characters
  // long.
  if (text.size() < 20) return {};
  std::size_t found = kMonths.find(text.substr(0, 3));
  // The month's position counted from 1, less one, divided by three: the names are three letters long.
  const int month = found == std::string_view::npos ? 1 : static_cast<int>(found) / 3 + 1;
  int day = 0, year = 0;
  // The day is read with its leading blank, so " 5" gives 5.
  IntegerValue(text.substr(4, 2), day);
  if (!IntegerValue(text.substr(16, 4), year)) year = 0;
  char head[16];
  std::snprintf(head, sizeof(head), "%02d-%02d-", day % 100, month);
  std::string out(head);
  // Example: "Mar  5 14:30:00 2025 GMT" gives "05-03-25 14:30:00", while the year 2085 would give
  // "05-03-2085 14:30:00".
  out += year < 2080 ? text.substr(18, 2) : text.substr(16, 4);
  out += ' ';
  out += text.substr(7, 8);
  return out;
}

std::string GetTimeText(const der::TElement& time) {
  std::string_view text = AsText(time);
  if (text.empty()) return {};
  // UTCTime content "YYMMDDHHMMSSZ" is exactly 13 characters long and goes the printing route.
  // Longer content is sliced without checking its digits, so "20250305143000Z" gives "05-03-2025
  // 14:30:00".
  if (text.size() > 13) {
    // YYYYMMDDHHMMSSZ
    std::string out;
    out.reserve(19);
    out.append(text.substr(6, 2)).append("-").append(text.substr(4, 2)).append("-").append(text.substr(0, 4));
    out.append(" ").append(text.substr(8, 2)).append(":").append(text.substr(10, 2)).append(":");
    out.append(text.substr(12, 2));
    return out;
  }
  std::string printed = PrintAsn1Time(time);
  return printed.empty() ? std::string() : ConvertASN1TimeText(printed);
}

}  // namespace opentls
