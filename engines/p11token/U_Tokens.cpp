/*
 * Gives a token its display name and serial as log text, and matches tokens by a case-insensitive
 * prefix of the slot description.
 */
#include "U_Tokens.h"

#include "U_PKCS11_Helpers.h"
#include "platform.h"

namespace p11token {

namespace {
// 8-bit text in the system code page, upper-cased.
std::string UpperAnsi(std::string_view utf8) {
  return plat::Utf16ToAnsi(plat::UpperCase(plat::Utf8ToUtf16(utf8)));
}
}  // namespace

std::string TToken::DisplayName() const {
  return FixedFieldToText(FSlotInfo.slotDescription, sizeof FSlotInfo.slotDescription);
}

std::string TToken::SerialNo() const { return TokenSerialToText(FTokenInfo); }

// An empty ReaderName matches every token. A description shorter than the prefix never matches.
bool TToken::ReaderMatch(std::string_view ReaderName) const {
  const std::string name = UpperAnsi(DisplayName());
  const std::string prefix = UpperAnsi(ReaderName);
  return name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace p11token
