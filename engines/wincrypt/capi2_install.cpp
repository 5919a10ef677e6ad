// TCryptoAPI20_DLL: certificates installed where other programs find them: into the key container that
// holds their key (key parameter 26) and into the system store "MY" with a link to that container.
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_codec.h"
#include "capi_params.h"
#include "platform.h"

namespace capi {

namespace {

// Key parameter number passed to FCryptSetKeyParam to store a certificate's DER bytes on a
// container's key; InstallCertificateToCurrentKeyContainer and CheckNewKeyReady both use it.
constexpr DWORD kKPCertificate = 26;

// Used only to print InstallOnlyCurrent in the log line of InstallCertsInContainerInMY.
std::u16string YesNo(bool value) { return value ? u"True" : u"False"; }

// The OID of the certificate's public-key algorithm.
std::string KeyAlgorithmOID(PCCERT_CONTEXT Cert) {
  const char* oid = Cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  // A null OID becomes an empty string, because constructing std::string from a null char pointer
  // is undefined behaviour.
  return oid ? oid : "";
}

}  // namespace

// Early failures (finding the certificate, resolving its container, opening the container) return
// at once. Once the context is open, a failing step only records its code and cleanup still runs.
// A later failure overwrites an earlier one, so the code of the last failing step is returned: a
// failed FCryptSetKeyParam followed by a failed FCryptReleaseContext reports the release error.
int32_t TCryptoAPI20_DLL::InstallCertificateToCurrentKeyContainer(const TPubKeyIdentifiers& Ids) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = GetPublicKeyObjects(Ids, u"", true, raw)) return rc;
  // From here cert holds raw, so the early returns below do not free it by hand.
  TCertHolder cert(raw, TCertFree{this});
  std::u16string container;
  if (int32_t rc = GetContainerNameFromCert(raw, Ids, container)) return rc;
  HCRYPTPROV prov = 0;
  // Flags 0: the container is opened as it is, neither created nor silent, under the provider name
  // and type of this instance.
  if (!F.FCryptAcquireContext(&prov, W(container), W(ProviderName()), ProviderType(), 0))
    return GetLastErrorOr(u"InstallCertificateToCurrentKeyContainer - FCryptAcquireContext",
                          kCapiZeroLastError);
  int32_t result = 0;
  HCRYPTKEY key = 0;
  // The key spec (exchange or signature key) is chosen from the certificate's public-key algorithm
  // OID, so the certificate lands on the key of matching kind.
  if (!F.FCryptGetUserKey(prov, GetKeySpecByAlgOID(KeyAlgorithmOID(raw)), &key)) {
    result =
        GetLastErrorOr(u"InstallCertificateToCurrentKeyContainer - FCryptGetUserKey", kCapiZeroLastError);
  } else {
    // The provider may keep the pointer's bytes only for the call: a copy of our own.
    std::vector<BYTE> der(raw->pbCertEncoded, raw->pbCertEncoded + raw->cbCertEncoded);
    if (!F.FCryptSetKeyParam(key, kKPCertificate, der.data(), 0))
      result =
          GetLastErrorOr(u"InstallCertificateToCurrentKeyContainer - FCryptSetKeyParam", kCapiZeroLastError);
    // Runs even after FCryptSetKeyParam failed. If it fails too, its code replaces the earlier
    // one.
    if (!F.FCryptDestroyKey(key))
      result =
          GetLastErrorOr(u"InstallCertificateToCurrentKeyContainer - FCryptDestroyKey", kCapiZeroLastError);
  }
  // Always released, including when FCryptGetUserKey failed.
  if (!F.FCryptReleaseContext(prov, 0))
    result =
        GetLastErrorOr(u"InstallCertificateToCurrentKeyContainer - FCryptReleaseContext", kCapiZeroLastError);
  return result;
}

// Returns 0 once the certificate in CertBuffer is parsed, checked, matched to a key in its
// container and, where the provider keeps certificates, stored on that key. Every step before the
// key work returns its own code at once.
int32_t TCryptoAPI20_DLL::CheckNewKeyReady(const void* CertBuffer, uint32_t CertBufferSize,
                                           const TPubKeyIdentifiers& Ids) {
  PCCERT_CONTEXT raw = nullptr;
  int32_t rc = FCreateCertContextByBuffer(CertBuffer, CertBufferSize, raw);
  fnd::DebugLog(u"TCryptoAPI20_DLL.CheckNewKeyReady - FCreateCertContextByBuffer " + DecimalText(rc));
  if (rc != 0) return rc;
  TCertHolder cert(raw, TCertFree{this});
  rc = VerifyCertIfRequired(raw, Ids);
  fnd::DebugLog(u"TCryptoAPI20_DLL.CheckNewKeyReady - CheckCertValidity " + DecimalText(rc));
  if (rc != 0) return rc;
  std::u16string container;
  if ((rc = GetContainerNameFromCert(raw, Ids, container)) != 0) return rc;
  // Case-insensitive prefix test; the same DISK: rule decides disk keys in DeleteSelfKey and
  // LoadSignKeyInCash.
  const bool onDisk = StartsWithNoCase(Ids.aContainerNameLocation, u"DISK:");
  HCRYPTPROV prov = 0;
  DWORD keyKind = 0;
  // Exportable is false. On success prov is open and keyKind holds the key spec that matched the
  // certificate.
  rc = AcquireContextForSign(raw, onDisk, container, prov, keyKind, false);
  // The provider's key does not belong to the certificate that came back for it.
  if (rc == 87) return 67;
  if (rc != 0) return rc;
  fnd::DebugLog(u"TCryptoAPI20_DLL.CheckNewKeyReady - AcquireContextForSign ОК:" + container);
  int32_t result = 0;
  // A disk key is held in a verification context, which keeps nothing: its certificate is its file.
  if (!IsAvestProviderType(FProviderType) && !onDisk) {
    HCRYPTKEY key = 0;
    if (!F.FCryptGetUserKey(prov, keyKind, &key)) {
      result = GetLastErrorOr(u"CheckNewKeyReady - FCryptGetUserKey", kCapiZeroLastError);
    } else {
      fnd::DebugLog(u"TCryptoAPI20_DLL.CheckNewKeyReady - FCryptGetUserKey ОК");
      std::vector<BYTE> der(raw->pbCertEncoded, raw->pbCertEncoded + raw->cbCertEncoded);
      if (!F.FCryptSetKeyParam(key, kKPCertificate, der.data(), 0))
        result = GetLastErrorOr(u"CheckNewKeyReady - FCryptSetKeyParam", kCapiZeroLastError);
      else
        fnd::DebugLog(u"TCryptoAPI20_DLL.CheckNewKeyReady - FCryptSetKeyParam ОК");
      // A failed destroy overwrites a failure of FCryptSetKeyParam.
      if (!F.FCryptDestroyKey(key))
        result = GetLastErrorOr(u"CheckNewKeyReady - FCryptDestroyKey", kCapiZeroLastError);
    }
  }
  // The release result is ignored here, unlike in InstallCertificateToCurrentKeyContainer.
  F.FCryptReleaseContext(prov, 0);
  return result;
}

// Installed is true only when this call added the certificate. A certificate already in MY returns
// 0 with Installed false, and still gets the container link set on Cert.
int32_t TCryptoAPI20_DLL::InstallCertWithKeyInMyStore(const std::u16string& ContainerName, DWORD KeyKind,
                                                      bool& Installed, PCCERT_CONTEXT Cert) {
  Installed = false;
  fnd::DebugLog(u"InstallCertWithKeyInMyStore - Start: " + ContainerName + u" " + ProviderName());
  // link stores raw pointers into these locals, so they must stay alive until
  // FCertSetCertificateContextProperty has returned.
  std::u16string container = ContainerName, provider = ProviderName();
  // Value-initialised so dwFlags, cProvParam and rgProvParam are zero: no extra provider
  // parameters are linked.
  CRYPT_KEY_PROV_INFO link{};
  link.pwszContainerName = const_cast<wchar_t*>(W(container));
  link.pwszProvName = const_cast<wchar_t*>(W(provider));
  link.dwProvType = FProviderType;
  link.dwKeySpec = KeyKind;
  // The link goes on Cert before the store is touched, so a copy added to MY carries it. If
  // opening the store fails, Cert keeps the property.
  if (!F.FCertSetCertificateContextProperty(Cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &link))
    return GetLastErrorOr(u"InstallCertWithKeyInMyStore - FCertSetCertificateContextProperty",
                          kCapiZeroLastError);
  fnd::DebugLog(u"InstallCertWithKeyInMyStore - FCertSetCertificateContextProperty OK: " + ContainerName +
                u" " + ProviderName());
  HCERTSTORE my = OpenSystemStore(L"MY");
  if (!my) return GetLastErrorOr(u"InstallCertWithKeyInMyStore - FCertOpenSystemStore", kCapiZeroLastError);
  int32_t result = 0;
  // CERT_FIND_EXISTING looks for an identical certificate. The found context is only a presence
  // test and is freed at once.
  PCCERT_CONTEXT present =
      F.FCertFindCertificateInStore(my, kCapiEncoding, 0, CERT_FIND_EXISTING, Cert, nullptr);
  if (present) {
    F.FCertFreeCertificateContext(present);
    fnd::DebugLog(u"InstallCertWithKeyInMyStore - cert with container " + ContainerName +
                  u" already installed");
  } else if (F.FCertAddCertificateContextToStore(my, Cert, CERT_STORE_ADD_ALWAYS, nullptr)) {
    Installed = true;
    fnd::DebugLog(u"InstallCertWithKeyInMyStore - cert with container " + ContainerName + u" installed");
  } else {
    result = GetLastErrorOr(u"InstallCertWithKeyInMyStore - FCertAddCertificateContextToStore",
                            kCapiZeroLastError);
  }
  F.FCertCloseStore(my, 0);
  return result;
}

// Returns the number of certificates newly added when it is above zero. It returns 0 when some
// certificate qualified but none was added, because all were already present or adding failed. It
// returns -2 when no container produced a qualifying certificate. Example: three containers, one
// certificate already in MY, one failing the criteria, one unreadable: count 0 and found true, so
// the result is 0.
int32_t TCryptoAPI20_DLL::InstallCertsInContainerInMY(const std::u16string& CurrentContainer, DWORD KeyKind,
                                                      const std::vector<std::u16string>& ContainerList,
                                                      const std::u16string& Criteria,
                                                      bool InstallOnlyCurrent) {
  Log(u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Start. CurrentContainer=" + CurrentContainer +
      u", Criteria=" + Criteria + u", InstallOnlyCurrent=" + YesNo(InstallOnlyCurrent));
  int32_t count = 0;
  bool found = false;
  std::vector<std::u16string> entries;
  // Criteria is a packed list whose entries are converted to ANSI so they can be compared with the
  // certificate's usage OIDs. An empty list means every certificate qualifies.
  fnd::DecodeUIDsList(Criteria, entries);
  std::vector<std::string> criteria;
  for (const std::u16string& e : entries) criteria.push_back(plat::Utf16ToAnsi(e));
  for (const std::u16string& name : ContainerList) {
    // Only the user's current container may show the provider's windows.
    const DWORD flags = (!CurrentContainer.empty() && CurrentContainer == name) ? 0 : CRYPT_SILENT;
    Log(u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Process container=" + name + u", Flags=" +
        DecimalText(flags));
    // With InstallOnlyCurrent only the current container is processed. If CurrentContainer is
    // empty, nothing is processed and the result is -2.
    if (InstallOnlyCurrent && flags == CRYPT_SILENT) continue;
    HCRYPTPROV prov = 0;
    // A container that cannot be opened is skipped without logging or affecting the result.
    if (!F.FCryptAcquireContext(&prov, W(name), W(ProviderName()), ProviderType(), flags)) continue;
    PCCERT_CONTEXT raw = nullptr;
    // A read error and a container without a certificate are treated alike: release the context
    // and move on.
    if (GetCertificateFromContainer(prov, KeyKind, raw) != 0 || !raw) {
      F.FCryptReleaseContext(prov, 0);
      continue;
    }
    TCertHolder cert(raw, TCertFree{this});
    bool installed = false;
    if (criteria.empty()) {
      // found is set even when installing fails, which turns a would-be -2 into 0.
      const bool ok = InstallCertWithKeyInMyStore(name, KeyKind, installed, raw) == 0 && installed;
      if (ok) ++count;
      Log(ok ? u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Cert installed"
             : u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Cert NOT installed");
      found = true;
    } else if (CertHasAllEKUs(raw->pCertInfo, criteria)) {
      const bool ok = InstallCertWithKeyInMyStore(name, KeyKind, installed, raw) == 0 && installed;
      if (ok) ++count;
      Log(ok ? u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Cert KeyUsages match and installed"
             : u"TCryptoAPI20_DLL.InstallCertsInContainerInMY Cert KeyUsages match but NOT installed");
      found = true;
    } else {
      Log(u"TCryptoAPI20_DLL.InstallCertsInContainerInMY CertKeyUsages not match");
    }
    // The certificate is freed before its container's context is released, once per container.
    cert.reset();
    F.FCryptReleaseContext(prov, 0);
  }
  if (count > 0) return count;
  return found ? 0 : -2;
}

// Resolving the current container is best effort. If the certificate or its container is not
// found, current stays empty and every container is handled silently. The result stays -2 when the
// container list cannot be read or is empty.
int32_t TCryptoAPI20_DLL::InstallContainerCertsForSSL(const TPubKeyIdentifiers& Ids,
                                                      const std::u16string& Criteria) {
  fnd::DebugLog(u"TCryptoAPI20_DLL.InstallContainerCertsForSSL - start");
  int32_t result = -2;
  std::u16string current;
  PCCERT_CONTEXT raw = nullptr;
  const int32_t rc = GetPublicKeyObjects(Ids, u"", true, raw);
  fnd::DebugLog(u"TCryptoAPI20_DLL.InstallContainerCertsForSSL GetPublicKeyObjects - " + DecimalText(rc));
  if (rc == 0 && raw) {
    TCertHolder cert(raw, TCertFree{this});
    // cert's scope ends with this block, so the certificate is freed before the containers are
    // listed.
    if (GetContainerNameFromCert(raw, Ids, current) != 0) current.clear();
  }
  fnd::DebugLog(u"TCryptoAPI20_DLL.InstallContainerCertsForSSL GetContainerNameFromCert - " + current);
  std::vector<std::u16string> names;
  if (GetContainerNamesList(names, nullptr, 0) != 0) return result;
  fnd::DebugLog(u"TCryptoAPI20_DLL.InstallContainerCertsForSSL GetContainerNamesList" +
                DecimalText(static_cast<int64_t>(names.size())));
  if (!names.empty()) {
    // The key spec for an empty OID is used for every container. InstallOnlyCurrent is chosen by
    // an exact, case-sensitive match with "CCERT", unlike the case-insensitive DISK: test.
    result = InstallCertsInContainerInMY(current, GetKeySpecByAlgOID(""), names, Criteria,
                                         Ids.aContainerNameLocation == u"CCERT");
    fnd::DebugLog(u"TCryptoAPI20_DLL.InstallContainerCertsForSSL InstallCertsInContainerInMY" +
                  DecimalText(result));
  }
  return result;
}

int32_t TCryptoAPI20_DLL::InstallSelfCertAndKey(const TPubKeyIdentifiers& Ids, int32_t InLastReq,
                                                int32_t InLastLoad) {
  TSignCertParam param;
  // aVerifyCertOnSign decides whether the certificate is verified while it is looked up.
  if (int32_t rc = GetPublicKeyObjects(Ids, u"", Ids.aVerifyCertOnSign, param.aSignCert)) return rc;
  TCertHolder cert(param.aSignCert, TCertFree{this});
  bool loaded = false;
  // Opens, or reuses from the key cache, the signing context. This fills param.ContainerName and
  // the key spec that the link to MY records.
  if (int32_t rc = InitSignParam(Ids, InLastReq, InLastLoad, param, loaded, false, 0)) return rc;
  bool installed = false;
  const int32_t result = InstallCertWithKeyInMyStore(param.ContainerName, param.aSignKeyContext.dwKeySpec,
                                                     installed, param.aSignCert);
  // Success is passed only when installing returned 0, so ReleaseSignParam updates the last
  // request time only then.
  ReleaseSignParam(param, loaded, result == 0);
  return result;
}

int32_t TCryptoAPI20_DLL::ExportCertificates(const std::u16string& ContainerName, std::string& Base64Cert) {
  // Cleared first, so every failure path leaves it empty.
  Base64Cert.clear();
  HCRYPTPROV prov = 0;
  if (!F.FCryptAcquireContext(&prov, W(ContainerName), W(ProviderName()), ProviderType(), 0))
    return GetLastErrorOr(u"ExportCertificates - FCryptAcquireContext ", kCapiZeroLastError);
  PCCERT_CONTEXT raw = nullptr;
  // A return of 0 with a null raw gives 0 and an empty Base64Cert.
  const int32_t rc = GetCertificateFromContainer(prov, GetKeySpecByAlgOID(""), raw);
  if (rc == 0 && raw) {
    std::string text;
    CertToPEMText(raw, text);
    // The PEM text may carry a terminating zero inside the string. Everything from the first zero
    // on is cut off.
    const std::size_t zero = text.find('\0');
    Base64Cert = zero == std::string::npos ? text : text.substr(0, zero);
  }
  // Freed by hand here, as no TCertHolder is used in this function.
  if (raw) F.FCertFreeCertificateContext(raw);
  F.FCryptReleaseContext(prov, 0);
  return rc;
}

// True only if the certificate's private key can be acquired and its user key of the reported kind
// opened. Each failure is logged with GetLastError and gives false.
bool TCryptoAPI20_DLL::CertHaveKey(PCCERT_CONTEXT Cert) {
  HCRYPTPROV prov = 0;
  DWORD keyKind = 0;
  BOOL callerFree = FALSE;
  if (!F.FCryptAcquireCertificatePrivateKey(Cert, 0, nullptr, &prov, &keyKind, &callerFree)) {
    LogCallError(static_cast<int32_t>(GetLastError()), u"CertHaveKey - FCryptAcquireCertificatePrivateKey");
    return false;
  }
  HCRYPTKEY key = 0;
  const bool have = F.FCryptGetUserKey(prov, keyKind, &key) != FALSE;
  if (have)
    F.FCryptDestroyKey(key);
  else
    LogCallError(static_cast<int32_t>(GetLastError()), u"CertHaveKey - FCryptGetUserKey");
  // Released only when callerFree says the caller owns the handle. Otherwise the context stays
  // with the certificate and must not be released here.
  if (callerFree) F.FCryptReleaseContext(prov, 0);
  return have;
}

}  // namespace capi
