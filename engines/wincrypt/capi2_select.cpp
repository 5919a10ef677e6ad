// TCryptoAPI20_DLL: certificate selection from a system store, through the system's selection dialog or as
// the texts of all the store's certificates, filtered by key reachability and by subject (Windows builds).
#include "MIMECODE.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_codec.h"

namespace capi {

namespace {

using TSelectDialog = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, HWND, LPCWSTR, LPCWSTR, DWORD, DWORD, void*);

// Deleter for TStoreHolder: closes through the wrapper's function table and skips a null handle,
// so an empty holder does nothing.
struct TStoreClose {
  TCryptoAPI20_DLL* Wrapper;
  void operator()(HCERTSTORE s) const {
    if (s) Wrapper->F.FCertCloseStore(s, 0);
  }
};
using TStoreHolder = std::unique_ptr<void, TStoreClose>;

// An empty text reaches the dialog as a null pointer rather than as an empty string.
const wchar_t* OrNull(const std::u16string& text) { return text.empty() ? nullptr : W(text); }

}  // namespace

// Every non-empty field of KGParam must equal the subject attribute with its OID, compared in
// upper case; empty fields are skipped, so parameters that are all empty match any certificate.
// For example, a CN of "abc" matches a subject CN of "ABC".
bool TCryptoAPI20_DLL::CertMatchesKeyGenParams(PCCERT_CONTEXT Cert, const TKeyGenParameters& KGParam) {
  if (Cert == nullptr) return false;
  const TBytesView subject(Cert->pCertInfo->Subject.pbData, Cert->pCertInfo->Subject.cbData);
  const std::pair<const std::u16string*, const char*> fields[] = {{&KGParam.CN, "2.5.4.3"},
                                                                  {&KGParam.C, "2.5.4.6"},
                                                                  {&KGParam.S, "2.5.4.8"},
                                                                  {&KGParam.L, "2.5.4.7"},
                                                                  {&KGParam.O, "2.5.4.10"},
                                                                  {&KGParam.OU, "2.5.4.11"},
                                                                  {&KGParam.E, "1.2.840.113549.1.9.1"},
                                                                  {&KGParam.T, "2.5.4.12"},
                                                                  {&KGParam.OGRN, "1.2.643.100.1"},
                                                                  {&KGParam.OGRNIP, "1.2.643.100.5"},
                                                                  {&KGParam.SNILS, "1.2.643.100.3"},
                                                                  {&KGParam.INN, "1.2.643.3.131.1.1"},
                                                                  {&KGParam.ST, "2.5.4.9"},
                                                                  {&KGParam.FIO, "2.5.4.41"},
                                                                  {&KGParam.SurName, "2.5.4.4"},
                                                                  {&KGParam.GivenName, "2.5.4.42"}};
  for (const auto& [wanted, oid] : fields) {
    if (wanted->empty()) continue;
    if (plat::UpperCase(*wanted) != plat::UpperCase(GetNameAttributeByOID(subject, oid))) return false;
  }
  return true;
}

// Store is null unless kCapiOk is returned, and the caller owns the handle it gets. Without
// filters it is the system store itself; with either filter it is a new memory store holding
// copies of the certificates that pass.
int32_t TCryptoAPI20_DLL::OpenSelectionStore(bool bCheckKey, bool bCheckSubject, HCERTSTORE& Store,
                                             const std::u16string& StoreName,
                                             const TKeyGenParameters& KGParam) {
  Store = nullptr;
  TStoreHolder system(OpenSystemStore(W(StoreName)), TStoreClose{this});
  if (!system) return GetLastErrorOr(u"SelectCertificate - FCertOpenStore " + StoreName, kCapiZeroLastError);
  if (!bCheckKey && !bCheckSubject) {
    Store = system.release();
    return kCapiOk;
  }
  // A memory store lives only as long as its handle, so the filtered copies vanish when the caller
  // closes it.
  TStoreHolder memory(F.FCertOpenStore(CERT_STORE_PROV_MEMORY, kCapiEncoding, 0,
                                       CERT_STORE_CREATE_NEW_FLAG | CERT_STORE_UPDATE_KEYID_FLAG, nullptr),
                      TStoreClose{this});
  if (!memory) return GetLastErrorOr(u"SelectCertificate - FCertOpenStore (mem)", kCapiZeroLastError);
  // Each enumeration call frees the context passed in, so only an early exit has to free c itself,
  // as the add failure below does.
  for (PCCERT_CONTEXT c = F.FCertEnumCertificatesInStore(system.get(), nullptr); c;
       c = F.FCertEnumCertificatesInStore(system.get(), c)) {
    // The key check runs before the subject comparison; a certificate must pass every filter that
    // is turned on.
    if (bCheckKey && !CertHaveKey(c)) continue;
    if (bCheckSubject && !CertMatchesKeyGenParams(c, KGParam)) continue;
    // With ADD_REPLACE_EXISTING, a certificate that is enumerated twice leaves one copy in the
    // memory store.
    if (!F.FCertAddCertificateContextToStore(memory.get(), c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      const int32_t rc =
          GetLastErrorOr(u"IncludeCertificate - FCertAddCertificateContextToStore", kCapiZeroLastError);
      F.FCertFreeCertificateContext(c);
      return rc;
    }
  }
  Store = memory.release();
  return kCapiOk;
}

// The text is the container name, CRLF, the provider name, CRLF, then the PEM. A certificate
// without a key link gets two empty lines before its PEM; property errors are logged only and
// never change the kCapiOk result.
int32_t TCryptoAPI20_DLL::GetOneCertTextForSelect(PCCERT_CONTEXT pCert, std::string& Base64Cert) {
  Base64Cert.clear();
  if (pCert == nullptr) return kCapiOk;
  std::u16string container, provider;
  DWORD size = 0;
  // First call with a null buffer asks only for the size of the key-link record.
  if (!F.FCertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    GetLastErrorOr(u"GetOneCertTextForSelect - FCertGetCertificateContextProperty len", kCapiZeroLastError);
  } else {
    // DWORD-aligned room for the record and the texts it points into.
    std::vector<DWORD> room(size / sizeof(DWORD) + 1);
    // A size of 37 gives 37/4+1 = 10 words, i.e. 40 bytes, so the record fits even when the size
    // is not a multiple of four.
    if (!F.FCertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, room.data(), &size)) {
      GetLastErrorOr(u"GetOneCertTextForSelect - FCertGetCertificateContextProperty", kCapiZeroLastError);
    } else {
      const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(room.data());
      // The name pointers point into room, so the names are copied into strings while room is
      // alive.
      if (info->pwszContainerName) container = reinterpret_cast<const char16_t*>(info->pwszContainerName);
      if (info->pwszProvName) provider = reinterpret_cast<const char16_t*>(info->pwszProvName);
    }
  }
  std::string pem;
  CertToPEMText(pCert, pem);
  // Cuts the PEM at its first zero byte; find gives npos when there is none, and min then keeps
  // the full length.
  pem.resize(std::min(pem.size(), pem.find('\0')));
  Base64Cert =
      fnd::EncodeUnicodeString(container) + "\r\n" + fnd::EncodeUnicodeString(provider) + "\r\n" + pem;
  return kCapiOk;
}

// Counts by opening the same selection store SelectCertificate uses, so the count matches what the
// dialog or the joined texts would show.
int32_t TCryptoAPI20_DLL::CalcCertsInSysStore(const std::u16string& StoreName, int32_t& CertCount,
                                              bool bCheckKey, bool bCheckSubject,
                                              const TKeyGenParameters& KGParam) {
  CertCount = 0;
  HCERTSTORE raw = nullptr;
  if (int32_t rc = OpenSelectionStore(bCheckKey, bCheckSubject, raw, StoreName, KGParam)) return rc;
  TStoreHolder store(raw, TStoreClose{this});
  for (PCCERT_CONTEXT c = F.FCertEnumCertificatesInStore(raw, nullptr); c;
       c = F.FCertEnumCertificatesInStore(raw, c))
    ++CertCount;  // the selection store holds only the certificates that passed the filters
  return kCapiOk;
}

// Without bSelectOneCert no dialog opens: the texts of all certificates in the store are joined
// with CRLF CRLF between them, and an empty store gives an empty text. With it, the user picks
// one; a cancelled dialog leaves Base64Cert empty and still returns kCapiOk.
int32_t TCryptoAPI20_DLL::SelectCertificate(HWND hWindow, bool bSelectOneCert, bool bCheckKey,
                                            bool bCheckSubject, const TKeyGenParameters& KGParam,
                                            const std::u16string& StoreName, const std::u16string& Title,
                                            const std::u16string& DisplayString, std::string& Base64Cert) {
  Base64Cert.clear();
  HCERTSTORE raw = nullptr;
  if (int32_t rc = OpenSelectionStore(bCheckKey, bCheckSubject, raw, StoreName, KGParam)) return rc;
  TStoreHolder store(raw, TStoreClose{this});
  if (!bSelectOneCert) {
    std::string joined, one;
    bool first = true;
    for (PCCERT_CONTEXT c = F.FCertEnumCertificatesInStore(raw, nullptr); c;
         c = F.FCertEnumCertificatesInStore(raw, c)) {
      // Its result is always kCapiOk, so it is not checked; a certificate without a key link still
      // adds an entry.
      GetOneCertTextForSelect(c, one);
      if (!first) joined += "\r\n\r\n";
      joined += one;
      first = false;
    }
    Base64Cert = std::move(joined);
    return kCapiOk;
  }
  // The dialog library is the system's own, taken from the system folder only.
  plat::ModuleHandle library = plat::LoadSystemModule(u"Cryptui.dll");
  if (library == nullptr) {
    Log(u"Can not load Cryptui.dll");
    return -1;
  }
  struct TUnload {
    void operator()(void* m) const { plat::UnloadModule(static_cast<plat::ModuleHandle>(m)); }
  };
  // Unloads the library on every return from here, the missing-function path included.
  std::unique_ptr<void, TUnload> unload(library);
  const auto dialog = plat::FindFunction<TSelectDialog>(library, "CryptUIDlgSelectCertificateFromStore");
  // A library without the dialog cannot show it: reported like a missing library.
  if (dialog == nullptr) {
    Log(u"Can not load Cryptui.dll");
    return -1;
  }
  // A null window falls back to the calling thread's active window as the dialog's owner.
  const HWND owner = hWindow ? hWindow : GetActiveWindow();
  // The returned context belongs to the caller, hence the free once its text is read.
  PCCERT_CONTEXT chosen = dialog(raw, owner, OrNull(Title), OrNull(DisplayString), 0, 0, nullptr);
  if (chosen) {
    GetOneCertTextForSelect(chosen, Base64Cert);
    F.FCertFreeCertificateContext(chosen);
  }
  return kCapiOk;
}

}  // namespace capi
