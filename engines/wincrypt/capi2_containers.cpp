// TCryptoAPI20_DLL: the provider's key containers seen from outside (all of them, the one holding a
// certificate's key, or their provider-specific names) and the provider's version.
#include <algorithm>

#include "DbugIntf.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "platform.h"

namespace capi {

namespace {

// These match the provider parameters PP_ENUMCONTAINERS and PP_VERSION of the CryptoAPI.
constexpr DWORD kPPEnumContainers = 2;
constexpr DWORD kPPVersion = 5;

}  // namespace

// Enumerates container names through a verify-only context. With neither CertContext nor dwParam,
// every name is listed. With CertContext, each container is opened, the first one whose key
// matches the certificate is listed, and the search stops there. With dwParam, the name that is
// listed is replaced by that provider parameter read from the opened container. The result is 0
// even when nothing matched.
int32_t TCryptoAPI20_DLL::GetContainerNamesList(std::vector<std::u16string>& CNameList,
                                                PCCERT_CONTEXT CertContext, DWORD dwParam) {
  HCRYPTPROV v = 0;
  if (!F.FCryptAcquireContext(&v, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT))
    return GetLastErrorOr(u"GetContainerNamesList - FCryptAcquireContext ", kCapiZeroLastError);
  // Releases the context on every return, including the error returns inside the loop.
  struct TRelease {
    TCryptoAPI20_DLL* W;
    HCRYPTPROV P;
    ~TRelease() { W->F.FCryptReleaseContext(P, 0); }
  } releaseV{this, v};
  DWORD size = 0;
  // With a null buffer and CRYPT_FIRST, the call gives the length of the longest name. That length
  // is then reused for every later name.
  if (!F.FCryptGetProvParam(v, kPPEnumContainers, nullptr, &size, CRYPT_FIRST))
    return GetLastErrorOr(u"GetContainerNamesList - FCryptGetProvParam (first)", kCapiZeroLastError);
  // The extra byte keeps a terminator after a name of the largest length, so c_str always ends
  // inside the buffer.
  std::string buffer(size + 1, '\0');
  DWORD len = size;
  if (!F.FCryptGetProvParam(v, kPPEnumContainers, reinterpret_cast<BYTE*>(buffer.data()), &len, CRYPT_FIRST))
    return GetLastErrorOr(u"GetContainerNamesList - FCryptGetProvParam ", kCapiZeroLastError);
  // Any failure of the next-name call ends the loop, whether the names have run out or something
  // else failed, and 0 is returned.
  for (;;) {
    std::u16string name = plat::AnsiToUtf16(buffer.c_str());
    Log(u"GetContainerNamesList - read container " + name);
    bool matched = true;
    if (CertContext || dwParam) {
      HCRYPTPROV c = 0;
      // If the container cannot be opened, only the error is logged. matched stays true, so the
      // name is listed as it was enumerated.
      if (!F.FCryptAcquireContext(&c, W(name), W(ProviderName()), ProviderType(), 0)) {
        GetLastErrorOr(u"GetContainerNamesList - CryptAcquireContext to match", kCapiZeroLastError);
      } else {
        TRelease releaseC{this, c};
        if (CertContext) {
          DWORD keyKind = 0;
          // CertMatchKey gives 0 for a key matching the certificate; the key kind it reports is
          // not used.
          matched = CertMatchKey(c, CertContext, keyKind) == 0;
        }
        if (matched && dwParam) {
          DWORD need = 0;
          // A failure while reading the parameter ends the whole listing with that code. Names
          // pushed earlier stay in CNameList.
          if (!F.FCryptGetProvParam(c, dwParam, nullptr, &need, 0))
            return GetLastErrorOr(u"GetContainerNamesList - FCryptGetProvParam CName (len)",
                                  kCapiZeroLastError);
          std::string block(need + 1, '\0');
          if (!F.FCryptGetProvParam(c, dwParam, reinterpret_cast<BYTE*>(block.data()), &need, 0))
            return GetLastErrorOr(u"GetContainerNamesList - FCryptGetProvParam CName", kCapiZeroLastError);
          name = plat::AnsiToUtf16(block.c_str());
          Log(u"GetContainerNamesList - add container as " + name);
        }
      }
    }
    if (matched) {
      CNameList.push_back(name);
      // With a certificate, the first match ends the search.
      if (CertContext) break;
    }
    // The call shrinks len to each name's length, so the buffer is cleared and len reset to the
    // full size before every fetch.
    std::fill(buffer.begin(), buffer.end(), '\0');
    len = size;
    if (!F.FCryptGetProvParam(v, kPPEnumContainers, reinterpret_cast<BYTE*>(buffer.data()), &len, 0)) break;
  }
  return 0;
}

// A null CertBuf lists containers without matching against a certificate. A buffer with a size of
// 0 or less gives 15. The holder frees the created context on every return.
int32_t TCryptoAPI20_DLL::GetContainerNamesListByCert(std::vector<std::u16string>& CNameList,
                                                      const void* CertBuf, int32_t CertSize, DWORD aFlags) {
  PCCERT_CONTEXT raw = nullptr;
  if (CertBuf) {
    if (CertSize <= 0) return 15;
    if (int32_t rc = FCreateCertContextByBuffer(CertBuf, static_cast<uint32_t>(CertSize), raw)) return rc;
  }
  TCertHolder cert(raw, TCertFree{this});
  return GetContainerNamesList(CNameList, raw, aFlags);
}

// The stem is the HashData text of the subject public key's bit string. Stem is cleared first, so
// a failure leaves it empty. A negative size reported back is treated as 0 characters.
int32_t TCryptoAPI20_DLL::GetPkeyThmbPrint(PCCERT_CONTEXT Cert, std::u16string& Stem) {
  Stem.clear();
  const CRYPT_BIT_BLOB& bits = Cert->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  char hex[128] = {};
  int32_t size = sizeof hex;
  if (int32_t rc = HashData(bits.pbData, bits.cbData, "1.3.14.3.2.26", 2, hex, size)) return rc;
  const std::string text(hex, static_cast<std::size_t>(std::max(size, 0)));
  Stem = plat::AnsiToUtf16(text.c_str());
  return 0;
}

// A null buffer or a length of 0 or less gives 15. Otherwise the key name is the public-key stem
// of the certificate built from the buffer.
int32_t TCryptoAPI20_DLL::ExportKeyName(const void* CertBuf, int32_t CertLen, std::u16string& KeyName) {
  KeyName.clear();
  if (!CertBuf || CertLen <= 0) return 15;
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuf, static_cast<uint32_t>(CertLen), raw)) return rc;
  TCertHolder cert(raw, TCertFree{this});
  return GetPkeyThmbPrint(raw, KeyName);
}

// len is in/out: it holds the room of pVersion on entry and the size the provider reported on
// exit, on success and on failure alike. A negative len gives 23 without calling the provider.
int32_t TCryptoAPI20_DLL::GetProvVersionEx(HCRYPTPROV hProv, void* pVersion, int32_t& len) {
  if (len < 0) return 23;
  DWORD size = static_cast<DWORD>(len);
  if (!F.FCryptGetProvParam(hProv, kPPVersion, static_cast<BYTE*>(pVersion), &size, 0)) {
    len = static_cast<int32_t>(size);
    return GetLastErrorOr(u"GetProvVersionEx - CryptGetProvParam", kCapiZeroLastError);
  }
  len = static_cast<int32_t>(size);
  return 0;
}

// Uses a temporary verify-only context, which is released whatever GetProvVersionEx returns.
int32_t TCryptoAPI20_DLL::GetProvVersion(void* pVersion, int32_t& len) {
  HCRYPTPROV v = 0;
  if (!F.FCryptAcquireContext(&v, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT))
    return GetLastErrorOr(u"GetProvVersion - CryptAcquireContext", kCapiZeroLastError);
  const int32_t rc = GetProvVersionEx(v, pVersion, len);
  F.FCryptReleaseContext(v, 0);
  return rc;
}

}  // namespace capi
