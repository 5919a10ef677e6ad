// TCryptoAPI20Engine: encryption for correspondents and decryption with the own key, in place.
#include <climits>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {
// Result codes for a configuration that names no encryption algorithm and for a call that has no
// recipient.
constexpr int32_t kNoEncryptAlgorithm = 12;
constexpr int32_t kNoRecipients = 29;
}  // namespace

// Encrypts mData in place for the recipients. mSize is the input length on entry and the output
// length on return.
int32_t TCryptoAPI20Engine::EncodeData(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    int32_t lastOperation = 0, keyRequest = 0;
    if (int32_t rc = GetKeyTimeOuts(lastOperation, keyRequest)) return rc;
    fnd::DebugLog(u"Encode enter in function (CAPI2.0)");
    // The checks run in this order, and the first one that fails decides the code: UID location,
    // wrapper, algorithm, recipients, then buffer.
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (GetParamValueByIndex(Pos(kPrmEncryptAlgorithm)).empty()) return kNoEncryptAlgorithm;
    if (!UID) fnd::DebugLog(u"Encode for NIL!!!");
    // A non-empty UID argument overrides the configured recipient parameter; a null or empty one
    // falls back to that parameter.
    std::u16string recipients = UID && UID[0] ? std::u16string(UID) : GetParamValueByIndex(Pos(kPrmEncryptForUID));
    if (recipients.empty()) return kNoRecipients;
    if (!mData || mSize < 0) return kCapiNilPointer;
    if (fnd::IsDebugCallbackSet()) {
      std::u16string line = u"Encode: \n\rEncode for: " + recipients + u"=" + u"\n\r";
      const auto table = CapiParamTable();
      // Parameter numbers start at 1, so both the value and its table name come from index n - 1.
      // The three path parameters are logged expanded.
      for (int32_t n = kPrmCryptoProvider; n <= kPrmLastOperationTimeOut; ++n) {
        std::u16string value = GetParamValueByIndex(n - 1);
        if (n == kPrmUserCertFile || n == kPrmCADir || n == kPrmAbonentsDir) value = ExpandRootPath(value);
        if (n > kPrmCryptoProvider) line += u"\n\r";
        line.append(table[n - 1].Name).append(u": ").append(value);
      }
      fnd::DebugLog(line);
    }
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    fnd::DebugLog(u"Init OK, Encode Start: " + DecimalText(mSize));
    auto size = static_cast<uint32_t>(mSize);
    const int32_t rc = wrapper->EncryptBuffer(mData, size, plat::Utf16ToAnsi(EncryptAlgorithmOID()), recipients,
                                              ids, lastOperation, keyRequest);
    // mSize takes the new size whenever it fits in int32_t, even when rc reports a failure.
    if (size <= static_cast<uint32_t>(INT32_MAX)) mSize = static_cast<int32_t>(size);
    fnd::DebugLog(u"Encode BufSize: " + DecimalText(mSize));
    return rc;
  } catch (...) {
    return Failure(u"EncodeData");
  }
}

// Decrypts mData in place with the own key. The third argument is ignored, and mSize changes only
// when the wrapper returns 0.
int32_t TCryptoAPI20Engine::DecodeData(void* mData, int32_t& mSize, char16_t*) {
  try {
    TCurrentKey key;
    // Fills the wrapper, identifiers and both timeouts used below; any failure there ends the call
    // before the buffer is checked.
    if (int32_t rc = OpenCurrentKeyTimeOutsFirst(key)) return rc;
    if (!mData || mSize < 0) return kCapiNilPointer;
    auto size = static_cast<uint32_t>(mSize);
    const int32_t rc = key.Wrapper->DecryptBuffer(mData, size, key.Ids, key.LastOperation, key.KeyRequest,
                                                  plat::Utf16ToAnsi(EncryptAlgorithmOID()));
    if (rc == 0) mSize = static_cast<int32_t>(size);
    return rc;
  } catch (...) {
    return Failure(u"DecodeData");
  }
}

}  // namespace capi
