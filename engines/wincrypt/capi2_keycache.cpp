// TCryptoAPI20_DLL: the password sources and the signing-key cache. The signing key's provider context
// is opened once (password, PIN or a slow device) and handed out by reference to every caller until a
// time-out passes or the key location changes. The key lock (CapiKeySynchronizer) is held for reading
// while a request takes its reference and for writing while the cache changes; the counts and times that
// concurrent readers update are guarded by FCacheMutex.
#include <algorithm>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "QmVKLib.h"
#include "capi2_util.h"
#include "capi_params.h"
#include "platform.h"

namespace capi {

namespace {

// Wipes a password copy before its memory is given back.
// A read lock that can be traded for the write lock and back, released whichever it holds at the end.
class TKeyLockGuard {
 public:
  TKeyLockGuard() { CapiKeySynchronizer().BeginRead(); }
  ~TKeyLockGuard() {
    if (FWrite)
      CapiKeySynchronizer().EndWrite();
    else
      CapiKeySynchronizer().EndRead();
  }
  TKeyLockGuard(const TKeyLockGuard&) = delete;
  TKeyLockGuard& operator=(const TKeyLockGuard&) = delete;
  // The read lock is left before the write lock is taken, so what was tested must be tested again.
  void Upgrade() {
    CapiKeySynchronizer().EndRead();
    Log(u"InitParam - LoadSignKeyInCash try Critic.BeginWrite");
    CapiKeySynchronizer().BeginWrite();
    FWrite = true;
    Log(u"InitParam - LoadSignKeyInCash Critic.BeginWrite");
  }
  void Downgrade() {
    CapiKeySynchronizer().EndWrite();
    FWrite = false;
    Log(u"InitParam - LoadSignKeyInCash Critic.EndWrite");
    CapiKeySynchronizer().BeginRead();
  }

 private:
  bool FWrite = false;
};

int32_t CallbackPassword(std::u16string& Password, bool Extended, eng::TPassRequestExFunc ExFunc,
                         eng::TPassRequestFunc Func, std::u16string_view Text) {
  std::u16string buffer(65, u'\0');
  std::u16string text(Text);
  const bool ok = Extended ? ExFunc(text.c_str(), buffer.data(), 64) != 0 : Func(buffer.data(), 64) != 0;
  int32_t result = -1;
  if (ok) {
    buffer[64] = u'\0';
    Wipe(Password);
    Password.assign(buffer.c_str());
    result = static_cast<int32_t>(Password.size());
  }
  Wipe(buffer);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Passwords

int32_t TCryptoAPI20_DLL::GetPasswordEx(std::u16string& Password, std::u16string_view Caption,
                                        std::u16string_view Text, bool NewPassword,
                                        std::u16string_view Hint) {
  int32_t result = -1;
  if (eng::TPassRequestExFunc ex = FInternalPassReqExFunc.load()) {
    Log(u"GetPasswordEx. beg-Call FPasswordExCallBack");
    result = CallbackPassword(Password, true, ex, nullptr, Text);
    Log(u"GetPasswordEx. end-Call FPasswordExCallBack. Result=" + DecimalText(result));
  } else if (smartcard::LoadVKDLL()) {
    Log(u"GetPasswordEx. beg-Call RequestPassword");
    std::u16string value;
    if (smartcard::RequestPassword(std::u16string(Caption), std::u16string(Text), std::u16string(Hint), value,
                                   255, NewPassword ? 1 : 0) == 0) {
      Wipe(Password);
      Password = value;
      result = static_cast<int32_t>(Password.size());
    }
    Wipe(value);
    smartcard::FreeVKDLL();
    Log(u"GetPasswordEx. end-Call RequestPin. Result=" + DecimalText(result));
  } else if (eng::TPassRequestFunc simple = FInternalPassReqFunc.load()) {
    Log(u"GetPasswordEx. beg-Call FPasswordCallBack");
    result = CallbackPassword(Password, false, nullptr, simple, Text);
    Log(u"GetPasswordEx. end-Call FPasswordCallBack. Result=" + DecimalText(result));
  }
  return result;
}

int32_t TCryptoAPI20_DLL::GetKeyPassword(std::u16string& Password, std::u16string_view Folder,
                                         std::u16string_view KeyName, bool NewPassword, bool Change,
                                         bool Retry) {
  const TPasswordSource source = [this](std::u16string& P, std::u16string_view C, std::u16string_view T,
                                        bool N,
                                        std::u16string_view H) { return GetPasswordEx(P, C, T, N, H); };
  return AskKeyPassword(source, Password, Folder, KeyName, NewPassword, Change, Retry);
}

int32_t TCryptoAPI20_DLL::GetPFXPassword(std::u16string& Password) {
  return GetPasswordEx(Password, kPasswordCaption, kPFXPasswordText, false, kPasswordHint);
}

// ---------------------------------------------------------------------------------------------------
// The key cache

int32_t TCryptoAPI20_DLL::InitSignParam(const TPubKeyIdentifiers& Ids, int32_t InLastReq, int32_t InLastLoad,
                                        TSignCertParam& Param, bool& KeyLoaded, bool bShowInfo,
                                        int32_t aInfoType) {
  Log(u"InitSignParam - start");
  const int32_t rc = LoadSignKeyInCash(Ids, InLastReq, InLastLoad, Param, KeyLoaded, bShowInfo, aInfoType);
  if (rc == 0) {
    {
      std::lock_guard<std::mutex> guard(FCacheMutex);
      FKeyCache.PreviousKeyRequestTimeOut = InLastReq;
      FKeyCache.LastKeyRequestTime = KeyCacheNow();
    }
    Log(u"InitSignParam - finish");
  }
  return rc;
}

int32_t TCryptoAPI20_DLL::LoadSignKeyInCash(const TPubKeyIdentifiers& Ids, int32_t InLastReq,
                                            int32_t InLastLoad, TSignCertParam& Param, bool& KeyLoaded,
                                            bool bShowInfo, int32_t aInfoType) {
  KeyLoaded = false;
  TKeyLockGuard lock;
  Log(u"InitParam - LoadSignKeyInCash start");
  if (!Param.aSignCert) return 15;
  Param.KeysOnDisk = StartsWithNoCase(Ids.aContainerNameLocation, u"DISK:");
  Log(u"InitParam - LoadSignKeyInCash GetContainerNameFromCert");
  if (int32_t rc = GetContainerNameFromCert(Param.aSignCert, Ids, Param.ContainerName)) return rc;

  auto expired = [&] {
    TKeyCacheState state;
    {
      std::lock_guard<std::mutex> guard(FCacheMutex);
      state = FKeyCache;
    }
    return IsKeyCacheExpired(state, Param.ContainerName, Param.KeysOnDisk, Ids.UseHardwareDigest, InLastReq,
                             InLastLoad, KeyCacheNow());
  };
  if (expired()) {
    lock.Upgrade();
    if (expired()) {
      Log(u"InitParam - LoadSignKeyInCash FCryptReleaseContext (old)");
      if (FSignCryptoProv) CashCryptReleaseContext(FSignCryptoProv);
      FSignCryptoProv = 0;
      std::lock_guard<std::mutex> guard(FCacheMutex);
      FKeyCache.SignKeyContainerName.clear();
    }
    lock.Downgrade();
  }

  // The request's own reference and what belongs to the same load are taken under the lock that saw
  // the context: once a write lock is left, a writer that comes in before the read lock is taken again (a
  // request with other time-outs, a cache reset) may drop the cached context.
  auto hold = [&]() -> int32_t {
    Log(u"InitParam - LoadSignKeyInCash FCryptContextAddRef");
    if (int32_t rc = CashCryptContextAddRef(FSignCryptoProv)) return rc;
    Log(u"InitParam - LoadSignKeyInCash Assign Param");
    Param.aSignProv = FSignCryptoProv;
    Param.aDeviceInfo = fnd::MakeTaggedText(FSignReaderName, FSignDeviceName);
    Param.aSignDeviceName = FSignDeviceName;
    Param.aSignKeyContext.dwKeySpec = FdwKeySpec;
    // A disk key's name is the one the cache remembers from the load (its folder's).
    if (Param.KeysOnDisk) {
      std::lock_guard<std::mutex> guard(FCacheMutex);
      Param.ContainerName = FKeyCache.SignKeyContainerName;
    }
    return 0;
  };

  if (FSignCryptoProv == 0) {
    lock.Upgrade();
    if (FSignCryptoProv == 0) {
      if (bShowInfo) {
        const std::u16string subject = GetCertNameBySubject(3, Param.aSignCert->pCertInfo->Subject);
        if (CallShowInfo(aInfoType, subject.c_str()) != 0) return 92;
      }
      HCRYPTPROV prov = 0;
      DWORD keyKind = 0;
      if (int32_t rc = AcquireContextForSign(Param.aSignCert, Param.KeysOnDisk, Param.ContainerName, prov,
                                             keyKind, false))
        return rc;
      FSignReaderName = GetKeyDeviceReaderName(prov);
      FSignDeviceName = GetUniqueContainerName(prov);
      // An ephemeral copy of the key serves the cached requests (a key that cannot be exported keeps its
      // own context).
      if (Ids.CashVerifyContext && (InLastLoad != 0 || InLastReq != 0))
        CreateVerContextWithSKey(prov, keyKind, Param.ContainerName);
      FSignCryptoProv = prov;
      FdwKeySpec = keyKind;
      KeyLoaded = true;
      {
        std::lock_guard<std::mutex> guard(FCacheMutex);
        // Without CryptContextAddRef the wrapper counts the cache's own reference with the others.
        if (!F.FCryptContextAddRef) FSignCryptoProvReferenseList[prov] = 1;
        ++FCacheContextCount;
        NoteKeyLoad(FKeyCache, InLastReq, InLastLoad, KeyCacheNow());
        // The context just opened belongs to this location; a request served from the cache leaves
        // the name alone.
        FKeyCache.KeysOnDisk = Param.KeysOnDisk;
        FKeyCache.SignKeyContainerName = Param.ContainerName;
      }
    }
    if (int32_t rc = hold()) return rc;
    lock.Downgrade();
  } else if (int32_t rc = hold()) {
    return rc;
  }

  Log(u"InitParam - LoadSignKeyInCash Fill Char Param.aSignKeyContext");
  Param.aSignKeyContext.cbSize = sizeof(CERT_KEY_CONTEXT);
  Param.aSignKeyContext.hCryptProv = Param.aSignProv;
  Log(u"InitParam - LoadSignKeyInCash FCertSetCertificateContextProperty");
  if (!F.FCertSetCertificateContextProperty(Param.aSignCert, CERT_KEY_CONTEXT_PROP_ID,
                                            CERT_STORE_NO_CRYPT_RELEASE_FLAG, &Param.aSignKeyContext)) {
    const int32_t rc = GetLastErrorOr(u"LoadSignKeyInCash - FCertSetCertificateContextProperty", 81);
    CashCryptReleaseContext(Param.aSignProv);
    return rc;
  }
  Log(u"Init Sign Final");
  return 0;
}

void TCryptoAPI20_DLL::ReleaseSignParam(TSignCertParam& Param, bool KeyLoaded, bool Success) {
  CashCryptReleaseContextInKeySection(Param.aSignProv);
  std::lock_guard<std::mutex> guard(FCacheMutex);
  const int64_t now = KeyCacheNow();
  if (KeyLoaded) FKeyCache.LastLoadKeyTime = now;
  if (Success) FKeyCache.LastKeyRequestTime = now;
}

int32_t TCryptoAPI20_DLL::CashCryptContextAddRef(HCRYPTPROV hProv) {
  if (F.FCryptContextAddRef) {
    if (!F.FCryptContextAddRef(hProv, nullptr, 0))
      return GetLastErrorOr(u"CashCryptContextAddRef - FCryptContextAddRef", 81);
  }
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> guard(FCacheMutex);
    if (!F.FCryptContextAddRef) ++FSignCryptoProvReferenseList[hProv];
    count = ++FCacheContextCount;
  }
  Log(u"CashCryptContextAddRef - FCacheContextCount=" + DecimalText(count));
  return 0;
}

int32_t TCryptoAPI20_DLL::CashCryptReleaseContext(HCRYPTPROV& hProv) {
  if (hProv == 0) return 0;
  bool release = true;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> guard(FCacheMutex);
    if (!F.FCryptContextAddRef) {
      auto it = FSignCryptoProvReferenseList.find(hProv);
      if (it != FSignCryptoProvReferenseList.end() && --it->second > 0)
        release = false;
      else if (it != FSignCryptoProvReferenseList.end())
        FSignCryptoProvReferenseList.erase(it);
    }
    count = --FCacheContextCount;
  }
  if (release) F.FCryptReleaseContext(hProv, 0);
  hProv = 0;
  Log(u"CashCryptReleaseContext - FCacheContextCount=" + DecimalText(count));
  return 0;
}

int32_t TCryptoAPI20_DLL::CashCryptReleaseContextInKeySection(HCRYPTPROV& hProv) {
  if (hProv == 0) return 0;
  Log(u"CashCryptReleaseContextInKeySection try Critic.BeginWrite");
  fnd::TWriteLock lock(CapiKeySynchronizer());
  Log(u"CashCryptReleaseContextInKeySection Critic.BeginWrite");
  CashCryptReleaseContext(hProv);
  Log(u"CashCryptReleaseContextInKeySection Critic.EndWrite");
  return 0;
}

void TCryptoAPI20_DLL::StartKeyOperation() {
  Log(u"StartKeyOperation try Critic.BeginWrite");
  CapiKeySynchronizer().BeginWrite();
  Log(u"StartKeyOperation Critic.BeginWrite");
  CapiCriticalSection().lock();
}

void TCryptoAPI20_DLL::EndKeyOperation() {
  CapiCriticalSection().unlock();
  CapiKeySynchronizer().EndWrite();
  Log(u"EndKeyOperation Critic.EndWrite");
}

void TCryptoAPI20_DLL::ClearSecretKeyAndCurrentCert() {
  // The key lock before the unit's critical section, as everywhere.
  fnd::TWriteLock lock(CapiKeySynchronizer());
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    if (FFileUserCert) F.FCertFreeCertificateContext(FFileUserCert);
    FFileUserCert = nullptr;
  }
  CashCryptReleaseContextInKeySection(FSignCryptoProv);
  {
    std::lock_guard<std::mutex> guard(FCacheMutex);
    FKeyCache.SignKeyContainerName.clear();
  }
  FSignDeviceName.clear();
  FSignReaderName.clear();
}

void TCryptoAPI20_DLL::ClearGlobalObjects() {
  fnd::TWriteLock lock(CapiKeySynchronizer());
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    ClearPublicKeyObjects();
  }
  CashCryptReleaseContextInKeySection(FSignCryptoProv);
  {
    std::lock_guard<std::mutex> guard(FCacheMutex);
    FKeyCache.SignKeyContainerName.clear();
  }
  FSignDeviceName.clear();
  FSignReaderName.clear();
}

int32_t TCryptoAPI20_DLL::CacheContextCount() {
  std::lock_guard<std::mutex> guard(FCacheMutex);
  return FCacheContextCount;
}

int32_t TCryptoAPI20_DLL::OwnReferenceCount(HCRYPTPROV hProv) {
  std::lock_guard<std::mutex> guard(FCacheMutex);
  auto it = FSignCryptoProvReferenseList.find(hProv);
  return it == FSignCryptoProvReferenseList.end() ? 0 : it->second;
}

// The key-readiness step of GetCurrentCertNameEx: the own key is opened as for signing.
int32_t TCryptoAPI20_DLL::CheckSecretKeyReady(const TPubKeyIdentifiers& Ids, PCCERT_CONTEXT Cert,
                                              int32_t InLastReq, int32_t InLastLoad,
                                              std::u16string& ContainerName) {
  ContainerName.clear();
  TSignCertParam param;
  param.aSignCert = Cert;
  bool loaded = false;
  if (int32_t rc = InitSignParam(Ids, InLastReq, InLastLoad, param, loaded, false, 0)) return rc;
  ContainerName = param.ContainerName;
  ReleaseSignParam(param, loaded, true);
  return 0;
}

}  // namespace capi
