// TOSSLEngine: parameters, the parameter record, the shared wrappers, error texts and size limits.
#include "ce_ossl.h"

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "opentls_codes.h"
#include "osslcrypt.h"
#include "osslsign.h"
#include "platform.h"

namespace opentls {

namespace {

// One row of the parameter table: the name shown to the host, the default value, the kind code
// that GetParamInfo answers, and the info text (a file mask, a CRLF-separated list, a range or a
// maximum length).
struct TParamDef {
  std::u16string_view Name;
  std::u16string_view Default;
  int32_t Kind;
  std::u16string_view Info;
};

// Kind codes handed to the host as aParamType.
constexpr int32_t kKindIntRange = 1, kKindText = 2, kKindUID = 4, kKindList = 7, kKindFile = 10,
                  kKindFolder = 11;

// clang-format off
constexpr TParamDef kParams[kParamCount] = {
    {u"User Secret key", u"A:\\KEYS\\", kKindFolder, u"*.key"},
    {u"User Certificate", u"A:\\self.cer", kKindFile, u"*.cer"},
    {u"Abonents dir", u"A:\\ABONENTS", kKindFolder, u"*.cer"},
    {u"CA dir", u"A:\\CA", kKindFolder, u"*.cer"},
    {u"CRL dir", u"A:\\CRL", kKindFolder, u"*.crl"},
    {u"RND file", u"A:\\@rand", kKindFile, u"*.*"},
    {u"Hash Method", u"SHA", kKindList, u"SHA\r\nMD5\r\nSHA1"},
    {u"Encrypt Method", u"RC4", kKindList, u"RC4\r\nRC2_ECB\r\nRC2_CBC\r\nRC5_ECB\r\nRC5_CBC"},
    {u"Encrypt for UID", u"User1", kKindUID, u"255"},
    {u"Key request time out", u"60", kKindIntRange, u"0..2147483640"},
    {u"Last operation key time out", u"5", kKindIntRange, u"0..2147483640"},
    {u"Key gen - Key Length", u"1024", kKindIntRange, u"0..4096"},
    {u"Key gen - Common name", u"User1", kKindText, u"255"},
    {u"Key gen - e-mail", u"user1@example.com", kKindText, u"255"},
    {u"Key gen - Company", u"Orvel", kKindText, u"255"},
    {u"Key gen - Department", u"Development", kKindText, u"255"},
    {u"Key gen - City", u"Moscow", kKindText, u"255"},
    {u"Key gen - State", u"RU", kKindText, u"255"},
    {u"Key gen - Country/Region", u"Russia", kKindText, u"2"},
    {u"Key gen - PKey filename", u"A:\\new.req", kKindFile, u"*.req"},
    {u"Key gen - SKey filename", u"A:\\KEYS\\", kKindFolder, u"*.key"},
    {u"Sign mode", u"2", kKindIntRange, u"1..4"},
};
// clang-format on

constexpr std::u16string_view kNoWrapperText =
    u"Вывод сообщения невозможен: ошибка инициализации криптоядра.";
// Ties the header's literal size of the transfer to kMaxSignAddition, so changing that constant
// without also changing the header fails to compile.
static_assert(kMaxPublicKeyTransferSize == 2 * kMaxSignAddition + 8192);

// The process's wrappers by key. The binding of the library is made first, so that it outlives them.
struct TWrapperList {
  TWrapperList() { TOpenSSLLibrary::Shared(); }
  std::mutex Lock;
  std::map<std::u16string, std::unique_ptr<TOpenSSL_DLL>> Wrappers;
};
// A function-local static is constructed once, in a thread-safe way, on the first call.
TWrapperList& Wrappers() {
  static TWrapperList list;
  return list;
}

// A non-negative integer, or the default when the text is empty; false for anything else.
bool ReadNonNegative(std::u16string_view text, int32_t fallback, int32_t& value) {
  if (text.empty()) {
    value = fallback;
    return true;
  }
  std::string ascii;
  for (char16_t c : text) {
    if (c > 127) return false;
    ascii.push_back(static_cast<char>(c));
  }
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return ec == std::errc() && end == ascii.data() + ascii.size() && value >= 0;
}

}  // namespace

// The size is set to 4 before anything else, so a caller passing a null buffer learns the size it
// needs. A buffer of 2 bytes gets 4 back, receives tooSmall and has nothing written to it.
int32_t PutFlag32(int32_t value, void* aData, int32_t& aDataSize, int32_t tooSmall) {
  const int32_t room = aDataSize;
  aDataSize = 4;
  if (!aData) return 0;
  if (room < 4) return tooSmall;
  std::memcpy(aData, &value, 4);
  return 0;
}

// The value list follows kParams in order, so parameter n sits at index n-1, which is where Param
// looks it up.
TOSSLEngine::TOSSLEngine() {
  for (const TParamDef& p : kParams) {
    FParamNames.emplace_back(p.Name);
    FParamValues.emplace_back(p.Default);
  }
}

int32_t TOSSLEngine::Failure(std::u16string_view operation) noexcept {
  return StoreLastException(kClassName, operation, kErrException);
}

// The record is built from the current parameter values each time it is asked for, so a changed
// parameter yields a different record and, through GetCryptoAPI, possibly a different wrapper.
TOSSLParam TOSSLEngine::FillOSSLParam() const {
  TOSSLParam p;
  p.SVMode = Param(kPrmSignMode);
  const std::u16string key = ExpandRootPath(Param(kPrmSecretKey));
  // A name that ends in a folder delimiter never names a file, so the usual folder setting costs no
  // look-up on the file system; nor does sign mode "5", which takes the name as a file whatever it is.
  if (p.SVMode == u"5" || (!key.empty() && !plat::IsPathDelimiter(key.back()) && plat::FileExists(key))) {
    p.SKFile = key;
    p.SKDir = fnd::AddTrailingBackslash(plat::ExtractFileDir(key));
  } else {
    p.SKDir = fnd::AddTrailingBackslash(key);
  }
  p.SelfCertFilename = ExpandRootPath(Param(kPrmCertificate));
  p.AbonentsDirName = ExpandRootDir(Param(kPrmAbonentsDir));
  p.CADirName = ExpandRootDir(Param(kPrmCADir));
  p.CRLDirName = ExpandRootDir(Param(kPrmCRLDir));
  return p;
}

// The mutex is held across both the look-up and the creation, so two threads asking for the same
// key cannot create two wrappers.
int32_t TOSSLEngine::GetCryptoAPI(const TOSSLParam& param, TOpenSSL_DLL*& dll, bool fixedKey) {
  dll = nullptr;
  try {
    TWrapperList& list = Wrappers();
    std::u16string key;
    if (fixedKey) {
      key = kFakeEngineKey;
    } else {
      // Each field ends with a zero so that two records never run together into the same key.
      for (const std::u16string* s :
           {&param.SKDir, &param.SKFile, &param.SelfCertFilename, &param.AbonentsDirName, &param.CADirName,
            &param.CRLDirName, &param.SVMode}) {
        key += *s;
        key += u'\0';
      }
    }
    std::lock_guard<std::mutex> lock(list.Lock);
    auto it = list.Wrappers.find(key);
    if (it == list.Wrappers.end()) {
      auto wrapper = std::make_unique<TOpenSSL_DLL>();
      // A wrapper whose status is non-zero is dropped by its unique_ptr and never stored, so the
      // next call with that key tries to create it again.
      if (int32_t rc = wrapper->Status()) return rc;
      // FPassReqFunc is copied only when the wrapper is created, so engine objects that later
      // share the same wrapper do not replace it.
      wrapper->FPassReqFunc = FPassReqFunc;
      it = list.Wrappers.emplace(std::move(key), std::move(wrapper)).first;
    }
    // std::map nodes do not move when other keys are inserted, so the raw pointer stays valid
    // while the entry exists.
    dll = it->second.get();
    return 0;
  } catch (...) {
    return StoreLastException(kClassName, u"GetCryptoAPI", kErrException);
  }
}

int32_t TOSSLEngine::Wrapper(TOSSLParam& param, TOpenSSL_DLL*& dll) {
  param = FillOSSLParam();
  return GetCryptoAPI(param, dll);
}

// An empty text falls back to 60 or 5, the same defaults as the parameter table.
int32_t TOSSLEngine::KeyTimeOuts(int32_t& loadTimeOut, int32_t& requestTimeOut) const {
  if (!ReadNonNegative(Param(kPrmKeyRequestTimeOut), 60, loadTimeOut) ||
      !ReadNonNegative(Param(kPrmLastOperationTimeOut), 5, requestTimeOut))
    return kErrBadNumber;
  return 0;
}

int32_t TOSSLEngine::GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                                  int32_t& aInfoLength) {
  try {
    // Valid numbers are 1 to kParamCount (22), mapped to table index number-1.
    if (aParamNum < 1 || aParamNum > kParamCount) return kErrNoParam;
    const TParamDef& p = kParams[aParamNum - 1];
    aParamType = p.Kind;
    return CopyParamInfo(p.Info, aParamInfo, aInfoLength, kErrBadPointer);
  } catch (...) {
    return Failure(u"GetParamInfo");
  }
}

// The text comes from the error table. For kErrException the stored exception text is appended;
// for a code the table lacks, the wrapper is asked for its message, or a fixed message is used
// when no wrapper can be had.
void TOSSLEngine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  if (!ErrorStr) return;
  std::u16string text(ErrorText(ErrorCode));
  if (ErrorCode == kErrException) {
    text += FFiledCause.LastExceptionInfo();
  } else if (text.empty()) {
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    text = Wrapper(param, dll) == 0 ? dll->MakeCryptoMessage(static_cast<uint32_t>(ErrorCode))
                                    : std::u16string(kNoWrapperText);
  }
  MoveSafe(text.c_str(), ErrorStr, GetMaxErrorStringLength() - 1);
}

int32_t TOSSLEngine::GetMaxEncodeAddition() {
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  // The addition for a single recipient, or -1 when no wrapper can be obtained.
  return Wrapper(param, dll) == 0 ? EncodeAddition(1) : -1;
}

int32_t TOSSLEngine::GetMaxAdditionEx(const char16_t* aUIDs) {
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  if (Wrapper(param, dll) != 0) return -1;
  std::vector<std::u16string> list;
  fnd::DecodeUIDsList(aUIDs, list);
  // Every recipient adds one entry: a list too long for the addition to fit a 32-bit size has no answer.
  const std::size_t most = (INT32_MAX - static_cast<std::size_t>(EncodeAddition(1))) / kMaxEntrySize + 1;
  if (list.size() > most) return -1;
  return EncodeAddition(list.size());
}

int32_t TOSSLEngine::GetMaxSignatureLength() { return kMaxSignatureLength; }
int32_t TOSSLEngine::GetMaxSignAddition() { return kMaxSignAddition; }
int32_t TOSSLEngine::GetMaxUIDLength() { return kMaxUIDLength; }
int32_t TOSSLEngine::GetMaxPublicKeyTransferSize() { return kMaxPublicKeyTransferSize; }
int32_t TOSSLEngine::RemoteGenerateStart(char*) { return kErrNotSupported; }
int32_t TOSSLEngine::RemoteGenerateFinish(const char*) { return kErrNotSupported; }
int32_t TOSSLEngine::SaveSignedDataToFile(const void*, int32_t, const void*, int32_t, const char16_t*) {
  return kErrNotSupported;
}

int32_t TOSSLEngine::GetCurrentUID(char16_t* CurrentUID) {
  try {
    if (!CurrentUID) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::string uid;
    if (int32_t rc = dll->GetSelfSN(param, uid)) return rc;
    // A UID is the hex of a serial: nothing a host's buffer of GetMaxUIDLength characters cannot take.
    if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return kErrNoSerial;
    const std::u16string wide = plat::AnsiToUtf16(uid);
    MoveSafe(wide.c_str(), CurrentUID, kMaxUIDLength);
    // An empty serial still leaves the caller's buffer holding an empty, terminated text.
    if (wide.empty()) CurrentUID[0] = u'\0';
    return 0;
  } catch (...) {
    return Failure(u"GetCryptoAPI");
  }
}

// The encryption UID is the signing UID itself, copied up to kMaxUIDLength characters; a failed
// copy answers kErrException.
int32_t TOSSLEngine::GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) {
  if (!SignUID || !EncodeUID) return kErrBadPointer;
  if (!MoveSafe(SignUID, EncodeUID, kMaxUIDLength)) return kErrException;
  return 0;
}

// The same flag as ExportRG_WO_dir_support; only the error for a buffer that is too small differs
// (kErrMemory here, kErrBadPointer there).
int32_t TOSSLEngine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  return PutFlag32(1, aData, aDataSize, kErrMemory);
}

int32_t TOSSLEngine::ExportRG_WO_dir_support(int32_t, void* aData, int32_t& aDataSize) {
  return PutFlag32(1, aData, aDataSize, kErrBadPointer);
}

int32_t TOSSLEngine::ExportParamCheckRes(int32_t, void* aData, int32_t& aDataSize) {
  const std::u16string& folder = Param(kPrmAbonentsDir);
  // 1 means the abonents folder is set but does not exist; an empty setting counts as fine and
  // gives 0.
  const int32_t missing = !folder.empty() && !plat::DirectoryExists(ExpandRootPath(folder)) ? 1 : 0;
  return PutFlag32(missing, aData, aDataSize, kErrBadPointer);
}

int32_t TOSSLEngine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  try {
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    std::string uid;
    // Any failure in getting the wrapper or the own serial is reported as flag 0, not as an error
    // code.
    const bool present = Wrapper(param, dll) == 0 && dll->GetSelfSN(param, uid) == 0;
    return PutFlag32(present ? 1 : 0, aData, aDataSize, kErrMemory);
  } catch (...) {
    return Failure(u"ExportSelfOpenKeyPresenFlag");
  }
}

}  // namespace opentls
