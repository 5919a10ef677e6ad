// The engine's code table and the composition of its texts.
#include <gtest/gtest.h>

#include <string>

#include "capi_codes.h"
#include "ce_capi2.h"

namespace {

using capi::CapiErrorTableText;
using capi::CapiErrorText;

// Each entry is compared in full, so any change to wording, spacing or punctuation in these table
// texts fails here; the loop streams the code so a failure names the entry.
TEST(CapiCodes, TableKeepsItsTextsAsUsersKnowThem) {
  struct Case {
    int32_t code;
    std::u16string_view text;
  };
  const Case cases[] = {
      {1, u"Библиотека не загружена"},
      {12, u"Параметр Encrypt Algorithm  не задан, либо задан неверно"},
      {26, u"Заданы не все параметры \"Key gen\". Невозможно сформировать запрос на сертификат."},
      {61, u"Отсутствует настроечный параметр с заданным номером."},
      {81,
       u"Аварийное завершение функции Crypto API 2.0 с нулевым кодом ошибки. Может быть вызвано "
       u"использованием версии CSP не совместимой с установленной версией ОС."},
      {86, u"Функция не поддерживается криптопрвайдером Tumar CSP."},
      {94, u"Считываетель SAFETECH SafeTouch не найден"},
      {2053, u"При закрытии ключевого контейнера в считывателе отсутствует или подменен ключевой носитель"},
  };
  for (const Case& c : cases) EXPECT_EQ(CapiErrorTableText(c.code), c.text) << c.code;
  // Code 21 is checked only for this substring, and code 258 keeps its trailing blank.
  EXPECT_NE(CapiErrorTableText(21).find(u"содержиться сертификат с тем-же UID"), std::u16string_view::npos);
  EXPECT_EQ(CapiErrorTableText(258),
            u"Нарушена целостность ключей при использовании алгоритма ГОСТ 28147-89 ");
}

// Codes inside the table's range without an entry (69, 72, 83) and codes outside it (0, 257, 259)
// all give an empty table text. CapiErrorText then takes its fourth argument, and when that is
// empty too it formats the unknown-error text with the decimal code, keeping a negative sign.
TEST(CapiCodes, GapsAndUnknownCodesTakeSystemTextElseFallback) {
  for (int32_t code : {0, 69, 72, 76, 79, 83, 102, 257, 259})
    EXPECT_TRUE(CapiErrorTableText(code).empty()) << code;
  EXPECT_EQ(CapiErrorText(83, u"", 0, u""), u"Неизвестная ошибка 83");
  EXPECT_EQ(CapiErrorText(-2146893802, u"", 0, u""), u"Неизвестная ошибка -2146893802");
  EXPECT_EQ(CapiErrorText(102, u"", 0, u"Some system text"), u"Some system text");
  // The table wins over a system text.
  EXPECT_EQ(CapiErrorText(9, u"", 0, u"ignored"), u"Указанный крипто-провайдер не найден");
}

// Codes 3 and -1 put the second argument after the fixed prefix, and -1 ignores the system text.
// Code 84 writes the token error number after the first word when it is nonzero (5, -7) and leaves
// it out for 0.
TEST(CapiCodes, ExceptionAndTokenTextsAreComposed) {
  const std::u16string prefix = u"Исключительная ситуация при вызове библиотечной функции ";
  EXPECT_EQ(CapiErrorText(3, u"TCryptoAPI20Engine.X: E: m", 0, u""), prefix + u"TCryptoAPI20Engine.X: E: m");
  EXPECT_EQ(CapiErrorText(-1, u"last", 0, u"system"), prefix + u"last");
  EXPECT_EQ(CapiErrorText(84, u"", 0, u""), u"Ошибка чтения серийного номера USB-токена.");
  EXPECT_EQ(CapiErrorText(84, u"", 5, u""), u"Ошибка 5 чтения серийного номера USB-токена.");
  EXPECT_EQ(CapiErrorText(84, u"", -7, u""), u"Ошибка -7 чтения серийного номера USB-токена.");
}

// Raise throws a 400-character exception and passes the caught exception to Failure, which records
// the text that code 3 reports.
class ProbeEngine : public capi::TCryptoAPI20Engine {
 public:
  void Raise(std::u16string_view operation) {
    try {
      throw std::runtime_error(std::string(400, 'x'));
    } catch (...) {
      Failure(operation);
    }
  }
};

TEST(CapiCodes, EngineTextIsCutAt255AndZeroTerminated) {
  ProbeEngine engine;
  engine.Raise(u"GetCurrentUID");
  // The '#' filling shows how far the call wrote: 255 characters of text, the zero at index 255,
  // and index 256 untouched.
  std::u16string buffer(300, u'#');
  engine.GetCryptoErrorString(3, buffer.data());
  const std::u16string text(buffer.c_str());
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(
      text.rfind(
          u"Исключительная ситуация при вызове библиотечной функции TCryptoAPI20Engine.GetCurrentUID: ", 0),
      0u);
  EXPECT_EQ(buffer[256], u'#');  // nothing written past the text's zero

  // SetLastTokenError supplies the number that code 84's text carries.
  engine.SetLastTokenError(5);
  engine.GetCryptoErrorString(84, buffer.data());
  EXPECT_EQ(std::u16string(buffer.c_str()), u"Ошибка 5 чтения серийного номера USB-токена.");
  engine.GetCryptoErrorString(61, nullptr);  // no buffer: nothing happens
}

}  // namespace
