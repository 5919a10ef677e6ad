// The finish of a remote key generation through engfront under Wine, over the stand-in provider (which
// keeps a key's certificate, key parameter 26, as a file): a certificate is checked against the chain and
// against the new key before anything is replaced, and the one installed is written into the key's
// container, disk keys included.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capi_params.h"
#include "capi_request.h"
#include "capi_test_ca.h"
#include "capi_test_diskkey.h"
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"
#include "wine_standin_once.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;
using capitest::TTestCert;
using capitest::WriteDiskKey;
using namespace capi;

constexpr const wchar_t* kAes = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr const char16_t* kStandin = u"Test TOKEN Provider";
constexpr std::size_t kTransferRoom = 41992 + 1;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-finish\\"; }
std::u16string CertDir() { return kittest::TestProgramDir() + u"capi-finish-certs"; }
// The front and the engine, copied away from the build's other libraries: the on-screen keyboard
// stand-in installed beside them would take the password requests before the host's callback.
std::u16string EngineDir() { return kittest::TestProgramDir() + u"capi-finish-bin\\"; }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The names and contents of the files directly in a folder, sorted.
std::vector<std::string> Listing(const std::u16string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(W(folder + u"\\*"), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    out.push_back(kittest::U8(name) + "=" + kittest::ReadFile(folder + u"\\" + name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

// The certificate the stand-in keeps for a container (empty when none).
std::string ContainerCertificate(std::u16string container) {
  for (char16_t& c : container)
    if (c == u'\\' || c == u'/' || c == u':') c = u'_';
  bool ok = false;
  const std::string bytes = kittest::ReadFile(CertDir() + u"\\" + container + u".cer", &ok);
  return ok ? bytes : std::string();
}

// From's certificate issued once more under another serial number by Issuer's key, Issuer named as its
// issuer: the same subject and key.
std::vector<BYTE> Resigned(const TTestCert& from, const TTestCert& issuer, BYTE serialByte) {
  std::vector<BYTE> out;
  PCCERT_CONTEXT source =
      CertCreateCertificateContext(X509_ASN_ENCODING, from.Der.data(), static_cast<DWORD>(from.Der.size()));
  PCCERT_CONTEXT signer = CertCreateCertificateContext(X509_ASN_ENCODING, issuer.Der.data(),
                                                       static_cast<DWORD>(issuer.Der.size()));
  HCRYPTPROV prov = 0;
  if (source && signer && CryptAcquireContextW(&prov, issuer.Container.c_str(), kAes, PROV_RSA_AES, 0)) {
    CERT_INFO info = *source->pCertInfo;
    BYTE serial[8];
    std::fill(std::begin(serial), std::end(serial), serialByte);
    info.SerialNumber = {sizeof serial, serial};
    info.Issuer = signer->pCertInfo->Subject;
    CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<char*>(szOID_RSA_SHA1RSA), {}};
    DWORD size = 0;
    if (CryptSignAndEncodeCertificate(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                      &alg, nullptr, nullptr, &size)) {
      out.resize(size);
      if (CryptSignAndEncodeCertificate(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                        &info, &alg, nullptr, out.data(), &size))
        out.resize(size);
      else
        out.clear();
    }
    CryptReleaseContext(prov, 0);
  }
  if (signer) CertFreeCertificateContext(signer);
  if (source) CertFreeCertificateContext(source);
  return out;
}

// The host's password callback: no password for the new disk key.
eng::LongBool KIT_STDCALL NoPassword(char16_t* Buffer, int32_t Size) {
  if (Size < 1) return 0;
  Buffer[0] = u'\0';
  return 1;
}

class WincryptRemoteFinish : public TFrontTest {
 protected:
  static void SetUpTestSuite() {
    const std::u16string bin = kittest::BinDir();
    kittest::RemoveTree(EngineDir());
    ASSERT_TRUE(plat::ForceDirectories(EngineDir()));
    for (const char16_t* name : {u"engfront", u"eng_wincrypt"})
      ASSERT_TRUE(plat::CopyFileTo(bin + kittest::LibraryFile(name), EngineDir() + kittest::LibraryFile(name),
                                   false));
  }
  static void TearDownTestSuite() { kittest::RemoveTree(EngineDir()); }
  std::u16string FrontFolder() const override { return EngineDir(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, W(kStandin), 1, Pki().User.Container));
    kittest::RemoveTree(Dir());
    kittest::RemoveTree(CertDir());
    ASSERT_TRUE(plat::ForceDirectories(CertDir()));
    ASSERT_TRUE(capitest::WriteInstallation(Dir(), Pki(), Pki().User.Der));
    ASSERT_TRUE(kittest::WriteFile(Dir() + u"ABONENTS\\abonent.cer", Pki().Abonent.Der));
    certDir = std::make_unique<kittest::EnvScope>(u"KIT_CSP_CERT_DIR", CertDir());
  }
  void TearDown() override {
    TFrontTest::TearDown();
    certDir.reset();
    kittest::RemoveTree(Dir());
    kittest::RemoveTree(CertDir());
  }
  void* Engine(const std::u16string& location) {
    void* h = NewEngine();
    if (!h) return nullptr;
    const std::pair<int32_t, std::u16string> params[] = {{kPrmCryptoProvider, kStandin},
                                                         {kPrmUserCertFile, Dir() + u"self.cer"},
                                                         {kPrmCADir, Dir() + u"CA"},
                                                         {kPrmAbonentsDir, Dir() + u"ABONENTS"},
                                                         {kPrmHashAlgorithm, u"SHA1"},
                                                         {kPrmKeyLength, u"1024"},
                                                         {kPrmKGRequestType, u"RSA_SHA1RSA"},
                                                         {kPrmKGExpirePeriod, u"365"},
                                                         {kPrmUIDLocation, u"CN"},
                                                         {kPrmContainerNameLocation, location}};
    for (const auto& p : params) EXPECT_EQ(f.SetCryptoParamValue(h, p.first, p.second.c_str()), 0) << p.first;
    return h;
  }
  // A transfer of a certificate (ExportObject 16), signed by the installation's own key.
  std::string TransferOf(void* h, const std::vector<BYTE>& data) {
    std::vector<char> out(kTransferRoom, '\0');
    int32_t size = static_cast<int32_t>(out.size());
    EXPECT_EQ(f.ExportObject(h, 16, data.data(), static_cast<int32_t>(data.size()), 0, out.data(), &size), 0);
    return out.data();
  }
  // What a refused finish must leave alone.
  struct TState {
    std::vector<std::string> Ca, Abonents, Folder;
    bool operator==(const TState&) const = default;
  };
  TState State() { return {Listing(Dir() + u"CA"), Listing(Dir() + u"ABONENTS"), Listing(Dir())}; }
  std::unique_ptr<kittest::EnvScope> certDir;
};

TEST_F(WincryptRemoteFinish, RefusedCertificatesChangeNothing) {
  const std::u16string container = U16(Pki().User.Container);
  void* h = Engine(u"FIXED_NAME:" + container);
  ASSERT_NE(h, nullptr);
  // The user's own key certified by a CA outside the trusted roots; the correspondent's certificate (a
  // valid one of another key).
  const std::vector<BYTE> untrusted = Resigned(Pki().User, Pki().OtherCa, 0x61);
  ASSERT_FALSE(untrusted.empty());
  const struct {
    const char* What;
    std::vector<BYTE> Cert;
    int32_t Expected;
  } cases[] = {{"another key", Pki().Abonent.Der, 67}, {"untrusted", untrusted, 65}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string transfer = TransferOf(h, c.Cert);
    ASSERT_FALSE(transfer.empty());
    const TState before = State();
    EXPECT_EQ(f.RemoteGenerateFinish(h, transfer.c_str()), c.Expected);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ContainerCertificate(container), "");
  }
}

TEST_F(WincryptRemoteFinish, InstalledCertificateIsWrittenIntoTheContainer) {
  const std::u16string container = U16(Pki().User.Container);
  void* h = Engine(u"FIXED_NAME:" + container);
  ASSERT_NE(h, nullptr);
  const std::vector<BYTE> renewed = Resigned(Pki().User, Pki().Ca, 0x62);
  ASSERT_FALSE(renewed.empty());
  const std::string transfer = TransferOf(h, renewed);
  ASSERT_EQ(f.RemoteGenerateFinish(h, transfer.c_str()), 0);
  const std::string der(renewed.begin(), renewed.end());
  EXPECT_EQ(kittest::ReadFile(Dir() + u"self.cer"), der);
  EXPECT_EQ(ContainerCertificate(container), der);
}

TEST_F(WincryptRemoteFinish, DiskKeyIsRenewedAndFinished) {
  const std::u16string keys = Dir() + u"keys";
  ASSERT_TRUE(WriteDiskKey(Pki().User, keys));
  void* h = Engine(u"DISK:" + keys);
  ASSERT_NE(h, nullptr);
  f.SetPasswordRequestFunc(h, &NoPassword);
  // The bare request of the next key, whose files go beside the current key's.
  std::vector<char> buffer(kTransferRoom, '\0');
  int32_t step = 25;
  ASSERT_EQ(f.RemoteGenerateStartEx(h, u"", buffer.data(), &step), 0);
  TBytes request;
  ASSERT_TRUE(RequestDerFromText(buffer.data(), request));
  const std::vector<BYTE> issued = capitest::IssueFromRequest(Pki(), request, 0x46, 0x01);
  ASSERT_FALSE(issued.empty());
  const std::string transfer = TransferOf(h, issued);
  ASSERT_EQ(f.RemoteGenerateFinish(h, transfer.c_str()), 0);
  const std::string der(issued.begin(), issued.end());
  EXPECT_EQ(kittest::ReadFile(Dir() + u"self.cer"), der);
  // The new key signs.
  const std::string data = "payment order 46";
  std::vector<BYTE> sig(6144, 0);
  int32_t sigSize = 0;
  EXPECT_EQ(f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &sigSize, nullptr), 0);
}

}  // namespace
