// Thread mode: the provider calls that may show a token's own windows run on a short-lived worker thread
// while the calling thread waits in 500 ms steps and lets the host's window messages flow.
#include <string>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_codes.h"

namespace capi {

namespace {

constexpr DWORD kWaitStepMs = 500;

// A worker of one call: Execute runs on the worker thread; the caller reads the result fields after it
// has finished.
class TWorkerThread {
 public:
  virtual ~TWorkerThread() = default;
  virtual void Execute() = 0;

  // Runs Execute on a new thread and waits for it, stepping the host's message loop after every wait step
  // that ends with the worker still running. When no thread can be made, Execute runs on this thread.
  void Run() {
    HANDLE thread = CreateThread(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!thread) {
      Guarded();
      return;
    }
    ResumeThread(thread);
    for (;;) {
      const DWORD wait = WaitForSingleObject(thread, kWaitStepMs);
      if (wait == WAIT_OBJECT_0) break;
      if (wait == WAIT_TIMEOUT) {
        plat::ProcessMessages();
        continue;
      }
      // Waiting in steps failed: the worker still uses the caller's memory, so wait for it plainly.
      WaitForSingleObject(thread, INFINITE);
      break;
    }
    CloseHandle(thread);
  }

 private:
  static DWORD WINAPI ThreadProc(LPVOID self) {
    static_cast<TWorkerThread*>(self)->Guarded();
    return 0;
  }
  void Guarded() noexcept {
    try {
      Execute();
    } catch (...) {
      // The result fields keep their failure values.
    }
  }
};

class TCryptSignMessageThread : public TWorkerThread {
 public:
  TCryptoAPI20_DLL* CryptoAPI20_DLL = nullptr;
  PCRYPT_SIGN_MESSAGE_PARA pSignPara = nullptr;
  BOOL fDetachedSignature = FALSE;
  DWORD cToBeSigned = 0;
  const BYTE** rgpbToBeSigned = nullptr;
  DWORD* rgcbToBeSigned = nullptr;
  BYTE* pbSignedBlob = nullptr;
  DWORD* pcbSignedBlob = nullptr;
  BOOL bResult = FALSE;
  int32_t LastError = kCapiZeroLastError;

  void Execute() override {
    bResult = CryptoAPI20_DLL->F.FCryptSignMessage(pSignPara, fDetachedSignature, cToBeSigned, rgpbToBeSigned,
                                                   rgcbToBeSigned, pbSignedBlob, pcbSignedBlob);
    LastError = 0;
    if (!bResult) {
      const auto code = static_cast<int32_t>(GetLastError());
      LastError = code != 0 ? code : kCapiZeroLastError;
      LogCallError(LastError, u"CryptSignMessageThread.Execute - FCryptSignMessage");
    }
  }
};

class TImportKeyThread : public TWorkerThread {
 public:
  TCryptoAPI20_DLL* CryptoAPI20_DLL = nullptr;
  HCRYPTPROV phProv = 0;
  const BYTE* pbData = nullptr;
  DWORD dwDataLen = 0;
  HCRYPTKEY hPubKey = 0;
  DWORD dwFlags = 0;
  HCRYPTKEY* phKey = nullptr;
  BOOL bResult = FALSE;
  DWORD LastError = 0;  // the worker's last error, handed to the caller's thread

  void Execute() override {
    bResult = CryptoAPI20_DLL->F.FCryptImportKey(phProv, pbData, dwDataLen, hPubKey, dwFlags, phKey);
    LastError = bResult ? 0 : GetLastError();
  }
};

class THashRequestForSafeTouchThread : public TWorkerThread {
 public:
  TCryptoAPI20_DLL* CryptoAPI20_DLL = nullptr;
  HCRYPTPROV Crypto = 0;
  const CERT_REQUEST_INFO* CertReqInfo = nullptr;
  int32_t ErrorCode = kCapiZeroLastError;

  void Execute() override { ErrorCode = CryptoAPI20_DLL->CalculateHashForSafeTouch(Crypto, *CertReqInfo); }
};

// Key generation: the free number of a new key container's name.
class TGetFreeIteratorThread : public TWorkerThread {
 public:
  TCryptoAPI20_DLL* CryptoAPI20_DLL = nullptr;
  int32_t FreeIterartor = 0;
  TKeyGenParameters aKGParam;
  std::u16string aContainerNameLocation;

  void Execute() override {
    FreeIterartor = CryptoAPI20_DLL->GetFreeContainerNameIterator(aKGParam, aContainerNameLocation);
  }
};

}  // namespace

int32_t TCryptoAPI20_DLL::ImportNeedThreadFlag(bool aFlag) {
  FNeedThreadFlag = aFlag;
  return 0;
}

bool TCryptoAPI20_DLL::UseWorkerThread() const {
  if (!FNeedThreadFlag.load()) return false;
  return plat::UpperCase(FProviderName).find(u"TOKEN") != std::u16string::npos;
}

BOOL TCryptoAPI20_DLL::CryptSignMessageInThread(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                                                DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                                DWORD rgcbToBeSigned[], BYTE* pbSignedBlob,
                                                DWORD* pcbSignedBlob, int32_t& LastError) {
  if (!F.FCryptSignMessage) {
    LastError = kCapiMissingEntries;
    return FALSE;
  }
  if (!UseWorkerThread()) {
    const BOOL result = F.FCryptSignMessage(pSignPara, fDetachedSignature, cToBeSigned, rgpbToBeSigned,
                                            rgcbToBeSigned, pbSignedBlob, pcbSignedBlob);
    LastError = 0;
    if (!result) {
      const auto code = static_cast<int32_t>(GetLastError());
      LastError = code != 0 ? code : kCapiZeroLastError;
      LogCallError(LastError, u"CryptSignMessageInThread - FCryptSignMessage");
    }
    return result;
  }
  TCryptSignMessageThread worker;
  worker.CryptoAPI20_DLL = this;
  worker.pSignPara = pSignPara;
  worker.fDetachedSignature = fDetachedSignature;
  worker.cToBeSigned = cToBeSigned;
  worker.rgpbToBeSigned = rgpbToBeSigned;
  worker.rgcbToBeSigned = rgcbToBeSigned;
  worker.pbSignedBlob = pbSignedBlob;
  worker.pcbSignedBlob = pcbSignedBlob;
  worker.Run();
  LastError = worker.LastError;
  return worker.bResult;
}

BOOL TCryptoAPI20_DLL::CryptImportKeyInThread(HCRYPTPROV phProv, const BYTE* pbData, DWORD dwDataLen,
                                              HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (!F.FCryptImportKey) {
    SetLastError(static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    return FALSE;
  }
  if (!UseWorkerThread()) return F.FCryptImportKey(phProv, pbData, dwDataLen, hPubKey, dwFlags, phKey);
  TImportKeyThread worker;
  worker.CryptoAPI20_DLL = this;
  worker.phProv = phProv;
  worker.pbData = pbData;
  worker.dwDataLen = dwDataLen;
  worker.hPubKey = hPubKey;
  worker.dwFlags = dwFlags;
  worker.phKey = phKey;
  worker.LastError = ERROR_INVALID_FUNCTION;
  worker.Run();
  if (!worker.bResult) SetLastError(worker.LastError);
  return worker.bResult;
}

int32_t TCryptoAPI20_DLL::HashRequestOnGenerateKeyForSafeTouchInThread(HCRYPTPROV Crypto,
                                                                       const CERT_REQUEST_INFO& CertReqInfo) {
  if (!UseWorkerThread()) return CalculateHashForSafeTouch(Crypto, CertReqInfo);
  THashRequestForSafeTouchThread worker;
  worker.CryptoAPI20_DLL = this;
  worker.Crypto = Crypto;
  worker.CertReqInfo = &CertReqInfo;
  worker.Run();
  return worker.ErrorCode;
}

// Key generation: the free number of a new key container's name.
int32_t TCryptoAPI20_DLL::GetFreeContainerNameIteratorInThread(const TKeyGenParameters& aKGParam,
                                                               std::u16string_view aContainerNameLocation) {
  if (!UseWorkerThread()) return GetFreeContainerNameIterator(aKGParam, aContainerNameLocation);
  TGetFreeIteratorThread worker;
  worker.CryptoAPI20_DLL = this;
  worker.aKGParam = aKGParam;
  worker.aContainerNameLocation = std::u16string(aContainerNameLocation);
  worker.Run();
  return worker.FreeIterartor;
}

}  // namespace capi
