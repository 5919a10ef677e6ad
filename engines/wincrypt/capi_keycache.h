// The rules of the signing-key cache and of the key and token helpers that need no provider: when a
// cached key context must be dropped, the disk-key password prompts with their confirmation loop, token
// IDs read from key device names and the reader slot of a key device. They are plain C++ so that they
// are tested on every build; the wrapper (capi2_keycache.cpp) applies them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace capi {

// ---- Time of the key cache. Elapsed times are measured on a monotonic clock in milliseconds, so a key
// loaded yesterday at the same time of day is not taken for a fresh one and changes of the wall clock do
// not matter. Tests inject their own clock (nullptr restores the system's).
using TKeyCacheClock = int64_t (*)();
void SetKeyCacheClock(TKeyCacheClock Clock);
int64_t KeyCacheNow();

// What the cache remembers of its key and of the last requests and loads.
struct TKeyCacheState {
  std::u16string SignKeyContainerName;  // the container the cached context was opened for
  bool KeysOnDisk = false;              // the cached key came from disk key files
  int64_t LastKeyRequestTime = 0;       // KeyCacheNow() of the last successful request
  int32_t PreviousKeyRequestTimeOut = 0;
  int64_t LastLoadKeyTime = 0;  // KeyCacheNow() of the last load
  int32_t PreviousLoadKeyTimeOut = 0;
};

// True when the cached context must be dropped for a request of the key in ContainerName (KeysOnDisk:
// "DISK:" keys) with the pause limit InLastReq and the age limit InLastLoad, in seconds (0: no caching).
// A hardware digest keeps the context whatever the times; a difference equal to a limit keeps it.
bool IsKeyCacheExpired(const TKeyCacheState& State, std::u16string_view ContainerName, bool KeysOnDisk,
                       int32_t UseHardwareDigest, int32_t InLastReq, int32_t InLastLoad, int64_t Now);

// Notes a load at Now with the limits of the request that loaded. The load is the key's last use too: a
// request that comes while the loading one has not yet finished finds a key entered a moment ago, not
// one whose last use lies at the start of the clock.
void NoteKeyLoad(TKeyCacheState& State, int32_t InLastReq, int32_t InLastLoad, int64_t Now);

// ---- Passwords
inline constexpr std::u16string_view kPasswordCaption = u"Пароль";
inline constexpr std::u16string_view kPasswordHint =
    u"Вы можете использовать системную клавиатуру, но это не рекомендуется...";
inline constexpr std::u16string_view kPFXPasswordText = u"Введите пароль для импорта файла PFX/PKCS#12";

// A password source: fills Password and answers its length, or -1 when refused.
using TPasswordSource =
    std::function<int32_t(std::u16string& Password, std::u16string_view Caption, std::u16string_view Text,
                          bool NewPassword, std::u16string_view Hint)>;

// The prompt of a disk-key password and of its confirmation.
std::u16string KeyPasswordText(bool NewPassword, bool Retry, bool Change, std::u16string_view Folder,
                               std::u16string_view KeyName);
std::u16string KeyPasswordConfirmText(bool Change, std::u16string_view Folder, std::u16string_view KeyName);

// The disk-key password: a new one is confirmed and asked again until both agree, the source refuses or
// the password is left empty (no password). Answers the length or -1.
int32_t AskKeyPassword(const TPasswordSource& Source, std::u16string& Password, std::u16string_view Folder,
                       std::u16string_view KeyName, bool NewPassword, bool Change, bool Retry);

// ---- Tokens and readers
inline constexpr std::string_view kETokenDevicePrefix = "SCARD\\ETOKEN";
inline constexpr std::string_view kRuTokenDevicePrefix = "SCARD\\RUTOKEN";

// One of the three token providers (names compared exactly).
bool IsTokenCSPName(std::u16string_view Name);
// The token ID a key device name carries after Prefix: up to the next "\" (none: empty), the part after
// the last "_", without leading zeros. Empty when the upper-cased name does not start with Prefix.
std::string TokenIDFromDeviceName(std::string_view DeviceName, std::string_view Prefix);
// The upper-cased device name starts with Prefix.
bool DeviceHasPrefix(std::string_view DeviceName, std::string_view Prefix);
// The same under the name the key installation uses: Serial receives the ID.
inline void GetTokenSerialFromDeviceName(std::string_view Prefix, std::string_view DeviceName,
                                         std::string& Serial) {
  Serial = TokenIDFromDeviceName(DeviceName, Prefix);
}
// Two token IDs name one token: equal without leading zeros, ignoring case.
bool SameTokenID(std::string_view A, std::string_view B);
// The reader slot of a key device name "\\.\<reader> <digit>\...": the digit, or -1.
int32_t ReaderSlotFromKeyDevice(std::string_view KeyDeviceName);
// The reader name of a key device name "\\.\<reader>\..." (empty without the prefix).
std::string ReaderNameFromKeyDevice(std::string_view KeyDeviceName);
// The reader name contains "SAFETECH SafeTouch" (any case).
bool IsSafeTouchReaderName(std::string_view ReaderName);
// The key device sits in a SafeTouch reader ("\\.\SAFETECH SafeTouch " at the start, any case).
bool IsSafeTouchKeyDevice(std::string_view KeyDeviceName);

// ExportObject kind 21: "0;1", or "0" when OnlyPlain; UTF-16 with its zero by the size protocol (a
// null buffer gets the size of "0;1", 8, either way; too small: 23 and the size).
int32_t ExportCheckDeviceListText(bool OnlyPlain, void* aData, int32_t& aDataSize);

}  // namespace capi
