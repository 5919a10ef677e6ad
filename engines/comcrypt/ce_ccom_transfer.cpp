// TCryptoCom3xEngine: public key transfers (a signed 1440-byte record in Base64), remote key generation
// and the token diagnostics.
#include <cstring>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "ce_ccom.h"
#include "platform.h"

namespace comcrypt {

namespace {

// Converts text between the engine's UTF-16 strings and the ANSI strings the toolkit calls take.
std::string Ansi(std::u16string_view text) { return plat::Utf16ToAnsi(text); }
std::u16string Wide(const std::string& text) { return plat::AnsiToUtf16(text); }
// A null pointer and a zero-length string both count as empty, so callers refuse either one before
// Run.
bool Empty(const char16_t* text) { return !text || !*text; }
std::string RecordUID(const TTransferRecord& Record) {
  // Stops at the first zero but reads at most 256 bytes, so a UID field with no zero in that range
  // still gives a bounded string.
  return std::string(Record.UID, strnlen(Record.UID, 256));
}

}  // namespace

// Builds a zeroed TTransferRecord holding the UID, the image length and the image. It copies the
// record into a larger zeroed buffer, has AddSign sign it there, Base64-encodes the signed bytes,
// and copies the text with its zero into Transfer. A null or oversized input gives kErrNoData, a
// failed encoding kErrException, and text longer than kMaxTransfer kErrBufferSmall.
int32_t TCryptoCom3xEngine::PrepareTransferByBuffer(const void* Image, int32_t Size, char* Transfer,
                                                    const std::string& UID) {
  if (!Transfer) return kErrNoData;
  if (!Image || Size < 0 || Size > kMaxKeyFileSize) return kErrNoData;
  // The extra kMaxSignAdd bytes give AddSign room to add its signature inside the same buffer.
  std::vector<uint8_t> signedData(kTransferRecordSize + kMaxSignAdd, 0);
  TTransferRecord record{};
  // Only the first 255 UID bytes are kept; the value-initialised record keeps the rest of the
  // field zero.
  const std::size_t uidLen = std::min<std::size_t>(UID.size(), 255);
  std::memcpy(record.UID, UID.data(), uidLen);
  record.L = Size;
  std::memcpy(record.Image, Image, static_cast<std::size_t>(Size));
  std::memcpy(signedData.data(), &record, sizeof(record));
  // AddSign starts from the bare record length, and the value of size after the call is what gets
  // encoded.
  int32_t size = kTransferRecordSize;
  const int32_t r = AddSign(signedData.data(), size, nullptr);
  if (r != 0) return r;
  std::string text;
  if (!fnd::SafeEncodeBuffer(signedData.data(), size, text) || text.empty()) {
    FFiledCause.SetLastExceptionInfo(
        u"TCryptoCom3xEngine.PrepareTransferByBuffer: Unable to encode transfer to BASE64!");
    return kErrException;
  }
  if (static_cast<int32_t>(text.size()) > kMaxTransfer) return kErrBufferSmall;
  // The copy includes the terminating zero, so Transfer needs room for up to kMaxTransfer
  // characters plus one.
  std::memcpy(Transfer, text.c_str(), text.size() + 1);
  return 0;
}

// Reverses PrepareTransferByBuffer: it decodes the Base64, has RemoveSignature check and strip the
// signature, then copies one TTransferRecord out of what remains. Every malformed step gives
// kErrNoData, and errors from RemoveSignature are passed on.
int32_t TCryptoCom3xEngine::GetPublicKeyBlockByTransfer(const char* Transfer, TTransferRecord& Record) {
  if (!Transfer || !*Transfer) return kErrNoData;
  std::vector<uint8_t> data;
  const std::size_t len = std::strlen(Transfer);
  // The decoder takes an int32_t length, so longer text is refused before the cast.
  if (len > INT32_MAX || !fnd::SafeDecodeBuffer(Transfer, static_cast<int32_t>(len), data) || data.empty())
    return kErrNoData;
  auto size = static_cast<int32_t>(data.size());
  // RemoveSignature fills in the signer's name, but this method does not use it.
  char16_t signer[256] = {};
  const int32_t r = RemoveSignature(data.data(), size, signer);
  if (r != 0) return r;
  // Signed data shorter than the record, or an image length outside it, is refused before it is read.
  if (size < kTransferRecordSize) return kErrNoData;
  std::memcpy(&Record, data.data(), sizeof(Record));
  // Callers use Record.Image for Record.L bytes, so L is bounded here once for all of them.
  if (Record.L < 0 || Record.L > kMaxKeyFileSize) return kErrNoData;
  return 0;
}

// Reads the stored public key for aUID into a node and serialises it back to a file image. The
// image is wrapped as a transfer tagged with the same UID.
int32_t TCryptoCom3xEngine::GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) {
  if (Empty(aUID)) return kErrNoData;
  return Run(u"GetPublicKeyTransfer", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    int32_t r = w.ReadPK(up, Ansi(aUID), false, node);
    if (r != 0) return r;
    // Holds the largest key file the engine handles; a larger node makes GetPKeyBufferByNode fail
    // instead of overflowing.
    uint8_t image[kMaxKeyFileSize];
    int32_t size = kMaxKeyFileSize;
    r = GetPKeyBufferByNode(node, image, size);
    if (r != 0) return r;
    return PrepareTransferByBuffer(image, size, aPublicKeyTransfer, Ansi(aUID));
  });
}

// Produces the transfer for the current user's own UID.
int32_t TCryptoCom3xEngine::ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) {
  char16_t uid[256];
  const int32_t r = GetCurrentUID(uid);
  if (r != 0) return r;
  return GetPublicKeyTransfer(uid, aPublicKeyTransfer);
}

int32_t TCryptoCom3xEngine::GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) {
  if (Empty(aFilenames)) return kErrNoData;
  return Run(u"GetPublicKeyTransferByFile", [&](TCCom3x_UserParam&, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    int32_t r = w.InitCashNodeByFile(ExpandRootPath(aFilenames), node);
    if (r != 0) return r;
    uint8_t image[kMaxKeyFileSize];
    int32_t size = kMaxKeyFileSize;
    r = GetPKeyBufferByNode(node, image, size);
    if (r != 0) return r;
    // The transfer is tagged with the UID parsed from the file, not with any name the caller
    // gives.
    return PrepareTransferByBuffer(image, size, aPublicKeyTransfer, node.UID);
  });
}

// Writes the image carried by a transfer to the file UID.pub in an existing folder. A missing
// folder, a refused UID or a failed write all give kErrPKeyNotWritten.
int32_t TCryptoCom3xEngine::SavePublicKeyFromTransfer(const char16_t* aDestPath,
                                                      const char* aPublicKeyTransfer) {
  if (!aDestPath) return kErrNoData;
  return Run(u"SavePublicKeyFromTransfer", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    const std::u16string folder = ExpandRootDir(aDestPath);
    if (!plat::DirectoryExists(folder)) return kErrPKeyNotWritten;
    TTransferRecord record;
    const int32_t r = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, record);
    if (r != 0) return r;
    // The UID comes from outside: one that would name a file outside the folder writes nothing.
    const std::string uid = RecordUID(record);
    if (!IsSafeFileUID(uid)) return kErrPKeyNotWritten;
    return fnd::SaveBufferToFile(folder + Wide(uid) + u".pub", record.Image, record.L) ? 0
                                                                                       : kErrPKeyNotWritten;
  });
}

int32_t TCryptoCom3xEngine::IncludePublicKeyTransfer(const char* aPublicKeyTransfer) {
  return Run(u"IncludePublicKeyTransfer", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TTransferRecord record;
    const int32_t r = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, record);
    if (r != 0) return r;
    // The flag passed to IncludePKey is true only when the kPrmAbonentsDir parameter is set.
    return w.IncludePKey(up, record.Image, !Param(kPrmAbonentsDir).empty(), record.L);
  });
}

int32_t TCryptoCom3xEngine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  if (!UID) return kErrNoData;
  return Run(u"GetUIDByPublicKeyTransfer", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    TTransferRecord record;
    const int32_t r = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, record);
    if (r != 0) return r;
    // The record's UID is cut to GetMaxUIDLength characters in the caller's buffer.
    MoveSafe(Wide(RecordUID(record)).c_str(), UID, GetMaxUIDLength());
    return 0;
  });
}

// Parses the carried image as a key file and copies the toolkit's report on it into Report, cut to
// kMaxReport. The return code of GetReportByNode is ignored.
int32_t TCryptoCom3xEngine::GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) {
  if (!Report) return kErrNoData;
  return Run(u"GetReportByTransfer", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TTransferRecord record;
    int32_t r = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, record);
    if (r != 0) return r;
    TCCom3x_CashNode node;
    r = InitCashNodeByBuffer(record.Image, record.L, node);
    if (r != 0) return r;
    std::u16string report;
    w.GetReportByNode(up, node, report);
    MoveSafe(report.c_str(), Report, kMaxReport);
    return 0;
  });
}

// Both transfers must decode. The result is -1, which is true for LongBool, only when the two
// images have the same length and the same bytes; the UIDs are not compared.
int32_t TCryptoCom3xEngine::CertAndRequestTransferMatch(const char* aCertificateTransfer,
                                                        const char* aRequestTransfer,
                                                        eng::LongBool& aMatchResult) {
  return Run(u"CertAndRequestTransferMatch", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    TTransferRecord a, b;
    int32_t r = GetPublicKeyBlockByTransfer(aCertificateTransfer, a);
    if (r == 0) r = GetPublicKeyBlockByTransfer(aRequestTransfer, b);
    if (r != 0) return r;
    // The length test runs first, so memcmp reads the same a.L bytes of each image; for example,
    // lengths 170 and 171 give 0 without any compare.
    aMatchResult = a.L == b.L && std::memcmp(a.Image, b.Image, static_cast<std::size_t>(a.L)) == 0 ? -1 : 0;
    return 0;
  });
}

// Uses aDataSize in both directions: on entry it is the room in aData, and on return it always
// holds the image length, even when the result is kErrBufferSmall. A null aData only reports that
// length, and the first argument is ignored.
int32_t TCryptoCom3xEngine::ExportTransferContent(int32_t, const char* aTransfer, void* aData,
                                                  int32_t& aDataSize) {
  return Run(u"ExportTransferContent", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    TTransferRecord record;
    const int32_t r = GetPublicKeyBlockByTransfer(aTransfer, record);
    if (r != 0) return r;
    const int32_t room = aDataSize;
    aDataSize = record.L;
    if (!aData) return 0;
    if (room < record.L) return kErrBufferSmall;
    std::memcpy(aData, record.Image, static_cast<std::size_t>(record.L));
    return 0;
  });
}

// Turns a raw key file into a transfer. With a null aData, or a buffer smaller than kMaxTransfer,
// the required size is put in aDataSize first, and the second case also returns kErrNoData.
// Otherwise the buffer is parsed as a key file, both to check it and to take its UID. On success
// aDataSize becomes the text length without the zero.
int32_t TCryptoCom3xEngine::ExportTransferByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                   void* aData, int32_t& aDataSize) {
  if (!aData) {
    aDataSize = kMaxTransfer;
    return 0;
  }
  if (aDataSize < kMaxTransfer) {
    aDataSize = kMaxTransfer;
    return kErrNoData;
  }
  return Run(u"ExportTransferByBuffer", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    TCCom3x_CashNode node;
    int32_t r = InitCashNodeByBuffer(aParamData, aParamDataSize, node);
    if (r != 0) return r;
    auto* out = static_cast<char*>(aData);
    r = PrepareTransferByBuffer(aParamData, aParamDataSize, out, node.UID);
    if (r == 0) aDataSize = static_cast<int32_t>(std::strlen(out));
    return r;
  });
}

// --- remote key generation

int32_t TCryptoCom3xEngine::InternalRemoteGenerateStart(char* Transfer, const std::u16string& NewUID,
                                                        bool UseKeyGenSubject) {
  // Takes the current self public key and renames it to NewUID, optionally giving it the subject
  // from the key-generation parameters. RegenerateSelfKey then creates a new key and chooses its
  // slot. The new public key file is saved to that slot before the transfer is built, so a failed
  // save produces no transfer.
  return Run(u"InternalRemoteGenerateStart", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    if (!Transfer) return kErrNoData;
    TCCom3x_CashNode node;
    bool created = false;
    int32_t r = w.GetCurrentSelfPKey(up, node, created);
    if (r != 0) return r;
    node.UID = Ansi(NewUID);
    if (UseKeyGenSubject) {
      TCCom3x_KeyGenParam kg;
      r = GetKeyGenParam(kg);
      if (r != 0) return r;
      node.Subject = kg.Subject;
    }
    // Stays -1 until RegenerateSelfKey reports the slot used.
    int32_t slot = -1;
    r = w.RegenerateSelfKey(up, node, slot);
    if (r != 0) return r;
    uint8_t image[kMaxKeyFileSize];
    int32_t size = kMaxKeyFileSize;
    r = GetPKeyBufferByNode(node, image, size);
    if (r == 0) r = w.SaveNewPKeyFile(up, image, slot, size);
    if (r != 0) return r;
    return PrepareTransferByBuffer(image, size, Transfer, node.UID);
  });
}

int32_t TCryptoCom3xEngine::RemoteGenerateStart(char* aPublicKeyTransfer) {
  char16_t uid[256];
  const int32_t r = GetCurrentUID(uid);
  if (r != 0) return r;
  return InternalRemoteGenerateStart(aPublicKeyTransfer, uid, false);
}

// Uses aStep both as input and as output. Success sets it to 1. On failure, an aStep that is a
// multiple of ten hides the error: it adds 2 and returns 0, while any other aStep returns the
// error. An aStep above 9 also takes the subject from the key-generation parameters. For example,
// with aStep 10 a failure gives 12 and 0; calling again with 12 returns the error, since 12 % 10
// is 2.
int32_t TCryptoCom3xEngine::RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer,
                                                  int32_t& aStep) {
  try {
    std::u16string newUID;
    if (!Empty(aNewUID)) {
      newUID = aNewUID;
    } else {
      char16_t uid[256];
      const int32_t r = GetCurrentUID(uid);
      if (r != 0) {
        if (aStep % 10 != 0) return r;
        aStep += 2;
        return 0;
      }
      // The new UID is the current UID without its time stamp, plus a new time stamp.
      newUID = fnd::RemoveTimeStamp(uid) + CComTimeStamp();
    }
    const int32_t step = aStep;
    const int32_t r = InternalRemoteGenerateStart(aPublicKeyTransfer, newUID, step > 9);
    if (r == 0) {
      aStep = 1;
      return 0;
    }
    if (step % 10 != 0) return r;
    aStep = step + 2;
    return 0;
  } catch (...) {
    // Any exception becomes the engine's failure result under this method's name.
    return Failure(u"RemoteGenerateStartEx");
  }
}

// Decodes the transfer and passes its image to CheckForSKeyAndReplacePKey.
int32_t TCryptoCom3xEngine::RemoteGenerateFinish(const char* aPublicKeyTransfer) {
  return Run(u"RemoteGenerateFinish", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TTransferRecord record;
    const int32_t r = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, record);
    if (r != 0) return r;
    return w.CheckForSKeyAndReplacePKey(up, record.Image, record.L);
  });
}

int32_t TCryptoCom3xEngine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  const int32_t r = RemoteGenerateFinish(aPublicKeyTransfer);
  // aStep is set to 1 only on success and is left unchanged otherwise.
  if (r == 0) aStep = 1;
  return r;
}

// --- token diagnostics

int32_t TCryptoCom3xEngine::ETokenReport(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                         int32_t aFlags, void* aData, int32_t& aDataSize) {
  // Each stage overwrites step before it calls the toolkit, so the catch below reports the stage
  // that threw.
  std::u16string step = u"ETokenReport";
  try {
    TCCom3x_UserParam up;
    int32_t r = GetUserParam(up);
    if (r != 0) return r;
    TCCom3x_DLL* wp = nullptr;
    r = GetCryptoAPI(up, wp, false);
    if (r != 0) return r;
    TCCom3x_DLL& w = *wp;
    // The object name is read up to its first zero, within aParamDataSize bytes or 4096 when that
    // size is not above 0; a null aParamData gives an empty name.
    const std::string object =
        aParamData
            ? std::string(static_cast<const char*>(aParamData),
                          strnlen(static_cast<const char*>(aParamData),
                                  aParamDataSize > 0 ? static_cast<std::size_t>(aParamDataSize) : 4096))
            : std::string();
    const std::string device = "ETOKEN";
    // Data type 101 returns the object's slot number in aDataSize together with the toolkit's
    // result.
    if (aDataType == 101) {
      step = u"GetSlotNumberForTokenObject(" + Wide(object) + u")";
      int32_t slot = -1;
      r = w.GetSlotNumberForTokenObject(device, object, -1, up.SerialNo, true, slot);
      aDataSize = slot;
      return r;
    }
    if (aDataType == 103) {
      step = u"EraseTokenKeyDir(" + Wide(object) + u")";
      return w.EraseTokenKeyDir(device, object, up.SerialNo, -1);
    }
    // 102: the public keys of a token folder as a report.
    TCCom3x_CashNode disk;
    // With aFlags 2, aData holds on entry the UTF-16 path of a disk key file to compare against;
    // the same buffer later receives the report.
    if (aFlags == 2) {
      if (!aData) return kErrNoData;
      r = w.InitCashNodeByFile(static_cast<const char16_t*>(aData), disk);
      if (r != 0) return r;
    }
    step = u"GetSlotNumberForTokenObject(" + Wide(object) + u")";
    int32_t slot = -1;
    r = w.GetSlotNumberForTokenObject(device, object, -1, up.SerialNo, true, slot);
    if (r != 0) return r;
    // Flag 0 reads the named object once; other flags probe the object name followed by HexName(i)
    // for i from 1 to DeviceScanDepth.
    const int32_t count = aFlags == 0 ? 1 : up.DeviceScanDepth;
    std::u16string result;
    bool same = false;
    int32_t last = 0;
    for (int32_t i = 1; i <= count; ++i) {
      step = u"InitCashNodeByTokenFile(" + Wide(object) + u")";
      const std::string file = aFlags == 0 ? object : object + HexName(i);
      TCCom3x_CashNode node;
      last = w.InitCashNodeByTokenFile({}, slot, node, file, device);
      // With aFlags above 0 an unreadable file is skipped; with 0 or less it is reported anyway.
      if (!(last == 0 || aFlags <= 0)) continue;
      if (aFlags == 2 && node.UID != disk.UID) continue;
      step = u"GetReportByNode";
      std::u16string report;
      w.GetReportByNode(up, node, report);
      if (!result.empty()) result += u"\r\n------\r\n";
      result += report;
      // Flag 2 stops at the first token file whose UID matches, and same is true only when the key
      // lengths and key bytes are equal.
      if (aFlags == 2) {
        same = node.PKeysSize == disk.PKeysSize &&
               std::memcmp(node.PKeysBody, disk.PKeysBody, static_cast<std::size_t>(node.PKeysSize)) == 0;
        break;
      }
      if (aFlags == 0 && last == 0) {
        step = u"CreateSKCash";
        // For flag 0 a readable file also gets CreateSKCash, and that call's result becomes the
        // return value.
        last = w.CreateSKCash(node, up);
      }
    }
    step = u"StrPLCopy(" + Wide(std::to_string(aDataSize)) + u")";
    // A copy is made for aFlags of 2 or more, or when a buffer with a non-zero size is given;
    // otherwise only the report length in characters is returned in aDataSize.
    const bool copy = aFlags >= 2 || (aData && aDataSize != 0);
    if (copy && aData) {
      // At most aDataSize characters when that is above 0, else 2048, and the zero.
      const std::size_t max = aDataSize > 0 ? static_cast<std::size_t>(aDataSize) : 2048;
      const std::size_t n = std::min(result.size(), max);
      auto* out = static_cast<char16_t*>(aData);
      std::copy(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(n), out);
      out[n] = u'\0';
    } else if (!copy) {
      aDataSize = static_cast<int32_t>(result.size());
    }
    // For flag 2, aDataSize finally carries the match (1) or no match (0) in place of a size.
    if (aFlags == 2) aDataSize = same ? 1 : 0;
    // Above flag 0 the result of the last read is not returned.
    return aFlags > 0 ? 0 : last;
  } catch (...) {
    return Failure(step);
  }
}

}  // namespace comcrypt
