// "Emulation/2.0": a toy engine whose keys are words held in its parameters. The signature is the sign
// word; a signature is valid when it contains the verify word; data is encrypted by adding the bytes
// of a word cyclically and decrypted by subtracting them. The key is ready when "Use key" is "Yes" or
// when the file named by "Key path" exists.
#pragma once

#include <string>

#include "ce_emul1.h"

namespace front {

class TEmu2CryptoEngine : public TEmulCryptoEngine {
 public:
  // Parameter numbers.
  enum : int32_t { kUseKey = 1, kKeyPath, kSignWord, kVerifyWord, kEncodeWord, kDecodeWord };

  TEmu2CryptoEngine();

  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;

 private:
  bool IsKeyReady() const;
  std::string GetSignWord() const;
  std::string GetVerifyWord() const;
  std::string GetEncodeWord(const char16_t* UID) const;
  std::string GetDecodeWord() const;
  std::string Word(int32_t param) const;
  int32_t KeyResult() const { return IsKeyReady() ? 0 : kEmulKeyNotReady; }
};

}  // namespace front
