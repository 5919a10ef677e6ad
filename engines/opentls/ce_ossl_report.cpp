// TOSSLEngine: the text reports of certificates and requests that the host shows to the user.
#include <cstring>

#include "KtGenUtil.h"
#include "ce_ossl.h"
#include "cert_codec.h"
#include "cert_report.h"
#include "opentls_codes.h"
#include "osslsign.h"
#include "platform.h"

namespace opentls {

int32_t TOSSLEngine::GetMaxReportSize() { return kMaxReportSize; }

// Wrapper supplies the dll whose functions decode the bytes, and a non-zero result from it is
// passed on unchanged. The file is read into a stack buffer of kMaxCertificateFileSize bytes; a
// larger or unreadable file gives kErrCertFile.
int32_t TOSSLEngine::ReportOfFile(std::u16string_view fileName, std::u16string& report) {
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  if (int32_t rc = Wrapper(param, dll)) return rc;
  uint8_t buffer[kMaxCertificateFileSize];
  // size goes in as the buffer's room and is then used as the count of bytes loaded.
  int32_t size = sizeof(buffer);
  if (!fnd::LoadFileToBuffer(fileName, buffer, size)) return kErrCertFile;
  return MakeReportOfBuffer(dll->F(), buffer, static_cast<std::size_t>(size), report);
}

int32_t TOSSLEngine::GetReport(const char16_t* UID, char16_t* Report) {
  try {
    if (!Report) return kErrBadPointer;
    std::u16string report;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    if (!UID || !*UID) {
      // The request of a key generated for remote renewal, in the key folder's renewal folder.
      if (int32_t rc = ReportOfFile(GetRemoteGenDir(param.SKDir) + u"new.req", report)) return rc;
    } else {
      TX509Ptr cert;
      // verify is false, so the report is made without the chain check; the UID is passed as ANSI
      // text.
      if (int32_t rc = dll->GetCertificateByUID(param, plat::Utf16ToAnsi(UID), false, cert)) return rc;
      if (int32_t rc = MakeCertReport(dll->F(), cert.get(), report)) return rc;
    }
    // CopyReport writes up to kMaxReportSize characters, counting the terminator, so Report must
    // have that much room.
    CopyReport(report, Report);
    return 0;
  } catch (...) {
    // Any exception becomes the result of Failure, tagged with the method's name.
    return Failure(u"GetReport");
  }
}

int32_t TOSSLEngine::GetReportByFile(const char16_t* aFilename, char16_t* Report) {
  try {
    if (!Report) return kErrBadPointer;
    // A missing or empty name counts as a file error, not as a pointer error.
    if (!aFilename || !*aFilename) return kErrCertFile;
    std::u16string report;
    if (int32_t rc = ReportOfFile(ExpandRootPath(aFilename), report)) return rc;
    CopyReport(report, Report);
    return 0;
  } catch (...) {
    return Failure(u"GetReportByFile");
  }
}

int32_t TOSSLEngine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  try {
    if (!Report) return kErrBadPointer;
    std::vector<uint8_t> content;
    // The transfer is decoded before Wrapper is called, so a bad transfer returns its own code
    // first.
    if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, content)) return rc;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::u16string report;
    if (int32_t rc = MakeReportOfBuffer(dll->F(), content.data(), content.size(), report)) return rc;
    CopyReport(report, Report);
    return 0;
  } catch (...) {
    return Failure(u"GetReportByTransfer");
  }
}

// aDataSize is the room in aData on entry and, once the report is made, the report's size in
// bytes: a report of 100 characters gives 200.
int32_t TOSSLEngine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                             void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize < 1) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::u16string report;
    if (int32_t rc =
            MakeReportOfBuffer(dll->F(), aParamData, static_cast<std::size_t>(aParamDataSize), report))
      return rc;
    // UTF-16 bytes without a terminator.
    const std::size_t bytes = report.size() * sizeof(char16_t);
    if (bytes > static_cast<std::size_t>(INT32_MAX)) return kErrMemory;
    const int32_t room = aDataSize;
    aDataSize = static_cast<int32_t>(bytes);
    // A null aData asks only for the size, which aDataSize now holds.
    if (!aData) return 0;
    // When the room is too small, aDataSize already holds the size needed, so the caller can call
    // again with enough room.
    if (room < aDataSize) return kErrMemory;
    std::memcpy(aData, report.data(), bytes);
    return 0;
  } catch (...) {
    return Failure(u"ExportKeyReportByBuffer");
  }
}

}  // namespace opentls
