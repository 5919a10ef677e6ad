// Private keys wrapped by an RC4 session key (PRIVATEKEYBLOB) and session keys wrapped by an RC4 password
// key (SYMMETRICWRAPKEYBLOB, blob type 11) in the stand-in provider, with an integrity check, so that a
// wrong password is a refused import rather than a garbled key. rsaenh itself exports such keys only
// in the clear; the stand-in wraps and unwraps around it (format in README.md).
#pragma once

#include "csp_entries.h"

namespace kitcsp {

bool OwnCall(Tag_CPExportKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
             DWORD* pdwDataLen);
bool OwnCall(Tag_CPImportKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey);
// Notes the key's context (the key-certificate support needs it); defined beside the entries.
void AfterCall(Tag_CPImportKey, BOOL result, HCRYPTPROV hProv, const BYTE*, DWORD, HCRYPTKEY, DWORD,
               HCRYPTKEY* phKey);

}  // namespace kitcsp
