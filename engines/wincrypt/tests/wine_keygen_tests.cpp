// Key generation under Wine over Wine's RSA providers: the request file of GenerateNewSEK verified with the
// new key, the container names by location (CCERT, an existing name, "Ketrel_NAME", "DISK:"), the clean-up
// after a failed request, the host refusing the subject, the free-name search and ExportObject 11.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "capi2_h.h"
#include "capi_test_ca.h"
#include "capi_test_der.h"
#include "capi_test_pki.h"
#include "capi_params.h"
#include "capi_request.h"
#include "ce_capi2.h"
#include "certparse.h"
#include "kittest.h"
#include "platform.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr const char16_t* kBase = u"Microsoft Base Cryptographic Provider v1.0";
constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr const char16_t* kGost2001 = u"Test GOST 2001 Provider";
constexpr const char16_t* kAvest = u"Avest CSP Base";
constexpr DWORD kAvestType = 421;

const std::u16string& Dir() {
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-keygen\\";
  return dir;
}

const wchar_t* Wc(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool ContainerExists(const std::u16string& name, const char16_t* provider = kBase,
                     DWORD type = PROV_RSA_FULL) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, Wc(name), reinterpret_cast<const wchar_t*>(provider), type, 0))
    return false;
  CryptReleaseContext(prov, 0);
  return true;
}
bool MakeContainer(const std::u16string& name, const char16_t* provider = kBase, DWORD type = PROV_RSA_FULL) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, Wc(name), reinterpret_cast<const wchar_t*>(provider), type,
                            CRYPT_NEWKEYSET))
    return false;
  CryptReleaseContext(prov, 0);
  return true;
}
void DeleteContainer(const std::u16string& name, const char16_t* provider = kBase,
                     DWORD type = PROV_RSA_FULL) {
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, Wc(name), reinterpret_cast<const wchar_t*>(provider), type, CRYPT_DELETEKEYSET);
}

// The containers "<base> <number>" of the AES provider (rsaenh's, which the stand-in's are too).
std::vector<std::u16string> NumberedContainers(const std::u16string& base) {
  std::vector<std::u16string> names;
  HCRYPTPROV v = 0;
  if (!CryptAcquireContextW(&v, nullptr, reinterpret_cast<const wchar_t*>(kAes), PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT))
    return names;
  char name[1024];
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    DWORD size = sizeof name;
    if (!CryptGetProvParam(v, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
    const std::u16string found(name, name + std::strlen(name));
    if (found.size() > base.size() + 1 && found.compare(0, base.size(), base) == 0 &&
        found[base.size()] == u' ' &&
        found.find_first_not_of(u"0123456789", base.size() + 1) == std::u16string::npos)
      names.push_back(found);
  }
  CryptReleaseContext(v, 0);
  return names;
}

// The request's DER from its text, checked for the line rule.
std::vector<uint8_t> RequestDer(const std::string& text) {
  std::vector<uint8_t> der;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    EXPECT_EQ(at - start, 76u);
  EXPECT_TRUE(RequestDerFromText(text, der));
  return der;
}

// The request verifies with the exchange key of the container.
bool VerifiesWithContainer(const std::vector<uint8_t>& der, const std::u16string& container,
                           const char16_t* provider = kBase, DWORD type = PROV_RSA_FULL) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, Wc(container), reinterpret_cast<const wchar_t*>(provider), type, 0))
    return false;
  DWORD size = 0;
  CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size);
  std::vector<BYTE> block(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  const bool ok =
      CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size) &&
      CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), info);
  CryptReleaseContext(prov, 0);
  return ok;
}

// The extensions the request asks for (the extension-request attribute).
// The extensions and fields are views into der, which must outlive them (no temporaries).
std::vector<crt::TExtension> RequestExtensions(const std::vector<uint8_t>&& der,
                                               crt::TRequestFields& fields) = delete;
std::vector<crt::TExtension> RequestExtensions(const std::vector<uint8_t>& der, crt::TRequestFields& fields) {
  crt::TSignedContent content;
  EXPECT_EQ(crt::DecodeSignedContent(der, content), 0u);
  EXPECT_EQ(crt::DecodeRequestFields(content.ToBeSigned, fields), 0u);
  std::vector<crt::TExtension> ext;
  for (const crt::TAttribute& a : fields.Attributes) {
    if (a.OID == kExtensionRequestOID && a.Values.size() == 1) {
      EXPECT_EQ(crt::DecodeExtensions(a.Values[0], ext), 0u);
    }
  }
  return ext;
}

int32_t KIT_STDCALL Refuse(int32_t, const char16_t*) { return 1; }
eng::LongBool KIT_STDCALL EmptyPassword(const char16_t*, char16_t* Buffer, int32_t Size) {
  if (Size < 1) return 0;
  Buffer[0] = u'\0';
  return 1;
}
DWORD gInjectedError = 0;
BOOL WINAPI FailingExport(HCRYPTPROV, DWORD, DWORD, PCERT_PUBLIC_KEY_INFO, DWORD*) {
  SetLastError(gInjectedError);
  return FALSE;
}

class CapiKeyGen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(capitest::RegisterRsaenhProvider(kGost2001, 75));
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    plat::ForceDirectories(Dir());
  }
  std::unique_ptr<TCryptoAPI20Engine> Engine(const std::u16string& location, const char16_t* cn,
                                             const char16_t* provider = kBase) {
    auto e = std::make_unique<TCryptoAPI20Engine>();
    const std::pair<int32_t, std::u16string> params[] = {{kPrmCryptoProvider, provider},
                                                         {kPrmUIDLocation, u"CN"},
                                                         {kPrmContainerNameLocation, location},
                                                         {kPrmKGCommonName, cn},
                                                         {kPrmKGRequestType, u"RSA_SHA1RSA"},
                                                         {kPrmKeyLength, u"1024"},
                                                         {kPrmKGRequestFile, Dir() + u"new.req"},
                                                         {kPrmKGExpirePeriod, u"365"},
                                                         {kPrmKGCountry, u"RU"}};
    for (const auto& p : params) EXPECT_EQ(e->SetCryptoParamValue(p.first, p.second.c_str()), 0) << p.first;
    return e;
  }
  TKeyGenParameters Params(TCryptoAPI20Engine& e) {
    TKeyGenParameters p;
    EXPECT_EQ(e.FillKeyGenParameters(p, false), 0);
    return p;
  }
  TCryptoAPI20_DLL* Wrapper(TCryptoAPI20Engine& e) {
    TCryptoAPI20_DLL* w = nullptr;
    EXPECT_EQ(e.GetCryptoAPI(true, w), 0);
    return w;
  }
};

TEST_F(CapiKeyGen, RequestFileVerifiesWithTheNewKey) {
  auto e = Engine(u"CN", u"Keygen User A");
  plat::RemoveFile(Dir() + u"new.req");
  ASSERT_EQ(e->GenerateNewSEK(), 0);
  const std::string text = kittest::ReadFile(Dir() + u"new.req");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  const std::vector<uint8_t> der = RequestDer(text);
  EXPECT_TRUE(VerifiesWithContainer(der, u"Keygen User A"));
  crt::TRequestFields fields;
  const auto ext = RequestExtensions(der, fields);
  std::vector<crt::TNameAttribute> subject;
  ASSERT_EQ(crt::DecodeName(fields.Subject, subject), 0u);
  bool cn = false;
  for (const auto& a : subject) cn |= a.OID == "2.5.4.3";
  EXPECT_TRUE(cn);
  // The number 0 in the alternative name is left out; the period goes into the key attributes.
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].OID, "2.5.29.2");
  DeleteContainer(u"Keygen User A");
}

TEST_F(CapiKeyGen, ContainerNamesByLocation) {
  // An existing name takes the next number.
  ASSERT_TRUE(MakeContainer(u"Keygen User B"));
  auto e = Engine(u"CN", u"Keygen User B");
  std::string request, token;
  ASSERT_EQ(e->GenerateNewKeyInternal(request, token), 0);
  EXPECT_TRUE(ContainerExists(u"Keygen User B 1"));
  crt::TRequestFields fields;
  std::vector<uint8_t> der = RequestDer(request);
  auto ext = RequestExtensions(der, fields);
  ASSERT_FALSE(ext.empty());
  EXPECT_EQ(ext[0].OID, "2.5.29.17");  // the number 1 as the container's other name
  DeleteContainer(u"Keygen User B 1");

  // A Ketrel name is not retried.
  ASSERT_TRUE(MakeContainer(u"KB"));
  e = Engine(u"Ketrel_NAME:KB", u"Keygen User C");
  EXPECT_EQ(e->GenerateNewKeyInternal(request, token), static_cast<int32_t>(NTE_EXISTS));
  EXPECT_FALSE(ContainerExists(u"KB 1"));
  DeleteContainer(u"KB");
  DeleteContainer(u"Keygen User B");

  // CCERT: a random name of 16 characters, carried in the request.
  e = Engine(u"CCERT", u"Keygen User D");
  ASSERT_EQ(e->GenerateNewKeyInternal(request, token), 0);
  der = RequestDer(request);
  ext = RequestExtensions(der, fields);
  const crt::TExtension* name = nullptr;
  for (const auto& x : ext)
    if (x.OID == kContainerNameExtOID) name = &x;
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->Value.size(), 31u);
  const std::u16string container(name->Value.end() - 16, name->Value.end());
  EXPECT_TRUE(ContainerExists(container));
  DeleteContainer(container);
}

TEST_F(CapiKeyGen, FailuresLeaveNoContainer) {
  auto e = Engine(u"CN", u"Keygen User E");
  TCryptoAPI20_DLL* w = Wrapper(*e);
  ASSERT_NE(w, nullptr);
  TKeyGenParameters p = Params(*e);
  std::string request;

  // The request fails after the key was made: the new container goes again.
  const auto saved = w->F.FCryptExportPublicKeyInfo;
  gInjectedError = static_cast<DWORD>(NTE_BAD_KEY);
  w->F.FCryptExportPublicKeyInfo = &FailingExport;
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), static_cast<int32_t>(NTE_BAD_KEY));
  w->F.FCryptExportPublicKeyInfo = saved;
  EXPECT_TRUE(request.empty());
  EXPECT_FALSE(ContainerExists(u"Keygen User E"));

  // The host refuses the subject: nothing is made.
  TCryptoAPI20_DLL::SetShowInfoCallback(&Refuse);
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), 92);
  TCryptoAPI20_DLL::SetShowInfoCallback(nullptr);
  EXPECT_FALSE(ContainerExists(u"Keygen User E"));

  // Names that give no container, and key lengths the provider type does not take.
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"DISK:", 0), 32);
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"1.2.3.4", 0), 32);
}

TEST_F(CapiKeyGen, DiskKeysLeaveNoContainer) {
  auto e = Engine(u"CN", u"Keygen User F");
  TCryptoAPI20_DLL* w = Wrapper(*e);
  ASSERT_NE(w, nullptr);
  w->SetPasswordCallbacks(nullptr, &EmptyPassword);
  TKeyGenParameters p = Params(*e);
  const std::u16string folder = Dir() + u"disk";
  kittest::RemoveTree(folder);
  std::string request;
  ASSERT_EQ(w->GenerateNewKeys(p, 0, request, u"DISK:" + folder, 0), 0);
  EXPECT_FALSE(request.empty());
  EXPECT_FALSE(ContainerExists(folder + u"\\"));
  std::vector<std::u16string> files;
  fnd::FindFilesByExtension(folder, u"key", files, false);
  EXPECT_EQ(files.size(), 1u);
  kittest::RemoveTree(folder);
}

TEST_F(CapiKeyGen, FreeNameSearch) {
  auto gost = Engine(u"FIXED_NAME:NAME", u"Keygen User G", kGost2001);
  TCryptoAPI20_DLL* w = Wrapper(*gost);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->ProviderType(), 75u);
  const TKeyGenParameters p = Params(*gost);
  EXPECT_EQ(w->GetFreeContainerNameIteratorInThread(p, u"FIXED_NAME:NAME"), 0);
  ASSERT_TRUE(MakeContainer(u"NAME", kGost2001, 75));
  // A fixed name skips the number 1 (its key lookup reads 1 as the plain name): "NAME 1" is never taken.
  EXPECT_EQ(w->GetFreeContainerNameIterator(p, u"FIXED_NAME:NAME"), 2);
  ASSERT_TRUE(MakeContainer(u"name 1", kGost2001, 75));
  EXPECT_EQ(w->GetFreeContainerNameIterator(p, u"FIXED_NAME:NAME"), 2);
  ASSERT_TRUE(MakeContainer(u"name 2", kGost2001, 75));
  EXPECT_EQ(w->GetFreeContainerNameIterator(p, u"FIXED_NAME:NAME"), 3);
  // Other provider types are not searched (Wine's providers share one container store: "NAME" exists).
  auto rsa = Engine(u"FIXED_NAME:NAME", u"Keygen User G");
  TCryptoAPI20_DLL* r = Wrapper(*rsa);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(ContainerExists(u"NAME"));
  EXPECT_EQ(r->GetFreeContainerNameIterator(p, u"FIXED_NAME:NAME"), 0);
  DeleteContainer(u"NAME", kGost2001, 75);
  DeleteContainer(u"name 1", kGost2001, 75);
  DeleteContainer(u"name 2", kGost2001, 75);
}

TEST_F(CapiKeyGen, RequestForNewKeyExport) {
  auto e = Engine(u"CN", u"Keygen User H");
  int32_t size = 0;
  EXPECT_EQ(e->ExportObject(11, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 6200);
  std::vector<char> buffer(6200, 'x');
  size = 6199;
  EXPECT_EQ(e->ExportObject(11, nullptr, 0, 0, buffer.data(), size), 5);
  EXPECT_EQ(size, 6200);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_FALSE(ContainerExists(u"Keygen User H"));
  size = 6200;
  ASSERT_EQ(e->ExportObject(11, nullptr, 0, 0, buffer.data(), size), 0);
  ASSERT_GT(size, 0);
  ASSERT_LT(size, 6200);
  EXPECT_EQ(buffer[static_cast<std::size_t>(size)], '\0');
  EXPECT_TRUE(VerifiesWithContainer(RequestDer(std::string(buffer.data(), static_cast<std::size_t>(size))),
                                    u"Keygen User H"));
  DeleteContainer(u"Keygen User H");
}

// The stand-in's model of the Avest key-identifier hash, computed here from its plain GOST hash: the digest
// of the zero starting vector and the key's BIT STRING, cut to 160 bits.
std::vector<uint8_t> AvestKeyId(const std::u16string& container) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, Wc(container), reinterpret_cast<const wchar_t*>(kAvest), kAvestType, 0))
    return {};
  DWORD size = 0;
  CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size);
  std::vector<BYTE> block(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  std::vector<BYTE> data(32, 0);
  DWORD bitsSize = 0;
  HCRYPTHASH hash = 0;
  BYTE value[32];
  DWORD valueSize = sizeof value;
  bool ok = CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size) &&
            CryptEncodeObject(X509_ASN_ENCODING, X509_BITS, &info->PublicKey, nullptr, &bitsSize);
  if (ok) {
    data.resize(32 + bitsSize);
    ok = CryptEncodeObject(X509_ASN_ENCODING, X509_BITS, &info->PublicKey, data.data() + 32, &bitsSize) &&
         CryptCreateHash(prov, 0x801E, 0, 0, &hash) &&
         CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, value, &valueSize, 0);
  }
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  if (!ok) return {};
  std::vector<uint8_t> id{0x04, 20};
  id.insert(id.end(), value, value + 20);
  return id;
}

TEST_F(CapiKeyGen, AvestFirstKey) {
  auto e = Engine(u"2.5.4.3", u"Avest User", kAvest);
  TCryptoAPI20_DLL* w = Wrapper(*e);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->ProviderType(), kAvestType);
  TKeyGenParameters p = Params(*e);
  p.BKart = u"   ";
  p.PKPeriod = u"02-01-24 03:04:05 - 07-06-25 08:09:10";
  p.TokenID = "old";
  std::string request;
  ASSERT_EQ(w->GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), 0);
  EXPECT_TRUE(p.TokenID.empty());
  crt::TRequestFields fields;
  const std::vector<uint8_t> der = RequestDer(request);
  const auto ext = RequestExtensions(der, fields);
  EXPECT_EQ(fields.Attributes.size(), 1u);
  std::vector<std::string> oids;
  for (const auto& x : ext) oids.push_back(x.OID);
  EXPECT_EQ(oids, (std::vector<std::string>{"2.5.29.17", "2.5.29.37", "2.5.29.14", "1.3.6.1.4.1.12656.5.5"}));
  ASSERT_EQ(ext.size(), 4u);
  const std::vector<uint8_t> id = AvestKeyId(u"Avest User");
  ASSERT_EQ(id.size(), 22u);
  EXPECT_EQ(std::vector<uint8_t>(ext[2].Value.begin(), ext[2].Value.end()), id);

  // A container whose name differs only in case counts as taken: nothing is made.
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), static_cast<int32_t>(NTE_EXISTS));
  DeleteContainer(u"Avest User", kAvest, kAvestType);
  ASSERT_TRUE(MakeContainer(u"AVEST USER", kAvest, kAvestType));
  EXPECT_EQ(w->GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), static_cast<int32_t>(NTE_EXISTS));
  EXPECT_FALSE(ContainerExists(u"Avest User 1", kAvest, kAvestType));
  DeleteContainer(u"AVEST USER", kAvest, kAvestType);
}

// ---- Renewal of the test PKI's user key

const capitest::TTestPki& Pki() {
  static const capitest::TTestPki pki(std::wstring(Dir().begin(), Dir().end()) + L"pki\\");
  return pki;
}

std::u16string PkiDir() { return Dir() + u"pki\\"; }

TPubKeyIdentifiers PkiIds(const std::u16string& uidLocation, const std::u16string& containerLocation) {
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = uidLocation;
  ids.aContainerNameLocation = containerLocation;
  ids.aCACertificate = PkiDir() + u"CA";
  ids.aCurrentUserCertificate = PkiDir() + u"self.cer";
  ids.aAbonentCertPath = PkiDir() + u"ABONENTS";
  return ids;
}

TKeyGenParameters RenewalParams() {
  TKeyGenParameters p;
  p.KeyLength = 1024;
  p.RequestType = u"1.2.840.113549.1.1.5";
  p.Period = 365;
  return p;
}

TEST_F(CapiKeyGen, RenewalOfTheCurrentKey) {
  ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
  TCryptoAPI20_DLL w(kAes);
  ASSERT_TRUE(w.IsProviderLoaded());
  const std::u16string userCN(Pki().User.CommonName.begin(), Pki().User.CommonName.end());
  crt::TCertContext user;
  ASSERT_EQ(crt::CreateCertContext(Pki().User.Der, user), 0u);

  // A new UID at the container's location: number 0, no free-name search, the new name in the subject.
  TKeyGenParameters p = RenewalParams();
  std::string request;
  std::u16string report;
  ASSERT_EQ(w.GenerateNewKeysForCurrentUser(u"Renewed User", p, PkiIds(u"2.5.4.3", u"2.5.4.3"), 5, 60, false,
                                            request, report),
            0);
  EXPECT_EQ(p.CN, userCN);  // the fields came from the current certificate
  std::vector<uint8_t> der = RequestDer(request);
  EXPECT_TRUE(VerifiesWithContainer(der, u"Renewed User", kAes, PROV_RSA_AES));
  crt::TRequestFields fields;
  auto ext = RequestExtensions(der, fields);
  EXPECT_EQ(GetNameAttributeByOID(fields.Subject, "2.5.4.10"), u"Kit Test");
  EXPECT_EQ(GetNameAttributeByOID(fields.Subject, "2.5.4.3"), u"Renewed User");
  ASSERT_FALSE(ext.empty());
  EXPECT_EQ(ext[0].OID, "2.5.29.17");
  EXPECT_TRUE(report.rfind(u"CN=Renewed User\r\n", 0) == 0);
  EXPECT_NE(report.find(u"\r\nPKey=\r\n"), std::u16string::npos);
  DeleteContainer(u"Renewed User", kAes, PROV_RSA_AES);

  // "SN": the subject of the current certificate is kept byte for byte.
  p = RenewalParams();
  ASSERT_EQ(w.GenerateNewKeysForCurrentUser(u"0102", p, PkiIds(u"SN", u"FIXED_NAME:Renewed SN"), 5, 60, false,
                                            request, report),
            0);
  der = RequestDer(request);
  ext = RequestExtensions(der, fields);
  EXPECT_EQ(std::vector<uint8_t>(fields.Subject.begin(), fields.Subject.end()),
            std::vector<uint8_t>(user.Info.Subject.begin(), user.Info.Subject.end()));
  EXPECT_TRUE(VerifiesWithContainer(der, u"Renewed SN", kAes, PROV_RSA_AES));
  // An existing container: the next number, which for a fixed name is 2.
  p = RenewalParams();
  ASSERT_EQ(w.GenerateNewKeysForCurrentUser(u"0102", p, PkiIds(u"SN", u"FIXED_NAME:Renewed SN"), 5, 60, false,
                                            request, report),
            0);
  EXPECT_TRUE(ContainerExists(u"Renewed SN 2", kAes, PROV_RSA_AES));
  EXPECT_FALSE(ContainerExists(u"Renewed SN 1", kAes, PROV_RSA_AES));
  DeleteContainer(u"Renewed SN", kAes, PROV_RSA_AES);
  DeleteContainer(u"Renewed SN 2", kAes, PROV_RSA_AES);
  w.ClearSecretKeyAndCurrentCert();
}

TEST_F(CapiKeyGen, KeyProofAndProviderType25) {
  ASSERT_TRUE(Pki().Ready());
  TCryptoAPI20_DLL w(kAes);
  ASSERT_TRUE(w.IsProviderLoaded());
  TKeyGenParameters p = RenewalParams();
  const std::vector<uint8_t> subject = capitest::Name({{"2.5.4.3", der::kUtf8String, "Proof User"}});
  // The current key vouches for the new one: the proof extension joins the list and the request. (The
  // proof digest is the stand-in provider's GOST hash; it reaches the same container store.)
  HCRYPTPROV current = 0;
  ASSERT_TRUE(
      CryptAcquireContextW(&current, Pki().User.Container.c_str(), L"Test TOKEN Provider", PROV_RSA_FULL, 0));
  TExtensionList list;
  list.push_back({"2.5.29.15", true, {0x03, 0x02, 0x07, 0x80}});
  TAttributeList attrs;
  std::string request;
  std::u16string report;
  ASSERT_EQ(w.InternalKeyGen(current, AT_KEYEXCHANGE, false, u"", u"Proof Key", u"0", subject, attrs, &list,
                             p, 0, 0, request, report),
            0);
  CryptReleaseContext(current, 0);
  crt::TRequestFields fields;
  const std::vector<uint8_t> der = RequestDer(request);
  const auto ext = RequestExtensions(der, fields);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[1].OID, "1.3.6.1.4.1.10244.4.12");
  EXPECT_EQ(ext[1].Value[0], der::kOctetString);
  EXPECT_TRUE(VerifiesWithContainer(RequestDer(request), u"Proof Key", kAes, PROV_RSA_AES));
  DeleteContainer(u"Proof Key", kAes, PROV_RSA_AES);

  // Provider type 25 makes no first keys, and keeps the container of a failed generation.
  TCryptoAPI20_DLL tumar(u"Tumar CSP");
  ASSERT_EQ(tumar.ProviderType(), 25u);
  EXPECT_EQ(tumar.GenerateNewKeys(p, 0, request, u"2.5.4.3", 0), 86);
  const auto saved = tumar.F.FCryptExportPublicKeyInfo;
  gInjectedError = static_cast<DWORD>(NTE_BAD_KEY);
  tumar.F.FCryptExportPublicKeyInfo = &FailingExport;
  TAttributeList none;
  EXPECT_EQ(tumar.InternalKeyGen(0, AT_SIGNATURE, false, u"", u"Type25 Key", u"0", subject, none, nullptr, p,
                                 0, 0, request, report),
            static_cast<int32_t>(NTE_BAD_KEY));
  tumar.F.FCryptExportPublicKeyInfo = saved;
  EXPECT_TRUE(ContainerExists(u"Type25 Key", u"Tumar CSP", 25));
  DeleteContainer(u"Type25 Key", u"Tumar CSP", 25);
}

// ---- Remote generation over the test PKI

TEST_F(CapiKeyGen, RemoteGenerationWithTheBareRequest) {
  ASSERT_TRUE(Pki().Ready());
  const std::u16string pki = PkiDir();
  // The current key's container names the new one too: the new key takes the next free number, which
  // for a fixed name is 2 (its lookup reads the number 1 as the plain name).
  const std::u16string userContainer(Pki().User.Container.begin(), Pki().User.Container.end());
  const std::u16string newContainer = userContainer + u" 2";
  // The numbering counts the containers already there: none of an earlier run is left to shift it, and
  // none of this one outlives the test, however it ends.
  struct TNumberedGone {
    std::u16string Base;
    explicit TNumberedGone(std::u16string base) : Base(std::move(base)) { Clear(); }
    ~TNumberedGone() { Clear(); }
    void Clear() const {
      for (const std::u16string& name : NumberedContainers(Base)) DeleteContainer(name, kAes, PROV_RSA_AES);
    }
  } numberedGone(userContainer);
  // The finish writes the new certificate into the key's container (key parameter 26), which the stand-in
  // provider keeps (as a file) and Wine's own does not; the stand-in's containers are rsaenh's.
  ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, L"Test TOKEN Provider", 1, Pki().User.Container));
  const std::u16string certDir = Dir() + u"container-certs";
  ASSERT_TRUE(plat::ForceDirectories(certDir));
  kittest::EnvScope keepCerts(u"KIT_CSP_CERT_DIR", certDir);
  auto e = std::make_unique<TCryptoAPI20Engine>();
  const std::pair<int32_t, std::u16string> params[] = {
      {kPrmCryptoProvider, u"Test TOKEN Provider"},
      {kPrmUIDLocation, u"CN"},
      {kPrmContainerNameLocation, u"FIXED_NAME:" + userContainer},
      {kPrmKGRequestType, u"RSA_SHA1RSA"},
      {kPrmKeyLength, u"1024"},
      {kPrmKGExpirePeriod, u"365"},
      {kPrmUserCertFile, pki + u"self.cer"},
      {kPrmCADir, pki + u"CA"},
      {kPrmAbonentsDir, pki + u"ABONENTS"},
      {kPrmHashAlgorithm, u"SHA1"}};
  for (const auto& p : params) ASSERT_EQ(e->SetCryptoParamValue(p.first, p.second.c_str()), 0) << p.first;
  int32_t size = 0;
  EXPECT_EQ(e->ExportObject(8, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 4);

  std::vector<char> transfer(static_cast<std::size_t>(e->GetMaxPublicKeyTransferSize()) + 1, '\0');
  int32_t step = 25;
  ASSERT_EQ(e->RemoteGenerateStartEx(u"", transfer.data(), step), 0);
  EXPECT_EQ(step, 1);
  const std::vector<uint8_t> request = RequestDer(transfer.data());
  EXPECT_TRUE(VerifiesWithContainer(request, newContainer, kAes, PROV_RSA_AES));
  // The new key's report, named by the own UID.
  const std::u16string userCN(Pki().User.CommonName.begin(), Pki().User.CommonName.end());
  EXPECT_TRUE(plat::FileExists(pki + u"ABONENTS\\RG" + userCN + u".txt"));

  // The request signed with the current key: a signed message holding its DER.
  std::string packed = transfer.data();
  ASSERT_EQ(e->MakePKSC7FromPKCS10(packed), 0);
  std::vector<uint8_t> message;
  ASSERT_TRUE(RequestDerFromText(packed, message));
  crt::TSignedData signedData;
  ASSERT_EQ(crt::DecodeSignedData(message, signedData), 0u);
  EXPECT_EQ(signedData.Certificates.size(), 1u);
  std::string notBase64 = "not base64 at all!";
  EXPECT_EQ(e->MakePKSC7FromPKCS10(notBase64), 3);
  EXPECT_EQ(notBase64, "not base64 at all!");
  // The transfer's request area: the signed package and its zero; a text that is not Base64 leaves it blank.
  std::vector<char> area(13000, 'x');
  const std::string text = transfer.data();
  ASSERT_EQ(e->PackRequest(text.data(), static_cast<int32_t>(text.size()), true, area.data(),
                           static_cast<int32_t>(area.size())),
            0);
  const std::string areaText = area.data();
  ASSERT_TRUE(RequestDerFromText(areaText, message));
  ASSERT_EQ(crt::DecodeSignedData(message, signedData), 0u);
  EXPECT_EQ(signedData.Certificates.size(), 1u);
  std::vector<char> kept(text.begin(), text.end());
  kept.resize(12000, '\0');
  int32_t keptSize = 5;
  std::memcpy(kept.data(), "@@@@@", 5);
  EXPECT_EQ(e->SignAndPackRequest(kept.data(), keptSize, static_cast<int32_t>(kept.size()), true), 3);
  EXPECT_EQ(std::string(kept.data(), 5), "@@@@@");
  EXPECT_EQ(keptSize, 5);
  // Without the flag the request text itself, as UTF-16, is what is signed.
  std::vector<char> wide(text.begin(), text.end());
  wide.resize(12000, '\0');
  int32_t wideSize = static_cast<int32_t>(text.size());
  ASSERT_EQ(e->SignAndPackRequest(wide.data(), wideSize, static_cast<int32_t>(wide.size()), false), 0);
  ASSERT_TRUE(RequestDerFromText(std::string(wide.data(), static_cast<std::size_t>(wideSize)), message));
  ASSERT_EQ(crt::DecodeSignedData(message, signedData), 0u);
  std::vector<uint8_t> utf16;
  for (char c : text) utf16.insert(utf16.end(), {static_cast<uint8_t>(c), 0});
  crt::TBytes storage;
  der::TBytesView content;
  ASSERT_EQ(crt::DecodeOctetString(signedData.EContent, content, storage), 0u);
  EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.end()), utf16);

  const std::vector<uint8_t> cert = capitest::IssueFromRequest(Pki(), request, 0x77, 0x61);
  ASSERT_FALSE(cert.empty());
  std::string certText(cert.begin(), cert.end());
  std::string base64;
  ASSERT_TRUE(fnd::SafeEncodeBuffer(cert.data(), static_cast<int32_t>(cert.size()), base64));

  // A folder that cannot be written beside the CA folder: the folders stay as they were, result 6.
  const std::string caBefore = kittest::ReadFile(pki + u"CA\\ca.cer");
  ASSERT_TRUE(fnd::SaveBufferToFile(pki + u"CA.new", "blocker", 7));
  step = 20;
  EXPECT_EQ(e->RemoteGenerateFinishEx(base64.c_str(), step), 6);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(kittest::ReadFile(pki + u"CA\\ca.cer"), caBefore);
  plat::RemoveFile(pki + u"CA.new");

  // The finish installs the new certificate, the old one kept under the old UID.
  step = 20;
  ASSERT_EQ(e->RemoteGenerateFinishEx(base64.c_str(), step), 0);
  EXPECT_TRUE(plat::FileExists(pki + userCN + u".cer"));
  const std::string installed = kittest::ReadFile(pki + u"self.cer");
  EXPECT_EQ(installed, base64);
  EXPECT_FALSE(plat::DirectoryExists(pki + u"CA.old"));
  // The new key signs with the new certificate.
  std::string again = transfer.data();
  EXPECT_EQ(e->MakePKSC7FromPKCS10(again), 0);
  // The wrapper outlives the engine and caches the new key's context: released after the deletion (at
  // the library's end), rsaenh would write the container back.
  Wrapper(*e)->ClearGlobalObjects();
  DeleteContainer(newContainer, kAes, PROV_RSA_AES);
  EXPECT_FALSE(ContainerExists(userContainer + u" 1", kAes, PROV_RSA_AES));
}

}  // namespace
