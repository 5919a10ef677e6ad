/*
 * Exports a test certificate's private key from its AES-provider container and writes it,
 * unprotected, as <folder>\<stem>.key. The stem is derived from the certificate first: the SHA-1
 * of its public key bits in upper-case hex. Only after that is the container opened and the
 * exchange key exported as a PRIVATEKEYBLOB, which is wiped once written.
 */
#include "capi_test_diskkey.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "kittest.h"

namespace capitest {

namespace {
constexpr const wchar_t* kAes = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
}  // namespace

bool WriteDiskKey(const TTestCert& who, const std::u16string& folder) {
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, who.Der.data(), static_cast<DWORD>(who.Der.size()));
  if (!cert) return false;
  const CRYPT_BIT_BLOB& bits = cert->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  BYTE digest[20];
  DWORD digestSize = sizeof digest;
  const bool hashed = CryptHashCertificate(0, CALG_SHA1, 0, bits.pbData, bits.cbData, digest, &digestSize);
  // The bit blob points into the context, so the context is freed only after hashing.
  CertFreeCertificateContext(cert);
  if (!hashed) return false;
  std::u16string stem;
  // Each byte becomes two upper-case digits (0x3A gives "3A"), making a 40-character stem.
  for (BYTE b : digest) {
    stem += u"0123456789ABCDEF"[b >> 4];
    stem += u"0123456789ABCDEF"[b & 15];
  }
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, who.Container.c_str(), kAes, PROV_RSA_AES, 0)) return false;
  HCRYPTKEY key = 0;
  std::vector<BYTE> blob;
  DWORD size = 0;
  if (CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) {
    if (CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
      blob.resize(size);
      if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) blob.clear();
    }
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  if (blob.empty()) return false;
  // An existing folder is fine; any real failure shows up as the write failing.
  CreateDirectoryW(reinterpret_cast<const wchar_t*>(folder.c_str()), nullptr);
  blob.resize(size);
  const bool written = kittest::WriteFile(folder + u"\\" + stem + u".key", blob);
  SecureZeroMemory(blob.data(), blob.size());
  return written;
}

}  // namespace capitest
