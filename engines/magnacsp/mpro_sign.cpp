// Signing and verification of PKCS#7 messages. The library's verify and PKCS#7 flags and the
// certificate-insertion switch are settings of the whole process: an operation that only reads them
// holds MProSettingsLock() shared, one that changes them holds it exclusively from the change through
// its library calls to the restore, so that no call of another thread runs under its temporary flags.
#include <cstdio>
#include <cstring>

#include "mpro_dll.h"
#include "mpro_worker.h"

namespace magnacsp {

namespace {

// Flags OR-ed in for VerifyData's second attempt; VerifyDataWOCheckValidity adds only the two bits
// of kRelaxWithoutValidity.
constexpr uint32_t kRelaxOnRetry =
    mpro::kVerifyNoCertValidity | mpro::kVerifyNoCRLValidity | mpro::kVerifyNoRevocation;             // 0x0B
constexpr uint32_t kRelaxWithoutValidity = mpro::kVerifyNoCertValidity | mpro::kVerifyNoCRLValidity;  // 0x03

// Lower-case hex without a prefix, used only in log lines.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

// What one verification found: the first signer's UID and, for an attached message, its content in a
// buffer of the library's. The caller's buffer is written only once the whole verification succeeded.
struct TMProDLL::TVerifyResult {
  // The store's UID for the certificate of the first signature.
  std::u16string UID;
  bool Attached = false;
  void* Content = nullptr;
  int32_t ContentLen = 0;
  TVerifyResult() = default;
  // Not copyable: the destructor frees Content, so a copy would free the same buffer twice.
  TVerifyResult(const TVerifyResult&) = delete;
  TVerifyResult& operator=(const TVerifyResult&) = delete;
  ~TVerifyResult() {
    if (Content) MPro().FFreeBuffer(Content);
  }
};

// ---- signing ---------------------------------------------------------------------------------------------

int32_t TMProDLL::SignData(TDateTime NewSKeyTimeOut, void* Data, int32_t Size, void* Sign,
                           int32_t& SignSize) {
  int32_t code = 0;
  // A refused lock returns its code at once; once the lock is taken, UnLockCryptoOperations below
  // runs on every path.
  if (!LockCryptoOperations(true, false, code, NewSKeyTimeOut)) return code;
  TMProBinding& b = MPro();
  int32_t result = kErrException;
  try {
    const TUserParams user = UserParams();
    const uint32_t onSign = user.CertificateVerifyFlagOnSign;
    bool done = false;
    // The shared path is taken only when ISignData will change nothing: the verify flags already
    // hold all onSign bits, and the hardware-digest bit already matches Params, so
    // SyncHardwareDigestFlag writes nothing. Inserting the certificate always changes a setting,
    // so that case takes the exclusive path.
    if (!user.IncludeCertInSign) {
      // Nothing to change: signatures of several threads run side by side.
      fnd::TReadLock shared(MProSettingsLock());
      uint32_t pkcs7 = 0;
      if ((b.FGetCertificateVerifyFlags() & onSign) == onSign && b.FGetPKCS7Flags(&pkcs7) == 0 &&
          ((pkcs7 & mpro::kPKCS7HardwareDigest) != 0) == Params.UseHardwareDigest) {
        result = ISignData(user, Data, Size, Sign, SignSize);
        done = true;
      }
    }
    if (!done) {
      fnd::TWriteLock exclusive(MProSettingsLock());
      const uint32_t old = b.FGetCertificateVerifyFlags();
      // Example: old 0x01 and onSign 0x04 give changed, so signing runs under 0x05 and 0x01 is
      // restored afterwards; old 0x05 changes nothing.
      const bool changed = (old & onSign) != onSign;
      if (changed) {
        b.FSetCertificateVerifyFlags(old | onSign);
        if (LogOn())
          Log("SignData - SetCertificateVerifyFlags " + Hex(old) + " or " + Hex(onSign) + " = " +
              Hex(old | onSign));
      }
      // The inner try keeps the restore below running even when signing throws.
      try {
        result = ISignData(user, Data, Size, Sign, SignSize);
      } catch (...) {
        result = kErrException;
      }
      if (changed) {
        b.FSetCertificateVerifyFlags(old);
        if (LogOn()) Log("SignData - Re SetCertificateVerifyFlags " + Hex(old));
      }
    }
    Log("SignData - Result=" + std::to_string(result));
  } catch (...) {
    result = kErrException;
  }
  UnLockCryptoOperations();
  return result;
}

int32_t TMProDLL::ISignData(const TUserParams& User, const void* Data, int32_t Size, void* Sign,
                            int32_t& SignSize) {
  TMProBinding& b = MPro();
  b.FClearLastTokenError();
  // The checks run in this order, and the first failure returns before a sign context is taken.
  if (!Data || Size <= 0) return kErrNoData;
  int32_t result = CheckHardwareDigest();
  if (result == 0) {
    std::string expected = User.TokenID;
    // The device of the key location is checked against the user's token ID.
    result = CheckSecretKeyDeviceID(Params.TokenPrefix, ToAnsi(GetSecKeyLocation()), expected, false);
  }
  if (result != 0) return result;
  void* ctx = b.FGetSignCTX();
  if (!ctx) return kErrNoContext;
  const bool insert = User.IncludeCertInSign;
  try {
    // Insertion switched on here is switched off after the context is freed, whatever the result,
    // even when switching it on failed.
    if (insert) {
      result = b.FInsertCertificateToSign(1);
      if (result == 0) Log("ISignData. InsertCertificateToSign ON");
    }
    // Makes the hardware-digest bit match Params for this signature; the bit is left as set
    // afterwards.
    if (result == 0) result = SyncHardwareDigestFlag();
    if (result == 0) result = AddSelfSigner(ctx);
    if (result == 0) {
      if (Sign) {
        // The caller's buffer holds the engine's maximum signature length: a size left in SignSize by an
        // earlier call says nothing about the room.
        SignSize = kMaxDetachedSignSize;
        void* out = Sign;
        result = SignBuffer(ctx, Data, Size, &out, &SignSize, 1);
      } else {
        // For an attached signature the output pointer starts at the caller's Data, so the library
        // writes the signed message there.
        void* out = const_cast<void*>(Data);  // the signed message replaces the data
        result = SignBuffer(ctx, Data, Size, &out, &SignSize, 0);
      }
    }
  } catch (...) {
    result = kErrException;
  }
  b.FFreeSignCTX(ctx);
  if (insert) {
    b.FInsertCertificateToSign(0);
    Log("ISignData. InsertCertificateToSign OFF");
  }
  return result;
}

int32_t TMProDLL::SignBuffer(void* sign_ctx, const void* in_buf, int32_t in_len, void** out_buf,
                             int32_t* out_len, int32_t detach) {
  TMProBinding& b = MPro();
  // Runs on the worker only when both the thread flag and the hardware digest are set; otherwise
  // the call runs on the caller's thread.
  if (FNeedThreadFlag && Params.UseHardwareDigest)
    // The reader waits for the user to confirm the data on its display.
    return RunOnWorker([&] { return b.FSignBufferEx(sign_ctx, in_buf, in_len, out_buf, out_len, detach); },
                       kErrException);
  return b.FSignBufferEx(sign_ctx, in_buf, in_len, out_buf, out_len, detach);
}

int32_t TMProDLL::SyncHardwareDigestFlag() {
  TMProBinding& b = MPro();
  uint32_t flags = 0;
  const int32_t code = b.FGetPKCS7Flags(&flags);
  if (code != 0) return code;
  const bool on = (flags & mpro::kPKCS7HardwareDigest) != 0;
  // Only the one bit is changed and the other PKCS#7 flags are kept; nothing is written when the
  // bit already matches.
  if (on == Params.UseHardwareDigest) return 0;
  return b.FSetPKCS7Flags(Params.UseHardwareDigest ? flags | mpro::kPKCS7HardwareDigest
                                                   : flags & ~mpro::kPKCS7HardwareDigest);
}

int32_t TMProDLL::AddSelfSigner(void* ctx) {
  TMProBinding& b = MPro();
  // A configured self-certificate file takes precedence over the stored certificate's serial.
  if (!Params.SelfCert.empty())
    return b.FAddSigner(ctx, mpro::kCertFile, ToAnsi(Params.SelfCert).c_str(), nullptr);
  const void* cert = nullptr;
  int32_t length = 0;
  // The stored certificate stays locked while its serial is read, and it is unlocked on every
  // path.
  if (!LockSelfCertificate(cert, length)) return kErrNoSelfCert;
  int32_t code = 0;
  try {
    const std::string serial = ToAnsi(SelfCertData.SN);
    code = b.FAddSigner(ctx, mpro::kCertSerial, serial.c_str(), nullptr);
  } catch (...) {
    code = kErrException;
  }
  UnLockSelfCertificate();
  return code;
}

// ---- verification ----------------------------------------------------------------------------------------

int32_t TMProDLL::VerifyData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, const void* Sign,
                             int32_t SignSize, char16_t* UID) {
  int32_t code = 0;
  if (!LockCryptoOperations(false, true, code, NewSKeyTimeOut)) return code;
  TMProBinding& b = MPro();
  // Holds the strict run's findings; FinishVerify writes them out only when the final result is 0.
  TVerifyResult found;
  int32_t result = kErrException;
  try {
    {
      fnd::TReadLock shared(MProSettingsLock());
      // The shared lock is released before the exclusive one is taken for the retry.
      result = IVerifyData(Data, Size, Sign, SignSize, found);
    }
    if (result != 0) {
      // Once more with the certificate checks relaxed: a sound signature keeps the strict check's code,
      // a message that fails both reports the relaxed check's.
      fnd::TWriteLock exclusive(MProSettingsLock());
      const uint32_t old = b.FGetCertificateVerifyFlags();
      // When the flags already hold every relax bit, the strict run was already relaxed, so no
      // retry is made and its code stands.
      if ((old & kRelaxOnRetry) != kRelaxOnRetry) {
        b.FSetCertificateVerifyFlags(old | kRelaxOnRetry);
        if (LogOn())
          Log("VerifyData - SetCertificateVerifyFlags " + Hex(old) + " or " + Hex(kRelaxOnRetry) + " = " +
              Hex(old | kRelaxOnRetry));
        // The relaxed run's UID and content are discarded; only its code is used.
        TVerifyResult relaxed;
        int32_t again = kErrException;
        try {
          again = IVerifyData(Data, Size, Sign, SignSize, relaxed);
        } catch (...) {
        }
        b.FSetCertificateVerifyFlags(old);
        // Example: the strict run fails with code A; if the relaxed run succeeds, A is returned;
        // if it fails with B, B is returned.
        if (again != 0) {
          result = again;
          Log("VerifyData - Set new Result=" + std::to_string(result));
        }
      }
    }
  } catch (...) {
    result = kErrException;
  }
  UnLockCryptoOperations();
  // Runs after the unlock; with a nonzero result nothing is written to Data, Size or UID.
  return FinishVerify(result, found, Data, Size, UID);
}

int32_t TMProDLL::VerifyDataWOCheckValidity(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size,
                                            const void* Sign, int32_t SignSize, char16_t* UID) {
  TMProBinding& b = MPro();
  int32_t result = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(result)) return result;
  TVerifyResult found;
  // Takes no crypto-operations lock; the cache is read or loaded between BeginWrite and EndWrite.
  BeginWrite("VerifyDataWOCheckValidity");
  try {
    if (!GetCryptodataFromCache(false, true)) result = LoadCryptoDataInCache(false, true, NewSKeyTimeOut);
    if (result == 0) {
      fnd::TWriteLock exclusive(MProSettingsLock());
      const uint32_t old = b.FGetCertificateVerifyFlags();
      // The bits are set unconditionally and the old flags are restored afterwards, so the
      // revocation bit keeps its value.
      b.FSetCertificateVerifyFlags(old | kRelaxWithoutValidity);
      try {
        result = IVerifyData(Data, Size, Sign, SignSize, found);
      } catch (...) {
        result = kErrException;
      }
      b.FSetCertificateVerifyFlags(old);
    }
  } catch (...) {
    result = kErrException;
  }
  EndWrite("VerifyDataWOCheckValidity");
  return FinishVerify(result, found, Data, Size, UID);
}

int32_t TMProDLL::IVerifyData(const void* Data, int32_t Size, const void* Sign, int32_t SignSize,
                              TVerifyResult& Out) {
  TMProBinding& b = MPro();
  b.FClearLastTokenError();
  Out.UID.clear();
  if (!Data) return kErrNoData;
  // A null Sign means Data holds a message with its own content; otherwise Data is the detached
  // content checked against Sign.
  Out.Attached = Sign == nullptr;
  void* ctx = b.FGetSignCTX();
  if (!ctx) return kErrNoContext;
  int32_t result = 0;
  try {
    result = Out.Attached ? AddSigners(ctx, Data, Size, Out.UID) : AddSigners(ctx, Sign, SignSize, Out.UID);
    if (result == 0) {
      if (Out.Attached) {
        // The content goes to a buffer of the library's: the message stays in the caller's buffer until
        // the verification has succeeded (a failed first run is retried on it).
        result = b.FCheckBufferSignEx(ctx, Data, Size, &Out.Content, &Out.ContentLen, 1, nullptr, Size);
      } else {
        result = b.FCheckBufferSignEx(ctx, Sign, SignSize, nullptr, nullptr, 0, Data, Size);
      }
      // When the message has any signature, the status of the first signature replaces the check's
      // code, whatever that code was.
      if (b.FGetSignatureCount(ctx) > 0) result = b.FGetSignatureStatus(ctx, 0);
    }
  } catch (...) {
    result = kErrException;
  }
  b.FFreeSignCTX(ctx);
  return result;
}

int32_t TMProDLL::FinishVerify(int32_t Result, TVerifyResult& Out, void* Data, int32_t& Size, char16_t* UID) {
  if (Result != 0) return Result;
  // A cut UID would name another certificate or none: refused before anything is written.
  if (Out.UID.size() > static_cast<std::size_t>(GetMaxUIDLength)) return kErrUIDTooLong;
  if (Out.Attached) {
    // Size is the caller's room in Data, which held the message, and longer content is refused.
    // Example: a 1000-byte message with 800 bytes of content overwrites Data's first 800 bytes and
    // sets Size to 800.
    if (!Out.Content || Out.ContentLen < 0 || Out.ContentLen > Size) return kErrBufferTooSmall;
    std::memmove(Data, Out.Content, static_cast<std::size_t>(Out.ContentLen));
    Size = Out.ContentLen;
  }
  // UID must have room for GetMaxUIDLength characters plus the closing zero.
  if (UID) std::memcpy(UID, Out.UID.c_str(), (Out.UID.size() + 1) * sizeof(char16_t));
  return 0;
}

int32_t TMProDLL::AddSigners(void* ctx, const void* Message, int32_t Length, std::u16string& UIDText) {
  TMProBinding& b = MPro();
  int32_t type = 0;
  void* pkcs7 = nullptr;
  // The PKCS#7 context may exist even when parsing failed, so it is freed on that path too.
  int32_t result = b.FGetPKCS7TypeBufferEx(Message, Length, &type, &pkcs7);
  if (result != 0) {
    if (pkcs7) b.FFreePKCS7CTX(pkcs7);
    return result;
  }
  try {
    result = kErrNoSignatures;
    // A message that is not signed, or that has no signatures, gives kErrNoSignatures.
    const int32_t count = type == mpro::kPKCS7Signed ? b.FGetPKCS7SignatureNumber(pkcs7) : 0;
    if (count > 0) {
      result = 0;
      for (int32_t i = 0; i < count; ++i) {
        char* serial = b.FGetPKCS7SignatureSerial(pkcs7, i);
        // A null serial ends the loop with result 0, keeping the signers added so far.
        if (!serial) break;
        std::u16string realUID;
        int32_t code = kErrException;
        try {
          code = AddSignerCertByUID(ctx, FromAnsi(serial), realUID);
        } catch (...) {
        }
        // The serial is freed before the code is checked, so it is released on every path.
        b.FFreeBuffer(serial);
        if (code != 0) {
          result = code;
          break;
        }
        // Only the first signature's store UID is kept, which pairs with IVerifyData's status
        // check of signature 0.
        if (i == 0) UIDText = realUID;
      }
    }
  } catch (...) {
    result = kErrException;
  }
  b.FFreePKCS7CTX(pkcs7);
  return result;
}

int32_t TMProDLL::AddSignerCertByUID(void* ctx, const std::u16string& UID, std::u16string& RealUID) {
  const void* cert = nullptr;
  int32_t length = 0;
  // The store returns the certificate and the UID it holds it under; the certificate stays locked
  // until UnLockCertificate.
  if (!CertStorePub.LockCertificateEx(UID, cert, length, RealUID)) return kErrSignerNotFound;
  int32_t code = kErrException;
  try {
    code = MPro().FAddSigner(ctx, mpro::kCertBuffer, cert, &length);
  } catch (...) {
  }
  CertStorePub.UnLockCertificate();
  return code;
}

int32_t TMProDLL::GetSignatureValue(const void* CmsBuf, int32_t CmsLen, void* Sign, int32_t& SignLen) {
  if (!CmsBuf || CmsLen <= 0) return kErrNoData;
  TMProBinding& b = MPro();
  int32_t result = 0;
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(result)) return result;
  int32_t type = 0;
  void* pkcs7 = nullptr;
  result = b.FGetPKCS7TypeBufferEx(CmsBuf, CmsLen, &type, &pkcs7);
  if (result == 0 && type != mpro::kPKCS7Signed) result = kErrNoData;
  void* value = nullptr;
  int32_t length = 0;
  if (result == 0) result = b.FGetPKCS7Param(pkcs7, mpro::kPKCS7SignatureValue, 0, 0, &value, &length);
  if (result == 0) {
    // With a null Sign only the needed length is returned, so the call works as a size query.
    if (!Sign) {
      SignLen = length;
    } else if (SignLen >= length && length >= 0) {
      std::memcpy(Sign, value, static_cast<std::size_t>(length));
      SignLen = length;
    } else {
      SignLen = length;
      result = kErrBufferTooSmall;
    }
  }
  // Both library objects are freed on every path, including a failed parse.
  if (value) b.FFreeBuffer(value);
  if (pkcs7) b.FFreePKCS7CTX(pkcs7);
  return result;
}

}  // namespace magnacsp
