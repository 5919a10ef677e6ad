/*
 * Tests certificate chain checks and revocation lists through the StoreTest fixture. The fixture
 * supplies FWrapper, its parameters FParam with CA and CRL folders, the certificates S() and the
 * test PKI Pki(). Verify decodes a certificate, fills the parameter caches with a lookup of the
 * own certificate, then checks the chain. The cases cover when changed folders, in-memory CAs and
 * ResetCash take effect, which lists count, and how IncludeCRLFile files or refuses lists.
 */
#include <gtest/gtest.h>

#include "cert_codec.h"
#include "opentls_codes.h"
#include "store_fixture.h"

namespace opentls {
namespace {

using test::StoreTest;
using test::TRevocation;

class ChainTest : public StoreTest {
 protected:
  // Runs before each check so the caches follow the current FParam.
  int32_t Verify(const test::TTestCert& cert) {
    TX509Ptr x;
    EXPECT_EQ(DecodeCertificate(FWrapper.F(), cert.Der.data(), cert.Der.size(), x), 0);
    TX509Ptr own;  // fills the caches for the parameters
    EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, own), 0);
    return FWrapper.VerifyCertificateChain(x.get());
  }
  void WriteCrl(std::u16string_view relative, const std::vector<uint8_t>& der) {
    Write(relative, std::string(der.begin(), der.end()));
  }
};

TEST_F(ChainTest, VerificationErrorsOfTheLibrary) {
  struct Case {
    const test::TTestCert* cert;
    int32_t code;
  };
  // Verification codes come back as -(200 + the library's code): 10 becomes -210, 9 becomes -209
  // and 20 becomes -220.
  const Case cases[] = {
      {&S().User, 0},
      {&S().Other, 0},
      {&S().Expired, -210},      // certificate has expired
      {&S().NotYetValid, -209},  // not yet valid
      // The issuer is nowhere to be found: the library answers "unable to get local issuer" (20).
      {&S().Foreign, -220},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(*c.cert), c.code) << c.cert->Subject;
}

TEST_F(ChainTest, LookupWithVerificationChecksTheChain) {
  Write(u"ABONENTS/expired.cer", S().Expired.Pem);
  TX509Ptr cert;
  // With verification the expired certificate is refused with -210 and nothing is handed back;
  // without it the same lookup succeeds, and the own certificate passes both ways.
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1003", true, cert), -210);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1003", false, cert), 0);
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", true, cert), 0);
}

TEST_F(ChainTest, ChecksFollowEveryChangeOfTheCACertificates) {
  EXPECT_EQ(Verify(S().Foreign), -220);
  // A CA added in memory takes part in the next check.
  const std::string foreignCa = S().ForeignCa.Pem;
  ASSERT_EQ(FWrapper.IncludeCACertFromBuffer(FParam, foreignCa.data(), static_cast<int32_t>(foreignCa.size()),
                                             false),
            0);
  EXPECT_EQ(Verify(S().Foreign), 0);
  EXPECT_EQ(Verify(S().User), 0);
  // Another CA folder replaces them all.
  plat::ForceDirectories(Path(u"CA2"));
  Write(u"CA2/c1.cer", S().ForeignCa.Pem);
  // The CA2 folder holds only the foreign CA, so User's chain no longer completes.
  FParam.CADirName = Folder(u"CA2");
  EXPECT_EQ(Verify(S().User), -220);
  EXPECT_EQ(Verify(S().Foreign), 0);
  // And a reset forgets them.
  FWrapper.ResetCash();
  FParam.CADirName = Folder(u"CA");
  EXPECT_EQ(Verify(S().Foreign), -220);
  EXPECT_EQ(Verify(S().User), 0);
}

TEST_F(ChainTest, RevocationByASignedListDatedInThePast) {
  WriteCrl(u"CRL/ca.crl",
           Pki().MakeCrl(S().Ca, *S().CaKey,
                         {TRevocation{0x1001, "20100101000000Z"}, TRevocation{0x1002, "20880101000000Z"}}));
  EXPECT_EQ(Verify(S().User), kErrRevoked);
  EXPECT_EQ(Verify(S().Other), 0);  // revoked only from 2088 on
}

TEST_F(ChainTest, RevokedSerialsAmongTenThousandEntries) {
  std::vector<TRevocation> revoked;
  // Ten thousand serials from 0x20000 that match no test certificate, with the two test serials
  // placed in the middle, near the start and at the end.
  for (long serial = 0x20000; serial < 0x20000 + 10000; ++serial)
    revoked.push_back(TRevocation{serial, "20100101000000Z"});
  revoked.insert(revoked.begin() + 5000, TRevocation{0x1001, "20110101000000Z"});
  // Listed twice: the revocation already in force counts, whatever its place in the list.
  revoked.insert(revoked.begin() + 10, TRevocation{0x1002, "20880101000000Z"});
  revoked.push_back(TRevocation{0x1002, "20120101000000Z"});
  WriteCrl(u"CRL/big.crl", Pki().MakeCrl(S().Ca, *S().CaKey, revoked));
  EXPECT_EQ(Verify(S().User), kErrRevoked);
  EXPECT_EQ(Verify(S().Other), kErrRevoked);
  EXPECT_EQ(Verify(S().Ca), 0);

  // Another folder replaces the lists on the next check, and so does the way back to the first.
  plat::ForceDirectories(Path(u"CRL2"));
  // This list revokes only 0x1002, so the results for User and Other swap.
  WriteCrl(u"CRL2/c1.crl", Pki().MakeCrl(S().Ca, *S().CaKey, {TRevocation{0x1002, "20100101000000Z"}}));
  FParam.CRLDirName = Folder(u"CRL2");
  EXPECT_EQ(Verify(S().User), 0);
  EXPECT_EQ(Verify(S().Other), kErrRevoked);
  FParam.CRLDirName = Folder(u"CRL");
  EXPECT_EQ(Verify(S().User), kErrRevoked);
}

TEST_F(ChainTest, ListCountsOnceItsIssuerIsACACertificate) {
  WriteCrl(u"CRL/foreign.crl",
           Pki().MakeCrl(S().ForeignCa, *S().ForeignCaKey, {TRevocation{0x2001, "100101000000Z"}}));
  // Until its CA is known, Foreign fails with the missing-issuer code rather than as revoked.
  EXPECT_EQ(Verify(S().Foreign), -220);
  const std::string foreignCa = S().ForeignCa.Pem;
  ASSERT_EQ(FWrapper.IncludeCACertFromBuffer(FParam, foreignCa.data(), static_cast<int32_t>(foreignCa.size()),
                                             false),
            0);
  EXPECT_EQ(Verify(S().Foreign), kErrRevoked);
}

TEST_F(ChainTest, ListNotSignedByItsIssuerRevokesNothing) {
  // In the CA's name, signed with another key.
  WriteCrl(u"CRL/forged.crl",
           Pki().MakeCrl(S().Ca, *S().ForeignCaKey, {TRevocation{0x1001, "100101000000Z"}}));
  EXPECT_EQ(Verify(S().User), 0);
  // A valid list of another issuer does not touch User either, though it lists User's serial.
  WriteCrl(u"CRL/foreign.crl",
           Pki().MakeCrl(S().ForeignCa, *S().ForeignCaKey, {TRevocation{0x1001, "100101000000Z"}}));
  EXPECT_EQ(Verify(S().User), 0);
}

TEST_F(ChainTest, IncludingRevocationLists) {
  const std::vector<uint8_t> first = Pki().MakeCrl(S().Ca, *S().CaKey, {});
  const std::vector<uint8_t> second =
      Pki().MakeCrl(S().Ca, *S().CaKey, {TRevocation{0x1001, "100101000000Z"}});
  WriteCrl(u"in1.crl", first);
  // The included file is moved into the CRL folder as c1.crl, byte for byte, and the empty list
  // revokes nothing.
  ASSERT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in1.crl")), 0);
  EXPECT_FALSE(Exists(u"in1.crl"));
  EXPECT_EQ(Read(u"CRL/c1.crl"), std::string(first.begin(), first.end()));
  EXPECT_EQ(Verify(S().User), 0);

  // The second list of the same issuer retires the first (replacing an older ".old"), in the text form.
  Write(u"CRL/c1.old", "older");
  // File names count up: the new list is stored as c2.crl, and c1.old now holds the bytes of the
  // first list.
  Write(u"in2.crl", test::TTestPki::Pem(second, "X509 CRL"));
  ASSERT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in2.crl")), 0);
  EXPECT_EQ(Read(u"CRL/c1.old"), std::string(first.begin(), first.end()));
  EXPECT_FALSE(Exists(u"CRL/c1.crl"));
  EXPECT_TRUE(Exists(u"CRL/c2.crl"));
  TX509Ptr user;
  ASSERT_EQ(DecodeCertificate(FWrapper.F(), S().User.Der.data(), S().User.Der.size(), user), 0);
  // Checked directly, without the cache-filling lookup of Verify: the newly filed list already
  // revokes User.
  EXPECT_EQ(FWrapper.VerifyCertificateChain(user.get()), kErrRevoked);
}

TEST_F(ChainTest, RefusedRevocationLists) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t code;
  };
  const std::vector<uint8_t> foreign = Pki().MakeCrl(S().ForeignCa, *S().ForeignCaKey, {});
  const std::vector<uint8_t> forged = Pki().MakeCrl(S().Ca, *S().ForeignCaKey, {});
  const std::string pem = test::TTestPki::Pem(Pki().MakeCrl(S().Ca, *S().CaKey, {}), "X509 CRL");
  // Signature mismatches give kErrCrlSignature and an empty file gives kErrCrlFile. Unparsable
  // bytes, or PEM text with a misplaced or missing marker, give kErrCrlFormat.
  const Case cases[] = {
      {"foreign", std::string(foreign.begin(), foreign.end()), kErrCrlSignature},
      {"forged", std::string(forged.begin(), forged.end()), kErrCrlSignature},
      {"empty", "", kErrCrlFile},
      {"garbage", "garbage", kErrCrlFormat},
      {"marker not at the start", "\r\n" + pem, kErrCrlFormat},
      {"no end marker", pem.substr(0, pem.find("-----END")), kErrCrlFormat},
  };
  for (const Case& c : cases) {
    Write(u"in.crl", c.bytes);
    EXPECT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in.crl")), c.code) << c.name;
    // A refused file stays where it was.
    EXPECT_TRUE(Exists(u"in.crl")) << c.name;
  }
  EXPECT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"missing.crl")), kErrCrlFile);
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(Path(u"CRL"), entries));
  // No refused list reached the CRL folder.
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace opentls
