/*
 * Implements the shared one-time-password engine: a fixed table of six parameters seeded with
 * defaults at construction, UIDs derived from the "User ID" value, error texts for the codes
 * -2..-25, certificates built from the validity parameters, and an in-memory store of certificates
 * decoded from Base64 records that confirms signers. FParamValues is indexed by the 1-based
 * parameter number minus one, so the kParam constants must follow the order of kParams. Entry
 * points that catch exceptions pass them to Failure, which records the exception text that
 * GetErrorString later appends to the kOTPException message.
 */
#include "ce_otp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "DbugIntf.h"
#include "LIntLib.h"
#include "MIMECODE.h"
#include "otp_h.h"
#include "platform.h"

namespace otp {

namespace {

// One row per engine parameter; GetParamInfo reports Kind as the parameter type and hands Info out
// through CopyParamInfo.
struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;
  std::u16string_view Info;
};

// The position in this table is the parameter number minus one; reordering rows changes which
// stored value every kParam constant reaches.
constexpr std::array<TParamDef, 6> kParams = {{
    {u"User ID", u"", 4, u"104"},
    {u"Sign version", u"1", 7, u"1"},
    {u"Hash algorithm", u"GOST R 34.11-94", 7, u"GOST R 34.11-94"},
    {u"Public key algorithm", u"GOST R 34.10-94", 7, u"GOST R 34.10-94"},
    {u"Key gen - Not before", u"", 4, u"10"},
    {u"Key gen - Not after", u"", 4, u"10"},
}};

// Texts of the codes -2..-25, index = -code - 2.
constexpr std::array<std::u16string_view, 24> kErrorTexts = {
    u"Исключительная ситуация при выполнении библиотечной функции. ",
    u"Библиотечная функция не поддерживается.",
    u"Неизвестная версия подписи.",
    u"Недостаточный размер буфера для подписи.",
    u"Не задан(ы) callback(-и) для получения/ввода пароля.",
    u"Ошибка #%d запроса пароля. %s",
    u"Неверная длина идентификатора пароля.",
    u"Ошибка ввода пароля. %s",
    u"Ввод пароля отменен пользователем.",
    u"Неверная длина пароля.",
    u"Неверный формат подписи.",
    u"В функцию передан нулевой указатель или данные заведомо неверной длины.",
    u"Подпись не верна: искажены либо подписываемые данные, либо подпись.",
    u"Неизвестный алгоритм хеширования.",
    u"Неизвестный алгоритм открытого ключа.",
    u"Подпись не подтверждена: открытый ключ подписанта не найден в хранилище.",
    u"Подпись не подтверждена: истек срок действия открытого ключа подписанта.",
    u"Отсутствует настроечный параметр с заданным номером.",
    u"Неверный формат буфера открытого ключа.",
    u"Неизвестная версия буфера открытого ключа.",
    u"Не задан идентификатор.",
    u"Не задан срок действия пароля.",
    u"Срок действия пароля задан некорректно.",
    u"Пароль не подтвержден.",
};

// Plain substitution of one printf-style placeholder; text without the placeholder comes back
// unchanged.
std::u16string ReplaceFirst(std::u16string text, std::u16string_view what, std::u16string_view with) {
  if (std::size_t at = text.find(what); at != std::u16string::npos) text.replace(at, what.size(), with);
  return text;
}

// Decimal text of the value, for example -3 gives "-3".
std::u16string IntText(int32_t value) { return plat::AnsiToUtf16(std::to_string(value)); }

// The 4-byte integer 1 of kinds 12 and 13.
int32_t ExportFlagOne(void* aData, int32_t& aDataSize) {
  // Size query protocol: a null buffer only reports the 4 bytes needed, and a short buffer reports
  // them and fails.
  constexpr int32_t kSize = 4;
  if (!aData) {
    aDataSize = kSize;
    return 0;
  }
  if (aDataSize < kSize) {
    aDataSize = kSize;
    return kOTPBadArgument;
  }
  // Copied in host byte order.
  const int32_t one = 1;
  std::memcpy(aData, &one, sizeof one);
  return 0;
}

}  // namespace

// The whole capacity is zeroed, so bytes left over from a longer earlier value are wiped too.
TSecretText::~TSecretText() { SecureZero(FText.data(), FText.capacity()); }

void TSecretText::Assign(const char* text, std::size_t size) {
  // The old text is wiped before assign, because assign may move to a new buffer and free the old
  // one.
  SecureZero(FText.data(), FText.capacity());
  FText.assign(text, size);
}

// Checked in order version, hash, key algorithm; the first mismatch is the result, and only
// version 1 is accepted.
int32_t CheckSignParams(int32_t SignVersion, std::string_view HashAlg, std::string_view PKeyAlg) {
  if (SignVersion != 1) return kOTPSignVersion;
  if (HashAlg != kOTPHashAlgName) return kOTPHashAlg;
  if (PKeyAlg != kOTPPKeyAlgName) return kOTPPKeyAlg;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Life cycle, parameters and UIDs

TOTPEngine::TOTPEngine() {
  // Each parameter starts at its default, in table order.
  for (const TParamDef& p : kParams) {
    FParamNames.emplace_back(p.Name);
    FParamValues.emplace_back(p.Default);
  }
}

TOTPEngine::~TOTPEngine() = default;

std::u16string TOTPEngine::UserIDToUID(std::string_view UserID) { return plat::AnsiToUtf16(UserID); }

// The recording itself may throw on allocation; swallowing that keeps the function noexcept.
int32_t TOTPEngine::Failure(std::u16string_view operation) noexcept {
  try {
    FFiledCause.SetLastExceptionInfo(eng::MakeExceptionInfo(u"TOTPEngine", operation));
  } catch (...) {
    // Out of memory for the text: the code still tells the failure.
  }
  return kOTPException;
}

int32_t TOTPEngine::GetCurrentUID(char16_t* CurrentUID) {
  try {
    const std::u16string& userID = FParamValues[kParamUserID - 1];
    // The missing-UID test comes before the null-buffer test, so a null buffer still yields
    // kOTPNoUID when no User ID is set.
    if (userID.empty()) return kOTPNoUID;
    if (!CurrentUID) return kOTPBadArgument;
    // Goes through the virtual UserIDToUID, so a derived engine's prefix is applied here.
    const std::u16string uid = UserIDToUID(plat::Utf16ToAnsi(userID));
    // The caller's buffer holds kMaxUIDLength characters and the terminator.
    if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return kOTPBadArgument;
    std::copy(uid.begin(), uid.end(), CurrentUID);
    CurrentUID[uid.size()] = u'\0';
    return 0;
  } catch (...) {
    return Failure(u"GetCurrentUID");
  }
}

void TOTPEngine::GetOTPParam(TOTPParam& Param) {
  // The buffer meets GetCurrentUID's size rule, and the UID is cut at the first terminator.
  std::u16string uid(kMaxUIDLength + 1, u'\0');
  Param.UIDCode = GetCurrentUID(uid.data());
  Param.UID = Param.UIDCode == 0 ? uid.substr(0, uid.find(u'\0')) : std::u16string();
  const std::u16string& version = FParamValues[kParamSignVersion - 1];
  // An empty version means 1; text AnsiStrToInt rejects raises EConvertError, which this function
  // does not catch.
  Param.SignVersion = version.empty() ? 1 : AnsiStrToInt(plat::Utf16ToAnsi(version));
  Param.HashAlg = plat::Utf16ToAnsi(FParamValues[kParamHashAlg - 1]);
  if (Param.HashAlg.empty()) Param.HashAlg = kOTPHashAlgName;
  Param.PKeyAlg = plat::Utf16ToAnsi(FParamValues[kParamPKeyAlg - 1]);
  if (Param.PKeyAlg.empty()) Param.PKeyAlg = kOTPPKeyAlgName;
}

int32_t TOTPEngine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                 int32_t& aInfoLength) {
  try {
    // Parameter numbers are 1-based; 0 or 7 and above give kOTPNoParam.
    if (aParamNum < 1 || aParamNum > static_cast<int32_t>(kParams.size())) return kOTPNoParam;
    const TParamDef& p = kParams[static_cast<std::size_t>(aParamNum - 1)];
    aParamType = p.Kind;
    return CopyParamInfo(p.Info, aParamInfo, aInfoLength, kOTPBadArgument);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

// ---------------------------------------------------------------------------------------------------
// Error texts

std::u16string TOTPEngine::GetErrorString(int32_t code) const {
  // Codes outside -2..-25, including 0, give empty text; inside, code -5 for example maps to table
  // index 3.
  if (code > kOTPException || code < kOTPPasswordNotConfirmed) return {};
  std::u16string text(kErrorTexts[static_cast<std::size_t>(-code - 2)]);
  switch (code) {
    case kOTPException:
      // Appends the exception text that Failure recorded.
      return text + FFiledCause.LastExceptionInfo();
    case kOTPGetPasswordFailed:
      // Fills %d with the last password request code first, then %s with its error text.
      return ReplaceFirst(ReplaceFirst(text, u"%d", IntText(FLastGetPasswordCode)), u"%s",
                          FLastGetPasswordError);
    case kOTPInputFailed:
      return ReplaceFirst(text, u"%s", FLastInputPasswordError);
    default:
      return text;
  }
}

void TOTPEngine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  if (!ErrorStr) return;
  try {
    const std::u16string text = GetErrorString(ErrorCode);
    // The copy is limited to one character below the maximum, leaving room for the terminator.
    MoveSafe(text.c_str(), ErrorStr, GetMaxErrorStringLength() - 1);
  } catch (...) {
    // The caller's text stays as it was.
  }
}

// ---------------------------------------------------------------------------------------------------
// Certificates and the store

int32_t TOTPEngine::MakeCertificate(const TOTPParam& Param, const THInt& PublicKey, TCertificateNode& cert) {
  const std::u16string& notBefore = FParamValues[kParamNotBefore - 1];
  const std::u16string& notAfter = FParamValues[kParamNotAfter - 1];
  // Both validity parameters must be set before their dates are parsed.
  if (notBefore.empty() || notAfter.empty()) return kOTPNoValidity;
  const sysu::TSysDate start = sysu::StrToSysDate(notBefore);
  const sysu::TSysDate finish = sysu::StrToSysDate(notAfter);
  // A date below 1 counts as unparsed; a period whose start and finish fall on the same day is
  // accepted.
  if (start < 1 || finish < 1 || finish < start) return kOTPBadValidity;
  cert.UID = Param.UID;
  cert.PKeyAlg = Param.PKeyAlg;
  cert.DateStart = start;
  cert.DateFinish = finish;
  // The certificate gets its own copy of the key.
  HIntAssign(PublicKey, cert.PublicKey);
  return 0;
}

int32_t TOTPEngine::GenerateCertificate(std::string_view Psw, TCertificateNode& cert) {
  TOTPParam Param;
  GetOTPParam(Param);
  // A UID error wins over an algorithm mismatch.
  if (Param.UIDCode != 0) return Param.UIDCode;
  if (Param.PKeyAlg != kOTPPKeyAlgName) return kOTPPKeyAlg;
  THInt publicKey;
  // The public key is derived from the password.
  OTPCrypto().GetPasswordData(Psw, publicKey);
  return MakeCertificate(Param, publicKey, cert);
}

int32_t TOTPEngine::DecodeBase64Certificate(const void* Data, int32_t Size, TCertificateNode& node) {
  try {
    if (!Data || Size <= 0) return kOTPBadArgument;
    std::vector<uint8_t> record;
    // A record that decodes to nothing is rejected like one that fails to decode.
    if (!fnd::SafeDecodeBuffer(static_cast<const char*>(Data), Size, record) || record.empty())
      return kOTPBadArgument;
    return ParseCertificateRecord(record, node);
  } catch (...) {
    return Failure(u"DecodeBase64Certificate");
  }
}

int32_t TOTPEngine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    // The log text is built only when a debug callback is set.
    if (fnd::IsDebugCallbackSet()) {
      std::string text;
      if (aData && aDataSize > 0)
        text.assign(static_cast<const char*>(aData), static_cast<std::size_t>(aDataSize));
      fnd::DebugLog(u"AddCertificateFromBuffer - " + plat::AnsiToUtf16(text));
    }
    TCertificateNode node;
    const int32_t code = DecodeBase64Certificate(aData, aDataSize, node);
    // Only a successfully decoded certificate enters the store; an identical one stored earlier is
    // not looked for.
    if (code == 0) FCertificates.push_back(std::move(node));
    return code;
  } catch (...) {
    return Failure(u"AddCertificateFromBuffer");
  }
}

void TOTPEngine::ResetAllKeys() { FCertificates.clear(); }

// A signer is confirmed by a stored certificate of the same UID and the same public key that is valid
// today. The carried certificate's own period must hold as well; its UID was checked against the block.
int32_t TOTPEngine::CheckCertificateInStore(const TCertificateNode& cert) const {
  // Validity is judged by today's date in UTC.
  const sysu::TSysDate today = sysu::DateTimeToSysDate(NowUTC());
  bool registered = false;
  for (const TCertificateNode& stored : FCertificates) {
    // HIntCompare returns 1 for equal magnitudes; the signs of the keys are not compared.
    if (stored.UID != cert.UID || HIntCompare(stored.PublicKey, cert.PublicKey) != 1) continue;
    registered = true;
    if (IsValidOn(stored, today) && IsValidOn(cert, today)) return 0;
  }
  // A match that is not valid today gives kOTPKeyExpired; no match at all gives kOTPKeyNotFound.
  return registered ? kOTPKeyExpired : kOTPKeyNotFound;
}

int32_t TOTPEngine::CheckCertificateRegistered(const TCertificateNode& cert) const {
  for (const TCertificateNode& stored : FCertificates)
    if (stored.UID == cert.UID && HIntCompare(stored.PublicKey, cert.PublicKey) == 1) return 0;
  return kOTPKeyNotFound;
}

// ---------------------------------------------------------------------------------------------------
// Small export handlers

int32_t TOTPEngine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  return ExportFlagOne(aData, aDataSize);
}

int32_t TOTPEngine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  return ExportFlagOne(aData, aDataSize);
}

int32_t TOTPEngine::ExportCheckedUID(int32_t, void* aData, int32_t& aDataSize) {
  // Bytes, two per UTF-16 character, for kMaxUIDLength characters.
  constexpr int32_t kSize = 2 * kMaxUIDLength;
  if (!aData) {
    aDataSize = kSize;
    return 0;
  }
  if (aDataSize < kSize) {
    aDataSize = kSize;
    return kOTPBadArgument;
  }
  // The UID is written only when it fits with its terminator in the bytes the caller gave.
  std::u16string uid(kMaxUIDLength + 1, u'\0');
  const int32_t code = GetCurrentUID(uid.data());
  if (code != 0) return code;
  // The length in characters up to the terminator GetCurrentUID wrote.
  const auto length = static_cast<int32_t>(uid.find(u'\0'));
  // For example a 10-character UID needs 22 bytes, counting its terminator.
  if (2 * (length + 1) > aDataSize) {
    aDataSize = 2 * (length + 1);
    return kOTPBadArgument;
  }
  std::memcpy(aData, uid.data(), static_cast<std::size_t>(length + 1) * sizeof(char16_t));
  // The size reported back excludes the terminator: 20 bytes for that 10-character UID.
  aDataSize = 2 * length;
  return 0;
}

}  // namespace otp
