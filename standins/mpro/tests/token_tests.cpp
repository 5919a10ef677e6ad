// Tokens with containers and a PIN, the call trace, released objects and injected codes and delays.
#include <gtest/gtest.h>

#include <thread>

#include "mpro_fixture.h"
#include "test_pki.h"

namespace mptest {
namespace {

// Tokens are made in the folder that the fixture's MPRO_STANDIN_TOKENS variable names, and the
// injection file is the one MPRO_STANDIN_INJECT names.
class TokenTest : public StandinTest {
 protected:
  // Each token is a folder with files path, pin and serial; the serial is always 0012AB, which the
  // first test reads back through GetTokenInfo.
  void MakeToken(const std::u16string& dir, const std::string& path, const std::string& pin) {
    const std::u16string folder = tmp_ / u"tokens" + plat::kPathDelimiter + dir + plat::kPathDelimiter;
    ASSERT_TRUE(plat::ForceDirectories(folder));
    kittest::WriteFile(folder + u"path", path);
    kittest::WriteFile(folder + u"pin", pin);
    kittest::WriteFile(folder + u"serial", "0012AB");
  }
  void Inject(const std::string& text) { kittest::WriteFile(tmp_ / u"inject.txt", text); }
};

TEST_F(TokenTest, ContainersOnTokensAskThePinOfTheirKindUntilLogout) {
  MakeToken(u"e", "ETOKEN0:\\", "1234");
  MakeToken(u"p", "PKCS110:\\JCPKCS11\\", "9999");
  EXPECT_NE(lib_->eTokenInserted(), 0);
  EXPECT_NE(lib_->PKCS11TokenInserted(), 0);
  EXPECT_EQ(lib_->ruTokenInserted(), 0);
  // No ruToken folder exists, so a key set on a ruToken path is refused with 179.
  EXPECT_EQ(lib_->PSE_Generation("RUTOKEN0:\\KEYS", 0, 0, 1), 179);

  const char* keys = "ETOKEN0:\\KEYS";
  ASSERT_EQ(lib_->PSE_Generation(keys, 0, 0, 1), 0);
  ASSERT_EQ(lib_->SetCommonName("Token user"), 0);
  ASSERT_EQ(lib_->NewKeysGenerationEx(keys, nullptr, nullptr, nullptr, 0), 0);
  // The same path in other letter case counts as the existing key set, so it is refused with 180.
  EXPECT_EQ(lib_->PSE_Generation("etoken0:\\keys", 0, 0, 1), 180);  // case ignored
  ASSERT_EQ(lib_->MakePSECertificateRequestEx(Path(u"req.pem").c_str(), keys, nullptr, nullptr, nullptr, 0,
                                              nullptr, nullptr),
            0);
  const Cert ca = MakeCert("CA", 1, nullptr, -1, 365, true);
  const Cert cert = IssueFromRequest(kittest::ReadFile(tmp_ / u"req.pem"), 5, ca);
  ASSERT_EQ(lib_->AddCertificateFromBuffer(cert.der.data(), static_cast<int32_t>(cert.der.size())), 0);

  EXPECT_NE(lib_->TokenPinRequired(keys), 0);
  EXPECT_EQ(lib_->TokenPinRequired(Path(u"disk").c_str()), 0);
  // A key path reads its token's information.
  char serial[16];
  // The length passed is one less than the buffer, leaving room for the terminator.
  int32_t serialLen = sizeof serial - 1;
  ASSERT_EQ(lib_->GetTokenInfo("etoken0:\\keys", mpro::kTokenSerialNumber, serial, &serialLen), 0);
  EXPECT_STREQ(serial, "0012AB");
  // A wrong PIN, then the right one: two questions and one 169 error are expected.
  SetPasswords({"0000", "1234"});
  ASSERT_EQ(lib_->AddPSEPrivateKeys(keys, 0), 0);
  // Asked with the key's path on the token, through the eToken callback (kind 2).
  ASSERT_EQ(CallbackAnswers().asked.size(), 2u);
  // rfind(prefix, 0) == 0 checks that the recorded question starts with the prefix.
  EXPECT_EQ(CallbackAnswers().asked[0].rfind("2:ETOKEN0:\\KEYS\\", 0), 0u) << CallbackAnswers().asked[0];
  ASSERT_EQ(CallbackAnswers().errors.size(), 1u);
  EXPECT_EQ(CallbackAnswers().errors[0].rfind("169:ETOKEN0:\\KEYS\\", 0), 0u);
  EXPECT_EQ(lib_->TokenPinRequired(keys), 0);
  EXPECT_NE(lib_->LogoutToken(keys), 0);
  EXPECT_NE(lib_->TokenPinRequired(keys), 0);
  EXPECT_EQ(lib_->LogoutToken("RUTOKEN0:\\X"), 0);
  EXPECT_EQ(lib_->GetLastTokenError(), 0x1C0);

  // Three wrong PINs, through the callback of the PKCS#11 kind (a fresh context: no own certificate).
  lib_.reset();
  SetUp();
  const char* p11 = "PKCS110:\\JCPKCS11\\KEYS";
  ASSERT_EQ(lib_->PSE_Generation(p11, 0, 0, 1), 0);
  ASSERT_EQ(lib_->NewKeysGenerationEx(p11, nullptr, nullptr, nullptr, 0), 0);
  // Only a wrong PIN is given, and the last answer repeats, so three attempts fail and the call
  // returns 169.
  SetPasswords({"0000"});
  CallbackAnswers().asked.clear();
  EXPECT_EQ(lib_->AddPSEPrivateKeys(p11, 0), 169);
  ASSERT_EQ(CallbackAnswers().asked.size(), 3u);
  EXPECT_EQ(CallbackAnswers().asked[0].substr(0, 2), "4:");
}

TEST_F(TokenTest, TraceNamesCallsResultsThreadsAndObjectsButNoSecret) {
  EXPECT_EQ(lib_->PKCS7Init(nullptr, 0), 0);
  // PKCS7Final runs on a second thread, which the trace numbers as thread 2.
  std::thread([&] { EXPECT_EQ(lib_->PKCS7Final(), 0); }).join();
  EXPECT_EQ(lib_->PKCS7Final(), 161);
  void* ctx = lib_->GetSignCTX();
  lib_->FreeSignCTX(ctx);
  // The second release is deliberate; the trace reports it as a second release of the same id.
  lib_->FreeSignCTX(ctx);
  int dummy = 0;
  // A pointer the library never handed out is traced as an unknown object.
  lib_->FreeBuffer(&dummy);
  SetPasswords({"TopSecret1"});
  // The empty string and the password are traced as "empty" and "***"; the callback's answer must
  // not appear in the trace either.
  ASSERT_EQ(lib_->NewKeysGenerationEx(Path(u"k").c_str(), "", nullptr, "TopSecret2", 0), 0);

  const std::vector<std::string> lines = Trace();
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("PKCS7Init", 0) != 0) ++at;
  // Nine expected lines follow PKCS7Init, plus at least the key-generation line after them.
  ASSERT_LE(at + 10, lines.size());
  const std::string& handedOut = lines[at + 3];
  ASSERT_EQ(handedOut.rfind("GetSignCTX -> #", 0), 0u) << handedOut;
  // Offset 14 is the length of "GetSignCTX -> ", so id runs from "#" to the next space.
  const std::string id = handedOut.substr(14, handedOut.find(' ', 14) - 14);
  const std::vector<std::string> expected = {
      "PKCS7Init nil 0 -> 0 [thread 1]",   "PKCS7Final -> 0 [thread 2]",
      "PKCS7Final -> 161 [thread 1]",      "GetSignCTX -> " + id + " [thread 1]",
      "FreeSignCTX " + id + " [thread 1]", "FreeSignCTX second release of " + id + " [thread 1]",
      "FreeSignCTX ptr [thread 1]",        "FreeBuffer unknown object [thread 1]",
      "FreeBuffer ptr [thread 1]"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at),
                                     lines.begin() + static_cast<long>(at) + 9),
            expected);
  // The callback's own call into the library is traced before the call that asked.
  const std::string& generation = lines.back();
  EXPECT_EQ(generation.rfind("NewKeysGenerationEx", 0), 0u) << generation;
  EXPECT_NE(generation.find(" empty "), std::string::npos) << generation;
  EXPECT_NE(generation.find(" *** "), std::string::npos) << generation;
  for (const std::string& line : lines) EXPECT_EQ(line.find("TopSecret"), std::string::npos) << line;

  // The short form: name and arguments, the result only when it is not a plain success.
  plat::UnsetEnv(u"MPRO_STANDIN_LOG_DETAIL");
  EXPECT_EQ(lib_->SetInputCodePage(5), 0);
  EXPECT_EQ(lib_->SetDigestAlgorithm("MD5"), 108);
  const std::vector<std::string> brief = Trace();
  EXPECT_EQ(brief[brief.size() - 2], "SetInputCodePage 5");
  EXPECT_EQ(brief[brief.size() - 1], "SetDigestAlgorithm \"MD5\" -> 108");
}

TEST_F(TokenTest, ObjectsOfAnotherKindOrReleasedAreRefused) {
  void* cipher = lib_->GetCipherCTX();
  void* sign = lib_->GetSignCTX();
  int32_t len = 4;
  // Passing a context of the wrong kind returns 159 in both directions.
  EXPECT_EQ(lib_->AddSigner(cipher, mpro::kCertBuffer, "abcd", &len), 159);
  EXPECT_EQ(lib_->AddRecipient(sign, mpro::kCertBuffer, "abcd", &len), 159);
  EXPECT_EQ(lib_->GetPKCS7SignatureNumber(sign), 0);
  void* value = nullptr;
  // A signing context is not a certificate context, so this call fails with 1.
  EXPECT_EQ(lib_->MP_GetCertificateContextParam(sign, mpro::kCertSubjectName, &value, &len), 1);
  lib_->FreeCipherCTX(sign);  // the wrong release leaves it alone
  EXPECT_EQ(lib_->GetSignatureCount(sign), 0);
  // A refused release does not set the last error.
  EXPECT_EQ(lib_->GetMessageProLastError(), 0);
  lib_->FreeSignCTX(sign);
  // Once released, the context is refused like one of the wrong kind.
  EXPECT_EQ(lib_->GetSignatureStatus(sign, 0), 159);
  lib_->FreeCipherCTX(cipher);
  bool wrongKind = false;
  for (const std::string& line : Trace())
    wrongKind = wrongKind || line.rfind("FreeCipherCTX not a cipher context", 0) == 0;
  EXPECT_TRUE(wrongKind);
}

TEST_F(TokenTest, InjectedCodesOnTheNthCallAndDelays) {
  // The comment line is skipped, GetSignCTX fails only on its second call, SetCommonName fails on
  // every call, and PKCS7Init waits 300 ms.
  Inject(
      "# comment\nGetSignCTX code=118 nth=2\nSetCommonName code=145\nPKCS7Init delay=300\nFreeBuffer bad\n");
  void* first = lib_->GetSignCTX();
  EXPECT_NE(first, nullptr);
  // The second call is the injected failure: null, with 118 as the last error.
  EXPECT_EQ(lib_->GetSignCTX(), nullptr);
  EXPECT_EQ(lib_->GetMessageProLastError(), 118);
  void* third = lib_->GetSignCTX();
  EXPECT_NE(third, nullptr);
  lib_->FreeSignCTX(first);
  lib_->FreeSignCTX(third);
  EXPECT_EQ(lib_->SetCommonName("A"), 145);
  EXPECT_EQ(lib_->SetCommonName("B"), 145);
  const uint64_t start = plat::TickMs();
  EXPECT_EQ(lib_->PKCS7Init(nullptr, 0), 0);
  // 290 rather than 300 allows for the granularity of the millisecond tick.
  EXPECT_GE(plat::TickMs() - start, 290u);
  const std::vector<std::string> lines = Trace();
  bool injectedLine = false;
  for (const std::string& line : lines)
    injectedLine = injectedLine || line.find("(injected)") != std::string::npos;
  EXPECT_TRUE(injectedLine);
}

}  // namespace
}  // namespace mptest
