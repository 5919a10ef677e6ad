// Reading the little-endian records of the one-time-password engines (certificates and signature
// blocks) that come from outside: every field only from the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace otp {

class TByteReader {
 public:
  explicit TByteReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  // An unsigned little-endian value of 1 to 8 bytes.
  bool LE(uint64_t& value, int bytes) {
    if (FBytes.size() - FPos < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | FBytes[FPos + static_cast<std::size_t>(i)];
    FPos += static_cast<std::size_t>(bytes);
    return true;
  }
  bool Int32(int32_t& value) {
    uint64_t v = 0;
    if (!LE(v, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  // 8-bit text up to its terminating zero, which must be present.
  bool Text(std::string& text) {
    const uint8_t* start = FBytes.data() + FPos;
    const void* zero = std::memchr(start, 0, FBytes.size() - FPos);
    if (!zero) return false;
    const auto n = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - start);
    text.assign(reinterpret_cast<const char*>(start), n);
    FPos += n + 1;
    return true;
  }
  // UTF-16 text up to its terminating zero, which must be present.
  bool WideText(std::u16string& text) {
    text.clear();
    uint64_t unit = 0;
    while (LE(unit, 2)) {
      if (unit == 0) return true;
      text.push_back(static_cast<char16_t>(unit));
    }
    return false;
  }

 private:
  std::span<const uint8_t> FBytes;
  std::size_t FPos = 0;
};

}  // namespace otp
