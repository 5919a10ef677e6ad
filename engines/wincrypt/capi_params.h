// The CryptoAPI engine's parameter table and the text rules that turn parameter values into what the
// provider wrapper needs: algorithm names to OIDs, location keywords to attribute OIDs, the "CRL dir"
// forms and the root macro anywhere in a text. Plain C++: the same on every build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "StrPair.h"

namespace capi {

// Parameter numbers as exported (from 1); the position used by GetParamValueByIndex is number - 1.
enum TCapiParamNo : int32_t {
  kPrmCryptoProvider = 1,
  kPrmUserUID,
  kPrmUserCertFile,
  kPrmCADir,
  kPrmAbonentsDir,
  kPrmHashAlgorithm,
  kPrmEncryptAlgorithm,
  kPrmEncryptForUID,
  kPrmKeyRequestTimeOut,
  kPrmLastOperationTimeOut,
  kPrmKeyLength,
  kPrmKGCommonName,
  kPrmKGEMail,
  kPrmKGCompany,
  kPrmKGDepartment,
  kPrmKGCity,
  kPrmKGState,
  kPrmKGCountry,
  kPrmKGRequestFile,
  kPrmKGRequestType,
  kPrmKGExpirePeriod,
  kPrmUIDLocation,
  kPrmContainerNameLocation,
  kPrmCRLDir,
  kPrmKeyUsageOIDs,
  kPrmSecretKeyUsageTypes,
  kPrmIncludeSignerCert,
  kPrmKGExportable,
  kPrmSecretKeyCashMethod,
  kPrmKGTitle,
  kPrmKGOGRN,
  kPrmKGSNILS,
  kPrmKGINN,
  kPrmUseHardwareDigest,
  kPrmKGOGRNIP,
  kPrmVerifyCertOnSign,
  kPrmKGStreet,
  kPrmKGFIO,
  kPrmKGSurName,
  kPrmKGRequestValidity,
  kPrmKGRequestPKeyValidity,
  kPrmKGBlankKarty,
  kPrmKGTemplateName,
  kPrmKGGivenName,
  kPrmKGSMIMECapabilities,
  kPrmTokenID,
  kCapiParamCount = kPrmTokenID
};

// Position (0-based) of a parameter number.
constexpr int32_t Pos(TCapiParamNo number) { return number - 1; }

// CryptoAPI OID groups of the four process-wide name lists.
enum TOIDGroup : uint32_t { kHashGroup = 1, kEncryptGroup = 2, kSignGroup = 4, kEKUGroup = 7 };

// Where GetParamInfo takes a parameter's choices from when they can be listed.
enum class TParamSource : uint8_t { Fixed, Providers, OIDGroup };

struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;              // kind answered when the choices are fixed or could be listed
  std::u16string_view Info;  // fixed information text (CR LF between list items)
  TParamSource Source = TParamSource::Fixed;
  uint32_t Group = 0;            // OID group for TParamSource::OIDGroup
  int32_t FallbackKind = 0;      // kind when the choices cannot be listed
  std::u16string_view Fallback;  // information text when they cannot be listed
};

// The 46 parameters of the "Ms Crypto API 2.0" engine in their exported order.
std::span<const TParamDef> CapiParamTable();

// The provider name the "CryptoPro CSP/1.1" engine always works with.
inline constexpr std::u16string_view kCryptoProProvider = u"Crypto-Pro Cryptographic Service Provider";

// Delphi-style helpers of the parameter rules.
std::u16string Trim(std::u16string_view text);  // blanks and control characters at both ends
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// A decimal integer with an optional sign (leading blanks allowed) that fits 32 bits.
bool TryStrToInt(std::u16string_view text, int32_t& value);

// "User UID Location" / "Container Name Location" keyword to attribute OID (compared without regard to
// case): "Ketrel_CN", "CN" and empty give "2.5.4.3", "C", "L", "S", "O", "OU", "E" their attributes;
// anything else comes back unchanged.
std::u16string UIDLocationToOID(std::u16string_view location);

// The built-in OID of an algorithm name of "Hash Algorithm" (kHashGroup), "Encrypt Algorithm"
// (kEncryptGroup) or "Key gen - Request Type" (kSignGroup); empty when the name is not built in.
std::u16string_view BuiltInAlgorithmOID(TOIDGroup group, std::u16string_view name);

// The OID of a display name: the text in the last parentheses of a value ending in ")", else the OID of
// the list entry whose display name equals the value, else the value itself.
std::u16string OIDByListName(const fnd::TStringPairList& list, std::u16string_view value);
// True when the value names its OID in trailing parentheses (then the list is not needed).
bool HasOIDInParentheses(std::u16string_view value);

// Expands the root macro wherever it stands (found without regard to case): the text before it, root and
// the text after it (one leading "\" of that rest dropped). Letter case is kept. The inserted root is not
// searched again, so a root that itself holds the macro cannot make the expansion endless.
std::u16string ExpandRootMacroAnywhere(std::u16string_view text, std::u16string_view root);

// The forms of "CRL dir": a folder, a keyword ("USE_URL", "CHAIN_CHECK"), or both separated by ";".
struct TCRLDirForm {
  std::u16string Folder;  // not yet expanded; empty when none
  bool VerifyChain = false;
  bool VerifyDir = false;
};
TCRLDirForm SplitCRLDir(std::u16string_view value);

}  // namespace capi
