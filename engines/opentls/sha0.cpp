/*
 * Computes SHA-0 in software. TSha0 keeps five chaining words, a byte count and a 64-byte buffer
 * of unfinished input. Update fills the buffer, runs Block on each complete 64-byte group and
 * keeps the tail. Final pads, appends the bit length, writes the state out big-endian and resets.
 * Sha0 and Sha0OneShot wrap one Update and one Final.
 */
#include "sha0.h"

#include <cstring>

namespace opentls {

namespace {

// Called only with 5 and 30 here.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void TSha0::Reset() {
  FState[0] = 0x67452301;
  FState[1] = 0xEFCDAB89;
  FState[2] = 0x98BADCFE;
  FState[3] = 0x10325476;
  FState[4] = 0xC3D2E1F0;
  FLength = 0;
  FFill = 0;
}

void TSha0::Block(const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  // The one difference from SHA-1: the message schedule is not rotated.
  for (int i = 16; i < 80; ++i) w[i] = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];

  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4];
  // One step mixes the round function f, the constant k and the schedule word into a, then shifts
  // the five words down.
  auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = Rol(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += e;
}

void TSha0::Update(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  FLength += size;
  // Tops up a partly filled buffer first; if the input still does not complete it, nothing is
  // hashed yet.
  if (FFill > 0) {
    std::size_t take = sizeof(FBuffer) - FFill;
    if (take > size) take = size;
    std::memcpy(FBuffer + FFill, p, take);
    FFill += take;
    p += take;
    size -= take;
    if (FFill < sizeof(FBuffer)) return;
    Block(FBuffer);
    FFill = 0;
  }
  // Whole blocks are hashed straight from the input without copying.
  for (; size >= 64; p += 64, size -= 64) Block(p);
  if (size > 0) {
    std::memcpy(FBuffer, p, size);
    FFill = size;
  }
}

TSha0Digest TSha0::Final() {
  // Taken before padding, because the two Update calls below also add to FLength.
  uint64_t bits = FLength * 8;
  static constexpr uint8_t kPad[64] = {0x80};
  // Padding plus the 8 length bytes ends on a block boundary: FFill 10 gives 46 pad bytes
  // (10+46+8=64), and FFill 60 gives 60 (60+60+8=128). padLen is never above 64, the size of kPad.
  std::size_t padLen = (FFill < 56) ? 56 - FFill : 120 - FFill;
  Update(kPad, padLen);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(lengthBytes, sizeof(lengthBytes));
  TSha0Digest digest;
  for (int i = 0; i < 5; ++i) StoreBe32(digest.data() + 4 * i, FState[i]);
  Reset();
  return digest;
}

TSha0Digest Sha0(const void* data, std::size_t size) {
  TSha0 sha;
  sha.Update(data, size);
  return sha.Final();
}

unsigned char* Sha0OneShot(const unsigned char* data, std::size_t size, unsigned char* md) {
  if (!md) return nullptr;
  TSha0Digest digest = Sha0(data, size);
  std::memcpy(md, digest.data(), digest.size());
  return md;
}

}  // namespace opentls
