// TCryptoAPI20Engine: remote key generation. The start makes the next key and its request (as a transfer
// signed with the current key, or bare); the finish installs the bank's certificate of the new key.
#include <algorithm>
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
#include "capi_storerules.h"
#include "capi_transfer.h"
#include "ce_capi2.h"

namespace capi {

namespace {

// Result codes of this file: a failed file step, an unwritten report, no UID, a container location
// of SYS_REF, and a transfer without a signed request.
constexpr int32_t kFileStep = 6;
constexpr int32_t kReportNotWritten = 16;
constexpr int32_t kNoUID = 31;
constexpr int32_t kSysRef = 59;
constexpr int32_t kNoSignedRequest = 43;

// Appends parameters 0 to 25. The first value gets no label, so Line must already end with "1: ";
// every later value is preceded by "\n\r<n>: ".
std::u16string ParamLines(const TCryptoAPI20Engine& E, std::u16string Line) {
  for (int32_t i = 0; i <= 25; ++i) {
    const std::string n = std::to_string(i + 1);
    if (i > 0) Line += u"\n\r" + std::u16string(n.begin(), n.end()) + u": ";
    Line += E.GetParamValueByIndex(i);
  }
  return Line;
}

// The name (without extension) the old own certificate is kept under: its UID when that is a plain file
// name, else its serial number in hexadecimal; empty when the file cannot be read as a certificate.
std::u16string OldCertificateStem(TCryptoAPI20_DLL& W, const std::u16string& File,
                                  const std::u16string& UID) {
  // A plain-file-name UID is returned without the file being read.
  if (IsPlainFileName(UID)) return UID;
  std::vector<uint8_t> bytes;
  if (!fnd::LoadFileToBytes(File, bytes) || bytes.empty()) return {};
  PCCERT_CONTEXT context = nullptr;
  if (W.FCreateCertContextByBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), context) != 0 ||
      !context)
    return {};
  // The holder frees the context when the function returns, after the serial number has been read
  // from it.
  TCertHolder holder(context, TCertFree{&W});
  return CertFileName(UID, CertSerialHex(context));
}

}  // namespace

int32_t TCryptoAPI20Engine::OwnUID(std::u16string& UID) {
  // The buffer holds the longest UID (at least 1) plus a zero, and UID takes the text up to the
  // first zero.
  std::vector<char16_t> text(static_cast<std::size_t>(std::max(GetMaxUIDLength(), 1)) + 1, u'\0');
  if (int32_t rc = GetCurrentUID(text.data())) return rc;
  UID = text.data();
  return 0;
}

// Answers the 4-byte integer 1. A null aData gets size 4, and a smaller room gets kCapiNilPointer
// with size 4.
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
    // The own UID is the new UID; the transfer is signed, not classic, and keeps the subject. The
    // token ID is discarded and the token error is stored.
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
    // aStep is read and then set to 1 before any check, so the caller sees 1 even on failure.
    const int32_t step = aStep;
    aStep = 1;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const std::u16string uidLocation = plat::UpperCase(Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))));
    std::u16string newUID;
    // When the UID location is neither SN nor MORVAY_SN and the container does not map to CCERT,
    // the new UID is a non-empty aNewUID or else the own UID with a fresh time stamp. Otherwise it
    // is the current certificate's CN with a time stamp.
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
  // These four checks come before the try block, so exceptions thrown in them reach the caller.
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
      // The key operation covers only generation; the destructor closes it at the end of this
      // block or on an early return.
      wrapper->StartKeyOperation();
      struct TEnd {
        TCryptoAPI20_DLL* W;
        ~TEnd() { W->EndKeyOperation(); }
      } end{wrapper};
      fnd::DebugLog(u"GenNewKey Start");
      // A SYS_REF container location is replaced by the location mapped for CN, for this
      // generation only.
      if (plat::UpperCase(ids.aContainerNameLocation) == u"SYS_REF")
        ids.aContainerNameLocation = UIDLocationToOID(u"CN");
      if (int32_t rc = wrapper->GenerateNewKeysForCurrentUser(NewUID, params, ids, lastOperation, keyRequest,
                                                              MakeNewSubject, request, report))
        return rc;
      TokenID = params.TokenID;
      TokenErrorCode = params.TokenErrorCode;
    }
    // Transfer must have room for the longest public key transfer plus its zero; longer results
    // return kCapiTooSmall.
    const std::size_t room = static_cast<std::size_t>(GetMaxPublicKeyTransferSize()) + 1;
    int32_t result = 0;
    if (RawRequest) {
      if (request.size() + 1 > room) return kCapiTooSmall;
      std::memcpy(Transfer, request.c_str(), request.size() + 1);
    } else {
      std::u16string own;
      if (int32_t rc = OwnUID(own)) return rc;
      std::string transfer;
      // The transfer is prepared for the own UID, with the request given under the name "new.req".
      result = PreparePublicKeyTransferByBuffer(own, transfer, ForceClassic, true, request.data(),
                                                static_cast<int32_t>(request.size()), u"new.req");
      if (result == 0) {
        if (transfer.size() + 1 > room) return kCapiTooSmall;
        std::memcpy(Transfer, transfer.c_str(), transfer.size() + 1);
      } else {
        // When preparation fails, Transfer becomes an empty string and that result is returned
        // after logging.
        Transfer[0] = '\0';
      }
    }
    fnd::DebugLog(u"InternalRemoteGenerateStart - PublicKeyTransfer is " + plat::AnsiToUtf16(Transfer));
    // The report is written only after a successful transfer and only when a user certificate file
    // is configured. It is saved as raw UTF-16 bytes without a terminator.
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

int32_t TCryptoAPI20Engine::RemoteGenerateFinish(const char* aPublicKeyTransfer) {
  return InternalRemoteGenerateFinish(aPublicKeyTransfer, false);
}

int32_t TCryptoAPI20Engine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  // Step 20 means Transfer is the certificate itself; aStep returns as 1 in every case.
  const int32_t rc = InternalRemoteGenerateFinish(aPublicKeyTransfer, aStep == 20);
  aStep = 1;
  return rc;
}

int32_t TCryptoAPI20Engine::InternalRemoteGenerateFinish(const char* Transfer, bool IsCertificate) {
  try {
    // A SYS_REF container location is refused before any other check.
    if (plat::UpperCase(GetParamValueByIndex(Pos(kPrmContainerNameLocation))) == u"SYS_REF") return kSysRef;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // The transfer's signature is checked with the verification setting used for signing.
    ids.aVerifyCert = ids.aVerifyCertOnSign;
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    if (!Transfer) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::string cert;
    if (IsCertificate) {
      cert = Transfer;
      std::u16string uid;
      // A certificate buffer whose UID cannot be read with the configured UID location ends the
      // call with that code.
      if (int32_t rc = wrapper->GetUIDFromCertBuffer(cert.data(), static_cast<uint32_t>(cert.size()),
                                                     ids.aUIDLocation, uid))
        return rc;
    } else {
      // One parse both checks the sender's signature and yields the block whose data is the certificate.
      TPublicKeyBlockFields block;
      if (int32_t rc = GetPublicKeyBlockByTransfer(Transfer, block)) return rc;
      cert.assign(block.Data.begin(), block.Data.end());
    }
    std::u16string own;
    if (int32_t rc = OwnUID(own)) return rc;
    // Installation runs inside a key operation; the destructor below closes it after
    // InstallNewCertificate returns or throws.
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
  // Before any store, folder or file changes: the certificate passes the chain check, belongs to the new
  // key (wherever that key lives, disk key files included) and is written into the key's container.
  if (int32_t rc = W.CheckNewKeyReady(Cert.data(), static_cast<uint32_t>(Cert.size()), Ids)) return rc;
  const std::u16string abonents = GetParamValueByIndex(Pos(kPrmAbonentsDir));
  const std::u16string ca = GetParamValueByIndex(Pos(kPrmCADir));
  // With MY as the correspondents' folder, the certificate goes into the store before any folder
  // is written, and a failure stops everything.
  if (plat::UpperCase(abonents) == u"MY")
    if (int32_t rc = W.IncludeCertificateBuffer(Cert.data(), static_cast<uint32_t>(Cert.size()), Ids))
      return rc;
  // Each folder's new content is written beside it; all of them replace the old ones only when every one
  // is complete, so a failure leaves the CA, correspondents' and revocation folders as they were.
  std::vector<TFolderContent> folders;
  // An empty CA folder or ROOT adds no folder step, and neither does an empty correspondents'
  // folder or MY.
  if (!ca.empty() && plat::UpperCase(ca) != u"ROOT")
    folders.push_back({ExpandRootDir(ca), [&](const std::u16string& dir) {
                         TPubKeyIdentifiers to = Ids;
                         to.aCACertificate = dir;
                         W.SaveCACertificatesToDisk(to);
                         return true;
                       }});
  if (!abonents.empty() && plat::UpperCase(abonents) != u"MY")
    folders.push_back({ExpandRootDir(abonents), [&](const std::u16string& dir) {
                         TPubKeyIdentifiers to = Ids;
                         to.aAbonentCertPath = dir;
                         W.SaveAbonentsCertificatesToDisk(to);
                         return true;
                       }});
  if (!Ids.aCRLPath.empty())
    folders.push_back({Ids.aCRLPath, [&](const std::u16string& dir) {
                         W.SaveCRLsToDisk(dir);
                         return true;
                       }});
  // Any failed folder replacement returns kFileStep, and none of the certificate file steps below
  // run.
  if (!folders.empty() && ReplaceFolderContents(folders) != 0) return kFileStep;
  if (!Ids.aCurrentUserCertificate.empty()) {
    const std::u16string file = ExpandRootPath(Ids.aCurrentUserCertificate);
    if (plat::FileExists(file)) {
      std::u16string oldUID;
      if (W.GetUIDFromCertFile(file, Ids.aUIDLocation, oldUID) == 0) {
        // A UID that is no plain file name (a path, a device) names the old file by its serial number,
        // as the correspondents' files are named: the old certificate is kept either way.
        const std::u16string stem = OldCertificateStem(W, file, oldUID);
        if (stem.empty()) return kFileStep;
        const std::size_t slash = file.find_last_of(u"\\/");
        const std::u16string dir = slash == std::u16string::npos ? u"" : file.substr(0, slash + 1);
        std::u16string target = dir + stem + u".cer";
        if (plat::UpperCase(target) == plat::UpperCase(file)) target = dir + stem + u".old";
        plat::RemoveFile(target);
        if (!plat::CopyFileTo(file, target, false)) return kFileStep;
        // The file itself stays until the new certificate replaces it whole: a failed write keeps it.
      }
    } else {
      const std::size_t slash = file.find_last_of(u"\\/");
      // For a new file, a missing parent folder is created first; a path without a slash needs
      // none.
      if (slash != std::u16string::npos && !fnd::ForceFolder(file.substr(0, slash))) return kFileStep;
    }
    if (!fnd::SaveBufferToFile(file, Cert.data(), static_cast<int32_t>(Cert.size()))) return kFileStep;
    // Caches are cleared both before and after the local store is created, on success.
    W.ClearGlobalObjects();
    if (int32_t rc = W.RemoteGenerateCreateLocalStore(Ids)) return rc;
    W.ClearGlobalObjects();
    return 0;
  }
  // Without a user certificate file, the certificate is loaded into the wrapper's memory objects;
  // if that fails, the caches are cleared.
  W.ClearSecretKeyAndCurrentCert();
  if (int32_t rc = W.LoadSelfCertificate(Ids, Cert.data(), static_cast<uint32_t>(Cert.size()))) {
    W.ClearGlobalObjects();
    return rc;
  }
  return W.RemoteGenerateCreateLocalStore(Ids);
}

// ---------------------------------------------------------------------------------------------------
// The bank's side of the exchange: comparing the certificate with the request, and the signed request

int32_t TCryptoAPI20Engine::CertAndRequestTransferMatch(const char* aCertificateTransfer,
                                                        const char* aRequestTransfer,
                                                        eng::LongBool& aMatchResult) {
  try {
    fnd::DebugLog(u"Cert MATCH - START!");
    // The result stays false unless the keys match, including when either report fails.
    aMatchResult = eng::kLongFalse;
    const auto length = [](const char* text) {
      return plat::AnsiToUtf16(std::to_string(text ? std::strlen(text) : 0));
    };
    fnd::DebugLog(u"Cert MATCH - Cert Transfer Size:" + length(aCertificateTransfer));
    fnd::DebugLog(u"Cert MATCH - Request Transfer Size:" + length(aRequestTransfer));
    // Each report buffer holds the longest report plus a zero; the first transfer whose report
    // fails returns its code.
    const std::size_t room = static_cast<std::size_t>(GetMaxReportSize()) + 1;
    std::u16string reports[2];
    const char* transfers[2] = {aCertificateTransfer, aRequestTransfer};
    for (int i = 0; i < 2; ++i) {
      std::vector<char16_t> text(room, u'\0');
      if (int32_t rc = GetReportByTransfer(transfers[i], text.data())) return rc;
      reports[i] = u"\r\n" + std::u16string(text.data());
    }
    const auto size = [](const std::u16string& text) {
      // The size written to the log is the text length plus 3.
      return plat::AnsiToUtf16(std::to_string(text.size() + 3));
    };
    fnd::DebugLog(u"Cert MATCH - Full CertReport:" + reports[0] + u"=" + size(reports[0]));
    fnd::DebugLog(u"Cert MATCH - Full ReqReport :" + reports[1] + u"=" + size(reports[1]));
    const std::u16string certKey = ReportPublicKey(reports[0]), requestKey = ReportPublicKey(reports[1]);
    fnd::DebugLog(u"Cert MATCH - Certificate:" + certKey + u"=");
    fnd::DebugLog(u"Cert MATCH - Request    :" + requestKey + u"=");
    // Two reports without a key show nothing to compare: they do not match.
    if (!certKey.empty() && certKey == requestKey) {
      aMatchResult = eng::kLongTrue;
      fnd::DebugLog(u"Cert MATCH RESULT = TRUE!!!!");
    } else {
      fnd::DebugLog(u"Cert MATCH RESULT = FALSE!!!!");
    }
    return 0;
  } catch (...) {
    return Failure(u"CertAndRequestTransferMatch");
  }
}

int32_t TCryptoAPI20Engine::ConvertTransferToSignedRequest(char* aRequestTransfer) {
  try {
    TPublicKeyBlockFields block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aRequestTransfer, block)) return rc;
    if (block.SignedRequest.empty()) return kNoSignedRequest;
    // The caller's buffer held the transfer: it has room for the longest transfer and its zero.
    const std::size_t length =
        std::min(block.SignedRequest.size(), static_cast<std::size_t>(GetMaxPublicKeyTransferSize()));
    std::memcpy(aRequestTransfer, block.SignedRequest.data(), length);
    aRequestTransfer[length] = '\0';
    return 0;
  } catch (...) {
    return Failure(u"ConvertTransferToSignedRequest");
  }
}

}  // namespace capi
