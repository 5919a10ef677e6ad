// The enhanced key usage tests of a certificate: does its extension "2.5.29.37" list a usage, or all of a
// list of usages. Plain C++ over the portable certificate parser; the wrapper hands in the extensions of
// a CryptoAPI certificate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "certparse.h"

namespace capi {

inline constexpr std::string_view kEnhancedKeyUsageOID = "2.5.29.37";

// True when the first extension "2.5.29.37" decodes and lists OID (exact, case-sensitive; an empty OID is
// never listed). No such extension or one that does not decode: false.
bool CertHasEKU(const std::vector<crt::TExtension>& Extensions, std::string_view OID);
// True when every OID of List is listed (an empty list: true, with or without the extension).
bool CertHasAllEKUs(const std::vector<crt::TExtension>& Extensions, const std::vector<std::string>& List);

}  // namespace capi
