/*
 * Checks the DER reader, value decoders and writer against hand-built byte strings. ParseElement
 * and ParseSingle turn bytes into elements whose Content and Encoded views point into the input.
 * TReader walks the children of one element, and its failure is sticky. The Decode functions turn
 * content into OIDs, integers, bit strings, booleans, times and UTF-16 text. TWriter builds nested
 * elements with Begin and End and is checked by reading its output back. Error codes are checked
 * case by case, which fixes which fault is reported when input is bad.
 */
#include "der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Narrows each int to a byte so test data can be written as hex literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

struct ParseCase {
  const char* name;
  std::vector<uint8_t> data;
  der::TError error;
  std::size_t contentSize;
};

TEST(DerReader, ParsesOrRefusesElements) {
  std::vector<uint8_t> big(300, 0x41);
  // Tag 04 with the long-form length 0x82 0x01 0x2C: two length bytes giving 0x012C = 300,
  // matching the 300 content bytes.
  big.insert(big.begin(), {0x04, 0x82, 0x01, 0x2C});
  // A four-byte length that exceeds the data is Truncated, while five length bytes are refused
  // outright as BadLength. A primitive tag with indefinite length is BadLength, and a child
  // overrunning an indefinite parent is Truncated.
  const ParseCase cases[] = {
      {"short", Bytes({0x04, 0x02, 0xAA, 0xBB}), der::TError::None, 2},
      {"empty content", Bytes({0x05, 0x00}), der::TError::None, 0},
      {"long form", big, der::TError::None, 300},
      {"length past end", Bytes({0x04, 0x03, 0xAA}), der::TError::Truncated, 0},
      {"long length past end", Bytes({0x04, 0x82, 0x01}), der::TError::Truncated, 0},
      {"huge length", Bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), der::TError::Truncated, 0},
      {"five length bytes", Bytes({0x04, 0x85, 0, 0, 0, 0, 1, 0}), der::TError::BadLength, 0},
      {"identifier only", Bytes({0x30}), der::TError::Truncated, 0},
      {"nothing", Bytes({}), der::TError::Truncated, 0},
      {"multi-byte tag", Bytes({0x1F, 0x81, 0x00, 0x00}), der::TError::BadTag, 0},
      {"zero tag", Bytes({0x00, 0x00}), der::TError::BadTag, 0},
      {"indefinite", Bytes({0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}), der::TError::None, 3},
      {"indefinite primitive", Bytes({0x04, 0x80, 0x00, 0x00}), der::TError::BadLength, 0},
      {"indefinite without end", Bytes({0x30, 0x80, 0x02, 0x01, 0x05}), der::TError::Truncated, 0},
      {"indefinite bad child", Bytes({0x30, 0x80, 0x02, 0x05, 0x05, 0x00, 0x00}), der::TError::Truncated, 0},
  };
  // On success the position must reach the end and Encoded must span the whole input, header
  // included. For the indefinite case Encoded also covers the two end-of-contents bytes, which
  // Content excludes (3 of 7 bytes).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pos = 0;
    der::TElement e;
    EXPECT_EQ(der::ParseElement(c.data, pos, e), c.error);
    if (c.error == der::TError::None) {
      EXPECT_EQ(e.Content.size(), c.contentSize);
      EXPECT_EQ(pos, c.data.size());
      EXPECT_EQ(e.Encoded.size(), c.data.size());
    }
  }
}

TEST(DerReader, RefusesNestingBeyondTheLimit) {
  std::vector<uint8_t> deep;
  // 200 nested indefinite-length sequences closed by 200 end-of-contents pairs. The input is well
  // formed apart from depth, so TooDeep can only come from the nesting limit.
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x30, 0x80});
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x00, 0x00});
  std::size_t pos = 0;
  der::TElement e;
  EXPECT_EQ(der::ParseElement(deep, pos, e), der::TError::TooDeep);
}

TEST(DerReader, WalksChildrenAndStopsAtTheFirstFault) {
  // A SEQUENCE of 8 bytes holding INTEGER 7 and a [0] constructed element that wraps OCTET STRING
  // 09.
  const auto data = Bytes({0x30, 0x08, 0x02, 0x01, 0x07, 0xA0, 0x03, 0x04, 0x01, 0x09});
  der::TReader top(data);
  der::TElement seq;
  ASSERT_TRUE(top.Expect(der::kSequence, seq));
  EXPECT_TRUE(top.AtEnd());
  der::TReader r(seq);
  der::TElement i, opt, absent;
  ASSERT_TRUE(r.Expect(der::kInteger, i));
  // Optional with a tag that is not next returns false but leaves the reader usable, unlike
  // Expect.
  EXPECT_FALSE(r.Optional(der::ContextConstructed(1), absent));
  EXPECT_FALSE(r.Failed());
  ASSERT_TRUE(r.Optional(der::ContextConstructed(0), opt));
  EXPECT_EQ(opt.Content.size(), 3u);
  // Next at the end of the children returns false without failing; only Expect turns the end into
  // Truncated.
  EXPECT_FALSE(r.Next(absent));
  EXPECT_FALSE(r.Failed());
  EXPECT_FALSE(r.Expect(der::kInteger, absent));
  EXPECT_EQ(r.Error(), der::TError::Truncated);

  der::TReader wrong(data);
  EXPECT_FALSE(wrong.Expect(der::kSet, seq));
  EXPECT_EQ(wrong.Error(), der::TError::BadTag);
  EXPECT_FALSE(wrong.Next(seq));  // failure is sticky
}

TEST(DerReader, ParseSingleRefusesTrailingBytes) {
  const auto data = Bytes({0x05, 0x00, 0x05});
  der::TElement e;
  // The trailing 05 after a complete NULL is BadLength by default. Passing false allows trailing
  // bytes, but the tag is still checked.
  EXPECT_EQ(der::ParseSingle(data, der::kNull, e), der::TError::BadLength);
  EXPECT_EQ(der::ParseSingle(data, der::kNull, e, false), der::TError::None);
  EXPECT_EQ(der::ParseSingle(data, der::kSequence, e, false), der::TError::BadTag);
}

TEST(DerValues, OidsRoundTripAndBadOnesAreRefused) {
  const struct {
    const char* dotted;
    std::vector<uint8_t> content;
  } good[] = {
      {"1.2.840.113549.1.1.11", Bytes({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B})},
      {"2.5.4.3", Bytes({0x55, 0x04, 0x03})},
      {"0.9.2342.19200300.100.1.25", Bytes({0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19})},
      {"2.999.1", Bytes({0x88, 0x37, 0x01})},
      {"1.2.643.3.131.1.1", Bytes({0x2A, 0x85, 0x03, 0x03, 0x81, 0x03, 0x01, 0x01})},
  };
  // Each case is checked both ways. In 2.999.1 the first two arcs merge as 2*40+999 = 1079, which
  // is 8 and 55 in base 128, written 0x88 0x37 with the high bit set on every byte but the last.
  for (const auto& c : good) {
    SCOPED_TRACE(c.dotted);
    std::string text;
    ASSERT_TRUE(der::DecodeOid(c.content, text));
    EXPECT_EQ(text, c.dotted);
    std::vector<uint8_t> enc;
    ASSERT_TRUE(der::EncodeOid(c.dotted, enc));
    EXPECT_EQ(enc, c.content);
  }
  std::string text;
  // Refused contents: empty, a subidentifier left open by a high bit at the end, one padded with a
  // leading 0x80, and one too long for its value to fit.
  for (const auto& bad : {Bytes({}), Bytes({0x2A, 0x86}), Bytes({0x2A, 0x80, 0x01}),
                          Bytes({0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}) {
    EXPECT_FALSE(der::DecodeOid(bad, text));
  }
  std::vector<uint8_t> enc;
  // Refused dotted forms: fewer than two arcs, empty arcs, a first arc above 2, a second arc of 40
  // under first arc 1, a non-digit, and an arc too big to hold.
  for (const char* bad :
       {"", "1", "1.", ".1.2", "3.1", "1.40", "1.2.x", "1..2", "1.2.99999999999999999999999"})
    EXPECT_FALSE(der::EncodeOid(bad, enc)) << bad;
}

TEST(DerValues, IntegersBitStringsBooleans) {
  int64_t v = 0;
  EXPECT_TRUE(der::DecodeInteger(Bytes({0x02}), v));
  EXPECT_EQ(v, 2);
  // Content is big-endian two's complement, so 0xFF7F is -129. Nine bytes exceed int64 and are
  // refused, as is empty content.
  EXPECT_TRUE(der::DecodeInteger(Bytes({0xFF, 0x7F}), v));
  EXPECT_EQ(v, -129);
  EXPECT_FALSE(der::DecodeInteger(Bytes({}), v));
  EXPECT_FALSE(der::DecodeInteger(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), v));

  uint8_t unused = 9;
  der::TBytesView bits;
  // The first content byte counts the unused bits in the last byte, so 7 unused bits of 0x80 leave
  // one bit. A count above 7 is refused, and so is a nonzero count with no bit bytes to apply it
  // to.
  EXPECT_TRUE(der::DecodeBitString(Bytes({0x07, 0x80}), unused, bits));
  EXPECT_EQ(unused, 7);
  EXPECT_EQ(bits.size(), 1u);
  EXPECT_TRUE(der::DecodeBitString(Bytes({0x00}), unused, bits));
  EXPECT_TRUE(bits.empty());
  EXPECT_FALSE(der::DecodeBitString(Bytes({}), unused, bits));
  EXPECT_FALSE(der::DecodeBitString(Bytes({0x08, 0x00}), unused, bits));
  EXPECT_FALSE(der::DecodeBitString(Bytes({0x01}), unused, bits));

  bool b = false;
  EXPECT_TRUE(der::DecodeBoolean(Bytes({0xFF}), b));
  EXPECT_TRUE(b);
  // A boolean must be exactly one byte.
  EXPECT_FALSE(der::DecodeBoolean(Bytes({0xFF, 0x00}), b));
}

// Content views storage, so storage must outlive the returned element.
der::TElement TimeElement(uint8_t tag, const std::string& text, std::vector<uint8_t>& storage) {
  storage.assign(text.begin(), text.end());
  der::TElement e;
  e.Tag = tag;
  e.Content = storage;
  return e;
}

TEST(DerValues, Times) {
  // UTCTime's two-digit year maps 49 to 2049 and 50 to 1950, and seconds may be left out. An
  // offset is subtracted to give UTC: 12:00+0300 becomes 09:00, and 00:00+0100 on 2024-01-01 rolls
  // back to 2023-12-31 23:00. The fraction .125 becomes 125 ms. Refused are an absent zone, a
  // wrong digit count, trailing bytes, a dot without digits, impossible dates such as 2023-02-29
  // or hour 24, and a non-time tag.
  const struct {
    uint8_t tag;
    const char* text;
    bool ok;
    der::TTime want;
  } cases[] = {
      {der::kUtcTime, "491231235959Z", true, {2049, 12, 31, 23, 59, 59, 0}},
      {der::kUtcTime, "500101000000Z", true, {1950, 1, 1, 0, 0, 0, 0}},
      {der::kUtcTime, "2402291200Z", true, {2024, 2, 29, 12, 0, 0, 0}},
      {der::kUtcTime, "240229120000+0300", true, {2024, 2, 29, 9, 0, 0, 0}},
      {der::kUtcTime, "240101013000-0200", true, {2024, 1, 1, 3, 30, 0, 0}},
      {der::kGeneralizedTime, "21000301000000Z", true, {2100, 3, 1, 0, 0, 0, 0}},
      {der::kGeneralizedTime, "20501231235959.125Z", true, {2050, 12, 31, 23, 59, 59, 125}},
      {der::kGeneralizedTime, "20240101000000+0100", true, {2023, 12, 31, 23, 0, 0, 0}},
      {der::kUtcTime, "230229120000Z", false, {}},
      {der::kUtcTime, "241301000000Z", false, {}},
      {der::kUtcTime, "240101240000Z", false, {}},
      {der::kUtcTime, "240101000000", false, {}},
      {der::kUtcTime, "24010100000Z", false, {}},
      {der::kUtcTime, "240101000000Zx", false, {}},
      {der::kGeneralizedTime, "2024010100000.Z", false, {}},
      {der::kGeneralizedTime, "20240101000000.Z", false, {}},
      {der::kOctetString, "240101000000Z", false, {}},
      {der::kUtcTime, "", false, {}},
  };
  // Each case gets its own storage, which the element views until DecodeTime returns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> storage;
    der::TTime t;
    ASSERT_EQ(der::DecodeTime(TimeElement(c.tag, c.text, storage), t), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t.Year, c.want.Year);
    EXPECT_EQ(t.Month, c.want.Month);
    EXPECT_EQ(t.Day, c.want.Day);
    EXPECT_EQ(t.Hour, c.want.Hour);
    EXPECT_EQ(t.Minute, c.want.Minute);
    EXPECT_EQ(t.Second, c.want.Second);
    EXPECT_EQ(t.Millisecond, c.want.Millisecond);
  }
}

TEST(DerValues, FileTimes) {
  der::TTime t{1601, 1, 1, 0, 0, 0, 0};
  // ToFileTime counts from 1601-01-01, which maps to zero; the 1970 value pins the scale of the
  // count.
  EXPECT_EQ(der::ToFileTime(t), 0u);
  t = {1970, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(der::ToFileTime(t), 116444736000000000ULL);
  // A 2106 time with milliseconds must survive the round trip. The optional third argument
  // receives the day of week, 0 for Sunday and 1 for Monday.
  t = {2106, 2, 7, 6, 28, 16, 500};
  der::TTime back;
  int dow = -1;
  ASSERT_TRUE(der::FromFileTime(der::ToFileTime(t), back, &dow));
  EXPECT_EQ(back.Year, 2106);
  EXPECT_EQ(back.Day, 7);
  EXPECT_EQ(back.Millisecond, 500);
  EXPECT_EQ(dow, 0);  // a Sunday
  ASSERT_TRUE(der::FromFileTime(0, back, &dow));
  EXPECT_EQ(dow, 1);  // 1601-01-01: Monday
}

TEST(DerValues, StringsConvertLikeTheNameDecoder) {
  std::u16string text;
  // Each two-byte UTF-8 sequence becomes one UTF-16 unit.
  ASSERT_TRUE(der::DecodeString(der::kUtf8String, Bytes({0xD0, 0x98, 0xD0, 0xB2, 0x61}), text));
  EXPECT_EQ(text,
            u"Ив"
            u"a");
  // Lead byte 0xC3 followed by a non-continuation byte gives U+FFFD, and the following byte is
  // kept as its own character. The four-byte sequence becomes a surrogate pair.
  ASSERT_TRUE(der::DecodeString(der::kUtf8String, Bytes({0x61, 0xC3, 0x28, 0xF0, 0x9F, 0x98, 0x80}), text));
  EXPECT_EQ(text, u"a\uFFFD(\U0001F600");
  // BMPString is big-endian UTF-16, so an odd byte count is refused. UniversalString takes four
  // bytes per character, converts values above U+FFFF to a surrogate pair, and refuses a partial
  // character.
  ASSERT_TRUE(der::DecodeString(der::kBmpString, Bytes({0x04, 0x18, 0x00, 0x41}), text));
  EXPECT_EQ(text, u"ИA");
  EXPECT_FALSE(der::DecodeString(der::kBmpString, Bytes({0x04, 0x18, 0x00}), text));
  ASSERT_TRUE(der::DecodeString(der::kUniversalString, Bytes({0, 1, 0xF6, 0, 0, 0, 0, 0x41}), text));
  EXPECT_EQ(text, u"\U0001F600A");
  EXPECT_FALSE(der::DecodeString(der::kUniversalString, Bytes({0, 0, 0}), text));
  // Each PrintableString byte becomes the code unit of the same value, so 0xE9 is U+00E9. A
  // non-string tag such as OCTET STRING is refused.
  ASSERT_TRUE(der::DecodeString(der::kPrintableString, Bytes({0x41, 0xE9}), text));
  EXPECT_EQ(text, u"A\u00E9");
  EXPECT_FALSE(der::DecodeString(der::kOctetString, Bytes({0x41}), text));
  // The reverse direction turns the surrogate pair back into four UTF-8 bytes.
  EXPECT_EQ(der::Utf16ToUtf8(u"Ив\U0001F600"), "\xD0\x98\xD0\xB2\xF0\x9F\x98\x80");
}

TEST(DerValues, ConstructedStringsAreJoined) {
  // A constructed OCTET STRING (0x24) with indefinite length holding the chunks ab and c.
  // StringBytes joins them into storage and points the view at it.
  const auto data = Bytes({0x24, 0x80, 0x04, 0x02, 0x61, 0x62, 0x04, 0x01, 0x63, 0x00, 0x00});
  der::TElement e;
  ASSERT_EQ(der::ParseSingle(data, 0x24, e), der::TError::None);
  std::vector<uint8_t> storage;
  der::TBytesView bytes;
  ASSERT_TRUE(der::StringBytes(e, storage, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  // A constructed string whose chunk is tagged INTEGER is refused rather than joined.
  const auto mixed = Bytes({0x24, 0x04, 0x02, 0x02, 0x61, 0x62});
  ASSERT_EQ(der::ParseSingle(mixed, 0x24, e), der::TError::None);
  EXPECT_FALSE(der::StringBytes(e, storage, bytes));
}

TEST(DerWriter, WritesDefiniteLengthsOfEverySize) {
  // Sizes sit on both sides of each change in length encoding: 127/128 switch to the long form,
  // while 255/256 and 65535/65536 each add a length byte.
  for (std::size_t size : {0u, 1u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    SCOPED_TRACE(size);
    der::TWriter w;
    // Begin returns a mark that End uses to fill in the length once the content is known; ends are
    // nested innermost first.
    const std::size_t outer = w.Begin(der::kSequence);
    const std::size_t inner = w.Begin(der::ContextConstructed(0));
    w.Add(der::kOctetString, std::vector<uint8_t>(size, 0x5A));
    w.End(inner);
    w.AddNull();
    w.End(outer);
    const auto out = w.Take();
    der::TElement seq;
    ASSERT_EQ(der::ParseSingle(out, der::kSequence, seq), der::TError::None);
    der::TReader r(seq);
    der::TElement tagged, nul;
    ASSERT_TRUE(r.Expect(der::ContextConstructed(0), tagged));
    ASSERT_TRUE(r.Expect(der::kNull, nul));
    der::TElement octets;
    ASSERT_EQ(der::ParseSingle(tagged.Content, der::kOctetString, octets), der::TError::None);
    EXPECT_EQ(octets.Content.size(), size);
    // Encoded is one tag byte, the length bytes counted by LengthOfLength, then the content; for
    // 128 that is 128 + 1 + 2.
    EXPECT_EQ(octets.Encoded.size(), size + 1 + der::LengthOfLength(size));
  }
}

TEST(DerWriter, Integers) {
  // Integers are written in the fewest two's complement bytes: 128 needs a leading 00 to stay
  // positive, and -129 needs two bytes.
  const struct {
    int64_t value;
    std::vector<uint8_t> encoded;
  } cases[] = {
      {0, Bytes({0x02, 0x01, 0x00})},          {127, Bytes({0x02, 0x01, 0x7F})},
      {128, Bytes({0x02, 0x02, 0x00, 0x80})},  {-1, Bytes({0x02, 0x01, 0xFF})},
      {-129, Bytes({0x02, 0x02, 0xFF, 0x7F})},
  };
  for (const auto& c : cases) {
    der::TWriter w;
    w.AddInteger(c.value);
    EXPECT_EQ(w.Take(), c.encoded) << c.value;
  }
  der::TWriter w;
  // AddUnsigned drops redundant leading zeros but keeps one 00 before a byte with the high bit
  // set. So 00 00 81 is written as 00 81, and 01 02 is unchanged.
  w.AddUnsigned(Bytes({0x00, 0x00, 0x81}));
  w.AddUnsigned(Bytes({0x01, 0x02}));
  EXPECT_EQ(w.Take(), Bytes({0x02, 0x02, 0x00, 0x81, 0x02, 0x02, 0x01, 0x02}));
}

}  // namespace
