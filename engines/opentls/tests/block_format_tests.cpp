// The readers of signatures and encrypted blocks, and the small tables of the engine: nothing here
// needs the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "osslblock.h"
#include "osslcrypt.h"
#include "osslsign.h"

namespace opentls {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

TEST(OwnSignatureFormat, PartsAndMalformedSignatures) {
  TOwnSignature parts;
  const auto good = B(std::string("1001\0\3VALUE", 11));
  ASSERT_EQ(ParseOwnSignature(good, parts), 0);
  EXPECT_EQ(parts.UID, "1001");
  EXPECT_EQ(parts.HashCode, 3);
  EXPECT_EQ(std::string(parts.Value.begin(), parts.Value.end()), "VALUE");
  // No value byte, no zero, an empty UID, nothing at all.
  for (std::string bad :
       {std::string("1001\0\3", 6), std::string("10013VALUE"), std::string("\0\3V", 3), std::string()}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(ParseOwnSignature(B(bad), parts), kErrSignFormat);
  }
}

TEST(AttachedSignature, SizeInTheLastFourBytes) {
  std::size_t n = 99;
  EXPECT_EQ(ParseAttachedSize(B(std::string("abcS\3\0\0\0", 8)), n), 0);
  EXPECT_EQ(n, 3u);
  // A size that leaves no signature byte, a negative one, a block shorter than five bytes.
  EXPECT_EQ(ParseAttachedSize(B(std::string("abcd\4\0\0\0", 8)), n), kErrSignFormat);
  EXPECT_EQ(ParseAttachedSize(B(std::string("abcdefgh\xff\xff\xff\xff", 12)), n), kErrSignFormat);
  EXPECT_EQ(ParseAttachedSize(B(std::string("\0\0\0\0", 4)), n), kErrSignFormat);
}

// N, M, entries (UID, L, L bytes), data, offset.
std::vector<uint8_t> Block(std::vector<std::pair<std::string, std::string>> entries, std::string data,
                           int count = -1) {
  std::string b;
  auto le = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
  le(1);
  for (auto& [uid, key] : entries) {
    b += uid;
    b.push_back('\0');
    le(static_cast<uint32_t>(key.size()));
    b += key;
  }
  const uint32_t offset = static_cast<uint32_t>(b.size());
  b += data;
  le(offset);
  return B(b);
}

TEST(EncryptedBlockFormat, FindsTheOwnEntryWithinTheBlock) {
  const auto block = Block({{"AA", "key-a"}, {"1001", "key-b"}}, "cipher");
  TBlockEntry e;
  ASSERT_EQ(FindBlockEntry(block, "1001", e), 0);
  EXPECT_EQ(std::string(e.WrappedKey.begin(), e.WrappedKey.end()), "key-b");
  EXPECT_EQ(e.DataSize, 6u);
  EXPECT_EQ(e.Method, 1);
  EXPECT_EQ(FindBlockEntry(block, "2002", e), kErrOtherRecipient);

  struct Case {
    const char* Name;
    std::vector<uint8_t> Block;
  };
  auto pastEnd = block;
  pastEnd[pastEnd.size() - 4] =
      static_cast<uint8_t>(pastEnd.size() - 3);  // the data would start in the trailer
  auto longKey = Block({{"1001", "k"}}, "cipher");
  longKey[8 + 5] = 200;  // L beyond the data's start
  // The count must name exactly the entries there are, also when the own one comes first.
  auto gapBeforeData = Block({{"1001", "k"}}, "cipher");
  gapBeforeData.insert(gapBeforeData.begin() + 18, 'x');
  gapBeforeData[gapBeforeData.size() - 4] += 1;
  const Case bad[] = {
      {"no recipients", Block({{"1001", "k"}}, "c", 0)},
      {"count above the entries", Block({{"1001", "k"}}, "cipher", 5)},
      {"count above the entries, own entry last", Block({{"AA", "k"}, {"1001", "k"}}, "c", 3)},
      {"count below the entries", Block({{"1001", "k"}, {"AA", "k"}}, "cipher", 1)},
      {"bytes between the entries and the data", gapBeforeData},
      {"too short", B("\1\0\0\0")},
      {"offset past the data", pastEnd},
      {"key length past the entries", longKey},
      {"zero key length", Block({{"1001", ""}}, "cipher")},
      {"unterminated UID", B(std::string("\1\0\0\0\1\0\0\0"
                                         "1001"
                                         "\x0c\0\0\0",
                                         16))}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindBlockEntry(c.Block, "1001", e), kErrBlockFormat);
  }
}

TEST(EngineTables, HashCodesCipherMethodsAndAdditions) {
  struct Case {
    const char16_t* Method;
    const char16_t* Mode;
    int Code;
  };
  for (const Case& c :
       {Case{u"SHA", u"2", 3}, Case{u"sha", u"1", 1}, Case{u"MD5", u"3", 5}, Case{u"MD5", u"0", 2},
        Case{u"SHA1", u"4", 4}, Case{u"SHA1", u"1", 0}, Case{u"SHA1", u"x", 4}, Case{u"GOST", u"2", 0}}) {
    EXPECT_EQ(EngineHashCode(c.Method, c.Mode), c.Code);
  }
  EXPECT_EQ(CipherMethodNumber(u"rc2_cbc"), 3);
  EXPECT_EQ(CipherMethodNumber(u"RC5_CBC"), 5);
  EXPECT_EQ(CipherMethodNumber(u"AES"), 0);
  EXPECT_EQ(EncodeAddition(0), 1103);
  EXPECT_EQ(EncodeAddition(1), 1103);
  EXPECT_EQ(EncodeAddition(3), 3 * 1079 + 24);
  // The largest count whose addition a 32-bit size can state, and the first beyond it.
  EXPECT_EQ(EncodeAddition(1990253), 1990253 * 1079 + 24);
  EXPECT_EQ(EncodeAddition(1990254), -1);
  EXPECT_EQ(EncodeAddition(SIZE_MAX / 1079 + 2), -1);
}

}  // namespace
}  // namespace opentls
