// The export policy of a one-time-password engine library: an exception that reaches an export gives
// -2, and GetCryptObj makes an object of the library's variant class whatever type name it is given.
#pragma once

#include <array>
#include <new>
#include <string_view>

#include "engine_exports.h"

namespace otp {

// The engine types whose data the one-time-password engines accept (the same in all three).
inline constexpr std::array<std::u16string_view, 2> kOTPCompatibleTypes = {u"Ms Crypto API 2.0", u"OpenSSL"};

template <class TVariant>
eng::TCryptoEngine* CreateOTPEngine(const char16_t*) {
  return new TVariant;
}

template <class TVariant>
constexpr eng::TExportPolicy OTPLibraryPolicy() {
  return eng::TExportPolicy{
      .OperationExceptionResult = -2,
      .KeepsLibraryRoot = true,
      .CreateEngine = &CreateOTPEngine<TVariant>,
      .CompatibleTypes = kOTPCompatibleTypes,
  };
}

}  // namespace otp
