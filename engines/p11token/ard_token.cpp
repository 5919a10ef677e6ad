// The token wrapper's life, log, results, PIN, login, sessions, crypto-data cache and own certificate.
#include "ard_token.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "QmVKLib.h"
#include "U_PKCS11_Helpers.h"
#include "der.h"
#include "platform.h"

namespace p11token {

namespace {

std::string U8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }
std::string AnsiToU8(std::string_view ansi) { return plat::Utf16ToUtf8(plat::AnsiToUtf16(ansi)); }

// The first callbacks handed over stay in force for the process.
std::atomic<eng::TPassRequestFunc> GPassReqFunc{nullptr};
std::atomic<eng::TPassRequestExFunc> GPassReqExFunc{nullptr};
// Each constructor pre-increments this, so the first wrapper gets number 1; the number opens every
// log line of that wrapper.
std::atomic<int32_t> GWrapperNumber{0};

// The wrappers whose shared operation this thread runs, innermost last. Plain thread-local data: one
// with a destructor would keep the engine library from being unloaded.
constexpr int kSharedDepth = 8;
thread_local const TARDToken_DLL* tShared[kSharedDepth];
thread_local int tSharedCount = 0;
// Past kSharedDepth only the count grows: a ninth nested entry makes the count 9 without storing
// the wrapper, and InShared then answers true for any wrapper.
void EnterShared(const TARDToken_DLL* Wrapper) {
  if (tSharedCount < kSharedDepth) tShared[tSharedCount] = Wrapper;
  ++tSharedCount;
}
// The guard keeps an unmatched leave from driving the count below zero.
void LeaveShared() {
  if (tSharedCount > 0) --tSharedCount;
}
bool InShared(const TARDToken_DLL* Wrapper) {
  // Deeper than recorded: a failure waits for the write lock rather than risk taking it while reading.
  if (tSharedCount > kSharedDepth) return true;
  // Only the recorded entries are searched; the same wrapper may appear more than once when its
  // shared operations nest.
  return std::find(tShared, tShared + tSharedCount, Wrapper) != tShared + tSharedCount;
}

// Loading the keyboard library is the availability test; RequestPin below goes to the same
// library.
bool KeyboardAvailable() { return smartcard::LoadVKDLL(); }
int32_t KeyboardRequestPin(const std::u16string& KeyName, std::u16string& Pin, int32_t MaxLen, uint8_t Flag) {
  return smartcard::RequestPin(KeyName, Pin, MaxLen, Flag);
}
const TPinKeyboard kKeyboardLibrary{&KeyboardAvailable, &KeyboardRequestPin};
// The keyboard GetPaswordForToken consults; SetPinKeyboard swaps it, and a null argument restores
// the library keyboard.
std::atomic<const TPinKeyboard*> GKeyboard{&kKeyboardLibrary};

// The host's password callbacks count the buffer in characters.
constexpr int32_t kPinBufferChars = 512;

// Writing through a volatile pointer obliges the compiler to perform each zeroing store before
// clear() drops the length.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}
void Wipe(std::u16string& s) {
  volatile char16_t* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The text the callback wrote, at most the buffer's characters.
std::u16string TakeText(const char16_t* buffer) {
  // Stops at the first NUL or after 512 characters; the callers' buffers hold 513 zeroed
  // characters, so a NUL is present even when the callback fills all 512.
  std::size_t n = 0;
  while (n < kPinBufferChars && buffer[n] != 0) ++n;
  return std::u16string(buffer, n);
}

}  // namespace

void SetPinKeyboard(const TPinKeyboard* Keyboard) { GKeyboard = Keyboard ? Keyboard : &kKeyboardLibrary; }

void ResetProcessPasswordCallbacks() {
  GPassReqFunc = nullptr;
  GPassReqExFunc = nullptr;
}

// The key bits are parsed as one DER element with tag 0x04 (OCTET STRING); a certificate that
// fails to decode, or key bits that are not a single such element, give an empty result.
TBytes CertificateKeyValue(const TBytes& Certificate) {
  crt::TCertContext context;
  if (crt::CreateCertContext(Certificate, context) != 0) return {};
  der::TElement octets;
  if (der::ParseSingle(context.Info.PublicKey.Bits, 0x04, octets) != der::TError::None) return {};
  return TBytes(octets.Content.begin(), octets.Content.end());
}

// ---------------------------------------------------------------------------------------------------
// Life

TARDToken_DLL::TARDToken_DLL(int32_t& LoadDllErrorCode, const TUserParam& aParam)
    : FNumber(++GWrapperNumber) {
  // LoadDLLForDevice sets dll and the error code through its reference arguments; the two flags
  // are copies of the binding's state at this moment.
  LoadDLLForDevice(aParam.DeviceName, dll, LoadDllErrorCode);
  FIsLibraryLoaded = dll->LibraryLoaded;
  FIsAllFunctionInited = dll->AllFunctionInited;
  // Params is assigned after this log line, so FSlotID and FSession appear here with their initial
  // values.
  Log("Create", "Init engine");
  Params = aParam;
}

TARDToken_DLL::~TARDToken_DLL() {
  try {
    // Only a binding with all functions resolved is asked to log out; the catch keeps any
    // exception from leaving the destructor.
    if (dll && dll->AllFunctionInited) Logout();
  } catch (...) {
  }
}

// Only these six settings are refreshed; serial number, certificate path, folders and device name
// keep the values given at construction. FStampLock makes UserParams return either all old or all
// new values.
void TARDToken_DLL::SetupUserParams(const TUserParam& aParam) {
  std::lock_guard<std::mutex> lock(FStampLock);
  Params.LRK_TO = aParam.LRK_TO;
  Params.LOK_TO = aParam.LOK_TO;
  Params.SafeDevice = aParam.SafeDevice;
  Params.SignMode = aParam.SignMode;
  Params.HashAlg = aParam.HashAlg;
  Params.SignAlg = aParam.SignAlg;
}

TUserParam TARDToken_DLL::UserParams() const {
  std::lock_guard<std::mutex> lock(FStampLock);
  return Params;
}

// The wrapper's own callbacks are always replaced, but each process-wide one is set only while it
// is still null, so a later wrapper cannot replace it.
void TARDToken_DLL::SetInternalPasswordCallback(eng::TPassRequestFunc CallBack,
                                                eng::TPassRequestExFunc CallBackEx) {
  FPassReqFunc = CallBack;
  FPassReqExFunc = CallBackEx;
  eng::TPassRequestFunc none = nullptr;
  if (CallBack) GPassReqFunc.compare_exchange_strong(none, CallBack);
  eng::TPassRequestExFunc noneEx = nullptr;
  if (CallBackEx) GPassReqExFunc.compare_exchange_strong(noneEx, CallBackEx);
}

// ---------------------------------------------------------------------------------------------------
// Log and results

void TARDToken_DLL::Log(std::string_view Proc, std::string_view Text) const {
  // Nothing is formatted unless a debug callback is set. Lines look like "[1]
  // [slot][session][Proc] text".
  if (!fnd::IsDebugCallbackSet()) return;
  fnd::DebugLogUtf8("[" + std::to_string(FNumber) + "] [" + std::to_string(FSlotID) + "][" +
                    std::to_string(FSession) + "][" + std::string(Proc) + "] " + std::string(Text));
}

// Stores Value in Result and returns whether it is zero, so a caller can both test and keep the
// code, as in "return CheckResult(...), result".
bool TARDToken_DLL::CheckResult(std::string_view Proc, int32_t& Result, int32_t Value) const {
  Result = Value;
  Log(Proc, std::string("Result=") + (Value == 0 ? "True" : "False") + ", Error=" + std::to_string(Value));
  return Value == 0;
}

bool TARDToken_DLL::Check(std::string_view Proc, int32_t& Result, p11::CK_RV Value, std::string_view Func,
                          bool NoLogout) {
  const bool ok = dll->CheckExec(plat::Utf8ToUtf16(Proc), Result, Value, plat::Utf8ToUtf16(Func));
  // Only CKR_FUNCTION_FAILED leads to a logout; any other value, or a caller passing NoLogout,
  // just returns the binding's verdict.
  if (Value != p11::CKR_FUNCTION_FAILED || NoLogout) return ok;
  // This thread already holds the write lock, so the logout can run now; taking the lock here
  // would only nest.
  if (HoldsCacheWrite()) {
    Logout();
  } else if (RunsShared()) {
    // Other threads may be signing or verifying in these sessions under the same read lock: the
    // logout waits for the write lock, taken when this operation has released its read lock.
    FPendingLogout.store(FLogoutCount + 1);
  } else {
    // Neither writer nor reader: the write lock is taken just for the logout.
    TCacheWriteLock lock(*this);
    Logout();
  }
  return ok;
}

void TARDToken_DLL::BeginCacheWrite() {
  TokenCache.BeginWrite();
  // FWriteDepth counts re-entrant entries by the writer; the thread id is published at the
  // outermost entry so HoldsCacheWrite stays true through nested writes.
  if (FWriteDepth++ == 0) FWriter.store(std::this_thread::get_id());
}

void TARDToken_DLL::EndCacheWrite() {
  // The id is cleared before the lock is released, so a thread that takes the lock next never sees
  // the previous writer's id.
  if (--FWriteDepth == 0) FWriter.store(std::thread::id());
  TokenCache.EndWrite();
}

bool TARDToken_DLL::RunsShared() const { return InShared(this); }

void TARDToken_DLL::ServePendingLogout() {
  // exchange consumes the request. Example: asked at logout count 3, pending is 4; a logout in
  // between raises the count to 4, so 4 != 5 and the stale request is dropped.
  const uint64_t pending = FPendingLogout.exchange(0);
  if (pending == 0) return;
  if (pending != FLogoutCount + 1) return;  // logged out (and perhaps in again) since
  Log("Logout", "Logout after a failed call");
  Logout();
}

// ---------------------------------------------------------------------------------------------------
// PIN and login

int32_t TARDToken_DLL::GetPaswordForToken(std::string& Pin, const std::u16string& KeyName) {
  // The sources are tried in order: the process-wide extended callback, the keyboard, then the
  // simple callback; only the first one available is asked.
  const char* proc = "GetPaswordForToken";
  Log(proc, "GetPaswordForToken - KeyName=" + U8(KeyName));
  // Stays the result when a source is available but its answer is refused.
  int32_t result = code::kPinRefused;
  std::u16string text;
  if (eng::TPassRequestExFunc ex = GPassReqExFunc.load()) {
    std::u16string buffer(kPinBufferChars + 1, u'\0');
    // A nonzero return from the callback means the user gave a PIN; 512 is the buffer size in
    // characters, one fewer than allocated.
    if (ex(KeyName.c_str(), buffer.data(), kPinBufferChars) != 0) {
      text = TakeText(buffer.data());
      result = 0;
    }
    Wipe(buffer);
  } else if (const TPinKeyboard* keyboard = GKeyboard.load(); keyboard->Available()) {
    // Only -1 is the user's refusal; after another answer the dialog's text is the PIN, and a dialog
    // that failed without one ends as an empty PIN rather than as the user's cancel.
    if (keyboard->RequestPin(KeyName, text, -1, 0) != -1)
      result = 0;
    else
      Wipe(text);
  } else if (eng::TPassRequestFunc simple = GPassReqFunc.load()) {
    std::u16string buffer(kPinBufferChars + 1, u'\0');
    if (simple(buffer.data(), kPinBufferChars) != 0) {
      text = TakeText(buffer.data());
      result = 0;
    }
    Wipe(buffer);
  } else {
    // No callback and no keyboard: the caller learns that there is nowhere to get a PIN from.
    result = code::kNoPasswordSource;
  }
  // An accepted but empty answer is reported as kEmptyPin, so no empty PIN reaches C_Login.
  if (result == 0 && text.empty()) result = code::kEmptyPin;
  // Pin is written only on success and holds the ANSI form of the text; the UTF-16 copy is wiped
  // either way.
  if (result == 0) Pin = plat::Utf16ToAnsi(text);
  Wipe(text);
  return result;
}

int32_t TARDToken_DLL::Login(int32_t TokenIndex, int32_t SafeDevice) {
  const char* proc = "Login";
  // at() throws std::out_of_range for an index outside the token list.
  const TToken& token = *FTokenList.at(static_cast<std::size_t>(TokenIndex));
  // With SafeDevice 1 the token's reader must match kSafeTouchReader, and no session is opened
  // otherwise.
  if (SafeDevice == 1 && !token.ReaderMatch(kSafeTouchReader)) return code::kSafeDeviceRequired;
  int32_t result = 0;
  // A read-write serial session, needed for C_Login as CKU_USER and for creating objects later;
  // its handle goes straight into FSession.
  if (!Check(proc, result,
             dll->C_OpenSession(token.FSlotID, p11::CKF_SERIAL_SESSION | p11::CKF_RW_SESSION, nullptr,
                                nullptr, &FSession),
             "C_OpenSession")) {
    FSession = 0;
    return result;
  }
  Log(proc, "Session " + std::to_string(FSession) + " OPENED");
  std::string pin;
  // The PIN prompt names the token as "<display name> <serial>".
  result = GetPaswordForToken(pin, plat::Utf8ToUtf16(token.DisplayName() + " " + token.SerialNo()));
  if (result == 0) {
    const p11::CK_RV rv =
        dll->C_Login(FSession, p11::CKU_USER, reinterpret_cast<p11::CK_UTF8CHAR*>(pin.data()),
                     static_cast<p11::CK_ULONG>(pin.size()));
    // The PIN is wiped right after the call, before its result is examined.
    Wipe(pin);
    Check(proc, result, rv, "C_Login");
    // A token already logged in by another session of the application counts as success.
    if (rv == p11::CKR_USER_ALREADY_LOGGED_IN) {
      Log(proc, "Session " + std::to_string(FSession) + " (slot " + std::to_string(token.FSlotID) +
                    ") ALREADY_LOGGED_IN");
      result = 0;
    }
  }
  if (result == 0) {
    FTokenIndex = TokenIndex;
    FSlotID = token.FSlotID;
    FSafeTouch = token.ReaderMatch(kSafeTouchReader);
    FReaderName = plat::Utf16ToAnsi(plat::Utf8ToUtf16(token.DisplayName()));
    FHardwareHashOn = false;
    // Hardware hashing is switched on only for a SafeTouch reader whose binding exports
    // C_useHardwareHash; a failure there fails the whole login.
    if (FSafeTouch && dll->C_useHardwareHash) {
      Check(proc, result, dll->C_useHardwareHash(p11::CK_TRUE), "C_useHardwareHash");
      FHardwareHashOn = result == 0;
    }
    // With no verification session yet, the login session doubles as one; Logout later closes it
    // only once.
    if (result == 0 && FVerifySession == 0) FVerifySession = FSession;
  }
  if (result != 0) {
    // Any failure after the session opened closes it again, leaving FSession at 0.
    Logout();
  } else {
    Log(proc, "Currently logged: Session=" + std::to_string(FSession) + ", Slot=" + std::to_string(FSlotID) +
                  ", Reader=" + AnsiToU8(FReaderName));
  }
  return result;
}

int32_t TARDToken_DLL::Logout() {
  const char* proc = "Logout";
  int32_t result = 0;
  // Raising the count first marks every pending logout request made before this point as stale.
  ++FLogoutCount;
  // A separate verification session is closed on its own; when it equals FSession it is closed
  // with the login session below.
  if (FVerifySession != 0 && FVerifySession != FSession) {
    dll->CheckExec(u"Logout", result, dll->C_CloseSession(FVerifySession), u"C_CloseSession");
    FVerifySession = 0;
  }
  if (FSession != 0) {
    FTokenIndex = -1;
    FSlotID = 0;
    Log(proc, "Start Logout Session " + std::to_string(FSession));
    dll->CheckExec(u"Logout", result, dll->C_Logout(FSession), u"C_Logout");
    dll->CheckExec(u"Logout", result, dll->C_CloseSession(FSession), u"C_CloseSession");
    // The login session was also the verification session: its handle is closed now and may be given
    // to another wrapper of the library.
    if (FVerifySession == FSession) FVerifySession = 0;
    FSession = 0;
    // The cached handles belong to the closed session, so they are dropped; GetCryptodataFromCache
    // then reports no cache.
    FPrivateKey = 0;
    FPublicKey = 0;
    FhSelfCrt = 0;
  }
  return result;
}

int32_t TARDToken_DLL::InitTokenWork(std::u16string_view Serial, int32_t SafeDevice) {
  // Initialize, drop any session, re-read the token list, then find the token and log in; each
  // step's error code ends the sequence.
  int32_t result = dll->Initialize();
  if (result != 0) return result;
  Logout();
  if ((result = LoadTokens()) != 0) return result;
  int32_t index = -1;
  if ((result = FindSlotBySerial(Serial, index)) != 0) return result;
  return Login(index, SafeDevice);
}

// Opens a read-only session without a login. The Logout inside clears FTokenIndex and FSlotID, so
// they are set again from the found token.
int32_t TARDToken_DLL::OpenSessionForVerify() {
  const char* proc = "OpenSessionForVerify";
  int32_t result = dll->Initialize();
  if (result != 0) return result;
  Logout();
  if ((result = LoadTokens()) != 0) return result;
  int32_t index = -1;
  if ((result = FindSlotBySerial(Params.SerialNo, index)) != 0) return result;
  const TToken& token = *FTokenList[static_cast<std::size_t>(index)];
  p11::CK_SESSION_HANDLE session = 0;
  if (!Check(proc, result,
             dll->C_OpenSession(token.FSlotID, p11::CKF_SERIAL_SESSION, nullptr, nullptr, &session),
             "C_OpenSession"))
    return result;
  FVerifySession = session;
  FTokenIndex = index;
  FSlotID = token.FSlotID;
  Log(proc, "Verify Session " + std::to_string(FVerifySession) +
                " OPENED (SlotID=" + std::to_string(FSlotID) + ")");
  return 0;
}

bool TARDToken_DLL::CheckSession(p11::CK_SESSION_HANDLE Session, bool UserFunctions) {
  const char* proc = "CheckSession";
  // A zero handle fails without calling the library.
  if (Session == 0) return false;
  p11::CK_SESSION_INFO info{};
  int32_t result = 0;
  if (!Check(proc, result, dll->C_GetSessionInfo(Session, &info), "C_GetSessionInfo")) {
    Log(proc, "Get Session " + std::to_string(Session) + " info failed");
    return false;
  }
  Log(proc, "Session " + std::to_string(Session) + " state is " + SessionStateToText(info.state));
  // The login session must be a logged-in read-write user session; a verification session only has
  // to be alive.
  if (UserFunctions && info.state != p11::CKS_RW_USER_FUNCTIONS) {
    Log(proc, "No access to Session " + std::to_string(Session));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The crypto-data cache

namespace {

struct TNow {
  double Time;  // fraction of the day
  int64_t Day;
};

TNow Now() {
  const plat::DateTime now = plat::LocalNow();
  // Example: 12:00:00.000 gives 43200 seconds, Time 0.5; the day count is taken from 1601.
  const double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.millisecond / 1000.0;
  return {seconds / 86400.0, der::DaysFrom1601(now.year, now.month, now.day)};
}

}  // namespace

bool TARDToken_DLL::KeyCacheExpired() {
  const TNow now = Now();
  std::lock_guard<std::mutex> lock(FStampLock);
  // Times of day alone would let a key loaded yesterday serve again at the same time today.
  auto expired = [&](const TStamp& stamp, int32_t timeOut) {
    // A time-out of 0 always expires. Example: LOK_TO 5 allows 5 * 1.1574e-5 ≈ 5.79e-5 of a day;
    // stamp 0.5 and now 0.50006 differ by 6e-5, so the key has expired. A change of day expires it
    // even across one second at midnight.
    return timeOut == 0 || stamp.Day != now.Day || std::fabs(now.Time - stamp.Time) > timeOut * kSecondToDay;
  };
  return expired(LRKtime, Params.LRK_TO) || expired(LOKtime, Params.LOK_TO);
}

bool TARDToken_DLL::GetCryptodataFromCache(bool NeedPrivate, bool NeedStore, bool NeedVerify) {
  const char* proc = "GetCryptodataFromCache";
  if (!dll->Initialized()) return false;
  if (NeedStore && !PubStore.IsDirLoaded()) return false;
  if (NeedPrivate && !CheckSession(FSession, true)) return false;
  // When the login session doubles as the verification session it was checked just above, so no
  // second library call is made.
  if (NeedVerify && (!NeedPrivate || FVerifySession != FSession) && !CheckSession(FVerifySession, false))
    return false;
  if (NeedPrivate) {
    if (FSelfPubKeyChanged) {
      Log(proc, "Self PubKey Changed");
      return false;
    }
    // All four handles must be present; any zero means the key pair or certificate was never found
    // in this session.
    if (FSession && FPrivateKey && FPublicKey && FhSelfCrt) {
      if (KeyCacheExpired()) {
        Log(proc, "SecKey Timeout is finised");
        return false;
      }
      const TNow now = Now();
      std::lock_guard<std::mutex> lock(FStampLock);
      // Only the idle stamp is renewed; LRKtime keeps the load time, so LRK_TO bounds the key's
      // life however often it is used.
      LOKtime = {now.Time, now.Day};
      return true;
    }
    Log(proc, "Secret CryptodataCache not Exists");
    return false;
  }
  // A verify-only request needs its own or the shared session; the store and private checks above
  // have already passed.
  if (NeedVerify && FVerifySession == 0) {
    Log(proc, "VerifySession CryptodataCache not Exists");
    return false;
  }
  return true;
}

int32_t TARDToken_DLL::LoadCryptoDataInCache(bool NeedPrivate, bool NeedStore, bool NeedVerify) {
  const char* proc = "LoadCryptoDataInCache";
  Log(proc, "Try Cache-BeginWrite. LoadCryptoDataInCache");
  TCacheWriteLock lock(*this);
  Log(proc, "Cache-BeginWrite. LoadCryptoDataInCache");
  int32_t result = code::kException;
  try {
    // Checked again under the write lock: another thread may have loaded the data between this
    // thread's read-lock check and now.
    if (GetCryptodataFromCache(NeedPrivate, NeedStore, NeedVerify)) {
      result = 0;
    } else {
      Log(proc, "Cache not Exist");
      result = 0;
      if (NeedPrivate) {
        // Loading the private key logs in, and that login session also serves verification, so
        // NeedVerify needs no separate step here.
        result = LoadSelfPrivateKey();
        if (result == 0) {
          const TNow now = Now();
          {
            std::lock_guard<std::mutex> stamps(FStampLock);
            // Both stamps start at the load time, so both time-outs count from here.
            LRKtime = LOKtime = {now.Time, now.Day};
          }
          Log(proc, "Self Private Key Loaded");
        }
      } else if (NeedVerify) {
        result = OpenSessionForVerify();
        if (result == 0) Log(proc, "VerifySession opened");
      }
      if (result == 0 && NeedStore && !PubStore.IsDirLoaded()) {
        // A failing commit is rolled back and rethrown; the outer catch turns it into kException.
        PubStore.StartDirLoad();
        try {
          PubStore.CommitDirLoad();
        } catch (...) {
          PubStore.RollBackDirLoad();
          throw;
        }
      }
    }
  } catch (...) {
    result = code::kException;
  }
  Log(proc, "Result=" + std::to_string(result));
  Log(proc, "Cache-EndWrite. LoadCryptoDataInCache");
  return result;
}

bool TARDToken_DLL::LockCryptoOperations(bool NeedPrivate, bool NeedStore, bool NeedVerify, int32_t& Code,
                                         bool& Exclusive) {
  const char* proc = "LockCryptoOperations";
  Exclusive = false;
  Log(proc, "Try Cache-BeginRead. LockCryptoOperations");
  TokenCache.BeginRead();
  Log(proc, "Cache-BeginRead. LockCryptoOperations");
  bool cached = false;
  try {
    // Registered before the check so that a Check failure inside it defers the logout instead of
    // asking for the write lock while this thread reads.
    EnterShared(this);
    cached = GetCryptodataFromCache(NeedPrivate, NeedStore, NeedVerify);
  } catch (...) {
    LeaveShared();
    TokenCache.EndRead();
    throw;
  }
  if (cached) {
    Code = 0;
    return true;
  }
  // Both the shared mark and the read lock are released before the write lock is requested; a
  // reader cannot upgrade.
  LeaveShared();
  TokenCache.EndRead();
  Log(proc, "Cache-EndRead. LockCryptoOperations");
  // The operation after a load runs under the load's write lock: between releasing it and taking the
  // read lock another thread could take a new own certificate (the key loaded would then be signed
  // under the other certificate's name) or end the login.
  Log(proc, "Try Cache-BeginWrite. LockCryptoOperations");
  BeginCacheWrite();
  Log(proc, "Cache-BeginWrite. LockCryptoOperations");
  // A session check under the read lock may have failed with a logout asked for.
  try {
    // Served first, so the load starts from closed sessions rather than ones a reader saw fail.
    ServePendingLogout();
    // The write lock is re-entrant: LoadCryptoDataInCache takes it again and releases only its own
    // level.
    Code = LoadCryptoDataInCache(NeedPrivate, NeedStore, NeedVerify);
  } catch (...) {
    EndCacheWrite();
    throw;
  }
  if (Code != 0) {
    EndCacheWrite();
    Log(proc, "Cache-EndWrite. LockCryptoOperations");
    return false;
  }
  // The caller must hand Exclusive to UnLockCryptoOperations, which then ends this write lock
  // instead of a read lock.
  Exclusive = true;
  return true;
}

void TARDToken_DLL::UnLockCryptoOperations(bool Exclusive) {
  const char* proc = "UnLockCryptoOperations";
  if (Exclusive) {
    EndCacheWrite();
    Log(proc, "Cache-EndWrite. UnLockCryptoOperations");
    return;
  }
  LeaveShared();
  TokenCache.EndRead();
  Log(proc, "Cache-EndRead. UnLockCryptoOperations");
  // Within an outer shared operation of this wrapper the write lock would be an upgrade: the outer one
  // serves the logout when it ends.
  if (FPendingLogout.load() == 0 || RunsShared()) return;
  Log(proc, "Try Cache-BeginWrite. UnLockCryptoOperations");
  TCacheWriteLock lock(*this);
  Log(proc, "Cache-BeginWrite. UnLockCryptoOperations");
  ServePendingLogout();
  Log(proc, "Cache-EndWrite. UnLockCryptoOperations");
}

// On true the read lock stays held, keeping the own certificate from changing, until
// UnLockSelfCertificate; an empty certificate releases it at once.
bool TARDToken_DLL::LockSelfCertificate(TBytes& Cert) {
  Log("LockSelfCertificate", "Try Cache-BeginRead. LockSelfCertificate");
  TokenCache.BeginRead();
  Log("LockSelfCertificate", "Cache-BeginRead. LockSelfCertificate");
  try {
    Cert = SelfPubData.Buf;
  } catch (...) {
    TokenCache.EndRead();
    throw;
  }
  if (Cert.empty()) {
    UnLockSelfCertificate();
    return false;
  }
  return true;
}

void TARDToken_DLL::UnLockSelfCertificate() {
  TokenCache.EndRead();
  Log("UnLockSelfCertificate", "Cache-EndRead. UnLockSelfCertificate");
}

int32_t TARDToken_DLL::CheckSelfPrivKeyExist() {
  int32_t result = 0;
  bool exclusive = false;
  // The lock is released immediately; only the load's result code matters, with the store required
  // as well.
  if (LockCryptoOperations(true, true, false, result, exclusive)) UnLockCryptoOperations(exclusive);
  return result;
}

int32_t TARDToken_DLL::LoadSelfPrivateKey() {
  const char* proc = "LoadSelfPrivateKey";
  int32_t result = code::kNoOwnCertificate;
  if (SelfPubData.Buf.empty()) {
    // Without a loaded certificate or a configured file there is nothing to find the key by; the
    // comma expression logs the code and returns it.
    if (Params.PubKey.empty()) return CheckResult(proc, result, code::kNoOwnCertificate), result;
    if ((result = ILoadSelfPubKeyFromFile(Params.PubKey)) != 0) return result;
  }
  // UserParams gives a locked copy, since SetupUserParams may change SafeDevice meanwhile.
  if ((result = InitTokenWork(Params.SerialNo, UserParams().SafeDevice)) != 0) return result;
  PubStore.AddCertificate(SelfPubData.Buf.data(), static_cast<int32_t>(SelfPubData.Buf.size()),
                          SelfPubData.Info);
  if ((result = LoadKeyPair()) != 0) return result;
  const std::string uid = plat::Utf16ToAnsi(SelfPubData.Info.UID);
  p11::CK_OBJECT_HANDLE cert = 0;
  // The certificate object is looked up on the token by the certificate UID and written to the
  // token only when absent.
  if ((result = FindCertByName(uid, cert)) != 0) return result;
  if (cert == 0) {
    if ((result = LoadCER(SelfPubData.Buf, SelfPubData.Info, cert, uid)) != 0) return result;
  }
  FhSelfCrt = cert;
  // Cleared last, so a failure at any step above leaves the cache marked stale and the next
  // private operation loads again.
  FSelfPubKeyChanged = false;
  CheckResult(proc, result, 0);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Own certificate and the store

int32_t TARDToken_DLL::ILoadSelfPubKeyBuffer(TBytes& Cert) {
  const char* proc = "ILoadSelfPubKeyBuffer";
  // PEM text is decoded to DER in place before comparing, so the same certificate in PEM or DER
  // counts as unchanged.
  crt::DecodePEMCertificate(Cert);
  // An identical certificate returns without touching the cache, keeping loaded keys valid.
  if (!SelfPubData.Buf.empty() && Cert == SelfPubData.Buf) return 0;
  // Cleared before parsing, so a certificate that fails to parse leaves no own certificate at all.
  SelfPubData.Buf.clear();
  crt::TCertInfo info;
  int32_t result = 0;
  if (!CheckResult(proc, result, crt::IntelGetCertInfo(Cert, info))) return result;
  SelfPubData.Buf = Cert;
  crt::CopyCertInfo(SelfPubData.Info, info);
  // Makes GetCryptodataFromCache refuse the cached key until LoadSelfPrivateKey runs for the new
  // certificate.
  FSelfPubKeyChanged = true;
  return 0;
}

int32_t TARDToken_DLL::ILoadSelfPubKeyFromFile(std::u16string_view FileName) {
  TBytes bytes;
  // The read is bounded by kMaxCertificateFileSize; an unreadable, oversized or empty file gives
  // one error code.
  if (!fnd::LoadBoundedFile(FileName, kMaxCertificateFileSize, bytes) || bytes.empty())
    return code::kOwnCertificateUnreadable;
  return ILoadSelfPubKeyBuffer(bytes);
}

int32_t TARDToken_DLL::LoadSelfPubKeyBuffer(const void* PubBuf, int32_t PubLen) {
  const char* proc = "LoadSelfPubKeyBuffer";
  if (!PubBuf || PubLen <= 0) return code::kBadArgument;
  TBytes bytes(static_cast<const uint8_t*>(PubBuf), static_cast<const uint8_t*>(PubBuf) + PubLen);
  int32_t result = code::kException;
  Log(proc, "Try Cache-BeginWrite. LoadSelfPubKeyBuffer");
  {
    // Taken because readers copy SelfPubData under the read lock.
    TCacheWriteLock lock(*this);
    Log(proc, "Cache-BeginWrite. LoadSelfPubKeyBuffer");
    result = ILoadSelfPubKeyBuffer(bytes);
    Log(proc, "Result=" + std::to_string(result));
  }
  Log(proc, "Cache-EndWrite. LoadSelfPubKeyBuffer");
  return result;
}

int32_t TARDToken_DLL::LoadPubKeyBuffer(const void* PubBuf, int32_t PubLen) {
  if (!PubBuf || PubLen <= 0) return code::kBadArgument;
  TBytes bytes(static_cast<const uint8_t*>(PubBuf), static_cast<const uint8_t*>(PubBuf) + PubLen);
  crt::TCertInfo info;
  // The certificate information is read from the bytes as given; the PEM decoding follows and only
  // the stored copy is decoded.
  const int32_t result = crt::IntelGetCertInfo(bytes, info);
  if (result != 0) return result;
  crt::DecodePEMCertificate(bytes);
  PubStore.AddCertificate(bytes.data(), static_cast<int32_t>(bytes.size()), info);
  return 0;
}

// Accepts any input and reports success without storing it.
int32_t TARDToken_DLL::LoadCAPubKeyBuffer(const void*, int32_t) { return 0; }

bool TARDToken_DLL::FindCertInStore(std::u16string_view UID, TBytes& Cert) {
  return PubStore.CopyCertificate(UID, Cert);
}

bool TARDToken_DLL::CheckSelfCertificateLoaded() {
  // A configured file counts as loaded without being read.
  if (!Params.PubKey.empty()) return true;
  fnd::TReadLock lock(TokenCache);
  return !SelfPubData.Buf.empty();
}

int32_t TARDToken_DLL::ReadSelfCertificate(TBytes& Cert) {
  // The in-memory certificate comes first; the configured file is read only when none is held.
  if (LockSelfCertificate(Cert)) {
    UnLockSelfCertificate();
    return 0;
  }
  if (Params.PubKey.empty()) return code::kNoOwnCertificate;
  return (fnd::LoadBoundedFile(Params.PubKey, kMaxCertificateFileSize, Cert) && !Cert.empty())
             ? 0
             : code::kOwnCertificateUnreadable;
}

int32_t TARDToken_DLL::GetCurrentUID(std::u16string& UID) {
  // A configured file takes precedence over a certificate loaded from a buffer.
  if (!Params.PubKey.empty()) return GetUIDByCertFile(Params.PubKey, UID);
  fnd::TReadLock lock(TokenCache);
  if (SelfPubData.Buf.empty()) return code::kNoCurrentCertificate;
  UID = SelfPubData.Info.UID;
  return 0;
}

int32_t TARDToken_DLL::GetUIDByCertFile(std::u16string_view FileName, std::u16string& UID) {
  TBytes bytes;
  if (!fnd::LoadBoundedFile(FileName, kMaxCertificateFileSize, bytes) || bytes.empty())
    return code::kCertificateFileUnreadable;
  return GetCertUIDBuffer(bytes, UID);
}

int32_t TARDToken_DLL::GetCertUIDBuffer(TBytes& Cert, std::u16string& UID) {
  crt::TCertInfo info;
  int32_t result = 0;
  // Errors are logged under the name "GetCertInfoBuffer", not this method's name.
  if (!CheckResult("GetCertInfoBuffer", result, crt::IntelGetCertInfo(Cert, info))) return result;
  UID = info.UID;
  return 0;
}

}  // namespace p11token
