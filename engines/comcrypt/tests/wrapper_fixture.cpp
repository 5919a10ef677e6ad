/*
 * Test support for the comcrypt wrapper: a debug-log capture and a settable clock, each backed by
 * file-level state behind its own mutex, plus helpers that build users with keys on disk.
 * LogCapture and TestClock install their hooks in the constructor and remove them in the
 * destructor, so each must outlive the calls it observes. MakeUser drives the wrapper through
 * container creation, key generation, private-key writing and signing of the public-key file
 * image. WrapperTest::SetUp builds the clock, then the wrapper, then Alice and Bob, and fills
 * Alice's parameters.
 */
#include "wrapper_fixture.h"

#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"

namespace cctest {

namespace {

std::mutex gLogLock;
std::vector<std::string> gLog;
bool gCapturing = false;

// Reached through the toolkit's debug callback; a null text is stored as an empty line, and lines
// arriving while no capture is active are dropped.
void KIT_STDCALL CaptureLog(const char16_t* text) {
  std::lock_guard<std::mutex> hold(gLogLock);
  if (gCapturing) gLog.push_back(kittest::U8(text ? text : u""));
}

std::mutex gClockLock;
plat::DateTime gNow;
std::vector<uint32_t> gSleeps;

// Gregorian rule: 2000 gets a 29-day February, 1900 does not. m must lie in 1 to 12.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

plat::DateTime ClockNow() {
  std::lock_guard<std::mutex> hold(gClockLock);
  return gNow;
}
void ClockSleep(uint32_t ms) {
  std::lock_guard<std::mutex> hold(gClockLock);
  gSleeps.push_back(ms);
}
// The first slot stays null, sleeps are recorded in gSleeps rather than slept, and both remaining
// slots answer the time held in gNow.
const plat::ClockHooks kHooks = {nullptr, &ClockSleep, &ClockNow, &ClockNow};

}  // namespace

std::string Ansi(const std::u16string& text) { return plat::Utf16ToAnsi(text); }

TCCom3xDll_loader& StandinLoader() {
  // Created on first call and never freed, so one loader serves the whole test program and
  // outlives every wrapper built over it.
  static TCCom3xDll_loader* loader = new TCCom3xDll_loader(kittest::BinDir());
  return *loader;
}

std::unique_ptr<TCCom3xDll_loader> VariantLoader(const std::u16string& name) {
  return std::make_unique<TCCom3xDll_loader>(kittest::BinDir() + u"ccom-variants" + plat::kPathDelimiter +
                                             name);
}

LogCapture::LogCapture() {
  {
    // The log is cleared and capturing switched on before the callback is installed, so only lines
    // written during this capture's lifetime are kept.
    std::lock_guard<std::mutex> hold(gLogLock);
    gLog.clear();
    gCapturing = true;
  }
  fnd::SetCryptDebugCallBackProc(&CaptureLog);
}
LogCapture::~LogCapture() {
  fnd::SetCryptDebugCallBackProc(nullptr);
  std::lock_guard<std::mutex> hold(gLogLock);
  gCapturing = false;
}
// Returns a copy taken under the lock, so Has and HasPrefix scan a snapshot while the toolkit may
// still be writing.
std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> hold(gLogLock);
  return gLog;
}
bool LogCapture::Has(const std::string& line) {
  for (const std::string& l : Lines())
    if (l == line) return true;
  return false;
}
bool LogCapture::HasPrefix(const std::string& prefix) {
  for (const std::string& l : Lines())
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

TestClock::TestClock() {
  // The time is set and old sleeps cleared before the hooks go in, so the toolkit never sees a
  // stale time or earlier sleeps.
  Set(2026, 3, 10, 12, 0, 0);
  {
    std::lock_guard<std::mutex> hold(gClockLock);
    gSleeps.clear();
  }
  plat::SetClockHooks(&kHooks);
}
TestClock::~TestClock() { plat::SetClockHooks(nullptr); }
void TestClock::Set(int year, int month, int day, int hour, int minute, int second) {
  std::lock_guard<std::mutex> hold(gClockLock);
  gNow = plat::DateTime{year, month, day, hour, minute, second, 0, 0};
}
void TestClock::Advance(int seconds) {
  std::lock_guard<std::mutex> hold(gClockLock);
  // Folds the step into seconds of the day, then carries whole days into day, month and year.
  // Example: at 23:00:00, Advance(7200) gives 90000, one day carried with 3600 left, so 01:00:00
  // the next day; on 31 December the carry reaches 1 January of the next year.
  int total = gNow.hour * 3600 + gNow.minute * 60 + gNow.second + seconds;
  while (total >= 86400) {
    total -= 86400;
    if (++gNow.day > DaysInMonth(gNow.year, gNow.month)) {
      gNow.day = 1;
      if (++gNow.month > 12) {
        gNow.month = 1;
        ++gNow.year;
      }
    }
  }
  gNow.hour = total / 3600;
  gNow.minute = total / 60 % 60;
  gNow.second = total % 60;
}
std::vector<uint32_t> TestClock::Sleeps() {
  std::lock_guard<std::mutex> hold(gClockLock);
  return gSleeps;
}

TUserKeys MakeUser(TCCom3x_DLL& w, const std::u16string& folder, const std::string& uid,
                   const std::string& subject) {
  TUserKeys keys;
  keys.UID = uid;
  keys.Subject = subject;
  EXPECT_TRUE(plat::ForceDirectories(folder));
  keys.SKeyFolder = Ansi(plat::IncludeTrailingDelimiter(folder));
  ccom::PSE_CTX* ctx = w.FPSE_CTX_new();
  EXPECT_EQ(w.FPSE_CTX_set_path(ctx, keys.SKeyFolder.c_str(), -1), 1);
  EXPECT_EQ(w.FPSE_CTX_generate(ctx), 1);
  EXPECT_EQ(w.FPSE_CTX_write(ctx), 1);
  ccom::opaque_priv_key_t priv{};
  // Capacity for the public key; the node below copies exactly 65 bytes of it.
  int32_t len = 65;
  EXPECT_EQ(w.FECGOST_generate_key(w.FPSE_CTX_get_pse(ctx), ccom::kParamSet2001, &priv, keys.Pub, &len, 0),
            1);
  EXPECT_EQ(w.WriteSKeyFile("DISK", keys.SKeyFolder, priv, -1, {}, 16), 0);
  TCCom3x_CashNode node;
  node.UID = uid;
  node.Subject = subject;
  node.GostType = 1;
  node.PKeysSize = 65;
  std::memcpy(node.PKeysBody, keys.Pub, 65);
  uint8_t image[kMaxKeyFileSize];
  int32_t size = kMaxKeyFileSize;
  // The node is encoded before it has a signature, and that image is what gets signed.
  EXPECT_EQ(NodeToKeyBuffer(node, image, size), 0);
  int32_t sigLen = 64;
  EXPECT_EQ(w.GetPureSign2001({}, ctx, priv, image, size, node.Signature, sigLen), 0);
  node.SignSize = sigLen;
  // NodeToKeyBuffer cut size to the unsigned image's length, so it is restored to full capacity
  // before the signed node is encoded into the public-key file.
  size = kMaxKeyFileSize;
  EXPECT_EQ(GetPKeyBufferByNode(node, image, size), 0);
  keys.PublicFile.assign(image, image + size);
  w.FPSE_CTX_free(ctx);
  return keys;
}

void WrapperTest::SetUp() {
  // The clock comes first so the wrapper and key generation run against the fixed time and
  // recorded sleeps.
  clock_ = std::make_unique<TestClock>();
  w_ = std::make_unique<TCCom3x_DLL>(&StandinLoader());
  ASSERT_TRUE(w_->IsLibraryLoaded());
  ASSERT_TRUE(w_->IsAllFunctionInited());
  // Alice's subject spans two lines separated by CR LF.
  alice_ = MakeUser(*w_, dir_ / u"alice", "Alice", "CN=Alice\r\nO=Bank");
  bob_ = MakeUser(*w_, dir_ / u"bob", "Bob", "CN=Bob");
  ASSERT_TRUE(plat::ForceDirectories(dir_ / u"abonents"));
  const std::string alicePub(alice_.PublicFile.begin(), alice_.PublicFile.end());
  const std::string bobPub(bob_.PublicFile.begin(), bob_.PublicFile.end());
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"alice.pub", alicePub));
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"abonents/bob.pub", bobPub));
  up_.UserPKey = Ansi(dir_ / u"alice.pub");
  up_.UserSKey = alice_.SKeyFolder;
  up_.AbonentDir = Ansi(plat::IncludeTrailingDelimiter(dir_ / u"abonents"));
  up_.KeyDevice = "DISK";
  up_.LRK_TO = 60;
  up_.LOK_TO = 60;
}

// Releases the wrapper before the clock hooks are removed and the temporary folder goes.
void WrapperTest::TearDown() { w_.reset(); }

TCCom3x_UserParam WrapperTest::BobParams() {
  const std::string bobPub(bob_.PublicFile.begin(), bob_.PublicFile.end());
  const std::string alicePub(alice_.PublicFile.begin(), alice_.PublicFile.end());
  EXPECT_TRUE(kittest::WriteFile(dir_ / u"bob.pub", bobPub));
  EXPECT_TRUE(plat::ForceDirectories(dir_ / u"bob-abonents"));
  EXPECT_TRUE(kittest::WriteFile(dir_ / u"bob-abonents/alice.pub", alicePub));
  // Starts from Alice's parameters so device and timeouts match, then points the keys at Bob's and
  // the correspondents folder at one holding Alice's key.
  TCCom3x_UserParam up = up_;
  up.UserPKey = Ansi(dir_ / u"bob.pub");
  up.UserSKey = bob_.SKeyFolder;
  up.AbonentDir = Ansi(plat::IncludeTrailingDelimiter(dir_ / u"bob-abonents"));
  return up;
}

}  // namespace cctest
