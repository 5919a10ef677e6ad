// Enhanced key usage tests.
#include "capi_eku.h"

#include <algorithm>

#include "crtinfo.h"

namespace capi {

bool CertHasEKU(const std::vector<crt::TExtension>& Extensions, std::string_view OID) {
  // Only the first extension with this OID is examined; any later one is ignored.
  const auto ext = std::find_if(Extensions.begin(), Extensions.end(),
                                [](const crt::TExtension& x) { return x.OID == kEnhancedKeyUsageOID; });
  if (ext == Extensions.end()) return false;
  std::vector<std::string> usages;
  // A decoding failure is logged under the platform call's name and answers false, as if the usage
  // were absent.
  if (uint32_t rc = crt::DecodeEnhancedKeyUsage(ext->Value, usages)) {
    crt::LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
    return false;
  }
  return !OID.empty() && std::find(usages.begin(), usages.end(), OID) != usages.end();
}

bool CertHasAllEKUs(const std::vector<crt::TExtension>& Extensions, const std::vector<std::string>& List) {
  // Each OID decodes the extension anew; all_of over an empty list is true.
  return std::all_of(List.begin(), List.end(),
                     [&Extensions](const std::string& oid) { return CertHasEKU(Extensions, oid); });
}

}  // namespace capi
