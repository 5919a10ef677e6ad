// TMPro2xCryptoEngine: parameters, the wrapper's records, the shared wrappers, key time-out and error
// texts.
#include "ce_mp2x.h"

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "KtGenUtil.h"
#include "mpro_library.h"
#include "mpro_messages.h"
#include "mpro_passwords.h"
#include "mpro_tokens.h"
#include "platform.h"

namespace magnacsp {

namespace {

struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;
  std::u16string_view Info;
};

// clang-format off
constexpr TParamDef kParams[kMPro2xParamCount] = {
    {u"Current certificate", u"", 10, u"*.pem;*.cer"},
    {u"Certificates directory", u"", 11, u"*.pem;*.cer"},
    {u"Private disk/directory", u"", 11, u"*.*"},
    {u"Cipher algorithm", u"RUS-GAMMAR", 7, u"RUS-GAMMAR\r\nDES-EDE3-CBC"},
    {u"Digest algorithm", u"R3410-R3411", 7, u"R3410-R3411\r\nSHA1"},
    {u"Key length", u"1024", 1, u"0..2048"},
    {u"New private key", u"", 10, u"*.*"},
    {u"Encrypt key on password", u"", 2, u"32"},
    {u"Certificate request", u"", 10, u"*.pem"},
    {u"Request signature key", u"", 10, u"*.pem"},
    {u"Country", u"RU", 2, u"2"},
    {u"State or province", u"", 2, u"255"},
    {u"Locality", u"", 2, u"255"},
    {u"Organization", u"", 2, u"255"},
    {u"Organization unit", u"", 2, u"255"},
    {u"Common name", u"", 2, u"255"},
    {u"E-mail address", u"", 2, u"255"},
    {u"Detail error file", u"", 10, u"*.*"},
    {u"Encrypt for UID", u"", 4, u"255"},
    {u"UID Type", u"", 7, u"CN\r\nSN"},
    {u"Request signature type", u"", 7, u"0\r\n1\r\n2\r\n3"},
    {u"Private keys timeout", u"", 1, u"0..2147483640"},
    {u"New Keys Path", u"", 11, u"*.*"},
    {u"Title", u"", 2, u"255"},
    {u"CA directory", u"", 11, u"*.pem;*.cer"},
    {u"CRL directory", u"", 11, u"*.pem;*.crl"},
    {u"Message format", u"1", 1, u"0..1"},
    {u"New keys algorithm", u"", 1, u"0..12"},
    {u"Use hardware digest", u"0", 1, u"0..1"},
    {u"OGRN", u"", 2, u"255"},
    {u"SNILS", u"", 2, u"255"},
    {u"INN", u"", 2, u"255"},
    {u"OGRNIP", u"", 2, u"255"},
    {u"Private key mode", u"0", 1, u"0..1"},
    {u"Certificate verify flag on sign", u"0", 1, u"0..4294967295"},
    {u"Surname", u"", 2, u"64"},
    {u"Given name", u"", 2, u"64"},
    {u"Street address", u"", 2, u"128"},
    {u"Set subject sign tool", u"0", 1, u"0..1"},
    {u"Include signer cert in sign", u"", 1, u"0..1"},
    {u"Key Usage", u"", 8,
     u"DigitalSignature\r\nNonRepudiation\r\nKeyEncipherment\r\nDataEncipherment\r\nKeyAgreement\r\n"
     u"KeyCertSign\r\nCrlSign\r\nEncipherOnly\r\nDecipherOnly"},
    {u"Extended Key Usage", u"", 2, u"255"},
    {u"Certificate Policies", u"", 2, u"255"},
    {u"New Keys Slot", u"", 2, u"255"},
    {u"Token ID", u"", 2, u"255"},
    {u"Set keys password", u"No", 8, u"Yes\r\nNo"},
    {u"Report mode", u"0", 1, u"0..1"},
};

struct TErrorRow {
  int32_t Code;
  std::u16string_view Text;
};
// Looked up by ErrorText. The -100 and -102 texts end in a space or " - " because
// GetCryptoErrorString appends the stored exception information to the texts of kErrNotInitialized
// and kErrException.
constexpr TErrorRow kErrorTexts[] = {
    {-100, u"Library not initialized "},
    {-101, u"Null pointer or incorrect data size (buffer) passed to the function!"},
    {-102, u"An exception in the function - "},
    {-103, u"String length check error"},
    {-104, u"Bad settings for crypto engine"},
    {-107, u"I/O error during key, CRL or certificate file(s) operation."},
    {-108, u"Encoding abonent(s) isn't set or set incorrect."},
    {-109, u"Remote genarate path isn't set or set incorrect."},
    {-110, u"UID error. Bad UID setting or incorrect UID passed to the function."},
    {-111, u"Public key file not found."},
    {-112, u"Can't extract certificate or certificate request file from transfer buffer or i/o error."},
    {-113, u"Can't find self certificate file or abonent certificate file in certificate dir by its UID. "
           u"Abonent unknown or error in name of certificate file."},
    {-114, u"Can't find new key or certificate (cert request) file in specific key generate dir or i/o error."},
    {-115, u"I/O error in specific remote generate dir."},
    {-116, u"I/O error during exchange key detected."},
    {-117, u"Low memory."},
    {-118, u"Key gen utility isn't finished correctly, or another key container detected."},
    {-119, u"Certificate in transfer and new private keys isn't match."},
    {-120, u"Can not remove self certificate!"},
    {-121, u"Can not save transfer content to temp directory!"},
    {-122, u"Can not create template directory in Windows template path!"},
    {-123, u"Can not found or create CRL dir!"},
    {-124, u"Specified CRL file not found!"},
    {-125, u"Incorrect CRL file!"},
    {-126, u"Parameters index out of bounds!"},
    {-127, u"Unable to load mespro3.dll"},
    {-128, u"Unable to retrive all necessary functionns from mespro3.dll"},
    {-129, u"Unable to retrive token slots description"},
    {-130, u"Slot for new keys not found"},
    {-131, u"Некорректный серийный номер USB-токена"},
};
// clang-format on

constexpr int32_t kErrorStringLength = 260;

// The process's wrappers by key (compared ignoring case). Made at the first lookup and ended by the unit
// end of the library, never by a static destructor (whose order against the unload hook is not fixed).
struct TWrapperList {
  // Held while the map is searched, filled or cleared. GetCryptoAPI lets it go before refreshing a
  // found wrapper's parameters.
  std::mutex FMProSection;
  // Keys are upper-cased by UpperKey before use, so the lookup ignores case. The map owns each
  // wrapper, and the raw pointers GetCryptoAPI hands out stay valid until the map is cleared.
  std::map<std::u16string, std::unique_ptr<TMProDLL>> Wrappers;
};
std::mutex gListCreation;  // constant-initialised, no destructor work
// Null until the first Wrappers() call, and null again after FinalizeEngineUnit(false) deletes it.
// At process exit it is left allocated.
TWrapperList* gList = nullptr;
// Makes the list on first use under gListCreation. A call after FinalizeEngineUnit(false) starts a
// fresh, empty list.
TWrapperList& Wrappers() {
  std::lock_guard<std::mutex> lock(gListCreation);
  if (!gList) gList = new TWrapperList;
  return *gList;
}

std::u16string UpperKey(std::u16string_view text) { return plat::UpperCase(text); }

// Strips every code unit up to and including space, control characters too, from both ends. The
// result points into the caller's storage, so that storage must outlive it. Example: " 1\r\n"
// gives "1".
std::u16string_view TrimView(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// Copies each UTF-16 unit into an 8-bit string. It fails on any unit above 127 and on empty text;
// whether the characters are digits is left to the from_chars calls that follow.
bool AsciiDigits(std::u16string_view text, std::string& ascii) {
  ascii.clear();
  for (char16_t c : text) {
    if (c > 127) return false;
    ascii.push_back(static_cast<char>(c));
  }
  return !ascii.empty();
}

}  // namespace

// Accepts an optional '+', which from_chars itself rejects, and an optional '-'. It fails on
// surrounding blanks, trailing characters or overflow. Examples: "+42" gives 42; " 42", "42x", "+"
// and "2147483648" all fail.
bool IsIntegerText(std::u16string_view text, int32_t& value) {
  std::string ascii;
  if (!AsciiDigits(text, ascii)) return false;
  const char* first = ascii.data();
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), value);
  return ec == std::errc() && end == ascii.data() + ascii.size();
}

// Names and defaults are stored in table order, so index i holds parameter i+1. Param(number)
// relies on this.
TMPro2xCryptoEngine::TMPro2xCryptoEngine() {
  FParamNames.reserve(kMPro2xParamCount);
  FParamValues.reserve(kMPro2xParamCount);
  for (const TParamDef& p : kParams) {
    FParamNames.emplace_back(p.Name);
    FParamValues.emplace_back(p.Default);
  }
}

// Linear scan of the table. The empty result for an unlisted code is what makes
// GetCryptoErrorString fall back to the library's message.
std::u16string_view TMPro2xCryptoEngine::ErrorText(int32_t code) {
  for (const TErrorRow& row : kErrorTexts)
    if (row.Code == code) return row.Text;
  return {};
}

int32_t TMPro2xCryptoEngine::Failure(std::u16string_view operation, std::u16string_view cls) noexcept {
  return StoreLastException(cls, operation, kErrException);
}

// Parameter numbers are 1-based. An out-of-range number returns kErrNoParam before the table is
// indexed. CopyParamInfo copies Info into the caller's buffer and is given kErrBadArgs as its
// failure code.
int32_t TMPro2xCryptoEngine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                          int32_t& aInfoLength) {
  if (aParamNum < 1 || aParamNum > kMPro2xParamCount) return kErrNoParam;
  try {
    const TParamDef& p = kParams[aParamNum - 1];
    aParamType = p.Kind;
    return CopyParamInfo(p.Info, aParamInfo, aInfoLength, kErrBadArgs);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

// Resets the record first so nothing from an earlier call survives. With "Private key mode"
// trimmed to "1", RealSecKey and IniSecDir take the private directory exactly as typed. Otherwise
// IniSecDir becomes an expanded directory, or a normalized token path when it has a token prefix.
void TMPro2xCryptoEngine::FillSecKeysParams(TMProSecKeysParams& p) const {
  p = TMProSecKeysParams{};
  p.SelfCert = ExpandRootPath(Param(kPrmCurrentCert));
  const std::u16string& certs = Param(kPrmCertsDir);
  p.PubDir = certs.empty() ? std::u16string() : ExpandRootDir(certs);
  p.UseRealSecKey = TrimView(Param(kPrmPrivateKeyMode)) == u"1";
  if (p.UseRealSecKey) p.RealSecKey = Param(kPrmPrivateDir);
  p.IniSecDir = Param(kPrmPrivateDir);
  p.TokenPrefix = GetTokenPathPrefix(p.IniSecDir);
  p.TokenSlot = -1;
  if (!p.UseRealSecKey)
    p.IniSecDir = p.TokenPrefix.empty() ? ExpandRootDir(p.IniSecDir) : NormalizeTokenPath(p.IniSecDir);
  p.CADir = ExpandRootDir(Param(kPrmCADir));
  p.CRLDir = ExpandRootDir(Param(kPrmCRLDir));
  p.CipherAlg = Param(kPrmCipherAlg);
  p.DigestAlg = Param(kPrmDigestAlg);
  p.UIDType = Param(kPrmUIDType);
  // Only file-based keys with a current certificate get defaults: a blank CA or CRL directory
  // becomes a subfolder of the key directory. Example with delimiter '/': IniSecDir "keys/" gives
  // base "keys" and CADir "keys/CA/".
  if (p.TokenPrefix.empty() && !p.SelfCert.empty()) {
    std::u16string base = p.UseRealSecKey ? ExtractPSEDir(p.IniSecDir) : p.IniSecDir;
    while (!base.empty() && plat::IsPathDelimiter(base.back())) base.pop_back();
    const std::u16string sep(1, plat::kPathDelimiter);
    if (TrimView(p.CADir).empty()) p.CADir = base + sep + u"CA" + sep;
    if (TrimView(p.CRLDir).empty()) p.CRLDir = base + sep + u"CRL" + sep;
  }
  p.UseHardwareDigest = IsHardwareDigestOn();
  p.IncludeCertInSign = TrimView(Param(kPrmIncludeCert)) == u"1";
  // A decimal number's low 32 bits; anything else asks for the library's default check.
  p.CertificateVerifyFlagOnSign = 0x80000000u;
  std::string ascii;
  // Examples: "4294967295" gives 0xFFFFFFFF, "4294967296" gives 0, "-1" gives 0xFFFFFFFF. "abc"
  // passes AsciiDigits but fails from_chars, so the default stays.
  if (AsciiDigits(Param(kPrmVerifyFlagOnSign), ascii)) {
    int64_t v = 0;
    // ascii is non-empty once AsciiDigits succeeds, so reading ascii[0] is in range.
    const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), v);
    if (ec == std::errc() && end == ascii.data() + ascii.size())
      p.CertificateVerifyFlagOnSign = static_cast<uint32_t>(static_cast<uint64_t>(v));
  }
  // The check stays on unless the time-out parses to exactly -1; non-numeric text keeps it on.
  p.CheckKeyTimeOut = true;
  int32_t timeout = 0;
  if (IsIntegerText(Param(kPrmKeysTimeout), timeout)) p.CheckKeyTimeOut = timeout != -1;
  p.TokenID = GetTokenIDParam();
}

// Rebuilt from scratch on each call, like FillSecKeysParams. New-keys paths are expanded or
// token-normalized unless "Private key mode" is "1".
void TMPro2xCryptoEngine::FillKeyGenParams(TMProKeyGenParams& p) const {
  p = TMProKeyGenParams{};
  p.ReqPath = ExpandRootPath(Param(kPrmRequest));
  p.NewKeysPath = Param(kPrmNewKeysPath);
  if (TrimView(Param(kPrmPrivateKeyMode)) != u"1")
    p.NewKeysPath = GetTokenPathPrefix(p.NewKeysPath).empty() ? ExpandRootDir(p.NewKeysPath)
                                                              : NormalizeTokenPath(p.NewKeysPath);
  // These loops read runs of consecutive parameter numbers: 11–17 (Country to E-mail), 30–33 (OGRN
  // to OGRNIP), 36–38 (Surname to Street address) and 41–44 (Key Usage to New Keys Slot).
  // Reordering the table breaks them.
  std::u16string* subject[] = {&p.Country,          &p.State,      &p.Locality, &p.Organization,
                               &p.OrganizationUnit, &p.CommonName, &p.EMail};
  for (int32_t i = 0; i < 7; ++i) *subject[i] = Param(kPrmCountry + i);
  p.Title = Param(kPrmTitle);
  p.NewKeysAlg = Param(kPrmNewKeysAlg);
  std::u16string* ids[] = {&p.OGRN, &p.SNILS, &p.INN, &p.OGRNIP};
  for (int32_t i = 0; i < 4; ++i) *ids[i] = Param(kPrmOGRN + i);
  std::u16string* names[] = {&p.SURNAME, &p.GIVENNAME, &p.STREETADDRESS};
  for (int32_t i = 0; i < 3; ++i) *names[i] = Param(kPrmSurname + i);
  std::u16string* usage[] = {&p.KeyUsage, &p.ExtendedKeyUsage, &p.CertificatePolicy, &p.NewKeysSlot};
  for (int32_t i = 0; i < 4; ++i) *usage[i] = Param(kPrmKeyUsage + i);
  int32_t value = 0;
  // The request type is read only when the private directory is not blank; otherwise it is 0, as
  // is non-numeric text.
  p.RequestType =
      !TrimView(Param(kPrmPrivateDir)).empty() && IsIntegerText(Param(kPrmRequestType), value) ? value : 0;
  p.SetSubjectSignTool = IsIntegerText(Param(kPrmSignTool), value) ? value : 0;
  p.TokenID = GetTokenIDParam();
  // Compared after upper-casing, so "Yes" and "yes" count. " Yes" does not, because the value is
  // not trimmed.
  p.SetKeyPassword = UpperKey(Param(kPrmSetKeysPassword)) == u"YES";
}

// Joins the fields that decide wrapper identity; each flag becomes "-1" or "0". Fields left out,
// such as the algorithms, the token ID and the time-out check, reach a shared wrapper only through
// the refresh in GetCryptoAPI.
std::u16string TMPro2xCryptoEngine::MakeWrapperKey(const TMProSecKeysParams& p) {
  std::u16string key = p.SelfCert + p.PubDir + p.IniSecDir + p.CADir + p.CRLDir + p.UIDType;
  key += p.UseHardwareDigest ? u"-1" : u"0";
  key += p.UseRealSecKey ? u"-1" : u"0";
  key += p.RealSecKey;
  return key;
}

// Virtual, so a derived class can supply the wrapper that goes into the list.
std::unique_ptr<TMProDLL> TMPro2xCryptoEngine::NewWrapper(const TMProSecKeysParams& params) {
  return std::make_unique<TMProDLL>(params);
}

// Fills the records, then finds or makes the listed wrapper under FMProSection. With fixedKey,
// every caller shares the single wrapper stored under kFakeEngineKey, whatever its parameters.
int32_t TMPro2xCryptoEngine::GetCryptoAPI(TMProDLL*& dll, bool fixedKey) {
  dll = nullptr;
  try {
    TMProSecKeysParams params;
    FillSecKeysParams(params);
    const std::u16string key = UpperKey(fixedKey ? std::u16string(kFakeEngineKey) : MakeWrapperKey(params));
    TWrapperList& list = Wrappers();
    int32_t code = 0;
    TMProDLL* found = nullptr;
    bool listed = false;
    {
      if (LogOn()) LogLine("GetCryptoAPI: try FMProSection.Enter");
      std::lock_guard<std::mutex> lock(list.FMProSection);
      if (LogOn()) LogLine("GetCryptoAPI: FMProSection.Enter");
      try {
        auto it = list.Wrappers.find(key);
        if (it == list.Wrappers.end()) {
          // A new wrapper is listed only if the library loaded and all entry points were found. A
          // failed one is destroyed when this scope ends, so the next call tries again.
          auto wrapper = NewWrapper(params);
          if (!wrapper->IsLibraryLoaded())
            code = kErrLoadLibrary;
          else if (!wrapper->IsAllFunctionInited())
            code = kErrEntryPoints;
          else
            found = list.Wrappers.emplace(key, std::move(wrapper)).first->second.get();
        } else {
          found = it->second.get();
          listed = true;
        }
        // A listed wrapper is rechecked on every lookup. On success, this engine's password
        // callbacks are installed while the section is held.
        if (found) {
          if (!found->IsLibraryLoaded())
            code = kErrLoadLibrary;
          else if (!found->IsAllFunctionInited())
            code = kErrEntryPoints;
          else
            SetInternalPasswordCallback(FPassReqFunc, FPassReqExFunc);
        }
      } catch (...) {
        // No wrapper: the answer is "not initialized" with the exception's text.
        StoreLastException(u"TMProCryptoEngine", u"GetCryptoAPI", kErrException);
        FCryptoFailed = true;
        found = nullptr;
        code = kErrNotInitialized;
      }
      if (LogOn()) LogLine("GetCryptoAPI: FMProSection.Leave");
    }
    // On any failure dll stays null.
    if (code != 0) return code;
    // A listed wrapper lives until the library unloads. Its parameters are refreshed outside the
    // section: the refresh may wait for the wrapper's own operations (a signature waiting for the user),
    // which must stall neither the other wrappers' lookups nor a host's call from its password callback.
    if (listed) {
      // A newly made wrapper is skipped here, since it was built from these same parameters.
      if (fixedKey)
        found->SetParams(params);
      else
        found->SetUserParams(params);
    }
    dll = found;
    return 0;
  } catch (...) {
    dll = nullptr;
    FCryptoFailed = true;
    StoreLastException(u"TMProCryptoEngine", u"GetCryptoAPI", kErrException);
    return kErrNotInitialized;
  }
}

// Example: "60" gives now + 0.00069444 days. Non-numeric text gives now. "-1" gives a moment just
// before now.
TDateTime TMPro2xCryptoEngine::GetKeyTimeOut() const {
  int32_t seconds = 0;
  if (!IsIntegerText(Param(kPrmKeysTimeout), seconds)) seconds = 0;
  // The factor is the one the stored settings were tuned with, a little less than 1/86400.
  return NowDateTime() + seconds * 0.000011574;
}

// The value is trimmed, so " 1 " gives 1. Any integer passes through; non-numeric text gives 0.
int32_t TMPro2xCryptoEngine::GetReportMode() const {
  int32_t mode = 0;
  return IsIntegerText(TrimView(Param(kPrmReportMode)), mode) ? mode : 0;
}

std::string TMPro2xCryptoEngine::GetTokenIDParam() const { return ToAnsi(TrimView(Param(kPrmTokenID))); }

// Any non-blank value other than exactly "0" turns the digest on, including "00" and "2".
bool TMPro2xCryptoEngine::IsHardwareDigestOn() const {
  const std::u16string_view v = TrimView(Param(kPrmHardwareDigest));
  return !v.empty() && v != u"0";
}

void TMPro2xCryptoEngine::ReportDetailErrors(TMProDLL& dll) const {
  dll.PrintDetailErrors(ExpandRootPath(Param(kPrmDetailErrorFile)));
}

// The engine table comes first, with the stored exception information added for -100 and
// kErrException. Only when that yields nothing is the library asked, and only if a wrapper can be
// obtained; otherwise the cleared buffer is what the caller gets.
void TMPro2xCryptoEngine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  if (!ErrorStr) return;
  try {
    std::memset(ErrorStr, 0, kErrorStringLength);
    std::u16string text(ErrorText(ErrorCode));
    if (ErrorCode == kErrNotInitialized || ErrorCode == kErrException)
      text += FFiledCause.LastExceptionInfo();
    if (!text.empty()) {
      MoveSafe(text.c_str(), ErrorStr, kErrorStringLength);
      return;
    }
    TMProDLL* dll = nullptr;
    if (GetCryptoAPI(dll) == 0) MakeCryptoMessage(ErrorStr, kErrorStringLength, ErrorCode);
  } catch (...) {
    // What was written so far stays.
  }
}

void TMPro2xCryptoEngine::GetLastErrorMessage(char16_t* ErrorStr) {
  try {
    TMProDLL* dll = nullptr;
    // The wrapper is obtained, and its parameters refreshed, before the null check on ErrorStr.
    // When no wrapper is available, the buffer is left untouched.
    if (GetCryptoAPI(dll) != 0 || !ErrorStr) return;
    std::u16string text;
    dll->GetLastErrorMessage(text);
    MoveSafe(text.c_str(), ErrorStr, kErrorStringLength);
    // An empty message still leaves a terminated, empty string.
    if (text.empty()) ErrorStr[0] = u'\0';
  } catch (...) {
  }
}

// The list itself survives, but every TMProDLL pointer obtained from GetCryptoAPI is invalid
// afterwards.
void FreeSharedWrappers() {
  TWrapperList& list = Wrappers();
  std::lock_guard<std::mutex> lock(list.FMProSection);
  list.Wrappers.clear();
}

// gList is detached under gListCreation, so a later Wrappers() call builds a new list. Clearing
// under FMProSection waits for any lookup in progress. At process exit nothing is freed before
// FinalizeMProUnit runs.
void FinalizeEngineUnit(bool ProcessExit) {
  TWrapperList* list = nullptr;
  {
    std::lock_guard<std::mutex> lock(gListCreation);
    list = gList;
    // At process exit the wrappers stay as they are: their destructors call into the library.
    if (!ProcessExit) gList = nullptr;
  }
  if (list) {
    if (LogOn()) LogLine("finalization: try FMProSection.Enter");
    {
      std::lock_guard<std::mutex> lock(list->FMProSection);
      if (LogOn()) LogLine("finalization: FMProSection.Enter");
      if (!ProcessExit) list->Wrappers.clear();
    }
    if (LogOn()) LogLine("finalization: FMProSection.Leave");
    if (!ProcessExit) delete list;
  }
  FinalizeMProUnit(ProcessExit);
}

// Calling this creates the list if there is none yet.
std::size_t SharedWrapperCount() {
  TWrapperList& list = Wrappers();
  std::lock_guard<std::mutex> lock(list.FMProSection);
  return list.Wrappers.size();
}

}  // namespace magnacsp
