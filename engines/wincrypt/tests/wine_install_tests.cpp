// The wrapper's installation of certificates into key containers and the system store "MY", under Wine
// through the stand-in provider, which keeps a certificate with a container's key (key parameter 26).
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>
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

constexpr const wchar_t* kProvider = L"Test TOKEN Provider";

std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// A container of the stand-in with a fresh exchange key; deleted again at the end.
class TContainer {
 public:
  explicit TContainer(const wchar_t* name) : FName(name) {
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, FName.c_str(), kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextW(&FProv, FName.c_str(), kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return;
    HCRYPTKEY key = 0;
    if (!CryptGenKey(FProv, AT_KEYEXCHANGE, 1024u << 16, &key)) return;
    CryptDestroyKey(key);
    DWORD size = 0;
    CryptExportPublicKeyInfo(FProv, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size);
    std::vector<BYTE> info(size);
    if (!CryptExportPublicKeyInfo(FProv, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                  reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(info.data()), &size))
      return;
    const CRYPT_BIT_BLOB& bits = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(info.data())->PublicKey;
    PublicKey.assign(bits.pbData, bits.pbData + bits.cbData);
    // The provider keeps the key for other contexts once this one is released.
    CryptReleaseContext(FProv, 0);
    FProv = 0;
  }
  ~TContainer() {
    if (FProv) CryptReleaseContext(FProv, 0);
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, FName.c_str(), kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  }
  bool Ready() const { return !PublicKey.empty(); }
  // A certificate of this container's key (or of another key); its serial number is its name's length.
  TBytes Cert(const char* cn, bool ownKey) const {
    capitest::TCertFields fields;
    fields.Serial = {0x11, static_cast<uint8_t>(std::strlen(cn))};
    fields.Subject = {{"2.5.4.3", der::kUtf8String, cn}};
    fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Kit Test CA"}};
    if (ownKey) fields.Key = PublicKey;
    return capitest::Certificate(fields);
  }
  TBytes PublicKey;

 private:
  std::wstring FName;
  HCRYPTPROV FProv = 0;
};

class CapiInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(capitest::EnsureStandinProvider()); }
  void SetUp() override {
    folder_ = kittest::TestProgramDir() + u"install-certs";
    CreateDirectoryW(Wide(folder_).c_str(), nullptr);
    certDir_ = std::make_unique<kittest::EnvScope>(u"KIT_CSP_CERT_DIR", folder_);
  }
  void TearDown() override {
    certDir_.reset();
    kittest::RemoveTree(folder_);
  }
  std::u16string folder_;
  std::unique_ptr<kittest::EnvScope> certDir_;
};

TEST_F(CapiInstall, NewCertificateIsWrittenOnlyIntoTheContainerOfItsKey) {
  TContainer box(L"kit-newkey");
  ASSERT_TRUE(box.Ready());
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"FIXED_NAME:kit-newkey";
  capitest::DebugLines log;
  // Another key's certificate: the key-match failure becomes "the certificate does not match the key".
  const TBytes foreign = box.Cert("Kit New", false);
  EXPECT_EQ(w.CheckNewKeyReady(foreign.data(), static_cast<uint32_t>(foreign.size()), ids), 67);
  bool ok = true;
  kittest::ReadFile(folder_ + u"\\kit-newkey.cer", &ok);
  EXPECT_FALSE(ok);
  const TBytes own = box.Cert("Kit New", true);
  ASSERT_EQ(w.CheckNewKeyReady(own.data(), static_cast<uint32_t>(own.size()), ids), 0);
  EXPECT_TRUE(log.Has(u"TCryptoAPI20_DLL.CheckNewKeyReady - AcquireContextForSign ОК:kit-newkey"));
  const std::string stored = kittest::ReadFile(folder_ + u"\\kit-newkey.cer", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(TBytes(stored.begin(), stored.end()), own);
  // Bytes that are no certificate, and a container that cannot be named.
  EXPECT_NE(w.CheckNewKeyReady("junk", 4, ids), 0);
  ids.aContainerNameLocation = u"FIXED_NAME:";
  EXPECT_EQ(w.CheckNewKeyReady(own.data(), static_cast<uint32_t>(own.size()), ids), 32);
}

TEST_F(CapiInstall, ContainersAreProcessedByTheirFlagsAndCounted) {
  TContainer first(L"kit-install-1"), second(L"kit-install-2");
  ASSERT_TRUE(first.Ready() && second.Ready());
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"FIXED_NAME:kit-install-1";
  for (const auto& [box, name] :
       {std::pair{&first, "Kit Install One"}, std::pair{&second, "Kit Install Second"}}) {
    const TBytes der = box->Cert(name, true);
    ASSERT_EQ(w.CheckNewKeyReady(der.data(), static_cast<uint32_t>(der.size()), ids), 0);
    ids.aContainerNameLocation = u"FIXED_NAME:kit-install-2";
  }
  const std::vector<std::u16string> list = {u"kit-install-1", u"kit-no-such", u"kit-install-2"};
  capitest::DebugLines log;
  // Only the current one, and no current one: nothing found.
  EXPECT_EQ(w.InstallCertsInContainerInMY(u"", AT_KEYEXCHANGE, list, u"", true), -2);
  EXPECT_EQ(w.InstallCertsInContainerInMY(u"kit-install-2", AT_KEYEXCHANGE, list, u"", true), 1);
  EXPECT_TRUE(
      log.Has(u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Process container=kit-install-2, Flags=0"));
  EXPECT_TRUE(
      log.Has(u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Process container=kit-install-1, Flags=64"));
  // The other container's certificate comes in; the present one counts as found, not installed.
  EXPECT_EQ(w.InstallCertsInContainerInMY(u"kit-install-2", AT_KEYEXCHANGE, list, u"", false), 1);
  EXPECT_EQ(w.InstallCertsInContainerInMY(u"kit-install-2", AT_KEYEXCHANGE, list, u"", false), 0);
  EXPECT_EQ(w.InstallCertsInContainerInMY(u"", AT_KEYEXCHANGE, list, u"1.3.6.1.5.5.7.3.2", false), -2);

  // Installed with the link, the certificate reaches its key; one without a link does not.
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  ASSERT_NE(my, nullptr);
  const TBytes der = first.Cert("Kit Install One", true);
  PCCERT_CONTEXT probe =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(probe, nullptr);
  EXPECT_FALSE(w.CertHaveKey(probe));
  EXPECT_TRUE(log.HasPrefix(u"Error "));
  PCCERT_CONTEXT installed =
      CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr);
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(w.CertHaveKey(installed));
  CertDeleteCertificateFromStore(installed);
  CertFreeCertificateContext(probe);
  const TBytes two = second.Cert("Kit Install Second", true);
  probe = CertCreateCertificateContext(X509_ASN_ENCODING, two.data(), static_cast<DWORD>(two.size()));
  installed = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr);
  if (installed) CertDeleteCertificateFromStore(installed);
  CertFreeCertificateContext(probe);
  CertCloseStore(my, 0);

  // The container's certificate as PEM text.
  std::string pem;
  ASSERT_EQ(w.ExportCertificates(u"kit-install-1", pem), 0);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_EQ(pem.find('\0'), std::string::npos);
  EXPECT_NE(w.ExportCertificates(u"kit-no-such", pem), 0);
  EXPECT_TRUE(pem.empty());
}

TEST_F(CapiInstall, OwnCertificateIntoItsKeysContainer) {
  TContainer box(L"kit-current");
  ASSERT_TRUE(box.Ready());
  const TBytes own = box.Cert("Kit Current", true);
  const std::u16string file = folder_ + u"\\own.cer";
  ASSERT_TRUE(kittest::WriteFile(file, std::string(own.begin(), own.end())));
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"FIXED_NAME:kit-current";
  ids.aCurrentUserCertificate = file;
  ASSERT_EQ(w.InstallCertificateToCurrentKeyContainer(ids), 0);
  bool ok = false;
  const std::string stored = kittest::ReadFile(folder_ + u"\\kit-current.cer", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(TBytes(stored.begin(), stored.end()), own);
  // A container that does not exist: the provider's code.
  ids.aContainerNameLocation = u"FIXED_NAME:kit-no-such";
  EXPECT_EQ(w.InstallCertificateToCurrentKeyContainer(ids), static_cast<int32_t>(NTE_BAD_KEYSET));
}

}  // namespace
