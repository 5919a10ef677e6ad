// A wrapper over the real libcrypto with its folders in a temporary folder, the standard test PKI, and
// a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kittest.h"
#include "openssl_dll.h"
#include "platform.h"
#include "test_pki.h"

namespace opentls::test {

// While one exists, the platform clock hooks read a single static DateTime. Every TTestClock
// therefore shares one time, and the engine sees only the time the test sets.
class TTestClock {
 public:
  TTestClock() {
    Now() = {2024, 5, 14, 12, 0, 0, 0, 2};
    // The hooks are static, so the pointer handed to SetClockHooks stays valid after the
    // constructor returns. Only the two read slots are filled.
    static const plat::ClockHooks hooks{nullptr, nullptr, &Read, &Read};
    plat::SetClockHooks(&hooks);
  }
  // Clearing the hooks gives later tests the platform's own clock again.
  ~TTestClock() { plat::SetClockHooks(nullptr); }
  // Moves only the time of day and wraps at 24 h without touching the date fields. For example,
  // from 12:00:00, Advance(3) gives a total of 43203 s, which is 12:00:03.
  void Advance(int seconds) {
    int total = Now().hour * 3600 + Now().minute * 60 + Now().second + seconds;
    Now().hour = total / 3600 % 24;
    Now().minute = total / 60 % 60;
    Now().second = total % 60;
  }

 private:
  static plat::DateTime& Now() {
    static plat::DateTime now;
    return now;
  }
  static plat::DateTime Read() { return Now(); }
};

// Each test gets fresh folders in its own temporary directory and a fresh wrapper, while the PKI
// is shared by all tests.
class StoreTest : public ::testing::Test {
 protected:
  // Builds the standard certificates and keys once per suite. When the PKI is not ready, SetUp
  // fails every test.
  static void SetUpTestSuite() {
    if (!Pki().Ready()) return;
    Pki().Standard();
  }
  static TTestPki& Pki() { return test::SharedPki(); }
  const TTestPki::TStandard& S() { return Pki().Standard(); }

  void SetUp() override {
    ASSERT_TRUE(Pki().Ready());
    ASSERT_EQ(FWrapper.Status(), 0);
    // Folder parameters end with the path delimiter (see Folder), while file parameters do not.
    for (const char16_t* folder : {u"KEYS", u"ABONENTS", u"CA", u"CRL"})
      ASSERT_TRUE(plat::CreateDir(FDir / folder));
    FParam.SKDir = Folder(u"KEYS");
    FParam.SelfCertFilename = FDir / u"self.cer";
    FParam.AbonentsDirName = Folder(u"ABONENTS");
    FParam.CADirName = Folder(u"CA");
    FParam.CRLDirName = Folder(u"CRL");
    FParam.SVMode = u"2";
    // Starting state: the own certificate, one CA certificate and the user's key under a name that
    // is not its UID.
    Write(u"self.cer", S().User.Pem);
    Write(u"CA/ca.cer", S().Ca.Pem);
    Write(u"KEYS/user.key", S().UserKey->KeyFileText);
  }

  std::u16string Folder(std::u16string_view name) { return FDir / name + plat::kPathDelimiter; }
  std::u16string Path(std::u16string_view relative) { return FDir / relative; }
  void Write(std::u16string_view relative, std::string_view bytes) {
    ASSERT_TRUE(kittest::WriteFile(Path(relative), bytes));
  }
  bool Exists(std::u16string_view relative) { return plat::FileExists(Path(relative)); }
  std::string Read(std::u16string_view relative) { return kittest::ReadFile(Path(relative)); }

  // Member order matters. FDir and FClock are built before FWrapper and destroyed after it, so the
  // wrapper never runs without its folder or the test clock.
  kittest::TempDir FDir;
  TTestClock FClock;
  TOpenSSL_DLL FWrapper;
  TOSSLParam FParam;
};

}  // namespace opentls::test
