// The key-cache expiry rule over an injected clock, the disk-key password prompts and their
// confirmation loop, token IDs from key device names, reader slots and the device list of kind 21.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "capi_keycache.h"

namespace {

using namespace capi;

constexpr int64_t kSec = 1000;

// A cache loaded and last used at t0 with the time-outs 5 (pause) and 60 (age).
TKeyCacheState LoadedAt(int64_t t0, int32_t InLastReq = 5, int32_t InLastLoad = 60) {
  TKeyCacheState s;
  s.SignKeyContainerName = u"box";
  s.LastKeyRequestTime = t0;
  s.LastLoadKeyTime = t0;
  s.PreviousKeyRequestTimeOut = InLastReq;
  s.PreviousLoadKeyTimeOut = InLastLoad;
  return s;
}

TEST(KeyCacheExpiry, ElapsedTimeAgainstTheLimits) {
  const int64_t t0 = 1'000'000;
  const struct {
    int64_t Elapsed;
    int32_t InLastReq, InLastLoad, HardwareDigest;
    bool Expired;
  } cases[] = {
      {3 * kSec, 5, 60, 0, false},                    // two requests 3 s apart share one load
      {7 * kSec, 5, 60, 0, true},                     // a pause of 7 s reloads
      {5 * kSec, 5, 60, 0, false},                    // exactly the limit keeps
      {5 * kSec + 1, 5, 60, 0, true},                 // just over reloads
      {0, 0, 60, 0, true},                            // no pause allowed: always reload
      {0, 5, 0, 0, true},                             // no age allowed: always reload
      {24 * 3600 * kSec + 3 * kSec, 5, 60, 0, true},  // the same time of day a day later
      {24 * 3600 * kSec, 5, 60, 1, false},            // a hardware digest keeps the context
      {0, 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    const TKeyCacheState s = LoadedAt(t0);
    EXPECT_EQ(
        IsKeyCacheExpired(s, u"box", false, c.HardwareDigest, c.InLastReq, c.InLastLoad, t0 + c.Elapsed),
        c.Expired)
        << c.Elapsed << " " << c.InLastReq << "/" << c.InLastLoad << " hw " << c.HardwareDigest;
  }
}

TEST(KeyCacheExpiry, EarlierTimeOutsAndLocationsCount) {
  const int64_t t0 = 5'000;
  // A request with longer limits still honours the limits in force at the last request and load.
  TKeyCacheState s = LoadedAt(t0, 2, 60);
  EXPECT_TRUE(IsKeyCacheExpired(s, u"box", false, 0, 5, 60, t0 + 3 * kSec));
  s = LoadedAt(t0, 5, 2);
  EXPECT_TRUE(IsKeyCacheExpired(s, u"box", false, 0, 5, 60, t0 + 3 * kSec));
  // Another container drops the key even with a hardware digest; a disk key's name does not count.
  s = LoadedAt(t0);
  EXPECT_TRUE(IsKeyCacheExpired(s, u"other", false, 1, 5, 60, t0));
  s.KeysOnDisk = true;
  EXPECT_FALSE(IsKeyCacheExpired(s, u"box1", true, 0, 5, 60, t0 + kSec));
  EXPECT_TRUE(IsKeyCacheExpired(s, u"box", false, 0, 5, 60, t0 + kSec));
}

// A request that comes while the one that loaded the key has not yet finished (its own stamp not yet
// written) finds the key just loaded, whether the cache never served a request or last served one long ago.
TEST(KeyCacheExpiry, LoadCountsAsTheLastUse) {
  const int64_t t0 = 9'000'000;
  const struct {
    const char* Name;
    TKeyCacheState Before;
  } states[] = {{"fresh cache", TKeyCacheState{}}, {"last request an hour ago", LoadedAt(t0 - 3600 * kSec)}};
  const struct {
    int64_t Elapsed;
    int32_t InLastReq, InLastLoad;
    bool Expired;
  } cases[] = {
      {0, 5, 60, false},            // the same moment
      {5 * kSec, 5, 60, false},     // the pause limit counts from the load
      {5 * kSec + 1, 5, 60, true},  // and ends there
      {0, 0, 60, true},             // no caching still reloads
  };
  for (const auto& st : states)
    for (const auto& c : cases) {
      TKeyCacheState s = st.Before;
      s.SignKeyContainerName = u"box";
      NoteKeyLoad(s, c.InLastReq, c.InLastLoad, t0);
      EXPECT_EQ(s.LastLoadKeyTime, t0);
      EXPECT_EQ(s.PreviousLoadKeyTimeOut, c.InLastLoad);
      EXPECT_EQ(IsKeyCacheExpired(s, u"box", false, 0, c.InLastReq, c.InLastLoad, t0 + c.Elapsed), c.Expired)
          << st.Name << ": " << c.Elapsed << " " << c.InLastReq << "/" << c.InLastLoad;
    }
}

TEST(KeyCacheClock, InjectedAndRestored) {
  SetKeyCacheClock([]() -> int64_t { return 42; });
  EXPECT_EQ(KeyCacheNow(), 42);
  SetKeyCacheClock(nullptr);
  const int64_t a = KeyCacheNow();
  EXPECT_GE(KeyCacheNow(), a);
}

// A password source answering from a script; it records the texts it was shown.
struct TScriptedSource {
  std::deque<std::u16string> Answers;  // u"\x1" refuses
  std::vector<std::u16string> Texts;
  std::vector<bool> NewFlags;
  TPasswordSource Source() {
    return [this](std::u16string& Password, std::u16string_view Caption, std::u16string_view Text,
                  bool NewPassword, std::u16string_view Hint) -> int32_t {
      EXPECT_EQ(Caption, u"Пароль");
      EXPECT_EQ(Hint, u"Вы можете использовать системную клавиатуру, но это не рекомендуется...");
      Texts.emplace_back(Text);
      NewFlags.push_back(NewPassword);
      if (Answers.empty() || Answers.front() == u"\x1") return -1;
      Password = Answers.front();
      Answers.pop_front();
      return static_cast<int32_t>(Password.size());
    };
  }
};

TEST(KeyPassword, PromptTexts) {
  const std::u16string_view f = u"C:\\keys", k = u"AB12";
  const struct {
    bool New, Retry, Change;
    std::u16string_view Text;
  } cases[] = {
      {true, true, true,
       u"Пароль и подтвержедение не совпадают. Задайте повторно новый пароль для ключей AB12 (оставьте "
       u"пустым, "
       u"если пароль не нужен)\r\nC:\\keys"},
      {true, true, false,
       u"Пароль и подтвержедение не совпадают. Задайте повторно пароль для новых ключей AB12 (оставьте "
       u"пустым, "
       u"если пароль не нужен)\r\nC:\\keys"},
      {true, false, true,
       u"Задайте новый пароль для ключей AB12 (оставьте пустым, если пароль не нужен)\r\nC:\\keys"},
      {true, false, false,
       u"Задайте пароль для новых ключей AB12 (оставьте пустым, если пароль не нужен)\r\nC:\\keys"},
      {false, true, true, u"Введите старый пароль для ключей AB12\r\nC:\\keys"},
      {false, false, false, u"Введите пароль для ключей AB12\r\nC:\\keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyPasswordText(c.New, c.Retry, c.Change, f, k), c.Text);
  EXPECT_EQ(KeyPasswordConfirmText(true, f, k),
            u"Подтвердите ввод нового пароля для ключей AB12\r\nC:\\keys");
  EXPECT_EQ(KeyPasswordConfirmText(false, f, k),
            u"Подтвердите ввод пароля для новых ключей AB12\r\nC:\\keys");
}

TEST(KeyPassword, ConfirmationLoop) {
  // A mismatch asks again with the retry text until both agree.
  TScriptedSource s;
  s.Answers = {u"one", u"two", u"pass", u"pass"};
  std::u16string pw;
  EXPECT_EQ(AskKeyPassword(s.Source(), pw, u"F", u"K", true, false, false), 4);
  EXPECT_EQ(pw, u"pass");
  ASSERT_EQ(s.Texts.size(), 4u);
  EXPECT_EQ(s.Texts[0], KeyPasswordText(true, false, false, u"F", u"K"));
  EXPECT_EQ(s.Texts[1], KeyPasswordConfirmText(false, u"F", u"K"));
  EXPECT_EQ(s.Texts[2], KeyPasswordText(true, true, false, u"F", u"K"));
  EXPECT_EQ(s.NewFlags, (std::vector<bool>{true, false, true, false}));

  // An empty new password means none: no confirmation.
  TScriptedSource empty;
  empty.Answers = {u""};
  EXPECT_EQ(AskKeyPassword(empty.Source(), pw, u"F", u"K", true, true, false), 0);
  EXPECT_EQ(empty.Texts.size(), 1u);

  // A refused confirmation refuses; an existing password is asked once.
  TScriptedSource refused;
  refused.Answers = {u"pass", u"\x1"};
  EXPECT_EQ(AskKeyPassword(refused.Source(), pw, u"F", u"K", true, false, false), -1);
  TScriptedSource old;
  old.Answers = {u"secret"};
  EXPECT_EQ(AskKeyPassword(old.Source(), pw, u"F", u"K", false, true, false), 6);
  EXPECT_EQ(old.Texts, (std::vector<std::u16string>{u"Введите старый пароль для ключей K\r\nF"}));
  TScriptedSource none;
  EXPECT_EQ(AskKeyPassword(none.Source(), pw, u"F", u"K", false, false, false), -1);
}

TEST(TokenIDs, FromDeviceNames) {
  const struct {
    std::string_view Device, Prefix, ID;
  } cases[] = {
      {"SCARD\\RUTOKEN_00012AB\\0", kRuTokenDevicePrefix, "12AB"},
      {"scard\\rutoken_00012ab\\0", kRuTokenDevicePrefix, "12ab"},
      {"SCARD\\RUTOKEN_00012AB", kRuTokenDevicePrefix, ""},  // no "\" after the prefix
      {"SCARD\\ETOKEN_A_B_00C1\\x", kETokenDevicePrefix, "C1"},
      {"SCARD\\ETOKEN0042\\x", kETokenDevicePrefix, "42"},
      {"SCARD\\ETOKEN_000\\x", kETokenDevicePrefix, ""},
      {"SCARD\\RUTOKEN_12\\0", kETokenDevicePrefix, ""},
      {"", kRuTokenDevicePrefix, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenIDFromDeviceName(c.Device, c.Prefix), c.ID) << c.Device;
  std::string serial = "old";
  GetTokenSerialFromDeviceName(kRuTokenDevicePrefix, "SCARD\\RUTOKEN_00012AB\\0", serial);
  EXPECT_EQ(serial, "12AB");
  GetTokenSerialFromDeviceName(kRuTokenDevicePrefix, "SCARD\\RUTOKEN_00012AB", serial);
  EXPECT_EQ(serial, "");
  EXPECT_TRUE(SameTokenID("00ab", "AB"));
  EXPECT_TRUE(SameTokenID("0012Ab", "12aB"));
  EXPECT_FALSE(SameTokenID("12AB", "12AC"));
  EXPECT_TRUE(IsTokenCSPName(u"GOST R 34.10-2001 Rutoken CSP"));
  EXPECT_FALSE(IsTokenCSPName(u"gost r 34.10-2001 rutoken csp"));
}

TEST(Readers, SlotsAndNamesFromKeyDevices) {
  const struct {
    std::string_view Device;
    int32_t Slot;
    std::string_view Reader;
  } cases[] = {
      {"\\\\.\\SAFETECH SafeTouch 3\\x", 3, "SAFETECH SafeTouch 3"},
      {"\\\\.\\Reader 0\\", 0, "Reader 0"},
      {"\\\\.\\Reader X\\key", -1, "Reader X"},
      {"\\\\.\\Reader 1", -1, "Reader 1"},  // no "\" after the reader
      {"\\\\.\\\\x", -1, ""},
      {"Reader 1\\x", -1, ""},  // no device prefix
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReaderSlotFromKeyDevice(c.Device), c.Slot) << c.Device;
    EXPECT_EQ(ReaderNameFromKeyDevice(c.Device), c.Reader) << c.Device;
  }
  EXPECT_TRUE(IsSafeTouchReaderName("Vendor safetech safetouch 0"));
  EXPECT_FALSE(IsSafeTouchReaderName("Other Reader 0"));
  EXPECT_TRUE(IsSafeTouchKeyDevice("\\\\.\\safetech SAFETOUCH 1\\k"));
  EXPECT_FALSE(IsSafeTouchKeyDevice("\\\\.\\SAFETECH SafeTouch1\\k"));
}

TEST(DeviceList, SizeProtocol) {
  int32_t size = 0;
  EXPECT_EQ(ExportCheckDeviceListText(false, nullptr, size), 0);
  EXPECT_EQ(size, 8);
  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  size = 7;
  EXPECT_EQ(ExportCheckDeviceListText(false, buf, size), 23);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(buf[0], u'x');
  size = 8;
  EXPECT_EQ(ExportCheckDeviceListText(false, buf, size), 0);
  EXPECT_EQ(std::u16string(buf), u"0;1");
  size = 8;
  EXPECT_EQ(ExportCheckDeviceListText(true, buf, size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::u16string(buf), u"0");
}

}  // namespace
