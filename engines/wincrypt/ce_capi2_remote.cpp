// TCryptoAPI20Engine: remote key generation. The start makes the next key and its request (as a transfer
// signed with the current key, or bare); the finish installs the bank's certificate of the new key.
#include <climits>
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "capi_remote.h"
#include "capi_request.h"
#include "ce_capi2.h"

namespace capi {

namespace {

constexpr int32_t kFileStep = 6;
constexpr int32_t kReportNotWritten = 16;
constexpr int32_t kNoUID = 31;
constexpr int32_t kSysRef = 59;

std::u16string ParamLines(const TCryptoAPI20Engine& E, std::u16string Line) {
  for (int32_t i = 0; i <= 25; ++i) {
    const std::string n = std::to_string(i + 1);
    if (i > 0) Line += u"\n\r" + std::u16string(n.begin(), n.end()) + u": ";
    Line += E.GetParamValueByIndex(i);
  }
  return Line;
}

}  // namespace

int32_t TCryptoAPI20Engine::OwnUID(std::u16string& UID) {
  std::vector<char16_t> text(static_cast<std::size_t>(std::max(GetMaxUIDLength(), 1)) + 1, u'\0');
  if (int32_t rc = GetCurrentUID(text.data())) return rc;
  UID = text.data();
  return 0;
}

int32_t TCryptoAPI20Engine::ExportRG_WO_dir_support(int32_t, void* aData, int32_t& aDataSize) {
  if (!aData) {
    aDataSize = 4;
    return 0;
  }
  if (aDataSize < 4) {
    aDataSize = 4;
    return kCapiNilPointer;
  }
  const int32_t one = 1;
  std::memcpy(aData, &one, sizeof one);
  aDataSize = 4;
  return 0;
}

int32_t TCryptoAPI20Engine::RemoteGenerateStart(char* aPublicKeyTransfer) {
  try {
    std::u16string uid;
    if (int32_t rc = OwnUID(uid)) return rc;
    std::string token;
    int32_t tokenError = 0;
    const int32_t rc =
        InternalRemoteGenerateStart(aPublicKeyTransfer, token, false, false, false, uid, tokenError);
    FLastTokenError = tokenError;
    return rc;
  } catch (...) {
    return Failure(u"RemoteGenerateStart");
  }
}

int32_t TCryptoAPI20Engine::RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer,
                                                  int32_t& aStep) {
  try {
    if (fnd::IsDebugCallbackSet()) fnd::DebugLog(ParamLines(*this, u"RGStartEX: \n\r1: "));
    const int32_t step = aStep;
    aStep = 1;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const std::u16string uidLocation = plat::UpperCase(Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))));
    std::u16string newUID;
    if (uidLocation != u"SN" && uidLocation != u"MORVAY_SN" &&
        plat::UpperCase(UIDLocationToOID(GetParamValueByIndex(Pos(kPrmContainerNameLocation)))) != u"CCERT") {
      std::u16string own;
      if (int32_t rc = OwnUID(own)) return rc;
      if (own.empty()) return kNoUID;
      if (aNewUID && aNewUID[0])
        newUID = aNewUID;
      else
        newUID = fnd::MakeTimeStampedName(fnd::RemoveTimeStamp(own));
    } else {
      TCryptoAPI20_DLL* wrapper = nullptr;
      if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
      std::u16string cn;
      if (int32_t rc = wrapper->GetCurrentCertCN(ids, cn)) return rc;
      if (cn.empty()) return kNoUID;
      newUID = fnd::MakeTimeStampedName(cn);
    }
    std::string token;
    int32_t tokenError = 0;
    const int32_t rc =
        InternalRemoteGenerateStart(aPublicKeyTransfer, token, step >= 30, step >= 20 && step <= 29,
                                    step == 10 || step == 30, newUID, tokenError);
    FLastTokenError = tokenError;
    return rc;
  } catch (...) {
    return Failure(u"RemoteGenerateStartEx");
  }
}

int32_t TCryptoAPI20Engine::InternalRemoteGenerateStart(char* Transfer, std::string& TokenID,
                                                        bool ForceClassic, bool RawRequest,
                                                        bool MakeNewSubject, const std::u16string& NewUID,
                                                        int32_t& TokenErrorCode) {
  if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
  if (!Transfer) return kCapiNilPointer;
  int32_t lastOperation = 0, keyRequest = 0;
  if (int32_t rc = GetKeyTimeOuts(lastOperation, keyRequest)) return rc;
  TKeyGenParameters params;
  if (int32_t rc = FillKeyGenParameters(params, false)) return rc;
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    std::string request;
    std::u16string report;
    {
      wrapper->StartKeyOperation();
      struct TEnd {
        TCryptoAPI20_DLL* W;
        ~TEnd() { W->EndKeyOperation(); }
      } end{wrapper};
      fnd::DebugLog(u"GenNewKey Start");
      if (plat::UpperCase(ids.aContainerNameLocation) == u"SYS_REF")
        ids.aContainerNameLocation = UIDLocationToOID(u"CN");
      if (int32_t rc = wrapper->GenerateNewKeysForCurrentUser(NewUID, params, ids, lastOperation, keyRequest,
                                                              MakeNewSubject, request, report))
        return rc;
      TokenID = params.TokenID;
      TokenErrorCode = params.TokenErrorCode;
    }
    const std::size_t room = static_cast<std::size_t>(GetMaxPublicKeyTransferSize()) + 1;
    int32_t result = 0;
    if (RawRequest) {
      if (request.size() + 1 > room) return kCapiTooSmall;
      std::memcpy(Transfer, request.c_str(), request.size() + 1);
    } else {
      std::u16string own;
      if (int32_t rc = OwnUID(own)) return rc;
      result = BuildNewKeyTransfer(own, ForceClassic, request, Transfer);
    }
    fnd::DebugLog(u"InternalRemoteGenerateStart - PublicKeyTransfer is " + plat::AnsiToUtf16(Transfer));
    if (result == 0 && !GetParamValueByIndex(Pos(kPrmUserCertFile)).empty()) {
      std::u16string own;
      if (int32_t rc = OwnUID(own)) return rc;
      // The UID comes from certificate data: it names the file only when it is a plain file name.
      const std::u16string file =
          RemoteReportFileName(ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir))), own);
      if (file.empty() ||
          !fnd::SaveBufferToFile(file, report.data(), static_cast<int32_t>(report.size() * sizeof(char16_t))))
        return kReportNotWritten;
    }
    return result;
  } catch (...) {
    return Failure(u"InternalRemoteGenerateStart");
  }
}

int32_t TCryptoAPI20Engine::BuildNewKeyTransfer(const std::u16string&, bool, const std::string&, char*) {
  // The signed public key transfer of the new request is made by the transfer code of the engine.
  return kCapiBadParams;
}

int32_t TCryptoAPI20Engine::CertificateFromTransfer(const char*, std::string&) {
  // Parsing the bank's public key transfer is done by the transfer code of the engine.
  return kCapiBadParams;
}

int32_t TCryptoAPI20Engine::RemoteGenerateFinish(const char* aPublicKeyTransfer) {
  return InternalRemoteGenerateFinish(aPublicKeyTransfer, false);
}

int32_t TCryptoAPI20Engine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  const int32_t rc = InternalRemoteGenerateFinish(aPublicKeyTransfer, aStep == 20);
  aStep = 1;
  return rc;
}

int32_t TCryptoAPI20Engine::InternalRemoteGenerateFinish(const char* Transfer, bool IsCertificate) {
  try {
    if (plat::UpperCase(GetParamValueByIndex(Pos(kPrmContainerNameLocation))) == u"SYS_REF") return kSysRef;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    ids.aVerifyCert = ids.aVerifyCertOnSign;
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    if (!Transfer) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::string cert;
    if (IsCertificate) {
      cert = Transfer;
      std::u16string uid;
      if (int32_t rc = wrapper->GetUIDFromCertBuffer(cert.data(), static_cast<uint32_t>(cert.size()),
                                                     ids.aUIDLocation, uid))
        return rc;
    } else if (int32_t rc = CertificateFromTransfer(Transfer, cert)) {
      return rc;
    }
    std::u16string own;
    if (int32_t rc = OwnUID(own)) return rc;
    wrapper->StartKeyOperation();
    struct TEnd {
      TCryptoAPI20_DLL* W;
      ~TEnd() { W->EndKeyOperation(); }
    } end{wrapper};
    return InstallNewCertificate(*wrapper, ids, cert);
  } catch (...) {
    return Failure(u"RemoteGenerateFinish");
  }
}

int32_t TCryptoAPI20Engine::InstallNewCertificate(TCryptoAPI20_DLL& W, const TPubKeyIdentifiers& Ids,
                                                  const std::string& Cert) {
  // The certificate must belong to the new key in its container.
  {
    PCCERT_CONTEXT context = nullptr;
    if (int32_t rc = W.FCreateCertContextByBuffer(Cert.data(), static_cast<uint32_t>(Cert.size()), context))
      return rc;
    TCertHolder holder(context, TCertFree{&W});
    std::u16string container;
    if (int32_t rc = W.GetContainerNameFromCert(context, Ids, container)) return rc;
    HCRYPTPROV prov = 0;
    DWORD keyKind = 0;
    if (int32_t rc = W.CheckAndAcquireContext(context, container, prov, keyKind)) return rc;
    W.F.FCryptReleaseContext(prov, 0);
  }
  const std::u16string abonents = GetParamValueByIndex(Pos(kPrmAbonentsDir));
  const std::u16string ca = GetParamValueByIndex(Pos(kPrmCADir));
  if (plat::UpperCase(abonents) == u"MY")
    if (int32_t rc = W.IncludeCertificateBuffer(Cert.data(), static_cast<uint32_t>(Cert.size()), Ids))
      return rc;
  // Each folder's new content is written beside it and replaces it only when complete.
  if (!ca.empty() && plat::UpperCase(ca) != u"ROOT") {
    if (ReplaceFolderContent(ExpandRootDir(ca), [&](const std::u16string& dir) {
          TPubKeyIdentifiers to = Ids;
          to.aCACertificate = dir;
          W.SaveCACertificatesToDisk(to);
          return true;
        }) != 0)
      return kFileStep;
  }
  if (!abonents.empty() && plat::UpperCase(abonents) != u"MY") {
    if (ReplaceFolderContent(ExpandRootDir(abonents), [&](const std::u16string& dir) {
          TPubKeyIdentifiers to = Ids;
          to.aAbonentCertPath = dir;
          W.SaveAbonentsCertificatesToDisk(to);
          return true;
        }) != 0)
      return kFileStep;
  }
  if (!Ids.aCRLPath.empty()) {
    if (ReplaceFolderContent(Ids.aCRLPath, [&](const std::u16string& dir) {
          W.SaveCRLsToDisk(dir);
          return true;
        }) != 0)
      return kFileStep;
  }
  if (!Ids.aCurrentUserCertificate.empty()) {
    const std::u16string file = ExpandRootPath(Ids.aCurrentUserCertificate);
    if (plat::FileExists(file)) {
      std::u16string oldUID;
      if (W.GetUIDFromCertFile(file, Ids.aUIDLocation, oldUID) == 0 && IsPlainFileName(oldUID)) {
        const std::size_t slash = file.find_last_of(u"\\/");
        const std::u16string dir = slash == std::u16string::npos ? u"" : file.substr(0, slash + 1);
        std::u16string target = dir + oldUID + u".cer";
        if (plat::UpperCase(target) == plat::UpperCase(file)) target = dir + oldUID + u".old";
        plat::RemoveFile(target);
        if (!plat::CopyFileTo(file, target, false)) return kFileStep;
        plat::RemoveFile(file);
      }
    } else {
      const std::size_t slash = file.find_last_of(u"\\/");
      if (slash != std::u16string::npos && !fnd::ForceFolder(file.substr(0, slash))) return kFileStep;
    }
    if (!fnd::SaveBufferToFile(file, Cert.data(), static_cast<int32_t>(Cert.size()))) return kFileStep;
    W.ClearGlobalObjects();
    if (int32_t rc = W.RemoteGenerateCreateLocalStore(Ids)) return rc;
    W.ClearGlobalObjects();
    return 0;
  }
  W.ClearSecretKeyAndCurrentCert();
  if (int32_t rc = W.LoadSelfCertificate(Ids, Cert.data(), static_cast<uint32_t>(Cert.size()))) {
    W.ClearGlobalObjects();
    return rc;
  }
  return W.RemoteGenerateCreateLocalStore(Ids);
}

}  // namespace capi
