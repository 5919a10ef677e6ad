// The wrapper's stores, chain checks, lookups, container names and revocation lists under Wine, over
// Wine's AES provider and the test PKI (its CA in this program's own Root).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "capi_test_der.h"
#include "capi_test_pki.h"
#include "ce_capi2.h"
#include "kittest.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;

// Wine's built-in AES provider. SetUp opens every fixture wrapper over it, and the MY-store test
// names the same provider through its Windows constant.
constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

const std::u16string& Dir() {
  // Built on the first call and then shared. Every path the tests hand the wrapper ends up under
  // this folder, and the trailing backslash lets names such as "CA" or "self.cer" be appended
  // directly.
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-stores\\";
  return dir;
}

// One PKI per process: Wine's default chain engine keeps the Root it saw first.
const capitest::TTestPki& Pki() {
  // This function-local static builds the PKI files under Dir() on the first call only, so the
  // Ready() check in SetUpTestSuite covers every later test and all of them see the same CA,
  // certificates and lists.
  static const capitest::TTestPki pki(std::wstring(Dir().begin(), Dir().end()));
  return pki;
}

// Widens byte by byte, so the result is only right for ASCII text, such as the hex serial numbers
// and names compared in these tests.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TPubKeyIdentifiers Ids() {
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"2.5.4.3";
  ids.aCACertificate = Dir() + u"CA";
  ids.aCurrentUserCertificate = Dir() + u"self.cer";
  ids.aAbonentCertPath = Dir() + u"ABONENTS";
  ids.aCRLPath = Dir() + u"CRL\\";
  ids.aVerifyCert = true;
  ids.aCRLVerifyDir = true;
  return ids;
}

// Each test gets a fresh wrapper over kAes, so stores built by one test never reach the next. The
// PKI and the process's Root are still shared.
class CapiStores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed PKI build stops the whole suite here, and the generator's error text goes into the
    // failure message.
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
  }
  void SetUp() override { w = std::make_unique<TCryptoAPI20_DLL>(kAes); }
  PCCERT_CONTEXT Context(const std::vector<BYTE>& der) {
    // Parsed through the wrapper's own function table; on a bad encoding the result is null and is
    // handed back unrecorded.
    PCCERT_CONTEXT c = w->F.FCertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()));
    // Only non-null contexts are kept, so TearDown never frees a null context.
    if (c) contexts.push_back(c);
    return c;
  }
  void TearDown() override {
    // The contexts are freed before w.reset() because the free call goes through w->F, which must
    // still exist.
    for (PCCERT_CONTEXT c : contexts) w->F.FCertFreeCertificateContext(c);
    w.reset();
  }
  // The certificates of the local store whose subject attribute is value.
  std::vector<std::u16string> LocalCommonNames() {
    std::vector<std::u16string> names;
    PCCERT_CONTEXT c = nullptr;
    while ((c = w->F.FCertEnumCertificatesInStore(w->LocalStore(), c)) != nullptr)
      names.push_back(w->GetUIDFromCertContext(c, u"2.5.4.3"));
    return names;
  }
  int CrlCount() {
    // Counts the revocation lists in IssuerStore in the same way.
    int n = 0;
    PCCRL_CONTEXT c = nullptr;
    while ((c = w->F.FCertEnumCRLsInStore(w->IssuerStore(), c)) != nullptr) ++n;
    return n;
  }
  // The wrapper under test. It is replaced in SetUp and released in TearDown after the contexts.
  std::unique_ptr<TCryptoAPI20_DLL> w;
  // Contexts made by Context(), owned by the fixture until TearDown.
  std::vector<PCCERT_CONTEXT> contexts;
};

TEST_F(CapiStores, EqualParametersBuildOnceAndANewCrlFolderRebuilds) {
  // Collects the debug lines written while it lives; the test counts those that start with the
  // rebuild prefix.
  capitest::DebugLines lines;
  TPubKeyIdentifiers ids = Ids();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  // A second call with equal identifiers, even with the true flag, must log no second rebuild, so
  // the count stays 1.
  ASSERT_EQ(w->InitPublicKeyObjects(ids, true), 0);
  int builds = 0;
  for (const std::u16string& l : lines.Lines())
    if (l.starts_with(u"InitPublicKeyObjects rebuild on: ")) ++builds;
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(lines.Has(u"InitPublicKeyObjects rebuild on: 123457"));
  // Changing only the CRL folder forces a rebuild: its line ends in 5 rather than 123457. The CA
  // folder holds no lists, so IssuerStore ends up empty.
  ids.aCRLPath = Dir() + u"CA\\";
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  EXPECT_TRUE(lines.Has(u"InitPublicKeyObjects rebuild on: 5"));
  EXPECT_EQ(CrlCount(), 0);
}

TEST_F(CapiStores, UidListOnlyForAttributeLocations) {
  TPubKeyIdentifiers ids = Ids();
  ids.aUIDLocation = u"SN";
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  EXPECT_FALSE(w->HasGlobalCertList());
  ids.aUIDLocation = u"2.5.4.3";
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  EXPECT_TRUE(w->HasGlobalCertList());
}

TEST_F(CapiStores, OwnCertificateNotInMyGives57) {
  TPubKeyIdentifiers ids = Ids();
  // With "my" as the correspondents' store the build fails with 57 and leaves no LocalStore.
  ids.aAbonentCertPath = u"my";
  EXPECT_EQ(w->InitPublicKeyObjects(ids, true), 57);
  EXPECT_EQ(w->LocalStore(), nullptr);
  // An own certificate handed over as a buffer survives a failed build and serves the next one.
  ids.aCurrentUserCertificate.clear();
  const auto& user = Pki().User.Der;
  ASSERT_EQ(w->LoadSelfCertificate(ids, user.data(), static_cast<uint32_t>(user.size())), 0);
  EXPECT_EQ(w->InitPublicKeyObjects(ids, true), 57);
  EXPECT_TRUE(w->CheckSelfCertificateLoaded(ids));
  ids.aAbonentCertPath = Dir() + u"ABONENTS";
  // Back on the abonents folder the build succeeds, and FileUserCert is the certificate that came
  // from the buffer.
  ASSERT_EQ(w->InitPublicKeyObjects(ids, true), 0);
  ASSERT_NE(w->FileUserCert(), nullptr);
  EXPECT_EQ(w->GetUIDFromCertContext(w->FileUserCert(), u"2.5.4.3"), u"Kit Test User");
}

TEST_F(CapiStores, ChainResultsInTheRevocationModes) {
  TPubKeyIdentifiers ids = Ids();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  const auto& p = Pki();
  const struct {
    const std::vector<BYTE>* Der;
    int32_t Code;
  } cases[] = {{&p.Abonent.Der, 0},  {&p.User.Der, 0},          {&p.Expired.Der, 49},
               {&p.Revoked.Der, 51}, {&p.BadSignature.Der, 52}, {&p.Stranger.Der, 65}};
  // Each case runs the certificate through a fixture-owned context; streaming c.Code names the
  // case that failed. For example, the expired certificate must give 49 and the stranger must give
  // 65.
  for (const auto& c : cases) EXPECT_EQ(w->VerifyCertInChain(Context(*c.Der), ids), c.Code) << c.Code;
  // Without revocation checks the revoked certificate passes; over the whole chain it does not.
  ids.aCRLVerifyDir = false;
  EXPECT_EQ(w->VerifyCertInChain(Context(p.Revoked.Der), ids), 0);
  // With the folder check off but the whole-chain check on, the revoked certificate gives 51
  // again.
  ids.aCRLVerifyChain = true;
  EXPECT_EQ(w->VerifyCertInChain(Context(p.Revoked.Der), ids), 51);
  // Not checked at all without the verify flag.
  ids.aVerifyCert = false;
  // With aVerifyCert false, VerifyCertIfRequired returns 0 even for the expired certificate.
  EXPECT_EQ(w->VerifyCertIfRequired(Context(p.Expired.Der), ids), 0);
}

TEST_F(CapiStores, RestrictedRootOutsideTheUsersRootGives82) {
  ASSERT_EQ(w->InitPublicKeyObjects(Ids(), false), 0);
  // CERT_STORE_ADD_NEW fails if an equal certificate is already present, so this also proves
  // OtherCa was not in RootStore. InitChain then gives 82.
  ASSERT_TRUE(w->F.FCertAddCertificateContextToStore(w->RootStore(), Context(Pki().OtherCa.Der),
                                                     CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(w->InitChain(), 82);
}

TEST_F(CapiStores, OnlyAVerifiedSelfSignedRootBecomesAnAnchor) {
  TPubKeyIdentifiers ids = Ids();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  int roots = 0;
  PCCERT_CONTEXT c = nullptr;
  while ((c = w->F.FCertEnumCertificatesInStore(w->RootStore(), c)) != nullptr) ++roots;
  // After a build, RootStore holds exactly one certificate, the test CA.
  EXPECT_EQ(roots, 1);
  // A CA certificate signed by another key is not self-signed: it is neither added nor an error.
  EXPECT_EQ(w->AddCACertInRoot(ids, nullptr, Context(Pki().BadSignature.Der)), 0);
  EXPECT_FALSE(TCryptoAPI20_DLL::IsRootCACertificate(Pki().BadSignature.Der.data(),
                                                     static_cast<uint32_t>(Pki().BadSignature.Der.size())));
  EXPECT_TRUE(
      TCryptoAPI20_DLL::IsRootCACertificate(Pki().Ca.Der.data(), static_cast<uint32_t>(Pki().Ca.Der.size())));
}

TEST_F(CapiStores, LookupsByUidAndSerialNumber) {
  TPubKeyIdentifiers ids = Ids();
  PCCERT_CONTEXT c = nullptr;
  // No explicit build comes first here. The context this call returns belongs to the caller and is
  // freed two lines below.
  ASSERT_EQ(w->GetPublicKeyObjects(ids, u"Kit Test Abonent", false, c), 0);
  EXPECT_EQ(CertSerialHex(c), U16(Pki().Abonent.Serial));
  w->F.FCertFreeCertificateContext(c);
  // The test expects the partial value "Kit Test" to miss (11) just as the absent stranger does.
  EXPECT_EQ(w->GetPublicKeyObjects(ids, u"Kit Test", false, c), 11);  // only whole values match
  EXPECT_EQ(w->GetPublicKeyObjects(ids, u"Kit Test Stranger", false, c), 11);
  // An empty UID with the true flag returns the own certificate from aCurrentUserCertificate.
  ASSERT_EQ(w->GetPublicKeyObjects(ids, u"", true, c), 0);  // the own certificate
  EXPECT_EQ(w->GetUIDFromCertContext(c, u"2.5.4.3"), u"Kit Test User");
  w->F.FCertFreeCertificateContext(c);
  std::u16string uid;
  // The reverse lookup: a serial in hex maps back to the certificate's UID, and an unknown serial
  // gives 11.
  EXPECT_EQ(w->GetUIDBySN(ids, U16(Pki().Abonent.Serial), uid), 0);
  EXPECT_EQ(uid, u"Kit Test Abonent");
  EXPECT_EQ(w->GetUIDBySN(ids, U16(Pki().Stranger.Serial), uid), 11);
  // With "SN" as the location, IsAbonent_InStore matches by serial: Revoked is in the abonents
  // folder and Stranger is not.
  ids.aUIDLocation = u"SN";
  EXPECT_TRUE(w->IsAbonent_InStore(U16(Pki().Revoked.Serial), ids));
  EXPECT_FALSE(w->IsAbonent_InStore(U16(Pki().Stranger.Serial), ids));
  ids.aUIDLocation.clear();
  // An empty UID location gives 20; an empty container-name location (with the UID restored) gives
  // 32.
  EXPECT_EQ(w->GetPublicKeyObjects(ids, u"x", false, c), 20);
  ids = Ids();
  ids.aContainerNameLocation.clear();
  EXPECT_EQ(w->GetPublicKeyObjects(ids, u"x", false, c), 32);
  // The own certificate and the PEM text of a correspondent's.
  EXPECT_EQ(w->GetCurrentCertName(Ids(), uid, 0, 0, false), 0);
  EXPECT_EQ(uid, u"Kit Test User");
  char pem[4096];
  // size is in and out: the buffer's capacity on entry and the PEM length on return, which
  // includes the final zero checked below.
  int32_t size = sizeof pem;
  ASSERT_EQ(w->GetCertificateByUID(u"Kit Test Abonent", Ids(), pem, size), 0);
  EXPECT_EQ(pem[size - 1], '\0');
  // Offering one byte less than needed gives 5 and writes the needed size back, so the caller can
  // retry with that size.
  int32_t small = size - 1;
  EXPECT_EQ(w->GetCertificateByUID(u"Kit Test Abonent", Ids(), pem, small), 5);
  EXPECT_EQ(small, size);
  // Reports gain the container name and the chain check over the built stores.
  std::u16string report;
  ASSERT_EQ(w->GetPublicKeyReport(u"Kit Test Abonent", Ids(), report), 0);
  EXPECT_TRUE(report.ends_with(u"\r\nCheckRes=0")) << kittest::U8(report);
  EXPECT_EQ(w->GetPublicKeyReport(u"Nobody", Ids(), report), 11);
  ASSERT_EQ(w->GetPublicKeyReportHeaderByContext(Ids(), Context(Pki().Abonent.Der), report), 0);
  EXPECT_NE(report.find(u"SKName=Kit Test Abonent\r\n"), std::u16string::npos) << kittest::U8(report);
  ASSERT_EQ(w->GetPublicKeyReportByContext(Context(Pki().Expired.Der), report), 0);
  EXPECT_NE(report.find(u"\r\nCheckRes=49\r\nCheckMsg="), std::u16string::npos) << kittest::U8(report);
}

TEST_F(CapiStores, IncludeReplacesByUidAndAFailedIncludeChangesNothing) {
  TPubKeyIdentifiers ids = Ids();
  // Because every certificate shares this UID, one include can replace all of them.
  ids.aUIDLocation = u"2.5.4.10";  // every test certificate has O=Kit Test
  // Turns on the check that the include path applies before changing anything.
  ids.aVerifyCertOnSign = true;
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  const std::size_t before = LocalCommonNames().size();
  ASSERT_GT(before, 2u);
  // A certificate that fails its check is refused before anything changes.
  const auto& bad = Pki().BadSignature.Der;
  // BadSignature fails with 52 and the local store keeps its earlier size.
  EXPECT_EQ(w->IncludeCertificateBuffer(bad.data(), static_cast<uint32_t>(bad.size()), ids), 52);
  EXPECT_EQ(LocalCommonNames().size(), before);
  // A good one replaces every certificate of its UID.
  const auto& forged = Pki().Forged.Der;
  // A good include removes every certificate with the same UID, so the store holds only Forged.
  ASSERT_EQ(w->IncludeCertificateBuffer(forged.data(), static_cast<uint32_t>(forged.size()), ids), 0);
  EXPECT_EQ(LocalCommonNames(), std::vector<std::u16string>{u"Kit Test Forged"});
}

TEST_F(CapiStores, IncludeBeforeABuildWaitsInTheImportList) {
  TPubKeyIdentifiers ids = Ids();
  const auto& a = Pki().Abonent.Der;
  const auto& f = Pki().Forged.Der;
  ids.aUIDLocation = u"2.5.4.10";
  // Before any build, includes land in the import list. Forged has the same UID as Abonent, so the
  // list ends with one entry.
  ASSERT_EQ(w->IncludeCertificateBuffer(a.data(), static_cast<uint32_t>(a.size()), ids), 0);
  ASSERT_EQ(w->IncludeCertificateBuffer(f.data(), static_cast<uint32_t>(f.size()), ids), 0);
  EXPECT_EQ(w->ImportedABCount(), 1u);  // the second replaced the first
  // An absent folder and no own-certificate file make the imported certificate the only source for
  // the build, which also empties the import list.
  ids.aAbonentCertPath = Dir() + u"NONE";
  ids.aCurrentUserCertificate.clear();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  EXPECT_EQ(w->ImportedABCount(), 0u);
  EXPECT_EQ(LocalCommonNames(), std::vector<std::u16string>{u"Kit Test Forged"});
}

TEST_F(CapiStores, AForgedCertificateWithTheSameIssuerAndSerialIsNotTheStoredOne) {
  ASSERT_EQ(w->InitPublicKeyObjects(Ids(), false), 0);
  PCCERT_CONTEXT stored = Context(Pki().Abonent.Der);
  // Per the test name, Forged shares Abonent's issuer and serial number, yet the comparison gives
  // 7. Only the identical encoding gives 0.
  EXPECT_EQ(w->CompareAndVerifyCert(stored, Context(Pki().Forged.Der), Ids()), 7);
  EXPECT_EQ(w->CompareAndVerifyCert(stored, Context(Pki().Abonent.Der), Ids()), 0);
}

TEST_F(CapiStores, ContainerNamesByLocation) {
  auto cert = [&](const char* number) {
    capitest::TCertFields fields;
    fields.Subject = {{"2.5.4.3", der::kUtf8String, "Name"},
                      {"1.2.840.113549.1.9.2", der::kIA5String, number}};
    fields.Issuer = fields.Subject;
    return Context(capitest::Certificate(fields));
  };
  TPubKeyIdentifiers ids = Ids();
  ids.aIteratorLocation = 1;
  const struct {
    const char16_t* Location;
    const char* Number;
    int32_t Code;
    const char16_t* Name;
  } cases[] = {{u"FIXED_NAME:abc", "3", 0, u"abc 3"},
               {u"FIXED_NAME:abc", "1", 0, u"abc"},
               {u"fixed_name:", "3", 32, u""},
               {u"DISK:", "3", 0, u""},
               {u"DISK:C:\\keys", "3", 0, u"C:\\keys"},
               {u"2.5.4.3", "3", 0, u"Name 3"},
               {u"2.5.4.3", "x", 0, u"Name"},
               {u"2.5.4.6", "3", 32, u""},
               {u"", "3", 32, u""}};
  // Worked cases: number "3" adds " 3" to the name ("abc 3", "Name 3"), while "1" or "x" adds
  // nothing. DISK: gives the bare path, and the lowercase prefix fails with 32. The name starts as
  // "old", so each case also shows that a failure clears it to empty.
  for (const auto& c : cases) {
    ids.aContainerNameLocation = c.Location;
    std::u16string name = u"old";
    EXPECT_EQ(w->GetContainerNameFromCert(cert(c.Number), ids, name), c.Code) << kittest::U8(c.Location);
    EXPECT_EQ(name, c.Name) << kittest::U8(c.Location);
  }
}

TEST_F(CapiStores, ProfileContainerNamesOfType25) {
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  TCryptoAPI20Engine engine;
  ASSERT_EQ(engine.SetCryptoParamValue(kPrmCryptoProvider, u"Tumar CSP"), 0);
  TCryptoAPI20_DLL* w25 = nullptr;
  ASSERT_EQ(engine.GetCryptoAPI(false, w25), 0);
  ASSERT_EQ(w25->ProviderType(), 25u);
  capitest::TCertFields fields;
  fields.Serial = {0x01, 0x02};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Name"}};
  fields.Issuer = fields.Subject;
  PCCERT_CONTEXT c = Context(capitest::Certificate(fields));
  TPubKeyIdentifiers ids = Ids();
  ids.aContainerNameLocation = u"FIXED_NAME:abc";
  std::u16string name;
  ASSERT_EQ(w25->GetContainerNameFromCert(c, ids, name), 0);
  // For this provider type the FIXED_NAME value takes the profile form with the serial in hex:
  // bytes 01 02 become sn=0102.
  EXPECT_EQ(name, u"profile://abc/?sn=0102");
}

TEST_F(CapiStores, CertificateFilesLargeEmptyAndMissing) {
  capitest::TCertFields fields;
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Large"}};
  fields.Issuer = fields.Subject;
  // A 4800-byte extension pushes the DER past 4096 bytes, so reading the whole file needs more
  // than one buffer of that size.
  fields.Extensions = {{"1.2.3.4", capitest::TBytes(4800, 0x41)}};
  const capitest::TBytes der = capitest::Certificate(fields);
  ASSERT_GT(der.size(), 4096u);
  const std::u16string file = Dir() + u"large.cer", empty = Dir() + u"empty.cer";
  ASSERT_TRUE(kittest::WriteFile(file, capitest::Str(der)));
  ASSERT_TRUE(kittest::WriteFile(empty, ""));
  PCCERT_CONTEXT c = nullptr;
  ASSERT_EQ(w->LoadCertificateFromFile(file, c), 0);
  EXPECT_EQ(c->cbCertEncoded, der.size());
  w->F.FCertFreeCertificateContext(c);
  // An empty file and a missing file both give 15 and leave c null.
  EXPECT_EQ(w->LoadCertificateFromFile(empty, c), 15);
  EXPECT_EQ(w->LoadCertificateFromFile(Dir() + u"missing.cer", c), 15);
  EXPECT_EQ(c, nullptr);
}

TEST_F(CapiStores, SavedFileNamesStayInTheFolder) {
  TPubKeyIdentifiers ids = Ids();
  const std::u16string out = Dir() + u"SAVED";
  // The result is ignored so that a folder left by an earlier run does not matter.
  CreateDirectoryW(reinterpret_cast<const wchar_t*>(out.c_str()), nullptr);
  capitest::TCertFields fields;
  fields.Serial = {0x0A, 0x0B};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "..\\..\\escape"}};
  fields.Issuer = fields.Subject;
  // A memory store made with the system API rather than the wrapper's table. It is closed after
  // saving, while the added contexts stay with the fixture.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, Context(capitest::Certificate(fields)),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  ASSERT_TRUE(
      CertAddCertificateContextToStore(store, Context(Pki().Abonent.Der), CERT_STORE_ADD_ALWAYS, nullptr));
  w->SaveCertificatesFromStore(store, out, ids.aUIDLocation);
  CertCloseStore(store, 0);
  bool ok = false;
  kittest::ReadFile(out + u"\\0A0B.cer", &ok);
  EXPECT_TRUE(ok);
  kittest::ReadFile(out + u"\\Kit Test Abonent.cer", &ok);
  EXPECT_TRUE(ok);
  kittest::ReadFile(Dir() + u"..\\escape.cer", &ok);
  EXPECT_FALSE(ok);
}

TEST_F(CapiStores, RemovalCaImportsAndSavedStores) {
  TPubKeyIdentifiers ids = Ids();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  ASSERT_EQ(w->RemoveAbonentFromStore(u"Kit Test Abonent", ids.aUIDLocation), 0);
  PCCERT_CONTEXT c = nullptr;
  EXPECT_EQ(w->GetPublicKeyObjects(ids, u"Kit Test Abonent", false, c), 11);
  // Removing a UID that is already gone still returns 0.
  EXPECT_EQ(w->RemoveAbonentFromStore(u"Kit Test Abonent", ids.aUIDLocation), 0);  // nothing left: still 0

  // A CA certificate handed over before the stores exist waits for the next build, and stays for later
  // builds.
  auto fresh = std::make_unique<TCryptoAPI20_DLL>(kAes);
  const auto& ca = Pki().Ca.Der;
  // A fresh wrapper gets the CA before any stores exist. With the CA file pointed at NOCA, the
  // later build can only take the root from this waiting include.
  ASSERT_EQ(fresh->IncludeNewRootCACertInRootStore(ids, ca.data(), static_cast<uint32_t>(ca.size())), 0);
  ids.aCACertificate = Dir() + u"NOCA";
  ASSERT_EQ(fresh->InitPublicKeyObjects(ids, false), 0);
  int roots = 0;
  PCCERT_CONTEXT r = nullptr;
  while ((r = fresh->F.FCertEnumCertificatesInStore(fresh->RootStore(), r)) != nullptr) ++roots;
  EXPECT_EQ(roots, 1);
  PCCERT_CONTEXT abonent = Context(Pki().Abonent.Der);
  EXPECT_EQ(fresh->VerifyCertInChain(abonent, ids), 0);
  fresh.reset();

  // Saving: names from UIDs, "cer" + number without one; nothing written without a folder.
  const std::u16string out = Dir() + u"SAVE2";
  CreateDirectoryW(reinterpret_cast<const wchar_t*>(out.c_str()), nullptr);
  ids = Ids();
  ids.aAbonentCertPath = out;
  ids.aUIDLocation = u"2.5.4.7";  // no certificate has a locality
  ids.aCurrentUserCertificate.clear();
  const auto& user = Pki().User.Der;
  ASSERT_EQ(w->LoadSelfCertificate(ids, user.data(), static_cast<uint32_t>(user.size())), 0);
  ids.aUIDLocation = u"2.5.4.3";
  ASSERT_EQ(w->InitPublicKeyObjects(ids, true), 0);
  ids.aUIDLocation = u"2.5.4.7";
  w->SaveAbonentsCertificatesToDisk(ids);
  bool ok = false;
  // The saved file is PEM text ending in its zero byte.
  EXPECT_EQ(kittest::ReadFile(out + u"\\cer0.cer", &ok).back(), '\0');  // the PEM text with its zero
  EXPECT_TRUE(ok);
  kittest::ReadFile(out + u"\\cer1.cer", &ok);
  EXPECT_TRUE(ok);
  capitest::DebugLines lines;
  // An empty folder writes no files; each certificate goes to the debug output with its name and
  // PEM text.
  w->SaveCertificatesFromStore(w->LocalStore(), u"", u"2.5.4.3");
  EXPECT_TRUE(lines.HasPrefix(u"SaveCertificatesFromStore - Kit Test User: -----BEGIN CERTIFICATE-----"));
}

TEST_F(CapiStores, ContainerNamesFromTheSystemStoreMy) {
  TPubKeyIdentifiers ids = Ids();
  ids.aContainerNameLocation = u"SYS_REF";
  PCCERT_CONTEXT abonent = Context(Pki().Abonent.Der);
  // Changes of a system store reach other handles when the changing handle is closed.
  auto inMy = [&](bool remove) {
    // Opens MY, adds a copy and then either deletes it (which also releases the added context) or
    // frees it. Closing the handle lets other handles see the change.
    HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
    PCCERT_CONTEXT copy = Context(Pki().Abonent.Der);
    PCCERT_CONTEXT added = nullptr;
    const bool ok = my && CertAddCertificateContextToStore(my, copy, CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (ok && remove) CertDeleteCertificateFromStore(added);
    if (ok && !remove) CertFreeCertificateContext(added);
    if (my) CertCloseStore(my, 0);
    return ok;
  };
  {
    // This program's prefix outlives it: certificates of earlier runs (same issuer and serial numbers,
    // other keys) leave first.
    HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
    ASSERT_NE(my, nullptr);
    while (PCCERT_CONTEXT old = CertEnumCertificatesInStore(my, nullptr)) CertDeleteCertificateFromStore(old);
    CertCloseStore(my, 0);
  }
  ASSERT_TRUE(inMy(false));
  std::u16string name;
  // The stranger is not in MY, giving 57. The abonent is in MY but has no key-provider property,
  // giving 58.
  EXPECT_EQ(w->GetContainerNameFromCert(Context(Pki().Stranger.Der), ids, name), 57);
  EXPECT_EQ(w->GetContainerNameFromCert(abonent, ids, name), 58);  // no key-provider property
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(L"kit-test-abonent");
  info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = AT_KEYEXCHANGE;
  // With "MY" as the correspondents' store the certificate in hand is that store's: its property is read.
  PCCERT_CONTEXT withKey = Context(Pki().Abonent.Der);
  // The property is set on this context only; the build below over "MY" is what lets the name be
  // read from it.
  ASSERT_TRUE(CertSetCertificateContextProperty(withKey, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  ids.aAbonentCertPath = u"MY";
  ids.aCurrentUserCertificate.clear();
  ASSERT_EQ(w->InitPublicKeyObjects(ids, false), 0);
  EXPECT_EQ(w->GetContainerNameFromCert(withKey, ids, name), 0);
  EXPECT_EQ(name, u"kit-test-abonent");
  // Removes the copy again so the prefix keeps no abonent for later runs.
  inMy(true);
}

// ---- Revocation lists

TEST_F(CapiStores, CrlFilesInPemLoadLikeDer) {
  PCCRL_CONTEXT crl = nullptr;
  ASSERT_EQ(w->LoadCRLFromFile(Dir() + u"CRL\\ca.crl", crl), 0);
  std::string pem;
  // Converts the DER list to PEM text. Loading that text back must give bytes equal to the PKI's
  // DER list.
  TCryptoAPI20_DLL::CRLToPEMText(crl, pem);
  w->F.FCertFreeCRLContext(crl);
  ASSERT_TRUE(pem.starts_with("-----BEGIN X509 CRL-----"));
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"pem.crl", pem));
  ASSERT_EQ(w->LoadCRLFromFile(Dir() + u"pem.crl", crl), 0);
  EXPECT_EQ(std::vector<BYTE>(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), Pki().Crl);
  w->F.FCertFreeCRLContext(crl);
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"text.crl", "not a list"));
  // Text that is neither form gives 40; a missing file gives 15.
  EXPECT_EQ(w->LoadCRLFromFile(Dir() + u"text.crl", crl), 40);
  EXPECT_EQ(w->LoadCRLFromFile(Dir() + u"none.crl", crl), 15);
}

TEST_F(CapiStores, IncludedListsReplaceOlderOnesOfTheirIssuer) {
  TPubKeyIdentifiers ids = Ids();
  const auto& crl = Pki().Crl;
  ASSERT_EQ(w->IncludeCRLBuffer(crl.data(), static_cast<uint32_t>(crl.size()), ids), 0);
  // Including the same list twice keeps one entry, and the newer list then replaces it, still
  // leaving one.
  ASSERT_EQ(w->IncludeCRLBuffer(crl.data(), static_cast<uint32_t>(crl.size()), ids), 0);
  EXPECT_EQ(CrlCount(), 1);
  const auto& newer = Pki().Crl2101;
  ASSERT_EQ(w->IncludeCRLBuffer(newer.data(), static_cast<uint32_t>(newer.size()), ids), 0);
  EXPECT_EQ(CrlCount(), 1);
  ASSERT_EQ(w->IncludeCRLBuffer(crl.data(), static_cast<uint32_t>(crl.size()), ids), 0);  // older: dropped
  std::u16string report;
  ASSERT_EQ(w->GetCRLsReport(ids, false, report), 0);
  EXPECT_NE(report.find(u"CRLSN=6\r\n"), std::u16string::npos);
  const auto& other = Pki().OtherCrl;
  ASSERT_EQ(w->IncludeCRLBuffer(other.data(), static_cast<uint32_t>(other.size()), ids), 0);
  ASSERT_EQ(w->GetCRLsReport(ids, false, report), 0);
  const std::size_t sep = report.find(u"\r\n\r\nEND_OF_CRL\r\n\r\n");
  ASSERT_NE(sep, std::u16string::npos);
  // Another issuer's list is kept beside the first. The report separates the lists with
  // END_OF_CRL, and the unknown CA's list checks as 7.
  EXPECT_NE(report.find(u"CheckRes=7"), std::u16string::npos);  // the unknown CA's list
  ids.aCRLPath.clear();
  // With no CRL folder the report is empty but still succeeds.
  ASSERT_EQ(w->GetCRLsReport(ids, false, report), 0);
  EXPECT_EQ(report, u"");
}

TEST_F(CapiStores, CrlReportLines) {
  TPubKeyIdentifiers ids = Ids();
  const auto& crl = Pki().Crl;
  std::u16string report;
  ASSERT_EQ(w->GetCRLReportByBuffer(ids, crl.data(), static_cast<uint32_t>(crl.size()), false, report), 0);
  EXPECT_NE(report.find(u"ICN=Kit Test CA\r\n"), std::u16string::npos) << kittest::U8(report);
  EXPECT_NE(report.find(u"CRLSN=5\r\n"), std::u16string::npos);
  // Without the list flag the report has no RList section; with the flag, each revoked serial is
  // followed by its date.
  EXPECT_EQ(report.find(u"RList="), std::u16string::npos);
  EXPECT_TRUE(report.ends_with(u"\r\nCheckRes=0\r\n"));
  ASSERT_EQ(w->GetCRLReportByBuffer(ids, crl.data(), static_cast<uint32_t>(crl.size()), true, report), 0);
  const std::size_t list = report.find(u"RList=\r\n" + U16(Pki().Revoked.Serial) + u" RDate=");
  ASSERT_NE(list, std::u16string::npos);
  EXPECT_NE(report.find(u"\r\n\r\n\r\nCheckRes=0", list), std::u16string::npos);  // entry, empty line, check
  const auto& farList = Pki().Crl2101;
  ASSERT_EQ(w->GetCRLReportByBuffer(ids, farList.data(), static_cast<uint32_t>(farList.size()), true, report),
            0);
  // A far NotAfter is written with a four-digit year, while the revocation date keeps two digits
  // (01).
  EXPECT_NE(report.find(u"NotAfter=05-03-2101 14:07:09 (GMT)\r\n"), std::u16string::npos)
      << kittest::U8(report);
  EXPECT_NE(report.find(u" RDate=05-03-01 14:07:09 RCode=1\r\n"), std::u16string::npos);
  const auto& other = Pki().OtherCrl;
  ASSERT_EQ(w->GetCRLReportByBuffer(ids, other.data(), static_cast<uint32_t>(other.size()), true, report), 0);
  EXPECT_TRUE(report.ends_with(u"\r\nCheckRes=7\r\n"));
  const char junk[] = "junk";
  // Bytes that are not a list give a nonzero code.
  EXPECT_NE(w->GetCRLReportByBuffer(ids, junk, 4, true, report), 0);
}

}  // namespace
