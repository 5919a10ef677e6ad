/*
 * Checks the Base64 codec: encoding against known vectors, round trips for every length from 1 to
 * 300, decoding rules for line breaks, padding, missing padding and bad characters, the
 * non-throwing Safe forms and the raw decoder's position-coded result. Decoded turns the byte
 * vector into a string so the cases compare as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIMECODE.h"
#include "kittest.h"

namespace {

using fnd::DecodeBuffer;
using fnd::EncodeBuffer;

std::string Decoded(std::string_view text) {
  std::vector<uint8_t> bytes = DecodeBuffer(text);
  return std::string(bytes.begin(), bytes.end());
}

// Each row is checked in both directions. The nine zero bytes make three full groups, so no
// padding appears.
TEST(Base64, EncodesTheRfcVectors) {
  struct Case {
    std::string_view plain, text;
  } cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {std::string_view("\0\0\0\0\0\0\0\0\0", 9), "AAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBuffer(c.plain.data(), static_cast<int32_t>(c.plain.size())), c.text) << c.text;
    EXPECT_EQ(Decoded(c.text), c.plain) << c.text;
  }
}

TEST(Base64, EmptyOrNilInputGivesEmptyOutput) {
  EXPECT_EQ(EncodeBuffer(nullptr, 5), "");
  EXPECT_EQ(EncodeBuffer("abc", 0), "");
  EXPECT_EQ(EncodeBuffer("abc", -1), "");
  EXPECT_TRUE(DecodeBuffer(nullptr, 4).empty());
  EXPECT_TRUE(DecodeBuffer("Zm9v", 0).empty());
  EXPECT_EQ(fnd::EncodeString(""), "");
  EXPECT_EQ(fnd::EncodeUnicodeString(u""), "");
  EXPECT_EQ(fnd::EncodeBufferToString("x", 0), "");
}

// The pattern i*37+11 taken mod 256 varies every bit. Each length from 1 to 300 hits every
// remainder mod 3, and the encoded size must equal Base64EncodedLength, four characters per
// started group of three bytes.
TEST(Base64, RoundTripsEveryLengthAcrossTheFastPaths) {
  std::vector<uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (std::size_t n = 1; n <= data.size(); ++n) {
    std::string text = EncodeBuffer(data.data(), static_cast<int32_t>(n));
    ASSERT_EQ(text.size(), fnd::Base64EncodedLength(n));
    std::vector<uint8_t> back = DecodeBuffer(text);
    ASSERT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n))) << n;
  }
}

TEST(Base64, LineBreaksAreSkippedAnywhere) {
  std::vector<uint8_t> data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  std::string text = EncodeBuffer(data.data(), static_cast<int32_t>(data.size()));
  // At every=1 a break falls between each pair of characters. Breaks alternate between CR LF and
  // LF and a final CR LF follows, and the decoder must ignore them all.
  for (std::size_t every : {1u, 3u, 64u, 76u}) {
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && i % every == 0) broken += (i / every) % 2 ? "\r\n" : "\n";
      broken += text[i];
    }
    broken += "\r\n";
    EXPECT_EQ(DecodeBuffer(broken), data) << every;
  }
}

// Everything after the first '=' is ignored, even characters that would otherwise be rejected.
TEST(Base64, StopsAtTheFirstPaddingCharacter) {
  EXPECT_EQ(Decoded("Zg==Zm9v"), "f");
  EXPECT_EQ(Decoded("Zg==!!! anything"), "f");
  EXPECT_EQ(Decoded("Zm9vYmFy=junk"), "foobar");
  // Text that starts with the padding character decodes to nothing, without an exception.
  EXPECT_TRUE(DecodeBuffer("=Zm9v").empty());
}

TEST(Base64, UnpaddedInputIsDecodedWhole) {
  // Without the room for the last, unpadded group these lost their tail and still reported success.
  struct Case {
    std::string_view text, plain;
  } cases[] = {
      {"Zg", "f"}, {"Zm8", "fo"}, {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vYmE\r\n", "fooba"}};
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.text), c.plain) << c.text;
  // A long unpadded text: the tail after the staging size is kept too.
  std::string plain(2000, 'x');
  std::string text = fnd::EncodeString(plain + "ab");
  ASSERT_EQ(text.substr(text.size() - 1), "=");
  text.pop_back();
  EXPECT_EQ(Decoded(text), plain + "ab");
}

// The position is 1-based and counts every character, line breaks included: in "\r\nZ*" the '*' is
// the fourth character.
TEST(Base64, WrongSymbolNamesTheCharacterAndItsPosition) {
  struct Case {
    std::string_view text;
    const char* message;
  } cases[] = {
      {"Zm 9v", "Error mime decode. Wrong symbol \" \" at position 3."},
      {"\r\nZ*", "Error mime decode. Wrong symbol \"*\" at position 4."},
      {"Zm9vZm9v-m9v", "Error mime decode. Wrong symbol \"-\" at position 9."},
      {"Zm9v\tZm9v", "Error mime decode. Wrong symbol \"\t\" at position 5."},
  };
  for (const Case& c : cases) {
    try {
      DecodeBuffer(c.text);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const fnd::EMimeException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_STREQ(e.ClassName(), "EMimeException");
    }
  }
}

// On failure the Safe forms clear the output and return false instead of throwing. A lone '='
// fails here, although DecodeBuffer returns an empty result for such text.
TEST(Base64, SafeFormsNeverThrow) {
  std::vector<uint8_t> data{1, 2, 3};
  EXPECT_FALSE(fnd::SafeDecodeBuffer("Zm 9v", 5, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(fnd::SafeDecodeBuffer("=", 1, data));
  EXPECT_TRUE(fnd::SafeDecodeBuffer("Zm9v", 4, data));
  EXPECT_EQ(data, (std::vector<uint8_t>{'f', 'o', 'o'}));
  std::string text = "old";
  EXPECT_FALSE(fnd::SafeEncodeBuffer(nullptr, 3, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(fnd::SafeEncodeBuffer("foo", 3, text));
  EXPECT_EQ(text, "Zm9v");
}

TEST(Base64, UnicodeStringIsEncodedAsUtf16LittleEndian) {
  EXPECT_EQ(fnd::EncodeUnicodeString(u"A"), "QQA=");
  EXPECT_EQ(fnd::EncodeUnicodeString(u"\u0416"), "FgQ=");  // Cyrillic Zhe: 16 04
}

// The return value is the number of bytes written, or the negated 1-based position of the first
// bad character: '#' in fifth place gives -5. A byte above 127 counts as bad.
TEST(Base64, RawDecoderReportsTheFirstBadPosition) {
  uint8_t out[16];
  EXPECT_EQ(fnd::Base64Decode("Zm9v", 4, out), 3);
  EXPECT_EQ(fnd::Base64Decode("Zm9v#", 5, out), -5);
  EXPECT_EQ(fnd::Base64Decode("\xC3", 1, out), -1);
}

}  // namespace
