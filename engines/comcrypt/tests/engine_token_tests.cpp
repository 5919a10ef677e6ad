// Key sets on emulated eTokens: where generation puts each part, the retried container write, token kinds
// that differ, a second remote start, and a replacement whose write fails.
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace cctest;

eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buf, int32_t size) {
  const std::u16string pin = u"1234";
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  std::memcpy(buf, pin.c_str(), (pin.size() + 1) * sizeof(char16_t));
  return 1;
}

class CcomEngineToken : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    env_ = std::make_unique<kittest::EnvScope>(u"CCOM_STANDIN_TOKENS", tokens_.path());
    saved_ = TokenPasswordCallbacks();
    TokenPasswordCallbacks() = {};
    MakeToken(u"ETOKEN0", "0a0b0c01");
    MakeToken(u"RUTOKEN0", "0a0b0c02");
  }
  void TearDown() override {
    TCCom3x_DLL w(&StandinLoader());
    for (const char* t : {"ETOKEN0:/", "RUTOKEN0:/"}) w.FCADB_token_logout(t);
    TokenPasswordCallbacks() = saved_;
    EngineTest::TearDown();
  }
  void MakeToken(const std::u16string& name, const std::string& id) {
    ASSERT_TRUE(plat::ForceDirectories(tokens_ / (name + u"/objects")));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/id"), id));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/label"), "label"));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/pin"), "1234\n"));
  }
  bool Object(const std::u16string& token, const std::u16string& object) {
    return plat::FileExists(tokens_ / (token + u"/objects/" + object));
  }
  // An engine whose key set is generated onto (and used from) the eToken's folder 0001.
  std::unique_ptr<TCryptoCom3xEngine> TokenUser(const char16_t* device, const char16_t* pkey) {
    auto e = std::make_unique<TCryptoCom3xEngine>();
    e->SetPasswordRequestEx(&Pin);
    e->SetCryptoParamValue(kPrmGenUID, u"Token User");
    e->SetCryptoParamValue(kPrmGenKeyDevice, device);
    e->SetCryptoParamValue(kPrmGenSKey, u"0001\\");
    e->SetCryptoParamValue(kPrmGenPKeyFilename, pkey);
    e->SetCryptoParamValue(kPrmKeyDevice, device);
    e->SetCryptoParamValue(kPrmUserSKey, u"0001\\");
    e->SetCryptoParamValue(kPrmUserPKey, pkey);
    e->SetCryptoParamValue(kPrmAbonentsDir, (dir_ / u"token-abonents").c_str());
    plat::ForceDirectories(dir_ / u"token-abonents");
    return e;
  }
  kittest::TempDir tokens_;
  std::unique_ptr<kittest::EnvScope> env_;
  TTokenPasswordCallbacks saved_;
};

TEST_F(CcomEngineToken, GenerationPaths) {
  auto e = TokenUser(u"ETOKEN", u"ETOKEN");
  {
    // The first container write failing with 24 is retried once.
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"PSE_CTX_write@1=24");
    ASSERT_EQ(e->GenerateNewSEK(), 0);
  }
  EXPECT_TRUE(Object(u"ETOKEN0", u"0001/DDDD/0002"));
  EXPECT_TRUE(Object(u"ETOKEN0", u"0001/AAAA"));
  char16_t uid[256];
  ASSERT_EQ(e->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Token User");
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  ASSERT_EQ(e->SignData("abc", 3, sig, len, nullptr), 0);

  // Another failure is not retried.
  auto again = TokenUser(u"ETOKEN", u"ETOKEN");
  again->SetCryptoParamValue(kPrmGenSKey, u"0002\\");
  {
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"PSE_CTX_write@1=2");
    EXPECT_EQ(again->GenerateNewSEK(), 2);
  }
  // The public key for an eToken with the key set on a Rutoken: -42, the key set without it.
  auto mixed = TokenUser(u"RUTOKEN", u"ETOKEN");
  EXPECT_EQ(mixed->GenerateNewSEK(), -42);
  EXPECT_TRUE(Object(u"RUTOKEN0", u"0001/DDDD/0002"));
  EXPECT_FALSE(Object(u"RUTOKEN0", u"0001/AAAA"));
}

TEST_F(CcomEngineToken, RemoteGenerationOnToken) {
  auto e = TokenUser(u"ETOKEN", u"ETOKEN");
  ASSERT_EQ(e->GenerateNewSEK(), 0);
  // A second start replaces the pending key (token objects are never overwritten in place).
  std::string t1(3563, '\0'), t2(3563, '\0');
  int32_t step = 0;
  ASSERT_EQ(e->RemoteGenerateStartEx(u"Token User 2", t1.data(), step), 0);
  ASSERT_EQ(e->RemoteGenerateStartEx(u"Token User 3", t2.data(), step), 0);
  std::vector<char16_t> report(2049);
  ASSERT_EQ(e->GetReport(u"", report.data()), 0);
  EXPECT_NE(kittest::U8(report.data()).find("Token User 3"), std::string::npos);

  // The bank (on disk) knows the user's key and answers with the new one.
  TParty bank = MakeParty(u"bank", "Bank");
  std::string self(3563, '\0');
  ASSERT_EQ(e->ExcludeSelfPublicKeyTransfer(self.data()), 0);
  std::string bankImage = kittest::ReadFile(bank.Root + u"self.pub");
  ASSERT_EQ(e->Import(1, 0, bankImage.data(), static_cast<int32_t>(bankImage.size())), 0);
  int32_t imgSize = 0;
  EXPECT_EQ(bank.E->ExportObject(6, self.c_str(), 0, 0, nullptr, imgSize), -9);  // signer not known yet
  // Bootstrapping: the bank takes the user's key file image out of band.
  std::vector<uint8_t> userImage(1177);
  imgSize = 1177;
  ASSERT_EQ(e->ExportObject(1, u"Token User", 0, 0, userImage.data(), imgSize), 0);
  ASSERT_EQ(bank.E->Import(1, 0, userImage.data(), imgSize), 0);
  ASSERT_EQ(bank.E->IncludePublicKeyTransfer(t2.c_str()), 0);
  std::string answer(3563, '\0');
  ASSERT_EQ(bank.E->GetPublicKeyTransfer(u"Token User 3", answer.data()), 0);

  // The token refuses the new image: the old one is put back and the user keeps the old key.
  {
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"CADB_write_file@1=24");
    EXPECT_EQ(e->RemoteGenerateFinish(answer.c_str()), -35);
  }
  EXPECT_TRUE(Object(u"ETOKEN0", u"0001/AAAA"));
  e->ResetAllKeys();
  char16_t uid[256];
  ASSERT_EQ(e->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Token User");

  ASSERT_EQ(e->RemoteGenerateFinish(answer.c_str()), 0);
  ASSERT_EQ(e->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Token User 3");
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  ASSERT_EQ(e->SignData("abc", 3, sig, len, nullptr), 0);
  char16_t signer[256];
  ASSERT_EQ(bank.E->VerifyData("abc", 3, sig, len, signer), 0);
  EXPECT_EQ(kittest::U8(signer), "Token User 3");
}

// "Abonents dir" naming the key device keeps correspondents' keys on the token beside the key folder.
TEST_F(CcomEngineToken, CorrespondentsOnToken) {
  auto e = TokenUser(u"ETOKEN", u"ETOKEN");
  ASSERT_EQ(e->GenerateNewSEK(), 0);
  ASSERT_EQ(e->SetCryptoParamValue(kPrmAbonentsDir, u"ETOKEN"), 0);
  TParty bank = MakeParty(u"bank", "Bank");
  const std::string image = kittest::ReadFile(bank.Root + u"self.pub");
  ASSERT_EQ(e->Import(1, 0, image.data(), static_cast<int32_t>(image.size())), 0);
  EXPECT_TRUE(Object(u"ETOKEN0", u"0001/EEEE/0001"));
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  ASSERT_EQ(bank.E->SignData("abc", 3, sig, len, nullptr), 0);
  e->ResetAllKeys();
  char16_t signer[256];
  ASSERT_EQ(e->VerifyData("abc", 3, sig, len, signer), 0);
  EXPECT_EQ(kittest::U8(signer), "Bank");
}

TEST_F(CcomEngineToken, TokenReport) {
  auto e = TokenUser(u"ETOKEN", u"ETOKEN");
  ASSERT_EQ(e->GenerateNewSEK(), 0);
  // 101: the slot of the token holding an object.
  int32_t slot = -7;
  ASSERT_EQ(e->ExportObject(101, "0001/AAAA", 10, 0, nullptr, slot), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(e->ExportObject(101, "0009/AAAA", 10, 0, nullptr, slot), -46);
  // 102: the report of a token key, its length without a buffer, cut to the buffer's size with one.
  int32_t size = 0;
  ASSERT_EQ(e->ExportObject(102, "0001/AAAA", 10, 0, nullptr, size), 0);
  EXPECT_GT(size, 20);
  std::vector<char16_t> out(64, u'x');
  int32_t room = 10;
  ASSERT_EQ(e->ExportObject(102, "0001/AAAA", 10, 0, out.data(), room), 0);
  EXPECT_EQ(std::u16string(out.data()).size(), 10u);
  EXPECT_EQ(out[11], u'x');
  // With aFlags 2 the disk file is compared with the token's keys: same UID and key bytes give 1.
  const std::u16string disk = dir_ / u"disk.pub";
  std::vector<uint8_t> image(1177);
  int32_t imageSize = 1177;
  ASSERT_EQ(e->ExportObject(1, u"Token User", 0, 0, image.data(), imageSize), 0);
  ASSERT_TRUE(kittest::WriteFile(disk, std::string(image.begin(), image.begin() + imageSize)));
  std::vector<char16_t> report(4096, u'\0');
  std::copy(disk.begin(), disk.end(), report.begin());
  int32_t flag = 2048;
  ASSERT_EQ(e->ExportObject(102, "0001/DDDD/", 10, 2, report.data(), flag), 0);
  EXPECT_EQ(flag, 0);  // the private-key folder holds no public key of that UID
  // A remote start puts the pending public key into DDDD/0001: the same key on disk gives 1.
  std::string request(3563, '\0');
  int32_t step = 0;
  ASSERT_EQ(e->RemoteGenerateStartEx(u"Token User 2", request.data(), step), 0);
  ASSERT_TRUE(kittest::WriteFile(disk, kittest::ReadFile(tokens_ / u"ETOKEN0/objects/0001/DDDD/0001")));
  std::fill(report.begin(), report.end(), u'\0');
  std::copy(disk.begin(), disk.end(), report.begin());  // the buffer brings the file's name
  flag = 2048;
  ASSERT_EQ(e->ExportObject(102, "0001/DDDD/", 10, 2, report.data(), flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_NE(kittest::U8(report.data()).find("Token User 2"), std::string::npos);
  // 103: the key folder erased.
  EXPECT_EQ(e->ExportObject(103, "0001", 4, 0, nullptr, size), 0);
  EXPECT_FALSE(Object(u"ETOKEN0", u"0001/AAAA"));
}

}  // namespace
