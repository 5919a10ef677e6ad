// TCryptoAPI20Engine: parameters, sizes, texts and the parameter routines (every build).
#include "ce_capi2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "KtGenUtil.h"
#include "capi_codes.h"
#include "capi_oidlists.h"
#include "platform.h"

namespace capi {

// Builds the two parallel lists in table order, so the parameter numbered n sits at position n - 1
// in both, and each value starts at the table's default.
TCryptoAPI20Engine::TCryptoAPI20Engine() {
  for (const TParamDef& def : CapiParamTable()) {
    FParamNames.emplace_back(def.Name);
    FParamValues.emplace_back(def.Default);
  }
}

std::u16string TCryptoAPI20Engine::GetParamValueByIndex(int32_t Index) const {
  // An index outside the list gives an empty text rather than throwing; readers such as
  // GetKeyTimeOuts and the period in FillKeyGenParameters treat an empty text as "use the
  // default".
  if (Index < 0 || static_cast<std::size_t>(Index) >= FParamValues.size()) return {};
  return FParamValues[static_cast<std::size_t>(Index)];
}

void TCryptoAPI20Engine::SetIncludeSignerCertParam(std::u16string_view Value) {
  // Written straight into the list by position; the method is virtual so that a derived engine can
  // fix or drop this parameter.
  FParamValues[Pos(kPrmIncludeSignerCert)] = std::u16string(Value);
}

int32_t TCryptoAPI20Engine::Failure(std::u16string_view Operation) noexcept {
  return StoreLastException(kClassName, Operation, kCapiException);
}

// ---------------------------------------------------------------------------------------------------
// Sizes and texts

int32_t TCryptoAPI20Engine::GetMaxAdditionEx(const char16_t* aUIDs) {
  // A null or empty list falls back to the single-recipient figure (5120). Otherwise each UID adds
  // 1024 bytes to a 4096-byte base: three UIDs give 1024 * 3 + 4096 = 7168.
  if (!aUIDs || aUIDs[0] == u'\0') return GetMaxEncodeAddition();
  std::vector<std::u16string> uids;
  const int64_t count = fnd::DecodeUIDsList(aUIDs, uids);
  // The count and the product are 64-bit, so a huge list cannot wrap before the check below.
  const int64_t size = 1024 * count + 4096;
  // A list too long for the addition to be stated in 32 bits is refused rather than wrapped.
  if (size > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(size);
}

int32_t TCryptoAPI20Engine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  if (!SignUID || !EncodeUID) return kCapiNilPointer;
  // The signing UID serves unchanged as the encryption UID, copied within GetMaxUIDLength
  // characters; a copy that does not fit answers 3.
  return MoveSafe(SignUID, EncodeUID, GetMaxUIDLength()) ? kCapiOk : kCapiException;
}

void TCryptoAPI20Engine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  if (!ErrorStr) return;
  try {
    // The buffer is cleared up to the smaller of the engine's limit and the fixed maximum, so a
    // longer text is cut at that length.
    const int32_t maxLen = std::min(GetMaxErrorStringLength(), kMaxErrorStringLength);
    std::fill_n(ErrorStr, maxLen, u'\0');
    std::u16string system;
    // Codes 3, -1 and the token-serial code are composed from the stored exception and token
    // error. Any other code missing from the engine's own table is looked up as a system error.
    const bool composed = ErrorCode == kCapiException || ErrorCode == -1 || ErrorCode == kCapiTokenSerial;
    if (!composed && CapiErrorTableText(ErrorCode).empty())
      system = SystemErrorText(static_cast<uint32_t>(ErrorCode));
    std::u16string text = CapiErrorText(ErrorCode, FFiledCause.LastExceptionInfo(), FLastTokenError, system);
    MoveSafe(text.c_str(), ErrorStr, maxLen);
  } catch (...) {
    // The text is a courtesy: a failure to compose it leaves the zeroed buffer.
  }
}

int32_t TCryptoAPI20Engine::SetCallBackFunction(int32_t, const void*) {
  // The extended password callback reaches the wrapper through OnPasswordRequestEx.
  return 0;
}

int32_t TCryptoAPI20Engine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                         int32_t& aInfoLength) {
  try {
    // Parameter numbers are 1-based; number n reads table row n - 1.
    if (aParamNum < 1 || aParamNum >= kCapiParamCount) return kCapiNoParam;
    const TParamDef& def = CapiParamTable()[static_cast<std::size_t>(aParamNum - 1)];
    int32_t kind = def.Kind;
    std::u16string info(def.Info);
    // Non-fixed parameters list their choices at call time, from the provider list or the OID
    // group. When that list cannot be had, the row's fallback kind and text are reported instead.
    if (def.Source != TParamSource::Fixed) {
      std::u16string listed;
      const bool got = def.Source == TParamSource::Providers ? GetProviderListText(listed)
                                                             : GetOIDGroupText(def.Group, listed) == 1;
      if (got) {
        info = std::move(listed);
      } else {
        kind = def.FallbackKind;
        info = def.Fallback;
      }
    }
    aParamType = kind;
    // With nothing to describe, only the type and a zero length are returned, and aParamInfo is
    // not touched.
    if (info.empty()) {
      aInfoLength = 0;
      return kCapiOk;
    }
    return CopyParamInfo(info, aParamInfo, aInfoLength, kCapiNilPointer);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

// ---------------------------------------------------------------------------------------------------
// Parameter routines

std::u16string TCryptoAPI20Engine::ExpandRootMacroAnywhere(std::u16string_view Text) const {
  return capi::ExpandRootMacroAnywhere(Text, FRootPath);
}

void TCryptoAPI20Engine::FillPubKeyIdentifiers(TPubKeyIdentifiers& Identifiers) const {
  TPubKeyIdentifiers& r = Identifiers;
  r.aUIDLocation = UIDLocationToOID(GetParamValueByIndex(Pos(kPrmUIDLocation)));

  const std::u16string container = GetParamValueByIndex(Pos(kPrmContainerNameLocation));
  // A "DISK:" location keeps its path with the root macro expanded. Any other location is turned
  // into its OID form, and a result shorter than 3 characters is upper-cased.
  std::u16string location = StartsWithNoCase(container, u"DISK:") ? ExpandRootMacroAnywhere(container)
                                                                  : UIDLocationToOID(container);
  if (location.size() < 3) location = plat::UpperCase(location);
  r.aIteratorLocation = 0;
  // A trailing "_UN" switches on iteration over containers and is cut before conversion: "CN_UN"
  // becomes the location of "CN" with aIteratorLocation 1. This happens only when the first "_UN"
  // is at the end and the text does not start with "FIXED_NAME:".
  if (location.size() >= 4 && location.compare(0, 11, u"FIXED_NAME:") != 0 &&
      location.find(u"_UN") == location.size() - 3) {
    location = UIDLocationToOID(std::u16string_view(location).substr(0, location.size() - 3));
    r.aIteratorLocation = 1;
  }
  r.aContainerNameLocation = std::move(location);
  // The keyword is matched without regard to case, as every location keyword is.
  r.aKetrelKey = EqualsNoCase(container, u"Ketrel_CN");

  r.aCACertificate = plat::UpperCasePath(ExpandRootPath(GetParamValueByIndex(Pos(kPrmCADir))));
  r.aCurrentUserCertificate = ExpandRootPath(Trim(GetParamValueByIndex(Pos(kPrmUserCertFile))));
  r.aAbonentCertPath = plat::UpperCasePath(ExpandRootPath(GetParamValueByIndex(Pos(kPrmAbonentsDir))));
  r.aVerifyCert = true;
  // Checking on signing stays on for an empty value and for anything but "NO" (in any case, after
  // trimming).
  r.aVerifyCertOnSign = plat::UpperCase(Trim(GetParamValueByIndex(Pos(kPrmVerifyCertOnSign)))) != u"NO";
  r.aRemoveBadCertFromStore = false;
  r.CashVerifyContext =
      plat::UpperCase(GetParamValueByIndex(Pos(kPrmSecretKeyCashMethod))) == u"VERIFY_CONTEXT";
  int32_t digest = 0;
  // A value that is not a number means 0.
  r.UseHardwareDigest = TryStrToInt(GetParamValueByIndex(Pos(kPrmUseHardwareDigest)), digest) ? digest : 0;

  TCRLDirForm crl = SplitCRLDir(GetParamValueByIndex(Pos(kPrmCRLDir)));
  // The CRL path is left empty only when there is neither a folder nor directory verification.
  r.aCRLPath = crl.Folder.empty() && !crl.VerifyDir ? std::u16string() : ExpandRootDir(crl.Folder);
  r.aCRLVerifyChain = crl.VerifyChain;
  r.aCRLVerifyDir = crl.VerifyDir;
}

int32_t TCryptoAPI20Engine::FillKeyGenParameters(TKeyGenParameters& Params, bool IgnoreBadLength) const {
  auto value = [this](TCapiParamNo n) { return GetParamValueByIndex(Pos(n)); };
  int32_t number = 0;
  // When IgnoreBadLength is set, a non-numeric length leaves Params.KeyLength as the caller set
  // it.
  if (TryStrToInt(Trim(value(kPrmKeyLength)), number))
    Params.KeyLength = static_cast<uint32_t>(number);
  else if (!IgnoreBadLength)
    return kCapiBadKeyLength;

  const std::u16string period = Trim(value(kPrmKGExpirePeriod));
  // An empty period means 365. A non-numeric period returns 22 after KeyLength is already set and
  // before any subject field is filled.
  if (period.empty())
    Params.Period = 365;
  else if (TryStrToInt(period, number))
    Params.Period = number;
  else
    return kCapiBadExpirePeriod;

  Params.CN = value(kPrmKGCommonName);
  Params.E = value(kPrmKGEMail);
  Params.O = value(kPrmKGCompany);
  Params.OU = value(kPrmKGDepartment);
  Params.L = value(kPrmKGCity);
  Params.S = value(kPrmKGState);
  Params.C = value(kPrmKGCountry);
  Params.T = value(kPrmKGTitle);
  Params.OGRN = value(kPrmKGOGRN);
  Params.SNILS = value(kPrmKGSNILS);
  Params.INN = value(kPrmKGINN);
  Params.OGRNIP = value(kPrmKGOGRNIP);
  Params.ST = value(kPrmKGStreet);
  Params.FIO = value(kPrmKGFIO);
  Params.SurName = value(kPrmKGSurName);
  Params.GivenName = value(kPrmKGGivenName);
  Params.PPKPeriod = value(kPrmKGRequestValidity);
  Params.PKPeriod = value(kPrmKGRequestPKeyValidity);
  Params.BKart = value(kPrmKGBlankKarty);
  Params.aEnrollCertType = value(kPrmKGTemplateName);
  Params.RequestType = RequestSignAlgorithmOID();
  Params.aKeyUsageOIDs = KeyUsageOIDList(value(kPrmKeyUsageOIDs));
  Params.aSecretKeyUsages = Trim(value(kPrmSecretKeyUsageTypes));
  const std::u16string exportable = value(kPrmKGExportable);
  // "YES" is accepted in any case; the Russian "yes" only in the three spellings listed.
  Params.MakeExportableKey = plat::UpperCase(exportable) == u"YES" || exportable == u"Да" ||
                             exportable == u"ДА" || exportable == u"да";
  Params.UseHardwareDigest = TryStrToInt(value(kPrmUseHardwareDigest), number) ? number : 0;
  Params.aSMIMECapabilities = Trim(value(kPrmKGSMIMECapabilities));
  Params.TokenID = TokenIDParam();
  return kCapiOk;
}

bool TCryptoAPI20Engine::IsHardwareDigestOnTokenCSP() const {
  int32_t digest = 0;
  // The parameter must parse as a number above 0, and the provider name must match one of the two
  // names exactly after trimming.
  if (!TryStrToInt(GetParamValueByIndex(Pos(kPrmUseHardwareDigest)), digest) || digest <= 0) return false;
  const std::u16string provider = Trim(GetParamValueByIndex(Pos(kPrmCryptoProvider)));
  return provider == u"GOST R 34.10-2001 eToken CSP" || provider == u"GOST R 34.10-2001 Rutoken CSP";
}

int32_t TCryptoAPI20Engine::GetKeyTimeOuts(int32_t& LastOperationTimeOut, int32_t& KeyRequestTimeOut) const {
  auto read = [this](TCapiParamNo n, int32_t fallback, int32_t& out) {
    const std::u16string text = GetParamValueByIndex(Pos(n));
    if (text.empty()) {
      out = fallback;
      return true;
    }
    return TryStrToInt(text, out);
  };
  // An empty value takes its default (60 seconds for the key request, 5 for the last operation).
  // The key-request value is checked first, so it decides the 19 when both are bad.
  if (!read(kPrmKeyRequestTimeOut, 60, KeyRequestTimeOut)) return kCapiBadTimeOut;
  if (!read(kPrmLastOperationTimeOut, 5, LastOperationTimeOut)) return kCapiBadTimeOut;
  return kCapiOk;
}

std::u16string TCryptoAPI20Engine::AlgorithmOID(TOIDGroup Group, std::u16string_view Value) const {
  // Built-in names are tried first and need no list. When the value carries "(OID)", an empty list
  // is passed, so the provider is not asked.
  std::u16string_view builtIn = BuiltInAlgorithmOID(Group, Value);
  if (!builtIn.empty()) return std::u16string(builtIn);
  fnd::TStringPairList list;
  // A value that names its OID needs no provider.
  if (!HasOIDInParentheses(Value)) CopyOIDNameList(Group, list);
  return OIDByListName(list, Value);
}

std::u16string TCryptoAPI20Engine::HashAlgorithmOID() const {
  return AlgorithmOID(kHashGroup, GetParamValueByIndex(Pos(kPrmHashAlgorithm)));
}

std::u16string TCryptoAPI20Engine::EncryptAlgorithmOID() const {
  return AlgorithmOID(kEncryptGroup, GetParamValueByIndex(Pos(kPrmEncryptAlgorithm)));
}

std::u16string TCryptoAPI20Engine::RequestSignAlgorithmOID() const {
  return AlgorithmOID(kSignGroup, Trim(GetParamValueByIndex(Pos(kPrmKGRequestType))));
}

std::u16string TCryptoAPI20Engine::KeyUsageOIDList(std::u16string_view Value) const {
  std::u16string value = Trim(Value);
  if (value.empty()) return value;
  fnd::TStringPairList list;
  CopyOIDNameList(kEKUGroup, list);
  // When the provider names no key-usage OIDs, the trimmed value is returned as given.
  if (list.Count() == 0) return value;
  std::vector<std::u16string> entries;
  fnd::DecodeUIDsList(value, entries);
  std::u16string joined;
  // Each entry is mapped on its own and the results are joined with ';', so "a;b" becomes the OID
  // of a, then ';', then the OID of b.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += u';';
    joined += OIDByListName(list, entries[i]);
  }
  return joined;
}

std::string TCryptoAPI20Engine::TokenIDParam() const {
  // The token identifier leaves as 8-bit ANSI text for the wrapper.
  return plat::Utf16ToAnsi(Trim(GetParamValueByIndex(Pos(kPrmTokenID))));
}

std::u16string TCryptoAPI20Engine::CriteriaText(bool CheckValidity, bool Fake) const {
  const std::u16string provider = Trim(GetParamValueByIndex(Pos(kPrmCryptoProvider)));
  if (Fake) return u"Fake Crypto Engine " + provider;
  // The provider, the user UID, the UID location and the five upper-cased expanded paths are
  // concatenated without separators, so a change to any of them gives a different key. A key made
  // without the validity check carries a suffix that keeps it apart from the checked one.
  std::u16string criteria = provider;
  criteria += Trim(GetParamValueByIndex(Pos(kPrmUserUID)));
  criteria += UIDLocationToOID(GetParamValueByIndex(Pos(kPrmUIDLocation)));
  for (TCapiParamNo n : {kPrmCADir, kPrmUserCertFile, kPrmAbonentsDir, kPrmContainerNameLocation, kPrmCRLDir})
    criteria += plat::UpperCase(ExpandRootPath(GetParamValueByIndex(Pos(n))));
  if (!CheckValidity) criteria += u"W/O check validity";
  return criteria;
}

}  // namespace capi
