// Stand-in of the M-Pro library: the set-up and token entry points, answering from token folders that a
// test lays out. The cryptography is in the other sources of this folder. See README.md.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "mpro_abi.h"
#include "platform.h"
#include "standin_core.h"

namespace {

std::mutex gLock;
int gInitCount = 0;                  // PKCS7Init calls not yet ended by PKCS7Final
std::set<std::u16string> gLoggedIn;  // token folders whose PIN was given

const char16_t* InfoFileName(int32_t kind) {
  switch (kind) {
    case mpro::kTokenDeviceName:
      return u"device";
    case mpro::kTokenSerialNumber:
      return u"serial";
    case mpro::kTokenSlotName:
      return u"reader";
    default:
      return nullptr;
  }
}

[[maybe_unused]] int32_t TokenInfo(const char* path, int32_t kind, char* buffer, int32_t* length) {
  if (!path || !length) return mps::kErrBadArgument;
  const char16_t* infoFile = InfoFileName(kind);
  if (!infoFile) return mps::kErrBadArgument;
  // The token a path addresses: a key path on a token reads that token's information too.
  mps::TokenPath token;
  if (!mps::FindTokenFor(path, token)) return mps::kErrTokenNotFound;
  const std::u16string& folder = token.folder;
  std::string error;
  if (mps::ReadLine(folder + u"error", error)) return static_cast<int32_t>(std::stol(error, nullptr, 0));
  std::string value;
  if (!mps::ReadLine(folder + infoFile, value)) return mps::kErrTokenNotFound;
  const auto size = static_cast<int32_t>(value.size());
  if (!buffer) {
    *length = size;
    return 0;
  }
  // The caller's buffer holds *length characters and the terminating zero.
  if (*length < size) return mps::kErrTokenBufferTooSmall;
  std::memcpy(buffer, value.data(), value.size());
  buffer[size] = '\0';
  *length = size;
  return 0;
}

}  // namespace

namespace mps {

// The PIN state of the token a path addresses: true when the path is on a token whose PIN was not given.
bool TokenPinPending(const std::string& path, TokenPath& token) {
  if (!FindTokenFor(path, token)) return false;
  std::lock_guard<std::mutex> hold(gLock);
  return gLoggedIn.count(token.folder) == 0;
}

void MarkTokenLoggedIn(const std::u16string& folder) {
  std::lock_guard<std::mutex> hold(gLock);
  gLoggedIn.insert(folder);
}

}  // namespace mps

KIT_EXPORT void KIT_STDCALL ClearLastTokenError() {
  mps::RunVoid("ClearLastTokenError", "", [] { mps::SetLastTokenError(0); });
}

KIT_EXPORT int32_t KIT_STDCALL SetInputCodePage(int32_t CodePage) {
  return mps::RunCode("SetInputCodePage", mps::Num(CodePage), [] { return 0; });
}

KIT_EXPORT int32_t KIT_STDCALL SetOutputCodePage(int32_t CodePage) {
  return mps::RunCode("SetOutputCodePage", mps::Num(CodePage), [] { return 0; });
}

KIT_EXPORT void KIT_STDCALL ClearBuffer() {
  mps::RunVoid("ClearBuffer", "", [] {});
}

KIT_EXPORT int32_t KIT_STDCALL PKCS7Init(const char* PsePath, int32_t Reserved) {
  return mps::RunCode("PKCS7Init", mps::Str(PsePath) + " " + mps::Num(Reserved), [] {
    std::lock_guard<std::mutex> hold(gLock);
    ++gInitCount;
    return 0;
  });
}

KIT_EXPORT int32_t KIT_STDCALL PKCS7Final() {
  return mps::RunCode("PKCS7Final", "", [] {
    std::lock_guard<std::mutex> hold(gLock);
    if (gInitCount == 0) return static_cast<int32_t>(mps::kErrNotInitialised);
    --gInitCount;
    return 0;
  });
}

#if !defined(STANDIN_OMIT_GetTokenInfo)
KIT_EXPORT int32_t KIT_STDCALL GetTokenInfo(const char* Path, int32_t Kind, char* Buffer, int32_t* Length) {
  return mps::RunCode("GetTokenInfo",
                      mps::Str(Path) + " " + mps::Num(Kind) + (Buffer ? " buffer" : " length"),
                      [&] { return TokenInfo(Path, Kind, Buffer, Length); });
}
static_assert(std::is_same_v<decltype(&GetTokenInfo), mpro::TGetTokenInfo>);
#endif

KIT_EXPORT int32_t KIT_STDCALL TokenPinRequired(const char* Path) {
  return mps::RunBool("TokenPinRequired", mps::Str(Path), [&](bool& yes) {
    mps::TokenPath token;
    yes = Path && mps::TokenPinPending(Path, token);
    return 0;
  });
}

#if defined(STANDIN_WITH_OPTIONAL)
KIT_EXPORT int32_t KIT_STDCALL LogoutToken(const char* Path) {
  return mps::RunBool("LogoutToken", mps::Str(Path), [&](bool& yes) {
    mps::TokenPath token;
    if (!Path || !mps::FindTokenFor(Path, token)) {
      mps::SetLastTokenError(mps::kErrTokenNotFound);
      return 0;  // the answer 0 says it; the code is the token error
    }
    std::lock_guard<std::mutex> hold(gLock);
    gLoggedIn.erase(token.folder);
    yes = true;
    return 0;
  });
}

KIT_EXPORT int32_t KIT_STDCALL GetLastTokenError() {
  return mps::RunCode("GetLastTokenError", "", [] { return mps::LastTokenError(); });
}
static_assert(std::is_same_v<decltype(&LogoutToken), mpro::TLogoutToken>);
static_assert(std::is_same_v<decltype(&GetLastTokenError), mpro::TGetLastTokenError>);
#endif

// A token counts as present when a token folder of its kind exists under the token root.
namespace {
int32_t TokenOfKindPresent(const char* name, const char* kind) {
  return mps::RunBool(name, "", [&](bool& yes) {
    yes = mps::AnyTokenOfKind(kind);
    return 0;
  });
}
}  // namespace

KIT_EXPORT int32_t KIT_STDCALL eTokenInserted() { return TokenOfKindPresent("eTokenInserted", "ETOKEN"); }
KIT_EXPORT int32_t KIT_STDCALL ruTokenInserted() { return TokenOfKindPresent("ruTokenInserted", "RUTOKEN"); }
KIT_EXPORT int32_t KIT_STDCALL PKCS11TokenInserted() {
  return TokenOfKindPresent("PKCS11TokenInserted", "PKCS11");
}
KIT_EXPORT int32_t KIT_STDCALL iKeyInserted() { return TokenOfKindPresent("iKeyInserted", "IKEY"); }

static_assert(std::is_same_v<decltype(&ClearLastTokenError), mpro::TClearLastTokenError>);
static_assert(std::is_same_v<decltype(&SetInputCodePage), mpro::TSetInputCodePage>);
static_assert(std::is_same_v<decltype(&SetOutputCodePage), mpro::TSetOutputCodePage>);
static_assert(std::is_same_v<decltype(&ClearBuffer), mpro::TClearBuffer>);
static_assert(std::is_same_v<decltype(&PKCS7Init), mpro::TPKCS7Init>);
static_assert(std::is_same_v<decltype(&PKCS7Final), mpro::TPKCS7Final>);
static_assert(std::is_same_v<decltype(&TokenPinRequired), mpro::TTokenPinRequired>);
static_assert(std::is_same_v<decltype(&eTokenInserted), mpro::TTokenInserted>);
static_assert(std::is_same_v<decltype(&ruTokenInserted), mpro::TruTokenInserted>);
static_assert(std::is_same_v<decltype(&PKCS11TokenInserted), mpro::TPKCS11TokenInserted>);
static_assert(std::is_same_v<decltype(&iKeyInserted), mpro::TiKeyInserted>);
