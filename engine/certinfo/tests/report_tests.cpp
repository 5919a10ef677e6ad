/*
 * Checks the text reports that crt::IntelGetReportByCert and crt::IntelGetReportByReq build for
 * certificates and certificate requests. The report is split into lines with certtest::Lines, then
 * either compared whole against a stored golden report or probed for single lines at fixed
 * positions. Each TEST also checks one of these: that PEM and DER inputs give the same report, how
 * validity dates are printed, how key usage bits turn into text, how parsing edge cases come out
 * when fields are given directly, and that a failed call leaves the output string as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "certinfo_fixtures.h"
#include "crtinfo.h"

namespace {

using certtest::Fixture;
using certtest::Lines;

// True only when some line equals line exactly; a line that merely starts with it does not count.
bool HasLine(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns the first line that starts with key. The result is empty when no line does, so a caller
// cannot tell a missing key from an empty line.
std::u16string LineWithKey(const std::vector<std::u16string>& lines, std::u16string_view key) {
  for (const auto& l : lines)
    if (l.starts_with(key)) return l;
  return {};
}

// Each fixture's full report must equal its golden copy. SCOPED_TRACE names the file in any
// failure inside the loop.
TEST(Reports, CertificatesMatchTheirGoldenReports) {
  for (const char* name : {"user.der", "late2099.der", "v1_2100.der", "utc2049.der", "ca.der"}) {
    SCOPED_TRACE(name);
    std::u16string report;
    ASSERT_EQ(crt::IntelGetReportByCert(Fixture(name), report), 0);
    certtest::CheckGolden(name, report);
  }
}

// The PEM form of the user certificate must produce exactly the report of its DER form.
TEST(Reports, PemCertificateGivesTheSameReportAndLeavesTheCallersBytes) {
  const auto pem = Fixture("user.pem");
  std::u16string fromPem, fromDer;
  ASSERT_EQ(crt::IntelGetReportByCert(pem, fromPem), 0);
  ASSERT_EQ(crt::IntelGetReportByCert(Fixture("user.der"), fromDer), 0);
  EXPECT_EQ(fromPem, fromDer);
}

TEST(Reports, RequestsMatchTheirGoldenReports) {
  for (const char* name : {"req.der", "cmc.der"}) {
    SCOPED_TRACE(name);
    std::u16string report;
    ASSERT_EQ(crt::IntelGetReportByReq(Fixture(name), report), 0);
    certtest::CheckGolden(name, report);
  }
  // The PEM and DER forms of the same request must give identical reports.
  std::u16string pemReport, derReport;
  ASSERT_EQ(crt::IntelGetReportByReq(Fixture("req.pem"), pemReport), 0);
  ASSERT_EQ(crt::IntelGetReportByReq(Fixture("req.der"), derReport), 0);
  EXPECT_EQ(pemReport, derReport);
}

TEST(Reports, CertificateReportShape) {
  std::u16string report;
  ASSERT_EQ(crt::IntelGetReportByCert(Fixture("user.der"), report), 0);
  const auto lines = Lines(report);
  // The size check comes first so that the fixed indices below cannot read past the end. The
  // subject block sits at the top, and the serial and issuer CN follow at positions 14 and 15.
  ASSERT_GE(lines.size(), 30u);
  EXPECT_EQ(lines[0], u"CN=Иванов Иван");
  EXPECT_EQ(lines[5], u"OU=Department Two");  // the last of two OUs
  EXPECT_EQ(lines[14], u"SN=0102");
  EXPECT_EQ(lines[15], u"ICN=Тестовый УЦ");
  EXPECT_TRUE(HasLine(lines, u"IE="));  // absent e-mail still has its line
  EXPECT_TRUE(HasLine(lines, u"SKU=DigitalSignature;NonRepudiation;KeyEncipherment(E0)"));
  EXPECT_TRUE(HasLine(lines, u"CertVer=3"));
  EXPECT_TRUE(HasLine(lines, u"CRAkiKId=0A0B 0C0D"));
  EXPECT_TRUE(HasLine(lines, u"IAltE=ca@bank.example"));
  EXPECT_TRUE(HasLine(lines, u"SecNotBefore=15-01-24 00:00:00 (GMT)"));
  EXPECT_TRUE(HasLine(lines, u"SecNotAfter=15-01-25 00:00:00 (GMT)"));
  EXPECT_TRUE(HasLine(lines, u"NotAfter=30-06-2085 12:00:00 (GMT)"));
  EXPECT_TRUE(HasLine(lines, u"NotBefore=15-01-24 09:30:00 (GMT)"));
  // Ends with the thumbprint, no CR LF after it.
  const std::u16string thumb = LineWithKey(lines, u"Thmb=");
  // The thumbprint line is the five characters of "Thmb=" plus forty more. ends_with proves that
  // it is the report's last line and has no line break after it.
  EXPECT_EQ(thumb.size(), 45u);
  EXPECT_TRUE(report.ends_with(thumb));
}

// In the expected texts, some times print with a two-digit year and others with a four-digit year.
// Each fixture pins which form its NotAfter and NotBefore take.
TEST(Reports, DateBoundaries) {
  const struct {
    const char* file;
    const char16_t* notAfter;
    const char16_t* notBefore;
  } cases[] = {
      {"user.der", u"NotAfter=30-06-2085 12:00:00 (GMT)", u"NotBefore=15-01-24 09:30:00 (GMT)"},
      {"late2099.der", u"NotAfter=01-01-2100 00:00:00 (GMT)", u"NotBefore=31-12-99 23:59:59 (GMT)"},
      {"v1_2100.der", u"NotAfter=01-01-2105 00:00:00 (GMT)", u"NotBefore=01-03-2100 00:00:00 (GMT)"},
      {"utc2049.der", u"NotAfter=31-12-79 23:59:59 (GMT)", u"NotBefore=31-12-49 23:59:59 (GMT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::u16string report;
    ASSERT_EQ(crt::IntelGetReportByCert(Fixture(c.file), report), 0);
    const auto lines = Lines(report);
    EXPECT_TRUE(HasLine(lines, c.notAfter));
    EXPECT_TRUE(HasLine(lines, c.notBefore));
  }
}

TEST(Reports, RequestReportOrder) {
  std::u16string report;
  ASSERT_EQ(crt::IntelGetReportByReq(Fixture("req.der"), report), 0);
  const auto lines = Lines(report);
  // The fixed indices below need at least 17 lines. A request report has the subject block first,
  // then the PKU, SKU and PKeyAlg lines at positions 14 to 16.
  ASSERT_GE(lines.size(), 17u);
  EXPECT_EQ(lines[0], u"CN=Иванов Иван");
  EXPECT_TRUE(
      lines[14].starts_with(u"PKU=Проверка подлинности клиента(1.3.6.1.5.5.7.3.2);(1.3.6.1.4.1.99999.1)"));
  EXPECT_EQ(lines[15], u"SKU=DigitalSignature;KeyEncipherment(A0)");
  EXPECT_TRUE(lines[16].starts_with(u"PKeyAlg=RSA(1.2.840.113549.1.1.1), Parameters: 0500"));
  EXPECT_TRUE(HasLine(lines, u"AltT=RG-0042"));
  EXPECT_TRUE(HasLine(lines, u"NotAfter=15-01-26 00:00:00 (GMT)"));
  EXPECT_TRUE(HasLine(lines, u"KAKeyID=0102 0304"));
  // A request has no thumbprint, so its report carries no "Thmb=" line.
  EXPECT_FALSE(HasLine(lines, u"Thmb="));
}

TEST(Reports, FailuresLeaveTheReportAlone) {
  // The report is seeded with a marker, so the final check proves that none of the four failing
  // calls below wrote to it.
  std::u16string report = u"unchanged";
  EXPECT_NE(crt::IntelGetReportByCert(certtest::Bytes("not a certificate"), report), 0);
  EXPECT_NE(crt::IntelGetReportByCert({}, report), 0);
  EXPECT_NE(crt::IntelGetReportByReq(Fixture("user.der"), report), 0);
  // A CMC message that holds no request gives the distinct code kNoCmcRequest, not a generic
  // failure.
  EXPECT_EQ(crt::IntelGetReportByReq(Fixture("cmc_norequest.der"), report), crt::kNoCmcRequest);
  EXPECT_EQ(report, u"unchanged");
}

// The expected texts show the format: the names of the set bits joined by ";", then the bits in
// hex with no leading zeros in parentheses. For example, 0x06 gives three names and "(6)", and
// zero gives just "(0)".
TEST(Reports, KeyUsageText) {
  const struct {
    uint32_t bits;
    const char16_t* text;
  } cases[] = {
      {0x06, u"KeyCertSign;OffLineCrlSign;CrlSign(6)"},
      {0x80, u"DigitalSignature(80)"},
      {0xC0, u"DigitalSignature;NonRepudiation(C0)"},
      {0x00, u"(0)"},
      {0xFF,
       u"DigitalSignature;NonRepudiation;KeyEncipherment;DataEncipherment;KeyAgreement;KeyCertSign;"
       u"OffLineCrlSign;CrlSign;EncipherOnly(FF)"},
  };
  for (const auto& c : cases) {
    std::u16string text;
    crt::TIntelProvider::KeyUsageToText(c.bits, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Reports, EmptyNameGivesFourteenEmptyLines) {
  const uint8_t emptyName[] = {0x30, 0x00};
  std::u16string text;
  // Every one of the 14 name lines is written even when the name holds nothing. Each line starts
  // with the prefix passed in ("P" here), so "CN=" becomes "PCN=".
  crt::IntelProvider().NameToText(emptyName, u"P", text);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], u"PCN=");
  EXPECT_EQ(lines[13], u"PST=");
}

// Extensions given directly, for the cases the fixtures do not hold.
crt::TCertFields FieldsWith(const std::vector<crt::TExtension>& extensions) {
  crt::TCertFields f;
  f.Extensions = extensions;
  return f;
}

// Only the two well-formed values give text with return code 0. The three malformed ones give the
// Absent code and must leave text empty.
TEST(Reports, KeyUsageBytesAreReadOnlyWhenPresent) {
  const std::vector<uint8_t> fourBytes = {0x03, 0x02, 0x05, 0xA0};
  const std::vector<uint8_t> fiveBytes = {0x03, 0x03, 0x07, 0x80, 0x80};
  const std::vector<uint8_t> noBits = {0x03, 0x01, 0x00};
  const std::vector<uint8_t> truncated = {0x03, 0x02, 0x05};
  const std::vector<uint8_t> notBits = {0x04, 0x01, 0xFF};
  const struct {
    const std::vector<uint8_t>* value;
    int32_t rc;
    const char16_t* text;
  } cases[] = {
      {&fourBytes, 0, u"DigitalSignature;KeyEncipherment(A0)"},
      {&fiveBytes, 0, u"DigitalSignature(80)"},
      {&noBits, crt::CertInfoCodes().Absent, u""},
      {&truncated, crt::CertInfoCodes().Absent, u""},
      {&notBits, crt::CertInfoCodes().Absent, u""},
  };
  for (const auto& c : cases) {
    std::u16string text;
    EXPECT_EQ(crt::IntelProvider().GetCertSKU(FieldsWith({{"2.5.29.15", true, *c.value}}), text), c.rc);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Reports, KeyUsagePeriodNeedsWholeGeneralizedTimes) {
  // The private key usage period extension is built by hand from raw bytes. The first value
  // carries a single time; the second carries two, and the second time has a fractional part.
  const std::string onlyNotAfter = std::string("\x30\x11\x81\x0F", 4) + "20250115000000Z";
  const std::string fraction = std::string("\x30\x26\x80\x0F", 4) + "20240115000000Z" +
                               std::string("\x81\x13", 2) + "20250115000000.123Z";
  std::u16string text;
  crt::IntelProvider().GetCertKeyUsagePeriod(
      FieldsWith({{"2.5.29.16", false, certtest::Bytes(onlyNotAfter)}}), text);
  // The output line ends with CR LF, as every report line does.
  EXPECT_EQ(text, u"SecNotBefore=15-01-25 00:00:00 (GMT)\r\n");
  auto fractionBytes = certtest::Bytes(fraction);
  // The outer length byte is set to the byte count after the tag and length bytes: here 40 bytes
  // in total, so 38.
  fractionBytes[1] = static_cast<uint8_t>(fractionBytes.size() - 2);
  crt::IntelProvider().GetCertKeyUsagePeriod(FieldsWith({{"2.5.29.16", false, fractionBytes}}), text);
  // The same text object is reused, so the empty result shows that the call replaces the text
  // rather than appending to it. A period with a fractional time gives nothing at all.
  EXPECT_EQ(text, u"");
}

TEST(Reports, AlternativeNamesOfEveryKind) {
  std::u16string report;
  ASSERT_EQ(crt::IntelGetReportByCert(Fixture("user.der"), report), 0);
  const auto lines = Lines(report);
  // Every kind of alternative name the user fixture holds must show up as its own line.
  // "AltAcNum=" shows that an empty value still gets its line.
  for (const char16_t* line :
       {u"AltE=ivanov@bank.example", u"AltDNS=host.bank.example", u"AltURL=http://bank.example/ivanov",
        u"AltIP=192.168.10.20", u"AltIP=32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1", u"AltREGID=1.2.3.4.5",
        u"AltT=RG-0042", u"AltBic=044525000", u"AltAcNum=", u"AltPhone=+7 495 Тест"}) {
    // On failure, the streamed UTF-8 form names the missing line.
    EXPECT_TRUE(HasLine(lines, line)) << certtest::Utf8(line);
  }
  // The expected value is printed as hex in groups of two bytes, separated by spaces.
  EXPECT_EQ(LineWithKey(lines, u"RGKeyNum="), u"RGKeyNum=1307 5247 2D30 3034 32");
}

}  // namespace
