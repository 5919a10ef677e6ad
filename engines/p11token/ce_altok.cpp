// TARDTokenEngine: parameters and their descriptions, the user and key-generation records read from
// them, the process-wide cache of token wrappers and the size limits.
#include "ce_altok.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "DbugIntf.h"
#include "platform.h"

namespace p11token {

namespace {

// One parameter as GetParamInfo reports it: its name, the default text the constructor stores, the
// kind code passed out unchanged as aParamType, and the info text (a length, a file mask, a range
// "a..b" or a list split by CRLF).
struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;
  std::u16string_view Info;
};

// The kind codes are handed straight to the caller, so their values must stay as they are.
constexpr int32_t kKindIntRange = 1, kKindText = 2, kKindUID = 4, kKindList = 7, kKindFile = 10,
                  kKindFolder = 11;

// clang-format off
constexpr TParamDef kParams[kAltokParamCount] = {
    {u"Device ID", u"", kKindText, u"32"},
    {u"Current certificate", u"A:\\self.cer", kKindFile, u"*.cer"},
    {u"Certificates directory", u"A:\\ABONENTS", kKindFolder, u"*.cer"},
    {u"CA directory", u"A:\\CA", kKindFolder, u"*.cer"},
    {u"Encrypt for UID", u"NewUser", kKindUID, u"255"},
    {u"Key request time out", u"60", kKindIntRange, u"0..2147483640"},
    {u"Last operation key time out", u"5", kKindIntRange, u"0..2147483640"},
    {u"Key gen - Device ID", u"", kKindText, u"32"},
    {u"Key gen - Request filename", u"A:\\new.req", kKindFile, u"*.req"},
    {u"Key gen - Common name", u"", kKindText, u"255"},
    {u"Key gen - Country/Region", u"RU", kKindText, u"2"},
    {u"Key gen - State", u"", kKindText, u"255"},
    {u"Key gen - City", u"", kKindText, u"255"},
    {u"Key gen - Company", u"", kKindText, u"255"},
    {u"Key gen - Department", u"", kKindText, u"255"},
    {u"Key gen - Title", u"", kKindText, u"255"},
    {u"Key gen - e-mail", u"", kKindText, u"255"},
    {u"Key gen - OGRN", u"", kKindText, u"13"},
    {u"Key gen - OGRNIP", u"", kKindText, u"15"},
    {u"Key gen - SNILS", u"", kKindText, u"11"},
    {u"Key gen - INN", u"", kKindText, u"12"},
    {u"Cache ID", u"", kKindText, u"255"},
    {u"Device scan depth", u"32", kKindIntRange, u"1..1024"},
    {u"Device name", u"", kKindList, u"eToken GOST / JaCarta GOST\r\nRuToken ECP"},
    {u"Key gen - Algorithm", u"0", kKindIntRange, u"0..1"},
    {u"Safe device", u"", kKindIntRange, u"0..1"},
    {u"Sign mode", u"0", kKindIntRange, u"0..1"},
    {u"Hash algorithm", u"", kKindText, u"255"},
    {u"Sign algorithm", u"", kKindText, u"255"},
    {u"Key gen - Street", u"", kKindText, u"255"},
};
// clang-format on

// The key-generation subject: parameter and short name.
struct TSubjectParam {
  // A 1-based parameter number from TAltokParamNo, the same index Param uses.
  int32_t No;
  std::string_view ShortName;
};
// ReadKeyGenParams calls SetSubjectValue in this order, so street comes last although its
// parameter number is the highest.
constexpr TSubjectParam kSubjectParams[] = {
    {kPrmKeyGenCommonName, "CN"}, {kPrmKeyGenCountry, "C"},   {kPrmKeyGenState, "S"},
    {kPrmKeyGenCity, "L"},        {kPrmKeyGenCompany, "O"},   {kPrmKeyGenDepartment, "OU"},
    {kPrmKeyGenTitle, "T"},       {kPrmKeyGenEMail, "E"},     {kPrmKeyGenOGRN, "OGRN"},
    {kPrmKeyGenOGRNIP, "OGRNIP"}, {kPrmKeyGenSNILS, "SNILS"}, {kPrmKeyGenINN, "INN"},
    {kPrmKeyGenStreet, "STREET"},
};

// Every code unit at or below the space counts as blank, so tabs and CR/LF are stripped too: u"
// 60\r\n" gives u"60", and an all-blank value gives an empty string.
std::u16string Trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return std::u16string(s.substr(b, e - b));
}

// The wrappers of the process by parameter key; the cache owns them.
struct TEngineCache {
  // Each wrapper logs out as it goes; only then are the libraries finalised and unloaded. The wrappers
  // are taken out under the lock and freed after it, so that a clearing reached again from inside the
  // unloading finds the cache empty.
  void Clear() {
    // The wrappers are destroyed from this local map, outside the lock.
    std::map<std::u16string, std::unique_ptr<TARDToken_DLL>> taken;
    {
      std::lock_guard<std::mutex> lock(EngineCacheCritSect);
      // After the swap the shared map is empty, so a lookup or a clearing reached during the
      // destruction below sees no wrappers.
      taken.swap(EngineCache);
    }
    // Destroying the wrappers runs each logout while the PKCS#11 libraries are still loaded.
    taken.clear();
    // The libraries are unloaded only after every wrapper is gone.
    UnloadDLL();
  }
  // Guards EngineCache. GetCryptoAPI holds it across building a new wrapper, and EngineCacheSize
  // and Clear hold it only briefly.
  std::mutex EngineCacheCritSect;
  std::map<std::u16string, std::unique_ptr<TARDToken_DLL>> EngineCache;
};

// Made on first use and freed only by the unit's end (FinalizeEngineUnit), never by the process's exit
// handlers: those run after the PKCS#11 libraries' own, and a logout then calls into a library that
// has already torn itself down.
TEngineCache*& CachePointer() {
  // A heap object behind a function-static pointer has no destructor run at exit.
  // FinalizeEngineUnit deletes it and resets this pointer.
  static TEngineCache* cache = new TEngineCache;
  return cache;
}

// Dereferences the pointer unchecked, so it must not be reached after FinalizeEngineUnit has reset
// the pointer to null.
TEngineCache& Cache() { return *CachePointer(); }

}  // namespace

// Each part becomes its UTF-16 length in decimal, a colon and the text. Device "RuToken ECP" with
// serial "1234" and the other parts empty gives "11:RUTOKEN ECP4:12340:0:0:0:0:" after
// upper-casing.
std::u16string WrapperCacheKey(const TUserParam& P) {
  std::u16string key;
  for (const std::u16string* part :
       {&P.DeviceName, &P.SerialNo, &P.PubKey, &P.AbonentDir, &P.CADir, &P.CacheID}) {
    key += plat::Utf8ToUtf16(std::to_string(part->size()));
    key += u':';
    key += *part;
  }
  return plat::UpperCase(key);
}

// Empties the cache but keeps the cache object, so later lookups build new wrappers.
void FreeEngineCache() { Cache().Clear(); }

void FinalizeEngineUnit(bool ProcessExit) {
  // At process exit it returns before touching the cache or the binding unit, so no logout is
  // attempted from here.
  if (ProcessExit) return;
  // Taken by reference so that the reset to null reaches the static pointer itself.
  TEngineCache*& cache = CachePointer();
  // A second call finds null, skips the clearing and goes straight to FinalizeBindingUnit.
  if (cache) {
    cache->Clear();
    delete cache;
    cache = nullptr;
  }
  FinalizeBindingUnit();
}

std::size_t EngineCacheSize() {
  TEngineCache& cache = Cache();
  // Locked so the size is not read while GetCryptoAPI inserts or Clear swaps the map.
  std::lock_guard<std::mutex> lock(cache.EngineCacheCritSect);
  return cache.EngineCache.size();
}

// Names and defaults are stored in kParams order, so index No-1 of both lists belongs to parameter
// No, as Param assumes.
TARDTokenEngine::TARDTokenEngine() {
  FParamNames.reserve(kAltokParamCount);
  FParamValues.reserve(kAltokParamCount);
  for (const TParamDef& p : kParams) {
    FParamNames.emplace_back(p.Name);
    FParamValues.emplace_back(p.Default);
  }
}

// Used from the catch blocks: StoreLastException records the failure under the class name and
// operation, and its result is returned as the operation's code.
int32_t TARDTokenEngine::Failure(std::u16string_view Operation) noexcept {
  return StoreLastException(kClassName, Operation, code::kException);
}

// Trims the value, skips one leading '+', then requires from_chars to consume the whole rest. "+60
// " gives 60 and "-5" gives -5. "", "+", "6x" and "99999999999" (too big for int32) all give
// Default. The range in the info text is not checked here.
int32_t TARDTokenEngine::GetIntParam(int32_t No, int32_t Default) const {
  const std::string text = plat::Utf16ToUtf8(Trim(Param(No)));
  int32_t value = 0;
  const char* first = text.data();
  if (!text.empty() && text[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return Default;
  return value;
}

int32_t TARDTokenEngine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                      int32_t& aInfoLength) {
  try {
    // Numbers are 1-based: 0 or 31 gives kBadParamNumber before the table is indexed.
    if (aParamNum < 1 || aParamNum > kAltokParamCount) return code::kBadParamNumber;
    const TParamDef& p = kParams[aParamNum - 1];
    aParamType = p.Kind;
    // With no info text, only the length is set to 0; the buffer is not written.
    if (p.Info.empty()) {
      aInfoLength = 0;
      return 0;
    }
    // The copy into the caller's buffer is left to CopyParamInfo, which is given kBadArgument as
    // its failure code.
    return CopyParamInfo(p.Info, aParamInfo, aInfoLength, code::kBadArgument);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

// Reads the values afresh on each call. Strings are taken untrimmed, and only the integer values
// are parsed. The fallbacks 60 and 5 equal the table defaults, so a blank or bad timeout acts like
// the default. It always returns 0.
int32_t TARDTokenEngine::ReadUserParams(TUserParam& P) const {
  P.SerialNo = Param(kPrmDeviceID);
  P.CacheID = Param(kPrmCacheID);
  P.PubKey = ExpandRootPath(Param(kPrmCurrentCertificate));
  P.AbonentDir = ExpandRootDir(Param(kPrmCertificatesDir));
  P.CADir = ExpandRootDir(Param(kPrmCADir));
  P.LRK_TO = GetIntParam(kPrmKeyRequestTimeOut, 60);
  P.LOK_TO = GetIntParam(kPrmLastOperationTimeOut, 5);
  P.DeviceName = Param(kPrmDeviceName);
  // The table default for the device name is empty, so this substitution is what selects the first
  // list entry.
  if (P.DeviceName.empty()) P.DeviceName = kDefaultDeviceName;
  P.SafeDevice = GetIntParam(kPrmSafeDevice, 0);
  P.SignMode = GetIntParam(kPrmSignMode, 0);
  P.HashAlg = Param(kPrmHashAlgorithm);
  P.SignAlg = Param(kPrmSignAlgorithm);
  return 0;
}

// Subject values are trimmed, and blank ones are left out of P.Subject entirely. Scan depth falls
// back to 32 and the algorithm to 0 when they are unparsable. It always returns 0.
int32_t TARDTokenEngine::ReadKeyGenParams(TKeyGenParam& P) const {
  P.SerialNo = Param(kPrmKeyGenDeviceID);
  P.CertReq = ExpandRootPath(Param(kPrmKeyGenRequestFile));
  P.DeviceScanDepth = GetIntParam(kPrmDeviceScanDepth, 32);
  P.DeviceName = Param(kPrmDeviceName);
  if (P.DeviceName.empty()) P.DeviceName = kDefaultDeviceName;
  P.SafeDevice = GetIntParam(kPrmSafeDevice, 0);
  P.KeyAlg = GetIntParam(kPrmKeyGenAlgorithm, 0);
  for (const TSubjectParam& s : kSubjectParams) {
    std::u16string value = Trim(Param(s.No));
    if (value.empty()) continue;
    // Only the country is cut, to two code units: "RUS" becomes "RU". Other subject fields keep
    // their full length.
    if (s.No == kPrmKeyGenCountry && value.size() > 2) value.resize(2);
    SetSubjectValue(P.Subject, s.ShortName, value);
  }
  return 0;
}

// Wrapper is nulled first, so every failure path leaves it null. Because the lock is held while a
// wrapper is built, two engines with one key never create two. A wrapper that fails to load is
// freed, not cached, so the next call tries again.
int32_t TARDTokenEngine::GetCryptoAPI(TUserParam& P, TARDToken_DLL*& Wrapper) {
  Wrapper = nullptr;
  try {
    ReadUserParams(P);
    const std::u16string key = WrapperCacheKey(P);
    // The criteria are joined without separators and are built only when a debug callback is set.
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLog(u"GetCryptoAPI for Criteria = " + P.DeviceName + P.SerialNo + P.PubKey + P.AbonentDir +
                    P.CADir + P.CacheID);
    TEngineCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.EngineCacheCritSect);
    auto it = cache.EngineCache.find(key);
    if (it == cache.EngineCache.end()) {
      int32_t loadError = 0;
      auto created = std::make_unique<TARDToken_DLL>(loadError, P);
      // The load code is recorded only when a wrapper is built, whether or not the load succeeded.
      // A cache hit leaves the previous value.
      FLoadCComDllErrorCode = loadError;
      if (!created->IsLibraryLoaded()) return code::kNotLoaded;
      if (!created->IsAllFunctionInited()) return code::kNotAllFunctions;
      it = cache.EngineCache.emplace(key, std::move(created)).first;
    }
    TARDToken_DLL* found = it->second.get();
    // The shared wrapper takes this engine's password callbacks and parameters on every lookup, so
    // the last caller's settings apply to all engines sharing it.
    found->SetInternalPasswordCallback(FPassReqFunc, FPassReqExFunc);
    found->SetupUserParams(P);
    // The pointer stays owned by the cache and is valid only until the cache is cleared.
    Wrapper = found;
    return 0;
  } catch (...) {
    return Failure(u"GetCryptoAPI");
  }
}

// The parameters read for the lookup are discarded, and only the wrapper and code are returned.
int32_t TARDTokenEngine::Lookup(TARDToken_DLL*& Wrapper) {
  TUserParam params;
  return GetCryptoAPI(params, Wrapper);
}

// ---------------------------------------------------------------------------------------------------
// Limits and what this engine does not do

int32_t TARDTokenEngine::GetMaxEncodeAddition() { return code::kNotSupported; }
int32_t TARDTokenEngine::GetMaxSignatureLength() { return kMaxSignatureLength; }
int32_t TARDTokenEngine::GetMaxUIDLength() { return kMaxUIDLength; }
// Room for a signature plus 4 bytes: 6144 + 4 = 6148.
int32_t TARDTokenEngine::GetMaxSignAddition() { return kMaxSignatureLength + 4; }
int32_t TARDTokenEngine::GetMaxReportSize() { return kMaxReportSize; }
int32_t TARDTokenEngine::GetMaxPublicKeyTransferSize() { return kMaxTransferSize; }
int32_t TARDTokenEngine::GetRemoteGenType() { return 1; }

// Like the other unsupported operations here, it returns kNotSupported without reading or writing
// its arguments.
int32_t TARDTokenEngine::EncodeData(void*, int32_t&, char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::DecodeData(void*, int32_t&, char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::IncludePublicKey(const char16_t*) { return code::kNotSupported; }
// Does nothing, as this engine keeps no keys of its own to reset.
void TARDTokenEngine::ResetAllKeys() {}
int32_t TARDTokenEngine::UpdateCertificateCash(const char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::RemoveCertificate(const char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::IncludePublicEncodeKey(const char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::RemoteGenerateStart(char*) { return code::kNotSupported; }
// Reports success (0) without doing anything, unlike RemoteGenerateStart.
int32_t TARDTokenEngine::RemoteGenerateFinish(const char*) { return 0; }
int32_t TARDTokenEngine::ExcludeSelfPublicKeyTransfer(char*) { return code::kNotSupported; }
int32_t TARDTokenEngine::IncludePublicKeyTransfer(const char*) { return code::kNotSupported; }
int32_t TARDTokenEngine::GetPublicKeyTransfer(const char16_t*, char*) { return code::kNotSupported; }
int32_t TARDTokenEngine::AddSign(void*, int32_t&, char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::RemoveSignature(void*, int32_t&, char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::SaveSignedDataToFile(const void*, int32_t, const void*, int32_t, const char16_t*) {
  return code::kNotSupported;
}
int32_t TARDTokenEngine::GetMaxAdditionEx(const char16_t*) { return code::kNotSupported; }
int32_t TARDTokenEngine::CreateDirStructure(const char16_t*, const char16_t*) { return code::kNotSupported; }
// Also returns 0 and leaves the transfer buffer as it is.
int32_t TARDTokenEngine::ConvertTransferToSignedRequest(char*) { return 0; }
int32_t TARDTokenEngine::HashData(const void*, uint32_t, int32_t, void*, int32_t&) {
  return code::kNotSupported;
}
int32_t TARDTokenEngine::GetPureSign(const void*, uint32_t, int32_t, void*, int32_t&) {
  return code::kNotSupported;
}
// The ID string is left unchanged.
int32_t TARDTokenEngine::GetTokenID(std::string&) { return code::kNotSupported; }

}  // namespace p11token
