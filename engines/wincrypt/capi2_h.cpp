// TCryptoAPI20_DLL: binding, provider selection, teardown and the small services of the wrapper.
#include "capi2_h.h"

#include <string>
#include <type_traits>

#include "DbugIntf.h"
#include "capi_codes.h"
#include "capi_params.h"

namespace capi {

namespace {

// Null selects the system's loader and symbol lookup. SetBindingHooks stores these hooks, and each
// library load or symbol lookup made while a wrapper is built reads them afresh.
std::atomic<TCryptoAPI20_DLL::TModuleLoader> gModuleLoader{nullptr};
std::atomic<TCryptoAPI20_DLL::TSymbolLookup> gSymbolLookup{nullptr};
// The one show-information slot of the process, shared by every wrapper. While it is null,
// CallShowInfo answers 0.
std::atomic<eng::TShowInfoFunc> gShowInfo{nullptr};

// to_string gives only ASCII digits and a minus sign, so widening each char to char16_t keeps the
// text: -81 becomes u"-81".
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// This relies on wchar_t being 16 bits, as on Windows. The pointer is valid only while text lives
// unchanged.
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

plat::ModuleHandle LoadLibraryOfSystem(std::u16string_view name) {
  TCryptoAPI20_DLL::TModuleLoader loader = gModuleLoader.load();
  return loader ? loader(name) : plat::LoadSystemModule(name);
}

// Each entry point is looked up through the hook when one is set, so a test can make a single
// symbol come back null.
void* Lookup(plat::ModuleHandle module, const char* name) {
  TCryptoAPI20_DLL::TSymbolLookup lookup = gSymbolLookup.load();
  return lookup ? lookup(module, name) : plat::FindSymbol(module, name);
}

}  // namespace

// Function-local statics are built once, on first use, with thread-safe initialisation. The
// section is recursive, so code holding it may call other code that takes it again.
std::recursive_mutex& CapiCriticalSection() {
  static std::recursive_mutex section;
  return section;
}

fnd::TRWCriticalSection& CapiKeySynchronizer() {
  static fnd::TRWCriticalSection synchronizer;
  return synchronizer;
}

// FillProviderList copies this table only when CryptEnumProvidersW could not be bound.
const TProviderList& BuiltInProviderTable() {
  static const TProviderList table = {
      {u"Crypto-Pro Cryptographic Service Provider", 2},
      {u"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71},
      {u"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75},
      {u"Crypto-Pro GOST R 34.10-94 KC1 CSP", 71},
      {u"Crypto-Pro GOST R 34.10-2001 KC1 CSP", 75},
      {u"Microsoft Base Cryptographic Provider v1.0", 1},
      {u"Microsoft Enhanced Cryptographic Provider v1.0", 1},
      {u"Microsoft Strong Cryptographic Provider", 1},
      {u"Dekart RSA Cryptographic Provider v1.0", 1},
      {u"Avest CSP", 420},
      {u"Avest CSP Base", 421},
      {u"Avest CSP Base Demo", 24},
      {u"Avest CSP Bel", 422},
      {u"Avest CSP Bel Pro", 423},
      {u"Crypto Soft Gost3410-94 and ElGamal Cryptographic Provider", 72},
      {u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", 80},
      {u"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", 81},
  };
  return table;
}

// Without a debug callback this returns at once, so neither the line nor the system's message is
// built.
void LogCallError(int32_t code, std::u16string_view text) {
  if (!fnd::IsDebugCallbackSet()) return;
  std::u16string line = u"Error " + Decimal(code) + u": ";
  line += text;
  line += u". ";
  line += SystemErrorText(static_cast<uint32_t>(code));
  fnd::DebugLog(line);
}

// The last error is read before any logging, which could change it. A zero code (a failure that
// set no error) is answered as Replacement, so 0 keeps meaning success.
int32_t TCryptoAPI20_DLL::GetLastErrorOr(std::u16string_view Text, int32_t Replacement) {
  const auto code = static_cast<int32_t>(GetLastError());
  if (code != 0) {
    LogCallError(code, Text);
    return code;
  }
  if (fnd::IsDebugCallbackSet()) {
    std::u16string line = u"Error 0 replaced by " + Decimal(Replacement) + u": ";
    line += Text;
    fnd::DebugLog(line);
  }
  return Replacement;
}

// Both hooks are stored as given; a null one restores the system's behaviour for that step.
void TCryptoAPI20_DLL::SetBindingHooks(TModuleLoader Loader, TSymbolLookup Lookup) {
  gModuleLoader = Loader;
  gSymbolLookup = Lookup;
}

// ---------------------------------------------------------------------------------------------------
// Creation and teardown

TCryptoAPI20_DLL::TCryptoAPI20_DLL(std::u16string_view aProviderName) {
  // Every failure here only returns early and leaves the flags as they stand; the caller reads
  // them afterwards.
  fnd::DebugLog(u"CryptoAPI20_DLL.Create - Start aProviderName=" + std::u16string(aProviderName));
  bool allRequired = true;
  // The lookup's result is cast to the field's own pointer type. A missing required entry clears
  // allRequired; a missing optional one just leaves the field null, which is why calls below test
  // the field first.
  auto bind = [&allRequired](plat::ModuleHandle module, auto& field, const char* name, bool required) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(Lookup(module, name));
    if (!field && required) allRequired = false;
  };

  FDLLHandle = LoadLibraryOfSystem(u"advapi32.dll");
  // Returning here skips crypt32 and provider selection, so FProviderHandle stays 0 and
  // IsProviderLoaded reports false.
  if (!FDLLHandle) {
    fnd::DebugLog(u"CryptoAPI20_DLL.Create - can not load advapi32.dll");
    return;
  }
  FIsLibraryLoaded = true;
// Each list macro expands KIT_CAPI_BIND once per entry against the local module, which must name
// the library being bound; it is therefore reassigned before the crypt32 list.
#define KIT_CAPI_BIND(Field, Symbol, Required) bind(module, F.Field, #Symbol, Required);
  plat::ModuleHandle module = FDLLHandle;
  KIT_CAPI_ADVAPI32(KIT_CAPI_BIND)

  FaddDLLHandle = LoadLibraryOfSystem(u"crypt32.dll");
  if (!FaddDLLHandle) {
    fnd::DebugLog(u"CryptoAPI20_DLL.Create - can not load crypt32.dll");
    return;
  }
  FIsAddLibraryLoaded = true;
  module = FaddDLLHandle;
  KIT_CAPI_CRYPT32(KIT_CAPI_BIND)
#undef KIT_CAPI_BIND
  FIsAllFunctionInited = allRequired;

  // A context of the GOST R 34.10-2001 provider type is acquired and released once before the named
  // provider is selected; whether it succeeds does not matter.
  if (F.FCryptAcquireContext) {
    HCRYPTPROV probe = 0;
    if (F.FCryptAcquireContext(&probe, nullptr, nullptr, 75, CRYPT_VERIFYCONTEXT) && F.FCryptReleaseContext)
      F.FCryptReleaseContext(probe, 0);
  }

  // The flag records which branch ran, not success: IsProviderLoaded is what tells whether a
  // context was acquired. If the named provider cannot be opened and it is kCryptoProProvider, one
  // retry is made with kCryptoProFallbackName and the type looked up again.
  if (!aProviderName.empty()) {
    FProviderName = std::u16string(aProviderName);
    FProviderType = GetProviderType();
    if (!AcquireVerifyContext(W(FProviderName), FProviderType) && FProviderName == kCryptoProProvider) {
      FProviderName = std::u16string(kCryptoProFallbackName);
      FProviderType = GetProviderType();
      AcquireVerifyContext(W(FProviderName), FProviderType);
    }
    FIsSelectedProviderLoaded = true;
  } else {
    // With no name, the system's default provider of type 1 is opened (null name), while
    // FProviderName gets the default name for logs and lookups.
    FProviderName = std::u16string(kDefaultProviderName);
    FProviderType = 1;
    AcquireVerifyContext(nullptr, 1);
    FIsDefaultProviderLoaded = true;
  }
  fnd::DebugLog(u"CryptoAPI20_DLL.Create - Finish FProviderName=" + FProviderName + u", FProviderType=" +
                Decimal(FProviderType) + u", FIsAllFunctionInited=" +
                (FIsAllFunctionInited ? u"True" : u"False"));
}

bool TCryptoAPI20_DLL::AcquireVerifyContext(const wchar_t* name, uint32_t type) {
  // Cleared first, so a failed acquisition leaves 0 and IsProviderLoaded false.
  FProviderHandle = 0;
  if (!F.FCryptAcquireContext) return false;
  HCRYPTPROV handle = 0;
  if (!F.FCryptAcquireContext(&handle, nullptr, name, type, CRYPT_VERIFYCONTEXT)) return false;
  FProviderHandle = handle;
  return true;
}

// Teardown order matters: the key cache, then the stores, then the provider context and "MY", then
// the entry points, and the modules last, since every F pointer points into them.
TCryptoAPI20_DLL::~TCryptoAPI20_DLL() {
  fnd::DebugLog(u"CryptoAPI20_DLL.Destroy (unload library)!");
  // The cached signing key goes with its own reference, so that its provider context is released;
  // ClearGlobalObjects takes the key lock before the unit's section, as every key operation does.
  if (FSignCryptoProv) ClearGlobalObjects();
  {
    // The stores of the key and certificate operations are released here, under the section that guards
    // them.
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    // The stores are freed only when both freeing entry points were bound; otherwise they are left
    // as they are.
    if (F.FCertFreeCertificateContext && F.FCertCloseStore) {
      ClearPublicKeyObjects();
      ClearImportedObjects();
    }
  }
  if (FProviderHandle && F.FCryptReleaseContext) F.FCryptReleaseContext(FProviderHandle, 0);
  // exchange takes the handle out, so "MY" is closed at most once even if another thread looks at
  // FMyStore.
  HCERTSTORE my = FMyStore.exchange(nullptr);
  if (my && F.FCertCloseStore) F.FCertCloseStore(my, 0);
  FProviderHandle = 0;
  // Entry points are dropped before unloading, so nothing keeps a pointer into an unloaded module.
  F = TCapiEntryPoints{};
  if (FaddDLLHandle) plat::UnloadModule(FaddDLLHandle);
  if (FDLLHandle) plat::UnloadModule(FDLLHandle);
  FaddDLLHandle = FDLLHandle = nullptr;
  FProviderName.clear();
  FProviderType = 0;
  fnd::DebugLog(u"CryptoAPI20_DLL.Destroy finish");
}

// ---------------------------------------------------------------------------------------------------
// Providers

int32_t TCryptoAPI20_DLL::GetProviderList(TProviderList& ProviderList) {
  // Without the entry point the list is left untouched and 0 is answered. The first call of each
  // round asks the name's size in bytes; any failure of that call ends the listing with 0.
  if (!F.FCryptEnumProviders) return 0;
  std::u16string name;
  for (DWORD index = 0;; ++index) {
    DWORD type = 0, size = 0;
    if (!F.FCryptEnumProviders(index, nullptr, 0, &type, nullptr, &size)) return 0;
    // Sizes are in bytes. An 84-byte answer gives 42 + 1 = 43 characters, and the trim at the
    // first zero then drops the terminator.
    name.assign(size / sizeof(wchar_t) + 1, u'\0');
    size = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    if (!F.FCryptEnumProviders(index, nullptr, 0, &type, reinterpret_cast<wchar_t*>(name.data()), &size)) {
      const auto code = static_cast<int32_t>(GetLastError());
      const int32_t result = code != 0 ? code : kCapiZeroLastError;
      LogCallError(result, u"GetProviderList - FCryptEnumProviders");
      return result;
    }
    name.resize(name.find(u'\0'));
    ProviderList.emplace_back(name, type);
  }
}

int32_t TCryptoAPI20_DLL::FillProviderList(TProviderList& ListOfCSP) {
  if (F.FCryptEnumProviders) {
    const int32_t result = GetProviderList(ListOfCSP);
    // A listing that yields nothing also resets the wrapper's provider type.
    if (ListOfCSP.empty()) FProviderType = 0;
    return result;
  }
  const TProviderList& table = BuiltInProviderTable();
  ListOfCSP.insert(ListOfCSP.end(), table.begin(), table.end());
  return 0;
}

// The type is reset before the lookup, so an unknown name or an empty list leaves 0. The name is
// compared without regard to case, and the first match wins.
uint32_t TCryptoAPI20_DLL::GetProviderType() {
  FProviderType = 0;
  if (FProviderName.empty()) return 0;
  TProviderList list;
  // A list that could not be had leaves the type unknown (0): the wrapper is then refused and the
  // next call asks again, instead of taking an error code for a provider type.
  if (FillProviderList(list) != 0) return 0;
  for (const auto& [name, type] : list) {
    if (EqualsNoCase(name, FProviderName)) {
      FProviderType = type;
      break;
    }
  }
  return FProviderType;
}

// ---------------------------------------------------------------------------------------------------
// Services

int32_t TCryptoAPI20_DLL::GetRandomFromMsDRV(void* aData, int32_t aDataSize) {
  // The provider handle may be 0 when no context was acquired; the call is then made with that
  // handle.
  if (!aData || aDataSize <= 0) return kCapiNilPointer;
  if (!F.FCryptGenRandom) return kCapiMissingEntries;
  if (F.FCryptGenRandom(FProviderHandle, static_cast<DWORD>(aDataSize), static_cast<BYTE*>(aData))) return 0;
  const auto code = static_cast<int32_t>(GetLastError());
  const int32_t result = code != 0 ? code : kCapiZeroLastError;
  LogCallError(result, u"GetRandomFromMsDRV - FCryptGenRandom");
  return result;
}

namespace {

// TRUE is always answered, so one bad entry never stops the enumeration. Entries without an OID
// are skipped, and a missing name is recorded as empty text.
BOOL WINAPI AddOIDInfo(PCCRYPT_OID_INFO pInfo, void* pvArg) {
  // Called from inside crypt32: nothing may be thrown through its frames.
  try {
    if (pInfo && pInfo->pszOID) {
      auto* list = static_cast<fnd::TStringPairList*>(pvArg);
      const std::u16string name = pInfo->pwszName ? reinterpret_cast<const char16_t*>(pInfo->pwszName) : u"";
      list->AddPair(plat::AnsiToUtf16(pInfo->pszOID), name);
    }
  } catch (...) {
  }
  return TRUE;
}

}  // namespace

int32_t TCryptoAPI20_DLL::FillOIDInfoList(uint32_t GroupId, fnd::TStringPairList& ListOfOID) {
  // Without the entry point the list is cleared rather than appended to.
  if (!F.FCryptEnumOIDInfo) {
    ListOfOID.Clear();
    return 0;
  }
  if (F.FCryptEnumOIDInfo(GroupId, 0, &ListOfOID, AddOIDInfo)) return 0;
  return GetLastErrorOr(u"FillOIDInfoList - FCryptEnumOIDInfo", kCapiZeroLastError);
}

// The simple callback fills both the public slot and the internal one.
void TCryptoAPI20_DLL::SetPasswordCallbacks(eng::TPassRequestFunc Simple, eng::TPassRequestExFunc Extended) {
  FPassReqFunc = Simple;
  FInternalPassReqFunc = Simple;
  FInternalPassReqExFunc = Extended;
}

void TCryptoAPI20_DLL::SetShowInfoCallback(eng::TShowInfoFunc Func) { gShowInfo = Func; }

// The slot is loaded once, so a concurrent SetShowInfoCallback cannot swap the function between
// the null test and the call.
int32_t TCryptoAPI20_DLL::CallShowInfo(int32_t aType, const char16_t* aInfo) {
  eng::TShowInfoFunc func = gShowInfo.load();
  return func ? func(aType, aInfo) : 0;
}

}  // namespace capi
