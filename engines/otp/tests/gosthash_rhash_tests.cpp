// The hash against an independent implementation: random messages fed in random pieces.
#include <gtest/gtest.h>
#include <rhash.h>

#include <random>
#include <vector>

#include "GostHash.h"

namespace {

TEST(GostHashAgainstRHash, RandomMessagesAndPieces) {
  // rhash_library_init prepares the library before rhash_msg is called.
  rhash_library_init();
  std::mt19937_64 rng(94);
  otp::TGOSTHash hash;
  for (int round = 0; round < 300; ++round) {
    // Every size below 100 comes first, then random sizes up to 4999 bytes.
    const std::size_t size = round < 100 ? static_cast<std::size_t>(round) : rng() % 5000;
    std::vector<uint8_t> message(size);
    for (auto& b : message) b = static_cast<uint8_t>(rng());
    otp::TGostDigest expected{};
    ASSERT_EQ(rhash_msg(RHASH_GOST94_CRYPTOPRO, message.data(), message.size(), expected.data()), 0);
    ASSERT_EQ(hash.GetHash(message), expected) << size;
    hash.Reset();
    for (std::size_t pos = 0; pos < size;) {
      // Pieces of 0 to 79 bytes, zero-length ones included, must give the same digest as the
      // one-shot GetHash after Reset.
      const std::size_t piece = std::min<std::size_t>(rng() % 80, size - pos);
      hash.Update(message.data() + pos, piece);
      pos += piece;
    }
    ASSERT_EQ(hash.Final(), expected) << size;
  }
}

}  // namespace
