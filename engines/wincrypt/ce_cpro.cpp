// TCryptoPro11Engine: the parent's parameter positions over its own shorter list.
#include "ce_cpro.h"

#include "capi_codes.h"
#include "platform.h"

namespace capi {

namespace {

// Positions of the parent's table that the own list lacks.
constexpr int32_t kProviderPos = Pos(kPrmCryptoProvider);  // 0
constexpr int32_t kKeyLengthPos = Pos(kPrmKeyLength);      // 10
constexpr std::u16string_view kFixedKeyLength = u"1024";

}  // namespace

TCryptoPro11Engine::TCryptoPro11Engine() {
  FParamNames.erase(FParamNames.begin());
  FParamValues.erase(FParamValues.begin());
  // The former "Key gen - Key Length", at position 9 of the shortened list.
  FParamNames.erase(FParamNames.begin() + (kKeyLengthPos - 1));
  FParamValues.erase(FParamValues.begin() + (kKeyLengthPos - 1));
}

std::u16string TCryptoPro11Engine::GetParamValueByIndex(int32_t Index) const {
  if (Index == kProviderPos) return std::u16string(kCryptoProProvider);
  if (Index == kKeyLengthPos) return std::u16string(kFixedKeyLength);
  const int32_t own = Index < kKeyLengthPos ? Index - 1 : Index - 2;
  std::u16string value;
  if (own >= 0 && static_cast<std::size_t>(own) < FParamValues.size())
    value = FParamValues[static_cast<std::size_t>(own)];
  if (Index == Pos(kPrmUIDLocation) || Index == Pos(kPrmContainerNameLocation)) {
    value = plat::UpperCase(value);
    if (value.empty()) value = u"CN";
  }
  return value;
}

void TCryptoPro11Engine::SetIncludeSignerCertParam(std::u16string_view Value) {
  FParamValues[Pos(kPrmIncludeSignerCert) - 2] = std::u16string(Value);
}

int32_t TCryptoPro11Engine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                         int32_t& aInfoLength) {
  // Number n describes the parent's n+1 below 10 and n+2 from 10 on (the fixed key length left out); 0
  // describes the parent's "Crypto Provider", the provider this engine is fixed to.
  if (aParamNum < 0 || aParamNum > kCapiParamCount) return kCapiNoParam;
  const int32_t parentNum = aParamNum < 10 ? aParamNum + 1 : aParamNum + 2;
  return TCryptoAPI20Engine::GetParamInfo(parentNum, aParamType, aParamInfo, aInfoLength);
}

}  // namespace capi
