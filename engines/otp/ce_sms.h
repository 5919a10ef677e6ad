// The one-time-password engine for passwords from a text message to the user's phone ("SMS").
#pragma once

#include "ce_otp.h"

namespace otp {

class TSMSEngine : public TOTPEngine {
 public:
  static constexpr std::u16string_view kUIDPrefix = u"PHONE:";
  static constexpr std::string_view kTypeWord = "SMS";

  std::u16string UserIDToUID(std::string_view UserID) override;
  // The signer is always the engine's "User ID"; the UID argument is not looked at.
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
};

}  // namespace otp
