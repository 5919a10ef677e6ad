// The certificate caches of a wrapper: how they follow the parameters, the lookup by UID, and the
// operations that add, replace and remove certificates in the caches and folders.
#include <algorithm>

#include "KtGenUtil.h"
#include "cert_codec.h"
#include "opentls_codes.h"
#include "openssl_dll.h"
#include "platform.h"

namespace opentls {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(x) == up(y);
  });
}

// A UID as the engine writes them: hex digits only. Anything else never names a file.
bool IsUIDText(std::string_view uid) {
  return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

std::vector<std::u16string> CertificateFiles(std::u16string_view folder) {
  std::vector<std::u16string> files;
  if (!folder.empty()) fnd::FindFilesByExtension(folder, u"cer", files, true);
  return files;
}

// <folder>c<N>.cer with N the next free number of the folder's "c*.cer" names.
std::u16string NextNumberedName(std::u16string_view folder, std::u16string_view prefix,
                                std::u16string_view ext) {
  const std::u16string mask = std::u16string(prefix) + u"*." + std::u16string(ext);
  const int32_t n = fnd::GetNextFileNumber(folder, mask);
  return std::u16string(folder) + std::u16string(prefix) + plat::Utf8ToUtf16(std::to_string(n)) + u"." +
         std::u16string(ext);
}

}  // namespace

int32_t TOpenSSL_DLL::AddCertCopy(std::vector<TCertEntry>& list, std::string key, ossl::X509* cert) {
  TX509Ptr copy = OwnX509(F(), cert ? F().FX509_dup(cert) : nullptr);
  if (!copy) return LibraryFailure(F(), kErrCertCopy);
  list.push_back({std::move(key), std::move(copy)});
  return 0;
}

bool TOpenSSL_DLL::RemoveEntries(std::vector<TCertEntry>& list, std::string_view key) {
  auto removed =
      std::remove_if(list.begin(), list.end(), [&](const TCertEntry& e) { return EqualNoCase(e.Key, key); });
  bool any = removed != list.end();
  list.erase(removed, list.end());
  return any;
}

void TOpenSSL_DLL::LoadFolder(std::u16string_view folder, std::vector<TCertEntry>& list) {
  for (const std::u16string& file : CertificateFiles(folder)) {
    TX509Ptr cert;
    std::string uid;
    // Files that do not hold a certificate are skipped.
    if (ReadCertificateFile(F(), file, cert) != 0 || CertificateUID(F(), cert.get(), uid) != 0) continue;
    list.push_back({std::move(uid), std::move(cert)});
  }
}

void TOpenSSL_DLL::LoadCrlFolder(std::u16string_view folder) {
  std::vector<std::u16string> files;
  fnd::FindFilesByExtension(folder, u"crl", files, true);
  for (const std::u16string& file : files) {
    TX509CrlPtr crl;
    if (ReadCrlFile(F(), file, crl) == 0) FCRLs.push_back({file, std::move(crl)});
  }
}

int32_t TOpenSSL_DLL::RefreshCertCaches(const TOSSLParam& param) {
  if (FAbonentsDirName == param.AbonentsDirName && FCADirName == param.CADirName &&
      FCRLDirName == param.CRLDirName && FSelfCertFilename == param.SelfCertFilename)
    return 0;
  DropChainStore();

  // Abonents added to the memory cache only stay while no abonents' folder was loaded.
  if (!FAbonentsDirName.empty()) {
    FDerAbonentsCert.clear();
    FAbonentsDirName.clear();
  }
  if (!FCADirName.empty()) {
    FCACerts.clear();
    FCADirName.clear();
  }
  FCRLs.clear();
  FCRLDirName.clear();

  if (!param.SelfCertFilename.empty()) {
    FSelfCertificate.reset();
    FSelfCertFilename.clear();
    TX509Ptr own;
    if (int32_t rc = ReadCertificateFile(F(), param.SelfCertFilename, own)) return rc;
    FSelfCertificate = std::move(own);
  }
  if (FSelfCertificate) {
    std::string uid;
    if (CertificateUID(F(), FSelfCertificate.get(), uid) != 0) return kErrCertFormat;
    if (int32_t rc = AddCertCopy(FDerAbonentsCert, uid, FSelfCertificate.get())) return rc;
  }
  // Remembered also when empty: a record without an own certificate file keeps the one in memory.
  FSelfCertFilename = param.SelfCertFilename;

  if (FAbonentsDirName.empty() && !param.AbonentsDirName.empty()) {
    LoadFolder(param.AbonentsDirName, FDerAbonentsCert);
    FAbonentsDirName = param.AbonentsDirName;
  }
  if (FCADirName.empty() && !param.CADirName.empty()) {
    LoadFolder(param.CADirName, FCACerts);
    FCADirName = param.CADirName;
  }
  if (!param.CRLDirName.empty()) {
    LoadCrlFolder(param.CRLDirName);
    FCRLDirName = param.CRLDirName;
  }
  return 0;
}

int32_t TOpenSSL_DLL::GetCertificateByUID(const TOSSLParam& param, std::string_view uid, bool verify,
                                          TX509Ptr& cert) {
  cert.reset();
  if (uid.empty()) return kErrEmptyUID;
  TX509Ptr copy;
  std::shared_ptr<const TChainStore> store;
  {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    if (int32_t rc = RefreshCertCaches(param)) return rc;
    // The chain check sees the caches this lookup saw, whatever another thread empties meanwhile.
    if (verify) {
      if (int32_t rc = ChainStore(store)) return rc;
    }
    ossl::X509* source = nullptr;
    if (uid == kSelfUserUID) {
      source = FSelfCertificate.get();
    } else {
      auto it = std::find_if(FDerAbonentsCert.begin(), FDerAbonentsCert.end(),
                             [&](const TCertEntry& e) { return EqualNoCase(e.Key, uid); });
      if (it == FDerAbonentsCert.end()) return kErrUIDNotAbonent;
      source = it->Cert.get();
    }
    // Where the library counts references a second reference serves as the copy: cached certificates
    // are never changed in place, and the reference keeps the certificate alive past a refresh.
    if (source && F().FX509_up_ref && F().FX509_up_ref(source) == 1)
      copy = OwnX509(F(), source);
    else
      copy = OwnX509(F(), source ? F().FX509_dup(source) : nullptr);
    if (!copy) return LibraryFailure(F(), kErrCertCopy);
  }
  if (verify) {
    if (int32_t rc = CheckChain(*store, copy.get())) return rc;
  }
  cert = std::move(copy);
  return 0;
}

int32_t TOpenSSL_DLL::GetSelfSN(const TOSSLParam& param, std::string& serial) {
  serial.clear();
  if (param.SVMode == u"5") return 0;
  // Read in place: only the serial is needed, not a copy of the certificate.
  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  if (int32_t rc = RefreshCertCaches(param)) return rc;
  if (!FSelfCertificate) return kErrCertCopy;
  return CertificateUID(F(), FSelfCertificate.get(), serial);
}

std::vector<std::u16string> TOpenSSL_DLL::AbonentFiles(const TOSSLParam& param, std::string_view uid) {
  std::vector<std::u16string> files;
  for (std::u16string& file : CertificateFiles(param.AbonentsDirName)) {
    TX509Ptr cert;
    std::string fileUID;
    if (ReadCertificateFile(F(), file, cert) == 0 && CertificateUID(F(), cert.get(), fileUID) == 0 &&
        EqualNoCase(fileUID, uid))
      files.push_back(std::move(file));
  }
  return files;
}

void TOpenSSL_DLL::DeleteAbonentFiles(const TOSSLParam& param, std::string_view uid) {
  for (const std::u16string& file : AbonentFiles(param, uid)) plat::RemoveFile(file);
}

int32_t TOpenSSL_DLL::IncludePKeyFromBuffer(const TOSSLParam& param, const void* data, int32_t size,
                                            bool save) {
  if (!data || size < 1) return kErrCertFormat;
  std::string own, uid;
  TX509Ptr cert;
  if (int32_t rc = GetSelfSN(param, own)) return rc;
  if (int32_t rc = DecodeCertificate(F(), data, static_cast<std::size_t>(size), cert)) return rc;
  if (int32_t rc = CertificateUID(F(), cert.get(), uid)) return rc;
  // The own certificate is not an abonent: accepted and left alone.
  if (!own.empty() && EqualNoCase(uid, own)) return 0;

  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  if (int32_t rc = RefreshCertCaches(param)) return rc;
  const bool existed = RemoveEntries(FDerAbonentsCert, uid);
  FDerAbonentsCert.push_back({uid, std::move(cert)});
  if (!save || param.AbonentsDirName.empty()) return 0;
  // The older files of this UID give way to the new one only once it is written: a failed write
  // leaves the abonent's certificate on disk as it was. <UID>.cer among them is replaced in place.
  std::vector<std::u16string> older;
  if (existed) older = AbonentFiles(param, uid);
  std::u16string target = param.AbonentsDirName + plat::Utf8ToUtf16(uid) + u".cer";
  auto isOlder = [&](const std::u16string& file) {
    return std::find_if(older.begin(), older.end(), [&](const std::u16string& o) {
             return plat::UpperCasePath(o) == plat::UpperCasePath(file);
           }) != older.end();
  };
  if (plat::FileExists(target) && !isOlder(target))
    target = NextNumberedName(param.AbonentsDirName, u"c", u"cer");
  if (!fnd::SaveBufferToFile(target, data, size)) return kErrWriteFailed;
  for (const std::u16string& file : older)
    if (plat::UpperCasePath(file) != plat::UpperCasePath(target)) plat::RemoveFile(file);
  return 0;
}

int32_t TOpenSSL_DLL::IncludeSelfPKeyFromBufferInCash(const TOSSLParam& param, const void* data,
                                                      int32_t size) {
  if (!data || size < 1) return kErrCertFormat;
  bool hasOwn;
  {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    hasOwn = FSelfCertificate != nullptr;
  }
  std::string own, uid;
  if (hasOwn) {
    if (int32_t rc = GetSelfSN(param, own)) return rc;
  }
  TX509Ptr cert;
  if (int32_t rc = DecodeCertificate(F(), data, static_cast<std::size_t>(size), cert)) return rc;
  if (int32_t rc = CertificateUID(F(), cert.get(), uid)) return rc;
  if (!own.empty() && EqualNoCase(uid, own)) return 0;

  // The one lock order of the wrapper: the key cache first.
  std::lock_guard<std::recursive_mutex> keyLock(FSKSection);
  std::lock_guard<std::recursive_mutex> certLock(FOtherCertSection);
  DropKeyCache();
  // Forgetting the file name makes the next refresh with an own certificate file read that file again.
  FSelfCertFilename.clear();
  FSelfCertificate = std::move(cert);
  if (!own.empty()) RemoveEntries(FDerAbonentsCert, own);
  return AddCertCopy(FDerAbonentsCert, uid, FSelfCertificate.get());
}

int32_t TOpenSSL_DLL::IncludeCACertFromBuffer(const TOSSLParam& param, const void* data, int32_t size,
                                              bool save) {
  if (!data || size < 1) return kErrCertFormat;
  TX509Ptr cert;
  if (int32_t rc = DecodeCertificate(F(), data, static_cast<std::size_t>(size), cert)) return rc;
  std::u16string target;
  std::string key;
  if (save) {
    if (param.CADirName.empty()) return kErrNoCAFolder;
    target = NextNumberedName(param.CADirName, u"c", u"cer");
    key = plat::Utf16ToUtf8(target);
  } else if (CertificateUID(F(), cert.get(), key) != 0) {
    return kErrNoSerial;
  }
  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  if (int32_t rc = RefreshCertCaches(param)) return rc;
  FCACerts.push_back({std::move(key), std::move(cert)});
  DropChainStore();
  if (save && !fnd::SaveBufferToFile(target, data, size)) return kErrWriteFailed;
  return 0;
}

int32_t TOpenSSL_DLL::RemoveAbonent(const TOSSLParam& param, std::string_view uid) {
  std::string own;
  if (int32_t rc = GetSelfSN(param, own)) return rc;
  if (EqualNoCase(uid, own)) return kErrOwnCertificate;
  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  if (int32_t rc = RefreshCertCaches(param)) return rc;
  if (RemoveEntries(FDerAbonentsCert, uid) && !param.AbonentsDirName.empty()) DeleteAbonentFiles(param, uid);
  return 0;
}

int32_t TOpenSSL_DLL::ReloadCertInCash(const TOSSLParam& param, std::string_view uid) {
  std::string own;
  if (int32_t rc = GetSelfSN(param, own)) return rc;
  if (EqualNoCase(uid, own)) {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    ClearCertCaches();
    FSelfCertFilename.clear();
    FSelfCertificate.reset();
    return RefreshCertCaches(param);
  }

  TX509Ptr found;
  std::string fileUID;
  auto holdsUID = [&](const std::u16string& file) {
    return ReadCertificateFile(F(), file, found) == 0 && CertificateUID(F(), found.get(), fileUID) == 0 &&
           EqualNoCase(fileUID, uid);
  };
  bool ok = false;
  if (!param.AbonentsDirName.empty()) {
    const std::u16string named = param.AbonentsDirName + plat::Utf8ToUtf16(uid) + u".cer";
    ok = IsUIDText(uid) && plat::FileExists(named) && holdsUID(named);
    for (const std::u16string& file :
         ok ? std::vector<std::u16string>{} : CertificateFiles(param.AbonentsDirName))
      if ((ok = holdsUID(file))) break;
  }
  if (!ok) return kErrNoFileForUID;

  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  if (int32_t rc = RefreshCertCaches(param)) return rc;
  RemoveEntries(FDerAbonentsCert, fileUID);
  FDerAbonentsCert.push_back({fileUID, std::move(found)});
  return 0;
}

}  // namespace opentls
