// The engine's certificate, CA and CRL files: inclusion with set-aside numbers, cache updates, removal,
// revocation lists replaced per issuer, a new installation's folders, and UIDs that would name files
// outside the folders.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "ce_mp2x.h"
#include "ops_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using magnacsp::TMPro2xCryptoEngine;
using mgtest::SharedOpsPki;
using mgtest::SharedPki;

class EngineFiles : public mgtest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    kittest::WriteFile(Dir(u"self.cer"), SharedPki().user.der);
    plat::ForceDirectories(Dir(u"crl"));
    plat::ForceDirectories(Dir(u"in"));
    const std::pair<int32_t, std::u16string> values[] = {
        {magnacsp::kPrmCurrentCert, Dir(u"self.cer")}, {magnacsp::kPrmCertsDir, Dir(u"pub")},
        {magnacsp::kPrmPrivateDir, Dir(u"keys")},      {magnacsp::kPrmCADir, Dir(u"ca")},
        {magnacsp::kPrmCRLDir, Dir(u"crl")},           {magnacsp::kPrmUIDType, u"SN"}};
    for (const auto& [number, value] : values)
      ASSERT_EQ(engine.SetCryptoParamValue(number, value.c_str()), 0);
  }
  void TearDown() override {
    magnacsp::FreeSharedWrappers();
    OpsTest::TearDown();
  }
  std::u16string In(const std::u16string& name, const std::string& bytes) const {
    const std::u16string file = Dir(u"in") + plat::kPathDelimiter + name;
    EXPECT_TRUE(kittest::WriteFile(file, bytes));
    return file;
  }
  std::u16string Pub(const std::u16string& name) const { return Dir(u"pub") + plat::kPathDelimiter + name; }
  bool Cached(const std::u16string& uid) {
    magnacsp::TMProDLL* dll = nullptr;
    EXPECT_EQ(engine.GetCryptoAPI(dll), 0);
    std::vector<uint8_t> cert;
    return dll && dll->GetCertificateByUID(Timeout(), uid, cert) == 0;
  }
  // Another engine object with the same parameters, after the shared wrappers are gone: a new session
  // that reads the folders afresh.
  std::unique_ptr<TMPro2xCryptoEngine> NewSession() const {
    magnacsp::FreeSharedWrappers();
    auto fresh = std::make_unique<TMPro2xCryptoEngine>();
    for (int32_t n = 1; n <= magnacsp::kMPro2xParamCount; ++n)
      EXPECT_EQ(fresh->SetCryptoParamValue(n, engine.Param(n).c_str()), 0);
    return fresh;
  }
  static int32_t VerifyBy(TMPro2xCryptoEngine& session, const mptest::Cert& signer) {
    const std::string data = "order 12";
    const std::string sign = mptest::SignDetached(signer, data);
    char16_t uid[779] = {};
    return session.VerifyData(data.data(), static_cast<int32_t>(data.size()), sign.data(),
                              static_cast<int32_t>(sign.size()), uid);
  }
  static int32_t Sign(TMPro2xCryptoEngine& session) {
    std::string sign(9216, '\0');
    int32_t size = 9216;
    return session.SignData("order", 5, sign.data(), size, nullptr);
  }
  TMPro2xCryptoEngine engine;
};

TEST_F(EngineFiles, IncludedCertificatesSetEarlierCopiesAside) {
  const mptest::Cert& second = SharedOpsPki().second;
  // Moved in under its UID.
  const std::u16string first = In(u"x.cer", second.der);
  ASSERT_EQ(engine.IncludePublicKey(first.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(first));
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.cer")));
  EXPECT_TRUE(Cached(u"0B02"));
  // UID.cer and UID.001 present: the old .cer becomes UID.002.
  kittest::WriteFile(Pub(u"0B02.001"), "older");
  ASSERT_EQ(engine.IncludePublicKey(In(u"y.cer", second.der).c_str()), 0);
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.002")));
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.cer")));
  // Both UID.pem and UID.cer: each gets a number of its own, nothing is lost.
  kittest::WriteFile(Pub(u"0B02.pem"), second.pem);
  ASSERT_EQ(engine.IncludePublicKey(In(u"z.cer", second.der).c_str()), 0);
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.003")));
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.004")));
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.cer")));
  EXPECT_FALSE(plat::FileExists(Pub(u"0B02.pem")));
  // The folder's own file included again: it stays, its earlier bytes set aside.
  ASSERT_EQ(engine.IncludePublicKey(Pub(u"0B02.cer").c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0B02.cer")), second.der);
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.005")));
  // A missing file.
  EXPECT_EQ(engine.IncludePublicKey(Pub(u"none.cer").c_str()), -111);
  EXPECT_EQ(engine.IncludePublicKey(nullptr), -101);
}

TEST_F(EngineFiles, CacheUpdatesAndRemoval) {
  const mptest::Cert& second = SharedOpsPki().second;
  EXPECT_EQ(engine.UpdateCertificateCash(u""), -101);
  EXPECT_EQ(engine.UpdateCertificateCash(u"0B02"), -111);
  kittest::WriteFile(Pub(u"0B02.cer"), second.der);
  EXPECT_EQ(engine.UpdateCertificateCash(u"0B02"), 0);
  EXPECT_TRUE(Cached(u"0B02"));
  // The own certificate is never removed.
  EXPECT_EQ(engine.RemoveCertificate(u"0A1B"), -120);
  EXPECT_EQ(engine.RemoveCertificate(u"0B02"), 0);
  EXPECT_FALSE(plat::FileExists(Pub(u"0B02.cer")));
  EXPECT_FALSE(Cached(u"0B02"));
  // Cached from a buffer only, no file: the removal still takes it out of the cache.
  ASSERT_EQ(engine.UpdateCertCashByBuffer(second.der.data(), static_cast<int32_t>(second.der.size())), 0);
  EXPECT_TRUE(Cached(u"0B02"));
  EXPECT_EQ(engine.RemoveCertificate(u"0B02"), 0);
  EXPECT_FALSE(Cached(u"0B02"));
}

TEST_F(EngineFiles, TraversingUIDsTouchNothingOutside) {
  const std::u16string outside = Dir(u"victim.cer");
  kittest::WriteFile(outside, "keep me");
  for (const char16_t* uid : {u"..\\victim", u"../victim", u"..", u"C:victim"}) {
    SCOPED_TRACE(kittest::U8(uid));
    EXPECT_EQ(engine.UpdateCertificateCash(uid), -110);
    EXPECT_EQ(engine.RemoveCertificate(uid), -110);
  }
  // A certificate whose common name would lead out of the folder, under common-name UIDs.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmUIDType, u"CN"), 0);
  static const mptest::Cert evil = mptest::MakeCert("../victim", 0x0E01, &SharedPki().ca);
  const std::u16string file = In(u"evil.cer", evil.der);
  EXPECT_EQ(engine.IncludePublicKey(file.c_str()), -110);
  EXPECT_TRUE(plat::FileExists(file));
  EXPECT_EQ(kittest::ReadFile(outside), "keep me");
  EXPECT_FALSE(plat::FileExists(Dir(u"victim.001")));
}

TEST_F(EngineFiles, RevocationListsReplacedPerIssuer) {
  const std::u16string crl = Dir(u"crl") + plat::kPathDelimiter;
  EXPECT_EQ(engine.IncludeCRL(Dir(u"none.crl").c_str()), -124);
  ASSERT_EQ(engine.IncludeCRL(In(u"a.crl", mptest::MakeCrlPem(SharedPki().ca, {})).c_str()), 0);
  EXPECT_TRUE(plat::FileExists(crl + u"crl1.crl"));
  ASSERT_EQ(engine.IncludeCRL(In(u"b.crl", mptest::MakeCrlPem(SharedPki().ca, {0x0B02})).c_str()), 0);
  EXPECT_FALSE(plat::FileExists(crl + u"crl1.crl"));
  EXPECT_TRUE(plat::FileExists(crl + u"crl2.crl"));
  // Not a list: refused, the folder unchanged.
  EXPECT_EQ(engine.IncludeCRL(In(u"c.crl", "garbage").c_str()), -125);
  EXPECT_TRUE(plat::FileExists(crl + u"crl2.crl"));
  // A list with one byte of its signature changed: refused, the issuer's list stays, and a new session
  // still verifies a signer of that CA that the list does not revoke.
  std::string damaged = mptest::MakeCrlPem(SharedPki().ca, {0x0E03});
  char& c = damaged[damaged.find("-----END") - 10];
  c = c == 'A' ? 'B' : 'A';
  const std::u16string file = In(u"d.crl", damaged);
  EXPECT_EQ(engine.IncludeCRL(file.c_str()), -125);
  EXPECT_TRUE(plat::FileExists(file));
  EXPECT_TRUE(plat::FileExists(crl + u"crl2.crl"));
  EXPECT_FALSE(plat::FileExists(crl + u"crl3.crl"));
  EXPECT_EQ(VerifyBy(*NewSession(), SharedPki().user), 0);
}

TEST_F(EngineFiles, NewInstallationFolders) {
  const std::u16string a = In(u"a.cer", SharedPki().ca.der);
  const std::u16string b = In(u"b.cer", SharedPki().ca.der);
  const std::u16string self = In(u"mine.cer", SharedPki().user.der);
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmCurrentCert, Dir(u"current.cer").c_str()), 0);
  const std::u16string list = a + u";" + b;
  ASSERT_EQ(engine.CreateDirStructure(self.c_str(), list.c_str()), 0);
  const std::u16string ca = Dir(u"keys") + plat::kPathDelimiter + u"CA" + plat::kPathDelimiter;
  EXPECT_TRUE(plat::FileExists(ca + u"ca1.cer"));
  EXPECT_TRUE(plat::FileExists(ca + u"ca2.cer"));
  EXPECT_TRUE(plat::FileExists(Dir(u"current.cer")));
  EXPECT_TRUE(plat::FileExists(Pub(u"0A1B.cer")));
  EXPECT_TRUE(plat::FileExists(self));  // copied, not moved
  EXPECT_EQ(engine.CreateDirStructure(Dir(u"none.cer").c_str(), nullptr), -107);
}

}  // namespace

namespace {

TEST_F(EngineFiles, Reports) {
  std::u16string report(8449, u'#');
  EXPECT_EQ(engine.GetReport(u"0A1B", nullptr), -101);
  // No UID: the pending request beside the current certificate, missing here.
  EXPECT_EQ(engine.GetReport(u"", report.data()), -109);
  ASSERT_EQ(engine.GetReport(u"0A1B", report.data()), 0);
  EXPECT_NE(std::u16string(report.c_str()).find(u"Test User"), std::u16string::npos);
  // A file: a certificate's report; a file of 16384 bytes or more is refused.
  ASSERT_EQ(engine.GetReportByFile(Dir(u"self.cer").c_str(), report.data()), 0);
  EXPECT_NE(std::u16string(report.c_str()).find(u"Test User"), std::u16string::npos);
  EXPECT_EQ(engine.GetReportByFile(In(u"big.cer", std::string(16384, 'A')).c_str(), report.data()), -107);
}

}  // namespace

namespace {

// The sources are read and checked before anything changes: a missing CA certificate leaves the current
// certificate, the correspondents' and the CA folder as they were; a call that succeeds keeps the
// previous own certificate under a numbered name.
TEST_F(EngineFiles, NewInstallationWithAMissingSourceChangesNothing) {
  const mptest::Cert& second = SharedOpsPki().second;
  const std::u16string other = In(u"other.cer", second.der);
  const std::u16string ca = Dir(u"keys") + plat::kPathDelimiter + u"CA" + plat::kPathDelimiter;
  const std::u16string list = In(u"a.cer", SharedPki().ca.der) + u";" + Dir(u"missing.cer");
  EXPECT_EQ(engine.CreateDirStructure(other.c_str(), list.c_str()), -107);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), SharedPki().user.der);
  EXPECT_FALSE(plat::FileExists(Dir(u"self1.cer")));
  EXPECT_FALSE(plat::FileExists(Pub(u"0B02.cer")));
  EXPECT_FALSE(plat::FileExists(ca + u"ca1.cer"));
  EXPECT_EQ(Sign(*NewSession()), 0);

  ASSERT_EQ(engine.CreateDirStructure(other.c_str(), In(u"b.cer", SharedPki().ca.der).c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), second.der);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self1.cer")), SharedPki().user.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0B02.cer")), second.der);
  EXPECT_TRUE(plat::FileExists(ca + u"ca1.cer"));
}

#ifndef _WIN32
// A correspondent's re-issued certificate from another file system (copied, not renamed) whose copy
// cannot be written: the call fails and a new session still verifies the correspondent.
TEST_F(EngineFiles, AFailedReimportKeepsTheCorrespondentsCertificate) {
  // A certificate no list of the tests revokes: the library may still hold a list of this process's
  // earlier tests in its memory, which the forked call inherits.
  const mptest::Cert& correspondent = SharedOpsPki().stranger;
  ASSERT_EQ(engine.IncludePublicKey(In(u"first.cer", correspondent.der).c_str()), 0);
  char pattern[] = "/dev/shm/magnacsp-XXXXXX";
  const char* other = mkdtemp(pattern);
  if (!other) GTEST_SKIP() << "no folder on /dev/shm";
  struct stat there {
  }, here{};
  const bool apart = stat(other, &there) == 0 && stat(kittest::U8(Dir(u"pub")).c_str(), &here) == 0 &&
                     there.st_dev != here.st_dev;
  const std::u16string source = kittest::U16(std::string(other) + "/reissued.cer");
  int32_t rc = 0;
  if (apart) {
    kittest::WriteFile(source, correspondent.pem);
    rc = mgtest::WithFileSizeLimit(256, [&] { return engine.IncludePublicKey(source.c_str()); });
  }
  kittest::RemoveTree(kittest::U16(other));
  if (!apart) GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  EXPECT_EQ(rc, -107);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0F04.cer")), correspondent.der);
  EXPECT_FALSE(plat::FileExists(Pub(u"0F04.001")));
  EXPECT_EQ(VerifyBy(*NewSession(), correspondent), 0);
}
#endif

}  // namespace

namespace {

// Every file of a folder with its bytes.
std::map<std::u16string, std::string> FolderFiles(const std::u16string& folder) {
  std::map<std::u16string, std::string> files;
  std::vector<plat::DirEntry> entries;
  plat::ListDirectory(folder, entries);
  for (const plat::DirEntry& e : entries)
    if (!e.isDirectory) files[e.name] = kittest::ReadFile(plat::IncludeTrailingDelimiter(folder) + e.name);
  return files;
}

// The own certificate's step fails after the CA certificate and the correspondent's copy were written
// (earlier copies of that UID set aside): every file is put back, the cache still holds the certificate
// it held before the call.
TEST_F(EngineFiles, NewInstallationFailingAtTheOwnCertificateRestoresFilesAndCache) {
  const mptest::Cert& second = SharedOpsPki().second;
  static const mptest::Cert earlier = mptest::MakeCert("Earlier Holder", 0x0B02, &SharedPki().ca);
  const std::u16string ca = Dir(u"keys") + plat::kPathDelimiter + u"CA";
  ASSERT_TRUE(plat::ForceDirectories(ca));
  kittest::WriteFile(ca + plat::kPathDelimiter + u"ca1.cer", SharedPki().ca.der);
  ASSERT_TRUE(plat::ForceDirectories(Dir(u"pub")));
  kittest::WriteFile(Pub(u"0B02.cer"), earlier.der);
  kittest::WriteFile(Pub(u"0B02.pem"), earlier.pem);
  kittest::WriteFile(Pub(u"0B02.001"), "older");
  // A folder holds the name the previous own certificate would be kept under: it cannot be kept aside.
  ASSERT_TRUE(plat::ForceDirectories(Dir(u"self1.cer")));
  const auto caBefore = FolderFiles(ca);
  const auto pubBefore = FolderFiles(Dir(u"pub"));
  // The cache knows the UID by the earlier certificate.
  magnacsp::TMProDLL* dll = nullptr;
  ASSERT_EQ(engine.GetCryptoAPI(dll), 0);
  std::vector<uint8_t> before;
  ASSERT_EQ(dll->GetCertificateByUID(Timeout(), u"0B02", before), 0);
  const std::string held(before.begin(), before.end());
  ASSERT_TRUE(held == earlier.der || held == earlier.pem);

  const std::u16string other = In(u"other.cer", second.der);
  EXPECT_EQ(engine.CreateDirStructure(other.c_str(), In(u"b.cer", SharedPki().ca.der).c_str()), -107);
  EXPECT_EQ(FolderFiles(ca), caBefore);
  EXPECT_EQ(FolderFiles(Dir(u"pub")), pubBefore);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), SharedPki().user.der);
  EXPECT_TRUE(plat::DirectoryExists(Dir(u"self1.cer")));
  EXPECT_EQ(kittest::ReadFile(other), second.der);
  ASSERT_EQ(engine.GetCryptoAPI(dll), 0);
  std::vector<uint8_t> after;
  ASSERT_EQ(dll->GetCertificateByUID(Timeout(), u"0B02", after), 0);
  EXPECT_EQ(after, before);
}

// Certificate files are read only when they are regular files no longer than the largest certificate
// (16384 bytes); a larger one is never taken for its length modulo 2^32. Nothing changes.
TEST_F(EngineFiles, NewInstallationReadsOnlyRegularCertificateFilesWithinTheBound) {
  const std::u16string ca = Dir(u"keys") + plat::kPathDelimiter + u"CA";
  const std::u16string self = In(u"mine.cer", SharedPki().user.der);
  const std::u16string caFile = In(u"a.cer", SharedPki().ca.der);
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmCurrentCert, Dir(u"current.cer").c_str()), 0);
  // A certificate followed by zeros up to 16 MiB, and one up to 4 GiB + its own length.
  const std::u16string sparse = In(u"sparse.cer", SharedPki().ca.der);
  std::filesystem::resize_file(std::filesystem::path(sparse), std::uintmax_t{16} << 20);
  const std::u16string past4GiB = In(u"past4gib.cer", SharedPki().ca.der);
  std::error_code error;
  std::filesystem::resize_file(std::filesystem::path(past4GiB),
                               (std::uintmax_t{1} << 32) + SharedPki().ca.der.size(), error);
  const std::u16string padded =
      In(u"padded.cer", SharedPki().ca.der + std::string(16385 - SharedPki().ca.der.size(), '\n'));
  const std::u16string folder = Dir(u"in") + plat::kPathDelimiter + u"folder.cer";
  ASSERT_TRUE(plat::ForceDirectories(folder));
  struct Case {
    const char* name;
    std::u16string file;
  };
  std::vector<Case> cases = {
      {"one byte past the bound", padded}, {"16 MiB sparse", sparse}, {"folder", folder}};
  if (!error) cases.push_back({"4 GiB + its length, sparse", past4GiB});
#ifndef _WIN32
  cases.push_back({"device", u"/dev/zero"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine.CreateDirStructure(c.file.c_str(), caFile.c_str()), -107);
    EXPECT_EQ(engine.CreateDirStructure(self.c_str(), (caFile + u";" + c.file).c_str()), -107);
    EXPECT_FALSE(plat::FileExists(Dir(u"current.cer")));
    EXPECT_TRUE(FolderFiles(ca).empty());
    EXPECT_TRUE(FolderFiles(Dir(u"pub")).empty());
  }
  if (error)
    std::printf("note: no sparse file past 4 GiB on this file system: %s\n", error.message().c_str());
  // At the bound: taken.
  const std::u16string atBound =
      In(u"at-bound.cer", SharedPki().ca.der + std::string(16384 - SharedPki().ca.der.size(), '\n'));
  ASSERT_EQ(engine.CreateDirStructure(self.c_str(), atBound.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(ca + plat::kPathDelimiter + u"ca1.cer").size(), 16384u);
}

}  // namespace
