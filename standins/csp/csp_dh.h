// Key agreement in the stand-in provider, as the engine's key transfer uses it: key pairs of algorithm
// 0xAA24 (the key to transfer) and 0xAA25 (the exchange pairs), their parameters 103 and 106, KP_X, and
// an agreed key from the other side's public key. rsaenh has no such algorithms: the pairs are RSA
// exchange pairs and the agreed key is an RC4 key derived from the two public keys, the same on both
// sides, so that a private key wrapped by one side's agreed key unwraps with the other's.
#pragma once

#include "csp_entries.h"

namespace kitcsp {

inline constexpr ALG_ID kTransferKeyAlg = 0xAA24;
inline constexpr ALG_ID kExchangeKeyAlg = 0xAA25;
inline constexpr ALG_ID kAgreedKeyAlg = 0x661F;

bool OwnCall(Tag_CPGenKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv, ALG_ID Algid,
             DWORD dwFlags, HCRYPTKEY* phKey);
// The parts of CPGetKeyParam, CPSetKeyParam and CPImportKey that concern these keys; true when handled.
bool DhGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, BOOL& result, DWORD& code,
                   std::string& detail);
bool DhSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, BOOL& result, DWORD& code,
                   std::string& detail);
bool DhImportAgreedKey(HCRYPTPROV hProv, const BYTE* blob, DWORD size, HCRYPTKEY importer, HCRYPTKEY* phKey,
                       BOOL& result, DWORD& code, std::string& detail);

void AfterCall(Tag_CPDestroyKey, BOOL result, HCRYPTPROV hProv, HCRYPTKEY hKey);

}  // namespace kitcsp
