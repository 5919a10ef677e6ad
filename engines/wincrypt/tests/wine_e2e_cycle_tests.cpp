// eng_wincrypt's whole key cycle through engfront under Wine with the test PKI: a first request by
// ExportObject 11, then the remote generation of the user's next key (the bare request and the signed
// transfer), the test CA issuing the certificate from the signed request taken out of the transfer, the
// comparison of certificate and request transfers, the finish (refused by a folder that cannot be written,
// then installing), and the new key's signature verified by a second installation.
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
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"
#include "wine_standin_once.h"

namespace {

using capitest::IssueFromRequest;
using capitest::Pki;
using capitest::TFrontTest;
using capitest::TTestPki;
using namespace capi;

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
// The user's provider in the remote generation: the finish writes the new certificate into the key's
// container (key parameter 26), which the stand-in keeps and Wine's own provider does not.
constexpr const char16_t* kStandin = u"Test TOKEN Provider";
constexpr std::size_t kTransferRoom = 41992 + 1;
const std::string kData = "payment order 43: 2000.00";

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-cycle\\"; }
std::u16string AbonentDir() { return Dir() + u"abonent\\"; }
std::u16string ContainerCertDir() { return Dir() + u"container-certs"; }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool ContainerExists(const std::u16string& name) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, W(name), W(kAes), PROV_RSA_AES, 0)) return false;
  CryptReleaseContext(prov, 0);
  return true;
}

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

std::u16string CommonNameOf(const std::vector<BYTE>& der) {
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!cert) return {};
  wchar_t name[256] = {};
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 256);
  CertFreeCertificateContext(cert);
  return reinterpret_cast<const char16_t*>(name);
}

// What the bank does with a signed request package: checks the signature of the message, tells the
// signer's common name and gives the PKCS#10 request (the message holds the request text as UTF-16).
bool OpenSignedRequest(const std::string& package, std::u16string& signer, std::vector<uint8_t>& request) {
  TBytes message;
  if (!RequestDerFromText(package, message)) return false;
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  DWORD size = 0;
  if (!CryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()), nullptr,
                                   &size, nullptr))
    return false;
  std::vector<BYTE> content(size);
  PCCERT_CONTEXT cert = nullptr;
  if (!CryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                   content.data(), &size, &cert))
    return false;
  wchar_t name[256] = {};
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 256);
  CertFreeCertificateContext(cert);
  signer = reinterpret_cast<const char16_t*>(name);
  std::string text;
  for (DWORD i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char>(content[i]));
  return RequestDerFromText(text, request);
}

bool Prepare(const TTestPki& pki) { return capitest::WriteInstallation(AbonentDir(), pki, pki.Abonent.Der); }
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

class WincryptCycleThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, reinterpret_cast<const wchar_t*>(kStandin), 1,
                                            Pki().User.Container));
    ASSERT_TRUE(plat::ForceDirectories(ContainerCertDir()));
    containerCerts = std::make_unique<kittest::EnvScope>(u"KIT_CSP_CERT_DIR", ContainerCertDir());
  }
  void TearDown() override {
    TFrontTest::TearDown();
    containerCerts.reset();
  }
  std::unique_ptr<kittest::EnvScope> containerCerts;
  void* Engine(const std::u16string& dir, const std::wstring& container, const char16_t* provider = kAes) {
    void* h = NewEngine();
    if (!h) return nullptr;
    const std::pair<int32_t, std::u16string> params[] = {
        {kPrmCryptoProvider, provider},
        {kPrmUserCertFile, dir + u"self.cer"},
        {kPrmCADir, dir + u"CA"},
        {kPrmAbonentsDir, dir + u"ABONENTS"},
        {kPrmHashAlgorithm, u"SHA1"},
        {kPrmKeyLength, u"1024"},
        {kPrmKGRequestType, u"RSA_SHA1RSA"},
        {kPrmKGExpirePeriod, u"365"},
        {kPrmUIDLocation, u"CN"},
        {kPrmContainerNameLocation, u"FIXED_NAME:" + U16(container)}};
    for (const auto& p : params) EXPECT_EQ(f.SetCryptoParamValue(h, p.first, p.second.c_str()), 0) << p.first;
    return h;
  }
  // A transfer of a certificate or request (ExportObject 16), signed by the installation's own key.
  std::string TransferOf(void* h, const std::vector<BYTE>& data) {
    std::vector<char> out(kTransferRoom, '\0');
    int32_t size = static_cast<int32_t>(out.size());
    EXPECT_EQ(f.ExportObject(h, 16, data.data(), static_cast<int32_t>(data.size()), 0, out.data(), &size), 0);
    return out.data();
  }
  int32_t Convert(void* h, const std::string& transfer, std::string& out) {
    std::vector<char> buffer(kTransferRoom, '\0');
    std::copy(transfer.begin(), transfer.end(), buffer.begin());
    const int32_t rc = f.ConvertTransferToSignedRequest(h, buffer.data());
    out = buffer.data();
    return rc;
  }
  bool Match(void* h, const std::string& cert, const std::string& request) {
    eng::LongBool match = 7;
    EXPECT_EQ(f.CertAndRequestTransferMatch(h, cert.c_str(), request.c_str(), &match), 0);
    EXPECT_TRUE(match == eng::kLongTrue || match == eng::kLongFalse) << match;
    return match == eng::kLongTrue;
  }
};

TEST_F(WincryptCycleThroughFront, FirstRequestByKindElevenIsIssued) {
  void* h = Engine(Dir() + u"first\\", L"Cycle First Key");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.SetCryptoParamValue(h, kPrmKGCommonName, u"Cycle First User"), 0);
  std::vector<char> buffer(6200, 'x');
  int32_t size = 6199;
  EXPECT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, buffer.data(), &size), 5);
  EXPECT_EQ(size, 6200);
  ASSERT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, buffer.data(), &size), 0);
  TBytes request;
  ASSERT_TRUE(RequestDerFromText(std::string(buffer.data(), static_cast<std::size_t>(size)), request));
  EXPECT_FALSE(IssueFromRequest(Pki(), request, 0x43, 0x51).empty());
  EXPECT_TRUE(ContainerExists(u"Cycle First Key"));
}

TEST_F(WincryptCycleThroughFront, RemoteGenerationFromStartToTheNewKeysSignature) {
  void* user = Engine(Dir(), Pki().User.Container, kStandin);
  void* abonent = Engine(AbonentDir(), Pki().Abonent.Container);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(abonent, nullptr);
  const std::u16string userCN = U16(Pki().User.CommonName), userContainer = U16(Pki().User.Container);

  // Step 25: the bare request, nothing signed or wrapped; the new key in the container numbered 2 (a fixed
  // name reads the number 1 as its plain name).
  std::vector<char> buffer(kTransferRoom, '\0');
  int32_t step = 25;
  ASSERT_EQ(f.RemoteGenerateStartEx(user, u"", buffer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  const std::string bare = buffer.data();
  TBytes bareDer;
  ASSERT_TRUE(RequestDerFromText(bare, bareDer));
  EXPECT_TRUE(ContainerExists(userContainer + u" 2"));
  EXPECT_FALSE(ContainerExists(userContainer + u" 1"));
  EXPECT_TRUE(plat::FileExists(Dir() + u"ABONENTS\\RG" + userCN + u".txt"));
  // A transfer of that request made without its signed package has none to give.
  std::string unpacked = TransferOf(user, std::vector<BYTE>(bareDer.begin(), bareDer.end())), package;
  EXPECT_EQ(Convert(user, unpacked, package), 43);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(
      CryptAcquireContextW(&prov, W(userContainer + u" 2"), W(kAes), PROV_RSA_AES, CRYPT_DELETEKEYSET));

  // Step 10: the transfer carrying the request and its package signed by the current key; the new UID is
  // the caller's, here one that cannot name a file.
  const std::u16string newUID = u"Kit Next/User";
  step = 10;
  ASSERT_EQ(f.RemoteGenerateStartEx(user, newUID.c_str(), buffer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  const std::string requestTransfer = buffer.data();
  ASSERT_EQ(Convert(user, requestTransfer, package), 0);
  std::u16string signer;
  TBytes request;
  ASSERT_TRUE(OpenSignedRequest(package, signer, request));
  EXPECT_EQ(signer, userCN);
  const std::vector<BYTE> newCert = IssueFromRequest(Pki(), request, 0x43, 0x52);
  ASSERT_FALSE(newCert.empty());

  // The certificate answers the request; the current certificate does not.
  const std::string certTransfer = TransferOf(user, newCert);
  EXPECT_TRUE(Match(user, certTransfer, requestTransfer));
  const std::string oldTransfer = TransferOf(user, Pki().User.Der);
  EXPECT_FALSE(Match(user, oldTransfer, requestTransfer));
  EXPECT_EQ(Convert(user, oldTransfer, package), 43);

  // A folder that cannot be made fails the finish before anything is replaced.
  const std::vector<std::string> ca = Listing(Dir() + u"CA"), abonents = Listing(Dir() + u"ABONENTS");
  const std::string self = kittest::ReadFile(Dir() + u"self.cer");
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"ABONENTS.new", "blocker"));
  EXPECT_EQ(f.RemoteGenerateFinish(user, certTransfer.c_str()), 6);
  EXPECT_EQ(Listing(Dir() + u"CA"), ca);
  EXPECT_EQ(Listing(Dir() + u"ABONENTS"), abonents);
  EXPECT_EQ(kittest::ReadFile(Dir() + u"self.cer"), self);
  EXPECT_FALSE(plat::DirectoryExists(Dir() + u"CA.new"));
  EXPECT_FALSE(plat::DirectoryExists(Dir() + u"CA.old"));
  plat::RemoveFile(Dir() + u"ABONENTS.new");

  // The finish installs the certificate and keeps the old one under the old UID.
  ASSERT_EQ(f.RemoteGenerateFinish(user, certTransfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Dir() + u"self.cer"), std::string(newCert.begin(), newCert.end()));
  EXPECT_EQ(kittest::ReadFile(Dir() + userCN + u".cer"), self);

  // The new key signs; the correspondent who holds the new certificate verifies it.
  ASSERT_TRUE(kittest::WriteFile(AbonentDir() + u"ABONENTS\\user.cer", newCert));
  std::vector<BYTE> sig(6144, 0);
  int32_t sigSize = 0;
  ASSERT_EQ(f.SignData(user, kData.data(), static_cast<int32_t>(kData.size()), sig.data(), &sigSize, nullptr),
            0);
  std::vector<char16_t> uid(4096, u'\0');
  ASSERT_EQ(f.VerifyData(abonent, kData.data(), static_cast<int32_t>(kData.size()), sig.data(), sigSize,
                         uid.data()),
            0);
  EXPECT_EQ(std::u16string(uid.data()), newUID);
  EXPECT_EQ(CommonNameOf(newCert), newUID);

  // Installed once more, the certificate in place is kept too: its UID names no file, so its serial number
  // names the kept copy.
  ASSERT_EQ(f.RemoteGenerateFinish(user, certTransfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Dir() + u"0155443322114352.cer"), std::string(newCert.begin(), newCert.end()));
  EXPECT_FALSE(plat::FileExists(Dir() + u"Kit Next"));
  // A certificate file already named so keeps its old content as ".old".
  const std::u16string bySerial = Dir() + u"0155443322114352";
  ASSERT_EQ(f.SetCryptoParamValue(user, kPrmUserCertFile, (bySerial + u".cer").c_str()), 0);
  ASSERT_EQ(f.RemoteGenerateFinish(user, certTransfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(bySerial + u".old"), std::string(newCert.begin(), newCert.end()));
  EXPECT_EQ(kittest::ReadFile(bySerial + u".cer"), std::string(newCert.begin(), newCert.end()));

  // Keys found through a system reference cannot be replaced.
  ASSERT_EQ(f.SetCryptoParamValue(user, kPrmContainerNameLocation, u"SYS_REF"), 0);
  EXPECT_EQ(f.RemoteGenerateFinish(user, certTransfer.c_str()), 59);
}

}  // namespace
