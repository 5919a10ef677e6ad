// The CryptoAPI wrapper's certificate and request reports: lines of a key, "=", a value and CR LF, in the
// shared report format with the lines only this engine writes (its name lines, certificate policies,
// the card and validity lines of Avest providers). Plain C++ over the portable certificate parser; what
// needs the provider (thumbprints, key parameters, container names, chain checks) is asked of the
// TReportServices the wrapper supplies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capi_codec.h"
#include "capi_records.h"
#include "crtinfo.h"

namespace capi {

// The decoded size of a request the wrapper accepts.
inline constexpr int32_t kRequestBlockSize = 6200;

class TReportServices {
 public:
  virtual ~TReportServices() = default;
  // The wrapper's provider type (25 adds certificate policies, 420-423 the Avest lines).
  virtual uint32_t ReportProviderType() const = 0;
  // The SHA-1 digest of the certificate as 40 upper-case hex characters; false when hashing failed.
  virtual bool Thumbprint(TBytesView Der, std::string& Hex) = 0;
  // Avest providers: the key parameter of a public key read through the provider; empty otherwise.
  virtual std::u16string PublicKeyParam(const crt::TPublicKeyInfo& Key) {
    (void)Key;
    return {};
  }
  // The key container name the certificate gives under the locations; false when there is none.
  virtual bool ContainerName(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                             std::u16string& Name) {
    (void)Cert, (void)Ids, (void)Name;
    return false;
  }
  // The chain check of the certificate; false when the wrapper cannot check.
  virtual bool VerifyCertificate(const crt::TCertContext& Cert, int32_t& Code) {
    (void)Cert, (void)Code;
    return false;
  }
};

// Sets the certificate helpers' codes to the engine's (absent 4, too small 5), once per process.
void UseCapiCertInfoCodes();

// The wrapper's name lines: only present attributes, every occurrence in name order, 17 keys.
void WrapperNameToText(TBytesView Name, std::u16string_view Prefix, std::u16string& Text);
// The authority key identifier lines of an encoded extension value, each key after Prefix.
void AuthorityKeyIdValueLines(TBytesView Value, std::u16string_view Prefix, std::u16string& Text);
// Certificate policies (2.5.29.32): 0, or 4 when absent or without policies.
int32_t GetCertPolicies(const crt::TCertFields& Info, std::u16string& Text);
// Avest report readers; each clears Text first.
void GetCertCardText(const crt::TCertFields& Info, std::u16string& Text);
void GetRequestCardText(const crt::TRequestFields& Info, std::u16string& Text);
void GetCertPeriodLines(const crt::TCertFields& Info, std::string_view ExtOID, std::u16string_view Prefix,
                        std::u16string& Text);
void GetRequestPeriodLines(const crt::TRequestFields& Info, std::string_view ExtOID,
                           std::u16string_view Prefix, std::u16string& Text);
// The "CheckMsg=" text of a chain-check code.
std::u16string CheckMessageText(int32_t Code);

// Certificates: DER, then Base64 or PEM text. 0, 15 (text that does not decode) or the parser's code.
int32_t DecodeCertificateBuffer(const void* Data, int32_t Size, crt::TCertContext& Context);
// Requests: PKCS#10, then CMC (85 without a tagged request); a decoded size above InfoSize gives 5.
int32_t GetCertificateRequest(TBytesView Data, crt::TCertRequest& Info, int32_t& InfoSize);
// PEMToBinary first: 15 when that fails.
int32_t GetCertificateRequestFromBase64(TBytesView Data, crt::TCertRequest& Info, int32_t& InfoSize);
// DER then text, into the 6200-byte block.
int32_t DecodeRequestBuffer(TBytesView Data, crt::TCertRequest& Info);
// A file of at most 4096 bytes: 6 when it cannot be read or is larger.
int32_t GetCertificateRequestFromFile(const std::u16string& FileName, crt::TCertRequest& Info,
                                      int32_t& InfoSize);

// The report pieces.
int32_t CertReportHeaderByContext(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                                  TReportServices& Services, std::u16string& aReport);
// The header, "CertVer=", alternative names, key usage period and previous key identifiers.
int32_t CertReportHeader(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                         TReportServices& Services, std::u16string& aReport);
int32_t CertReportBody(const crt::TCertContext& Cert, TReportServices& Services, std::u16string& aReport);
void RequestReportHeader(const crt::TCertRequest& Req, std::u16string& aReport);
void RequestReportBody(const crt::TCertRequest& Req, TReportServices& Services, std::u16string& aReport);

}  // namespace capi
