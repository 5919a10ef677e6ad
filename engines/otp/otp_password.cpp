// The password request through the host's four callbacks, and the checker the engine hands to the
// host's input callback.
#include <cstring>

#include "DbugIntf.h"
#include "ce_otp.h"
#include "platform.h"

namespace otp {

namespace {

// A zero-terminated field of the record, read no further than the field.
std::string_view FieldText(const char* field, std::size_t size, bool& terminated) {
  const void* zero = std::memchr(field, 0, size);
  terminated = zero != nullptr;
  return std::string_view(field, terminated ? static_cast<const char*>(zero) - field : size);
}

std::u16string ErrorText(const TOTPPasswordInput& record) {
  std::size_t n = 0;
  while (n < kErrorFieldChars && record.Error[n] != u'\0') ++n;
  return std::u16string(record.Error, n);
}

// Clears the record (the typed password with it) when the request ends.
struct TRecordWiper {
  TOTPPasswordInput& Record;
  ~TRecordWiper() { SecureZero(&Record, sizeof Record); }
};

int32_t KIT_STDCALL otpCheckPasswordCallBack(POTPPasswordInput pPswInput) {
  // Called by the host inside its input callback: nothing may leave as an exception.
  try {
    if (!pPswInput || !pPswInput->CryptoEngine) {
      fnd::DebugLog(u"otpCheckPasswordCallBack - no CryptoEngine assigned");
      return 0;
    }
    return static_cast<TOTPEngine*>(pPswInput->CryptoEngine)->CheckTypedPassword(*pPswInput);
  } catch (...) {
    return 0;
  }
}

}  // namespace

int32_t TOTPEngine::SetCallBackFunction(int32_t aFlags, const void* aData) {
  void* callback = const_cast<void*>(aData);
  switch (aFlags) {
    case kSetGetPassword:
      FGetPassword = reinterpret_cast<TOTPGetPassword>(callback);
      break;
    case kSetFreePassword:
      FFreePassword = reinterpret_cast<TOTPFreePassword>(callback);
      break;
    case kSetInputPassword:
      FInputPassword = reinterpret_cast<TOTPInputPassword>(callback);
      break;
    case kSetCheckPassword:
      FCheckPassword = reinterpret_cast<TOTPCheckPassword>(callback);
      break;
    default:
      break;
  }
  return 0;
}

int32_t TOTPEngine::RequestPassword(std::string_view otpType, const std::u16string& VisualInfo,
                                    TSecretText& Psw, std::string& PswID, const TOTPParam& Param) {
  if (!FGetPassword || !FFreePassword || !FInputPassword) return kOTPNoCallbacks;

  const std::string type(otpType);
  TOTPPasswordInput record;
  std::memset(&record, 0, sizeof record);
  TRecordWiper wiper{record};
  record.version = 1;
  record.otpType = type.c_str();
  record.UID = Param.UID.c_str();
  record.VisualInfo = VisualInfo.c_str();
  record.CryptoEngine = this;

  int32_t r = FGetPassword(&record);
  FLastGetPasswordCode = r;
  if (r != 0) {
    FLastGetPasswordError = ErrorText(record);
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLog(u"RequestPassword - error " + plat::AnsiToUtf16(std::to_string(r)) +
                    u" to get password. " + FLastGetPasswordError);
    return kOTPGetPasswordFailed;
  }
  bool terminated = false;
  const std::string_view pswID = FieldText(record.pswID, kPswIDFieldSize, terminated);
  if (pswID.empty() || !terminated) return kOTPPswIDLength;
  PswID.assign(pswID);

  // The reservation saw the whole text; the input callback sees the part before the SMS marker, a
  // copy only when there is a marker to cut at (the part is then shorter than the whole).
  const std::u16string_view before = VisualInfoBeforeSMS(VisualInfo);
  std::u16string shown;
  if (before.size() != VisualInfo.size()) shown.assign(before);
  record.VisualInfo = before.size() != VisualInfo.size() ? shown.c_str() : VisualInfo.c_str();

  r = FInputPassword(&record, &otpCheckPasswordCallBack);
  FLastInputPasswordCode = r;
  if (r == 0) {
    const std::string_view psw = FieldText(record.psw, kPswFieldSize, terminated);
    if (psw.empty() || !terminated) return kOTPPasswordLength;
    Psw.Assign(psw.data(), psw.size());
    return 0;
  }
  FLastInputPasswordError = ErrorText(record);
  if (r == 1) {
    FFreePassword(&record);
    return kOTPInputCancelled;
  }
  return kOTPInputFailed;
}

int32_t TOTPEngine::CheckTypedPassword(TOTPPasswordInput& record) {
  if (!FCheckPassword) {
    fnd::DebugLog(u"otpCheckPasswordCallBack - no CheckPassword assigned");
    return 0;
  }
  bool terminated = false;
  TSecretText psw;
  const std::string_view typed = FieldText(record.psw, kPswFieldSize, terminated);
  psw.Assign(typed.data(), typed.size());
  TCertificateNode cert;
  const int32_t code = GenerateCertificate(psw.View(), cert);
  if (code != 0) {
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLog(u"otpCheckPasswordCallBack - GenerateCertificate error " +
                    plat::AnsiToUtf16(std::to_string(code)) + u": " + GetErrorString(code));
    return 0;
  }
  const std::string certificate = EncodeBase64Certificate(cert);
  record.PasswordCert = certificate.c_str();
  const int32_t r = FCheckPassword(&record);
  record.PasswordCert = nullptr;
  if (fnd::IsDebugCallbackSet())
    fnd::DebugLog(u"otpCheckPasswordCallBack - CheckPassword result=" + plat::AnsiToUtf16(std::to_string(r)));
  return r;
}

}  // namespace otp
