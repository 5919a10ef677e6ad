// TCryptoAPI20_DLL: the CryptoAPI engine's provider wrapper. It binds advapi32.dll and crypt32.dll at
// run time (from the system folder only), selects the cryptographic service provider named by the
// engine's "Crypto Provider" and holds its verification context. One wrapper is shared by every engine
// object whose parameters give the same criteria text (ce_capi2_share.cpp); it lives until the library
// is unloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RWSyncs.h"
#include "StrPair.h"
#include "capi2_api.h"
#include "co_types.h"
#include "cryp_dll.h"
#include "platform.h"

namespace capi {

// Provider names with their types, in listing order.
using TProviderList = std::vector<std::pair<std::u16string, uint32_t>>;

// The built-in provider table, used when the system cannot list its providers.
const TProviderList& BuiltInProviderTable();

// "Error %d: %s. %s": the code, the caller's text and the system's message for the code.
void LogCallError(int32_t code, std::u16string_view text);

// The process-wide state of the wrapper unit: the critical section that guards every wrapper's stores,
// own certificate and certificate checks (re-entrant), and the reader/writer lock of key operations.
std::recursive_mutex& CapiCriticalSection();
fnd::TRWCriticalSection& CapiKeySynchronizer();

// The number of wrappers in the process-wide list of shared wrappers.
int32_t SharedWrapperCount();

class TCryptoAPI20_DLL : public eng::TCrypto_DLL {
 public:
  static constexpr std::u16string_view kDefaultProviderName = u"Microsoft Base Cryptographic Provider v1.0";
  static constexpr std::u16string_view kCryptoProFallbackName =
      u"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider";

  // Binds the libraries and acquires the provider's verification context (the default provider of type 1
  // when aProviderName is empty). Never fails as a whole: the caller inspects IsLibraryLoaded,
  // IsAddLibraryLoaded, IsAllFunctionInited and IsProviderLoaded.
  explicit TCryptoAPI20_DLL(std::u16string_view aProviderName);
  ~TCryptoAPI20_DLL() override;

  // The bound entry points. Tests may replace one to inject a failure.
  TCapiEntryPoints F;

  bool IsAddLibraryLoaded() const { return FIsAddLibraryLoaded; }
  // The provider's context was acquired.
  bool IsProviderLoaded() const { return FProviderHandle != 0; }
  const std::u16string& ProviderName() const { return FProviderName; }
  uint32_t ProviderType() const { return FProviderType; }
  HCRYPTPROV ProviderHandle() const { return FProviderHandle; }

  // ---- Providers
  // The installed providers (CryptEnumProvidersW), else the built-in table. 0 or an error code.
  int32_t FillProviderList(TProviderList& ListOfCSP);
  int32_t GetProviderList(TProviderList& ProviderList);
  // Looks the provider's name up in the provider list: its type, or 0 (also when the list failed).
  uint32_t GetProviderType();

  // ---- Services of this wrapper
  // aDataSize random bytes from the provider: 0, 23, or the failed call's code (81 for last error 0).
  int32_t GetRandomFromMsDRV(void* aData, int32_t aDataSize);
  // The OIDs and display names of a CryptoAPI OID group, appended to ListOfOID: 0 or an error code.
  int32_t FillOIDInfoList(uint32_t GroupId, fnd::TStringPairList& ListOfOID);
  // The system's last error code, or Replacement when it is 0, with one debug line either way.
  static int32_t GetLastErrorOr(std::u16string_view Text, int32_t Replacement);

  // ---- Callbacks handed over by the engine at every GetCryptoAPI
  void SetPasswordCallbacks(eng::TPassRequestFunc Simple, eng::TPassRequestExFunc Extended);
  eng::TPassRequestFunc PassReqFunc() const { return FPassReqFunc.load(); }
  // The show-information slot of the unit (one per process).
  static void SetShowInfoCallback(eng::TShowInfoFunc Func);
  static int32_t CallShowInfo(int32_t aType, const char16_t* aInfo);

  // ---- Thread mode
  int32_t ImportNeedThreadFlag(bool aFlag);
  bool NeedThreadFlag() const { return FNeedThreadFlag.load(); }
  // Thread mode is on and the provider's name holds "TOKEN" (any case).
  bool UseWorkerThread() const;
  // CryptSignMessage, on a worker thread in thread mode. LastError: 0, the system's code, or 81.
  BOOL CryptSignMessageInThread(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                                DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                BYTE* pbSignedBlob, DWORD* pcbSignedBlob, int32_t& LastError);
  // CryptImportKey, on a worker thread in thread mode; a failure's last error is the worker's.
  BOOL CryptImportKeyInThread(HCRYPTPROV phProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                              DWORD dwFlags, HCRYPTKEY* phKey);

  // ---- Test hooks: how the libraries are loaded and their entry points found (nullptr restores the
  // system's). Only white-box tests set them, before creating wrappers.
  using TModuleLoader = plat::ModuleHandle (*)(std::u16string_view name);
  using TSymbolLookup = void* (*)(plat::ModuleHandle module, const char* name);
  static void SetBindingHooks(TModuleLoader Loader, TSymbolLookup Lookup);

 private:
  bool AcquireVerifyContext(const wchar_t* name, uint32_t type);

  bool FIsAddLibraryLoaded = false;
  bool FIsSelectedProviderLoaded = false;
  bool FIsDefaultProviderLoaded = false;
  std::atomic<bool> FNeedThreadFlag{false};
  plat::ModuleHandle FDLLHandle = nullptr;
  plat::ModuleHandle FaddDLLHandle = nullptr;
  std::atomic<eng::TPassRequestFunc> FPassReqFunc{nullptr};
  std::atomic<eng::TPassRequestFunc> FInternalPassReqFunc{nullptr};
  std::atomic<eng::TPassRequestExFunc> FInternalPassReqExFunc{nullptr};
  std::u16string FProviderName;
  uint32_t FProviderType = 0;
  HCRYPTPROV FProviderHandle = 0;
  HCERTSTORE FMyStore = nullptr;
  bool FVerifyCertificate = true;
};

}  // namespace capi
