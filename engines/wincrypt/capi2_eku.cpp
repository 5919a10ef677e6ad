// TCryptoAPI20_DLL: the enhanced key usage tests on a CryptoAPI certificate's information, decoded by the
// engine's own parser (capi_eku.cpp).
#include "capi2_h.h"
#include "capi_eku.h"

namespace capi {

namespace {

// Views of the certificate's extensions; the certificate outlives them.
std::vector<crt::TExtension> ExtensionsOf(const CERT_INFO* CertInfo) {
  std::vector<crt::TExtension> list;
  if (!CertInfo || !CertInfo->rgExtension) return list;
  for (DWORD i = 0; i < CertInfo->cExtension; ++i) {
    const CERT_EXTENSION& x = CertInfo->rgExtension[i];
    if (!x.pszObjId) continue;
    crt::TExtension e;
    e.OID = x.pszObjId;
    e.Critical = x.fCritical != FALSE;
    if (x.Value.pbData) e.Value = der::TBytesView(x.Value.pbData, x.Value.cbData);
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace

bool TCryptoAPI20_DLL::CertHasEKU(const CERT_INFO* CertInfo, std::string_view OID) {
  return capi::CertHasEKU(ExtensionsOf(CertInfo), OID);
}

bool TCryptoAPI20_DLL::CertHasAllEKUs(const CERT_INFO* CertInfo, const std::vector<std::string>& List) {
  return List.empty() || capi::CertHasAllEKUs(ExtensionsOf(CertInfo), List);
}

}  // namespace capi
