// TCryptoAPI20_DLL: writing private keys out of a container. Disk key files (the key wrapped by a fresh
// RC4 session key, that key wrapped by a key derived from the password), the password change of the own
// disk key, the transfer of a generated key into a key carrier and the ephemeral copy of the signing key.
#include <algorithm>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "QmFiles.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_diskkeys.h"
#include "capi_params.h"
#include "platform.h"

namespace capi {

namespace {

// Result codes of this file that are not provider errors: kPasswordRefused when the password
// dialog answers -1, kKeyFileNotWritten when a blob cannot be saved, and kNotADiskKey when the
// location lacks the "DISK:" prefix.
constexpr int32_t kPasswordRefused = 92;
constexpr int32_t kKeyFileNotWritten = 89;
constexpr int32_t kNotADiskKey = 98;
constexpr DWORD kPrivateKeyBlob = PRIVATEKEYBLOB;              // 7
constexpr DWORD kSymmetricWrapKeyBlob = SYMMETRICWRAPKEYBLOB;  // 11
// Algorithm ids handed to the provider in GenerateKeyAndWriteItInContext: kTransferKeyAlg for the
// key that is generated and moved, kExchangeKeyAlg for both exchange keys, and kAgreedKeyAlg set
// on both agreed keys before the wrap.
constexpr ALG_ID kTransferKeyAlg = 0xAA24;
constexpr ALG_ID kExchangeKeyAlg = 0xAA25;
constexpr ALG_ID kAgreedKeyAlg = 0x661F;
// kKeyParamA and kKeyParamB are copied from the sender's exchange key to the receiver's;
// kTransferBlockParam is set on the target context just before the wrapped key is imported.
constexpr DWORD kKeyParamA = 103;
constexpr DWORD kKeyParamB = 106;
constexpr DWORD kTransferBlockParam = 107;

// Logs the thread's last error against the text without changing the result already chosen, for
// destroy and release calls whose failure must not mask it.
void Logged(std::u16string_view text) { LogCallError(static_cast<int32_t>(GetLastError()), text); }

// Strips trailing slashes and backslashes so the folder can be renamed; the size test keeps a root
// such as "C:\" whole. Example: "D:\keys\bak\" becomes "D:\keys\bak".
std::u16string WithoutTrailingDelimiter(std::u16string path) {
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

}  // namespace

// Hashes the password's ANSI text with MD5 and derives an exportable RC4 key from that hash. An
// empty password gives kCapiNilPointer. The hash is destroyed on every path once it exists, and a
// failed destroy is only logged.
int32_t TCryptoAPI20_DLL::DeriveKeyFromPassword(HCRYPTPROV hProv, const std::u16string& Password,
                                                HCRYPTKEY& hKey) {
  // Zeroed first so callers can test hKey on every failure path.
  hKey = 0;
  if (Password.empty()) return kCapiNilPointer;
  HCRYPTHASH hash = 0;
  if (!F.FCryptCreateHash(hProv, CALG_MD5, 0, 0, &hash))
    return GetLastErrorOr(u"DeriveKeyFromPassword - FCryptCreateHash", kCapiZeroLastError);
  std::string text = plat::Utf16ToAnsi(Password);
  int32_t rc = 0;
  if (!F.FCryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0))
    rc = GetLastErrorOr(u"DeriveKeyFromPassword - FCryptHashData", kCapiZeroLastError);
  else if (!F.FCryptDeriveKey(hProv, CALG_RC4, hash, CRYPT_EXPORTABLE, &hKey)) {
    hKey = 0;
    rc = GetLastErrorOr(u"DeriveKeyFromPassword - FCryptDeriveKey", kCapiZeroLastError);
  }
  // The ANSI copy of the password is cleared whether hashing and derivation succeeded or failed.
  std::fill(text.begin(), text.end(), '\0');
  if (!F.FCryptDestroyHash(hash)) Logged(u"DeriveKeyFromPassword - FCryptDestroyHash");
  return rc;
}

// Asks for the password and builds the two keys that protect a disk key file: PswKey, derived from
// the password, and ExpKey, a fresh exportable RC4 session key. On success the caller owns both
// handles and must destroy them. An empty password returns 0 with both handles zero, which callers
// treat as "write the key unwrapped".
int32_t TCryptoAPI20_DLL::GetExportMasterKeys(HCRYPTPROV hProv, std::u16string_view Folder, bool Change,
                                              HCRYPTKEY& PswKey, HCRYPTKEY& ExpKey,
                                              std::u16string_view KeyName) {
  PswKey = 0;
  ExpKey = 0;
  std::u16string password;
  // The password is wiped on every exit, including the refusal.
  if (GetKeyPassword(password, Folder, KeyName, true, Change, false) == -1) {
    Wipe(password);
    return kPasswordRefused;
  }
  // No password: the key is written in the clear (the file format for keys without a password).
  if (password.empty()) return 0;
  const int32_t rc = DeriveKeyFromPassword(hProv, password, PswKey);
  Wipe(password);
  if (rc) return rc;
  // If the session key cannot be made, PswKey is destroyed and zeroed here, so the caller is never
  // left holding a handle after a failure.
  if (!F.FCryptGenKey(hProv, CALG_RC4, CRYPT_EXPORTABLE, &ExpKey)) {
    ExpKey = 0;
    const int32_t failed = GetLastErrorOr(u"GetExportMasterKeys - CryptGenKey ExpKey", kCapiZeroLastError);
    if (!F.FCryptDestroyKey(PswKey)) Logged(u"GetExportMasterKeys - CryptDestroyKey PswKey");
    PswKey = 0;
    return failed;
  }
  return 0;
}

// Writes one key to FileName as a blob of BlobType, wrapped by hExpKey; with hExpKey 0 the blob is
// not encrypted. The first export asks only for the size, and the second fills the buffer.
int32_t TCryptoAPI20_DLL::ExportOneKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, const std::u16string& FileName,
                                       DWORD BlobType) {
  DWORD size = 0;
  if (!F.FCryptExportKey(hKey, hExpKey, BlobType, 0, nullptr, &size))
    return GetLastErrorOr(u"ExportOneKey - CryptExportKey1", kCapiZeroLastError);
  std::vector<BYTE> blob(size);
  // The guard wipes the blob on each return after it is allocated, including both failure paths.
  struct TWipe {
    std::vector<BYTE>& B;
    ~TWipe() { Wipe(B); }
  } wipe{blob};
  if (!F.FCryptExportKey(hKey, hExpKey, BlobType, 0, blob.data(), &size))
    return GetLastErrorOr(u"ExportOneKey - CryptExportKey2", kCapiZeroLastError);
  // The second export may report fewer bytes than the first. Only those bytes are saved, and
  // std::min keeps the length within the buffer.
  if (!fnd::SaveBufferToFile(FileName, blob.data(), static_cast<int32_t>(std::min<std::size_t>(size, blob.size()))))
    return kKeyFileNotWritten;
  return 0;
}

// Writes hKey to the key file of Name in Folder and, when a password was given, the session key,
// wrapped by the password key, to the second file. An existing key file gives NTE_EXISTS and
// nothing is written. Without AskPassword, or with an empty password, expKey stays 0 and only the
// unwrapped key file is written.
int32_t TCryptoAPI20_DLL::ExportKeysInDir(HCRYPTPROV hProv, HCRYPTKEY hKey, bool AskPassword, bool Change,
                                          std::u16string_view KeyName, std::u16string_view Name,
                                          const std::u16string& Folder) {
  HCRYPTKEY pswKey = 0, expKey = 0;
  if (AskPassword)
    if (int32_t rc = GetExportMasterKeys(hProv, Folder, Change, pswKey, expKey, KeyName)) return rc;
  std::u16string keyFile, mkFile;
  GetDiskKeyFileNames(Folder, Name, keyFile, mkFile);
  fnd::ForceFolder(Folder);
  int32_t rc = 0;
  if (plat::FileExists(keyFile)) {
    rc = static_cast<int32_t>(NTE_EXISTS);
  } else {
    rc = ExportOneKey(hKey, expKey, keyFile, kPrivateKeyBlob);
    if (rc == 0 && expKey != 0) {
      rc = ExportOneKey(expKey, pswKey, mkFile, kSymmetricWrapKeyBlob);
      // A key file whose wrapping key could not be saved is removed, so the key file never stays
      // alone on disk.
      if (rc != 0) plat::RemoveFile(keyFile);
    }
  }
  // Both master keys are destroyed on every path once they were made; failures are only logged.
  if (expKey && !F.FCryptDestroyKey(expKey)) Logged(u"ExportKeysInDir - CryptDestroyKey ExpKey");
  if (pswKey && !F.FCryptDestroyKey(pswKey)) Logged(u"ExportKeysInDir - CryptDestroyKey PswKey");
  return rc;
}

// Copies one key parameter from Src to Dst, asking first for its size. The buffer has at least one
// byte, so data() is never null when the size is zero. CryptSetKeyParam takes no length, so the
// block alone carries the value.
int32_t TCryptoAPI20_DLL::CopyDHKeyParam(DWORD ParamId, HCRYPTKEY Src, HCRYPTKEY Dst) {
  DWORD size = 0;
  if (!F.FCryptGetKeyParam(Src, ParamId, nullptr, &size, 0))
    return GetLastErrorOr(u"CopyDHKeyParam - FGetKeyParam (1)", kCapiZeroLastError);
  std::vector<BYTE> block(std::max<DWORD>(size, 1));
  if (!F.FCryptGetKeyParam(Src, ParamId, block.data(), &size, 0))
    return GetLastErrorOr(u"CopyDHKeyParam - FGetKeyParam (2)", kCapiZeroLastError);
  if (!F.FCryptSetKeyParam(Dst, ParamId, block.data(), 0))
    return GetLastErrorOr(u"CopyDHKeyParam - FSetKeyParam", kCapiZeroLastError);
  return 0;
}

// Generates a key in a throwaway verify context and moves it into hDstProv without ever exporting
// it unwrapped. Each context holds one exchange key, and each side imports the other's public
// blob, which yields a shared agreed key. The new key is exported wrapped by the sender's agreed
// key and imported with the receiver's. On success the caller owns hKey, and every other handle is
// released on every path.
int32_t TCryptoAPI20_DLL::GenerateKeyAndWriteItInContext(HCRYPTPROV hDstProv, DWORD /*dwKeyKind*/, DWORD Flags,
                                                         HCRYPTKEY& hKey) {
  hKey = 0;
  HCRYPTPROV temp = 0;
  HCRYPTKEY key = 0, receiver = 0, sender = 0, agreedReceiver = 0, agreedSender = 0;
  std::vector<BYTE> senderPublic, receiverPublic, wrapped;
  // Returns the thread's last error, or kCapiZeroLastError when there is none, and logs the step
  // name with it.
  auto fail = [](std::u16string_view step) {
    return GetLastErrorOr(u"GenerateKeyAndWriteItInContext - " + std::u16string(step), kCapiZeroLastError);
  };
  // Exports with the usual two calls and trims the blob to the size the second call reports.
  auto exportBlob = [&](HCRYPTKEY k, HCRYPTKEY wrap, DWORD type, std::vector<BYTE>& blob,
                        std::u16string_view sizeStep, std::u16string_view dataStep) -> int32_t {
    DWORD size = 0;
    if (!F.FCryptExportKey(k, wrap, type, 0, nullptr, &size)) return fail(sizeStep);
    blob.assign(size, 0);
    if (!F.FCryptExportKey(k, wrap, type, 0, blob.data(), &size)) return fail(dataStep);
    blob.resize(std::min<std::size_t>(size, blob.size()));
    return 0;
  };
  // Run as an immediately invoked lambda, so that every early return still reaches the cleanup
  // below.
  const int32_t rc = [&]() -> int32_t {
    if (!F.FCryptAcquireContext(&temp, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT)) {
      temp = 0;
      return fail(u"CryptAcquireContext");
    }
    // The comma expression zeroes the handle before failing, so the cleanup never destroys a
    // handle the provider did not return. Flags carry the caller's key length; the exportable flag
    // is added so the key can be wrapped.
    if (!F.FCryptGenKey(temp, kTransferKeyAlg, Flags | CRYPT_EXPORTABLE, &key)) return key = 0, fail(u"CryptGenKey");
    // CRYPT_PREGEN leaves the receiver unfinished until its parameters are set. Setting KP_X with
    // no data, after the two copies, then generates it.
    if (!F.FCryptGenKey(hDstProv, kExchangeKeyAlg, CRYPT_EXPORTABLE | CRYPT_PREGEN, &receiver))
      return receiver = 0, fail(u"CryptGenKey DHKeyReceiver");
    if (!F.FCryptGenKey(temp, kExchangeKeyAlg, CRYPT_EXPORTABLE, &sender))
      return sender = 0, fail(u"CryptGenKey DHKeySender");
    // Both exchange keys must share these parameters, or the two agreed keys would differ.
    if (int32_t r = CopyDHKeyParam(kKeyParamA, sender, receiver)) return r;
    if (int32_t r = CopyDHKeyParam(kKeyParamB, sender, receiver)) return r;
    if (!F.FCryptSetKeyParam(receiver, KP_X, nullptr, 0)) return fail(u"CryptSetKeyParam KP_X");
    if (int32_t r = exportBlob(sender, 0, PUBLICKEYBLOB, senderPublic, u"CryptExportKey1", u"CryptExportKey2"))
      return r;
    // Importing the sender's public blob with the receiver's private key yields the receiver's
    // agreed key. The mirror import follows in the temporary context.
    if (!F.FCryptImportKey(hDstProv, senderPublic.data(), static_cast<DWORD>(senderPublic.size()), receiver, 0,
                           &agreedReceiver))
      return agreedReceiver = 0, fail(u"CryptImportKey3");
    if (int32_t r = exportBlob(receiver, 0, PUBLICKEYBLOB, receiverPublic, u"CryptExportKey4", u"CryptExportKey5"))
      return r;
    if (!F.FCryptImportKey(temp, receiverPublic.data(), static_cast<DWORD>(receiverPublic.size()), sender, 0,
                           &agreedSender))
      return agreedSender = 0, fail(u"CryptImportKey6");
    // Both agreed keys get the same algorithm, so the wrap made with the sender's key can be
    // undone with the receiver's.
    ALG_ID agreed = kAgreedKeyAlg;
    if (!F.FCryptSetKeyParam(agreedSender, KP_ALGID, reinterpret_cast<BYTE*>(&agreed), 0) ||
        !F.FCryptSetKeyParam(agreedReceiver, KP_ALGID, reinterpret_cast<BYTE*>(&agreed), 0))
      return fail(u"CryptSetKeyParam 1");
    if (int32_t r = exportBlob(key, agreedSender, kPrivateKeyBlob, wrapped, u"CryptExportKey7", u"CryptExportKey8"))
      return r;
    // A 20-byte block whose first byte is 4 and the rest zero is set on the destination before the
    // import. A refusal fails the whole transfer.
    BYTE block[20] = {4};
    if (!F.FCryptSetProvParam(hDstProv, kTransferBlockParam, block, 0))
      return fail(u"CryptImport private Key (finish)");
    // On failure hKey is reset to 0; on success it is the caller's only handle to the moved key.
    if (!CryptImportKeyInThread(hDstProv, wrapped.data(), static_cast<DWORD>(wrapped.size()), agreedReceiver, 0,
                                &hKey))
      return hKey = 0, fail(u"CryptImportKeyInThread");
    return 0;
  }();
  // The wrapped blob is wiped. Agreed keys are destroyed before the exchange keys and the
  // generated key, zero handles are skipped, and the temporary context is released last.
  Wipe(wrapped);
  for (HCRYPTKEY k : {agreedSender, agreedReceiver, sender, receiver, key})
    if (k) F.FCryptDestroyKey(k);
  if (temp) F.FCryptReleaseContext(temp, 0);
  return rc;
}

// Swaps hProv for a new verify context that holds an unwrapped copy of the user key of kind
// dwKeyKind. The key is exported as a private-key blob and imported into a keyset whose name
// EphemeralContainerName builds from ContainerName, this object's address and the local time. On
// failure hProv is left unchanged. The blob is wiped and the user key destroyed on every path once
// obtained.
int32_t TCryptoAPI20_DLL::CreateVerContextWithSKey(HCRYPTPROV& hProv, DWORD dwKeyKind,
                                                   const std::u16string& ContainerName) {
  HCRYPTKEY user = 0;
  if (!F.FCryptGetUserKey(hProv, dwKeyKind, &user))
    return GetLastErrorOr(u"CreateVerContextWithSKey - FCryptGetUserKey ", kCapiZeroLastError);
  std::vector<BYTE> blob;
  const int32_t rc = [&]() -> int32_t {
    DWORD size = 0;
    if (!F.FCryptExportKey(user, 0, kPrivateKeyBlob, 0, nullptr, &size))
      return GetLastErrorOr(u"CreateVerContextWithSKey - FCryptExportKey ", kCapiZeroLastError);
    blob.assign(size, 0);
    if (!F.FCryptExportKey(user, 0, kPrivateKeyBlob, 0, blob.data(), &size))
      return GetLastErrorOr(u"CreateVerContextWithSKey - FCryptExportKey ", kCapiZeroLastError);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    TLocalTimeFields t;
    t.Year = now.wYear;
    t.Month = now.wMonth;
    t.Day = now.wDay;
    t.Hour = now.wHour;
    t.Minute = now.wMinute;
    t.Second = now.wSecond;
    t.Milliseconds = now.wMilliseconds;
    const std::u16string name = EphemeralContainerName(ContainerName, reinterpret_cast<uintptr_t>(this), t);
    HCRYPTPROV copy = 0;
    if (!F.FCryptAcquireContext(&copy, W(name), W(ProviderName()), ProviderType(),
                                CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET))
      return GetLastErrorOr(u"CreateVerContextWithSKey - FCryptAcquireContext", kCapiZeroLastError);
    HCRYPTKEY imported = 0;
    // If the import fails, the new context is released here, so it does not outlive the failure.
    if (!F.FCryptImportKey(copy, blob.data(), size, 0, 0, &imported)) {
      const int32_t failed = GetLastErrorOr(u"CreateVerContextWithSKey - FCryptImportKey", kCapiZeroLastError);
      F.FCryptReleaseContext(copy, 0);
      return failed;
    }
    // Only the handle is dropped; the imported key stays in the new context.
    F.FCryptDestroyKey(imported);
    // The old context is released only after the copy holds the key, so hProv always names a
    // usable context.
    F.FCryptReleaseContext(hProv, 0);
    hProv = copy;
    return 0;
  }();
  Wipe(blob);
  F.FCryptDestroyKey(user);
  return rc;
}

// ---------------------------------------------------------------------------------------------------
// The password change of the own disk key

namespace {

// Cur goes to Bak (a copy), then New takes Cur's place; a missing New leaves Cur removed.
bool ReplaceKeyFile(const std::u16string& New, const std::u16string& Cur, const std::u16string& Bak) {
  // An old backup is removed first, and Cur is removed only once its copy is confirmed in Bak.
  // Each early false leaves Cur either still in place or backed up.
  if (plat::FileExists(Cur)) {
    plat::RemoveFile(Bak);
    if (plat::FileExists(Bak) || !fnd::CopyFileByStream(Cur, Bak) || !plat::FileExists(Bak)) return false;
    plat::RemoveFile(Cur);
    if (plat::FileExists(Cur)) return false;
  }
  // When the new password wrote no second file, the moved Cur counts as done. The backup is
  // deleted later with the "bak\" folder.
  if (!plat::FileExists(New)) return true;
  return fnd::CopyFileByStream(New, Cur) && plat::FileExists(Cur);
}

// Copies Src back over Dst. A missing Src means there is nothing to restore, so the result is
// true. Dst must really be gone before the copy, or the result is false.
bool RestoreKeyFile(const std::u16string& Src, const std::u16string& Dst) {
  if (!plat::FileExists(Src)) return true;
  if (plat::FileExists(Dst)) {
    plat::RemoveFile(Dst);
    if (plat::FileExists(Dst)) return false;
  }
  return fnd::CopyFileByStream(Src, Dst) && plat::FileExists(Dst);
}

}  // namespace

// Rewrites the own disk key files under a new password. It opens the signing context to reach the
// decrypted key and exports it into "new\". Each current file is moved to "bak\" and replaced by
// its new one. On success "bak\" is deleted; on failure the old files are copied back. Any file
// step failure gives kCapiFileError.
int32_t TCryptoAPI20_DLL::SetKeyNewPassword(const TPubKeyIdentifiers& Ids, int32_t, int32_t) {
  if (!StartsWithNoCase(Ids.aContainerNameLocation, u"DISK:")) return kNotADiskKey;
  PCCERT_CONTEXT raw = nullptr;
  // The password belongs to the key, whatever the state of its certificate: no chain check here.
  if (int32_t rc = FindOwnCertificate(Ids, raw, false)) return rc;
  // The holder frees the certificate on every return after this line.
  TCertHolder cert(raw, TCertFree{this});
  std::u16string folder;
  if (int32_t rc = GetContainerNameFromCert(raw, Ids, folder)) return rc;
  const std::u16string newDir = fnd::AddTrailingBackslash(folder) + u"new\\";
  const std::u16string bakDir = fnd::AddTrailingBackslash(folder) + u"bak\\";
  std::u16string stem;
  if (int32_t rc = GetPkeyThmbPrint(raw, stem)) return rc;
  const std::u16string keyName = CertLocationValue(raw, u"2.5.4.3");

  std::u16string container = folder;
  HCRYPTPROV prov = 0;
  DWORD keyKind = 0;
  if (int32_t rc = AcquireContextForSign(raw, true, container, prov, keyKind, true)) return rc;
  // The context holds the decrypted key outside the cache: the key goes with it.
  struct TRelease {
    TCryptoAPI20_DLL* Self;
    HCRYPTPROV& Prov;
    ~TRelease() { Self->ReleaseDiskKeyContext(Prov); }
  } release{this, prov};
  HCRYPTKEY key = 0;
  if (!F.FCryptGetUserKey(prov, keyKind, &key))
    return GetLastErrorOr(u"SetKeyNewPassword - FCryptGetUserKey", kCapiZeroLastError);

  // Starts as the file error, so when "bak\" cannot be prepared the call reports kCapiFileError.
  int32_t rc = kCapiFileError;
  // Leftovers in "new\" are removed so that stale files cannot be copied in place of the fresh
  // export.
  if (plat::DirectoryExists(newDir)) fnd::DeleteFolderTree(newDir);
  // An earlier change that could not restore its files left the only copy of a key file in "bak\": it is
  // kept under a fresh name.
  bool ready = true;
  if (plat::DirectoryExists(bakDir)) {
    const std::u16string aside =
        FreshFolderName(folder, u"bak", [](const std::u16string& n) { return plat::DirectoryExists(n); });
    ready = plat::RenameFile(WithoutTrailingDelimiter(bakDir), WithoutTrailingDelimiter(aside));
    Log(u"SetKeyNewPassword - " + bakDir + (ready ? u" moved to " : u" could not be moved to ") + aside);
  }
  std::u16string newKey, newMk, curKey, curMk, bakKey, bakMk;
  GetDiskKeyFileNames(newDir, stem, newKey, newMk);
  GetDiskKeyFileNames(folder, stem, curKey, curMk);
  GetDiskKeyFileNames(bakDir, stem, bakKey, bakMk);
  if (ready && fnd::ForceFolder(bakDir)) {
    rc = ExportKeysInDir(prov, key, true, true, keyName, stem, newDir);
    // The key file is swapped first; if that fails, the second file is never touched.
    if (rc == 0) {
      // Reset, so that a failed swap is not reported as the export's success.
      rc = kCapiFileError;
      if (ReplaceKeyFile(newKey, curKey, bakKey) && ReplaceKeyFile(newMk, curMk, bakMk)) rc = 0;
    }
  }
  // "new\" is removed on every path, whether the change succeeded or not.
  if (plat::DirectoryExists(newDir)) fnd::DeleteFolderTree(newDir);
  // When "bak\" could not be moved aside, nothing was backed up, and no file is restored or
  // deleted.
  if (ready) {
    if (rc != 0) {
      // What could not be restored stays in "bak\", the only copy.
      if (RestoreKeyFile(bakKey, curKey) && RestoreKeyFile(bakMk, curMk)) fnd::DeleteFolderTree(bakDir);
    } else {
      fnd::DeleteFolderTree(bakDir);
    }
  }
  // Runs before the guard releases the context at scope exit, so the key handle never outlives its
  // context.
  if (!F.FCryptDestroyKey(key)) Logged(u"SetKeyNewPassword - FCryptDestroyKey");
  return rc;
}

}  // namespace capi
