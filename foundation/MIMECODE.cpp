#include "MIMECODE.h"

#include <array>
#include <cstring>
#include <new>

#include "platform.h"

namespace fnd {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Two Base64 characters for every 12-bit value: the encoder turns 3 bytes into 2 look-ups.
struct EncodePairs {
  std::array<char, 4096 * 2> chars{};
  constexpr EncodePairs() {
    for (int v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 63];
    }
  }
};
constexpr EncodePairs kEncodePairs;

// Decoding tables: one per position of a 4-character group, each giving that character's bits already
// placed in the 3 output bytes (little-endian order of a 32-bit value), so that a group decodes with
// 4 look-ups and 3 ORs. Anything outside the alphabet carries kBad.
constexpr uint32_t kBad = 0x01000000;
struct DecodeTables {
  std::array<uint32_t, 256> d0{}, d1{}, d2{}, d3{};
  std::array<uint8_t, 256> value{};  // 6-bit value, 0xFF outside the alphabet
  constexpr DecodeTables() {
    for (int c = 0; c < 256; ++c) {
      d0[c] = d1[c] = d2[c] = d3[c] = kBad;
      value[c] = 0xFF;
    }
    for (uint32_t v = 0; v < 64; ++v) {
      auto c = static_cast<uint8_t>(kAlphabet[v]);
      value[c] = static_cast<uint8_t>(v);
      d0[c] = v << 2;
      d1[c] = (v >> 4) | ((v & 0x0F) << 12);
      d2[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
      d3[c] = v << 16;
    }
  }
};
constexpr DecodeTables kDecode;

inline void PutPair(char* out, uint32_t twelveBits) {
  std::memcpy(out, &kEncodePairs.chars[2 * twelveBits], 2);
}

inline uint32_t GroupBits(const uint8_t* p) {
  return kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] | kDecode.d3[p[3]];
}

[[noreturn]] void RaiseWithCause(const char* operation) {
  ExceptionInfo cause = DescribeCurrentException();
  throw EMimeException(u"Error in " + plat::Utf8ToUtf16(operation) + u" on GetMem " + cause.ClassName + u":" +
                       cause.Message);
}

}  // namespace

void Base64Encode(const uint8_t* data, std::size_t size, char* out) noexcept {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // 6 bytes a step through one 64-bit load while 8 bytes can be read.
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = __builtin_bswap64(w);  // most significant byte first
    PutPair(out, static_cast<uint32_t>(w >> 52) & 0xFFF);
    PutPair(out + 2, static_cast<uint32_t>(w >> 40) & 0xFFF);
    PutPair(out + 4, static_cast<uint32_t>(w >> 28) & 0xFFF);
    PutPair(out + 6, static_cast<uint32_t>(w >> 16) & 0xFFF);
    p += 6;
    out += 8;
  }
  while (end - p >= 3) {
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    PutPair(out, v >> 12);
    PutPair(out + 2, v & 0xFFF);
    p += 3;
    out += 4;
  }
  if (end - p == 1) {
    uint32_t v = uint32_t(p[0]) << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kPad;
    out[3] = kPad;
  } else if (end - p == 2) {
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kPad;
  }
}

int64_t Base64Decode(const char* text, std::size_t size, uint8_t* out) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* const begin = p;
  const uint8_t* const end = p + size;
  uint8_t* o = out;
  uint32_t acc = 0;
  int bits = 0;
  for (;;) {
    if (bits == 0) {
      // Whole groups of alphabet characters. The 4-byte store is safe while 8 characters remain:
      // the room holds 3 bytes for every 4 characters of the text.
      while (end - p >= 8) {
        uint32_t x = GroupBits(p);
        if (x & kBad) break;
        std::memcpy(o, &x, 4);
        p += 4;
        o += 3;
      }
      while (end - p >= 4) {
        uint32_t x = GroupBits(p);
        if (x & kBad) break;
        o[0] = static_cast<uint8_t>(x);
        o[1] = static_cast<uint8_t>(x >> 8);
        o[2] = static_cast<uint8_t>(x >> 16);
        p += 4;
        o += 3;
      }
    }
    // One character at a time: line breaks, the padding, a group cut by a line break, the tail.
    if (p == end) break;
    uint8_t c = *p++;
    if (c == kPad) break;
    if (c == '\r' || c == '\n') continue;
    uint8_t v = kDecode.value[c];
    if (v == 0xFF) return -static_cast<int64_t>(p - begin);  // -1 - (0-based position)
    acc = (acc << 6) | v;
    bits += 6;
    if (bits == 24) {
      o[0] = static_cast<uint8_t>(acc >> 16);
      o[1] = static_cast<uint8_t>(acc >> 8);
      o[2] = static_cast<uint8_t>(acc);
      o += 3;
      acc = 0;
      bits = 0;
    }
  }
  // The collected bits give whole bytes; surplus low bits are dropped.
  if (bits == 12) {
    *o++ = static_cast<uint8_t>(acc >> 4);
  } else if (bits == 18) {
    *o++ = static_cast<uint8_t>(acc >> 10);
    *o++ = static_cast<uint8_t>(acc >> 2);
  }
  return o - out;
}

std::string EncodeBuffer(const void* data, int32_t size) {
  std::string text;
  if (!data || size <= 0) return text;
  try {
    text.resize(Base64EncodedLength(static_cast<std::size_t>(size)));
  } catch (...) {
    RaiseWithCause("EncodeBuffer");
  }
  Base64Encode(static_cast<const uint8_t*>(data), static_cast<std::size_t>(size), text.data());
  return text;
}

std::vector<uint8_t> DecodeBuffer(const char* text, int32_t size) {
  std::vector<uint8_t> data;
  if (!text || size <= 0) return data;
  try {
    data.resize(Base64DecodedRoom(static_cast<std::size_t>(size)));
  } catch (...) {
    RaiseWithCause("DecodeBuffer");
  }
  int64_t n = Base64Decode(text, static_cast<std::size_t>(size), data.data());
  if (n < 0) {
    int64_t position = -n;  // 1-based
    char symbol = text[position - 1];
    throw EMimeException(u"Error mime decode. Wrong symbol \"" +
                         plat::AnsiToUtf16(std::string_view(&symbol, 1)) + u"\" at position " +
                         plat::Utf8ToUtf16(std::to_string(position)) + u".");
  }
  data.resize(static_cast<std::size_t>(n));
  if (data.capacity() - data.size() > 64) data.shrink_to_fit();  // line breaks left much room unused
  return data;
}

bool SafeEncodeBuffer(const void* data, int32_t size, std::string& text) noexcept {
  try {
    text = EncodeBuffer(data, size);
  } catch (...) {
    text.clear();
  }
  return !text.empty();
}

bool SafeDecodeBuffer(const char* text, int32_t size, std::vector<uint8_t>& data) noexcept {
  try {
    data = DecodeBuffer(text, size);
  } catch (...) {
    data.clear();
  }
  return !data.empty();
}

std::string EncodeString(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX))
    throw EMimeException("Error in EncodeBuffer: data too large");
  return EncodeBuffer(text.data(), static_cast<int32_t>(text.size()));
}

std::string EncodeBufferToString(const void* data, int32_t size) { return EncodeBuffer(data, size); }

std::string EncodeUnicodeString(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return EncodeString(bytes);
}

}  // namespace fnd
