// The token wrapper's test rig: the three stand-in flavours in a root folder's EXE\, token folders and
// the stand-in's call log per test, a test CA, the host's PIN callbacks, a keyboard and a clock that
// each test steers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ard_token.h"
#include "gost_der.h"
#include "kittest.h"
#include "platform.h"
#include "token_fixture.h"
#include "token_store.h"

namespace p11token::rig {

using kittest::U8;

// What the host's PIN callbacks answer.
struct TPinSource {
  std::u16string Answer = u"1234";
  bool Refuse = false;
  int Calls = 0;
  int32_t SizeSeen = 0;
};
TPinSource& Pin();
eng::TPassRequestExFunc ExCallback();
eng::TPassRequestFunc SimpleCallback();

// The keyboard: unavailable unless a test says otherwise.
struct TKeyboardScript {
  bool Available = false;
  int32_t Code = 0;
  std::u16string Answer;
  int Calls = 0;
};
TKeyboardScript& Keyboard();

// The test clock: local time of day that tests move.
void SetClock(int year, int month, int day, int hour, int minute, int second);
void AdvanceClock(int seconds);

// The library file of a maker's name on this build.
std::u16string Native(std::u16string_view windowsName);

// The root folder's EXE\ that holds the stand-in flavours.
std::u16string ExeDir();

// A test CA of GOST R 34.10-2001, made once per process.
const gost::TTestCA& TestCA();

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void AddToken(const std::string& name, p11::CK_SLOT_ID slot, const std::string& reader,
                const std::string& serial, const std::string& pin = "1234",
                std::vector<p11::CK_MECHANISM_TYPE> dropped = {});
  // A key pair and its certificate on the token; the certificate's DER.
  TBytes Issue(const std::string& token, gost::TKeyKind kind, uint8_t serial,
               const std::string& cn = "Test User");
  std::unique_ptr<TARDToken_DLL> Wrapper(std::u16string_view device, std::u16string_view serial,
                                         int32_t signMode = 0);
  // Calls of a stand-in function logged since the last ClearCalls.
  int Calls(const std::string& function) const;
  void ClearCalls() const;
  std::string Tokens() const { return U8(FDir.path()) + "tokens"; }
  std::vector<p11standin::TObject> Objects(const std::string& token) const;

  kittest::TempDir FDir;
};

}  // namespace p11token::rig
