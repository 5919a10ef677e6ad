// TCryptoAPI20_DLL: a PFX/PKCS#12 file turned into disk key files and certificate files. The system's
// import puts each key into a container of its own, exportable; every such container is deleted again
// before the operation returns, whatever happened, so no plain copy of a key stays in the provider.
#include <algorithm>
#include <exception>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_diskkeys.h"
#include "platform.h"

namespace capi {

namespace {

constexpr int32_t kNoPFXImport = 95;
constexpr int32_t kNotAPFX = 96;
constexpr int32_t kNoPrivateKey = 97;
constexpr std::u16string_view kPrefix = u"TCryptoAPI20_DLL.ExportFromPFX: ";

// A container the import made: its name, provider name and type.
struct TImportedContainer {
  std::u16string Container, Provider;
  DWORD Type = 0;
  bool operator<(const TImportedContainer& o) const {
    return std::tie(Container, Provider, Type) < std::tie(o.Container, o.Provider, o.Type);
  }
};

bool ReadKeyProvInfo(TCryptoAPI20_DLL& W, PCCERT_CONTEXT Cert, TImportedContainer& Found, bool LogFailures) {
  DWORD size = 0;
  if (!W.F.FCertGetCertificateContextProperty(Cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    if (LogFailures) LogCallError(static_cast<int32_t>(GetLastError()), std::u16string(kPrefix) + u"ReadProvName (len)");
    return false;
  }
  std::vector<BYTE> block(std::max<DWORD>(size, sizeof(CRYPT_KEY_PROV_INFO)));
  if (!W.F.FCertGetCertificateContextProperty(Cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
    if (LogFailures) LogCallError(static_cast<int32_t>(GetLastError()), std::u16string(kPrefix) + u"ReadProvName");
    return false;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
  auto text = [](const wchar_t* p) { return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : std::u16string(); };
  Found.Container = text(info->pwszContainerName);
  Found.Provider = text(info->pwszProvName);
  Found.Type = info->dwProvType;
  return true;
}

// A context on a container the import made, with the provider type its record names or, when the
// provider is registered with another type (Wine records type 1 for its AES provider), with that one.
bool AcquireImported(TCryptoAPI20_DLL& W, const TImportedContainer& C, DWORD Flags, HCRYPTPROV& Prov) {
  auto acquire = [&](DWORD type) {
    return W.F.FCryptAcquireContext(&Prov, reinterpret_cast<const wchar_t*>(C.Container.c_str()),
                                    reinterpret_cast<const wchar_t*>(C.Provider.c_str()), type, Flags) != FALSE;
  };
  if (acquire(C.Type)) return true;
  const DWORD error = GetLastError();
  TProviderList providers;
  if (W.FillProviderList(providers) == 0)
    for (const auto& [name, type] : providers)
      if (name == C.Provider && type != C.Type && acquire(type)) return true;
  SetLastError(error);
  return false;
}

}  // namespace

int32_t TCryptoAPI20_DLL::ExportFromPFX(const CRYPT_DATA_BLOB& AData, const std::u16string& AKeyPath,
                                        const std::u16string& ACertPath, const std::u16string& AChainPath,
                                        std::u16string& ProvName) {
  ProvName.clear();
  auto stop = [&](std::u16string_view text, int32_t code) {
    Log(std::u16string(kPrefix) + std::u16string(text));
    return code;
  };
  if (!F.FPFXImportCertStore) return stop(u"No PFXImportCertStore!", kNoPFXImport);
  if (F.FPFXIsPFXBlob && !F.FPFXIsPFXBlob(const_cast<CRYPT_DATA_BLOB*>(&AData)))
    return stop(u"Wrong PFX blob!", kNotAPFX);
  std::u16string password;
  if (GetPFXPassword(password) < 1) {
    Wipe(password);
    return stop(u"No password!", kCapiBadParams);
  }
  HCERTSTORE store = F.FPFXImportCertStore(const_cast<CRYPT_DATA_BLOB*>(&AData),
                                           reinterpret_cast<const wchar_t*>(password.c_str()), CRYPT_EXPORTABLE);
  Wipe(password);
  if (!store) return GetLastErrorOr(u"TCryptoAPI20_DLL.ExportFromPFX - No CertStore", kCapiZeroLastError);

  auto saveCert = [&](PCCERT_CONTEXT cert, const std::u16string& file) {
    std::string text;
    CertToPEMText(cert, text);
    if (text.empty()) return false;
    const std::size_t cut = std::min(file.find_last_of(u"\\/"), file.size());
    if (cut != std::u16string::npos && cut < file.size()) fnd::ForceFolder(file.substr(0, cut));
    // The text with its one closing zero (part of the PEM text), as the host reads these files.
    return fnd::SaveBufferToFile(file, text.data(), static_cast<int32_t>(text.size()));
  };

  int32_t count = 0;
  bool keyFound = false;
  // Each certificate: 0 to go on, else the code that abandons the import.
  auto processCert = [&](PCCERT_CONTEXT cert, int32_t index) -> int32_t {
    HCRYPTPROV prov = 0;
    DWORD keyKind = 0;
    BOOL callerFree = FALSE;
    if (!F.FCryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keyKind, &callerFree)) {
      const DWORD error = GetLastError();
      LogCallError(static_cast<int32_t>(error),
                   std::u16string(kPrefix) + u"ProcessCert - FCryptAcquireCertificatePrivateKey");
      // Wine answers that the certificate has no key record for a key it has just imported, whose record
      // names a provider type its provider does not have: only behind that answer is the container opened
      // from the record itself. Any other failure leaves the certificate one of the chain.
      TImportedContainer info;
      if (error != static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY) ||
          !ReadKeyProvInfo(*this, cert, info, false) || info.Container.empty() ||
          !AcquireImported(*this, info, 0, prov)) {
        saveCert(cert, fnd::AddTrailingBackslash(AChainPath) + u"cert_" + DecimalText(index) + u".cer");
        return 0;
      }
      callerFree = TRUE;
      keyKind = 0;
    }
    struct TRelease {
      TCryptoAPI20_DLL* Self;
      HCRYPTPROV Prov;
      BOOL Free;
      ~TRelease() {
        if (Free) Self->F.FCryptReleaseContext(Prov, 0);
      }
    } release{this, prov, callerFree};
    HCRYPTKEY key = 0;
    // Some systems give a key kind that names neither kind: the exchange key is tried, then the signature
    // key.
    bool got = F.FCryptGetUserKey(prov, keyKind, &key);
    if (!got && keyKind != AT_KEYEXCHANGE && keyKind != AT_SIGNATURE)
      got = F.FCryptGetUserKey(prov, AT_KEYEXCHANGE, &key) || F.FCryptGetUserKey(prov, AT_SIGNATURE, &key);
    if (!got) return GetLastErrorOr(std::u16string(kPrefix) + u"CryptGetUserKey", kCapiZeroLastError);
    struct TDestroy {
      TCryptoAPI20_DLL* Self;
      HCRYPTKEY Key;
      ~TDestroy() { Self->F.FCryptDestroyKey(Key); }
    } destroy{this, key};
    std::u16string stem;
    if (int32_t rc = GetPkeyThmbPrint(cert, stem)) return stop(u"GetPkeyThmbPrint", rc);
    keyFound = true;
    const std::u16string keyName = CertLocationValue(cert, u"2.5.4.3");
    if (int32_t rc = ExportKeysInDir(prov, key, true, false, keyName, stem, AKeyPath)) return rc;
    if (!saveCert(cert, ACertPath)) {
      // A key without its certificate cannot be used: its files go again.
      std::u16string keyFile, mkFile;
      GetDiskKeyFileNames(AKeyPath, stem, keyFile, mkFile);
      plat::RemoveFile(keyFile);
      plat::RemoveFile(mkFile);
      return stop(u"certificate file not written", kCapiFileError);
    }
    TImportedContainer info;
    if (ReadKeyProvInfo(*this, cert, info, true)) {
      ProvName = info.Provider;
      Log(std::u16string(kPrefix) + u"ReadProvName = " + ProvName);
    }
    return 0;
  };

  int32_t rc = 0;
  std::exception_ptr pending;
  try {
    for (PCCERT_CONTEXT cert = F.FCertEnumCertificatesInStore(store, nullptr); cert;
         cert = F.FCertEnumCertificatesInStore(store, cert)) {
      rc = processCert(cert, ++count);
      if (rc != 0) {
        F.FCertFreeCertificateContext(cert);
        break;
      }
    }
    if (rc == 0 && count == 0) rc = stop(u"No certificates in PFX!", kNotAPFX);
    if (rc == 0 && !keyFound) rc = stop(u"No private key in PFX!", kNoPrivateKey);
  } catch (...) {
    pending = std::current_exception();
  }
  // Every container the import made goes, whichever certificate the import stopped at (the contexts on
  // them are released by now: some providers write a container back when its context is released).
  std::set<TImportedContainer> containers;
  for (PCCERT_CONTEXT cert = F.FCertEnumCertificatesInStore(store, nullptr); cert;
       cert = F.FCertEnumCertificatesInStore(store, cert)) {
    TImportedContainer info;
    if (ReadKeyProvInfo(*this, cert, info, false) && !info.Container.empty()) containers.insert(info);
  }
  for (const TImportedContainer& c : containers) {
    HCRYPTPROV gone = 0;
    if (!AcquireImported(*this, c, CRYPT_DELETEKEYSET, gone))
      LogCallError(static_cast<int32_t>(GetLastError()),
                   std::u16string(kPrefix) + u"ProcessCert - FCryptAcquireContext delete " + c.Container);
  }
  F.FCertCloseStore(store, 0);
  if (pending) std::rethrow_exception(pending);
  return rc;
}

}  // namespace capi
