/*
 * Builds one token-info record: each of six fields is turned from system code-page text into UTF-8
 * and percent-encoded, then they are joined by commas and ended with a semicolon.
 */
#include "token_info_record.h"

#include <cstring>

#include "platform.h"

namespace comcrypt {

namespace {

// The field's 8-bit text as UTF-8, URL-form-encoded.
std::string Encode(const std::string& field) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = plat::Utf16ToUtf8(plat::AnsiToUtf16(field));
  std::string out;
  out.reserve(utf8.size() * 3);
  for (unsigned char c : utf8) {
    // The c guard matters: strchr finds the terminator for a zero byte, which would otherwise pass
    // unescaped; zero becomes %00.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c && std::strchr("*@._-$!'()", c))) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first: byte 0xC3 gives %C3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string TokenInfoRecord(const std::string& SerialNo, const std::string& DeviceType,
                            const std::string& DeviceName, const std::string& DevicePath, int32_t Slot,
                            const std::string& ReaderName) {
  // Slot goes in as decimal text; -1 stays "-1" since '-' is kept.
  return Encode(SerialNo) + "," + Encode(DeviceType) + "," + Encode(DeviceName) + "," + Encode(DevicePath) +
         "," + Encode(std::to_string(Slot)) + "," + Encode(ReaderName) + ";";
}

}  // namespace comcrypt
