/*
 * Tests the code page 1251 conversion both ways: every byte round-trips, sample characters map to
 * known bytes, and characters outside the page encode as question marks.
 */
#include <gtest/gtest.h>

#include "cp1251.h"

using addon::DecodeCp1251;
using addon::EncodeCp1251;

TEST(Cp1251, EveryByteSurvivesDecodeAndEncode) {
  std::string all;
  // All 256 byte values, so each must decode to exactly one character.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string text = DecodeCp1251(all);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(EncodeCp1251(text), all);
}

TEST(Cp1251, KnownCharacters) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  };
  // 0x98 has no letter in the page and is expected to pass through as U+0098, which keeps the
  // round trip whole.
  const Case cases[] = {{0x41, u'A'}, {0xC0, u'А'}, {0xFF, u'я'}, {0xA8, u'Ё'},      {0xB8, u'ё'},
                        {0xB9, u'№'}, {0x88, u'€'}, {0x96, u'–'}, {0xA0, u'\u00A0'}, {0x98, u'\u0098'},
                        {0xAA, u'Є'}, {0xBF, u'ї'}, {0xA5, u'Ґ'}, {0x85, u'…'}};
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCp1251(std::string(1, static_cast<char>(c.byte))), std::u16string(1, c.ch))
        << int(c.byte);
    EXPECT_EQ(EncodeCp1251(std::u16string(1, c.ch)), std::string(1, static_cast<char>(c.byte)))
        << int(c.byte);
  }
}

TEST(Cp1251, MissingCharactersBecomeQuestionMarks) {
  EXPECT_EQ(EncodeCp1251(u"a\u00E9b"), "a?b");                 // é is not in the code page
  EXPECT_EQ(EncodeCp1251(u"x\U0001F600y"), "x?y");             // one character, one "?"
  EXPECT_EQ(EncodeCp1251(std::u16string(1, u'\xD800')), "?");  // a lone surrogate
}
