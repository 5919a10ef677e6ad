// eng_wincrypt through engfront under Wine with the test PKI: correspondents' certificates in their
// folder and store, CA certificates, a new user's folders, certificate identifiers, and installation
// into "MY" and key containers (the stand-in provider keeps certificates with container keys).
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi_test_der.h"
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "ce_capi2.h"
#include "csp_fixture.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;
using capitest::TTestPki;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-abonents\\"; }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::string Bytes(const std::vector<BYTE>& b) { return std::string(b.begin(), b.end()); }

// The stand-in provider, which only the test of container certificates needs.
bool gStandin = false;
bool Prepare(const TTestPki&) {
  gStandin = cspfixture::InstallStandinProvider(W(kittest::BinDir()));
  return true;
}
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

// The names of the files in a folder, sorted.
std::vector<std::u16string> Files(const std::u16string& folder) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((W(folder) + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.emplace_back(reinterpret_cast<const char16_t*>(d.cFileName));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

using TNames = std::vector<std::u16string>;

// The certificate with this encoding in the current user's "MY", or nullptr (the caller frees it).
PCCERT_CONTEXT InMy(const std::vector<BYTE>& der) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return nullptr;
  PCCERT_CONTEXT probe =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found =
      probe ? CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr)
            : nullptr;
  if (probe) CertFreeCertificateContext(probe);
  CertCloseStore(my, 0);
  return found;
}

std::wstring LinkedContainer(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return L"";
  std::vector<BYTE> block(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) return L"";
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
  return info->pwszContainerName ? info->pwszContainerName : L"";
}

class WincryptAbonentsThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    h = NewEngine();
    ASSERT_NE(h, nullptr);
    // Every test has folders of its own, so its stores are its own as well.
    base = Dir() + kittest::U16(::testing::UnitTest::GetInstance()->current_test_info()->name()) + u"\\";
    ab = base + u"AB";
    ca = base + u"CA";
    for (const std::u16string& d : {base, ab, ca}) CreateDirectoryW(W(d).c_str(), nullptr);
    ASSERT_TRUE(kittest::WriteFile(ca + u"\\ca.cer", Bytes(Pki().Ca.Der)));
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, ca.c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, ab.c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"FIXED_NAME:kit-test-user"), 0);
  }
  std::u16string Put(const std::u16string& name, const std::vector<BYTE>& der) {
    const std::u16string path = base + name;
    EXPECT_TRUE(kittest::WriteFile(path, Bytes(der)));
    return path;
  }
  int32_t Known(const char16_t* uid) {  // 0 when the store holds the UID, 11 when not (kind 27)
    int32_t flag = 0, size = sizeof flag;
    return f.ExportObject(h, 27, uid, 0, 8, &flag, &size);
  }
  int32_t ImportBuffer(int32_t kind, const std::vector<BYTE>& der) {
    return f.Import(h, kind, 0, der.data(), static_cast<int32_t>(der.size()));
  }
  void* h = nullptr;
  std::u16string base, ab, ca;
};

TEST_F(WincryptAbonentsThroughFront, InclusionNumbersFilesAndRetiresOlderOnesAfterwards) {
  ASSERT_TRUE(kittest::WriteFile(ab + u"\\abonent.cer", Bytes(Pki().Abonent.Der)));
  ASSERT_EQ(f.SetCryptoParamValue(h, 5, (ab + u"\\").c_str()), 0);  // the new file is told apart all the same
  const std::u16string in = Put(u"in.cer", Pki().Abonent.Der);
  ASSERT_EQ(f.IncludePublicKey(h, in.c_str()), 0);
  EXPECT_EQ(Files(ab), (TNames{u"Kit Test Abonent.cer", u"abonent.old"}));
  ASSERT_EQ(f.IncludePublicEncodeKey(h, in.c_str()), 0);
  EXPECT_EQ(Files(ab), (TNames{u"Kit Test Abonent.old", u"Kit Test Abonent0.cer", u"abonent.old"}));
  EXPECT_EQ(Known(u"Kit Test Abonent"), 0);
  EXPECT_EQ(f.IncludePublicKey(h, (base + u"missing.cer").c_str()), 15);
  EXPECT_EQ(f.Import(h, 2, 0, in.c_str(), 0), 0);  // the same through Import
  EXPECT_EQ(Files(ab).size(), 4u);

  // A buffer is filed the same way.
  ASSERT_EQ(ImportBuffer(1, Pki().Abonent.Der), 0);
  // Each inclusion takes the first free name; the older file becomes ".old", replacing an older one.
  EXPECT_EQ(Files(ab), (TNames{u"Kit Test Abonent.old", u"Kit Test Abonent0.cer", u"Kit Test Abonent0.old",
                               u"abonent.old"}));
  EXPECT_EQ(ImportBuffer(1, {}), 23);

  // Kind 25: the UID of a file, by the size protocol in characters.
  const std::u16string file = ab + u"\\Kit Test Abonent0.cer";
  const auto chars = static_cast<int32_t>(file.size());
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 25, file.c_str(), chars, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 17);
  char16_t uid[32] = {};
  size = 16;
  EXPECT_EQ(f.ExportObject(h, 25, file.c_str(), chars, 0, uid, &size), 23);
  EXPECT_EQ(size, 17);
  EXPECT_EQ(uid[0], u'\0');
  ASSERT_EQ(f.ExportObject(h, 25, file.c_str(), chars, 0, uid, &size), 0);
  EXPECT_EQ(std::u16string(uid), u"Kit Test Abonent");
  EXPECT_EQ(f.ExportObject(h, 25, nullptr, 0, 0, uid, &size), 23);

  // Kind 17: whether the correspondents' folder is missing.
  int32_t missing = -1;
  size = sizeof missing;
  ASSERT_EQ(f.ExportObject(h, 17, nullptr, 0, 0, &missing, &size), 0);
  EXPECT_EQ(missing, 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 5, (base + u"NOFOLDER").c_str()), 0);
  ASSERT_EQ(f.ExportObject(h, 17, nullptr, 0, 0, &missing, &size), 0);
  EXPECT_EQ(missing, 1);
  size = 3;
  EXPECT_EQ(f.ExportObject(h, 17, nullptr, 0, 0, &missing, &size), 23);
  EXPECT_EQ(size, 4);
}

TEST_F(WincryptAbonentsThroughFront, FailedInclusionChangesNoFile) {
  ASSERT_TRUE(kittest::WriteFile(ab + u"\\abonent.cer", Bytes(Pki().Abonent.Der)));
  ASSERT_TRUE(kittest::WriteFile(ab + u"\\expired.cer", Bytes(Pki().Expired.Der)));
  const TNames before = Files(ab);
  // An expired certificate for a UID the store holds: refused, the held file stays.
  EXPECT_NE(f.IncludePublicKey(h, Put(u"expired.cer", Pki().Expired.Der).c_str()), 0);
  EXPECT_NE(ImportBuffer(1, Pki().Expired.Der), 0);
  EXPECT_EQ(Files(ab), before);
  EXPECT_NE(f.IncludePublicKey(h, Put(u"junk.cer", {1, 2, 3}).c_str()), 0);
  EXPECT_EQ(Files(ab), before);
}

TEST_F(WincryptAbonentsThroughFront, OwnCertificateIsNeitherReplacedNorRemoved) {
  ASSERT_TRUE(kittest::WriteFile(ab + u"\\abonent.cer", Bytes(Pki().Abonent.Der)));
  const TNames before = Files(ab);
  EXPECT_EQ(f.IncludePublicKey(h, (Dir() + u"self.cer").c_str()), 21);
  EXPECT_EQ(ImportBuffer(1, Pki().User.Der), 21);
  EXPECT_EQ(ImportBuffer(11, Pki().User.Der), 21);
  EXPECT_EQ(Files(ab), before);
  EXPECT_EQ(f.RemoveCertificate(h, u"Kit Test User"), 33);
  // The own certificate handed over as a buffer.
  EXPECT_EQ(ImportBuffer(13, Pki().User.Der), 0);
  EXPECT_EQ(ImportBuffer(13, {}), 23);
  EXPECT_EQ(Known(u"Kit Test User"), 0);
  // Refreshing the own UID only clears the caches; another UID is read from its file again.
  fronte2e::Log::Clear();
  f.SetCryptDebugCallBackProc(&fronte2e::Log::Callback);
  EXPECT_EQ(f.UpdateCertificateCash(h, u"Kit Test User"), 0);
  f.SetCryptDebugCallBackProc(nullptr);
  EXPECT_EQ(fronte2e::Log::Count(u"################# Ms Capi - Clear Cash Start"), 1);
  EXPECT_EQ(f.UpdateCertificateCash(h, u"Kit Test Abonent"), 0);
  EXPECT_EQ(f.UpdateCertificateCash(h, u"Nobody"), 11);
  EXPECT_EQ(f.UpdateCertificateCash(h, u""), 20);

  // A correspondent leaves with its files.
  EXPECT_EQ(f.RemoveCertificate(h, u"Kit Test Abonent"), 0);
  EXPECT_EQ(Files(ab), TNames{});
  EXPECT_EQ(Known(u"Kit Test Abonent"), 11);
  EXPECT_EQ(f.RemoveCertificate(h, u""), 23);

  // With the key named by the certificate itself the own certificate can go.
  ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"CCERT"), 0);
  EXPECT_EQ(f.RemoveCertificate(h, u"Kit Test User"), 0);
}

TEST_F(WincryptAbonentsThroughFront, CacheOnlyInclusionLastsUntilTheStoresAreBuiltAgain) {
  EXPECT_EQ(Known(u"Kit Test Abonent"), 11);
  ASSERT_EQ(ImportBuffer(11, Pki().Abonent.Der), 0);
  EXPECT_EQ(Known(u"Kit Test Abonent"), 0);
  EXPECT_EQ(Files(ab), TNames{});
  f.ClearCash(h);
  EXPECT_EQ(Known(u"Kit Test Abonent"), 11);
  EXPECT_EQ(ImportBuffer(11, {}), 23);
}

TEST_F(WincryptAbonentsThroughFront, UIDWithPathCharactersNamesNoFile) {
  ASSERT_EQ(f.SetCryptoParamValue(h, 36, u"No"), 0);  // the test certificates carry no valid signature
  capitest::TCertFields fields;
  fields.Serial = {0x01, 0x23, 0x45};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "..\\..\\evil"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Kit Test CA"}};
  const capitest::TBytes der = capitest::Certificate(fields);
  ASSERT_EQ(ImportBuffer(1, std::vector<BYTE>(der.begin(), der.end())), 0);
  EXPECT_EQ(Files(ab), TNames{u"012345.cer"});
  EXPECT_EQ(Files(base), TNames{});
}

TEST_F(WincryptAbonentsThroughFront, CACertificatesAndIntermediatesAreFiledBySerial) {
  ASSERT_EQ(f.SetCryptoParamValue(h, 36, u"No"), 0);
  capitest::TCertFields fields;
  fields.Serial = {0x0A, 0x0B, 0x0C};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Kit Test Intermediate"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Kit Test CA"}};
  const capitest::TBytes inter = capitest::Certificate(fields);
  ASSERT_EQ(ImportBuffer(5, std::vector<BYTE>(inter.begin(), inter.end())), 0);
  EXPECT_EQ(Files(ab), TNames{u"0A0B0C.cer"});
  EXPECT_EQ(Files(ca), TNames{u"ca.cer"});
  // A self-signed one goes to the CA folder, from a file as well.
  const std::u16string other = Put(u"other.cer", Pki().OtherCa.Der);
  EXPECT_EQ(f.Import(h, 6, 0, other.c_str(), 0), 0);
  EXPECT_EQ(Files(ca), (TNames{kittest::U16(Pki().OtherCa.Serial) + u".cer", u"ca.cer"}));
  EXPECT_EQ(f.Import(h, 6, 0, (base + u"missing.cer").c_str(), 0), 15);
  EXPECT_EQ(ImportBuffer(5, {}), 23);
  EXPECT_EQ(ImportBuffer(12, {}), 23);
}

TEST_F(WincryptAbonentsThroughFront, FolderStructureOfANewUser) {
  // "ROOT" and "MY": no folder, only the own certificate copied.
  const std::u16string user = base + u"user\\self.cer";
  ASSERT_EQ(f.SetCryptoParamValue(h, 3, user.c_str()), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 4, u"ROOT"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 5, u"my"), 0);
  ASSERT_EQ(f.CreateDirStructure(h, (Dir() + u"self.cer").c_str(), u""), 0);
  bool ok = false;
  EXPECT_EQ(kittest::ReadFile(user, &ok), Bytes(Pki().User.Der));
  EXPECT_EQ(f.CreateDirStructure(h, (base + u"missing.cer").c_str(), u""), 6);

  // Folders are made; CA files take the next free numbers.
  const std::u16string ca2 = base + u"CA2", ab2 = base + u"deep\\AB2";
  CreateDirectoryW(W(ca2).c_str(), nullptr);
  ASSERT_TRUE(kittest::WriteFile(ca2 + u"\\ca3.cer", Bytes(Pki().Ca.Der)));
  ASSERT_EQ(f.SetCryptoParamValue(h, 4, ca2.c_str()), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 5, ab2.c_str()), 0);
  const std::u16string list = Dir() + u"CA\\ca.cer;" + Put(u"other.cer", Pki().OtherCa.Der);
  ASSERT_EQ(f.CreateDirStructure(h, (Dir() + u"self.cer").c_str(), list.c_str()), 0);
  EXPECT_EQ(Files(ca2), (TNames{u"ca3.cer", u"ca4.cer", u"ca5.cer"}));
  EXPECT_EQ(kittest::ReadFile(ca2 + u"\\ca5.cer", &ok), Bytes(Pki().OtherCa.Der));
  EXPECT_NE(GetFileAttributesW(W(ab2).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(f.CreateDirStructure(h, (Dir() + u"self.cer").c_str(), (base + u"missing.cer").c_str()), 6);
}

TEST_F(WincryptAbonentsThroughFront, UIDOfACertificateIdentifier) {
  ASSERT_TRUE(kittest::WriteFile(ab + u"\\abonent.cer", Bytes(Pki().Abonent.Der)));
  auto ident = [](std::u16string_view subject, std::u16string_view serial) {
    return u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:" + std::u16string(subject) +
           u"\r\nCERT_ISSUER:CN=Kit Test CA\r\nCERT_SERIALNUMBER:" + std::u16string(serial) + u"\r\n";
  };
  char16_t uid[256] = {};
  ASSERT_EQ(f.GetUIDByCertIdent(h, ident(u"OU=XCN=Admin, CN=Client1", u"01").c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), u"Client1");
  // Not in the subject: the stored certificate with that serial number.
  std::u16string serial;
  const std::string& hex = Pki().Abonent.Serial;
  for (std::size_t i = 0; i < hex.size(); i += 2) serial += (i ? u"-" : u"") + kittest::U16(hex.substr(i, 2));
  ASSERT_EQ(f.GetUIDByCertIdent(h, ident(u"O=Kit Test", serial).c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), u"Kit Test Abonent");
  EXPECT_EQ(f.GetUIDByCertIdent(h, ident(u"O=Kit Test", u"77").c_str(), uid), 11);
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"SN"), 0);
  ASSERT_EQ(f.GetUIDByCertIdent(h, ident(u"CN=Client1", u"01-AB-0c").c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), u"01AB0C");
  EXPECT_EQ(f.GetUIDByCertIdent(h, u"CERT_SUBJECT:CN=a", uid), 2);
  EXPECT_EQ(f.GetUIDByCertIdent(h, ident(u"CN=a", u"01").c_str(), nullptr), 2);
}

TEST_F(WincryptAbonentsThroughFront, OwnCertificateInstalledWithItsKeyLink) {
  PCCERT_CONTEXT old = InMy(Pki().User.Der);
  if (old) CertDeleteCertificateFromStore(old);
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 53, nullptr, 0, 0, nullptr, &size), 0);
  PCCERT_CONTEXT installed = InMy(Pki().User.Der);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(LinkedContainer(installed), L"kit-test-user");
  CertDeleteCertificateFromStore(installed);
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u""), 0);
  EXPECT_EQ(f.ExportObject(h, 53, nullptr, 0, 0, nullptr, &size), 20);
}

// Installation into "MY" from the containers of the stand-in provider, which keeps a certificate with a
// container's key as a file of KIT_CSP_CERT_DIR.
TEST_F(WincryptAbonentsThroughFront, ContainerCertificatesInstalledIntoMy) {
  ASSERT_TRUE(gStandin);
  const std::u16string certDir = base + u"container-certs";
  CreateDirectoryW(W(certDir).c_str(), nullptr);
  kittest::EnvScope keep(u"KIT_CSP_CERT_DIR", certDir);
  const wchar_t* provider = L"Test TOKEN Provider";
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, L"kit-ssl-1", provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&prov, L"kit-ssl-1", provider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16, &key));
  capitest::TCertFields fields;
  fields.Serial = {0x5C, 0x01};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Kit SSL Client"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Kit Test CA"}};
  der::TWriter eku;
  const std::size_t seq = eku.Begin(der::kSequence);
  eku.AddOid("1.3.6.1.5.5.7.3.2");
  eku.End(seq);
  fields.Extensions = {{"2.5.29.37", eku.Take()}};
  const capitest::TBytes der = capitest::Certificate(fields);
  const std::vector<BYTE> cert(der.begin(), der.end());
  ASSERT_TRUE(CryptSetKeyParam(key, 26, cert.data(), 0));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);

  ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Test TOKEN Provider"), 0);
  EXPECT_EQ(f.InstallCertsInMyStore(h, u"1.3.6.1.5.5.7.3.4"), -2);  // no certificate for e-mail
  EXPECT_EQ(InMy(cert), nullptr);
  EXPECT_EQ(f.InstallCertsInMyStore(h, u""), 1);
  PCCERT_CONTEXT installed = InMy(cert);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(LinkedContainer(installed), L"kit-ssl-1");
  CertFreeCertificateContext(installed);
  EXPECT_EQ(f.InstallCertsInMyStore(h, u""), 0);  // already there
  EXPECT_EQ(f.InstallCertsInMyStore(h, u"1.3.6.1.5.5.7.3.2"), 0);
  // Only the current container, which the own certificate does not name here.
  ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"CCERT"), 0);
  EXPECT_EQ(f.InstallCertsInMyStore(h, u""), -2);

  // Kind 44: the certificate a container keeps, as PEM text.
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 44, u"kit-ssl-1", 0, 0, nullptr, &size), 0);
  std::string pem(static_cast<std::size_t>(size), 'x');
  int32_t shorter = size - 1;
  EXPECT_EQ(f.ExportObject(h, 44, u"kit-ssl-1", 0, 0, pem.data(), &shorter), 2);
  EXPECT_EQ(shorter, size);
  ASSERT_EQ(f.ExportObject(h, 44, u"kit-ssl-1", 0, 0, pem.data(), &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(pem.size()) - 1);
  EXPECT_EQ(pem.back(), '\0');
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_NE(pem.find("-----END CERTIFICATE-----"), std::string::npos);
  EXPECT_NE(f.ExportObject(h, 44, u"kit-no-such-container", 0, 0, nullptr, &size), 0);

  installed = InMy(cert);
  if (installed) CertDeleteCertificateFromStore(installed);
  CryptAcquireContextW(&prov, L"kit-ssl-1", provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

// Runs after the installation tests: the engine keeps "MY" open as its correspondents' store.
TEST_F(WincryptAbonentsThroughFront, SystemStoreAsCorrespondentsStoreCopiesNothing) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  ASSERT_NE(my, nullptr);
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, Pki().User.Der.data(),
                                               static_cast<DWORD>(Pki().User.Der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(my, 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 5, u"MY"), 0);
  const std::u16string in = Put(u"in.cer", Pki().Abonent.Der);
  ASSERT_EQ(f.IncludePublicKey(h, in.c_str()), 0);
  EXPECT_EQ(Files(base), TNames{u"in.cer"});
  EXPECT_EQ(Files(ab), TNames{});
  EXPECT_EQ(Known(u"Kit Test Abonent"), 0);
}

// The PEM text of a correspondent's certificate the transfers send, from an engine object of this
// program (not exported).
TEST(WincryptAbonentCertificateText, ByUIDWithItsSizeRetry) {
  ASSERT_TRUE(capitest::PkiReady());
  capi::TCryptoAPI20Engine e;
  ASSERT_EQ(e.SetCryptoParamValue(1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
  ASSERT_EQ(e.SetCryptoParamValue(3, (Dir() + u"self.cer").c_str()), 0);
  ASSERT_EQ(e.SetCryptoParamValue(4, (Dir() + u"CA").c_str()), 0);
  ASSERT_EQ(e.SetCryptoParamValue(5, (Dir() + u"ABONENTS").c_str()), 0);
  ASSERT_EQ(e.SetCryptoParamValue(22, u"CN"), 0);
  ASSERT_EQ(e.SetCryptoParamValue(23, u"FIXED_NAME:kit-test-user"), 0);
  std::string text = "old";
  ASSERT_EQ(e.GetCertificateByUID(u"Kit Test Abonent", text), 0);
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 25), "-----END CERTIFICATE-----");
  EXPECT_EQ(e.GetCertificateByUID(u"Nobody", text), 11);
  EXPECT_EQ(e.GetCertificateByUID(nullptr, text), 11);
  EXPECT_TRUE(text.empty());
  text = "kept";
  ASSERT_EQ(e.SetCryptoParamValue(22, u""), 0);
  EXPECT_EQ(e.GetCertificateByUID(u"Kit Test Abonent", text), 20);
  EXPECT_EQ(text, "kept");
}

}  // namespace
