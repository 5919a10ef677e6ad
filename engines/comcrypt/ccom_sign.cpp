// Signature blocks (header, zero, 64-byte signature over header, zero and data) and hashing.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "ccom3x_dll.h"

namespace comcrypt {

namespace {

void Log(std::string_view text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(text);
}

// The version field of a sign mode 1 header.
constexpr std::string_view kHeaderVersion = "1";

}  // namespace

// Feeds Head and then Data into one signing context, so the signature covers their concatenation
// without building it. A part whose length is not above zero is skipped, and the context is freed
// on every path once created.
int32_t TCCom3x_DLL::GetPureSign2001Parts(const std::u16string& ErrFile, ccom::PSE_CTX* Container,
                                          const ccom::opaque_priv_key_t& PrivateKey, const void* Head,
                                          int32_t HeadLen, const void* Data, int32_t DataLen, uint8_t* Sig,
                                          int32_t& SigLen) {
  ccom::ECGOST_SIGN* ctx = FECGOST_SIGN_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r = CheckToolkitResult(FECGOST_sign_init(ctx, FPSE_CTX_get_pse(Container), ccom::kParamSet2001,
                                                   &PrivateKey, ccom::kHashSbox, nullptr, 0),
                                 ErrFile, 1);
  if (r == 0) {
    if (HeadLen > 0) FECGOST_update(ctx, Head, HeadLen);
    if (DataLen > 0) FECGOST_update(ctx, Data, DataLen);
    r = CheckToolkitResult(FECGOST_sign_final(ctx, Sig, &SigLen), ErrFile, 1);
  }
  FECGOST_SIGN_free(ctx);
  return r;
}

int32_t TCCom3x_DLL::GetPureSign2001(const std::u16string& ErrFile, ccom::PSE_CTX* Container,
                                     const ccom::opaque_priv_key_t& PrivateKey, const void* Data,
                                     int32_t DataLen, uint8_t* Sig, int32_t& SigLen) {
  // The data travels as the head part with an empty second part, which gives the same signature as
  // any split.
  return GetPureSign2001Parts(ErrFile, Container, PrivateKey, Data, DataLen, nullptr, 0, Sig, SigLen);
}

int32_t TCCom3x_DLL::VerifyPureSign2001(const std::u16string& ErrFile, const uint8_t* PublicKey,
                                        const void* Head, int32_t HeadLen, const void* Data, int32_t DataLen,
                                        const uint8_t* Sig, int32_t SigLen) {
  ccom::ECGOST_SIGN* ctx = FECGOST_SIGN_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r = CheckToolkitResult(
      FECGOST_verify_init(ctx, ccom::kParamSet2001, PublicKey, ccom::kHashSbox, nullptr), ErrFile, 1);
  if (r == 0) {
    if (HeadLen > 0) FECGOST_update(ctx, Head, HeadLen);
    if (DataLen > 0) FECGOST_update(ctx, Data, DataLen);
    r = CheckToolkitResult(FECGOST_verify_final(ctx, Sig, SigLen), ErrFile, 1);
  }
  FECGOST_SIGN_free(ctx);
  return r;
}

int32_t TCCom3x_DLL::SignBuffer(const TCCom3x_UserParam& UP, const void* mData, int32_t& mSignSize,
                                uint8_t* mSignData, int32_t mSize) {
  // Null output, a negative size, or null data with a non-empty size are refused before the key is
  // read.
  if (!mSignData || mSize < 0 || (!mData && mSize > 0)) return kErrNoData;
  std::string uid;
  ccom::opaque_priv_key_t sk{};
  ccom::PSE_CTX* clone = nullptr;
  int32_t r = ReadSK(UP, uid, sk, clone);
  if (r != 0) return r;
  // Example with UID "U1": mode 1 gives "VER1", byte 1, "1", byte 1, "U1"; any other mode gives
  // just "U1".
  std::string header = uid;
  if (UP.SignMode == 1) {
    header = "VER1";
    header += '\x01';
    header += kHeaderVersion;
    header += '\x01';
    header += uid;
  }
  const auto h = static_cast<int32_t>(header.size());
  // The header and its zero go to the front of mSignData, and the signature follows at h+1. With
  // "U1" the signature starts at offset 3 and mSignSize becomes 3 plus the signature length; the
  // buffer must hold that much, since its size is not passed.
  std::memcpy(mSignData, header.c_str(), header.size() + 1);
  int32_t sigLen = ccom::kSignatureSize;
  // The header with its zero and the data go to the digest as two pieces: no joined copy.
  r = GetPureSign2001Parts(UP.CCErrorFile, clone, sk, mSignData, h + 1, mData, mSize, mSignData + h + 1,
                           sigLen);
  // The clone and the key copy are released whether or not signing succeeded.
  FreeSelfSK(clone, &sk);
  if (r == 0) mSignSize = h + 1 + sigLen;
  return r;
}

int32_t TCCom3x_DLL::VerifySign(const TCCom3x_UserParam& UP, const void* mData, std::string& SignerName,
                                int32_t mSignSize, const uint8_t* mSignData, int32_t mSize) {
  if (!mData || mSize < 0) return kErrNoData;
  std::string_view header;
  if (ParseSignatureBlock(mSignData, mSignSize, header) != 0) return kErrSignBlock;
  Log("TCCom3x_DLL.VerifySign start - SignHead " + std::string(header));
  SignerName = SignerOfHeader(header);
  Log("TCCom3x_DLL.VerifySign - signer " + SignerName);
  TCCom3x_CashNode node;
  // With Check set to true, the signer's public key must pass its self-signature check before use.
  const int32_t r = ReadPK(UP, SignerName, true, node);
  if (r != 0) return r;
  const auto h = static_cast<int32_t>(header.size());
  // Covers the header, its zero and the data, as SignBuffer does; the signature length is fixed
  // rather than taken from mSignSize.
  return VerifyPureSign2001(UP.CCErrorFile, node.PKeysBody, mSignData, h + 1, mData, mSize, mSignData + h + 1,
                            ccom::kSignatureSize);
}

int32_t TCCom3x_DLL::HashBuffer(const std::u16string& ErrFile, const void* Data, uint8_t* Digest,
                                int32_t Len) {
  ccom::GOSTH_CTX* ctx = FGOSTH_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r = CheckToolkitResult(FGOSTH_hash_init(ctx, nullptr, ccom::kHashSbox), ErrFile, 1);
  const auto* p = static_cast<const uint8_t*>(Data);
  int32_t done = 0;
  // The update may take fewer bytes than offered. The loop continues after those taken and stops
  // on a result of zero or less, after which the digest is finished over what was hashed.
  while (r == 0 && done < Len) {
    const int32_t n = FGOSTH_update(ctx, p + done, Len - done);
    if (n <= 0) break;
    done += n;
  }
  if (r == 0) r = CheckToolkitResult(FGOSTH_final(ctx, Digest), ErrFile, ccom::kDigestSize);
  FGOSTH_free(ctx);
  return r;
}

int32_t TCCom3x_DLL::HashData(const TCCom3x_UserParam& UP, const void* aBuffer, int32_t& aHashSize,
                              void* aHashBuffer, int32_t aOutType, int32_t aBufSize) {
  if (aBufSize < 0 || (!aBuffer && aBufSize > 0)) return kErrNoData;
  uint8_t digest[ccom::kDigestSize];
  const int32_t r = HashBuffer(UP.CCErrorFile, aBuffer, digest, aBufSize);
  if (r != 0) return r;
  std::string out;
  // Type 1 encodes the digest with SafeEncodeBuffer, type 2 writes hex, and any other value copies
  // the raw digest.
  if (aOutType == 1) {
    if (!fnd::SafeEncodeBuffer(digest, sizeof(digest), out) || out.empty()) return kErrBufferSmall;
  } else if (aOutType == 2) {
    out = fnd::BinToHex(digest, sizeof(digest), 255, 255);
  } else {
    out.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  }
  const auto len = static_cast<int32_t>(out.size());
  // A null buffer asks for the size only. Otherwise aHashSize is the capacity on entry and the
  // length on return; too small a buffer gets kErrBufferSmall with the needed length.
  if (!aHashBuffer) {
    aHashSize = len;
    return 0;
  }
  if (aHashSize >= len) {
    std::memcpy(aHashBuffer, out.data(), out.size());
    aHashSize = len;
    return 0;
  }
  aHashSize = len;
  return kErrBufferSmall;
}

}  // namespace comcrypt
