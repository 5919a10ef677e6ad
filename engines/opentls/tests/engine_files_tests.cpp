// The engine object's folder set-up (CreateDirStructure): the own certificate it installs, the CA
// certificates it numbers, and a call that fails changes no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ce_ossl.h"
#include "kittest.h"
#include "opentls_codes.h"
#include "test_pki.h"

namespace opentls {
namespace {

using test::TTestPki;

// Every fixture asserts Ready() on this shared PKI before it uses any of its certificates.
TTestPki& Pki() { return test::SharedPki(); }

// Builds a temporary tree with KEYS, an in folder of inputs and self.cer holding the user's PEM.
// ABONENTS, CA and CRL are only named in the parameters, not created, so the tests can see what
// CreateDirStructure makes.
class DirStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pki().Ready());
    const auto& s = Pki().Standard();
    ASSERT_TRUE(plat::ForceDirectories(dir / u"KEYS"));
    ASSERT_TRUE(plat::ForceDirectories(dir / u"in"));
    ASSERT_TRUE(kittest::WriteFile(dir / u"self.cer", s.User.Pem));
    ASSERT_TRUE(kittest::WriteFile(dir / u"in/other.cer", s.Other.Pem));
    ASSERT_TRUE(kittest::WriteFile(dir / u"in/ca.pem", s.Ca.Pem));
    ASSERT_TRUE(kittest::WriteFile(dir / u"in/junk.cer", "not a certificate"));
    const std::u16string values[] = {dir / u"KEYS/", dir / u"self.cer", dir / u"ABONENTS", dir / u"CA",
                                     dir / u"CRL"};
    // Parameter codes 1 to 5 take the values in the array's order, and each setting must return 0.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(e.SetCryptoParamValue(i + 1, values[i].c_str()), 0);
  }
  // Only the own file is joined to the temp folder; the CA list is passed as given, so its entries
  // must already be full paths, which is what In builds.
  int32_t Create(std::u16string_view own, std::u16string_view cas) {
    const std::u16string ownPath = dir / own, list(cas);
    return e.CreateDirStructure(ownPath.c_str(), list.c_str());
  }
  std::u16string In(std::u16string_view name) { return dir / u"in/" + std::u16string(name); }
  // Names are sorted so that comparisons with the expected lists do not depend on the order in
  // which the folder is listed.
  std::vector<std::u16string> Files(std::u16string_view folder) {
    std::vector<plat::DirEntry> entries;
    plat::ListDirectory(dir / folder, entries);
    std::vector<std::u16string> names;
    for (const plat::DirEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(std::u16string_view name) { return kittest::ReadFile(dir / name); }

  // Declared before e, so members are destroyed in reverse order and the engine goes before the
  // temporary folder is removed.
  kittest::TempDir dir;
  TOSSLEngine e;
};

TEST_F(DirStructure, InstallsTheOwnCertificateAndKeepsThePreviousOne) {
  const auto& s = Pki().Standard();
  ASSERT_EQ(Create(u"in/other.cer", In(u"ca.pem")), 0);
  EXPECT_EQ(Read(u"self.cer"), s.Other.Pem);
  // The replaced own certificate is kept under the same name with the suffix 0.
  EXPECT_EQ(Read(u"self0.cer"), s.User.Pem);
  EXPECT_EQ(Files(u"CA"), std::vector<std::u16string>{u"ca1.cer"});
  EXPECT_TRUE(plat::DirectoryExists(dir / u"ABONENTS"));
  // The same file again keeps no second copy.
  ASSERT_EQ(Create(u"in/other.cer", u""), 0);
  // self.cer already holds this certificate, so installing it again leaves no self1.cer.
  EXPECT_FALSE(plat::FileExists(dir / u"self1.cer"));
}

// The same CA file given twice is stored twice, as ca1 and ca2, so duplicates are not merged.
TEST_F(DirStructure, NumbersCACertificatesAfterTheLargestNumber) {
  ASSERT_EQ(Create(u"self.cer", In(u"ca.pem") + u";" + In(u"ca.pem")), 0);
  EXPECT_EQ(Files(u"CA"), (std::vector<std::u16string>{u"ca1.cer", u"ca2.cer"}));
  // A gap is not filled: the next one follows the largest number.
  ASSERT_TRUE(plat::RemoveFile(dir / u"CA/ca1.cer"));
  ASSERT_EQ(Create(u"self.cer", In(u"ca.pem")), 0);
  // After ca1.cer is removed the largest number is 2, so the new file becomes ca3.cer and the gap
  // at 1 stays.
  EXPECT_EQ(Files(u"CA"), (std::vector<std::u16string>{u"ca2.cer", u"ca3.cer"}));
  EXPECT_EQ(Read(u"CA/ca3.cer"), Pki().Standard().Ca.Pem);
}

TEST_F(DirStructure, FailedCallChangesNoFile) {
  const auto& s = Pki().Standard();
  struct Case {
    const char* Name;
    std::u16string Own;
    std::u16string CAs;
  };
  ASSERT_TRUE(plat::ForceDirectories(dir / u"ABONENTS"));
  // ca1.cer is written before the second entry fails on this folder, so finding only ca2.cer
  // afterwards shows that the written file was taken back.
  ASSERT_TRUE(plat::ForceDirectories(dir / u"CA/ca2.cer"));  // the second CA file cannot be written
  const Case cases[] = {
      {"own file is not a certificate", u"in/junk.cer", u""},
      {"own file is empty", u"in/empty.cer", u""},
      {"own file is missing", u"in/missing.cer", u""},
      {"a CA file is missing", u"in/other.cer", In(u"ca.pem") + u";" + In(u"missing.cer")},
      {"a CA file cannot be written", u"in/other.cer", In(u"ca.pem") + u";" + In(u"ca.pem")},
  };
  ASSERT_TRUE(kittest::WriteFile(In(u"empty.cer"), ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Bad content, an empty file, a missing file and a target that cannot be written all give the
    // same kErrFileIO.
    EXPECT_EQ(Create(c.Own, c.CAs), kErrFileIO);
    EXPECT_EQ(Read(u"self.cer"), s.User.Pem);
    // The top folder is unchanged: no self0.cer backup is left and no CRL folder is made by a
    // failed call.
    EXPECT_EQ(Files(u""), (std::vector<std::u16string>{u"ABONENTS", u"CA", u"KEYS", u"in", u"self.cer"}));
    EXPECT_EQ(Files(u"CA"), std::vector<std::u16string>{u"ca2.cer"});
  }
}

}  // namespace
}  // namespace opentls
