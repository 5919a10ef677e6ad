// A wrapper over the toolkit stand-in of this build, with a user made on disk: a key container, its
// private key file and the signed public-key file, plus correspondents with keys of their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ccom3x_dll.h"
#include "kittest.h"
#include "platform.h"

namespace cctest {

using namespace comcrypt;

// The toolkit's loader over the stand-in's default build (one for the test program).
TCCom3xDll_loader& StandinLoader();
// A loader over one of the stand-in's variants (<bin>/ccom-variants/<name>).
std::unique_ptr<TCCom3xDll_loader> VariantLoader(const std::u16string& name);

std::string Ansi(const std::u16string& text);

// The debug lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines();
  bool Has(const std::string& line);
  bool HasPrefix(const std::string& prefix);
};

// Sleeps of the random callback recorded instead of slept; a clock the test sets.
class TestClock {
 public:
  TestClock();
  ~TestClock();
  static void Set(int year, int month, int day, int hour, int minute, int second);
  static void Advance(int seconds);
  static std::vector<uint32_t> Sleeps();
};

// A key pair in a container of its own, and its public-key file image.
struct TUserKeys {
  std::string UID;
  std::string Subject;
  std::string SKeyFolder;  // with "\"
  std::vector<uint8_t> PublicFile;
  uint8_t Pub[65] = {};
};

// Makes a container in Folder (written to disk), a private key in Folder\KEYS\sk000001.sec and the
// public-key file image signed with it.
TUserKeys MakeUser(TCCom3x_DLL& w, const std::u16string& folder, const std::string& uid,
                   const std::string& subject = "CN=Test");

// A wrapper with an own user "Alice" (keys in <tmp>/alice/, public key <tmp>/alice.pub) and a
// correspondents folder <tmp>/abonents/ holding Bob's key (bob.pub), with Bob's own keys in <tmp>/bob/.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Parameters of Bob (his keys, the same correspondents folder with Alice's key in it).
  TCCom3x_UserParam BobParams();

  kittest::TempDir dir_;
  std::unique_ptr<TestClock> clock_;
  std::unique_ptr<TCCom3x_DLL> w_;
  TCCom3x_UserParam up_;
  TUserKeys alice_, bob_;
};

}  // namespace cctest
