// eng_wincrypt through engfront under Wine with the test PKI: names the engine does not follow out of
// their folder (a remote-generation report of a UID that is no plain name, a transfer saved with no
// folder named), the name part a transfer made from a file keeps, and a signature's size left as the
// caller gave it when the signing never started.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "capi_test_der.h"
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;

constexpr char16_t kRsa[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

// The program's PKI folder (its environment is registered by the program's other file).
std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-select\\"; }
std::u16string OwnDir() { return Dir() + u"refusals\\"; }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
bool Exists(const std::u16string& path) { return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES; }

class WincryptRefusalsThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    kittest::RemoveTree(OwnDir());
    for (const char16_t* sub : {u"", u"ABONENTS", u"CURRENT", u"IN"})
      ASSERT_TRUE(CreateDirectoryW(W(OwnDir() + sub), nullptr));
    user = NewEngine();
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(f.SetCryptoParamValue(user, 1, kRsa), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 3, (Dir() + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 4, (Dir() + u"CA").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 5, (Dir() + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 6, u"SHA1"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 22, u"CN"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(user, 23, u"FIXED_NAME:kit-test-user"), 0);
    // The process's current folder is one the test watches.
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    oldCwd.assign(cwd, cwd + n);
    ASSERT_TRUE(SetCurrentDirectoryW(W(OwnDir() + u"CURRENT")));
  }
  void TearDown() override {
    SetCurrentDirectoryW(oldCwd.c_str());
    TFrontTest::TearDown();
    kittest::RemoveTree(OwnDir());
  }
  std::string Transfer(const char16_t* uid) {
    std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(user)) + 1, '\0');
    EXPECT_EQ(f.GetPublicKeyTransfer(user, uid, transfer.data()), 0);
    transfer.resize(transfer.find('\0'));
    return transfer;
  }
  void* user = nullptr;
  std::wstring oldCwd;
};

TEST_F(WincryptRefusalsThroughFront, ReportFileOnlyUnderAPlainUid) {
  // An own certificate whose UID is no plain file name: "RG" + UID + ".txt" would name a file in a
  // folder below the correspondents' folder, which the remote generation never writes.
  capitest::TCertFields fields;
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "sub\\x"}};
  fields.Issuer = fields.Subject;
  ASSERT_TRUE(kittest::WriteFile(OwnDir() + u"self.cer", capitest::Str(capitest::Certificate(fields))));
  ASSERT_TRUE(CreateDirectoryW(W(OwnDir() + u"ABONENTS\\RGsub"), nullptr));
  const std::u16string text = u"planted";
  ASSERT_TRUE(
      kittest::WriteFile(OwnDir() + u"ABONENTS\\RGsub\\x.txt",
                         std::string_view(reinterpret_cast<const char*>(text.data()), 2 * text.size())));
  ASSERT_EQ(f.SetCryptoParamValue(user, 3, (OwnDir() + u"self.cer").c_str()), 0);
  ASSERT_EQ(f.SetCryptoParamValue(user, 5, (OwnDir() + u"ABONENTS").c_str()), 0);
  char16_t uid[256] = {};
  ASSERT_EQ(f.GetCurrentUserUID(user, uid), 0);
  ASSERT_EQ(std::u16string(uid), u"sub\\x");
  std::u16string report(4097, u'\0');
  EXPECT_EQ(f.GetReport(user, nullptr, report.data()), 17);  // no report file, no template folder
  EXPECT_EQ(std::u16string(report.c_str()).find(text), std::u16string::npos);
}

TEST_F(WincryptRefusalsThroughFront, TransferSavedOnlyIntoAFolderNamed) {
  const std::string transfer = Transfer(u"Kit Test User");
  ASSERT_FALSE(transfer.empty());
  // Every spelling of the current folder (of the process, or of its drive), and of its parent.
  const std::u16string drive = OwnDir().substr(0, 2);
  const std::u16string folders[] = {
      u"",      u".",      u".\\", u"..", u"C:", u".\\.",      u"./.",          u".\\\\.\\",
      u"..\\.", u"IN\\..", u"...", u". ", drive, drive + u".", drive + u".\\.", drive + u"IN\\.."};
  for (const std::u16string& folder : folders) {
    SCOPED_TRACE(kittest::U8(folder));
    EXPECT_EQ(f.SavePublicKeyFromTransfer(user, folder.c_str(), transfer.c_str()), 14);
    EXPECT_FALSE(Exists(OwnDir() + u"CURRENT\\Kit Test User.cer"));
    EXPECT_FALSE(Exists(OwnDir() + u"Kit Test User.cer"));
  }
  ASSERT_EQ(f.SavePublicKeyFromTransfer(user, (OwnDir() + u"IN").c_str(), transfer.c_str()), 0);
  EXPECT_TRUE(Exists(OwnDir() + u"IN\\Kit Test User.cer"));
}

TEST_F(WincryptRefusalsThroughFront, TransferOfARequestFileKeepsItsNamePart) {
  const std::vector<BYTE> request = capitest::Request({{"2.5.4.3", 0x0C, "Kit Test Request"}}, {});
  const std::u16string file = OwnDir() + u"my request.req";
  ASSERT_TRUE(kittest::WriteFile(file, request));
  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(user)) + 1, '\0');
  ASSERT_EQ(f.GetPublicKeyTransferByFile(user, transfer.data(), file.c_str()), 0);
  ASSERT_EQ(f.SavePublicKeyFromTransfer(user, (OwnDir() + u"IN").c_str(), transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(OwnDir() + u"IN\\my request.req"), std::string(request.begin(), request.end()));
  EXPECT_FALSE(Exists(OwnDir() + u"IN\\new.req"));
}

TEST_F(WincryptRefusalsThroughFront, SignatureSizeKeptWhenTheSigningNeverStarted) {
  const std::string data = "payment order 7";
  const std::u16string missing = OwnDir() + u"missing-self.cer";
  struct Case {
    const char* name;
    int param;
    const char16_t* value;
    int32_t code;
  } cases[] = {
      {"no hash algorithm", 6, u"", 10},
      {"no own certificate to sign with", 3, missing.c_str(), 15},  // its file cannot be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = NewEngine();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, kRsa), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, (Dir() + u"CA").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, (Dir() + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 6, u"SHA1"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"FIXED_NAME:kit-test-user"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, c.param, c.value), 0);
    std::vector<BYTE> sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)), 0xEE);
    int32_t size = 77;
    EXPECT_EQ(f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr),
              c.code);
    EXPECT_EQ(size, 77);
  }
}

}  // namespace
