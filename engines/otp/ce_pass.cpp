/*
 * Gives the shared one-time-password engine this variant's UID prefix and type word.
 */
#include "ce_pass.h"

#include "platform.h"

namespace otp {

std::u16string TPassEngine::UserIDToUID(std::string_view UserID) {
  return std::u16string(kUIDPrefix) + plat::AnsiToUtf16(UserID);
}

int32_t TPassEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                              char16_t*) {
  // SignOTPData takes the size before the buffer, the reverse of SignData; the UID argument is not
  // passed on.
  return SignOTPData(kTypeWord, mData, mSize, mSignSize, mSignData);
}

}  // namespace otp
