/*
 * Checks the hash against fixed digests, over long inputs, and with the input fed in pieces of
 * many sizes. Every digest is compared as lowercase hex text. The same TGOSTHash object is reused
 * across cases, which also checks that GetStrHash, GetHash and Final leave it ready for the next
 * message.
 */
#include "GostHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using otp::TGostDigest;
using otp::TGOSTHash;

std::string Hex(const TGostDigest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    // The high nibble comes first, so byte 0x0F gives "0f".
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::string Counting(std::size_t n) {
  std::string s(n, '\0');
  // Bytes 0, 1, 2 and so on; the char cast wraps past 255.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The 64-byte message whose second block brings a carry into a word where the block's word and the
// control sum's word are both 2^32-1: the first block sets every sum word to 2^32-1, the second has
// word 0 = 1 and word 1 = 2^32-1.
std::string CarryMessage() {
  std::string m(64, '\0');
  for (int i = 0; i < 32; ++i) m[i] = '\xff';
  // Bytes 32 to 35 read little-endian as 1; the second block starts at byte 32.
  m[32] = 1;
  for (int i = 36; i < 40; ++i) m[i] = '\xff';
  return m;
}

TEST(GostHash, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
      {"abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
      {"message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
      {"Suppose the original message has length = 50 bytes",
       "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011"},
      {"The quick brown fox jumps over the lazy dog",
       "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
      {std::string(32, '\0'), "a2aa9eeb75935f9b338fc28697fcbbf3db2e4b2e10421d4114feb6d667da2e1d"},
      {Counting(32), "23afc12c2ae8ed5fc89a8fea0b9e1d842b11618e4c9bab78b1aac3d0924c5650"},
      {Counting(33), "f82845e487ce5785609a6db8fe8dadff4e8dbd57e203a96e767faba241965171"},
      {CarryMessage(), "fbf450b4d006231e8e96dc83359d74d71ba31c9dfee75cc734b0b689afafa6de"},
      {std::string(64, '\xff') + '\x02' + std::string(31, '\0'),
       "f3777e9a8b81be84b54f1d8e7890fa417e0bf3754ddaa8f7723a895de14cd239"},
  };
  TGOSTHash hash;
  // Each case runs through both the text and the byte entry points. Lengths 32, 33, 64 and 96 land
  // on or just past block edges.
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(hash.GetStrHash(c.message)), c.digest) << c.message.size() << " bytes";
    const std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
    EXPECT_EQ(Hex(hash.GetHash(bytes)), c.digest) << c.message.size() << " bytes";
  }
}

TEST(GostHash, LongMessages) {
  TGOSTHash hash;
  EXPECT_EQ(Hex(hash.GetStrHash(std::string(1000000, 'a'))),
            "8693287aa62f9478f7cb312ec0866b6c4e4a0f11160441e8f4ffcd2715dd554f");
  std::string mib(1 << 20, '\0');
  // The byte is i*131+7 cut to eight bits; 131 is odd, so each run of 256 bytes holds every byte
  // value once.
  for (std::size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>(i * 131 + 7);
  EXPECT_EQ(Hex(hash.GetStrHash(mib)), "cf6a50305e2dd58d96542b0c550ff84c714c684ca040aa1aaf30928f0a0de6a2");
}

TEST(GostHash, PiecesOfAnySizeGiveTheSameDigest) {
  const std::string message = Counting(1000) + CarryMessage();
  TGOSTHash hash;
  const TGostDigest whole = hash.GetStrHash(message);
  // Piece sizes around 1, 32 and 64 split the 1064-byte message across block edges in different
  // ways.
  for (std::size_t piece : {1u, 3u, 31u, 32u, 33u, 64u, 100u, 999u}) {
    hash.Reset();
    for (std::size_t pos = 0; pos < message.size(); pos += piece) {
      hash.Update(message.data() + pos, std::min(piece, message.size() - pos));
    }
    // An empty update at the end must leave the state unchanged.
    hash.Update(nullptr, 0);
    EXPECT_EQ(hash.Final(), whole) << piece;
  }
  // Final resets: the next digest starts from scratch.
  hash.Update("abc", 3);
  EXPECT_EQ(Hex(hash.Final()), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
}

}  // namespace
