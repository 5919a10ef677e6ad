/*
 * Implements the behaviour that both emulation engines share and the "Emulation/1.0" engine.
 * Parameters are kept as parallel name and value lists numbered from 1 in the order the
 * constructor received them. Text answers go through PutText, which throws on a null buffer.
 * Emulation/1.0 leaves data and buffers untouched and rejects only negative sizes, answering every
 * other call with success.
 */
#include "ce_emul1.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace front {

void PutText(char16_t* buffer, std::u16string_view text) {
  // There is no length check here: each caller cuts the text to the buffer's size first.
  if (!buffer) throw std::invalid_argument("no buffer for the answer");
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
}

// --------------------------------------------------------------------------- TEmulCryptoEngine

TEmulCryptoEngine::TEmulCryptoEngine(std::initializer_list<TParam> params) {
  // The list order fixes the parameter numbers: the first pair becomes parameter 1.
  for (const auto& [name, value] : params) {
    FParamNames.emplace_back(name);
    FParamValues.emplace_back(value);
  }
}

int32_t TEmulCryptoEngine::GetCryptoParamNumber() { return static_cast<int32_t>(FParamNames.size()); }

void TEmulCryptoEngine::GetCryptoParamName(int32_t i, char16_t* Name) {
  // An index out of range writes an empty name, but a null buffer still throws.
  PutText(Name, HasParam(i) ? std::u16string_view(FParamNames[i - 1]) : std::u16string_view());
}

void TEmulCryptoEngine::GetCryptoParamValue(int32_t i, char16_t* Value) {
  // Whole: the front cuts every value to GetMaxCryptoParamValueLength before it is stored, so this
  // limit only guards the caller's buffer (the maximum and the zero).
  std::u16string_view value = HasParam(i) ? std::u16string_view(FParamValues[i - 1]) : std::u16string_view();
  // At most 255 characters are copied, so the caller's buffer must hold 256.
  PutText(Value, value.substr(0, static_cast<std::size_t>(GetMaxCryptoParamValueLength())));
}

int32_t TEmulCryptoEngine::SetCryptoParamValue(int32_t i, const char16_t* Value) {
  if (!HasParam(i)) return kEmulParamOutOfRange;
  // A null value stores an empty string. The changed flag is set even when the new value equals
  // the old one.
  FParamValues[i - 1] = Value ? std::u16string(Value) : std::u16string();
  FParamsChanged = true;
  return 0;
}

int32_t TEmulCryptoEngine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  // The encryption UID's buffer holds GetMaxUIDLength characters and the zero: a longer signing UID
  // is cut there rather than written past the buffer.
  if (SignUID && EncodeUID) MoveSafe(SignUID, EncodeUID, GetMaxUIDLength());
  return 0;
}

// --------------------------------------------------------------------------- TEmu1CryptoEngine

TEmu1CryptoEngine::TEmu1CryptoEngine()
    : TEmulCryptoEngine({{u"Parameter 1", u"value 1"}, {u"Parameter 2", u"value 2"}}) {}

// A null buffer is skipped here rather than thrown on.
int32_t TEmu1CryptoEngine::GetCurrentUID(char16_t* CurrentUID) {
  if (CurrentUID) PutText(CurrentUID, {});
  return 0;
}

int32_t TEmu1CryptoEngine::EncodeData(void*, int32_t& mSize, char16_t*) {
  // The data and mSize are left as they are.
  return mSize < 0 ? kEmulBadSize : 0;
}

int32_t TEmu1CryptoEngine::DecodeData(void*, int32_t& mSize, char16_t* UID) {
  if (mSize < 0) return kEmulBadSize;
  if (UID) PutText(UID, {});
  return 0;
}

int32_t TEmu1CryptoEngine::SignData(const void*, int32_t mSize, void*, int32_t& mSignSize, char16_t*) {
  if (mSize < 0) return kEmulBadSize;
  // The signature always has zero length, and the signature buffer is never written.
  mSignSize = 0;
  return 0;
}

int32_t TEmu1CryptoEngine::VerifyData(const void*, int32_t mSize, const void*, int32_t mSignSize,
                                      char16_t* UID) {
  if (mSize < 0) return kEmulBadSize;
  // Any signature of non-negative size is accepted, and the signer's UID is empty.
  if (mSignSize < 0) return kEmulSignatureNotAccepted;
  if (UID) PutText(UID, {});
  return 0;
}

}  // namespace front
