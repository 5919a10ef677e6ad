// The GOST R 34.11-94 hash with the "CryptoPro" hash parameter set (id-GostR3411-94-CryptoProParamSet
// of RFC 4357) and the start value H0 = 0. The one-time-password signature scheme hashes every signed
// message with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace otp {

using TGostDigest = std::array<uint8_t, 32>;

class TGOSTHash {
 public:
  TGOSTHash() { Reset(); }
  ~TGOSTHash();
  TGOSTHash(const TGOSTHash&) = delete;
  TGOSTHash& operator=(const TGOSTHash&) = delete;

  // One-shot digests; the object is reset before and after, so it may be reused at once.
  TGostDigest GetHash(std::span<const uint8_t> data);
  TGostDigest GetStrHash(std::string_view data);

  // Streaming: Reset, any number of Update calls with pieces of any size, then Final (which resets).
  void Reset();
  void Update(const void* data, std::size_t size);
  TGostDigest Final();

 private:
  void ProcessBlock(const uint8_t* block);

  // Words 0..7: the running hash value H; words 8..15: the control sum of the blocks. Word 0 least
  // significant.
  uint32_t State[16];
  // Message length in bits, low word first.
  uint32_t Count[2];
  // Bytes waiting in Buffer.
  uint8_t Len;
  uint8_t Buffer[32];
};

}  // namespace otp
