// The test CA's certificates for requests, read with the kit's own parser and signed through CryptoAPI.
#include "capi_test_ca.h"

#include <wincrypt.h>

#include <string>

#include "capi_request.h"
#include "certparse.h"

namespace capitest {

// Reads the request with the kit's parser, not CryptoAPI, so the certificate carries the request's
// own subject, key and extension bytes unchanged.
std::vector<BYTE> IssueFromRequest(const TTestPki& Pki, const std::vector<BYTE>& Request, BYTE Series,
                                   BYTE Number) {
  crt::TSignedContent content;
  crt::TRequestFields fields;
  // A bad outer signed structure or an unreadable to-be-signed part returns empty before any
  // CryptoAPI handle is taken.
  if (crt::DecodeSignedContent(Request, content) != 0 ||
      crt::DecodeRequestFields(content.ToBeSigned, fields) != 0)
    return {};
  // The CA certificate is parsed only so that its encoded subject can serve as the issuer name. It
  // is freed at the end whether or not signing worked.
  PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, Pki.Ca.Der.data(),
                                                   static_cast<DWORD>(Pki.Ca.Der.size()));
  if (!ca) return {};
  HCRYPTPROV caProv = 0;
  std::vector<BYTE> out;
  // If the CA's container cannot be opened, out stays empty and the function still falls through
  // to free the certificate context.
  if (CryptAcquireContextW(&caProv, Pki.Ca.Container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0)) {
    // CERT_INFO holds raw pointers, so these local copies keep the bytes alive until signing ends.
    // keyOid.data() also supplies the non-const char* that pszObjId needs.
    std::string keyOid = fields.PublicKey.Algorithm.OID;
    std::vector<BYTE> params(fields.PublicKey.Algorithm.Parameters.begin(),
                             fields.PublicKey.Algorithm.Parameters.end());
    std::vector<BYTE> keyBits(fields.PublicKey.Bits.begin(), fields.PublicKey.Bits.end());
    std::vector<BYTE> subject(fields.Subject.begin(), fields.Subject.end());
    // CryptoAPI reads the serial blob little-endian, so the encoded serial is these bytes
    // reversed, with Series and Number at its end.
    BYTE serial[8] = {Number, Series, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01};  // little-endian
    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    char sha1Rsa[] = szOID_RSA_SHA1RSA;
    info.SignatureAlgorithm.pszObjId = sha1Rsa;
    info.Issuer = ca->pCertInfo->Subject;
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    // 864000000000 FILETIME ticks of 100 ns make one day (86400 s). NotBefore is therefore now
    // minus one day, and adding 365 days gives NotAfter as now plus 364 days.
    t.QuadPart -= 864000000000ULL;
    info.NotBefore = {t.LowPart, t.HighPart};
    t.QuadPart += 365 * 864000000000ULL;
    info.NotAfter = {t.LowPart, t.HighPart};
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = keyOid.data();
    info.SubjectPublicKeyInfo.Algorithm.Parameters = {static_cast<DWORD>(params.size()), params.data()};
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(keyBits.size()), keyBits.data(), 0};
    // Every extension asked for (the container's number among them).
    std::vector<crt::TExtension> asked;
    // Only extension-request attributes with exactly one value are decoded. The extensions of each
    // one are appended to asked.
    for (const crt::TAttribute& a : fields.Attributes)
      if (a.OID == capi::kExtensionRequestOID && a.Values.size() == 1)
        crt::DecodeExtensions(a.Values[0], asked);
    std::vector<CERT_EXTENSION> extensions;
    // Each CERT_EXTENSION points into the strings and vectors of asked, which must not change
    // until the certificate is signed. The const_cast only fits the non-const blob field.
    for (crt::TExtension& x : asked)
      extensions.push_back({x.OID.data(),
                            x.Critical,
                            {static_cast<DWORD>(x.Value.size()), const_cast<BYTE*>(x.Value.data())}});
    info.cExtension = static_cast<DWORD>(extensions.size());
    info.rgExtension = extensions.empty() ? nullptr : extensions.data();
    CRYPT_ALGORITHM_IDENTIFIER alg{sha1Rsa, {0, nullptr}};
    DWORD size = 0;
    // The first call, with a null buffer, returns the needed size. The second call signs with the
    // CA's exchange key. A failure there clears out; otherwise out is trimmed to the size actually
    // written.
    if (CryptSignAndEncodeCertificate(caProv, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                      &info, &alg, nullptr, nullptr, &size)) {
      out.resize(size);
      if (!CryptSignAndEncodeCertificate(caProv, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                         &info, &alg, nullptr, out.data(), &size))
        out.clear();
      out.resize(out.empty() ? 0 : size);
    }
    CryptReleaseContext(caProv, 0);
  }
  CertFreeCertificateContext(ca);
  return out;
}

}  // namespace capitest
