// Reports of certificates and requests: the fixed report built from the library's view (lines of a key,
// "=", a value and CR LF), or in report mode 1 the certificate helpers' report; the library's whole
// texts; the certificate-request match; and the subject turned back into key-generation parameters.
#include <cstring>

#include "KtGenUtil.h"
#include "crtinfo.h"
#include "mpro_dll.h"
#include "mpro_keygen_tables.h"

namespace magnacsp {

namespace {

// The last-error code on which NameLines skips an attribute rather than failing.
constexpr int32_t kParamAbsent = 207;
const char kCRLF[] = "\r\n";

struct TNameRow {
  const char* Key;
  const char* Oid;
};
// Report keys and the attribute OIDs looked up for them; the row order sets the order of the
// report's lines.
constexpr TNameRow kNameRows[] = {
    {"CN", "2.5.4.3"},
    {"C", "2.5.4.6"},
    {"S", "2.5.4.8"},
    {"L", "2.5.4.7"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"E", "1.2.840.113549.1.9.1"},
    {"T", "2.5.4.12"},
    {"INN", "1.2.643.3.131.1.1"},
    {"OGRN", "1.2.643.100.1"},
    {"OGRNIP", "1.2.643.100.5"},
    {"SNILS", "1.2.643.100.3"},
    {"SNAME", "2.5.4.4"},
    {"GN", "2.5.4.42"},
    {"ST", "2.5.4.9"},
};

struct TKeyGenRow {
  const char* Oid;
  std::size_t Index;  // in the engine's parameter names
};
// Maps a subject OID to the position of its name in ParamNames for GetCertKeyGenParams; an OID
// absent here gives no line.
constexpr TKeyGenRow kKeyGenRows[] = {
    {"2.5.4.6", 10},
    {"2.5.4.8", 11},
    {"2.5.4.7", 12},
    {"2.5.4.10", 13},
    {"2.5.4.11", 14},
    {"2.5.4.3", 15},
    {"1.2.840.113549.1.9.1", 16},
    {"2.5.4.12", 23},
    {"1.2.643.100.1", 29},
    {"1.2.643.100.3", 30},
    {"1.2.643.3.131.1.1", 31},
    {"1.2.643.100.5", 32},
};

}  // namespace

// The library's date "DD.MM.YYYY HH:MM:SS" with "-" for "."; years before 2080 (or no year) lose the
// century digits.
std::string ReportDateText(const char* text) {
  std::string date = text ? text : "";
  for (char& c : date)
    if (c == '.') c = '-';
  // year stays -1 for texts shorter than 10 characters, and it becomes -1 at the first non-digit
  // among characters 6 to 9.
  int32_t year = -1;
  if (date.size() >= 10) {
    year = 0;
    for (std::size_t i = 6; i < 10 && year >= 0; ++i)
      year = date[i] >= '0' && date[i] <= '9' ? year * 10 + (date[i] - '0') : -1;
  }
  // Example: "25.12.2024 10:00:00" becomes "25-12-2024 10:00:00" with year 2024, then "25-12-24
  // 10:00:00"; "25.12.2091 ..." keeps all four year digits. Texts shorter than 8 characters are
  // left whole.
  if (year < 2080 && date.size() >= 8) date.erase(6, 2);
  return date;
}

// Makes one left-to-right pass into a new string, and replaced text is not searched again, so
// replacing "\n" with "\r\n" does not repeat itself.
static void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0, at;
  while ((at = text.find(from, start)) != std::string::npos) {
    result.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  result.append(text, start, std::string::npos);
  text.swap(result);
}

// "PKeyAlg=" from the first line, then the key dump as the "PKey=" block.
void AddPublicKeyLines(const char* publicKey, std::string& report) {
  const std::string text = publicKey ? publicKey : "";
  static const std::string kLabel = "Public Key Algorithm: ";
  const std::size_t feed = text.find('\n');
  const std::size_t label = text.find(kLabel);
  // The algorithm line is taken only when the label lies on the first line.
  if (label != std::string::npos && (feed == std::string::npos || label < feed)) {
    const std::size_t from = label + kLabel.size();
    std::string name = text.substr(from, feed == std::string::npos ? std::string::npos : feed - from);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    report += "PKeyAlg=" + name + kCRLF;
  }
  // Everything after the first line feed is the key dump; a text with no line feed is taken whole.
  std::string key = feed == std::string::npos ? text : text.substr(feed + 1);
  ReplaceAll(key, "        ", "");
  key = Trim(key);
  // The two steps give CR LF everywhere: "a\r\nb\nc" becomes "a\nb\nc", then "a\r\nb\r\nc".
  ReplaceAll(key, "\r\n", "\n");
  ReplaceAll(key, "\n", "\r\n");
  report += std::string("PKey=") + kCRLF + key + kCRLF + kCRLF;
}

namespace {

// Frees the library's certificate info on each return path, but only while the library is bound.
struct TCertRecord {
  mpro::TCertificateInfo Info{};
  ~TCertRecord() {
    if (MPro().MProAllFunctionInited) MPro().FFreeCertificateInfo(&Info);
  }
};
struct TRequestRecord {
  mpro::TRequestInfo Info{};
  ~TRequestRecord() {
    if (MPro().MProAllFunctionInited) MPro().FFreeRequestInfo(&Info);
  }
};

// A buffer or text of the library's, released on every path.
struct TLibraryBuffer {
  // Filled by the library through the out-parameters of its calls; freed only when non-null.
  void* Data = nullptr;
  int32_t Length = 0;
  ~TLibraryBuffer() {
    if (Data) MPro().FFreeBuffer(Data);
  }
};

}  // namespace

int32_t TMProDLL::NameLines(void* Context, bool Request, int32_t Param, const char* Prefix,
                            std::string& Report) {
  TMProBinding& b = MPro();
  TLibraryBuffer name;
  // The name comes back as a library buffer, and its attributes are then read one OID at a time.
  int32_t code = Request ? b.FMP_GetRequestContextParam(Context, Param, &name.Data, &name.Length)
                         : b.FMP_GetCertificateContextParam(Context, Param, &name.Data, &name.Length);
  if (code != 0) return code;
  // Lines are gathered separately and appended only on success, so a failure leaves Report
  // untouched by this call.
  std::string lines;
  for (const TNameRow& row : kNameRows) {
    TLibraryBuffer value;
    value.Data = b.FGetX509NameAttribute(name.Data, name.Length, row.Oid);
    if (!value.Data) {
      code = b.FGetMessageProLastError();
      if (code == kParamAbsent) continue;
      // A null value while the last error is 0 still counts as a failure and is reported as
      // kErrException.
      return code != 0 ? code : kErrException;
    }
    const char* text = static_cast<const char*>(value.Data);
    // Attributes with an empty value give no line; with Prefix "I" the issuer's common name
    // appears as "ICN=...".
    if (*text) lines += std::string(Prefix) + row.Key + "=" + text + kCRLF;
  }
  Report += lines;
  return 0;
}

namespace {
// The signing-tool line of a context parameter; failures leave no line.
void SignToolLine(void* context, bool request, int32_t param, const char* prefix, std::string& report) {
  TMProBinding& b = MPro();
  TLibraryBuffer value;
  const int32_t code = request ? b.FMP_GetRequestContextParam(context, param, &value.Data, &value.Length)
                               : b.FMP_GetCertificateContextParam(context, param, &value.Data, &value.Length);
  if (code != 0 || !value.Data || value.Length <= 0) return;
  // The value need not end in a zero within Length, so its length is bounded by Length.
  const std::string text(
      static_cast<const char*>(value.Data),
      strnlen(static_cast<const char*>(value.Data), static_cast<std::size_t>(value.Length)));
  if (!text.empty()) report += std::string(prefix) + "STOOL=" + text + kCRLF;
}

int32_t IntelGetReportByBuffer(const void* pBuffer, int32_t iSize, bool bCert, std::u16string& ReportStr) {
  crt::TBytes bytes;
  // The certificate helpers work on their own byte container, so the buffer is copied into it
  // first.
  crt::BufferToBytes(pBuffer, iSize, bytes);
  int32_t result;
  if (bCert) {
    result = crt::IntelGetReportByCert(bytes, ReportStr);
    LogLine("IntelGetReportByBuffer - IntelGetReportByCert Result=" + std::to_string(result));
  } else {
    result = crt::IntelGetReportByReq(bytes, ReportStr);
    LogLine("IntelGetReportByBuffer - IntelGetReportByReq Result=" + std::to_string(result));
  }
  return result;
}
}  // namespace

int32_t TMProDLL::GetFixedCertificateReport(const void* Cert, int32_t Ln, std::u16string& Report,
                                            int32_t Mode) {
  Report.clear();
  // Report mode 1 goes around the library's view completely; the helpers' code is returned as it
  // stands.
  if (Mode == 1) return IntelGetReportByBuffer(Cert, Ln, true, Report);
  TMProBinding& b = MPro();
  TCertRecord record;
  int32_t code = GetCertInfoBufferEX(Cert, Ln, record.Info);
  if (code != 0) return code;
  // The serial line comes first and stays even when no context can be opened; Report then holds
  // only that line, and the library's last error is returned.
  std::string text = std::string("SN=") + (record.Info.SerialNumber ? record.Info.SerialNumber : "") + kCRLF;
  b.FClearLastTokenError();
  void* context = b.FMP_GetCertificateContext(mpro::kSourceBuffer, Cert, Ln);
  if (!context) {
    Report = FromUtf8(text);
    return b.FGetMessageProLastError();
  }
  // The try keeps an exception from skipping the context release below.
  try {
    code = NameLines(context, false, mpro::kCertSubjectName, "", text);
    if (code == 0) code = NameLines(context, false, mpro::kCertIssuerName, "I", text);
    // Signing-tool lines follow only when both the subject and the issuer names were read.
    if (code == 0) {
      SignToolLine(context, false, mpro::kCertSubjectSignTool, "", text);
      SignToolLine(context, false, mpro::kCertIssuerSignTool, "I", text);
    }
  } catch (...) {
    code = kErrException;
  }
  b.FMP_FreeCertificateContext(context);
  // Dates, public key and signature are added only on success; otherwise Report still gets the
  // lines built so far, together with the failing code.
  if (code == 0) {
    text += "NotBefore=" + ReportDateText(record.Info.NotBefore) + " (GMT)" + kCRLF;
    text += "NotAfter=" + ReportDateText(record.Info.NotAfter) + " (GMT)" + kCRLF;
    AddPublicKeyLines(record.Info.PublicKey, text);
    // The signature text is appended without a trailing CR LF.
    if (record.Info.Signature) text += std::string("CertSign=") + kCRLF + record.Info.Signature;
  }
  Report = FromUtf8(text);
  return code;
}

int32_t TMProDLL::GetFixedRequestReport(const void* Req, int32_t Ln, std::u16string& Report, int32_t Mode) {
  Report.clear();
  if (Mode == 1) return IntelGetReportByBuffer(Req, Ln, false, Report);
  TMProBinding& b = MPro();
  int32_t code = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  // The token error is cleared only when the library is bound, and a thread-data failure returns
  // before the parameters are checked.
  if (!InitializeThreadData(code)) return code;
  if (!Req || Ln <= 0) return kErrBadParameters;
  TRequestRecord record;
  code = b.FGetRequestInfoBuffer(Req, Ln, &record.Info);
  if (code != 0) return code;
  void* context = b.FMP_GetRequestContext(mpro::kSourceBuffer, Req, Ln);
  if (!context) return b.FGetMessageProLastError();
  std::string text;
  try {
    code = NameLines(context, true, mpro::kRequestSubjectName, "", text);
    if (code == 0) SignToolLine(context, true, mpro::kRequestSubjectSignTool, "", text);
  } catch (...) {
    code = kErrException;
  }
  b.FMP_FreeRequestContext(context);
  // A request report has no serial, dates or issuer: only subject lines, the signing tool and the
  // public key.
  if (code == 0) AddPublicKeyLines(record.Info.PublicKey, text);
  Report = FromUtf8(text);
  return code;
}

int32_t TMProDLL::GetFixedCertificateText(const void* Cert, int32_t Ln, std::u16string& Report) {
  Report.clear();
  TCertRecord record;
  const int32_t code = GetCertInfoBufferEX(Cert, Ln, record.Info);
  // Text is the library's whole readable form of the certificate; on failure Report stays empty.
  if (code == 0 && record.Info.Text) Report = FromUtf8(record.Info.Text);
  return code;
}

int32_t TMProDLL::GetFixedRequestText(const void* Req, int32_t Ln, std::u16string& Report) {
  Report.clear();
  TMProBinding& b = MPro();
  int32_t code = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  if (!Req || Ln <= 0) return kErrBadParameters;
  TRequestRecord record;
  code = b.FGetRequestInfoBuffer(Req, Ln, &record.Info);
  if (code == 0 && record.Info.Text) Report = FromUtf8(record.Info.Text);
  return code;
}

int32_t TMProDLL::CertificateAndRequestMatchBuffer(const void* Cert, int32_t CertLen, const void* Req,
                                                   int32_t ReqLen, int32_t& aMatchResult) {
  aMatchResult = 0;
  TMProBinding& b = MPro();
  int32_t code = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  // A nonzero answer means the pair matches. On zero the library's last error is returned and
  // aMatchResult stays 0, so a mismatch with no last error gives 0 and 0.
  if (b.FCertAndRequestMatchBuffer(Cert, CertLen, Req, ReqLen) != 0) {
    aMatchResult = -1;  // a Boolean of the host: all bits set
    return 0;
  }
  return b.FGetMessageProLastError();
}

int32_t TMProDLL::GetCertKeyGenParams(const void* CertBuf, int32_t CertLen,
                                      const std::vector<std::u16string>& ParamNames, std::string& sInfo) {
  TMProBinding& b = MPro();
  int32_t code = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  void* context = b.FMP_GetCertificateContext(mpro::kSourceBuffer, CertBuf, CertLen);
  if (!context) return b.FGetMessageProLastError();
  std::string info;
  try {
    TLibraryBuffer name;
    code = b.FMP_GetCertificateContextParam(context, mpro::kCertSubjectName, &name.Data, &name.Length);
    // The count is read before the last error is checked, so with an error pending no attribute is
    // read.
    const int32_t count = code == 0 ? b.FGetX509NameAttributeNumber(name.Data, name.Length) : 0;
    if (code == 0) code = b.FGetMessageProLastError();
    // Attributes are read by index; the first failure ends the loop, and the lines gathered so far
    // are kept in info.
    for (int32_t i = 0; code == 0 && i < count; ++i) {
      TLibraryBuffer oid, value;
      oid.Data = b.FGetX509NameAttributeOID(name.Data, name.Length, i);
      // The value is fetched only once its OID was found. If either is missing the loop ends with
      // the last error, or with kErrException when that error is 0.
      if (oid.Data) value.Data = b.FGetX509NameAttributeValue(name.Data, name.Length, i);
      if (!oid.Data || !value.Data) {
        code = b.FGetMessageProLastError();
        if (code == 0) code = kErrException;
        break;
      }
      const std::string oidText = static_cast<const char*>(oid.Data);
      std::string valueText = static_cast<const char*>(value.Data);
      for (const TKeyGenRow& row : kKeyGenRows) {
        // Rows whose index lies beyond ParamNames give no line.
        if (oidText != row.Oid || row.Index >= ParamNames.size()) continue;
        // For the common name, when IsUIDTypeSN is false, the value becomes RemoveTimeStamp's
        // result with TimeStampNow appended.
        if (oidText == "2.5.4.3" && !IsUIDTypeSN())
          valueText = ToUtf8(fnd::RemoveTimeStamp(FromUtf8(valueText)) + TimeStampNow());
        info += ToUtf8(ParamNames[row.Index]) + "=" + valueText + kCRLF;
      }
    }
  } catch (...) {
    code = kErrException;
  }
  b.FMP_FreeCertificateContext(context);
  // sInfo receives the lines built so far, even when code reports a failure.
  sInfo = info;
  return code;
}

}  // namespace magnacsp
