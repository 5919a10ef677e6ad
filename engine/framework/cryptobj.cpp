/*
 * Gives the defaults of the TCryptoEngine base class. The core operations (getting the UID,
 * encoding, decoding, signing and verifying) throw EAbstractError unless a derived engine
 * overrides them, and most other operations just return kNotSupported. A failure's description is
 * built from the current exception by StoreLastException and kept in a TSyncExceptStr, which
 * guards it with a read/write lock. Paths that start with the root macro are expanded against
 * FRootPath, which SetRootPath keeps ending in a delimiter. Functions that fill caller buffers
 * (GetPureSign and CopyParamInfo) use a size protocol: the length argument goes in as the room
 * available and comes back as the size needed, and a null buffer only asks for that size.
 */
#include "cryptobj.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "exceptions.h"
#include "platform.h"

namespace eng {

namespace {

// The common "not given" result of the default operations.
constexpr int32_t kNotSupported = -1;

// Clamps a size computed in 64 bits to the interface's 32-bit range.
int32_t ClampToInt32(int64_t value) {
  // For example, 10,000,000 users times 255 is 2,550,000,000, which comes back as INT32_MAX
  // instead of wrapping around.
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Copies text and its terminating zero into a caller's buffer; nothing when the buffer is null.
void CopyWithZero(std::u16string_view text, char16_t* dest) {
  if (!dest) return;
  // dest must hold text.size() + 1 characters, because the zero goes right after the text.
  std::copy(text.begin(), text.end(), dest);
  dest[text.size()] = u'\0';
}

std::u16string ToU16(int64_t value) {
  // std::to_string gives only ASCII digits and "-", so widening each char gives the same text in
  // UTF-16. For example, -5 becomes u"-5".
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool EndsWithDelimiter(std::u16string_view path) {
  return !path.empty() && plat::IsPathDelimiter(path.back());
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // Only ASCII a to z are folded to upper case. Every other character must match exactly.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// The message reads, for example, "Abstract Error: SignData is not given by this engine".
EAbstractError::EAbstractError(const char* operation)
    : std::logic_error(std::string("Abstract Error: ") + operation + " is not given by this engine") {}

// ---------------------------------------------------------------------------------------------------
// TSyncExceptStr

std::u16string TSyncExceptStr::LastExceptionInfo() const {
  fnd::TReadLock lock(InfoSyncronizer);
  return ExceptionInfo;
}

void TSyncExceptStr::SetLastExceptionInfo(std::u16string_view Value) {
  // Taking Value by view and copying here means the write lock below is held only for the swap.
  std::u16string copy(Value);  // allocate outside the lock
  fnd::TWriteLock lock(InfoSyncronizer);
  // After the swap, copy holds the old text. It is destroyed after the lock, so the old text is
  // freed outside the lock too.
  ExceptionInfo.swap(copy);
}

std::u16string MakeExceptionInfo(std::u16string_view engineClass, std::u16string_view operation) {
  // The text has the form "Class.Operation: ExceptionClass: Message".
  fnd::ExceptionInfo info = fnd::DescribeCurrentException();
  std::u16string text;
  // The 5 reserved extra characters are ".", ": " and ": ".
  text.reserve(engineClass.size() + operation.size() + info.ClassName.size() + info.Message.size() + 5);
  text.append(engineClass).append(u".").append(operation).append(u": ");
  text.append(info.ClassName).append(u": ").append(info.Message);
  return text;
}

int32_t TCryptoEngine::StoreLastException(std::u16string_view engineClass, std::u16string_view operation,
                                          int32_t code) noexcept {
  // noexcept: if building or storing the text throws, the failure is swallowed and the caller
  // still gets code back.
  try {
    FFiledCause.SetLastExceptionInfo(MakeExceptionInfo(engineClass, operation));
  } catch (...) {
    // Out of memory for the text: the code still tells the failure.
  }
  return code;
}

// ---------------------------------------------------------------------------------------------------
// Life cycle and properties

TCryptoEngine::TCryptoEngine() = default;

TCryptoEngine::~TCryptoEngine() = default;

void TCryptoEngine::SetRootPath(std::u16string_view Value) {
  FRootPath.assign(Value);
  // FRootPath is either empty or ends in a delimiter, so ExpandRootPath can join it to the rest of
  // a path without doubling or losing a separator.
  if (!FRootPath.empty() && !EndsWithDelimiter(FRootPath)) FRootPath += plat::kPathDelimiter;
}

bool TCryptoEngine::MoveSafe(const char16_t* aSrc, char16_t* aDest, int32_t aMaxLen) {
  // Null pointers or a non-positive limit copy nothing and return false.
  if (!aSrc || !aDest || aMaxLen <= 0) return false;
  int32_t n = 0;
  while (n < aMaxLen && aSrc[n] != u'\0') ++n;
  std::memcpy(aDest, aSrc, static_cast<std::size_t>(n) * sizeof(char16_t));
  aDest[n] = u'\0';
  return true;
}

void TCryptoEngine::SetPasswordRequest(TPassRequestFunc Value) { FPassReqFunc = Value; }

void TCryptoEngine::SetPasswordRequestEx(TPassRequestExFunc Value) { FPassReqExFunc = Value; }

void TCryptoEngine::SetKeyTemplatePath(const std::u16string& Value) {
  // ExpandRootPath runs first, so a key folder given through the root macro becomes an absolute
  // path before its delimiter is added.
  std::u16string path = ExpandRootPath(Value);
  // An empty path clears the folder rather than naming the root of the current drive.
  if (!path.empty() && !EndsWithDelimiter(path)) path += plat::kPathDelimiter;
  FKeyTemplatePath = std::move(path);
}

// ---------------------------------------------------------------------------------------------------
// Root-folder macro

std::u16string TCryptoEngine::ExpandRootPath(std::u16string_view Path) const {
  // Only paths that start with the macro, in any ASCII case, go through plat::UpperCasePath. Any
  // other path comes back exactly as given.
  if (!StartsWithNoCase(Path, kRootMacro)) return std::u16string(Path);
  std::u16string_view rest = Path.substr(kRootMacro.size());
  // One delimiter after the macro is dropped, because FRootPath already ends in one.
  if (!rest.empty() && plat::IsPathDelimiter(rest.front())) rest.remove_prefix(1);
  std::u16string result = FRootPath;
  result.append(rest);
  return plat::UpperCasePath(result);
}

std::u16string TCryptoEngine::ExpandRootDir(std::u16string_view Path) const {
  return fnd::AddTrailingBackslash(ExpandRootPath(Path));
}

std::u16string TCryptoEngine::GetRemoteGenDir(std::u16string_view Folder) {
  // The buffer has GetMaxUIDLength characters plus one for the zero. In this class GetCurrentUID
  // throws EAbstractError, so this returns normally only when a derived engine overrides it.
  int32_t maxLen = std::max(GetMaxUIDLength(), 0);
  std::u16string uid(static_cast<std::size_t>(maxLen) + 1, u'\0');
  // If the UID cannot be had, the key template folder is used.
  if (GetCurrentUID(uid.data()) != 0) return FKeyTemplatePath;
  // Cuts the text at the first zero. If there is no zero, find returns npos and the whole buffer
  // is kept.
  uid.resize(std::min(uid.find(u'\0'), uid.size()));
  // The UID comes from a certificate: one that would lead out of Folder names no folder of its own.
  const bool leavesFolder =
      uid.find_first_of(u"\\/:") != std::u16string::npos || uid.find(u"..") != std::u16string::npos;
  if (leavesFolder) return FKeyTemplatePath;
  std::u16string candidate(Folder);
  // For example, Folder "D:\Gen\" and UID "0102" give "D:\Gen\RG0102\". Folder is taken as given,
  // so it must end in a delimiter itself.
  candidate.append(u"RG").append(uid) += plat::kPathDelimiter;
  // The per-UID folder is used only when it already exists; otherwise the key template folder is.
  return plat::DirectoryExists(candidate) ? candidate : FKeyTemplatePath;
}

// ---------------------------------------------------------------------------------------------------
// Sizes and parameters

int32_t TCryptoEngine::GetMaxEncodeAddition() { return 255; }
int32_t TCryptoEngine::GetMaxSignatureLength() { return 255; }
int32_t TCryptoEngine::GetMaxUIDLength() { return 255; }
int32_t TCryptoEngine::GetMaxCryptoParamNameLength() { return 255; }
int32_t TCryptoEngine::GetMaxCryptoParamValueLength() { return 1024; }
int32_t TCryptoEngine::GetMaxErrorStringLength() { return 255; }
int32_t TCryptoEngine::GetMaxPasswordLength() { return 255; }
// The count follows FParamNames. The value accessors below check their index against FParamValues
// instead.
int32_t TCryptoEngine::GetCryptoParamNumber() { return static_cast<int32_t>(FParamNames.size()); }

void TCryptoEngine::GetCryptoParamName(int32_t i, char16_t* Name) {
  if (!Name) return;
  // The caller reserves GetMaxCryptoParamNameLength + 1 characters.
  bool known = i >= 1 && static_cast<std::size_t>(i) <= FParamNames.size();
  // Indices are 1-based. An unknown index, or a failed copy, leaves an empty string in Name.
  if (!(known && MoveSafe(FParamNames[i - 1].c_str(), Name, GetMaxCryptoParamNameLength()))) Name[0] = u'\0';
}

void TCryptoEngine::GetCryptoParamValue(int32_t i, char16_t* Value) {
  if (!Value) return;
  // The text with its zero fits in GetMaxCryptoParamValueLength characters.
  bool known = i >= 1 && static_cast<std::size_t>(i) <= FParamValues.size();
  // Passing the limit minus one makes the text plus its zero at most 1024 characters in the
  // default case.
  if (!(known && MoveSafe(FParamValues[i - 1].c_str(), Value, GetMaxCryptoParamValueLength() - 1)))
    Value[0] = u'\0';
}

int32_t TCryptoEngine::SetCryptoParamValue(int32_t i, const char16_t* Value) {
  // The same 1-based index as the getters. Out of range gives kNotSupported and changes nothing.
  if (i < 1 || static_cast<std::size_t>(i) > FParamValues.size()) return kNotSupported;
  // A null Value stores an empty string. FParamsChanged is set on every successful store, even
  // when the value is the same.
  FParamValues[i - 1] = Value ? Value : u"";
  FParamsChanged = true;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The operations every engine class gives

int32_t TCryptoEngine::GetEncodeUIDBySignUID(const char16_t*, char16_t*) {
  // These six throw from the base class, and so does any default that calls them, such as
  // VerifySignWOCheckValidity.
  throw EAbstractError("GetEncodeUIDBySignUID");
}
int32_t TCryptoEngine::GetCurrentUID(char16_t*) { throw EAbstractError("GetCurrentUID"); }
int32_t TCryptoEngine::EncodeData(void*, int32_t&, char16_t*) { throw EAbstractError("EncodeData"); }
int32_t TCryptoEngine::DecodeData(void*, int32_t&, char16_t*) { throw EAbstractError("DecodeData"); }
int32_t TCryptoEngine::SignData(const void*, int32_t, void*, int32_t&, char16_t*) {
  throw EAbstractError("SignData");
}
int32_t TCryptoEngine::VerifyData(const void*, int32_t, const void*, int32_t, char16_t*) {
  throw EAbstractError("VerifyData");
}

// ---------------------------------------------------------------------------------------------------
// Defaults of the public operations

void TCryptoEngine::GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) {
  try {
    // For example, code -5 gives "CRYPTO ENGINE ERROR : -5". The caller's buffer must hold that
    // text plus its zero.
    CopyWithZero(u"CRYPTO ENGINE ERROR : " + ToU16(ErrorCode), ErrorStr);
  } catch (...) {
    // the text stays as it was
  }
}

void TCryptoEngine::GetLastErrorMessage(char16_t* ErrorStr) {
  // The base class keeps no message for the caller, so it returns an empty string.
  if (ErrorStr) ErrorStr[0] = u'\0';
}

int32_t TCryptoEngine::IncludePublicKey(const char16_t*) { return kNotSupported; }
void TCryptoEngine::ResetAllKeys() {}
int32_t TCryptoEngine::UpdateCertificateCash(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::RemoveCertificate(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::IncludeCRL(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::GenerateNewSSK() { return kNotSupported; }
int32_t TCryptoEngine::GenerateNewSEK() { return kNotSupported; }
bool TCryptoEngine::IsDifferentKeys() { return false; }
int32_t TCryptoEngine::IncludePublicEncodeKey(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::SignFile(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::VerifyFile(const char16_t*, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::RemoveSignaturesFromFile(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::TransPrivateKeyFromFileToTM() { return kNotSupported; }
int32_t TCryptoEngine::TransSignatureFromFileToTM() { return kNotSupported; }
// Unlike its neighbours, this returns a fixed size rather than kNotSupported.
int32_t TCryptoEngine::GetMaxPublicKeyTransferSize() { return 4096; }
int32_t TCryptoEngine::RemoteGenerateStart(char*) { return kNotSupported; }
int32_t TCryptoEngine::RemoteGenerateFinish(const char*) { return kNotSupported; }
int32_t TCryptoEngine::ExcludeSelfPublicKeyTransfer(char*) { return kNotSupported; }
int32_t TCryptoEngine::IncludePublicKeyTransfer(const char*) { return kNotSupported; }
int32_t TCryptoEngine::GetPublicKeyTransfer(const char16_t*, char*) { return kNotSupported; }
int32_t TCryptoEngine::SavePublicKeyFromTransfer(const char16_t*, const char*) { return kNotSupported; }
int32_t TCryptoEngine::RemoteGenerateStartEx(const char16_t*, char*, int32_t&) { return kNotSupported; }
int32_t TCryptoEngine::RemoteGenerateFinishEx(const char*, int32_t&) { return kNotSupported; }
int32_t TCryptoEngine::GetPublicKeyTransferByFile(char*, const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::IncludeCACertificateFromTransfer(const char*) { return kNotSupported; }
int32_t TCryptoEngine::AddSign(void*, int32_t&, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::RemoveSignature(void*, int32_t&, char16_t*) { return kNotSupported; }

// By default this is 255 + 255 = 510. It is worked out in 64 bits, so an override that returns a
// large signature length cannot overflow.
int32_t TCryptoEngine::GetMaxSignAddition() { return ClampToInt32(int64_t{GetMaxSignatureLength()} + 255); }

int32_t TCryptoEngine::GetMaxMultiEncodeAddition(int32_t aUserCount) {
  return ClampToInt32(int64_t{aUserCount} * GetMaxEncodeAddition());
}

int32_t TCryptoEngine::SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr,
                                            int32_t SignSize, const char16_t* FileName) {
  constexpr int32_t kNoMemory = -102, kWriteFailed = -106;
  // An empty file name, missing or empty data, or a negative signature size returns 0 without
  // writing anything.
  if (!FileName || FileName[0] == u'\0' || !DataPtr || DataSize <= 0 || SignSize < 0) return 0;
  // Without a signature pointer there is nothing to put behind the data: the data is written alone
  // (never bytes the caller did not give).
  if (!SignPtr) SignSize = 0;
  try {
    std::u16string path = ExpandRootPath(FileName);
    // With no signature, the data is written directly and no combined buffer is built.
    if (SignSize == 0) return fnd::SaveBufferToFile(path, DataPtr, DataSize) ? 0 : kWriteFailed;
    int64_t total = int64_t{DataSize} + SignSize;
    // For example, a DataSize of INT32_MAX plus a SignSize of 1 is over the limit and gives
    // kNoMemory.
    if (total > INT32_MAX) return kNoMemory;
    std::string buffer;
    // Data then signature are laid out in one buffer, so the file is written in a single call.
    buffer.reserve(static_cast<std::size_t>(total));
    buffer.append(static_cast<const char*>(DataPtr), static_cast<std::size_t>(DataSize));
    buffer.append(static_cast<const char*>(SignPtr), static_cast<std::size_t>(SignSize));
    return fnd::SaveBufferToFile(path, buffer.data(), static_cast<int32_t>(total)) ? 0 : kWriteFailed;
  } catch (...) {
    // Any exception, including one from allocating the buffer or expanding the path, becomes
    // kNoMemory.
    return kNoMemory;
  }
}

int32_t TCryptoEngine::GetRemoteGenType() { return 1; }
int32_t TCryptoEngine::GetMaxReportSize() { return kNotSupported; }
int32_t TCryptoEngine::GetReport(const char16_t*, char16_t*) { return kNotSupported; }

int32_t TCryptoEngine::GetMaxAdditionEx(const char16_t* aUIDs) {
  // A null or empty list counts as one UID.
  if (!aUIDs || aUIDs[0] == u'\0') return GetMaxEncodeAddition();
  // One UID per piece between ";", empty pieces included.
  int64_t pieces = 1;
  // For example, "a;b;" has two separators and so three pieces, giving 3 × 255 = 765.
  for (const char16_t* p = aUIDs; *p; ++p)
    if (*p == u';') ++pieces;
  return ClampToInt32(pieces * GetMaxEncodeAddition());
}

int32_t TCryptoEngine::GetUIDByPublicKeyTransfer(const char*, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::GetReportByTransfer(const char*, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::GetReportByFile(const char16_t*, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::CreateDirStructure(const char16_t*, const char16_t*) { return kNotSupported; }

int32_t TCryptoEngine::VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                                 int32_t mSignSize, char16_t* UID) {
  // Forwards to VerifyData unchanged, so in the base class it throws just as VerifyData does.
  return VerifyData(mData, mSize, mSignData, mSignSize, UID);
}

int32_t TCryptoEngine::CertAndRequestTransferMatch(const char*, const char*, LongBool& aMatchResult) {
  // The default reports a match and success without looking at either transfer.
  aMatchResult = kLongTrue;
  return 0;
}

int32_t TCryptoEngine::ConvertTransferToSignedRequest(char*) { return kNotSupported; }
int32_t TCryptoEngine::HashData(const void*, uint32_t, int32_t, void*, int32_t&) { return kNotSupported; }
int32_t TCryptoEngine::ShowCertificate(const char16_t*) { return kNotSupported; }

int32_t TCryptoEngine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t, void* aPureSign,
                                   int32_t& aPureSignLen) {
  // Two digits a byte plus separators stay far below 2^31 for any signature this limit allows.
  constexpr uint32_t kMaxSignSize = INT32_MAX / 4;
  // A null or empty signature, or one over the limit, gives kNotSupported before any text is made.
  if (!aSign || aSignSize == 0 || aSignSize > kMaxSignSize) return kNotSupported;
  std::string text = fnd::BinToHex(aSign, static_cast<int32_t>(aSignSize), 255, 255);
  // The needed size counts the terminating zero. The text is 8-bit, so the sizes are in bytes.
  int32_t needed = static_cast<int32_t>(text.size()) + 1;
  int32_t room = aPureSignLen;
  // aPureSignLen is updated before the room check, so a caller whose buffer is too small still
  // learns the size to allocate.
  aPureSignLen = needed;
  // A null buffer is a size query and succeeds.
  if (!aPureSign) return 0;
  if (room < needed) return kNotSupported;
  std::memcpy(aPureSign, text.c_str(), static_cast<std::size_t>(needed));
  return 0;
}

int32_t TCryptoEngine::GetUIDByCertIdent(const char16_t*, char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::InstallCertsInMyStore(const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::RegisterOIDInfo(const std::u16string&, const std::u16string&) { return kNotSupported; }
int32_t TCryptoEngine::GetParamInfo(int32_t, int32_t&, void*, int32_t&) { return kNotSupported; }

int32_t TCryptoEngine::GetTokenID(std::string& sID) {
  // sID is cleared even though the result is kNotSupported.
  sID.clear();
  return kNotSupported;
}

int32_t TCryptoEngine::CopyParamInfo(std::u16string_view info, void* aParamInfo, int32_t& aInfoLength,
                                     int32_t tooSmallCode) {
  // The size is in char16_t units and includes the terminating zero.
  const auto needed = static_cast<int32_t>(info.size() + 1);
  const int32_t room = aInfoLength;
  // As in GetPureSign, the needed size is reported before any check. A null buffer only asks for
  // it, and a buffer that is too small gets the caller's tooSmallCode while its contents stay
  // unchanged.
  aInfoLength = needed;
  if (!aParamInfo) return 0;
  if (room < needed) return tooSmallCode;
  auto* out = static_cast<char16_t*>(aParamInfo);
  std::copy(info.begin(), info.end(), out);
  out[info.size()] = u'\0';
  return 0;
}

}  // namespace eng
