// Stand-in cryptographic service provider: every entry of the provider interface is passed on to Wine's
// (or Windows') RSA provider rsaenh.dll, loaded from the system folder, so that keys, hashes and
// signatures are real. Around each call it can write a call log, wait, or fail a chosen call with a
// chosen code, steered by environment variables read afresh at every call (see README.md).
// The provider table advapi32 hands to CPAcquireContext is passed on untouched: only its address is used.
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "csp_answer.h"
#include "csp_entries.h"
#include "csp_dh.h"
#include "csp_gost.h"
#include "csp_wrap.h"

namespace kitcsp {

std::string Env(const char* name) {
  char buffer[1024];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

HMODULE Rsaenh() {
  static HMODULE module = [] {
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    std::wstring file(path, n);
    file += L"\\rsaenh.dll";
    return LoadLibraryW(file.c_str());
  }();
  return module;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

namespace {

void Log(const char* entry, const std::string& detail, BOOL result, DWORD error) {
  const std::string file = Env("KIT_CSP_LOG");
  if (file.empty()) return;
  std::lock_guard<std::mutex> guard(Lock());
  if (FILE* f = std::fopen(file.c_str(), "ab")) {
    std::fprintf(f, "%s%s -> %s", entry, detail.c_str(), result ? "TRUE" : "FALSE");
    if (!result) std::fprintf(f, " 0x%08lX", static_cast<unsigned long>(error));
    std::fprintf(f, "\n");
    std::fclose(f);
  }
}

// "Entry:value[:value]" when the variable names this entry.
bool Steering(const char* variable, const char* entry, std::string& rest) {
  const std::string value = Env(variable);
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos || value.compare(0, colon, entry) != 0) return false;
  rest = value.substr(colon + 1);
  return true;
}

// KIT_CSP_FAIL=Entry:N:Code fails the Nth call of Entry counted since the variable took that value.
bool InjectedFailure(const char* entry, DWORD& code) {
  std::string rest;
  if (!Steering("KIT_CSP_FAIL", entry, rest)) return false;
  static std::string seen;
  static long count = 0;
  std::lock_guard<std::mutex> guard(Lock());
  const std::string setting = std::string(entry) + ":" + rest;
  if (setting != seen) {
    seen = setting;
    count = 0;
  }
  const long nth = std::strtol(rest.c_str(), nullptr, 10);
  const std::size_t colon = rest.find(':');
  code =
      colon == std::string::npos ? 0 : static_cast<DWORD>(std::strtoul(rest.c_str() + colon + 1, nullptr, 0));
  return ++count == nth;
}

void InjectedDelay(const char* entry) {
  std::string rest;
  if (Steering("KIT_CSP_DELAY", entry, rest))
    Sleep(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
}

std::string DetailOf(Tag_CPAcquireContext, HCRYPTPROV*, LPSTR container, DWORD flags, void*) {
  std::string d = " \"";
  d += container ? container : "";
  d += "\" flags=0x";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(flags));
  return d + hex;
}

// ---- Provider parameters the engine reads or writes that rsaenh does not know.
constexpr DWORD kKeyDeviceName = 111;  // the key device's name ("\\.\<reader>\<container>")
constexpr DWORD kCarrierTypes = 217;   // a record of two 32-bit values
constexpr DWORD kKeyTransferBlock = 107;
DWORD gCarrierTypes[2] = {0, 0};

std::string ParamDetail(DWORD param, const BYTE* data, DWORD size) {
  std::string d = " param=" + std::to_string(param);
  if (param == kCarrierTypes && data && size >= 8) {
    DWORD v[2];
    std::memcpy(v, data, sizeof v);
    d += " (" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ")";
  } else if (param == kKeyTransferBlock && data) {
    d += " size=" + std::to_string(size);
  }
  return d;
}

// CPGetProvParam: 111 from KIT_CSP_DEVICE, 217 when KIT_CSP_CARRIER_TYPES is set.
bool OwnCall(Tag_CPGetProvParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV, DWORD param,
             BYTE* data, DWORD* size, DWORD) {
  std::string value;
  if (param == kKeyDeviceName) {
    value = Env("KIT_CSP_DEVICE");
    if (value.empty()) return false;
    value.push_back('\0');
  } else if (param == kCarrierTypes && !Env("KIT_CSP_CARRIER_TYPES").empty()) {
    std::lock_guard<std::mutex> guard(Lock());
    value.assign(reinterpret_cast<const char*>(gCarrierTypes), sizeof gCarrierTypes);
  } else {
    return false;
  }
  detail = " param=" + std::to_string(param);
  return AnswerBytes(value.data(), value.size(), data, size, result, code);
}

// CPSetProvParam: 217 when KIT_CSP_CARRIER_TYPES is set; 107 is taken (a 20-byte block) and logged.
bool OwnCall(Tag_CPSetProvParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV, DWORD param,
             BYTE* data, DWORD) {
  if (param == kCarrierTypes && !Env("KIT_CSP_CARRIER_TYPES").empty()) {
    detail = ParamDetail(param, data, 8);
    if (data) {
      std::lock_guard<std::mutex> guard(Lock());
      std::memcpy(gCarrierTypes, data, sizeof gCarrierTypes);
    }
  } else if (param == kKeyTransferBlock) {
    detail = ParamDetail(param, data, 20);
  } else {
    return false;
  }
  result = data ? TRUE : FALSE;
  code = data ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  return true;
}

// ---- Key parameter 26: the certificate of a key, one file per container in KIT_CSP_CERT_DIR.
constexpr DWORD kKeyCertificate = 26;
constexpr DWORD kKeyParam67 = 67;
constexpr DWORD kKeyParams = 1001;
std::map<HCRYPTPROV, std::string> gContainers;  // context -> its container's name
std::map<HCRYPTKEY, HCRYPTPROV> gKeyOwners;     // key -> its context

std::string CertificateFile(HCRYPTKEY key) {
  const std::string dir = Env("KIT_CSP_CERT_DIR");
  std::lock_guard<std::mutex> guard(Lock());
  const auto owner = gKeyOwners.find(key);
  if (dir.empty() || owner == gKeyOwners.end()) return {};
  const auto container = gContainers.find(owner->second);
  if (container == gContainers.end() || container->second.empty()) return {};
  std::string name = container->second;
  for (char& c : name)
    if (c == '\\' || c == '/' || c == ':') c = '_';
  return dir + "\\" + name + ".cer";
}

// The length of a DER element from its header; 0 when it is not one.
DWORD DerLength(const BYTE* data) {
  if (!data || data[0] != 0x30) return 0;
  if (data[1] < 0x80) return 2u + data[1];
  const int n = data[1] & 0x7F;
  if (n < 1 || n > 3) return 0;
  DWORD length = 0;
  for (int i = 0; i < n; ++i) length = (length << 8) | data[2 + i];
  return 2u + static_cast<DWORD>(n) + length;
}

void AfterCall(Tag_CPAcquireContext, BOOL result, HCRYPTPROV* phProv, LPSTR container, DWORD flags, void*) {
  if (!result || !phProv || (flags & CRYPT_DELETEKEYSET)) return;
  std::lock_guard<std::mutex> guard(Lock());
  gContainers[*phProv] = container ? container : "";
}

// The container names rsaenh gives back carry "\\" again where the stand-in gave it "/".
void AfterCall(Tag_CPGetProvParam, BOOL result, HCRYPTPROV, DWORD param, BYTE* data, DWORD* size, DWORD) {
  if (!result || !data || !size || (param != PP_ENUMCONTAINERS && param != PP_CONTAINER && param != PP_UNIQUE_CONTAINER))
    return;
  for (DWORD i = 0; i < *size && data[i] != 0; ++i)
    if (data[i] == '/') data[i] = '\\';
}

void AfterCall(Tag_CPGetUserKey, BOOL result, HCRYPTPROV hProv, DWORD, HCRYPTKEY* phKey) {
  if (!result || !phKey) return;
  std::lock_guard<std::mutex> guard(Lock());
  gKeyOwners[*phKey] = hProv;
}

void AfterCall(Tag_CPGenKey, BOOL result, HCRYPTPROV hProv, ALG_ID, DWORD, HCRYPTKEY* phKey) {
  if (!result || !phKey) return;
  std::lock_guard<std::mutex> guard(Lock());
  gKeyOwners[*phKey] = hProv;
}

}  // namespace

void AfterCall(Tag_CPImportKey, BOOL result, HCRYPTPROV hProv, const BYTE*, DWORD, HCRYPTKEY, DWORD,
               HCRYPTKEY* phKey) {
  if (!result || !phKey) return;
  std::lock_guard<std::mutex> guard(Lock());
  gKeyOwners[*phKey] = hProv;
}

namespace {

// CPAcquireContext: rsaenh picks the algorithms it offers by the provider's name, and offers SHA-256 and AES
// only under its AES provider's name; every stand-in name therefore reaches it under that one.
struct TVTableProvStruc {
  DWORD Version;
  FARPROC FuncVerifyImage;
  FARPROC FuncReturnhWnd;
  DWORD dwProvType;
  BYTE* pbContextInfo;
  DWORD cbContextInfo;
  LPSTR pszProvName;
};

bool OwnCall(Tag_CPAcquireContext, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV* phProv,
             LPSTR pszContainer, DWORD dwFlags, void* pVTable) {
  auto* original = static_cast<TVTableProvStruc*>(pVTable);
  if (!original || original->Version < 3) return false;
  using TAcquire = BOOL(WINAPI*)(HCRYPTPROV*, LPSTR, DWORD, void*);
  auto acquire = RsaenhEntry<TAcquire>("CPAcquireContext");
  if (!acquire) return false;
  static char aesName[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";
  // One lasting copy per table of advapi32 (one per loaded provider), in case rsaenh keeps the pointer.
  static std::map<void*, TVTableProvStruc> tables;
  TVTableProvStruc* table = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock());
    table = &tables[pVTable];
    *table = *original;
    table->pszProvName = aesName;
    table->dwProvType = PROV_RSA_AES;
  }
  detail = DetailOf(Tag_CPAcquireContext{}, phProv, pszContainer, dwFlags, pVTable);
  // A verification context may carry a name (some providers keep such contexts apart by it); rsaenh
  // refuses names there, so the name only reaches the log.
  // A name may be a path (a disk key's folder, as other providers allow): rsaenh keeps containers as
  // registry keys, where "\\" would make nested keys, so it gets "/" in their place.
  std::string stored = pszContainer ? pszContainer : "";
  for (char& c : stored)
    if (c == '\\') c = '/';
  LPSTR container = (dwFlags & CRYPT_VERIFYCONTEXT) || !pszContainer ? nullptr : stored.data();
  result = acquire(phProv, container, dwFlags, table);
  code = result ? 0 : GetLastError();
  AfterCall(Tag_CPAcquireContext{}, result, phProv, pszContainer, dwFlags, pVTable);
  return true;
}

// CPGetKeyParam 26: the container's certificate file (none: SCARD_E_NO_SUCH_CERTIFICATE).
bool OwnCall(Tag_CPGetKeyParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV, HCRYPTKEY key,
             DWORD param, BYTE* data, DWORD* size, DWORD) {
  if (DhGetKeyParam(key, param, data, size, result, code, detail)) return true;
  if (param == kKeyParams) {
    // Key parameter 1001: the key's parameter set as zero-terminated text.
    std::string text = Env("KIT_CSP_KEY_PARAMS");
    if (text.empty()) text = "1.2.643.2.2.35.1";
    text.push_back('\0');
    detail = " param=1001";
    return AnswerBytes(text.data(), text.size(), data, size, result, code);
  }
  if (param != kKeyCertificate) return false;
  const std::string file = CertificateFile(key);
  if (file.empty()) return false;
  detail = " param=26";
  std::vector<BYTE> der;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    BYTE chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
      der.insert(der.end(), chunk, chunk + n);
    std::fclose(f);
  }
  if (der.empty()) return Answer(result, code, FALSE, static_cast<DWORD>(SCARD_E_NO_SUCH_CERTIFICATE));
  return AnswerBytes(der.data(), der.size(), data, size, result, code);
}

// CPSetKeyParam 26: the certificate (one DER element) becomes the container's certificate file.
bool OwnCall(Tag_CPSetKeyParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV, HCRYPTKEY key,
             DWORD param, BYTE* data, DWORD) {
  if (DhSetKeyParam(key, param, data, result, code, detail)) return true;
  if (param == kKeyParam67) {
    // Key parameter 67 of a freshly generated key: taken and logged.
    detail = " param=67";
    result = TRUE;
    code = 0;
    return true;
  }
  if (param != kKeyCertificate) return false;
  const std::string file = CertificateFile(key);
  if (file.empty()) return false;
  detail = " param=26";
  const DWORD length = DerLength(data);
  result = FALSE;
  code = static_cast<DWORD>(NTE_BAD_DATA);
  if (length == 0) return true;
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, length, f) == length;
    if (std::fclose(f) == 0 && written) {
      result = TRUE;
      code = 0;
    }
  }
  return true;
}

}  // namespace

}  // namespace kitcsp

using namespace kitcsp;

#define CSP_FORWARD(Name, Params, Args)                                                                      \
  extern "C" __declspec(dllexport) BOOL WINAPI Name Params {                                                 \
    using Fn = BOOL(WINAPI*) Params;                                                                         \
    static const Fn target = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Rsaenh(), #Name))); \
    InjectedDelay(#Name);                                                                                    \
    DWORD code = 0;                                                                                          \
    BOOL result = FALSE;                                                                                     \
    std::string own;                                                                                         \
    if (InjectedFailure(#Name, code)) {                                                                      \
      result = FALSE;                                                                                        \
    } else if (OwnCall(Tag_##Name{}, result, code, own, CSP_UNPAREN Args)) {                                 \
    } else if (!target) {                                                                                    \
      code = static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL);                                                      \
    } else {                                                                                                 \
      result = target Args;                                                                                  \
      code = result ? 0 : GetLastError();                                                                    \
      AfterCall(Tag_##Name{}, result, CSP_UNPAREN Args);                                                     \
    }                                                                                                        \
    Log(#Name, own.empty() ? DetailOf(Tag_##Name{}, CSP_UNPAREN Args) : own, result, code);                  \
    SetLastError(code);                                                                                      \
    return result;                                                                                           \
  }
#define CSP_UNPAREN(...) __VA_ARGS__
CSP_ENTRIES(CSP_FORWARD)
