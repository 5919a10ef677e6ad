// What a new key's certificate request carries: the extension lists and attributes of the first key and
// of a renewal, the alternative-name entries that name the key container, the request's to-be-signed
// body and its text. Plain C++ on the portable DER writer, so that the request is the same on every
// build (the platform codecs of some systems cannot write a request body at all).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capi_codec.h"
#include "capi_reqinfo.h"
#include "certparse.h"

namespace capi {

inline constexpr std::string_view kExtensionRequestOID = "1.2.840.113549.1.9.14";
inline constexpr std::string_view kCertExtensionsOID = "1.3.6.1.4.1.311.2.1.14";
inline constexpr std::string_view kSubjectAltNameOID = "2.5.29.17";
inline constexpr std::string_view kKeyAttributesOID = "2.5.29.2";
inline constexpr std::string_view kKeyUsageOID = "2.5.29.15";
inline constexpr std::string_view kSubjectKeyIdOID = "2.5.29.14";
inline constexpr std::string_view kSMIMECapabilitiesOID = "1.2.840.113549.1.9.15";
inline constexpr std::string_view kContainerNameExtOID = "1.3.6.1.4.1.10244.4.3";
inline constexpr std::string_view kIssuerSerialExtOID = "1.3.6.1.4.1.10244.4.6";
inline constexpr std::string_view kKeyProofExtOID = "1.3.6.1.4.1.10244.4.12";
inline constexpr std::string_view kCarriedExtOID = "1.3.6.1.4.1.3670.4.15";
inline constexpr std::string_view kTemplateNameOID = "1.3.6.1.4.1.311.20.2";
inline constexpr std::string_view kContainerNameAttrOID = "2.5.4.12";
// A renewal's list holds at most this many extensions (the proof of the old key included).
inline constexpr std::size_t kMaxRequestExtensions = 10;

struct TExtensionFields {
  std::string OID;
  bool Critical = false;
  TBytes Value;
};
using TExtensionList = std::vector<TExtensionFields>;

struct TAttributeFields {
  std::string OID;
  TBytes Value;  // the single value
};
using TAttributeList = std::vector<TAttributeFields>;

// SEQUENCE OF Extension from entry From on: 0, or 87 for an OID that is not one.
int32_t EncodeExtensionList(const TExtensionList& List, TBytes& Out, std::size_t From = 0);

// ---- Alternative-name entries (each one encoded GeneralName)
// otherName { 2.5.4.12, [0] PrintableString of the 8-bit text }.
TBytes ContainerOtherNameEntry(std::u16string_view Text);
// directoryName holding the container's BMPString name: 0 or 23 (empty or over 1022 characters).
int32_t ContainerDirectoryNameEntry(std::u16string_view Name, TBytes& Out);
// The GeneralNames SEQUENCE of encoded entries.
TBytes EncodeGeneralNames(const std::vector<TBytes>& Entries);

// ---- The first key's request
struct TNewKeyExtFields {
  bool Flag = false;  // the container is named by a directory name (location "Ketrel_NAME")
  std::u16string UIDName, NameOrIter;
  uint64_t NotBefore = 0, NotAfter = 0;  // file times
  int32_t Period = 0;
  std::u16string SecretKeyUsages, SMIMECapabilities;
};
// The alternative name, key attributes, key usage and S/MIME capabilities as one encoded list: 0 or the
// encoders' codes.
int32_t CreateNewKeyExtensions(const TNewKeyExtFields& Fields, TBytes& Out);
// A key in a randomly named container: key usage and the container-name value of the 16 characters.
int32_t CreateCCERTKeyExtensions(std::u16string_view ContainerName, std::u16string_view SecretKeyUsages,
                                 TBytes& Out);
// The extension request holding the encoded list, then, with usages, the enhanced key usages in a list
// of their own: 0 or the usage encoder's code.
int32_t NewKeyAttributes(const TBytes& ExtensionList, std::u16string_view KeyUsageOIDs, TAttributeList& Out);

// ---- A renewal's request
struct TRenewalFields {
  std::u16string Location;      // the container-name location keyword
  std::u16string NewContainer;  // the new container's name
  int32_t Iterator = 0;         // its free-name number
  bool KetrelKey = false;
  bool AvestProvider = false;
  int32_t IteratorLocation = 0;  // 1: the alternative name stays out of the request
  uint64_t NotBefore = 0, NotAfter = 0;
  int32_t Period = 0;
  std::u16string SecretKeyUsages, SMIMECapabilities, KeyUsageOIDs, EnrollCertType;
  // 20 random bytes for a renewed CCERT key identifier: 0 or the source's code.
  std::function<int32_t(uint8_t (&)[20])> Random;
};
// The current user's renewal: the list (alternative name in the first slot) and the attributes, the
// extension request last. 0, 5 (more than ten extensions) or the encoders' codes.
int32_t RenewalRequestParts(const crt::TCertFields& Old, const TRenewalFields& Fields, TExtensionList& List,
                            TAttributeList& Attributes);
// The same for the Tumar provider's renewal.
int32_t TumarRenewalRequestParts(const crt::TCertFields& Old, const TRenewalFields& Fields,
                                 TExtensionList& List, TAttributeList& Attributes);
// Appends the proof of the old key and rewrites the extension request (the first attribute): 0 or 5.
int32_t AppendKeyProof(TExtensionList& List, TBytes Proof, TAttributeList& Attributes);

// ---- The request
// The body a provider signs: the subject, the public key of the new key and the attributes.
int32_t BuildRequestBody(TBytesView Subject, const crt::TPublicKeyInfo& Key, const TAttributeList& Attributes,
                         TBytes& Out);
// The signed request: SEQUENCE { body, AlgorithmIdentifier (no parameters), BIT STRING signature }.
int32_t WrapSignedRequest(TBytesView Body, std::string_view SignatureOID, TBytesView Signature, TBytes& Out);
// The request text: Base64 lines of 76 characters joined by CR LF; empty when the encoding fails.
std::string RequestText(TBytesView Der);
// The request DER of a text in lines (CR LF or LF): false when it is not Base64.
bool RequestDerFromText(std::string_view Text, TBytes& Der);

// ---- Renewal subjects
// The key-generation name fields from a certificate's subject (absent attributes give empty fields).
void KeyGenFieldsFromSubject(TBytesView Subject, TKeyGenParameters& Params);
// The subject of a renewal's request: NewUID put in at the UID location when it differs from the current
// UID (not for "SN" and "Morvay_SN"), else the subject unchanged. 0, 31 (no new UID) or the codec's code.
int32_t MakeNewSubjectForRegenKey(std::u16string_view NewUID, std::u16string_view UIDLocation,
                                  TBytesView Subject, std::u16string_view CurrentUID, TBytes& Out);
// The usage names of a key-usage text, without the value in brackets that follows them.
std::u16string UsageNamesOnly(std::u16string_view Text);

// ---- Avest providers
// The private-key validity of a 37-character text "dd-mm-yy hh:nn:ss" (start) and, from character 21
// on, the end, as key attributes: 0 or 70 (a text that cannot be read).
int32_t EncodeKeyPeriod(std::u16string_view Text, TBytes& Out);
// A name value of type BMPString holding the UTF-16 text.
TBytes EncodeBMPNameValue(std::u16string_view Text);
struct TAvestExtFields {
  std::u16string SerialText;  // the free-name number in decimal
  std::u16string KeyUsageOIDs, SecretKeyUsages, PKPeriod, PPKPeriod, BKart;
  TBytes KeyId;  // the subject key identifier's value
};
// The Avest list: alternative name, enhanced key usages (an empty list too), key usage, key identifier,
// the two validity periods and the card text, each under its condition. 0 or the encoders' codes.
int32_t CreateAvestExtensionList(const TAvestExtFields& Fields, TBytes& Out);

// ---- Names and lengths of a generation
// Name followed by one blank and Iter when Iter is not empty and does not begin with "0".
std::u16string FullContainerName(std::u16string_view Name, std::u16string_view Iter);
// The key lengths a provider type takes.
bool KeyLengthAllowed(uint32_t ProviderType, uint32_t KeyLength);
// The first characters of Text are Prefix, compared upper-cased (an empty Prefix always matches).
bool StartsWithText(std::u16string_view Text, std::u16string_view Prefix);
// The free-name number after Number for a new container at Location. A fixed name ("FIXED_NAME:") finds
// its key by the plain name for the numbers 0 and 1 and by the name with the number from 2 on, so its
// containers skip the number 1: a key made as "<name> 1" would never be found again.
int32_t NextContainerNumber(std::u16string_view Location, int32_t Number);

// ---- ExportObject kind 11
// The room the kind announces, in 8-bit characters with the closing zero.
inline constexpr int32_t kRequestAnswerSize = 6200;
// Puts the request answer into the caller's aDataSize bytes: with its zero when it fits (aDataSize := its
// length, 0); else nothing is written and the result is 5, aDataSize := its length with the zero. An
// answer longer than kRequestAnswerSize characters is never written: 5, aDataSize := its length.
int32_t PutRequestAnswer(std::string_view Answer, void* aData, int32_t& aDataSize);

}  // namespace capi
