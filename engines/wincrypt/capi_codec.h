// The CryptoAPI engine's own encoders and small readers of certificate pieces, in plain C++ on the
// portable DER code (the same bytes on every build: Wine's crypt32 has no codec for several of these
// structures). Results are the engine's codes; outputs follow the size protocol where the wrapper hands
// them to a caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capi_records.h"
#include "certparse.h"

namespace capi {

using TBytes = std::vector<uint8_t>;
using der::TBytesView;

// The size protocol of the encoders: no buffer: Size := needed, 0; Size below needed: Size := needed,
// 5; else the bytes are copied and Size := needed.
int32_t CopyBySize(TBytesView data, void* Buffer, int32_t& Size);

// ---- Key usages and request extensions
// The key usage byte of a list of names or decimal numbers: 0, 23 (no entry) or 44 (a bad entry).
int32_t KeyUsageBitsFromText(std::u16string_view Text, uint8_t& Bits);
// A named-bit BIT STRING of one byte (trailing zero bits dropped, as the platform encodes key usages).
TBytes EncodeKeyUsageBits(uint8_t Bits);
// Name, a blank and Suffix when Suffix is not empty and does not begin with "0".
std::u16string MakeKeyAttributesId(std::u16string_view Name, std::u16string_view Suffix);
// The key attributes structure (2.5.29.2): each part present only when given.
struct TKeyAttributesValue {
  bool HasKeyId = false;
  TBytes KeyId;
  bool HasUsage = false;
  uint8_t Usage = 0;
  bool HasPeriod = false;
  uint64_t NotBefore = 0, NotAfter = 0;  // file times
};
TBytes EncodeKeyAttributes(const TKeyAttributesValue& Value);
// Enhanced key usages from a list of OIDs: 0, 23 (no entry) or 87 (an entry that is no OID).
int32_t EncodeEnhancedKeyUsage(std::u16string_view Text, TBytes& Out);
// S/MIME capabilities, the text split at ";": 0, 88 (no piece) or 87 (a piece that is no OID).
int32_t EncodeSMIMECapabilities(std::u16string_view Text, TBytes& Out);

// The request extensions by the size protocol (the codes of the encoders above).
int32_t CreateKeyUsageBitsExtension(std::u16string_view Text, void* Data, int32_t& Size);
// Key attributes: no extension (Size := 0, 0) when Period <= 0 and KUAttr is empty. The key identifier is
// the UTF-16 bytes of MakeKeyAttributesId; the period (NotBefore, NotAfter) only when Period > 0.
int32_t CreateKeyUsageExtension(std::u16string_view KeyIdName, std::u16string_view KeyIdSuffix, int32_t& Size,
                                void* Data, std::u16string_view KUAttr, int32_t Period, uint64_t NotAfter,
                                uint64_t NotBefore);
int32_t CreateEnhancedKeyUsageExtension(std::u16string_view Text, void* Data, int32_t& Size);
// No capability: 88 with a buffer; without one Size := 0 and 0.
int32_t CreateSMIMECapabilitiesExtension(std::u16string_view Text, void* Data, int32_t& Size);
// A name value of type PrintableString holding the 8-bit text, by the size protocol.
int32_t CreateEncodeContainerNameValue(std::u16string_view Text, void* Buffer, int32_t& Size);

// ---- Names
// The subject fields of a new key, each encoded as its own relative distinguished name.
struct TSubjectNames {
  std::u16string CN, E, UnstructuredName, GivenName, SurName, FIO, Street, OGRNIP, INN, SNILS, OGRN, T, OU, O,
      S, L, C;
};
// 0, or 80 when E does not survive the ANSI code page (nothing is encoded then).
int32_t EncodeSubjectFromNames(const TSubjectNames& Names, TBytes& Out);
// The subject of a key-generation record (its CN, E, GivenName, SurName, FIO, ST, OGRNIP, INN, SNILS, OGRN,
// T, OU, O, S, L and C) by the size protocol.
int32_t FCreateEncodedSubject(const TKeyGenParameters& Params, std::u16string_view UnstructuredName,
                              int32_t& Size, void* Data);
// Replaces the first attribute of LocationOID in every relative distinguished name: 0, 31 (no such
// attribute) or the decoder's code.
int32_t InsertNewUIDInEncodedSubject(std::u16string_view NewUID, std::string_view LocationOID,
                                     TBytesView Encoded, TBytes& Out);
// The value of the attribute OID in an encoded name (the last one wins); empty when absent or undecodable.
std::u16string GetNameAttributeByOID(TBytesView Name, std::string_view OID);
// The same with the location text as the OID.
std::u16string GetNameValueByLocation(TBytesView Name, std::u16string_view Location);

// ---- Container names and UIDs
// The UID of a certificate by location: the serial (most significant byte first) for "SN" and
// "Morvay_SN", else the subject attribute.
std::u16string CertUIDByLocation(const crt::TCertFields& Info, std::u16string_view Location);
// A request has no serial: "Certificate Serial Number" for those locations.
std::u16string RequestUIDByLocation(const crt::TRequestFields& Info, std::u16string_view Location);
// Sixteen characters 0-9A-Z from 16 random bytes.
std::u16string Random16NameFromBytes(const uint8_t (&Bytes)[16]);
// The first other name 2.5.4.12 of the subject alternative name: its value as text, read at most to the
// value's end. 0 (Name empty without one) or the decoder's code.
int32_t GetKeyContainerNameStr(const crt::TCertFields& Info, std::u16string& Name);
// The subject key identifier read as UTF-16 (at most its own length, up to a zero), cut at "-K".
std::u16string GetContainerNameFromKeyId(const crt::TCertFields& Info);
// The last 16 bytes of the last extension 1.3.6.1.4.1.10244.4.3 (a shorter one ends the search).
std::string GetContainerNameFromExtension(const crt::TCertFields& Info);
// The Ketrel name of the directory-name entry: 0, 32 (no subject alternative name) or the decoder's code.
int32_t GetContainerNameFromDirectoryName(const crt::TCertFields& Info, std::u16string& Name);
// SEQUENCE { OID 1.3.6.1.4.1.10244.5.1, OCTET STRING of the 16 characters }: 31 bytes.
int32_t BuildContainerNameValue(std::u16string_view Name, void* Buffer, int32_t& Size);
// SEQUENCE { SET { SEQUENCE { OID 1.2.643.4.14.3.1.2, BMPString } } }: 0, 23 (empty or over 1022).
int32_t EncodeContainerDirectoryName(std::u16string_view Name, void* Buffer, int32_t& Size);
// A name value of type PrintableString holding the 8-bit text.
TBytes EncodeContainerNameValue(std::u16string_view Text);
// An authority key identifier without key id: the issuer as one directory name and the serial.
TBytes EncodeAuthorityKeyId(const crt::TCertFields& Info);
// An OCTET STRING of the reversed signature (DER length forms).
TBytes FrameReversedSignature(TBytesView Signature);

// ---- Texts
// Base64 in lines of 76 characters joined by CR LF; empty when encoding fails.
std::string EncodeBase64Lines(TBytesView Data);
// "-----BEGIN <Label>-----" CR LF, the lines, CR LF, "-----END <Label>-----" and one zero character.
std::string PEMText(TBytesView Der, std::string_view Label);
// The hash output of HashData: 1 Base64, 2 upper-case hex, else the bytes. False when Base64 fails.
bool HashOutput(TBytesView Digest, int32_t OutType, std::string& Out);

// ---- Key algorithms
// 1 (exchange) or 2 (signature): type 25 uses 2 except for 1.3.6.1.4.1.6801.1.8.8.
uint32_t GetKeySpecByAlgOID(uint32_t ProviderType, std::string_view PKeyAlgOID);
bool IsAvestProviderType(uint32_t ProviderType);
// The key-algorithm compatibility of an own key and a correspondent's key for an engine type name.
bool SignAlgCompatible(std::u16string_view EngineName, std::string_view Self, std::string_view Dest);

// ---- Key-generation parameters of a certificate's subject
// One line per mapped attribute in subject order: parameter name, "=", value, CR LF (UTF-8). With
// ReStamp the common name loses its old time stamp and gets Stamp (the text MakeTimeStampedName appends).
// Names are the engine's parameter names by position. 0 or the decoder's code.
int32_t KeyGenParamLines(TBytesView Subject, const std::vector<std::u16string>& Names, bool ReStamp,
                         std::u16string_view Stamp, std::string& Lines);

}  // namespace capi
