// A scripted host for the one-time-password engines: the four callbacks of a password request, what
// they answer and what they saw. One request at a time (the callbacks carry no context of their own).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "otp_callbacks.h"

namespace otptest {

struct THostScript {
  // What the host answers.
  int32_t GetResult = 0;
  std::string PswID = "id-0001";
  std::u16string GetError;
  int32_t InputResult = 0;
  std::string Password = "s3cret";
  std::u16string InputError;
  bool CallChecker = false;  // the input callback runs the engine's checker first
  int32_t CheckResult = 7;

  // What the host saw.
  std::vector<std::string> Calls;
  std::string OtpType;
  std::u16string UID;
  std::u16string VisualAtGet, VisualAtInput;
  int32_t CheckerAnswer = -1;
  std::string CheckedCertificate;
  int32_t Version = 0;
  void* Engine = nullptr;
};

inline THostScript& Host() {
  static THostScript script;
  return script;
}

inline void CopyField(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

inline void CopyError(otp::TOTPPasswordInput* p, const std::u16string& text) {
  std::size_t n = std::min(text.size(), otp::kErrorFieldChars - 1);
  std::copy_n(text.data(), n, p->Error);
  p->Error[n] = u'\0';
}

inline int32_t KIT_STDCALL HostGetPassword(otp::POTPPasswordInput p) {
  THostScript& h = Host();
  h.Calls.push_back("get");
  h.Version = p->version;
  h.OtpType = p->otpType ? p->otpType : "";
  h.UID = p->UID ? p->UID : u"";
  h.VisualAtGet = p->VisualInfo ? p->VisualInfo : u"";
  h.Engine = p->CryptoEngine;
  if (h.GetResult != 0) {
    CopyError(p, h.GetError);
    return h.GetResult;
  }
  CopyField(p->pswID, sizeof p->pswID, h.PswID);
  return 0;
}

inline void KIT_STDCALL HostFreePassword(otp::POTPPasswordInput) { Host().Calls.push_back("free"); }

inline int32_t KIT_STDCALL HostInputPassword(otp::POTPPasswordInput p, otp::TOTPCheckPasswordCallBack check) {
  THostScript& h = Host();
  h.Calls.push_back("input");
  h.VisualAtInput = p->VisualInfo ? p->VisualInfo : u"";
  CopyField(p->psw, sizeof p->psw, h.Password);
  if (h.CallChecker) h.CheckerAnswer = check(p);
  if (h.InputResult != 0) CopyError(p, h.InputError);
  return h.InputResult;
}

inline int32_t KIT_STDCALL HostCheckPassword(otp::POTPPasswordInput p) {
  THostScript& h = Host();
  h.Calls.push_back("check");
  h.CheckedCertificate = p->PasswordCert ? p->PasswordCert : "";
  return h.CheckResult;
}

}  // namespace otptest
