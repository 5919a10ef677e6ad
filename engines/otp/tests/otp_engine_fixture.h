// An engine of each variant with a signer, a validity period, the scripted host and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ce_epass.h"
#include "ce_pass.h"
#include "ce_sms.h"
#include "otp_test_host.h"
#include "platform.h"

namespace otptest {

// The fixed moment the clock hook reports, 15.06.2020 10:30:00, as the signature report shows.
// Tests may move it, and TearDown restores it so that each test starts at the same moment.
inline plat::DateTime gNow{2020, 6, 15, 10, 30, 0, 0, 1};

class OTPEngineTest : public ::testing::Test {
 protected:
  // The host script is reset before Configure installs the callbacks, and the clock hook is
  // installed before anything signs, so sign times come from gNow and not from the real clock.
  void SetUp() override {
    Host() = THostScript{};
    hooks.utcNow = [] { return gNow; };
    plat::SetClockHooks(&hooks);
    Configure(*engine, u"ivanov");
  }
  void TearDown() override {
    // Unhooks the clock before the fixture, and with it the hooks member the pointer refers to, is
    // destroyed.
    plat::SetClockHooks(nullptr);
    gNow = plat::DateTime{2020, 6, 15, 10, 30, 0, 0, 1};
  }

  // Sets the user and a validity from 01.01.2020 to 31.12.2020, which contains gNow. It then
  // installs the four host password callbacks through Import kind 15, one setter index each.
  static void Configure(otp::TOTPEngine& e, const std::u16string& user) {
    e.SetCryptoParamValue(otp::TOTPEngine::kParamUserID, user.c_str());
    e.SetCryptoParamValue(otp::TOTPEngine::kParamNotBefore, u"01.01.2020");
    e.SetCryptoParamValue(otp::TOTPEngine::kParamNotAfter, u"31.12.2020");
    e.Import(15, otp::kSetGetPassword, reinterpret_cast<const void*>(&HostGetPassword), 0);
    e.Import(15, otp::kSetFreePassword, reinterpret_cast<const void*>(&HostFreePassword), 0);
    e.Import(15, otp::kSetInputPassword, reinterpret_cast<const void*>(&HostInputPassword), 0);
    e.Import(15, otp::kSetCheckPassword, reinterpret_cast<const void*>(&HostCheckPassword), 0);
  }

  // Signs data with the given password; the block, or an empty string with the code.
  static std::string Sign(otp::TOTPEngine& e, std::string_view data, const std::string& password,
                          int32_t* code = nullptr) {
    Host().Password = password;
    // Offers the largest possible room. SignData takes size as the room and writes back the block
    // length, so the string is cut to that length on success.
    std::string block(otp::kMaxSignatureLength, '\0');
    int32_t size = static_cast<int32_t>(block.size());
    int32_t r = e.SignData(data.data(), static_cast<int32_t>(data.size()), block.data(), size, nullptr);
    if (code) *code = r;
    // Only the code tells why the result is empty, so callers that expect a failure pass code.
    if (r != 0) return {};
    block.resize(static_cast<std::size_t>(size));
    return block;
  }

  // The certificate text of a password with the engine's parameters (ExportObject kind 28).
  static std::string Certificate(otp::TOTPEngine& e, const std::string& password) {
    // A two-call size protocol: a null buffer only asks for the size, and the second call fills a
    // buffer of exactly that size.
    int32_t size = 0;
    if (e.ExportObject(28, password.data(), static_cast<int32_t>(password.size()), 0, nullptr, size) != 0)
      return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    if (e.ExportObject(28, password.data(), static_cast<int32_t>(password.size()), 0, text.data(), size) != 0)
      return {};
    return text;
  }

  static int32_t Register(otp::TOTPEngine& e, const std::string& certificate) {
    // Import kind 11 adds the certificate text to this engine's own store and passes on the
    // engine's result code.
    return e.Import(11, 0, certificate.data(), static_cast<int32_t>(certificate.size()));
  }

  static int32_t Verify(otp::TOTPEngine& e, std::string_view data, const std::string& block,
                        std::u16string* signer = nullptr) {
    // One extra unit, so that a UID of the full maximum length still ends in a zero.
    char16_t uid[otp::TOTPEngine::kMaxUIDLength + 1] = {};
    int32_t r = e.VerifyData(data.data(), static_cast<int32_t>(data.size()), block.data(),
                             static_cast<int32_t>(block.size()), uid);
    if (signer) *signer = uid;
    return r;
  }

  plat::ClockHooks hooks;
  // The default engine is the TANKEY variant, whose UIDs read "TANKEY:" followed by the user.
  std::unique_ptr<otp::TOTPEngine> engine = std::make_unique<otp::TPassEngine>();
};

}  // namespace otptest
