// TCryptoAPI20Engine: the correspondents' certificates. Each is kept as a file of the correspondents'
// folder ("Abonents cerificates dir") and in the wrapper's correspondents' store, or only in the system
// store "MY" when the folder parameter is "MY" (Windows builds).
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_abonents.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

// Adds, refreshes, removes and reads correspondents' certificates, from files or from buffers.
// Each include path first decodes the certificate to get its UID and serial, and refuses the UID
// of the current user. With "MY" or no folder, the certificate goes straight into the store.
// Otherwise a copy is made under a unique name in the correspondents' folder, and that copy is
// included through InternalIncludePublicKey. A failed include deletes the copy; a success renames
// older files of a UID the store already held. The constants are this file's result codes, and
// each public method turns an escaping exception into Failure's code.
constexpr int32_t kOwnUID = 21;
constexpr int32_t kOwnCertificate = 33;
constexpr int32_t kNoCertificate = 11;
constexpr int32_t kNotWritten = 14;
constexpr int32_t kNotReadable = 15;

// The UID and the serial's hex text of a certificate buffer: 0 or the code of its decoding.
int32_t BufferUIDAndSerial(TCryptoAPI20_DLL* Wrapper, const void* Data, int32_t Size,
                           std::u16string_view Location, std::u16string& UID, std::u16string& Serial) {
  PCCERT_CONTEXT raw = nullptr;
  // A decoding failure passes its own code on unchanged and leaves UID and Serial as they were.
  if (int32_t rc = Wrapper->FCreateCertContextByBuffer(Data, static_cast<uint32_t>(Size), raw)) return rc;
  // The holder frees the context through the wrapper on each return after this, so the raw pointer
  // is used only while UID and serial are read.
  TCertHolder cert(raw, TCertFree{Wrapper});
  UID = Wrapper->GetUIDFromCertContext(raw, Location);
  Serial = CertSerialHex(raw);
  return 0;
}

// Same as BufferUIDAndSerial but loads from a file; a nonzero result tells the caller the file
// holds no readable certificate.
int32_t FileUIDAndSerial(TCryptoAPI20_DLL* Wrapper, const std::u16string& File, std::u16string_view Location,
                         std::u16string& UID, std::u16string& Serial) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = Wrapper->LoadCertificateFromFile(File, raw)) return rc;
  TCertHolder cert(raw, TCertFree{Wrapper});
  UID = Wrapper->GetUIDFromCertContext(raw, Location);
  Serial = CertSerialHex(raw);
  return 0;
}

// A path compared as Windows compares it: either delimiter, repeated delimiters as one, any case.
std::u16string ComparablePath(std::u16string_view Path) {
  std::u16string r;
  for (char16_t c : Path) {
    if (c == u'/') c = u'\\';
    // A delimiter right after another is dropped, so "C:/Abon//a.cer" becomes "C:\ABON\A.CER"
    // after the upper-casing below; a leading pair also shrinks to one.
    if (c == u'\\' && !r.empty() && r.back() == u'\\') continue;
    r.push_back(c);
  }
  return plat::UpperCase(r);
}

// The certificate files of a folder and its sub-folders.
std::vector<std::u16string> CertFiles(const std::u16string& Folder) {
  std::vector<std::u16string> files;
  fnd::FindFilesByExtension(Folder, u"cer", files, true);
  return files;
}

}  // namespace

bool TCryptoAPI20Engine::AbonentsInMY() const {
  // Matches "MY" in any case, e.g. "my", but no spaces are trimmed, so " MY" is taken as a folder
  // name.
  return plat::UpperCase(GetParamValueByIndex(Pos(kPrmAbonentsDir))) == u"MY";
}

// Returns kOwnUID when UID equals the name GetCurrentCertName gives for the current certificate,
// else 0; a failing lookup counts as having no own certificate.
int32_t TCryptoAPI20Engine::RefuseOwnUID(TCryptoAPI20_DLL* Wrapper, const TPubKeyIdentifiers& Ids,
                                         const std::u16string& UID) {
  std::u16string own;
  // No own certificate: nothing to protect.
  if (Wrapper->GetCurrentCertName(Ids, own, 0, 0, false) != 0 || own.empty()) return 0;
  // The comparison is exact and case-sensitive.
  if (own != UID) return 0;
  fnd::DebugLog(u"Include PKey - refused, the UID of the current user: " + UID);
  return kOwnUID;
}

// Moves every other .cer file in the folder tree that carries UID aside as a .old file, so
// KeepFile stays the only current file for that UID; e.g. "a.cer" becomes "a.old".
void TCryptoAPI20Engine::RenameOldAbonentFiles(const std::u16string& UID, const std::u16string& KeepFile) {
  const std::u16string location = UIDLocationToOID(GetParamValueByIndex(Pos(kPrmUIDLocation)));
  // With a blank UID location no UID can be read from the files, so nothing is renamed.
  if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return;
  TCryptoAPI20_DLL* wrapper = nullptr;
  // The method has no result, so a missing wrapper just renames nothing.
  if (GetCryptoAPI(true, wrapper) != 0 || !wrapper) return;
  const std::u16string keep = ComparablePath(KeepFile);
  for (const std::u16string& file : CertFiles(ExpandRootPath(GetParamValueByIndex(Pos(kPrmAbonentsDir))))) {
    std::u16string uid;
    if (wrapper->GetUIDFromCertFile(file, location, uid) != 0 || uid != UID) continue;
    // KeepFile is compared through ComparablePath so another spelling of the same path is still
    // skipped; names shorter than four characters have no ".cer" to replace.
    if (ComparablePath(file) == keep || file.size() < 4) continue;
    // The last four characters are swapped for ".old"; an existing file of that name is removed
    // first, so only the latest older file survives.
    const std::u16string old = file.substr(0, file.size() - 4) + u".old";
    if (plat::FileExists(old)) plat::RemoveFile(old);
    plat::RenameFile(file, old);
  }
}

// Includes a file that already lies in its final place, without copying it; IncludePublicKey,
// UpdateCertificateCash and InternalIncludePKBuffer all end here.
int32_t TCryptoAPI20Engine::InternalIncludePublicKey(const std::u16string& File) {
  try {
    // Unlike other checks, this one does not trim, so a blank but non-empty parameter passes.
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    fnd::DebugLog(u"Init lib - success");
    if (!plat::FileExists(File)) return kNotReadable;
    fnd::DebugLog(u"Cert file exist - success");
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    fnd::DebugLog(u"Init local store, result: 0");
    return wrapper->IncludeCertificate(File, ids);
  } catch (...) {
    return Failure(u"InternalIncludePublicKey");
  }
}

int32_t TCryptoAPI20Engine::IncludePublicKey(const char16_t* aFileName) {
  try {
    fnd::DebugLog(u"Include PKey - start");
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    fnd::DebugLog(u"Include PKey Init lib - success");
    // A null name becomes empty and so answers kNotReadable.
    const std::u16string file = ExpandRootPath(aFileName ? aFileName : u"");
    if (file.empty() || !plat::FileExists(file)) return kNotReadable;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // A file that holds no certificate is refused before anything is copied.
    std::u16string uid, serial;
    if (int32_t rc = FileUIDAndSerial(wrapper, file, ids.aUIDLocation, uid, serial)) return rc;
    if (int32_t rc = RefuseOwnUID(wrapper, ids, uid)) return rc;
    const std::u16string folder = ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir)));
    // Without a folder of its own the file is included where it lies, as with "MY": no copy lands in
    // the current folder of the host.
    if (AbonentsInMY() || folder.empty()) return InternalIncludePublicKey(file);

    // Asked before the copy, which also builds the stores before the new file lies in the folder.
    const bool held = !uid.empty() && wrapper->IsAbonent_InStore(uid, ids);
    // MakeUniqueFileName returns a bare name, so it is prefixed with the folder; the stem comes
    // from the UID and serial read above.
    const std::u16string target = folder + MakeUniqueFileName(folder, AbonentFileStem(uid, serial) + u".cer");
    if (!fnd::CopyFileByStream(file, target)) return kNotWritten;
    // A copy that reports success but is not found answers kCapiFileError rather than kNotWritten.
    if (!plat::FileExists(target)) return kCapiFileError;
    const int32_t rc = InternalIncludePublicKey(target);
    // The copy is deleted on failure so the folder keeps no file the store lacks; older files stay
    // untouched.
    if (rc != 0) {
      plat::RemoveFile(target);
      return rc;
    }
    // The older files leave only once the new certificate is in.
    if (held) RenameOldAbonentFiles(uid, target);
    return 0;
  } catch (...) {
    return Failure(u"IncludePublicKey");
  }
}

int32_t TCryptoAPI20Engine::IncludePublicEncodeKey(const char16_t* aFileName) {
  // The same inclusion serves encryption keys.
  return IncludePublicKey(aFileName);
}

// Re-includes one UID's certificate from the folder. The own UID resets all keys instead, and with
// "MY" nothing is done. Otherwise the file named after the UID is tried before a scan of the whole
// folder tree; the first file whose UID matches is included.
int32_t TCryptoAPI20Engine::UpdateCertificateCash(const char16_t* aUID) {
  try {
    // A null or empty UID and a blank UID location share the kCapiNoUIDLocation answer.
    if (!aUID || *aUID == 0 || Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty())
      return kCapiNoUIDLocation;
    const std::u16string uid = aUID;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::u16string current;
    if (int32_t rc = OwnUID(current)) return rc;
    if (uid == current) {
      ResetAllKeys();
      return 0;
    }
    if (AbonentsInMY()) return 0;
    const std::u16string folder = ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir)));
    if (!plat::DirectoryExists(ExpandRootPath(GetParamValueByIndex(Pos(kPrmAbonentsDir)))))
      return kCapiFileError;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::u16string fileUID;
    // E.g. UID "ABC" with folder "D:\AB\" tries "D:\AB\ABC.cer", which is used only if its own UID
    // is also "ABC".
    const std::u16string named = folder + uid + u".cer";
    // The UID names a file only when it is a plain name.
    if (AbonentFileStem(uid, u"") == uid && plat::FileExists(named) &&
        wrapper->GetUIDFromCertFile(named, ids.aUIDLocation, fileUID) == 0 && fileUID == uid)
      return InternalIncludePublicKey(named);
    for (const std::u16string& file : CertFiles(folder)) {
      if (wrapper->GetUIDFromCertFile(file, ids.aUIDLocation, fileUID) == 0 && fileUID == uid)
        return InternalIncludePublicKey(file);
    }
    // No file in the tree carries the UID.
    return kNoCertificate;
  } catch (...) {
    return Failure(u"UpdateCertificateCash");
  }
}

// Deletes each file of the folder tree that carries the UID, then removes the UID from the
// wrapper's store. The own UID is refused unless the container name location is "CCERT".
int32_t TCryptoAPI20Engine::RemoveCertificate(const char16_t* UID) {
  try {
    if (!UID || *UID == 0) return kCapiNilPointer;
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    const std::u16string uid = UID;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::u16string current;
    if (int32_t rc = OwnUID(current)) return rc;
    if (plat::UpperCase(GetParamValueByIndex(Pos(kPrmContainerNameLocation))) != u"CCERT" && uid == current)
      return kOwnCertificate;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const std::u16string abonents = GetParamValueByIndex(Pos(kPrmAbonentsDir));
    if (!AbonentsInMY() && !Trim(abonents).empty()) {
      for (const std::u16string& file : CertFiles(ExpandRootPath(abonents))) {
        std::u16string fileUID;
        if (wrapper->GetUIDFromCertFile(file, ids.aUIDLocation, fileUID) != 0 || fileUID != uid) continue;
        // The first file that cannot be deleted stops the call before the store is touched; files
        // deleted before it stay gone.
        if (!plat::RemoveFile(file)) return kCapiFileError;
      }
    }
    // With "MY" or a blank folder, only the store entry is removed.
    return wrapper->RemoveAbonentFromStore(uid, ids.aUIDLocation);
  } catch (...) {
    return Failure(u"RemoveCertificate");
  }
}

// Buffer counterpart of IncludePublicKey. It writes Data as Folder plus Name, includes that file,
// and renames older files of the same UID. "MY", an empty Name or an empty Folder includes the
// buffer into the store only, writing no file.
int32_t TCryptoAPI20Engine::InternalIncludePKBuffer(const std::u16string& Folder, const void* Data,
                                                    const std::u16string& Name, int32_t Size) {
  try {
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (!wrapper) return kCapiNoLibrary;
    std::u16string uid, serial;
    if (int32_t rc = BufferUIDAndSerial(wrapper, Data, Size, ids.aUIDLocation, uid, serial)) return rc;
    if (int32_t rc = RefuseOwnUID(wrapper, ids, uid)) return rc;
    if (AbonentsInMY() || Name.empty() || Folder.empty())
      return wrapper->IncludeCertificateBuffer(Data, static_cast<uint32_t>(Size), ids);
    // Checked before anything is written.
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;

    const bool held = !uid.empty() && wrapper->IsAbonent_InStore(uid, ids);
    const std::u16string folder = fnd::AddTrailingBackslash(Folder);
    std::u16string name = plat::ExtractFileName(Name);
    // A request is written over its older copy; every other name is made free first.
    const bool request = name.size() >= 3 && plat::UpperCase(name.substr(name.size() - 3)) == u"REQ";
    if (!request) name = MakeUniqueFileName(folder, name);
    const std::u16string file = folder + name;
    // An empty name after extraction or a failed write answers kNotWritten.
    if (name.empty() || !fnd::SaveBufferToFile(file, Data, Size)) return kNotWritten;
    if (!plat::FileExists(file)) return kCapiFileError;
    const int32_t rc = InternalIncludePublicKey(file);
    // As with files, a failed include removes the written file before the code is returned.
    if (rc != 0) {
      plat::RemoveFile(file);
      return rc;
    }
    if (held) RenameOldAbonentFiles(uid, file);
    return 0;
  } catch (...) {
    return Failure(u"IncludePKBuffer");
  }
}

// The first argument is unused; the file name is built from the buffer's UID and serial.
int32_t TCryptoAPI20Engine::IncludePKBuffer(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (aData == nullptr || aDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // One decoding for the UID and the serial; a certificate without the UID answers as the UID reader does.
    std::u16string uid, serial;
    if (int32_t rc = BufferUIDAndSerial(wrapper, aData, aDataSize, ids.aUIDLocation, uid, serial)) return rc;
    // A certificate without a UID is not included; the call answers with GetUIDFromCertBuffer's
    // result.
    if (uid.empty())
      return wrapper->GetUIDFromCertBuffer(aData, static_cast<uint32_t>(aDataSize), ids.aUIDLocation, uid);
    return InternalIncludePKBuffer(ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir))), aData,
                                   AbonentFileStem(uid, serial) + u".cer", aDataSize);
  } catch (...) {
    return Failure(u"IncludePKBuffer");
  }
}

int32_t TCryptoAPI20Engine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (aData == nullptr || aDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    // An empty folder and name make InternalIncludePKBuffer include into the store alone.
    return InternalIncludePKBuffer(u"", aData, u"", aDataSize);
  } catch (...) {
    return Failure(u"IncludePKBuffer");
  }
}

int32_t TCryptoAPI20Engine::IncludeSelfPKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (aData == nullptr || aDataSize <= 0) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    // The own certificate skips the UID checks and file writing of the other buffer paths.
    return wrapper->LoadSelfCertificate(ids, aData, static_cast<uint32_t>(aDataSize));
  } catch (...) {
    return Failure(u"IncludePKBuffer");
  }
}

// Copies the certificate text of a UID into CertText; a null UID clears it and answers
// kNoCertificate.
int32_t TCryptoAPI20Engine::GetCertificateByUID(const char16_t* UID, std::string& CertText) {
  try {
    if (UID == nullptr) {
      CertText.clear();
      return kNoCertificate;
    }
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (!wrapper) return kCapiNoLibrary;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::vector<char> buffer(static_cast<std::size_t>(2 * (GetMaxSignAddition() + 13828) + 4), '\0');
    // The first call offers less than the buffer holds; on kCapiTooSmall with a positive size, the
    // buffer is resized to that size plus one zero and the call is repeated.
    int32_t size = 13828;
    int32_t rc = wrapper->GetCertificateByUID(UID, ids, buffer.data(), size);
    if (rc == kCapiTooSmall && size > 0) {
      buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
      rc = wrapper->GetCertificateByUID(UID, ids, buffer.data(), size);
    }
    // The text ends at the first zero or at the buffer end, and is assigned whatever rc says.
    CertText.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return rc;
  } catch (...) {
    return Failure(u"GetCertificateByUID");
  }
}

// Writes the UID of a certificate file as zero-terminated UTF-16 into aData. A null aData gets the
// needed character count; a short buffer gets it too, with kCapiNilPointer.
int32_t TCryptoAPI20Engine::ExportUIDByFile(const void* aParamData, int32_t aParamDataSize, int32_t,
                                            void* aData, int32_t& aDataSize) {
  try {
    if (aParamData == nullptr || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper)) return rc;
    // The name is the given characters, up to a zero among them.
    const auto* chars = static_cast<const char16_t*>(aParamData);
    // aParamDataSize counts char16_t units, not bytes: size 6 over "a.cer" plus a zero gives
    // "a.cer".
    std::u16string name(chars, static_cast<std::size_t>(aParamDataSize));
    name = name.substr(0, name.find(u'\0'));
    std::u16string uid;
    if (int32_t rc = wrapper->GetUIDFromCertFile(
            name, UIDLocationToOID(GetParamValueByIndex(Pos(kPrmUIDLocation))), uid))
      return rc;
    // Counted in characters with the terminator: UID "AB" needs 3, copied as 6 bytes.
    const auto needed = static_cast<int32_t>(uid.size() + 1);
    if (aData == nullptr) {
      aDataSize = needed;
      return kCapiOk;
    }
    if (aDataSize < needed) {
      aDataSize = needed;
      return kCapiNilPointer;
    }
    aDataSize = needed;
    std::memcpy(aData, uid.c_str(), static_cast<std::size_t>(needed) * sizeof(char16_t));
    return kCapiOk;
  } catch (...) {
    return Failure(u"ExportUIDByFile");
  }
}

// Writes a four-byte flag: 1 when a correspondents' folder is set but missing, 0 when it exists or
// is empty. A null aData asks for the size, which is 4.
int32_t TCryptoAPI20Engine::ExportParamCheckRes(int32_t, void* aData, int32_t& aDataSize) {
  try {
    if (aData == nullptr) {
      aDataSize = 4;
      return kCapiOk;
    }
    if (aDataSize < 4) {
      aDataSize = 4;
      return kCapiNilPointer;
    }
    const std::u16string folder =
        plat::UpperCasePath(ExpandRootPath(GetParamValueByIndex(Pos(kPrmAbonentsDir))));
    const int32_t missing = (!folder.empty() && !plat::DirectoryExists(folder)) ? 1 : 0;
    std::memcpy(aData, &missing, sizeof missing);
    return kCapiOk;
  } catch (...) {
    return Failure(u"ExportParamCheckRes");
  }
}

}  // namespace capi
