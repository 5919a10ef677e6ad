// The tokens the PKCS#11 library offers: one record per slot that held a token at the last listing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11_abi.h"

namespace p11token {

class TToken {
 public:
  TToken(p11::CK_SLOT_ID ASlotID, const p11::CK_TOKEN_INFO& ATokenInfo, const p11::CK_SLOT_INFO& ASlotInfo)
      : FSlotID(ASlotID), FSlotInfo(ASlotInfo), FTokenInfo(ATokenInfo) {}

  // The reader's name as the library reports it (the slot description).
  std::string DisplayName() const;
  std::string SerialNo() const;
  // The slot description, upper-cased, begins with ReaderName upper-cased.
  bool ReaderMatch(std::string_view ReaderName) const;

  p11::CK_SLOT_ID FSlotID;
  p11::CK_SLOT_INFO FSlotInfo;
  p11::CK_TOKEN_INFO FTokenInfo;
};

using TTokenList = std::vector<std::unique_ptr<TToken>>;

}  // namespace p11token
