// Fuzz target for the Base64 decoder and the PEM reader (outside text: transfers, requests,
// certificates). Checks the fast decoder against a plain one-character-at-a-time decoder, and that
// encoding then decoding any bytes gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "MIMECODE.h"

namespace {

// The decoding rule written as plainly as possible.
bool ReferenceDecode(const uint8_t* text, std::size_t size, std::vector<uint8_t>& out,
                     std::size_t& badPosition) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(text[i]);
    if (c == '=') break;
    if (c == '\r' || c == '\n') continue;
    std::size_t v = alphabet.find(c);
    if (v == std::string::npos || c == '\0') {
      badPosition = i + 1;
      return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> expected;
  std::size_t badPosition = 0;
  bool valid = ReferenceDecode(data, size, expected, badPosition);

  std::vector<uint8_t> room(fnd::Base64DecodedRoom(size) + 1, 0xEE);
  int64_t n = fnd::Base64Decode(reinterpret_cast<const char*>(data), size, room.data());
  if (valid) {
    if (n < 0 || static_cast<std::size_t>(n) != expected.size() ||
        !std::equal(expected.begin(), expected.end(), room.begin()))
      std::abort();
  } else if (n != -static_cast<int64_t>(badPosition)) {
    std::abort();
  }
  if (room.back() != 0xEE) std::abort();  // nothing written past the room

  std::vector<uint8_t> decoded;
  bool ok = fnd::SafeDecodeBuffer(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), decoded);
  if (ok != (valid && !expected.empty()) || (ok && decoded != expected)) std::abort();

  std::vector<uint8_t> bin;
  fnd::PEMToBinary(data, static_cast<int32_t>(size), bin);

  std::string text;
  if (fnd::SafeEncodeBuffer(data, static_cast<int32_t>(size), text) != (size > 0)) std::abort();
  if (size > 0 && fnd::DecodeBuffer(text) != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
