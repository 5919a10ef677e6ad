// TCryptoCom3xEngine: parameters, the user and key-generation records, the wrapper registry, error texts
// and the operation rule.
#include "ce_ccom.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "DbugIntf.h"
#include "platform.h"

namespace comcrypt {

namespace {

// Describes one engine parameter, with its name, default text, kind code, and kind-specific info.
// For list kinds the info holds CRLF-separated choices, for ranges it holds "low..high", and for
// file kinds it holds a mask.
struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;
  std::u16string_view Info;
};

constexpr int32_t kKindIntRange = 1, kKindText = 2, kKindUID = 4, kKindList = 7, kKindFile = 10,
                  kKindFolder = 11;

// clang-format off
constexpr TParamDef kParams[kCComParamCount] = {
    {u"User PKey/Certificate", u"A:\\self.pub", kKindFile, u"*.pub"},
    {u"User Secret key", u"A:\\", kKindFolder, u"*.*"},
    {u"Key Device", u"DISK", kKindList, u"DISK\r\nETOKEN\r\nRUTOKEN"},
    {u"Abonents dir", u"A:\\ABONENTS", kKindFolder, u"*.pub"},
    {u"Encrypt Method", u"GAMMA", kKindList, u"GAMMA\r\nGFB"},
    {u"Encrypt for UID", u"NewUser", kKindUID, u"255"},
    {u"Key request time out", u"60", kKindIntRange, u"0..2147483640"},
    {u"Last operation key time out", u"5", kKindIntRange, u"0..2147483640"},
    {u"Key gen - UID", u"NewUserUID", kKindText, u"254"},
    {u"Key gen - Common name", u"NewUser", kKindText, u"100"},
    {u"Key gen - Country/Region", u"RU", kKindText, u"2"},
    {u"Key gen - State", u"Moscow region", kKindText, u"100"},
    {u"Key gen - City", u"Moscow", kKindText, u"100"},
    {u"Key gen - Company", u"NewUser Company", kKindText, u"100"},
    {u"Key gen - Department", u"NewUser Department", kKindText, u"100"},
    {u"Key gen - Title", u"NewUser Title", kKindText, u"100"},
    {u"Key gen - e-mail", u"NewUser e-mail", kKindText, u"100"},
    {u"Key gen - PKey filename", u"A:\\new.pub", kKindFile, u"*.pub"},
    {u"Key gen - SKey", u"A:\\", kKindFolder, u"*.*"},
    {u"Key gen - Key device", u"DISK", kKindList, u"DISK\r\nETOKEN\r\nRUTOKEN"},
    {u"Detail error file", u"", kKindFile, u"*.*"},
    {u"Device scan depth", u"", kKindIntRange, u"16..2147483640"},
    {u"Sign mode", u"0", kKindList, u"0\r\n1"},
    {u"Key gen - OGRN", u"", kKindText, u"100"},
    {u"Key gen - SNILS", u"", kKindText, u"100"},
    {u"Key gen - INN", u"", kKindText, u"100"},
    {u"Key gen - OGRNIP", u"", kKindText, u"100"},
    {u"Key gen - Street", u"", kKindText, u"100"},
    {u"Key gen - SurName", u"", kKindText, u"100"},
    {u"Key gen - GivenName", u"", kKindText, u"100"},
};
// clang-format on

// The subject items of a new key: prefix and parameter.
constexpr std::pair<std::u16string_view, int32_t> kSubjectItems[] = {
    {u"CN=", 10},  {u"C=", 11},      {u"S=", 12},  {u"L=", 13},     {u"O=", 14},
    {u"OU=", 15},  {u"T=", 16},      {u"E=", 17},  {u"OGRN=", 24},  {u"SNILS=", 25},
    {u"INN=", 26}, {u"OGRNIP=", 27}, {u"ST=", 28}, {u"SNAME=", 29}, {u"GN=", 30},
};

// Every code unit up to and including the space counts as blank, which covers CR, LF, tab and
// other control characters.
bool IsBlank(char16_t c) { return c <= u' '; }
std::u16string Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}
std::string Ansi(std::u16string_view text) { return plat::Utf16ToAnsi(text); }

// A decimal integer (with an optional sign), or the fallback for anything else.
int32_t ToIntDef(std::u16string_view text, int32_t fallback) {
  std::string ascii;
  for (char16_t c : Trim(text)) {
    // Any non-ASCII code unit makes the text invalid rather than being narrowed.
    if (c > 127) return fallback;
    ascii.push_back(static_cast<char>(c));
  }
  const char* begin = ascii.data();
  if (!ascii.empty() && ascii[0] == '+') ++begin;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(begin, ascii.data() + ascii.size(), value);
  if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size()) return fallback;
  return value;
}

// An empty, invalid or too small value is raised to 16: "" and "8" give 16, while "32" stays 32.
int32_t ScanDepth(std::u16string_view text) {
  const int32_t depth = ToIntDef(text, 16);
  return depth < 16 ? 16 : depth;
}

// The process's wrappers by criteria (found ignoring case), freed by CComFinalize.
struct TEngineList {
  std::mutex EngineListLock;
  std::vector<std::pair<std::string, std::unique_ptr<TCCom3x_DLL>>> Wrappers;
};
TEngineList& EngineList() {
  // A function-local static, so the list is built on first use from any of the functions below.
  static TEngineList list;
  return list;
}

}  // namespace

// Upper-cases and trims the text. "etoken1_00ab12" gives Device "ETOKEN", Slot 1 and Serial
// "00AB12", and "RUTOKEN" gives slot -1. Any other text becomes the device unchanged with slot -1
// and no serial.
void ParseKeyDevice(std::u16string_view Text, std::string& Device, int32_t& Slot, std::string& Serial) {
  const std::string text = Ansi(plat::UpperCase(Trim(Text)));
  Slot = -1;
  Serial.clear();
  const std::size_t sep = text.find('_');
  const std::string first = text.substr(0, sep);
  for (std::string_view word : {std::string_view("ETOKEN"), std::string_view("RUTOKEN")}) {
    if (first.compare(0, word.size(), word) != 0) continue;
    Device = std::string(word);
    const std::u16string rest = plat::AnsiToUtf16(first.substr(word.size()));
    // A suffix that is not a decimal number, as in "ETOKENX", yields slot -1.
    Slot = rest.empty() ? -1 : ToIntDef(rest, -1);
    if (sep != std::string::npos) {
      const std::size_t next = text.find('_', sep + 1);
      // The serial stops at a second underscore, so "ETOKEN_AB_X" gives serial "AB".
      Serial = text.substr(sep + 1, next == std::string::npos ? std::string::npos : next - sep - 1);
    }
    return;
  }
  Device = text;
}

// Disk devices accept any folder. For token devices, a name that occurs in the reserved list after
// its trailing separator is dropped is refused, for example "A001\\".
bool CheckSKeyDirName(const std::string& SKeyPath, const std::string& Device) {
  if (Device != "ETOKEN" && Device != "RUTOKEN") return true;
  std::string name = SKeyPath;
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  if (name.empty()) return true;  // an empty name occurs nowhere
  return std::string_view("0000,3F00,3FFF,FFFF,A001,B001,C001,D001").find(name) == std::string_view::npos;
}

int32_t CComWrapperCount() {
  TEngineList& list = EngineList();
  std::lock_guard<std::mutex> lock(list.EngineListLock);
  return static_cast<int32_t>(list.Wrappers.size());
}

// The wrappers are destroyed under the lock before the loader is freed, so they are still able to
// call into the toolkit while they close.
void CComFinalize() {
  TEngineList& list = EngineList();
  {
    std::lock_guard<std::mutex> lock(list.EngineListLock);
    list.Wrappers.clear();
  }
  FreeProcessLoader();
}

// Action runs while EngineListLock is held. That mutex is not recursive, so Action must not call
// CComWrapperCount, CComFinalize or GetCryptoAPI.
void CComForEachWrapper(void (*Action)(TCCom3x_DLL&)) {
  TEngineList& list = EngineList();
  std::lock_guard<std::mutex> lock(list.EngineListLock);
  for (auto& entry : list.Wrappers)
    if (entry.second) Action(*entry.second);
}

TCryptoCom3xEngine::TCryptoCom3xEngine() {
  // Names and values are stored in table order, so index k holds parameter number k + 1 at its
  // default.
  for (const TParamDef& p : kParams) {
    FParamNames.emplace_back(p.Name);
    FParamValues.emplace_back(p.Default);
  }
}

// Records the class and method for GetCryptoErrorString, which appends that cause when asked about
// kErrException.
int32_t TCryptoCom3xEngine::Failure(std::u16string_view Name) noexcept {
  return StoreLastException(kClassName, Name, kErrException);
}

int32_t TCryptoCom3xEngine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                         int32_t& aInfoLength) {
  try {
    // Parameter numbers are 1-based: number n reads kParams[n - 1].
    if (aParamNum < 1 || aParamNum > kCComParamCount) return kErrNoSuchParam;
    const TParamDef& p = kParams[aParamNum - 1];
    std::u16string_view info = p.Info;
    aParamType = p.Kind;
    // The secret-key parameters are folders on disk and four-character folder names on a token.
    if ((aParamNum == kPrmUserSKey && Param(kPrmKeyDevice) != u"DISK") ||
        (aParamNum == kPrmGenSKey && Param(kPrmGenKeyDevice) != u"DISK")) {
      aParamType = kKindText;
      info = u"4";
    }
    return CopyParamInfo(info, aParamInfo, aInfoLength, kErrNoData);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

int32_t TCryptoCom3xEngine::GetSignMode() const { return ToIntDef(Param(kPrmSignMode), 0); }

// The key-device text is split into device, slot and serial before the reserved-name check. On
// kErrReservedDir the abonent folder, time-outs, scan depth and error file are left unset.
int32_t TCryptoCom3xEngine::GetUserParam(TCCom3x_UserParam& UP) const {
  UP.UserPKey = Ansi(ExpandRootPath(Param(kPrmUserPKey)));
  UP.UserSKey = Ansi(ExpandRootDir(Param(kPrmUserSKey)));
  ParseKeyDevice(Param(kPrmKeyDevice), UP.KeyDevice, UP.TokenSlot, UP.SerialNo);
  UP.SignMode = GetSignMode();
  if (!CheckSKeyDirName(UP.UserSKey, UP.KeyDevice)) return kErrReservedDir;
  UP.AbonentDir = Ansi(ExpandRootDir(Param(kPrmAbonentsDir)));
  // Invalid time-out texts fall back to the same numbers as the table defaults, 60 and 5.
  UP.LRK_TO = ToIntDef(Param(kPrmKeyRequestTimeOut), 60);
  UP.LOK_TO = ToIntDef(Param(kPrmLastOperationTimeOut), 5);
  UP.DeviceScanDepth = ScanDepth(Param(kPrmScanDepth));
  UP.CCErrorFile = ExpandRootPath(Param(kPrmDetailErrorFile));
  return 0;
}

int32_t TCryptoCom3xEngine::GetKeyGenParam(TCCom3x_KeyGenParam& KG) const {
  KG.SignMode = GetSignMode();
  KG.GOST = 1;
  KG.UID = Ansi(Trim(Param(kPrmGenUID)));
  ParseKeyDevice(Param(kPrmGenKeyDevice), KG.KeyDevice, KG.TokenSlot, KG.SerialNo);
  std::u16string subject;
  // Items follow the order of kSubjectItems, empty items are skipped, and each value is cut to 100
  // code units. With only a common name and country set, the subject is "CN=NewUser\r\nC=RU".
  for (const auto& [prefix, number] : kSubjectItems) {
    const std::u16string value = Trim(Param(number));
    if (value.empty()) continue;
    if (!subject.empty()) subject += u"\r\n";
    subject += prefix;
    subject += value.substr(0, 100);
  }
  KG.Subject = Ansi(subject);
  KG.PKeyFilename = Ansi(ExpandRootPath(Param(kPrmGenPKeyFilename)));
  KG.SKeyPath = Ansi(ExpandRootDir(Param(kPrmGenSKey)));
  if (!CheckSKeyDirName(KG.SKeyPath, KG.KeyDevice)) return kErrReservedDir;
  KG.DeviceScanDepth = ScanDepth(Param(kPrmScanDepth));
  KG.CCErrorFile = ExpandRootPath(Param(kPrmDetailErrorFile));
  return 0;
}

int32_t TCryptoCom3xEngine::GetCryptoAPI(const TCCom3x_UserParam& UP, TCCom3x_DLL*& Wrapper, bool Shared) {
  Wrapper = nullptr;
  try {
    std::string criteria;
    if (Shared) {
      // All engines asking for the shared wrapper get the same instance, whatever their key
      // parameters.
      criteria = kSharedCriteria;
    } else {
      // Each part ends with a zero and the token slot is one of them: two different key sets (say the
      // same key folder on ETOKEN0 and ETOKEN1) never share a wrapper and with it a cached secret key.
      for (const std::string* part : {&UP.UserPKey, &UP.UserSKey, &UP.AbonentDir}) {
        criteria += *part;
        criteria += '\0';
      }
      criteria += std::to_string(UP.DeviceScanDepth) + '\0' + UP.KeyDevice + '\0' +
                  std::to_string(UP.TokenSlot) + '\0' + UP.SerialNo;
    }
    if (fnd::IsDebugCallbackSet()) {
      std::string shown = criteria;
      for (char& c : shown)
        if (c == '\0') c = '|';
      fnd::DebugLogUtf8("GetCryptoAPI for Criteria = " + shown);
    }
    TEngineList& list = EngineList();
    std::lock_guard<std::mutex> lock(list.EngineListLock);
    for (auto& [key, wrapper] : list.Wrappers) {
      // Keys are compared ignoring case, so parameters differing only in letter case reuse one
      // wrapper.
      if (plat::CompareAnsiText(key, criteria, true) != 0) continue;
      fnd::DebugLogUtf8("GetCryptoAPI - already exist");
      // An entry without a wrapper is reported as failure and is not replaced.
      if (!wrapper) return -1;
      Wrapper = wrapper.get();
      return 0;
    }
    fnd::DebugLogUtf8("GetCryptoAPI - Create new CryptoAPI");
    auto wrapper = std::make_unique<TCCom3x_DLL>();
    // A wrapper whose toolkit failed to load or is missing entries is discarded and not
    // registered, so the next call tries again.
    if (!wrapper->IsLibraryLoaded()) return kErrToolkitNotLoaded;
    if (!wrapper->IsAllFunctionInited()) return kErrToolkitIncomplete;
    // Password callbacks are set only when the wrapper is created. An engine that later finds this
    // wrapper by its criteria does not install its own callbacks.
    wrapper->SetOnPasswordRequest(FPassReqFunc);
    wrapper->SetOnPasswordRequestEx(FPassReqExFunc);
    Wrapper = wrapper.get();
    // The returned pointer stays valid until CComFinalize clears the list.
    list.Wrappers.emplace_back(std::move(criteria), std::move(wrapper));
    // Unit finalisation, set up once the toolkit is loaded, so that it runs before the toolkit's
    // loader is released: the wrappers close their caches while the toolkit is still there.
    static const struct TFinalisation {
      ~TFinalisation() { CComFinalize(); }
    } finalisation;
    return 0;
  } catch (const std::bad_alloc&) {
    fnd::DebugLogUtf8("GetCryptoAPI - Can not Create new CryptoAPI");
    return -1;
  } catch (...) {
    return Failure(u"GetCryptoAPI");
  }
}

// Error codes from the parameters, the wrapper lookup and Work are passed back unchanged. Any
// exception becomes kErrException, recorded under Name.
int32_t TCryptoCom3xEngine::Run(std::u16string_view Name, const TWork& Work, bool Shared) {
  try {
    TCCom3x_UserParam up;
    int32_t r = GetUserParam(up);
    if (r != 0) return r;
    TCCom3x_DLL* wrapper = nullptr;
    r = GetCryptoAPI(up, wrapper, Shared);
    if (r != 0) return r;
    return Work(up, *wrapper);
  } catch (...) {
    return Failure(Name);
  }
}

// Never throws. A null buffer is ignored, codes with no text get a generic message that includes
// the number, and kErrException gets the recorded cause appended.
void TCryptoCom3xEngine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  try {
    if (!ErrorStr) return;
    std::memset(ErrorStr, 0, 255);
    std::u16string text(CComErrorText(ErrorCode));
    if (text.empty()) {
      text = u"Crypto Com 32x toolkit library unknown or reserved error code: " +
             plat::AnsiToUtf16(std::to_string(ErrorCode));
    } else if (ErrorCode == kErrException) {
      text += FFiledCause.LastExceptionInfo();
    }
    MoveSafe(text.c_str(), ErrorStr, 254);
  } catch (...) {
  }
}

}  // namespace comcrypt
