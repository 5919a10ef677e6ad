// TCryptoAPI20Engine: a first key pair with its certificate request (GenerateNewSSK, GenerateNewSEK,
// ExportObject 11), and the requests wrapped into signed messages for the bank.
#include <climits>
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "capi_request.h"
#include "ce_capi2.h"

namespace capi {

namespace {

// Largest base64 signed request that is written back. PackRequest also requires its area to be
// larger than this.
constexpr int32_t kMaxSignedRequest = 10240;
constexpr int32_t kCantWriteRequest = 14;
constexpr int32_t kNoCommonName = 25;
// Wrapper result compared in the generation loop, where it triggers a retry under another
// container number.
constexpr int32_t kContainerExists = static_cast<int32_t>(0x8009000F);

std::string Narrow(const std::u16string& s) { return plat::Utf16ToAnsi(s); }

}  // namespace

int32_t TCryptoAPI20Engine::GenerateNewSSK() {
  // One key pair serves signing and encryption: a derived engine's GenerateNewSEK runs.
  return GenerateNewSEK();
}

// Generates the key pair and its request, then writes the request bytes to the request file
// parameter with the root path expanded. The token ID is dropped.
int32_t TCryptoAPI20Engine::GenerateNewSEK() {
  try {
    std::string request, tokenID;
    if (int32_t rc = GenerateNewKeyInternal(request, tokenID)) return rc;
    const std::u16string file = ExpandRootPath(GetParamValueByIndex(Pos(kPrmKGRequestFile)));
    // A failed write returns kCantWriteRequest after the keys have already been generated.
    if (!fnd::SaveBufferToFile(file, request.data(), static_cast<int32_t>(request.size())))
      return kCantWriteRequest;
    return 0;
  } catch (...) {
    return Failure(u"GenerateNewSEK");
  }
}

// Checks the UID location, wrapper, common name and key-generation parameters in that order, then
// generates keys under a container number, moving to the next number when the name is taken.
int32_t TCryptoAPI20Engine::GenerateNewKeyInternal(std::string& Request, std::string& TokenID) {
  try {
    if (GetParamValueByIndex(Pos(kPrmUIDLocation)).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (Trim(GetParamValueByIndex(Pos(kPrmKGCommonName))).empty()) return kNoCommonName;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TKeyGenParameters params;
    if (int32_t rc = FillKeyGenParameters(params, false)) return rc;
    // First container number for the configured container name location, as found by the wrapper
    // for the calling thread.
    int32_t number = wrapper->GetFreeContainerNameIteratorInThread(params, ids.aContainerNameLocation);
    if (fnd::IsDebugCallbackSet()) {
      std::u16string line = u"Generate New Key: ";
      // Logs positions 0 to 25 labelled 1 to 26.
      for (int32_t i = 0; i <= 25; ++i) {
        // The values of secret-bearing positions are not among these 26 (passwords are never parameters).
        const std::string n = std::to_string(i + 1);
        line += u"\n\r" + std::u16string(n.begin(), n.end()) + u": " + GetParamValueByIndex(i);
      }
      fnd::DebugLog(line);
    }
    for (;;) {
      const int32_t rc = wrapper->GenerateNewKeys(params, number, Request, ids.aContainerNameLocation,
                                                  ids.aIteratorLocation);
      // Retries only on kContainerExists, only when the location does not start with the compared
      // prefix, and only while number is below 0x7FFFFFFE. Any other result, success included,
      // leaves the loop.
      if (rc == kContainerExists && !StartsWithText(ids.aContainerNameLocation, u"Ketrel_NAME") &&
          number < 0x7FFFFFFE) {
        number = NextContainerNumber(ids.aContainerNameLocation, number);
        continue;
      }
      // TokenID takes params.TokenID on failure as well as on success.
      TokenID = params.TokenID;
      return rc;
    }
  } catch (...) {
    return Failure(u"GenerateNewKeyInternal");
  }
}

// Answers a certificate request for a new key into an area of at least kRequestAnswerSize bytes. A
// null aData only asks for that size.
int32_t TCryptoAPI20Engine::ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    if (!aData) {
      aDataSize = kRequestAnswerSize;
      return 0;
    }
    if (aDataSize < kRequestAnswerSize) {
      aDataSize = kRequestAnswerSize;
      return kCapiTooSmall;
    }
    std::string request, tokenID;
    // For the one provider name compared here (trimmed, exact case), the current key is renewed;
    // every other provider generates a first key.
    if (Trim(GetParamValueByIndex(Pos(kPrmCryptoProvider))) == u"Tumar CSP") {
      if (int32_t rc = RenewTumarKeyRequest(request, tokenID)) return rc;
    } else {
      if (int32_t rc = GenerateNewKeyInternal(request, tokenID)) return rc;
    }
    std::string answer = request;
    // Flag bit 4 joins the token ID with the request through JoinBase64Pair. It is refused with
    // kCapiTokenSerial while FLastTokenError is nonzero.
    if (aFlags & 4) {
      if (FLastTokenError != 0) return kCapiTokenSerial;
      answer = fnd::JoinBase64Pair(tokenID, request.data(), static_cast<int32_t>(request.size()));
    }
    return PutRequestAnswer(answer, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportRequestForNewKey");
  }
}

int32_t TCryptoAPI20Engine::RenewTumarKeyRequest(std::string& Request, std::string& TokenID) {
  // The Tumar provider renews the current key; its request goes out signed with the current key.
  std::vector<char> block(static_cast<std::size_t>(GetMaxPublicKeyTransferSize()) + 1, '\0');
  int32_t tokenError = FLastTokenError;
  // RawRequest is true, so the block receives the bare request, which is then signed into PKCS#7.
  // The token error is stored back even when rc fails.
  const int32_t rc = InternalRemoteGenerateStart(block.data(), TokenID, false, true, false, u"", tokenError);
  FLastTokenError = tokenError;
  if (rc != 0) return rc;
  Request = block.data();
  return MakePKSC7FromPKCS10(Request);
}

// Signs Data in place. Data first grows to Room bytes; size starts as the input length and becomes
// the signed length, and those bytes are encoded into Base64.
int32_t TCryptoAPI20Engine::SignRequestData(TBytes& Data, int32_t Room, bool IncludeCert, bool ShowInfo,
                                            int32_t InfoType, std::string& Base64) {
  TCryptoAPI20_DLL* wrapper = nullptr;
  if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
  int32_t lastOperation = 0, keyRequest = 0;
  if (int32_t rc = GetKeyTimeOuts(lastOperation, keyRequest)) return rc;
  TPubKeyIdentifiers ids;
  FillPubKeyIdentifiers(ids);
  uint32_t size = static_cast<uint32_t>(Data.size());
  // The resize must come before AddSign so the wrapper can write up to Room bytes into Data.
  Data.resize(static_cast<std::size_t>(Room));
  if (int32_t rc =
          wrapper->AddSign(Data.data(), size, static_cast<uint32_t>(Room), ids, Narrow(HashAlgorithmOID()),
                           lastOperation, keyRequest, IncludeCert, ShowInfo, InfoType))
    return rc;
  if (!fnd::SafeEncodeBuffer(Data.data(), static_cast<int32_t>(size), Base64)) return kCapiException;
  return 0;
}

// Signs the request text in aData and writes the base64 result back over it. aSize is the text
// length on entry and the result length on return, and aRoom must be at least aSize.
int32_t TCryptoAPI20Engine::SignAndPackRequest(char* aData, int32_t& aSize, int32_t aRoom, bool Flag) {
  try {
    if (!aData || aSize < 0 || aRoom < aSize) return kCapiNilPointer;
    // Working room is the signature overhead plus twice the input: an overhead of 4000 and a
    // 1000-byte text give 6000. Rooms above INT32_MAX are refused.
    const int64_t room = static_cast<int64_t>(GetMaxSignAddition()) + 2 * static_cast<int64_t>(aSize);
    if (room > INT32_MAX) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const std::string_view text(aData, static_cast<std::size_t>(aSize));
    TBytes data;
    bool includeCert = true;
    // Without Flag, and when the container location does not map to CCERT, the text itself is
    // signed as little-endian UTF-16 with the certificate. Otherwise the base64 request is decoded
    // to DER, and the certificate is included only when Flag is set.
    if (!Flag && plat::UpperCase(UIDLocationToOID(ids.aContainerNameLocation)) != u"CCERT") {
      // The text itself as UTF-16 code units, without terminator.
      const std::u16string wide = plat::AnsiToUtf16(std::string(text));
      data.resize(wide.size() * 2);
      for (std::size_t i = 0; i < wide.size(); ++i) {
        data[2 * i] = static_cast<uint8_t>(wide[i] & 0xFF);
        data[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
      }
    } else {
      if (!RequestDerFromText(text, data)) {
        FFiledCause.SetLastExceptionInfo(
            u"TCryptoAPI20Engine.SignAndPackRequest CCERT_prepare: Unable to decode "
            u"existing BASE64 request buffer to Der!");
        return kCapiException;
      }
      includeCert = Flag;
    }
    std::string base64;
    if (int32_t rc = SignRequestData(data, static_cast<int32_t>(room), includeCert, true, 2, base64))
      return rc;
    // The result must fit both kMaxSignedRequest and aRoom. No terminator is written here.
    if (base64.size() > static_cast<std::size_t>(kMaxSignedRequest) ||
        base64.size() > static_cast<std::size_t>(aRoom))
      return kCapiTooSmall;
    std::memcpy(aData, base64.data(), base64.size());
    aSize = static_cast<int32_t>(base64.size());
    return 0;
  } catch (...) {
    return Failure(u"SignAndPackRequest");
  }
}

// Replaces a base64 PKCS#10 text with the base64 of its signed form. Req is left unchanged on any
// failure.
int32_t TCryptoAPI20Engine::MakePKSC7FromPKCS10(std::string& Req) {
  try {
    TBytes der;
    if (!RequestDerFromText(Req, der)) {
      FFiledCause.SetLastExceptionInfo(
          u"TCryptoAPI20Engine.MakePKSC7FromPKCS10: Unable to decode existing BASE64 request buffer to Der!");
      return kCapiException;
    }
    fnd::DebugLog(u"TCryptoAPI20Engine.MakePKSC7FromPKCS10: BASE64 request buffer of pkcs#10 decoded to DER");
    // The room is reckoned from the base64 text length, which is longer than the DER it decodes
    // to.
    const int64_t room = static_cast<int64_t>(GetMaxSignAddition()) + 2 * static_cast<int64_t>(Req.size());
    if (room > INT32_MAX) return kCapiNilPointer;
    std::string base64;
    if (int32_t rc = SignRequestData(der, static_cast<int32_t>(room), true, false, 0, base64)) return rc;
    fnd::DebugLog(u"TCryptoAPI20Engine.MakePKSC7FromPKCS10: pkcs#10 singed to pksc#7");
    Req = base64;
    return 0;
  } catch (...) {
    return Failure(u"MakePKSC7FromPKCS10");
  }
}

// Copies Data into RequestArea after zeroing it, signs it there, and ends the result with a zero.
// On failure the whole area is wiped.
int32_t TCryptoAPI20Engine::PackRequest(const void* Data, int32_t DataSize, bool ForceClassic,
                                        char* RequestArea, int32_t RequestAreaSize) {
  try {
    // The area must exceed kMaxSignedRequest and be larger than DataSize, which leaves a byte for
    // the terminator.
    if (!Data || !RequestArea || DataSize < 0 || RequestAreaSize <= kMaxSignedRequest ||
        DataSize >= RequestAreaSize)
      return kCapiNilPointer;
    std::memset(RequestArea, 0, static_cast<std::size_t>(RequestAreaSize));
    std::memcpy(RequestArea, Data, static_cast<std::size_t>(DataSize));
    int32_t size = DataSize;
    // The room passed is one byte less than the area, so the zero written at size always falls
    // inside it.
    if (int32_t rc = SignAndPackRequest(RequestArea, size, RequestAreaSize - 1, ForceClassic)) {
      std::memset(RequestArea, 0, static_cast<std::size_t>(RequestAreaSize));
      return rc;
    }
    RequestArea[size] = '\0';
    return 0;
  } catch (...) {
    return Failure(u"PackRequest");
  }
}

}  // namespace capi
