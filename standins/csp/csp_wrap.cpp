// RC4 wrapping of exported keys with an integrity check (SHA-1 of the clear payload, encrypted with it).
#include "csp_answer.h"
#include "csp_wrap.h"

#include "csp_dh.h"

#include <gcrypt.h>

#include <cstring>
#include <vector>

namespace kitcsp {

namespace {

// The blob type sits in the first byte of the BLOBHEADER. A wrapped blob carries the type the
// caller asked for, while rsaenh is only ever handed PRIVATEKEYBLOB or PLAINTEXTKEYBLOB.
constexpr BYTE kPrivateKeyBlob = PRIVATEKEYBLOB;      // 7
constexpr BYTE kSymmetricWrapKeyBlob = 11;            // SYMMETRICWRAPKEYBLOB
constexpr BYTE kPlainTextKeyBlob = PLAINTEXTKEYBLOB;  // 8
// The header stays in the clear, and everything after it is run through RC4.
constexpr DWORD kHeader = sizeof(BLOBHEADER);         // 8
// The SHA-1 digest of the clear payload is appended right after the clear blob and encrypted along
// with it.
constexpr DWORD kCheck = 20;                          // SHA-1

// The writes go through a volatile pointer so the compiler cannot drop them as dead stores before
// clear() empties the vector.
void Wipe(std::vector<BYTE>& bytes) {
  volatile BYTE* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// This asks rsaenh for the key's KP_ALGID. A zero handle, a missing entry, a failed query or a
// non-RC4 key all give false, and the callers then leave the whole call to rsaenh.
bool IsRc4(HCRYPTPROV hProv, HCRYPTKEY key) {
  ALG_ID alg = 0;
  DWORD size = sizeof alg;
  auto get = RsaenhEntry<Fn_CPGetKeyParam>("CPGetKeyParam");
  return key && get && get(hProv, key, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0) && alg == CALG_RC4;
}

// RC4 over the bytes in place with a copy of the wrapping key (so the key's own state stays as it was).
bool Rc4(HCRYPTPROV hProv, HCRYPTKEY key, BYTE* data, DWORD size, bool encrypt) {
  HCRYPTKEY copy = 0;
  auto duplicate = RsaenhEntry<Fn_CPDuplicateKey>("CPDuplicateKey");
  auto destroy = RsaenhEntry<Fn_CPDestroyKey>("CPDestroyKey");
  auto encryptFn = RsaenhEntry<Fn_CPEncrypt>("CPEncrypt");
  auto decryptFn = RsaenhEntry<Fn_CPDecrypt>("CPDecrypt");
  // Every entry must resolve and the duplicate must succeed before any bytes are touched. On
  // failure the data is left as it was.
  if (!duplicate || !destroy || !(encrypt ? !!encryptFn : !!decryptFn) ||
      !duplicate(hProv, key, nullptr, 0, &copy))
    return false;
  DWORD length = size;
  // Final is TRUE and there is no hash. RC4 keeps the length, so any length other than size counts
  // as a failure; the copy is destroyed either way.
  const BOOL ok = encrypt ? encryptFn(hProv, copy, 0, TRUE, 0, data, &length, size)
                          : decryptFn(hProv, copy, 0, TRUE, 0, data, &length);
  destroy(hProv, copy);
  return ok && length == size;
}

// This is a one-shot SHA-1 through libgcrypt, which writes kCheck (20) bytes to out.
void Check(const BYTE* payload, DWORD size, BYTE* out) {
  gcry_md_hash_buffer(GCRY_MD_SHA1, out, payload, size);
}

}  // namespace

// This handles PRIVATEKEYBLOB and type-11 exports under an RC4 wrapping key. It exports the key in
// the clear from rsaenh, appends the digest and encrypts everything past the header with a copy of
// hPubKey.
bool OwnCall(Tag_CPExportKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
             DWORD* pdwDataLen) {
  if ((dwBlobType != kPrivateKeyBlob && dwBlobType != kSymmetricWrapKeyBlob) || !IsRc4(hProv, hPubKey))
    return false;
  detail = dwBlobType == kPrivateKeyBlob ? " PRIVATEKEYBLOB wrapped" : " SYMMETRICWRAPKEYBLOB";
  auto exportKey = RsaenhEntry<Fn_CPExportKey>("CPExportKey");
  // A type-11 blob is asked of rsaenh as PLAINTEXTKEYBLOB, which rsaenh can produce without a
  // wrapping key.
  const DWORD clearType = dwBlobType == kPrivateKeyBlob ? kPrivateKeyBlob : kPlainTextKeyBlob;
  DWORD clearSize = 0;
  // The null-buffer call with wrapping key 0 learns the clear blob's size.
  if (!exportKey || !exportKey(hProv, hKey, 0, clearType, dwFlags, nullptr, &clearSize))
    return Answer(result, code, FALSE, GetLastError());
  if (!pdwDataLen) return Answer(result, code, FALSE, ERROR_INVALID_PARAMETER);
  // For example, a clear blob of 100 bytes makes total 120.
  const DWORD total = clearSize + kCheck;
  const DWORD room = *pdwDataLen;
  *pdwDataLen = total;
  // A size query reports total and succeeds without exporting the key material.
  if (!pbData) return Answer(result, code, TRUE, 0);
  // The caller still learns the needed size, because *pdwDataLen already holds total.
  if (room < total) return Answer(result, code, FALSE, ERROR_MORE_DATA);
  std::vector<BYTE> clear(total);
  // The second export must give the same size as the first. Otherwise the digest offset would be
  // wrong, so the call fails.
  if (!exportKey(hProv, hKey, 0, clearType, dwFlags, clear.data(), &clearSize) ||
      clearSize + kCheck != total) {
    Wipe(clear);
    return Answer(result, code, FALSE, GetLastError());
  }
  Check(clear.data() + kHeader, clearSize - kHeader, clear.data() + clearSize);
  // The requested type goes back into the header, so a type-11 request leaves with 11 even though
  // rsaenh wrote PLAINTEXTKEYBLOB.
  clear[0] = static_cast<BYTE>(dwBlobType);
  const bool ok = Rc4(hProv, hPubKey, clear.data() + kHeader, total - kHeader, true);
  // The caller's buffer is written only when encryption succeeded.
  if (ok) std::memcpy(pbData, clear.data(), total);
  Wipe(clear);
  return ok ? Answer(result, code, TRUE, 0) : Answer(result, code, FALSE, static_cast<DWORD>(NTE_FAIL));
}

bool OwnCall(Tag_CPImportKey, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv,
             const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey) {
  // Agreed-key imports are tried first, and anything else falls through to the wrapped-blob path.
  if (DhImportAgreedKey(hProv, pbData, dwDataLen, hPubKey, phKey, result, code, detail)) return true;
  if (!pbData || dwDataLen < kHeader ||
      (pbData[0] != kPrivateKeyBlob && pbData[0] != kSymmetricWrapKeyBlob) || !IsRc4(hProv, hPubKey))
    return false;
  const BYTE type = pbData[0];
  detail = type == kPrivateKeyBlob ? " PRIVATEKEYBLOB wrapped" : " SYMMETRICWRAPKEYBLOB";
  // The shortest accepted blob is header, digest and one payload byte: 8 + 20 + 1 = 29 bytes.
  if (dwDataLen < kHeader + kCheck + 1) return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_DATA));
  std::vector<BYTE> clear(pbData, pbData + dwDataLen);
  BYTE check[kCheck];
  const DWORD clearSize = dwDataLen - kCheck;
  // This decrypts payload and digest together on a private copy, so pbData is never changed.
  bool ok = Rc4(hProv, hPubKey, clear.data() + kHeader, dwDataLen - kHeader, false);
  if (ok) {
    Check(clear.data() + kHeader, clearSize - kHeader, check);
    // A wrong password gives a different keystream, so the digest does not match and the import is
    // refused with NTE_BAD_DATA instead of yielding a garbled key.
    ok = std::memcmp(check, clear.data() + clearSize, kCheck) == 0;
  }
  if (!ok) {
    Wipe(clear);
    return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_DATA));
  }
  // The type byte rsaenh understands is restored before the clear import.
  clear[0] = type == kPrivateKeyBlob ? kPrivateKeyBlob : kPlainTextKeyBlob;
  auto importKey = RsaenhEntry<Fn_CPImportKey>("CPImportKey");
  result = importKey && importKey(hProv, clear.data(), clearSize, 0, dwFlags, phKey);
  code = result ? 0 : GetLastError();
  Wipe(clear);
  // This records the new key's context for the key-certificate lookup. It is given the caller's
  // original arguments.
  AfterCall(Tag_CPImportKey{}, result, hProv, pbData, dwDataLen, hPubKey, dwFlags, phKey);
  return true;
}

}  // namespace kitcsp
