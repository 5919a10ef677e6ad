// TCryptoAPI20_DLL: public keys of key containers, the key match of a certificate and the signed public
// key of a "CCERT" key.
#include <cstring>
#include <memory>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_h.h"
#include "capi_codec.h"
#include "capi_codes.h"

namespace capi {

namespace {

// These encoding flags are passed to every export and encode call in this file.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// GetPublicKeyFromPrivateKey compares its second attempt against this code. Only this code makes
// it report the first attempt's error instead.
constexpr int32_t kNoSuchKey = static_cast<int32_t>(0x8009000Du);
// Returned by CertMatchKey when the certificate key and the exported key differ.
constexpr int32_t kKeyMismatch = 87;

// std::to_string output is ASCII, so widening it byte by byte keeps the digits.
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Prints lowercase hex with no prefix. A 64-bit value needs at most 16 digits, which fits in the
// 20 chars with the terminator.
std::u16string Hex32(uintptr_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return plat::AnsiToUtf16(text);
}

}  // namespace

// Exports the public key of dwKeySpec in hProv and DER-encodes its bit string as X509_BITS. With
// Data null, only Size is set. Otherwise Size is the capacity on input and the encoded length on
// output, and a smaller capacity gives kCapiTooSmall.
int32_t TCryptoAPI20_DLL::GetDerPublicKeyForCCERTSign(HCRYPTPROV hProv, DWORD dwKeySpec, int32_t& Size,
                                                      void* Data) {
  DWORD infoSize = 0;
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kEncoding, nullptr, &infoSize))
    return GetLastErrorOr(u"GetDerPublicKeyForCCERTSign - FCryptExportPublicKeyInfo", kCapiZeroLastError);
  // The pointers inside the exported info point into this block, so block must outlive the encode
  // calls.
  std::vector<BYTE> block(infoSize);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kEncoding, info, &infoSize))
    return GetLastErrorOr(u"GetDerPublicKeyForCCERTSign - FCryptExportPublicKeyInfo", kCapiZeroLastError);
  DWORD derSize = 0;
  // The size query runs on every call, so the capacity check compares against the exact encoded
  // length.
  if (!F.FCryptEncodeObject(kEncoding, X509_BITS, &info->PublicKey, nullptr, &derSize))
    return GetLastErrorOr(u"GetPublicKeyFromPrivateKey - FCryptEncodeObject to get der size",
                          kCapiZeroLastError);
  if (Data == nullptr) {
    Size = static_cast<int32_t>(derSize);
    return 0;
  }
  if (Size < static_cast<int32_t>(derSize)) return kCapiTooSmall;
  if (!F.FCryptEncodeObject(kEncoding, X509_BITS, &info->PublicKey, static_cast<BYTE*>(Data), &derSize))
    return GetLastErrorOr(u"GetDerPublicKeyForCCERTSign - FCryptEncodeObject", kCapiZeroLastError);
  Size = static_cast<int32_t>(derSize);
  return 0;
}

// Checks that the algorithm parameters' byte range lies inside the TotalSize bytes starting at
// Info. Empty or null parameters count as valid.
bool TCryptoAPI20_DLL::CheckPubKeyInfo(const CERT_PUBLIC_KEY_INFO* Info, std::size_t TotalSize) {
  const CRYPT_OBJID_BLOB& params = Info->Algorithm.Parameters;
  if (params.cbData == 0 || params.pbData == nullptr) return true;
  const auto start = reinterpret_cast<uintptr_t>(Info);
  const auto end = start + TotalSize;
  const auto algStart = reinterpret_cast<uintptr_t>(params.pbData);
  const auto algEnd = algStart + params.cbData;
  // The test algEnd >= algStart catches the sum wrapping around.
  if (algStart >= start && algEnd >= algStart && algEnd <= end) return true;
  char line[160];
  const std::size_t oidLength = Info->Algorithm.pszObjId ? std::strlen(Info->Algorithm.pszObjId) : 0;
  // The logged "min size" is an estimate only: OID length plus key bytes plus parameter bytes plus
  // 25.
  std::snprintf(line, sizeof line, "CheckPubKeyInfo - Real min size %u, mem size total %u",
                static_cast<unsigned>(oidLength + Info->PublicKey.cbData + params.cbData + 25),
                static_cast<unsigned>(TotalSize));
  fnd::DebugLog(plat::AnsiToUtf16(line));
  fnd::DebugLog(u"CheckPubKeyInfo - ERROR. Start address " + Hex32(start) + u" (end " + Hex32(end) +
                u"), Alg data address " + Hex32(algStart) + u" (end " + Hex32(algEnd) + u")");
  return false;
}

// Exports the public key of dwKeySpec, using the OID-specific export when PKeyAlgOID is non-empty.
// On success it sets AlgOID, Size and AlgParams, and copies the key bytes into Data when Data is
// non-null. AlgParams is the hex of the parameters. With Data null the call is a size query that
// still fills AlgOID and AlgParams.
int32_t TCryptoAPI20_DLL::GetPublicKeyFromPrivateKeyEx(HCRYPTPROV hProv, DWORD dwKeySpec,
                                                       std::string_view PKeyAlgOID, std::u16string& AlgParams,
                                                       std::string& AlgOID, int32_t& Size, void* Data) {
  std::string oid(PKeyAlgOID);
  fnd::DebugLog(u"GetPublicKeyFromPrivateKeyEx - FCryptExportPublicKeyInfo calc size (dwKeySpec=" +
                Decimal(dwKeySpec) + u", PKeyAlgOID=" + plat::AnsiToUtf16(oid) + u")");
  int32_t result = 0;
  // Shared by the size query and the fill. A failure records its code in result, so the single
  // exit below returns it.
  auto exportInfo = [&](CERT_PUBLIC_KEY_INFO* info, DWORD& size, bool calc) -> bool {
    const BOOL ok = oid.empty() ? F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kEncoding, info, &size)
                                : F.FCryptExportPublicKeyInfoEx(hProv, dwKeySpec, kEncoding, oid.data(), 0,
                                                                nullptr, info, &size);
    if (ok) return true;
    std::u16string text = oid.empty() ? u"GetPublicKeyFromPrivateKey - FCryptExportPublicKeyInfo"
                                      : u"GetPublicKeyFromPrivateKey - FCryptExportPublicKeyInfoEx";
    if (calc) text += u" calc";
    result = GetLastErrorOr(text, kCapiZeroLastError);
    return false;
  };
  std::vector<BYTE> block;
  DWORD infoSize = 0;
  // If the size query fails, the fill is skipped and result keeps that error.
  if (exportInfo(nullptr, infoSize, true)) {
    block.assign(infoSize, 0);
    fnd::DebugLog(u"GetPublicKeyFromPrivateKeyEx - try FCryptExportPublicKeyInfo. Ask KeyInfoSize=" +
                  Decimal(infoSize));
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
    if (exportInfo(info, infoSize, false)) {
      fnd::DebugLog(u"GetPublicKeyFromPrivateKeyEx - FCryptExportPublicKeyInfo OK. New KeyInfoSize=" +
                    Decimal(infoSize));
      const DWORD keyLength = info->PublicKey.cbData;
      // When the buffer is too small, AlgOID, AlgParams and Size are all left unchanged.
      if (Data != nullptr && Size < static_cast<int32_t>(keyLength)) {
        result = kCapiTooSmall;
      } else {
        AlgOID = info->Algorithm.pszObjId ? info->Algorithm.pszObjId : "";
        AlgParams.clear();
        // Parameters whose bytes fall outside block are not read, and AlgParams stays empty.
        if (CheckPubKeyInfo(info, block.size()) && info->Algorithm.Parameters.cbData != 0)
          AlgParams = plat::AnsiToUtf16(fnd::BinToHex(info->Algorithm.Parameters.pbData,
                                                      static_cast<int32_t>(info->Algorithm.Parameters.cbData),
                                                      255, 255));
        fnd::DebugLog(u"GetPublicKeyFromPrivateKeyEx - GetAlgOIDandParamFromIdentifier: " +
                      plat::AnsiToUtf16(AlgOID) + u" " + AlgParams);
        Size = static_cast<int32_t>(keyLength);
        if (Data != nullptr && keyLength != 0) std::memcpy(Data, info->PublicKey.pbData, keyLength);
      }
    }
  }
  fnd::DebugLog(u"GetPublicKeyFromPrivateKeyEx - finish Result=" + Decimal(result));
  return result;
}

// First tries the key spec GetKeySpecByAlgOID picks for PKeyAlgOID. On failure it tries the other
// of AT_KEYEXCHANGE and AT_SIGNATURE. dwKeySpec ends as the spec of the last attempt, even when
// both fail.
int32_t TCryptoAPI20_DLL::GetPublicKeyFromPrivateKey(HCRYPTPROV hProv, std::string_view PKeyAlgOID,
                                                     DWORD& dwKeySpec, std::string& AlgOID,
                                                     std::u16string& AlgParams, int32_t& Size, void* Data) {
  dwKeySpec = GetKeySpecByAlgOID(PKeyAlgOID);
  const int32_t first =
      GetPublicKeyFromPrivateKeyEx(hProv, dwKeySpec, PKeyAlgOID, AlgParams, AlgOID, Size, Data);
  if (first == 0) return 0;
  // Any spec other than AT_KEYEXCHANGE switches to AT_KEYEXCHANGE.
  dwKeySpec = dwKeySpec == AT_KEYEXCHANGE ? AT_SIGNATURE : AT_KEYEXCHANGE;
  const int32_t second =
      GetPublicKeyFromPrivateKeyEx(hProv, dwKeySpec, PKeyAlgOID, AlgParams, AlgOID, Size, Data);
  return second == kNoSuchKey ? first : second;
}

// Compares the certificate's public key bytes with the key exported from hProv for the
// certificate's algorithm OID. It returns 0 on equal bytes, kKeyMismatch on different bytes, or
// the export error. KeySpec is set to the spec that was exported.
int32_t TCryptoAPI20_DLL::CertMatchKey(HCRYPTPROV hProv, PCCERT_CONTEXT Cert, DWORD& KeySpec) {
  const CERT_PUBLIC_KEY_INFO& certKey = Cert->pCertInfo->SubjectPublicKeyInfo;
  const std::string certOid = certKey.Algorithm.pszObjId ? certKey.Algorithm.pszObjId : "";
  std::string algOid;
  std::u16string algParams;
  int32_t size = 0;
  if (int32_t rc = GetPublicKeyFromPrivateKey(hProv, certOid, KeySpec, algOid, algParams, size, nullptr))
    return rc;
  std::vector<BYTE> key(static_cast<std::size_t>(size));
  // The second call repeats the key spec search, so KeySpec ends as the spec whose key was copied.
  if (int32_t rc = GetPublicKeyFromPrivateKey(hProv, certOid, KeySpec, algOid, algParams, size, key.data()))
    return rc;
  // The fill may report fewer bytes than the size query did. Trimming makes the comparison use
  // only the real key.
  key.resize(static_cast<std::size_t>(size));
  fnd::DebugLog(u"CertMatchKey - pub key found PKeyAlgOID=" + plat::AnsiToUtf16(algOid));
  if (fnd::IsDebugCallbackSet()) {
    fnd::DebugLog(u"CertMatchKey - pub key data\r\n" +
                  fnd::BinToHexString(key.data(), static_cast<int32_t>(key.size()), 2, 16));
    fnd::DebugLog(
        u"CertMatchKey - cert pub key\r\n" +
        fnd::BinToHexString(certKey.PublicKey.pbData, static_cast<int32_t>(certKey.PublicKey.cbData), 2, 16));
  }
  // Lengths must match first, and memcmp is skipped for an empty key.
  const bool equal = certKey.PublicKey.cbData == key.size() &&
                     (key.empty() || std::memcmp(certKey.PublicKey.pbData, key.data(), key.size()) == 0);
  fnd::DebugLog(equal ? u"Certificate match key" : u"Certificate do Not match key");
  return equal ? 0 : kKeyMismatch;
}

// Exports the DER public key of KeyProv and hashes it with a hash object of SignProv, algorithm id
// 0x801E. It signs the hash with KeySpec, then copies the FrameReversedSignature result into
// Buffer through CopyBySize.
int32_t TCryptoAPI20_DLL::SignPublicKeyForCCERT(HCRYPTPROV SignProv, HCRYPTPROV KeyProv, DWORD KeySpec,
                                                void* Buffer, int32_t& Size) {
  int32_t derSize = 0;
  if (int32_t rc = GetDerPublicKeyForCCERTSign(KeyProv, KeySpec, derSize, nullptr)) return rc;
  std::vector<BYTE> der(static_cast<std::size_t>(derSize));
  if (int32_t rc = GetDerPublicKeyForCCERTSign(KeyProv, KeySpec, derSize, der.data())) return rc;
  HCRYPTHASH hash = 0;
  if (!F.FCryptCreateHash(SignProv, 0x801E, 0, 0, &hash))
    return GetLastErrorOr(u"CalculateHash for CCERT - FCryptCreateHash", kCapiZeroLastError);
  // Destroys the hash on every return after it is created, whether the call succeeds or fails.
  struct THashGuard {
    TCryptoAPI20_DLL* W;
    HCRYPTHASH H;
    ~THashGuard() { W->F.FCryptDestroyHash(H); }
  } guard{this, hash};
  if (!F.FCryptHashData(hash, der.data(), static_cast<DWORD>(derSize), 0))
    return GetLastErrorOr(u"CalculateHash for CCERT - HashData", kCapiZeroLastError);
  DWORD signatureSize = 0;
  // The first call passes a null buffer to learn the signature size. The second call writes the
  // signature.
  if (!F.FCryptSignHash(hash, KeySpec, nullptr, 0, nullptr, &signatureSize))
    return GetLastErrorOr(u"SignHash for CCERT - FCryptSignHash", kCapiZeroLastError);
  std::vector<BYTE> signature(signatureSize);
  if (!F.FCryptSignHash(hash, KeySpec, nullptr, 0, signature.data(), &signatureSize))
    return GetLastErrorOr(u"SignHash for CCERT - FCryptSignHash", kCapiZeroLastError);
  // Trims the signature to the length the second call reports.
  signature.resize(signatureSize);
  return CopyBySize(FrameReversedSignature(signature), Buffer, Size);
}

}  // namespace capi
