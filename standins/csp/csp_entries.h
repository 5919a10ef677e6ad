// The stand-in provider's entries and the hooks each entry may have: its own handling of a call
// (OwnCall), what it notes after rsaenh answered (AfterCall) and the detail of its log line (DetailOf).
// An entry's hooks are overloads on its tag type; the templates below are the defaults.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <mutex>
#include <string>

namespace kitcsp {

// The provider interface: X(Name, Params, Args).
// clang-format off
#define CSP_ENTRIES(X) \
  X(CPAcquireContext, (HCRYPTPROV* phProv, LPSTR pszContainer, DWORD dwFlags, void* pVTable), (phProv, pszContainer, dwFlags, pVTable)) \
  X(CPReleaseContext, (HCRYPTPROV hProv, DWORD dwFlags), (hProv, dwFlags)) \
  X(CPGenKey, (HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey), (hProv, Algid, dwFlags, phKey)) \
  X(CPDeriveKey, (HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey), (hProv, Algid, hBaseData, dwFlags, phKey)) \
  X(CPDestroyKey, (HCRYPTPROV hProv, HCRYPTKEY hKey), (hProv, hKey)) \
  X(CPSetKeyParam, (HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD dwFlags), (hProv, hKey, dwParam, pbData, dwFlags)) \
  X(CPGetKeyParam, (HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags), (hProv, hKey, dwParam, pbData, pdwDataLen, dwFlags)) \
  X(CPSetProvParam, (HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD dwFlags), (hProv, dwParam, pbData, dwFlags)) \
  X(CPGetProvParam, (HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags), (hProv, dwParam, pbData, pdwDataLen, dwFlags)) \
  X(CPGenRandom, (HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer), (hProv, dwLen, pbBuffer)) \
  X(CPGetUserKey, (HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey), (hProv, dwKeySpec, phUserKey)) \
  X(CPExportKey, (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen), (hProv, hKey, hPubKey, dwBlobType, dwFlags, pbData, pdwDataLen)) \
  X(CPImportKey, (HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey), (hProv, pbData, dwDataLen, hPubKey, dwFlags, phKey)) \
  X(CPEncrypt, (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen, DWORD dwBufLen), (hProv, hKey, hHash, Final, dwFlags, pbData, pdwDataLen, dwBufLen)) \
  X(CPDecrypt, (HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen), (hProv, hKey, hHash, Final, dwFlags, pbData, pdwDataLen)) \
  X(CPCreateHash, (HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash), (hProv, Algid, hKey, dwFlags, phHash)) \
  X(CPHashData, (HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags), (hProv, hHash, pbData, dwDataLen, dwFlags)) \
  X(CPHashSessionKey, (HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags), (hProv, hHash, hKey, dwFlags)) \
  X(CPSignHash, (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR sDescription, DWORD dwFlags, BYTE* pbSignature, DWORD* pdwSigLen), (hProv, hHash, dwKeySpec, sDescription, dwFlags, pbSignature, pdwSigLen)) \
  X(CPDestroyHash, (HCRYPTPROV hProv, HCRYPTHASH hHash), (hProv, hHash)) \
  X(CPVerifySignature, (HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey, LPCWSTR sDescription, DWORD dwFlags), (hProv, hHash, pbSignature, dwSigLen, hPubKey, sDescription, dwFlags)) \
  X(CPSetHashParam, (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD dwFlags), (hProv, hHash, dwParam, pbData, dwFlags)) \
  X(CPGetHashParam, (HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags), (hProv, hHash, dwParam, pbData, pdwDataLen, dwFlags)) \
  X(CPDuplicateHash, (HCRYPTPROV hUID, HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash), (hUID, hHash, pdwReserved, dwFlags, phHash)) \
  X(CPDuplicateKey, (HCRYPTPROV hUID, HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey), (hUID, hKey, pdwReserved, dwFlags, phKey))
// clang-format on

// One tag type per entry, so that an entry's own handling is chosen by its name, never by its signature
// (several entries share one, and some signatures coincide on 32-bit Windows only).
#define CSP_TAG(Name, Params, Args) \
  struct Tag_##Name {};
CSP_ENTRIES(CSP_TAG)
#undef CSP_TAG

// The pointer type of each entry (Fn_CPEncrypt, ...), for the calls the stand-in makes into rsaenh itself:
// one list, so that no hand-written type can disagree with an entry's arguments (with the standard
// calling convention a wrong argument count unbalances the stack on 32-bit Windows).
#define CSP_FN(Name, Params, Args) using Fn_##Name = BOOL(WINAPI*) Params;
CSP_ENTRIES(CSP_FN)
#undef CSP_FN

// The defaults: no detail in the log, no own handling, nothing to note after rsaenh's answer.
template <class Tag, class... A>
std::string DetailOf(Tag, A...) {
  return {};
}
template <class Tag, class... A>
bool OwnCall(Tag, BOOL&, DWORD&, std::string&, A...) {
  return false;
}
template <class Tag, class... A>
void AfterCall(Tag, BOOL, A...) {}

// The system's RSA provider, loaded from the system folder.
HMODULE Rsaenh();
template <class Fn>
Fn RsaenhEntry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Rsaenh(), name)));
}
// An environment variable of the process; empty when unset.
std::string Env(const char* name);
// Guards the stand-in's own state.
std::mutex& Lock();

}  // namespace kitcsp
