// TMPro2xCryptoEngine: certificate, CA and CRL files in the installation's folders and the wrapper's
// certificate cache kept in step with them.
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "ce_mp2x.h"
#include "mpro_store.h"
#include "platform.h"

namespace magnacsp {

namespace {

std::u16string Trimmed(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
}

// Moves a file, copying and deleting where a rename cannot cross devices; never replaces a target.
bool MoveFileTo(const std::u16string& from, const std::u16string& to) {
  if (plat::FileExists(to)) return false;
  if (plat::RenameFile(from, to)) return true;
  if (!fnd::CopyFileByStream(from, to)) return false;
  if (plat::RemoveFile(from)) return true;
  plat::RemoveFile(to);
  return false;
}

std::u16string Decimal(int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::u16string WithoutLastChar(const std::u16string& folder) {
  return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

}  // namespace

bool IsSafeFileUID(std::u16string_view uid) {
  return !uid.empty() && uid != u"." && uid != u".." &&
         uid.find_first_of(u"\\/:") == std::u16string_view::npos;
}

int32_t TMPro2xCryptoEngine::CertFileUID(const std::u16string& FileName, std::u16string& UID) {
  TMProDLL* dll = nullptr;
  if (int32_t rc = GetCryptoAPI(dll)) return rc;
  const int32_t rc = dll->GetUIDByCertFile(FileName, UID);
  if (rc != 0) ReportDetailErrors(*dll);
  return rc;
}

int32_t TMPro2xCryptoEngine::UpdateCertCashByBuffer(const void* Buffer, int32_t Size) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const int32_t rc = dll->ReloadCertificate(Buffer, Size);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"UpdateCertCashByBuffer");
  }
}

int32_t TMPro2xCryptoEngine::UpdateCertCashByFile(const std::u16string& FileName) {
  try {
    if (!plat::FileExists(FileName)) return kErrNoCertFile;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(GetMaxCertificateLength));
    int32_t size = GetMaxCertificateLength;
    if (!fnd::LoadFileToBuffer(FileName, buffer.data(), size)) return kErrFileIO;
    return UpdateCertCashByBuffer(buffer.data(), size);
  } catch (...) {
    return Failure(u"UpdateCertCashByFile");
  }
}

int32_t TMPro2xCryptoEngine::InternalIncludePublicKey(const std::u16string& Folder,
                                                      const std::u16string& FileName, bool Move) {
  try {
    if (!plat::FileExists(FileName)) return kErrNoCertFile;
    std::u16string uid;
    if (int32_t rc = CertFileUID(FileName, uid)) return rc;
    // The UID comes from the certificate: one that would name a file outside the folder is refused.
    if (!IsSafeFileUID(uid)) return kErrUIDTooLong;
    int32_t code = 0;
    // Every earlier copy is set aside under a number of its own, so none is overwritten.
    for (const char16_t* ext : {u".pem", u".cer"}) {
      const std::u16string existing = Folder + uid + ext;
      if (!plat::FileExists(existing)) continue;
      const std::u16string aside = Folder + uid + u"." + IntToStr3Digits(GetNextFileExtNumber(Folder, uid));
      if (!MoveFileTo(existing, aside)) code = kErrFileIO;
    }
    const std::u16string target = Folder + uid + u".cer";
    const bool placed = Move ? MoveFileTo(FileName, target) : fnd::CopyFileByStream(FileName, target);
    if (!placed) code = kErrFileIO;
    return code != 0 ? code : UpdateCertCashByFile(target);
  } catch (...) {
    return Failure(u"InternalIncludePublicKey");
  }
}

int32_t TMPro2xCryptoEngine::IncludePublicKey(const char16_t* aFileName) {
  try {
    if (!aFileName) return kErrBadArgs;
    return InternalIncludePublicKey(ExpandRootDir(Trimmed(Param(kPrmCertsDir))), ExpandRootPath(aFileName),
                                    true);
  } catch (...) {
    return Failure(u"IncludePublicKey");
  }
}

int32_t TMPro2xCryptoEngine::IncludePublicEncodeKey(const char16_t* aFileName) {
  if (!aFileName) return kErrBadArgs;
  return IncludePublicKey(ExpandRootPath(aFileName).c_str());
}

int32_t TMPro2xCryptoEngine::UpdateCertificateCash(const char16_t* aUID) {
  try {
    if (!aUID || !*aUID) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::vector<uint8_t> cert;
    if (dll->GetCertificateByUID(GetKeyTimeOut(), aUID, cert) == 0) return 0;
    const std::u16string uid(aUID);
    if (!IsSafeFileUID(uid)) return kErrUIDTooLong;
    const std::u16string folder = ExpandRootDir(Trimmed(Param(kPrmCertsDir)));
    std::u16string file = folder + uid + u".pem";
    if (!plat::FileExists(file)) file = folder + uid + u".cer";
    if (!plat::FileExists(file)) return kErrNoCertFile;
    return UpdateCertCashByFile(file);
  } catch (...) {
    return Failure(u"UpdateCertificateCash");
  }
}

int32_t TMPro2xCryptoEngine::RemoveCertificate(const char16_t* UID) {
  try {
    if (!UID || !*UID) return kErrBadArgs;
    const std::u16string uid(UID);
    std::u16string current(static_cast<std::size_t>(magnacsp::GetMaxUIDLength) + 1, u'\0');
    if (int32_t rc = GetCurrentUID(current.data())) return rc;
    if (uid == current.c_str()) return kErrOwnCertificate;
    if (!IsSafeFileUID(uid)) return kErrUIDTooLong;
    // The given UID leaves the cache even when no file of it was found.
    std::u16string removed = uid;
    const std::u16string folder = Trimmed(Param(kPrmCertsDir));
    if (!folder.empty()) {
      const std::u16string base = ExpandRootDir(folder) + uid;
      for (const char16_t* ext : {u".pem", u".cer"}) {
        const std::u16string file = base + ext;
        if (!plat::FileExists(file)) continue;
        std::u16string fileUID;
        if (CertFileUID(file, fileUID) == 0 && !fileUID.empty()) removed = fileUID;
        if (!plat::RemoveFile(file)) return kErrFileIO;
      }
    }
    TMProDLL* dll = nullptr;
    if (GetCryptoAPI(dll) == 0) dll->RemoveCertificate(removed);
    return 0;
  } catch (...) {
    return Failure(u"RemoveCertificate");
  }
}

int32_t TMPro2xCryptoEngine::IncludeCRL(const char16_t* aCRLFileName) {
  try {
    if (!aCRLFileName) return kErrBadArgs;
    const std::u16string file = ExpandRootPath(aCRLFileName);
    if (!plat::FileExists(file)) return kErrNoCRLFile;
    TMProSecKeysParams params;
    FillSecKeysParams(params);
    const std::u16string& folder = params.CRLDir;
    if (folder.empty()) return kErrNoCRLDir;
    if (!plat::DirectoryExists(folder)) plat::ForceDirectories(folder);
    if (!plat::DirectoryExists(folder)) return kErrNoCRLDir;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::u16string issuer;
    const int32_t code = dll->GetCRLIssuerName(file, issuer);
    if (issuer.empty()) return kErrBadCRL;
    std::u16string old;
    for (const char16_t* ext : {u"pem", u"crl"}) {
      std::vector<std::u16string> files;
      fnd::FindFilesByExtension(WithoutLastChar(folder), ext, files, false);
      for (const std::u16string& candidate : files) {
        std::u16string name;
        dll->GetCRLIssuerName(candidate, name);
        if (name == issuer) {
          old = candidate;
          break;
        }
      }
      if (!old.empty()) break;
    }
    // The new list goes in before the old one goes: a failed move leaves the issuer's list in place.
    const std::u16string target =
        folder + u"crl" + Decimal(fnd::GetNextFileNumber(WithoutLastChar(folder), u"crl*.crl")) + u".crl";
    if (!MoveFileTo(file, target)) return kErrFileIO;
    if (!old.empty() && !plat::RemoveFile(old)) return kErrFileIO;
    ResetAllKeys();
    return code;
  } catch (...) {
    return Failure(u"IncludeCRL");
  }
}

int32_t TMPro2xCryptoEngine::CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) {
  try {
    if (!selfcert) return kErrBadArgs;
    const std::u16string current = ExpandRootPath(Param(kPrmCurrentCert).substr(0, 259));
    const std::u16string caFolder =
        ExpandRootDir(Param(kPrmPrivateDir).substr(0, 259)) + u"CA" + std::u16string(1, plat::kPathDelimiter);
    const std::u16string pubFolder = ExpandRootDir(Param(kPrmCertsDir).substr(0, 259));
    std::vector<std::u16string> cas;
    if (CaCertificates) fnd::DecodeUIDsList(std::u16string_view(CaCertificates), cas);
    const std::u16string self = ExpandRootPath(selfcert);
    if (!plat::FileExists(self)) return kErrFileIO;
    for (const std::u16string* folder : {&caFolder, &pubFolder})
      if (!plat::DirectoryExists(*folder)) plat::ForceDirectories(*folder);
    if (!plat::DirectoryExists(caFolder) || !plat::DirectoryExists(pubFolder)) return kErrFileIO;
    if (self != current && !fnd::CopyFileByStream(self, current)) return kErrFileIO;
    if (int32_t rc = InternalIncludePublicKey(pubFolder, self, false)) return rc;
    for (const std::u16string& ca : cas) {
      const std::u16string target =
          caFolder + u"ca" + Decimal(fnd::GetNextFileNumber(WithoutLastChar(caFolder), u"ca*.cer")) + u".cer";
      if (!fnd::CopyFileByStream(ExpandRootPath(ca), target)) return kErrFileIO;
    }
    return 0;
  } catch (...) {
    return Failure(u"CreateDirStructure");
  }
}

}  // namespace magnacsp
