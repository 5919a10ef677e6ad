/*
 * Answers the M-Pro library's password and PIN requests, and keeps a process-wide record used to
 * detect a wrong key password. The library calls LibraryPasswordCallback, which finds the key name
 * and asks GetPaswordForTokenEx for a password. It then copies that password as UTF-8 into the
 * library's buffer. When the library gives no key name, the name it reports is remembered; a later
 * error callback with code 107 for that same name sets a marker. TMProDLL resets that marker with
 * InitKeyPasswordState and reads it with SetKeyPasswordState. The host callbacks sit in atomics
 * and the marker state behind one mutex, because the library may call in from any thread.
 */
#include "mpro_passwords.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "QmVKLib.h"
#include "mpro_dll.h"
#include "mpro_library.h"
#include "mpro_tokens.h"

namespace magnacsp {

namespace {

// Largest password room the library may ask for; larger requests are served up to this size.
constexpr int32_t kMaxPasswordRoom = 4096;

// Loaded afresh at each request, so a callback that another thread swaps in is always seen whole.
std::atomic<eng::TPassRequestFunc> gPasswordCallBack{nullptr};
std::atomic<eng::TPassRequestExFunc> gPasswordExCallBack{nullptr};

// Shared by the password and error callbacks; every access holds Lock.
struct TPasswordState {
  std::mutex Lock;
  std::string RememberedKeyFileName;
  bool WrongPasswordMarker = false;
};
TPasswordState& State() { return NeverDestroyed<TPasswordState>(); }

// Asks one host callback: true with the password when it gave one.
template <typename Call>
bool AskHost(std::u16string& Password, int32_t MaxLen, Call call) {
  // One slot beyond MaxLen keeps a closing zero in place: MaxLen 4 gives room for five characters.
  std::u16string buffer(static_cast<std::size_t>(MaxLen) + 1, u'\0');
  const bool given = call(buffer.data(), MaxLen) != 0;
  buffer[static_cast<std::size_t>(MaxLen)] = 0;  // a callback that filled the whole room still ends here
  if (given) Password.assign(buffer.c_str());
  WipeText(buffer);
  return given;
}

}  // namespace

void WipeText(std::u16string& Text) {
  // The writes go through a volatile pointer so the compiler keeps them, even though the text is
  // cleared right after.
  volatile char16_t* p = Text.data();
  for (std::size_t i = 0; i < Text.size(); ++i) p[i] = 0;
  Text.clear();
}

void WipeText(std::string& Text) {
  volatile char* p = Text.data();
  for (std::size_t i = 0; i < Text.size(); ++i) p[i] = 0;
  Text.clear();
}

void SetInternalPasswordCallback(eng::TPassRequestFunc CallBack, eng::TPassRequestExFunc CallBackEx) {
  gPasswordCallBack = CallBack;
  gPasswordExCallBack = CallBackEx;
  TMProBinding& b = MPro();
  if (!b.MProAllFunctionInited) return;
  // One LibraryPasswordCallback serves key passwords, new passwords and each token kind, so the
  // Kind argument it receives is ignored.
  b.FSetKeysPasswordCallbackFun(LibraryPasswordCallback);
  b.FSetPrivateKeyErrorCallbackFun(LibraryPrivateKeyErrorCallback);
  b.FSetKeysNewPasswordCallbackFun(LibraryPasswordCallback);
  b.FSet_eTokenPasswordCallbackFun(LibraryPasswordCallback);
  b.FSet_ruTokenPasswordCallbackFun(LibraryPasswordCallback);
  b.FSet_PKCS11TokenPasswordCallbackFun(LibraryPasswordCallback);
  b.FSet_iKeyPasswordCallbackFun(LibraryPasswordCallback);
}

std::u16string KeyDisplayText(const std::u16string& KeyName, uint8_t& KeyboardFlag) {
  if (IsTokenPath(KeyName)) {
    KeyboardFlag = 0;
    // Names shorter than six characters are never taken as PKCS11 paths.
    const bool pkcs11 = KeyName.size() >= 6 &&
                        plat::CompareText(std::u16string_view(KeyName).substr(0, 6), u"PKCS11", true) == 0;
    const std::u16string path = plat::ExcludeTrailingDelimiter(KeyName);
    if (pkcs11) return plat::ExtractFileName(path);
    // Other token paths show the name of the folder that holds the key element: the trailing
    // delimiter is dropped, then the last element, and the parent's name is taken.
    const std::u16string folder = plat::ExcludeTrailingDelimiter(plat::ExtractFileDir(path));
    return plat::ExtractFileName(folder);
  }
  KeyboardFlag = 1;
  std::u16string text;
  // Example: a 70-character name becomes CR LF, characters 0-34, CR LF, characters 35-69; an empty
  // name gives an empty text.
  for (std::size_t pos = 0; pos < KeyName.size(); pos += 35) {
    text += u"\r\n";
    text += KeyName.substr(pos, 35);
  }
  return text;
}

int32_t GetPaswordForTokenEx(std::u16string& Password, int32_t MaxLen, const std::string& KeyName) {
  int32_t result = -1;
  LogLine("GetPaswordForTokenEx KeyName=" + ToUtf8(FromAnsi(KeyName)));
  uint8_t flag = 0;
  const std::u16string text = KeyDisplayText(FromAnsi(KeyName), flag);
  LogLine("GetPaswordForTokenEx for " + ToUtf8(text));
  // The name is logged even when MaxLen is 0 or below; that case ends the request with -1 and asks
  // no one.
  if (MaxLen <= 0) return -1;
  // Example: a MaxLen of 10000 gives the host 4096 characters of room.
  MaxLen = std::min(MaxLen, kMaxPasswordRoom);
  if (eng::TPassRequestExFunc ex = gPasswordExCallBack.load()) {
    LogLine("GetPaswordForTokenEx. beg-Call FPasswordExCallBack");
    // An empty password that the host accepted yields 0, and LibraryPasswordCallback hands that 0
    // back to the library.
    if (AskHost(Password, MaxLen, [&](char16_t* buf, int32_t size) { return ex(text.c_str(), buf, size); }))
      result = static_cast<int32_t>(Password.size());
    LogLine("GetPaswordForTokenEx. end-Call FPasswordExCallBack. Result=" + std::to_string(result));
  } else if (smartcard::LoadVKDLL()) {
    LogLine("GetPaswordForTokenEx. beg-Call RequestPin");
    // Only RequestPin's result 0 counts as a PIN given; the keyboard flag from KeyDisplayText goes
    // along with the request.
    if (smartcard::RequestPin(text, Password, -1, flag) == 0) result = static_cast<int32_t>(Password.size());
    LogLine("GetPaswordForTokenEx. end-Call RequestPin. Result=" + std::to_string(result));
  } else if (eng::TPassRequestFunc simple = gPasswordCallBack.load()) {
    LogLine("GetPaswordForTokenEx. beg-Call FPasswordCallBack");
    if (AskHost(Password, MaxLen, [&](char16_t* buf, int32_t size) { return simple(buf, size); }))
      result = static_cast<int32_t>(Password.size());
    LogLine("GetPaswordForTokenEx. end-Call FPasswordCallBack. Result=" + std::to_string(result));
  }
  return result;
}

int32_t MPRO_CALLBACK LibraryPasswordCallback(char* Buffer, int32_t MaxLen, int32_t /*Kind*/,
                                              const char* KeyName) {
  try {
    // With no buffer or no room, the callback returns -1 without asking any source.
    if (!Buffer || MaxLen <= 0) return -1;
    std::string keyName;
    if (KeyName) {
      keyName = KeyName;
    } else {
      // The library's reported name is read, bounded by kKeyPathSize, and remembered so that
      // LibraryPrivateKeyErrorCallback can match a later error to this request.
      TMProBinding& b = MPro();
      const char* name = b.FGetKeyFileNameForPassword ? b.FGetKeyFileNameForPassword() : nullptr;
      if (name) keyName.assign(name, strnlen(name, mpro::kKeyPathSize));
      std::lock_guard<std::mutex> lock(State().Lock);
      State().RememberedKeyFileName = keyName;
    }
    std::u16string password;
    const int32_t result = GetPaswordForTokenEx(password, MaxLen, keyName);
    if (result <= 0) {
      WipeText(password);
      return result;
    }
    // The password passes through its ANSI form before UTF-8 encoding, so the library receives the
    // UTF-8 of what the ANSI conversion kept.
    std::string ansi = ToAnsi(password);
    std::u16string wide = FromAnsi(ansi);
    std::string utf8 = ToUtf8(wide);
    // Up to MaxLen bytes plus a zero after them are written. Example: MaxLen 5 and the six UTF-8
    // bytes of "abcdé" (é takes two bytes): byte 5 is a continuation byte, so count drops to 4 and
    // "abcd" is sent.
    std::size_t count = std::min(utf8.size(), static_cast<std::size_t>(MaxLen));
    // Never half a character.
    while (count > 0 && count < utf8.size() && (static_cast<unsigned char>(utf8[count]) & 0xC0) == 0x80)
      --count;
    std::memcpy(Buffer, utf8.data(), count);
    Buffer[count] = 0;
    // Every copy of the password is wiped before the return.
    WipeText(password);
    WipeText(ansi);
    WipeText(wide);
    WipeText(utf8);
    return static_cast<int32_t>(count);
  } catch (...) {
    return -1;
  }
}

int32_t MPRO_CALLBACK LibraryPrivateKeyErrorCallback(int32_t Code, const char* KeyName) {
  try {
    // Only code 107 for the name remembered by the latest nameless password request sets the
    // marker; any other code or name is ignored, and 0 is always returned.
    if (KeyName && Code == 107) {
      std::lock_guard<std::mutex> lock(State().Lock);
      if (State().RememberedKeyFileName == KeyName) State().WrongPasswordMarker = true;
    }
  } catch (...) {
  }
  return 0;
}

bool TakeWrongPasswordMarker() {
  std::lock_guard<std::mutex> lock(State().Lock);
  const bool marker = State().WrongPasswordMarker;
  State().WrongPasswordMarker = false;
  // The name is cleared as well, so a later error for the same key matches only after the next
  // nameless request remembers it again.
  State().RememberedKeyFileName.clear();
  return marker;
}

void ClearWrongPasswordState() { (void)TakeWrongPasswordMarker(); }

void ClearRememberedKeyFileName() {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().WrongPasswordMarker = false;
  // The unit ends: the name's memory goes too (the state itself is never destroyed).
  std::string().swap(State().RememberedKeyFileName);
}

// Runs before an operation that may ask for a key password; it clears both the flag and any marker
// left from earlier.
void TMProDLL::InitKeyPasswordState() {
  FBadKeyPasswordFlag = false;
  ClearWrongPasswordState();
}

// Runs after the operation: a marker set in the meantime turns the flag on, and a clear marker
// leaves the flag as it was.
void TMProDLL::SetKeyPasswordState() {
  if (TakeWrongPasswordMarker()) FBadKeyPasswordFlag = true;
}

}  // namespace magnacsp
