// The CryptoAPI wrapper's certificate and request reports over the portable parser (every build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "capi_reports.h"
#include "capi_test_der.h"

using namespace capi;
using capitest::Lines;
using capitest::TAttr;

namespace {

// Report services whose answers each test sets itself. The provider type is fixed at construction.
// Param is returned as the key parameter line. HasCheck and Check decide whether a verification
// result is reported. Only the thumbprint is actually computed.
class TFakeServices : public TReportServices {
 public:
  explicit TFakeServices(uint32_t type) : Type(type) {}
  uint32_t ReportProviderType() const override { return Type; }
  // Asks the portable provider for the hash under OID 1.3.14.3.2.26 with format argument 2. size
  // goes in as the 40-character buffer and comes back as the length written, so Hex gets exactly
  // that many characters. The body test expects 40 of them, 45 with "Thmb=". Any nonzero provider
  // result fails the thumbprint.
  bool Thumbprint(TBytesView Der, std::string& Hex) override {
    char out[40];
    int32_t size = sizeof out;
    if (crt::IntelProvider().GetCertThumbprint(Der.data(), static_cast<int32_t>(Der.size()), "1.3.14.3.2.26",
                                               2, out, size) != 0)
      return false;
    Hex.assign(out, static_cast<std::size_t>(size));
    return true;
  }
  std::u16string PublicKeyParam(const crt::TPublicKeyInfo&) override { return Param; }
  // Code is written even when HasCheck is false. Only the return value tells CertReportBody
  // whether a check ran; with false, the body ends at the thumbprint line.
  bool VerifyCertificate(const crt::TCertContext&, int32_t& Code) override {
    Code = Check;
    return HasCheck;
  }
  uint32_t Type;
  std::u16string Param;
  bool HasCheck = false;
  int32_t Check = 0;
};

// Five attributes, not in the report's key order and with OU twice. The header tests can then see
// that lines are regrouped by key while every occurrence is kept in its own order.
std::vector<TAttr> Subject() {
  return {{"2.5.4.6", der::kPrintableString, "RU"},
          {"2.5.4.11", der::kUtf8String, "Отдел 1"},
          {"2.5.4.3", der::kUtf8String, "Пользователь"},
          {"2.5.4.11", der::kUtf8String, "Отдел 2"},
          {"2.5.4.42", der::kUtf8String, "Иван"}};
}

// With the fixed month, day and time parts, KeyPeriod(2024, 2025) reports as 02-01-24 03:04:05 for
// the start and 07-06-25 08:09:10 for the end, day first in the report.
capitest::TBytes KeyPeriod(int y1, int y2) {
  TKeyAttributesValue v;
  v.HasPeriod = true;
  v.NotBefore = der::ToFileTime({y1, 1, 2, 3, 4, 5});
  v.NotAfter = der::ToFileTime({y2, 6, 7, 8, 9, 10});
  return EncodeKeyAttributes(v);
}

// The card extension value: a BMPString of the big-endian UTF-16 text. Reports show it as BKarty=
// only for some provider types.
capitest::TBytes BmpValue(std::u16string_view text) {
  der::TWriter w;
  w.Add(der::kBmpString, der::TBytesView(capitest::Utf16Be(text)));
  return w.Take();
}

// A policies value with two policies. The first has no qualifiers. The second has three: a CPS
// URI, a user notice holding a notice reference (organization "Org", number 1) and explicit text
// "Notice", and a qualifier 1.9.9 with NULL content. Each Begin returns a mark that its End
// closes, so the nesting order here is the DER nesting.
capitest::TBytes Policies() {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  const std::size_t p1 = w.Begin(der::kSequence);
  w.AddOid("1.2.643.100.113.1");
  w.End(p1);
  const std::size_t p2 = w.Begin(der::kSequence);
  w.AddOid("1.2.3.4");
  const std::size_t qs = w.Begin(der::kSequence);
  const std::size_t q1 = w.Begin(der::kSequence);
  w.AddOid("1.3.6.1.5.5.7.2.1");
  w.Add(der::kIA5String, std::string_view("http://ca/cps"));
  w.End(q1);
  const std::size_t q2 = w.Begin(der::kSequence);
  w.AddOid("1.3.6.1.5.5.7.2.2");
  const std::size_t un = w.Begin(der::kSequence);
  const std::size_t ref = w.Begin(der::kSequence);
  w.Add(der::kUtf8String, std::string_view("Org"));
  const std::size_t nums = w.Begin(der::kSequence);
  w.AddInteger(1);
  w.End(nums);
  w.End(ref);
  w.Add(der::kUtf8String, std::string_view("Notice"));
  w.End(un);
  w.End(q2);
  const std::size_t q3 = w.Begin(der::kSequence);
  w.AddOid("1.9.9");
  w.AddNull();
  w.End(q3);
  w.End(qs);
  w.End(p2);
  w.End(seq);
  return w.Take();
}

// The issuer gives the ICN and IO lines, and key usage bits 0xC0 report as
// DigitalSignature;NonRepudiation(C0). The policies, card and key-period extensions show up only
// for the provider types that print them.
capitest::TBytes TestCert() {
  capitest::TCertFields fields;
  fields.Subject = Subject();
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Test CA"}, {"2.5.4.10", der::kUtf8String, "Bank"}};
  fields.Extensions = {{"2.5.29.15", EncodeKeyUsageBits(0xC0)},
                       {"2.5.29.32", Policies()},
                       {"1.3.6.1.4.1.12656.8", BmpValue(u"Карта")},
                       {"1.3.6.1.4.1.12656.5.4", KeyPeriod(2024, 2025)}};
  return capitest::Certificate(fields);
}

// Uses EXPECT rather than ASSERT because the helper returns a value. On a failure it still returns
// whatever report holds, and the caller's checks then fail on that. Empty key identifiers are
// passed.
std::u16string Header(const capitest::TBytes& der, TFakeServices& s) {
  crt::TCertContext c;
  EXPECT_EQ(DecodeCertificateBuffer(der.data(), static_cast<int32_t>(der.size()), c), 0);
  std::u16string report;
  EXPECT_EQ(CertReportHeader(c, TPubKeyIdentifiers{}, s, report), 0);
  return report;
}

// Whole-line match: a line that only starts with the text does not count.
bool Has(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(CapiReports, CertificateHeaderNameLinesAndProviderLines) {
  // Provider type 24 gives the names, then serial, issuer and key usage, with no policy or card
  // lines.
  TFakeServices rsa(24);
  const std::vector<std::u16string> lines = Lines(Header(TestCert(), rsa));
  // Present attributes only, every occurrence, keys in table order.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], u"CN=Пользователь");
  EXPECT_EQ(lines[1], u"C=RU");
  EXPECT_EQ(lines[2], u"OU=Отдел 1");
  EXPECT_EQ(lines[3], u"OU=Отдел 2");
  EXPECT_EQ(lines[4], u"GN=Иван");
  EXPECT_EQ(lines[5], u"SN=012345");
  EXPECT_EQ(lines[6], u"ICN=Test CA");
  EXPECT_EQ(lines[7], u"IO=Bank");
  EXPECT_EQ(lines[8], u"SKU=DigitalSignature;NonRepudiation(C0)");
  // E= is absent because the subject has no e-mail attribute. CPolicies= and BKarty= are absent
  // because type 24 does not print them.
  for (const std::u16string& l : lines) {
    EXPECT_NE(l.substr(0, 2), u"E=");
    EXPECT_NE(l, u"CPolicies=");
    EXPECT_EQ(l.find(u"BKarty="), std::u16string::npos);
  }
  EXPECT_TRUE(Has(lines, u"CertVer=3"));

  // Type 25 prints the policies. Right after the CPolicies= line come one line per qualifier of
  // the second policy, each led by a space.
  TFakeServices type25(25);
  const std::vector<std::u16string> l25 = Lines(Header(TestCert(), type25));
  const auto at = std::find(l25.begin(), l25.end(), u"CPolicies=");
  ASSERT_NE(at, l25.end());
  EXPECT_EQ(at[1], u" PID=1.2.3.4 QualifierID=1.3.6.1.5.5.7.2.1 QualifierCSP=http://ca/cps");
  // The user notice line puts the explicit text before the organization, the reverse of their
  // order in the DER.
  EXPECT_EQ(at[2],
            u" PID=1.2.3.4 QualifierID=1.3.6.1.5.5.7.2.2QualifierUserNoticeReference=Notice "
            u"QualifierUserNoticeOrganization=Org");
  // The qualifier 1.9.9 yields only its OID and the word QualifierUnknown.
  EXPECT_EQ(at[3], u" PID=1.2.3.4 QualifierID=1.9.9 QualifierUnknown");

  // Type 421 puts the key period (end before start) and the parameter line ahead of the names, and
  // adds the card line.
  TFakeServices avest(421);
  avest.Param = u"PkeyParam=1.2.3";
  const std::vector<std::u16string> la = Lines(Header(TestCert(), avest));
  ASSERT_GE(la.size(), 4u);
  EXPECT_EQ(la[0], u"CNotAfter=07-06-25 08:09:10 (GMT)");
  EXPECT_EQ(la[1], u"CNotBefore=02-01-24 03:04:05 (GMT)");
  EXPECT_EQ(la[2], u"PkeyParam=1.2.3");
  EXPECT_EQ(la[3], u"CN=Пользователь");
  EXPECT_TRUE(Has(la, u"BKarty=Карта"));
}

// The body for type 24 starts with the algorithm and ends with the thumbprint. The later runs set
// a check result to see the lines appended after the thumbprint.
TEST(CapiReports, CertificateBodyThumbprintAndCheckLines) {
  const capitest::TBytes der = TestCert();
  crt::TCertContext c;
  ASSERT_EQ(DecodeCertificateBuffer(der.data(), static_cast<int32_t>(der.size()), c), 0);
  TFakeServices s(24);
  std::u16string body;
  ASSERT_EQ(CertReportBody(c, s, body), 0);
  std::vector<std::u16string> lines = Lines(body);
  EXPECT_EQ(lines[0].substr(0, 8), u"PKeyAlg=");
  ASSERT_EQ(lines.back().substr(0, 5), u"Thmb=");
  EXPECT_EQ(lines.back().size(), 45u);

  s.HasCheck = true;
  s.Check = 54;
  // A nonzero check code adds CheckRes= and then a CheckMsg= line that starts with the fixed
  // prefix.
  ASSERT_EQ(CertReportBody(c, s, body), 0);
  lines = Lines(body);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], u"CheckRes=54");
  EXPECT_EQ(
      lines.back(),
      u"CheckMsg=Ошибка проверки сертификата: The certificate or certificate chain is based on an untrusted "
      u"root.");
  // A zero code adds CheckRes=0 and no message line.
  s.Check = 0;
  ASSERT_EQ(CertReportBody(c, s, body), 0);
  EXPECT_EQ(Lines(body).back(), u"CheckRes=0");
  // For code 7 the message is the prefix alone, closed by a full stop.
  EXPECT_EQ(CheckMessageText(7), u"Ошибка проверки сертификата.");
}

// The same certificate is accepted as bare base64 and as PEM, and both leave c.Encoded equal to
// the original DER.
TEST(CapiReports, CertificateDecodingDerPemAndFailures) {
  const capitest::TBytes der = TestCert();
  std::string base64;
  ASSERT_TRUE(fnd::SafeEncodeBuffer(der.data(), static_cast<int32_t>(der.size()), base64));
  const std::string pem = PEMText(der, "CERTIFICATE");
  crt::TCertContext c;
  EXPECT_EQ(DecodeCertificateBuffer(base64.data(), static_cast<int32_t>(base64.size()), c), 0);
  EXPECT_EQ(c.Encoded, der);
  EXPECT_EQ(DecodeCertificateBuffer(pem.data(), static_cast<int32_t>(pem.size()), c), 0);
  EXPECT_EQ(c.Encoded, der);
  const std::string junk = "%%%% not a certificate";
  // Text that decodes in neither form gives 15. A null buffer of length 0 gives some nonzero code.
  EXPECT_EQ(DecodeCertificateBuffer(junk.data(), static_cast<int32_t>(junk.size()), c), 15);
  EXPECT_NE(DecodeCertificateBuffer(nullptr, 0, c), 0);
}

TEST(CapiReports, RequestsInDerBase64AndCmc) {
  // One request with key usage 0x80, a card value and two key periods under 12656.5.5 and
  // 12656.5.4. The type 420 body can then show which OID gives which pair of lines.
  const capitest::TBytes req =
      capitest::Request(Subject(), {{"2.5.29.15", EncodeKeyUsageBits(0x80)},
                                    {"1.3.6.1.4.1.12656.8", BmpValue(u"Бланк")},
                                    {"1.3.6.1.4.1.12656.5.5", KeyPeriod(2030, 2031)},
                                    {"1.3.6.1.4.1.12656.5.4", KeyPeriod(2032, 2033)}});
  std::string base64;
  ASSERT_TRUE(fnd::SafeEncodeBuffer(req.data(), static_cast<int32_t>(req.size()), base64));
  const capitest::TBytes b64(base64.begin(), base64.end());
  const capitest::TBytes cmc = capitest::Cmc(req);
  // Raw DER, base64 text as bytes, and the request inside a CMC message must all decode to the
  // same header and bodies.
  for (const capitest::TBytes* input : {&req, &b64, &cmc}) {
    crt::TCertRequest r;
    ASSERT_EQ(DecodeRequestBuffer(*input, r), 0);
    std::u16string header, body;
    // A request header holds only the subject names, in the same key order as a certificate
    // header; key usage moves to the body.
    RequestReportHeader(r, header);
    EXPECT_EQ(Lines(header), (std::vector<std::u16string>{u"CN=Пользователь", u"C=RU", u"OU=Отдел 1",
                                                          u"OU=Отдел 2", u"GN=Иван"}));
    TFakeServices rsa(24);
    RequestReportBody(r, rsa, body);
    std::vector<std::u16string> lines = Lines(body);
    // For type 24 the body gives the key usage first and then the algorithm, the reverse of the
    // certificate body.
    EXPECT_EQ(lines[0], u"SKU=DigitalSignature(80)");
    EXPECT_EQ(lines[1].substr(0, 8), u"PKeyAlg=");
    TFakeServices avest(420);
    avest.Param = u"PkeyParam=P";
    // For type 420 the parameter line comes first. The 12656.5.4 period (2032 to 2033) gives the
    // CNot lines and the 12656.5.5 period (2030 to 2031) the NotAfter and NotBefore lines, each
    // end before start. The card and the key usage follow.
    RequestReportBody(r, avest, body);
    lines = Lines(body);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], u"PkeyParam=P");
    EXPECT_EQ(lines[1], u"CNotAfter=07-06-33 08:09:10 (GMT)");
    EXPECT_EQ(lines[2], u"CNotBefore=02-01-32 03:04:05 (GMT)");
    EXPECT_EQ(lines[3], u"NotAfter=07-06-31 08:09:10 (GMT)");
    EXPECT_EQ(lines[4], u"NotBefore=02-01-30 03:04:05 (GMT)");
    EXPECT_EQ(lines[5], u"BKarty=Бланк");
    EXPECT_EQ(lines[6], u"SKU=DigitalSignature(80)");
    // A request has no serial number, so both serial locations return the fixed text; an OID
    // location returns the attribute value.
    EXPECT_EQ(RequestUIDByLocation(r.Info, u"SN"), u"Certificate Serial Number");
    EXPECT_EQ(RequestUIDByLocation(r.Info, u"Morvay_SN"), u"Certificate Serial Number");
    EXPECT_EQ(RequestUIDByLocation(r.Info, u"2.5.4.3"), u"Пользователь");
  }
  // A CMC message without a tagged request, and bytes that are no request at all.
  crt::TCertRequest r;
  // size is in/out and goes in as the caller's block size. A CMC message with no request inside
  // gives 85.
  int32_t size = kRequestBlockSize;
  const capitest::TBytes empty = capitest::Cmc({});
  EXPECT_EQ(GetCertificateRequest(empty, r, size), 85);
  const capitest::TBytes junk = {'x', 'y', 'z'};
  EXPECT_NE(DecodeRequestBuffer(junk, r), 0);
  // A request larger than the caller's block.
  size = 100;
  // A 100-byte block is too small for this request. The call gives 5 and raises size above 100, to
  // the length the caller needs.
  EXPECT_EQ(GetCertificateRequest(req, r, size), 5);
  EXPECT_GT(size, 100);
}

// The context is built with CreateCertContext directly, without the buffer decoder's base64 and
// PEM handling.
TEST(CapiReports, CertificateUidsByLocation) {
  const capitest::TBytes der = TestCert();
  crt::TCertContext c;
  ASSERT_EQ(crt::CreateCertContext(der, c), 0u);
  EXPECT_EQ(CertUIDByLocation(c.Info, u"SN"), u"012345");
  EXPECT_EQ(CertUIDByLocation(c.Info, u"Morvay_SN"), u"012345");
  // Locations match case by case: "sn" is no known key and gives an empty string.
  EXPECT_EQ(CertUIDByLocation(c.Info, u"sn"), u"");
  // Unlike the header, which lists both OU values, a lookup returns a single one.
  EXPECT_EQ(CertUIDByLocation(c.Info, u"2.5.4.11"), u"Отдел 2");  // the last occurrence
}

TEST(CapiReports, AllSeventeenNameKeysInTableOrder) {
  const std::pair<const char*, const char16_t*> keys[] = {
      {"2.5.4.42", u"GN"},
      {"2.5.4.4", u"SNAME"},
      {"2.5.4.41", u"FIO"},
      {"2.5.4.9", u"ST"},
      {"0.9.2342.19200300.100.1.25", u"DC"},
      {"1.2.643.3.131.1.1", u"INN"},
      {"1.2.643.100.3", u"SNILS"},
      {"1.2.643.100.5", u"OGRNIP"},
      {"1.2.643.100.1", u"OGRN"},
      {"2.5.4.12", u"T"},
      {"1.2.840.113549.1.9.1", u"E"},
      {"2.5.4.11", u"OU"},
      {"2.5.4.10", u"O"},
      {"2.5.4.7", u"L"},
      {"2.5.4.8", u"S"},
      {"2.5.4.6", u"C"},
      {"2.5.4.3", u"CN"},
  };
  std::vector<TAttr> attrs;
  // Each attribute's value is its own OID text, so every output line shows which OID produced
  // which key.
  for (const auto& [oid, key] : keys) attrs.push_back({oid, der::kUtf8String, std::string(oid)});
  std::u16string text;
  WrapperNameToText(capitest::Name(attrs), u"P", text);
  const std::vector<std::u16string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 17u);
  // Table order is the reverse of the subject built here.
  for (std::size_t i = 0; i < 17; ++i) {
    const auto& [oid, key] = keys[16 - i];
    // The OID is widened char by char into UTF-16, which holds for its ASCII digits and dots.
    EXPECT_EQ(lines[i], u"P" + std::u16string(key) + u"=" + std::u16string(oid, oid + std::strlen(oid)));
  }
}

TEST(CapiReports, RequestFiles) {
  const std::string dir = ::testing::TempDir();
  // The temporary path is widened byte by byte into UTF-16, and narrowed back the same way inside
  // write.
  const std::u16string base(dir.begin(), dir.end());
  // Stores the bytes under base + name and returns that path for GetCertificateRequestFromFile.
  auto write = [&base](const char16_t* name, const std::string& bytes) {
    const std::u16string path = base + name;
    std::FILE* f = std::fopen(std::string(path.begin(), path.end()).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  };
  const capitest::TBytes req = capitest::Request(Subject(), {});
  std::string base64;
  ASSERT_TRUE(fnd::SafeEncodeBuffer(req.data(), static_cast<int32_t>(req.size()), base64));
  crt::TCertRequest r;
  // size is reset before each call because the loader may change it, as GetCertificateRequest does
  // when the block is too small.
  int32_t size = kRequestBlockSize;
  EXPECT_EQ(GetCertificateRequestFromFile(write(u"capi_req.der", capitest::Str(req)), r, size), 0);
  size = kRequestBlockSize;
  EXPECT_EQ(GetCertificateRequestFromFile(write(u"capi_req.b64", base64), r, size), 0);
  // The base64 file loads into the same fields as the DER one, GN included.
  EXPECT_EQ(RequestUIDByLocation(r.Info, u"2.5.4.42"), u"Иван");
  size = kRequestBlockSize;
  // A file of 4097 'A' characters gives the same 6 as a file that does not exist.
  EXPECT_EQ(GetCertificateRequestFromFile(write(u"capi_req.big", std::string(4097, 'A')), r, size), 6);
  size = kRequestBlockSize;
  EXPECT_EQ(GetCertificateRequestFromFile(base + u"capi_no_such_file", r, size), 6);
}
