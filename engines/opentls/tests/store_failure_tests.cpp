// The stores when a write fails, and when two threads share one wrapper. A write is made to fail the
// same way on every build: a folder stands where the engine's next file must go, so neither a rename
// nor a copy can put a file there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cert_codec.h"
#include "opentls_codes.h"
#include "store_fixture.h"

namespace opentls {
namespace {

using test::StoreTest;
using test::TRevocation;

class StoreFailureTest : public StoreTest {
 protected:
  // The own certificate looked up and chain-checked against the caches of the parameters.
  int32_t VerifyUser() {
    TX509Ptr user;
    return FWrapper.GetCertificateByUID(FParam, "1001", true, user);
  }
  void Block(std::u16string_view relative) { ASSERT_TRUE(plat::CreateDir(Path(relative))); }
  void Unblock(std::u16string_view relative) { ASSERT_TRUE(plat::RemoveDir(Path(relative))); }
  static std::string Text(const std::vector<uint8_t>& der) { return std::string(der.begin(), der.end()); }
};

TEST_F(StoreFailureTest, RevocationListThatCannotBeMovedInLeavesTheOldOneInForce) {
  Write(u"in1.crl", Text(Pki().MakeCrl(S().Ca, *S().CaKey, {TRevocation{0x1001, "100101000000Z"}})));
  ASSERT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in1.crl")), 0);
  ASSERT_EQ(VerifyUser(), kErrRevoked);

  // The newer list of the same issuer cannot go in: the older one keeps its name and its revocations,
  // also for a wrapper that reads the folders again (a restart).
  Write(u"in2.crl", Text(Pki().MakeCrl(S().Ca, *S().CaKey, {})));
  Block(u"CRL/c2.crl");
  EXPECT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in2.crl")), kErrWriteFailed);
  EXPECT_TRUE(Exists(u"CRL/c1.crl"));
  EXPECT_FALSE(Exists(u"CRL/c1.old"));
  EXPECT_TRUE(Exists(u"in2.crl"));
  EXPECT_EQ(VerifyUser(), kErrRevoked);
  FWrapper.ResetCash();
  EXPECT_EQ(VerifyUser(), kErrRevoked);

  // Once it can, the new list replaces the old one.
  Unblock(u"CRL/c2.crl");
  ASSERT_EQ(FWrapper.IncludeCRLFile(FParam, Path(u"in2.crl")), 0);
  EXPECT_TRUE(Exists(u"CRL/c1.old"));
  EXPECT_TRUE(Exists(u"CRL/c2.crl"));
  EXPECT_EQ(VerifyUser(), 0);
}

TEST_F(StoreFailureTest, AbonentReimportThatCannotBeWrittenKeepsTheOldFile) {
  Write(u"ABONENTS/copy.cer", S().Other.Pem);
  Block(u"ABONENTS/1002.cer");
  const std::string der = Text(S().Other.Der);
  EXPECT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, der.data(), static_cast<int32_t>(der.size()), true),
            kErrWriteFailed);
  EXPECT_EQ(Read(u"ABONENTS/copy.cer"), S().Other.Pem);
  FWrapper.ResetCash();
  TX509Ptr cert;
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1002", false, cert), 0);

  Unblock(u"ABONENTS/1002.cer");
  ASSERT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, der.data(), static_cast<int32_t>(der.size()), true), 0);
  EXPECT_EQ(Read(u"ABONENTS/1002.cer"), der);
  EXPECT_FALSE(Exists(u"ABONENTS/copy.cer"));
}

TEST_F(StoreFailureTest, ConfiguredKeyFileDoesNotOverwriteAnotherKeyUnderTheUID) {
  Write(u"KEYS/1001.key", S().OtherKey->KeyFileText);
  FParam.SKFile = Path(u"KEYS/user.key");
  TSharedPkey key;
  ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  EXPECT_EQ(Read(u"KEYS/1001.key"), S().UserKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/10010.key"), S().OtherKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/user.key"), S().UserKey->KeyFileText);
}

class KeyExchangeTest : public StoreFailureTest {
 protected:
  void SetUp() override {
    StoreFailureTest::SetUp();
    if (HasFatalFailure()) return;
    FNewKey = &Pki().NewKey();
    FNewCert = Pki().MakeCert("User1 renewed", 0x3001, *FNewKey, &S().Ca);
    Write(u"KEYS/__newsec.key", FNewKey->KeyFileText);
  }
  int32_t Exchange() {
    return FWrapper.ExchangeKeysInCash(FParam, FNewCert.Der.data(), static_cast<int32_t>(FNewCert.Der.size()),
                                       Path(u"KEYS/__newsec.key"));
  }
  const test::TTestKey* FNewKey = nullptr;
  test::TTestCert FNewCert;
};

TEST_F(KeyExchangeTest, RefusedExchangeLeavesThePendingStateForTheRetry) {
  Write(u"KEYS/3001.key", "an older key under the new UID");
  Block(u"ABONENTS/c1.cer");  // where the old own certificate must go
  EXPECT_EQ(Exchange(), kErrWriteFailed);
  EXPECT_EQ(Read(u"KEYS/__newsec.key"), FNewKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/3001.key"), "an older key under the new UID");
  EXPECT_FALSE(Exists(u"KEYS/30010.key"));
  EXPECT_EQ(Read(u"self.cer"), S().User.Pem);
  TX509Ptr own;
  ASSERT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, own), 0);

  Unblock(u"ABONENTS/c1.cer");
  ASSERT_EQ(Exchange(), 0);
  EXPECT_FALSE(Exists(u"KEYS/__newsec.key"));
  EXPECT_EQ(Read(u"KEYS/3001.key"), FNewKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/30010.key"), "an older key under the new UID");
  EXPECT_EQ(Read(u"self.cer"), Text(FNewCert.Der));
  EXPECT_EQ(Read(u"ABONENTS/c1.cer"), S().User.Pem);
}

TEST_F(KeyExchangeTest, EveryRenewalWithoutAbonentsFolderKeepsItsOldCertificate) {
  FParam.AbonentsDirName.clear();
  ASSERT_EQ(Exchange(), 0);
  EXPECT_EQ(Read(u"oldcer.cer"), S().User.Pem);
  // The second renewal keeps the first one's old certificate under a numbered name.
  FNewCert = Pki().MakeCert("User1 renewed twice", 0x3002, *FNewKey, &S().Ca);
  Write(u"KEYS/__newsec.key", FNewKey->KeyFileText);
  ASSERT_EQ(Exchange(), 0);
  EXPECT_EQ(Read(u"oldcer0.cer"), S().User.Pem);
  EXPECT_NE(Read(u"oldcer.cer"), S().User.Pem);
  EXPECT_EQ(Read(u"self.cer"), Text(FNewCert.Der));
}

// Another thread empties the caches again and again while this one looks up and chain-checks an
// abonent: every check must see the CA certificates (-220 when it saw the caches half-way).
TEST_F(StoreFailureTest, ChainCheckSeesOneViewOfTheCachesWhileAnotherThreadEmptiesThem) {
  Write(u"ABONENTS/other.cer", S().Other.Pem);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done.load()) FWrapper.ResetCash();
  });
  // 1,500 rounds, or fewer (at least 100) once 30 s have passed: an emulated 32-bit machine runs them
  // a hundred times slower, and the race shows within the first few hundred rounds when it is there.
  int wrong = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 1500 && (i < 100 || std::chrono::steady_clock::now() < deadline); ++i) {
    TX509Ptr cert;
    const int32_t rc = FWrapper.GetCertificateByUID(FParam, (i & 1) ? "1002" : "1001", true, cert);
    const int32_t chain = i % 3 == 0 ? VerifyUser() : 0;
    if (rc != 0 || chain != 0) ++wrong;
  }
  done = true;
  churn.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace opentls
