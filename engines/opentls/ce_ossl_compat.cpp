// Whether signatures of this engine's keys can be checked by another engine type.
#include <string>

#include "CrTypes.h"
#include "ce_ossl.h"
#include "cert_codec.h"
#include "der.h"
#include "platform.h"

namespace opentls {

namespace {

// The dotted algorithm identifier of a certificate's public key, read from its DER; empty when the
// certificate cannot be read.
std::string PublicKeyAlgorithm(const TOpenSSLFunctions& f, ossl::X509* cert) {
  // Walks the X.509 layout of the DER bytes: the Certificate SEQUENCE, then its TBSCertificate
  // SEQUENCE, past the header fields, into SubjectPublicKeyInfo, then its AlgorithmIdentifier
  // SEQUENCE, whose first element is the key's OID. Any element that is missing or has the wrong
  // tag ends the walk with an empty string.
  std::vector<uint8_t> bytes;
  if (!cert || !CertificateDer(f, cert, bytes)) return {};
  der::TReader top(bytes);
  der::TElement certificate, tbs, element, spki, algorithm, oid;
  if (!top.Expect(der::kSequence, certificate)) return {};
  der::TReader outer(certificate);
  if (!outer.Expect(der::kSequence, tbs)) return {};
  der::TReader fields(tbs);
  // Version is an optional [0] element, so it is taken only when present. The five fields after it
  // are then skipped by position.
  fields.Optional(der::ContextConstructed(0), element);  // version
  // serial, signature algorithm, issuer, validity, subject
  for (int i = 0; i < 5; ++i)
    if (!fields.Next(element)) return {};
  if (!fields.Expect(der::kSequence, spki)) return {};
  der::TReader key(spki);
  if (!key.Expect(der::kSequence, algorithm)) return {};
  der::TReader alg(algorithm);
  std::string dotted;
  if (!alg.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, dotted)) return {};
  return dotted;
}

}  // namespace

int32_t TOSSLEngine::CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                            bool& bCompatible) {
  // Cleared first, so every early return leaves the answer "incompatible", error codes included.
  bCompatible = false;
  try {
    // Answers success with false at once, before any certificate store is opened.
    if (EngineName == u"M-Pro v2.x") return 0;
    TOSSLParam param = FillOSSLParam();
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(param, dll)) return rc;
    std::string serial;
    if (int32_t rc = dll->GetSelfSN(param, serial)) return rc;
    TX509Ptr own, other;
    if (int32_t rc = dll->GetCertificateByUID(param, kSelfUserUID, false, own)) return rc;
    if (int32_t rc = dll->GetCertificateByUID(param, plat::Utf16ToAnsi(UID), false, other)) return rc;
    const std::string ownAlg = PublicKeyAlgorithm(dll->F(), own.get());
    const std::string otherAlg = PublicKeyAlgorithm(dll->F(), other.get());
    // For "Ms Crypto API 2.0", both keys must be RSA and SVMode must be "4". For "OpenSSL", the
    // same readable algorithm is enough, or an RSA own key. Any other engine name leaves false and
    // still returns 0.
    if (EngineName == u"Ms Crypto API 2.0")
      bCompatible = fnd::IsRSAPKeyAlgOID(ownAlg) && fnd::IsRSAPKeyAlgOID(otherAlg) && param.SVMode == u"4";
    else if (EngineName == u"OpenSSL")
      bCompatible = (!ownAlg.empty() && ownAlg == otherAlg) || fnd::IsRSAPKeyAlgOID(ownAlg);
    return 0;
  } catch (...) {
    return Failure(u"CheckSignAlgCompatible");
  }
}

}  // namespace opentls
