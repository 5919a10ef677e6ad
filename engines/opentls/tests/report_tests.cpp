/*
 * Checks the text report built from a certificate or certificate request held in a buffer, and the
 * copy of a report into a fixed-size output. Each report test feeds the same object once as DER
 * bytes and once as PEM text to MakeReportOfBuffer and compares the start of the UTF-16 result.
 * ExpectKeyBlock then checks the key block and the CR LF line ends. The request is built at run
 * time by ReportTest::MakeRequest from the fixture's user key, so the shared PKI must be ready
 * before it is called.
 */
#include <gtest/gtest.h>

#include "cert_report.h"
#include "opentls_codes.h"
#include "store_fixture.h"

namespace opentls {
namespace {

using test::StoreTest;

// Raw values passed to the name-entry call: two attribute identifiers and the string-type flag for
// UTF-8 input.
constexpr int kNidCommonName = 13;
constexpr int kNidTitle = 106;
constexpr int kMbstringUtf8 = 0x1000;

class ReportTest : public StoreTest {
 protected:
  // A request for the user's key whose subject holds a title (not reported) and a Cyrillic common name.
  std::vector<uint8_t> MakeRequest() {
    const TOpenSSLFunctions& f = FWrapper.F();
    // The request and the name are owned by smart pointers, so they are freed on every path, also
    // after a failed EXPECT.
    TX509ReqPtr request(f.FX509_REQ_new(), {f.FX509_REQ_free});
    TX509NamePtr name = OwnName(f, f.FX509_NAME_new());
    const std::string title = "Clerk", common = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // "Ivan" in Cyrillic
    // A length of -1 lets the library measure the string, and position -1 appends. The title
    // therefore goes in first and the common name second.
    EXPECT_EQ(f.FX509_NAME_add_entry_by_NID(name.get(), kNidTitle, kMbstringUtf8,
                                            reinterpret_cast<const unsigned char*>(title.data()), -1, -1, 0),
              1);
    EXPECT_EQ(f.FX509_NAME_add_entry_by_NID(name.get(), kNidCommonName, kMbstringUtf8,
                                            reinterpret_cast<const unsigned char*>(common.data()), -1, -1, 0),
              1);
    EXPECT_EQ(f.FX509_REQ_set_subject_name(request.get(), name.get()), 1);
    // The request carries the user's public key and is signed with the matching private key.
    EXPECT_EQ(f.FX509_REQ_set_pubkey(request.get(), S().UserKey->Key), 1);
    EXPECT_GT(f.FX509_REQ_sign(request.get(), S().UserKey->Key, f.FEVP_sha1()), 0);
    // The first encoding call, with a null output pointer, only measures. The second call writes
    // into the buffer and advances p, which is why a copy of der.data() is passed.
    const int length = f.Fi2d_X509_REQ(request.get(), nullptr);
    // A negative length becomes an empty buffer, and the EXPECT on the second call then reports
    // the mismatch.
    std::vector<uint8_t> der(static_cast<std::size_t>(std::max(length, 0)));
    unsigned char* p = der.data();
    EXPECT_EQ(f.Fi2d_X509_REQ(request.get(), &p), length);
    return der;
  }
};

// The key block: "PKey=" on its own line, the printed key with CR LF line ends, two more line ends.
void ExpectKeyBlock(const std::u16string& report) {
  // Everything from the PKey line on is the key block. Searching for "odulus" after the marker
  // accepts either capitalisation of the modulus label.
  const std::size_t key = report.find(u"PKey=\r\n");
  ASSERT_NE(key, std::u16string::npos);
  EXPECT_NE(report.find(u"odulus", key), std::u16string::npos);
  // The report must end with an empty line: its last four code units are CR LF CR LF.
  EXPECT_EQ(report.substr(report.size() - 4), u"\r\n\r\n");
  // Every LF must follow a CR. The index is streamed, so a failure names the position.
  for (std::size_t i = 0; i < report.size(); ++i)
    if (report[i] == u'\n') {
      EXPECT_EQ(report[i - 1], u'\r') << i;
    }
}

// Both encodings of the user certificate must give the same report. The report string is reused,
// so the check from offset 0 on the second pass relies on the call replacing its content.
TEST_F(ReportTest, CertificateReport) {
  std::u16string report;
  for (const std::string& bytes : {std::string(S().User.Der.begin(), S().User.Der.end()), S().User.Pem}) {
    ASSERT_EQ(MakeReportOfBuffer(FWrapper.F(), bytes.data(), bytes.size(), report), 0);
    // The I-prefixed fields carry the CA's values (ICN=Test CA) and the others the user's
    // (CN=User1). Each field is NAME=value followed by CR LF.
    const std::u16string head =
        u"UID=1001\r\nSN=1001\r\nIC=RU\r\nIO=Test\r\nICN=Test CA\r\nC=RU\r\nO=Test\r\nCN=User1\r\nNotBefore=";
    EXPECT_EQ(report.substr(0, head.size()), head);
    // Validity times carry a " (GMT)" suffix, and NotAfter follows NotBefore.
    EXPECT_NE(report.find(u" (GMT)\r\nNotAfter="), std::u16string::npos);
    ExpectKeyBlock(report);
  }
}

TEST_F(ReportTest, RequestReportLeavesOutUnlabelledEntries) {
  const std::vector<uint8_t> der = MakeRequest();
  // The PEM form wraps the same DER bytes under the request label.
  const std::string pem = test::TTestPki::Pem(der, "CERTIFICATE REQUEST");
  std::u16string report;
  for (const std::string& bytes : {std::string(der.begin(), der.end()), pem}) {
    ASSERT_EQ(MakeReportOfBuffer(FWrapper.F(), bytes.data(), bytes.size(), report), 0);
    // The four two-byte UTF-8 sequences of the name come out as four UTF-16 code units, and the
    // key block follows directly.
    const std::u16string head = u"CN=\u0418\u0432\u0430\u043D\r\nPKey=\r\n";
    EXPECT_EQ(report.substr(0, head.size()), head);
    ExpectKeyBlock(report);
  }
  // Input that is neither DER nor PEM fails with kErrCertFormat and leaves the report empty,
  // although it held the previous report before the call.
  const std::string garbage = "garbage";
  EXPECT_EQ(MakeReportOfBuffer(FWrapper.F(), garbage.data(), garbage.size(), report), kErrCertFormat);
  EXPECT_TRUE(report.empty());
}

TEST(ReportCopy, LongReportsAreCutTo2047Characters) {
  struct Case {
    std::size_t length, copied;
  };
  // CopyReport copies at most 2047 characters, then a terminator. For example, 2100 characters
  // give 2047 'r's and a NUL at index 2047. The '#' that must survive at kMaxReportSize shows that
  // no write reaches that cell.
  for (const Case c : {Case{0, 0}, Case{2047, 2047}, Case{2048, 2047}, Case{2100, 2047}}) {
    std::u16string report(c.length, u'r');
    // The buffer is prefilled with '#' so that cells the copy writes can be told from untouched
    // ones.
    std::u16string out(kMaxReportSize + 1, u'#');
    CopyReport(report, out.data());
    EXPECT_EQ(out.substr(0, c.copied), report.substr(0, c.copied)) << c.length;
    EXPECT_EQ(out[c.copied], u'\0') << c.length;
    EXPECT_EQ(out[kMaxReportSize], u'#') << c.length;
  }
}

}  // namespace
}  // namespace opentls
