// Requests, certificates and signed messages of the GOST DER writer, checked by its own reader and,
// natively, by the openssl command line with the GOST engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gost_der.h"
#include "kittest.h"

namespace {

using gost::TKeyKind;

// The three key kinds every test here loops over.
const TKeyKind kKinds[] = {TKeyKind::Gost2001, TKeyKind::Gost2012_256, TKeyKind::Gost2012_512};

// Subject as OID and value pairs; one value is non-ASCII UTF-8 text.
const gost::TNamePairs kSubject = {
    {"2.5.4.3", "Иванов Иван"}, {"2.5.4.6", "RU"}, {"1.2.643.3.131.1.1", "007700000000"}};

// The CA is always a Gost2001 one, so for the two 2012 kinds the certificate is issued across
// kinds.
TEST(GostDer, SignedMessagesVerifyAndTamperingIsCaught) {
  for (TKeyKind kind : kKinds) {
    gost::TTestCA ca;
    ASSERT_TRUE(gost::CreateTestCA(TKeyKind::Gost2001, "Test CA", ca));
    gost::TKeyPair user;
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), user));
    const gost::TBytes cert = gost::IssueCertificate(ca, kind, kSubject, user.Public, {0x12, 0x34});
    ASSERT_FALSE(cert.empty());
    TKeyKind read;
    gost::TBytes pub;
    // Reading the certificate back must give the same key kind and the exact public key bytes that
    // were issued.
    ASSERT_TRUE(gost::CertificatePublicKey(cert, read, pub));
    EXPECT_EQ(read, kind);
    EXPECT_EQ(pub, user.Public);

    const std::string data = "payment order";
    gost::TBytes message =
        gost::SignDetached(kind, cert, user.Private, (const uint8_t*)data.data(), data.size());
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE(
        gost::VerifyDetached(message.data(), message.size(), (const uint8_t*)data.data(), data.size()));
    // One letter differs from the signed data, which must fail verification.
    const std::string other = "payment orber";
    EXPECT_FALSE(
        gost::VerifyDetached(message.data(), message.size(), (const uint8_t*)other.data(), other.size()));
    // Flipping the low bit of the byte five from the end of the message must make verification
    // fail.
    message[message.size() - 5] ^= 1;
    EXPECT_FALSE(
        gost::VerifyDetached(message.data(), message.size(), (const uint8_t*)data.data(), data.size()));
    // Cut messages are refused without reading past them.
    for (std::size_t cut : {std::size_t(0), std::size_t(10), message.size() / 2})
      EXPECT_FALSE(gost::VerifyDetached(message.data(), cut, (const uint8_t*)data.data(), data.size()));
  }
}

// A key-usage list with a name outside the known set yields an empty request. The same list
// without that name yields a request.
TEST(GostDer, RequestRefusesUnknownKeyUsage) {
  gost::TKeyPair key;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, key));
  EXPECT_TRUE(
      gost::CreateRequest(TKeyKind::Gost2001, kSubject, "digitalSignature,teleport", key.Public, key.Private)
          .empty());
  EXPECT_FALSE(gost::CreateRequest(TKeyKind::Gost2001, kSubject, "digitalSignature,keyEncipherment",
                                   key.Public, key.Private)
                   .empty());
}

#if !defined(_WIN32)
// The openssl command line with the GOST engine, output discarded; its exit code.
int OpenSsl(const std::string& arguments) {
  // std::system returns the shell's status, so any nonzero value means the tool failed.
  const std::string command = "/usr/bin/openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Writes bytes to a file named inside the temporary folder.
bool Save(const kittest::TempDir& dir, const char16_t* name, const std::string& bytes) {
  return kittest::WriteFile(dir / name, bytes);
}

// Copies a byte vector into a std::string for files and comparisons.
std::string Str(const gost::TBytes& b) { return std::string(b.begin(), b.end()); }

// The CA certificate is saved once as PEM. Then, for each kind, the tool checks the request's own
// signature, the user certificate against ca.pem, and the detached signature against the right and
// wrong content.
TEST(GostDer, IndependentToolsAcceptRequestsCertificatesAndSignedMessages) {
  if (OpenSsl("engine gost") != 0)
    GTEST_SKIP() << "the openssl GOST engine is not installed (scripts/deps adds it)";
  kittest::TempDir dir;
  const std::string d = kittest::U8(dir.path());
  gost::TTestCA ca;
  ASSERT_TRUE(gost::CreateTestCA(TKeyKind::Gost2001, "Test CA", ca));
  ASSERT_TRUE(Save(dir, u"ca.pem", gost::Pem(ca.Certificate, "CERTIFICATE")));
  for (TKeyKind kind : kKinds) {
    // Failures inside the loop report the kind as its integer value.
    SCOPED_TRACE(static_cast<int>(kind));
    gost::TKeyPair user;
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), user));
    const gost::TBytes req =
        gost::CreateRequest(kind, kSubject, "digitalSignature,keyEncipherment", user.Public, user.Private);
    ASSERT_TRUE(Save(dir, u"req.der", Str(req)));
    // req -verify checks the request's signature with the public key it carries.
    EXPECT_EQ(OpenSsl("req -engine gost -inform DER -in " + d + "req.der -verify -noout"), 0);

    const gost::TBytes cert = gost::IssueCertificate(ca, kind, kSubject, user.Public, {0x01, 0x02, 0x03});
    ASSERT_TRUE(Save(dir, u"user.pem", gost::Pem(cert, "CERTIFICATE")));
    EXPECT_EQ(OpenSsl("verify -engine gost -CAfile " + d + "ca.pem " + d + "user.pem"), 0);

    const std::string data = "payment order";
    const gost::TBytes message =
        gost::SignDetached(kind, cert, user.Private, (const uint8_t*)data.data(), data.size());
    ASSERT_TRUE(Save(dir, u"sig.der", Str(message)));
    ASSERT_TRUE(Save(dir, u"data.bin", data));
    ASSERT_TRUE(Save(dir, u"other.bin", data + "!"));
    // A detached check: -content supplies the data and -binary keeps it byte for byte. The
    // verified content goes to /dev/null, so only the exit code matters.
    const std::string cms = "cms -verify -engine gost -binary -inform DER -in " + d + "sig.der -CAfile " + d +
                            "ca.pem -out /dev/null -content " + d;
    EXPECT_EQ(OpenSsl(cms + "data.bin"), 0);
    // other.bin is the data with "!" appended, so the tool must reject it.
    EXPECT_NE(OpenSsl(cms + "other.bin"), 0);
  }
}
#endif

}  // namespace

namespace {

// Each side derives with its own private key and the other's public key and must get the same 32
// bytes. A different last UKM byte must change the result.
TEST(GostDer, KeyAgreementIsSymmetric) {
  for (gost::TKeyKind kind : {gost::TKeyKind::Gost2001, gost::TKeyKind::Gost2012_512}) {
    gost::TKeyPair a, b;
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), a));
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), b));
    const gost::TBytes ukm = {1, 2, 3, 4, 5, 6, 7, 8};
    const gost::TBytes ab = gost::KeyAgreement(kind, a.Private, b.Public, ukm);
    ASSERT_EQ(ab.size(), 32u);
    EXPECT_EQ(ab, gost::KeyAgreement(kind, b.Private, a.Public, ukm));
    EXPECT_NE(ab, gost::KeyAgreement(kind, b.Private, a.Public, {1, 2, 3, 4, 5, 6, 7, 9}));
    gost::TBytes offCurve = b.Public;
    offCurve[0] ^= 1;
    // Flipping the low bit of the first public-key byte must be refused with an empty result, as
    // must a 2-byte UKM.
    EXPECT_TRUE(gost::KeyAgreement(kind, a.Private, offCurve, ukm).empty());
    EXPECT_TRUE(gost::KeyAgreement(kind, a.Private, b.Public, {1, 2}).empty());
  }
}

#if !defined(_WIN32)
// The tool derives from a's private key and b's public key with the same UKM written in hex. Its
// raw output file must match our bytes.
TEST(GostDer, KeyAgreementMatchesTheIndependentTool) {
  if (OpenSsl("engine gost") != 0) GTEST_SKIP() << "no openssl GOST engine";
  kittest::TempDir dir;
  const std::string d = kittest::U8(dir.path());
  for (gost::TKeyKind kind : {gost::TKeyKind::Gost2001, gost::TKeyKind::Gost2012_512}) {
    gost::TKeyPair a, b;
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), a));
    ASSERT_TRUE(gost::GenerateKeyPair(gost::CurveOf(kind), b));
    gost::TBytes info = gost::EncodePrivateKeyInfo(kind, a.Private);
    ASSERT_TRUE(Save(dir, u"a.pem", gost::Pem(info, "PRIVATE KEY")));
    // The encoded private key is wiped once its PEM file has been written.
    gost::Wipe(info);
    ASSERT_TRUE(
        Save(dir, u"b.pem", gost::Pem(gost::EncodeSubjectPublicKeyInfo(kind, b.Public), "PUBLIC KEY")));
    ASSERT_EQ(OpenSsl("pkeyutl -engine gost -derive -inkey " + d + "a.pem -peerkey " + d +
                      "b.pem -pkeyopt ukmhex:0102030405060708 -out " + d + "kek"),
              0);
    const std::string theirs = kittest::ReadFile(dir / u"kek");
    const gost::TBytes ours = gost::KeyAgreement(kind, a.Private, b.Public, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Str(ours), theirs) << static_cast<int>(kind);
  }
}
#endif

}  // namespace
