// Signing and verification of the one-time-password engine.
#include <cstring>

#include "GostHash.h"
#include "ce_otp.h"
#include "otp_h.h"

namespace otp {

namespace {

// The caller's data as bytes; a null pointer is only accepted for no data.
bool DataView(const void* data, int32_t size, std::string_view& view) {
  if (size < 0 || (!data && size > 0)) return false;
  view = size > 0 ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                  : std::string_view();
  return true;
}

// The digest of the signed content (the data, then the signer's UID, password ID and signing time),
// hashed piece by piece: the data is never copied, whatever its size.
TGostDigest HashSignedContent(std::string_view data, std::u16string_view uid, std::string_view pswID,
                              sysu::TDateTime signTime) {
  const std::string suffix = MakeSignedContent({}, uid, pswID, signTime);
  TGOSTHash hash;
  hash.Update(data.data(), data.size());
  hash.Update(suffix.data(), suffix.size());
  return hash.Final();
}

}  // namespace

int32_t TOTPEngine::SignOTPData(std::string_view otpType, const void* mData, int32_t mSize,
                                int32_t& mSignSize, void* mSignData) {
  try {
    std::string_view data;
    if (!DataView(mData, mSize, data) || !mSignData) return kOTPBadArgument;
    TOTPParam Param;
    GetOTPParam(Param);
    int32_t code = CheckSignParams(Param.SignVersion, Param.HashAlg, Param.PKeyAlg);
    if (code != 0) return code;
    // No signature without a signer.
    if (Param.UIDCode != 0) return Param.UIDCode;

    const std::u16string visualInfo = GetVisualInfo(data);
    TSecretText psw;
    std::string pswID;
    code = RequestPassword(otpType, visualInfo, psw, pswID, Param);
    if (code != 0) return code;

    const sysu::TDateTime signTime = NowUTC();
    THInt x, y;
    OTPCrypto().PasswordToKey(psw.View(), x, y);
    TCertificateNode cert;
    code = MakeCertificate(Param, y, cert);
    if (code != 0) {
      HIntWipe(x);
      return code;
    }
    const TGostDigest hash = HashSignedContent(data, Param.UID, pswID, signTime);
    THInt r, s;
    OTPCrypto().CalcSign(hash, x, r, s);
    HIntWipe(x);

    TOTPSignature sign;
    sign.SignVersion = Param.SignVersion;
    sign.SignType = otpType;
    sign.UID = Param.UID;
    sign.PswID = std::move(pswID);
    sign.SignTime = signTime;
    sign.HashAlg = Param.HashAlg;
    sign.Certificate = EncodeBase64Certificate(cert);
    sign.R = HIntToRadix64Str(r);
    sign.S = HIntToRadix64Str(s);
    const std::string block = ComposeSignature(sign);
    // The block is written whole or not at all, never past the room the caller gave; a room of 0 or
    // less is the maximal signature length.
    const int32_t room = mSignSize > 0 ? mSignSize : kMaxSignatureLength;
    if (block.empty() || static_cast<int64_t>(block.size()) > room) {
      mSignSize = kMaxSignatureLength;
      return kOTPSignBufferSize;
    }
    std::memcpy(mSignData, block.data(), block.size());
    mSignSize = static_cast<int32_t>(block.size());
    return 0;
  } catch (...) {
    return Failure(u"SignData");
  }
}

int32_t TOTPEngine::ReadSignature(const void* block, int32_t size, TOTPSignature& sign,
                                  TCertificateNode& cert) {
  if (!block || size <= 0) return kOTPSignFormat;
  const int32_t code =
      ParseSignature(std::span(static_cast<const uint8_t*>(block), static_cast<std::size_t>(size)), sign);
  if (code != 0) return code;
  return DecodeBase64Certificate(sign.Certificate.data(), static_cast<int32_t>(sign.Certificate.size()),
                                 cert);
}

int32_t TOTPEngine::Verify(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                           char16_t* aUID, bool checkStore) {
  try {
    std::string_view data;
    if (!aUID || !DataView(mData, mSize, data)) return kOTPBadArgument;
    TOTPSignature sign;
    TCertificateNode cert;
    int32_t code = ReadSignature(mSignData, mSignSize, sign, cert);
    if (code != 0) return code;
    // aUID holds kMaxUIDLength characters and the terminator; this engine never signs a longer UID.
    if (sign.UID.size() > static_cast<std::size_t>(kMaxUIDLength)) return kOTPSignFormat;
    std::memcpy(aUID, sign.UID.data(), sign.UID.size() * sizeof(char16_t));
    aUID[sign.UID.size()] = u'\0';

    code = CheckSignParams(sign.SignVersion, sign.HashAlg, cert.PKeyAlg);
    if (code != 0) return code;
    const TGostDigest hash = HashSignedContent(data, sign.UID, sign.PswID, sign.SignTime);
    THInt r, s;
    Radix64StrToHInt(sign.R, r);
    Radix64StrToHInt(sign.S, s);
    if (!OTPCrypto().VerifySign(hash, cert.PublicKey, r, s)) return kOTPBadSignature;
    // The carried certificate is not covered by the signature: it must name the signer of the block.
    if (cert.UID != sign.UID) return kOTPBadSignature;
    // Without the validity check the dates do not count, but the signer must still be registered.
    return checkStore ? CheckCertificateInStore(cert) : CheckCertificateRegistered(cert);
  } catch (...) {
    return Failure(u"VerifyData");
  }
}

int32_t TOTPEngine::VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                               char16_t* UID) {
  return Verify(mData, mSize, mSignData, mSignSize, UID, true);
}

int32_t TOTPEngine::VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                              int32_t mSignSize, char16_t* UID) {
  return Verify(mData, mSize, mSignData, mSignSize, UID, false);
}

}  // namespace otp
