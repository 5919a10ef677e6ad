// TCryptoAPI20_DLL: the certificate a provider keeps with a container's key (key parameter 26).
#include <algorithm>
#include <vector>

#include "capi2_util.h"
#include "capi_codes.h"

namespace capi {

namespace {

constexpr DWORD kKPCertificate = 26;

}  // namespace

int32_t TCryptoAPI20_DLL::GetCertificateFromContainer(HCRYPTPROV hProv, DWORD KeyKind, PCCERT_CONTEXT& Cert) {
  Cert = nullptr;
  HCRYPTKEY key = 0;
  if (!F.FCryptGetUserKey(hProv, KeyKind, &key))
    return GetLastErrorOr(u"GetCertificateFromContainer - FCryptGetUserKey ", kCapiZeroLastError);
  int32_t result = 0;
  DWORD size = 0;
  if (!F.FCryptGetKeyParam(key, kKPCertificate, nullptr, &size, 0)) {
    result = GetLastErrorOr(u"GetCertificateFromContainer - FCryptGetKeyParam ", kCapiZeroLastError);
  } else {
    std::vector<BYTE> block(size);
    if (!F.FCryptGetKeyParam(key, kKPCertificate, block.data(), &size, 0))
      result = GetLastErrorOr(u"GetCertificateFromContainer - FCryptGetKeyParam ", kCapiZeroLastError);
    else
      result = FCreateCertContextByBuffer(block.data(), std::min<DWORD>(size, block.size()), Cert);
  }
  if (!F.FCryptDestroyKey(key)) {
    result = GetLastErrorOr(u"GetCertificateFromContainer - FCryptDestroyKey", kCapiZeroLastError);
    // A failed answer hands no certificate out: the caller would not free it.
    if (Cert) F.FCertFreeCertificateContext(Cert);
    Cert = nullptr;
  }
  return result;
}

}  // namespace capi
