/*
 * Parses and writes ASN.1 elements held in caller-owned byte spans. ParseElement checks each
 * identifier and length against the bytes left and returns views into the input; TReader walks
 * sibling elements with it and keeps the first error it meets. The value decoders turn those
 * content views into dotted OIDs, integers, UTC calendar times and UTF-16 text, and the time
 * helpers convert calendar times to and from 100-ns ticks counted from 1601. TWriter appends
 * headers and content to one buffer; Begin reserves a one-byte length that End widens when the
 * content proves longer.
 */
#include "der.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace der {

const char* ErrorText(TError error) {
  switch (error) {
    case TError::None:
      return "no error";
    case TError::Truncated:
      return "data ends inside an element";
    case TError::BadTag:
      return "unexpected tag";
    case TError::BadLength:
      return "invalid length";
    case TError::TooDeep:
      return "nesting too deep";
    case TError::Corrupt:
      return "invalid value";
  }
  // Reached only for a value outside the enum's named members.
  return "unknown error";
}

// ---------------------------------------------------------------------------------------------------
// Elements

TError ParseElement(TBytesView data, std::size_t& pos, TElement& element, int depth) {
  // Depth grows only through the recursion for indefinite lengths, because definite-length content
  // is taken as a span without looking at its children.
  if (depth > kMaxDepth) return TError::TooDeep;
  const std::size_t start = pos;
  if (start >= data.size()) return TError::Truncated;
  const uint8_t tag = data[start];
  if ((tag & 0x1F) == 0x1F) return TError::BadTag;  // multi-byte identifiers are not used here
  if (tag == 0) return TError::BadTag;              // end-of-contents outside an indefinite length
  std::size_t p = start + 1;
  if (p >= data.size()) return TError::Truncated;
  const uint8_t first = data[p++];
  const std::size_t avail = data.size();
  // Short form, for example 04 03 aa bb cc: first is 3, p is 2, the check 3 <= 5 - 2 passes,
  // Content is bytes 2..4 and Encoded is all 5 bytes. Comparing against avail - p cannot overflow,
  // because p <= avail at this point.
  if (first < 0x80) {
    if (first > avail - p) return TError::Truncated;
    element.Tag = tag;
    element.Content = data.subspan(p, first);
    element.Encoded = data.subspan(start, p - start + first);
    element.Indefinite = false;
    pos = p + first;
    return TError::None;
  }
  if (first == 0x80) {
    // Indefinite length: constructed only; the content ends at the end-of-contents octets, found by
    // walking the children.
    if ((tag & kConstructedBit) == 0) return TError::BadLength;
    const std::size_t contentStart = p;
    for (;;) {
      // Each step needs two bytes to test for the end-of-contents pair; otherwise the child parse
      // advances p past one whole child, so a missing terminator ends as Truncated.
      if (p + 2 > avail) return TError::Truncated;
      if (data[p] == 0 && data[p + 1] == 0) break;
      TElement child;
      if (TError e = ParseElement(data, p, child, depth + 1); e != TError::None) return e;
    }
    element.Tag = tag;
    element.Content = data.subspan(contentStart, p - contentStart);
    element.Encoded = data.subspan(start, p + 2 - start);
    element.Indefinite = true;
    pos = p + 2;
    return TError::None;
  }
  // Long form: count is at least 1, since 0x80 was handled above. For example, 82 01 00 gives a
  // length of 256, and refusing more than four length bytes keeps the value within 32 bits.
  const unsigned count = first & 0x7F;
  if (count > sizeof(uint32_t)) return TError::BadLength;
  if (count > avail - p) return TError::Truncated;
  std::size_t length = 0;
  for (unsigned i = 0; i < count; ++i) length = (length << 8) | data[p++];
  if (length > avail - p) return TError::Truncated;
  element.Tag = tag;
  element.Content = data.subspan(p, length);
  element.Encoded = data.subspan(start, p - start + length);
  element.Indefinite = false;
  pos = p + length;
  return TError::None;
}

// Tag 0 can mean "any tag" because ParseElement never returns an element whose tag is 0.
TError ParseSingle(TBytesView data, uint8_t tag, TElement& element, bool exact) {
  std::size_t pos = 0;
  TElement e;
  if (TError err = ParseElement(data, pos, e); err != TError::None) return err;
  if (tag != 0 && e.Tag != tag) return TError::BadTag;
  if (exact && pos != data.size()) return TError::BadLength;
  element = e;
  return TError::None;
}

// Only the first error is kept, so a later failure does not hide the cause of the first one.
bool TReader::Fail(TError error) {
  if (FError == TError::None) FError = error;
  return false;
}

// Parsing goes into a local element and a local position, so on failure FPos and element are left
// as they were.
bool TReader::Next(TElement& element) {
  if (Failed() || AtEnd()) return false;
  std::size_t pos = FPos;
  TElement e;
  if (TError err = ParseElement(FData, pos, e); err != TError::None) return Fail(err);
  FPos = pos;
  element = e;
  return true;
}

bool TReader::Expect(uint8_t tag, TElement& element) {
  if (Failed()) return false;
  // At the end of the data PeekTag gives 0, which is reported as Truncated rather than BadTag.
  if (PeekTag() != tag) return Fail(AtEnd() ? TError::Truncated : TError::BadTag);
  return Next(element);
}

bool TReader::Optional(uint8_t tag, TElement& element) {
  // A tag that does not match sets no error, so the caller may go on to read other elements.
  if (Failed() || PeekTag() != tag) return false;
  return Next(element);
}

bool TReader::Skip() {
  TElement ignored;
  return Next(ignored);
}

// ---------------------------------------------------------------------------------------------------
// Values

bool DecodeOid(TBytesView content, std::string& dotted) {
  // Each sub-identifier is base-128, most significant group first, with bit 7 set on every byte
  // but its last. For example, 2A 86 48 gives 42, which is "1.2", and then (6 << 7) | 0x48 = 840,
  // so the result is "1.2.840".
  if (content.empty()) return false;
  std::string out;
  out.reserve(content.size() * 3);
  bool firstArc = true;
  std::size_t i = 0;
  char digits[24];
  while (i < content.size()) {
    if (content[i] == 0x80) return false;  // padded sub-identifier
    uint64_t value = 0;
    for (;;) {
      if (i >= content.size()) return false;  // last byte still has its continuation bit
      const uint8_t b = content[i++];
      // Checked before the shift, so that no bits of a value above 64 bits are lost without
      // notice.
      if (value > (UINT64_MAX >> 7)) return false;
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    // The first sub-identifier holds two arcs as first * 40 + second. Values of 80 and above all
    // belong to first arc 2, so the second arc can be large.
    if (firstArc) {
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out.push_back(static_cast<char>('0' + top));
      value -= top * 40;
      firstArc = false;
    }
    out.push_back('.');
    auto res = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, res.ptr);
  }
  dotted = std::move(out);
  return true;
}

bool EncodeOid(std::string_view dotted, std::vector<uint8_t>& content) {
  std::vector<uint64_t> arcs;
  std::size_t p = 0;
  // Using <= lets a trailing '.' produce an empty last arc, which is refused by the q == p test,
  // as is empty text.
  while (p <= dotted.size()) {
    std::size_t q = dotted.find('.', p);
    if (q == std::string_view::npos) q = dotted.size();
    if (q == p) return false;
    uint64_t v = 0;
    auto res = std::from_chars(dotted.data() + p, dotted.data() + q, v);
    if (res.ec != std::errc() || res.ptr != dotted.data() + q) return false;
    arcs.push_back(v);
    p = q + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
  // This bounds arcs[0] * 40 + arcs[1] by arcs[1] + 80, so the first sub-identifier cannot
  // overflow.
  if (arcs[1] > UINT64_MAX - 80) return false;
  std::vector<uint8_t> out;
  // Collects 7-bit groups from the low end and emits them high end first; ten groups cover 64
  // bits. For example, 840 becomes tmp {0x48, 0x06} and is written as 86 48.
  auto put = [&out](uint64_t v) {
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  content = std::move(out);
  return true;
}

bool DecodeInteger(TBytesView content, int64_t& value) {
  if (content.empty() || content.size() > 8) return false;
  // Starting from all ones sign-extends negative values. For example, FF 7F gives 0x...FF7F, which
  // is -129.
  uint64_t v = (content[0] & 0x80) ? UINT64_MAX : 0;
  for (uint8_t b : content) v = (v << 8) | b;
  value = static_cast<int64_t>(v);
  return true;
}

bool DecodeBitString(TBytesView content, uint8_t& unusedBits, TBytesView& bits) {
  if (content.empty()) return false;
  // The first byte counts the unused bits of the last byte, so an empty bit string must say 0.
  if (content[0] > 7 || (content.size() == 1 && content[0] != 0)) return false;
  unusedBits = content[0];
  bits = content.subspan(1);
  return true;
}

bool DecodeBoolean(TBytesView content, bool& value) {
  if (content.size() != 1) return false;
  // Any nonzero byte counts as true.
  value = content[0] != 0;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Time

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers must pass m in 1..12; IsValidTime checks Month before it calls this, so its && order
  // matters.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Exactly n ASCII digits starting at at; false when they would run past the end.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// Civil date from a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Counts years from March, so that a leap day falls at the end of its year; mp 0 is March, which
  // is why January and February add one to the year. An era is 400 Gregorian years, or 146097
  // days.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kTicksPerSecond = 10000000;

}  // namespace

bool IsValidTime(const TTime& t) {
  // Second stops at 59, so a leap second is refused.
  return t.Year >= 1601 && t.Year <= 30827 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
         t.Day <= DaysInMonth(t.Year, t.Month) && t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 &&
         t.Minute <= 59 && t.Second >= 0 && t.Second <= 59 && t.Millisecond >= 0 && t.Millisecond <= 999;
}

int64_t DaysFrom1601(int year, int month, int day) {
  return DaysFromCivil(year, month, day) + kDays1601To1970;
}

// An invalid time gives 0, which callers read as "no time". For example, 1970-01-01 00:00 is day
// 134774, which is 11644473600 seconds, or 116444736000000000 ticks.
uint64_t ToFileTime(const TTime& t) {
  if (!IsValidTime(t)) return 0;
  const int64_t days = DaysFrom1601(t.Year, t.Month, t.Day);
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  return seconds * kTicksPerSecond + static_cast<uint64_t>(t.Millisecond) * 10000;
}

bool FromFileTime(uint64_t fileTime, TTime& t, int* dayOfWeek) {
  // Values with the top bit set are refused, so the day count fits int64.
  if (fileTime >= 0x8000000000000000ULL) return false;
  const uint64_t seconds = fileTime / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(seconds / 86400);
  const uint64_t rest = seconds % 86400;
  TTime out;
  CivilFromDays(days - kDays1601To1970, out.Year, out.Month, out.Day);
  out.Hour = static_cast<int>(rest / 3600);
  out.Minute = static_cast<int>(rest / 60 % 60);
  out.Second = static_cast<int>(rest % 60);
  out.Millisecond = static_cast<int>(fileTime % kTicksPerSecond / 10000);
  t = out;
  // Day 0 gives 1 for Monday, so 0 stands for Sunday.
  if (dayOfWeek != nullptr) *dayOfWeek = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  return true;
}

bool DecodeTime(const TElement& element, TTime& time) {
  if (element.Tag != kUtcTime && element.Tag != kGeneralizedTime) return false;
  const std::string_view s(reinterpret_cast<const char*>(element.Content.data()), element.Content.size());
  TTime t;
  std::size_t p = 0;
  // UTCTime has a two-digit year and needs a zone; GeneralizedTime has four digits, and without a
  // zone it is taken as it stands.
  if (element.Tag == kUtcTime) {
    int yy = 0;
    if (!Digits(s, 0, 2, yy)) return false;
    t.Year = yy < 50 ? 2000 + yy : 1900 + yy;
    p = 2;
  } else {
    if (!Digits(s, 0, 4, t.Year)) return false;
    p = 4;
  }
  if (!Digits(s, p, 2, t.Month) || !Digits(s, p + 2, 2, t.Day) || !Digits(s, p + 4, 2, t.Hour)) return false;
  p += 6;
  if (!Digits(s, p, 2, t.Minute)) return false;
  p += 2;
  // Seconds are present only when a digit follows the minutes; a zone may follow the minutes
  // directly.
  if (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    if (!Digits(s, p, 2, t.Second)) return false;
    p += 2;
    if (element.Tag == kGeneralizedTime && p < s.size() && (s[p] == '.' || s[p] == ',')) {
      ++p;
      // Scale goes 100, 10, 1 and then 0, so ".5" gives 500 ms, and digits after the third are
      // consumed but add nothing.
      int scale = 100, digits = 0;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        if (scale > 0) t.Millisecond += (s[p] - '0') * scale;
        scale /= 10;
        ++p;
        ++digits;
      }
      if (digits == 0) return false;
    }
  }
  int offsetMinutes = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh = 0, om = 0;
    if (!Digits(s, p + 1, 2, oh) || !Digits(s, p + 3, 2, om) || oh > 23 || om > 59) return false;
    // The text holds local time, so subtracting the offset gives UTC. For example, 0101010030+0100
    // is 2001-01-01 00:30 local time, which becomes 2000-12-31 23:30 UTC.
    offsetMinutes = (oh * 60 + om) * (s[p] == '+' ? 1 : -1);
    p += 5;
  } else if (element.Tag == kUtcTime) {
    return false;
  }
  if (p != s.size()) return false;
  // The unshifted time must already be valid before the offset is applied.
  if (!IsValidTime(t)) return false;
  if (offsetMinutes != 0) {
    const uint64_t ft = ToFileTime(t);
    const int64_t shift = static_cast<int64_t>(offsetMinutes) * 60 * static_cast<int64_t>(kTicksPerSecond);
    // A positive shift larger than the tick count would land before 1601.
    if (shift > 0 && ft < static_cast<uint64_t>(shift)) return false;
    TTime shifted;
    if (!FromFileTime(static_cast<uint64_t>(static_cast<int64_t>(ft) - shift), shifted)) return false;
    t = shifted;
  }
  time = t;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Strings

bool IsStringTag(uint8_t tag) {
  switch (tag) {
    case kUtf8String:
    case kNumericString:
    case kPrintableString:
    case kTeletexString:
    case kVideotexString:
    case kIA5String:
    case kGraphicString:
    case kVisibleString:
    case kGeneralString:
    case kUniversalString:
    case kBmpString:
      return true;
    default:
      return false;
  }
}

namespace {

// Values out of range and surrogate code points become U+FFFD; those above U+FFFF become a pair.
// For example, U+1F600 gives 0xF600 after the subtraction, which becomes D83D DE00.
void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// The lead byte fixes how many continuation bytes follow, and min rejects overlong forms, for
// example C0 80, which gives 0 < 0x80. Each bad sequence yields a single U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int n = 0;
    uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < n && j < s.size() && (static_cast<uint8_t>(s[j]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<uint8_t>(s[j]) & 0x3F);
      ++j;
      ++got;
    }
    if (got < n || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // A sequence cut short resumes at the first byte that is not a continuation byte; a complete
      // but invalid one skips its lead byte and its n continuation bytes.
      i = got < n ? j : i + 1 + n;
      continue;
    }
    AppendCodePoint(out, cp);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Only a high surrogate followed by a low surrogate is joined; any other surrogate becomes
    // U+FFFD, which is written as three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool HoldsWholeCharacters(uint8_t tag, std::size_t size) {
  switch (tag) {
    case kBmpString:
      return size % 2 == 0;
    case kUniversalString:
      return size % 4 == 0;
    default:
      return true;
  }
}

bool DecodeString(uint8_t tag, TBytesView content, std::u16string& text) {
  if (!HoldsWholeCharacters(tag, content.size())) return false;
  switch (tag) {
    case kUtf8String:
      text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
      return true;
    case kBmpString: {
      // BMPString units are copied as they are, big-endian, and surrogate units are not checked.
      std::u16string out(content.size() / 2, u'\0');
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>((content[2 * i] << 8) | content[2 * i + 1]);
      text = std::move(out);
      return true;
    }
    case kUniversalString: {
      std::u16string out;
      out.reserve(content.size() / 4);
      for (std::size_t i = 0; i < content.size(); i += 4) {
        const uint32_t cp = (uint32_t{content[i]} << 24) | (uint32_t{content[i + 1]} << 16) |
                            (uint32_t{content[i + 2]} << 8) | content[i + 3];
        AppendCodePoint(out, cp);
      }
      text = std::move(out);
      return true;
    }
    default:
      if (!IsStringTag(tag)) return false;
      // Every byte becomes the code unit of the same value.
      text.assign(content.begin(), content.end());
      return true;
  }
}

bool StringBytes(const TElement& element, std::vector<uint8_t>& storage, TBytesView& bytes) {
  // A primitive string gives a view into the element and leaves storage untouched. A constructed
  // one gives a view into storage, which stays valid only while storage is unchanged.
  if (!element.Constructed()) {
    bytes = element.Content;
    return true;
  }
  // Segments of a constructed string carry the primitive form of the same type (one level deep is
  // what producers write; deeper nesting is accepted as well).
  const uint8_t primitive = static_cast<uint8_t>(element.Tag & ~kConstructedBit);
  storage.clear();
  struct Frame {
    TReader Reader;
  };
  // An explicit stack of readers rather than recursion; its height is bounded by kMaxDepth.
  std::vector<Frame> stack;
  stack.push_back({TReader(element)});
  while (!stack.empty()) {
    TElement seg;
    if (!stack.back().Reader.Next(seg)) {
      if (stack.back().Reader.Failed()) return false;
      stack.pop_back();
      continue;
    }
    // The outer tag decides this. Universal strings must be built from primitive segments of their
    // own type, while a string under a context or application tag accepts any primitive segment.
    const bool universal = (element.Tag & kClassMask) == 0;
    if (seg.Constructed()) {
      if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
      stack.push_back({TReader(seg)});
    } else if (!universal || seg.Tag == primitive) {
      storage.insert(storage.end(), seg.Content.begin(), seg.Content.end());
    } else {
      return false;
    }
  }
  bytes = TBytesView(storage);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Writer

std::size_t LengthOfLength(std::size_t length) {
  // Counts the whole length field. For example, 300 is 0x012C, two bytes of value, so 3 in all: 82
  // 01 2C.
  if (length < 0x80) return 1;
  std::size_t n = 1;
  while (length != 0) {
    ++n;
    length >>= 8;
  }
  return n;
}

namespace {

void PutLength(uint8_t* at, std::size_t length, std::size_t lengthBytes) {
  if (lengthBytes == 1) {
    at[0] = static_cast<uint8_t>(length);
    return;
  }
  at[0] = static_cast<uint8_t>(0x80 | (lengthBytes - 1));
  // Writes the long form big-endian from its last byte. lengthBytes is at least 2 here, and the
  // loop stops once i reaches 0.
  for (std::size_t i = lengthBytes - 1; i >= 1; --i) {
    at[i] = static_cast<uint8_t>(length & 0xFF);
    length >>= 8;
  }
}

}  // namespace

void AppendHeader(std::vector<uint8_t>& out, uint8_t tag, std::size_t length) {
  const std::size_t n = LengthOfLength(length);
  const std::size_t at = out.size();
  out.resize(at + 1 + n);
  out[at] = tag;
  PutLength(out.data() + at + 1, length, n);
}

void TWriter::Add(uint8_t tag, TBytesView content) {
  AppendHeader(FOut, tag, content.size());
  FOut.insert(FOut.end(), content.begin(), content.end());
}

void TWriter::Add(uint8_t tag, std::string_view content) {
  Add(tag, TBytesView(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

void TWriter::AddRaw(TBytesView encoded) { FOut.insert(FOut.end(), encoded.begin(), encoded.end()); }

bool TWriter::AddOid(std::string_view dotted) {
  std::vector<uint8_t> content;
  if (!EncodeOid(dotted, content)) return false;
  Add(kOid, content);
  return true;
}

void TWriter::AddInteger(int64_t value) {
  uint8_t bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;  // arithmetic shift keeps the sign
  }
  int skip = 0;
  // Drops a leading 00 that comes before a byte whose top bit is clear, or an FF before one whose
  // top bit is set, keeping at least one byte. For example, 128 gives 00 80 and -129 gives FF 7F.
  while (skip < 7 && ((bytes[skip] == 0x00 && (bytes[skip + 1] & 0x80) == 0) ||
                      (bytes[skip] == 0xFF && (bytes[skip + 1] & 0x80) != 0)))
    ++skip;
  Add(kInteger, TBytesView(bytes + skip, 8 - skip));
}

void TWriter::AddUnsigned(TBytesView bigEndian) {
  std::size_t skip = 0;
  while (skip + 1 < bigEndian.size() && bigEndian[skip] == 0) ++skip;
  TBytesView v = bigEndian.subspan(skip);
  const bool pad = v.empty() || (v[0] & 0x80) != 0;
  AppendHeader(FOut, kInteger, v.size() + (pad ? 1 : 0));
  if (pad) FOut.push_back(0);
  FOut.insert(FOut.end(), v.begin(), v.end());
}

void TWriter::AddNull() {
  FOut.push_back(kNull);
  FOut.push_back(0);
}

std::size_t TWriter::Begin(uint8_t tag) {
  FOut.push_back(tag);
  FOut.push_back(0);  // room for a short length; End widens it when needed
  // FOpen holds the offset where each open element's content starts; the returned mark is that
  // element's index in FOpen.
  FOpen.push_back(FOut.size());
  return FOpen.size() - 1;
}

void TWriter::End(std::size_t mark) {
  if (mark >= FOpen.size()) return;
  // Closing an outer element closes the inner ones that are still open.
  while (FOpen.size() > mark) {
    const std::size_t contentStart = FOpen.back();
    FOpen.pop_back();
    const std::size_t length = FOut.size() - contentStart;
    const std::size_t n = LengthOfLength(length);
    if (n > 1) FOut.insert(FOut.begin() + static_cast<std::ptrdiff_t>(contentStart), n - 1, uint8_t{0});
    PutLength(FOut.data() + contentStart - 1, length, n);
  }
}

std::vector<uint8_t> TWriter::Take() {
  // Closes any element still open, then leaves the writer empty for reuse.
  if (!FOpen.empty()) End(0);
  std::vector<uint8_t> out = std::move(FOut);
  FOut.clear();
  return out;
}

}  // namespace der
