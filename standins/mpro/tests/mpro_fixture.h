// A fresh stand-in per test (its context is process-wide), a temporary folder, the stand-in's variables
// set by the test, and password callbacks that answer what the test says and record what was asked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kittest.h"
#include "mpro_library.h"
#include "platform.h"

namespace mptest {

using kittest::EnvScope;

// What the password callbacks answer and what they were asked.
struct Answers {
  std::vector<std::string> passwords;  // answered in turn; the last one repeats; none: refusal
  std::size_t next = 0;
  std::vector<std::string> asked;   // "<kind>:<key name or nil>:<GetKeyFileNameForPassword>"
  std::vector<std::string> errors;  // "<code>:<key name>"
  mpro::TGetKeyFileNameForPassword fileName = nullptr;
};
Answers& CallbackAnswers();

int32_t MPRO_CALLBACK PasswordCallback(char* buffer, int32_t maxLen, int32_t kind, const char* keyName);
int32_t MPRO_CALLBACK ErrorCallback(int32_t code, const char* keyName);

class StandinTest : public ::testing::Test {
 protected:
  StandinTest()
      : log_(u"MPRO_STANDIN_LOG", tmp_ / u"mpro.log"),
        detail_(u"MPRO_STANDIN_LOG_DETAIL", u"1"),
        tokens_(u"MPRO_STANDIN_TOKENS", tmp_ / u"tokens"),
        inject_(u"MPRO_STANDIN_INJECT", tmp_ / u"inject.txt") {}

  void SetUp() override {
    lib_ = std::make_unique<Library>(FreshStandinCopy());
    ASSERT_NE(lib_->module, nullptr);
    ASSERT_EQ(lib_->found, static_cast<int>(mpro::kEntryPointCount));
    CallbackAnswers() = Answers{};
    CallbackAnswers().fileName = lib_->GetKeyFileNameForPassword;
    lib_->SetKeysPasswordCallbackFun(PasswordCallback);
    lib_->SetKeysNewPasswordCallbackFun(PasswordCallback);
    lib_->Set_eTokenPasswordCallbackFun(PasswordCallback);
    lib_->Set_ruTokenPasswordCallbackFun(PasswordCallback);
    lib_->Set_PKCS11TokenPasswordCallbackFun(PasswordCallback);
    lib_->Set_iKeyPasswordCallbackFun(PasswordCallback);
    lib_->SetPrivateKeyErrorCallbackFun(ErrorCallback);
  }
  void TearDown() override { lib_.reset(); }

  std::vector<std::string> Trace() const;
  void SetPasswords(std::vector<std::string> passwords) {
    CallbackAnswers().passwords = std::move(passwords);
    CallbackAnswers().next = 0;
  }
  // An 8-bit path under the temporary folder.
  std::string Path(const std::u16string& name) const { return plat::Utf16ToAnsi(tmp_ / name); }
  // A library buffer's text, released.
  std::string Take(char* text) const;

  kittest::TempDir tmp_;
  EnvScope log_, detail_, tokens_, inject_;
  std::unique_ptr<Library> lib_;
};

}  // namespace mptest
