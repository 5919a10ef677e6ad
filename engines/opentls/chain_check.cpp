// Chain and revocation checks: the library verifies the chain against the cached CA certificates and
// revocation lists, then the engine applies its own revocation rule; and the adding of a new list.
#include <algorithm>
#include <utility>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "cert_codec.h"
#include "crl_der.h"
#include "opentls_codes.h"
#include "openssl_dll.h"
#include "platform.h"

namespace opentls {

namespace {

der::TTime UtcNow() {
  plat::DateTime now = plat::UtcNow();
  return {now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond};
}

// The file name with its extension replaced by ".old".
std::u16string OldName(std::u16string_view fileName) {
  std::size_t name = fileName.find_last_of(u"\\/");
  std::size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string_view::npos || (name != std::u16string_view::npos && dot < name))
    dot = fileName.size();
  return std::u16string(fileName.substr(0, dot)) + u".old";
}

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  if (plat::RenameFile(from, to)) return true;
  // Across volumes: a copy that takes the name whole (never a half-written list), then the source goes.
  if (!fnd::CopyFileByStream(from, to)) return false;
  plat::RemoveFile(from);
  return true;
}

}  // namespace

bool TOpenSSL_DLL::CrlSignedByCA(ossl::X509_CRL* crl, ossl::X509_NAME* issuer,
                                 const std::vector<ossl::X509*>& cas) const {
  const TOpenSSLFunctions& f = F();
  if (!crl || !issuer) return false;
  for (ossl::X509* ca : cas) {
    if (f.FX509_NAME_cmp(f.FX509_get_subject_name(ca), issuer) != 0) continue;
    // The first CA of that name decides.
    TEvpPkeyPtr key = OwnPkey(f, f.FX509_get_pubkey(ca));
    bool signedByCA = key && f.FX509_CRL_verify(crl, key.get()) > 0;
    TakeLibraryError(f);
    return signedByCA;
  }
  return false;
}

// A revocation list as the revocation rule reads it: its issuer and its revoked serials with their
// revocation times, sorted by serial and then time, so that a lookup is a binary search whose first
// hit is the earliest revocation of that serial.
struct TRevocationTable {
  TX509NamePtr Issuer;
  std::vector<std::pair<std::string, uint64_t>> Revoked;
};

struct TOpenSSL_DLL::TChainStore {
  TX509StorePtr Store;
  std::vector<TX509Ptr> CAs;
  std::vector<TX509CrlPtr> CRLs;
  std::vector<ossl::X509*> CAList;
  // The lists that count for the revocation rule: parsed and checked against the CA certificates once
  // per change of the caches, not on every check.
  std::vector<TRevocationTable> Revocations;
};

void TOpenSSL_DLL::BuildRevocationTables(TChainStore& store) const {
  const TOpenSSLFunctions& f = F();
  for (const TX509CrlPtr& crl : store.CRLs) {
    std::vector<uint8_t> der;
    TCrlContent content;
    if (!CrlDer(f, crl.get(), der) || !ParseCrl(der, content)) continue;
    const unsigned char* p = content.Issuer.data();
    TRevocationTable table;
    table.Issuer = OwnName(f, f.Fd2i_X509_NAME(nullptr, &p, static_cast<long>(content.Issuer.size())));
    // A list that no cached CA certificate signed revokes nothing.
    if (!table.Issuer || !CrlSignedByCA(crl.get(), table.Issuer.get(), store.CAList)) {
      TakeLibraryError(f);
      continue;
    }
    table.Revoked.reserve(content.Revoked.size());
    for (TRevokedEntry& entry : content.Revoked) {
      der::TTime revoked;
      // An entry whose time cannot be read does not count.
      if (der::DecodeTime(entry.RevocationDate, revoked))
        table.Revoked.emplace_back(std::move(entry.Serial), der::ToFileTime(revoked));
    }
    std::sort(table.Revoked.begin(), table.Revoked.end());
    store.Revocations.push_back(std::move(table));
  }
}

bool TOpenSSL_DLL::IsRevoked(ossl::X509* cert, const TChainStore& store) const {
  if (store.Revocations.empty()) return false;
  const TOpenSSLFunctions& f = F();
  std::string uid;
  if (CertificateUID(f, cert, uid) != 0) return false;
  const ossl::X509_NAME* certIssuer = f.FX509_get_issuer_name(cert);
  if (!certIssuer) return false;
  const uint64_t now = der::ToFileTime(UtcNow());
  for (const TRevocationTable& table : store.Revocations) {
    if (f.FX509_NAME_cmp(table.Issuer.get(), certIssuer) != 0) continue;
    auto it = std::lower_bound(table.Revoked.begin(), table.Revoked.end(), uid,
                               [](const std::pair<std::string, uint64_t>& entry, const std::string& serial) {
                                 return entry.first < serial;
                               });
    // The earliest revocation of the serial decides; one dated in the future does not count yet.
    if (it != table.Revoked.end() && it->first == uid && it->second <= now) return true;
  }
  return false;
}

int32_t TOpenSSL_DLL::ChainStore(std::shared_ptr<const TChainStore>& store) {
  if (FChainStore) {
    store = FChainStore;
    return 0;
  }
  const TOpenSSLFunctions& f = F();
  auto built = std::make_shared<TChainStore>();
  built->Store = TX509StorePtr(f.FX509_STORE_new(), {f.FX509_STORE_free});
  if (!built->Store) return LibraryFailure(f, kErrChainUncheckable);
  // Copies, so that a refresh of the caches cannot free what a running check still uses.
  built->CAs.reserve(FCACerts.size());
  built->CRLs.reserve(FCRLs.size());
  for (const TCertEntry& entry : FCACerts) {
    built->CAs.push_back(OwnX509(f, f.FX509_dup(entry.Cert.get())));
    if (!built->CAs.back()) return LibraryFailure(f, kErrChainUncheckable);
    f.FX509_STORE_add_cert(built->Store.get(), built->CAs.back().get());
    built->CAList.push_back(built->CAs.back().get());
  }
  for (const TCrlEntry& entry : FCRLs) {
    built->CRLs.push_back(OwnCrl(f, f.FX509_CRL_dup(entry.Crl.get())));
    if (!built->CRLs.back()) return LibraryFailure(f, kErrChainUncheckable);
    f.FX509_STORE_add_crl(built->Store.get(), built->CRLs.back().get());
  }
  TakeLibraryError(f);  // older libraries complain about a certificate added twice
  BuildRevocationTables(*built);
  FChainStore = std::move(built);
  store = FChainStore;
  return 0;
}

int32_t TOpenSSL_DLL::VerifyCertificateChain(ossl::X509* cert) {
  if (!cert) return kErrChainUncheckable;
  std::shared_ptr<const TChainStore> store;
  {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    if (int32_t rc = ChainStore(store)) return rc;
  }
  return CheckChain(*store, cert);
}

int32_t TOpenSSL_DLL::VerifyCertificateChain(const TOSSLParam& param, ossl::X509* cert) {
  if (!cert) return kErrChainUncheckable;
  std::shared_ptr<const TChainStore> store;
  {
    // One hold for the refresh and the snapshot: a cache emptied by another thread in between would
    // leave the check without its CA certificates.
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    if (int32_t rc = RefreshCertCaches(param)) return rc;
    if (int32_t rc = ChainStore(store)) return rc;
  }
  return CheckChain(*store, cert);
}

int32_t TOpenSSL_DLL::CheckChain(const TChainStore& chain, ossl::X509* cert) {
  const TOpenSSLFunctions& f = F();
  const TChainStore* store = &chain;
  TX509StoreCtxPtr context(f.FX509_STORE_CTX_new(), {f.FX509_STORE_CTX_free});
  if (!context) return LibraryFailure(f, kErrChainUncheckable);
  if (f.FX509_STORE_CTX_init(context.get(), store->Store.get(), cert, nullptr) != 1)
    return LibraryFailure(f, kErrChainUncheckable);
  f.FX509_STORE_CTX_set_flags(context.get(), 1);
  if (f.FX509_STORE_CTX_set_purpose(context.get(), 0) != 1) return LibraryFailure(f, kErrChainUncheckable);
  // Only 1 is a verified chain; 0 is a verification failure and a negative answer an internal one.
  if (f.FX509_verify_cert(context.get()) != 1) {
    const int error = f.FX509_STORE_CTX_get_error(context.get());
    TakeLibraryError(f);
    return error > 0 ? kErrVerifyBase - error : kErrChainUncheckable;
  }
  return IsRevoked(cert, *store) ? kErrRevoked : 0;
}

int32_t TOpenSSL_DLL::IncludeCRLFile(const TOSSLParam& param, std::u16string_view fileName) {
  const TOpenSSLFunctions& f = F();
  if (param.CRLDirName.empty()) return kErrNoCRLFolder;
  TX509CrlPtr crl;
  if (int32_t rc = ReadCrlFile(f, fileName, crl)) return rc;
  TX509NamePtr issuer = CrlIssuer(f, crl.get());
  if (!issuer) return kErrCrlFormat;
  const std::u16string target =
      param.CRLDirName + u"c" +
      plat::Utf8ToUtf16(std::to_string(fnd::GetNextFileNumber(param.CRLDirName, u"c*.crl"))) + u".crl";
  {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    if (int32_t rc = RefreshCertCaches(param)) return rc;
    std::vector<ossl::X509*> cas;
    for (const TCertEntry& entry : FCACerts) cas.push_back(entry.Cert.get());
    if (!CrlSignedByCA(crl.get(), issuer.get(), cas)) return kErrCrlSignature;

    // The new list goes into the folder first: until it is there, the lists it replaces stay in force
    // (a failed move keeps the revocations they carry, also after a restart).
    if (!MoveFile(fileName, target)) return kErrWriteFailed;
    // It replaces every cached one of the same issuer, whose file is kept as ".old".
    for (auto it = FCRLs.begin(); it != FCRLs.end();) {
      TX509NamePtr cachedIssuer = CrlIssuer(f, it->Crl.get());
      if (!cachedIssuer || f.FX509_NAME_cmp(cachedIssuer.get(), issuer.get()) != 0) {
        ++it;
        continue;
      }
      const std::u16string old = OldName(it->FileName);
      if (plat::FileExists(old)) plat::RemoveFile(old);
      plat::RenameFile(it->FileName, old);
      it = FCRLs.erase(it);
    }
    FCRLs.push_back({target, std::move(crl)});
    DropChainStore();
  }
  return 0;
}

}  // namespace opentls
