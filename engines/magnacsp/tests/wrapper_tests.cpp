// The wrapper: one-time initialisation, the operation gate and its locks, the own certificate in
// memory, parameters and the lock log lines.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "magnacsp_fixture.h"

namespace {

using mgtest::LogHas;
using mgtest::SharedPki;

// Fixture for the wrapper tests: before each test the shared CA certificate is written as
// ca/ca.cer and the shared user's key container is written under keys.
class Wrapper : public mgtest::MProTest {
 protected:
  void SetUp() override {
    MProTest::SetUp();
    // The ca folder is created first so that WriteFile has a folder to write the certificate into.
    plat::ForceDirectories(Dir(u"ca"));
    kittest::WriteFile(Dir(u"ca") + plat::kPathDelimiter + u"ca.cer", SharedPki().ca.der);
    mgtest::WriteKeyContainer(Dir(u"keys"), SharedPki().user);
  }
  // True when another thread can take the wrapper's write lock within two seconds.
  static bool WriterGetsThrough(magnacsp::TMProDLL& wrapper) {
    // SetUserParams is given the wrapper's own parameters, so nothing changes; the call is made
    // only to take the write lock, and it blocks while any read lock is still held. The future
    // from std::async waits for its task when destroyed, so a writer that never gets through keeps
    // the test waiting at the return.
    auto done = std::async(std::launch::async, [&] { wrapper.SetUserParams(wrapper.GetParams()); });
    return done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  }
};

TEST_F(Wrapper, TwoThreadsOnAFreshWrapperInitialiseOnce) {
  magnacsp::TMProDLL wrapper(DiskParams());
  std::atomic<int> ready{0};
  // Both codes start at -5 so that a thread that never writes its code leaves a non-zero value
  // behind and fails the checks.
  int32_t codes[2] = {-5, -5};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until both have arrived, so the two
      // InitializeThreadData calls start as close together as possible.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      wrapper.InitializeThreadData(codes[i]);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  EXPECT_TRUE(wrapper.IsInitialized());
  // A single PKCS7Init, SetPKCS7Flags and flag call shows that only one thread ran the set-up; the
  // other waited on the init lock and then found the wrapper initialised.
  EXPECT_EQ(Calls("PKCS7Init"), 1);
  EXPECT_EQ(Calls("SetPKCS7Flags"), 1);
  EXPECT_EQ(Calls("SetCertificateVerifyFlags 0x80000000"), 1);
  // The wrapper's log lines start with its identity in brackets followed by a blank.
  const std::string id = "[" + std::to_string(wrapper.Identity()) + "] ";
  EXPECT_TRUE(LogHas(id + "InitializeThreadData - FPKCS7Init OK"));
  EXPECT_TRUE(LogHas(id + "Try FInitCritSect.Enter. InitializeThreadData"));
  EXPECT_TRUE(LogHas(id + "FInitCritSect.Leave. InitializeThreadData"));
}

TEST_F(Wrapper, AlgorithmsAreSetAndAFailureIsRetriedWithoutASecondInit) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  // An unknown digest name makes initialisation fail with code 108 after the context has been
  // opened.
  params.DigestAlg = u"NO-SUCH-DIGEST";
  magnacsp::TMProDLL wrapper(params);
  int32_t code = 0;
  EXPECT_FALSE(wrapper.InitializeThreadData(code));
  EXPECT_EQ(code, 108);
  EXPECT_FALSE(wrapper.IsInitialized());
  // The retry sets the digest a second time but opens no second context.
  EXPECT_FALSE(wrapper.InitializeThreadData(code));
  EXPECT_EQ(Calls("PKCS7Init"), 1);  // the context opened once is kept for the retry
  EXPECT_EQ(Calls("SetDigestAlgorithm"), 2);
}

TEST_F(Wrapper, DestroyCallsPKCS7FinalOnlyAfterAnOperation) {
  { magnacsp::TMProDLL idle(DiskParams()); }
  EXPECT_EQ(Calls("PKCS7Final"), 0);
  {
    magnacsp::TMProDLL used(DiskParams());
    int32_t code = 0;
    ASSERT_TRUE(used.InitializeThreadData(code));
  }
  EXPECT_EQ(Calls("PKCS7Final"), 1);
  for (const std::string& line : Trace()) EXPECT_EQ(line.find("-> 161"), std::string::npos) << line;
}

TEST_F(Wrapper, ParametersAndTheSelfCertificate) {
  magnacsp::TMProDLL wrapper(DiskParams());
  magnacsp::TMProSecKeysParams other = DiskParams();
  other.IniSecDir = u"elsewhere";
  other.CheckKeyTimeOut = true;
  other.TokenID = "12ab";
  // SetUserParams takes CheckKeyTimeOut and TokenID from the new record but leaves IniSecDir at
  // its earlier value.
  wrapper.SetUserParams(other);
  EXPECT_EQ(wrapper.GetParams().IniSecDir, Dir(u"keys"));
  EXPECT_TRUE(wrapper.GetParams().CheckKeyTimeOut);
  EXPECT_EQ(wrapper.GetParams().TokenID, "12ab");
  EXPECT_TRUE(wrapper.IsUIDTypeSN());

  const void* buf = nullptr;
  int32_t len = -1;
  // With no certificate loaded, the lock fails, reports a length of 0 and leaves no lock behind,
  // so the writer that follows still gets through.
  EXPECT_FALSE(wrapper.LockSelfCertificate(buf, len));
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(WriterGetsThrough(wrapper));

  const std::string& der = SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);
  std::vector<uint8_t> copy;
  // The copy must match the loaded DER byte for byte and must release its lock, as the next writer
  // check shows.
  ASSERT_TRUE(wrapper.CopySelfCertificate(copy));
  EXPECT_EQ(std::string(copy.begin(), copy.end()), der);
  EXPECT_TRUE(WriterGetsThrough(wrapper));
  std::u16string uid;
  EXPECT_EQ(wrapper.GetCurrentUID(uid), 0);
  EXPECT_EQ(uid, u"0A1B");
}

TEST_F(Wrapper, GateLoadsOnceAndAFailedLoadHoldsNoLock) {
  magnacsp::TMProDLL wrapper(DiskParams());
  const std::string& der = SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);

  // The injected fault makes AddCAs answer 107; the gate passes that code on, builds no public
  // cache and keeps no lock.
  Inject("AddCAs code=107\n");
  int32_t code = 0;
  EXPECT_FALSE(wrapper.LockCryptoOperations(false, false, code, magnacsp::NowDateTime() + 1));
  EXPECT_EQ(code, 107);
  EXPECT_FALSE(wrapper.PubCacheExists());
  EXPECT_TRUE(WriterGetsThrough(wrapper));

  Inject("");
  // The log is cleared so that the following LogHas checks only see lines from this call.
  mgtest::ClearLog();
  ASSERT_TRUE(wrapper.LockCryptoOperations(true, false, code, magnacsp::NowDateTime() + 1)) << code;
  wrapper.UnLockCryptoOperations();
  EXPECT_TRUE(wrapper.SecCacheExists());
  EXPECT_TRUE(wrapper.PubCacheExists());
  const std::string id = "[" + std::to_string(wrapper.Identity()) + "] ";
  // The expected order: a read is tried, the write lock is taken to load the caches, the load
  // reports 0, and the read lock is then taken again after loading.
  EXPECT_TRUE(LogHas(id + "Try MesproCache.BeginRead. LockCryptoOperations"));
  EXPECT_TRUE(LogHas(id + "MesproCache.BeginWrite. LoadCryptoDataInCache"));
  EXPECT_TRUE(LogHas(id + "LoadCryptoDataInCache. Result=0"));
  EXPECT_TRUE(LogHas(id + "MesproCache.BeginRead. LockCryptoOperations after LoadCryptoDataInCache"));
  // The EndRead line carries no identity prefix, so it is matched without one.
  EXPECT_TRUE(LogHas("MesproCache.EndRead. UnLockCryptoOperations"));  // without the wrapper's number
  EXPECT_TRUE(WriterGetsThrough(wrapper));

  ClearTrace();
  // Once both caches exist, a second pass through the gate loads neither private keys nor CAs.
  ASSERT_TRUE(wrapper.LockCryptoOperations(true, false, code, magnacsp::NowDateTime() + 1));
  wrapper.UnLockCryptoOperations();
  EXPECT_EQ(Calls("AddPSEPrivateKeys"), 0);
  EXPECT_EQ(Calls("AddCAs"), 0);
}

TEST_F(Wrapper, CheckedUIDAndSecKeyPath) {
  magnacsp::TMProDLL wrapper(DiskParams());
  const std::string& der = SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);
  char16_t small[4] = {u'x', 0};
  // "0A1B" needs five characters including the terminator; a four-character buffer gets the error
  // and its old text "x" stays as it was.
  EXPECT_EQ(wrapper.GetCheckedUID(0, small, 4), magnacsp::kErrUIDTooLong);  // "0A1B" needs 5
  EXPECT_EQ(std::u16string(small), u"x");
  EXPECT_EQ(wrapper.GetCheckedUID(0, nullptr, 0), magnacsp::kErrUIDTooLong);
  char16_t fits[5];
  EXPECT_EQ(wrapper.GetCheckedUID(0, fits, 5), 0);
  EXPECT_EQ(std::u16string(fits), u"0A1B");

  std::string path;
  // The key path is found within the deadline and must point at the user's key file.
  ASSERT_EQ(wrapper.GetSecKeyPath(magnacsp::NowDateTime() + 1, path), 0);
  EXPECT_NE(path.find("user.key"), std::string::npos) << path;

  // Another certificate's key is not at the location.
  magnacsp::TMProDLL empty(DiskParams());
  const std::string& other = SharedPki().cyrillic.der;
  // The keys folder holds only the user's key, so a wrapper holding the cyrillic certificate finds
  // no private key for it, and only the user's DER matches.
  ASSERT_EQ(empty.LoadSelfCertificate(other.data(), static_cast<int32_t>(other.size())), 0);
  EXPECT_EQ(empty.GetCheckedUID(0, fits, 5), magnacsp::kErrNoPrivateKey);
  EXPECT_EQ(empty.CertificateBufAndPSePrivateKeysMatch(other.data(), static_cast<int32_t>(other.size())),
            magnacsp::kErrKeyMismatch);
  EXPECT_EQ(empty.CertificateBufAndPSePrivateKeysMatch(der.data(), static_cast<int32_t>(der.size())), 0);
}

}  // namespace

namespace {

class WrapperParams : public mgtest::MProTest {};

// New parameters wait for the operations that run on the old ones.
TEST_F(WrapperParams, SetParamsWaitsForRunningOperations) {
  // WrapperParams adds no SetUp, so this test creates the ca folder itself before opening the
  // gate.
  plat::ForceDirectories(Dir(u"ca"));
  magnacsp::TMProDLL wrapper(DiskParams());
  int32_t code = 0;
  ASSERT_TRUE(wrapper.LockCryptoOperations(false, false, code, magnacsp::NowDateTime() + 1)) << code;
  magnacsp::TMProSecKeysParams next = DiskParams();
  next.PubDir = u"next";
  auto done = std::async(std::launch::async, [&] { wrapper.SetParams(next); });
  // While the read lock from LockCryptoOperations is held, SetParams must still be waiting after
  // 300 ms and the old PubDir must still be in place.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(wrapper.GetParams().PubDir, u"");
  wrapper.UnLockCryptoOperations();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(wrapper.GetParams().PubDir, u"next");
}

}  // namespace

namespace {

class WrapperDetail : public mgtest::MProTest {};

TEST_F(WrapperDetail, DetailErrorFileAndThreadFlag) {
  magnacsp::TMProDLL wrapper(DiskParams());
  EXPECT_EQ(wrapper.ImportNeedThreadFlag(true), 0);
  EXPECT_TRUE(wrapper.NeedThreadFlag());
  ClearTrace();
  // An empty file name makes no PrintDetailErrors call at all; a real path makes one call and
  // writes two log lines.
  wrapper.PrintDetailErrors(u"");
  EXPECT_EQ(Calls("PrintDetailErrors"), 0);
  const std::u16string file = Dir(u"detail.txt");
  wrapper.PrintDetailErrors(file);
  EXPECT_EQ(Calls("PrintDetailErrors"), 1);
  EXPECT_TRUE(mgtest::LogHas("PrintDetailErrors to " + kittest::U8(file)));
  EXPECT_TRUE(mgtest::LogHas("PrintDetailErrors OK"));
  std::u16string text = u"x";
  // The text is set to "x" first so that the check proves GetLastErrorMessage really cleared it.
  wrapper.GetLastErrorMessage(text);
  EXPECT_EQ(text, u"");
}

}  // namespace
