// Public key transfers between two parties, damaged transfers, and remote key generation through to the
// new key in use.
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace cctest;

class CcomTransfers : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    alice_ = MakeParty(u"alice", "Alice");
    bank_ = MakeParty(u"bank", "Bank");
    Introduce(alice_, bank_);
  }
  std::string SelfTransfer(TParty& p) {
    std::string t(3563, '\0');
    EXPECT_EQ(p.E->ExcludeSelfPublicKeyTransfer(t.data()), 0);
    t.resize(std::strlen(t.c_str()));
    return t;
  }
  // A transfer of any record bytes, signed by the party in the attached form.
  std::string Signed(TParty& p, std::vector<uint8_t> record) {
    const auto n = record.size();
    record.resize(n + 341);
    int32_t size = static_cast<int32_t>(n);
    EXPECT_EQ(p.E->AddSign(record.data(), size, nullptr), 0);
    record.resize(static_cast<std::size_t>(size));
    return Encode(record);
  }
  TParty alice_, bank_;
};

TEST_F(CcomTransfers, ExchangeAndRead) {
  const std::string t = SelfTransfer(alice_);
  EXPECT_LE(t.size(), 3562u);
  char16_t uid[256];
  ASSERT_EQ(bank_.E->GetUIDByPublicKeyTransfer(t.c_str(), uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Alice");
  // Line breaks in the Base64 text are read like none.
  std::string broken = t;
  broken.insert(76, "\r\n");
  ASSERT_EQ(bank_.E->GetUIDByPublicKeyTransfer(broken.c_str(), uid), 0);
  eng::LongBool match = 0;
  ASSERT_EQ(bank_.E->CertAndRequestTransferMatch(t.c_str(), t.c_str(), match), 0);
  EXPECT_EQ(match, -1);
  ASSERT_EQ(bank_.E->CertAndRequestTransferMatch(t.c_str(), SelfTransfer(bank_).c_str(), match), 0);
  EXPECT_EQ(match, 0);
  std::vector<char16_t> report(2049);
  ASSERT_EQ(bank_.E->GetReportByTransfer(t.c_str(), report.data()), 0);
  EXPECT_NE(kittest::U8(report.data()).find("Alice"), std::string::npos);
  // The image out of a transfer, with its size protocol.
  int32_t size = 0;
  ASSERT_EQ(bank_.E->ExportObject(6, t.c_str(), 0, 0, nullptr, size), 0);
  const std::string image = kittest::ReadFile(alice_.Root + u"self.pub");
  EXPECT_EQ(size, static_cast<int32_t>(image.size()));
  // Saved under its UID in a folder, replacing an older file.
  const std::u16string folder = dir_ / u"saved";
  EXPECT_EQ(bank_.E->SavePublicKeyFromTransfer(folder.c_str(), t.c_str()), -21);
  ASSERT_TRUE(plat::ForceDirectories(folder));
  ASSERT_TRUE(kittest::WriteFile(folder + u"/Alice.pub", "old"));
  ASSERT_EQ(bank_.E->SavePublicKeyFromTransfer(folder.c_str(), t.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(folder + u"/Alice.pub"), image);
  // A transfer made from a file image needs a buffer of 3562 bytes.
  std::string out(3000, '\0');
  int32_t outSize = 3000;
  EXPECT_EQ(
      bank_.E->ExportObject(16, image.data(), static_cast<int32_t>(image.size()), 0, out.data(), outSize),
      -11);
  EXPECT_EQ(outSize, 3562);
  out.assign(3563, '\0');
  ASSERT_EQ(
      bank_.E->ExportObject(16, image.data(), static_cast<int32_t>(image.size()), 0, out.data(), outSize), 0);
  EXPECT_EQ(outSize, static_cast<int32_t>(std::strlen(out.c_str())));
}

TEST_F(CcomTransfers, DamagedTransfers) {
  const std::string t = SelfTransfer(alice_);
  std::vector<uint8_t> data = Decode(t);
  char16_t uid[256];
  // One byte changed inside the record: the signature does not verify (toolkit code 7).
  std::vector<uint8_t> tampered = data;
  tampered[300] ^= 1;
  EXPECT_EQ(bank_.E->GetUIDByPublicKeyTransfer(Encode(tampered).c_str(), uid), 7);
  std::vector<uint8_t> zero = data;
  std::memset(zero.data() + zero.size() - 4, 0, 4);
  EXPECT_EQ(bank_.E->GetUIDByPublicKeyTransfer(Encode(zero).c_str(), uid), -12);
  EXPECT_EQ(bank_.E->GetUIDByPublicKeyTransfer("", uid), -11);
  EXPECT_EQ(bank_.E->GetUIDByPublicKeyTransfer("!!!!", uid), -11);

  // Validly signed records that are too short or hold an image length outside the record: -11.
  std::vector<uint8_t> record(1440, 0);
  std::memcpy(record.data(), "Alice", 5);
  auto withL = [&](int32_t L) {
    std::vector<uint8_t> r = record;
    std::memcpy(r.data() + 256, &L, 4);
    return r;
  };
  struct Case {
    std::vector<uint8_t> record;
    int32_t rc;
  } cases[] = {{std::vector<uint8_t>(100, 1), -11}, {withL(-1), -11}, {withL(1178), -11}, {withL(5000), -11}};
  for (Case& c : cases) {
    const std::string s = Signed(alice_, c.record);
    int32_t size = 0;
    EXPECT_EQ(bank_.E->ExportObject(6, s.c_str(), 0, 0, nullptr, size), c.rc);
  }
  // A record whose UID would lead out of the folder writes nothing.
  const std::u16string folder = dir_ / u"out/in";
  ASSERT_TRUE(plat::ForceDirectories(folder));
  const std::string image = kittest::ReadFile(alice_.Root + u"self.pub");
  for (const char* bad : {"../evil", "a\\b", "c:x", ".."}) {
    std::vector<uint8_t> r = withL(static_cast<int32_t>(image.size()));
    std::memset(r.data(), 0, 256);
    std::memcpy(r.data(), bad, std::strlen(bad));
    std::memcpy(r.data() + 260, image.data(), image.size());
    const std::string s = Signed(alice_, r);
    EXPECT_EQ(bank_.E->SavePublicKeyFromTransfer(folder.c_str(), s.c_str()), -21) << bad;
  }
  EXPECT_FALSE(plat::FileExists(dir_ / u"out/evil.pub"));
  EXPECT_FALSE(plat::FileExists(dir_ / u"out/evil"));
}

TEST_F(CcomTransfers, RemoteGeneration) {
  const std::string data = "order before renewal";
  uint8_t oldSig[337];
  int32_t oldLen = sizeof(oldSig);
  ASSERT_EQ(alice_.E->SignData(data.data(), static_cast<int32_t>(data.size()), oldSig, oldLen, nullptr), 0);

  // Start: a new key pair beside the old one, the pending key reported, a transfer signed with the old key.
  std::string request(3563, '\0');
  int32_t step = 0;
  ASSERT_EQ(alice_.E->RemoteGenerateStartEx(nullptr, request.data(), step), 0);
  EXPECT_EQ(step, 1);
  request.resize(std::strlen(request.c_str()));
  EXPECT_TRUE(plat::FileExists(alice_.Root + u"keys/KEYS/newpkey.dat"));
  EXPECT_TRUE(plat::FileExists(alice_.Root + u"keys/KEYS/sk000002.sec"));
  std::vector<char16_t> report(2049);
  ASSERT_EQ(alice_.E->GetReport(u"", report.data()), 0);
  const std::string newUID = "Alice (10-03-2026 12-00-00)";
  EXPECT_NE(kittest::U8(report.data()).find(newUID), std::string::npos);
  char16_t uid[256];
  ASSERT_EQ(alice_.E->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Alice");

  // The bank takes the new key and answers with it, signed by the bank.
  ASSERT_EQ(bank_.E->IncludePublicKeyTransfer(request.c_str()), 0);
  std::string answer(3563, '\0');
  ASSERT_EQ(bank_.E->GetPublicKeyTransfer(kittest::U16(newUID).c_str(), answer.data()), 0);

  // A key whose private key is not in the container changes nothing.
  std::string foreign(3563, '\0');
  ASSERT_EQ(bank_.E->ExcludeSelfPublicKeyTransfer(foreign.data()), 0);
  EXPECT_EQ(alice_.E->RemoteGenerateFinish(foreign.c_str()), -10);
  ASSERT_EQ(alice_.E->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), "Alice");

  step = 0;
  ASSERT_EQ(alice_.E->RemoteGenerateFinishEx(answer.c_str(), step), 0);
  EXPECT_EQ(step, 1);
  ASSERT_EQ(alice_.E->GetCurrentUID(uid), 0);
  EXPECT_EQ(kittest::U8(uid), newUID);
  // The old key stays as a correspondent's key.
  EXPECT_TRUE(plat::FileExists(alice_.Root + u"abonents/Alice.pub"));

  uint8_t newSig[337];
  int32_t newLen = sizeof(newSig);
  ASSERT_EQ(alice_.E->SignData(data.data(), static_cast<int32_t>(data.size()), newSig, newLen, nullptr), 0);
  char16_t signer[256];
  ASSERT_EQ(bank_.E->VerifyData(data.data(), static_cast<int32_t>(data.size()), newSig, newLen, signer), 0);
  EXPECT_EQ(kittest::U8(signer), newUID);
  ASSERT_EQ(bank_.E->VerifyData(data.data(), static_cast<int32_t>(data.size()), oldSig, oldLen, signer), 0);
  EXPECT_EQ(kittest::U8(signer), "Alice");
  ASSERT_EQ(alice_.E->VerifyData(data.data(), static_cast<int32_t>(data.size()), oldSig, oldLen, signer), 0);
}

TEST_F(CcomTransfers, StartWithoutOwnKey) {
  TCryptoCom3xEngine e;
  e.SetCryptoParamValue(kPrmUserPKey, (dir_ / u"none.pub").c_str());
  e.SetCryptoParamValue(kPrmUserSKey, (dir_ / u"none/").c_str());
  e.SetCryptoParamValue(kPrmAbonentsDir, (dir_ / u"none-ab").c_str());
  std::string t(3563, '\0');
  int32_t step = 10;
  EXPECT_EQ(e.RemoteGenerateStartEx(nullptr, t.data(), step), 0);
  EXPECT_EQ(step, 12);
  step = 3;
  EXPECT_EQ(e.RemoteGenerateStartEx(nullptr, t.data(), step), -9);
  EXPECT_EQ(step, 3);
}

}  // namespace
