// TCryptoAPI20Engine: the user's certificates installed into their key containers and into the system
// store "MY" (SSL clients find them there), and the certificate a container keeps (Windows builds).
#include <cstring>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_answers.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

int32_t TCryptoAPI20Engine::InstallCertsInMyStore(const char16_t* aEKUoids) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // Providers that cannot keep a certificate with a key refuse this step; the store step still runs.
    wrapper->InstallCertificateToCurrentKeyContainer(ids);
    return wrapper->InstallContainerCertsForSSL(ids, aEKUoids ? aEKUoids : u"");
  } catch (...) {
    StoreLastException(kClassName, u"InstallCertsInMyStore", -1);
    return -1;
  }
}

int32_t TCryptoAPI20Engine::ExportCertificatesFromContainer(int32_t, const void* aParamData, int32_t, int32_t,
                                                            void* aData, int32_t& aDataSize) {
  try {
    const auto* name = static_cast<const char16_t*>(aParamData);
    if (name == nullptr) return kCapiBadParams;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    std::string text;
    if (int32_t rc = wrapper->ExportCertificates(name, text)) return rc;
    return PutNarrowText(text, kCapiBadParams, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCertificatesFromContainer");
  }
}

int32_t TCryptoAPI20Engine::InstallSelfCertAndKey(const void*, int32_t, int32_t, void*, int32_t&) {
  try {
    int32_t lastOperation = 0, keyRequest = 0;
    if (int32_t rc = GetKeyTimeOuts(lastOperation, keyRequest)) return rc;
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    return wrapper->InstallSelfCertAndKey(ids, lastOperation, keyRequest);
  } catch (...) {
    return Failure(u"InstallSelfCertAndKey");
  }
}

}  // namespace capi
