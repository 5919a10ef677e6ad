// eng_wincrypt through engfront under Wine with the test PKI: what is not a revocation list never joins
// the CRL folder (from a file or a buffer; the file stays where it was), and the report of all lists
// answers why when the stores cannot be built.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"

namespace {

using capitest::TFrontTest;

// The program's PKI folder (its environment is registered by the program's other file).
std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e\\"; }
std::u16string CrlDir() { return Dir() + u"CRLREFUSED\\"; }

std::vector<std::u16string> FilesOf(const std::u16string& folder) {
  std::vector<plat::DirEntry> entries;
  EXPECT_TRUE(plat::ListDirectory(folder, entries));
  std::vector<std::u16string> names;
  for (const plat::DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

class WincryptCrlRefusals : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    h = NewEngine();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, (Dir() + u"CA").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, (Dir() + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);  // User UID Location
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"CN"), 0);  // Container Name Location
    kittest::RemoveTree(CrlDir());
    ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(CrlDir().c_str()), nullptr));
    const std::vector<BYTE>& crl = capitest::Pki().Crl;
    ASSERT_TRUE(kittest::WriteFile(CrlDir() + u"crl0.crl", std::string(crl.begin(), crl.end())));
    ASSERT_EQ(f.SetCryptoParamValue(h, 24, CrlDir().c_str()), 0);  // CRL folder in use
  }
  void TearDown() override {
    TFrontTest::TearDown();
    kittest::RemoveTree(CrlDir());
  }
  void* h = nullptr;
};

TEST_F(WincryptCrlRefusals, WhatIsNoListStaysOutOfTheFolder) {
  const std::vector<std::u16string> before = FilesOf(CrlDir());
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text", "not a revocation list"},
      {"a certificate", std::string(capitest::Pki().User.Der.begin(), capitest::Pki().User.Der.end())},
      {"PEM of something else", "-----BEGIN X509 CRL-----\r\nQUJD\r\n-----END X509 CRL-----\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From a file: refused, the file left where it was.
    const std::u16string incoming = Dir() + u"incoming-bad.crl";
    ASSERT_TRUE(kittest::WriteFile(incoming, c.bytes));
    const int32_t fromFile = f.IncludeCRL(h, incoming.c_str());
    EXPECT_NE(fromFile, 0);
    EXPECT_EQ(kittest::ReadFile(incoming), c.bytes);
    EXPECT_EQ(FilesOf(CrlDir()), before);
    // From a buffer (Import kind 9): the same answer, nothing written.
    EXPECT_EQ(f.Import(h, 9, 0, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), fromFile);
    EXPECT_EQ(FilesOf(CrlDir()), before);
    DeleteFileW(reinterpret_cast<const wchar_t*>(incoming.c_str()));
  }
  // Text that is no Base64 at all answers 40, as a file that yields no list.
  const std::string text = "not a revocation list";
  EXPECT_EQ(f.Import(h, 9, 0, text.data(), static_cast<int32_t>(text.size())), 40);
  // A list still joins.
  const std::vector<BYTE>& newer = capitest::Pki().Crl2101;
  ASSERT_EQ(f.Import(h, 9, 0, newer.data(), static_cast<int32_t>(newer.size())), 0);
  EXPECT_EQ(FilesOf(CrlDir()), (std::vector<std::u16string>{u"crl0.crl", u"crl1.crl"}));
}

TEST_F(WincryptCrlRefusals, ReportOfAllListsWithoutStoresAnswersWhy) {
  // The own certificate's file is missing: the stores cannot be built, and the build's code (the file
  // cannot be read) is the answer.
  ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"missing-self.cer").c_str()), 0);
  int32_t size = 1234;
  EXPECT_EQ(f.ExportObject(h, 4, nullptr, 0, 0, nullptr, &size), 15);
  EXPECT_EQ(size, 1234);
  // With the file back, the folder's list is reported.
  ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
  size = 0;
  ASSERT_EQ(f.ExportObject(h, 4, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_GT(size, 2);
}

}  // namespace
