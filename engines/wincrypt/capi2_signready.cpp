// The key-readiness step of GetCurrentCertNameEx. It belongs with the acquisition of the signing key
// (password requests, key caches, InitSignParam and ReleaseSignParam), which this build does not have
// yet: until then the step answers -1 (not supported) and leaves the container name empty. The key
// operations replace this file with the real step: InitSignParam for the record, its ContainerName,
// ReleaseSignParam with the key-loaded flag and success.
#include "capi2_h.h"

namespace capi {

int32_t TCryptoAPI20_DLL::CheckSecretKeyReady(const TPubKeyIdentifiers&, int32_t, int32_t,
                                              std::u16string& ContainerName) {
  ContainerName.clear();
  return -1;
}

}  // namespace capi
