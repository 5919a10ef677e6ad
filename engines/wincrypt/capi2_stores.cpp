// TCryptoAPI20_DLL: the certificate stores of the correspondents, the trusted CA certificates and the
// issuers, built once per parameter set; the own certificate; certificates in and out of the stores and
// back to folders.
#include <algorithm>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_params.h"
#include "capi_codec.h"
#include "capi_codes.h"
#include "platform.h"

namespace capi {

// ---------------------------------------------------------------------------------------------------
// Shared helpers

std::u16string CertSerialHex(PCCERT_CONTEXT Cert) {
  // CryptoAPI keeps a serial number blob least-significant byte first. The reversing helper turns
  // it into the hex text used for file names and keys, and FindCertBySN turns that text back into
  // a blob with HexToReversedBin.
  const CRYPT_INTEGER_BLOB& s = Cert->pCertInfo->SerialNumber;
  return fnd::ReversedBinToHex(s.pbData, static_cast<int32_t>(s.cbData));
}

// With a serial location the value is the serial hex. Otherwise it is the value of the subject
// attribute that the location names. An empty result means the certificate has no such value, and
// AddToGlobalCertList then skips it.
std::u16string CertLocationValue(PCCERT_CONTEXT Cert, std::u16string_view Location) {
  if (IsSerialLocation(Location)) return CertSerialHex(Cert);
  const CERT_NAME_BLOB& n = Cert->pCertInfo->Subject;
  return GetNameValueByLocation(TBytesView(n.pbData, n.cbData), Location);
}

// Compares the two DER encodings byte for byte. A null on either side gives false.
// IncludeCertificateContext uses this to leave out the certificate that the add replaces in place,
// so that it is not deleted afterwards.
bool SameEncoding(PCCERT_CONTEXT A, PCCERT_CONTEXT B) {
  return A && B && A->cbCertEncoded == B->cbCertEncoded &&
         std::memcmp(A->pbCertEncoded, B->pbCertEncoded, A->cbCertEncoded) == 0;
}

namespace {

// Folds only ASCII a-z to upper case, which is enough to compare a path with "MY" or "ROOT" in any
// case. Other characters are copied unchanged.
std::u16string Upper(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

}  // namespace

// Does nothing when the list is absent. Otherwise it frees every non-null context and then
// destroys the list, leaving the pointer null for later "if (!List)" checks.
void TCryptoAPI20_DLL::FreeNamedContexts(std::unique_ptr<TNamedContexts>& List) {
  if (!List) return;
  for (auto& [name, context] : *List)
    if (context) F.FCertFreeCertificateContext(context);
  List.reset();
}

// For provider types that IsAvestProviderType accepts, the memory store gets no provider handle.
// For the others it gets the wrapper's handle, and CERT_STORE_NO_CRYPT_RELEASE_FLAG keeps
// CertCloseStore from releasing it.
HCERTSTORE TCryptoAPI20_DLL::OpenMemoryStore() {
  const HCRYPTPROV prov = IsAvestProviderType(FProviderType) ? 0 : FProviderHandle;
  return F.FCertOpenStore(CERT_STORE_PROV_MEMORY, kCapiEncoding, prov,
                          CERT_STORE_CREATE_NEW_FLAG | CERT_STORE_NO_CRYPT_RELEASE_FLAG, nullptr);
}

// No provider handle: a system store may release the one it was given when it is closed (Wine does),
// which would leave the wrapper's own verification context released underneath it. Current Windows
// ignores the handle here anyway.
HCERTSTORE TCryptoAPI20_DLL::OpenSystemStore(const wchar_t* Name) { return F.FCertOpenSystemStore(0, Name); }

// ---------------------------------------------------------------------------------------------------
// Reading and naming certificates

int32_t TCryptoAPI20_DLL::LoadCertificateFromFile(const std::u16string& FileName, PCCERT_CONTEXT& Context) {
  // Cleared first, so callers see null on every failure path. An unreadable file returns 15 before
  // any parsing.
  Context = nullptr;
  std::vector<uint8_t> bytes;
  if (!fnd::LoadFileToBytes(FileName, bytes)) return 15;
  return FCreateCertContextByBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), Context);
}

int32_t TCryptoAPI20_DLL::GetUIDFromCertBuffer(const void* CertBuf, uint32_t CertSize,
                                               std::u16string_view aUIDLocation, std::u16string& UID) {
  // On a parse error UID is cleared and the parser's code is returned. On success the holder frees
  // the parsed context when the method returns.
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(CertBuf, CertSize, raw)) {
    UID.clear();
    return rc;
  }
  TCertHolder context(raw, TCertFree{this});
  UID = GetUIDFromCertContext(raw, aUIDLocation);
  if (UID.empty()) {
    // The last error is zeroed so that GetLastErrorOr does not pick up a leftover error from an
    // earlier call.
    SetLastError(0);
    return GetLastErrorOr(u"RemoveSign - GetUIDFromCertContext", kCapiUIDNotInCert);
  }
  return 0;
}

int32_t TCryptoAPI20_DLL::GetUIDFromCertFile(const std::u16string& aCertFile,
                                             std::u16string_view aUIDLocation, std::u16string& UID) {
  PCCERT_CONTEXT raw = nullptr;
  // Unlike the buffer variant, this returns 0 even when the certificate carries no UID at the
  // location. Callers must check UID for emptiness themselves.
  if (int32_t rc = LoadCertificateFromFile(aCertFile, raw)) {
    UID.clear();
    return rc;
  }
  TCertHolder context(raw, TCertFree{this});
  fnd::DebugLog(u"1-1. Get context : 0 " + std::u16string(aUIDLocation));
  UID = GetUIDFromCertContext(raw, aUIDLocation);
  return 0;
}

bool TCryptoAPI20_DLL::IsRootCACertificate(const void* aCertBuffer, uint32_t aCertBufferLen) {
  // Parses with the crt parser rather than CryptoAPI and compares only the encoded subject and
  // issuer names byte for byte. A null buffer or a parse failure gives false. The signature is
  // checked separately in AddCACertInRoot.
  crt::TCertContext cert;
  if (aCertBuffer == nullptr ||
      crt::CreateCertContext(TBytesView(static_cast<const uint8_t*>(aCertBuffer), aCertBufferLen), cert) != 0)
    return false;
  return cert.Info.Subject.size() == cert.Info.Issuer.size() &&
         std::equal(cert.Info.Subject.begin(), cert.Info.Subject.end(), cert.Info.Issuer.begin());
}

// ---------------------------------------------------------------------------------------------------
// Building the stores

void TCryptoAPI20_DLL::ClearPublicKeyObjects() {
  // Releases everything InitPublicKeyObjects builds and nulls each handle, so that a second call
  // or a failed build finds nothing to free twice. Imported objects are left alone;
  // ClearImportedObjects handles them.
  fnd::DebugLog(u"ClearPublicKeyObjects!");
  if (FFileUserCert) F.FCertFreeCertificateContext(FFileUserCert);
  FFileUserCert = nullptr;
  if (FChainEngine) F.FCertFreeCertificateChainEngine(FChainEngine);
  FChainEngine = nullptr;
  if (FLocalStore) F.FCertCloseStore(FLocalStore, 0);
  FLocalStore = nullptr;
  FLocalStore_Is_MY = false;
  FGlobalCertList.reset();
  if (FRootStore) F.FCertCloseStore(FRootStore, 0);
  FRootStore = nullptr;
  FreeNamedContexts(FIssuerCertificateList);
  if (FIssuerCertificateStore) F.FCertCloseStore(FIssuerCertificateStore, 0);
  FIssuerCertificateStore = nullptr;
  FChainAdditional = nullptr;
  // An empty cache key, together with the null FLocalStore, keeps the cleared state from being
  // taken as a current build.
  FCacheKey = TStoreCacheKey{};
}

void TCryptoAPI20_DLL::ClearImportedObjects() {
  // Frees what imports hold while no stores exist: the own certificate, CA and correspondent
  // certificates, and CRLs. InitPublicKeyObjects consumes some of these and leaves others (the CA
  // list) in place.
  if (FImportedSelfCert) F.FCertFreeCertificateContext(FImportedSelfCert);
  FImportedSelfCert = nullptr;
  FreeNamedContexts(FImportedCACerts);
  FreeNamedContexts(FImportedABCerts);
  if (FImportedCRLs)
    for (PCCRL_CONTEXT c : *FImportedCRLs) F.FCertFreeCRLContext(c);
  FImportedCRLs.reset();
}

int32_t TCryptoAPI20_DLL::InitPublicKeyObjects(const TPubKeyIdentifiers& Ids, bool VerifyFlag) {
  // The mutex is recursive because IncludeCertificate calls this method while already holding it.
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  const std::u16string reasons =
      StoreRebuildReasons(FCacheKey, Ids, FLocalStore != nullptr, FFileUserCert != nullptr, VerifyFlag);
  // When StoreRebuildReasons finds nothing that differs from the current build, the existing
  // stores are kept and nothing is rebuilt.
  if (reasons.empty()) return 0;
  fnd::DebugLog(u"InitPublicKeyObjects rebuild on: " + reasons);
  ClearPublicKeyObjects();
  // An own certificate taken over from an import goes back there when the build fails, so that a
  // later build can use it again.
  bool ownFromImport = false;
  // Every error after the clear goes through here. It hands an own certificate taken from an
  // import back to FImportedSelfCert, unless a new import has arrived meanwhile, and then tears
  // down the partial build.
  auto fail = [this, &ownFromImport](int32_t rc) {
    if (ownFromImport && FFileUserCert && !FImportedSelfCert) {
      FImportedSelfCert = FFileUserCert;
      FFileUserCert = nullptr;
    }
    ClearPublicKeyObjects();
    return rc;
  };

  // 1. The stores.
  const bool abonentsMY = Upper(Ids.aAbonentCertPath) == u"MY";
  // A correspondent path of "MY" in any case uses the system personal store as it is. Any other
  // value gets a new memory store filled from that folder in step 4.
  FLocalStore = abonentsMY ? OpenSystemStore(L"MY") : OpenMemoryStore();
  // True only when the system store actually opened; if it did not, the build fails on the next
  // line anyway.
  FLocalStore_Is_MY = abonentsMY && FLocalStore;
  if (!FLocalStore) return fail(GetLastErrorOr(u"InitPublicKeyObjects - FCertOpenStore", kCapiZeroLastError));
  // The UID-to-serial list exists only for non-serial UID locations. With a serial location,
  // lookups go straight to FindCertBySN.
  if (!IsSerialLocation(Ids.aUIDLocation))
    FGlobalCertList = std::make_unique<std::vector<std::pair<std::u16string, std::u16string>>>();
  // A CA path of "ROOT" leaves FRootStore null and relies on the system ROOT store. Any other path
  // gets a private memory store filled in step 3.
  const bool ownRoot = Upper(Ids.aCACertificate) != u"ROOT";
  if (ownRoot && !(FRootStore = OpenMemoryStore()))
    return fail(GetLastErrorOr(u"InitPublicKeyObjects - FRootStore=Nil", kCapiZeroLastError));
  if (!(FIssuerCertificateStore = OpenMemoryStore()))
    return fail(GetLastErrorOr(u"InitPublicKeyObjects - FRootStore=Nil", kCapiZeroLastError));
  FIssuerCertificateList = std::make_unique<TNamedContexts>();

  // 2. Revocation lists of the folder, then those waiting from imports.
  if (!Ids.aCRLPath.empty()) {
    // Each CRL file is added to the issuer store and its own context is freed at once, because the
    // store keeps its own copy. Files that fail to load are skipped silently.
    std::vector<std::u16string> files;
    fnd::FindFilesByExtension(Ids.aCRLPath, u"crl", files, true);
    for (const std::u16string& file : files) {
      PCCRL_CONTEXT crl = nullptr;
      if (LoadCRLFromFile(file, crl) == 0 && crl) {
        FAddCRLToLocalStore(FIssuerCertificateStore, crl);
        F.FCertFreeCRLContext(crl);
      }
    }
  }
  // Imported CRLs are consumed here. CERT_STORE_ADD_NEWER keeps the newer of two CRLs from the
  // same issuer. The list is dropped so a later build does not add them again.
  if (FImportedCRLs) {
    for (PCCRL_CONTEXT crl : *FImportedCRLs) {
      F.FCertAddCRLContextToStore(FIssuerCertificateStore, crl, CERT_STORE_ADD_NEWER, nullptr);
      F.FCertFreeCRLContext(crl);
    }
    FImportedCRLs.reset();
  }

  // 3. CA certificates.
  {
    // Opened for both branches: as the target for self-signed anchors in AddCACertInRoot, or as
    // the source of issuers when the CA path is "ROOT". It is closed at the end of this block.
    HCERTSTORE systemRoot = OpenSystemStore(L"ROOT");
    if (FRootStore) {
      std::vector<std::u16string> files;
      fnd::FindFilesByExtension(Ids.aCACertificate, u"cer", files, true);
      for (const std::u16string& file : files) {
        PCCERT_CONTEXT raw = nullptr;
        if (LoadCertificateFromFile(file, raw) != 0 || !raw) continue;
        TCertHolder cert(raw, TCertFree{this});
        // The result is ignored. A CA certificate that does not become an anchor is still
        // registered as an issuer on the next line.
        AddCACertInRoot(Ids, systemRoot, raw);
        AddIssuerCertificate(file, raw);
      }
      // Imported CA certificates are used but not freed here. They stay in FImportedCACerts, so
      // every later build adds them again.
      if (FImportedCACerts)
        for (auto& [name, context] : *FImportedCACerts) {
          AddCACertInRoot(Ids, systemRoot, context);
          AddIssuerCertificate(u"IMPORTED_CA", context);
        }
    } else if (systemRoot) {
      PCCERT_CONTEXT c = nullptr;
      while ((c = F.FCertEnumCertificatesInStore(systemRoot, c)) != nullptr) AddIssuerCertificate(u"ROOT", c);
    }
    if (systemRoot) F.FCertCloseStore(systemRoot, 0);
  }

  // 4. Correspondents.
  if (!abonentsMY) {
    // CERT_STORE_ADD_ALWAYS keeps every copy, including duplicates. A file the store refuses is
    // logged and skipped, so it never reaches the UID list or the issuer list.
    std::vector<std::u16string> files;
    fnd::FindFilesByExtension(Ids.aAbonentCertPath, u"cer", files, true);
    for (const std::u16string& file : files) {
      PCCERT_CONTEXT raw = nullptr;
      if (LoadCertificateFromFile(file, raw) != 0 || !raw) continue;
      TCertHolder cert(raw, TCertFree{this});
      if (!F.FCertAddCertificateContextToStore(FLocalStore, raw, CERT_STORE_ADD_ALWAYS, nullptr)) {
        GetLastErrorOr(u"AddCertificateToLocalStore - CertAddCertificateContextToStore", kCapiZeroLastError);
        continue;
      }
      AddToGlobalCertList(raw, Ids.aUIDLocation);
      AddIssuerCertificate(file, raw);
    }
    // The store holds its own copies once they are added, so the import list is freed whatever
    // each add returned.
    if (FImportedABCerts) {
      for (auto& [name, context] : *FImportedABCerts) {
        if (F.FCertAddCertificateContextToStore(FLocalStore, context, CERT_STORE_ADD_ALWAYS, nullptr)) {
          AddToGlobalCertList(context, Ids.aUIDLocation);
          AddIssuerCertificate(u"IMPORTED_AB", context);
        }
      }
      FreeNamedContexts(FImportedABCerts);
    }
  } else {
    PCCERT_CONTEXT c = nullptr;
    while ((c = F.FCertEnumCertificatesInStore(FLocalStore, c)) != nullptr) AddIssuerCertificate(u"MY", c);
  }

  // 5. The own certificate.
  if (!Ids.aCurrentUserCertificate.empty()) {
    // A configured own-certificate file takes precedence over an imported one, which stays held in
    // FImportedSelfCert for later.
    if (int32_t rc = LoadCertificateFromFile(Ids.aCurrentUserCertificate, FFileUserCert)) return fail(rc);
  } else {
    // Ownership moves from the import to FFileUserCert. ownFromImport lets the fail path move it
    // back.
    FFileUserCert = FImportedSelfCert;
    FImportedSelfCert = nullptr;
    ownFromImport = FFileUserCert != nullptr;
  }
  // A verifying build requires an own certificate and returns 24 without one. A present own
  // certificate must carry a UID at the configured location.
  if (VerifyFlag || FFileUserCert) {
    fnd::DebugLog(u"InitPublicKeyObjects -  init self certificate");
    if (!FFileUserCert) return fail(24);
    if (GetUIDFromCertContext(FFileUserCert, Ids.aUIDLocation).empty()) return fail(kCapiUIDNotInCert);
    if (!abonentsMY) {
      // CERT_STORE_ADD_REPLACE_EXISTING puts the own certificate in place of an identical one
      // already loaded from the correspondents' folder.
      if (!F.FCertAddCertificateContextToStore(FLocalStore, FFileUserCert, CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr))
        return fail(
            GetLastErrorOr(u"InitPublicKeyObjects - FCertAddCertificateContextToStore", kCapiZeroLastError));
      AddToGlobalCertList(FFileUserCert, Ids.aUIDLocation);
    } else {
      // CERT_FIND_SUBJECT_CERT matches on issuer and serial. The own certificate must already be
      // in the system store, or 57 is returned. After the swap, FFileUserCert refers to the
      // store's context.
      PCCERT_CONTEXT found = F.FCertFindCertificateInStore(
          FLocalStore, kCapiEncoding, 0, CERT_FIND_SUBJECT_CERT, FFileUserCert->pCertInfo, nullptr);
      if (!found) return fail(57);
      F.FCertFreeCertificateContext(FFileUserCert);
      FFileUserCert = found;
    }
  } else {
    fnd::DebugLog(u"InitPublicKeyObjects -  do not init self certificate");
  }

  // 6. The chain engine over the new stores.
  if (int32_t rc = InitChain()) return fail(rc);

  // The key is saved only after every step has succeeded, so a failed build is attempted again on
  // the next call.
  FCacheKey = TStoreCacheKey{Ids.aCurrentUserCertificate, Ids.aUIDLocation, Ids.aAbonentCertPath,
                             Ids.aCACertificate,          Ids.aCRLPath,     Ids.aVerifyCert};
  // A verification failure is returned, but the stores stay built and the key stays saved.
  if (VerifyFlag && Ids.aVerifyCertOnSign) return VerifyCertIfRequired(FFileUserCert, Ids);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Correspondents' certificates

void TCryptoAPI20_DLL::AddToGlobalCertList(PCCERT_CONTEXT Context, std::u16string_view UIDLocation) {
  // Adds a UID-to-serial pair, or nothing when either value is empty. One UID may gather several
  // pairs, for example after a certificate renewal in the folder.
  if (IsSerialLocation(UIDLocation) || !FGlobalCertList) return;
  std::u16string serial = CertSerialHex(Context);
  if (serial.empty()) return;
  std::u16string uid = CertLocationValue(Context, UIDLocation);
  if (uid.empty()) return;
  FGlobalCertList->emplace_back(std::move(uid), std::move(serial));
}

PCCERT_CONTEXT TCryptoAPI20_DLL::FindCertBySN(const std::u16string& Serial, HCERTSTORE Store) {
  // Without an issuer list or a store this returns null, even for the own-issuer attempt below.
  // Any context returned is owned by the caller.
  if (!FIssuerCertificateList || !Store) return nullptr;
  fnd::DebugLog(u"FIND CERT BY SN - Start!");
  uint32_t size = 0;
  // The first call passes no buffer and only sizes the blob. A size of 0 means the hex could not
  // be decoded.
  fnd::HexToReversedBin(Serial.c_str(), nullptr, size);
  if (size == 0) return nullptr;
  fnd::DebugLog(u"FIND CERT BY SN - Get SN Size Ok: " + DecimalText(size));
  std::vector<uint8_t> serial(size);
  if (!fnd::HexToReversedBin(Serial.c_str(), serial.data(), size)) return nullptr;
  fnd::DebugLog(u"FIND CERT BY SN - Get SN Blob Ok!");
  CERT_INFO info{};
  // The blob points into the local vector, so info must not outlive this call.
  info.SerialNumber = {size, serial.data()};
  // The own certificate's issuer is tried first because that is the usual case. After that, each
  // registered issuer's subject is tried in list order, stopping at the first match.
  if (FFileUserCert) {
    fnd::DebugLog(u"FIND CERT BY SN - CertFindCertificateInStore Start (issuer = current user cert issuer)!");
    info.Issuer = FFileUserCert->pCertInfo->Issuer;
    if (PCCERT_CONTEXT c =
            F.FCertFindCertificateInStore(Store, kCapiEncoding, 0, CERT_FIND_SUBJECT_CERT, &info, nullptr)) {
      fnd::DebugLog(u"FIND CERT BY SN - Cert found for (issuer = current user cert issuer)!");
      return c;
    }
  }
  fnd::DebugLog(u"FIND CERT BY SN - Issuer Count: " + DecimalText(FIssuerCertificateList->size()));
  PCCERT_CONTEXT found = nullptr;
  for (std::size_t i = 0; i < FIssuerCertificateList->size() && !found; ++i) {
    fnd::DebugLog(u"FIND CERT BY SN - Assign Issuer " + DecimalText(i) + u"!");
    info.Issuer = (*FIssuerCertificateList)[i].second->pCertInfo->Subject;
    fnd::DebugLog(u"FIND CERT BY SN - CertFindCertificateInStore Start !");
    found = F.FCertFindCertificateInStore(Store, kCapiEncoding, 0, CERT_FIND_SUBJECT_CERT, &info, nullptr);
    fnd::DebugLog(u"FIND CERT BY SN - CertFindCertificateInStore Done(" + DecimalText(i) + u")!");
  }
  fnd::DebugLog(found ? u"FIND CERT BY SN - Finish Result - NOT NULL."
                      : u"FIND CERT BY SN - Finish Result - NULL.");
  return found;
}

PCCERT_CONTEXT TCryptoAPI20_DLL::FindCertificateByUID(const std::u16string& UID,
                                                      std::u16string_view UIDLocation, bool) {
  // Lookup order: a serial location searches directly by issuer and serial. Otherwise the UID list
  // supplies candidate serials, and as a last resort the subject is searched by text.
  if (!FLocalStore || UID.empty()) return nullptr;
  if (IsSerialLocation(UIDLocation)) return FindCertBySN(UID, FLocalStore);
  if (FGlobalCertList) {
    for (const auto& [uid, serial] : *FGlobalCertList) {
      if (uid != UID) continue;
      PCCERT_CONTEXT c = FindCertBySN(serial, FLocalStore);
      // The same serial can exist under another issuer, so a candidate counts only when its own
      // location value still equals UID. Otherwise its context is freed and the next pair is
      // tried.
      if (c && CertLocationValue(c, UIDLocation) == UID) return c;
      if (c) F.FCertFreeCertificateContext(c);
    }
  }
  PCCERT_CONTEXT c = nullptr;
  // CERT_FIND_SUBJECT_STR_W matches substrings, so for example UID "ab" also finds a subject
  // containing "lab". The exact compare filters these out. Each call frees the previous context it
  // is given.
  while ((c = F.FCertFindCertificateInStore(FLocalStore, kCapiEncoding, 0, CERT_FIND_SUBJECT_STR_W, W(UID),
                                            c)) != nullptr)
    if (CertLocationValue(c, UIDLocation) == UID) return c;
  return nullptr;
}

int32_t TCryptoAPI20_DLL::InternalRemoveAbonentFromStore(const std::u16string& UID,
                                                         std::u16string_view UIDLocation) {
  fnd::DebugLog(u"REMOVE Cert - Start! " + UID + u"-" + std::u16string(UIDLocation));
  // Every certificate with the UID is removed, not just one. The search starts again after each
  // deletion instead of continuing an enumeration that the deletion has disturbed.
  PCCERT_CONTEXT c = FindCertificateByUID(UID, UIDLocation, false);
  fnd::DebugLog(c ? u"REMOVE Cert - Find abonent To Remove!" : u"REMOVE Cert - Abonent To Remove not Found!");
  while (c) {
    fnd::DebugLog(u"REMOVE Cert - Delete Start!");
    // CertDeleteCertificateFromStore frees the context even when it fails, so nothing is freed on
    // the error path. The caller must hold the critical section; RemoveAbonentFromStore takes it.
    if (!F.FCertDeleteCertificateFromStore(c))
      return GetLastErrorOr(u"InternalRemoveAbonentFromStore - CertDeleteCertificateFromStore",
                            kCapiZeroLastError);
    fnd::DebugLog(u"REMOVE Cert - Delete Ok!");
    c = FindCertificateByUID(UID, UIDLocation, false);
    fnd::DebugLog(c ? u"REMOVE Cert - Find next abonent To Remove!"
                    : u"REMOVE Cert - Next Abonent To Remove not Found!");
  }
  // Drops every UID-list entry for the UID, including ones whose certificates were never found.
  if (FGlobalCertList) std::erase_if(*FGlobalCertList, [&](const auto& e) { return e.first == UID; });
  return 0;
}

int32_t TCryptoAPI20_DLL::RemoveAbonentFromStore(const std::u16string& UID,
                                                 std::u16string_view aUIDLocation) {
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  return InternalRemoveAbonentFromStore(UID, aUIDLocation);
}

int32_t TCryptoAPI20_DLL::IncludeCertificateContext(PCCERT_CONTEXT Context, const TPubKeyIdentifiers& Ids) {
  // With a verifying build and aVerifyCertOnSign set, the certificate must pass before anything
  // changes.
  const std::u16string uid = GetUIDFromCertContext(Context, Ids.aUIDLocation);
  fnd::DebugLog(u"IncludeCertificateContext - Start " + uid);
  // The check comes first: a certificate that fails it changes nothing.
  if (FCacheKey.VerifyCertificate && Ids.aVerifyCertOnSign)
    if (int32_t rc = VerifyCertIfRequired(Context, Ids)) return rc;
  // With a built store, the new certificate goes in first and the UID's other certificates leave
  // afterwards. A failed add therefore leaves the old ones in place.
  if (FLocalStore) {
    // The certificates the UID has now; they leave only after the new one is in.
    std::vector<PCCERT_CONTEXT> old;
    if (!uid.empty()) {
      PCCERT_CONTEXT c = nullptr;
      if (IsSerialLocation(Ids.aUIDLocation)) {
        // A serial lookup yields at most one certificate. The subject search keeps duplicates,
        // because the next find call frees the context it continues from.
        if ((c = FindCertificateByUID(uid, Ids.aUIDLocation, false)) != nullptr) old.push_back(c);
      } else {
        while ((c = F.FCertFindCertificateInStore(FLocalStore, kCapiEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                  W(uid), c)) != nullptr)
          if (CertLocationValue(c, Ids.aUIDLocation) == uid)
            old.push_back(F.FCertDuplicateCertificateContext(c));
      }
    }
    auto freeOld = [&] {
      for (PCCERT_CONTEXT c : old)
        if (c) F.FCertFreeCertificateContext(c);
      old.clear();
    };
    // Example: the UID has certificates A and B, and Context has B's encoding. B is left out here,
    // the add replaces B in place, and only A is deleted.
    for (PCCERT_CONTEXT& c : old)
      if (SameEncoding(c, Context)) {
        F.FCertFreeCertificateContext(c);
        c = nullptr;
      }
    if (!F.FCertAddCertificateContextToStore(FLocalStore, Context, CERT_STORE_ADD_REPLACE_EXISTING,
                                             nullptr)) {
      freeOld();
      return GetLastErrorOr(u"IncludeCertificate - CertAddCertificateContextToStore", kCapiZeroLastError);
    }
    for (PCCERT_CONTEXT& c : old) {
      if (!c) continue;
      const BOOL deleted = F.FCertDeleteCertificateFromStore(c);  // releases c
      c = nullptr;
      if (!deleted) {
        freeOld();
        return GetLastErrorOr(u"InternalRemoveAbonentFromStore - CertDeleteCertificateFromStore",
                              kCapiZeroLastError);
      }
    }
    // Old entries for the UID go, and exactly one entry for the new certificate is added.
    if (FGlobalCertList) std::erase_if(*FGlobalCertList, [&](const auto& e) { return e.first == uid; });
    fnd::DebugLog(u"IncludeCertificateContext - Include To Store OK: " + uid);
    AddToGlobalCertList(Context, Ids.aUIDLocation);
    return 0;
  }
  // Before any build, a copy is held under the UID, replacing an earlier import with the same UID,
  // until step 4 of the next InitPublicKeyObjects adds it.
  PCCERT_CONTEXT copy = F.FCertDuplicateCertificateContext(Context);
  if (!copy)
    return GetLastErrorOr(u"IncludeCertificate - CertDuplicateCertificateContext on import",
                          kCapiZeroLastError);
  if (!FImportedABCerts) FImportedABCerts = std::make_unique<TNamedContexts>();
  for (auto it = FImportedABCerts->begin(); it != FImportedABCerts->end();)
    if (it->first == uid) {
      F.FCertFreeCertificateContext(it->second);
      it = FImportedABCerts->erase(it);
    } else {
      ++it;
    }
  FImportedABCerts->emplace_back(uid, copy);
  fnd::DebugLog(u"IncludeCertificateContext - add cert to include: " + uid);
  return 0;
}

int32_t TCryptoAPI20_DLL::IncludeCertificate(const std::u16string& aCertFilename,
                                             const TPubKeyIdentifiers& Ids) {
  PCCERT_CONTEXT raw = nullptr;
  int32_t rc = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    // The stores are built first, without own-certificate verification, so the certificate goes
    // into the store rather than the import list. raw is freed after the lock is released.
    rc = InitPublicKeyObjects(Ids, false);
    if (rc == 0) rc = LoadCertificateFromFile(aCertFilename, raw);
    if (rc == 0) rc = IncludeCertificateContext(raw, Ids);
    if (rc == 0) AddIssuerCertificate(aCertFilename, raw);
  }
  if (raw) F.FCertFreeCertificateContext(raw);
  return rc;
}

int32_t TCryptoAPI20_DLL::IncludeCertificateBuffer(const void* aCertBuffer, uint32_t aCertLen,
                                                   const TPubKeyIdentifiers& Ids) {
  PCCERT_CONTEXT raw = nullptr;
  int32_t rc = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    // No build is attempted here. If no store exists yet, the certificate waits in
    // FImportedABCerts.
    rc = FCreateCertContextByBuffer(aCertBuffer, aCertLen, raw);
    if (rc == 0) rc = IncludeCertificateContext(raw, Ids);
  }
  if (raw) F.FCertFreeCertificateContext(raw);
  return rc;
}

// ---------------------------------------------------------------------------------------------------
// CA certificates

int32_t TCryptoAPI20_DLL::IncludeNewCACertInList(const std::u16string& aFilename) {
  PCCERT_CONTEXT raw = nullptr;
  // The file is loaded before the lock is taken. Without an issuer list (no build yet) the
  // certificate is dropped, and 0 is still returned.
  const int32_t rc = LoadCertificateFromFile(aFilename, raw);
  if (rc != 0) return rc;
  TCertHolder cert(raw, TCertFree{this});
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  if (FIssuerCertificateList) AddIssuerCertificate(aFilename, raw);
  return 0;
}

int32_t TCryptoAPI20_DLL::IncludeNewCACertBufferInList(const void* aCertBuffer, uint32_t aCertBufferLen) {
  PCCERT_CONTEXT raw = nullptr;
  const int32_t rc = FCreateCertContextByBuffer(aCertBuffer, aCertBufferLen, raw);
  if (rc != 0) return rc;
  TCertHolder cert(raw, TCertFree{this});
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  // A buffer has no file name, so the issuer is registered under "ROOT".
  if (FIssuerCertificateList) AddIssuerCertificate(u"ROOT", raw);
  return 0;
}

int32_t TCryptoAPI20_DLL::AddCACertInRoot(const TPubKeyIdentifiers& Param, HCERTSTORE inRoot,
                                          PCCERT_CONTEXT Context) {
  const std::u16string sn = CertSerialHex(Context);
  fnd::DebugLog(u"AddCACertInRoot - Start " + sn);
  // Only a self-signed certificate whose own signature verifies becomes a trust anchor; any other CA
  // certificate reaches the issuer store only (through AddIssuerCertificate).
  if (!IsRootCACertificate(Context->pbCertEncoded, Context->cbCertEncoded) ||
      !F.FCryptVerifyCertificateSignature(0, kCapiEncoding, Context->pbCertEncoded, Context->cbCertEncoded,
                                          &Context->pCertInfo->SubjectPublicKeyInfo)) {
    fnd::DebugLog(u"AddCACertInRoot - Skip add, not a self-signed root: " + sn);
    return 0;
  }
  // Without a store from the caller, the system ROOT store is opened and closed here.
  // CRYPT_E_EXISTS from CERT_STORE_ADD_NEW means the anchor is already present, so it is not
  // logged.
  HCERTSTORE target = inRoot ? inRoot : OpenSystemStore(L"ROOT");
  if (target) {
    if (!F.FCertAddCertificateContextToStore(target, Context, CERT_STORE_ADD_NEW, nullptr) &&
        GetLastError() != static_cast<DWORD>(CRYPT_E_EXISTS))
      LogCallError(static_cast<int32_t>(GetLastError()),
                   u"AddCACertInRoot - CertAddCertificateContextToStore(ROOT) " + sn);
    if (!inRoot) F.FCertCloseStore(target, 0);
  }
  // A nonzero result from VerifySingleCertInLocalStore is returned before FRootStore is touched.
  if (int32_t rc = VerifySingleCertInLocalStore(Context, Param, nullptr)) {
    fnd::DebugLog(u"AddCACertInRoot - Skip add, not found in ROOT: " + sn);
    return rc;
  }
  // With a CA path of "ROOT" there is no private root store, and the system store is the only
  // place the anchor went.
  if (!FRootStore) {
    fnd::DebugLog(u"AddCACertInRoot - Skip Cert add to FRootStore=nil " + sn);
    return 0;
  }
  // CERT_STORE_ADD_NEW fails for an anchor already in FRootStore, and that failure is returned.
  if (!F.FCertAddCertificateContextToStore(FRootStore, Context, CERT_STORE_ADD_NEW, nullptr))
    return GetLastErrorOr(u"AddCACertInRoot - CertAddCertificateContextToStore(FRootStore) " + sn,
                          kCapiZeroLastError);
  fnd::DebugLog(u"AddCACertInRoot - Cert add to FRootStore " + sn);
  return 0;
}

int32_t TCryptoAPI20_DLL::IncludeNewRootCACertInRootStore(const TPubKeyIdentifiers& Param,
                                                          const void* aCertBuffer, uint32_t aCertBufferLen) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(aCertBuffer, aCertBufferLen, raw)) return rc;
  TCertHolder cert(raw, TCertFree{this});
  const std::u16string sn = CertSerialHex(raw);
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  // With a private root store, the anchor is added and registered at once. The chain engine is
  // then recreated through InitChain so that it sees the new anchor.
  if (FRootStore) {
    int32_t rc = AddCACertInRoot(Param, nullptr, raw);
    if (rc != 0) return rc;
    if (FIssuerCertificateList) AddIssuerCertificate(u"IMPORTED_CA", raw);
    if (FChainEngine) {
      F.FCertFreeCertificateChainEngine(FChainEngine);
      FChainEngine = nullptr;
      rc = InitChain();
    }
    return rc;
  }
  // Otherwise a copy is kept under "IMPORTED_CA_" plus the serial, and a second import with the
  // same serial is ignored. Step 3 of a build with a private root store adds these.
  if (!FImportedCACerts) FImportedCACerts = std::make_unique<TNamedContexts>();
  const std::u16string key = u"IMPORTED_CA_" + sn;
  const bool held = std::any_of(FImportedCACerts->begin(), FImportedCACerts->end(),
                                [&](const auto& e) { return e.first == key; });
  if (!held) FImportedCACerts->emplace_back(key, F.FCertDuplicateCertificateContext(raw));
  fnd::DebugLog(u"IncludeNewRootCACertInRootStore - Cert add to import " + sn);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The own certificate

int32_t TCryptoAPI20_DLL::LoadSelfCertificate(const TPubKeyIdentifiers& Ids, const void* CertBuffer,
                                              uint32_t CertBufferSize) {
  int32_t rc = 0;
  bool otherCert = false;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    // Each call replaces the previous import. The reset after a failed parse leaves nothing held,
    // whatever the parser left in its output.
    if (FImportedSelfCert) F.FCertFreeCertificateContext(FImportedSelfCert);
    FImportedSelfCert = nullptr;
    rc = FCreateCertContextByBuffer(CertBuffer, CertBufferSize, FImportedSelfCert);
    if (rc != 0) FImportedSelfCert = nullptr;
    // Set only when no own-certificate file is configured, a built own certificate exists, and the
    // new one differs in issuer or serial, which is what CertCompareCertificate compares.
    otherCert =
        Trim(Ids.aCurrentUserCertificate).empty() && FFileUserCert && FImportedSelfCert &&
        !F.FCertCompareCertificate(kCapiEncoding, FFileUserCert->pCertInfo, FImportedSelfCert->pCertInfo);
    if (FImportedSelfCert)
      fnd::DebugLog(u"TCryptoAPI20_DLL.LoadSelfCertificate - " +
                    DecimalText(static_cast<int64_t>(reinterpret_cast<uintptr_t>(FImportedSelfCert))) +
                    u": " + GetUIDFromCertContext(FImportedSelfCert, Ids.aUIDLocation));
  }
  // Another own certificate: its key is not the cached one. The key lock comes before the unit's
  // critical section, so the cache is cleared outside it.
  if (otherCert) ClearSecretKeyAndCurrentCert();
  return rc;
}

bool TCryptoAPI20_DLL::CheckSelfCertificateLoaded(const TPubKeyIdentifiers& Ids) {
  // Checks the configuration and the pending import only, not whether a build has loaded
  // FFileUserCert.
  return !Ids.aCurrentUserCertificate.empty() || FImportedSelfCert != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Saving stores to folders

void TCryptoAPI20_DLL::SaveCertificatesFromStore(HCERTSTORE Store, const std::u16string& DestPath,
                                                 std::u16string_view UIDLocation) {
  if (!Store) return;
  // A certificate without a UID or serial name becomes "cerN". The counter advances only after a
  // successful save or log, so a failed save reuses its number.
  int32_t counter = 1;
  PCCERT_CONTEXT c = nullptr;
  while ((c = F.FCertEnumCertificatesInStore(Store, c)) != nullptr) {
    std::u16string name = CertFileName(GetUIDFromCertContext(c, UIDLocation), CertSerialHex(c));
    if (name.empty()) name = u"cer" + DecimalText(counter);
    std::string text;
    CertToPEMText(c, text);
    if (text.empty()) continue;
    // With an empty destination the PEM text is only written to the debug log.
    if (!DestPath.empty()) {
      if (fnd::SaveBufferToFile(DestPath + u"\\" + name + u".cer", text.data(),
                                static_cast<int32_t>(text.size())))
        ++counter;
    } else {
      fnd::DebugLog(u"SaveCertificatesFromStore - " + name + u": " + plat::AnsiToUtf16(text.c_str()));
      ++counter;
    }
  }
}

void TCryptoAPI20_DLL::SaveAbonentsCertificatesToDisk(const TPubKeyIdentifiers& Ids) {
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  // The own certificate is written first, with "cer0" as its fallback name, and only when a
  // correspondent folder is set. The store's certificates follow; an empty folder only logs them.
  if (FFileUserCert) {
    std::u16string name =
        CertFileName(GetUIDFromCertContext(FFileUserCert, Ids.aUIDLocation), CertSerialHex(FFileUserCert));
    if (name.empty()) name = u"cer0";
    std::string text;
    CertToPEMText(FFileUserCert, text);
    if (!text.empty() && !Ids.aAbonentCertPath.empty())
      fnd::SaveBufferToFile(Ids.aAbonentCertPath + u"\\" + name + u".cer", text.data(),
                            static_cast<int32_t>(text.size()));
  }
  SaveCertificatesFromStore(FLocalStore, Ids.aAbonentCertPath, Ids.aUIDLocation);
}

void TCryptoAPI20_DLL::SaveCACertificatesToDisk(const TPubKeyIdentifiers& Ids) {
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  // Root certificates are named by serial. With a CA path of "ROOT", FRootStore is null and
  // nothing is saved.
  SaveCertificatesFromStore(FRootStore, Ids.aCACertificate, u"SN");
}

}  // namespace capi
