// Engine operations on key sets made by the engine's own key generation: signatures in both forms,
// encryption, public keys, the key-generation exports and their size protocols.
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace cctest;

class CcomEngineOps : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    alice_ = MakeParty(u"alice", "Alice");
    bank_ = MakeParty(u"bank", "Bank");
    Introduce(alice_, bank_);
  }
  TParty alice_, bank_;
};

TEST_F(CcomEngineOps, SignVerifyAttachAndEncrypt) {
  const std::string data = "payment order 1";
  uint8_t sig[337];
  int32_t sigLen = sizeof(sig);
  ASSERT_EQ(alice_.E->SignData(data.data(), static_cast<int32_t>(data.size()), sig, sigLen, nullptr), 0);
  char16_t signer[256] = {};
  EXPECT_EQ(bank_.E->VerifyData(data.data(), static_cast<int32_t>(data.size()), sig, sigLen, nullptr), -11);
  ASSERT_EQ(bank_.E->VerifyData(data.data(), static_cast<int32_t>(data.size()), sig, sigLen, signer), 0);
  EXPECT_EQ(kittest::U8(signer), "Alice");
  const std::string other = "payment order 2";
  EXPECT_EQ(bank_.E->VerifyData(other.data(), static_cast<int32_t>(other.size()), sig, sigLen, signer), 7);

  // GetPureSign: header + zero + 64 bytes exactly.
  int32_t pureLen = 0;
  EXPECT_EQ(alice_.E->GetPureSign(sig, static_cast<uint32_t>(sigLen), 1, nullptr, pureLen), 0);
  EXPECT_EQ(pureLen, 64);
  std::string hex(128, ' ');
  pureLen = 128;
  EXPECT_EQ(alice_.E->GetPureSign(sig, static_cast<uint32_t>(sigLen), 0, hex.data(), pureLen), 0);
  EXPECT_EQ(pureLen, 128);
  EXPECT_EQ(alice_.E->GetPureSign(sig, static_cast<uint32_t>(sigLen) + 1, 1, nullptr, pureLen), -12);
  EXPECT_EQ(alice_.E->GetPureSign(nullptr, 70, 1, nullptr, pureLen), -12);
  EXPECT_EQ(alice_.E->GetPureSign(sig, 1, 1, nullptr, pureLen), -12);  // one byte long

  // Attached form: AddSign then RemoveSign gives back the data, its size and the signer.
  std::vector<uint8_t> buf(data.size() + 341);
  std::memcpy(buf.data(), data.data(), data.size());
  int32_t size = static_cast<int32_t>(data.size());
  ASSERT_EQ(alice_.E->AddSign(buf.data(), size, nullptr), 0);
  EXPECT_EQ(size, static_cast<int32_t>(data.size()) + sigLen + 4);
  signer[0] = 0;
  ASSERT_EQ(bank_.E->RemoveSignature(buf.data(), size, signer), 0);
  EXPECT_EQ(size, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + size), data);
  EXPECT_EQ(kittest::U8(signer), "Alice");

  struct Case {
    std::vector<uint8_t> bytes;
    int32_t rc;
  } cases[] = {
      {{1, 2, 3, 4, 5}, -12},                             // too short
      {{1, 2, 3, 4, 5, 6, 0, 0, 0, 0}, -12},              // length field 0
      {{1, 2, 3, 4, 5, 6, 6, 0, 0, 0}, -12},              // n + 4 not below the size
      {{1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF}, -12},  // negative
  };
  for (Case& c : cases) {
    int32_t n = static_cast<int32_t>(c.bytes.size());
    EXPECT_EQ(bank_.E->RemoveSignature(c.bytes.data(), n, signer), c.rc);
  }
  int32_t zero = 0;
  EXPECT_EQ(bank_.E->RemoveSignature(buf.data(), zero, signer), -11);

  // Encryption for the bank, and for the "Encrypt for UID" parameter when no UID is given.
  const std::string secret = "the secret text";
  std::vector<uint8_t> enc(secret.size() + static_cast<std::size_t>(alice_.E->GetMaxAdditionEx(u"Bank")));
  std::memcpy(enc.data(), secret.data(), secret.size());
  int32_t encSize = static_cast<int32_t>(secret.size());
  char16_t to[] = u"Bank";
  ASSERT_EQ(alice_.E->EncodeData(enc.data(), encSize, to), 0);
  EXPECT_EQ(alice_.E->DecodeData(enc.data(), encSize, nullptr), -16);
  ASSERT_EQ(bank_.E->DecodeData(enc.data(), encSize, nullptr), 0);
  EXPECT_EQ(std::string(enc.begin(), enc.begin() + encSize), secret);
  ASSERT_EQ(alice_.Set(kPrmEncryptForUID, u" Bank "), 0);
  encSize = static_cast<int32_t>(secret.size());
  char16_t empty[] = u"";
  ASSERT_EQ(alice_.E->EncodeData(enc.data(), encSize, empty), 0);
  ASSERT_EQ(bank_.E->DecodeData(enc.data(), encSize, nullptr), 0);
  int32_t none = 0;
  EXPECT_EQ(alice_.E->EncodeData(enc.data(), none, to), -11);
  // The UID of the own key.
  char16_t uid[256];
  ASSERT_EQ(bank_.E->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Bank");
}

TEST_F(CcomEngineOps, IncludePublicKeyFiles) {
  TParty carol = MakeParty(u"carol", "Carol");
  const std::u16string carolFile = dir_ / u"carol-in.pub";
  ASSERT_TRUE(kittest::WriteFile(carolFile, kittest::ReadFile(carol.Root + u"self.pub")));
  // Too large: -9, the file stays.
  const std::u16string big = dir_ / u"big.pub";
  ASSERT_TRUE(kittest::WriteFile(big, std::string(1178, 'k')));
  EXPECT_EQ(bank_.E->IncludePublicKey(big.c_str()), -9);
  EXPECT_TRUE(plat::FileExists(big));
  EXPECT_EQ(bank_.E->IncludePublicKey(u""), -11);
  // Own key file: 0, nothing stored, the user's public key stays.
  const std::u16string own = bank_.Root + u"self.pub";
  EXPECT_EQ(bank_.E->IncludePublicKey(own.c_str()), 0);
  EXPECT_TRUE(plat::FileExists(own));
  // A key from elsewhere moves into the correspondents' folder.
  ASSERT_EQ(bank_.E->IncludePublicKey(carolFile.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(carolFile));
  EXPECT_TRUE(plat::FileExists(bank_.Root + u"abonents/Carol.pub"));
  // Including it again from where it is stored keeps it.
  const std::u16string stored = bank_.Root + u"abonents/Carol.pub";
  EXPECT_EQ(bank_.E->IncludePublicKey(stored.c_str()), 0);
  EXPECT_TRUE(plat::FileExists(stored));
  // ExportOpenKey of the stored key, with its size protocol.
  int32_t size = 0;
  ASSERT_EQ(bank_.E->ExportObject(1, u"Carol", 0, 0, nullptr, size), 0);
  const std::string image = kittest::ReadFile(carol.Root + u"self.pub");
  EXPECT_EQ(size, static_cast<int32_t>(image.size()));
  std::string out(static_cast<std::size_t>(size), '\0');
  int32_t small = size - 1;
  EXPECT_EQ(bank_.E->ExportObject(1, u"Carol", 0, 0, out.data(), small), -3);
  EXPECT_EQ(small, size);
  ASSERT_EQ(bank_.E->ExportObject(1, u"Carol", 0, 0, out.data(), size), 0);
  EXPECT_EQ(out, image);
}

TEST_F(CcomEngineOps, KeyGenerationAndExports) {
  // No UID, another algorithm: refused before any toolkit call.
  TCCom3x_KeyGenParam kg;
  ASSERT_EQ(alice_.E->GetKeyGenParam(kg), 0);
  TCCom3x_UserParam up;
  ASSERT_EQ(alice_.E->GetUserParam(up), 0);
  TCCom3x_DLL* w = nullptr;
  ASSERT_EQ(alice_.E->GetCryptoAPI(up, w, false), 0);
  uint8_t image[kMaxKeyFileSize];
  int32_t slot = -1, size = kMaxKeyFileSize;
  TCCom3x_KeyGenParam noUID = kg;
  noUID.UID.clear();
  EXPECT_EQ(w->Generate_GOST2001_KeyPair(noUID, image, slot, size), -4);
  TCCom3x_KeyGenParam gost2 = kg;
  gost2.GOST = 2;
  EXPECT_EQ(w->Generate_GOST2001_KeyPair(gost2, image, slot, size), -5);
  size = 0;
  EXPECT_EQ(w->GenerateNewKeyBuffer(kg, nullptr, slot, size), 0);
  EXPECT_EQ(size, 1177);
  size = 1000;
  EXPECT_EQ(w->GenerateNewKeyBuffer(kg, image, slot, size), -3);
  EXPECT_EQ(size, 1177);
  EXPECT_EQ(alice_.Set(kPrmGenUID, u"  "), 0);
  EXPECT_EQ(alice_.E->GenerateNewSEK(), -4);

  // The request for a new key: the image, the file not stored.
  ASSERT_EQ(alice_.Set(kPrmGenUID, u"Ivanov (01-02-2017 10-00-00)"), 0);
  ASSERT_EQ(alice_.Set(kPrmGenSKey, dir_ / u"req-keys/"), 0);
  ASSERT_EQ(alice_.Set(kPrmGenPKeyFilename, dir_ / u"req.pub"), 0);
  ASSERT_TRUE(plat::ForceDirectories(dir_ / u"req-keys"));
  int32_t reqSize = 0;
  ASSERT_EQ(alice_.E->ExportObject(11, nullptr, 0, 0, nullptr, reqSize), 0);
  EXPECT_EQ(reqSize, 1177);
  std::vector<uint8_t> req(1177);
  reqSize = 1177;
  ASSERT_EQ(alice_.E->ExportObject(11, nullptr, 0, 0, req.data(), reqSize), 0);
  req.resize(static_cast<std::size_t>(reqSize));
  EXPECT_FALSE(plat::FileExists(dir_ / u"req.pub"));

  // Key-generation parameters of that key: the UID with the current time stamp first.
  int32_t textSize = 0;
  ASSERT_EQ(alice_.E->ExportObject(39, req.data(), reqSize, 0, nullptr, textSize), 0);
  EXPECT_EQ(textSize, 2048);
  std::string text(2048, '\0');
  ASSERT_EQ(alice_.E->ExportObject(39, req.data(), reqSize, 0, text.data(), textSize), 0);
  text.resize(static_cast<std::size_t>(textSize));
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Key gen - UID=Ivanov (10-03-2026 12-00-00)");
  EXPECT_NE(text.find("Key gen - Common name=NewUser\r\n"), std::string::npos);
  int32_t tiny = 5;
  EXPECT_EQ(alice_.E->ExportObject(39, req.data(), reqSize, 0, text.data(), tiny), -11);
  EXPECT_EQ(tiny, textSize + 1);
  EXPECT_EQ(alice_.E->ExportObject(39, nullptr, 0, 0, text.data(), tiny), -11);

  // The secret key path of the caller's own key set, with its size protocol.
  int32_t pathSize = 10;
  char path[300];
  EXPECT_EQ(bank_.E->ExportObject(37, nullptr, 0, 0, path, pathSize), -11);
  const std::string expected = Ansi(bank_.Root) + "keys/KEYS/sk000001.sec";
  EXPECT_EQ(pathSize, static_cast<int32_t>(plat::Utf16ToAnsi(plat::AnsiToUtf16(expected)).size() + 1));
  ASSERT_EQ(bank_.E->ExportObject(37, nullptr, 0, 0, path, pathSize), 0);
  EXPECT_NE(std::string(path).find("sk000001.sec"), std::string::npos);
  ASSERT_EQ(alice_.E->ExportObject(37, nullptr, 0, 0, path, pathSize = 300), 0);
  EXPECT_EQ(std::string(path).find(Ansi(bank_.Root)), std::string::npos) << path;

  // Flags.
  int32_t flag = 0, flagSize = 4;
  ASSERT_EQ(alice_.E->ExportObject(8, nullptr, 0, 0, &flag, flagSize), 0);
  EXPECT_EQ(flag, 1);
  flagSize = 2;
  EXPECT_EQ(alice_.E->ExportObject(13, nullptr, 0, 0, &flag, flagSize), -11);
  EXPECT_EQ(flagSize, 4);
  flagSize = 4;
  ASSERT_EQ(alice_.E->ExportObject(17, nullptr, 0, 0, &flag, flagSize), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(alice_.Set(kPrmAbonentsDir, dir_ / u"missing"), 0);
  ASSERT_EQ(alice_.E->ExportObject(17, nullptr, 0, 0, &flag, flagSize), 0);
  EXPECT_EQ(flag, 2);
}

}  // namespace
