/*
 * Builds the records of the token-information list. Each field goes from the 8-bit code page
 * through UTF-16 to UTF-8 and is then URL-form-encoded. The six fields are joined by "," and the
 * record ends with ";". The card and disk overloads only supply the six fields.
 */
#include "token_info_list.h"

#include "platform.h"

namespace smartcard {

std::string UrlFormEncode(std::string_view Utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters.
  out.reserve(Utf8.size() * 3);
  for (char ch : Utf8) {
    // Working on an unsigned value keeps bytes from 0x80 upward positive, so both nibbles index
    // kHex within 0 to 15.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '@' || c == '.' || c == '_' || c == '-' || c == '$' || c == '!' ||
                       c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble, then low nibble. For example, "," (0x2C) becomes "%2C" and ":" (0x3A) becomes
      // "%3A".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
std::string Field(std::string_view ansi) { return UrlFormEncode(plat::Utf16ToUtf8(plat::AnsiToUtf16(ansi))); }
}  // namespace

std::string TokenInfoRecord(std::string_view SerialNo, std::string_view DeviceType,
                            std::string_view DeviceName, std::string_view DevicePath, int32_t Slot,
                            std::string_view ReaderName) {
  std::string record = Field(SerialNo);
  record += ',';
  record += Field(DeviceType);
  record += ',';
  record += Field(DeviceName);
  record += ',';
  record += Field(DevicePath);
  record += ',';
  // The slot is written in decimal; "-1" comes out unchanged because "-" and digits stay plain.
  record += Field(std::to_string(Slot));
  record += ',';
  record += Field(ReaderName);
  record += ';';
  return record;
}

std::string TokenInfoRecord(const TSCard& Card) {
  return TokenInfoRecord(Card.SerialNo, Card.DeviceType, Card.DeviceName, Card.DevicePath, Card.SlotID,
                         Card.ReaderName);
}

std::string DiskTokenInfoRecord(std::string_view KeyLocation) {
  // A location of "C:\k" gives ",DISK,C%3A%5Ck,C%3A%5Ck,0,DISK;", with an empty serial and the
  // location used for both name and path.
  return TokenInfoRecord("", "DISK", KeyLocation, KeyLocation, 0, "DISK");
}

}  // namespace smartcard
