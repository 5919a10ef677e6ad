// TMPro2xCryptoEngine: stepwise remote key generation. The request leaves as a transfer (or, from step
// 20 on, as plain PEM text) and the certificate the bank issued for it comes back the same way.
#include <cstring>
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "ce_mp2x.h"
#include "mpro_library.h"
#include "platform.h"

namespace magnacsp {

namespace {

constexpr int32_t kRequestBuffer = 8192;
constexpr int32_t kRequestOutput = 12352;

std::u16string FolderOf(const std::u16string& file) {
  std::size_t cut = file.size();
  while (cut > 0 && !plat::IsPathDelimiter(file[cut - 1])) --cut;
  return file.substr(0, cut);
}

bool Blank(std::u16string_view text) {
  return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
}

bool IsStartStep(int32_t step) { return step == 0 || step == 10 || step == 20; }

}  // namespace

int32_t TMPro2xCryptoEngine::GenerateRequest(char* Output, bool ChangeSubj, bool PEMOutput) {
  TMProDLL* dll = nullptr;
  if (int32_t rc = GetCryptoAPI(dll)) return rc;
  std::u16string uid;
  if (int32_t rc = dll->GetCurrentUID(uid)) {
    ReportDetailErrors(*dll);
    return rc;
  }
  TMProKeyGenParams params;
  FillKeyGenParams(params);
  if (!PEMOutput) {
    if (LogOn()) LogLine("Clear NewKeysPath");
    params.NewKeysPath.clear();
  }
  std::vector<uint8_t> request(static_cast<std::size_t>(kRequestBuffer));
  int32_t size = kRequestBuffer;
  int32_t rc = dll->GenerateNewSEKBuffer(GetKeyTimeOut(), params, request.data(), size, ChangeSubj, uid);
  if (rc == kErrNotInitialized) rc = 0;
  if (rc != 0) {
    ReportDetailErrors(*dll);
    return rc;
  }
  // The last request waits beside the current certificate; a failed copy does not stop the step.
  if (!Blank(Param(kPrmCurrentCert)))
    fnd::SaveBufferToFile(FolderOf(ExpandRootPath(Param(kPrmCurrentCert))) + u"Tmp_cert.pem", request.data(),
                          size);
  if (PEMOutput) {
    const std::string pem = ExtractPEMBlock(request.data(), size);
    std::memcpy(Output, pem.c_str(), pem.size() + 1);
    return 0;
  }
  rc = BuildTransfer(uid, request.data(), size, Output);
  if (rc != 0) ReportDetailErrors(*dll);
  return rc;
}

int32_t TMPro2xCryptoEngine::RemoteGenerateStartEx(const char16_t*, char* aPublicKeyTransfer,
                                                   int32_t& aStep) {
  try {
    if (!aPublicKeyTransfer) return kErrBadArgs;
    std::u16string current(static_cast<std::size_t>(magnacsp::GetMaxUIDLength) + 1, u'\0');
    if (int32_t rc = GetCurrentUID(current.data())) {
      if (!IsStartStep(aStep)) return rc;
      // No current key: the host is told to go on without one.
      aStep += 2;
      ResetAllKeys();
      return 0;
    }
    const int32_t rc = GenerateRequest(aPublicKeyTransfer, aStep >= 10 && aStep <= 19, aStep >= 20);
    if (rc == 0) aStep = 1;
    return rc;
  } catch (...) {
    return Failure(u"RemoteGenerateStartEx");
  }
}

int32_t TMPro2xCryptoEngine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  try {
    const std::u16string current =
        Blank(Param(kPrmCurrentCert)) ? std::u16string() : ExpandRootPath(Param(kPrmCurrentCert));
    if (!current.empty() && (aStep == 0 || aStep == 20) &&
        (!plat::DirectoryExists(FolderOf(current)) || !plat::FileExists(current))) {
      aStep += 2;
      return 0;
    }
    if (!aPublicKeyTransfer) return kErrBadArgs;
    std::vector<uint8_t> cert;
    std::string blockUID;
    const bool plain = aStep >= 20;
    if (!plain) {
      TPublicKeyBlock block;
      if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
      cert = std::move(block.Data);
      blockUID = std::move(block.UID);
    } else {
      const std::string_view text(aPublicKeyTransfer);
      cert.assign(text.begin(), text.end());
    }
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const auto size = static_cast<int32_t>(cert.size());
    std::u16string uid;
    if (!current.empty()) {
      // A plain certificate carries no block UID: its copy is named by its own UID.
      uid = FromAnsi(blockUID);
      if (plain) {
        if (int32_t rc = dll->GetUIDByCertBuffer(cert.data(), size, uid)) {
          ReportDetailErrors(*dll);
          return rc;
        }
      }
      if (!IsSafeFileUID(uid)) return kErrUIDTooLong;
    }
    // Only a certificate of the new key is installed: checked before any file changes.
    if (int32_t rc = dll->CertificateBufAndPSePrivateKeysMatch(cert.data(), size)) return rc;
    if (!current.empty()) {
      // The certificates it replaces (a correspondent's copy of that UID, the current certificate) are
      // kept under numbered names; a failed write puts back what this call wrote.
      const std::u16string folder = ExpandRootDir(Param(kPrmCertsDir));
      TFileJournal journal;
      if (!PlaceKeepingOld(folder + uid + u".cer", cert.data(), size, CorrespondentAsideName(folder, uid),
                           journal) ||
          !ReplaceOwnCertificate(current, cert, journal)) {
        journal.Undo();
        return kErrRemoteGenIO;
      }
      ResetAllKeys();
      UpdateCertCashByBuffer(cert.data(), size);
    } else {
      dll->LoadSelfCertificate(cert.data(), size);
    }
    aStep = 1;
    return 0;
  } catch (...) {
    return Failure(u"RemoteGenerateFinishEx");
  }
}

int32_t TMPro2xCryptoEngine::ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    if (!aData || aDataSize < kRequestOutput) {
      const bool asked = !aData;
      aDataSize = kRequestOutput;
      return asked ? 0 : kErrRequestBufferSmall;
    }
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    TMProKeyGenParams params;
    FillKeyGenParams(params);
    if ((aFlags & 1) == 0) params.RequestType = 0;
    if (params.NewKeysPath.empty()) params.NewKeysPath = u"A:\\";
    std::vector<uint8_t> request(static_cast<std::size_t>(kRequestBuffer));
    int32_t size = kRequestBuffer;
    std::u16string uid;
    int32_t rc = dll->GenerateNewSEKBuffer(GetKeyTimeOut(), params, request.data(), size, true, uid);
    if (rc == kErrNotInitialized) rc = 0;
    if (rc != 0) {
      ReportDetailErrors(*dll);
      return rc;
    }
    const std::string pem = ExtractPEMBlock(request.data(), size);
    std::memcpy(aData, pem.c_str(), pem.size() + 1);
    aDataSize = static_cast<int32_t>(pem.size());
    if ((aFlags & 2) == 0) return 0;
    // With the token's identifier: both as Base64 on two lines, no terminator.
    const std::string joined =
        fnd::JoinBase64Pair(params.TokenID, pem.data(), static_cast<int32_t>(pem.size()));
    aDataSize = static_cast<int32_t>(joined.size());
    if (aDataSize > kRequestOutput) return kErrRequestBufferSmall;
    std::memcpy(aData, joined.data(), joined.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportRequestForNewKey");
  }
}

}  // namespace magnacsp
