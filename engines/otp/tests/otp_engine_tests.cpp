// The engine object: parameters, UIDs, error texts, the password request and the certificates.
#include <gtest/gtest.h>

#include <cstddef>

#include "MIMECODE.h"
#include "otp_engine_fixture.h"

namespace otptest {
namespace {

using namespace otp;

// The buffer is filled with '#' rather than zeros, so the first zero found is the one the engine
// wrote. If no zero is written, find gives npos and all 256 characters come back.
std::u16string ErrorText(TOTPEngine& e, int32_t code) {
  std::u16string text(256, u'#');
  e.GetCryptoErrorString(code, text.data());
  return text.substr(0, text.find(u'\0'));
}

TEST_F(OTPEngineTest, ParametersOfANewEngine) {
  // A fresh engine rather than the fixture's configured one, so the defaults are seen before
  // Configure sets the user and the dates.
  TPassEngine fresh;
  const std::u16string names[] = {u"User ID",
                                  u"Sign version",
                                  u"Hash algorithm",
                                  u"Public key algorithm",
                                  u"Key gen - Not before",
                                  u"Key gen - Not after"};
  const std::u16string defaults[] = {u"", u"1", u"GOST R 34.11-94", u"GOST R 34.10-94", u"", u""};
  ASSERT_EQ(fresh.GetCryptoParamNumber(), 6);
  // Parameter indices run from 1 to 6, so entry i - 1 of each table belongs to index i.
  for (int32_t i = 1; i <= 6; ++i) {
    std::u16string name(256, u'\0'), value(1024, u'\0');
    fresh.GetCryptoParamName(i, name.data());
    fresh.GetCryptoParamValue(i, value.data());
    EXPECT_EQ(name.c_str(), names[i - 1]);
    EXPECT_EQ(value.c_str(), defaults[i - 1]);
  }
  EXPECT_EQ(fresh.GetMaxSignatureLength(), 3072);
  EXPECT_EQ(fresh.GetMaxUIDLength(), 104);
  EXPECT_EQ(fresh.GetMaxReportSize(), 2048);
  EXPECT_EQ(fresh.GetMaxPublicKeyTransferSize(), 2048);
  EXPECT_EQ(fresh.GetMaxSignAddition(), 3076);
  EXPECT_EQ(fresh.GetMaxAdditionEx(u"a;b"), -1);
  EXPECT_EQ(fresh.GetMaxEncodeAddition(), 255);
}

// Unknown indices 0 and 7 give -19 and leave type untouched.
TEST_F(OTPEngineTest, ParamInfoSizeProtocol) {
  int32_t type = -5, length = 0;
  for (int32_t unknown : {0, 7}) EXPECT_EQ(engine->GetParamInfo(unknown, type, nullptr, length), -19);
  EXPECT_EQ(type, -5);
  // With a null buffer, length receives the room needed: 16 for the 15-character hash name and its
  // terminator.
  EXPECT_EQ(engine->GetParamInfo(3, type, nullptr, length), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(length, 16);
  char16_t info[16];
  // A room of 15 is refused with -13 and corrected to 16, so the next call with the same length
  // succeeds.
  length = 15;
  EXPECT_EQ(engine->GetParamInfo(3, type, info, length), -13);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(engine->GetParamInfo(3, type, info, length), 0);
  EXPECT_EQ(std::u16string(info), u"GOST R 34.11-94");
  // Parameter 1 reports type 4 and the text "104"; a room of 10 is enough for it.
  length = 10;
  EXPECT_EQ(engine->GetParamInfo(1, type, info, length), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(std::u16string(info), u"104");
}

TEST_F(OTPEngineTest, UIDsOfTheThreeVariants) {
  struct Case {
    std::unique_ptr<TOTPEngine> Engine;
    std::u16string UID;
  };
  // Each variant puts its own type word before the user ID.
  Case cases[] = {{std::make_unique<TEPassEngine>(), u"ETOKEN:petrov"},
                  {std::make_unique<TSMSEngine>(), u"PHONE:petrov"},
                  {std::make_unique<TPassEngine>(), u"TANKEY:petrov"}};
  for (Case& c : cases) {
    char16_t uid[105] = {};
    // Without a user ID, GetCurrentUID fails with -22 and leaves the buffer empty.
    EXPECT_EQ(c.Engine->GetCurrentUID(uid), -22);
    EXPECT_EQ(uid[0], u'\0');
    c.Engine->SetCryptoParamValue(1, u"petrov");
    EXPECT_EQ(c.Engine->GetCurrentUID(uid), 0);
    EXPECT_EQ(std::u16string(uid), c.UID);
    int32_t size = 0;
    // Without a buffer, kind 20 asks for 208 bytes, which is 104 UTF-16 units. After the copy,
    // size is the UID's bytes without a terminator, for example 2 * 13 = 26 for "TANKEY:petrov".
    EXPECT_EQ(c.Engine->ExportObject(20, nullptr, 0, 0, nullptr, size), 0);
    EXPECT_EQ(size, 208);
    char16_t checked[104];
    EXPECT_EQ(c.Engine->ExportObject(20, nullptr, 0, 0, checked, size), 0);
    EXPECT_EQ(size, static_cast<int32_t>(2 * c.UID.size()));
  }
}

TEST_F(OTPEngineTest, AUIDLongerThanTheCallersBufferIsRefused) {
  // "TANKEY:" and 97 characters fill the 104 characters; one more does not fit.
  std::u16string user(97, u'u');
  engine->SetCryptoParamValue(1, user.c_str());
  char16_t uid[106];
  uid[105] = u'#';
  EXPECT_EQ(engine->GetCurrentUID(uid), 0);
  // Kind 20 needs room for the terminator too.
  int32_t size = 208;
  char16_t checked[105];
  // 208 bytes hold the 104 characters but not the terminator, so kind 20 refuses and asks for 210.
  EXPECT_EQ(engine->ExportObject(20, nullptr, 0, 0, checked, size), -13);
  EXPECT_EQ(size, 210);
  // 105 characters: the UID no longer fits.
  user.push_back(u'u');
  engine->SetCryptoParamValue(1, user.c_str());
  EXPECT_EQ(engine->GetCurrentUID(uid), -13);
  EXPECT_EQ(uid[105], u'#');
  int32_t code = 0;
  // SignData refuses the long UID before any host callback, so the host records no calls.
  EXPECT_TRUE(Sign(*engine, "data", "pw", &code).empty());
  EXPECT_EQ(code, -13);
  EXPECT_TRUE(Host().Calls.empty());
}

TEST_F(OTPEngineTest, ErrorTexts) {
  // A code with no text gives an empty string; the codes tried are 0, a positive code and codes
  // with no text.
  for (int32_t code : {-1, 0, -26, 5}) EXPECT_EQ(ErrorText(*engine, code), u"") << code;
  EXPECT_EQ(ErrorText(*engine, -14), u"Подпись не верна: искажены либо подписываемые данные, либо подпись.");
  EXPECT_EQ(ErrorText(*engine, -25), u"Пароль не подтвержден.");
  // Only checks that a null buffer is accepted.
  engine->GetCryptoErrorString(-3, nullptr);

  // A host reservation result of 5 makes SignData return -7. The text for -7 then carries that
  // number and the host's own error text.
  Host().GetResult = 5;
  Host().GetError = u"нет паролей";
  int32_t code = 0;
  Sign(*engine, "data", "pw", &code);
  EXPECT_EQ(code, -7);
  EXPECT_EQ(ErrorText(*engine, -7), u"Ошибка #5 запроса пароля. нет паролей");

  // "x1" is not a number, so SignData catches the conversion error and returns -2. The text for -2
  // names the method and the exception class.
  engine->SetCryptoParamValue(2, u"x1");
  Sign(*engine, "data", "pw", &code);
  EXPECT_EQ(code, -2);
  EXPECT_TRUE(ErrorText(*engine, -2)
                  .starts_with(u"Исключительная ситуация при выполнении библиотечной функции. "
                               u"TOTPEngine.SignData: EConvertError: "));

  // Cut to 254 characters and the terminator.
  Host().GetError = std::u16string(255, u'e');
  // Restores a valid sign version so that signing reaches the host again and fails with the long
  // host text.
  engine->SetCryptoParamValue(2, u"1");
  Sign(*engine, "data", "pw", &code);
  EXPECT_EQ(ErrorText(*engine, -7).size(), 254u);
}

// Operations that are not supported answer -3.
TEST_F(OTPEngineTest, NotSupportedOperationsAnswerMinusThree) {
  int32_t size = 10;
  char16_t text[16] = {};
  char transfer[16] = {};
  EXPECT_EQ(engine->EncodeData(transfer, size, nullptr), -3);
  EXPECT_EQ(engine->DecodeData(transfer, size, nullptr), -3);
  EXPECT_EQ(engine->GetEncodeUIDBySignUID(u"x", text), -3);
  EXPECT_EQ(engine->GenerateNewSSK(), -3);
  EXPECT_EQ(engine->GetReport(u"x", text), -3);
  EXPECT_EQ(engine->Import(2, 0, u"file", 0), -3);
  EXPECT_EQ(engine->Import(12, 0, "x", 1), -3);
  EXPECT_EQ(engine->Import(13, 0, "x", 1), -3);
  // Kind 1 is unknown here: it answers -1 and leaves size as it was.
  EXPECT_EQ(engine->ExportObject(1, nullptr, 0, 0, nullptr, size), -1);
  EXPECT_EQ(size, 10);
}

// Kinds 12 and 13 give a 4-byte integer flag of 1 with the usual size protocol. A room of 3 is
// refused and leaves the buffer untouched.
TEST_F(OTPEngineTest, FlagKindsTwelveAndThirteen) {
  for (int32_t kind : {12, 13}) {
    int32_t size = 0;
    EXPECT_EQ(engine->ExportObject(kind, nullptr, 0, 0, nullptr, size), 0);
    EXPECT_EQ(size, 4);
    unsigned char flag[4] = {9, 9, 9, 9};
    size = 3;
    EXPECT_EQ(engine->ExportObject(kind, nullptr, 0, 0, flag, size), -13);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(flag[0], 9);
    EXPECT_EQ(engine->ExportObject(kind, nullptr, 0, 0, flag, size), 0);
    int32_t value = 0;
    std::memcpy(&value, flag, 4);
    EXPECT_EQ(value, 1);
  }
}

// ---- The password request

TEST_F(OTPEngineTest, RecordKeepsItsFieldOrder) {
  // Offsets are written in pointer sizes, so the same checks hold on 32-bit and 64-bit builds.
  // pswID holds 129 bytes, CryptoEngine directly follows PasswordCert, and the 512-byte Error
  // field ends the record with no tail padding.
  const std::size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(TOTPPasswordInput, otpType), p);
  EXPECT_EQ(offsetof(TOTPPasswordInput, SignTimeOut), 4 * p);
  EXPECT_EQ(offsetof(TOTPPasswordInput, pswID), 4 * p + 4);
  EXPECT_EQ(offsetof(TOTPPasswordInput, psw), offsetof(TOTPPasswordInput, pswID) + 129);
  EXPECT_EQ(offsetof(TOTPPasswordInput, CryptoEngine), offsetof(TOTPPasswordInput, PasswordCert) + p);
  EXPECT_EQ(offsetof(TOTPPasswordInput, Error) + 512, sizeof(TOTPPasswordInput));
  // Only a 32-bit build has a fixed total size to compare.
  if (p == 4) {
    EXPECT_EQ(sizeof(TOTPPasswordInput), 704u);
  }
}

TEST_F(OTPEngineTest, CallbackSequenceAndRefusals) {
  struct Case {
    const char* Name;
    int32_t GetResult;
    std::string PswID;
    int32_t InputResult;
    std::string Password;
    int32_t Expected;
    std::vector<std::string> Calls;
  };
  // "free" is called only after a cancel. An identifier of 129 characters and a password of 35 are
  // refused like empty ones, since each would fill its field with no room for a terminator.
  const Case cases[] = {
      {"entered", 0, "id", 0, "pw", 0, {"get", "input"}},
      {"reservation fails", 5, "id", 0, "pw", -7, {"get"}},
      {"no identifier", 0, "", 0, "pw", -8, {"get"}},
      {"identifier fills the field", 0, std::string(129, 'i'), 0, "pw", -8, {"get"}},
      {"cancelled", 0, "id", 1, "pw", -10, {"get", "input", "free"}},
      {"input fails", 0, "id", 2, "pw", -9, {"get", "input"}},
      {"empty password", 0, "id", 0, "", -11, {"get", "input"}},
      {"password fills the field", 0, "id", 0, std::string(35, 'p'), -11, {"get", "input"}},
  };
  for (const Case& c : cases) {
    // A fresh script for each case, so Calls holds only this signing's callbacks.
    Host() = THostScript{};
    Host().GetResult = c.GetResult;
    Host().PswID = c.PswID;
    Host().InputResult = c.InputResult;
    int32_t code = 1;
    Sign(*engine, "data", c.Password, &code);
    EXPECT_EQ(code, c.Expected) << c.Name;
    EXPECT_EQ(Host().Calls, c.Calls) << c.Name;
  }
  // These fields come from the last case's request record: the version, the type word, the UID and
  // the engine pointer.
  EXPECT_EQ(Host().Version, 1);
  EXPECT_EQ(Host().OtpType, "TANKEY");
  EXPECT_EQ(Host().UID, u"TANKEY:ivanov");
  EXPECT_EQ(Host().Engine, engine.get());

  // Without the release callback nothing is asked; the check callback is optional.
  engine->Import(15, kSetFreePassword, nullptr, 0);
  Host() = THostScript{};
  int32_t code = 0;
  Sign(*engine, "data", "pw", &code);
  // With no release callback installed, SignData fails with -6 before it calls any host callback.
  EXPECT_EQ(code, -6);
  EXPECT_TRUE(Host().Calls.empty());
  // An unknown setter index such as 7 is still accepted with 0.
  EXPECT_EQ(engine->Import(15, 7, nullptr, 0), 0);
  engine->Import(15, kSetFreePassword, reinterpret_cast<const void*>(&HostFreePassword), 0);
  // With the check callback cleared, signing still succeeds and the host's recorded checker answer
  // stays 0.
  engine->Import(15, kSetCheckPassword, nullptr, 0);
  Host().CallChecker = true;
  EXPECT_FALSE(Sign(*engine, "data", "pw").empty());
  EXPECT_EQ(Host().CheckerAnswer, 0);
}

// The check callback receives the certificate text that ExportObject kind 28 makes from the typed
// password, and its result reaches the host.
TEST_F(OTPEngineTest, CheckerHandsTheCertificateOfTheTypedPassword) {
  Host().CallChecker = true;
  Host().CheckResult = 42;
  ASSERT_FALSE(Sign(*engine, "data", "typed").empty());
  EXPECT_EQ(Host().CheckerAnswer, 42);
  EXPECT_EQ(Host().Calls, (std::vector<std::string>{"get", "input", "check"}));
  EXPECT_EQ(Host().CheckedCertificate, Certificate(*engine, "typed"));
}

TEST_F(OTPEngineTest, InputCallbackSeesTheTextBeforeTheSMSMarker) {
  // The get callback sees the part between the leading "[]" and the next "[]". The input callback
  // sees that part cut before "///SMS///".
  ASSERT_FALSE(Sign(*engine, "[]pay 100///SMS///code 12[]rest", "pw").empty());
  EXPECT_EQ(Host().VisualAtGet, u"pay 100///SMS///code 12");
  EXPECT_EQ(Host().VisualAtInput, u"pay 100");
}

TEST(OTPVisualInfo, WhatTheUserIsShown) {
  struct Case {
    std::string Data;
    std::u16string Shown;
  };
  // Only a leading "[]" opens a marked part, which ends at the next "[]". An empty marked part or
  // a missing closing marker leaves the text whole. A utf-8 ENCODING header makes the following
  // bytes read as UTF-8, and a zero byte ends the text.
  const Case cases[] = {
      {"[]text[]tail", u"text"},
      {"[][]text", u"[][]text"},
      {"[text[]", u"[text[]"},
      {"plain", u"plain"},
      {"[]<?ENCODING=\"utf-8\"?>\xD0\x9F\xD1\x80\xD0\xB8[]", u"При"},
      {std::string("cut\0here", 8), u"cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetVisualInfo(c.Data), c.Shown) << c.Data;
}

// ---- Certificates

TEST_F(OTPEngineTest, CertificateRecordRoundTrip) {
  engine->SetCryptoParamValue(4, u"");  // empty: the default algorithm
  const std::string text = Certificate(*engine, "pw");
  ASSERT_FALSE(text.empty());
  // The certificate text decodes to a binary record. 4 + 2 * (13 + 1) covers its 4-byte header and
  // the 13-character UID with a UTF-16 terminator, and k + 1 covers the radix-64 key text and its
  // zero.
  const std::vector<uint8_t> record = fnd::DecodeBuffer(text);
  TCertificateNode node;
  ASSERT_EQ(ParseCertificateRecord(record, node), 0);
  EXPECT_EQ(node.UID, u"TANKEY:ivanov");
  EXPECT_EQ(node.PKeyAlg, "GOST R 34.10-94");
  EXPECT_EQ(sysu::SysDateToStr(node.DateStart), u"01.01.2020");
  EXPECT_EQ(sysu::SysDateToStr(node.DateFinish), u"31.12.2020");
  const std::size_t k = HIntToRadix64Str(node.PublicKey).size();
  EXPECT_EQ(record.size(), 4 + 2 * (13 + 1) + 16 + 8 + k + 1);
  // Encoding the parsed node again gives the same text, so the record holds nothing beyond these
  // fields.
  EXPECT_EQ(EncodeBase64Certificate(node), text);

  std::vector<uint8_t> version2 = record;
  // The first byte is the record version: version 2 gives -21, and records cut to 10 or 3 bytes
  // give -20.
  version2[0] = 2;
  EXPECT_EQ(ParseCertificateRecord(version2, node), -21);
  EXPECT_EQ(ParseCertificateRecord(std::span(record).first(10), node), -20);
  EXPECT_EQ(ParseCertificateRecord(std::span(record).first(3), node), -20);
  // Text that is not base64, or empty, gives -13 and adds nothing to the store.
  EXPECT_EQ(Register(*engine, "not base64!"), -13);
  EXPECT_EQ(Register(*engine, ""), -13);
  EXPECT_EQ(engine->StoredCertificateCount(), 0u);
}

TEST_F(OTPEngineTest, ValidityParameters) {
  struct Case {
    const char16_t* NotBefore;
    const char16_t* NotAfter;
    int32_t Expected;
  };
  // An empty date gives -23. Reversed dates, an impossible day and a date without leading zeros
  // give -24. Equal start and end dates are accepted.
  const Case cases[] = {
      {u"", u"31.12.2018", -23},           {u"01.01.2018", u"", -23},
      {u"31.12.2018", u"01.01.2018", -24}, {u"30.02.2018", u"31.12.2018", -24},
      {u"1.1.2018", u"31.12.2018", -24},   {u"01.01.2018", u"01.01.2018", 0},
  };
  for (const Case& c : cases) {
    engine->SetCryptoParamValue(5, c.NotBefore);
    engine->SetCryptoParamValue(6, c.NotAfter);
    int32_t size = 0;
    EXPECT_EQ(engine->ExportObject(28, "pw", 2, 0, nullptr, size), c.Expected);
  }
  // Signing asks for the password first, and then keeps it reserved.
  engine->SetCryptoParamValue(5, u"");
  // SignData reaches the same date check after the password is entered, and no "free" call follows
  // the -23.
  int32_t code = 0;
  Sign(*engine, "data", "pw", &code);
  EXPECT_EQ(code, -23);
  EXPECT_EQ(Host().Calls, (std::vector<std::string>{"get", "input"}));
}

// The store does not merge equal certificates: two registrations leave two entries until
// ResetAllKeys empties it.
TEST_F(OTPEngineTest, StoreKeepsDuplicatesUntilCleared) {
  const std::string text = Certificate(*engine, "pw");
  EXPECT_EQ(Register(*engine, text), 0);
  EXPECT_EQ(Register(*engine, text), 0);
  EXPECT_EQ(engine->StoredCertificateCount(), 2u);
  engine->ResetAllKeys();
  EXPECT_EQ(engine->StoredCertificateCount(), 0u);
}

}  // namespace
}  // namespace otptest
