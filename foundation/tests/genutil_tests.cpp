/*
 * Exercises the foundation's general utilities with GoogleTest cases, most of them table-driven: a
 * loop feeds each row to the function and compares the output and any in/out length. The cases
 * cover copying into caller buffers under the size-query protocol, hex and PEM/Base64 conversions,
 * splitting of semicolon lists and tagged text, byte-swapped UTF-16, time-stamped file names, OID
 * group checks and the string pair list. The cases share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CrTypes.h"
#include "KtGenUtil.h"
#include "StrPair.h"
#include "kittest.h"
#include "platform.h"

namespace {

// The rows show the protocol: len comes in as the room and always comes back as the data length,
// 6. With no buffer the call returns 0 and writes nothing. With room below 6 it returns the
// caller's code (77) and leaves the buffer untouched. With room of 6 or more it copies exactly 6
// bytes and returns 0.
TEST(ResultBuffer, FollowsTheSizeQueryProtocol) {
  const char data[] = "abcdef";
  struct Case {
    bool withBuffer;
    int32_t room;
    int32_t result;
    std::string contents;  // of the 8-byte buffer afterwards
  } cases[] = {
      {false, 0, 0, "########"},
      {true, 5, 77, "########"},  // one short: the caller's code, nothing copied
      {true, 6, 0, "abcdef##"},
      {true, 8, 0, "abcdef##"},
  };
  for (const Case& c : cases) {
    char buffer[8];
    // Filling the buffer with '#' makes any byte written past the copied length show up in the
    // 8-byte comparison.
    std::memset(buffer, '#', sizeof buffer);
    int32_t len = c.room;
    EXPECT_EQ(fnd::CopyToResultBuffer(77, data, 6, c.withBuffer ? buffer : nullptr, &len), c.result);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::string(buffer, 8), c.contents);
  }
  char buffer[4];
  // Without a length pointer the call returns the caller's code rather than writing anywhere.
  EXPECT_EQ(fnd::CopyToResultBuffer(77, data, 6, buffer, nullptr), 77);  // no length: an error, no crash
  int32_t len = 10;
  // Null data counts as empty: the call succeeds and sets the length to 0.
  EXPECT_EQ(fnd::CopyToResultBuffer(77, nullptr, 6, buffer, &len), 0);
  EXPECT_EQ(len, 0);
}

TEST(ResultBuffer, ExFormatsGiveBytesOrPlainHex) {
  const uint8_t data[] = {0x0A, 0xFF, 0x10};
  char buffer[16] = {};
  int32_t len = sizeof buffer;
  // Format 1 copies the raw bytes, so len becomes 3 and the buffer matches the input.
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, data, 3, 1, buffer, &len), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::memcmp(buffer, data, 3), 0);
  len = 5;
  // Hex takes two characters per byte, so three bytes need 6. With room 5 the code comes back and
  // len becomes 6, and the next call reuses that len as its room.
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, data, 3, 0, buffer, &len), 5);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, data, 3, 2, buffer, &len), 0);
  EXPECT_EQ(std::string(buffer, 6), "0AFF10");
  // Hex is written in groups and lines of 255 bytes: a blank and CR LF before byte 256 and 511.
  std::vector<uint8_t> big(600, 0xAB);
  std::string expected;
  // 600 bytes give 1200 hex digits plus two breaks of three characters each, 1206 in all, which
  // the size check confirms.
  for (int i = 0; i < 600; ++i) expected += (i == 255 || i == 510 ? " \r\nAB" : "AB");
  ASSERT_EQ(expected.size(), 1206u);
  std::vector<char> out(expected.size());
  // One character short of the need, so the first call takes the size-query path and sets len to
  // 1206 for the second call.
  len = static_cast<int32_t>(out.size()) - 1;
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, big.data(), 600, 0, out.data(), &len), 5);
  EXPECT_EQ(len, 1206);
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, big.data(), 600, 0, out.data(), &len), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  // With exactly 255 bytes no break follows the last byte: 510 digits fill a room of 510 with no
  // trailing blank or CR LF.
  len = 510;
  EXPECT_EQ(fnd::CopyToResultBufferEx(5, big.data(), 255, 0, out.data(), &len), 0);
  EXPECT_EQ(std::string(out.data(), 510), expected.substr(0, 510));
}

// A blank follows every group of bytes and " \r\n" follows every line of bytes, but nothing
// follows the last byte. For example, 5 bytes with groups of 2 and lines of 4 give "0123 4567
// \r\n89". Groups and lines of 255 over 7 bytes give no separators at all, and an empty input
// gives an empty string.
TEST(Hex, BinToHexPlacesGroupAndLineBreaks) {
  const uint8_t data[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
  struct Case {
    int32_t len, group, line;
    std::string text;
  } cases[] = {
      {5, 2, 4, "0123 4567 \r\n89"},
      {7, 255, 255, "0123456789ABCD"},
      {7, 2, 200, "0123 4567 89AB CD"},
      {7, 3, 3, "012345 \r\n6789AB \r\nCD"},
      {0, 2, 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnd::BinToHex(data, c.len, c.group, c.line), c.text);
    std::u16string wide = fnd::BinToHexString(data, c.len, c.group, c.line);
    // Narrowing each char16_t to char is exact here because hex digits, blanks and CR LF are all
    // ASCII.
    EXPECT_EQ(std::string(wide.begin(), wide.end()), c.text);
  }
}

// len is the room on entry. It stays unchanged on odd text or too little room, becomes the needed
// count (2) on a size query with a null output, and becomes the decoded count on success. Mixed
// case is accepted. A bad digit pair fails, but the bytes decoded before it are already in out.
TEST(Hex, HexTextToBinChecksLengthRoomAndDigits) {
  uint8_t out[4] = {};
  uint32_t len = 4;
  EXPECT_FALSE(fnd::HexTextToBin(u"ABC", out, len));  // odd
  EXPECT_EQ(len, 4u);
  len = 99;
  EXPECT_FALSE(fnd::HexTextToBin(u"A0b1", nullptr, len));  // size query
  EXPECT_EQ(len, 2u);
  len = 1;
  EXPECT_FALSE(fnd::HexTextToBin(u"A0b1", out, len));  // too small
  EXPECT_EQ(len, 1u);
  len = 4;
  EXPECT_TRUE(fnd::HexTextToBin(u"A0b1", out, len));
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[1], 0xB1);
  len = 4;
  EXPECT_FALSE(fnd::HexTextToBin(u"12zz", out, len));
  EXPECT_EQ(out[0], 0x12);
  len = 4;
  // The reversed forms swap the byte order: "0102" becomes {2, 1}, and {0x01, 0xAB} becomes
  // "AB01".
  EXPECT_TRUE(fnd::HexToReversedBin(u"0102", out, len));
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  const uint8_t serial[] = {0x01, 0xAB};
  EXPECT_EQ(fnd::ReversedBinToHex(serial, 2), u"AB01");
  // Only leading '0' characters are stripped before lowercasing, so an all-zero input gives an
  // empty string.
  EXPECT_EQ(fnd::LowerCaseNoLeadingZeros("000A0Bc"), "a0bc");
  EXPECT_EQ(fnd::LowerCaseNoLeadingZeros("000"), "");
}

// Text before the marker is allowed, and begin and end receive the full marker lines. With both a
// CRL and a PKCS7 marker present, the PKCS7 one is reported even though the CRL line comes first
// in the text. With no marker, 0 is returned and both strings are cleared.
TEST(Pem, DetectsMarkersInTheirOrderAndDecodesTheBody) {
  std::string begin, end;
  EXPECT_EQ(fnd::DetectPEMType("xx-----BEGIN CERTIFICATE REQUEST-----", begin, end), 3);
  EXPECT_EQ(begin, "-----BEGIN CERTIFICATE REQUEST-----");
  EXPECT_EQ(end, "-----END CERTIFICATE REQUEST-----");
  EXPECT_EQ(fnd::DetectPEMType("-----BEGIN X509 CRL-----\n-----BEGIN PKCS7-----", begin, end), 26);
  EXPECT_EQ(begin, "-----BEGIN PKCS7-----");
  EXPECT_EQ(fnd::DetectPEMType("nothing", begin, end), 0);
  EXPECT_EQ(begin, "");
  EXPECT_EQ(end, "");

  // The markers are optional and the line breaks are dropped before Base64 decoding, so a missing
  // end marker or no armour at all still decodes. A blank inside the body makes the call fail with
  // an empty result.
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"-----BEGIN CERTIFICATE-----\r\nZm9v\r\nYmFy\r\n-----END CERTIFICATE-----\r\n", true, "foobar"},
      {"-----BEGIN PKCS7-----\nZm9vYmFy", true, "foobar"},                     // no end marker
      {"Zm9vYmFy\r\n", true, "foobar"},                                        // no armour at all
      {"-----BEGIN X509 CRL-----\n Zm9v\n-----END X509 CRL-----", false, ""},  // a blank fails
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bin;
    EXPECT_EQ(fnd::PEMToBinary(c.text.data(), static_cast<int32_t>(c.text.size()), bin), c.ok) << c.text;
    EXPECT_EQ(std::string(bin.begin(), bin.end()), c.bytes);
  }
}

// The list is appended to, not cleared, so the "kept" entry survives, and the return value counts
// only the added pieces. Every ';' starts a new piece: n semicolons give n+1 pieces, and a
// trailing one leaves an empty last piece. Empty or null text adds nothing.
TEST(UidList, SplitsAtEverySemicolon) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u";;", {u"", u"", u""}}, {u"", {}}, {nullptr, {}}, {u"A1", {u"A1"}}, {u"A1;B2;", {u"A1", u"B2", u""}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> list{u"kept"};
    EXPECT_EQ(fnd::DecodeUIDsList(c.text, list), static_cast<int32_t>(c.pieces.size()));
    std::vector<std::u16string> expected{u"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(list, expected);
  }
  // The ANSI overload converts each piece with the platform's UTF-16 to ANSI conversion, so
  // non-ASCII pieces are compared against that conversion rather than against a literal.
  fnd::TQmANSIStringList ansi;
  EXPECT_EQ(fnd::DecodeUIDsList(u"Иванов;X", ansi), 2);
  EXPECT_EQ(ansi[0], plat::Utf16ToAnsi(u"Иванов"));
  EXPECT_EQ(ansi[1], "X");
}

// A tag is recognised only when the text starts with '[' and contains "]:". The split happens at
// the first "]:", so "[a]:b]:c" yields the tag "a". Otherwise the tag becomes empty and the text
// is the whole input. Both outputs are always overwritten, which the "stale" presets check.
TEST(TaggedText, MakesAndSplits) {
  EXPECT_EQ(fnd::MakeTaggedText("T1", "body"), "[T1]:body");
  EXPECT_EQ(fnd::MakeTaggedText("", "body"), "body");
  struct Case {
    std::string_view tagged, tag, text;
  } cases[] = {
      {"[T1]:body", "T1", "body"}, {"[]:body", "", "body"},   {"plain [x]:y", "", "plain [x]:y"},
      {"[open", "", "[open"},      {"[a]:b]:c", "a", "b]:c"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string tag = "stale", text = "stale";
    fnd::SplitTaggedText(c.tagged, tag, text);
    EXPECT_EQ(tag, c.tag) << c.tagged;
    EXPECT_EQ(text, c.text) << c.tagged;
  }
}

// Each UTF-16 unit is written high byte first, and len is set to the character count: 2 for 4
// bytes. Four characters need 8 bytes and fail against a 6-byte buffer. Going back, zero bytes
// give an empty string and an odd byte count throws fnd::Exception.
TEST(InverseUnicode, SwapsTheBytesOfEveryCharacter) {
  uint8_t buffer[6];
  int32_t len = 0;
  EXPECT_TRUE(fnd::GetInverseUnicodeFromString(u"A\u0416", buffer, sizeof buffer, len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x00, 0x41, 0x04, 0x16}));
  EXPECT_FALSE(fnd::GetInverseUnicodeFromString(u"ABCD", buffer, sizeof buffer, len));
  std::u16string text;
  fnd::GetStringFromInverseUnicode(buffer, 4, text);
  EXPECT_EQ(text, u"A\u0416");
  fnd::GetStringFromInverseUnicode(buffer, 0, text);
  EXPECT_EQ(text, u"");
  EXPECT_THROW(fnd::GetStringFromInverseUnicode(buffer, 3, text), fnd::Exception);
}

// The two encoded parts are joined with CR LF. Two empty parts leave only the separator.
TEST(Base64Pair, JoinsTwoEncodedParts) {
  EXPECT_EQ(fnd::JoinBase64Pair("foo", "bar", 3), "Zm9v\r\nYmFy");
  EXPECT_EQ(fnd::JoinBase64Pair("", nullptr, 0), "\r\n");
}

// Cyrillic is transliterated into uppercase Latin, with the hard sign becoming an apostrophe. The
// first word is kept alone unless the rule in the table's note applies. The stamp is a blank and a
// parenthesised day-month-year and hour-minute-second time, 22 characters, which RemoveTimeStamp
// cuts back off.
TEST(TimeStampedName, TransliteratesAndStamps) {
  fnd::TTimeStampParts t{2026, 3, 7, 9, 5, 2};
  struct Case {
    std::u16string_view name, result;
  } cases[] = {
      {u"Иванов Пётр", u"IVANOV (07-03-2026 09-05-02)"}, {u"Щукин", u"SHCUKIN (07-03-2026 09-05-02)"},
      {u"Ли Вэй", u"LI VEAIY (07-03-2026 09-05-02)"},  // first word shorter than 3: the whole name
      {u"Объём", u"OB'EM (07-03-2026 09-05-02)"},        {u"John Smith", u"JOHN (07-03-2026 09-05-02)"},
  };
  for (const Case& c : cases) {
    std::u16string stamped = fnd::MakeTimeStampedName(c.name, t);
    EXPECT_EQ(stamped, c.result) << kittest::U8(c.name);
    EXPECT_EQ(fnd::RemoveTimeStamp(stamped), c.result.substr(0, c.result.size() - 22));
  }
  // The overload without a time still appends a stamp of the same 22-character length.
  EXPECT_EQ(fnd::MakeTimeStampedName(u"abc").size(), 3u + 22u);
  EXPECT_EQ(fnd::RemoveTimeStamp(u"no stamp"), u"no stamp");
  // Parentheses alone are not taken for a stamp, so such names come back unchanged.
  EXPECT_EQ(fnd::RemoveTimeStamp(u"x (short)"), u"x (short)");
}

// For each hostile name, the stamped result must contain no reserved path character, no ".." and
// no control character below 32. Sanitizing must still keep an ordinary single dot.
TEST(TimeStampedName, OutsideTextCannotLeaveTheFolder) {
  // A certificate name is outside text: the stamped name must stay one path component.
  fnd::TTimeStampParts t{2026, 1, 1, 0, 0, 0};
  for (std::u16string_view name : {u"..\\..\\Windows", u"../../etc/passwd", u"C:\\temp\\x",
                                   u"a:b*c?d\"e<f>g|h", u"..", u"\u0001evil\u001f"}) {
    std::u16string stamped = fnd::MakeTimeStampedName(name, t);
    EXPECT_EQ(stamped.find_first_of(u"\\/:*?\"<>|"), std::u16string::npos) << kittest::U8(stamped);
    EXPECT_EQ(stamped.find(u".."), std::u16string::npos) << kittest::U8(stamped);
    for (char16_t c : stamped) EXPECT_GE(c, 32);
  }
  EXPECT_EQ(fnd::SanitizeFileNameComponent(u"a.b"), u"a.b");  // a single dot is harmless
}

// Each OID falls into at most one group and is matched as a whole string, so a listed OID followed
// by a blank, an empty string and an OID outside the lists fail every group.
TEST(OidGroups, AcceptOnlyTheirListedOids) {
  struct Case {
    std::string_view oid;
    bool rsa, mpro, gost2001, gost2012;
  } cases[] = {
      {"1.2.840.113549.1.1.1", true, false, false, false},
      {"1.2.840.113549.1.1.4", true, false, false, false},
      {"1.2.840.113549.1.1.5", false, false, false, false},
      {"1.3.6.1.4.1.5849.1.1.5", false, true, false, false},
      {"1.3.6.1.4.1.5849.1.6.2", false, true, false, false},
      {"1.2.643.2.2.19", false, false, true, false},
      {"1.2.643.2.2.20", false, false, true, false},
      {"1.2.643.7.1.1.1.1", false, false, false, true},
      {"1.2.643.7.1.1.1.2", false, false, false, true},
      {"1.2.643.2.2.19 ", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnd::IsRSAPKeyAlgOID(c.oid), c.rsa) << c.oid;
    EXPECT_EQ(fnd::IsMProPKeyAlgOID(c.oid), c.mpro) << c.oid;
    EXPECT_EQ(fnd::IsGOST2001PKeyAlgOID(c.oid), c.gost2001) << c.oid;
    EXPECT_EQ(fnd::IsGOST2012PKeyAlgOID(c.oid), c.gost2012) << c.oid;
  }
}

// The Find methods return the first matching index or -1, with case-sensitive comparison, so a
// duplicate source resolves to the earlier pair. Add returns the new pair held by the list, and
// IndexOf finds a pair by address. Assign replaces the old content with new copies, so the
// original pair is not found in the copy and edits to the copy leave the source alone. Delete
// shifts later pairs down, and Items with an out-of-range index throws EStringListError.
TEST(StringPairs, FindAssignAndOwnTheirPairs) {
  fnd::TStringPairList list;
  EXPECT_EQ(list.FindBySource(u"x"), -1);
  list.AddPair(u"1.2.3", u"Name A");
  list.AddPair(u"1.2.3", u"Name B");
  fnd::TStringPair& added = list.Add();
  added.SetSource(u"9");
  EXPECT_EQ(list.FindBySource(u"1.2.3"), 0);
  EXPECT_EQ(list.FindByTarget(u"Name B"), 1);
  EXPECT_EQ(list.FindByTarget(u"name b"), -1);  // exact comparison
  EXPECT_EQ(list.IndexOf(&added), 2);
  fnd::TStringPairList copy;
  copy.AddPair(u"old", u"old");
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Target(1), u"Name B");
  EXPECT_EQ(copy.IndexOf(&added), -1);  // new pairs
  copy.SetTarget(0, u"changed");
  EXPECT_EQ(list.Target(0), u"Name A");
  copy.Delete(0);
  EXPECT_EQ(copy.Source(0), u"1.2.3");
  EXPECT_THROW(copy.Items(5), fnd::EStringListError);
  fnd::TStringPair pair;
  pair.Assign(copy[0]);
  EXPECT_EQ(pair.Target(), u"Name B");
}

}  // namespace
