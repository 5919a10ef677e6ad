// TCryptoAPI20_DLL: the wrapper's chain engine over its own trust anchors and issuer store, the chain
// check with its mapping of chain status to result codes, and the lookups of certificates by issuer and
// serial number, by serial number and in the system store "MY".
#include <chrono>
#include <cstddef>
#include <cstdio>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"

namespace capi {

namespace {

// The chain parameters and engine configuration of the system's first release: later fields stay out,
// as the structures' sizes tell the system which form is passed (40 bytes on 32-bit Windows).
constexpr DWORD kChainParaSize = offsetof(CERT_CHAIN_PARA, RequestedUsage) + sizeof(CERT_USAGE_MATCH);
constexpr DWORD kChainConfigSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
#if defined(_WIN32) && !defined(_WIN64)
// Checked only on 32-bit builds: 16 is 4 bytes of cbSize plus 12 bytes of the usage match (a type,
// a count and a pointer), and 40 is the ten 4-byte fields that come before hExclusiveRoot.
static_assert(kChainParaSize == 16 && kChainConfigSize == 40);
#endif

// Logs the title, then one hex serial number per certificate in the store. A null store logs only
// the title. Each enumeration call gets the previous context back, and the enumerator releases it,
// so the loop has nothing to free when it ends on null.
void ListStore(TCryptoAPI20_DLL& W, HCERTSTORE Store, std::u16string_view Title) {
  fnd::DebugLog(std::u16string(Title));
  if (!Store) return;
  PCCERT_CONTEXT c = nullptr;
  while ((c = W.F.FCertEnumCertificatesInStore(Store, c)) != nullptr) fnd::DebugLog(CertSerialHex(c));
}

}  // namespace

// Builds a fresh engine whose roots are limited to FRootStore and whose only additional store is
// the issuer store, and returns 0 on success. It is called again after issuers or revocation lists
// are added, so that later chains start from an engine created after the change.
int32_t TCryptoAPI20_DLL::InitChain() {
  FChainPara = CERT_CHAIN_PARA{};
  FChainPara.cbSize = kChainParaSize;
  FChainConfig = CERT_CHAIN_ENGINE_CONFIG{};
  FChainConfig.cbSize = kChainConfigSize;
  FChainConfig.hRestrictedRoot = FRootStore;
  // The store handle is kept in a member because rghAdditionalStore points at it: a local would
  // leave the configuration pointing at a dead variable once this method returns.
  FChainAdditional = FIssuerCertificateStore;
  // Without an issuer store the configuration names no additional stores at all, rather than a
  // pointer to a null handle.
  FChainConfig.cAdditionalStore = FChainAdditional ? 1 : 0;
  FChainConfig.rghAdditionalStore = FChainAdditional ? &FChainAdditional : nullptr;
  // Releases any earlier engine so that repeated calls hold only one. Clearing the handle first
  // means that a failed creation leaves no stale engine for the verify methods.
  if (FChainEngine) F.FCertFreeCertificateChainEngine(FChainEngine);
  FChainEngine = nullptr;
  if (F.FCertCreateCertificateChainEngine(&FChainConfig, &FChainEngine)) return 0;
  FChainEngine = nullptr;
  // The error is read before the store listings, whose calls could replace the thread's last
  // error.
  const int32_t rc = GetLastErrorOr(u"InitChain - CertCreateCertificateChainEngine", kCapiZeroLastError);
  ListStore(*this, FRootStore, u"InitChain - FRootStore IS:");
  ListStore(*this, FIssuerCertificateStore, u"InitChain - FIssuerCertificateStore IS:");
  // Only CRYPT_E_NOT_FOUND is turned into 82; every other code is returned as read.
  return rc == static_cast<int32_t>(CRYPT_E_NOT_FOUND) ? 82 : rc;
}

// Works on its own duplicate of Cert, so that a certificate that fails can be deleted from its
// store without touching the caller's reference. A null Cert or a failed duplication gives 7.
// Otherwise the result is the chain call's error, or the mapping of the chain's overall error
// status.
int32_t TCryptoAPI20_DLL::VerifySingleCertInLocalStore(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids,
                                                       HCERTCHAINENGINE ChainEngine) {
  fnd::DebugLog(u"VerifySingleCertInLocalStore start!");
  const DWORD flags = ChainFlags(Ids);
  PCCERT_CONTEXT dup = Cert ? F.FCertDuplicateCertificateContext(Cert) : nullptr;
  if (!dup) return 7;
  int32_t result = 0;
  fnd::DebugLog(u"Start verify");
  // Used only for the log line. For example, 1.5 seconds is printed as 1.5 / 86400 = 0.0000173611
  // days (10 decimals).
  const auto start = std::chrono::steady_clock::now();
  CERT_CHAIN_PARA para{};
  para.cbSize = kChainParaSize;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The issuer store goes with the call too: not every chain engine searches its configured stores for
  // revocation lists.
  if (!F.FCertGetCertificateChain) SetLastError(ERROR_PROC_NOT_FOUND);
  // When the function is absent, the ERROR_PROC_NOT_FOUND set just above is the error this branch
  // reports.
  if (!F.FCertGetCertificateChain ||
      !F.FCertGetCertificateChain(ChainEngine, dup, nullptr, FIssuerCertificateStore, &para, flags, nullptr,
                                  &chain)) {
    result = GetLastErrorOr(u"VerifySingleCertInLocalStore - CertGetCertificateChain", kCapiZeroLastError);
  } else {
    const double days =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 86400.0;
    char text[48];
    std::snprintf(text, sizeof text, "%.10f", days);
    fnd::DebugLog(u"End verify: " + std::u16string(text, text + std::char_traits<char>::length(text)));
    // Only the whole chain's dwErrorStatus is mapped; per-element statuses are not looked at.
    result = ChainStatusToCode(chain->TrustStatus.dwErrorStatus);
    F.FCertFreeCertificateChain(chain);
  }
  // Removal happens only on a non-zero result when the caller asked for it. The delete call
  // releases the context it is given, so the duplicate is not freed again here. A failed delete
  // replaces the verification code with the delete's error.
  if (Ids.aRemoveBadCertFromStore && result != 0) {
    if (!F.FCertDeleteCertificateFromStore(dup))
      result = GetLastErrorOr(u"VerifySingleCertInLocalStore - CertDeleteCertificateFromStore",
                              kCapiZeroLastError);
  } else {
    F.FCertFreeCertificateContext(dup);
  }
  fnd::DebugLog(u"VerifySingleCertInLocalStore finished " + DecimalText(result));
  return result;
}

int32_t TCryptoAPI20_DLL::VerifyCertInChain(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids) {
  return VerifySingleCertInLocalStore(Cert, Ids, FChainEngine);
}

// Returns 0 without building any chain when aVerifyCert is off.
int32_t TCryptoAPI20_DLL::VerifyCertIfRequired(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids) {
  return Ids.aVerifyCert ? VerifyCertInChain(Cert, Ids) : 0;
}

// The section is recursive, so a caller that already holds it can still come through here.
int32_t TCryptoAPI20_DLL::VerifyCertLocked(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids) {
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  return VerifyCertIfRequired(Cert, Ids);
}

int32_t TCryptoAPI20_DLL::CompareAndVerifyCert(PCCERT_CONTEXT Stored, PCCERT_CONTEXT MessageCert,
                                               const TPubKeyIdentifiers& Ids) {
  // The whole encodings: equal issuer and serial number do not make the same certificate.
  if (!SameEncoding(Stored, MessageCert)) return 7;
  // Only the stored certificate is verified, once the two encodings have matched.
  return VerifyCertLocked(Stored, Ids);
}

// Differs from VerifySingleCertInLocalStore: FLocalStore is the extra store, the flags are fixed
// to the whole-chain check instead of coming from the identifiers, and nothing is removed on
// failure. The engine handle is read under the section because the CRL includes replace it under
// that same section.
int32_t TCryptoAPI20_DLL::VerifyCertWithLocalStore(PCCERT_CONTEXT Cert) {
  if (!Cert) return 7;
  CERT_CHAIN_PARA para{};
  para.cbSize = kChainParaSize;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  if (!F.FCertGetCertificateChain) SetLastError(ERROR_PROC_NOT_FOUND);
  if (!F.FCertGetCertificateChain ||
      !F.FCertGetCertificateChain(FChainEngine, Cert, nullptr, FLocalStore, &para, kChainCheckWholeChain,
                                  nullptr, &chain))
    return GetLastErrorOr(u"VerifySingleCertInLocalStore - CertGetCertificateChain", kCapiZeroLastError);
  const int32_t result = ChainStatusToCode(chain->TrustStatus.dwErrorStatus);
  F.FCertFreeCertificateChain(chain);
  return result;
}

// Looks up, in FLocalStore, the certificate whose issuer and serial number equal those in CertInfo
// (this is what CERT_FIND_SUBJECT_CERT compares). On success the caller owns Cert. Cert is cleared
// first, so every failure path leaves it null.
int32_t TCryptoAPI20_DLL::GetPublicKeyObjectsBySNandIssuer(const TPubKeyIdentifiers& Ids,
                                                           const CERT_INFO& CertInfo, PCCERT_CONTEXT& Cert,
                                                           bool VerifyFlag) {
  Cert = nullptr;
  if (Ids.aUIDLocation.empty()) return kCapiNoUIDLocation;
  if (Ids.aContainerNameLocation.empty()) return 32;
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  const int32_t rc = InitPublicKeyObjects(Ids, false);
  fnd::DebugLog(u"InitPublicKeyObjects: " + DecimalText(rc));
  if (rc != 0) return rc;
  PCCERT_CONTEXT found = F.FCertFindCertificateInStore(FLocalStore, kCapiEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                       &CertInfo, nullptr);
  if (!found) {
    // The find error is saved before the log call and restored after it, so that the error read
    // below belongs to the find and not to the logging.
    const DWORD error = GetLastError();
    // CryptoAPI stores serial numbers least-significant byte first, so reversing them gives the
    // usual hex order.
    fnd::DebugLog(u"GetPublicKeyObjectsBySNandIssuer - Can not find certificate " +
                  fnd::ReversedBinToHex(CertInfo.SerialNumber.pbData,
                                        static_cast<int32_t>(CertInfo.SerialNumber.cbData)));
    SetLastError(error);
    return GetLastErrorOr(u"GetPublicKeyObjectsBySNandIssuer - FCertFindCertificateInStore", 47);
  }
  // Verification needs the caller's flag and aVerifyCertOnSign, and then aVerifyCert as well
  // (inside VerifyCertIfRequired). A failed check releases the certificate and leaves Cert null.
  if (VerifyFlag && Ids.aVerifyCertOnSign)
    if (int32_t v = VerifyCertIfRequired(found, Ids)) {
      F.FCertFreeCertificateContext(found);
      return v;
    }
  Cert = found;
  return 0;
}

int32_t TCryptoAPI20_DLL::GetUIDBySN(const TPubKeyIdentifiers& Ids, const std::u16string& SN,
                                     std::u16string& UID) {
  PCCERT_CONTEXT own = nullptr;
  // The lookup of the own certificate runs first, and any failure code it gives is returned. The
  // certificate itself is released straight away.
  if (int32_t rc = GetPublicKeyObjects(Ids, u"", true, own)) return rc;
  if (own) F.FCertFreeCertificateContext(own);
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  // Not finding the serial number gives 11. The UID is read from the certificate using the
  // caller's aUIDLocation.
  PCCERT_CONTEXT c = FindCertificateByUID(SN, u"SN", Ids.aVerifyCert);
  if (!c) return 11;
  UID = GetUIDFromCertContext(c, Ids.aUIDLocation);
  F.FCertFreeCertificateContext(c);
  return 0;
}

bool TCryptoAPI20_DLL::IsAbonent_InStore(const std::u16string& aUID, const TPubKeyIdentifiers& Ids) {
  PCCERT_CONTEXT c = nullptr;
  // True only when the lookup returns 0 and also hands back a certificate. Any certificate
  // returned is released in both cases.
  const bool found = GetPublicKeyObjects(Ids, aUID, true, c) == 0 && c;
  if (c) F.FCertFreeCertificateContext(c);
  return found;
}

// Finds in the system store "MY" the certificate with Cert's issuer and serial number, and hands
// the caller a reference to free. A miss gives 57, not the system error; Found stays null on every
// failure.
int32_t TCryptoAPI20_DLL::GetCertFrom_MY_Store(PCCERT_CONTEXT Cert, PCCERT_CONTEXT& Found) {
  Found = nullptr;
  HCERTSTORE my = FMyStore.load();
  if (!my) {
    // Readers of the shared key lock may ask at the same time: the store is opened once, by the first,
    // as the system's store of "MY" may keep what an opening holds after it is closed.
    std::lock_guard<std::mutex> guard(FMyStoreOpening);
    // Read again under the mutex: another thread may have opened the store while this one waited,
    // and opening it a second time would leave one handle without an owner.
    my = FMyStore.load();
    if (!my) {
      my = OpenSystemStore(L"MY");
      if (!my) return GetLastErrorOr(u"GetCertFrom_MY_Store - FCertOpenStore", kCapiZeroLastError);
      // Published only once the store is open. It is not closed in this method, so later calls
      // reuse it.
      FMyStore.store(my);
    }
  }
  PCCERT_CONTEXT c =
      F.FCertFindCertificateInStore(my, kCapiEncoding, 0, CERT_FIND_SUBJECT_CERT, Cert->pCertInfo, nullptr);
  if (!c) return 57;
  Found = F.FCertDuplicateCertificateContext(c);
  F.FCertFreeCertificateContext(c);
  return 0;
}

// Adds Cert to the issuer store and list only when its key may sign certificates or CRLs. Only the
// first usage byte is read, which is the byte that holds both bits. The CERT_STORE_ADD_NEW call
// fails for a certificate the store already holds, so a duplicate is neither listed twice nor
// triggers a rebuild.
void TCryptoAPI20_DLL::AddIssuerCertificate(const std::u16string& Name, PCCERT_CONTEXT Cert) {
  BYTE usage = 0;
  // A certificate without a key usage extension makes this call fail, and it is then skipped.
  if (!F.FCertGetIntendedKeyUsage(kCapiEncoding, Cert->pCertInfo, &usage, 1)) return;
  if ((usage & (CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE)) == 0) return;
  if (!FIssuerCertificateStore || !FIssuerCertificateList) return;
  if (!F.FCertAddCertificateContextToStore(FIssuerCertificateStore, Cert, CERT_STORE_ADD_NEW, nullptr))
    return;
  // The list keeps its own duplicated reference under Name, separate from the caller's Cert.
  FIssuerCertificateList->emplace_back(Name, F.FCertDuplicateCertificateContext(Cert));
  // The engine is rebuilt only when one already exists; until InitChain has run once, there is
  // nothing to refresh.
  if (FChainEngine) {
    F.FCertFreeCertificateChainEngine(FChainEngine);
    FChainEngine = nullptr;
    InitChain();
  }
}

}  // namespace capi
