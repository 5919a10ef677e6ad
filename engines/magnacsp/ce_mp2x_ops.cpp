// TMPro2xCryptoEngine: the data operations, each a frame around one call of the shared wrapper.
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "ce_mp2x.h"

namespace magnacsp {

// Validates the arguments, fetches the library wrapper, then signs with the key time-out. Any
// wrapper error code is returned unchanged, with the library's details reported first. An
// exception comes back as the code that Failure gives for the name "SignData".
int32_t TMPro2xCryptoEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                                      char16_t*) {
  try {
    if (mSize < 1 || !mData || !mSignData) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    // A non-zero code from GetCryptoAPI ends the call before the wrapper is used, so dll is never
    // dereferenced while it is still null.
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The signature is always the engine's own: the UID argument names no key.
    const int32_t rc = dll->SignData(GetKeyTimeOut(), const_cast<void*>(mData), mSize, mSignData, mSignSize);
    // Details are reported only for a failed call. A zero result goes back without touching the
    // library's error state.
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"SignData");
  }
}

// Both verify entry points share this body. `operation` only names the caller in Failure's report,
// and `check` picks between the wrapper call that checks validity and the one that does not.
int32_t TMPro2xCryptoEngine::Verify(std::u16string_view operation, const void* mData, int32_t mSize,
                                    const void* mSignData, int32_t mSignSize, char16_t* UID, bool check) {
  try {
    // The signature must be non-empty and a UID buffer is required here, unlike SignData, whose
    // UID argument is ignored.
    if (mSize < 1 || !mData || !mSignData || mSignSize < 1 || !UID) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    int32_t size = mSize;  // the caller's value stays
    void* data = const_cast<void*>(mData);
    const int32_t rc =
        check ? dll->VerifyData(GetKeyTimeOut(), data, size, mSignData, mSignSize, UID)
              : dll->VerifyDataWOCheckValidity(GetKeyTimeOut(), data, size, mSignData, mSignSize, UID);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(operation);
  }
}

int32_t TMPro2xCryptoEngine::VerifyData(const void* mData, int32_t mSize, const void* mSignData,
                                        int32_t mSignSize, char16_t* UID) {
  return Verify(u"VerifyData", mData, mSize, mSignData, mSignSize, UID, true);
}

int32_t TMPro2xCryptoEngine::VerifySignWOCheckValidity(const void* mData, int32_t mSize,
                                                       const void* mSignData, int32_t mSignSize,
                                                       char16_t* UID) {
  return Verify(u"VerifySignWOCheckValidity", mData, mSize, mSignData, mSignSize, UID, false);
}

// Chooses the recipients for encryption. A non-empty UID argument wins; otherwise the "Encrypt for
// UID" parameter is used with surrounding blanks trimmed. For example, a null UID and a parameter
// of "  ABC \r\n" give "ABC", and an all-blank parameter gives an empty string.
std::u16string TMPro2xCryptoEngine::EncodeRecipients(const char16_t* UID) const {
  if (UID && *UID) return UID;
  const std::u16string& param = Param(kPrmEncryptForUID);
  const std::size_t first = param.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  // The length runs from the first to the last non-blank character inclusive, hence the "+ 1".
  return param.substr(first, param.find_last_not_of(u" \t\r\n") - first + 1);
}

// Uses EncodeRecipients, the same selection EncodeData makes, so the room computed here matches
// the recipients the encryption actually uses.
int32_t TMPro2xCryptoEngine::GetMaxAdditionEx(const char16_t* aUIDs) {
  // The recipients the encryption will use: without a list, those of "Encrypt for UID".
  const std::u16string recipients = EncodeRecipients(aUIDs);
  return TCryptoEngine::GetMaxAdditionEx(recipients.c_str());
}

// Encrypts in place. mSize goes in as the data length and comes back as whatever size the wrapper
// writes.
int32_t TMPro2xCryptoEngine::EncodeData(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    if (mSize < 1 || !mData) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The caller's buffer holds the data and GetMaxAdditionEx of its UID argument, which counts the
    // same recipients as the room the wrapper gives the library; a message longer than that room
    // answers the library's "too small" with the size it needs.
    const std::u16string recipients = EncodeRecipients(UID);
    const int32_t rc = dll->EncodeData(GetKeyTimeOut(), mData, mSize, recipients);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"EncodeData");
  }
}

// Decrypts in place. UID must be non-null even though only the engine's own buffer receives the
// wrapper's UID.
int32_t TMPro2xCryptoEngine::DecodeData(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    if (mSize < 1 || !mData || !UID) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The caller's UID is neither read nor written: the wrapper writes into a buffer of the engine's own.
    std::u16string own(static_cast<std::size_t>(magnacsp::GetMaxUIDLength) + 1, u'\0');
    // The own buffer holds GetMaxUIDLength characters plus a terminator, so the wrapper has room
    // for a full-length UID.
    const int32_t rc = dll->DecodeData(GetKeyTimeOut(), mData, mSize, own.data());
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"DecodeData");
  }
}

// Attaches the engine's signature to the data in the caller's buffer. The wrapper's SignData gets
// a null signature buffer and the buffer's full capacity as its in/out size.
int32_t TMPro2xCryptoEngine::AddSign(void* mData, int32_t& mSize, char16_t*) {
  try {
    if (mSize < 1 || !mData) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The caller's buffer holds Size + GetMaxSignAddition bytes; beyond 32 bits there is no such buffer.
    if (mSize > INT32_MAX - GetMaxSignatureLength()) return kErrBadArgs;
    // With mSize at most INT32_MAX minus the maximum signature length, this sum cannot overflow
    // int32. One byte more would pass INT32_MAX.
    int32_t capacity = GetMaxSignatureLength() + mSize;
    const int32_t rc = dll->SignData(GetKeyTimeOut(), mData, mSize, nullptr, capacity);
    // The caller's size becomes the one the wrapper left in capacity, which is the length of the
    // signed message.
    mSize = capacity;
    return rc;
  } catch (...) {
    return Failure(u"AddSign");
  }
}

// Strips the signature in place. VerifyData gets a null signature buffer and mSize as both the
// data and signature size, so mSize comes back as the content's length. The signer's UID is
// written into UID.
int32_t TMPro2xCryptoEngine::RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    if (mSize < 1 || !mData || !UID) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    return dll->VerifyData(GetKeyTimeOut(), mData, mSize, nullptr, mSize, UID);
  } catch (...) {
    // An exception here is reported under the name TMProCryptoEngine rather than this class's.
    return Failure(u"RemoveSignature", u"TMProCryptoEngine");
  }
}

int32_t TMPro2xCryptoEngine::GetCurrentUID(char16_t* CurrentUID) {
  try {
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The buffer is checked only after the library is reached, so a library error takes precedence
    // over kErrNoData.
    if (!CurrentUID) return kErrNoData;
    std::u16string uid;
    if (int32_t rc = dll->GetCurrentUID(uid)) return rc;
    // The caller's buffer holds GetMaxUIDLength characters and a zero: a longer UID is refused, not cut.
    if (uid.size() > static_cast<std::size_t>(magnacsp::GetMaxUIDLength)) return kErrUIDTooLong;
    std::copy(uid.begin(), uid.end(), CurrentUID);
    // The refusal above guarantees uid.size() is at most GetMaxUIDLength, so this index stays
    // within the caller's buffer.
    CurrentUID[uid.size()] = u'\0';
    return 0;
  } catch (...) {
    return Failure(u"GetCurrentUID");
  }
}

// The encryption UID for a signer is the signer's own UID. MoveSafe copies it with GetMaxUIDLength
// as the limit.
int32_t TMPro2xCryptoEngine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  if (!SignUID || !EncodeUID) return kErrBadArgs;
  MoveSafe(SignUID, EncodeUID, magnacsp::GetMaxUIDLength);
  return 0;
}

int32_t TMPro2xCryptoEngine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType,
                                         void* aPureSign, int32_t& aPureSignLen) {
  try {
    if (!aSign || aSignSize == 0) return kErrBadArgs;
    // The wrapper takes an int32 length, so a larger size is refused rather than narrowed.
    if (aSignSize > INT32_MAX) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    const int32_t cmsLen = static_cast<int32_t>(aSignSize);
    int32_t length = 0;
    // The first call passes no buffer and only asks for the signature value's length.
    if (int32_t rc = dll->GetSignatureValue(aSign, cmsLen, nullptr, length)) return rc;
    std::vector<uint8_t> value(static_cast<std::size_t>(length > 0 ? length : 0));
    if (int32_t rc = dll->GetSignatureValue(aSign, cmsLen, value.data(), length)) return rc;
    // The second call may report a shorter length than the first. The vector is trimmed to it, and
    // a negative length counts as zero.
    value.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    // The binary format copies the raw value. Every other aOutType value produces uppercase hex.
    if (aOutType == fnd::kResultFormatBinary)
      return fnd::CopyToResultBuffer(kErrBadArgs, value.data(), static_cast<int32_t>(value.size()), aPureSign,
                                     &aPureSignLen);
    // Hex in one run: no line breaks, whatever the value's length.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(value.size() * 2);
    for (uint8_t b : value) {
      // Each byte becomes two characters, high nibble first. For example, 0xA7 gives "A" then "7",
      // so the text is exactly twice the value's length.
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    return fnd::CopyToResultBuffer(kErrBadArgs, hex.data(), static_cast<int32_t>(hex.size()), aPureSign,
                                   &aPureSignLen);
  } catch (...) {
    return Failure(u"GetPureSign");
  }
}

void TMPro2xCryptoEngine::ResetAllKeys() {
  try {
    TMProDLL* dll = nullptr;
    // The engine cache is cleared only when the library is available. A GetCryptoAPI error is
    // silently ignored because the method returns nothing.
    if (GetCryptoAPI(dll) == 0) dll->ClearEngineCash();
  } catch (...) {
    // Failure's result is discarded, since ResetAllKeys has no return value.
    Failure(u"ResetAllKeys");
  }
}

int32_t TMPro2xCryptoEngine::GenerateNewSEK() {
  try {
    TMProKeyGenParams params;
    FillKeyGenParams(params);
    // RequestType is forced to 0 whatever FillKeyGenParams set.
    params.RequestType = 0;
    if (params.NewKeysPath.empty()) params.NewKeysPath = u"A:\\";
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::u16string newUID;
    // The UID of the generated key is received into newUID but not passed back to the caller.
    const int32_t rc = dll->GenerateNewSEK(GetKeyTimeOut(), params, true, newUID);
    if (rc != 0) ReportDetailErrors(*dll);
    return rc;
  } catch (...) {
    return Failure(u"GenerateNewSEK");
  }
}

}  // namespace magnacsp
