// The signing-key cache and the password sources under Wine, over Wine's AES provider and the test PKI:
// one load for requests within the time-outs (also when they come together), a reload after them, the
// wrapper's own reference counts without CryptContextAddRef, the key-readiness step, a refused
// information prompt and the order of the password sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capi2_h.h"
#include "capi_test_pki.h"
#include "kittest.h"
#include "wine_support.h"

namespace {

// The host's information prompt answering "refused" (a stdcall callback, as the engine calls it).
int32_t KIT_STDCALL RefuseInfo(int32_t, const char16_t*) { return 1; }

using namespace capi;

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

const std::u16string& Dir() {
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-keycache\\";
  return dir;
}

const capitest::TTestPki& Pki() {
  static const capitest::TTestPki pki(std::wstring(Dir().begin(), Dir().end()));
  return pki;
}

// The key cache's clock, moved by the tests.
int64_t gNow = 1'000'000;
int64_t TestClock() { return gNow; }

TPubKeyIdentifiers Ids() {
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  const std::wstring& c = Pki().User.Container;
  ids.aContainerNameLocation = u"FIXED_NAME:" + std::u16string(c.begin(), c.end());
  ids.aCACertificate = Dir() + u"CA";
  ids.aCurrentUserCertificate = Dir() + u"self.cer";
  ids.aAbonentCertPath = Dir() + u"ABONENTS";
  return ids;
}

class CapiKeyCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
    SetKeyCacheClock(&TestClock);
  }
  static void TearDownTestSuite() { SetKeyCacheClock(nullptr); }
  void SetUp() override {
    w = std::make_unique<TCryptoAPI20_DLL>(kAes);
    const auto& der = Pki().User.Der;
    cert = w->F.FCertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
  }
  void TearDown() override {
    w->ClearSecretKeyAndCurrentCert();
    EXPECT_EQ(w->CacheContextCount(), 0);
    w->F.FCertFreeCertificateContext(cert);
    w.reset();
  }
  // One request: 0 or its code; loaded tells whether it opened the key.
  int32_t Request(TSignCertParam& p, bool& loaded, int32_t InLastReq = 5, int32_t InLastLoad = 60) {
    p = TSignCertParam{};
    p.aSignCert = cert;
    return w->InitSignParam(Ids(), InLastReq, InLastLoad, p, loaded, false, 0);
  }
  std::unique_ptr<TCryptoAPI20_DLL> w;
  PCCERT_CONTEXT cert = nullptr;
};

TEST_F(CapiKeyCache, RequestsWithinTheTimeOutsShareOneLoad) {
  TSignCertParam a, b, c;
  bool la = false, lb = false, lc = false;
  ASSERT_EQ(Request(a, la), 0);
  EXPECT_TRUE(la);
  EXPECT_NE(a.aSignProv, 0u);
  EXPECT_EQ(a.aSignKeyContext.dwKeySpec, static_cast<DWORD>(AT_KEYEXCHANGE));
  EXPECT_EQ(a.ContainerName, std::u16string(Pki().User.Container.begin(), Pki().User.Container.end()));
  w->ReleaseSignParam(a, la, true);
  gNow += 3000;
  ASSERT_EQ(Request(b, lb), 0);
  EXPECT_FALSE(lb);
  EXPECT_EQ(b.aSignProv, w->SignCryptoProv());
  w->ReleaseSignParam(b, lb, true);
  EXPECT_EQ(w->CacheContextCount(), 1);  // the cache's own reference
  gNow += 7000;
  ASSERT_EQ(Request(c, lc), 0);
  EXPECT_TRUE(lc);
  w->ReleaseSignParam(c, lc, true);
  // No caching: every request opens the key again.
  for (int i = 0; i < 2; ++i) {
    bool l = false;
    ASSERT_EQ(Request(a, l, 0, 60), 0);
    EXPECT_TRUE(l);
    w->ReleaseSignParam(a, l, true);
  }
}

// Requests that come together: the second takes its reference before the first has finished (its request
// stamp not yet written) and finds the key the first has just loaded.
TEST_F(CapiKeyCache, RequestBeforeTheLoadingOneFinishesSharesTheLoad) {
  TSignCertParam a, b;
  a.aSignCert = b.aSignCert = cert;
  bool la = false, lb = false;
  ASSERT_EQ(w->LoadSignKeyInCash(Ids(), 5, 60, a, la, false, 0), 0);
  EXPECT_TRUE(la);
  ASSERT_EQ(w->LoadSignKeyInCash(Ids(), 5, 60, b, lb, false, 0), 0);
  EXPECT_FALSE(lb);
  EXPECT_EQ(b.aSignProv, a.aSignProv);
  EXPECT_EQ(w->CacheContextCount(), 3);  // the cache's own reference and the two requests'
  w->ReleaseSignParam(b, lb, true);
  w->ReleaseSignParam(a, la, true);
}

TEST_F(CapiKeyCache, LoadsListTheContainersWhenDebugging) {
  capitest::DebugLines lines;
  TSignCertParam p;
  bool loaded = false;
  ASSERT_EQ(Request(p, loaded, 0, 60), 0);
  w->ReleaseSignParam(p, loaded, true);
  bool listed = false;
  for (const std::u16string& l : lines.Lines())
    if (l.starts_with(u"AcquireContextForSign - ContainersList:\r\n") &&
        l.find(u"kit-test-user\r\n") != std::u16string::npos)
      listed = true;
  EXPECT_TRUE(listed);
  EXPECT_TRUE(lines.Has(u"InitSignParam - finish"));
}

TEST_F(CapiKeyCache, OwnReferenceCountsWithoutContextAddRef) {
  w->F.FCryptContextAddRef = nullptr;
  TSignCertParam a, b;
  bool la = false, lb = false;
  ASSERT_EQ(Request(a, la), 0);
  ASSERT_EQ(Request(b, lb), 0);
  const HCRYPTPROV prov = w->SignCryptoProv();
  EXPECT_EQ(w->OwnReferenceCount(prov), 3);
  w->ReleaseSignParam(a, la, true);
  w->ReleaseSignParam(b, lb, true);
  EXPECT_EQ(w->OwnReferenceCount(prov), 1);
  EXPECT_EQ(w->SignCryptoProv(), prov);
  // Expiry drops the cache's reference: the old context is released, a new one opened.
  gNow += 100'000;
  ASSERT_EQ(Request(a, la), 0);
  EXPECT_TRUE(la);
  EXPECT_EQ(w->OwnReferenceCount(w->SignCryptoProv()), 2);
  w->ReleaseSignParam(a, la, true);
}

TEST_F(CapiKeyCache, FailuresLeaveTheCacheEmpty) {
  TSignCertParam p;
  bool loaded = false;
  p.aSignCert = nullptr;
  EXPECT_EQ(w->InitSignParam(Ids(), 5, 60, p, loaded, false, 0), 15);
  TPubKeyIdentifiers ids = Ids();
  ids.aContainerNameLocation = u"FIXED_NAME:kit-no-such-container";
  p.aSignCert = cert;
  EXPECT_NE(w->InitSignParam(ids, 5, 60, p, loaded, false, 0), 0);
  EXPECT_EQ(w->SignCryptoProv(), 0u);
  // The key of another certificate: the container opens but its key does not match (87).
  const auto& other = Pki().Abonent.Der;
  PCCERT_CONTEXT abonent = w->F.FCertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                              other.data(), static_cast<DWORD>(other.size()));
  p.aSignCert = abonent;
  EXPECT_EQ(w->InitSignParam(Ids(), 5, 60, p, loaded, false, 0), 87);
  w->F.FCertFreeCertificateContext(abonent);
  EXPECT_EQ(w->SignCryptoProv(), 0u);
  // A refused information prompt gives 92 before the key is opened; the next request tries again.
  TCryptoAPI20_DLL::SetShowInfoCallback(&RefuseInfo);
  p.aSignCert = cert;
  EXPECT_EQ(w->InitSignParam(Ids(), 5, 60, p, loaded, true, 3), 92);
  TCryptoAPI20_DLL::SetShowInfoCallback(nullptr);
  EXPECT_EQ(Request(p, loaded), 0);
  EXPECT_TRUE(loaded);
  w->ReleaseSignParam(p, loaded, true);
}

TEST_F(CapiKeyCache, KeyReadinessGivesTheContainerName) {
  std::u16string name, container;
  ASSERT_EQ(w->GetCurrentCertNameEx(Ids(), name, container, 5, 60, true), 0);
  EXPECT_EQ(name, u"Kit Test User");
  EXPECT_EQ(container, std::u16string(Pki().User.Container.begin(), Pki().User.Container.end()));
  EXPECT_NE(w->SignCryptoProv(), 0u);
  EXPECT_EQ(w->CacheContextCount(), 1);
  // Another own certificate handed over drops the cached key; the same one keeps it.
  TPubKeyIdentifiers ids = Ids();
  ids.aCurrentUserCertificate.clear();
  const auto& user = Pki().User.Der;
  ASSERT_EQ(w->LoadSelfCertificate(ids, user.data(), static_cast<uint32_t>(user.size())), 0);
  ASSERT_EQ(w->GetCurrentCertNameEx(ids, name, container, 5, 60, true), 0);
  ASSERT_NE(w->FileUserCert(), nullptr);
  ASSERT_EQ(w->LoadSelfCertificate(ids, user.data(), static_cast<uint32_t>(user.size())), 0);
  EXPECT_NE(w->SignCryptoProv(), 0u);
  const auto& der = Pki().Abonent.Der;
  ASSERT_EQ(w->LoadSelfCertificate(ids, der.data(), static_cast<uint32_t>(der.size())), 0);
  EXPECT_EQ(w->SignCryptoProv(), 0u);
  EXPECT_EQ(w->FileUserCert(), nullptr);
}

int gCalls = 0;
std::u16string gText;
eng::LongBool KIT_STDCALL Extended(const char16_t* Text, char16_t* Buffer, int32_t Size) {
  ++gCalls;
  gText = Text;
  const std::u16string pw = u"secret";
  if (Size < 7) return 0;
  std::copy(pw.begin(), pw.end(), Buffer);
  return 1;
}
eng::LongBool KIT_STDCALL Simple(char16_t* Buffer, int32_t) {
  gCalls += 100;
  Buffer[0] = u'x';
  return 1;
}
eng::LongBool KIT_STDCALL Refuse(char16_t*, int32_t) { return 0; }

TEST(CapiPasswords, SourcesInOrder) {
  TCryptoAPI20_DLL w(kAes);
  std::u16string pw;
  w.SetPasswordCallbacks(nullptr, nullptr);
  EXPECT_EQ(w.GetPasswordEx(pw, u"C", u"T", false, u"H"), -1);  // no source (no keyboard library here)
  w.SetPasswordCallbacks(&Simple, &Extended);
  EXPECT_EQ(w.GetKeyPassword(pw, u"F", u"K", false, false, false), 6);
  EXPECT_EQ(pw, u"secret");
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gText, u"Введите пароль для ключей K\r\nF");
  // A new password is confirmed with a second request.
  EXPECT_EQ(w.GetKeyPassword(pw, u"F", u"K", true, false, false), 6);
  EXPECT_EQ(gCalls, 3);
  w.SetPasswordCallbacks(&Simple, nullptr);
  EXPECT_EQ(w.GetPFXPassword(pw), 1);
  EXPECT_EQ(pw, u"x");
  w.SetPasswordCallbacks(&Refuse, nullptr);
  EXPECT_EQ(w.GetPasswordEx(pw, u"C", u"T", false, u"H"), -1);
}

}  // namespace
