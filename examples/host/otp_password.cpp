/*
 * Answers an engine's password callbacks with one stored password, and registers that password's
 * certificate on the engine. Attach stores the password and hands the three callbacks to the front
 * library's Import. It then calls ExportObject twice, first for the certificate size and then for
 * its bytes, and finally imports the certificate. The callbacks read the stored password later, so
 * Attach must run before any signature that needs it.
 */
#include "otp_password.h"

#include <algorithm>
#include <cstring>

#include "engine_interface.h"
#include "otp_callbacks.h"

namespace otphost {

namespace {

// The password the callbacks hand out; the example signs once, on one thread.
std::string& Password() {
  static std::string password;
  return password;
}

int32_t KIT_STDCALL GetPassword(otp::POTPPasswordInput input) {
  // The identifier of the reserved password: this host has one password only.
  constexpr char kPswID[] = "command-line";
  // Copies the fixed identifier with its terminator, so the caller's pswID field must hold sizeof
  // kPswID bytes.
  std::memcpy(input->pswID, kPswID, sizeof kPswID);
  return 0;
}

void KIT_STDCALL FreePassword(otp::POTPPasswordInput) {}

int32_t KIT_STDCALL InputPassword(otp::POTPPasswordInput input, otp::TOTPCheckPasswordCallBack) {
  const std::string& password = Password();
  // The copy below includes the terminator, so kPswFieldSize - 1 bytes is the longest password
  // that fits; a longer one answers 2 with a UTF-16 error text.
  if (password.size() >= otp::kPswFieldSize) {
    const char16_t kTooLong[] = u"password longer than 34 characters";
    std::copy(std::begin(kTooLong), std::end(kTooLong), input->Error);
    return 2;
  }
  std::memcpy(input->psw, password.c_str(), password.size() + 1);
  return 0;
}

}  // namespace

int32_t Attach(plat::ModuleHandle front, void* engine, const std::string& password) {
  auto import = plat::FindFunction<eng::TImport>(front, "Import");
  auto exportObject = plat::FindFunction<eng::TExportObject>(front, "ExportObject");
  if (!import || !exportObject) return -1;
  Password() = password;
  const std::pair<int32_t, const void*> callbacks[] = {
      {otp::kSetGetPassword, reinterpret_cast<const void*>(&GetPassword)},
      {otp::kSetFreePassword, reinterpret_cast<const void*>(&FreePassword)},
      {otp::kSetInputPassword, reinterpret_cast<const void*>(&InputPassword)},
  };
  // Stops at the first callback the engine rejects and returns its code; callbacks registered
  // before it stay registered.
  for (const auto& [which, callback] : callbacks)
    if (int32_t r = import(engine, 15, which, callback, 0); r != 0) return r;

  const auto size = static_cast<int32_t>(password.size());
  int32_t certificateSize = 0;
  // The first call passes no buffer and receives the size in certificateSize; the second fills a
  // buffer of exactly that size.
  if (int32_t r = exportObject(engine, 28, password.data(), size, 0, nullptr, &certificateSize); r != 0)
    return r;
  std::string certificate(static_cast<std::size_t>(certificateSize), '\0');
  if (int32_t r = exportObject(engine, 28, password.data(), size, 0, certificate.data(), &certificateSize);
      r != 0)
    return r;
  return import(engine, 11, 0, certificate.data(), certificateSize);
}

}  // namespace otphost
