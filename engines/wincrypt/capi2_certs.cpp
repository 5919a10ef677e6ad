// TCryptoAPI20_DLL: certificate contexts, the wrapper's reports, UIDs, container names, digests, names
// and OID registration. Certificates are taken in by CryptoAPI (its context is what the provider calls
// need) and read by the portable parser (Wine's crypt32 lacks several of the structures); requests are
// read by the portable parser alone.
#include <cstring>
#include <memory>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_h.h"
#include "capi_codec.h"
#include "capi_codes.h"
#include "capi_reports.h"

namespace capi {

namespace {

// Certificates are created and names converted with both the X.509 and the PKCS#7 encoding flags.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// to_string yields only ASCII digits and '-', so widening each byte to char16_t gives exact text,
// for example -15 gives u"-15".
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Frees through the wrapper's bound CertFreeCertificateContext, so a holder must not outlive the
// wrapper it points to.
struct TContextFree {
  TCryptoAPI20_DLL* Wrapper;
  void operator()(PCCERT_CONTEXT c) const {
    if (c) Wrapper->F.FCertFreeCertificateContext(c);
  }
};
using TContextHolder = std::unique_ptr<const CERT_CONTEXT, TContextFree>;

// The portable view of a CryptoAPI certificate context.
int32_t Parse(PCCERT_CONTEXT Context, crt::TCertContext& Cert) {
  // Only the context's encoded DER is parsed. A nonzero parser code is logged and returned as the
  // result.
  const TBytesView bytes(Context->pbCertEncoded, Context->cbCertEncoded);
  if (uint32_t rc = crt::CreateCertContext(bytes, Cert))
    return crt::LogErrorCode(rc, u"FCreateCertContextByBuffer - UserCert = Nil");
  return 0;
}

// Gives the report builders the callbacks they need from the wrapper. A callback that needs a
// CryptoAPI context recreates one from Cert.Encoded and frees it on return.
class TWrapperServices : public TReportServices {
 public:
  explicit TWrapperServices(TCryptoAPI20_DLL& Wrapper) : FWrapper(Wrapper) {}
  PCCERT_CONTEXT Context(const crt::TCertContext& Cert) {
    return FWrapper.F.FCertCreateCertificateContext(kEncoding, Cert.Encoded.data(),
                                                    static_cast<DWORD>(Cert.Encoded.size()));
  }
  uint32_t ReportProviderType() const override { return FWrapper.ProviderType(); }
  // Hashes Der with SHA-1, named by its OID, using output type 2 into a 40-byte buffer. Hex takes
  // as many bytes as size holds after the call.
  bool Thumbprint(TBytesView Der, std::string& Hex) override {
    char out[40];
    int32_t size = sizeof out;
    if (FWrapper.HashData(Der.data(), static_cast<uint32_t>(Der.size()), "1.3.14.3.2.26", 2, out, size) != 0)
      return false;
    Hex.assign(out, static_cast<std::size_t>(size));
    return true;
  }
  std::u16string PublicKeyParam(const crt::TPublicKeyInfo& Key) override {
    return FWrapper.GetPublicKeyParamLine(Key);
  }
  bool ContainerName(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                     std::u16string& Name) override {
    // Each call makes a fresh context from the encoded certificate. If creation fails the holder
    // is null and the result is false.
    TContextHolder context(Context(Cert), TContextFree{&FWrapper});
    return context && FWrapper.GetContainerNameFromCert(context.get(), Ids, Name) == 0;
  }
  // Returns false only when no context could be made. A failed verification still returns true,
  // with its code in Code.
  bool VerifyCertificate(const crt::TCertContext& Cert, int32_t& Code) override {
    TContextHolder context(Context(Cert), TContextFree{&FWrapper});
    if (!context) return false;
    Code = FWrapper.VerifyCertWithLocalStore(context.get());
    return true;
  }

 private:
  TCryptoAPI20_DLL& FWrapper;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Certificate contexts

int32_t TCryptoAPI20_DLL::FCreateCertContextByBuffer(const void* Data, uint32_t Size,
                                                     PCCERT_CONTEXT& Context) {
  // Context is reset first, so a caller sees null on every failure path.
  Context = nullptr;
  // Null or empty data skips the DER attempt and falls through to the PEM path, which rejects it
  // with 15.
  if (Data != nullptr && Size != 0)
    Context = F.FCertCreateCertificateContext(kEncoding, static_cast<const BYTE*>(Data), Size);
  if (Context) return 0;
  // The DER failure is only logged. The input is then tried as PEM or Base64 text, and that
  // attempt's code is the result.
  GetLastErrorOr(u"FCreateCertContextByBuffer - UserCert = Nil", kCapiZeroLastError);
  const int32_t result = FCreateCertContextByBase64Buffer(Data, Size, Context);
  fnd::DebugLog(u"FCreateCertContextByBuffer - FCreateCertContextByBase64Buffer Result=" + Decimal(result));
  return result;
}

int32_t TCryptoAPI20_DLL::FCreateCertContextByBase64Buffer(const void* Data, uint32_t Size,
                                                           PCCERT_CONTEXT& Context) {
  Context = nullptr;
  std::vector<uint8_t> bin;
  // A size above INT32_MAX is rejected because the PEM decoder takes an int32 size. Every
  // rejection here returns 15.
  if (Data == nullptr || Size == 0 || Size > static_cast<uint32_t>(INT32_MAX) ||
      !fnd::PEMToBinary(Data, static_cast<int32_t>(Size), bin)) {
    fnd::DebugLog(u"FCreateCertContextByBase64Buffer - Error decode buffer");
    return 15;
  }
  Context = F.FCertCreateCertificateContext(kEncoding, bin.data(), static_cast<DWORD>(bin.size()));
  if (Context) return 0;
  return GetLastErrorOr(u"FCreateCertContextByBase64Buffer - CertCreateCertificateContext = Nil",
                        kCapiZeroLastError);
}

// ---------------------------------------------------------------------------------------------------
// Reports

int32_t TCryptoAPI20_DLL::GetPublicKeyReportHeaderByContext(const TPubKeyIdentifiers& PubKeyIdent,
                                                            PCCERT_CONTEXT Context, std::u16string& aReport) {
  // The context belongs to the caller and is not freed here.
  crt::TCertContext cert;
  if (int32_t rc = Parse(Context, cert)) return rc;
  TWrapperServices services(*this);
  return CertReportHeaderByContext(cert, PubKeyIdent, services, aReport);
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReportHeaderByCertBuffer(const TPubKeyIdentifiers& PubKeyIdent,
                                                               const void* CertBuffer,
                                                               uint32_t CertBufferSize,
                                                               std::u16string& aReport) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuffer, CertBufferSize, raw)) return rc;
  // Frees the context made from the buffer on every return after this point.
  TContextHolder context(raw, TContextFree{this});
  crt::TCertContext cert;
  // Parsing uses the context's DER, so PEM input is reported from its decoded bytes.
  if (int32_t rc = Parse(raw, cert)) return rc;
  TWrapperServices services(*this);
  // The buffer form uses CertReportHeader, while the context form above uses
  // CertReportHeaderByContext.
  return CertReportHeader(cert, PubKeyIdent, services, aReport);
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReportByContext(PCCERT_CONTEXT Context, std::u16string& aReport) {
  crt::TCertContext cert;
  if (int32_t rc = Parse(Context, cert)) return rc;
  TWrapperServices services(*this);
  return CertReportBody(cert, services, aReport);
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReportByCertBuffer(const void* CertBuffer, uint32_t CertBufferSize,
                                                         bool& bCert, std::u16string& aReport) {
  // bCert starts false and turns true once a context exists, even if building the report later
  // fails. It thus tells the caller the input was a certificate.
  bCert = false;
  PCCERT_CONTEXT raw = nullptr;
  int32_t result = FCreateCertContextByBuffer(CertBuffer, CertBufferSize, raw);
  fnd::DebugLog(u"GetPublicKeyReportByCertBuffer - FCreateCertContextByBuffer Result=" + Decimal(result));
  if (result != 0) return result;
  TContextHolder context(raw, TContextFree{this});
  bCert = true;
  result = GetPublicKeyReportByContext(raw, aReport);
  fnd::DebugLog(u"GetPublicKeyReportByCertBuffer - GetPublicKeyReportByContext Result=" + Decimal(result));
  return result;
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReportHeaderByRequestBuffer(const void* RequestBuffer,
                                                                  uint32_t RequestBufferSize,
                                                                  std::u16string& aReport) {
  // Requests are decoded by the portable parser only. The header is appended only on success, and
  // the decode code is returned either way.
  if (RequestBuffer == nullptr || RequestBufferSize == 0) return kCapiNilPointer;
  crt::TCertRequest request;
  const int32_t rc =
      DecodeRequestBuffer(TBytesView(static_cast<const uint8_t*>(RequestBuffer), RequestBufferSize), request);
  if (rc == 0) RequestReportHeader(request, aReport);
  return rc;
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReportByRequestBuffer(const void* RequestBuffer,
                                                            uint32_t RequestBufferSize, bool& bReq,
                                                            std::u16string& aReport) {
  // bReq follows the same rule as bCert. After a successful decode the result is 0 whatever the
  // body builder does.
  bReq = false;
  if (RequestBuffer == nullptr || RequestBufferSize == 0) return kCapiNilPointer;
  crt::TCertRequest request;
  const int32_t rc =
      DecodeRequestBuffer(TBytesView(static_cast<const uint8_t*>(RequestBuffer), RequestBufferSize), request);
  if (rc != 0) return rc;
  bReq = true;
  TWrapperServices services(*this);
  RequestReportBody(request, services, aReport);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// UIDs and container names

int32_t TCryptoAPI20_DLL::GetUIDFromReqFile(const std::u16string& aReqFile, std::u16string_view aUIDLocation,
                                            std::u16string& UID) {
  crt::TCertRequest request;
  // Starts at kRequestBlockSize and is passed in and out to the request reader.
  int32_t size = kRequestBlockSize;
  if (int32_t rc = GetCertificateRequestFromFile(aReqFile, request, size)) return rc;
  UID = RequestUIDByLocation(request.Info, aUIDLocation);
  return 0;
}

int32_t TCryptoAPI20_DLL::GetUIDFromReqBuffer(const void* aReqBuf, uint32_t aReqSize,
                                              std::u16string_view aUIDLocation, std::u16string& UID) {
  // Null or empty input returns kCapiNilPointer before any decoding.
  if (aReqBuf == nullptr || aReqSize == 0) return kCapiNilPointer;
  crt::TCertRequest request;
  int32_t size = kRequestBlockSize;
  if (int32_t rc =
          GetCertificateRequest(TBytesView(static_cast<const uint8_t*>(aReqBuf), aReqSize), request, size))
    return rc;
  UID = RequestUIDByLocation(request.Info, aUIDLocation);
  return 0;
}

// A parse failure returns an empty string, which a caller cannot tell apart from an empty UID.
std::u16string TCryptoAPI20_DLL::GetUIDFromCertContext(PCCERT_CONTEXT Context, std::u16string_view Location) {
  crt::TCertContext cert;
  if (Parse(Context, cert) != 0) return {};
  return CertUIDByLocation(cert.Info, Location);
}

// Draws 16 random bytes from the wrapper's provider handle and turns them into the name.
int32_t TCryptoAPI20_DLL::GetRandom16ContainerName(std::u16string& Name) {
  uint8_t bytes[16] = {};
  if (!F.FCryptGenRandom(FProviderHandle, sizeof bytes, bytes))
    return GetLastErrorOr(u"GetRandom16ContainerName - FCryptGenRandom", kCapiZeroLastError);
  Name = Random16NameFromBytes(bytes);
  return 0;
}

// These context methods parse the certificate's DER, then hand the parsed info to the capi
// functions of the same names.
int32_t TCryptoAPI20_DLL::GetKeyContainerNameStr(PCCERT_CONTEXT Context, std::u16string& Name) {
  crt::TCertContext cert;
  if (int32_t rc = Parse(Context, cert)) return rc;
  return capi::GetKeyContainerNameStr(cert.Info, Name);
}

// Returns an empty name when parsing fails.
std::u16string TCryptoAPI20_DLL::GetContainerNameFromKeyId(PCCERT_CONTEXT Context) {
  crt::TCertContext cert;
  return Parse(Context, cert) == 0 ? capi::GetContainerNameFromKeyId(cert.Info) : std::u16string();
}

std::string TCryptoAPI20_DLL::GetContainerNameFromExtension(PCCERT_CONTEXT Context) {
  crt::TCertContext cert;
  return Parse(Context, cert) == 0 ? capi::GetContainerNameFromExtension(cert.Info) : std::string();
}

int32_t TCryptoAPI20_DLL::GetContainerNameFromDirectoryName(PCCERT_CONTEXT Context, std::u16string& Name) {
  // Name is cleared first, so any failure leaves it empty.
  Name.clear();
  crt::TCertContext cert;
  if (int32_t rc = Parse(Context, cert)) return rc;
  return capi::GetContainerNameFromDirectoryName(cert.Info, Name);
}

int32_t TCryptoAPI20_DLL::EncodeAuthorityKeyId(PCCERT_CONTEXT Context, void* Buffer, int32_t& Size) {
  crt::TCertContext cert;
  if (int32_t rc = Parse(Context, cert)) return rc;
  // The authority key identifier is encoded from the parsed info and copied out by size.
  return CopyBySize(capi::EncodeAuthorityKeyId(cert.Info), Buffer, Size);
}

// ---------------------------------------------------------------------------------------------------
// Digests

int32_t TCryptoAPI20_DLL::HashData(const void* aBuffer, uint32_t aBufSize, std::string_view aHashAlgorithm,
                                   int32_t aOutType, void* aHashBuffer, int32_t& aHashSize) {
  // An empty algorithm returns 10, checked before the buffer; null or empty data returns
  // kCapiNilPointer.
  if (aHashAlgorithm.empty()) return 10;
  if (aBuffer == nullptr || aBufSize == 0) return kCapiNilPointer;
  // The OID goes into a zero-filled 65-byte buffer, at most 64 characters, so it stays terminated.
  // A longer OID is cut.
  char oid[65] = {};
  std::memcpy(oid, aHashAlgorithm.data(), std::min<std::size_t>(aHashAlgorithm.size(), 64));
  CRYPT_HASH_MESSAGE_PARA para = {};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  // The hash is computed on the wrapper's provider handle.
  para.hCryptProv = FProviderHandle;
  para.HashAlgorithm.pszObjId = oid;
  const BYTE* parts[1] = {static_cast<const BYTE*>(aBuffer)};
  DWORD sizes[1] = {aBufSize};
  // Wine computes nothing unless the size of the hashed message is asked for too.
  DWORD hashed = 0, length = 0;
  if (!F.FCryptHashMessage(&para, TRUE, 1, parts, sizes, nullptr, &hashed, nullptr, &length))
    return GetLastErrorOr(u"HashData - FCryptHashMessage (1)", kCapiZeroLastError);
  std::vector<BYTE> digest(length);
  // hashed is reset so the second call starts from the same state as the first.
  hashed = 0;
  if (!F.FCryptHashMessage(&para, TRUE, 1, parts, sizes, nullptr, &hashed, digest.data(), &length))
    return GetLastErrorOr(u"HashData - FCryptHashMessage (2)", kCapiZeroLastError);
  digest.resize(length);
  std::string out;
  // The digest is converted according to aOutType. A conversion failure is reported as
  // kCapiTooSmall.
  if (!HashOutput(digest, aOutType, out)) return kCapiTooSmall;
  return CopyBySize(TBytesView(reinterpret_cast<const uint8_t*>(out.data()), out.size()), aHashBuffer,
                    aHashSize);
}

std::u16string TCryptoAPI20_DLL::GetPublicKeyParamLine(const crt::TPublicKeyInfo& Key) {
  // Only Avest provider types with CryptImportPublicKeyInfo bound get a line; otherwise the result
  // is empty.
  if (!IsAvestProviderType(FProviderType) || !F.FCryptImportPublicKeyInfo) return {};
  HCRYPTPROV prov = 0;
  // A temporary verify-only context, released before returning on every path after this.
  if (!F.FCryptAcquireContext(&prov, nullptr, reinterpret_cast<const wchar_t*>(FProviderName.c_str()),
                              FProviderType, CRYPT_VERIFYCONTEXT))
    return {};
  std::u16string line;
  // The OID is copied because pszObjId needs a non-const char pointer.
  std::string oid = Key.Algorithm.OID;
  CERT_PUBLIC_KEY_INFO info = {};
  info.Algorithm.pszObjId = oid.data();
  info.Algorithm.Parameters.cbData = static_cast<DWORD>(Key.Algorithm.Parameters.size());
  // These pointers point into Key's own vectors, so Key must stay alive and unchanged during the
  // import.
  info.Algorithm.Parameters.pbData = const_cast<BYTE*>(Key.Algorithm.Parameters.data());
  info.PublicKey.cbData = static_cast<DWORD>(Key.Bits.size());
  info.PublicKey.pbData = const_cast<BYTE*>(Key.Bits.data());
  HCRYPTKEY key = 0;
  if (F.FCryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &info, &key)) {
    DWORD size = 0;
    // Key parameter 1001 is read as text: first a size query, then the fill. A zero size gives no
    // line.
    if (F.FCryptGetKeyParam(key, 1001, nullptr, &size, 0) && size != 0) {
      std::vector<BYTE> value(size);
      if (F.FCryptGetKeyParam(key, 1001, value.data(), &size, 0)) {
        const auto* text = reinterpret_cast<const char*>(value.data());
        const std::string_view bytes(text, std::min<std::size_t>(size, value.size()));
        // The text is cut at the first NUL and converted from ANSI, so bytes "ABC\0" give
        // u"PkeyParam=ABC".
        line = u"PkeyParam=" + plat::AnsiToUtf16(bytes.substr(0, bytes.find('\0')));
      }
    }
    F.FCryptDestroyKey(key);
  }
  F.FCryptReleaseContext(prov, 0);
  return line;
}

// ---------------------------------------------------------------------------------------------------
// Key-generation parameters, DER and algorithm of a certificate buffer

int32_t TCryptoAPI20_DLL::GetCertKeyGenParams(const void* CertBuf, int32_t CertLen,
                                              const std::vector<std::u16string>& ParamNames,
                                              const TPubKeyIdentifiers& Identifier, std::string& sInfo) {
  // The length must be positive; zero or negative returns kCapiBadParams.
  if (CertBuf == nullptr || CertLen <= 0) return kCapiBadParams;
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuf, static_cast<uint32_t>(CertLen), raw)) return rc;
  TContextHolder context(raw, TContextFree{this});
  // The subject is the raw DER name blob from CryptoAPI's decoded certificate info.
  const TBytesView subject(raw->pCertInfo->Subject.pbData, raw->pCertInfo->Subject.cbData);
  // Restamping applies only when the UID location is the common name OID 2.5.4.3.
  const bool restamp = Identifier.aUIDLocation == u"2.5.4.3";
  // The stamp MakeTimeStampedName appends: a blank and "(dd-mm-yyyy hh-mm-ss)" of the local time.
  const std::u16string stamp = restamp ? fnd::MakeTimeStampedName(u"X").substr(1) : std::u16string();
  return KeyGenParamLines(subject, ParamNames, restamp, stamp, sInfo);
}

int32_t TCryptoAPI20_DLL::GetDerCertificateByBuffer(const void* CertBuffer, uint32_t CertBufferSize,
                                                    int32_t& DerBufferSize, void* DerBuffer) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuffer, CertBufferSize, raw)) return rc;
  TContextHolder context(raw, TContextFree{this});
  // Returns the context's DER, so PEM input comes back decoded.
  return CopyBySize(TBytesView(raw->pbCertEncoded, raw->cbCertEncoded), DerBuffer, DerBufferSize);
}

int32_t TCryptoAPI20_DLL::GetPKeyAlgOIDByCert(const void* CertBuff, uint32_t CertSize,
                                              std::string& PKeyAlgOID) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuff, CertSize, raw)) return rc;
  TContextHolder context(raw, TContextFree{this});
  // A null algorithm OID gives an empty string.
  const char* oid = raw->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  PKeyAlgOID = oid ? oid : "";
  return 0;
}

// Cert must be non-null; it is used without a check.
void TCryptoAPI20_DLL::CertToPEMText(PCCERT_CONTEXT Cert, std::string& Text) {
  Text = PEMText(TBytesView(Cert->pbCertEncoded, Cert->cbCertEncoded), "CERTIFICATE");
}

// CRL must be non-null; it is used without a check.
void TCryptoAPI20_DLL::CRLToPEMText(PCCRL_CONTEXT CRL, std::string& Text) {
  Text = PEMText(TBytesView(CRL->pbCrlEncoded, CRL->cbCrlEncoded), "X509 CRL");
}

// ---------------------------------------------------------------------------------------------------
// Names and OID registration

namespace {

// Shared by the issuer and subject getters. With null aData it only reports the size. A buffer
// smaller than the name gets the needed size and kCapiTooSmall. Otherwise the whole name is
// written. The size n from CertNameToStr counts the terminating NUL: for "CN=A", n is 5, and a
// size of 4 is refused.
int32_t NameOfCertificate(TCryptoAPI20_DLL& W, bool Issuer, DWORD dwStrType, const void* CertBuffer,
                          uint32_t CertBufferSize, char16_t* aData, int32_t& aDataSize) {
  const std::u16string op = Issuer ? u"GetCertIssuerName" : u"GetCertName";
  // CertNameToStr is optional, so it is tested before any context is made.
  if (!W.F.FCertNameToStr) return kCapiMissingEntries;
  PCCERT_CONTEXT raw = nullptr;
  const int32_t rc = W.FCreateCertContextByBuffer(CertBuffer, CertBufferSize, raw);
  fnd::DebugLog(op + u" - FCreateCertContextByBuffer Result=" + Decimal(rc));
  if (rc != 0) return rc;
  TContextHolder context(raw, TContextFree{&W});
  CERT_NAME_BLOB* name = Issuer ? &raw->pCertInfo->Issuer : &raw->pCertInfo->Subject;
  const DWORD n = W.F.FCertNameToStr(kEncoding, name, dwStrType, nullptr, 0);
  fnd::DebugLog(op + u" - DataSize=" + Decimal(n));
  if (aData == nullptr) {
    aDataSize = static_cast<int32_t>(n);
    return 0;
  }
  if (aDataSize < static_cast<int32_t>(n)) {
    // Nothing is written into a buffer that cannot hold the whole name.
    aDataSize = static_cast<int32_t>(n);
    return kCapiTooSmall;
  }
  W.F.FCertNameToStr(kEncoding, name, dwStrType, reinterpret_cast<wchar_t*>(aData), n);
  aDataSize = static_cast<int32_t>(n);
  // Logs n-1 characters so the terminating NUL is left out.
  if (n != 0) fnd::DebugLog(op + u" - Data=" + std::u16string(aData, n - 1));
  return 0;
}

}  // namespace

int32_t TCryptoAPI20_DLL::GetCertIssuerName(DWORD dwStrType, const void* CertBuffer, uint32_t CertBufferSize,
                                            char16_t* aData, int32_t& aDataSize) {
  return NameOfCertificate(*this, true, dwStrType, CertBuffer, CertBufferSize, aData, aDataSize);
}

int32_t TCryptoAPI20_DLL::GetCertName(DWORD dwStrType, const void* CertBuffer, uint32_t CertBufferSize,
                                      char16_t* aData, int32_t& aDataSize) {
  return NameOfCertificate(*this, false, dwStrType, CertBuffer, CertBufferSize, aData, aDataSize);
}

// The blob is copied because the API takes a non-const pointer. The text gets n+1 characters and
// is trimmed at the first NUL; a zero size gives an empty result.
std::u16string TCryptoAPI20_DLL::GetCertNameBySubject(DWORD dwStrType, const CERT_NAME_BLOB& Subject) {
  if (!F.FCertNameToStr) return {};
  CERT_NAME_BLOB name = Subject;
  const DWORD n = F.FCertNameToStr(kEncoding, &name, dwStrType, nullptr, 0);
  if (n == 0) return {};
  fnd::DebugLog(u"GetCertNameBySubject - DataSize=" + Decimal(n));
  std::u16string text(n + 1, u'\0');
  F.FCertNameToStr(kEncoding, &name, dwStrType, reinterpret_cast<wchar_t*>(text.data()), n + 1);
  text.resize(text.find(u'\0'));
  fnd::DebugLog(u"GetCertNameBySubject - Data=" + text);
  return text;
}

// Copies the OID and name so their pointers stay valid during the call. It registers the OID in
// the enhanced key usage group with flags 0.
int32_t TCryptoAPI20_DLL::RegisterOIDInfo(const TCapiOIDinfo& OIDInfo) {
  std::string oid = OIDInfo.aOID;
  std::u16string name = OIDInfo.aOID_name;
  // The record of the current systems, with the two algorithm names at its end: its size is checked.
  struct TOIDInfoRecord {
    CRYPT_OID_INFO Info;
    LPCWSTR pwszCNGAlgid;
    LPCWSTR pwszCNGExtraAlgid;
  } record = {};
#if defined(_WIN32) && !defined(_WIN64)
  static_assert(sizeof(TOIDInfoRecord) == 36);
#endif
  CRYPT_OID_INFO& info = record.Info;
  // cbSize is the whole record's size, so the two trailing algorithm-name pointers count as
  // present and are zero.
  info.cbSize = sizeof record;
  info.pszOID = oid.c_str();
  info.pwszName = reinterpret_cast<const wchar_t*>(name.c_str());
  info.dwGroupId = CRYPT_ENHKEY_USAGE_OID_GROUP_ID;
  if (F.FCryptRegisterOIDInfo(&info, 0)) return 0;
  return GetLastErrorOr(u"RegisterOIDInfo - FCryptRegisterOIDInfo ", kCapiZeroLastError);
}

// The key spec depends on both the provider type and the algorithm OID.
uint32_t TCryptoAPI20_DLL::GetKeySpecByAlgOID(std::string_view PKeyAlgOID) const {
  return capi::GetKeySpecByAlgOID(FProviderType, PKeyAlgOID);
}

}  // namespace capi
