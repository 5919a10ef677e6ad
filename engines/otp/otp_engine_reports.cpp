// Digests, bare signature values, user-id transfers and the ExportObject handlers that read
// signatures and certificates.
#include <cmath>
#include <cstring>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "ce_otp.h"
#include "otp_h.h"
#include "platform.h"

namespace otp {

namespace {

// The bytes of r and of s in a bare signature value; the value is twice this, 64 bytes.
constexpr std::size_t kHalfSignSize = 32;

// The size protocol of the handlers: no buffer -> the size, 0; too small -> the size, -13; else copied.
int32_t CopyOut(const void* bytes, std::size_t size, void* aData, int32_t& aDataSize) {
  // A size past INT32_MAX cannot be reported through aDataSize, so it is refused before the copy.
  if (size > INT32_MAX) return kOTPBadArgument;
  return fnd::CopyToResultBuffer(kOTPBadArgument, bytes, static_cast<int32_t>(size), aData, &aDataSize);
}
// Text goes out as UTF-16 code units without a terminator, so "ab" takes 4 bytes.
int32_t CopyOut(std::u16string_view text, void* aData, int32_t& aDataSize) {
  return CopyOut(text.data(), text.size() * sizeof(char16_t), aData, aDataSize);
}

bool HasParam(const void* aParamData, int32_t aParamDataSize) { return aParamData && aParamDataSize > 0; }

// r and s as 64 bytes, each big-endian from the first byte of its half; false when one needs more
// than 32 bytes.
bool SignatureValue(const TOTPSignature& sign, uint8_t (&value)[2 * kHalfSignSize]) {
  // Zeroing first leaves the unused tail of a short half at 0: an r of 31 bytes fills bytes 0 to
  // 30 and byte 31 stays 0.
  std::memset(value, 0, sizeof value);
  const std::string* halves[2] = {&sign.R, &sign.S};
  for (std::size_t i = 0; i < 2; ++i) {
    THInt v;
    Radix64StrToHInt(*halves[i], v);
    const std::vector<uint8_t> bytes = HIntToBytes(v);
    if (bytes.size() > kHalfSignSize) return false;
    std::memcpy(value + i * kHalfSignSize, bytes.data(), bytes.size());
  }
  return true;
}

// Expects a value from 0 to 99: 7 gives "07".
std::u16string TwoDigits(int value) {
  return std::u16string{static_cast<char16_t>(u'0' + value / 10), static_cast<char16_t>(u'0' + value % 10)};
}

// "dd.mm.yyyy hh:nn:ss" of a date-time value (the time of day is the fraction's magnitude).
std::u16string DateTimeText(sysu::TDateTime value) {
  sysu::TSysDate day = sysu::DateTimeToSysDate(value);
  // The fraction becomes whole milliseconds, and one that rounds to a full day moves to 00:00:00
  // of the next day below. A fraction of 0.5 gives 43200000 ms, 43200 s and "12:00:00".
  auto ms = static_cast<int64_t>(std::llround(std::fabs(value - std::trunc(value)) * 86400000.0));
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  // Milliseconds are dropped, not rounded, in the text.
  const auto seconds = static_cast<int>(ms / 1000);
  return sysu::SysDateToStr(day) + u" " + TwoDigits(seconds / 3600) + u":" + TwoDigits(seconds / 60 % 60) +
         u":" + TwoDigits(seconds % 60);
}

std::u16string SignatureReport(const TOTPSignature& sign, const uint8_t (&value)[2 * kHalfSignSize]) {
  std::u16string report = u"SignType=" + plat::AnsiToUtf16(sign.SignType) + u"\r\n";
  report += u"UID=" + sign.UID + u"\r\n";
  report += u"SignTime=" + DateTimeText(sign.SignTime) + u" (GMT)\r\n";
  report += u"HashAlg=" + plat::AnsiToUtf16(sign.HashAlg) + u"\r\n";
  report += u"PswID=" + plat::AnsiToUtf16(sign.PswID) + u"\r\n";
  // r and then s, as hex of the 64-byte value.
  report += u"SignData=" + plat::AnsiToUtf16(fnd::BinToHex(value, sizeof value, 32, 255));
  return report;
}

}  // namespace

// Digests the caller's bytes with the engine's own hash. An aOutType of 1 gives Base64 text, 2
// gives hex text, and any other value gives the raw digest bytes.
int32_t TOTPEngine::HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                             int32_t& aHashSize) {
  try {
    TOTPParam Param;
    GetOTPParam(Param);
    // Only the configured hash algorithm is served; any other name gives kOTPHashAlg before
    // anything is hashed.
    if (Param.HashAlg != kOTPHashAlgName) return kOTPHashAlg;
    // A null buffer is accepted only with size 0, which hashes empty data.
    if (!aBuffer && aBufSize > 0) return kOTPBadArgument;
    // An empty view stands for no data, so a null pointer is never wrapped.
    const TGostDigest digest = OTPCrypto().CalcHash(
        aBufSize > 0 ? std::string_view(static_cast<const char*>(aBuffer), aBufSize) : std::string_view());
    std::string out;
    if (aOutType == 1)
      out = fnd::EncodeBuffer(digest.data(), static_cast<int32_t>(digest.size()));
    else if (aOutType == 2)
      out = fnd::BinToHex(digest.data(), static_cast<int32_t>(digest.size()), 255, 255);
    else
      out.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    return CopyOut(out.data(), out.size(), aHashBuffer, aHashSize);
  } catch (...) {
    // Every exception becomes the engine's failure result under this operation name.
    return Failure(u"HashData");
  }
}

int32_t TOTPEngine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                                int32_t& aPureSignLen) {
  try {
    // ReadSignature takes an int32 size, so larger blocks are refused as badly formed.
    if (aSignSize > static_cast<uint32_t>(INT32_MAX)) return kOTPSignFormat;
    TOTPSignature sign;
    TCertificateNode cert;
    // Parsing also decodes the carried certificate, and any error code from it is passed on
    // unchanged.
    const int32_t code = ReadSignature(aSign, static_cast<int32_t>(aSignSize), sign, cert);
    if (code != 0) return code;
    uint8_t value[2 * kHalfSignSize];
    if (!SignatureValue(sign, value)) return kOTPSignFormat;
    // An aOutType of 1 gives the 64 raw bytes; any other value gives their plain hex, 128
    // characters.
    if (aOutType == 1) return CopyOut(value, sizeof value, aPureSign, aPureSignLen);
    const std::string hex = fnd::BinToPlainHex(value, sizeof value);
    return CopyOut(hex.data(), hex.size(), aPureSign, aPureSignLen);
  } catch (...) {
    return Failure(u"GetPureSign");
  }
}

std::string TOTPEngine::TransferUserID(const char16_t* aNewUID) {
  // A null or empty new UID falls back to the engine's user-id parameter.
  std::string transfer = aNewUID ? plat::Utf16ToAnsi(aNewUID) : std::string();
  if (transfer.empty()) transfer = plat::Utf16ToAnsi(FParamValues[kParamUserID - 1]);
  return transfer;
}

int32_t TOTPEngine::RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) {
  try {
    const std::string transfer = TransferUserID(aNewUID);
    // The length limit leaves room for the terminator, so the copy below takes at most
    // kMaxTransferSize bytes.
    if (!aPublicKeyTransfer || transfer.empty() ||
        transfer.size() >= static_cast<std::size_t>(kMaxTransferSize))
      return kOTPBadArgument;
    std::memcpy(aPublicKeyTransfer, transfer.c_str(), transfer.size() + 1);
    // The transfer is complete in a single step.
    aStep = 1;
    return 0;
  } catch (...) {
    return Failure(u"RemoteGenerateStartEx");
  }
}

// The answer is not read; the finish always reports step 1 and success.
int32_t TOTPEngine::RemoteGenerateFinishEx(const char*, int32_t& aStep) {
  aStep = 1;
  return 0;
}

int32_t TOTPEngine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  try {
    if (!aPublicKeyTransfer || !Report) return kOTPBadArgument;
    // The UID is decoded from the transfer text.
    const std::u16string report = u"UID=" + UserIDToUID(aPublicKeyTransfer);
    // The caller's buffer holds GetMaxReportSize characters, the terminator included.
    MoveSafe(report.c_str(), Report, kMaxReportSize - 1);
    return 0;
  } catch (...) {
    return Failure(u"GetReportByTransfer");
  }
}

int32_t TOTPEngine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  try {
    // An empty transfer names no user and is refused like a null pointer.
    if (!UID || !aPublicKeyTransfer || aPublicKeyTransfer[0] == '\0') return kOTPBadArgument;
    const std::u16string uid = UserIDToUID(aPublicKeyTransfer);
    // The UID and its terminator must fit in half of kMaxUIDLength characters.
    if (uid.size() >= static_cast<std::size_t>(kMaxUIDLength / 2)) return kOTPBadArgument;
    std::memcpy(UID, uid.c_str(), (uid.size() + 1) * sizeof(char16_t));
    return 0;
  } catch (...) {
    return Failure(u"GetUIDByPublicKeyTransfer");
  }
}

// ---------------------------------------------------------------------------------------------------
// ExportObject handlers

int32_t TOTPEngine::ExportTransferContent(int32_t, const char* aTransfer, void* aData, int32_t& aDataSize) {
  // The transfer text is copied without its terminator.
  if (!aTransfer) return kOTPBadArgument;
  return CopyOut(aTransfer, std::strlen(aTransfer), aData, aDataSize);
}

// Sizes here include a terminator. A query with null aData answers the UID bytes plus 2 and
// returns 0. A copy writes the terminator too but answers only the UID bytes: for UID "ab" the
// query gives 6 and the copy leaves 4.
int32_t TOTPEngine::ExportCertUIDBySign(int32_t, const void* aParamData, int32_t aParamDataSize, void* aData,
                                        int32_t& aDataSize) {
  try {
    if (!HasParam(aParamData, aParamDataSize)) return kOTPBadArgument;
    TOTPSignature sign;
    TCertificateNode cert;
    const int32_t code = ReadSignature(aParamData, aParamDataSize, sign, cert);
    if (code != 0) return code;
    const std::size_t bytes = sign.UID.size() * sizeof(char16_t);
    const std::size_t needed = bytes + sizeof(char16_t);
    if (needed > INT32_MAX) return kOTPBadArgument;
    const int32_t room = aDataSize;
    aDataSize = static_cast<int32_t>(needed);
    if (!aData) return 0;
    // aDataSize already holds the needed size, so a caller with too little room learns it along
    // with the error.
    if (room < aDataSize) return kOTPBadArgument;
    std::memcpy(aData, sign.UID.c_str(), needed);
    aDataSize = static_cast<int32_t>(bytes);
    return 0;
  } catch (...) {
    return Failure(u"ExportCertUIDBySign");
  }
}

// The parameter is certificate Base64 text, and the report starts with the certificate's UID line.
int32_t TOTPEngine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                            void* aData, int32_t& aDataSize) {
  try {
    if (!HasParam(aParamData, aParamDataSize)) return kOTPBadArgument;
    TCertificateNode cert;
    const int32_t code = DecodeBase64Certificate(aParamData, aParamDataSize, cert);
    if (code != 0) return code;
    return CopyOut(u"UID=" + cert.UID + u"\r\n" + CertificateKeyReport(cert), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportKeyReportByBuffer");
  }
}

// Follows the same size rule as ExportCertUIDBySign with a zero byte: a 100-character certificate
// text asks for 101 bytes and answers 100 once copied.
int32_t TOTPEngine::ExportCertificateFromSign(const void* aParamData, int32_t aParamDataSize, int32_t,
                                              void* aData, int32_t& aDataSize) {
  try {
    if (!HasParam(aParamData, aParamDataSize)) return kOTPBadArgument;
    TOTPSignature sign;
    TCertificateNode cert;
    const int32_t code = ReadSignature(aParamData, aParamDataSize, sign, cert);
    if (code != 0) return code;
    const std::string text = EncodeBase64Certificate(cert);
    // The size plus its terminator must still fit in int32.
    if (text.size() >= INT32_MAX) return kOTPBadArgument;
    const int32_t room = aDataSize;
    aDataSize = static_cast<int32_t>(text.size() + 1);
    if (!aData) return 0;
    if (room < aDataSize) return kOTPBadArgument;
    std::memcpy(aData, text.c_str(), text.size() + 1);
    aDataSize = static_cast<int32_t>(text.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportCertificateFromSign");
  }
}

// The parameter is the password's bytes; they are held in TSecretText while the certificate is
// made from them.
int32_t TOTPEngine::ExportOTPCertificate(const void* aParamData, int32_t aParamDataSize, int32_t, void* aData,
                                         int32_t& aDataSize) {
  try {
    if (!HasParam(aParamData, aParamDataSize)) return kOTPBadArgument;
    TSecretText psw;
    psw.Assign(static_cast<const char*>(aParamData), static_cast<std::size_t>(aParamDataSize));
    TCertificateNode cert;
    const int32_t code = GenerateCertificate(psw.View(), cert);
    if (code != 0) return code;
    const std::string text = EncodeBase64Certificate(cert);
    // The certificate text is copied without a terminator.
    return CopyOut(text.data(), text.size(), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportOTPCertificate");
  }
}

// Rewrites a signature block in place. aData holds the block both in and out. The block's
// certificate is encoded again from the decoded one, its password ID is replaced by the parameter,
// and the block is then composed anew.
int32_t TOTPEngine::ReplaceOTPSignCertData(const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                                           void* aData, int32_t& aDataSize) {
  try {
    // aData is both input and output, so this handler cannot be used as a size query.
    if (!HasParam(aParamData, aParamDataSize) || aFlags != 0 || !aData) return kOTPBadArgument;
    const std::string_view pswID(static_cast<const char*>(aParamData),
                                 static_cast<std::size_t>(aParamDataSize));
    // A zero byte would end the identifier inside the block.
    if (pswID.find('\0') != std::string_view::npos) return kOTPBadArgument;
    TOTPSignature sign;
    TCertificateNode cert;
    // aDataSize is read here as the length of the block to parse.
    const int32_t code = ReadSignature(aData, aDataSize, sign, cert);
    if (code != 0) return code;
    sign.Certificate = EncodeBase64Certificate(cert);
    sign.PswID.assign(pswID);
    const std::string block = ComposeSignature(sign);
    // An empty composition is answered like an overflow, with the maximal signature length as the
    // size.
    if (block.empty()) {
      aDataSize = kMaxSignatureLength;
      return kOTPSignBufferSize;
    }
    // aDataSize is also the room of aData (the bytes after a block are not read, so a caller may
    // state its whole buffer): a block that outgrows it is not written and its size is answered.
    if (static_cast<int64_t>(block.size()) > aDataSize) {
      aDataSize = static_cast<int32_t>(block.size());
      return kOTPSignBufferSize;
    }
    std::memcpy(aData, block.data(), block.size());
    aDataSize = static_cast<int32_t>(block.size());
    return 0;
  } catch (...) {
    return Failure(u"ReplaceOTPSignCertData");
  }
}

// Reads the block, turns r and s into the 64-byte value and reports the signature's fields; a
// value that does not fit in 64 bytes gives kOTPSignFormat.
int32_t TOTPEngine::ExportOTPSignReport(const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                                        void* aData, int32_t& aDataSize) {
  try {
    if (!HasParam(aParamData, aParamDataSize)) return kOTPBadArgument;
    TOTPSignature sign;
    TCertificateNode cert;
    const int32_t code = ReadSignature(aParamData, aParamDataSize, sign, cert);
    if (code != 0) return code;
    uint8_t value[2 * kHalfSignSize];
    if (!SignatureValue(sign, value)) return kOTPSignFormat;
    std::u16string report = SignatureReport(sign, value);
    // Any positive aFlags ends the SignData line and appends the certificate's key report on the
    // next line.
    if (aFlags > 0) report += u"\r\n" + CertificateKeyReport(cert);
    return CopyOut(report, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportOTPSignReport");
  }
}

}  // namespace otp
