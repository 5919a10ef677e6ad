// The signature of a revocation list, checked by the library against a CA certificate before the list
// is taken in: the library has no call for lists, so the list's signature travels as the one signer of
// a detached signed message over the list's signed part, which the library verifies as any signature.
#include <cstring>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "certparse.h"
#include "der.h"
#include "mpro_dll.h"

namespace magnacsp {

namespace {

using Bytes = std::vector<uint8_t>;

struct TSignatureAlgorithm {
  const char* Signature;  // the list's signature algorithm
  const char* Digest;     // the message's digest algorithm
  const char* Key;        // the signer's key algorithm
  bool NullParameters;
};
constexpr TSignatureAlgorithm kAlgorithms[] = {
    {"1.2.840.113549.1.1.5", "1.3.14.3.2.26", "1.2.840.113549.1.1.1", true},
    {"1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1", true},
    {"1.2.840.113549.1.1.12", "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.1", true},
    {"1.2.840.113549.1.1.13", "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.1", true},
    {"1.2.643.2.2.3", "1.2.643.2.2.9", "1.2.643.2.2.19", false},
    {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.1.1", false},
    {"1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2", false},
};

void Element(Bytes& out, uint8_t tag, const Bytes& content) {
  der::AppendHeader(out, tag, content.size());
  out.insert(out.end(), content.begin(), content.end());
}
void Raw(Bytes& out, der::TBytesView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
bool Oid(Bytes& out, const char* dotted) {
  Bytes content;
  if (!der::EncodeOid(dotted, content)) return false;
  Element(out, der::kOid, content);
  return true;
}
bool AlgorithmId(Bytes& out, const char* dotted, bool nullParameters) {
  Bytes content;
  if (!Oid(content, dotted)) return false;
  if (nullParameters) Element(content, der::kNull, {});
  Element(out, der::kSequence, content);
  return true;
}

// DER of a certificate or list given as DER or PEM.
bool ToDer(const Bytes& bytes, Bytes& out) {
  if (!bytes.empty() && bytes[0] == der::kSequence) {
    out = bytes;
    return true;
  }
  return fnd::PEMToBinary(bytes.data(), static_cast<int32_t>(bytes.size()), out);
}

// The encoded issuer Name of a list's signed part.
bool ListIssuer(der::TBytesView toBeSigned, der::TBytesView& issuer) {
  der::TElement tbs, field;
  if (der::ParseSingle(toBeSigned, der::kSequence, tbs) != der::TError::None) return false;
  der::TReader r(tbs);
  r.Optional(der::kInteger, field);  // version
  if (!r.Expect(der::kSequence, field) || !r.Expect(der::kSequence, field)) return false;
  issuer = field.Encoded;
  return true;
}

// The detached signed message whose one signer (the CA, by its issuer and serial) carries the list's
// signature.
bool SignedMessage(const TSignatureAlgorithm& alg, const crt::TCertFields& ca, der::TBytesView signature,
                   Bytes& message) {
  Bytes issuerSerial, serial, signerInfo, digestAlg, signerContent, signedData, inner, content;
  Raw(issuerSerial, ca.Issuer);
  der::AppendHeader(issuerSerial, der::kInteger, ca.Serial.size());
  Raw(issuerSerial, ca.Serial);
  Element(signerContent, der::kInteger, {1});
  Element(signerContent, der::kSequence, issuerSerial);
  if (!AlgorithmId(digestAlg, alg.Digest, alg.NullParameters)) return false;
  Raw(signerContent, digestAlg);
  if (!AlgorithmId(signerContent, alg.Key, alg.NullParameters)) return false;
  der::AppendHeader(signerContent, der::kOctetString, signature.size());
  Raw(signerContent, signature);
  Element(signerInfo, der::kSequence, signerContent);

  Element(signedData, der::kInteger, {1});
  Element(signedData, der::kSet, digestAlg);
  Bytes data;
  if (!Oid(data, "1.2.840.113549.1.7.1")) return false;
  Element(signedData, der::kSequence, data);
  Element(signedData, der::kSet, signerInfo);
  Element(inner, der::kSequence, signedData);
  if (!Oid(content, "1.2.840.113549.1.7.2")) return false;
  Element(content, der::ContextConstructed(0), inner);
  message.clear();
  Element(message, der::kSequence, content);
  return true;
}

}  // namespace

int32_t TMProDLL::CheckCRLSignature(const std::vector<uint8_t>& CRL) {
  Bytes list;
  crt::TSignedContent signedList;
  der::TBytesView issuer;
  if (!ToDer(CRL, list) || crt::DecodeSignedContent(list, signedList) != 0 ||
      !ListIssuer(signedList.ToBeSigned, issuer))
    return kErrCRLSignature;
  const TSignatureAlgorithm* alg = nullptr;
  for (const TSignatureAlgorithm& a : kAlgorithms)
    if (signedList.Algorithm.OID == a.Signature) alg = &a;
  if (!alg) return kErrCRLSignature;

  // The CA certificates: the CA folder's files and those held in memory.
  std::vector<Bytes> cas;
  const TMProSecKeysParams params = GetParams();
  if (!params.CADir.empty()) {
    std::u16string folder = params.CADir;
    while (!folder.empty() && plat::IsPathDelimiter(folder.back())) folder.pop_back();
    std::vector<std::u16string> files;
    for (const char16_t* ext : {u"cer", u"pem"}) fnd::FindFilesByExtension(folder, ext, files, false);
    for (const std::u16string& file : files) {
      Bytes bytes;
      if (fnd::LoadFileToBytes(file, bytes)) cas.push_back(std::move(bytes));
    }
  }
  const void* held = nullptr;
  int32_t heldSize = 0;
  for (int32_t i = 0; CertStoreCA.LockCertificateByIndex(i, held, heldSize); ++i) {
    const auto* bytes = static_cast<const uint8_t*>(held);
    cas.emplace_back(bytes, bytes + heldSize);
    CertStoreCA.UnLockCertificate();
  }

  // The library checks the signer's chain with the CAs of its context: the public part is loaded first.
  int32_t result = 0;
  if (!LockCryptoOperations(false, false, result, NowDateTime())) return result;
  TMProBinding& b = MPro();
  result = kErrCRLSignature;
  try {
    for (const Bytes& candidate : cas) {
      Bytes der;
      crt::TSignedContent signedCert;
      crt::TCertFields fields;
      if (!ToDer(candidate, der) || crt::DecodeSignedContent(der, signedCert) != 0 ||
          crt::DecodeCertFields(signedCert.ToBeSigned, fields) != 0 ||
          fields.Subject.size() != issuer.size() ||
          std::memcmp(fields.Subject.data(), issuer.data(), issuer.size()) != 0)
        continue;
      Bytes message;
      if (!SignedMessage(*alg, fields, signedList.Signature, message)) continue;
      void* ctx = b.FGetSignCTX();
      if (!ctx) continue;
      int32_t status = kErrCRLSignature;
      {
        // Only the signature counts: the CA's own validity and revocation are not this list's.
        fnd::TWriteLock exclusive(MProSettingsLock());
        const uint32_t old = b.FGetCertificateVerifyFlags();
        b.FSetCertificateVerifyFlags(old | mpro::kVerifyNoCertValidity | mpro::kVerifyNoCRLValidity |
                                     mpro::kVerifyNoRevocation);
        try {
          auto length = static_cast<int32_t>(der.size());
          if (b.FAddSigner(ctx, mpro::kCertBuffer, der.data(), &length) == 0) {
            const int32_t checked = b.FCheckBufferSignEx(
                ctx, message.data(), static_cast<int32_t>(message.size()), nullptr, nullptr, 0,
                signedList.ToBeSigned.data(), static_cast<int32_t>(signedList.ToBeSigned.size()));
            status = b.FGetSignatureCount(ctx) > 0 ? b.FGetSignatureStatus(ctx, 0) : checked;
          }
        } catch (...) {
          status = kErrException;
        }
        b.FSetCertificateVerifyFlags(old);
      }
      b.FFreeSignCTX(ctx);
      Log("CheckCRLSignature. Status=" + std::to_string(status));
      if (status == 0) {
        result = 0;
        break;
      }
      result = status;
    }
  } catch (...) {
    result = kErrException;
  }
  UnLockCryptoOperations();
  return result;
}

}  // namespace magnacsp
