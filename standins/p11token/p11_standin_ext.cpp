// The makers' extensions of the token stand-in: certificate requests, detached PKCS#7 signatures and
// their software verification, the hardware-hash switch. Each flavour exports its own names.
#include "standin_core.h"

using namespace p11;
using namespace p11standin;

// =====================================================================================================
// The makers' extensions

namespace {

// The kind of a key object: its curve, and for 256-bit keys its hash parameters.
bool KeyKind(const TObject& key, gost::TKeyKind& kind) {
  // A 512-bit curve always gives Gost2012_512. On the 256-bit curve, hash parameters equal to the
  // DER of the GOST R 34.11-2012 256-bit hash OID give Gost2012_256. Missing or other hash
  // parameters give Gost2001.
  gost::TCurve curve;
  if (!KeyCurve(key, curve)) return false;
  const TBytes* hash = key.Find(CKA_GOSTR3411_PARAMS);
  kind = curve == gost::TCurve::Tc26_512A                           ? gost::TKeyKind::Gost2012_512
         : hash && *hash == p11standin::OidDer("1.2.643.7.1.1.2.2") ? gost::TKeyKind::Gost2012_256
                                                                    : gost::TKeyKind::Gost2001;
  return true;
}

// A buffer of the library, released by the FreeBuffer extension.
CK_RV HandOut(const std::string& bytes, CK_BYTE** out, CK_ULONG* outLen) {
  // Empty output counts as failure and allocates nothing. The buffer comes from new[], so it must
  // be released through FreeBuffer, which uses delete[].
  if (bytes.empty()) return CKR_FUNCTION_FAILED;
  auto* buffer = new CK_BYTE[bytes.size()];
  std::memcpy(buffer, bytes.data(), bytes.size());
  *out = buffer;
  *outLen = static_cast<CK_ULONG>(bytes.size());
  return CKR_OK;
}

// String pairs of the request functions; false for an odd count or a missing string.
bool Pairs(char** items, CK_ULONG count, gost::TNamePairs& pairs) {
  // Items alternate name and value. Example: {"CN","x","O","y"} with count 4 gives two pairs. A
  // count of 3 fails, and a count of 0 with null items gives no pairs. Pairs are appended to what
  // the vector already holds.
  if (count % 2 || (count && !items)) return false;
  for (CK_ULONG i = 0; i < count; i += 2) {
    if (!items[i] || !items[i + 1]) return false;
    pairs.emplace_back(items[i], items[i + 1]);
  }
  return true;
}

// A private key and the public key or certificate object used with it, both of the session's token.
CK_RV SigningObjects(TSession& session, const TToken& token, CK_OBJECT_HANDLE hPrivate,
                     CK_OBJECT_HANDLE hOther, CK_OBJECT_CLASS otherClass, TObject& priv, TObject& other) {
  // The login is checked first. Both objects must exist on the token, have the right class and
  // hold CKA_VALUE. A bad public key reports an invalid key handle, and a bad certificate an
  // invalid object handle.
  if (!LoggedIn(session)) return CKR_USER_NOT_LOGGED_IN;
  if (!FindObject(token, hPrivate, priv) || priv.Number(CKA_CLASS) != CKO_PRIVATE_KEY || !priv.Has(CKA_VALUE))
    return CKR_KEY_HANDLE_INVALID;
  if (!FindObject(token, hOther, other) || other.Number(CKA_CLASS) != otherClass || !other.Has(CKA_VALUE))
    return otherClass == CKO_PUBLIC_KEY ? CKR_KEY_HANDLE_INVALID : CKR_OBJECT_HANDLE_INVALID;
  return CKR_OK;
}

CK_RV CreateCsr(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn, CK_ULONG dnLength,
                CK_BYTE** pCsr, CK_ULONG* pulCsrLength, CK_OBJECT_HANDLE hPrivateKey, char** extensions,
                CK_ULONG extensionsLength, const char* function) {
  // Shared by both flavours' request exports; function names the export in the log.
  return Run(
      function,
      Num("session", hSession) + " " + Num("public", hPublicKey) + " " + Num("private", hPrivateKey) + " " +
          Num("dn", dnLength) + " " + Num("extensions", extensionsLength),
      true, [&]() -> CK_RV {
        TSession* session = nullptr;
        TToken token;
        if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
        gost::TNamePairs subject, exts;
        if (!pCsr || !pulCsrLength || !Pairs(dn, dnLength, subject) ||
            !Pairs(extensions, extensionsLength, exts))
          return CKR_ARGUMENTS_BAD;
        std::string keyUsage;
        // keyUsage is the only extension accepted, and any other name fails the call. If it is
        // given twice, the last value wins.
        for (const auto& [name, value] : exts) {
          if (name != "keyUsage") return CKR_ARGUMENTS_BAD;
          keyUsage = value;
        }
        TObject priv, pub;
        if (CK_RV rv = SigningObjects(*session, token, hPrivateKey, hPublicKey, CKO_PUBLIC_KEY, priv, pub))
          return rv;
        gost::TKeyKind kind;
        if (!KeyKind(priv, kind)) return CKR_KEY_TYPE_INCONSISTENT;
        // The private value is copied and the copy is wiped once the request is built.
        TBytes secret = *priv.Find(CKA_VALUE);
        const TBytes request = gost::CreateRequest(kind, subject, keyUsage, *pub.Find(CKA_VALUE), secret);
        gost::Wipe(secret);
        // An empty request from CreateRequest is reported as bad arguments.
        if (request.empty()) return CKR_ARGUMENTS_BAD;
#if defined(STANDIN_FLAVOUR_RT)
        // The RT flavour hands out the DER request bytes.
        return HandOut(std::string(request.begin(), request.end()), pCsr, pulCsrLength);
#else
               // The other flavours hand out PEM text labelled CERTIFICATE REQUEST.
               return HandOut(gost::Pem(request, "CERTIFICATE REQUEST"), pCsr, pulCsrLength);
#endif
      });
}

CK_RV FreeBuffer(CK_BYTE* buffer, const char* function) {
  return Run(function, "", false, [&]() -> CK_RV {
    // This pairs with the new[] in HandOut. delete[] on a null pointer does nothing.
    delete[] buffer;
    return CKR_OK;
  });
}

// Signs detached with the certificate's value and the private key. The flags are only logged. The
// envelope goes through HandOut, so an empty result gives CKR_FUNCTION_FAILED.
[[maybe_unused]] CK_RV Pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                 CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope, CK_ULONG* pEnvelopeLength,
                                 CK_OBJECT_HANDLE hPrivKey, CK_ULONG flags, const char* function) {
  return Run(function,
             Num("session", hSession) + " " + Num("length", ulDataLength) + " " + Num("certificate", hCert) +
                 " " + Num("private", hPrivKey) + " " + Hex("flags", flags),
             true, [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if ((!pData && ulDataLength) || !ppEnvelope || !pEnvelopeLength) return CKR_ARGUMENTS_BAD;
               TObject priv, cert;
               if (CK_RV rv = SigningObjects(*session, token, hPrivKey, hCert, CKO_CERTIFICATE, priv, cert))
                 return rv;
               gost::TKeyKind kind;
               if (!KeyKind(priv, kind)) return CKR_KEY_TYPE_INCONSISTENT;
               // The private value is copied and the copy is wiped after signing.
               TBytes secret = *priv.Find(CKA_VALUE);
               const TBytes message =
                   gost::SignDetached(kind, *cert.Find(CKA_VALUE), secret, pData, ulDataLength);
               gost::Wipe(secret);
               return HandOut(std::string(message.begin(), message.end()), ppEnvelope, pEnvelopeLength);
             });
}

}  // namespace

#if defined(STANDIN_FLAVOUR_RT)
P11_EXPORT CK_RV P11_CALL C_EX_CreateCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                         CK_ULONG dnLength, CK_BYTE** pCsr, CK_ULONG* pulCsrLength,
                                         CK_OBJECT_HANDLE hPrivateKey, char** attributes,
                                         CK_ULONG attributesLength, char** extensions,
                                         CK_ULONG extensionsLength) {
  (void)attributes;
  (void)attributesLength;
  // The attributes argument is ignored; only the subject and extensions reach the request.
  return CreateCsr(hSession, hPublicKey, dn, dnLength, pCsr, pulCsrLength, hPrivateKey, extensions,
                   extensionsLength, "C_EX_CreateCSR");
}
// Releases buffers handed out by C_EX_CreateCSR and C_EX_PKCS7Sign.
P11_EXPORT CK_RV P11_CALL C_EX_FreeBuffer(CK_BYTE* pBuffer) { return FreeBuffer(pBuffer, "C_EX_FreeBuffer"); }
P11_EXPORT CK_RV P11_CALL C_EX_PKCS7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                         CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope,
                                         CK_ULONG* pEnvelopeLength, CK_OBJECT_HANDLE hPrivKey,
                                         CK_OBJECT_HANDLE* phCertificates, CK_ULONG ulCertificatesLength,
                                         CK_ULONG flags) {
  (void)phCertificates;
  (void)ulCertificatesLength;
  // The extra certificate handles are ignored, and only the signer's certificate is used.
  return Pkcs7Sign(hSession, pData, ulDataLength, hCert, ppEnvelope, pEnvelopeLength, hPrivKey, flags,
                   "C_EX_PKCS7Sign");
}
#else
P11_EXPORT CK_RV P11_CALL createCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                    CK_ULONG dnLength, CK_BYTE** pCsr, CK_ULONG* pulCsrLength,
                                    CK_OBJECT_HANDLE hPrivateKey, char** attributes,
                                    CK_ULONG attributesLength, char** extensions, CK_ULONG extensionsLength) {
  (void)attributes;
  (void)attributesLength;
  return CreateCsr(hSession, hPublicKey, dn, dnLength, pCsr, pulCsrLength, hPrivateKey, extensions,
                   extensionsLength, "createCSR");
}
// Releases buffers handed out by createCSR and pkcs7Sign.
P11_EXPORT CK_RV P11_CALL freeBuffer(CK_BYTE* pBuffer) { return FreeBuffer(pBuffer, "freeBuffer"); }
#if !defined(STANDIN_OMIT_pkcs7Sign)
P11_EXPORT CK_RV P11_CALL pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                    CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope, CK_ULONG* pEnvelopeLength,
                                    CK_OBJECT_HANDLE hPrivKey, CK_OBJECT_HANDLE* phCertificates,
                                    CK_ULONG ulCertificatesLength, CK_ULONG flags) {
  (void)phCertificates;
  (void)ulCertificatesLength;
  return Pkcs7Sign(hSession, pData, ulDataLength, hCert, ppEnvelope, pEnvelopeLength, hPrivKey, flags,
                   "pkcs7Sign");
}
#endif
// Software verification: needs no C_Initialize and checks no certificate path.
P11_EXPORT CK_RV P11_CALL pkcs7Verify(CK_BYTE* pEnvelope, CK_ULONG ulEnvelopeLength, CK_BYTE* pData,
                                      CK_ULONG ulDataLength) {
  // The data is passed separately because the envelope is detached and holds only the signature.
  return Run("pkcs7Verify", Num("length", ulEnvelopeLength) + " " + Num("data", ulDataLength), false,
             [&]() -> CK_RV {
               if ((!pEnvelope && ulEnvelopeLength) || (!pData && ulDataLength)) return CKR_ARGUMENTS_BAD;
               return gost::VerifyDetached(pEnvelope, ulEnvelopeLength, pData, ulDataLength)
                          ? CKR_OK
                          : CKR_SIGNATURE_INVALID;
             });
}
P11_EXPORT CK_RV P11_CALL useHardwareHash(CK_BBOOL flag) {
  return Run("useHardwareHash", Num("flag", flag), false, [&]() -> CK_RV {
    // Any nonzero flag counts as true, and the value is stored in the shared State.
    State().HardwareHash = flag != 0;
    return CKR_OK;
  });
}
#endif

// The exports must keep the bound signatures.
#define P11_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), p11::T##fn>, #fn);
#if defined(STANDIN_FLAVOUR_RT)
// In the RT flavour the macro checks the C_EX_ exports against their own types.
P11_CHECK_SIGNATURE(C_EX_CreateCSR)
P11_CHECK_SIGNATURE(C_EX_FreeBuffer)
P11_CHECK_SIGNATURE(C_EX_PKCS7Sign)
#else
static_assert(std::is_same_v<decltype(&createCSR), p11::TC_EX_CreateCSR>);
// The JC exports are checked against the C_EX_ types, so createCSR and freeBuffer must keep the
// same signatures as C_EX_CreateCSR and C_EX_FreeBuffer.
static_assert(std::is_same_v<decltype(&freeBuffer), p11::TC_EX_FreeBuffer>);
static_assert(std::is_same_v<decltype(&pkcs7Verify), p11::TC_pkcs7Verify>);
static_assert(std::is_same_v<decltype(&useHardwareHash), p11::TC_useHardwareHash>);
#endif
#undef P11_CHECK_SIGNATURE
