// TCryptoAPI20Engine: signatures for the host: detached signing, verification with and without the
// certificate checks, attached signatures added and removed, the signed-data file, digests, the bare
// signature value and what a signature tells (the signer's UID, device, report, certificate, reader).
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_answers.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

// Returned when the device name or the signature report comes back empty.
constexpr int32_t kEmptyText = 68;
// Returned when the signature yields no certificate text.
constexpr int32_t kNoCertInSign = 73;
// Returned by ExportCheckedUID when the current certificate has an empty name.
constexpr int32_t kCertReadyNoName = 31;
// The size PureSignData answers to a size query, without opening a key.
constexpr int32_t kPureSignProbe = 512;
// The algorithm PureSignData hands to PureSignBuffer, used instead of HashAlgorithmOID.
constexpr ALG_ID kGostDigest = 0x801E;

// The output modes a verification reads from the text the caller puts into its UID buffer.
int32_t VerifyOutputMode(const char16_t* aUID) {
  // aUID must be zero-terminated. Any other text, including a UID left by an earlier call, selects
  // mode 0.
  const std::u16string_view text(aUID);
  if (text == u"ShowCertificate_OnSuccess") return 1;
  if (text == u"GetCertificateProperties_OnSuccess") return 2;
  if (text == u"GetCertificate_OnSuccess") return 3;
  return 0;
}

// The ten parameters from "Crypto Provider" to "Last operation key time out" for the debug log.
// Expand gives the engine's root-path expansion of the three paths.
template <typename TExpand>
std::u16string ParamLines(const TCryptoAPI20Engine& Engine, TExpand Expand) {
  std::u16string line;
  const auto table = CapiParamTable();
  // Parameter numbers are 1-based while GetParamValueByIndex and the table are 0-based, hence n -
  // 1. Every line after the first is preceded by "\n\r".
  for (int32_t n = kPrmCryptoProvider; n <= kPrmLastOperationTimeOut; ++n) {
    std::u16string value = Engine.GetParamValueByIndex(n - 1);
    if (n == kPrmUserCertFile || n == kPrmCADir || n == kPrmAbonentsDir) value = Expand(value);
    if (n > kPrmCryptoProvider) line += u"\n\r";
    line.append(table[n - 1].Name).append(u": ").append(value);
  }
  return line;
}

}  // namespace

int32_t TCryptoAPI20Engine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                                     char16_t* UID) {
  int32_t result = kCapiOk;
  try {
    TCurrentKey key;
    // The key is opened first, so its error comes back before the pointer checks.
    if (int32_t rc = OpenCurrentKeyTimeOutsFirst(key)) return rc;
    // mData may be null only when mSize is 0; mSignData is always required.
    if (!mSignData || mSize < 0 || (!mData && mSize != 0)) return kCapiNilPointer;
    // The signer certificate is included unless the parameter reads NO in any letter case, so "no"
    // excludes it as well.
    const bool includeCert = plat::UpperCase(GetParamValueByIndex(Pos(kPrmIncludeSignerCert))) != u"NO";
    // The parameter dump is built only when a debug callback is set.
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLog(u"Sign: \n\rInit Store result: 0\n\rEncode for: " + std::u16string(UID ? UID : u"") +
                    u"\n\r" + ParamLines(*this, [this](const std::u16string& v) { return ExpandRootPath(v); }));
    // The caller sized the signature's buffer by GetMaxSignatureLength: that is its room, whatever
    // mSignSize says on entry; a longer signature answers TooSmall with its length. The caller's size
    // changes only when the signing got as far as to set it.
    const int32_t room = GetMaxSignatureLength();
    int32_t size = room;
    try {
      result = key.Wrapper->SignBuffer(mData, static_cast<uint32_t>(mSize), mSignData, size, key.Ids,
                                       plat::Utf16ToAnsi(HashAlgorithmOID()), key.LastOperation,
                                       key.KeyRequest, TokenIDParam(), includeCert);
      // For example, with room 4096, a 3000-byte signature sets mSignSize to 3000. A failure that
      // leaves size at 4096 and is not TooSmall keeps the caller's mSignSize.
      if (result == kCapiOk || result == kCapiTooSmall || size != room) mSignSize = size;
      fnd::DebugLog(u"Sign " + DecimalText(result) + u"BufSize: " + DecimalText(mSize));
    } catch (...) {
      // The exception is logged and rethrown to the outer handler, which returns Failure's code.
      fnd::DebugLog(u"Sign finished!");
      throw;
    }
    fnd::DebugLog(u"Sign finished!");
    return result;
  } catch (...) {
    return Failure(u"SignData");
  }
}

int32_t TCryptoAPI20Engine::InternalVerifyData(const void* mData, int32_t mSize, bool VerifyCert, char16_t* aUID,
                                               int32_t mSignSize, const void* mSignData) {
  try {
    // aUID is read as the mode text before verifying, then overwritten with the signer's text.
    if (!aUID || !mData || mSize < 1 || !mSignData || mSignSize < 0) return kCapiNilPointer;
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // VerifyCert turns the certificate validity checks on or off.
    ids.aVerifyCert = VerifyCert;
    const int32_t mode = VerifyOutputMode(aUID);
    fnd::DebugLog(u"Verify BufSize: " + DecimalText(mSize));
    std::u16string signer;
    bool withoutCert = false;
    // The mode is passed as read from aUID, and withoutCert tells whether the signature carried
    // its certificate.
    int32_t result = wrapper->VerifySign(mData, static_cast<uint32_t>(mSize), mSignData,
                                         static_cast<uint32_t>(mSignSize), ids, mode, signer, withoutCert);
    // The next signature follows the correspondent's form: without certificate only after a valid one
    // that came without.
    SetIncludeSignerCertParam(result == 0 && withoutCert ? u"NO" : u"YES");
    fnd::DebugLog(u"Verify Result: " + DecimalText(result));
    // The caller's buffer holds a report of GetMaxReportSize characters in mode 2, else a UID of
    // GetMaxUIDLength: a report is cut as GetReport cuts it, a longer UID is refused.
    if (mode == 2) {
      // For example, a 70000-character report with GetMaxReportSize 65536 is cut to 65536
      // characters.
      if (signer.size() > static_cast<std::size_t>(GetMaxReportSize())) signer.resize(GetMaxReportSize());
    } else if (signer.size() > static_cast<std::size_t>(GetMaxUIDLength())) {
      return kCapiTooSmall;
    }
    // The signer text is copied even when verification failed, so aUID always gets whatever came
    // back. The buffer needs GetMaxUIDLength + 1 characters, or GetMaxReportSize + 1 in mode 2.
    std::memcpy(aUID, signer.c_str(), (signer.size() + 1) * sizeof(char16_t));
    return result;
  } catch (...) {
    return Failure(u"InternalVerifyData");
  }
}

int32_t TCryptoAPI20Engine::VerifyData(const void* mData, int32_t mSize, const void* mSignData,
                                       int32_t mSignSize, char16_t* UID) {
  // The arguments are reordered for InternalVerifyData, with the check flag before the UID and the
  // signature last.
  return InternalVerifyData(mData, mSize, true, UID, mSignSize, mSignData);
}

int32_t TCryptoAPI20Engine::VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                                      int32_t mSignSize, char16_t* UID) {
  return InternalVerifyData(mData, mSize, false, UID, mSignSize, mSignData);
}

int32_t TCryptoAPI20Engine::InternalAddSign(void* mData, int32_t& mSize, int32_t aBufSizeTotal,
                                            bool IncCertInSign, bool bShowInfo, int32_t aInfoType) {
  try {
    TCurrentKey key;
    if (int32_t rc = OpenCurrentKeyTimeOutsFirst(key)) return rc;
    // aBufSizeTotal is the capacity of mData and must be at least the current data size.
    if (!mData || mSize < 0 || aBufSizeTotal < mSize) return kCapiNilPointer;
    auto size = static_cast<uint32_t>(mSize);
    const int32_t result = key.Wrapper->AddSign(mData, size, static_cast<uint32_t>(aBufSizeTotal), key.Ids,
                                                plat::Utf16ToAnsi(HashAlgorithmOID()), key.LastOperation,
                                                key.KeyRequest, IncCertInSign, bShowInfo, aInfoType);
    // The new size is written back only when it fits in int32; otherwise mSize keeps its input
    // value.
    if (size <= static_cast<uint32_t>(INT32_MAX)) mSize = static_cast<int32_t>(size);
    return result;
  } catch (...) {
    return Failure(u"InternalAddSign");
  }
}

int32_t TCryptoAPI20Engine::AddSign(void* mData, int32_t& mSize, char16_t*) {
  // The capacity is the current size plus GetMaxSignAddition, computed in 64 bits. The signer
  // certificate is always included and no info is shown.
  const int64_t total = int64_t{GetMaxSignAddition()} + mSize;
  if (mSize < 0 || total > INT32_MAX) return kCapiNilPointer;
  return InternalAddSign(mData, mSize, static_cast<int32_t>(total), true, false, 0);
}

int32_t TCryptoAPI20Engine::RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    // The UID location is checked before the wrapper and before the pointers.
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    if (!mData || !UID || mSize < 1) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // Worked on a copy: the caller's buffer changes only when the data and the UID both go back.
    std::vector<BYTE> work(static_cast<const BYTE*>(mData), static_cast<const BYTE*>(mData) + mSize);
    auto size = static_cast<uint32_t>(mSize);
    std::u16string signer;
    const int32_t result = wrapper->RemoveSign(work.data(), size, ids, signer);
    if (result != 0) return result;
    if (signer.size() > static_cast<std::size_t>(GetMaxUIDLength())) return kCapiTooSmall;
    // The shorter data overwrites the front of the caller's buffer, and bytes past the new size
    // stay as they were.
    std::memcpy(mData, work.data(), size);
    mSize = static_cast<int32_t>(size);
    // UID must hold GetMaxUIDLength + 1 characters.
    std::memcpy(UID, signer.c_str(), (signer.size() + 1) * sizeof(char16_t));
    return kCapiOk;
  } catch (...) {
    return Failure(u"RemoveSignature");
  }
}

int32_t TCryptoAPI20Engine::SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr,
                                                 int32_t SignSize, const char16_t* FileName) {
  try {
    // A missing file name or missing data returns kCapiOk without writing anything.
    if (!FileName || FileName[0] == u'\0' || !DataPtr || DataSize <= 0 || SignSize < 0) return kCapiOk;
    // A signature size without the signature: nothing the caller gave could fill the file.
    if (SignSize > 0 && !SignPtr) return kCapiNilPointer;
    const int64_t total = 4 + int64_t{DataSize} + SignSize;
    if (total > INT32_MAX) return kCapiNilPointer;
    std::vector<BYTE> block(static_cast<std::size_t>(total));
    const auto size = static_cast<uint32_t>(DataSize);
    // The file starts with a 4-byte little-endian data length: DataSize 300 (0x12C) gives 2C 01 00
    // 00, followed by the data and then the signature.
    for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<BYTE>(size >> (8 * i));
    std::memcpy(block.data() + 4, DataPtr, static_cast<std::size_t>(DataSize));
    if (SignSize > 0) std::memcpy(block.data() + 4 + DataSize, SignPtr, static_cast<std::size_t>(SignSize));
    // The path is root-expanded, and a write failure answers kCapiFileError.
    return fnd::SaveBufferToFile(ExpandRootPath(FileName), block.data(), static_cast<int32_t>(total))
               ? kCapiOk
               : kCapiFileError;
  } catch (...) {
    return Failure(u"SaveSignedDataToFile");
  }
}

int32_t TCryptoAPI20Engine::HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType,
                                     void* aHashBuffer, int32_t& aHashSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    // The configured hash OID goes to the wrapper as ANSI text; aHashSize is in/out and handled by
    // the wrapper.
    return wrapper->HashData(aBuffer, aBufSize, plat::Utf16ToAnsi(HashAlgorithmOID()), aOutType, aHashBuffer,
                             aHashSize);
  } catch (...) {
    return Failure(u"HashData");
  }
}

int32_t TCryptoAPI20Engine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType,
                                        void* aPureSign, int32_t& aPureSignLen) {
  try {
    // The size is capped at INT32_MAX because the wrapper takes it as int32.
    if (aSignSize == 0 || !aSign || aSignSize > static_cast<uint32_t>(INT32_MAX)) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    return wrapper->GetPureSign(aSign, static_cast<int32_t>(aSignSize), aOutType, aPureSign, aPureSignLen);
  } catch (...) {
    return Failure(u"GetPureSign");
  }
}

int32_t TCryptoAPI20Engine::ExportCertUIDBySign(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    std::u16string uid;
    if (int32_t rc = wrapper->GetSignerUID(aParamData, aParamDataSize, ids, uid)) return rc;
    // The text is written through PutWideText with kCapiTooSmall, where ExportCheckedUID passes
    // kCapiNilPointer.
    return PutWideText(uid, false, kCapiTooSmall, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCertSNBySign");
  }
}

int32_t TCryptoAPI20Engine::ExportSignerDeviceName(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                   void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    // These read-only exports take the wrapper without validity checks.
    if (int32_t rc = GetCryptoAPI(false, wrapper)) return rc;
    const std::string device = wrapper->GetSignDeviceFromSign(aParamData, aParamDataSize);
    // An empty device name answers kEmptyText rather than an empty output.
    if (device.empty()) return kEmptyText;
    return PutNarrowText(device, kCapiTooSmall, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSignerDeviceName");
  }
}

int32_t TCryptoAPI20Engine::ExportSignReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                     void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper)) return rc;
    const std::u16string report = wrapper->GetSignReport(aParamData, aParamDataSize);
    if (report.empty()) return kEmptyText;
    return PutWideText(report, true, kCapiTooSmall, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSignReportByBuffer");
  }
}

int32_t TCryptoAPI20Engine::ExportCertificateFromSign(const void* aParamData, int32_t aParamDataSize, int32_t,
                                                      void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper)) return rc;
    std::string pem;
    if (int32_t rc = wrapper->GetSignCert(aParamData, aParamDataSize, pem)) return rc;
    if (pem.empty()) return kNoCertInSign;
    return PutNarrowText(pem, kCapiTooSmall, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCertificateFromSign");
  }
}

int32_t TCryptoAPI20Engine::ExportCheckedUID(int32_t, void* aData, int32_t& aDataSize) {
  try {
    if (!aData) {
      // A size query answers two bytes per character of the longest UID and opens no key.
      aDataSize = 2 * GetMaxUIDLength();
      return kCapiOk;
    }
    TCurrentKey key;
    // Here the UID location is checked before the timeouts.
    if (int32_t rc = OpenCurrentKeyLocationFirst(key)) return rc;
    std::u16string uid;
    if (int32_t rc = key.Wrapper->GetCurrentCertName(key.Ids, uid, key.LastOperation, key.KeyRequest, true))
      return rc;
    if (uid.empty()) return kCertReadyNoName;
    return PutWideText(uid, false, kCapiNilPointer, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCheckedUID");
  }
}

int32_t TCryptoAPI20Engine::PureSignData(const void* aParamData, int32_t aParamDataSize, int32_t, void* aData,
                                         int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    // The pointer check comes before the size query here, unlike ExportSignReader.
    if (!aData) {
      aDataSize = kPureSignProbe;
      return kCapiOk;
    }
    int32_t lastOperation = 0, keyRequest = 0;
    if (int32_t rc = GetKeyTimeOuts(lastOperation, keyRequest)) return rc;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // The caller's room is kept when the value does not fit: the caller retries with the largest size.
    int32_t size = aDataSize;
    const int32_t result = wrapper->PureSignBuffer(aParamData, static_cast<uint32_t>(aParamDataSize), aData,
                                                   size, ids, true, kGostDigest, lastOperation, keyRequest,
                                                   TokenIDParam());
    // On failure aDataSize keeps the caller's value.
    if (result == 0) aDataSize = size;
    return result;
  } catch (...) {
    return Failure(u"PureSignData");
  }
}

int32_t TCryptoAPI20Engine::ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t,
                                             void* aData, int32_t& aDataSize) {
  try {
    if (!aData) {
      // A size query answers a fixed 255 bytes.
      aDataSize = 255;
      return kCapiOk;
    }
    if (!aParamData || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    // This uses the same wrapper criteria as SelectCertificate: no validity checks, with the Fake
    // flag set.
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    std::string reader, rest;
    // The device text is split by SplitTaggedText, and only the reader part is returned.
    fnd::SplitTaggedText(wrapper->GetSignDeviceFromSign(aParamData, aParamDataSize), reader, rest);
    if (reader.empty()) {
      // Without a reader, an empty string is written if there is room, the size becomes 0 and the
      // call succeeds.
      if (aDataSize > 0) static_cast<char*>(aData)[0] = '\0';
      aDataSize = 0;
      return kCapiOk;
    }
    return PutNarrowText(reader, kCapiNilPointer, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSignReader");
  }
}

}  // namespace capi
