// Reports of certificates and requests: the fixed report's lines and date rule, report mode 1 through
// the certificate helpers, the whole texts, the certificate-request match, and the subject turned back
// into key-generation parameters.
#include "crtinfo.h"
#include "ops_fixture.h"

namespace {

using mgtest::SharedPki;

// A fixed wall clock, installed only around the key-generation test so the rewritten common name
// is predictable.
plat::DateTime ClockNow() { return plat::DateTime{2026, 6, 1, 12, 0, 0, 0, 1}; }
// Only the current-time slot is filled; the other hooks stay null.
const plat::ClockHooks kClock{nullptr, nullptr, ClockNow, nullptr};

// The line of a report that begins with the key and "=", without its CR LF; "(none)" when absent.
std::string Line(const std::u16string& report, const std::string& key) {
  // Prepending CR LF lets the first line match like the others. For "SN=1\r\nCN=X\r\n" and key CN,
  // at is 6, the value starts at 11, the next CR LF is at 12, and the result is "X". A missing
  // final CR LF takes the rest of the text.
  const std::string text = "\r\n" + kittest::U8(report);
  const std::size_t at = text.find("\r\n" + key + "=");
  if (at == std::string::npos) return "(none)";
  const std::size_t end = text.find("\r\n", at + 2);
  return text.substr(at + 2 + key.size() + 1, end - at - 2 - key.size() - 1);
}

class Report : public mgtest::OpsTest {
 protected:
  static int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }
  // A request made by the wrapper in memory.
  std::string MakeRequest(magnacsp::TMProDLL& wrapper, const std::u16string& commonName) const {
    magnacsp::TMProKeyGenParams p;
    p.NewKeysPath = Dir(u"req-key");
    p.CommonName = commonName;
    p.Organization = u"Bank client";
    p.SetSubjectSignTool = 1;
    // Size goes in as the buffer's room of 8192 bytes and comes back as the request's length, and
    // the buffer is then cut to that length. A non-positive size gives an empty result.
    std::string buffer(8192, '\0');
    int32_t size = Len(buffer);
    std::u16string newUID;
    EXPECT_EQ(wrapper.GenerateNewSEKBuffer(Timeout(), p, buffer.data(), size, true, newUID), 0);
    buffer.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return buffer;
  }
};

TEST_F(Report, DateRule) {
  struct Row {
    const char* date;
    std::string shown;
  } rows[] = {
      {"01.06.2049 10:00:00", "01-06-49 10:00:00"},   {"01.06.2079 10:00:00", "01-06-79 10:00:00"},
      {"01.06.2080 10:00:00", "01-06-2080 10:00:00"}, {"01.06.2085 10:00:00", "01-06-2085 10:00:00"},
      {"01.06.20x9 10:00:00", "01-06-x9 10:00:00"},
  };
  // Years before 2080 are shortened to two digits and later ones are kept whole. A year containing
  // a non-digit keeps its last two characters, and dots become dashes.
  for (const Row& row : rows) EXPECT_EQ(magnacsp::ReportDateText(row.date), row.shown) << row.date;
  std::string text;
  // Each remaining line loses its leading blanks and ends with CR LF, and the block ends with an
  // empty line.
  magnacsp::AddPublicKeyLines("        30 82\n        01 0a", text);
  EXPECT_EQ(text, "PKey=\r\n01 0a\r\n\r\n");  // no label: the first line is the label's place
  text.clear();
  // A leading "Public Key Algorithm:" line becomes the PKeyAlg line instead of being dropped.
  magnacsp::AddPublicKeyLines("Public Key Algorithm: ECR3410-CP\n        04 40\n        aa bb", text);
  EXPECT_EQ(text, "PKeyAlg=ECR3410-CP\r\nPKey=\r\n04 40\r\naa bb\r\n\r\n");
}

TEST_F(Report, FixedCertificateReport) {
  auto wrapper = Make(Params());
  // The names give the year each validity ends, and the NotAfter checks below rely on those years
  // falling on either side of the 2080 rule.
  const mptest::Cert until2049 = mptest::MakeCert("Long Term", 0x2049, &SharedPki().ca, -1, 8200);
  const mptest::Cert until2085 = mptest::MakeCert("Very Long Term", 0x2085, &SharedPki().ca, -1, 21350);
  std::u16string report;
  ASSERT_EQ(wrapper->GetFixedCertificateReport(until2049.der.data(), Len(until2049.der), report, 0), 0);
  // The report starts with the serial, subject and issuer common names. Serial 0x2049 prints as
  // its hex digits.
  EXPECT_EQ(kittest::U8(report).rfind("SN=2049\r\nCN=Long Term\r\nICN=Test CA\r\n", 0), 0u)
      << kittest::U8(report);
  const std::string notAfter = Line(report, "NotAfter");
  // Only the shape is checked, because the exact end time depends on when the certificate was
  // made. Offset 5 lies just past dd-mm.
  EXPECT_EQ(notAfter.size(), std::string("dd-mm-49 hh:mm:ss (GMT)").size()) << notAfter;
  EXPECT_EQ(notAfter.substr(5, 4), "-49 ");
  EXPECT_EQ(Line(report, "ISTOOL"), "(none)");
  EXPECT_EQ(Line(report, "STOOL"), "(none)");
  EXPECT_EQ(Line(report, "OGRN"), "(none)");
  EXPECT_EQ(Line(report, "PKeyAlg"), "rsaEncryption");
  EXPECT_NE(kittest::U8(report).find("PKey=\r\n"), std::string::npos);
  EXPECT_NE(kittest::U8(report).find("CertSign=\r\n"), std::string::npos);
  // Mode 2 is checked only for the four-digit year shape.
  ASSERT_EQ(wrapper->GetFixedCertificateReport(until2085.der.data(), Len(until2085.der), report, 2), 0);
  EXPECT_EQ(Line(report, "NotAfter").substr(5, 6), "-2085 ");

  // Mode 1: exactly the certificate helpers' report.
  std::u16string helpers;
  ASSERT_EQ(crt::IntelGetReportByCert(crt::TBytes(until2049.der.begin(), until2049.der.end()), helpers), 0);
  // Mode 1 must reproduce the certificate helpers' report exactly, compared as whole text.
  ASSERT_EQ(wrapper->GetFixedCertificateReport(until2049.der.data(), Len(until2049.der), report, 1), 0);
  EXPECT_EQ(report, helpers);

  std::u16string text;
  ASSERT_EQ(wrapper->GetFixedCertificateText(until2049.der.data(), Len(until2049.der), text), 0);
  EXPECT_NE(kittest::U8(text).find("Long Term"), std::string::npos);
  const std::string junk = "not a certificate";
  // Bytes that do not parse as a certificate give a non-zero result.
  EXPECT_NE(wrapper->GetFixedCertificateReport(junk.data(), Len(junk), report, 0), 0);
}

TEST_F(Report, RequestReportAndMatch) {
  auto wrapper = Make(Params());
  const std::string request = MakeRequest(*wrapper, u"Request Owner");
  ASSERT_FALSE(request.empty());
  std::u16string report;
  ASSERT_EQ(wrapper->GetFixedRequestReport(request.data(), Len(request), report, 0), 0);
  EXPECT_EQ(kittest::U8(report).rfind("CN=Request Owner\r\nO=Bank client\r\nSTOOL=", 0), 0u)
      << kittest::U8(report);
  EXPECT_NE(Line(report, "STOOL"), "");
  EXPECT_NE(kittest::U8(report).find("\r\nPKeyAlg=rsaEncryption\r\nPKey=\r\n"), std::string::npos);
  std::u16string helpers;
  ASSERT_EQ(crt::IntelGetReportByReq(crt::TBytes(request.begin(), request.end()), helpers), 0);
  ASSERT_EQ(wrapper->GetFixedRequestReport(request.data(), Len(request), report, 1), 0);
  EXPECT_EQ(report, helpers);
  std::u16string text;
  ASSERT_EQ(wrapper->GetFixedRequestText(request.data(), Len(request), text), 0);
  EXPECT_NE(kittest::U8(text).find("Request Owner"), std::string::npos);

  const mptest::Cert issued = mptest::IssueFromRequest(request, 0x0D06, SharedPki().ca);
  // Preset to a value neither expected result uses, so each call must overwrite it. It becomes -1
  // for the certificate issued from this request and 0 for an unrelated one.
  int32_t match = 5;
  EXPECT_EQ(wrapper->CertificateAndRequestMatchBuffer(issued.der.data(), Len(issued.der), request.data(),
                                                      Len(request), match),
            0);
  EXPECT_EQ(match, -1);
  const mptest::Cert& other = SharedPki().user;
  EXPECT_EQ(wrapper->CertificateAndRequestMatchBuffer(other.der.data(), Len(other.der), request.data(),
                                                      Len(request), match),
            0);
  EXPECT_EQ(match, 0);
}

TEST_F(Report, KeyGenerationParametersFromACertificate) {
  // Thirty-three parameter names, P0 to P32, with the entries at 13 and 15 renamed. The result
  // labels the common name with entry 15.
  std::vector<std::u16string> names(33);
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = u"P" + kittest::U16(std::to_string(i));
  names[13] = u"Organization";
  names[15] = u"Common name";
  const mptest::Cert stamped =
      mptest::MakeCert("Stamped User (01-01-2020 10-00-00)", 0x0A77, &SharedPki().ca);
  // The hooks stay installed across both rows and are removed after the loop.
  plat::SetClockHooks(&kClock);
  // With UIDType CN, the parenthesised stamp in the common name is replaced by the fixed clock's
  // time. With SN, it is kept as issued.
  for (const char16_t* uidType : {u"CN", u"SN"}) {
    SCOPED_TRACE(kittest::U8(uidType));
    magnacsp::TMProSecKeysParams params = Params();
    params.UIDType = uidType;
    magnacsp::TMProDLL wrapper(params);
    std::string info;
    ASSERT_EQ(wrapper.GetCertKeyGenParams(stamped.der.data(), Len(stamped.der), names, info), 0);
    const std::string cn = std::u16string(uidType) == u"CN" ? "Stamped User (01-06-2026 12-00-00)"
                                                            : "Stamped User (01-01-2020 10-00-00)";
    EXPECT_EQ(info, "Common name=" + cn + "\r\n") << info;
  }
  plat::SetClockHooks(nullptr);
}

}  // namespace
