// TOpenSSL_DLL: the OpenSSL engine's wrapper over libcrypto for one set of engine parameters. It holds
// the caches that follow those parameters: the own certificate, the abonents' and CA certificates, the
// revocation lists, the private key (as DER bytes and decoded, with its two time-outs), the verification
// store built from the CA certificates and revocation lists, and the session key. All
// wrappers share the process's one binding of the library (TOpenSSLLibrary).
//
// Locks: FSKSection guards the private key cache, FOtherCertSection the certificate caches and the own
// certificate, FSessionKeySection the session key. An operation that needs both of the first two always
// takes FSKSection first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "co_types.h"
#include "cryp_dll.h"
#include "ossl_handles.h"
#include "secure_memory.h"

namespace opentls {

// The names of the engine's files and folders for one call, and its sign mode (filled from the engine
// parameters for every call). The folder names end in a path delimiter.
struct TOSSLParam {
  std::u16string SKDir;             // folder of the private key files
  std::u16string SKFile;            // the configured key file, or empty when the parameter names a folder
  std::u16string SelfCertFilename;  // the own certificate file
  std::u16string AbonentsDirName;
  std::u16string CADirName;
  std::u16string CRLDirName;
  std::u16string SVMode;  // sign mode text ("5", "4", ...)
};

class TOpenSSL_DLL : public eng::TCrypto_DLL {
 public:
  // The RSA public exponent of every key the engine generates.
  static constexpr unsigned long kRsaPublicExponent = 0x10001;
  // UID reported for a certificate request.
  static constexpr std::string_view kRequestUID = "Certificate Request.";

  // Attaches the library (loading it on first use); IsLibraryLoaded / IsAllFunctionInited tell the
  // outcome.
  explicit TOpenSSL_DLL(TOpenSSLLibrary& library = TOpenSSLLibrary::Shared());
  ~TOpenSSL_DLL() override;

  // 0 for a usable wrapper; -65 when the library did not load, -66 when it was refused or incomplete.
  int32_t Status() const;
  const TOpenSSLFunctions& F() const { return FLibrary.Functions(); }
  TOpenSSLLibrary& Library() const { return FLibrary; }

  // "OpenSSL internal error: " and the library's text for the code.
  std::u16string MakeCryptoMessage(uint32_t code) const;
  // The last non-zero code of the library's error queue (emptied), 0 when there was none.
  uint32_t LastLibraryError() const;
  int32_t CheckLibraryVersion() const { return FLibrary.CheckLibraryVersion(); }
  int32_t CheckRC5Support() const { return FLibrary.CheckRC5Support(); }

  // Empties every cache: the private key, then the certificates, revocation lists, folder names and the
  // own certificate.
  void ResetCash();

  // ---- Certificate and key stores

  // A copy of the certificate of the UID ("SELF_USER_UID": the own certificate), chain-checked when
  // verify is set. 0, -31, -32, -33, a refresh error, or a chain-check error.
  int32_t GetCertificateByUID(const TOSSLParam& param, std::string_view uid, bool verify, TX509Ptr& cert);
  // The own certificate's UID; empty (and 0) in sign mode "5".
  int32_t GetSelfSN(const TOSSLParam& param, std::string& serial);
  // The cached private key, loading the key file that matches the own certificate when the cache is
  // empty, stale or for another folder. loadTimeOut and requestTimeOut in seconds. The key stays valid
  // for its holder after the cache drops it.
  int32_t GetCachedPrivateKey(const TOSSLParam& param, int32_t loadTimeOut, int32_t requestTimeOut,
                              TSharedPkey& key);
  // Adds an abonent certificate (saved into the abonents' folder when save is set).
  int32_t IncludePKeyFromBuffer(const TOSSLParam& param, const void* data, int32_t size, bool save);
  // Makes a certificate the own certificate in memory.
  int32_t IncludeSelfPKeyFromBufferInCash(const TOSSLParam& param, const void* data, int32_t size);
  // Adds a CA certificate (saved as the next c<N>.cer of the CA folder when save is set).
  int32_t IncludeCACertFromBuffer(const TOSSLParam& param, const void* data, int32_t size, bool save);
  int32_t RemoveAbonent(const TOSSLParam& param, std::string_view uid);
  int32_t ReloadCertInCash(const TOSSLParam& param, std::string_view uid);

  // ---- Chain and revocation checks

  // Builds and verifies the chain of the certificate against the cached CA certificates and revocation
  // lists, then applies the engine's revocation rule. 0, -(200 + n) for the library's verification
  // error n, -51, -56, or the library error of a store failure.
  int32_t VerifyCertificateChain(ossl::X509* cert);
  // The same after the refresh of the caches for the parameters, both on one view of the caches.
  int32_t VerifyCertificateChain(const TOSSLParam& param, ossl::X509* cert);
  // Adds a revocation list from a file, retiring the older list of the same issuer, and moves the file
  // into the revocation-list folder as the next c<N>.crl.
  int32_t IncludeCRLFile(const TOSSLParam& param, std::u16string_view fileName);

  // ---- Key renewal

  // Whether the key file text and the certificate belong together: the key signs, the certificate's key
  // verifies, and the certificate passes the chain check. 0 or the failing step's error.
  int32_t CheckCertAndPrivateKeyPair(const TOSSLParam& param, const void* cert, int32_t certSize,
                                     std::string_view keyText);
  // Installs a renewed key and certificate: the key file becomes <SKDir><UID>.key (a file of that name is
  // moved aside), the old own certificate file is kept (in the abonents' folder, else as "oldcer.cer",
  // an earlier one moved aside) and the new one takes its place; the caches are emptied. 0, or -20 with
  // every file moved back where it was (the new key file included, for a retry).
  int32_t ExchangeKeysInCash(const TOSSLParam& param, const void* cert, int32_t certSize,
                             std::u16string_view newKeyFile);

  // ---- State shared with the engine object

  eng::TPassRequestFunc FPassReqFunc = nullptr;

 protected:
  // Re-reads the caches when the parameters name other files or folders. Caller holds FOtherCertSection.
  int32_t RefreshCertCaches(const TOSSLParam& param);
  // Drops the private key cache. Caller holds FSKSection.
  void DropKeyCache();

 private:
  struct TCertEntry {
    std::string Key;
    TX509Ptr Cert;
  };
  struct TCrlEntry {
    std::u16string FileName;
    TX509CrlPtr Crl;
  };
  // The verification store of the cached CA certificates and revocation lists, with copies of them
  // that it owns: a chain check keeps using it while a refresh replaces the caches.
  struct TChainStore;

  // The current verification store, built on first use after a change of the caches. Caller holds
  // FOtherCertSection.
  int32_t ChainStore(std::shared_ptr<const TChainStore>& store);
  // The chain and revocation check against one verification store.
  int32_t CheckChain(const TChainStore& store, ossl::X509* cert);
  // Forgets the verification store; every change of FCACerts or FCRLs calls it.
  void DropChainStore() { FChainStore.reset(); }

  void ClearCertCaches();  // caller holds FOtherCertSection
  int32_t AddCertCopy(std::vector<TCertEntry>& list, std::string key, ossl::X509* cert);
  bool RemoveEntries(std::vector<TCertEntry>& list, std::string_view key);
  void LoadFolder(std::u16string_view folder, std::vector<TCertEntry>& list);
  void LoadCrlFolder(std::u16string_view folder);
  // The files of the abonents' folder that hold a certificate of the UID.
  std::vector<std::u16string> AbonentFiles(const TOSSLParam& param, std::string_view uid);
  void DeleteAbonentFiles(const TOSSLParam& param, std::string_view uid);
  int32_t FindPrivateKeyFile(const TOSSLParam& param, ossl::X509* cert);
  int32_t LoadMatchingKeyFile(std::u16string_view fileName, ossl::X509* cert);
  // Whether a cached CA certificate issued (signed) the revocation list.
  bool CrlSignedByCA(ossl::X509_CRL* crl, ossl::X509_NAME* issuer, const std::vector<ossl::X509*>& cas) const;
  // Parses the store's revocation lists and keeps those a cached CA certificate signed.
  void BuildRevocationTables(TChainStore& store) const;
  bool IsRevoked(ossl::X509* cert, const TChainStore& store) const;

  TOpenSSLLibrary& FLibrary;

  // Session key: 16 bytes, drawn once on first use.
  std::optional<std::array<uint8_t, 16>> FSessionKey;
  std::mutex FSessionKeySection;

  // Private key cache.
  std::u16string FSKDir;
  TWipedBuffer FDerPrivateKey;
  TSharedPkey FPrivateKey;         // FDerPrivateKey decoded
  int64_t LastKeyRequestTime = 0;  // times of day, milliseconds
  int64_t LastLoadKeyTime = 0;
  int32_t PreviousKeyRequestTimeOut = 0;  // seconds
  int32_t PreviousLoadKeyTimeOut = 0;
  std::recursive_mutex FSKSection;

  // Certificate caches.
  std::u16string FSelfCertFilename;
  TX509Ptr FSelfCertificate;
  std::u16string FAbonentsDirName;
  std::vector<TCertEntry> FDerAbonentsCert;
  std::u16string FCADirName;
  std::vector<TCertEntry> FCACerts;
  std::u16string FCRLDirName;
  std::vector<TCrlEntry> FCRLs;
  std::shared_ptr<const TChainStore> FChainStore;
  std::recursive_mutex FOtherCertSection;
};

// The time of day of the platform clock in milliseconds (the key cache's clock).
int64_t TimeOfDayMs();

}  // namespace opentls
