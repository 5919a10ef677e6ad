// TCryptoAPI20_DLL: a first key of an Avest provider.
#include "capi2_h.h"
#include "capi_codes.h"

namespace capi {

int32_t TCryptoAPI20_DLL::GenerateNewKeysAvest(TKeyGenParameters&, DWORD, int32_t, const std::u16string&,
                                               TBytesView, const std::u16string&, uint64_t, uint64_t,
                                               std::string& Request) {
  Request.clear();
  return kCapiBadParams;
}

}  // namespace capi
