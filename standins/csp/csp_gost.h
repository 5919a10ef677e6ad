// GOST R 34.11-94 hashes (algorithm 0x801E, CryptoPro parameters, by libgcrypt) in the stand-in provider,
// and a model of hash 0x8028 over them.
// A hash object of this algorithm is an rsaenh SHA-256 object whose value is the GOST digest: so it can
// be signed and verified with the container's RSA key like any hash (both digests are 32 bytes).
#pragma once

#include "csp_entries.h"

namespace kitcsp {

inline constexpr ALG_ID kGostHashAlgId = 0x801E;
// The stand-in's model of hash 0x8028: GOST R 34.11-94 over a 32-byte start vector (hash parameter 1001)
// and the data, the value cut to the length hash parameter 1002 gives in bits (default 256).
inline constexpr ALG_ID kAvestHashAlgId = 0x8028;

bool OwnCall(Tag_CPCreateHash, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv, ALG_ID Algid,
             HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
bool OwnCall(Tag_CPHashData, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
bool OwnCall(Tag_CPGetHashParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
bool OwnCall(Tag_CPSetHashParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD dwFlags);
bool OwnCall(Tag_CPSignHash, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR sDescription, DWORD dwFlags, BYTE* pbSignature,
             DWORD* pdwSigLen);
bool OwnCall(Tag_CPVerifySignature, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
             LPCWSTR sDescription, DWORD dwFlags);
void AfterCall(Tag_CPDestroyHash, BOOL result, HCRYPTPROV hProv, HCRYPTHASH hHash);
void AfterCall(Tag_CPDuplicateHash, BOOL result, HCRYPTPROV hUID, HCRYPTHASH hHash, DWORD* pdwReserved,
               DWORD dwFlags, HCRYPTHASH* phHash);

}  // namespace kitcsp
