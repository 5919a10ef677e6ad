// Names of certificates and requests: a name whose lengths do not add up is a certificate (or request)
// that cannot be read, never one read with a value cut short or a name left empty; every name DER
// allows is still read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certinfo_fixtures.h"
#include "crtinfo.h"

namespace {

using crt::TBytes;

// One attribute of an RDN: its OID as text, the tag to write the value with, and the raw value
// bytes, so tests can use any tag, text or not.
struct TAttr {
  const char* OID;
  uint8_t Tag;
  std::string Value;
};
using TRdn = std::vector<TAttr>;

// Writes a SEQUENCE holding one SET per RDN, each SET holding a SEQUENCE of OID and tagged value.
// An RDN with several attributes becomes a multi-valued SET, and an empty list gives an empty
// SEQUENCE.
TBytes EncodeName(const std::vector<TRdn>& rdns) {
  der::TWriter w;
  const auto name = w.Begin(der::kSequence);
  for (const TRdn& rdn : rdns) {
    const auto set = w.Begin(der::kSet);
    for (const TAttr& a : rdn) {
      const auto atv = w.Begin(der::kSequence);
      w.AddOid(a.OID);
      w.Add(a.Tag, a.Value);
      w.End(atv);
    }
    w.End(set);
  }
  w.End(name);
  return w.Take();
}

void AddAlgorithm(der::TWriter& w, const char* oid) {
  const auto alg = w.Begin(der::kSequence);
  w.AddOid(oid);
  w.AddNull();
  w.End(alg);
}

void AddKey(der::TWriter& w) {
  const auto spki = w.Begin(der::kSequence);
  AddAlgorithm(w, "1.2.840.113549.1.1.1");
  const uint8_t key[] = {0x00, 0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
  w.Add(der::kBitString, key);
  w.End(spki);
}

void AddSignature(der::TWriter& w) {
  AddAlgorithm(w, "1.2.840.113549.1.1.11");
  const uint8_t sig[] = {0x00, 0x5A, 0x5A};
  w.Add(der::kBitString, sig);
}

// A v3 certificate with serial 0102 and these encoded names, taken as they are.
TBytes Certificate(const TBytes& issuer, const TBytes& subject) {
  der::TWriter w;
  const auto cert = w.Begin(der::kSequence);
  const auto tbs = w.Begin(der::kSequence);
  const auto version = w.Begin(der::ContextConstructed(0));
  // Version [0] INTEGER 2 marks a v3 certificate.
  w.AddInteger(2);
  w.End(version);
  w.AddInteger(0x0102);
  AddAlgorithm(w, "1.2.840.113549.1.1.11");
  // The names go in through AddRaw, so broken lengths reach the parser unchanged.
  w.AddRaw(issuer);
  const auto validity = w.Begin(der::kSequence);
  w.Add(der::kUtcTime, std::string_view("240101093000Z"));
  w.Add(der::kUtcTime, std::string_view("340101093000Z"));
  w.End(validity);
  w.AddRaw(subject);
  AddKey(w);
  w.End(tbs);
  AddSignature(w);
  w.End(cert);
  return w.Take();
}

// A request with version 0, the given subject, the key and an empty [0] attributes element; End
// right after Begin writes it with zero length.
TBytes Request(const TBytes& subject) {
  der::TWriter w;
  const auto req = w.Begin(der::kSequence);
  const auto tbs = w.Begin(der::kSequence);
  w.AddInteger(0);
  w.AddRaw(subject);
  AddKey(w);
  w.End(w.Begin(der::ContextConstructed(0)));
  w.End(tbs);
  AddSignature(w);
  w.End(req);
  return w.Take();
}

const std::vector<TRdn> kTestCA = {{{"2.5.4.3", der::kPrintableString, "Test CA"}}};
const TBytes kTestCAName = EncodeName(kTestCA);
const TBytes kUserName = EncodeName({{{"2.5.4.3", der::kPrintableString, "User"}}});

// Where the length that is put wrong sits in kTestCAName: 30 L 31 L 30 L 06 03 55 04 03 13 L "Test CA".
enum TLength : std::size_t { kRdnLength = 3, kAttributeLength = 5, kValueLength = 12 };

// Copies kTestCAName and shifts one length byte by delta, wrapping as a byte. The other lengths
// are left as they are, so the name no longer adds up.
TBytes Broken(TLength at, int delta) {
  TBytes name = kTestCAName;
  name[at] = static_cast<uint8_t>(name[at] + delta);
  return name;
}

struct TBrokenName {
  const char* Case;
  TBytes Name;
  uint32_t Code;  // of the certificate, request or name that holds it
};

// Value -1 ends the value after "Test C" and leaves the A byte inside the attribute, which gives
// Corrupt. The other shifts run past an enclosing end and give Eod. A BMPString of odd length is
// also Corrupt.
std::vector<TBrokenName> BrokenNames() {
  return {
      {"value -1: 'A' left after \"Test C\"", Broken(kValueLength, -1), crt::kErrAsn1Corrupt},
      {"value +1", Broken(kValueLength, +1), crt::kErrAsn1Eod},
      {"value +3", Broken(kValueLength, +3), crt::kErrAsn1Eod},
      {"attribute -1", Broken(kAttributeLength, -1), crt::kErrAsn1Eod},
      {"attribute +1", Broken(kAttributeLength, +1), crt::kErrAsn1Eod},
      {"attribute +3", Broken(kAttributeLength, +3), crt::kErrAsn1Eod},
      {"RDN -1", Broken(kRdnLength, -1), crt::kErrAsn1Eod},
      {"RDN +1", Broken(kRdnLength, +1), crt::kErrAsn1Eod},
      {"RDN +3", Broken(kRdnLength, +3), crt::kErrAsn1Eod},
      {"BMPString of 3 bytes", EncodeName({{{"2.5.4.3", der::kBmpString, std::string("\x04\x22\x04", 3)}}}),
       crt::kErrAsn1Corrupt},
  };
}

TEST(CertificateNames, ABrokenNameLengthMakesTheCertificateUnreadable) {
  // These guard the offsets: the byte before each patched length must be the tag it belongs to.
  ASSERT_EQ(kTestCAName[kRdnLength - 1], der::kSet);
  ASSERT_EQ(kTestCAName[kAttributeLength - 1], der::kSequence);
  ASSERT_EQ(kTestCAName[kValueLength - 1], der::kPrintableString);
  crt::TIntelProvider& p = crt::IntelProvider();
  for (const TBrokenName& c : BrokenNames()) {
    SCOPED_TRACE(c.Case);
    // The provider-level calls report the same code as a signed int.
    const auto code = static_cast<int32_t>(c.Code);
    std::vector<crt::TNameAttribute> attrs;
    EXPECT_EQ(crt::DecodeName(c.Name, attrs), c.Code);
    for (bool inIssuer : {true, false}) {
      SCOPED_TRACE(inIssuer ? "issuer" : "subject");
      // The broken name goes in as issuer with a good subject, then as subject with a good issuer.
      const TBytes cert = inIssuer ? Certificate(c.Name, kUserName) : Certificate(kTestCAName, c.Name);
      crt::TCertContext context;
      EXPECT_EQ(crt::CreateCertContext(cert, context), c.Code);
      TBytes bytes = cert;
      crt::TCertInfo info;
      EXPECT_EQ(crt::IntelGetCertInfo(bytes, info), code);
      // A failed read must leave info equal to a default TCertInfo and the report untouched, never
      // partly filled.
      EXPECT_EQ(info.UID, u"");
      EXPECT_TRUE(info == crt::TCertInfo{}) << "issuer read as " << certtest::Utf8(info.Issuer.CN);
      std::u16string report = u"unchanged";
      EXPECT_EQ(crt::IntelGetReportByCert(cert, report), code);
      EXPECT_EQ(report, u"unchanged");
    }
    // A request whose subject is broken so.
    const TBytes request = Request(c.Name);
    int32_t size = 0;
    // A null buffer is passed, so only the code is checked. The report call below only has to
    // fail, with any nonzero code.
    EXPECT_EQ(p.FGetCertificateRequestByBuffer(request, nullptr, size), code);
    std::u16string report = u"unchanged";
    EXPECT_NE(crt::IntelGetReportByReq(request, report), 0);
    EXPECT_EQ(report, u"unchanged");
  }
}

TEST(CertificateNames, EveryNameDerAllowsIsReadWhole) {
  const std::string longCN(300, 'x');  // lengths of two bytes in the value, attribute, RDN and name
  // In the last case an OCTET STRING CN is not taken as text, so CN stays empty, while the O value
  // written with tag 0x13 is read.
  const struct {
    const char* Case;
    TBytes Name;
    std::u16string CN, O;
  } cases[] = {
      {"Test CA", kTestCAName, u"Test CA", u""},
      {"multi-valued RDN",
       EncodeName(
           {{{"2.5.4.3", der::kPrintableString, "Test CA"}, {"2.5.4.10", der::kUtf8String, "Test Bank"}}}),
       u"Test CA", u"Test Bank"},
      {"two RDNs", EncodeName({{{"2.5.4.10", der::kUtf8String, "Bank"}}, kTestCA[0]}), u"Test CA", u"Bank"},
      {"empty name", EncodeName({}), u"", u""},
      {"long-form lengths", EncodeName({{{"2.5.4.3", der::kUtf8String, longCN}}}),
       std::u16string(longCN.begin(), longCN.end()), u""},
      {"BMPString", EncodeName({{{"2.5.4.3", der::kBmpString, std::string("\x04\x22\x00\x41", 4)}}}), u"ТA",
       u""},
      {"value that is no text",
       EncodeName({{{"2.5.4.3", der::kOctetString, "AB"}}, {{"2.5.4.10", 0x13, "XY"}}}), u"", u"XY"},
  };
  // The long-form case must encode its outer length in two bytes, marked by 0x82 in the byte after
  // the tag.
  ASSERT_GT(cases[4].Name.size(), 300u);
  EXPECT_EQ(cases[4].Name[1], 0x82);
  crt::TIntelProvider& p = crt::IntelProvider();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // The same name serves as issuer and subject so both are checked from one certificate. Serial
    // 0x0102 must come back as UID 0102.
    TBytes bytes = Certificate(c.Name, c.Name);
    crt::TCertInfo info;
    ASSERT_EQ(crt::IntelGetCertInfo(bytes, info), 0);
    EXPECT_EQ(info.UID, u"0102");
    for (const crt::TCertInfoName* n : {&info.Issuer, &info.Subject}) {
      EXPECT_EQ(n->CN, c.CN);
      EXPECT_EQ(n->O, c.O);
    }
    std::u16string report;
    EXPECT_EQ(crt::IntelGetReportByCert(bytes, report), 0);
    const TBytes request = Request(c.Name);
    int32_t size = 0;
    EXPECT_EQ(p.FGetCertificateRequestByBuffer(request, nullptr, size), 0);
    EXPECT_EQ(crt::IntelGetReportByReq(request, report), 0);
    // The request report must list the CN as its own line, ended by CRLF.
    EXPECT_NE(report.find(u"CN=" + c.CN + u"\r\n"), std::u16string::npos);
  }
  // The test PKI's certificates and requests.
  for (const char* file : {"user.der", "ca.der", "late2099.der", "v1_2100.der", "utc2049.der", "user.pem"}) {
    SCOPED_TRACE(file);
    TBytes bytes = certtest::Fixture(file);
    crt::TCertInfo info;
    EXPECT_EQ(crt::IntelGetCertInfo(bytes, info), 0);
    EXPECT_FALSE(info.Issuer.CN.empty());
  }
  for (const char* file : {"req.der", "req.pem", "cmc.der"}) {
    SCOPED_TRACE(file);
    std::u16string report;
    EXPECT_EQ(crt::IntelGetReportByReq(certtest::Fixture(file), report), 0);
  }
}

}  // namespace
