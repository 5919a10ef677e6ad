// Certificate helpers of the token engines: certificates, certificate requests and PKCS#7 signed
// messages are parsed into the records and key reports the engines store and show.
//
// Decoding is done by the portable DER code on both builds. On win32 the process-wide provider also
// binds the platform's certificate API by name (advapi32 / crypt32) and takes from it the display
// names of OIDs and the message digests; natively those come from a built-in table and OpenSSL.
//
// Results: 0, a system error code of a failed decoding (the platform's codes for the same fault), or
// the hosting engine library's own codes (SetCertInfoCodes).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certparse.h"
#include "cryp_dll.h"
#include "platform.h"

namespace crt {

// ---------------------------------------------------------------------------------------------------
// Result codes of the hosting engine library.

struct TCertInfoCodes {
  int32_t Absent;    // invalid argument, empty input, item absent
  int32_t TooSmall;  // buffer too small (the needed size is stored)
};
inline constexpr TCertInfoCodes kP11TokenCodes{-5, -13};
inline constexpr TCertInfoCodes kMProCodes{-101, -117};
inline constexpr int32_t kNoCmcRequest = -26;    // a CMC message that holds no request
inline constexpr int32_t kNoHashAlgorithm = -1;  // GetCertThumbprint without an algorithm
inline constexpr int32_t kInitNotBound = -1;     // InitCrypto: not every entry point was found
inline constexpr int32_t kInitException = -2;    // InitCrypto: an exception was raised
// GetAttribFromExtension answers a too-small buffer with this code in every library.
inline constexpr int32_t kExtensionTooSmall = -5;

// The engine library sets its codes once at load (default: the PKCS#11 token engine's).
void SetCertInfoCodes(const TCertInfoCodes& codes);
TCertInfoCodes CertInfoCodes();

// ---------------------------------------------------------------------------------------------------
// Records

// The system's calendar time record (UTC here).
struct TSystemTime {
  uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
  uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
  bool operator==(const TSystemTime&) const = default;
};
TSystemTime FileTimeToSystemTime(uint64_t fileTime);

struct TCryptAlgorithm {
  std::string OID;
  std::u16string Parameters;  // hex of the parameters
  bool operator==(const TCryptAlgorithm&) const = default;
};

struct TCertInfoName {
  std::u16string CN, E, O, OU, L, S, C, T, OGRN, OGRNIP, SNILS, INN, DC, STREET;
  bool operator==(const TCertInfoName&) const = default;
};

struct TCertInfo {
  std::u16string UID;  // serial number, upper-case hex, most significant byte first
  TCryptAlgorithm SignAlg;
  TCertInfoName Issuer;
  TSystemTime NotBefore, NotAfter;
  TCertInfoName Subject;
  TCryptAlgorithm PKeyAlg;
  TBytes PubData;     // the public key bits without their first two bytes
  TBytes SigData;     // never filled here
  TBytes derSubject;  // the encoded subject name
  TBytes derSerial;   // serial bytes, least significant first
  bool operator==(const TCertInfo&) const = default;
};

// The record has value semantics; these keep the names callers know.
inline void CopyCertInfo(TCertInfo& Dest, const TCertInfo& Source) { Dest = Source; }
void ClearCertInfoKeys(TCertInfo& Info);

// OID=value lines of a name's attributes; the last value of an OID wins, an empty value removes it.
class TAttributes {
 public:
  void Add(std::string_view Attrib, std::u16string_view Value);
  std::u16string GetAttributeValue(std::string_view Attrib) const;
  std::size_t Count() const { return FValues.size(); }

 private:
  std::vector<std::pair<std::string, std::u16string>> FValues;
};

// A decoded PKCS#10 request that owns its bytes (the CMC path finds it inside a larger message).
struct TCertRequest {
  TBytes Encoded;  // the signed request
  TSignedContent Signed;
  TRequestFields Info;

  TCertRequest() = default;
  TCertRequest(const TCertRequest&) = delete;
  TCertRequest& operator=(const TCertRequest&) = delete;
  TCertRequest(TCertRequest&&) = default;
  TCertRequest& operator=(TCertRequest&&) = default;
};

// ---------------------------------------------------------------------------------------------------
// Plain helpers

void BufferToBytes(const void* Data, int32_t Count, TBytes& Bytes);
// Base64 decoding; a decoding error raises the decoder's exception (fnd::EMimeException).
void DecodeStringToBytes(std::string_view Text, TBytes& Bytes);
// In place: the Base64 body between the markers, decoded. False (Data unchanged) when Data is empty or
// does not decode; True when bytes came out.
bool DecodePEMCertificate(TBytes& Data);
bool DecodePEMRequest(TBytes& Data);
// PEM text with lines of 64 characters joined by CR LF, no CR LF after the end marker; bytes that
// already hold the begin marker come back unchanged; empty for Count <= 0.
void EncodePEMCertificate(const void* Data, int32_t Count, std::string& Text);
void EncodePEMRequest(const void* Data, int32_t Count, std::string& Text);
// Pieces of N characters joined by CR LF.
void SplitToLines(std::string_view Text, int32_t N, std::string& Lines);

// "Error %d: %s. %s" (code, text, system message) to the debug channel; returns the code.
int32_t LogLastErrorCode(std::u16string_view Text);
void LogLastError(std::u16string_view Text);
int32_t LogErrorCode(uint32_t Code, std::u16string_view Text);

// Display name of an OID ("" when unknown or empty).
std::u16string FindOIDName(std::string_view oid);

// ---------------------------------------------------------------------------------------------------
// The provider

class TIntelProvider : public eng::TCrypto_DLL {
 public:
  TIntelProvider();
  ~TIntelProvider() override;

  bool Initialized() const { return FInitialize; }
  int32_t InitCrypto();

  // Certificates
  int32_t CreateCertContextByBuffer(TBytes& Data, TCertContext& Context);
  int32_t GetCertInfo(TBytes& PubBuf, TCertInfo& Info);
  int32_t GetCertInfoByContext(const TCertFields& CertInfo, TCertInfo& Info);
  void GetCryptAlgorithm(TCryptAlgorithm& Alg, const TAlgorithmId& Identifier);
  void DecodeNameAttributes(TBytesView Name, TAttributes& Attributes);
  void GetCertInfoName(TBytesView Name, TCertInfoName& Result);
  // The encoded value of the first extension with exactly that OID, by the size protocol (Len := 0
  // and 0 when there is none).
  int32_t GetAttribFromExtension(const TCertFields& Info, std::string_view OID, void* Buffer, int32_t& Len);
  int32_t GetSubjectAltName(const TCertFields& Info, void* Buffer, int32_t& Len);
  // The key bits; a too-small buffer gets the too-small code without the size.
  int32_t GetPublicKeyFromCertificate(const TCertContext& UserCert, void* aPKeyBuffer,
                                      int32_t& aPKeyBufferSize);
  // Digest of the bytes; aOutType 1 Base64, 2 upper-case hex, else the bytes; size protocol.
  int32_t GetCertThumbprint(const void* aBuffer, int32_t aBufSize, std::string_view aHashAlgorithm,
                            int32_t aOutType, void* aHashBuffer, int32_t& aHashSize);

  // Requests: Info nil asks for the size (InfoSize := the decoded size, 0); an InfoSize below the
  // decoded size gets the too-small code.
  int32_t FGetCertificateRequestByBuffer(TBytesView Data, TCertRequest* Info, int32_t& InfoSize);
  int32_t FGetCertificateRequestFromCMC(TBytesView Data, TCertRequest* Info, int32_t& InfoSize);
  int32_t GetCertificateRequest(TBytesView Data, TCertRequest* Info, int32_t& InfoSize);
  int32_t GetCertificateRequestPEM(TBytes& Data, TCertRequest* Info, int32_t& InfoSize);

  // Reports
  int32_t GetReportByCert(const TBytes& Cert, std::u16string& aReport);
  int32_t GetReportByReq(const TBytes& Req, std::u16string& aReport);
  int32_t GetPublicKeyReportHeaderByContext(const TCertContext& UserCert, std::u16string& aReport);
  int32_t GetPublicKeyReportByContext(const TCertContext& UserCert, std::u16string& aReport);
  void NameToText(TBytesView Name, std::u16string_view Prefix, std::u16string& Text);
  static void KeyUsageToText(uint32_t Bits, std::u16string& Text);
  int32_t GetCertSKU(const TCertFields& Info, std::u16string& Text);
  int32_t GetCertPKU(const TCertFields& Info, std::u16string& Text);
  int32_t GetKeySPKId(const TCertFields& Info, std::u16string& Text);
  int32_t GetCertRGKeyNum(const TCertFields& Info, std::u16string& Text);
  int32_t GetCertCRLDp(const TCertFields& Info, std::u16string& Text);
  int32_t GetCertAuthorityKeyId(const TCertFields& Info, std::u16string& Text);
  void GetCertKeyAttributes(const TCertFields& Info, std::u16string& Text);
  void GetCertAltNames(const TCertFields& Info, std::u16string& Text);
  void GetCertKeyUsagePeriod(const TCertFields& Info, std::u16string& Text);
  void GetCertPreviousKeyIds(const TCertFields& Info, std::u16string& Text);
  int32_t GetCertSignatureLines(TBytesView Data, std::u16string& Text);
  void PublicKeyToText(TBytesView Key, const TAlgorithmId& Algorithm, uint64_t NotBefore, uint64_t NotAfter,
                       std::u16string& Text);
  void GetRequestSKU(const TRequestFields& Info, std::u16string& Text);
  int32_t GetRequestPKU(const TRequestFields& Info, std::u16string& Text);
  void GetRequestAltNames(const TRequestFields& Info, std::u16string& Text);
  void GetRequestSPKId(const TRequestFields& Info, std::u16string& Text);
  void GetRequestKeyAttributes(const TRequestFields& Info, std::u16string& Text);
  int32_t GetRequestReportBody(TBytesView Req, const TRequestFields& Info, std::u16string& Text);

  // Signed messages (PKCS#7 / CMS SignedData); signer 0 is the first signer.
  int32_t GetSignCert(const void* aSign, int32_t aSignSize, TBytes& Cert);
  int32_t GetSignInfo(const void* aSign, int32_t aSignSize, TCertInfo& Info);
  bool GetSignUID(const void* aSign, int32_t aSignSize, std::u16string& UID);
  // Adds aValue as an OCTET STRING unauthenticated attribute aOID to signer 0; size protocol on
  // aNewSign / aNewSignSize.
  int32_t AddSignerUnauthAttr(std::string_view aOID, const void* aSignBuffer, int32_t aSignSize,
                              std::string_view aValue, void* aNewSign, int32_t& aNewSignSize);
  int32_t GetSignerUnauthAttr(std::string_view aOID, const void* aSign, int32_t aSignSize,
                              std::string& aValue);

 private:
  struct TBinding;
  bool FInitialize = false;
  uintptr_t FCrypto = 0;
  std::unique_ptr<TBinding> FBinding;  // the bound entry points and their modules (win32)

  friend std::u16string FindOIDName(std::string_view oid);
  std::u16string OIDName(std::string_view oid) const;
  uint32_t HashMessage(std::string_view algorithm, const void* data, int32_t size, TBytes& digest) const;
  void AlgorithmLine(std::u16string_view key, const TAlgorithmId& alg, std::u16string& text) const;
  void AltNamesToText(std::u16string_view prefix, const std::vector<TAltName>& names, std::u16string& text);
  void AuthorityKeyIdToText(std::u16string_view prefix, const TAuthorityKeyId& aki, std::u16string& text);
  std::u16string EnhKeyUsageToText(const std::vector<std::string>& oids) const;
};

// ---------------------------------------------------------------------------------------------------
// The process-wide provider. It is created on first use (or by LoadProvider) and freed when the
// library unloads; the Intel procedures always find it.

void LoadProvider();
void FreeProvider();
TIntelProvider& IntelProvider();

int32_t IntelGetCertInfo(TBytes& PubBuf, TCertInfo& Info);
int32_t IntelGetReportByCert(const TBytes& Cert, std::u16string& aReport);
int32_t IntelGetReportByReq(const TBytes& Req, std::u16string& aReport);
int32_t IntelGetSignInfo(const void* aSign, int32_t aSignSize, TCertInfo& Info);
bool IntelGetSignUID(const void* aSign, int32_t aSignSize, std::u16string& UID);
int32_t IntelAddSignerUnauthAttr(std::string_view aOID, const void* aSignBuffer, int32_t aSignSize,
                                 std::string_view aValue, void* aNewSign, int32_t& aNewSignSize);
int32_t IntelGetSignerUnauthAttr(std::string_view aOID, const void* aSign, int32_t aSignSize,
                                 std::string& aValue);

}  // namespace crt
