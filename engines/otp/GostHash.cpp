#include "GostHash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace otp {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// S-boxes K1..K8 of the parameter set; K1 acts on the lowest four bits of the round input.
constexpr uint8_t kSBox[8][16] = {
    {10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15},  // K1
    {5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8},  // K2
    {7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13},  // K3
    {4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3},  // K4
    {7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5},  // K5
    {7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3},  // K6
    {13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11},  // K7
    {1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12},  // K8
};

// The round function's four tables: pairs of S-boxes on one byte, moved to their byte position and
// rotated left by 11, so that a round is four look-ups and three exclusive ors.
using TTables = std::array<std::array<uint32_t, 256>, 4>;
constexpr TTables MakeTables() {
  TTables t{};
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t pair = kSBox[2 * j][i & 15] | (uint32_t{kSBox[2 * j + 1][i >> 4]} << 4);
      t[j][i] = std::rotl(pair << (8 * j), 11);
    }
  }
  return t;
}
constexpr TTables kTables = MakeTables();

inline uint32_t F(uint32_t x) {
  return kTables[0][x & 0xff] ^ kTables[1][(x >> 8) & 0xff] ^ kTables[2][(x >> 16) & 0xff] ^
         kTables[3][x >> 24];
}

// A wipe of the object's words that the compiler may not drop as a dead store.
void Wipe(void* data, std::size_t n) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (n--) *p++ = 0;
}

inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// ---- Mixing --------------------------------------------------------------------------------------
// psi shifts the sixteen 16-bit words of a 256-bit value down by one and puts y1^y2^y3^y4^y13^y16 on
// top. It is linear, so psi^n maps each output word to the exclusive or of a fixed set of input words;
// these sets are computed at compile time and unrolled into straight-line code.

using TPsiMasks = std::array<uint16_t, 16>;
constexpr TPsiMasks PsiPower(int n) {
  TPsiMasks m{};
  for (int i = 0; i < 16; ++i) m[i] = static_cast<uint16_t>(1u << i);
  for (int step = 0; step < n; ++step) {
    const uint16_t top = m[0] ^ m[1] ^ m[2] ^ m[3] ^ m[12] ^ m[15];
    for (int i = 0; i < 15; ++i) m[i] = m[i + 1];
    m[15] = top;
  }
  return m;
}
constexpr TPsiMasks kPsi1 = PsiPower(1);
constexpr TPsiMasks kPsi12 = PsiPower(12);
constexpr TPsiMasks kPsi61 = PsiPower(61);

template <const TPsiMasks& Masks, std::size_t I, std::size_t... J>
inline uint32_t PsiRow(const uint32_t* y, std::index_sequence<J...>) {
  return ((((Masks[I] >> J) & 1u) ? y[J] : 0u) ^ ...);
}
// out := psi^n(y) ^ add, words of 16 bits held in 32-bit cells.
template <const TPsiMasks& Masks, std::size_t... I>
inline void PsiApply(const uint32_t* y, const uint32_t* add, uint32_t* out, std::index_sequence<I...>) {
  ((out[I] = PsiRow<Masks, I>(y, std::make_index_sequence<16>{}) ^ add[I]), ...);
}
template <const TPsiMasks& Masks>
inline void Psi(const uint32_t* y, const uint32_t* add, uint32_t* out) {
  PsiApply<Masks>(y, add, out, std::make_index_sequence<16>{});
}

// ---- Step function ----------------------------------------------------------------------------------

// Key word t of P(W): byte t of each 64-bit part of W, part 0 in the lowest byte.
inline void TransformP(const uint64_t w[4], uint32_t k[8]) {
  for (int t = 0; t < 8; ++t) {
    k[t] = static_cast<uint32_t>((w[0] >> (8 * t)) & 0xff) |
           static_cast<uint32_t>(((w[1] >> (8 * t)) & 0xff) << 8) |
           static_cast<uint32_t>(((w[2] >> (8 * t)) & 0xff) << 16) |
           static_cast<uint32_t>(((w[3] >> (8 * t)) & 0xff) << 24);
  }
}

// A(y4|y3|y2|y1) = (y1^y2)|y4|y3|y2.
inline void TransformA(uint64_t y[4]) {
  const uint64_t top = y[0] ^ y[1];
  y[0] = y[1];
  y[1] = y[2];
  y[2] = y[3];
  y[3] = top;
}

// The constant C3, 64-bit parts least significant first.
constexpr uint64_t kC3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull,
                             0xff00ffff000000ffull};

// The four GOST 28147-89 encryptions of one step, interleaved so that their independent round chains
// overlap in the processor.
inline void Encrypt4(const uint32_t k[4][8], const uint32_t h[8], uint32_t s[8]) {
  uint32_t a0 = h[0], b0 = h[1], a1 = h[2], b1 = h[3], a2 = h[4], b2 = h[5], a3 = h[6], b3 = h[7];
#define KIT_GOST_PAIR(i, j) \
  b0 ^= F(a0 + k[0][i]);    \
  b1 ^= F(a1 + k[1][i]);    \
  b2 ^= F(a2 + k[2][i]);    \
  b3 ^= F(a3 + k[3][i]);    \
  a0 ^= F(b0 + k[0][j]);    \
  a1 ^= F(b1 + k[1][j]);    \
  a2 ^= F(b2 + k[2][j]);    \
  a3 ^= F(b3 + k[3][j]);
#define KIT_GOST_FORWARD KIT_GOST_PAIR(0, 1) KIT_GOST_PAIR(2, 3) KIT_GOST_PAIR(4, 5) KIT_GOST_PAIR(6, 7)
  KIT_GOST_FORWARD
  KIT_GOST_FORWARD
  KIT_GOST_FORWARD
  KIT_GOST_PAIR(7, 6)
  KIT_GOST_PAIR(5, 4)
  KIT_GOST_PAIR(3, 2) KIT_GOST_PAIR(1, 0)
#undef KIT_GOST_FORWARD
#undef KIT_GOST_PAIR
      s[0] = b0,
      s[1] = a0, s[2] = b1, s[3] = a1, s[4] = b2, s[5] = a2, s[6] = b3, s[7] = a3;
}

inline void Split16(const uint32_t w[8], uint32_t out[16]) {
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = w[i] & 0xffff;
    out[2 * i + 1] = w[i] >> 16;
  }
}

// H := f(H, M).
void Step(uint32_t h[8], const uint32_t m[8]) {
  uint64_t u[4], v[4], w[4];
  for (int i = 0; i < 4; ++i) {
    u[i] = h[2 * i] | (uint64_t{h[2 * i + 1]} << 32);
    v[i] = m[2 * i] | (uint64_t{m[2 * i + 1]} << 32);
  }
  uint32_t keys[4][8];
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      TransformA(u);
      if (j == 2) {
        for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
      }
      TransformA(v);
      TransformA(v);
    }
    for (int i = 0; i < 4; ++i) w[i] = u[i] ^ v[i];
    TransformP(w, keys[j]);
  }
  uint32_t s[8];
  Encrypt4(keys, h, s);

  uint32_t s16[16], m16[16], h16[16], x[16], y[16], out[16];
  Split16(s, s16);
  Split16(m, m16);
  Split16(h, h16);
  Psi<kPsi12>(s16, m16, x);  // x = M ^ psi^12(S)
  Psi<kPsi1>(x, h16, y);     // y = H ^ psi(x)
  static constexpr uint32_t kNone[16] = {};
  Psi<kPsi61>(y, kNone, out);
  for (int i = 0; i < 8; ++i) h[i] = out[2 * i] | (out[2 * i + 1] << 16);
}

}  // namespace

TGOSTHash::~TGOSTHash() {
  Wipe(Buffer, sizeof Buffer);
  Wipe(State, sizeof State);
}

void TGOSTHash::Reset() {
  std::memset(State, 0, sizeof State);
  Count[0] = Count[1] = 0;
  Len = 0;
  std::memset(Buffer, 0, sizeof Buffer);
}

void TGOSTHash::ProcessBlock(const uint8_t* block) {
  uint32_t m[8];
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    m[i] = LoadLE32(block + 4 * i);
    carry += uint64_t{State[8 + i]} + m[i];
    State[8 + i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  Step(State, m);
}

void TGOSTHash::Update(const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  const uint64_t bits = (uint64_t{Count[1]} << 32 | Count[0]) + (uint64_t{size} << 3);
  Count[0] = static_cast<uint32_t>(bits);
  Count[1] = static_cast<uint32_t>(bits >> 32);
  if (Len > 0) {
    const std::size_t take = std::min<std::size_t>(32 - Len, size);
    std::memcpy(Buffer + Len, p, take);
    Len = static_cast<uint8_t>(Len + take);
    p += take;
    size -= take;
    if (Len < 32) return;
    ProcessBlock(Buffer);
    Len = 0;
  }
  for (; size >= 32; p += 32, size -= 32) ProcessBlock(p);
  if (size > 0) {
    std::memcpy(Buffer, p, size);
    std::memset(Buffer + size, 0, 32 - size);
    Len = static_cast<uint8_t>(size);
  }
}

TGostDigest TGOSTHash::Final() {
  if (Len > 0) {
    std::memset(Buffer + Len, 0, 32 - Len);
    ProcessBlock(Buffer);
  }
  uint32_t length[8] = {Count[0], Count[1], 0, 0, 0, 0, 0, 0};
  Step(State, length);
  uint32_t sum[8];
  std::memcpy(sum, State + 8, sizeof sum);
  Step(State, sum);
  TGostDigest digest;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(State[i] >> (8 * b));
  }
  Reset();
  return digest;
}

TGostDigest TGOSTHash::GetHash(std::span<const uint8_t> data) {
  Reset();
  Update(data.data(), data.size());
  return Final();
}

TGostDigest TGOSTHash::GetStrHash(std::string_view data) {
  Reset();
  Update(data.data(), data.size());
  return Final();
}

}  // namespace otp
