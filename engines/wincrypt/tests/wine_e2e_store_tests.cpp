// eng_wincrypt through engfront under Wine with the test PKI: the current UID, revocation lists (the CRL
// folder, inclusion from files and buffers, the three reports), the key algorithm of the own key and
// the compatibility of keys (kind 27).
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "capi_test_der.h"
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::TFrontTest;
using capitest::TTestPki;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e\\"; }

// The PKI is made before any test runs: Wine's default chain engine keeps the Root it saw first.
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment = capitest::AddPkiEnvironment(&Dir);

std::string Bytes(const std::vector<BYTE>& b) { return std::string(b.begin(), b.end()); }

class WincryptStoresThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    h = NewEngine();
    ASSERT_NE(h, nullptr);
    const std::u16string dir = Dir();
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (dir + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);  // User UID Location
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"CN"), 0);  // Container Name Location
  }
  // A report kind: the size, one byte short (5, the size again), then the text.
  std::u16string Report(int32_t kind, const void* param, int32_t paramSize, int32_t flags) {
    int32_t size = 0;
    EXPECT_EQ(f.ExportObject(h, kind, param, paramSize, flags, nullptr, &size), 0);
    if (size == 0) return {};
    std::u16string text(static_cast<std::size_t>(size) / 2, u'\0');
    int32_t shorter = size - 1;
    EXPECT_EQ(f.ExportObject(h, kind, param, paramSize, flags, text.data(), &shorter), 5);
    EXPECT_EQ(shorter, size);
    int32_t exact = size;
    EXPECT_EQ(f.ExportObject(h, kind, param, paramSize, flags, text.data(), &exact), 0);
    EXPECT_EQ(exact, size);
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    return text;
  }
  void* h = nullptr;
};

TEST_F(WincryptStoresThroughFront, CurrentUidAndKeyAlgorithms) {
  char16_t uid[256] = {};
  ASSERT_EQ(f.GetCurrentUserUID(h, uid), 0);
  EXPECT_EQ(std::u16string(uid), u"Kit Test User");
  EXPECT_EQ(f.GetCurrentUserUID(h, nullptr), 20);

  char oid[128];
  int32_t size = sizeof oid;
  ASSERT_EQ(f.ExportObject(h, 50, nullptr, 0, 0, oid, &size), 0);  // the own key, no certificate given
  EXPECT_STREQ(oid, "1.2.840.113549.1.1.1");
  EXPECT_EQ(size, 20);

  // Kind 27: the engine type by its 0-based number (8 this one, 12 OpenSSL, 10 the M-Pro one).
  int32_t flag = -1;
  size = sizeof flag;
  ASSERT_EQ(f.ExportObject(h, 27, u"Kit Test Abonent", 0, 8, &flag, &size), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(f.ExportObject(h, 27, u"Kit Test Abonent", 0, 12, &flag, &size), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(f.ExportObject(h, 27, u"Kit Test Abonent", 0, 9, &flag, &size), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(f.ExportObject(h, 27, u"Nobody", 0, 8, &flag, &size), 11);

  // A UID longer than the caller's 255 characters is not cut: 5, nothing written.
  capitest::TCertFields fields;
  fields.Subject = {{"2.5.4.3", der::kUtf8String, std::string(300, 'a')}};
  fields.Issuer = fields.Subject;
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"long.cer", capitest::Str(capitest::Certificate(fields))));
  ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"long.cer").c_str()), 0);
  uid[0] = u'x';
  EXPECT_EQ(f.GetCurrentUserUID(h, uid), 5);
  EXPECT_EQ(uid[0], u'x');
}

TEST_F(WincryptStoresThroughFront, RevocationListsTheirFolderAndReports) {
  const TTestPki& pki = capitest::Pki();
  const std::u16string crlDir = Dir() + u"CRLIN\\";
  ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(crlDir.c_str()), nullptr));
  ASSERT_TRUE(kittest::WriteFile(crlDir + u"crl0.crl", Bytes(pki.Crl)));
  ASSERT_TRUE(kittest::WriteFile(crlDir + u"crl4.crl", Bytes(pki.OtherCrl)));
  ASSERT_EQ(f.SetCryptoParamValue(h, 24, crlDir.c_str()), 0);

  // Both lists of the folder, each with its check.
  std::u16string all = Report(4, nullptr, 0, 0);
  ASSERT_NE(all.find(u"\r\n\r\nEND_OF_CRL\r\n\r\n"), std::u16string::npos);
  EXPECT_NE(all.find(u"CheckRes=0"), std::u16string::npos);
  EXPECT_NE(all.find(u"CheckRes=7"), std::u16string::npos);

  // A file included moves into the folder under the next number.
  const std::u16string incoming = Dir() + u"incoming.crl";
  ASSERT_TRUE(kittest::WriteFile(incoming, Bytes(pki.Crl2101)));
  ASSERT_EQ(f.IncludeCRL(h, incoming.c_str()), 0);
  bool ok = true;
  kittest::ReadFile(incoming, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(kittest::ReadFile(crlDir + u"crl5.crl", &ok), Bytes(pki.Crl2101));
  EXPECT_EQ(f.IncludeCRL(h, (Dir() + u"missing.crl").c_str()), 38);
  EXPECT_EQ(f.Import(h, 10, 0, (Dir() + u"missing.crl").c_str(), 0), 38);  // the same through Import
  // A buffer is written there too; the older list of the same issuer does not replace the newer.
  ASSERT_EQ(f.Import(h, 9, 0, pki.Crl.data(), static_cast<int32_t>(pki.Crl.size())), 0);
  EXPECT_EQ(kittest::ReadFile(crlDir + u"crl6.crl", &ok), Bytes(pki.Crl));
  EXPECT_EQ(f.Import(h, 9, 0, nullptr, 0), 23);
  all = Report(4, nullptr, 0, 1);
  EXPECT_NE(all.find(u"CRLSN=6\r\n"), std::u16string::npos);
  EXPECT_EQ(all.find(u"CRLSN=5\r\n"), std::u16string::npos);
  EXPECT_EQ(all.find(u"RList="), std::u16string::npos);

  // One list by file and by buffer; flags 1 leaves the entries out.
  const std::u16string file = crlDir + u"crl0.crl";
  std::u16string one = Report(5, file.c_str(), 0, 1);
  EXPECT_NE(one.find(u"ICN=Kit Test CA\r\n"), std::u16string::npos);
  EXPECT_EQ(one.find(u"RList="), std::u16string::npos);
  one = Report(56, pki.Crl.data(), static_cast<int32_t>(pki.Crl.size()), 0);
  EXPECT_NE(one.find(u"RList=\r\n" + kittest::U16(pki.Revoked.Serial) + u" RDate="), std::u16string::npos);
  int32_t size = 0;
  EXPECT_EQ(f.ExportObject(h, 56, nullptr, 0, 0, nullptr, &size), 2);
  EXPECT_EQ(f.ExportObject(h, 5, u"", 0, 0, nullptr, &size), 40);

  // With the folder demanded but missing: 39.
  ASSERT_EQ(f.SetCryptoParamValue(h, 24, (Dir() + u"NOFOLDER").c_str()), 0);
  EXPECT_EQ(f.Import(h, 9, 0, pki.Crl.data(), static_cast<int32_t>(pki.Crl.size())), 39);
}

}  // namespace
