// Small helpers the wrapper's sources share: the encoding of every store and context, decimal texts and
// owners of CryptoAPI contexts that free them through the wrapper's bound entry points.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "capi2_h.h"

namespace capi {

inline constexpr DWORD kCapiEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

inline const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// A line of the wrapper's debug log, made only while the host listens.
inline void Log(const std::u16string& text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(text);
}

// A secret's characters or bytes cleared before the text or buffer is given up.
inline void Wipe(std::u16string& s) {
  std::fill(s.begin(), s.end(), u'\0');
  s.clear();
}
inline void Wipe(std::vector<uint8_t>& bytes) {
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  bytes.clear();
}

inline std::u16string DecimalText(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

struct TCertFree {
  TCryptoAPI20_DLL* Wrapper;
  void operator()(PCCERT_CONTEXT c) const {
    if (c) Wrapper->F.FCertFreeCertificateContext(c);
  }
};
using TCertHolder = std::unique_ptr<const CERT_CONTEXT, TCertFree>;

struct TCrlFree {
  TCryptoAPI20_DLL* Wrapper;
  void operator()(PCCRL_CONTEXT c) const {
    if (c) Wrapper->F.FCertFreeCRLContext(c);
  }
};
using TCrlHolder = std::unique_ptr<const CRL_CONTEXT, TCrlFree>;

// The serial number of a certificate as upper-case hex, most significant byte first.
std::u16string CertSerialHex(PCCERT_CONTEXT Cert);
// The certificate's subject attribute (an OID text location), or its serial for "SN"/"Morvay_SN".
std::u16string CertLocationValue(PCCERT_CONTEXT Cert, std::u16string_view Location);
// Both certificates have the same encoding.
bool SameEncoding(PCCERT_CONTEXT A, PCCERT_CONTEXT B);

}  // namespace capi
