// The one-time-password engine for passwords from a password token ("eToken Pass").
#pragma once

#include "ce_otp.h"

namespace otp {

class TEPassEngine : public TOTPEngine {
 public:
  static constexpr std::u16string_view kUIDPrefix = u"ETOKEN:";
  static constexpr std::string_view kTypeWord = "ETOKEN";

  std::u16string UserIDToUID(std::string_view UserID) override;
  // The signer is always the engine's "User ID"; the UID argument is not looked at.
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;

 protected:
  // The token's transfer always carries "User ID".
  std::string TransferUserID(const char16_t* aNewUID) override;
};

}  // namespace otp
