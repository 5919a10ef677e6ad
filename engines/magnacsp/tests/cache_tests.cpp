// The crypto-data cache with an injected clock: the timeout rule, expiry on a token, the CA folder
// without CA files, the key file path, ClearCash, and certificates and UIDs.
#include <atomic>
#include <thread>

#include "magnacsp_fixture.h"

namespace {

using mgtest::SharedPki;

// The clock the wrappers read: a fixed local time that the tests move on.
plat::DateTime gNow{2026, 6, 1, 12, 0, 0, 0, 1};
// Every wrapper that reads the time through the hooks gets gNow, so time moves only when a test
// calls Advance or SetUp resets it.
plat::DateTime ClockNow() { return gNow; }
// Only the third hook is set; the others stay null. SetUp installs it and TearDown removes it
// before the base teardown runs.
const plat::ClockHooks kClock{nullptr, nullptr, ClockNow, nullptr};

// Before each test the fixture writes one CA certificate to the ca folder and the user's key
// container to keys, resets the clock to 12:00 and hooks it in.
class Cache : public mgtest::MProTest {
 protected:
  void SetUp() override {
    MProTest::SetUp();
    // Advance changes the shared global, so without this reset a test would start at the time the
    // previous test left.
    gNow = plat::DateTime{2026, 6, 1, 12, 0, 0, 0, 1};
    plat::SetClockHooks(&kClock);
    plat::ForceDirectories(Dir(u"ca"));
    kittest::WriteFile(Dir(u"ca") + plat::kPathDelimiter + u"ca.cer", SharedPki().ca.der);
    mgtest::WriteKeyContainer(Dir(u"keys"), SharedPki().user);
  }
  void TearDown() override {
    plat::SetClockHooks(nullptr);
    MProTest::TearDown();
  }
  // Minutes carry into hours and the day is never carried. For example, from 12:55 Advance(10)
  // gives minute 65, which becomes hour 13, minute 5.
  static void Advance(int minutes) {
    gNow.minute += minutes;
    gNow.hour += gNow.minute / 60;
    gNow.minute %= 60;
  }
  // Dates are day counts, so n minutes add n/1440 of a day. At 12:00, Minutes(10) is the instant
  // 12:10.
  static double Minutes(int n) { return magnacsp::NowDateTime() + n / 1440.0; }
  // The default certificate is the user whose key SetUp put in keys, so an operation that needs
  // the key can find it.
  void LoadSelf(magnacsp::TMProDLL& wrapper, const mptest::Cert& cert = SharedPki().user) {
    ASSERT_EQ(wrapper.LoadSelfCertificate(cert.der.data(), static_cast<int32_t>(cert.der.size())), 0);
  }
  // One operation that needs the key; its code.
  static int32_t Operate(magnacsp::TMProDLL& wrapper, bool needSec, double timeout) {
    int32_t code = 0;
    // With needSec the lock also asks for the private key. A failed lock leaves its reason in code
    // and must not be unlocked; a successful one is paired with the unlock below.
    if (!wrapper.LockCryptoOperations(needSec, false, code, timeout)) return code;
    wrapper.UnLockCryptoOperations();
    return 0;
  }
  // A token of the stand-in at PKCS11 slot 0, with the user's key in its container KEYS.
  magnacsp::TMProSecKeysParams TokenParams() {
    // The token folder holds one file per token property and a store folder for its containers.
    const std::u16string token = Dir(u"tokens") + plat::kPathDelimiter + u"t0" + plat::kPathDelimiter;
    plat::ForceDirectories(token);
    // The location that ExpiredTokenKeyIsLoggedOutOnceAndReloaded expects begins with this text,
    // followed by the container name.
    kittest::WriteFile(token + u"path", "PKCS110:\\JCPKCS11\\");
    kittest::WriteFile(token + u"serial", "00AB12");
    kittest::WriteFile(token + u"reader", "Token Reader 0");
    // This is the same PIN that Pin below supplies when asked.
    kittest::WriteFile(token + u"pin", "1234");
    mgtest::WriteKeyContainer(token + u"store" + plat::kPathDelimiter + u"KEYS", SharedPki().user, "", true);
    magnacsp::TMProSecKeysParams params = DiskParams();
    // The container KEYS is named under the token prefix, so the wrapper must find a slot for that
    // prefix before it can load the key.
    params.IniSecDir = u"PKCS11:\\JCPKCS11\\KEYS";
    params.TokenPrefix = u"PKCS11:\\JCPKCS11";
    return params;
  }
  // Writes the four characters and a terminator, so it needs room for five units; with less room
  // it returns 0 and writes nothing.
  static eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
    if (size < 5) return 0;
    std::u16string(u"1234").copy(buffer, 4);
    buffer[4] = 0;
    return 1;
  }
};

// Each row loads with a timeout 10 minutes ahead, moves the clock, and operates again. For
// example, "expired" moves 11 minutes, past the 10, so the key loads twice, while "within the
// timeout" moves 5 and loads once. The clock is not reset between rows, but each timeout is taken
// from the moved clock, so only the advance matters.
TEST_F(Cache, TimeoutRuleTable) {
  struct Row {
    const char* name;
    bool checkTimeOut, hardwareDigest;
    int advance;  // minutes after a load with a 10-minute timeout
    int keyLoads;
  } rows[] = {
      {"timeout off", false, false, 60, 1},
      {"within the timeout", true, false, 5, 1},
      {"expired", true, false, 11, 2},
      {"hardware digest never expires", true, true, 60, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row builds a new wrapper; clearing the trace makes Calls count only this row's library
    // calls.
    ClearTrace();
    magnacsp::TMProSecKeysParams params = DiskParams();
    params.CheckKeyTimeOut = row.checkTimeOut;
    params.UseHardwareDigest = row.hardwareDigest;
    magnacsp::TMProDLL wrapper(params);
    LoadSelf(wrapper);
    ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
    Advance(row.advance);
    ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
    EXPECT_EQ(Calls("AddPSEPrivateKeys"), row.keyLoads);
    EXPECT_EQ(Calls("AddCAs"), 1);       // the public part is loaded once
    EXPECT_EQ(Calls("LogoutToken"), 0);  // keys on disk are not logged out
  }
}

// The key loads at 12:00 with a timeout of 12:10. At 12:11 the next operation finds it expired,
// logs the token out once and reloads only the private key, while the CAs and CRLs stay loaded.
TEST_F(Cache, ExpiredTokenKeyIsLoggedOutOnceAndReloaded) {
  magnacsp::TMProSecKeysParams params = TokenParams();
  params.CheckKeyTimeOut = true;
  magnacsp::TMProDLL wrapper(params);
  // The callback is installed before the first operation, so any password request during it gets
  // the token's PIN.
  magnacsp::SetInternalPasswordCallback(nullptr, Pin);
  LoadSelf(wrapper);
  ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
  EXPECT_EQ(wrapper.GetSecKeyLocation(), u"PKCS110:\\JCPKCS11\\KEYS");
  EXPECT_EQ(wrapper.GetParams().ReaderName, "Token Reader 0");
  // The reader name and slot 0 come from the token's files written in TokenParams.
  EXPECT_EQ(wrapper.GetParams().TokenSlot, 0);
  // The counts below then cover only the reload after expiry.
  ClearTrace();
  Advance(11);
  ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
  EXPECT_EQ(Calls("LogoutToken"), 1);
  EXPECT_EQ(Calls("AddPSEPrivateKeys"), 1);
  EXPECT_EQ(Calls("AddCAs"), 0);
  EXPECT_EQ(Calls("AddCRLs"), 0);
  // 12:10:00 is the 12:00 load plus the 10-minute timeout.
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(wrapper.Identity()) +
                             "] GetCryptodataFromCache. Timeout SKeyTimeOut=12:10:00 is finised"));
}

// A CA folder with no files still counts as a public load: AddCAs runs once and the public cache
// is marked as loaded.
TEST_F(Cache, CAFolderWithoutCAFilesStillLoads) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.CADir = Dir(u"empty-ca");
  plat::ForceDirectories(params.CADir);
  magnacsp::TMProDLL wrapper(params);
  LoadSelf(wrapper);
  EXPECT_EQ(Operate(wrapper, true, Minutes(10)), 0);
  EXPECT_EQ(Calls("AddCAs"), 1);
  EXPECT_TRUE(wrapper.PubCacheExists());
}

// The first wrapper fails with kErrNoPrivateKey and leaves neither cache part marked as loaded.
// The second fails earlier, with kErrNoTokenSlot, and logs the prefix.
TEST_F(Cache, NoMatchingKeyAndNoSlot) {
  magnacsp::TMProDLL wrapper(DiskParams());
  LoadSelf(wrapper, SharedPki().cyrillic);  // its key is not in the folder
  EXPECT_EQ(Operate(wrapper, true, Minutes(10)), magnacsp::kErrNoPrivateKey);
  EXPECT_FALSE(wrapper.PubCacheExists());
  EXPECT_FALSE(wrapper.SecCacheExists());

  magnacsp::TMProSecKeysParams params = DiskParams();
  // No token files are written in this test, so this prefix matches no slot.
  params.IniSecDir = u"PKCS11:\\RTPKCS11ECP";
  params.TokenPrefix = u"PKCS11:\\RTPKCS11ECP";
  magnacsp::TMProDLL rutoken(params);
  LoadSelf(rutoken);
  EXPECT_EQ(Operate(rutoken, true, Minutes(10)), magnacsp::kErrNoTokenSlot);
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(rutoken.Identity()) +
                             "] No token slot found for PKCS11:\\RTPKCS11ECP"));
}

// With UseRealSecKey, the path is RealSecKey converted to ANSI, and the empty trace shows that no
// library call was made to get it.
TEST_F(Cache, KeyFilePathWithoutALibraryCall) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.UseRealSecKey = true;
  params.RealSecKey = Dir(u"keys") + plat::kPathDelimiter + u"user.key";
  magnacsp::TMProDLL wrapper(params);
  ClearTrace();
  std::string path;
  ASSERT_EQ(wrapper.GetSecKeyPath(Minutes(10), path), 0);
  EXPECT_EQ(path, plat::Utf16ToAnsi(params.RealSecKey));
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Cache, KeyFileLoadsThroughItsFolder) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.UseRealSecKey = true;
  // A key file lies in a folder of its container's folder.
  params.IniSecDir = Dir(u"keys") + plat::kPathDelimiter + u"sub" + plat::kPathDelimiter + u"user.key";
  // IniSecDir names the key file itself, but the container is written to its folder, sub. The load
  // goes through AddPSEPrivateKeyEx, and the location reported is IniSecDir unchanged.
  mgtest::WriteKeyContainer(Dir(u"keys") + plat::kPathDelimiter + u"sub", SharedPki().user);
  magnacsp::TMProDLL wrapper(params);
  LoadSelf(wrapper);
  ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
  EXPECT_EQ(Calls("AddPSEPrivateKeyEx"), 1);
  EXPECT_EQ(wrapper.GetSecKeyLocation(), params.IniSecDir);
}

TEST_F(Cache, ClearCashMakesEveryWrapperLoadItsCAsAgain) {
  magnacsp::TMProDLL first(DiskParams());
  magnacsp::TMProDLL second(DiskParams());
  LoadSelf(first);
  LoadSelf(second);
  // first loads only the public part (needSec false), while second also loads its key.
  ASSERT_EQ(Operate(first, false, Minutes(10)), 0);
  ASSERT_EQ(Operate(second, true, Minutes(10)), 0);
  ClearTrace();
  first.ClearEngineCash();  // only the public part loaded: the flag stays, the library's CAs go
  EXPECT_EQ(Calls("ClearCAs"), 1);
  EXPECT_TRUE(first.PubCacheExists());
  ASSERT_EQ(Operate(first, false, Minutes(10)), 0);
  // second now asks for a timeout 20 minutes ahead. The clock is frozen, so the KeyTimeOut check
  // below compares two reads of the same gNow.
  ASSERT_EQ(Operate(second, true, Minutes(20)), 0);
  // Clearing removed the library's CAs for both wrappers, so each one loads them again.
  EXPECT_EQ(Calls("AddCAs"), 2);
  // The load the key's operation runs loads the key again, still valid as it was, with the new time-out.
  EXPECT_EQ(Calls("AddPSEPrivateKeys"), 1);
  EXPECT_DOUBLE_EQ(second.KeyTimeOut(), Minutes(20));

  ClearTrace();
  second.ClearEngineCash();  // the key was loaded: everything is reset and loaded again
  EXPECT_FALSE(second.SecCacheExists());
  ASSERT_EQ(Operate(second, true, Minutes(10)), 0);
  EXPECT_EQ(Calls("AddPSEPrivateKeys"), 1);
  EXPECT_EQ(Calls("AddCAs"), 1);
}

TEST_F(Cache, CyrillicCommonNameAsUID) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.UIDType = u"CN";
  params.PubDir = Dir(u"pub");
  plat::ForceDirectories(params.PubDir);
  kittest::WriteFile(params.PubDir + plat::kPathDelimiter + u"user.cer", SharedPki().user.pem);
  magnacsp::TMProDLL wrapper(params);
  LoadSelf(wrapper, SharedPki().cyrillic);
  std::u16string uid;
  ASSERT_EQ(wrapper.GetCurrentUID(uid), 0);
  EXPECT_EQ(uid, u"Иванов Иван");
  std::vector<uint8_t> cert;
  ASSERT_EQ(wrapper.GetCertificateByUID(Minutes(10), u"Иванов Иван", cert), 0);
  EXPECT_EQ(std::string(cert.begin(), cert.end()), SharedPki().cyrillic.der);
  ASSERT_EQ(wrapper.GetCertificateByUID(Minutes(10), u"0c01", cert), 0);  // by its serial
  // The public folder was loaded: its PEM certificate is found by common name.
  ASSERT_EQ(wrapper.GetCertificateByUID(Minutes(10), u"Test User", cert), 0);
  EXPECT_EQ(std::string(cert.begin(), cert.end()), SharedPki().user.pem);
  // An unknown name gives kErrRecipientNotFound and leaves cert empty.
  EXPECT_EQ(wrapper.GetCertificateByUID(Minutes(10), u"Nobody", cert), magnacsp::kErrRecipientNotFound);
  EXPECT_TRUE(cert.empty());
  // The removal drops the certificate from the cache, so the same lookup now fails.
  wrapper.RemoveCertificate(u"Test User");
  EXPECT_EQ(wrapper.GetCertificateByUID(Minutes(10), u"Test User", cert), magnacsp::kErrRecipientNotFound);
}

TEST_F(Cache, SelfCertificateReloadAndCAs) {
  magnacsp::TMProDLL wrapper(DiskParams());
  LoadSelf(wrapper);
  ASSERT_EQ(Operate(wrapper, true, Minutes(10)), 0);
  LoadSelf(wrapper);  // the same certificate keeps the loaded context
  EXPECT_TRUE(wrapper.SecCacheExists());
  LoadSelf(wrapper, SharedPki().cyrillic);  // another one empties it
  EXPECT_FALSE(wrapper.SecCacheExists());
  EXPECT_FALSE(wrapper.PubCacheExists());

  ClearTrace();
  const std::string& ca = SharedPki().ca.der;
  EXPECT_EQ(wrapper.LoadCACertificate(ca.data(), static_cast<int32_t>(ca.size())), 0);
  EXPECT_EQ(wrapper.LoadCACertificate(ca.data(), static_cast<int32_t>(ca.size())), 0);
  EXPECT_EQ(Calls("AddCAFromBuffer"), 1);  // known by its serial the second time
  // The CA's serial is the key it is stored under in CertStoreCA.
  EXPECT_TRUE(wrapper.CertStoreCA.IsCertificateExists(u"01"));
  // Four bytes that are not a certificate are refused with a nonzero code.
  EXPECT_NE(wrapper.LoadCACertificate("junk", 4), 0);

  // Starting at true shows that the call below wrote false.
  bool compatible = true;
  // This gives code 0 and false even though x names no certificate.
  EXPECT_EQ(wrapper.CheckSignAlgCompatible(Minutes(10), u"OpenSSL", u"x", compatible), 0);
  EXPECT_FALSE(compatible);
  magnacsp::TMProDLL other(DiskParams());
  LoadSelf(other);
  // 0A1B is the user's own serial, so the own certificate is compared with itself.
  EXPECT_EQ(other.CheckSignAlgCompatible(Minutes(10), u"M-Pro v2.x", u"0A1B", compatible), 0);
  EXPECT_TRUE(compatible);  // the same algorithm on both sides
  EXPECT_EQ(other.CheckSignAlgCompatible(Minutes(10), u"Ms Crypto API 2.0", u"0A1B", compatible), 0);
  EXPECT_FALSE(compatible);
  EXPECT_EQ(other.CheckSignAlgCompatible(Minutes(10), u"ARD Token GOST", u"0A1B", compatible), 0);
  EXPECT_TRUE(compatible);
  // An unknown UID under one of the compared engine names is reported as not found.
  EXPECT_EQ(other.CheckSignAlgCompatible(Minutes(10), u"M-Pro v2.x", u"FFFF", compatible),
            magnacsp::kErrRecipientNotFound);

  // The list is issued by the test CA and revokes nothing, so the issuer name read back contains
  // the CA's common name. A missing file gives kErrCRLIssuer.
  kittest::WriteFile(Dir(u"x.crl"), mptest::MakeCrlPem(SharedPki().ca, {}));
  std::u16string issuer;
  EXPECT_EQ(wrapper.GetCRLIssuerName(Dir(u"x.crl"), issuer), 0);
  EXPECT_NE(issuer.find(u"Test CA"), std::u16string::npos);
  EXPECT_EQ(wrapper.GetCRLIssuerName(Dir(u"none.crl"), issuer), magnacsp::kErrCRLIssuer);
}

}  // namespace

namespace {

// This fixture installs no clock hooks, so the test writes its own folders. Its timeouts are
// NowDateTime() + 1, a day ahead, so no key expires during the run.
class CacheThreads : public mgtest::MProTest {};

// Operations on four threads while another clears the cache: every operation succeeds, nothing waits
// for ever, and the public folder is loaded into the store once per load of the context.
TEST_F(CacheThreads, OperationsRaceWithClearCash) {
  plat::ForceDirectories(Dir(u"ca"));
  kittest::WriteFile(Dir(u"ca") + plat::kPathDelimiter + u"ca.cer", SharedPki().ca.der);
  mgtest::WriteKeyContainer(Dir(u"keys"), SharedPki().user);
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.PubDir = Dir(u"pub");
  plat::ForceDirectories(params.PubDir);
  kittest::WriteFile(params.PubDir + plat::kPathDelimiter + u"other.pem", SharedPki().cyrillic.pem);
  magnacsp::TMProDLL wrapper(params);
  const std::string& der = SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads run 25 rounds each. The second lock flag alternates with round + t, so each value
  // is used in turn.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        int32_t code = 0;
        // A failed lock is counted and skipped, so the loop never unlocks a lock it did not take.
        if (!wrapper.LockCryptoOperations(true, (round + t) % 2 == 0, code, magnacsp::NowDateTime() + 1)) {
          ++failures;
          continue;
        }
        std::u16string uid;
        if (wrapper.GetCurrentUID(uid) != 0 || uid != u"0A1B") ++failures;
        wrapper.UnLockCryptoOperations();
        std::vector<uint8_t> cert;
        // 0C01 is the serial of the certificate in the public folder. The lookup runs outside the
        // lock, after a clear may have emptied the cache, so it succeeds only if the folder is
        // loaded again.
        if (wrapper.GetCertificateByUID(magnacsp::NowDateTime() + 1, u"0C01", cert) != 0) ++failures;
      }
    });
  // The clearer clears every 3 ms until stop, so clears land between every kind of step.
  std::thread clearer([&] {
    while (!stop) {
      wrapper.ClearEngineCash();
      plat::SleepMs(3);
    }
  });
  for (std::thread& t : threads) t.join();
  // stop is set only after all workers have joined, so the clears run through every round.
  stop = true;
  clearer.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
