// TCryptoAPI20Engine: CA certificates, the folders of a new user, the UID of a certificate a web server
// describes, and the file steps of public key transfers (Windows builds).
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_abonents.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

// Handles CA certificates, a new user's folders, certificate-ident lookups and DER conversion.
// IncludeCABuffer, IncludeCAFile and the cash-only variant all meet in InternalIncludeCAKeyBuffer.
// It saves a root CA to the CA folder unless that parameter is "ROOT", and passes any other
// certificate to the correspondents' path. Unless writing failed, it then adds the buffer to the
// root store and the CA list. CreateDirStructure copies the user certificate and the listed CA
// files into forced folders; the constants are local result codes.
constexpr int32_t kNotWritten = 14;
constexpr int32_t kNotReadable = 15;
constexpr int32_t kNotSupported = -1;

// Drops a single trailing delimiter of either kind, e.g. "D:\CA\" becomes "D:\CA".
std::u16string WithoutFinalDelimiter(const std::u16string& Folder) {
  if (!Folder.empty() && (Folder.back() == u'\\' || Folder.back() == u'/'))
    return Folder.substr(0, Folder.size() - 1);
  return Folder;
}

}  // namespace

int32_t TCryptoAPI20Engine::InternalIncludeCAKeyBuffer(const void* Buffer, int32_t Size,
                                                       const std::u16string& Name) {
  try {
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    const auto size = static_cast<uint32_t>(Size);
    if (TCryptoAPI20_DLL::IsRootCACertificate(Buffer, size)) {
      const std::u16string caParam = GetParamValueByIndex(Pos(kPrmCADir));
      // An empty Name, as from the cash-only path, writes no file; "ROOT" in any case means no
      // folder copy.
      if (plat::UpperCase(caParam) != u"ROOT" && !Name.empty()) {
        const std::u16string folder = ExpandRootDir(caParam);
        const std::u16string name = MakeUniqueFileName(folder, plat::ExtractFileName(Name));
        if (folder.empty() || name.empty() || !fnd::SaveBufferToFile(folder + name, Buffer, Size))
          return kNotWritten;
      }
    } else {
      // An intermediate authority is kept among the correspondents; the CA list below decides the result.
      InternalIncludePKBuffer(ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir))), Buffer, Name, Size);
    }
    // This result is ignored; only the CA list's answer is returned.
    wrapper->IncludeNewRootCACertInRootStore(ids, Buffer, size);
    return wrapper->IncludeNewCACertBufferInList(Buffer, size);
  } catch (...) {
    return Failure(u"InternalIncludeCAKeyBuffer");
  }
}

int32_t TCryptoAPI20Engine::IncludeCABuffer(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (aData == nullptr || aDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::u16string serial;
    // The serial, read through the "SN" location, names the file, e.g. serial "01AF" gives
    // "01AF.cer".
    if (int32_t rc = wrapper->GetUIDFromCertBuffer(aData, static_cast<uint32_t>(aDataSize), u"SN", serial))
      return rc;
    return InternalIncludeCAKeyBuffer(aData, aDataSize, serial + u".cer");
  } catch (...) {
    return Failure(u"IncludeCABuffer");
  }
}

int32_t TCryptoAPI20Engine::IncludeCAFile(int32_t aFlags, const char16_t* aData) {
  try {
    if (aData == nullptr) return kCapiNilPointer;
    std::vector<uint8_t> bytes;
    // Files over INT32_MAX bytes are refused as unreadable, since their size must fit an int32_t.
    if (!fnd::LoadFileToBytes(aData, bytes) || bytes.size() > INT32_MAX) return kNotReadable;
    return IncludeCABuffer(aFlags, bytes.data(), static_cast<int32_t>(bytes.size()));
  } catch (...) {
    return Failure(u"IncludeCABuffer");
  }
}

int32_t TCryptoAPI20Engine::IncludeCAKeyBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (aData == nullptr || aDataSize < 1) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    return InternalIncludeCAKeyBuffer(aData, aDataSize, u"");
  } catch (...) {
    return Failure(u"IncludeCABuffer");
  }
}

// Prepares a new user's setup. It copies selfcert to the user certificate file when one is set and
// differs, and forces the CA and correspondents' folders unless they are "ROOT" and "MY". Each
// listed CA file is then copied into the CA folder as a numbered "ca" file.
int32_t TCryptoAPI20Engine::CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) {
  try {
    const std::u16string userParam = GetParamValueByIndex(Pos(kPrmUserCertFile));
    const std::u16string userFile = userParam.empty() ? std::u16string() : ExpandRootPath(userParam);
    const std::u16string caParam = GetParamValueByIndex(Pos(kPrmCADir));
    const std::u16string abParam = GetParamValueByIndex(Pos(kPrmAbonentsDir));
    const std::u16string caDir = plat::UpperCasePath(ExpandRootDir(caParam));
    const std::u16string abDir = plat::UpperCasePath(ExpandRootDir(abParam));
    const bool caIsRoot = plat::UpperCase(ExpandRootPath(caParam)) == u"ROOT";
    const bool abIsMY = plat::UpperCase(ExpandRootPath(abParam)) == u"MY";
    std::vector<std::u16string> list;
    fnd::DecodeUIDsList(std::u16string_view(CaCertificates ? CaCertificates : u""), list);

    const std::u16string selfFile = ExpandRootPath(selfcert ? selfcert : u"");
    if (selfFile.empty() || !plat::FileExists(selfFile)) return kCapiFileError;
    if (!userFile.empty() && userFile != selfFile) {
      const std::u16string userDir = plat::ExtractFileDir(userFile);
      if (!userDir.empty() && !plat::DirectoryExists(userDir)) fnd::ForceFolder(userDir);
      if (!fnd::CopyFileByStream(selfFile, userFile)) return kCapiFileError;
    }
    if (!caIsRoot && !plat::DirectoryExists(caDir)) fnd::ForceFolder(caDir);
    if (!abIsMY && !plat::DirectoryExists(abDir)) fnd::ForceFolder(abDir);
    // A correspondents' folder still missing after forcing fails the call, before "ROOT" can end
    // it early.
    if (!abIsMY && (abDir.empty() || !plat::DirectoryExists(abDir))) return kCapiFileError;
    if (caIsRoot) return kCapiOk;
    if (caDir.empty() || !plat::DirectoryExists(caDir)) return kCapiFileError;
    for (const std::u16string& entry : list) {
      // The number is asked for again before each copy, after the previous copy already lies in
      // the folder.
      const int32_t n = fnd::GetNextFileNumber(WithoutFinalDelimiter(caDir), u"ca*.cer");
      if (!fnd::CopyFileByStream(ExpandRootPath(entry), caDir + u"ca" + DecimalText(n) + u".cer"))
        return kCapiFileError;
    }
    return kCapiOk;
  } catch (...) {
    return Failure(u"CreateDirStructure");
  }
}

// Takes the UID from the parsed ident fields per the UID location; only when that is empty is the
// wrapper asked by serial. The result is copied into UID, bounded by GetMaxUIDLength.
int32_t TCryptoAPI20Engine::GetUIDByCertIdent(const char16_t* CertIdent, char16_t* UID) {
  try {
    if (CertIdent == nullptr || *CertIdent == 0 || UID == nullptr) return kCapiBadParams;
    TCertIdentFields fields;
    if (int32_t rc = ParseCertIdent(CertIdent, fields)) return rc;
    std::u16string value = CertIdentUID(fields, GetParamValueByIndex(Pos(kPrmUIDLocation)));
    if (value.empty()) {
      TCryptoAPI20_DLL* wrapper = nullptr;
      if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
      TPubKeyIdentifiers ids;
      FillPubKeyIdentifiers(ids);
      if (int32_t rc = wrapper->GetUIDBySN(ids, fields.Serial, value)) return rc;
    }
    MoveSafe(value.c_str(), UID, GetMaxUIDLength());
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetUIDByCertIdent");
  }
}

void TCryptoAPI20Engine::ConvertCertToDer(const std::string& Cert, int32_t Size, std::string& Der) {
  Der.clear();
  try {
    // A non-positive Size, or one beyond Cert's length, leaves Der empty.
    if (Cert.empty() || Size <= 0 || static_cast<std::size_t>(Size) > Cert.size()) return;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (GetCryptoAPI(false, wrapper) != 0 || !wrapper) return;
    int32_t derSize = 0;
    // The first call, with a null target, only learns derSize; the second fills Der, which is then
    // cut to the size written or cleared on failure.
    if (wrapper->GetDerCertificateByBuffer(Cert.data(), static_cast<uint32_t>(Size), derSize, nullptr) != 0 ||
        derSize <= 0)
      return;
    Der.assign(static_cast<std::size_t>(derSize), '\0');
    if (wrapper->GetDerCertificateByBuffer(Cert.data(), static_cast<uint32_t>(Size), derSize, Der.data()) !=
        0)
      Der.clear();
    else
      Der.resize(static_cast<std::size_t>(derSize));
  } catch (...) {
    Der.clear();
    Failure(u"ConvertCertToDer");
  }
}

}  // namespace capi
