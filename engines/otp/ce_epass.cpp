/*
 * Adapts the one-time-password engine to token passwords: UIDs get the "ETOKEN:" prefix, signing
 * passes the token type word, and transfers hand the base engine no new UID.
 */
#include "ce_epass.h"

#include "platform.h"

namespace otp {

std::u16string TEPassEngine::UserIDToUID(std::string_view UserID) {
  return std::u16string(kUIDPrefix) + plat::AnsiToUtf16(UserID);
}

int32_t TEPassEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                               char16_t*) {
  return SignOTPData(kTypeWord, mData, mSize, mSignSize, mSignData);
}

std::string TEPassEngine::TransferUserID(const char16_t*) { return TOTPEngine::TransferUserID(nullptr); }

}  // namespace otp
