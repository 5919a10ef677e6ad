// Tokens over the stand-in's emulated tokens: folder names, the slot search by object and by serial
// number, the token-info list, erasing a key folder, and correspondents' keys kept on a token.
#include <cstring>

#include "wrapper_fixture.h"

namespace {

using namespace cctest;

// Writes "1234" with its terminating zero only when size leaves room for it. Size 4 returns 0 and
// writes nothing, while size 5 copies 5 char16_t values.
eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buf, int32_t size) {
  const std::u16string pin = u"1234";
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  std::memcpy(buf, pin.c_str(), (pin.size() + 1) * sizeof(char16_t));
  return 1;
}

// Points CCOM_STANDIN_TOKENS at a temporary folder whose subfolders act as tokens. It saves the
// global password callbacks, installs only Extended = Pin, and restores them in TearDown.
class CcomToken : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<kittest::EnvScope>(u"CCOM_STANDIN_TOKENS", tokens_.path());
    saved_ = TokenPasswordCallbacks();
    TokenPasswordCallbacks() = {};
    TokenPasswordCallbacks().Extended = &Pin;
    w_ = std::make_unique<TCCom3x_DLL>(&StandinLoader());
    w_->FCCOM_TokenSetPasswordCallback(&SetPaswordForToken);
  }
  void TearDown() override {
    // Each token root the tests may use is logged out while the wrapper still exists. The saved
    // callbacks are put back only after the wrapper is gone.
    for (const char* t : {"ETOKEN0:/", "ETOKEN1:/", "ETOKEN2:/", "RUTOKEN0:/"}) w_->FCADB_token_logout(t);
    w_.reset();
    TokenPasswordCallbacks() = saved_;
  }
  // A token folder holds objects/, id, label and a pin file, and the pin file matches the PIN that
  // Pin supplies.
  void MakeToken(const std::u16string& name, const std::string& id, const std::string& label) {
    ASSERT_TRUE(plat::ForceDirectories(tokens_ / (name + u"/objects")));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/id"), id));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/label"), label));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/pin"), "1234\n"));
  }
  void MakeObject(const std::u16string& token, const std::u16string& object, const std::string& bytes = "x") {
    // Object names such as "0001/AAAA" contain subfolders, so the parent folders are created
    // first.
    const std::u16string path = tokens_ / (token + u"/objects/" + object);
    ASSERT_TRUE(plat::ForceDirectories(plat::ExtractFileDir(path)));
    ASSERT_TRUE(kittest::WriteFile(path, bytes));
  }
  kittest::TempDir tokens_;
  std::unique_ptr<kittest::EnvScope> env_;
  TTokenPasswordCallbacks saved_;
  std::unique_ptr<TCCom3x_DLL> w_;
};

TEST(CcomTokenNames, FoldersAndRoots) {
  EXPECT_TRUE(IsTokenKeyDir("00A1\\"));
  // A key folder name is exactly four uppercase hex digits followed by a backslash. Lowercase, a
  // missing backslash, five digits and non-hex characters are all rejected.
  for (const char* bad : {"00a1\\", "0001", "00001\\", "00G1\\"}) EXPECT_FALSE(IsTokenKeyDir(bad)) << bad;
  EXPECT_EQ(TokenRootPath("ETOKEN", 0), "ETOKEN0:/");
  // Slot -1 leaves the number out of the root. IsTokenDevice ignores case, and HexName gives four
  // uppercase hex digits (17 becomes "0011").
  EXPECT_EQ(TokenRootPath("ETOKEN", -1), "ETOKEN:/");
  EXPECT_TRUE(IsTokenDevice("ruToken"));
  EXPECT_FALSE(IsTokenDevice("DISK"));
  EXPECT_EQ(HexName(17), "0011");
}

TEST_F(CcomToken, SlotSearch) {
  MakeToken(u"ETOKEN1", "000123AB", "One");
  MakeToken(u"ETOKEN2", "77", "Two");
  MakeObject(u"ETOKEN1", u"0001/AAAA");
  MakeObject(u"ETOKEN2", u"0001/AAAA");
  int32_t slot = -1;
  // Both tokens hold 0001/AAAA. With the flag true the search returns -47 even though slot is set
  // to the first match, 1. With the flag false it returns 0, and naming slot 2 picks that token.
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0001/AAAA", -1, "", true, slot), -47);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0001/AAAA", -1, "", false, slot), 0);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0001/AAAA", 2, "", true, slot), 0);
  EXPECT_EQ(slot, 2);
  // A key folder on no token gives -46.
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0002\\", -1, "", true, slot), -46);
  // By serial number: leading zeros and capitals do not matter.
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0001\\", -1, "00123ab", true, slot), 0);
  EXPECT_EQ(slot, 1);
  // A serial number that matches no token gives -45.
  EXPECT_EQ(w_->GetSlotNumberForTokenObject("ETOKEN", "0001\\", -1, "999", true, slot), -45);
  std::string id;
  EXPECT_EQ(w_->GetTokenIDBySlot("ETOKEN", 1, id), 0);
  // Identifiers come back with leading zeros dropped and in lowercase ("000123AB" becomes
  // "123ab"). An empty slot gives -1, while the DISK device returns 0.
  EXPECT_EQ(id, "123ab");
  EXPECT_EQ(w_->GetTokenIDBySlot("ETOKEN", 5, id), -1);
  EXPECT_EQ(w_->GetTokenIDBySlot("DISK", 5, id), 0);
  TCCom3x_UserParam up;
  up.KeyDevice = "ETOKEN";
  up.UserSKey = "0001\\";
  up.SerialNo = "77";
  // GetTokenID takes the serial number from the parameters.
  EXPECT_EQ(w_->GetTokenID(up, id), 0);
  EXPECT_EQ(id, "77");
}

TEST_F(CcomToken, WithoutIdentifiersASerialSearchTakesSlot0) {
  auto loader = VariantLoader(u"ccomio-without-CADB_token_logout");
  TCCom3x_DLL w(loader.get());
  // When identifiers cannot be read, a serial search still succeeds and settles on slot 0, even
  // for a serial no token has.
  w.FCADB_token_get_id = nullptr;
  int32_t slot = -1;
  EXPECT_EQ(w.GetSlotNumberForTokenObject("ETOKEN", "0001\\", -1, "42", true, slot), 0);
  EXPECT_EQ(slot, 0);
}

TEST_F(CcomToken, TokenInfoList) {
  std::string info = "stale";
  TCCom3x_UserParam up;
  // With no tokens the result is 0 and any earlier contents of info are cleared.
  EXPECT_EQ(w_->GetTokensInfo(up, info, ""), 0);
  EXPECT_EQ(info, "");
  // The label is 8-bit text of the system code page, as the toolkit hands it out.
  MakeToken(u"ETOKEN1", "0042", plat::Utf16ToAnsi(u"Ключ банка, 2"));
  MakeToken(u"RUTOKEN0", "77", "ru");
  ASSERT_EQ(w_->GetTokensInfo(up, info, ""), 0);
  // Each record is id, device, label, root, a number matching the token's slot digit and an empty
  // field, ended by ';'. Fields are percent-encoded, with space as '+', and "0042" appears as
  // "42".
  EXPECT_EQ(info,
            "42,ETOKEN,%D0%9A%D0%BB%D1%8E%D1%87+%D0%B1%D0%B0%D0%BD%D0%BA%D0%B0%2C+2,ETOKEN1%3A%2F,1,;"
            "77,RUTOKEN,ru,RUTOKEN0%3A%2F,0,;");
  // The filter "077" matches id 77 despite the leading zero.
  ASSERT_EQ(w_->GetTokensInfo(up, info, "077"), 0);
  EXPECT_EQ(info, "77,RUTOKEN,ru,RUTOKEN0%3A%2F,0,;");
  up.KeyDevice = "DISK";
  up.UserSKey = "C:\\Keys 1\\";
  ASSERT_EQ(w_->GetKeyDeviceInfo(up, info), 0);
  // The DISK record has an empty id, gives the key path in both the label and root fields, and
  // ends in DISK.
  EXPECT_EQ(info, ",DISK,C%3A%5CKeys+1%5C,C%3A%5CKeys+1%5C,0,DISK;");
}

TEST_F(CcomToken, EraseKeyFolderWithoutKeyObjects) {
  MakeToken(u"ETOKEN0", "1", "t");
  for (const char16_t* o : {u"0003/AAAA", u"0003/A001", u"0003/B001", u"0003/C001", u"0003/D001"})
    MakeObject(u"ETOKEN0", o);
  // A folder holding only the object names listed here, including the nested DDDD and EEEE
  // entries, is removed entirely.
  EXPECT_EQ(w_->EraseTokenKeyDir("ETOKEN", "0003\\", "", -1), 0);
  EXPECT_FALSE(plat::DirectoryExists(tokens_ / u"ETOKEN0/objects/0003"));
  MakeObject(u"ETOKEN0", u"0004/DDDD/0002");
  MakeObject(u"ETOKEN0", u"0004/EEEE/0001");
  MakeObject(u"ETOKEN0", u"0004/AAAA");
  EXPECT_EQ(w_->EraseTokenKeyDir("ETOKEN", "0004\\", "", -1), 0);
  EXPECT_FALSE(plat::DirectoryExists(tokens_ / u"ETOKEN0/objects/0004"));
  // Something the erase does not know keeps the folder: -41.
  MakeObject(u"ETOKEN0", u"0005/other");
  EXPECT_EQ(w_->EraseTokenKeyDir("ETOKEN", "0005\\", "", -1), -41);
}

TEST_F(CcomToken, CorrespondentsOnATokenAndAFullFolder) {
  MakeToken(u"ETOKEN0", "1", "t");
  // Alice's own key on disk; correspondents in ETOKEN0:/0001/EEEE.
  kittest::TempDir dir;
  // bob and bob2 share the UID "Bob" with different keys, which is used to test replacing a
  // correspondent's key.
  const TUserKeys alice = MakeUser(*w_, dir / u"alice", "Alice");
  const TUserKeys bob = MakeUser(*w_, dir / u"bob", "Bob");
  const TUserKeys bob2 = MakeUser(*w_, dir / u"bob2", "Bob");
  ASSERT_TRUE(
      kittest::WriteFile(dir / u"alice.pub", std::string(alice.PublicFile.begin(), alice.PublicFile.end())));
  MakeObject(u"ETOKEN0", u"0001/A001");
  TCCom3x_UserParam up;
  up.UserPKey = Ansi(dir / u"alice.pub");
  up.UserSKey = "0001\\";
  // AbonentDir "ETOKEN\\" keeps correspondents on the token under 0001/EEEE, and the first one
  // added lands as 0001.
  up.AbonentDir = "ETOKEN\\";
  up.KeyDevice = "ETOKEN";
  up.DeviceScanDepth = 16;
  const auto size = [](const TUserKeys& k) { return static_cast<int32_t>(k.PublicFile.size()); };
  ASSERT_EQ(w_->IncludePKey(up, bob.PublicFile.data(), true, size(bob)), 0);
  EXPECT_TRUE(plat::FileExists(tokens_ / u"ETOKEN0/objects/0001/EEEE/0001"));
  // Fill 0002 to 0010: the folder is full.
  for (int i = 2; i <= 16; ++i) MakeObject(u"ETOKEN0", u"0001/EEEE/" + kittest::U16(HexName(i)));
  const TUserKeys carol = MakeUser(*w_, dir / u"carol", "Carol");
  EXPECT_EQ(w_->IncludePKey(up, carol.PublicFile.data(), true, size(carol)), -37);
  // Bob's old copy makes room for his new key; a failing write puts the old one back.
  {
    // Only the first CADB_write_file call fails. The result is -35, and Bob's earlier file is
    // restored unchanged.
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"CADB_write_file@1=24");
    EXPECT_EQ(w_->IncludePKey(up, bob2.PublicFile.data(), true, size(bob2)), -35);
  }
  EXPECT_EQ(kittest::ReadFile(tokens_ / u"ETOKEN0/objects/0001/EEEE/0001"),
            std::string(bob.PublicFile.begin(), bob.PublicFile.end()));
  TCCom3x_CashNode node;
  // The cache still holds Bob's first key after the failed replacement.
  ASSERT_EQ(w_->ReadPK(up, "Bob", true, node), 0);
  EXPECT_EQ(0, std::memcmp(node.PKeysBody, bob.Pub, 65));
  ASSERT_EQ(w_->IncludePKey(up, bob2.PublicFile.data(), true, size(bob2)), 0);
  EXPECT_EQ(kittest::ReadFile(tokens_ / u"ETOKEN0/objects/0001/EEEE/0001"),
            std::string(bob2.PublicFile.begin(), bob2.PublicFile.end()));
  // A fresh cache reads the correspondents from the token.
  w_->ClearPKCash();
  ASSERT_EQ(w_->ReadPK(up, "Bob", true, node), 0);
  EXPECT_EQ(0, std::memcmp(node.PKeysBody, bob2.Pub, 65));
}

}  // namespace

namespace {

using namespace cctest;

// MakeAliceOnToken creates the container at ETOKEN0:/0001 and generates the key pair. It writes
// the private key and self-signs the public key file. It then points up_ at the token for both the
// own key and the correspondents.
class CcomTokenKeys : public CcomToken {
 protected:
  // Alice's container and keys in ETOKEN0:/0001 (own public key AAAA, private key DDDD/0002).
  void MakeAliceOnToken() {
    MakeToken(u"ETOKEN0", "0A1", "Alice's token");
    ccom::PSE_CTX* ctx = w_->FPSE_CTX_new();
    ASSERT_EQ(w_->FPSE_CTX_set_path(ctx, "ETOKEN0:/0001", -1), 1);
    ASSERT_EQ(w_->FPSE_CTX_generate(ctx), 1);
    ASSERT_EQ(w_->FPSE_CTX_write(ctx), 1);
    ccom::opaque_priv_key_t priv{};
    // len goes in as the room for the public key and comes back as its length.
    int32_t len = 65;
    ASSERT_EQ(w_->FECGOST_generate_key(w_->FPSE_CTX_get_pse(ctx), ccom::kParamSet2001, &priv, pub_, &len, 0),
              1);
    ASSERT_EQ(w_->WriteSKeyFile("ETOKEN", "0001\\", priv, 0, {}, 16), 0);
    TCCom3x_CashNode node;
    node.UID = "Alice";
    node.GostType = 1;
    node.PKeysSize = 65;
    std::memcpy(node.PKeysBody, pub_, 65);
    uint8_t image[kMaxKeyFileSize];
    int32_t size = kMaxKeyFileSize;
    // The unsigned image is signed first. The signature is then placed in the node and the final
    // file is built, with size reset to capacity because the first call overwrote it.
    ASSERT_EQ(NodeToKeyBuffer(node, image, size), 0);
    int32_t sigLen = 64;
    ASSERT_EQ(w_->GetPureSign2001({}, ctx, priv, image, size, node.Signature, sigLen), 0);
    node.SignSize = 64;
    size = kMaxKeyFileSize;
    ASSERT_EQ(GetPKeyBufferByNode(node, image, size), 0);
    ASSERT_EQ(w_->FCADB_write_file("ETOKEN0:/0001/AAAA", image, size), size);
    w_->FPSE_CTX_free(ctx);
    up_.UserPKey = "etoken";
    up_.UserSKey = "0001\\";
    up_.AbonentDir = kittest::U8(abonents_.path());
    up_.KeyDevice = "ETOKEN";
    up_.LRK_TO = 60;
    up_.LOK_TO = 60;
  }
  kittest::TempDir abonents_;
  TCCom3x_UserParam up_;
  uint8_t pub_[65] = {};
};

TEST_F(CcomTokenKeys, SignsWithAKeyOnATokenAndLogsOut) {
  TestClock clock;
  MakeAliceOnToken();
  EXPECT_TRUE(plat::FileExists(tokens_ / u"ETOKEN0/objects/0001/DDDD/0002"));
  const std::string data = "on a token";
  uint8_t block[400];
  int32_t size = 0;
  ASSERT_EQ(w_->SignBuffer(up_, data.data(), size, block, static_cast<int32_t>(data.size())), 0);
  std::string signer;
  EXPECT_EQ(w_->VerifySign(up_, data.data(), signer, size, block, static_cast<int32_t>(data.size())), 0);
  int32_t slot = -1;
  std::string path;
  ASSERT_EQ(w_->GetSecKeyPath(up_, slot, path), 0);
  // The private key is found in slot 0 as DDDD/0002, and the token id "0A1" is listed as "a1".
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(path, "ETOKEN0:/0001/DDDD/0002");
  std::string info;
  ASSERT_EQ(w_->GetKeyDeviceInfo(up_, info), 0);
  EXPECT_EQ(info, "a1,ETOKEN,Alice's+token,ETOKEN0%3A%2F,0,;");
  LogCapture log;
  w_->ResetCash_Token_logout();
  EXPECT_TRUE(log.Has("TCCom3x_DLL.ResetCash_Token_logout - for ETOKEN0"));
  // A second token holding 0001 makes the key's token ambiguous.
  MakeToken(u"ETOKEN3", "3", "other");
  MakeObject(u"ETOKEN3", u"0001/AAAA");
  // ResetCash drops the cached container, so the next signing searches again and finds 0001 on two
  // tokens (-47).
  w_->ResetCash();
  EXPECT_EQ(w_->SignBuffer(up_, data.data(), size, block, static_cast<int32_t>(data.size())), -47);
  // Own key device and correspondents' device disagree.
  TCCom3x_UserParam mixed = up_;
  // The own key's device (RUTOKEN) differs from the token that holds the correspondents, which
  // gives -42.
  mixed.KeyDevice = "RUTOKEN";
  mixed.SerialNo = "a1";
  w_->ResetCash();
  TCCom3x_CashNode node;
  bool created = false;
  EXPECT_EQ(w_->GetCurrentSelfPKey(mixed, node, created), -42);
}

TEST_F(CcomTokenKeys, FullKeyFolderAndNoPinSource) {
  MakeAliceOnToken();
  // DDDD already holds 0002, so adding 0003 to 0011 hex makes 16 objects, equal to the scan depth,
  // and writing another key fails with -38.
  for (int i = 3; i <= 17; ++i) MakeObject(u"ETOKEN0", u"0001/DDDD/" + kittest::U16(HexName(i)));
  ccom::opaque_priv_key_t sk{};
  EXPECT_EQ(w_->WriteSKeyFile("ETOKEN", "0001\\", sk, 0, {}, 16), -38);
  // Without a way to ask for the PIN (no host callback, no keyboard library beside the tests): -30.
  TokenPasswordCallbacks() = {};
  ccom::PSE_CTX* ctx = w_->FPSE_CTX_new();
  int32_t slot = -1;
  std::string path;
  EXPECT_EQ(w_->ReadKeyContainer(ctx, up_, slot, path), -30);
  w_->FPSE_CTX_free(ctx);
}

}  // namespace
