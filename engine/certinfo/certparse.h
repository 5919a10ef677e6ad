// Decoding of the X.509 and PKCS structures the certificate helpers read: signed structures,
// certificates, PKCS#10 requests, names, the extensions the reports show, CMC bodies and PKCS#7 /
// CMS signed data. All of it is built on the DER reader; results are views into the caller's bytes.
//
// Failures are answered with the error codes the platform's certificate API gives for the same
// faults (the engines pass them through to the host unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "der.h"

namespace crt {

using TBytes = std::vector<uint8_t>;
using der::TBytesView;

// Error codes of the platform's ASN.1 and message decoders.
inline constexpr uint32_t kErrAsn1Corrupt = 0x80093100;        // corrupted data
inline constexpr uint32_t kErrAsn1Eod = 0x80093102;            // unexpected end of data
inline constexpr uint32_t kErrAsn1BadTag = 0x8009310B;         // unexpected tag
inline constexpr uint32_t kErrInvalidMsgType = 0x80091004;     // not the message type expected
inline constexpr uint32_t kErrInvalidIndex = 0x80091008;       // no element with that index
inline constexpr uint32_t kErrAttributesMissing = 0x8009100F;  // no such attributes
inline constexpr uint32_t kErrNotFound = 0x80092004;           // object or property not found
inline constexpr uint32_t kErrInvalidParameter = 87;           // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrNotEnoughMemory = 8;             // ERROR_NOT_ENOUGH_MEMORY

uint32_t DerErrorCode(der::TError error);

struct TAlgorithmId {
  std::string OID;
  TBytesView Parameters;  // the encoded parameters (with their tag); empty when absent
};

struct TExtension {
  std::string OID;
  bool Critical = false;
  TBytesView Value;  // the content of extnValue
};

// A signed structure (certificate, request, CRL): the to-be-signed part, the algorithm and the
// signature bytes as encoded (most significant first).
struct TSignedContent {
  TBytesView ToBeSigned;  // the encoded element
  TAlgorithmId Algorithm;
  TBytesView Signature;
};
// Signed structures may be followed by other bytes (the element is taken).
uint32_t DecodeSignedContent(TBytesView data, TSignedContent& out);

struct TPublicKeyInfo {
  TAlgorithmId Algorithm;
  TBytesView Bits;  // the key bits (the BIT STRING's bytes after the unused-bits count)
};

// The to-be-signed part of a certificate. The issuer and the subject must decode whole (as DecodeName
// does): a certificate whose name is damaged is refused rather than read with a name cut short or empty.
struct TCertFields {
  int Version = 0;    // 0 = v1, 1 = v2, 2 = v3
  TBytesView Serial;  // INTEGER content, most significant byte first
  TAlgorithmId SignatureAlgorithm;
  TBytesView Issuer;                     // encoded Name
  uint64_t NotBefore = 0, NotAfter = 0;  // file times
  TBytesView Subject;
  TPublicKeyInfo PublicKey;
  std::vector<TExtension> Extensions;
};
uint32_t DecodeCertFields(TBytesView toBeSigned, TCertFields& out);

// A decoded certificate that owns its bytes ("certificate context").
struct TCertContext {
  TBytes Encoded;  // exactly the certificate's element
  TSignedContent Signed;
  TCertFields Info;

  TCertContext() = default;
  TCertContext(const TCertContext&) = delete;
  TCertContext& operator=(const TCertContext&) = delete;
  TCertContext(TCertContext&&) = default;
  TCertContext& operator=(TCertContext&&) = default;
};
uint32_t CreateCertContext(TBytesView data, TCertContext& context);

struct TAttribute {
  std::string OID;
  std::vector<TBytesView> Values;  // each value's element
};
uint32_t DecodeAttributes(TBytesView setContent, std::vector<TAttribute>& out);

// The to-be-signed part of a PKCS#10 request; its subject must decode whole, as a certificate's names.
struct TRequestFields {
  int Version = 0;
  TBytesView Subject;
  TPublicKeyInfo PublicKey;
  std::vector<TAttribute> Attributes;
};
uint32_t DecodeRequestFields(TBytesView toBeSigned, TRequestFields& out);
// What the platform's decoder would need for the decoded request (32-bit layout): the report refuses
// requests above its block size with this measure.
std::size_t DecodedRequestSize(const TRequestFields& request);

// A list of extensions (the value of an extension-request attribute).
uint32_t DecodeExtensions(TBytesView encoded, std::vector<TExtension>& out);

// A name's attributes in order (RDN by RDN). The name decodes whole or not at all: bytes left after an
// attribute's value, a length that runs past its container or a BMPString / UniversalString that does not
// hold whole characters fail it.
struct TNameAttribute {
  std::string OID;
  uint8_t Tag = 0;
  TBytesView Value;  // content of the value
};
uint32_t DecodeName(TBytesView encodedName, std::vector<TNameAttribute>& out);

// GeneralName entries.
enum class TAltNameKind : uint8_t {
  OtherName = 0,
  Rfc822 = 1,
  Dns = 2,
  X400 = 3,
  DirectoryName = 4,
  EdiParty = 5,
  Url = 6,
  IpAddress = 7,
  RegisteredId = 8
};
struct TAltName {
  TAltNameKind Kind = TAltNameKind::OtherName;
  std::u16string Text;  // rfc822, DNS, URL
  std::string OID;      // registered id; other name's type
  TBytesView Value;     // other name: the encoded value inside [0]; directory name: the encoded Name;
                        // IP address: the address bytes
};
uint32_t DecodeGeneralNames(TBytesView encoded, std::vector<TAltName>& out);  // GeneralNames SEQUENCE
uint32_t DecodeGeneralNamesContent(TBytesView content, std::vector<TAltName>& out);

struct TAuthorityKeyId {
  bool HasKeyId = false;
  TBytesView KeyId;
  std::vector<TAltName> Issuer;
  bool HasSerial = false;
  TBytesView Serial;  // most significant byte first
};
uint32_t DecodeAuthorityKeyId(TBytesView encoded, TAuthorityKeyId& out);

// CRL distribution points: the full-name entries of every point, in order.
uint32_t DecodeCrlDistPoints(TBytesView encoded, std::vector<std::vector<TAltName>>& points);

struct TKeyAttributes {
  bool HasKeyId = false;
  TBytesView KeyId;
  bool HasIntendedUsage = false;
  TBytesView IntendedUsage;  // the bit string's bytes
  bool HasPeriod = false;
  uint64_t NotBefore = 0, NotAfter = 0;  // 0 when the period lacks one
};
uint32_t DecodeKeyAttributes(TBytesView encoded, TKeyAttributes& out);

uint32_t DecodeEnhancedKeyUsage(TBytesView encoded, std::vector<std::string>& oids);
// Subject key identifier: an OCTET STRING.
uint32_t DecodeOctetString(TBytesView encoded, TBytesView& bytes, TBytes& storage);
// The elements of a SEQUENCE, each whole.
uint32_t DecodeSequenceOfAny(TBytesView encoded, std::vector<TBytesView>& elements);

// ---------------------------------------------------------------------------------------------------
// PKCS#7 / CMS

inline constexpr const char* kOidData = "1.2.840.113549.1.7.1";
inline constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";

struct TSignerInfo {
  TBytesView Encoded;
  bool HasIssuerSerial = false;
  TBytesView Issuer;  // encoded Name
  TBytesView Serial;  // most significant byte first
  bool HasUnauthAttrs = false;
  TBytesView UnauthAttrs;  // the [1] element
};
uint32_t DecodeSignerInfo(TBytesView encoded, TSignerInfo& out);

struct TSignedData {
  TBytesView ContentInfo;  // the outer element
  std::string ContentType;
  TBytesView Content;  // the encoded content inside [0] (the SignedData element)
  std::string EContentType;
  bool HasEContent = false;
  TBytesView EContent;  // the OCTET STRING element inside the encapsulated content's [0]
  std::vector<TBytesView> Certificates;
  std::vector<TBytesView> SignerInfos;
  TBytesView SignerInfosElement;
};
// A ContentInfo with SignedData.
uint32_t DecodeSignedData(TBytesView data, TSignedData& out);

// CMC body: the certification request of the first tagged request; false when there is none.
uint32_t DecodeCmcFirstRequest(TBytesView pkiData, bool& found, TBytesView& request);

}  // namespace crt
