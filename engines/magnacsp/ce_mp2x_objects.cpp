// TMPro2xCryptoEngine: the Import and ExportObject kinds the engine answers itself.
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

// A 4-byte integer: no buffer stores 4 (0); a buffer below 4 bytes stores 4 and answers -101.
int32_t PutInt32(int32_t value, void* aData, int32_t& aDataSize) {
  // Only the needed size is answered here; on success below, aDataSize keeps whatever room the
  // caller gave, so a caller passing 8 still reads 8 back.
  if (!aData) {
    aDataSize = 4;
    return 0;
  }
  if (aDataSize < 4) {
    aDataSize = 4;
    return kErrBadArgs;
  }
  // The four bytes are copied in the host's byte order.
  std::memcpy(aData, &value, 4);
  return 0;
}

// The size protocol: the needed size stored; no buffer answers 0, too small -101, else the bytes copied.
int32_t PutBytes(const void* bytes, int32_t needed, void* aData, int32_t& aDataSize) {
  // The same variable brings the caller's room in and takes the needed size out, so the room is
  // saved before it is overwritten. Example: room 4, needed 6 gives aDataSize 6 and -101, and a
  // second call with 6 bytes succeeds.
  const int32_t room = aDataSize;
  aDataSize = needed;
  if (!aData) return 0;
  if (room < needed) return kErrBadArgs;
  // A needed size of 0 copies nothing and still answers 0.
  if (needed > 0) std::memcpy(aData, bytes, static_cast<std::size_t>(needed));
  return 0;
}

}  // namespace

// Shared body of the three cache-only imports: the buffer must hold 1 to 8192 bytes before
// anything is loaded. Kind 11 reloads a correspondent's certificate through
// UpdateCertCashByBuffer, kind 12 loads a CA certificate, and any other kind loads the own
// certificate. Failures are reported under the public operation's name.
int32_t TMPro2xCryptoEngine::BufferCashOnly(std::u16string_view operation, int32_t kind, const void* aData,
                                            int32_t aDataSize) {
  try {
    if (!aData || aDataSize < 1 || aDataSize > 8192) return kErrBadArgs;
    if (kind == 11) return UpdateCertCashByBuffer(aData, aDataSize);
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const int32_t rc =
        kind == 12 ? dll->LoadCACertificate(aData, aDataSize) : dll->LoadSelfCertificate(aData, aDataSize);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(operation);
  }
}

// Each wrapper ignores its first argument and passes only its own name and the kind that picks the
// library call.
int32_t TMPro2xCryptoEngine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  return BufferCashOnly(u"IncludePKBufferCashOnly", 11, aData, aDataSize);
}
int32_t TMPro2xCryptoEngine::IncludeCAKeyBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  return BufferCashOnly(u"IncludeCAKeyBufferCashOnly", 12, aData, aDataSize);
}
int32_t TMPro2xCryptoEngine::IncludeSelfPKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  return BufferCashOnly(u"IncludeSelfPKBufferCashOnly", 13, aData, aDataSize);
}

// Only flags 0 stores the callback, and a null aData stores a null one; every other flags value is
// accepted and changes nothing.
int32_t TMPro2xCryptoEngine::SetCallBackFunction(int32_t aFlags, const void* aData) {
  if (aFlags == 0) FPassReqExFunc = reinterpret_cast<eng::TPassRequestExFunc>(const_cast<void*>(aData));
  return 0;
}

// The library's answer is returned as it stands, without its detail errors being reported.
int32_t TMPro2xCryptoEngine::ImportNeedThreadFlag(bool value) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    return dll->ImportNeedThreadFlag(value);
  } catch (...) {
    return Failure(u"ImportNeedThreadFlag");
  }
}

int32_t TMPro2xCryptoEngine::DeleteSelfKey(int32_t, const void* aData, int32_t aDataSize) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The delete-key request callback and the caller's data are handed to the library together
    // with the key timeout.
    const int32_t rc = dll->DeleteSelfKey(GetKeyTimeOut(), FDelKeyRequestFunc, aData, aDataSize);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"DeleteSelfKey");
  }
}

// aParamData is read as a UTF-16 UID. The certificate is fetched even for a size query, since the
// needed size is its length; when the fetch fails, aDataSize is left untouched.
int32_t TMPro2xCryptoEngine::ExportOpenKey(int32_t, const void* aParamData, void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::vector<uint8_t> cert;
    const int32_t rc =
        dll->GetCertificateByUID(GetKeyTimeOut(), static_cast<const char16_t*>(aParamData), cert);
    if (rc != 0) {
      ReportDetailErrors(*dll);
      return rc;
    }
    return PutBytes(cert.data(), static_cast<int32_t>(cert.size()), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportOpenKey");
  }
}

// Both support flags answer 1 through the 4-byte protocol.
int32_t TMPro2xCryptoEngine::ExportRG_WO_dir_support(int32_t, void* aData, int32_t& aDataSize) {
  return PutInt32(1, aData, aDataSize);
}
int32_t TMPro2xCryptoEngine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  return PutInt32(1, aData, aDataSize);
}

int32_t TMPro2xCryptoEngine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // Writing 0 first settles the size query and the too-small buffer before the library is asked
    // anything. Only with a buffer is the loaded check made, and then 1 overwrites the 0.
    if (int32_t rc = PutInt32(0, aData, aDataSize)) return rc;
    if (aData && dll->CheckSelfCertificateLoaded()) PutInt32(1, aData, aDataSize);
    return 0;
  } catch (...) {
    return Failure(u"ExportSelfOpenKeyPresenFlag");
  }
}

// Text up to the first zero byte, or the whole buffer if there is none, decides the kind. A PEM
// request goes straight to the request report. Anything else is tried as a certificate first and
// then as a request, so a double failure returns the request's code.
int32_t TMPro2xCryptoEngine::ReportOfBytes(TMProDLL& dll, const void* bytes, int32_t size,
                                           std::u16string& report) {
  const std::string_view text(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  const int32_t mode = GetReportMode();
  if (IsRequestPEM(text.substr(0, text.find('\0'))))
    return dll.GetFixedRequestReport(bytes, size, report, mode);
  if (dll.GetFixedCertificateReport(bytes, size, report, mode) == 0) return 0;
  return dll.GetFixedRequestReport(bytes, size, report, mode);
}

int32_t TMPro2xCryptoEngine::WriteReportOfBytes(TMProDLL& dll, const void* bytes, int32_t size,
                                                char16_t* Report) {
  std::u16string report;
  const int32_t rc = ReportOfBytes(dll, bytes, size, report);
  if (rc != 0) {
    ReportDetailErrors(dll);
    return rc;
  }
  // The copy is bounded by the engine's largest report size.
  MoveSafe(report.c_str(), Report, GetMaxReportSize());
  // An empty report still leaves Report as an empty string.
  if (report.empty()) Report[0] = u'\0';
  return 0;
}

int32_t TMPro2xCryptoEngine::GetReportByFile(const char16_t* aFilename, char16_t* Report) {
  try {
    if (!Report || !aFilename) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The buffer has one byte more than the limit. size carries the limit in, and, since it is
    // then passed on as the length, it carries out the bytes read.
    std::vector<uint8_t> buffer(16384);
    int32_t size = 16383;  // a file of 16384 bytes or more is refused
    if (!fnd::LoadFileToBuffer(ExpandRootPath(aFilename), buffer.data(), size)) return kErrFileIO;
    return WriteReportOfBytes(*dll, buffer.data(), size, Report);
  } catch (...) {
    return Failure(u"GetReportByFile");
  }
}

int32_t TMPro2xCryptoEngine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  try {
    if (!Report) return kErrBadArgs;
    TPublicKeyBlock block;
    // The transfer is decoded into a key block before the library is reached; its bytes then take
    // the same certificate-or-request route as a file.
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    return WriteReportOfBytes(*dll, block.Data.data(), static_cast<int32_t>(block.Data.size()), Report);
  } catch (...) {
    return Failure(u"GetReportByTransfer");
  }
}

int32_t TMPro2xCryptoEngine::GetReport(const char16_t* UID, char16_t* Report) {
  try {
    if (!Report) return kErrBadArgs;
    if (!UID || !*UID) {
      // The pending request beside the current certificate.
      const std::u16string current = ExpandRootPath(Param(kPrmCurrentCert));
      // cut walks back to just past the last delimiter. Example: "C:\Keys\self.cer" leaves
      // "C:\Keys\", so the pending file is "C:\Keys\Tmp_cert.pem". With no delimiter, cut is 0 and
      // the bare name is used.
      std::size_t cut = current.size();
      while (cut > 0 && !plat::IsPathDelimiter(current[cut - 1])) --cut;
      const std::u16string pending = current.substr(0, cut) + u"Tmp_cert.pem";
      if (!plat::FileExists(pending)) return kErrNoRemoteGenPath;
      return GetReportByFile(pending.c_str(), Report);
    }
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::vector<uint8_t> cert;
    std::u16string report;
    // A certificate taken by UID gets only the certificate report; no fallback to a request report
    // is tried here.
    int32_t rc = dll->GetCertificateByUID(GetKeyTimeOut(), UID, cert);
    if (rc == 0)
      rc = dll->GetFixedCertificateReport(cert.data(), static_cast<int32_t>(cert.size()), report,
                                          GetReportMode());
    if (rc != 0) {
      ReportDetailErrors(*dll);
      return rc;
    }
    MoveSafe(report.c_str(), Report, GetMaxReportSize());
    if (report.empty()) Report[0] = u'\0';
    return 0;
  } catch (...) {
    return Failure(u"GetReport");
  }
}

int32_t TMPro2xCryptoEngine::KeyText(std::u16string_view operation, bool report, const void* aParamData,
                                     int32_t aParamDataSize, void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const std::string_view bytes(static_cast<const char*>(aParamData),
                                 static_cast<std::size_t>(aParamDataSize));
    const int32_t mode = GetReportMode();
    std::u16string text;
    // report picks the report form and otherwise the plain text form; the request call is shared
    // by the PEM path and the certificate fallback.
    auto request = [&] {
      return report ? dll->GetFixedRequestReport(aParamData, aParamDataSize, text, mode)
                    : dll->GetFixedRequestText(aParamData, aParamDataSize, text);
    };
    int32_t rc = 0;
    if (IsRequestPEM(bytes.substr(0, bytes.find('\0')))) {
      rc = request();
    } else {
      rc = report ? dll->GetFixedCertificateReport(aParamData, aParamDataSize, text, mode)
                  : dll->GetFixedCertificateText(aParamData, aParamDataSize, text);
      if (rc != 0) rc = request();
    }
    if (rc != 0) {
      ReportDetailErrors(*dll);
      return rc;
    }
    // The size is in bytes, two per UTF-16 character, with no terminator counted. Example: a
    // 100-character text needs 200 bytes.
    return PutBytes(text.data(), static_cast<int32_t>(text.size() * 2), aData, aDataSize);
  } catch (...) {
    return Failure(operation);
  }
}

int32_t TMPro2xCryptoEngine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                     void* aData, int32_t& aDataSize) {
  return KeyText(u"ExportKeyReportByBuffer", true, aParamData, aParamDataSize, aData, aDataSize);
}
int32_t TMPro2xCryptoEngine::ExportKeyTextByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                   void* aData, int32_t& aDataSize) {
  return KeyText(u"ExportKeyTextByBuffer", false, aParamData, aParamDataSize, aData, aDataSize);
}

int32_t TMPro2xCryptoEngine::ExportCheckedUID(int32_t, void* aData, int32_t& aDataSize) {
  try {
    if (LogOn()) LogLine("ExportCheckedUID: Start");
    // The needed size is the largest UID in bytes. A size query answers it with 0, and a smaller
    // buffer answers it with -101.
    constexpr int32_t kNeeded = magnacsp::GetMaxUIDLength * 2;
    int32_t rc = 0;
    if (!aData || aDataSize < kNeeded) {
      rc = aData ? kErrBadArgs : 0;
      aDataSize = kNeeded;
    } else {
      TMProDLL* dll = nullptr;
      rc = GetCryptoAPI(dll);
      if (rc == 0) {
        if (LogOn()) LogLine("ExportCheckedUID: beg-FCryptoAPI.GetCheckedUID");
        // The room is the caller's, in whole characters.
        rc = dll->GetCheckedUID(GetKeyTimeOut(), static_cast<char16_t*>(aData), aDataSize / 2);
        if (LogOn()) LogLine("ExportCheckedUID: end-FCryptoAPI.GetCheckedUID");
        if (rc == 0) {
          // On success the size becomes the UID's length in bytes without its terminator. Example:
          // a 10-character UID sets aDataSize to 20.
          aDataSize =
              static_cast<int32_t>(std::char_traits<char16_t>::length(static_cast<char16_t*>(aData)) * 2);
        } else {
          ReportDetailErrors(*dll);
        }
      }
    }
    if (LogOn()) LogLine("ExportCheckedUID: Finish");
    return rc;
  } catch (...) {
    return Failure(u"ExportCheckedUID");
  }
}

// Flags 1 checks the private folder. Flags 2 checks the new-keys path, or the private folder when
// that path is blank. The answer drops to "0" unless the path starts, in any letter case, with one
// of the token prefixes; every other flags value answers "0;1".
int32_t TMPro2xCryptoEngine::ExportCheckDeviceList(int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    // Both answers are literals: their terminating zero is copied with them.
    std::u16string_view text = u"0;1";
    std::u16string path;
    if (aFlags == 1) path = Param(kPrmPrivateDir);
    if (aFlags == 2) {
      path = Param(kPrmNewKeysPath);
      if (path.find_first_not_of(u" \t\r\n") == std::u16string::npos) path = Param(kPrmPrivateDir);
    }
    if (aFlags == 1 || aFlags == 2) {
      const std::u16string upper = plat::UpperCase(path);
      bool token = false;
      for (std::u16string_view prefix :
           {u"PKCS11:\\ETPKCS11G", u"PKCS11:\\JCPKCS11", u"PKCS11:\\RTPKCS11ECP"})
        token = token || upper.rfind(prefix, 0) == 0;
      if (!token) text = u"0";
    }
    if (!aData) {
      // 8 bytes is the longer answer: "0;1" with its terminator is four characters of two bytes
      // each. "0" needs only 4.
      aDataSize = 8;
      return 0;
    }
    return PutBytes(text.data(), static_cast<int32_t>((text.size() + 1) * 2), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCheckDeviceList");
  }
}

int32_t TMPro2xCryptoEngine::ExportUIDByFile(const void* aParamData, int32_t aParamDataSize, int32_t,
                                             void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const auto* name = static_cast<const char16_t*>(aParamData);
    // Here aParamDataSize counts characters, not bytes, and the name ends at the first zero
    // character if one comes before that count.
    std::u16string file(name, static_cast<std::size_t>(aParamDataSize));
    file.resize(std::min(file.find(u'\0'), file.size()));
    std::u16string uid;
    if (int32_t rc = CertFileUID(file, uid)) return rc;
    // Needed size and room are counted in characters, terminator included, while twice that many
    // bytes are copied. Example: UID "AB" needs 3 and copies 6 bytes.
    const int32_t needed = static_cast<int32_t>(uid.size() + 1);
    const int32_t room = aDataSize;
    aDataSize = needed;
    if (!aData) return 0;
    if (room < needed) return kErrBadArgs;
    std::memcpy(aData, uid.c_str(), static_cast<std::size_t>(needed) * 2);
    return 0;
  } catch (...) {
    return Failure(u"ExportUIDByFile");
  }
}

int32_t TMPro2xCryptoEngine::ExportDecryptedData(const void* aParamData, int32_t aParamDataSize,
                                                 int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize < 1) return kErrBadArgs;
    const int32_t room = aDataSize;
    // The size query answers the input's size before the flags are checked, so it succeeds
    // whatever aFlags holds; a real call needs flags 100.
    aDataSize = aParamDataSize;
    if (!aData) return 0;
    if (room < aParamDataSize || aFlags != 100) return kErrBadArgs;
    // memmove copies the data into the caller's buffer, where it is then decoded in place with an
    // empty UID.
    std::memmove(aData, aParamData, static_cast<std::size_t>(aParamDataSize));
    char16_t uid[1] = {};
    return DecodeData(aData, aDataSize, uid);
  } catch (...) {
    return Failure(u"ExportDecryptedData");
  }
}

int32_t TMPro2xCryptoEngine::CheckSignAlgCompatible(const std::u16string& EngineName,
                                                    const std::u16string& UID, bool& bCompatible) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The library's answer is returned without its detail errors being reported.
    return dll->CheckSignAlgCompatible(GetKeyTimeOut(), EngineName, UID, bCompatible);
  } catch (...) {
    return Failure(u"CheckSignAlgCompatible");
  }
}

int32_t TMPro2xCryptoEngine::GetTokenID(std::string& sID) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The token identifier comes straight from the library, and its code is returned as it stands.
    return dll->GetTokenID(sID);
  } catch (...) {
    return Failure(u"GetTokenID");
  }
}

namespace {

// An 8-bit text with its terminating zero; the needed size is its length + 1.
int32_t PutText(const std::string& text, void* aData, int32_t& aDataSize) {
  return PutBytes(text.c_str(), static_cast<int32_t>(text.size() + 1), aData, aDataSize);
}

}  // namespace

int32_t TMPro2xCryptoEngine::ExportTokensInfo(int32_t, const void*, int32_t, int32_t, void* aData,
                                              int32_t& aDataSize) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The size query answers a fixed 2048 without asking the library. A real text longer than 2047
    // characters still gets -101 and its exact size through PutText.
    if (!aData) {
      aDataSize = 2048;
      return 0;
    }
    std::string text;
    int32_t code = 0;
    // Only the call's return code is checked; the code it fills in is not used.
    if (int32_t rc = dll->GetTokensInfo(text, code, std::string())) return rc;
    return PutText(text, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportTokensInfo");
  }
}

int32_t TMPro2xCryptoEngine::ExportKeyDeviceInfo(int32_t, const void*, int32_t, int32_t, void* aData,
                                                 int32_t& aDataSize) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // Same fixed 2048 guess as the tokens info; the real size is only known once the library has
    // answered.
    if (!aData) {
      aDataSize = 2048;
      return 0;
    }
    std::string text;
    int32_t code = 0;
    if (int32_t rc = dll->GetKeyDeviceInfo(text, code)) return rc;
    return PutText(text, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportKeyDeviceInfo");
  }
}

int32_t TMPro2xCryptoEngine::ExportSecKeyPath(int32_t, const void*, int32_t, int32_t, void* aData,
                                              int32_t& aDataSize) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // Unlike the two device exports, the size query here asks the library and answers the path's
    // exact length + 1.
    std::string path;
    if (int32_t rc = dll->GetSecKeyPath(GetKeyTimeOut(), path)) return rc;
    return PutText(path, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSecKeyPath");
  }
}

int32_t TMPro2xCryptoEngine::ExportKeyGenParams(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                int32_t, void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll, true)) return rc;
    if (!aData) {
      aDataSize = 2048;
      return 0;
    }
    std::string text;
    if (int32_t rc = dll->GetCertKeyGenParams(aParamData, aParamDataSize, FParamNames, text)) return rc;
    if (int32_t rc = PutText(text, aData, aDataSize)) return rc;
    // After a success the size loses its terminator. Example: "abc" answers 4 with -101 when the
    // buffer is too small, but 3 once it is written.
    aDataSize = static_cast<int32_t>(text.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportKeyGenParams");
  }
}

}  // namespace magnacsp
