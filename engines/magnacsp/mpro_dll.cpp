/*
 * Implements the engine's date-time helpers and the parts of TMProDLL that manage its lifetime,
 * parameters, locks and library context. The constructor numbers the wrapper and copies the
 * binding's loaded flags. InitializeThreadData sets up the library's PKCS7 context once, under
 * FInitCritSect, and applies the cipher, digest and flags under the library-wide settings lock.
 * LockCryptoOperations is the gate for crypto operations: on success it returns holding
 * MesproCache's read lock, which UnLockCryptoOperations releases. Params is read and written under
 * FSlotMutex, and SetParams replaces it whole only under MesproCache's write lock.
 */
#include "mpro_dll.h"

#include <cmath>
#include <cstdio>

#include "DbugIntf.h"

namespace magnacsp {

namespace {

// Pre-incremented in the constructor, so the first wrapper gets identity 1; the value only tags
// log lines.
std::atomic<int32_t> gNextIdentity{0};

// Days from 1899-12-30 to the civil date.
int64_t DaysFromCivil(int y, int m, int d) {
  // Counts years from March so that a leap day falls at the end of the counted year; January and
  // February belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // Rounds the 400-year era down for negative years, where integer division would round toward
  // zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 turns the count into days since 1970-01-01. Trace for 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0, so the result is 25569.
  return era * 146097 + doe - 719468 + 25569;  // 1970-01-01 is day 25569
}

}  // namespace

TDateTime NowDateTime() {
  const plat::DateTime now = plat::LocalNow();
  const double day = static_cast<double>(DaysFromCivil(now.year, now.month, now.day));
  const double ms = ((now.hour * 60.0 + now.minute) * 60.0 + now.second) * 1000.0 + now.millisecond;
  // The milliseconds of the day become the fraction: 12:00:00.000 is 43200000 ms, giving .5.
  return day + ms / 86400000.0;
}

std::string TimeOfDayText(TDateTime Value) {
  double fraction = Value - std::floor(Value);
  // std::floor keeps the fraction in [0,1) for negative values too.
  int64_t seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
  // Rounding can reach 86400 just before midnight (fraction .999995 gives 86399.57), which is
  // clamped so the text never reads 24:00:00.
  if (seconds >= 86400) seconds = 86399;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// RealSecDir is emptied, so a resolved folder in the caller's copy is not kept. SKeyTimeOut starts
// at the construction time.
TMProDLL::TMProDLL(const TMProSecKeysParams& CryptoParams) : FIdentity(++gNextIdentity) {
  LoadMProDLL();
  FIsLibraryLoaded = MPro().MProDllLoaded;
  FIsAllFunctionInited = MPro().MProAllFunctionInited;
  Params = CryptoParams;
  Params.RealSecDir.clear();
  SKeyTimeOut = NowDateTime();
}

TMProDLL::~TMProDLL() {
  // Taken under FInitCritSect so the teardown cannot overlap InitializeThreadData. Any exception
  // from FPKCS7Final is swallowed.
  EnterInit("Destroy");
  try {
    if (FIsPKCS7Inited && MPro().FPKCS7Final) MPro().FPKCS7Final();
  } catch (...) {
  }
  FIsPKCS7Inited = false;
  LeaveInit("Destroy");
  // The key file's copy of the own certificate is not secret; the stores free their own copies.
}

void TMProDLL::Log(const std::string& Text) const {
  if (LogOn()) LogLine("[" + std::to_string(FIdentity) + "] " + Text);
}

void TMProDLL::EnterInit(const char* Tag) {
  if (LogOn()) Log(std::string("Try FInitCritSect.Enter. ") + Tag);
  FInitCritSect.lock();
  if (LogOn()) Log(std::string("FInitCritSect.Enter. ") + Tag);
}
void TMProDLL::LeaveInit(const char* Tag) {
  FInitCritSect.unlock();
  if (LogOn()) Log(std::string("FInitCritSect.Leave. ") + Tag);
}
void TMProDLL::BeginRead(const char* Tag) {
  if (LogOn()) Log(std::string("Try MesproCache.BeginRead. ") + Tag);
  MesproCache.BeginRead();
  if (LogOn()) Log(std::string("MesproCache.BeginRead. ") + Tag);
}
void TMProDLL::EndRead(const char* Tag) {
  MesproCache.EndRead();
  if (LogOn()) LogLine(std::string("MesproCache.EndRead. ") + Tag);
}
void TMProDLL::BeginWrite(const char* Tag) {
  if (LogOn()) Log(std::string("Try MesproCache.BeginWrite. ") + Tag);
  MesproCache.BeginWrite();
  if (LogOn()) Log(std::string("MesproCache.BeginWrite. ") + Tag);
}
void TMProDLL::EndWrite(const char* Tag) {
  MesproCache.EndWrite();
  if (LogOn()) Log(std::string("MesproCache.EndWrite. ") + Tag);
}

void TMProDLL::SetParams(const TMProSecKeysParams& CryptoParams) {
  // The write lock waits until every holder of the read lock (an open LockCryptoOperations) has
  // released it. FSlotMutex then covers readers that hold no wrapper lock.
  BeginWrite("SetParams");
  {
    std::lock_guard<std::mutex> resolved(FSlotMutex);
    Params = CryptoParams;
  }
  EndWrite("SetParams");
}

void TMProDLL::SetUserParams(const TMProSecKeysParams& CryptoParams) {
  // Takes no MesproCache lock, so it runs even while an operation of this wrapper holds the read
  // lock.
  std::lock_guard<std::mutex> guard(FSlotMutex);
  Params.IncludeCertInSign = CryptoParams.IncludeCertInSign;
  Params.CertificateVerifyFlagOnSign = CryptoParams.CertificateVerifyFlagOnSign;
  Params.CheckKeyTimeOut = CryptoParams.CheckKeyTimeOut;
  Params.TokenID = CryptoParams.TokenID;
}

TMProDLL::TUserParams TMProDLL::UserParams() const {
  std::lock_guard<std::mutex> guard(FSlotMutex);
  return {Params.IncludeCertInSign, Params.CertificateVerifyFlagOnSign, Params.CheckKeyTimeOut,
          Params.TokenID};
}

bool TMProDLL::IsUIDTypeSN() const {
  std::lock_guard<std::mutex> guard(FSlotMutex);
  return Params.UIDType == u"SN";
}

TMProSecKeysParams TMProDLL::GetParams() {
  // Both locks are taken, so the copy never sees half of a SetParams.
  fnd::TReadLock lock(MesproCache);
  std::lock_guard<std::mutex> resolved(FSlotMutex);
  return Params;
}

int32_t TMProDLL::ImportNeedThreadFlag(bool aFlag) {
  FNeedThreadFlag = aFlag;
  return 0;
}

std::u16string TMProDLL::GetSecKeyLocation() const {
  std::lock_guard<std::mutex> resolved(FSlotMutex);
  return Params.UseRealSecKey ? Params.RealSecKey : Params.RealSecDir;
}

bool TMProDLL::InitializeThreadData(int32_t& Code) {
  Code = 0;
  // The unlocked check is a fast path; the flag is checked again after FInitCritSect is taken.
  if (FInitialized) return true;
  if (!FIsAllFunctionInited) {
    Code = -1;  // "Library not initialized"
    return false;
  }
  TMProBinding& b = MPro();
  EnterInit("InitializeThreadData");
  try {
    if (!FInitialized) {
      b.FClearLastTokenError();
      Log("InitializeThreadData - FClearLastTokenError OK");
      InitKeyPasswordState();
      Log("InitializeThreadData - InitKeyPasswordState OK");
      // The algorithms and flags are settings of the whole library: no other wrapper's call may run
      // on half of them.
      fnd::TWriteLock settings(MProSettingsLock());
      // After a failed later step FIsPKCS7Inited stays true, so a retry skips FPKCS7Init and
      // applies only the settings again.
      Code = FIsPKCS7Inited ? 0 : b.FPKCS7Init(nullptr, 0);
      if (Code == 0) {
        if (!FIsPKCS7Inited) Log("InitializeThreadData - FPKCS7Init OK");
        FIsPKCS7Inited = true;
        const std::string cipher = ToAnsi(Params.CipherAlg);
        // An empty algorithm name leaves the library's current algorithm in place.
        if (!cipher.empty()) {
          Code = b.FSetCipherAlgorithm(cipher.c_str());
          if (Code == 0) Log("InitializeThreadData - FSetCipherAlgorithm OK");
        }
      }
      if (Code == 0) {
        const std::string digest = ToAnsi(Params.DigestAlg);
        if (!digest.empty()) {
          Code = b.FSetDigestAlgorithm(digest.c_str());
          if (Code == 0) Log("InitializeThreadData - FSetDigestAlgorithm OK");
        }
      }
      if (Code == 0) {
        Code = b.FSetPKCS7Flags(1);
        if (Code == 0) Log("InitializeThreadData - FSetPKCS7Flags OK");
      }
      if (Code == 0) {
        Code = b.FSetCertificateVerifyFlags(0x80000000u);
        if (Code == 0) {
          Log("InitializeThreadData - FSetCertificateVerifyFlags OK");
          // FInitialized is set only when every step returned 0.
          FInitialized = true;
        }
      }
      // Runs whatever Code is.
      SetKeyPasswordState();
      Log("InitializeThreadData - SetKeyPasswordState OK");
    }
  } catch (...) {
    // The settings lock has already been released by unwinding before LeaveInit runs.
    Code = kErrException;
  }
  LeaveInit("InitializeThreadData");
  return Code == 0;
}

bool TMProDLL::LockCryptoOperations(bool NeedSec, bool CheckDirLoaded, int32_t& Code,
                                    TDateTime NewSKeyTimeOut) {
  Code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  // On any false return, no lock of the wrapper is held.
  if (!InitializeThreadData(Code)) return false;
  BeginRead("LockCryptoOperations");
  bool cached = false;
  try {
    cached = GetCryptodataFromCache(NeedSec, CheckDirLoaded);
  } catch (...) {
    EndRead("LockCryptoOperations");
    Code = kErrException;
    return false;
  }
  // Returns still holding the read lock taken above.
  if (cached) return true;
  // The read lock is dropped before loading, and taken again only when the load returns 0.
  EndRead("LockCryptoOperations");
  Code = LoadCryptoDataInCache(NeedSec, CheckDirLoaded, NewSKeyTimeOut);
  if (Code != 0) return false;
  BeginRead("LockCryptoOperations after LoadCryptoDataInCache");
  return true;
}

void TMProDLL::UnLockCryptoOperations() { EndRead("UnLockCryptoOperations"); }

bool TMProDLL::LockSelfCertificate(const void*& Buf, int32_t& Len) {
  Buf = nullptr;
  Len = 0;
  BeginRead("LockSelfCertificate");
  // A true result leaves the read lock held, and Buf stays valid until UnLockSelfCertificate. With
  // no certificate in memory, the lock is released and the result is false.
  if (!SelfCertData.Buf.empty()) {
    Buf = SelfCertData.Buf.data();
    Len = static_cast<int32_t>(SelfCertData.Buf.size());
    return true;
  }
  EndRead("LockSelfCertificate");
  return false;
}

void TMProDLL::UnLockSelfCertificate() { EndRead("UnLockSelfCertificate"); }

bool TMProDLL::CopySelfCertificate(std::vector<uint8_t>& Buf) {
  Buf.clear();
  const void* data = nullptr;
  int32_t len = 0;
  if (!LockSelfCertificate(data, len)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied while the read lock is held, so the caller's vector outlives the lock.
  Buf.assign(bytes, bytes + len);
  UnLockSelfCertificate();
  return true;
}

void TMProDLL::PrintDetailErrors(const std::u16string& aPath) const {
  TMProBinding& b = MPro();
  // Does nothing when the binding lacks the function or the path is empty.
  if (!b.FPrintDetailErrors || aPath.empty()) return;
  LogLine("PrintDetailErrors to " + ToUtf8(aPath));
  b.FPrintDetailErrors(ToAnsi(aPath).c_str());
  LogLine("PrintDetailErrors OK");
}

}  // namespace magnacsp
