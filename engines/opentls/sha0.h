// SHA-0, the first Secure Hash Algorithm (FIPS 180, 1993): the engine's default "Hash Method". Current
// libcrypto versions no longer carry it, so the engine computes it itself, on every library version
// alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace opentls {

inline constexpr std::size_t kSha0DigestSize = 20;
using TSha0Digest = std::array<uint8_t, kSha0DigestSize>;

class TSha0 {
 public:
  TSha0() { Reset(); }
  void Reset();
  void Update(const void* data, std::size_t size);
  // The digest of everything given since the last Reset; the object is reset afterwards.
  TSha0Digest Final();

 private:
  void Block(const uint8_t* block);

  uint32_t FState[5];
  uint64_t FLength = 0;  // bytes
  uint8_t FBuffer[64];
  std::size_t FFill = 0;
};

TSha0Digest Sha0(const void* data, std::size_t size);

// The one-shot form with libcrypto's calling convention for "SHA": writes 20 bytes to md and returns it.
// Serves as the binding's own entry point where the library lacks the name.
unsigned char* Sha0OneShot(const unsigned char* data, std::size_t size, unsigned char* md);

}  // namespace opentls
