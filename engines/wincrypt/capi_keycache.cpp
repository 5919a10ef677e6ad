/*
 * Decides when a cached signing-key context must be dropped, timing everything on a monotonic
 * clock that tests may replace, and builds the disk-key password prompts with a confirmation loop
 * that asks again until both entries agree. The remaining helpers read token IDs, reader names and
 * reader slots out of key device names by case-insensitive prefix tests, and answer the
 * device-list text by the size protocol. The caller owns the cache state: IsKeyCacheExpired only
 * reads it and NoteKeyLoad writes it after a load, both given a Now taken from KeyCacheNow. The
 * injected clock is the only process-wide state here.
 */
#include "capi_keycache.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "KtGenUtil.h"

namespace capi {

namespace {

// Atomic so that a test can swap the clock while other threads read it; null selects the steady
// clock.
std::atomic<TKeyCacheClock> gClock{nullptr};

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Elapsed time from Then to Now exceeds Limit seconds (0 or less always does).
bool Exceeds(int64_t Now, int64_t Then, int32_t Limit) {
  if (Limit <= 0) return true;
  // The absolute difference is taken, so a clock that runs backwards still yields elapsed time;
  // e.g. Limit 30: 30000 ms keeps the key, 30001 ms exceeds.
  const int64_t elapsed = Now >= Then ? Now - Then : Then - Now;
  return elapsed > static_cast<int64_t>(Limit) * 1000;
}

// ASCII-only upper-casing: bytes outside a to z, non-ASCII ones included, are left unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

constexpr std::string_view kDevicePrefix = "\\\\.\\";

}  // namespace

void SetKeyCacheClock(TKeyCacheClock Clock) { gClock.store(Clock); }

int64_t KeyCacheNow() {
  const TKeyCacheClock clock = gClock.load();
  return clock ? clock() : SteadyMilliseconds();
}

bool IsKeyCacheExpired(const TKeyCacheState& S, std::u16string_view ContainerName, bool KeysOnDisk,
                       int32_t UseHardwareDigest, int32_t InLastReq, int32_t InLastLoad, int64_t Now) {
  // A disk key is matched by its kind of location, not by its name.
  if (S.SignKeyContainerName != ContainerName && !KeysOnDisk) return true;
  if (S.KeysOnDisk != KeysOnDisk) return true;
  // The hardware-digest shortcut applies only after the name and location kind have matched.
  if (UseHardwareDigest != 0) return false;
  // The current request's limits and those recorded at the last load are both checked, so the
  // stricter one wins; e.g. recorded load limit 600, InLastLoad 60, key loaded 90 s ago: the 60
  // expires it.
  if (Exceeds(Now, S.LastLoadKeyTime, InLastLoad)) return true;
  if (Exceeds(Now, S.LastKeyRequestTime, InLastReq)) return true;
  if (Exceeds(Now, S.LastLoadKeyTime, S.PreviousLoadKeyTimeOut)) return true;
  if (Exceeds(Now, S.LastKeyRequestTime, S.PreviousKeyRequestTimeOut)) return true;
  return false;
}

void NoteKeyLoad(TKeyCacheState& S, int32_t InLastReq, int32_t InLastLoad, int64_t Now) {
  S.PreviousLoadKeyTimeOut = InLastLoad;
  S.LastLoadKeyTime = Now;
  S.PreviousKeyRequestTimeOut = InLastReq;
  S.LastKeyRequestTime = Now;
}

std::u16string KeyPasswordText(bool NewPassword, bool Retry, bool Change, std::u16string_view Folder,
                               std::u16string_view KeyName) {
  std::u16string_view prefix, middle;
  if (NewPassword) {
    middle = u" (оставьте пустым, если пароль не нужен)\r\n";
    if (Retry)
      prefix = Change ? u"Пароль и подтвержедение не совпадают. Задайте повторно новый пароль для ключей "
                      : u"Пароль и подтвержедение не совпадают. Задайте повторно пароль для новых ключей ";
    else
      prefix = Change ? u"Задайте новый пароль для ключей " : u"Задайте пароль для новых ключей ";
  } else {
    middle = u"\r\n";
    prefix = Change ? u"Введите старый пароль для ключей " : u"Введите пароль для ключей ";
  }
  std::u16string text(prefix);
  text.append(KeyName).append(middle).append(Folder);
  return text;
}

std::u16string KeyPasswordConfirmText(bool Change, std::u16string_view Folder, std::u16string_view KeyName) {
  std::u16string text(Change ? u"Подтвердите ввод нового пароля для ключей "
                             : u"Подтвердите ввод пароля для новых ключей ");
  text.append(KeyName).append(u"\r\n").append(Folder);
  return text;
}

int32_t AskKeyPassword(const TPasswordSource& Source, std::u16string& Password, std::u16string_view Folder,
                       std::u16string_view KeyName, bool NewPassword, bool Change, bool Retry) {
  for (;;) {
    int32_t r =
        Source(Password, kPasswordCaption, KeyPasswordText(NewPassword, Retry, Change, Folder, KeyName),
               NewPassword, kPasswordHint);
    // Returns at once on refusal, for an existing password, or when a new password is left empty,
    // so an empty new password is never confirmed.
    if (r == -1 || !NewPassword || Password.empty()) return r;
    std::u16string confirm;
    r = Source(confirm, kPasswordCaption, KeyPasswordConfirmText(Change, Folder, KeyName), false,
               kPasswordHint);
    // The confirmation is compared and dropped; neither copy outlives the prompt longer than needed.
    const bool same = r != -1 && confirm == Password;
    std::fill(confirm.begin(), confirm.end(), u'\0');
    if (r == -1) return -1;
    if (same) return r;
    // On a mismatch the first prompt is shown again with its retry wording, and the next answer
    // overwrites Password.
    Retry = true;
  }
}

bool IsTokenCSPName(std::u16string_view Name) {
  return Name == u"GOST R 34.10-2001 eToken CSP" || Name == u"GOST R 34.10-2001 Rutoken CSP" ||
         Name == u"GOST R 34.10-2001 AirKey CSP";
}

std::string TokenIDFromDeviceName(std::string_view DeviceName, std::string_view Prefix) {
  // E.g. prefix "SCARD\ETOKEN" and "SCARD\ETOKEN_0012\x": the rest "_0012" up to the backslash,
  // "0012" after the last "_", "12" without zeros; all zeros give empty.
  if (!StartsWithNoCase(DeviceName, Prefix)) return {};
  std::string_view rest = DeviceName.substr(Prefix.size());
  const std::size_t slash = rest.find('\\');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(0, slash);
  const std::size_t underscore = rest.rfind('_');
  if (underscore != std::string_view::npos) rest = rest.substr(underscore + 1);
  const std::size_t first = rest.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(rest.substr(first));
}

bool DeviceHasPrefix(std::string_view DeviceName, std::string_view Prefix) {
  return StartsWithNoCase(DeviceName, Prefix);
}

bool SameTokenID(std::string_view A, std::string_view B) {
  // Both sides are lower-cased without leading zeros and then upper-cased, so "0A1" and "a1"
  // compare equal.
  return Upper(fnd::LowerCaseNoLeadingZeros(A)) == Upper(fnd::LowerCaseNoLeadingZeros(B));
}

int32_t ReaderSlotFromKeyDevice(std::string_view Name) {
  if (Name.substr(0, kDevicePrefix.size()) != kDevicePrefix) return -1;
  Name.remove_prefix(kDevicePrefix.size());
  const std::size_t slash = Name.find('\\');
  if (slash == std::string_view::npos || slash == 0) return -1;
  // Only the single character before the first backslash is read; e.g. "\\.\Reader 1\key" gives 1,
  // "\\.\Reader 12\key" gives 2.
  const char digit = Name[slash - 1];
  return digit >= '0' && digit <= '9' ? digit - '0' : -1;
}

std::string ReaderNameFromKeyDevice(std::string_view Name) {
  if (Name.substr(0, kDevicePrefix.size()) != kDevicePrefix) return {};
  Name.remove_prefix(kDevicePrefix.size());
  // Without a backslash the whole rest after the prefix is the reader name.
  return std::string(Name.substr(0, Name.find('\\')));
}

bool IsSafeTouchReaderName(std::string_view ReaderName) {
  return Upper(ReaderName).find("SAFETECH SAFETOUCH") != std::string::npos;
}

bool IsSafeTouchKeyDevice(std::string_view KeyDeviceName) {
  return StartsWithNoCase(KeyDeviceName, "\\\\.\\SAFETECH SafeTouch ");
}

int32_t ExportCheckDeviceListText(bool OnlyPlain, void* aData, int32_t& aDataSize) {
  const std::u16string_view text = OnlyPlain ? u"0" : u"0;1";
  // Bytes including the terminating zero: 8 for "0;1", 4 for "0".
  const int32_t need = static_cast<int32_t>((text.size() + 1) * sizeof(char16_t));
  // The size query answers for the longer list whatever the flags: a caller that sizes its buffer once
  // holds either answer.
  if (!aData) {
    aDataSize = static_cast<int32_t>(sizeof(u"0;1"));
    return 0;
  }
  if (aDataSize < need) {
    aDataSize = need;
    // A buffer too small answers 23, not the size protocol's 5.
    return 23;
  }
  std::memcpy(aData, text.data(), text.size() * sizeof(char16_t));
  static_cast<char16_t*>(aData)[text.size()] = u'\0';
  aDataSize = need;
  return 0;
}

}  // namespace capi
