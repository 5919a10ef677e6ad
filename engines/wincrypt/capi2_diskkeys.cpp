// TCryptoAPI20_DLL: reading disk keys. A key with the location "DISK:" lives in two files named after the
// SHA-1 of its public key; every load imports them into a verification context of the provider. The
// provider stores no such context, so the decrypted key is gone with the context (or with the process,
// however it ends) and never sits in a container another process or a later run could open.
#include <algorithm>
#include <atomic>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_diskkeys.h"
#include "platform.h"

namespace capi {

namespace {

constexpr int32_t kDiskKeyUnreadable = 90;
constexpr int32_t kDiskKeyNotFound = 91;
constexpr int32_t kPasswordRefused = 92;
constexpr int32_t kBadPassword = 99;
constexpr int32_t kBadKeyFile = 100;

UINT SystemDriveType(const wchar_t* Root) { return GetDriveTypeW(Root); }
std::atomic<TCryptoAPI20_DLL::TDriveTypeFunc> gDriveType{&SystemDriveType};

bool IsRemovableDrive(char16_t Letter) {
  const wchar_t root[] = {static_cast<wchar_t>(Letter), L':', L'\\', L'\0'};
  return gDriveType.load()(root) == DRIVE_REMOVABLE;
}

}  // namespace

void TCryptoAPI20_DLL::SetDriveTypeHook(TDriveTypeFunc Func) { gDriveType = Func ? Func : &SystemDriveType; }

// The key lives only in the context: releasing it is all. Nothing of the folder's name is deleted: no
// container of the key carries it (one that does is another program's).
void TCryptoAPI20_DLL::ReleaseDiskKeyContext(HCRYPTPROV& hProv) {
  if (hProv == 0) return;
  F.FCryptReleaseContext(hProv, 0);
  hProv = 0;
}

int32_t TCryptoAPI20_DLL::CheckAndAcquireContextDisk(PCCERT_CONTEXT Cert, const std::u16string& Folder,
                                                     HCRYPTPROV& hProv, DWORD& KeyKind, bool Exportable,
                                                     std::u16string& ContainerName) {
  hProv = 0;
  // The caller may pass its ContainerName as the folder too.
  const std::u16string folder = Folder;
  std::u16string stem;
  if (int32_t rc = GetPkeyThmbPrint(Cert, stem)) return rc;
  Log(u"CheckAndAcquireContextDisk - try FCryptAcquireContext " + folder + u"(" + ProviderName() + u"): " + stem);
  auto check = [&](const std::u16string& where) {
    std::u16string keyFile, mkFile;
    GetDiskKeyFileNames(where, stem, keyFile, mkFile);
    if (!plat::FileExists(keyFile)) return kDiskKeyNotFound;
    return CheckOneKey(Cert, folder, keyFile, mkFile, hProv, KeyKind, Exportable, ContainerName);
  };
  int32_t rc = check(folder);
  if (rc == 0 || folder.find(u'\\') == std::u16string::npos) return rc;
  for (const std::u16string& candidate : RemovableDriveFolders(folder, &IsRemovableDrive)) {
    const int32_t other = check(candidate);
    if (other == 0) return 0;
    if (other != kDiskKeyNotFound) rc = other;
  }
  return rc;
}

int32_t TCryptoAPI20_DLL::CheckOneKey(PCCERT_CONTEXT Cert, const std::u16string& Folder,
                                      const std::u16string& KeyFile, const std::u16string& MkFile,
                                      HCRYPTPROV& hProv, DWORD& KeyKind, bool Exportable,
                                      std::u16string& ContainerName) {
  hProv = 0;
  Log(u"CheckAndAcquireContextDisk - CheckOneKey " + KeyFile);
  // A verification context: the provider keeps the imported key in memory only and stores nothing,
  // so a process that ends without releasing it (ExitProcess, a crash) leaves no decrypted key behind.
  HCRYPTPROV prov = 0;
  if (!F.FCryptAcquireContext(&prov, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT))
    return GetLastErrorOr(u"CheckAndAcquireContextDisk - CryptAcquireContext", kCapiZeroLastError);
  ContainerName = Folder;

  HCRYPTKEY pswKey = 0, expKey = 0, key = 0;
  int32_t rc = [&]() -> int32_t {
    std::vector<uint8_t> keyBytes, mkBytes;
    struct TWipe {
      std::vector<uint8_t>& A;
      std::vector<uint8_t>& B;
      ~TWipe() {
        Wipe(A);
        Wipe(B);
      }
    } wipe{keyBytes, mkBytes};
    if (!fnd::LoadFileToBytes(KeyFile, keyBytes)) return kDiskKeyUnreadable;
    const bool withPassword = plat::FileExists(MkFile);
    if (withPassword && !fnd::LoadFileToBytes(MkFile, mkBytes)) return kDiskKeyUnreadable;
    if (withPassword) {
      const std::u16string keyName = CertLocationValue(Cert, u"2.5.4.3");
      std::u16string password;
      const int32_t asked = GetKeyPassword(password, Folder, keyName, false, Exportable, false);
      if (asked == -1) {
        Wipe(password);
        return kPasswordRefused;
      }
      const int32_t derived = DeriveKeyFromPassword(prov, password, pswKey);
      Wipe(password);
      if (derived) return derived;
      if (!F.FCryptImportKey(prov, mkBytes.data(), static_cast<DWORD>(mkBytes.size()), pswKey, 0, &expKey)) {
        expKey = 0;
        LogCallError(static_cast<int32_t>(GetLastError()), u"CheckAndAcquireContextDisk - FCryptImportKey (ExpKey)");
        return kBadPassword;
      }
    }
    if (!F.FCryptImportKey(prov, keyBytes.data(), static_cast<DWORD>(keyBytes.size()), expKey,
                           Exportable ? CRYPT_EXPORTABLE : 0, &key)) {
      key = 0;
      LogCallError(static_cast<int32_t>(GetLastError()), u"CheckAndAcquireContextDisk - FCryptImportKey (CryptKey)");
      return kBadKeyFile;
    }
    return 0;
  }();
  if (key && !F.FCryptDestroyKey(key))
    LogCallError(static_cast<int32_t>(GetLastError()), u"CheckAndAcquireContextDisk - CryptDestroyKey CryptKey");
  if (expKey && !F.FCryptDestroyKey(expKey))
    LogCallError(static_cast<int32_t>(GetLastError()), u"CheckAndAcquireContextDisk - CryptDestroyKey ExpKey");
  if (pswKey && !F.FCryptDestroyKey(pswKey))
    LogCallError(static_cast<int32_t>(GetLastError()), u"CheckAndAcquireContextDisk - CryptDestroyKey PswKey");
  if (rc == 0) rc = CertMatchKey(prov, Cert, KeyKind);
  if (rc != 0) {
    F.FCryptReleaseContext(prov, 0);
    prov = 0;
  }
  Log(u"CheckAndAcquireContextDisk - CheckOneKey " + KeyFile + u" (Result=" + DecimalText(rc) + u")");
  hProv = prov;
  return rc;
}

}  // namespace capi
