// The to-be-signed request a SafeTouch reader hashes, and the enhanced key usage tests (portable code,
// every build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi_eku.h"
#include "capi_reqinfo.h"
#include "capi_test_der.h"
#include "certparse.h"

using namespace capi;
using capitest::TBytes;
using capitest::TExt;

namespace {

// Drops spaces, then reads two hex digits per byte. The i + 1 bound ignores an odd trailing digit,
// and std::stoi throws on a pair that is not hex.
TBytes Hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  TBytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

const TBytes kSubject = Hex("300C 310A 3008 0603550403 0C0141");  // CN=A
const TBytes kNull = Hex("0500");
const TBytes kKey = Hex("0102");
// Three one-element attribute values whose encodings differ, used to check how a SET OF is sorted.
const TBytes kValueA = Hex("130161"), kValueB = Hex("130162"), kValueOne = Hex("020101");

// The smallest request the encoder accepts: subject, RSA algorithm with NULL parameters and a
// two-byte key. Version and UnusedBits keep their defaults, which encode as version 0 and no
// unused bits.
TRequestToBeSigned Basic() {
  TRequestToBeSigned r;
  r.Subject = kSubject;
  r.KeyAlgOID = "1.2.840.113549.1.1.1";
  r.KeyAlgParameters = kNull;
  r.PublicKey = kKey;
  return r;
}

// Uses EXPECT because the helper returns a value; out is returned as filled even on failure.
TBytes Encode(const TRequestToBeSigned& r) {
  TBytes out;
  EXPECT_EQ(EncodeRequestToBeSigned(r, out), 0u);
  return out;
}

}  // namespace

TEST(RequestToBeSigned, ExactBytes) {
  const std::string spkiWithNull = "3014 300D 06092A864886F70D010101 0500 0303000102";
  // The attributes [0] element is written as A000 even when there are no attributes.
  EXPECT_EQ(Encode(Basic()),
            Hex("3029 020100" + std::string("300C310A30080603550403 0C0141") + spkiWithNull + "A000"));
  // Parameters left out when the algorithm has none.
  TRequestToBeSigned noParams = Basic();
  // Empty parameters leave the parameters element out of the algorithm identifier instead of
  // writing NULL. The set Version and UnusedBits show in the integer and in the first BIT STRING
  // content byte.
  noParams.KeyAlgParameters = {};
  noParams.Version = 2;
  noParams.UnusedBits = 3;
  EXPECT_EQ(Encode(noParams), Hex("3027 020102 300C310A30080603550403 0C0141"
                                  "3012 300B 06092A864886F70D010101 0303030102 A000"));
  // Both sets in DER order: the attributes and the values of one attribute are sorted by their encodings.
  TRequestToBeSigned attrs = Basic();
  attrs.Attributes = {{"1.2.3", {kValueB, kValueA}}, {"1.2.3.4", {kValueOne}}};
  EXPECT_EQ(Encode(attrs), Hex("3043 020100 300C310A30080603550403 0C0141" + spkiWithNull +
                               "A01A 300A 06032A0304 3103 020101"
                               "300C 06022A03 3106 130161 130162"));
}

TEST(RequestToBeSigned, DecodesBackAsARequest) {
  const TBytes extensions = Hex("3000");
  TRequestToBeSigned r = Basic();
  // An extension-request attribute holding an empty list must come back through the certificate
  // parser.
  r.Attributes = {{"1.2.840.113549.1.9.14", {extensions}}};
  const TBytes der = Encode(r);
  crt::TRequestFields fields;
  ASSERT_EQ(crt::DecodeRequestFields(der, fields), 0u);
  EXPECT_EQ(fields.Version, 0);
  EXPECT_EQ(TBytes(fields.Subject.begin(), fields.Subject.end()), kSubject);
  EXPECT_EQ(fields.PublicKey.Algorithm.OID, "1.2.840.113549.1.1.1");
  EXPECT_EQ(TBytes(fields.PublicKey.Bits.begin(), fields.PublicKey.Bits.end()), kKey);
  ASSERT_EQ(fields.Attributes.size(), 1u);
  EXPECT_EQ(fields.Attributes[0].OID, "1.2.840.113549.1.9.14");
}

TEST(RequestToBeSigned, BadPiecesAreRefusedAndNothingIsWritten) {
  const TBytes truncated = Hex("300C310A3008060355040306");
  const TBytes twoElements = Hex("0500 0500");
  // Capture-free lambdas convert to the function pointer Spoil, so the bytes a case needs are
  // passed in as arguments.
  const struct {
    const char* What;
    void (*Spoil)(TRequestToBeSigned&, const TBytes&, const TBytes&);
    uint32_t Code;
  } cases[] = {
      {"no subject", [](TRequestToBeSigned& r, const TBytes&, const TBytes&) { r.Subject = {}; },
       crt::kErrAsn1Corrupt},
      {"truncated subject", [](TRequestToBeSigned& r, const TBytes& t, const TBytes&) { r.Subject = t; },
       crt::kErrAsn1Corrupt},
      {"two parameter elements",
       [](TRequestToBeSigned& r, const TBytes&, const TBytes& two) { r.KeyAlgParameters = two; },
       crt::kErrAsn1Corrupt},
      {"attribute value truncated",
       [](TRequestToBeSigned& r, const TBytes& t, const TBytes&) {
         r.Attributes = {{"1.2.3", {t}}};
       },
       crt::kErrAsn1Corrupt},
      {"key algorithm no OID", [](TRequestToBeSigned& r, const TBytes&, const TBytes&) { r.KeyAlgOID = "1"; },
       crt::kErrInvalidParameter},
      {"attribute no OID",
       [](TRequestToBeSigned& r, const TBytes&, const TBytes&) {
         r.Attributes = {{"x.y", {}}};
       },
       crt::kErrInvalidParameter},
      {"eight unused bits", [](TRequestToBeSigned& r, const TBytes&, const TBytes&) { r.UnusedBits = 8; },
       crt::kErrInvalidParameter},
      {"unused bits of no key",
       [](TRequestToBeSigned& r, const TBytes&, const TBytes&) {
         r.PublicKey = {};
         r.UnusedBits = 1;
       },
       crt::kErrInvalidParameter},
  };
  // Each case starts from Basic and spoils one field. It must get its error code, with out left as
  // the single 0xEE byte it held.
  for (const auto& c : cases) {
    TRequestToBeSigned r = Basic();
    c.Spoil(r, truncated, twoElements);
    // out starts non-empty so that any partial write would show.
    TBytes out{0xEE};
    EXPECT_EQ(EncodeRequestToBeSigned(r, out), c.Code) << c.What;
    EXPECT_EQ(out, TBytes{0xEE}) << c.What;
  }
}

namespace {

// An extended key usage value: a SEQUENCE of OIDs.
TBytes EkuValue(const std::vector<std::string>& oids) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (const std::string& oid : oids) w.AddOid(oid);
  w.End(seq);
  return w.Take();
}

// The extensions of a certificate, parsed as the certificate parser hands them out.
struct TCert {
  // Subject and issuer are the same "User" name, so only the extensions vary between certificates.
  explicit TCert(std::vector<TExt> exts) {
    capitest::TCertFields fields;
    fields.Subject = {{"2.5.4.3", der::kUtf8String, "User"}};
    fields.Issuer = fields.Subject;
    fields.Extensions = std::move(exts);
    EXPECT_EQ(crt::CreateCertContext(capitest::Certificate(fields), Context), 0u);
  }
  crt::TCertContext Context;
};

constexpr const char* kServer = "1.3.6.1.5.5.7.3.1";
constexpr const char* kClient = "1.3.6.1.5.5.7.3.2";
constexpr const char* kEmail = "1.3.6.1.5.5.7.3.4";

}  // namespace

TEST(EnhancedKeyUsage, OneUsageAndAllOfAList) {
  // withUsages lists server and client authentication. without has only key usage. undecodable
  // holds an EKU value the parser cannot read.
  const TCert withUsages({{"2.5.29.15", Hex("03020780")}, {"2.5.29.37", EkuValue({kServer, kClient})}});
  const TCert without({{"2.5.29.15", Hex("03020780")}});
  const TCert undecodable({{"2.5.29.37", Hex("0400")}});
  // Only the first extension of the OID counts.
  const TCert twice({{"2.5.29.37", EkuValue({kServer})}, {"2.5.29.37", EkuValue({kEmail})}});
  // One asks CertHasEKU about the first wanted OID only; All asks CertHasAllEKUs about the whole
  // list. The prefix case shows that OIDs are compared whole.
  const struct {
    const char* What;
    const TCert& Cert;
    std::vector<std::string> Wanted;
    bool One;  // CertHasEKU of the first wanted OID
    bool All;
  } cases[] = {
      {"listed", withUsages, {kClient}, true, true},
      {"both listed", withUsages, {kServer, kClient}, true, true},
      {"one of two missing", withUsages, {kServer, kEmail}, true, false},
      {"not listed", withUsages, {kEmail}, false, false},
      {"a prefix of a usage", withUsages, {"1.3.6.1.5.5.7.3"}, false, false},
      {"empty OID", withUsages, {""}, false, false},
      {"no extension", without, {kServer}, false, false},
      {"extension that does not decode", undecodable, {kServer}, false, false},
      {"second extension ignored", twice, {kEmail}, false, false},
      {"first extension read", twice, {kServer}, true, true},
  };
  for (const auto& c : cases) {
    const auto& exts = c.Cert.Context.Info.Extensions;
    // Wanted.front() needs a non-empty list, which every case has.
    EXPECT_EQ(CertHasEKU(exts, c.Wanted.front()), c.One) << c.What;
    EXPECT_EQ(CertHasAllEKUs(exts, c.Wanted), c.All) << c.What;
  }
  // An empty list is met by every certificate, also one without the extension.
  EXPECT_TRUE(CertHasAllEKUs(without.Context.Info.Extensions, {}));
  EXPECT_TRUE(CertHasAllEKUs(undecodable.Context.Info.Extensions, {}));
}
