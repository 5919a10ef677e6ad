// TCryptoCom3xEngine operations: signing, hashing, encryption, identity, public keys, reports, keys,
// tokens and flags. Each one builds the user record, finds its wrapper and calls one wrapper method.
#include <cstring>
#include <ctime>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "ccom_files.h"
#include "ce_ccom.h"
#include "platform.h"

namespace comcrypt {

namespace {

// Converts between UTF-16 and the platform's 8-bit code page, the form the wrapper takes UIDs and
// paths in.
std::string Ansi(std::u16string_view text) { return plat::Utf16ToAnsi(text); }
// A null pointer and a zero-length text both count as empty.
bool Empty(const char16_t* text) { return !text || !*text; }
std::u16string Wide(const std::string& text) { return plat::AnsiToUtf16(text); }

// One file named two ways: either delimiter, any case.
bool SamePath(std::u16string a, std::u16string b) {
  // a and b are copies, so normalising '/' to '\' leaves the caller's strings alone. The
  // comparison then ignores case, so "C:/K/a.key" and "c:\K\A.KEY" match.
  for (std::u16string* s : {&a, &b})
    for (char16_t& c : *s)
      if (c == u'/') c = u'\\';
  return plat::CompareText(a, b, true) == 0;
}

// Copies at most Max characters of Text and a zero.
void CopyText(std::u16string_view Text, char16_t* Out, std::size_t Max) {
  // Out must hold Max + 1 characters. A 300-character Text with Max 254 copies 254 and writes the
  // zero at Out[254].
  const std::size_t n = std::min(Text.size(), Max);
  std::copy(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(n), Out);
  Out[n] = u'\0';
}

// The size protocol of a byte output: no buffer stores the length (0), a short buffer stores it and
// answers TooSmall, else the bytes are copied.
int32_t PutBytes(const void* Bytes, int32_t Len, void* aData, int32_t& aDataSize, int32_t TooSmall) {
  // room is saved before aDataSize is overwritten, because every path returns with aDataSize =
  // Len. With room 10 and Len 20, the caller gets 20 and TooSmall.
  const int32_t room = aDataSize;
  aDataSize = Len;
  // A null buffer is a size query and always succeeds.
  if (!aData) return 0;
  if (room < Len) return TooSmall;
  if (Len > 0) std::memcpy(aData, Bytes, static_cast<std::size_t>(Len));
  return 0;
}

int32_t PutFlag(int32_t Value, void* aData, int32_t& aDataSize, int32_t TooSmall) {
  // A flag is a 4-byte int32. Only the query and short-buffer paths set aDataSize; on success it
  // keeps the caller's value.
  if (!aData) {
    aDataSize = 4;
    return 0;
  }
  if (aDataSize < 4) {
    aDataSize = 4;
    return TooSmall;
  }
  std::memcpy(aData, &Value, 4);
  return 0;
}

// An 8-bit text and its zero: L := length + 1; too small answers -11.
int32_t PutText(const std::string& Text, void* aData, int32_t& aDataSize) {
  // The zero is counted: "abc" gives 4, and a buffer of 3 answers kErrNoData with aDataSize = 4.
  const auto len = static_cast<int32_t>(Text.size() + 1);
  const int32_t room = aDataSize;
  aDataSize = len;
  if (!aData) return 0;
  if (room < len) return kErrNoData;
  std::memcpy(aData, Text.c_str(), Text.size() + 1);
  return 0;
}

// Another own public-key file takes the place of the current one, a copy of which stays beside it under
// a numbered name; a failure leaves the current file as it was.
bool ReplaceOwnKeyFile(const std::u16string& Source, const std::u16string& Own) {
  // The new content is written to Own + ".new" first, and the current file is copied aside only
  // after that succeeds (&& short-circuits). The rename comes last, so any failure before it
  // leaves Own untouched. The cleanup removes the temporary file and any numbered copy made.
  std::vector<uint8_t> image;
  if (!fnd::LoadBoundedFile(Source, kMaxKeyFileSize, image)) return false;
  const std::u16string temp = Own + u".new";
  std::u16string kept;
  bool ok = fnd::SaveBufferToFile(temp, image.data(), static_cast<int32_t>(image.size())) &&
            CopyAsideNumbered(Own, kept);
  ok = ok && plat::RenameFile(temp, Own);
  if (!ok) {
    plat::RemoveFile(temp);
    if (!kept.empty()) plat::RemoveFile(kept);
  }
  return ok;
}

}  // namespace

std::u16string CComTimeStamp() {
  const plat::DateTime t = plat::LocalNow();
  char text[40];
  // Day, month, hour, minute and second are zero-padded to two digits and the year to four, giving
  // 22 characters in a 40-byte buffer.
  std::snprintf(text, sizeof(text), " (%02d-%02d-%04d %02d-%02d-%02d)", t.day, t.month, t.year, t.hour,
                t.minute, t.second);
  return Wide(text);
}

int32_t TCryptoCom3xEngine::CopyReport(const std::u16string& Report, char16_t* Out) {
  CopyText(Report, Out, kMaxReport);
  return 0;
}

// --- signing and hashing

int32_t TCryptoCom3xEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                                     char16_t*) {
  // mSize is passed after the signature buffer and mSignSize before it, which is the order
  // SignBuffer takes. UID is ignored: the signing key comes from the parameters.
  return Run(u"SignData", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    return w.SignBuffer(up, mData, mSignSize, static_cast<uint8_t*>(mSignData), mSize);
  });
}

int32_t TCryptoCom3xEngine::VerifyData(const void* mData, int32_t mSize, const void* mSignData,
                                       int32_t mSignSize, char16_t* UID) {
  // Checked before Run because the signer's UID is written into it, up to 254 characters and a
  // zero.
  if (!UID) return kErrNoData;
  return Run(u"VerifyData", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    std::string signer;
    const int32_t r =
        w.VerifySign(up, mData, signer, mSignSize, static_cast<const uint8_t*>(mSignData), mSize);
    // UID is only written when verification succeeds.
    if (r == 0) CopyText(Wide(signer), UID, 254);
    return r;
  });
}

int32_t TCryptoCom3xEngine::AddSign(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    // The data grows by the signature block and its length: a size that cannot is refused unread.
    if (!mData || mSize < 0 || int64_t{mSize} + kMaxSignature + 4 > INT32_MAX) return kErrNoData;
    uint8_t block[kMaxSignature];
    int32_t len = kMaxSignature;
    // Signing goes through SignData, so the user record, wrapper choice and exception guard are
    // those of Run.
    const int32_t r = SignData(mData, mSize, block, len, UID);
    if (r != 0) return r;
    // Layout: data, then len signature bytes, then the original mSize as 4 bytes. With mSize 100
    // and len 64, the signature fills bytes 100..163, the length fills 164..167, and mSize becomes
    // 168.
    auto* out = static_cast<uint8_t*>(mData) + mSize;
    std::memcpy(out, block, static_cast<std::size_t>(len));
    std::memcpy(out + len, &mSize, 4);
    mSize += len + 4;
    return 0;
  } catch (...) {
    return Failure(u"AddSign");
  }
}

int32_t TCryptoCom3xEngine::RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    if (!mData || mSize <= 0) return kErrNoData;
    // Six bytes is the least a signed block can be: one data byte, one signature byte and the
    // 4-byte length.
    if (mSize < 6) return kErrSignBlock;
    const auto* data = static_cast<const uint8_t*>(mData);
    int32_t n = 0;
    // The trailing length is copied with memcpy, so the data needs no alignment.
    std::memcpy(&n, data + mSize - 4, 4);
    // Requires n >= 1 and n + 4 < mSize, leaving at least one signature byte. For the 168-byte
    // block above, n = 100 and the signature is 168 - 100 - 4 = 64 bytes.
    if (n < 1 || int64_t{n} + 4 >= mSize) return kErrSignBlock;
    const int32_t r = VerifyData(data, n, data + n, mSize - n - 4, UID);
    // mSize is cut to the data length even when verification fails; r still tells the caller the
    // outcome.
    mSize = n;
    return r;
  } catch (...) {
    return Failure(u"RemoveSignature");
  }
}

int32_t TCryptoCom3xEngine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType,
                                        void* aPureSign, int32_t& aPureSignLen) {
  try {
    if (!aSign) return kErrSignBlock;
    const auto* sign = static_cast<const char*>(aSign);
    // strnlen is bounded by min(aSignSize, 255), so a header with no zero in range returns the
    // bound and is refused. A valid block is a 1..254-character header, its zero and 64 bytes, so
    // a 10-character header needs aSignSize 75.
    const std::size_t header = strnlen(sign, std::min<uint32_t>(aSignSize, 255));
    if (header == 0 || header > 254 || aSignSize != header + 65) return kErrSignBlock;
  } catch (...) {
    return Failure(u"GetPureSign");
  }
  // The user's parameters are checked as for every operation, though no key is used.
  return Run(u"GetPureSign", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    const char* sign = static_cast<const char*>(aSign);
    // The zero found by the check above ends the header, so strlen stops there and the 64 bytes
    // after it are copied in the requested output form.
    return fnd::CopyToResultBufferEx(kErrNoData, sign + std::strlen(sign) + 1, 64, aOutType, aPureSign,
                                     &aPureSignLen);
  });
}

int32_t TCryptoCom3xEngine::HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType,
                                     void* aHashBuffer, int32_t& aHashSize) {
  return Run(u"HashData", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // aBufSize is narrowed to int32_t; aHashSize and the output type travel to the wrapper
    // unchanged.
    return w.HashData(up, aBuffer, aHashSize, aHashBuffer, aOutType, static_cast<int32_t>(aBufSize));
  });
}

// --- encryption

int32_t TCryptoCom3xEngine::EncodeData(void* mData, int32_t& mSize, char16_t* UID) {
  if (!mData || mSize <= 0) return kErrNoData;
  return Run(u"EncodeData", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // A UID passed by the caller is used exactly as given. Only the parameter value is trimmed.
    std::u16string to = Empty(UID) ? std::u16string(Param(kPrmEncryptForUID)) : std::u16string(UID);
    if (Empty(UID)) {
      while (!to.empty() && to.back() <= u' ') to.pop_back();
      while (!to.empty() && to.front() <= u' ') to.erase(0, 1);
    }
    std::u16string mode = Param(kPrmEncryptMethod);
    while (!mode.empty() && mode.back() <= u' ') mode.pop_back();
    while (!mode.empty() && mode.front() <= u' ') mode.erase(0, 1);
    // The recipient is converted to the 8-bit code page. mSize is passed by reference to the
    // wrapper along with the data.
    return w.EncryptBuffer(up, mode, Ansi(to), mData, mSize);
  });
}

int32_t TCryptoCom3xEngine::DecodeData(void* mData, int32_t& mSize, char16_t*) {
  if (!mData || mSize <= 0) return kErrNoData;
  return Run(u"DecodeData", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // UID is ignored; the key comes from the user record.
    return w.DecryptBuffer(up, mData, mSize);
  });
}

int32_t TCryptoCom3xEngine::GetMaxEncodeAddition() {
  return Run(u"GetMaxEncodeAddition", [](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    // 100 is the same count GetMaxAdditionEx falls back to when its list yields no UIDs.
    return TCCom3x_DLL::GetMaxEncodeAddition(100);
  });
}

int32_t TCryptoCom3xEngine::GetMaxAdditionEx(const char16_t* aUIDs) {
  return Run(u"GetMaxAdditionEx", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    std::vector<std::u16string> uids;
    const int32_t count = fnd::DecodeUIDsList(aUIDs, uids);
    // A list that decodes to zero or fewer UIDs is sized as for 100.
    return TCCom3x_DLL::GetMaxEncodeAddition(count > 0 ? count : 100);
  });
}

// --- identity

int32_t TCryptoCom3xEngine::GetCurrentUID(char16_t* aUserUID) {
  if (!aUserUID) return kErrNoData;
  return Run(u"GetCurrentUID", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    std::string uid;
    const int32_t r = w.GetSelfUID(up, uid);
    if (r == 0) CopyText(Wide(uid), aUserUID, 254);
    return r;
  });
}

int32_t TCryptoCom3xEngine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  if (!SignUID || !EncodeUID) return kErrNoData;
  return Run(u"GetEncodeUIDBySignUID", [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
    // The encryption UID is the signing UID itself, copied up to GetMaxUIDLength characters.
    return MoveSafe(SignUID, EncodeUID, GetMaxUIDLength()) ? 0 : kErrException;
  });
}

// --- public keys

int32_t TCryptoCom3xEngine::IncludeKeyFile(std::u16string_view Name, const char16_t* aFileName) {
  if (Empty(aFileName)) return kErrNoData;
  return Run(Name, [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // The path goes through ExpandRootPath before loading. The file is read into a stack buffer of
    // kMaxKeyFileSize bytes, and a missing or larger file answers kErrPKeyFile.
    const std::u16string file = ExpandRootPath(aFileName);
    uint8_t image[kMaxKeyFileSize];
    std::size_t length = 0;
    if (!fnd::LoadBoundedFile(file, image, sizeof image, length)) return kErrPKeyFile;
    const auto size = static_cast<int32_t>(length);
    // IncludePKey may leave this at Stored. Only that outcome can lead to removing the source
    // file.
    TIncludeOutcome outcome = TIncludeOutcome::Stored;
    const int32_t r = w.IncludePKey(up, image, true, size, &outcome);
    // Including moves the key into the correspondents' folder: the source goes only when the key was
    // stored somewhere else (not the own key file, not the stored copy itself).
    if (r == 0 && outcome == TIncludeOutcome::Stored) {
      TCCom3x_CashNode stored;
      // The stored copy is found again by the key's UID. The source is removed when that copy sits
      // on a token, or when its path differs from the source once delimiters and case are ignored.
      if (InitCashNodeByBuffer(image, size, stored) == 0 && w.ReadPK(up, stored.UID, false, stored) == 0 &&
          !stored.Filename.empty() && (stored.TokenFile || !SamePath(Wide(stored.Filename), file)))
        plat::RemoveFile(file);
    }
    return r;
  });
}

int32_t TCryptoCom3xEngine::IncludePublicKey(const char16_t* aFileName) {
  return IncludeKeyFile(u"IncludePublicKey", aFileName);
}
int32_t TCryptoCom3xEngine::IncludePublicEncodeKey(const char16_t* aFileName) {
  return IncludeKeyFile(u"IncludePublicEncodeKey", aFileName);
}

int32_t TCryptoCom3xEngine::IncludePKBuffer(int32_t, const void* aData, int32_t aDataSize) {
  if (!aData) return kErrNoData;
  return Run(u"IncludePKBuffer", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // Differs from IncludePKBufferCashOnly only in the flag given to IncludePKey: true here, false
    // there. aFlags is ignored by both.
    return w.IncludePKey(up, aData, true, aDataSize);
  });
}

int32_t TCryptoCom3xEngine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  if (!aData) return kErrNoData;
  return Run(u"IncludePKBufferCashOnly", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    return w.IncludePKey(up, aData, false, aDataSize);
  });
}

int32_t TCryptoCom3xEngine::IncludeSelfPKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  if (!aData) return kErrNoData;
  return Run(u"IncludeSelfPKBufferCashOnly", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    return w.IncludeSelfPKey(up, aData, aDataSize);
  });
}

int32_t TCryptoCom3xEngine::RemoveCertificate(const char16_t* UID) {
  if (Empty(UID)) return kErrNoData;
  return Run(u"RemoveCertificate", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    return w.RemoveAbonent(up, Ansi(UID));
  });
}

int32_t TCryptoCom3xEngine::UpdateCertificateCash(const char16_t* aUID) {
  if (Empty(aUID)) return kErrNoData;
  return Run(u"UpdateCertificateCash",
             [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t { return w.UpdatePKey(up, Ansi(aUID)); });
}

void TCryptoCom3xEngine::ResetAllKeys() {
  // ResetAllKeys returns nothing, so a failure to build the user record or find a wrapper goes
  // unreported.
  Run(u"ResetAllKeys", [](TCCom3x_UserParam&, TCCom3x_DLL& w) {
    w.ResetCash();
    return 0;
  });
}

int32_t TCryptoCom3xEngine::ImportTokenLogoutFlag() {
  try {
    // Every user of the process: the token was logged out for all of them.
    CComForEachWrapper([](TCCom3x_DLL& w) {
      w.ResetCash_Token_logout();
      w.ResetCash();
    });
    return 0;
  } catch (...) {
    return Failure(u"ImportTokenLogoutFlag");
  }
}

int32_t TCryptoCom3xEngine::SetCallBackFunction(int32_t aFlags, const void* aData) {
  // Only flag 0 installs the password callback. Other flags are accepted and ignored, and the
  // answer is always 0.
  if (aFlags == 0) SetPasswordRequestEx(reinterpret_cast<eng::TPassRequestExFunc>(const_cast<void*>(aData)));
  return 0;
}

int32_t TCryptoCom3xEngine::DeleteSelfKey(int32_t, const void* aData, int32_t aDataSize) {
  return Run(u"DeleteSelfKey", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // The delete-key request callback is the base class's field, passed as it stands.
    return w.DeleteSelfKey(up, FDelKeyRequestFunc, aData, aDataSize);
  });
}

// --- reports

int32_t TCryptoCom3xEngine::GetReport(const char16_t* UID, char16_t* Report) {
  if (!Report) return kErrNoData;
  return Run(u"GetReport", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    // With no UID, the report describes the key file given by the parameters; otherwise ReadPK
    // looks the UID up with its third argument set to true.
    const int32_t r = Empty(UID) ? w.GetNodeByNewPKeyFile(up, node) : w.ReadPK(up, Ansi(UID), true, node);
    if (r != 0) return r;
    std::u16string report;
    w.GetReportByNode(up, node, report);
    return CopyReport(report, Report);
  });
}

int32_t TCryptoCom3xEngine::GetReportByFile(const char16_t* aFilename, char16_t* Report) {
  if (Empty(aFilename) || !Report) return kErrNoData;
  return Run(u"GetReportByFile", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    const int32_t r = w.InitCashNodeByFile(ExpandRootPath(aFilename), node);
    if (r != 0) return r;
    std::u16string report;
    w.GetReportByNode(up, node, report);
    return CopyReport(report, Report);
  });
}

int32_t TCryptoCom3xEngine::ExportOpenKey(int32_t, const void* aParamData, void* aData, int32_t& aDataSize) {
  const auto* uid = static_cast<const char16_t*>(aParamData);
  if (Empty(uid)) return kErrNoData;
  return Run(u"ExportOpenKey", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    // aParamData is read as a zero-terminated UTF-16 UID. ReadPK is called with false here, unlike
    // GetReport.
    int32_t r = w.ReadPK(up, Ansi(uid), false, node);
    if (r != 0) return r;
    uint8_t image[kMaxKeyFileSize];
    int32_t size = kMaxKeyFileSize;
    r = GetPKeyBufferByNode(node, image, size);
    if (r != 0) return r;
    return PutBytes(image, size, aData, aDataSize, kErrBufferSmall);
  });
}

int32_t TCryptoCom3xEngine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                    void* aData, int32_t& aDataSize) {
  return Run(u"ExportKeyReportByBuffer", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    TCCom3x_CashNode node;
    const int32_t r = InitCashNodeByBuffer(aParamData, aParamDataSize, node);
    if (r != 0) return r;
    std::u16string report;
    w.GetReportByNode(up, node, report);
    // The report is UTF-16 without its zero, so 100 characters give 200 bytes.
    return PutBytes(report.data(), static_cast<int32_t>(report.size() * 2), aData, aDataSize,
                    kErrBufferSmall);
  });
}

// --- keys

int32_t TCryptoCom3xEngine::GenerateNewSEK() {
  try {
    TCCom3x_KeyGenParam kg;
    int32_t r = GetKeyGenParam(kg);
    if (r != 0) return r;
    return Run(u"GenerateNewSEK",
               [&](TCCom3x_UserParam&, TCCom3x_DLL& w) -> int32_t { return w.GenerateNewKey(kg); });
  } catch (...) {
    return Failure(u"GenerateNewSEK");
  }
}

int32_t TCryptoCom3xEngine::GenerateNewSSK() { return GenerateNewSEK(); }

int32_t TCryptoCom3xEngine::ExportRequestForNewKey(int32_t, void* aData, int32_t& aDataSize) {
  // The size query answers kMaxKeyFileSize rather than the request's real size, and any smaller
  // buffer is refused before generating.
  if (!aData) {
    aDataSize = kMaxKeyFileSize;
    return 0;
  }
  if (aDataSize < kMaxKeyFileSize) {
    aDataSize = kMaxKeyFileSize;
    return kErrBufferSmall;
  }
  try {
    TCCom3x_KeyGenParam kg;
    int32_t r = GetKeyGenParam(kg);
    if (r != 0) return r;
    return Run(u"ExportRequestForNewKey", [&](TCCom3x_UserParam&, TCCom3x_DLL& w) -> int32_t {
      int32_t size = 0, slot = -1;
      // The first call, with no buffer, only learns the size; its answer is ignored, and slot
      // carries over to the second call.
      w.GenerateNewKeyBuffer(kg, nullptr, slot, size);
      std::vector<uint8_t> image(static_cast<std::size_t>(size));
      const int32_t rc = w.GenerateNewKeyBuffer(kg, image.data(), slot, size);
      if (rc != 0) return rc;
      std::memcpy(aData, image.data(), static_cast<std::size_t>(size));
      // On success aDataSize becomes the real request size, which can be less than the buffer.
      aDataSize = size;
      return 0;
    });
  } catch (...) {
    return Failure(u"ExportRequestForNewKey");
  }
}

int32_t TCryptoCom3xEngine::ExportSecKeyPath(int32_t, const void*, int32_t, int32_t, void* aData,
                                             int32_t& aDataSize) {
  // The caller's own key set: the shared wrapper's own key may be another user's.
  return Run(u"ExportSecKeyPath", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    int32_t slot = -1;
    std::string path;
    const int32_t r = w.GetSecKeyPath(up, slot, path);
    if (r != 0) return r;
    return PutText(path, aData, aDataSize);
  });
}

int32_t TCryptoCom3xEngine::ExportKeyGenParams(int32_t, const void* aParamData, int32_t aParamDataSize,
                                               int32_t, void* aData, int32_t& aDataSize) {
  // The key block is checked before the size query, so a query still needs aParamData.
  if (!aParamData || aParamDataSize <= 0) return kErrNoData;
  if (!aData) {
    aDataSize = kMaxReport;
    return 0;
  }
  return Run(
      u"ExportKeyGenParams",
      [&](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t {
        TCCom3x_CashNode node;
        const int32_t r = InitCashNodeByBuffer(aParamData, aParamDataSize, node);
        if (r != 0) return r;
        // The key's UID is stripped of its time stamp and given the current local time.
        const std::u16string uid = fnd::RemoveTimeStamp(Wide(node.UID)) + CComTimeStamp();
        std::vector<std::pair<std::string, std::string>> subject;
        std::size_t pos = 0;
        // Subject lines are separated by CRLF in the form name=value, and lines without '=' are
        // skipped. "CN=A\r\nO=B" yields CN and O, then pos reaches 11 > 9 and the loop ends. An
        // empty subject makes one pass that yields nothing.
        while (pos <= node.Subject.size()) {
          std::size_t end = node.Subject.find("\r\n", pos);
          if (end == std::string::npos) end = node.Subject.size();
          const std::string line = node.Subject.substr(pos, end - pos);
          const std::size_t eq = line.find('=');
          if (eq != std::string::npos) subject.emplace_back(line.substr(0, eq), line.substr(eq + 1));
          pos = end + 2;
        }
        // The first pair with the name wins, and a missing name gives an empty value, which line
        // skips.
        auto value = [&](std::string_view name) -> std::string {
          for (const auto& [n, v] : subject)
            if (n == name) return v;
          return {};
        };
        std::string text;
        auto line = [&](int32_t param, const std::string& v) {
          // The key of each line is the parameter's name from the base class's list, converted to
          // UTF-8.
          if (!v.empty()) text += plat::Utf16ToUtf8(FParamNames[param - 1]) + "=" + v + "\r\n";
        };
        line(kPrmGenUID, plat::Utf16ToUtf8(uid));
        // Pairs a parameter number with the subject field that fills it. Number 10 is
        // kPrmGenCommonName.
        static constexpr std::pair<int32_t, std::string_view> kItems[] = {
            {10, "CN"},  {11, "C"},      {12, "S"},  {13, "L"},     {14, "O"},
            {15, "OU"},  {16, "T"},      {17, "E"},  {24, "OGRN"},  {25, "SNILS"},
            {26, "INN"}, {27, "OGRNIP"}, {28, "ST"}, {29, "SNAME"}, {30, "GN"}};
        // Subject values are 8-bit and pass through UTF-16 to reach UTF-8.
        for (const auto& [param, name] : kItems) line(param, plat::Utf16ToUtf8(Wide(value(name))));
        const auto len = static_cast<int32_t>(text.size());
        // Needs room for the zero. On success aDataSize is the length without it, unlike PutText,
        // which reports length + 1.
        if (aDataSize < len + 1) {
          aDataSize = len + 1;
          return kErrNoData;
        }
        std::memcpy(aData, text.c_str(), text.size() + 1);
        aDataSize = len;
        return 0;
      },
      true);
}

int32_t TCryptoCom3xEngine::CreateDirStructure(const char16_t* selfcert, const char16_t*) {
  try {
    TCCom3x_UserParam up;
    // CreateDirStructure builds the record itself rather than calling Run, so it uses no wrapper.
    const int32_t r = GetUserParam(up);
    if (r != 0) return r;
    const std::u16string own = Wide(up.UserPKey);
    // The own public-key file must exist before anything else is done.
    if (!plat::FileExists(own)) return -26;
    if (selfcert) {
      const std::u16string source = ExpandRootPath(selfcert);
      // This comparison ignores case but not delimiters. A different file replaces the own key,
      // and a failed replacement answers -26 before any folder is made.
      if (plat::CompareText(source, own, true) != 0 && !ReplaceOwnKeyFile(source, own)) return -26;
    }
    const std::u16string sk = Wide(up.UserSKey), ab = Wide(up.AbonentDir);
    plat::ForceDirectories(sk);
    plat::ForceDirectories(ab);
    // The answer rests on the folders existing afterwards, not on ForceDirectories' result. The
    // second argument is ignored.
    return plat::DirectoryExists(sk) && plat::DirectoryExists(ab) ? 0 : -26;
  } catch (...) {
    return Failure(u"CreateDirStructure");
  }
}

// --- tokens and flags

int32_t TCryptoCom3xEngine::GetTokenID(std::string& sID) {
  return Run(u"GetTokenID",
             [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t { return w.GetTokenID(up, sID); });
}

int32_t TCryptoCom3xEngine::ExportTokensInfo(int32_t, const void*, int32_t, int32_t, void* aData,
                                             int32_t& aDataSize) {
  // The size query answers kMaxReport. A filled call reports the real length + 1 through PutText.
  if (!aData) {
    aDataSize = kMaxReport;
    return 0;
  }
  return Run(
      u"ExportTokensInfo",
      [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
        std::string info;
        const int32_t r = w.GetTokensInfo(up, info, "");
        return r != 0 ? r : PutText(info, aData, aDataSize);
      },
      true);
}

int32_t TCryptoCom3xEngine::ExportKeyDeviceInfo(int32_t, const void*, int32_t, int32_t, void* aData,
                                                int32_t& aDataSize) {
  if (!aData) {
    aDataSize = kMaxReport;
    return 0;
  }
  return Run(
      u"ExportKeyDeviceInfo",
      [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
        std::string info;
        const int32_t r = w.GetKeyDeviceInfo(up, info);
        return r != 0 ? r : PutText(info, aData, aDataSize);
      },
      true);
}

int32_t TCryptoCom3xEngine::ExportRG_WO_dir_support(int32_t, void* aData, int32_t& aDataSize) {
  // A fixed flag of 1. A short buffer answers kErrNoData here, but kErrBufferSmall in the two
  // Run-based flag exports.
  return PutFlag(1, aData, aDataSize, kErrNoData);
}

int32_t TCryptoCom3xEngine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  return PutFlag(1, aData, aDataSize, kErrNoData);
}

int32_t TCryptoCom3xEngine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  return Run(u"ExportSelfOpenKeyPresenFlag", [&](TCCom3x_UserParam&, TCCom3x_DLL& w) -> int32_t {
    // The flag is 1 when the wrapper reports the self certificate loaded, and 0 otherwise.
    return PutFlag(w.CheckSelfCertificateLoaded() ? 1 : 0, aData, aDataSize, kErrBufferSmall);
  });
}

int32_t TCryptoCom3xEngine::ExportParamCheckRes(int32_t, void* aData, int32_t& aDataSize) {
  return Run(u"ExportParamCheckRes", [&](TCCom3x_UserParam& up, TCCom3x_DLL& w) -> int32_t {
    // The answer is 2 only when the abonents parameter is set, is not a token path, and its folder
    // does not exist; an empty parameter gives 0.
    const bool missing = !Param(kPrmAbonentsDir).empty() && !w.IsTokenAbonentsPath(up) &&
                         !plat::DirectoryExists(Wide(up.AbonentDir));
    return PutFlag(missing ? 2 : 0, aData, aDataSize, kErrBufferSmall);
  });
}

}  // namespace comcrypt
