// Stand-in of the M-Pro library: its token entry points, answering from token folders that a test lays
// out, and a log of every call. See README.md.
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "mpro_abi.h"
#include "platform.h"

namespace {

// Codes of the stand-in (the real library's codes are its own; callers only test for non-zero).
constexpr int32_t kErrorBadArgument = 1;
constexpr int32_t kErrorTokenNotFound = 0x1C0;
constexpr int32_t kErrorBufferTooSmall = 0x1C1;
constexpr int32_t kErrorNotInitialised = 0x1C2;

std::mutex gLock;
bool gInitialised = false;

void Log(const std::string& line) {
  std::u16string file;
  if (!plat::GetEnv(u"MPRO_STANDIN_LOG", file) || file.empty()) return;
  if (std::FILE* f = plat::OpenFile(file, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// The first line of a small text file, without its line end; false when the file cannot be read.
bool ReadLine(const std::u16string& file, std::string& line) {
  line.clear();
  std::FILE* f = plat::OpenFile(file, "rb");
  if (!f) return false;
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) line.append(chunk, n);
  std::fclose(f);
  line = line.substr(0, line.find_first_of("\r\n"));
  return true;
}

// The token folder whose "path" file holds exactly this path; empty when none.
std::u16string FindToken(const std::string& path) {
  std::u16string root;
  if (!plat::GetEnv(u"MPRO_STANDIN_TOKENS", root) || root.empty()) return {};
  root = plat::IncludeTrailingDelimiter(root);
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(root, entries)) return {};
  for (const plat::DirEntry& entry : entries) {
    if (!entry.isDirectory) continue;
    std::u16string folder = root + entry.name + plat::kPathDelimiter;
    std::string tokenPath;
    if (ReadLine(folder + u"path", tokenPath) && tokenPath == path) return folder;
  }
  return {};
}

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
  if (!path || !length) return kErrorBadArgument;
  const char16_t* infoFile = InfoFileName(kind);
  if (!infoFile) return kErrorBadArgument;
  std::u16string folder = FindToken(path);
  if (folder.empty()) return kErrorTokenNotFound;
  std::string error;
  if (ReadLine(folder + u"error", error)) return static_cast<int32_t>(std::stol(error, nullptr, 0));
  std::string value;
  if (!ReadLine(folder + infoFile, value)) return kErrorTokenNotFound;
  const auto size = static_cast<int32_t>(value.size());
  if (!buffer) {
    *length = size;
    return 0;
  }
  // The caller's buffer holds *length characters and the terminating zero.
  if (*length < size) return kErrorBufferTooSmall;
  std::memcpy(buffer, value.data(), value.size());
  buffer[size] = '\0';
  *length = size;
  return 0;
}

}  // namespace

KIT_EXPORT void KIT_STDCALL ClearLastTokenError() {
  try {
    Log("ClearLastTokenError");
  } catch (...) {
  }
}

KIT_EXPORT int32_t KIT_STDCALL SetInputCodePage(int32_t codePage) {
  try {
    Log("SetInputCodePage " + std::to_string(codePage));
    return 0;
  } catch (...) {
    return kErrorBadArgument;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SetOutputCodePage(int32_t codePage) {
  try {
    Log("SetOutputCodePage " + std::to_string(codePage));
    return 0;
  } catch (...) {
    return kErrorBadArgument;
  }
}

KIT_EXPORT void KIT_STDCALL ClearBuffer() {
  try {
    Log("ClearBuffer");
  } catch (...) {
  }
}

KIT_EXPORT int32_t KIT_STDCALL PKCS7Init(const char* psePath, int32_t reserved) {
  try {
    std::lock_guard<std::mutex> hold(gLock);
    gInitialised = true;
    Log(std::string("PKCS7Init ") + (psePath ? psePath : "nil") + " " + std::to_string(reserved));
    return 0;
  } catch (...) {
    return kErrorBadArgument;
  }
}

KIT_EXPORT int32_t KIT_STDCALL PKCS7Final() {
  try {
    std::lock_guard<std::mutex> hold(gLock);
    Log("PKCS7Final");
    if (!gInitialised) return kErrorNotInitialised;
    gInitialised = false;
    return 0;
  } catch (...) {
    return kErrorBadArgument;
  }
}

#if !defined(STANDIN_OMIT_GetTokenInfo)
KIT_EXPORT int32_t KIT_STDCALL GetTokenInfo(const char* path, int32_t kind, char* buffer, int32_t* length) {
  try {
    const int32_t code = TokenInfo(path, kind, buffer, length);
    Log(std::string("GetTokenInfo ") + (path ? path : "nil") + " " + std::to_string(kind) +
        (buffer ? " buffer" : " length") + " -> " + std::to_string(code));
    return code;
  } catch (...) {
    return kErrorBadArgument;
  }
}
static_assert(std::is_same_v<decltype(&GetTokenInfo), mpro::TGetTokenInfo>);
#endif

// Token presence is not modelled: nothing binds these for more than their presence.
KIT_EXPORT int32_t KIT_STDCALL eTokenInserted() { return 0; }
KIT_EXPORT int32_t KIT_STDCALL ruTokenInserted() { return 0; }
KIT_EXPORT int32_t KIT_STDCALL PKCS11TokenInserted() { return 0; }
KIT_EXPORT int32_t KIT_STDCALL iKeyInserted() { return 0; }

static_assert(std::is_same_v<decltype(&ClearLastTokenError), mpro::TClearLastTokenError>);
static_assert(std::is_same_v<decltype(&SetInputCodePage), mpro::TSetInputCodePage>);
static_assert(std::is_same_v<decltype(&SetOutputCodePage), mpro::TSetOutputCodePage>);
static_assert(std::is_same_v<decltype(&ClearBuffer), mpro::TClearBuffer>);
static_assert(std::is_same_v<decltype(&PKCS7Init), mpro::TPKCS7Init>);
static_assert(std::is_same_v<decltype(&PKCS7Final), mpro::TPKCS7Final>);
static_assert(std::is_same_v<decltype(&eTokenInserted), mpro::TTokenInserted>);
