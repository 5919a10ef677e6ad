// TARDTokenEngine: the core operations over the token wrapper: UIDs, signing and verification, key
// generation, public key transfers (the PEM text of a certificate or of a request) and reports.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "ce_altok.h"
#include "crtinfo.h"
#include "platform.h"

namespace p11token {

namespace {

// The bytes of an 8-bit zero-terminated transfer, without the zero.
TBytes TransferBytes(const char* Transfer) {
  // Transfer must be non-null. strlen stops at the first zero, and that zero is not copied.
  const std::size_t n = std::strlen(Transfer);
  return TBytes(reinterpret_cast<const uint8_t*>(Transfer), reinterpret_cast<const uint8_t*>(Transfer) + n);
}

// A UID into a host's buffer of kMaxUIDLength characters and the zero. A longer UID is not cut (a cut UID
// names another certificate): -13 and nothing written.
int32_t PutUID(const std::u16string& UID, char16_t* Out) {
  if (UID.size() > static_cast<std::size_t>(kMaxUIDLength)) return code::kBufferTooSmall;
  // Out must hold UID.size() + 1 characters, at most kMaxUIDLength + 1.
  UID.copy(Out, UID.size());
  Out[UID.size()] = u'\0';
  return 0;
}

// A report into a host's buffer of kMaxReportSize characters and the zero; a longer one is cut.
void PutReport(const std::u16string& Report, char16_t* Out) {
  const std::size_t n = std::min<std::size_t>(Report.size(), kMaxReportSize);
  Report.copy(Out, n);
  Out[n] = u'\0';
}

// The public key block of a report ("\r\nPKey=\r\n" up to the next empty line); false without one.
bool PublicKeyBlock(const std::u16string& Report, std::u16string& Block) {
  static constexpr std::u16string_view kStart = u"\r\nPKey=\r\n";
  // kStart begins with CR LF, so a PKey= header on the report's first line is found only if the
  // caller prepends one, as CertAndRequestTransferMatch does.
  const std::size_t start = Report.find(kStart);
  if (start == std::u16string::npos) return false;
  const std::size_t from = start + kStart.size();
  // The block ends before the first blank line after the header and excludes it:
  // "\r\nPKey=\r\nAB\r\nCD\r\n\r\n" gives "AB\r\nCD". A block with no blank line after it counts
  // as missing.
  const std::size_t end = Report.find(u"\r\n\r\n", from);
  if (end == std::u16string::npos) return false;
  Block = Report.substr(from, end - from);
  return true;
}

}  // namespace

int32_t TARDTokenEngine::InternalGetReportByBuffer(const void* Data, int32_t Size, std::u16string& Report) {
  try {
    // A size of 0 passes this check; a negative size or null data is refused.
    if (!Data || Size < 0) return code::kBadArgument;
    TBytes bytes;
    crt::BufferToBytes(Data, Size, bytes);
    // The bytes are read first as a certificate, then as a request, and each result is logged.
    // When both fail, the request attempt's code is returned.
    int32_t result = crt::IntelGetReportByCert(bytes, Report);
    fnd::DebugLogUtf8("InternalGetReportByBuffer - IntelGetReportByCert Result=" + std::to_string(result));
    if (result != 0) {
      result = crt::IntelGetReportByReq(bytes, Report);
      fnd::DebugLogUtf8("InternalGetReportByBuffer - IntelGetReportByReq Result=" + std::to_string(result));
    }
    return result;
  } catch (...) {
    return Failure(u"InternalGetReportByBuffer");
  }
}

int32_t TARDTokenEngine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  if (!SignUID || !EncodeUID) return code::kBadArgument;
  // A false from MoveSafe becomes kException. The copy is limited to kMaxUIDLength.
  return MoveSafe(SignUID, EncodeUID, kMaxUIDLength) ? 0 : code::kException;
}

int32_t TARDTokenEngine::GetCurrentUID(char16_t* CurrentUID) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    // Lookup runs before the null check, so a missing wrapper reports its code even with a null
    // buffer.
    if (int32_t rc = Lookup(wrapper)) return rc;
    if (!CurrentUID) return code::kBadArgument;
    std::u16string uid;
    if (int32_t rc = wrapper->GetCurrentUID(uid)) return rc;
    return PutUID(uid, CurrentUID);
  } catch (...) {
    return Failure(u"GetCurrentUID");
  }
}

int32_t TARDTokenEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                                  char16_t*) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    // The host's signature buffer holds GetMaxSignatureLength bytes.
    mSignSize = kMaxSignatureLength;
    // The capacity goes in through mSignSize. The last parameter is unused.
    return wrapper->SignData(mData, mSize, mSignSize, mSignData);
  } catch (...) {
    return Failure(u"SignData");
  }
}

int32_t TARDTokenEngine::VerifyData(const void* mData, int32_t mSize, const void* mSignData,
                                    int32_t mSignSize, char16_t* UID) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    std::u16string signer;
    const int32_t result = wrapper->VerifyData(mData, mSize, signer, mSignSize, mSignData);
    // UID is written only on success and only when given. An empty signer gives an empty string;
    // any other is copied through MoveSafe with a limit one below the one GetEncodeUIDBySignUID
    // uses.
    if (result == 0 && UID) {
      if (signer.empty()) {
        UID[0] = u'\0';
      } else {
        MoveSafe(signer.c_str(), UID, kMaxUIDLength - 1);
      }
    }
    return result;
  } catch (...) {
    return Failure(u"VerifyData");
  }
}

// Both key kinds are made by the same generation.
int32_t TARDTokenEngine::GenerateNewSSK() { return GenerateNewSEK(); }

int32_t TARDTokenEngine::GenerateNewSEK() {
  try {
    TKeyGenParam params;
    ReadKeyGenParams(params);
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    return wrapper->GenerateNewKey(params);
  } catch (...) {
    return Failure(u"GenerateNewSEK");
  }
}

int32_t TARDTokenEngine::SavePublicKeyFromTransfer(const char16_t* aDestPath,
                                                   const char* aPublicKeyTransfer) {
  try {
    if (!aDestPath || !aPublicKeyTransfer) return code::kBadArgument;
    // The request always goes to new.req inside aDestPath, after ExpandRootPath. The text is saved
    // without its zero.
    const std::u16string file = ExpandRootPath(fnd::AddTrailingBackslash(aDestPath) + u"new.req");
    const auto size = static_cast<int32_t>(std::strlen(aPublicKeyTransfer));
    return fnd::SaveBufferToFile(file, aPublicKeyTransfer, size) ? 0 : code::kRequestFileNotWritten;
  } catch (...) {
    // Any exception gives kException directly here, without Failure.
    return code::kException;
  }
}

int32_t TARDTokenEngine::RemoteGenerateStartEx(const char16_t*, char* aPublicKeyTransfer, int32_t& aStep) {
  try {
    if (!aPublicKeyTransfer) return code::kBadArgument;
    TKeyGenParam params;
    ReadKeyGenParams(params);
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    // size goes in as the capacity, and whatever value it holds after the call places the zero.
    int32_t size = GetMaxPublicKeyTransferSize();
    const int32_t result = wrapper->RemoteGenerateNewKey(params, aPublicKeyTransfer, size);
    if (result == 0) {
      aStep = 1;
      // The host's transfer buffer holds GetMaxPublicKeyTransferSize characters and the zero.
      aPublicKeyTransfer[size] = '\0';
    }
    return result;
  } catch (...) {
    return Failure(u"RemoteGenerateStartEx");
  }
}

int32_t TARDTokenEngine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  // aStep is 1 whatever RemoteGenerateFinish returns.
  aStep = 1;
  return RemoteGenerateFinish(aPublicKeyTransfer);
}

int32_t TARDTokenEngine::GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) {
  try {
    if (!aPublicKeyTransfer || !aFilenames) return code::kBadArgument;
    TBytes bytes;
    // A file over kMaxCertificateFileSize, an unreadable file or an empty file gives
    // kCertificateFileUnreadable.
    if (!fnd::LoadBoundedFile(ExpandRootPath(aFilenames), kMaxCertificateFileSize, bytes) || bytes.empty())
      return code::kCertificateFileUnreadable;
    // The parse only checks the bytes, since info is not used afterwards. It gets a copy, and the
    // PEM is encoded from the bytes as loaded.
    TBytes parsed = bytes;
    crt::TCertInfo info;
    if (int32_t rc = crt::IntelGetCertInfo(parsed, info)) return rc;
    std::string pem;
    crt::EncodePEMCertificate(bytes.data(), static_cast<int32_t>(bytes.size()), pem);
    // The host's buffer holds GetMaxPublicKeyTransferSize characters and the zero: a longer transfer
    // is refused whole rather than cut.
    if (pem.size() > static_cast<std::size_t>(kMaxTransferSize)) return code::kBufferTooSmall;
    // Copies the zero too: pem.size() + 1 bytes.
    std::memcpy(aPublicKeyTransfer, pem.c_str(), pem.size() + 1);
    return 0;
  } catch (...) {
    return Failure(u"GetPublicKeyTransferByFile");
  }
}

int32_t TARDTokenEngine::GetReport(const char16_t* UID, char16_t* Report) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    if (!Report) return code::kBadArgument;
    // A null or empty UID means the current one.
    std::u16string uid = UID ? UID : u"";
    if (uid.empty())
      if (int32_t rc = wrapper->GetCurrentUID(uid)) return rc;
    TBytes cert;
    // Only a certificate found in the wrapper's store is reported, and PutReport cuts the report
    // to the host buffer.
    if (!wrapper->FindCertInStore(uid, cert)) return code::kNotInStore;
    std::u16string text;
    if (int32_t rc = InternalGetReportByBuffer(cert.data(), static_cast<int32_t>(cert.size()), text))
      return rc;
    PutReport(text, Report);
    return 0;
  } catch (...) {
    return Failure(u"GetReport");
  }
}

int32_t TARDTokenEngine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  if (!aPublicKeyTransfer || !UID) return code::kBadArgument;
  // The zero-terminated text is parsed as a certificate. PutUID refuses a UID that is too long.
  TBytes bytes = TransferBytes(aPublicKeyTransfer);
  crt::TCertInfo info;
  if (int32_t rc = crt::IntelGetCertInfo(bytes, info)) return rc;
  return PutUID(info.UID, UID);
}

int32_t TARDTokenEngine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  if (!aPublicKeyTransfer || !Report) return code::kBadArgument;
  std::u16string text;
  // The transfer's strlen bytes are read as a certificate, then as a request.
  const auto size = static_cast<int32_t>(std::strlen(aPublicKeyTransfer));
  if (int32_t rc = InternalGetReportByBuffer(aPublicKeyTransfer, size, text)) return rc;
  PutReport(text, Report);
  return 0;
}

int32_t TARDTokenEngine::GetReportByFile(const char16_t* aFilename, char16_t* Report) {
  if (!aFilename || !Report) return code::kBadArgument;
  TBytes bytes;
  if (!fnd::LoadBoundedFile(ExpandRootPath(aFilename), kMaxCertificateFileSize, bytes) || bytes.empty())
    return code::kCertificateFileUnreadable;
  std::u16string text;
  if (int32_t rc = InternalGetReportByBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), text))
    return rc;
  PutReport(text, Report);
  return 0;
}

int32_t TARDTokenEngine::CertAndRequestTransferMatch(const char* aCertificateTransfer,
                                                     const char* aRequestTransfer,
                                                     eng::LongBool& aMatchResult) {
  // Stays 0 unless both reports carry the same key block; in that case it becomes -1.
  aMatchResult = 0;
  std::u16string reports[2];
  const char* transfers[2] = {aCertificateTransfer, aRequestTransfer};
  for (int i = 0; i < 2; ++i) {
    // Each report as the host's buffer holds it, after a leading CR LF.
    std::u16string buffer(static_cast<std::size_t>(kMaxReportSize) + 1, u'\0');
    if (int32_t rc = GetReportByTransfer(transfers[i], buffer.data())) return rc;
    // Keeps the text up to the first zero, behind a CR LF so that PublicKeyBlock finds a PKey=
    // header on the first line.
    reports[i] = u"\r\n" + buffer.substr(0, buffer.find(u'\0'));
  }
  std::u16string certKey, requestKey;
  // A report without a block leaves 0 and still returns success. A failing report returns its code
  // with 0.
  if (PublicKeyBlock(reports[0], certKey) && PublicKeyBlock(reports[1], requestKey) && certKey == requestKey)
    aMatchResult = -1;
  return 0;
}

}  // namespace p11token
