/*
 * Tests the signed-message functions: getting the signer's certificate, info and UID, and reading
 * and adding unauthenticated signer attributes. Adding an attribute uses a two-call size protocol:
 * a first call with a null buffer reports the size, and a second call fills a buffer of that size.
 * The helpers build test messages with der::TWriter, either from scratch (a signed-data message
 * with no signer) or by rewriting a fixture (appending raw bytes to its first signer). Outside
 * Windows, one test signs with the openssl command line and checks that openssl still verifies the
 * message after an attribute is added.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "certinfo_fixtures.h"
#include "crtinfo.h"
#include "kittest.h"
#include "platform.h"

namespace {

using certtest::Fixture;

// Narrows a byte count to the 32-bit size the interface takes.
int32_t Size(const crt::TBytes& b) { return static_cast<int32_t>(b.size()); }

// The message with an attribute added, through both steps of the size protocol.
crt::TBytes AddAttribute(const crt::TBytes& sign, std::string_view oid, std::string_view value) {
  int32_t size = 0;
  // The first call passes a null buffer, so it only reports the needed size in size.
  EXPECT_EQ(crt::IntelAddSignerUnauthAttr(oid, sign.data(), Size(sign), value, nullptr, size), 0);
  crt::TBytes out(static_cast<std::size_t>(size));
  // The second call passes a buffer of exactly that size, and the size it reports must match the
  // buffer.
  EXPECT_EQ(crt::IntelAddSignerUnauthAttr(oid, sign.data(), Size(sign), value, out.data(), size), 0);
  EXPECT_EQ(static_cast<std::size_t>(size), out.size());
  return out;
}

// A signed-data message without signers.
crt::TBytes NoSignerMessage() {
  der::TWriter w;
  // A ContentInfo sequence: the signed-data OID, then an explicit [0] wrapper around the
  // SignedData.
  const auto ci = w.Begin(der::kSequence);
  w.AddOid(crt::kOidSignedData);
  const auto wrapped = w.Begin(der::ContextConstructed(0));
  const auto sd = w.Begin(der::kSequence);
  w.AddInteger(1);
  // The SignedData holds version 1, an empty set, the encapsulated content with only the data OID,
  // and a second empty set as its last element. That last set is where signers would sit.
  w.End(w.Begin(der::kSet));
  const auto encap = w.Begin(der::kSequence);
  w.AddOid(crt::kOidData);
  w.End(encap);
  w.End(w.Begin(der::kSet));
  w.End(sd);
  w.End(wrapped);
  w.End(ci);
  return w.Take();
}

TEST(SignedMessages, SignerCertificate) {
  const auto sign = Fixture("sig_cert.p7s");
  // cert is seeded with a byte so the equality check shows it was replaced, not appended to.
  crt::TBytes cert = {1};
  ASSERT_EQ(crt::IntelProvider().GetSignCert(sign.data(), Size(sign), cert), 0);
  EXPECT_EQ(cert, Fixture("user.der"));

  const auto noCert = Fixture("sig_nocert.p7s");
  // The failing call must leave the caller's vector exactly as given.
  cert = {1, 2};
  EXPECT_NE(crt::IntelProvider().GetSignCert(noCert.data(), Size(noCert), cert), 0);
  EXPECT_EQ(cert, (crt::TBytes{1, 2}));
  EXPECT_NE(crt::IntelProvider().GetSignCert(nullptr, 0, cert), 0);
}

TEST(SignedMessages, SignerInfoAndUid) {
  // The same signer is read from a DER message with a certificate, one without, a BER-encoded one
  // and a CMC message.
  for (const char* file : {"sig_cert.p7s", "sig_nocert.p7s", "sig_ber.p7s", "cmc.der"}) {
    SCOPED_TRACE(file);
    const auto sign = Fixture(file);
    crt::TCertInfo info;
    ASSERT_EQ(crt::IntelGetSignInfo(sign.data(), Size(sign), info), 0);
    EXPECT_EQ(info.UID, u"0102");
    EXPECT_EQ(info.derSerial, (crt::TBytes{0x02, 0x01}));
    EXPECT_EQ(info.Issuer.CN, u"Тестовый УЦ");
    // Only the issuer-and-serial parts of TCertInfo are filled. The subject, its DER form, the
    // public key data and NotBefore must stay at their defaults.
    EXPECT_EQ(info.Subject, crt::TCertInfoName{});
    EXPECT_TRUE(info.derSubject.empty());
    EXPECT_TRUE(info.PubData.empty());
    EXPECT_EQ(info.NotBefore, crt::TSystemTime{});

    // uid is seeded with "x" to show that the call overwrites it.
    std::u16string uid = u"x";
    EXPECT_TRUE(crt::IntelGetSignUID(sign.data(), Size(sign), uid));
    EXPECT_EQ(uid, u"0102");
  }
}

TEST(SignedMessages, NoSignerAndDamagedMessages) {
  const auto none = NoSignerMessage();
  std::u16string uid = u"x";
  EXPECT_FALSE(crt::IntelGetSignUID(none.data(), Size(none), uid));
  // With no signer, GetSignUID returns false and clears the UID rather than leaving "x".
  EXPECT_EQ(uid, u"");
  crt::TCertInfo info;
  EXPECT_NE(crt::IntelGetSignInfo(none.data(), Size(none), info), 0);
  int32_t size = 0;
  EXPECT_NE(crt::IntelAddSignerUnauthAttr("1.2.3", none.data(), Size(none), "v", nullptr, size), 0);

  auto cut = Fixture("sig_cert.p7s");
  // Cutting the message in half leaves a truncated encoding that every reader must reject.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(crt::IntelGetSignUID(cut.data(), Size(cut), uid));
  EXPECT_NE(crt::IntelGetSignInfo(cut.data(), Size(cut), info), 0);
  std::string value = "x";
  EXPECT_NE(crt::IntelGetSignerUnauthAttr("1.2.3", cut.data(), Size(cut), value), 0);
  // The failing attribute read still clears value.
  EXPECT_EQ(value, "");
  EXPECT_FALSE(crt::IntelGetSignUID(nullptr, 0, uid));
}

TEST(SignedMessages, UnauthenticatedAttributeRoundTrip) {
  for (const char* file : {"sig_cert.p7s", "sig_ber.p7s"}) {
    SCOPED_TRACE(file);
    const auto sign = Fixture(file);
    std::string value = "x";
    // Without unauthenticated attributes the platform's answer is "attributes missing".
    EXPECT_EQ(crt::IntelGetSignerUnauthAttr("1.2.643.2.2.99", sign.data(), Size(sign), value),
              static_cast<int32_t>(crt::kErrAttributesMissing));
    // The failing read clears value as well.
    EXPECT_EQ(value, "");

    // The value holds control bytes, so the read-back comparison shows that raw bytes survive the
    // round trip.
    const auto added = AddAttribute(sign, "1.2.643.2.2.99", "Reader \x01\x02");
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("1.2.643.2.2.99", added.data(), Size(added), value), 0);
    EXPECT_EQ(value, "Reader \x01\x02");
    // The rest of the message still reads the same.
    std::u16string uid;
    EXPECT_TRUE(crt::IntelGetSignUID(added.data(), Size(added), uid));
    EXPECT_EQ(uid, u"0102");

    // Only the first attribute counts.
    const auto twice = AddAttribute(added, "1.2.643.2.2.100", "second");
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("1.2.643.2.2.99", twice.data(), Size(twice), value), 0);
    EXPECT_EQ(value, "Reader \x01\x02");
    // Asking for the second attribute's OID still succeeds, but yields nothing, because only the
    // first attribute is examined.
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("1.2.643.2.2.100", twice.data(), Size(twice), value), 0);
    EXPECT_EQ(value, "");
  }
}

TEST(SignedMessages, AttributeSizesAndBuffer) {
  const auto sign = Fixture("sig_cert.p7s");
  std::string value = "x";
  // Lengths 1 and 1024 read back whole.
  for (std::size_t n : {1u, 1024u}) {
    const auto added = AddAttribute(sign, "1.2.3.4", std::string(n, 'v'));
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("1.2.3.4", added.data(), Size(added), value), 0);
    EXPECT_EQ(value.size(), n);
  }
  // A value of length 0 or 1025 is added without error, but reads back as empty with return code
  // 0. So only lengths from 1 to 1024 come back.
  for (std::size_t n : {0u, 1025u}) {
    const auto added = AddAttribute(sign, "1.2.3.4", std::string(n, 'v'));
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("1.2.3.4", added.data(), Size(added), value), 0);
    EXPECT_EQ(value, "");
  }

  int32_t size = 0;
  ASSERT_EQ(crt::IntelAddSignerUnauthAttr("1.2.3.4", sign.data(), Size(sign), "v", nullptr, size), 0);
  // The buffer is one byte short and filled with 0xEE, so the checks below can show it was not
  // touched.
  crt::TBytes small(static_cast<std::size_t>(size) - 1, 0xEE);
  int32_t smallSize = size - 1;
  EXPECT_EQ(crt::IntelAddSignerUnauthAttr("1.2.3.4", sign.data(), Size(sign), "v", small.data(), smallSize),
            crt::CertInfoCodes().TooSmall);
  // On TooSmall, the call still reports the full needed size, so the caller can allocate and
  // retry.
  EXPECT_EQ(smallSize, size);
  EXPECT_EQ(small, crt::TBytes(static_cast<std::size_t>(size) - 1, 0xEE));
  // An OID that is not in dotted form fails even in the size query.
  EXPECT_NE(crt::IntelAddSignerUnauthAttr("not an oid", sign.data(), Size(sign), "v", nullptr, size), 0);
}

// The message with raw bytes appended to its first signer (which carries no unauthenticated
// attributes), every enclosing length made good.
crt::TBytes WithSignerTail(const crt::TBytes& sign, const crt::TBytes& tail) {
  der::TElement ci, wrapped, sd, signers, signer, e;
  // Takes the message apart down to the SignedData: the outer sequence, its OID, the [0] wrapper,
  // then the sequence inside it.
  EXPECT_EQ(der::ParseSingle(sign, der::kSequence, ci), der::TError::None);
  der::TReader top(ci);
  der::TElement oid;
  top.Next(oid);
  top.Next(wrapped);
  der::ParseSingle(wrapped.Content, der::kSequence, sd);
  der::TWriter w;
  const auto m1 = w.Begin(der::kSequence);
  w.AddRaw(oid.Encoded);
  const auto m2 = w.Begin(der::ContextConstructed(0));
  const auto m3 = w.Begin(der::kSequence);
  der::TReader body(sd);
  // Copies every SignedData element except the last one unchanged. The last element, the set of
  // signers, is rebuilt holding only its first signer, with the tail bytes appended to that
  // signer's content. Each Begin/End pair writes the new enclosing lengths.
  while (body.Next(e)) {
    if (!body.AtEnd()) {
      w.AddRaw(e.Encoded);
      continue;
    }
    const auto m4 = w.Begin(der::kSet);
    der::TReader list(e);
    list.Next(signer);
    const auto m5 = w.Begin(der::kSequence);
    w.AddRaw(signer.Content);
    w.AddRaw(tail);
    w.End(m5);
    w.End(m4);
  }
  w.End(m3);
  w.End(m2);
  w.End(m1);
  return w.Take();
}

TEST(SignedMessages, EmptyAttributeListsAreAbsent) {
  const auto sign = Fixture("sig_cert.p7s");
  const struct {
    const char* name;
    crt::TBytes tail;
  } cases[] = {
      {"no attributes", {0xA1, 0x00}},
      {"attribute without values", {0xA1, 0x08, 0x30, 0x06, 0x06, 0x02, 0x2A, 0x03, 0x31, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = WithSignerTail(sign, c.tail);
    std::u16string uid;
    // The message must still parse as signed, and reading any attribute from it must succeed with
    // an empty value.
    ASSERT_TRUE(crt::IntelGetSignUID(message.data(), Size(message), uid));
    std::string value = "x";
    EXPECT_EQ(crt::IntelGetSignerUnauthAttr("1.2.3", message.data(), Size(message), value), 0);
    EXPECT_EQ(value, "");
  }
}

#if !defined(_WIN32)
// The openssl command line checks a signature that carries an added attribute. The signature is made
// fresh by openssl in a temporary folder.
TEST(SignedMessages, OpensslStillVerifiesAfterAnAttributeIsAdded) {
  kittest::TempDir dir;
  const std::string d = kittest::U8(dir.path());
  // Makes a self-signed RSA certificate and key, then a DER CMS signature over "payload" with the
  // content detached. The && chain means std::system returns 0 only when every step succeeds.
  const std::string make =
      "cd '" + d +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj '/CN=Signer' -days 2 "
      "-out c.pem >/dev/null 2>&1 && printf 'payload' > data.txt && openssl cms -sign -binary -in data.txt "
      "-signer c.pem -inkey k.pem -outform DER -out s.p7s >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  bool ok = false;
  const std::string raw = kittest::ReadFile(dir / u"s.p7s", &ok);
  ASSERT_TRUE(ok);
  const crt::TBytes sign(raw.begin(), raw.end());
  const auto added = AddAttribute(sign, "1.2.643.2.2.99", "Reader 1");
  ASSERT_TRUE(kittest::WriteFile(dir / u"a.p7s", std::string(added.begin(), added.end())));
  // Verifies the message with the detached content and the self-signed certificate as CA.
  // "-purpose any" keeps the certificate's intended uses from failing the check.
  const std::string verify = "cd '" + d +
                             "' && openssl cms -verify -binary -inform DER -in a.p7s -content data.txt "
                             "-CAfile c.pem -purpose any -out /dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  // grep -q exits 0 only when openssl's printed structure shows an unsignedAttrs field.
  const std::string show =
      "cd '" + d + "' && openssl cms -cmsout -print -inform DER -in a.p7s | grep -q 'unsignedAttrs'";
  EXPECT_EQ(std::system(show.c_str()), 0);
  // And the committed fixture, with its CA.
  const auto fixtureAdded = AddAttribute(Fixture("sig_ber.p7s"), "1.2.643.2.2.99", "Reader 2");
  ASSERT_TRUE(kittest::WriteFile(dir / u"b.p7s", std::string(fixtureAdded.begin(), fixtureAdded.end())));
  const std::string verifyFixture = "openssl cms -verify -binary -inform DER -in '" + d +
                                    "b.p7s' -content '" + kittest::U8(certtest::FixturePath("signed.txt")) +
                                    "' -CAfile '" + kittest::U8(certtest::FixturePath("ca.pem")) +
                                    "' -purpose any -out /dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(verifyFixture.c_str()), 0);
}
#endif

}  // namespace
