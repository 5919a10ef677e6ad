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

// A certificate file (own, correspondent's or CA's) read whole: a regular, non-empty file no longer than
// the largest certificate the library takes, so its length always fits the library's 32-bit sizes.
bool LoadCertificateFile(const std::u16string& FileName, std::vector<uint8_t>& Bytes) {
  return fnd::LoadBoundedFile(FileName, static_cast<std::size_t>(GetMaxCertificateLength), Bytes) &&
         !Bytes.empty();
}

std::u16string WithoutLastChar(const std::u16string& folder) {
  return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

}  // namespace

void TFileJournal::Undo() {
  for (auto it = FSteps.rbegin(); it != FSteps.rend(); ++it) {
    if (it->Aside.empty())
      plat::RemoveFile(it->Target);
    else
      plat::RenameFile(it->Aside, it->Target);
  }
  FSteps.clear();
}

void TFileJournal::Append(TFileJournal& Other) {
  FSteps.insert(FSteps.end(), Other.FSteps.begin(), Other.FSteps.end());
  Other.FSteps.clear();
}

std::u16string CorrespondentAsideName(const std::u16string& Folder, const std::u16string& UID) {
  return Folder + UID + u"." + IntToStr3Digits(GetNextFileExtNumber(Folder, UID));
}

std::u16string FreeBackupName(const std::u16string& File) {
  std::size_t dot = File.size();
  while (dot > 0 && File[dot - 1] != u'.' && !plat::IsPathDelimiter(File[dot - 1])) --dot;
  const bool hasExt = dot > 0 && File[dot - 1] == u'.';
  const std::u16string stem = hasExt ? File.substr(0, dot - 1) : File;
  const std::u16string ext = hasExt ? File.substr(dot - 1) : std::u16string();
  for (int32_t i = 1; i < 100000; ++i) {
    const std::u16string name = stem + Decimal(i) + ext;
    if (!plat::FileExists(name)) return name;
  }
  return {};
}

bool PlaceKeepingOld(const std::u16string& Target, const void* Data, int32_t Size,
                     const std::u16string& Aside, TFileJournal& Journal) {
  // The file it replaces stays in place until the new one has taken its name; its copy under the
  // numbered name is made first, so that nothing is lost whichever step fails.
  const bool existed = plat::FileExists(Target);
  if (existed && (Aside.empty() || !fnd::CopyFileByStream(Target, Aside))) return false;
  if (!fnd::SaveBufferToFile(Target, Data, Size)) {
    if (existed) plat::RemoveFile(Aside);
    return false;
  }
  Journal.Placed(Target, existed ? Aside : std::u16string());
  return true;
}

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
    TFileJournal journal;
    std::u16string target;
    if (int32_t rc = PlaceCorrespondent(Folder, FileName, journal, target)) return rc;
    // The given file leaves its place only once its copy is in the folder (and is not that file itself).
    if (Move && plat::UpperCasePath(plat::ExpandFileName(FileName)) !=
                    plat::UpperCasePath(plat::ExpandFileName(target)))
      plat::RemoveFile(FileName);
    return UpdateCertCashByFile(target);
  } catch (...) {
    return Failure(u"InternalIncludePublicKey");
  }
}

int32_t TMPro2xCryptoEngine::PlaceCorrespondent(const std::u16string& Folder, const std::u16string& FileName,
                                                TFileJournal& Journal, std::u16string& Target) {
  if (!plat::FileExists(FileName)) return kErrNoCertFile;
  std::u16string uid;
  if (int32_t rc = CertFileUID(FileName, uid)) return rc;
  // The UID comes from the certificate: one that would name a file outside the folder is refused.
  if (!IsSafeFileUID(uid)) return kErrUIDTooLong;
  std::vector<uint8_t> bytes;
  if (!LoadCertificateFile(FileName, bytes)) return kErrFileIO;
  // The new file takes UID.cer first; every earlier copy is then set aside under a number of its own,
  // so none is overwritten and a failed write leaves the folder as it was.
  TFileJournal own;
  Target = Folder + uid + u".cer";
  if (!PlaceKeepingOld(Target, bytes.data(), static_cast<int32_t>(bytes.size()),
                       CorrespondentAsideName(Folder, uid), own))
    return kErrFileIO;
  const std::u16string pem = Folder + uid + u".pem";
  if (plat::FileExists(pem)) {
    const std::u16string aside = CorrespondentAsideName(Folder, uid);
    if (!MoveFileTo(pem, aside)) {
      own.Undo();
      return kErrFileIO;
    }
    own.Moved(pem, aside);
  }
  Journal.Append(own);
  return 0;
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
    // A list whose signature its CA did not make would refuse every signer of that CA: refused before
    // anything in the folder changes.
    std::vector<uint8_t> bytes;
    if (!fnd::LoadFileToBytes(file, bytes) || dll->CheckCRLSignature(bytes) != 0) return kErrBadCRL;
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
    // Every source is read and checked before the first file changes.
    const std::u16string self = ExpandRootPath(selfcert);
    std::vector<uint8_t> selfBytes;
    if (!LoadCertificateFile(self, selfBytes)) return kErrFileIO;
    std::u16string selfUID;
    if (int32_t rc = CertFileUID(self, selfUID)) return rc;
    if (!IsSafeFileUID(selfUID)) return kErrUIDTooLong;
    std::vector<std::u16string> names;
    if (CaCertificates) fnd::DecodeUIDsList(std::u16string_view(CaCertificates), names);
    std::vector<std::vector<uint8_t>> cas(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!LoadCertificateFile(ExpandRootPath(names[i]), cas[i])) return kErrFileIO;
    for (const std::u16string* folder : {&caFolder, &pubFolder})
      if (!plat::DirectoryExists(*folder)) plat::ForceDirectories(*folder);
    if (!plat::DirectoryExists(caFolder) || !plat::DirectoryExists(pubFolder)) return kErrFileIO;

    // What the call wrote is undone when a later step fails; the current certificate goes last.
    TFileJournal journal;
    for (const std::vector<uint8_t>& ca : cas) {
      const std::u16string target =
          caFolder + u"ca" + Decimal(fnd::GetNextFileNumber(WithoutLastChar(caFolder), u"ca*.cer")) + u".cer";
      if (!PlaceKeepingOld(target, ca.data(), static_cast<int32_t>(ca.size()), {}, journal)) {
        journal.Undo();
        return kErrFileIO;
      }
    }
    std::u16string placed;
    int32_t rc = PlaceCorrespondent(pubFolder, self, journal, placed);
    if (rc == 0 && self != current && !ReplaceOwnCertificate(current, selfBytes, journal)) rc = kErrFileIO;
    // The cache takes the certificate only once every file is in place: a failed call leaves it as the
    // files are put back.
    if (rc == 0) rc = UpdateCertCashByFile(placed);
    if (rc != 0) journal.Undo();
    return rc;
  } catch (...) {
    return Failure(u"CreateDirStructure");
  }
}

bool TMPro2xCryptoEngine::ReplaceOwnCertificate(const std::u16string& Current,
                                                const std::vector<uint8_t>& Bytes, TFileJournal& Journal) {
  // The previous own certificate is kept under a numbered name (self1.cer, ...), unless it is the same.
  std::vector<uint8_t> previous;
  if (LoadCertificateFile(Current, previous) && previous == Bytes) return true;
  return PlaceKeepingOld(Current, Bytes.data(), static_cast<int32_t>(Bytes.size()),
                         plat::FileExists(Current) ? FreeBackupName(Current) : std::u16string(), Journal);
}

}  // namespace magnacsp
