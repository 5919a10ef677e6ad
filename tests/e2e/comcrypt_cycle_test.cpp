// The "CryptoCom 32x" engine as a host drives it through engfront over the toolkit stand-in: a bank with
// its key set on disk and a client whose key set lies on an emulated eToken (PIN from the host's
// callback) make their keys, take each other's keys in, sign, verify, attach signatures, encrypt for each
// other, and the client renews its key by remote generation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front_api.h"
#include "kittest.h"

namespace fronte2e {
namespace {

constexpr int32_t kUserPKey = 1, kUserSKey = 2, kKeyDevice = 3, kAbonents = 4, kGenUID = 9, kGenPKey = 18,
                  kGenSKey = 19, kGenDevice = 20;

std::string Text(const char16_t* s) { return kittest::U8(s); }

int gPinCalls = 0;
eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buf, int32_t size) {
  ++gPinCalls;
  const std::u16string pin = u"1234";
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  std::memcpy(buf, pin.c_str(), (pin.size() + 1) * sizeof(char16_t));
  return 1;
}

class CComCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"engfront", u"eng_comcrypt"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    for (const char16_t* name : {u"ccom.dll", u"ccomio.dll"}) {
      const std::u16string file = plat::MapLibraryName(name);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    ASSERT_TRUE(plat::ForceDirectories(tokens / u"ETOKEN0/objects"));
    ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN0/id", "00c0ffee"));
    ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN0/label", "client"));
    ASSERT_TRUE(kittest::WriteFile(tokens / u"ETOKEN0/pin", "1234\n"));
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }

  void* Open() {
    void* h = f.InitCryptoEngine(u"CryptoCom 32x");
    EXPECT_NE(h, nullptr);
    if (h) opened.push_back(h);
    return h;
  }
  void Set(void* h, int32_t param, const std::u16string& value) {
    EXPECT_EQ(f.SetCryptoParamValue(h, param, value.c_str()), 0) << param;
  }
  std::u16string CurrentUID(void* h) {
    std::u16string uid(256, u'\0');
    EXPECT_EQ(f.GetCurrentUserUID(h, uid.data()), 0);
    return uid.substr(0, uid.find(u'\0'));
  }
  std::string Transfer(const std::vector<char>& buf) { return std::string(buf.data()); }
  std::vector<uint8_t> Sign(void* h, const std::string& data) {
    std::vector<uint8_t> sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)));
    int32_t size = static_cast<int32_t>(sig.size());
    EXPECT_EQ(f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr), 0);
    sig.resize(static_cast<std::size_t>(size));
    return sig;
  }
  int32_t Verify(void* h, const std::string& data, const std::vector<uint8_t>& sig, std::u16string& signer) {
    std::u16string uid(256, u'\0');
    const int32_t rc = f.VerifyData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                                    static_cast<int32_t>(sig.size()), uid.data());
    signer = uid.substr(0, uid.find(u'\0'));
    return rc;
  }
  void EncryptFor(void* from, void* to, const std::u16string& uid) {
    const std::string plain = "encrypted for " + kittest::U8(uid);
    std::vector<uint8_t> block(plain.begin(), plain.end());
    block.resize(plain.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(from, uid.c_str())));
    int32_t size = static_cast<int32_t>(plain.size());
    std::u16string target = uid;
    ASSERT_EQ(f.EncodeData(from, block.data(), &size, target.data()), 0);
    ASSERT_EQ(f.DecodeData(to, block.data(), &size, nullptr), 0);
    EXPECT_EQ(std::string(block.begin(), block.begin() + size), plain);
  }

  kittest::TempDir dir, tokens;
  kittest::EnvScope tokensEnv{u"CCOM_STANDIN_TOKENS", tokens.path()};
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(CComCycle, KeySetsExchangeSignEncryptAndRemoteRenewal) {
  // The bank: a key set on disk.
  const std::u16string bankRoot = dir / u"bank/";
  ASSERT_TRUE(plat::ForceDirectories(bankRoot + u"keys"));
  ASSERT_TRUE(plat::ForceDirectories(bankRoot + u"abonents"));
  void* bank = Open();
  ASSERT_NE(bank, nullptr);
  Set(bank, kGenUID, u"Bank");
  Set(bank, kGenPKey, bankRoot + u"self.pub");
  Set(bank, kGenSKey, bankRoot + u"keys/");
  Set(bank, kUserPKey, bankRoot + u"self.pub");
  Set(bank, kUserSKey, bankRoot + u"keys/");
  Set(bank, kAbonents, bankRoot + u"abonents");
  ASSERT_EQ(f.GenerateNewSEK(bank), 0);
  EXPECT_EQ(CurrentUID(bank), u"Bank");

  // The client: the whole key set on the eToken, its PIN asked through the host's callback.
  const std::u16string clientRoot = dir / u"client/";
  ASSERT_TRUE(plat::ForceDirectories(clientRoot + u"abonents"));
  void* client = Open();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(f.Import(client, 15, 0, reinterpret_cast<const void*>(&Pin), 0), 0);
  Set(client, kGenUID, u"Client");
  for (int32_t p : {kGenDevice, kKeyDevice}) Set(client, p, u"ETOKEN");
  for (int32_t p : {kGenSKey, kUserSKey}) Set(client, p, u"0001\\");
  for (int32_t p : {kGenPKey, kUserPKey}) Set(client, p, u"ETOKEN");
  Set(client, kAbonents, clientRoot + u"abonents");
  gPinCalls = 0;
  ASSERT_EQ(f.GenerateNewSEK(client), 0);
  EXPECT_GT(gPinCalls, 0);
  EXPECT_EQ(CurrentUID(client), u"Client");

  // First keys out of band: the bank's key file moves into the client's folder, the client's image is
  // given to the bank; later keys travel as signed transfers.
  const std::u16string bankCopy = dir / u"bank-key.pub";
  ASSERT_TRUE(kittest::WriteFile(bankCopy, kittest::ReadFile(bankRoot + u"self.pub")));
  ASSERT_EQ(f.IncludePublicKey(client, bankCopy.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(bankCopy));
  std::vector<uint8_t> image(1177);
  int32_t imageSize = 1177;
  ASSERT_EQ(f.ExportObject(client, 1, u"Client", 0, 0, image.data(), &imageSize), 0);
  ASSERT_EQ(f.Import(bank, 1, 0, image.data(), imageSize), 0);
  std::vector<char> transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(client)) + 1);
  ASSERT_EQ(f.ExcludeSelfPublicKeyTransfer(client, transfer.data()), 0);
  ASSERT_EQ(f.IncludePublicKeyTransfer(bank, transfer.data()), 0);

  // Signatures both ways, detached and attached.
  const std::string order = "payment order 42";
  std::u16string signer;
  ASSERT_EQ(Verify(bank, order, Sign(client, order), signer), 0);
  EXPECT_EQ(signer, u"Client");
  ASSERT_EQ(Verify(client, order, Sign(bank, order), signer), 0);
  EXPECT_EQ(signer, u"Bank");
  std::vector<uint8_t> attached(order.begin(), order.end());
  attached.resize(order.size() + static_cast<std::size_t>(f.GetMaxSignAddition(client)));
  int32_t size = static_cast<int32_t>(order.size());
  ASSERT_EQ(f.AddSign(client, attached.data(), &size, nullptr), 0);
  std::u16string uid(256, u'\0');
  ASSERT_EQ(f.RemoveSign(bank, attached.data(), &size, uid.data()), 0);
  EXPECT_EQ(std::string(attached.begin(), attached.begin() + size), order);
  EXPECT_EQ(Text(uid.c_str()), "Client");
  EncryptFor(client, bank, u"Bank");
  EncryptFor(bank, client, u"Client");

  // Remote renewal: the client starts, the bank answers with the new key, the client finishes.
  const std::vector<uint8_t> oldSig = Sign(client, order);
  std::vector<char> request(transfer.size());
  int32_t step = 0;
  ASSERT_EQ(f.RemoteGenerateStartEx(client, nullptr, request.data(), &step), 0);
  EXPECT_EQ(step, 1);
  ASSERT_EQ(f.IncludePublicKeyTransfer(bank, request.data()), 0);
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(bank, request.data(), uid.data()), 0);
  const std::u16string newUID = uid.substr(0, uid.find(u'\0'));
  EXPECT_EQ(newUID.rfind(u"Client (", 0), 0u);
  std::vector<char> answer(transfer.size());
  ASSERT_EQ(f.GetPublicKeyTransfer(bank, newUID.c_str(), answer.data()), 0);
  EXPECT_EQ(CurrentUID(client), u"Client");  // the old key signs until the finish
  step = 0;
  ASSERT_EQ(f.RemoteGenerateFinishEx(client, answer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(CurrentUID(client), newUID);
  ASSERT_EQ(Verify(bank, order, Sign(client, order), signer), 0);
  EXPECT_EQ(signer, newUID);
  ASSERT_EQ(Verify(bank, order, oldSig, signer), 0);
  EXPECT_EQ(signer, u"Client");
  EncryptFor(bank, client, newUID);
}

// A token report that opens the own key (kind 102, flag 0) while another thread of the host signs with
// the same engine: the report replaces the cached key container that the signer clones.
TEST_F(CComCycle, TokenReportWhileSigning) {
  kittest::EnvScope fast(u"CCOM_STANDIN_RAND_STEPS", u"1");
  const std::u16string root = dir / u"client/";
  ASSERT_TRUE(plat::ForceDirectories(root + u"abonents"));
  void* h = Open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.Import(h, 15, 0, reinterpret_cast<const void*>(&Pin), 0), 0);
  Set(h, kGenUID, u"Client");
  for (int32_t p : {kGenDevice, kKeyDevice}) Set(h, p, u"ETOKEN");
  for (int32_t p : {kGenSKey, kUserSKey}) Set(h, p, u"0001\\");
  for (int32_t p : {kGenPKey, kUserPKey}) Set(h, p, u"ETOKEN");
  Set(h, kAbonents, root + u"abonents");
  ASSERT_EQ(f.GenerateNewSEK(h), 0);

  // Each report opens the container (random steps of up to 99 ms); the signer runs alongside.
  constexpr int kReports = 50;
  std::atomic<bool> done{false};
  std::atomic<int> signFailures{0};
  std::thread signer([&] {
    const std::string data = "payment order";
    std::vector<uint8_t> sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)));
    for (int i = 0; i < 300 && !done; ++i) {
      int32_t size = static_cast<int32_t>(sig.size());
      if (f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr) != 0)
        ++signFailures;
    }
  });
  int reportFailures = 0;
  std::vector<char16_t> report(2049);
  for (int i = 0; i < kReports; ++i) {
    int32_t size = 2048;
    if (f.ExportObject(h, 102, "0001/AAAA", 10, 0, report.data(), &size) != 0) ++reportFailures;
  }
  done = true;
  signer.join();
  EXPECT_EQ(signFailures.load(), 0);
  EXPECT_EQ(reportFailures, 0);
}

}  // namespace
}  // namespace fronte2e
