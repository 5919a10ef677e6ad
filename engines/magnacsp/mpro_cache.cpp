/*
 * Keeps a wrapper's crypto data loaded in the library and reloads it when it goes stale.
 * GetCryptodataFromCache decides from flags whether the public part (CAs, own certificate, CRLs)
 * and the private key are still usable. LoadCryptoDataInCache then reloads under the write lock
 * through RepaireCryptoParamsForContext, CheckSelfPrivateKeyPresent and KeysRenewal. The public
 * part counts only while its recorded generation equals the process-wide counter, which
 * ClearEngineCash raises after clearing the library's CA list. The key expires at SKeyTimeOut, and
 * the public folder is read once per store.
 */
#include <cstring>

#include "KtGenUtilFiles.h"
#include "mpro_dll.h"
#include "mpro_tokens.h"

namespace magnacsp {

namespace {

// Raised by every ClearCAs: the library's CA list is one for the whole process, so every wrapper's
// public part loaded before it is gone.
std::atomic<uint32_t> gCAListGeneration{1};

const char* BoolText(bool value) { return value ? "True" : "False"; }

// Case-sensitive prefix test, used by IsTokenPinRequired; IsPrivateKeyRequired upper-cases the
// path before it gets here.
bool StartsWithExact(const std::u16string& text, std::u16string_view head) {
  return text.size() >= head.size() && std::u16string_view(text).substr(0, head.size()) == head;
}
bool StartsWithText(const std::u16string& text, std::u16string_view head) {
  return text.size() >= head.size() &&
         plat::CompareText(std::u16string_view(text).substr(0, head.size()), head, true) == 0;
}

}  // namespace

// Compared with each wrapper's FPubGeneration to learn whether its public part predates the last
// CA clear.
uint32_t CAListGeneration() { return gCAListGeneration.load(); }

// Answers from flags and needs no library call, except to log out an expired token. True needs
// three things: the public part loaded in the current CA generation, the public folder loaded when
// CheckDirLoaded is set, and, with NeedSec, a cached key whose location needs no fresh login and
// which has not timed out.
bool TMProDLL::GetCryptodataFromCache(bool NeedSec, bool CheckDirLoaded) {
  if (!FPubCryptodataCacheExists || FPubGeneration != gCAListGeneration.load()) return false;
  if (CheckDirLoaded && !IsPubDirLoaded()) return false;
  if (!NeedSec) return true;
  // IsPrivateKeyRequired true means the key file is gone or the token asks for its PIN again, so
  // the cached key cannot be used.
  if (!FSecCryptodataCacheExists || IsPrivateKeyRequired()) return false;
  if (Params.UseHardwareDigest) return true;  // a key used with the hardware digest never expires
  // With the user's time-out check off the key stays valid; otherwise it holds until SKeyTimeOut,
  // e.g. with 10:30 it is valid at 10:29 and expired at 10:30.
  if (!UserParams().CheckKeyTimeOut || NowDateTime() < SKeyTimeOut) return true;
  // Expired: the token is logged out once per expiry, however many threads find it expired.
  if (!FExpiredLoggedOut.exchange(true)) {
    Log("GetCryptodataFromCache. Timeout SKeyTimeOut=" + TimeOfDayText(SKeyTimeOut) + " is finised");
    LogoutToken();
  }
  return false;
}

// Any exception of the load becomes kErrException, so EndWrite is still reached.
int32_t TMProDLL::LoadCryptoDataInCache(bool NeedSec, bool CheckDirLoaded, TDateTime NewSKeyTimeOut) {
  int32_t result = kErrException;
  BeginWrite("LoadCryptoDataInCache");
  try {
    result = LoadCryptoDataLocked(NeedSec, CheckDirLoaded, NewSKeyTimeOut);
  } catch (...) {
    result = kErrException;
  }
  Log("LoadCryptoDataInCache. Result=" + std::to_string(result));
  EndWrite("LoadCryptoDataInCache");
  return result;
}

int32_t TMProDLL::LoadCryptoDataLocked(bool NeedSec, bool CheckDirLoaded, TDateTime NewSKeyTimeOut) {
  // Checked again under the write lock: another thread may have loaded while this one waited, and
  // then nothing is reloaded.
  if (GetCryptodataFromCache(NeedSec, CheckDirLoaded)) return 0;
  Log("LoadCryptoDataInCache. Cache not Exist");
  // Taken before the load, so a clear that raises the counter meanwhile leaves this load's
  // generation stale and the next check reloads.
  const uint32_t generation = gCAListGeneration.load();
  // Clearing the flag makes RepaireCryptoParamsForContext and KeysRenewal give the certificates,
  // CAs and CRLs to the library again.
  if (FPubGeneration != generation) FPubCryptodataCacheExists = false;
  // A load for an operation that needs the key loads it, also when only the public part was missing:
  // its time-out then starts afresh from this operation's value.
  const bool loadKey = NeedSec;
  int32_t result = RepaireCryptoParamsForContext(NeedSec);
  if (result != 0) return result;
  Log("LoadCryptoDataInCache. CryptoParamsForContext Repaired");
  if (loadKey) {
    result = CheckSelfPrivateKeyPresent(nullptr);
    if (result != 0) return result;
    Log("LoadCryptoDataInCache. Self Private Key Present");
  }
  // The flags below are set only after every step succeeded, so any failing step leaves the cache
  // to be loaded again next time.
  result = KeysRenewal(loadKey);
  if (result != 0) return result;
  Log("LoadCryptoDataInCache. Keys Renewal");
  if (loadKey) {
    FSecCryptodataCacheExists = true;
    FExpiredLoggedOut = false;
  }
  FPubCryptodataCacheExists = true;
  FPubGeneration = generation;
  // A public-only load keeps the time-out of a key already cached; without a cached key it takes
  // the new value.
  if (loadKey || !FSecCryptodataCacheExists) {
    SKeyTimeOut = NewSKeyTimeOut;
    Log("LoadCryptoDataInCache. Set SKeyTimeOut=" + TimeOfDayText(SKeyTimeOut));
  }
  // The folder is read after the flags are set, and a failure while reading it does not change the
  // result.
  if (CheckDirLoaded) LoadPubDirOnce();
  return 0;
}

// Resolves where the key lives and stores it in RealSecKey or RealSecDir. With NeedToken and a
// token prefix the slot is looked up and written back. Slot -1 means none was found: for
// PKCS11:\RTPKCS11ECP that gives kErrNoTokenSlot, otherwise IniSecDir is used as is. While the
// public flag is clear it also gives the library the own certificate buffer and every CA of
// CertStoreCA.
int32_t TMProDLL::RepaireCryptoParamsForContext(bool NeedToken) {
  TMProBinding& b = MPro();
  {
    // Cleared first so a failed reader lookup below leaves no name from an earlier call.
    std::lock_guard<std::mutex> resolved(FSlotMutex);
    Params.ReaderName.clear();
  }
  std::u16string path = Params.IniSecDir;
  if (!Params.TokenPrefix.empty() && NeedToken) {
    int32_t slot = 0;
    {
      std::lock_guard<std::mutex> resolved(FSlotMutex);
      slot = Params.TokenSlot;
    }
    // BuildSlotPath takes the slot in and out; the mutex is not held during the lookup, only while
    // the value is read and stored.
    path = BuildSlotPath(Params.IniSecDir, Params.TokenPrefix, slot);
    {
      std::lock_guard<std::mutex> resolved(FSlotMutex);
      Params.TokenSlot = slot;
    }
    if (slot == -1) {
      if (plat::CompareText(Params.IniSecDir, u"PKCS11:\\RTPKCS11ECP", true) == 0) {
        Log("No token slot found for " + ToUtf8(Params.IniSecDir));
        return kErrNoTokenSlot;
      }
      path = Params.IniSecDir;
    }
  }
  if (!Params.TokenPrefix.empty()) {
    std::string reader;
    if (GetTokenReaderName(path, reader) == 0) {
      std::lock_guard<std::mutex> resolved(FSlotMutex);
      Params.ReaderName = reader;
    }
  }
  {
    std::lock_guard<std::mutex> resolved(FSlotMutex);
    if (Params.UseRealSecKey)
      Params.RealSecKey = path;
    else
      Params.RealSecDir = path;
  }
  if (Params.UseRealSecKey)
    Log("RepaireCryptoParamsForContext. Set RealSecKey=" + ToUtf8(path) + " from " +
        ToUtf8(Params.IniSecDir));
  else
    Log("RepaireCryptoParamsForContext. Set RealSecDir=" + ToUtf8(path) + " from " +
        ToUtf8(Params.IniSecDir));
  if (!FPubCryptodataCacheExists) {
    // Only without a certificate file; a configured file is added by KeysRenewal instead.
    if (Params.SelfCert.empty()) {
      Log("RepaireCryptoParamsForContext - before LockSelfCertificate");
      const void* cert = nullptr;
      int32_t length = 0;
      if (LockSelfCertificate(cert, length)) {
        int32_t code = 0;
        try {
          Log("RepaireCryptoParamsForContext - before FAddCertificateFromBuffer");
          code = b.FAddCertificateFromBuffer(cert, length);
          Log("RepaireCryptoParamsForContext - after FAddCertificateFromBuffer");
        } catch (...) {
          code = kErrException;
        }
        Log("RepaireCryptoParamsForContext - before UnLockSelfCertificate");
        UnLockSelfCertificate();
        Log("RepaireCryptoParamsForContext - after UnLockSelfCertificate");
        // A rejected own certificate stops here with the library's code, after the buffer was
        // unlocked.
        if (code != 0) return code;
      }
    }
    const void* ca = nullptr;
    int32_t length = 0;
    // Gives the stored CAs back to the library, which lost them if its list was cleared. The loop
    // stops at the first index that cannot be locked, ignores each result or exception of
    // FAddCAFromBuffer, and unlocks each CA before the next.
    for (int32_t i = 0; CertStoreCA.LockCertificateByIndex(i, ca, length); ++i) {
      try {
        b.FAddCAFromBuffer(ca, length);
      } catch (...) {
      }
      CertStoreCA.UnLockCertificate();
    }
  }
  return 0;
}

// For a single key file this is the PSE folder taken from RealSecKey, otherwise RealSecDir; both
// are read under FSlotMutex because RepaireCryptoParamsForContext writes them.
std::string TMProDLL::GetSecKeyDir() const {
  std::lock_guard<std::mutex> resolved(FSlotMutex);
  return ToAnsi(Params.UseRealSecKey ? ExtractPSEDir(Params.RealSecKey) : Params.RealSecDir);
}

int32_t TMProDLL::CheckSelfPrivateKeyPresent(char* KeyPath) {
  return CheckSelfPrivateKeyPresentAt(GetSecKeyDir(), KeyPath);
}

// Returns 0 when the library matches the own certificate with a private key under KeyDir; a
// nonzero call result means a match. Otherwise, and also when no own certificate is held, it
// returns kErrNoPrivateKey. A configured certificate file wins over the held buffer.
int32_t TMProDLL::CheckSelfPrivateKeyPresentAt(const std::string& KeyDir, char* KeyPath) {
  TMProBinding& b = MPro();
  int32_t result = kErrNoPrivateKey;
  Log("CheckSelfPrivateKeyPresent for " + ToUtf8(FromAnsi(KeyDir)));
  if (!Params.SelfCert.empty()) {
    Log("CheckSelfPrivateKeyPresent. Try call FCertAndPSEPrivateKeysMatch");
    if (b.FCertAndPSEPrivateKeysMatch(ToAnsi(Params.SelfCert).c_str(), KeyDir.c_str(), KeyPath) != 0)
      result = 0;
    Log("CheckSelfPrivateKeyPresent. Called FCertAndPSEPrivateKeysMatch");
    return result;
  }
  const void* cert = nullptr;
  int32_t length = 0;
  if (LockSelfCertificate(cert, length)) {
    try {
      Log("CheckSelfPrivateKeyPresent. Try call FCertAndPSEPrivateKeysMatchBuffer");
      if (b.FCertAndPSEPrivateKeysMatchBuffer(cert, length, KeyDir.c_str(), KeyPath) != 0) result = 0;
      Log("CheckSelfPrivateKeyPresent. Called FCertAndPSEPrivateKeysMatchBuffer");
    } catch (...) {
      result = kErrException;
    }
    UnLockSelfCertificate();
  }
  return result;
}

// InitKeyPasswordState and SetKeyPasswordState bracket the library calls, also when one fails or
// throws. Steps stop at the first non-zero result: private key, then, only while the public flag
// is clear, the CA folder, own certificate file and CRL folder.
int32_t TMProDLL::KeysRenewal(bool NeedSec) {
  TMProBinding& b = MPro();
  Log(std::string("KeysRenewal Start ") + BoolText(NeedSec));
  int32_t result = 0;
  // Done only when FIsAllFunctionInited is set, so the token error read later belongs to this
  // call.
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(result)) return result;
  InitKeyPasswordState();
  try {
    if (NeedSec) result = AddPrivateKeys();
    if (result == 0 && !FPubCryptodataCacheExists) {
      if (!Params.CADir.empty()) {
        Log("FAddCAs " + ToUtf8(Params.CADir));
        result = b.FAddCAs(ToAnsi(Params.CADir).c_str());
        if (result == kErrNoCAFile) result = 0;  // a folder without CA files is no error
      }
      if (result == 0 && !Params.SelfCert.empty())
        result = b.FAddCertificate(ToAnsi(Params.SelfCert).c_str());
      if (result == 0 && !Params.CRLDir.empty()) result = b.FAddCRLs(ToAnsi(Params.CRLDir).c_str());
    }
  } catch (...) {
    result = kErrException;
  }
  SetKeyPasswordState();
  Log("KeysRenewal Result=" + std::to_string(result));
  return result;
}

// A single key file (UseRealSecKey) is added with its folder and full location; otherwise the
// location is a folder of keys.
int32_t TMProDLL::AddPrivateKeys() {
  TMProBinding& b = MPro();
  int32_t result = 0;
  const std::u16string location = GetSecKeyLocation();
  if (Params.UseRealSecKey) {
    Log("FAddPSEPrivateKeyEx " + ToUtf8(location));
    result = b.FAddPSEPrivateKeyEx(ToAnsi(ExtractPSEDir(location)).c_str(), 0, ToAnsi(location).c_str(), 0);
    if (result == 0) Log("FAddPSEPrivateKeyEx OK " + ToUtf8(location));
  } else {
    Log("FAddPSEPrivateKeys " + ToUtf8(location));
    result = b.FAddPSEPrivateKeys(ToAnsi(location).c_str(), 0);
    if (result == 0) Log("FAddPSEPrivateKeys OK " + ToUtf8(location));
  }
  return result;
}

// No token prefix, or a library without FLogoutToken, counts as success. A nonzero FLogoutToken
// result is success; on failure the code is the library's last token error, or
// kErrLogoutUnsupported when that function is missing.
int32_t TMProDLL::LogoutToken() {
  if (Params.TokenPrefix.empty()) return 0;
  TMProBinding& b = MPro();
  if (!b.FLogoutToken) {
    Log("LogoutToken not supported by " + ToUtf8(mpro::kLibraryName));
    return 0;
  }
  const std::u16string location = GetSecKeyLocation();
  if (b.FLogoutToken(ToAnsi(location).c_str()) != 0) {
    Log("LogoutToken - success logout from " + ToUtf8(location));
    return 0;
  }
  const int32_t code = b.FGetLastTokenError ? b.FGetLastTokenError() : kErrLogoutUnsupported;
  Log("LogoutToken - error " + std::to_string(code) + " logout from " + ToUtf8(location));
  return code;
}

// Required when the location is empty, when a PKCS11 token asks for its PIN, or when the key file
// or folder does not exist, e.g. a removed folder gives exists 0 and so required true.
bool TMProDLL::IsPrivateKeyRequired() {
  const std::u16string location = plat::UpperCasePath(GetSecKeyLocation());
  bool required = true;
  if (location.empty())
    required = true;
  else if (StartsWithText(location, u"PKCS11"))
    required = IsTokenPinRequired(location);
  else
    required = SYNC_FileOrDirectoryExists(location) == 0;
  if (LogOn()) Log("IsPrivateKeyRequired for " + ToUtf8(location) + " result=" + BoolText(required));
  return required;
}

bool TMProDLL::IsTokenPinRequired(const std::u16string& Path) {
  if (!StartsWithExact(Path, u"PKCS11")) return false;
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return false;
  const bool required = MPro().FTokenPinRequired(ToAnsi(Path).c_str()) != 0;
  if (LogOn()) Log("IsTokenPinRequired for " + ToUtf8(Path) + " result=" + BoolText(required));
  return required;
}

int32_t TMProDLL::SYNC_FileOrDirectoryExists(const std::u16string& Path) {
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  // A context that cannot be initialised has no file: its code must not read as "exists".
  if (!InitializeThreadData(code)) return 0;
  const int32_t exists = MPro().FFileExists(ToAnsi(Path).c_str());
  if (LogOn()) Log("SYNC_FileOrDirectoryExists for " + ToUtf8(Path) + " = " + std::to_string(exists));
  return exists;
}

void TMProDLL::LoadPublicFile(const std::u16string& FileName, std::vector<uint8_t>& Buffer) {
  int32_t size = static_cast<int32_t>(Buffer.size());
  if (!fnd::LoadFileToBuffer(FileName, Buffer.data(), size)) return;
  std::u16string uid, sn;
  if (ParseCertificate(Buffer.data(), size, uid, sn) == 0) AddPublicCertificate(uid, sn, Buffer.data(), size);
}

void TMProDLL::LoadPublicDirectory() {
  // One buffer of the largest certificate size is reused for every file; LoadPublicFile reads each
  // file's length into its local size, and only certificates that parse are added, under UID and
  // serial.
  std::vector<uint8_t> buffer(GetMaxCertificateLength);
  // The own certificate file first, then the .cer and .pem files of PubDir.
  if (!Params.SelfCert.empty()) LoadPublicFile(Params.SelfCert, buffer);
  if (Params.PubDir.empty()) return;
  for (const char16_t* ext : {u"cer", u"pem"}) {
    std::vector<std::u16string> files;
    fnd::FindFilesByExtension(Params.PubDir, ext, files, false);
    for (const std::u16string& file : files) LoadPublicFile(file, buffer);
  }
}

// Double-checked: a cheap read check, then StartDirLoad and a second check, since another thread
// may have loaded the folder meanwhile. The branch that finds the folder loaded releases the store
// with UnlockWrite. A throwing load is rolled back so a later call tries again; otherwise the load
// is committed.
void TMProDLL::LoadPubDirOnce() {
  if (IsPubDirLoaded()) return;
  CertStorePub.StartDirLoad();
  if (CertStorePub.IsDirLoaded()) {
    CertStorePub.UnlockWrite();
    return;
  }
  try {
    LoadPublicDirectory();
  } catch (...) {
    CertStorePub.RollBackDirLoad();
    return;
  }
  CertStorePub.CommitDirLoad();
}

bool TMProDLL::IsPubDirLoaded() {
  CertStorePub.LockRead();
  const bool loaded = CertStorePub.IsDirLoaded();
  CertStorePub.UnlockRead();
  return loaded;
}

// Setting the time-out to now makes the old key count as expired, and clearing both flags makes
// the next operation reload key and public part.
void TMProDLL::ResetCryptoDataCache() {
  FSecCryptodataCacheExists = false;
  FPubCryptodataCacheExists = false;
  SKeyTimeOut = NowDateTime();
}

// Swallows all exceptions. The own cache is reset only when a key is cached; the CA clear, done
// only when functions are bound, drops every wrapper's public part through the generation.
void TMProDLL::ClearEngineCash() {
  BeginWrite("ClearEngineCash");
  try {
    if (FSecCryptodataCacheExists) ResetCryptoDataCache();
    if (FIsAllFunctionInited) {
      MPro().FClearCAs();
      // Every wrapper's CAs went with the library's list: each loads its public part again.
      ++gCAListGeneration;
    }
  } catch (...) {
  }
  EndWrite("ClearEngineCash");
}

int32_t TMProDLL::GetSecKeyPath(TDateTime NewSKeyTimeOut, std::string& sPath) {
  {
    const TMProSecKeysParams params = GetParams();
    // A single key file outside a token is reported from the parameters, without loading or
    // checking the key.
    if (params.TokenPrefix.empty() && params.UseRealSecKey) {
      sPath = ToAnsi(params.RealSecKey);
      return 0;
    }
  }
  int32_t code = 0;
  if (!LockCryptoOperations(true, false, code, NewSKeyTimeOut)) return code;
  try {
    char buffer[mpro::kKeyPathSize] = {};
    code = CheckSelfPrivateKeyPresent(buffer);
    // strnlen stops at the buffer's end if the library left no terminator.
    if (code == 0) sPath.assign(buffer, strnlen(buffer, sizeof buffer));
  } catch (...) {
    code = kErrException;
  }
  UnLockCryptoOperations();
  return code;
}

// The checks run under the read lock in order (context, key location, key present, hardware
// digest, own UID) and stop at the first error. The UID is copied only after the lock is released.
int32_t TMProDLL::GetCheckedUID(TDateTime /*NewSKeyTimeOut*/, char16_t* UID, int32_t UIDSize) {
  int32_t code = 0;
  std::u16string uid;
  BeginRead("GetCheckedUID");
  try {
    if (FIsAllFunctionInited) MPro().FClearLastTokenError();
    if (InitializeThreadData(code)) {
      code = RepaireCryptoParamsForContext(true);
      if (code == 0) code = CheckSelfPrivateKeyPresent(nullptr);
      if (code == 0) code = CheckHardwareDigest();
      if (code == 0) code = GetCurrentUID(uid);
    }
  } catch (...) {
    code = kErrException;
  }
  EndRead("GetCheckedUID");
  if (code != 0) return code;
  // A cut UID would name another certificate or none.
  if (!UID || UIDSize <= 0 || uid.size() + 1 > static_cast<std::size_t>(UIDSize)) return kErrUIDTooLong;
  // A 10-character UID needs UIDSize 11, because the terminator is copied too.
  std::memcpy(UID, uid.c_str(), (uid.size() + 1) * sizeof(char16_t));
  return 0;
}

}  // namespace magnacsp
