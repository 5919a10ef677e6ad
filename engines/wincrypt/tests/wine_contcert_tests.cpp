// The certificate a provider keeps with a container's key, and the enhanced key usage tests on
// certificates the system decoded, under Wine through the stand-in provider (key parameter 26).
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "capi2_h.h"
#include "capi_test_der.h"
#include "kittest.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;
using capitest::TBytes;

// The container is created under this provider name with PROV_RSA_FULL.
constexpr const wchar_t* kProvider = L"Test TOKEN Provider";
constexpr const wchar_t* kContainer = L"kit-container-cert";
constexpr const char* kClient = "1.3.6.1.5.5.7.3.2";
constexpr const char* kEmail = "1.3.6.1.5.5.7.3.4";

// The extended key usage value is a SEQUENCE of OIDs, written in the order given.
TBytes EkuValue(const std::vector<std::string>& oids) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (const std::string& oid : oids) w.AddOid(oid);
  w.End(seq);
  return w.Take();
}

// A certificate with a fixed subject and issuer. Only the extensions vary between tests.
TBytes Cert(std::vector<capitest::TExt> exts) {
  capitest::TCertFields fields;
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Владелец"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Test CA"}};
  fields.Extensions = std::move(exts);
  return capitest::Certificate(fields);
}

class CapiContainerCert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(capitest::EnsureStandinProvider()); }
  // KIT_CSP_CERT_DIR points at a fresh folder for each test, and EnvScope restores it in TearDown.
  // Each test starts from a new container holding a single 1024-bit exchange key and no signature
  // key.
  void SetUp() override {
    folder_ = kittest::TestProgramDir() + u"container-certs";
    CreateDirectoryW(W(folder_).c_str(), nullptr);
    certDir_ = std::make_unique<kittest::EnvScope>(u"KIT_CSP_CERT_DIR", folder_);
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, kContainer, kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    ASSERT_TRUE(CryptAcquireContextW(&prov_, kContainer, kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov_, AT_KEYEXCHANGE, 1024u << 16, &key));
    CryptDestroyKey(key);
  }
  // The context is released before the container is deleted. The folder is removed only after the
  // container's .cer file inside it has been deleted.
  void TearDown() override {
    if (prov_) CryptReleaseContext(prov_, 0);
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, kContainer, kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    DeleteFileW((W(folder_) + L"\\" + kContainer + L".cer").c_str());
    RemoveDirectoryW(W(folder_).c_str());
    certDir_.reset();
  }
  static std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
  // Stores the certificate with the container's exchange key.
  bool Store(const TBytes& der) {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov_, AT_KEYEXCHANGE, &key)) return false;
    // Parameter 26 is KP_CERTIFICATE, and the certificate DER is taken from der with no length
    // passed.
    const bool ok = CryptSetKeyParam(key, 26, der.data(), 0);
    CryptDestroyKey(key);
    return ok;
  }
  HCRYPTPROV prov_ = 0;
  std::u16string folder_;
  std::unique_ptr<kittest::EnvScope> certDir_;
};

TEST_F(CapiContainerCert, TheKeysCertificateAndItsUsages) {
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  const TBytes der = Cert({{"2.5.29.37", EkuValue({"1.3.6.1.5.5.7.3.1", kClient})}});
  ASSERT_TRUE(Store(der));
  PCCERT_CONTEXT cert = nullptr;
  ASSERT_EQ(w.GetCertificateFromContainer(prov_, AT_KEYEXCHANGE, cert), 0);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(TBytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), der);
  // CertHasEKU needs the one OID in the extension. CertHasAllEKUs needs every listed OID, so
  // adding the email OID makes it false.
  EXPECT_TRUE(TCryptoAPI20_DLL::CertHasEKU(cert->pCertInfo, kClient));
  EXPECT_FALSE(TCryptoAPI20_DLL::CertHasEKU(cert->pCertInfo, kEmail));
  EXPECT_TRUE(TCryptoAPI20_DLL::CertHasAllEKUs(cert->pCertInfo, {kClient, "1.3.6.1.5.5.7.3.1"}));
  EXPECT_FALSE(TCryptoAPI20_DLL::CertHasAllEKUs(cert->pCertInfo, {kClient, kEmail}));
  CertFreeCertificateContext(cert);

  // A certificate without the extension has no usage, yet meets an empty list.
  ASSERT_TRUE(Store(Cert({})));
  ASSERT_EQ(w.GetCertificateFromContainer(prov_, AT_KEYEXCHANGE, cert), 0);
  EXPECT_FALSE(TCryptoAPI20_DLL::CertHasEKU(cert->pCertInfo, kClient));
  EXPECT_FALSE(TCryptoAPI20_DLL::CertHasAllEKUs(cert->pCertInfo, {kClient}));
  EXPECT_TRUE(TCryptoAPI20_DLL::CertHasAllEKUs(cert->pCertInfo, {}));
  CertFreeCertificateContext(cert);
}

TEST_F(CapiContainerCert, FailuresHandNoCertificateOut) {
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  // The non-null start value shows that every failure below resets the output to nullptr.
  PCCERT_CONTEXT cert = reinterpret_cast<PCCERT_CONTEXT>(1);
  capitest::DebugLines log;
  // No certificate with the key.
  EXPECT_EQ(w.GetCertificateFromContainer(prov_, AT_KEYEXCHANGE, cert),
            static_cast<int32_t>(SCARD_E_NO_SUCH_CERTIFICATE));
  EXPECT_EQ(cert, nullptr);
  EXPECT_TRUE(log.HasPrefix(u"Error -2146435028: GetCertificateFromContainer - FCryptGetKeyParam . "));
  // No key of that kind.
  EXPECT_EQ(w.GetCertificateFromContainer(prov_, AT_SIGNATURE, cert), static_cast<int32_t>(NTE_NO_KEY));
  EXPECT_TRUE(log.HasPrefix(u"Error -2146893811: GetCertificateFromContainer - FCryptGetUserKey . "));
  // What the key holds is no certificate.
  ASSERT_TRUE(Store(capitest::TBytes{0x30, 0x03, 0x02, 0x01, 0x01}));
  EXPECT_NE(w.GetCertificateFromContainer(prov_, AT_KEYEXCHANGE, cert), 0);
  EXPECT_EQ(cert, nullptr);
  // The certificate was read but the key cannot be destroyed: that code, and the certificate is freed.
  ASSERT_TRUE(Store(Cert({})));
  // The failure setting lasts only for this scope, and makes CPDestroyKey fail after the
  // certificate was read. The function must then return that code and hand out no certificate.
  kittest::EnvScope failure(u"KIT_CSP_FAIL", u"CPDestroyKey:1:0x80090003");
  EXPECT_EQ(w.GetCertificateFromContainer(prov_, AT_KEYEXCHANGE, cert), static_cast<int32_t>(NTE_BAD_KEY));
  EXPECT_EQ(cert, nullptr);
  EXPECT_TRUE(log.HasPrefix(u"Error -2146893821: GetCertificateFromContainer - FCryptDestroyKey. "));
}

}  // namespace
