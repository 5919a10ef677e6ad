// TCryptoAPI20Engine: the current user's UID, revocation lists (inclusion from files and buffers, the
// CRL folder, the reports) and the compatibility of the own key with a correspondent's (Windows builds).
#include <cstring>

#include "KtGenUtilFiles.h"
#include "capi2_h.h"
#include "capi_answers.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

// The report protocol of the CRL kinds: the text with its terminating zero, sizes in bytes; an empty
// text is no bytes at all where EmptyIsZero.
int32_t PutReport(const std::u16string& Text, bool EmptyIsZero, void* aData, int32_t& aDataSize) {
  // Any text that is not empty goes through PutWideText with its terminating zero. So does an
  // empty text when EmptyIsZero is false. Only an empty text with EmptyIsZero reaches the lines
  // below.
  if (!EmptyIsZero || !Text.empty()) return PutWideText(Text, true, kCapiTooSmall, aData, aDataSize);
  // With no buffer this is a size query and succeeds. Any non-negative size holds zero bytes, so
  // only a negative size gets kCapiTooSmall. In both cases the caller learns that the answer is 0
  // bytes.
  const bool fits = aData == nullptr || aDataSize >= 0;
  aDataSize = 0;
  return fits ? kCapiOk : kCapiTooSmall;
}

// The CRL folder without its final delimiter.
std::u16string FolderOf(const std::u16string& Path) {
  // The last character is dropped without checking it, so Path must end with its delimiter:
  // "C:\crl\" gives "C:\crl". The empty check keeps size() - 1 from wrapping around.
  return Path.empty() ? Path : Path.substr(0, Path.size() - 1);
}

}  // namespace

int32_t TCryptoAPI20Engine::GetCurrentUID(char16_t* CurrentUID) {
  try {
    // A null buffer and an unset UID location both give kCapiNoUIDLocation, before the crypto API
    // is loaded.
    if (CurrentUID == nullptr || Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty())
      return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    // A non-zero result from GetCryptoAPI is passed through unchanged, and wrapper is used only
    // after a 0.
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::u16string uid;
    if (int32_t rc = wrapper->GetCurrentCertName(ids, uid, 0, 0, false)) return rc;
    // A certificate that yields an empty name counts as having no UID.
    if (uid.empty()) return kCapiUIDNotInCert;
    // The caller's buffer holds the longest UID and its zero; a longer one is not cut.
    if (static_cast<int64_t>(uid.size()) > GetMaxUIDLength()) return kCapiTooSmall;
    // size() + 1 units are copied, so the terminating zero from c_str() goes with the UID.
    std::memcpy(CurrentUID, uid.c_str(), (uid.size() + 1) * sizeof(char16_t));
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetCurrentUID");
  }
}

int32_t TCryptoAPI20Engine::IncludeCRL(const char16_t* aCRLFileName) {
  try {
    std::u16string file = ExpandRootPath(aCRLFileName ? aCRLFileName : u"");
    // A null name becomes an empty string and fails here, together with a file that does not
    // exist.
    if (file.empty() || !plat::FileExists(file)) return 38;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // When the folder is verified, it must be configured and must exist before anything is loaded
    // or moved.
    if (ids.aCRLVerifyDir && (ids.aCRLPath.empty() || !plat::DirectoryExists(FolderOf(ids.aCRLPath))))
      return 39;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (ids.aCRLVerifyDir) {
      // Only a revocation list joins the folder: anything else would be tried again at every rebuild.
      PCCRL_CONTEXT crl = nullptr;
      // Loading checks that the file parses as a revocation list. Only that check matters, so the
      // context is freed at once.
      if (int32_t rc = wrapper->LoadCRLFromFile(file, crl)) return rc;
      if (crl) wrapper->F.FCertFreeCRLContext(crl);
      // The new name takes the next free number among the folder's crl*.crl files. The name is
      // built on aCRLPath, which keeps its delimiter.
      const int32_t n = fnd::GetNextFileNumber(FolderOf(ids.aCRLPath), u"crl*.crl");
      const std::u16string target = ids.aCRLPath + u"crl" + plat::AnsiToUtf16(std::to_string(n)) + u".crl";
      // The file is moved, not copied. If the target already exists or the rename fails, the call
      // stops before the cache is touched.
      if (plat::FileExists(target) || !plat::RenameFile(file, target)) return 40;
      file = target;
    }
    // The cache gets the moved path when the folder is in use, otherwise the caller's original
    // path.
    return wrapper->IncludeCRLinCash(file, ids);
  } catch (...) {
    return Failure(u"IncludeCRL");
  }
}

int32_t TCryptoAPI20Engine::IncludeCRLBuffer(int32_t, const void* aData, int32_t aDataSize) {
  try {
    // Zero and negative sizes are refused here, before the size is cast to uint32_t.
    if (aData == nullptr || aDataSize <= 0) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    if (ids.aCRLVerifyDir && (ids.aCRLPath.empty() || !plat::DirectoryExists(FolderOf(ids.aCRLPath))))
      return 39;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (ids.aCRLVerifyDir) {
      PCCRL_CONTEXT crl = nullptr;
      if (int32_t rc = wrapper->CreateCRLContextByBuffer(aData, static_cast<uint32_t>(aDataSize), crl))
        return rc;
      if (crl) wrapper->F.FCertFreeCRLContext(crl);
      const int32_t n = fnd::GetNextFileNumber(FolderOf(ids.aCRLPath), u"crl*.crl");
      // The folder gets a copy of the caller's bytes, and the cache then includes the same bytes
      // from memory.
      if (!fnd::SaveBufferToFile(ids.aCRLPath + u"crl" + plat::AnsiToUtf16(std::to_string(n)) + u".crl",
                                 aData, aDataSize))
        return 40;
    }
    return wrapper->IncludeCRLBuffer(aData, static_cast<uint32_t>(aDataSize), ids);
  } catch (...) {
    return Failure(u"IncludeCRLBuffer");
  }
}

int32_t TCryptoAPI20Engine::ExportCrlsReport(int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::u16string report;
    // An aFlags of exactly 1 passes false; any other value passes true.
    if (int32_t rc = wrapper->GetCRLsReport(ids, aFlags != 1, report)) return rc;
    // EmptyIsZero is true, so an empty report answers with aDataSize 0 rather than a lone
    // terminator.
    return PutReport(report, true, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCrlsReport");
  }
}

int32_t TCryptoAPI20Engine::ExportCrlReportByFile(int32_t aFlags, const void* aParamData, void* aData,
                                                  int32_t& aDataSize) {
  try {
    const auto* name = static_cast<const char16_t*>(aParamData);
    // aParamData is read as a zero-terminated UTF-16 name, and a null or empty name is refused.
    if (name == nullptr || *name == 0) return 40;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::u16string report;
    if (int32_t rc = wrapper->GetCRLReportByFile(ids, name, aFlags != 1, report)) return rc;
    // Unlike the list of all CRLs, an empty report here is still written with its terminating
    // zero.
    return PutReport(report, false, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCrlReportByFile");
  }
}

int32_t TCryptoAPI20Engine::ExportCrlReportByBuffer(int32_t aFlags, const void* aParamData,
                                                    int32_t aParamDataSize, void* aData, int32_t& aDataSize) {
  try {
    if (aParamData == nullptr || aParamDataSize <= 0) return kCapiBadParams;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::u16string report;
    if (int32_t rc = wrapper->GetCRLReportByBuffer(ids, aParamData, static_cast<uint32_t>(aParamDataSize),
                                                   aFlags != 1, report))
      return rc;
    return PutReport(report, false, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCrlReportByFile");
  }
}

int32_t TCryptoAPI20Engine::CheckSignAlgCompatible(const std::u16string& EngineName,
                                                   const std::u16string& UID, bool& bCompatible) {
  try {
    // The flag is cleared first, so every early return and every exception leaves it false.
    bCompatible = false;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    return wrapper->CheckSignAlgCompatible(ids, EngineName, UID, bCompatible);
  } catch (...) {
    return Failure(u"CheckSignAlgCompatible");
  }
}

}  // namespace capi
