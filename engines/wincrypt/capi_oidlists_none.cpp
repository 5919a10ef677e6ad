// The build without CryptoAPI: no provider can be asked, so the name lists stay empty and the parameter
// choices fall back to the engine's fixed lists.
#include "capi_oidlists.h"

namespace capi {

bool LoadOIDInfoList(uint32_t, fnd::TStringPairList& list) {
  list.Clear();
  return false;
}

bool LoadProviderNames(std::vector<std::u16string>& names) {
  names.clear();
  return false;
}

}  // namespace capi
