// Encryption in place for the recipients named by UID or serial number, and decryption with the own key.
#include <cstring>

#include "KtGenUtil.h"
#include "mpro_dll.h"

namespace magnacsp {

int32_t TMProDLL::EncodeData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, const std::u16string& UID) {
  int32_t code = 0;
  if (!LockCryptoOperations(true, true, code, NewSKeyTimeOut)) return code;
  int32_t result = kErrException;
  try {
    result = IEncodeData(Data, Size, UID);
  } catch (...) {
  }
  UnLockCryptoOperations();
  return result;
}

int32_t TMProDLL::IEncodeData(void* Data, int32_t& Size, const std::u16string& UID) {
  TMProBinding& b = MPro();
  b.FClearLastTokenError();
  if (!Data || Size < 0) return kErrNoData;
  std::u16string uids = UID;
  if (uids.empty()) {
    const int32_t code = GetCurrentUID(uids);
    if (code != 0) return code;
  }
  std::vector<std::u16string> list;
  fnd::DecodeUIDsList(uids, list);
  if (list.empty()) return kErrNoUIDs;
  // The capacity handed to the library must be a 32-bit size.
  const int64_t capacity = static_cast<int64_t>(list.size()) * kEncodeAdditionPerRecipient + Size;
  if (capacity > INT32_MAX) return kErrTooLarge;
  void* ctx = b.FGetCipherCTX();
  if (!ctx) return kErrNoContext;
  int32_t result = 0;
  try {
    for (const std::u16string& uid : list) {
      const void* cert = nullptr;
      int32_t length = 0;
      if (!CertStorePub.LockCertificate(uid, cert, length)) {
        result = kErrRecipientNotFound;
        break;
      }
      try {
        result = b.FAddRecipient(ctx, mpro::kCertBuffer, cert, &length);
      } catch (...) {
        result = kErrException;
      }
      CertStorePub.UnLockCertificate();
      if (result != 0) break;
    }
    if (result == 0) {
      int32_t outLen = static_cast<int32_t>(capacity);
      void* out = Data;
      result = b.FEncryptBuffer(ctx, Data, Size, &out, &outLen);
      // On success the message's length; when the room was too small, the size it needs.
      if (result == 0 || result == kErrBufferTooSmall) Size = outLen;
    }
  } catch (...) {
    result = kErrException;
  }
  b.FFreeCipherCTX(ctx);
  return result;
}

int32_t TMProDLL::DecodeData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, char16_t* UID) {
  int32_t code = 0;
  if (!LockCryptoOperations(true, false, code, NewSKeyTimeOut)) return code;
  int32_t result = kErrException;
  try {
    result = IDecodeData(Data, Size, UID);
  } catch (...) {
  }
  UnLockCryptoOperations();
  return result;
}

int32_t TMProDLL::IDecodeData(void* Data, int32_t& Size, char16_t* UID) {
  TMProBinding& b = MPro();
  b.FClearLastTokenError();
  if (!Data) {
    Log("Data to decrypt is nil");
    return kErrNoData;
  }
  if (UID) UID[0] = 0;
  void* out = Data;
  int32_t outLen = Size;
  const int32_t result = b.FDecryptBuffer(Data, Size, &out, &outLen);
  if (result == 0) Size = outLen;
  // A decryption that fails after a wrong password asks for the password again next time.
  if (result == kErrDecryption && FBadKeyPasswordFlag) InitKeyPasswordState();
  return result;
}

}  // namespace magnacsp
