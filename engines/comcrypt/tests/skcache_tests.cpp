// Secret key containers: the two lifetimes with a test clock (also across midnight and the next day,
// and shortened ones), keys of other public keys, writing key files, deleting the own key, and threads
// signing through one wrapper while another resets its caches.
#include <atomic>
#include <cstring>
#include <thread>

#include "wrapper_fixture.h"

namespace {

using namespace cctest;

class CcomSKCache : public WrapperTest {
 protected:
  // Reads the secret key once; answers whether the container was opened for it.
  bool ReadOpens(const TCCom3x_UserParam& up, int32_t* result = nullptr) {
    LogCapture log;
    std::string uid;
    ccom::opaque_priv_key_t sk{};
    ccom::PSE_CTX* clone = nullptr;
    const int32_t r = w_->ReadSK(up, uid, sk, clone);
    if (result) {
      *result = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    if (r == 0) {
      EXPECT_EQ(uid, "Alice");
    }
    w_->FreeSelfSK(clone, &sk);
    return log.Has("ReadKeyContainer - FPSE_CTX_read start");
  }
};

TEST_F(CcomSKCache, LifetimesWithATestClock) {
  TestClock::Set(2026, 3, 10, 12, 0, 0);
  up_.LRK_TO = 60;
  up_.LOK_TO = 5;
  EXPECT_TRUE(ReadOpens(up_));
  TestClock::Advance(3);
  EXPECT_FALSE(ReadOpens(up_));
  TestClock::Advance(10);
  EXPECT_TRUE(ReadOpens(up_));
  // No caching when either lifetime is 0.
  TCCom3x_UserParam noRead = up_, noUse = up_;
  noRead.LRK_TO = 0;
  noUse.LOK_TO = 0;
  for (const TCCom3x_UserParam& up : {noRead, noUse}) {
    EXPECT_TRUE(ReadOpens(up));
    EXPECT_TRUE(ReadOpens(up));
  }
}

TEST_F(CcomSKCache, MidnightAndTheNextDayReopen) {
  up_.LRK_TO = 86400;
  up_.LOK_TO = 86400;
  TestClock::Set(2026, 3, 10, 23, 59, 59);
  EXPECT_TRUE(ReadOpens(up_));
  TestClock::Advance(2);
  EXPECT_TRUE(ReadOpens(up_));
  TestClock::Advance(3600);
  EXPECT_FALSE(ReadOpens(up_));
  // The same time of day a day later.
  TestClock::Advance(86400);
  EXPECT_TRUE(ReadOpens(up_));
}

TEST_F(CcomSKCache, ChangedLifetimesShortenButDoNotLengthen) {
  up_.LRK_TO = 5;
  up_.LOK_TO = 5;
  TestClock::Set(2026, 3, 10, 10, 0, 0);
  EXPECT_TRUE(ReadOpens(up_));
  TCCom3x_UserParam longer = up_;
  longer.LRK_TO = 600;
  longer.LOK_TO = 600;
  TestClock::Advance(10);
  EXPECT_TRUE(ReadOpens(longer));  // the 5 s in force when it was read still hold
  TestClock::Advance(10);
  EXPECT_FALSE(ReadOpens(longer));
  TCCom3x_UserParam shorter = longer;
  shorter.LOK_TO = 2;
  TestClock::Advance(3);
  EXPECT_TRUE(ReadOpens(shorter));
}

TEST_F(CcomSKCache, ContainerErrors) {
  // Only another key in KEYS: -10.
  const std::u16string keys = dir_ / u"alice/KEYS/";
  ASSERT_TRUE(plat::RemoveFile(keys + u"sk000001.sec"));
  ASSERT_TRUE(plat::CopyFileTo(dir_ / u"bob/KEYS/sk000001.sec", keys + u"sk000001.sec", false));
  int32_t r = 0;
  ReadOpens(up_, &r);
  EXPECT_EQ(r, -10);
  EXPECT_FALSE(w_->SecretKeyCached());
  TCCom3x_UserParam up = up_;
  up.UserSKey = Ansi(dir_ / u"missing\\");
  ReadOpens(up, &r);
  EXPECT_EQ(r, -29);
}

TEST_F(CcomSKCache, WritingKeyFilesNumbersThem) {
  ccom::opaque_priv_key_t sk{};
  std::memset(&sk, 7, sizeof(sk));
  ASSERT_EQ(w_->WriteSKeyFile("DISK", up_.UserSKey, sk, -1, {}, 16), 0);
  EXPECT_EQ(kittest::ReadFile(dir_ / u"alice/KEYS/sk000002.sec"), std::string(36, '\x07'));
  // A new folder gets KEYS and sk000001.sec.
  ASSERT_EQ(w_->WriteSKeyFile("DISK", Ansi(dir_ / u"fresh\\"), sk, -1, {}, 16), 0);
  EXPECT_TRUE(plat::FileExists(dir_ / u"fresh/KEYS/sk000001.sec"));
  // The private key is found among others.
  EXPECT_TRUE(ReadOpens(up_));
  int32_t slot = 0;
  std::string path;
  ASSERT_EQ(w_->GetSecKeyPath(up_, slot, path), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_NE(path.find("sk000001.sec"), std::string::npos);
}

struct DeleteState {
  int32_t answer = 1;
  std::u16string name;
  std::u16string blockWith;  // replaces the key file by a folder before answering
};
DeleteState gDelete;
int32_t KIT_STDCALL AskDelete(const char16_t* name, const void*, int32_t) {
  gDelete.name = name;
  if (!gDelete.blockWith.empty()) {
    plat::RemoveFile(name);
    plat::ForceDirectories(std::u16string(name) + plat::kPathDelimiter + u"inside");
  }
  return gDelete.answer;
}

TEST_F(CcomSKCache, DeleteSelfKey) {
  const std::u16string key = dir_ / u"alice/KEYS/sk000001.sec";
  gDelete = DeleteState{0, u"", u""};
  EXPECT_EQ(w_->DeleteSelfKey(up_, &AskDelete, nullptr, 0), 0);
  EXPECT_TRUE(plat::FileExists(key));
  EXPECT_NE(kittest::U8(gDelete.name).find("sk000001.sec"), std::string::npos);
  // A deletion that fails is reported.
  gDelete = DeleteState{1, u"", u"x"};
  EXPECT_EQ(w_->DeleteSelfKey(up_, &AskDelete, nullptr, 0), -41);
}

TEST_F(CcomSKCache, DeleteSelfKeyConfirmed) {
  const std::u16string key = dir_ / u"alice/KEYS/sk000001.sec";
  gDelete = DeleteState{1, u"", u""};
  EXPECT_EQ(w_->DeleteSelfKey(up_, &AskDelete, nullptr, 0), 0);
  EXPECT_FALSE(plat::FileExists(key));
  EXPECT_EQ(w_->DeleteSelfKey(up_, nullptr, nullptr, 0), -10);
}

TEST_F(CcomSKCache, ThreadsSignWhileAnotherResetsTheCaches) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, signatures{0};
  auto signer = [&] {
    const std::string data = "concurrent";
    for (int i = 0; i < 15; ++i) {
      uint8_t block[400];
      int32_t size = 0;
      if (w_->SignBuffer(up_, data.data(), size, block, static_cast<int32_t>(data.size())) != 0) {
        ++failures;
        continue;
      }
      std::string signer;
      if (w_->VerifySign(up_, data.data(), signer, size, block, static_cast<int32_t>(data.size())) != 0)
        ++failures;
      ++signatures;
    }
  };
  std::thread resetter([&] {
    while (!stop) {
      w_->ResetCash();
      std::this_thread::yield();
    }
  });
  std::thread a(signer), b(signer);
  a.join();
  b.join();
  stop = true;
  resetter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(signatures.load(), 30);
}

}  // namespace
