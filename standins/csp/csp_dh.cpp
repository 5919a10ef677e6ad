// Key agreement of the stand-in provider over rsaenh's RSA keys.
#include "csp_answer.h"
#include "csp_dh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace kitcsp {

namespace {

constexpr DWORD kParam103 = 103, kParam106 = 106, kParamX = 14;

// Only parameters a caller has set appear in Params; one never set reads as DefaultParam.
struct TDhKey {
  std::map<DWORD, std::vector<BYTE>> Params;  // 103 and 106
};

// Function-local statics are built on first use; every access in this file happens under Lock().
std::map<HCRYPTKEY, TDhKey>& DhKeys() {
  static std::map<HCRYPTKEY, TDhKey> keys;
  return keys;
}
// Handles made by DhImportAgreedKey: only these take the KP_ALGID check in DhSetKeyParam.
std::set<HCRYPTKEY>& AgreedKeys() {
  static std::set<HCRYPTKEY> keys;
  return keys;
}

// The value is the text with its terminating zero, strlen + 1 bytes.
std::vector<BYTE> DefaultParam(DWORD param) {
  const char* text = param == kParam103 ? "1.2.643.2.2.36.0" : "1.2.643.2.2.30.1";
  return std::vector<BYTE>(text, text + std::strlen(text) + 1);
}

// Export follows the size protocol: first the size, then the bytes. Any failure gives an empty
// blob, and the resize keeps only the length the second call reports.
std::vector<BYTE> PublicBlob(HCRYPTPROV hProv, HCRYPTKEY key) {
  using TExport = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*);
  auto exportKey = RsaenhEntry<TExport>("CPExportKey");
  DWORD size = 0;
  if (!exportKey || !exportKey(hProv, key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) return {};
  std::vector<BYTE> blob(size);
  if (!exportKey(hProv, key, 0, PUBLICKEYBLOB, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

}  // namespace

bool OwnCall(Tag_CPGenKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv, ALG_ID Algid,
             DWORD dwFlags, HCRYPTKEY* phKey) {
  // Returning false leaves every other algorithm to rsaenh unchanged.
  if (Algid != kTransferKeyAlg && Algid != kExchangeKeyAlg) return false;
  char text[32];
  std::snprintf(text, sizeof text, " alg=0x%X", static_cast<unsigned>(Algid));
  detail = text;
  using TGen = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);
  auto gen = RsaenhEntry<TGen>("CPGenKey");
  // The transfer key becomes an exchange pair of the usual length; the exchange pairs are short-lived.
  const DWORD flags = (Algid == kTransferKeyAlg ? (1024u << 16) : (512u << 16)) | CRYPT_EXPORTABLE;
  if (!gen || !phKey || !gen(hProv, AT_KEYEXCHANGE, flags, phKey))
    return Answer(result, code, FALSE, GetLastError());
  (void)dwFlags;
  if (Algid == kExchangeKeyAlg) {
    std::lock_guard<std::mutex> guard(Lock());
    // Only exchange pairs are recorded; to this file the transfer key is a plain RSA pair.
    DhKeys()[*phKey] = TDhKey{};
  }
  return Answer(result, code, TRUE, 0);
}

bool DhGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, BOOL& result, DWORD& code,
                   std::string& detail) {
  if (param != kParam103 && param != kParam106) return false;
  std::vector<BYTE> value;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = DhKeys().find(key);
    // A key this file never made is left to rsaenh.
    if (it == DhKeys().end()) return false;
    auto p = it->second.Params.find(param);
    // The value is copied out under the lock, so AnswerBytes can write the caller's buffer without
    // holding it.
    value = p != it->second.Params.end() ? p->second : DefaultParam(param);
  }
  // The log shows the text up to its first zero byte.
  detail = " param=" + std::to_string(param) + " \"" +
           std::string(value.begin(), std::find(value.begin(), value.end(), 0)) + "\"";
  return AnswerBytes(value.data(), value.size(), data, size, result, code);
}

bool DhSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, BOOL& result, DWORD& code,
                   std::string& detail) {
  std::lock_guard<std::mutex> guard(Lock());
  const bool exchange = DhKeys().count(key) > 0;
  if (exchange && (param == kParam103 || param == kParam106)) {
    if (!data) return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_DATA));
    const BYTE* end = data;
    while (*end && end - data < 256) ++end;
    // The stored value keeps the terminating byte, so a later get returns the text just as it was
    // set.
    DhKeys()[key].Params[param] = std::vector<BYTE>(data, end + 1);
    detail = " param=" + std::to_string(param) + " \"" + std::string(data, end) + "\"";
    return Answer(result, code, TRUE, 0);
  }
  // KP_X is accepted and logged on exchange pairs, but nothing is kept.
  if (exchange && param == kParamX) {
    detail = " param=14";
    return Answer(result, code, TRUE, 0);
  }
  // An agreed key accepts only kAgreedKeyAlg as its algorithm; any other value, or null data read
  // as 0, fails with NTE_BAD_ALGID.
  if (AgreedKeys().count(key) > 0 && param == KP_ALGID) {
    ALG_ID alg = 0;
    if (data) std::memcpy(&alg, data, sizeof alg);
    char text[32];
    std::snprintf(text, sizeof text, " param=7 alg=0x%X", static_cast<unsigned>(alg));
    detail = text;
    return Answer(result, code, alg == kAgreedKeyAlg, static_cast<DWORD>(NTE_BAD_ALGID));
  }
  return false;
}

bool DhImportAgreedKey(HCRYPTPROV hProv, const BYTE* blob, DWORD size, HCRYPTKEY importer, HCRYPTKEY* phKey,
                       BOOL& result, DWORD& code, std::string& detail) {
  {
    std::lock_guard<std::mutex> guard(Lock());
    // Without an exchange pair as the importer this is an ordinary import, left to rsaenh.
    if (!importer || DhKeys().count(importer) == 0) return false;
  }
  // blob[0] is the BLOBHEADER's type byte; only a public key blob from the other side is handled
  // here.
  if (!blob || size < sizeof(BLOBHEADER) || blob[0] != PUBLICKEYBLOB || !phKey) return false;
  detail = " agreed key";
  // The same secret on both sides: SHA-1 over the two public keys, the smaller one first.
  std::vector<BYTE> own = PublicBlob(hProv, importer), other(blob, blob + size);
  if (own.empty()) return Answer(result, code, FALSE, GetLastError());
  // Sorting makes both sides hash the same input. Side A has own=A, other=B and side B has own=B,
  // other=A; after the swap each hashes the smaller blob and then the larger.
  if (other < own) std::swap(own, other);
  using TCreate = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
  using THashData = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD);
  using TDerive = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*);
  using TDestroy = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTHASH);
  auto create = RsaenhEntry<TCreate>("CPCreateHash");
  auto hashData = RsaenhEntry<THashData>("CPHashData");
  auto derive = RsaenhEntry<TDerive>("CPDeriveKey");
  auto destroy = RsaenhEntry<TDestroy>("CPDestroyHash");
  HCRYPTHASH hash = 0;
  if (!create || !hashData || !derive || !destroy || !create(hProv, CALG_SHA1, 0, 0, &hash))
    return Answer(result, code, FALSE, GetLastError());
  const BOOL ok = hashData(hProv, hash, own.data(), static_cast<DWORD>(own.size()), 0) &&
                  hashData(hProv, hash, other.data(), static_cast<DWORD>(other.size()), 0) &&
                  derive(hProv, CALG_RC4, hash, CRYPT_EXPORTABLE, phKey);
  // The error is taken before destroy runs, since destroying the hash may change the last error.
  const DWORD error = ok ? 0 : GetLastError();
  destroy(hProv, hash);
  if (ok) {
    std::lock_guard<std::mutex> guard(Lock());
    // The handle is recorded so that the following KP_ALGID set is accepted.
    AgreedKeys().insert(*phKey);
  }
  return Answer(result, code, ok, error);
}

void AfterCall(Tag_CPDestroyKey, BOOL, HCRYPTPROV, HCRYPTKEY hKey) {
  // rsaenh hands out a destroyed key's handle again: the handle must not stay marked.
  std::lock_guard<std::mutex> guard(Lock());
  // This runs after rsaenh destroyed the key, so a reused handle starts with no parameters and no
  // agreed mark.
  DhKeys().erase(hKey);
  AgreedKeys().erase(hKey);
}

}  // namespace kitcsp
