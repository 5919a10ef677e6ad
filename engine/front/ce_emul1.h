// The front library's emulation engines, which let a host run its whole signing and encryption flow
// without any provider. TEmulCryptoEngine holds what both share: the sizes, the parameter protocol and
// the answers that change nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "cryptobj.h"

namespace front {

// Result codes of the emulation engines.
inline constexpr int32_t kEmulParamOutOfRange = 10;
inline constexpr int32_t kEmulSignatureNotAccepted = 100;
inline constexpr int32_t kEmulKeyNotReady = 101;

// A negative data size or a signature room too small for the signature: the failure the front answers
// for a call it cannot carry out.
inline constexpr int32_t kEmulBadSize = -1;

inline constexpr int32_t kEmulMaxEncodeAddition = 100;
inline constexpr int32_t kEmulMaxLength = 255;

class TEmulCryptoEngine : public eng::TCryptoEngine {
 public:
  int32_t GetMaxEncodeAddition() override { return kEmulMaxEncodeAddition; }
  int32_t GetMaxSignatureLength() override { return kEmulMaxLength; }
  int32_t GetMaxUIDLength() override { return kEmulMaxLength; }
  int32_t GetMaxCryptoParamNameLength() override { return kEmulMaxLength; }
  int32_t GetMaxCryptoParamValueLength() override { return kEmulMaxLength; }
  int32_t GetMaxErrorStringLength() override { return kEmulMaxLength; }
  int32_t GetCryptoParamNumber() override;
  void GetCryptoParamName(int32_t i, char16_t* Name) override;
  void GetCryptoParamValue(int32_t i, char16_t* Value) override;
  int32_t SetCryptoParamValue(int32_t i, const char16_t* Value) override;
  int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) override;
  int32_t TransPrivateKeyFromFileToTM() override { return 0; }
  int32_t TransSignatureFromFileToTM() override { return 0; }

 protected:
  using TParam = std::pair<std::u16string_view, std::u16string_view>;  // name, default value
  explicit TEmulCryptoEngine(std::initializer_list<TParam> params);

  bool HasParam(int32_t i) const { return i >= 1 && static_cast<std::size_t>(i) <= FParamNames.size(); }
};

// "Emulation/1.0": accepts every operation and changes nothing.
class TEmu1CryptoEngine : public TEmulCryptoEngine {
 public:
  TEmu1CryptoEngine();

  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
};

// Writes text and a terminating zero into a caller's buffer; a null buffer is a failure of the call
// (the front export answers -1).
void PutText(char16_t* buffer, std::u16string_view text);

}  // namespace front
