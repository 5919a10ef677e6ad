// Fuzz target over what the token wrapper reads from a signature before any token is asked: the raw
// form's header and its mechanism names, and a PKCS#7 signature's signer, embedded certificate, the
// certificate's key value and the signer's reader attribute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ard_token.h"
#include "crtinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const int32_t n = static_cast<int32_t>(size);
  try {
    p11token::TRawHeader header;
    (void)p11token::IsRawSignature(data, n);
    if (p11token::ParseSignQm1(data, n, header) == 0) {
      if (header.ValueStart + header.ValueLength != size) __builtin_trap();
      p11::CK_MECHANISM_TYPE mechanism = 0;
      (void)p11token::HashMechanismByName(header.HashName, mechanism);
      (void)p11token::SignMechanismByName(header.SignName, mechanism);
    }
    crt::TCertInfo info;
    (void)crt::IntelGetSignInfo(data, n, info);
    crt::TBytes cert;
    if (crt::IntelProvider().GetSignCert(data, n, cert) == 0) (void)p11token::CertificateKeyValue(cert);
    (void)p11token::CertificateKeyValue(crt::TBytes(data, data + size));
    std::string reader;
    (void)crt::IntelGetSignerUnauthAttr("2.5.4.5", data, n, reader);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
