// TCryptoPro11Engine: engine type "CryptoPro CSP/1.1", the CryptoAPI engine with its provider fixed to
// the Crypto-Pro GOST provider. It drops "Crypto Provider" and "Key gen - Key Length" from its own list
// (44 parameters) but answers the parent's positions, so every routine of the parent works unchanged.
#pragma once

#include "ce_capi2.h"

namespace capi {

class TCryptoPro11Engine : public TCryptoAPI20Engine {
 public:
  static constexpr std::u16string_view kEngineType = u"CryptoPro CSP/1.1";

  TCryptoPro11Engine();

  std::u16string GetParamValueByIndex(int32_t Index) const override;
  void SetIncludeSignerCertParam(std::u16string_view Value) override;
  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
};

}  // namespace capi
