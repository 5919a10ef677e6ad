/*
 * Tests the SHA-0 implementation against fixed vectors. It also checks that feeding data in two
 * pieces matches hashing it in one go, and that the raw-pointer one-shot entry point writes
 * exactly twenty bytes.
 */
#include "sha0.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "KtGenUtil.h"

namespace opentls {
namespace {

// Lower-cases the BinToPlainHex output to match the lower-case expected strings.
std::string Hex(const TSha0Digest& d) {
  std::string hex = fnd::BinToPlainHex(d.data(), d.size());
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

TEST(Sha0, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "f96cea198ad1dd5617ac084a3d92c6107708c0ef"},
      {"abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
      {std::string(1000000, 'a'), "3232affa48628a26653b5aaa44541fd90d690603"},
  };
  // On failure only the input size is printed, which keeps the million-byte case readable.
  for (const Case& c : cases)
    EXPECT_EQ(Hex(Sha0(c.input.data(), c.input.size())), c.digest) << c.input.size();
}

TEST(Sha0, PiecewiseEqualsOneShotAcrossBlockBoundaries) {
  std::string data(300, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  // Lengths around 55/56 and 119/120 sit where the padding and the 8-byte length either still fit
  // in the last 64-byte block or spill into another one. Splits 0 and len include empty updates.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    TSha0Digest whole = Sha0(data.data(), len);
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, len / 2, len}) {
      TSha0 sha;
      sha.Update(data.data(), split);
      sha.Update(data.data() + split, len - split);
      EXPECT_EQ(sha.Final(), whole) << len << "/" << split;
    }
  }
}

TEST(Sha0, OneShotFormWritesTwentyBytes) {
  // md[20] is a sentinel that must stay 0xEE, so exactly 20 bytes are written. md[0] and md[19]
  // are the first and last bytes of the "abc" vector.
  unsigned char md[21];
  md[20] = 0xEE;
  EXPECT_EQ(Sha0OneShot(reinterpret_cast<const unsigned char*>("abc"), 3, md), md);
  EXPECT_EQ(md[0], 0x01);
  EXPECT_EQ(md[19], 0x80);
  EXPECT_EQ(md[20], 0xEE);
  // With no input and no output buffer, the call returns null.
  EXPECT_EQ(Sha0OneShot(nullptr, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace opentls
