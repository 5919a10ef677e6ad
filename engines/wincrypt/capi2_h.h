// TCryptoAPI20_DLL: the CryptoAPI engine's provider wrapper. It binds advapi32.dll and crypt32.dll at
// run time (from the system folder only), selects the cryptographic service provider named by the
// engine's "Crypto Provider" and holds its verification context. One wrapper is shared by every engine
// object whose parameters give the same criteria text (ce_capi2_share.cpp); it lives until the library
// is unloaded.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RWSyncs.h"
#include "StrPair.h"
#include "capi2_api.h"
#include "capi_keycache.h"
#include "capi_records.h"
#include "capi_request.h"
#include "capi_storerules.h"
#include "certparse.h"
#include "co_types.h"
#include "cryp_dll.h"
#include "platform.h"

namespace capi {

// Provider names with their types, in listing order.
using TProviderList = std::vector<std::pair<std::u16string, uint32_t>>;

// The built-in provider table, used when the system cannot list its providers.
const TProviderList& BuiltInProviderTable();

// "Error %d: %s. %s": the code, the caller's text and the system's message for the code.
void LogCallError(int32_t code, std::u16string_view text);

// The process-wide state of the wrapper unit: the critical section that guards every wrapper's stores,
// own certificate and certificate checks (re-entrant), and the reader/writer lock of key operations.
std::recursive_mutex& CapiCriticalSection();
fnd::TRWCriticalSection& CapiKeySynchronizer();

// An OID and the display name to register for it.
struct TCapiOIDinfo {
  std::string aOID;
  std::u16string aOID_name;
};

// The number of wrappers in the process-wide list of shared wrappers.
int32_t SharedWrapperCount();

// The signing key in use for one operation: the caller owns aSignCert and hands aSignProv back through
// ReleaseSignParam.
struct TSignCertParam {
  PCCERT_CONTEXT aSignCert = nullptr;
  HCRYPTPROV aSignProv = 0;
  CERT_KEY_CONTEXT aSignKeyContext{};
  std::string aDeviceInfo;      // "[" reader "]:" unique container name
  std::string aSignDeviceName;  // the unique container name of the load that aSignProv belongs to
  std::u16string ContainerName;
  bool KeysOnDisk = false;
};

// The decryption context of one call: the own key, a memory store holding the own certificate with the
// key attached, and the message parameters naming that store.
struct TDecryptKeyParam {
  TSignCertParam aKeyParam;
  HCERTSTORE aDecrStore = nullptr;
  CRYPT_DECRYPT_MESSAGE_PARA aDecrParam{};
};

// The PC/SC reader list: the smart-card service is bound with the entries the list needs; the names.
bool ReaderListAvailable();
bool SCardFillReaders(std::vector<std::string>& List);

// The serial number of the eToken in the slot through the vendor's PKCS#11 library from the system
// folder: 0, a PKCS#11 code, or -1 when the library cannot be used.
int32_t GetTokenSerialBySlot(uint32_t SlotID, std::string& Serial);

// The fields of one CryptSignMessage call: the parameters and what they point at (capi2_sign.cpp).
struct TSignAttributeFields {
  std::vector<std::vector<BYTE>> Values;
  std::vector<CRYPT_ATTR_BLOB> Blobs;
  std::vector<CRYPT_ATTRIBUTE> Attrs;
  std::vector<const char*> OIDs;
  void Add(const char* OID, std::vector<BYTE> Value);
  // Points the attribute records at the values once every value is in place.
  void Bind();
};
struct TSignParaFields {
  CRYPT_SIGN_MESSAGE_PARA Para{};
  char HashOID[65]{};
  PCCERT_CONTEXT Cert = nullptr;
  TSignAttributeFields Auth, Unauth;
};

class TCryptoAPI20_DLL : public eng::TCrypto_DLL {
 public:
  static constexpr std::u16string_view kDefaultProviderName = u"Microsoft Base Cryptographic Provider v1.0";
  static constexpr std::u16string_view kCryptoProFallbackName =
      u"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider";

  // Binds the libraries and acquires the provider's verification context (the default provider of type 1
  // when aProviderName is empty). Never fails as a whole: the caller inspects IsLibraryLoaded,
  // IsAddLibraryLoaded, IsAllFunctionInited and IsProviderLoaded.
  explicit TCryptoAPI20_DLL(std::u16string_view aProviderName);
  ~TCryptoAPI20_DLL() override;

  // The bound entry points. Tests may replace one to inject a failure.
  TCapiEntryPoints F;

  bool IsAddLibraryLoaded() const { return FIsAddLibraryLoaded; }
  // The provider's context was acquired.
  bool IsProviderLoaded() const { return FProviderHandle != 0; }
  const std::u16string& ProviderName() const { return FProviderName; }
  uint32_t ProviderType() const { return FProviderType; }
  HCRYPTPROV ProviderHandle() const { return FProviderHandle; }

  // ---- Providers
  // The installed providers (CryptEnumProvidersW), else the built-in table. 0 or an error code.
  int32_t FillProviderList(TProviderList& ListOfCSP);
  int32_t GetProviderList(TProviderList& ProviderList);
  // Looks the provider's name up in the provider list: its type, or 0 (also when the list failed).
  uint32_t GetProviderType();

  // ---- Services of this wrapper
  // aDataSize random bytes from the provider: 0, 23, or the failed call's code (81 for last error 0).
  int32_t GetRandomFromMsDRV(void* aData, int32_t aDataSize);
  // The OIDs and display names of a CryptoAPI OID group, appended to ListOfOID: 0 or an error code.
  int32_t FillOIDInfoList(uint32_t GroupId, fnd::TStringPairList& ListOfOID);
  // The system's last error code, or Replacement when it is 0, with one debug line either way.
  static int32_t GetLastErrorOr(std::u16string_view Text, int32_t Replacement);

  // ---- Certificates, requests and reports (capi2_certs.cpp)
  // A certificate context from DER, else from Base64 or PEM text: 0, 15 or the failed call's code.
  int32_t FCreateCertContextByBuffer(const void* Data, uint32_t Size, PCCERT_CONTEXT& Context);
  int32_t FCreateCertContextByBase64Buffer(const void* Data, uint32_t Size, PCCERT_CONTEXT& Context);
  int32_t GetPublicKeyReportHeaderByCertBuffer(const TPubKeyIdentifiers& PubKeyIdent, const void* CertBuffer,
                                               uint32_t CertBufferSize, std::u16string& aReport);
  int32_t GetPublicKeyReportByCertBuffer(const void* CertBuffer, uint32_t CertBufferSize, bool& bCert,
                                         std::u16string& aReport);
  int32_t GetPublicKeyReportHeaderByContext(const TPubKeyIdentifiers& PubKeyIdent, PCCERT_CONTEXT Context,
                                            std::u16string& aReport);
  int32_t GetPublicKeyReportByContext(PCCERT_CONTEXT Context, std::u16string& aReport);
  int32_t GetPublicKeyReportHeaderByRequestBuffer(const void* RequestBuffer, uint32_t RequestBufferSize,
                                                  std::u16string& aReport);
  int32_t GetPublicKeyReportByRequestBuffer(const void* RequestBuffer, uint32_t RequestBufferSize, bool& bReq,
                                            std::u16string& aReport);
  int32_t GetUIDFromReqFile(const std::u16string& aReqFile, std::u16string_view aUIDLocation,
                            std::u16string& UID);
  int32_t GetUIDFromReqBuffer(const void* aReqBuf, uint32_t aReqSize, std::u16string_view aUIDLocation,
                              std::u16string& UID);
  std::u16string GetUIDFromCertContext(PCCERT_CONTEXT Context, std::u16string_view Location);
  // Sixteen characters 0-9A-Z from the provider's random bytes.
  int32_t GetRandom16ContainerName(std::u16string& Name);
  // The key container names a certificate carries.
  int32_t GetKeyContainerNameStr(PCCERT_CONTEXT Context, std::u16string& Name);
  std::u16string GetContainerNameFromKeyId(PCCERT_CONTEXT Context);
  std::string GetContainerNameFromExtension(PCCERT_CONTEXT Context);
  int32_t GetContainerNameFromDirectoryName(PCCERT_CONTEXT Context, std::u16string& Name);
  int32_t EncodeAuthorityKeyId(PCCERT_CONTEXT Context, void* Buffer, int32_t& Size);
  // The digest of the bytes by the hash OID: 1 Base64, 2 upper-case hex, else the bytes; size protocol.
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, std::string_view aHashAlgorithm, int32_t aOutType,
                   void* aHashBuffer, int32_t& aHashSize);
  // Avest providers: "PkeyParam=" and the key parameter the provider reads from the public key.
  std::u16string GetPublicKeyParamLine(const crt::TPublicKeyInfo& Key);
  // The subject's key-generation parameter lines (UTF-8).
  int32_t GetCertKeyGenParams(const void* CertBuf, int32_t CertLen,
                              const std::vector<std::u16string>& ParamNames,
                              const TPubKeyIdentifiers& Identifier, std::string& sInfo);
  // The certificate's DER form, by the size protocol.
  int32_t GetDerCertificateByBuffer(const void* CertBuffer, uint32_t CertBufferSize, int32_t& DerBufferSize,
                                    void* DerBuffer);
  int32_t GetPKeyAlgOIDByCert(const void* CertBuff, uint32_t CertSize, std::string& PKeyAlgOID);
  // PEM texts with their closing zero character.
  static void CertToPEMText(PCCERT_CONTEXT Cert, std::string& Text);
  static void CRLToPEMText(PCCRL_CONTEXT CRL, std::string& Text);
  // Names through CertNameToStrW: sizes in characters with the terminating zero; 64 without the entry.
  int32_t GetCertIssuerName(DWORD dwStrType, const void* CertBuffer, uint32_t CertBufferSize, char16_t* aData,
                            int32_t& aDataSize);
  int32_t GetCertName(DWORD dwStrType, const void* CertBuffer, uint32_t CertBufferSize, char16_t* aData,
                      int32_t& aDataSize);
  std::u16string GetCertNameBySubject(DWORD dwStrType, const CERT_NAME_BLOB& Subject);
  int32_t RegisterOIDInfo(const TCapiOIDinfo& OIDInfo);

  // ---- Public keys of key containers (capi2_keys.cpp)
  int32_t GetDerPublicKeyForCCERTSign(HCRYPTPROV hProv, DWORD dwKeySpec, int32_t& Size, void* Data);
  int32_t GetPublicKeyFromPrivateKeyEx(HCRYPTPROV hProv, DWORD dwKeySpec, std::string_view PKeyAlgOID,
                                       std::u16string& AlgParams, std::string& AlgOID, int32_t& Size,
                                       void* Data);
  // The key kind (exchange or signature) that suits the algorithm first, then the other; dwKeySpec tells
  // which.
  int32_t GetPublicKeyFromPrivateKey(HCRYPTPROV hProv, std::string_view PKeyAlgOID, DWORD& dwKeySpec,
                                     std::string& AlgOID, std::u16string& AlgParams, int32_t& Size,
                                     void* Data);
  static bool CheckPubKeyInfo(const CERT_PUBLIC_KEY_INFO* Info, std::size_t TotalSize);
  // 0 when a key of the context has the certificate's public key, 87 when not.
  int32_t CertMatchKey(HCRYPTPROV hProv, PCCERT_CONTEXT Cert, DWORD& KeySpec);
  // The reversed signature of the DER public key of KeyProv by SignProv's key, as an OCTET STRING.
  int32_t SignPublicKeyForCCERT(HCRYPTPROV SignProv, HCRYPTPROV KeyProv, DWORD KeySpec, void* Buffer,
                                int32_t& Size);
  uint32_t GetKeySpecByAlgOID(std::string_view PKeyAlgOID) const;

  // ---- Stores of the correspondents', CA and issuer certificates (capi2_stores.cpp). The callers hold
  // CapiCriticalSection where the comments say "locked".
  // Builds the stores for the parameters, or keeps them when nothing changed (locked).
  int32_t InitPublicKeyObjects(const TPubKeyIdentifiers& PubKeyIdent, bool VerifyFlag);
  void ClearPublicKeyObjects();
  void ClearImportedObjects();
  int32_t LoadCertificateFromFile(const std::u16string& FileName, PCCERT_CONTEXT& Context);
  int32_t GetUIDFromCertBuffer(const void* CertBuf, uint32_t CertSize, std::u16string_view aUIDLocation,
                               std::u16string& UID);
  int32_t GetUIDFromCertFile(const std::u16string& aCertFile, std::u16string_view aUIDLocation,
                             std::u16string& UID);
  static bool IsRootCACertificate(const void* aCertBuffer, uint32_t aCertBufferLen);
  int32_t IncludeCertificate(const std::u16string& aCertFilename, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t IncludeCertificateBuffer(const void* aCertBuffer, uint32_t aCertLen,
                                   const TPubKeyIdentifiers& PubKeyIdent);
  int32_t IncludeCertificateContext(PCCERT_CONTEXT Context, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t RemoveAbonentFromStore(const std::u16string& UID, std::u16string_view aUIDLocation);
  int32_t IncludeNewCACertInList(const std::u16string& aFilename);
  int32_t IncludeNewCACertBufferInList(const void* aCertBuffer, uint32_t aCertBufferLen);
  int32_t IncludeNewRootCACertInRootStore(const TPubKeyIdentifiers& Param, const void* aCertBuffer,
                                          uint32_t aCertBufferLen);
  int32_t LoadSelfCertificate(const TPubKeyIdentifiers& PubKeyIdent, const void* CertBuffer,
                              uint32_t CertBufferSize);
  bool CheckSelfCertificateLoaded(const TPubKeyIdentifiers& PubKeyIdent);
  void SaveAbonentsCertificatesToDisk(const TPubKeyIdentifiers& PubKeyIdent);
  void SaveCACertificatesToDisk(const TPubKeyIdentifiers& PubKeyIdent);
  void SaveCertificatesFromStore(HCERTSTORE Store, const std::u16string& DestPath,
                                 std::u16string_view UIDLocation);
  // A correspondent's certificate of the local store (locked); the caller frees it.
  PCCERT_CONTEXT FindCertificateByUID(const std::u16string& UID, std::u16string_view UIDLocation, bool Flag);
  PCCERT_CONTEXT FindCertBySN(const std::u16string& Serial, HCERTSTORE Store);
  // The correspondents' store and the own certificate, for tests and reports (locked).
  HCERTSTORE LocalStore() const { return FLocalStore; }
  HCERTSTORE IssuerStore() const { return FIssuerCertificateStore; }
  HCERTSTORE RootStore() const { return FRootStore; }
  bool HasGlobalCertList() const { return FGlobalCertList != nullptr; }
  PCCERT_CONTEXT FileUserCert() const { return FFileUserCert; }
  std::size_t ImportedABCount() const { return FImportedABCerts ? FImportedABCerts->size() : 0; }

  // ---- Certificate checks (capi2_chain.cpp)
  int32_t InitChain();
  int32_t VerifySingleCertInLocalStore(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& PubKeyIdent,
                                       HCERTCHAINENGINE ChainEngine);
  int32_t VerifyCertInChain(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t VerifyCertIfRequired(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t VerifyCertLocked(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t CompareAndVerifyCert(PCCERT_CONTEXT Stored, PCCERT_CONTEXT MessageCert,
                               const TPubKeyIdentifiers& PubKeyIdent);
  int32_t VerifyCertWithLocalStore(PCCERT_CONTEXT Cert);
  // VerifyFlag false: the certificate found is not checked here (a caller that checks it itself).
  int32_t GetPublicKeyObjectsBySNandIssuer(const TPubKeyIdentifiers& PubKeyIdent, const CERT_INFO& CertInfo,
                                           PCCERT_CONTEXT& Cert, bool VerifyFlag = true);
  int32_t GetUIDBySN(const TPubKeyIdentifiers& PubKeyIdent, const std::u16string& SN, std::u16string& UID);
  bool IsAbonent_InStore(const std::u16string& aUID, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t GetCertFrom_MY_Store(PCCERT_CONTEXT Cert, PCCERT_CONTEXT& Found);
  void AddIssuerCertificate(const std::u16string& Name, PCCERT_CONTEXT Cert);
  int32_t AddCACertInRoot(const TPubKeyIdentifiers& Param, HCERTSTORE inRoot, PCCERT_CONTEXT Context);

  // ---- Revocation lists (capi2_crl.cpp)
  int32_t FAddCRLToLocalStore(HCERTSTORE Store, PCCRL_CONTEXT CRL);
  int32_t FCreateCRLContextByBase64Buffer(const void* Buffer, uint32_t Size, PCCRL_CONTEXT& CRL);
  int32_t LoadCRLFromFile(const std::u16string& FileName, PCCRL_CONTEXT& CRL);
  // A list from its DER bytes, else from its Base64 or PEM text (that failure is the result).
  int32_t CreateCRLContextByBuffer(const void* Buffer, uint32_t Size, PCCRL_CONTEXT& CRL);
  int32_t FGetCRLIssuer(const std::u16string& aCRLFile, void* aIssuerBlob, int32_t& aIssuerBlobSize);
  int32_t IncludeCRLinCash(const std::u16string& CRLFileName, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t IncludeCRLBuffer(const void* aCRLBuffer, uint32_t aCRLLen, const TPubKeyIdentifiers& PubKeyIdent);
  int32_t GetCRLReportByFile(const TPubKeyIdentifiers& PubKeyIdent, const std::u16string& UserCRLFile,
                             bool bAddRList, std::u16string& Report);
  int32_t GetCRLReportByBuffer(const TPubKeyIdentifiers& PubKeyIdent, const void* CrlBuffer, uint32_t CrlSize,
                               bool bAddRList, std::u16string& Report);
  int32_t GetCRLsReport(const TPubKeyIdentifiers& PubKeyIdent, bool bAddRList, std::u16string& Report);
  void GetCRLReport(const TPubKeyIdentifiers& PubKeyIdent, PCCRL_CONTEXT CRL, std::u16string& Report,
                    bool bAddRList);
  void SaveCRLsToDisk(const std::u16string& DestPath);
  bool IsCRLSignedByIssuer(const BYTE* Encoded, DWORD EncodedSize);
  std::size_t ImportedCRLCount() const { return FImportedCRLs ? FImportedCRLs->size() : 0; }

  // ---- Key location (capi2_keyloc.cpp)
  int32_t GetPublicKeyObjects(const TPubKeyIdentifiers& PubKeyIdent, const std::u16string& aUID,
                              bool VerifyFlag, PCCERT_CONTEXT& Cert);
  int32_t GetCurrentCertNameEx(const TPubKeyIdentifiers& PubKeyIdent, std::u16string& CertName,
                               std::u16string& ContainerName, int32_t InLastReq, int32_t InLastLoad,
                               bool CheckSKeyReady);
  int32_t GetCurrentCertName(const TPubKeyIdentifiers& PubKeyIdent, std::u16string& CertName,
                             int32_t InLastReq, int32_t InLastLoad, bool CheckSKeyReady);
  int32_t GetCurrentCertCN(const TPubKeyIdentifiers& PubKeyIdent, std::u16string& CertName);
  int32_t GetContainerNameFromCert(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& PubKeyIdent,
                                   std::u16string& ContainerName);
  int32_t GetContainerNameFromSysRef(PCCERT_CONTEXT Cert, std::u16string& ContainerName);
  int32_t GetCertPublicKeyBits(PCCERT_CONTEXT Cert, void* Data, int32_t& Len);
  // The free-name number a request wrote into the certificate (0 when there is none).
  int32_t GetDeviceNumberFromCert(PCCERT_CONTEXT Cert, int32_t IteratorLocation, int32_t& Number);
  int32_t GetCertificateByUID(const std::u16string& aUID, const TPubKeyIdentifiers& PubKeyIdent,
                              char* aCertificateBuffer, int32_t& aCertificateBufferSize);
  int32_t GetPublicKeyReport(const std::u16string& aUID, const TPubKeyIdentifiers& Identifiers,
                             std::u16string& aReport);
  int32_t GetPKeyAlgOIDByUID(const TPubKeyIdentifiers& Identifiers, const std::u16string& UID,
                             std::string& PKeyAlgOID);
  int32_t GetSelfPKeyAlgOID(const TPubKeyIdentifiers& Identifiers, std::string& PKeyAlgOID);
  int32_t CheckSignAlgCompatible(const TPubKeyIdentifiers& Identifiers, const std::u16string& EngineName,
                                 const std::u16string& UID, bool& bCompatible);
  // The key-readiness step of GetCurrentCertNameEx: acquires the own key as signing does and answers its
  // container name (capi2_signready.cpp; the password and key caches replace it).
  int32_t CheckSecretKeyReady(const TPubKeyIdentifiers& PubKeyIdent, PCCERT_CONTEXT Cert, int32_t InLastReq,
                              int32_t InLastLoad, std::u16string& ContainerName);

  // The own certificate: from the stores, else from its file, else the one handed over (24 when none).
  int32_t FindOwnCertificate(const TPubKeyIdentifiers& PubKeyIdent, PCCERT_CONTEXT& Cert,
                             bool VerifyFlag = true);

  // ---- Key containers and the provider's version (capi2_containers.cpp)
  // The containers' names in the provider's order; with CertContext only the first holding its key; with
  // dwParam each name replaced by that provider parameter of the container.
  int32_t GetContainerNamesList(std::vector<std::u16string>& CNameList, PCCERT_CONTEXT CertContext,
                                DWORD dwParam);
  int32_t GetContainerNamesListByCert(std::vector<std::u16string>& CNameList, const void* CertBuf,
                                      int32_t CertSize, DWORD aFlags);
  // The stem of a key's disk files: the SHA-1 of the certificate's public key bits, 40 upper-case hex.
  int32_t GetPkeyThmbPrint(PCCERT_CONTEXT Cert, std::u16string& Stem);
  int32_t ExportKeyName(const void* CertBuf, int32_t CertLen, std::u16string& KeyName);
  // The provider's PP_VERSION by the provider's own size protocol (pVersion null asks for the size).
  int32_t GetProvVersionEx(HCRYPTPROV hProv, void* pVersion, int32_t& len);
  int32_t GetProvVersion(void* pVersion, int32_t& len);
  // The certificate the provider keeps with the container's key (capi2_contcert.cpp); the caller frees it.
  int32_t GetCertificateFromContainer(HCRYPTPROV hProv, DWORD KeyKind, PCCERT_CONTEXT& Cert);
  // The certificate's enhanced key usages list OID / every OID of List (capi2_eku.cpp).
  static bool CertHasEKU(const CERT_INFO* CertInfo, std::string_view OID);
  static bool CertHasAllEKUs(const CERT_INFO* CertInfo, const std::vector<std::string>& List);
  // ---- Installation into key containers and the system store "MY" (capi2_install.cpp)
  // The own certificate into its key's container (key parameter 26).
  int32_t InstallCertificateToCurrentKeyContainer(const TPubKeyIdentifiers& PubKeyIdent);
  // A newly issued certificate checked and written into its key's container: 0, 67 when the container's
  // key is not the certificate's, or the failed step's code.
  int32_t CheckNewKeyReady(const void* CertBuffer, uint32_t CertBufferSize, const TPubKeyIdentifiers& PubKeyIdent);
  // The containers' certificates (those with every usage of Criteria) into "MY": the number installed,
  // 0 when certificates were found but none newly installed, -2 when none was found.
  int32_t InstallCertsInContainerInMY(const std::u16string& CurrentContainer, DWORD KeyKind,
                                      const std::vector<std::u16string>& ContainerList,
                                      const std::u16string& Criteria, bool InstallOnlyCurrent);
  int32_t InstallCertWithKeyInMyStore(const std::u16string& ContainerName, DWORD KeyKind, bool& Installed,
                                      PCCERT_CONTEXT Cert);
  int32_t InstallContainerCertsForSSL(const TPubKeyIdentifiers& PubKeyIdent, const std::u16string& Criteria);
  int32_t InstallSelfCertAndKey(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad);
  // The PEM text (without its closing zero) of the certificate a container keeps.
  int32_t ExportCertificates(const std::u16string& ContainerName, std::string& Base64Cert);
  bool CertHaveKey(PCCERT_CONTEXT Cert);

  // ---- SafeTouch readers (capi2_readers.cpp)
  // 0 with the reader's name, 93 without a reader list, 94 when no reader is a SafeTouch.
  int32_t FindSafeTouchReader(std::u16string& ReaderName);
  // Before generating a key with the hardware digest: the provider's carrier types (2, 1), or the reader's
  // name put before ContainerName when the provider has no carrier types; Changed tells which.
  int32_t StartSetupReadersOnKeyGen(const TKeyGenParameters& KeyGenParams, bool& Changed,
                                    std::u16string& ContainerName);
  // After it: the carrier types (7, 3) when the start changed them.
  int32_t FinishSetupReadersOnKeyGen(bool Changed);
  // The new key's request hashed on the SafeTouch reader, which shows it (capi2_safetouch.cpp): 0 or the
  // failed step's code.
  int32_t CalculateHashForSafeTouch(HCRYPTPROV Context, const CERT_REQUEST_INFO& CertReqInfo);

  // ---- Enveloped messages (capi2_crypt.cpp). Both work in place; aBufSize is the data's length in and
  // the result's length out. The caller reserves 1024 bytes per recipient plus 4096 beyond the data.
  int32_t EncryptBuffer(void* aBuffer, uint32_t& aBufSize, const std::string& EncryptAlg,
                        const std::u16string& aSubjectNameFor, const TPubKeyIdentifiers& PubKeyIdent,
                        int32_t InLastReq, int32_t InLastLoad);
  int32_t DecryptBuffer(void* aBuffer, uint32_t& aBufSize, const TPubKeyIdentifiers& PubKeyIdent,
                        int32_t InLastReq, int32_t InLastLoad, const std::string& EncryptAlgOID);
  int32_t InitDecryptParam(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad,
                           const std::string& EncryptAlgOID, TDecryptKeyParam& Params, bool& KeyLoaded);
  void ReleaseDecryptParam(TDecryptKeyParam& Params, bool KeyLoaded, bool Success);

  // ---- Token IDs (capi2_token.cpp)
  int32_t IGetTokenID(HCRYPTPROV hProv, std::u16string_view ProvName, std::string_view DeviceName,
                      int32_t& TokenErrorCode, std::string& sID);
  // The ID of the token holding the own key, the key opened through the cache.
  int32_t GetTokenID(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad,
                     int32_t& TokenErrorCode, std::string& sID);
  // 0 when the key's token has the expected TokenID (an empty one receives the token's), 101 when not.
  int32_t CheckSecretKeyDeviceID(HCRYPTPROV Context, std::u16string_view ProvName, std::string DeviceName,
                                 std::string& TokenID, int32_t& TokenErrorCode, bool Check);

  // ---- Passwords (capi2_keycache.cpp): the password's length, or -1 when refused. The extended
  // callback goes first, then the on-screen keyboard, then the simple callback.
  int32_t GetPasswordEx(std::u16string& Password, std::u16string_view Caption, std::u16string_view Text,
                        bool NewPassword, std::u16string_view Hint);
  int32_t GetKeyPassword(std::u16string& Password, std::u16string_view Folder, std::u16string_view KeyName,
                         bool NewPassword, bool Change, bool Retry);
  int32_t GetPFXPassword(std::u16string& Password);

  // ---- The signing-key cache (capi2_keycache.cpp). Lock order: the key lock, then CapiCriticalSection.
  // Fills Param with a reference to the cached signing context of Param.aSignCert's key, loading it when
  // the cache is empty or expired; every successful call is paired with ReleaseSignParam.
  int32_t InitSignParam(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad,
                        TSignCertParam& Param, bool& KeyLoaded, bool bShowInfo, int32_t aInfoType);
  int32_t LoadSignKeyInCash(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad,
                            TSignCertParam& Param, bool& KeyLoaded, bool bShowInfo, int32_t aInfoType);
  void ReleaseSignParam(TSignCertParam& Param, bool KeyLoaded, bool Success);
  int32_t CashCryptContextAddRef(HCRYPTPROV hProv);
  int32_t CashCryptReleaseContext(HCRYPTPROV& hProv);
  int32_t CashCryptReleaseContextInKeySection(HCRYPTPROV& hProv);
  void StartKeyOperation();
  void EndKeyOperation();
  void ClearSecretKeyAndCurrentCert();
  void ClearGlobalObjects();
  // For tests: the cached context, the references handed out, the wrapper's own count of a context
  // (without CryptContextAddRef; 0 when not listed).
  HCRYPTPROV SignCryptoProv() const { return FSignCryptoProv; }
  int32_t CacheContextCount();
  int32_t OwnReferenceCount(HCRYPTPROV hProv);

  // ---- Key containers (capi2_keyacq.cpp)
  int32_t AcquireContextForSign(PCCERT_CONTEXT Cert, bool KeysOnDisk, std::u16string& ContainerName,
                                HCRYPTPROV& hProv, DWORD& KeySpec, bool Exportable);
  int32_t CheckAndAcquireContext(PCCERT_CONTEXT Cert, const std::u16string& ContainerName, HCRYPTPROV& hProv,
                                 DWORD& KeySpec);
  // Deletes the own key's container once the callback (when given) answers 1; a refusal answers 0.
  int32_t DeleteSelfKey(const TPubKeyIdentifiers& PubKeyIdent, eng::TDelKeyRequestFunc AskDelKeyRequest,
                        const void* aData, int32_t aSize, int32_t InLastReq, int32_t InLastLoad);
  // The provider's unique name of the context's container, followed by one zero; empty when unknown.
  std::string GetUniqueContainerName(HCRYPTPROV hProv);
  // The key device name (provider parameter 111), empty when the provider cannot give it.
  std::string GetKeyDeviceName(HCRYPTPROV hProv, std::u16string_view LenWhere, std::u16string_view Where,
                               int32_t* Error = nullptr);
  std::string GetKeyDeviceReaderName(HCRYPTPROV hProv);
  int32_t GetSignerSecretKeyReaderSlot(HCRYPTPROV hProv);
  // 0 when the signer's key sits in a SafeTouch reader of a token provider (or the provider is
  // "Tumar CSP"), else 75.
  int32_t CheckSignerKeyReader(HCRYPTPROV hProv);

  // ---- Disk keys (capi2_diskkeys.cpp): 0, 87, 90 (unreadable file), 91 (no key file in the folder or on
  // a removable drive), 92 (password refused), 99 (wrong password), 100 (damaged key file), or the
  // provider's code. The key is imported into a verification context (nothing stored); ContainerName
  // receives the folder's name, the name the key goes by.
  int32_t CheckAndAcquireContextDisk(PCCERT_CONTEXT Cert, const std::u16string& Folder, HCRYPTPROV& hProv,
                                     DWORD& KeyKind, bool Exportable, std::u16string& ContainerName);
  int32_t CheckOneKey(PCCERT_CONTEXT Cert, const std::u16string& Folder, const std::u16string& KeyFile,
                      const std::u16string& MkFile, HCRYPTPROV& hProv, DWORD& KeyKind, bool Exportable,
                      std::u16string& ContainerName);
  // Releases a context opened on a disk key outside the key cache (the key goes with it).
  void ReleaseDiskKeyContext(HCRYPTPROV& hProv);
  // The drive type the removable-drive scan asks for a root "x:" (tests replace it; nullptr restores
  // the system's).
  using TDriveTypeFunc = UINT (*)(const wchar_t* Root);
  static void SetDriveTypeHook(TDriveTypeFunc Func);

  // ---- Key export (capi2_keyexport.cpp)
  // MD5 of the password's 8-bit text derived into an RC4 key: 0, 23 (empty password) or the call's code.
  int32_t DeriveKeyFromPassword(HCRYPTPROV hProv, const std::u16string& Password, HCRYPTKEY& hKey);
  int32_t GetExportMasterKeys(HCRYPTPROV hProv, std::u16string_view Folder, bool Change, HCRYPTKEY& PswKey,
                              HCRYPTKEY& ExpKey, std::u16string_view KeyName);
  int32_t ExportOneKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, const std::u16string& FileName, DWORD BlobType);
  // Folder\Name.key and, with a password, Folder\Name.mk: 0, 92, 0x8009000F (key file present), 89.
  int32_t ExportKeysInDir(HCRYPTPROV hProv, HCRYPTKEY hKey, bool AskPassword, bool Change,
                          std::u16string_view KeyName, std::u16string_view Name, const std::u16string& Folder);
  int32_t CopyDHKeyParam(DWORD ParamId, HCRYPTKEY Src, HCRYPTKEY Dst);
  int32_t GenerateKeyAndWriteItInContext(HCRYPTPROV hDstProv, DWORD dwKeyKind, DWORD Flags, HCRYPTKEY& hKey);
  // Replaces hProv by a verification context holding a copy of its key.
  int32_t CreateVerContextWithSKey(HCRYPTPROV& hProv, DWORD dwKeyKind, const std::u16string& ContainerName);
  // The own disk key's new password: 0, 98 (not a disk key), 24 (no certificate), 6 (files not replaced,
  // the old ones restored), 92 or the codes of reading and writing the key.
  int32_t SetKeyNewPassword(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq, int32_t InLastLoad);

  // ---- PFX import into disk keys (capi2_pfx.cpp): 0, 95, 96, 2, 97, 6 or the codes of the key export.
  int32_t ExportFromPFX(const CRYPT_DATA_BLOB& AData, const std::u16string& AKeyPath,
                        const std::u16string& ACertPath, const std::u16string& AChainPath,
                        std::u16string& ProvName);

  // ---- Signed messages (capi2_sign.cpp). aSignSize of SignBuffer is the room of aSign on entry: a
  // longer signature answers 5 with its length.
  int32_t SignBuffer(const void* aBuffer, uint32_t aBufSize, void* aSign, int32_t& aSignSize,
                     const TPubKeyIdentifiers& PubKeyIdent, std::string_view aHashAlgorithm,
                     int32_t InLastReq, int32_t InLastLoad, std::string_view TokenID, bool IncCertInSign);
  int32_t PureSignBuffer(const void* aBuffer, uint32_t aBufSize, void* aSign, int32_t& aSignSize,
                         const TPubKeyIdentifiers& PubKeyIdent, bool bInvertSign, ALG_ID Algid,
                         int32_t InLastReq, int32_t InLastLoad, std::string_view TokenID);
  int32_t AddSign(void* aBuffer, uint32_t& aBufSize, uint32_t aBufSizeTotal,
                  const TPubKeyIdentifiers& PubKeyIdent, std::string_view aHashAlgorithm, int32_t InLastReq,
                  int32_t InLastLoad, bool IncCertInSign, bool bShowInfo, int32_t aInfoType);
  int32_t VerifySign(const void* aBuffer, uint32_t aBufSize, const void* aSign, uint32_t aSignSize,
                     const TPubKeyIdentifiers& PubKeyIdent, int32_t aOutType, std::u16string& aSignerName,
                     bool& aSignWOCert);
  int32_t VerifySignWOSignerCert(const void* aBuffer, uint32_t aBufSize, const void* aSign,
                                 uint32_t aSignSize, const TPubKeyIdentifiers& PubKeyIdent, int32_t aOutType,
                                 std::u16string& aSignerName);
  int32_t RemoveSign(void* aBuffer, uint32_t& aBufSize, const TPubKeyIdentifiers& PubKeyIdent,
                     std::u16string& aSignerName);
  int32_t RemoveSignWOSignerCert(void* aBuffer, uint32_t& aBufSize, const TPubKeyIdentifiers& PubKeyIdent,
                                 std::u16string& aSignerName);
  int32_t RemoveSignFromCMS(void* inBuffer, uint32_t& inBufSize);
  bool MessageHasCertificates(const void* aSign, uint32_t aSignSize);
  int32_t EncodeAttributeValue(const char* StructType, const void* Value, std::vector<BYTE>& Encoded);
  // What a detached signature tells without verification (capi2_siginfo.cpp).
  int32_t GetSignerUID(const void* aSign, int32_t aSignSize, const TPubKeyIdentifiers& PubKeyIdent,
                       std::u16string& SignerUID);
  int32_t GetSignCert(const void* aSign, int32_t aSignSize, std::string& CertString);
  std::string GetSignDeviceFromSign(const void* aSign, int32_t aSignSize);
  int32_t GetPureSign(const void* aSign, int32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen);
  std::u16string GetSignReport(const void* aSign, int32_t aSignSize);

  // ---- Callbacks handed over by the engine at every GetCryptoAPI
  void SetPasswordCallbacks(eng::TPassRequestFunc Simple, eng::TPassRequestExFunc Extended);
  eng::TPassRequestFunc PassReqFunc() const { return FPassReqFunc.load(); }
  // The show-information slot of the unit (one per process).
  static void SetShowInfoCallback(eng::TShowInfoFunc Func);
  static int32_t CallShowInfo(int32_t aType, const char16_t* aInfo);

  // ---- Thread mode
  int32_t ImportNeedThreadFlag(bool aFlag);
  bool NeedThreadFlag() const { return FNeedThreadFlag.load(); }
  // Thread mode is on and the provider's name holds "TOKEN" (any case).
  bool UseWorkerThread() const;
  // CryptSignMessage, on a worker thread in thread mode. LastError: 0, the system's code, or 81.
  BOOL CryptSignMessageInThread(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                                DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                BYTE* pbSignedBlob, DWORD* pcbSignedBlob, int32_t& LastError);
  // CryptImportKey, on a worker thread in thread mode; a failure's last error is the worker's.
  BOOL CryptImportKeyInThread(HCRYPTPROV phProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                              DWORD dwFlags, HCRYPTKEY* phKey);
  // CalculateHashForSafeTouch, on a worker thread in thread mode.
  int32_t HashRequestOnGenerateKeyForSafeTouchInThread(HCRYPTPROV Crypto,
                                                       const CERT_REQUEST_INFO& CertReqInfo);

  // ---- Key generation and certificate requests (capi2_keygen.cpp, capi2_avest.cpp)
  // The request text of the context's new key, signed by it: 0 or the failed step's code.
  int32_t FCreateCertRequestString(HCRYPTPROV hProv, DWORD dwKeySpec, TBytesView Subject,
                                   const TAttributeList& Attributes, std::u16string_view RequestType,
                                   int32_t UseHardwareDigest, std::string& Request);
  // A first key in a new container named by the location (or in disk key files) and its request.
  int32_t GenerateNewKeys(TKeyGenParameters& aKGParam, int32_t DeviceSerialNumber, std::string& Request,
                          std::u16string_view aContainerNameLocation, int32_t IteratorLocation);
  // The common core of every generation: the container, the key, the request and the report. The new
  // container is deleted again when the generation fails after the key was made or the keys went to disk
  // (never for provider type 25).
  int32_t InternalKeyGen(HCRYPTPROV SourceProv, DWORD dwKeySpec, bool KeysOnDisk,
                         const std::u16string& DiskPath, const std::u16string& ContainerName,
                         const std::u16string& IterText, TBytesView Subject, TAttributeList& Attributes,
                         TExtensionList* Extensions, TKeyGenParameters& aKGParam, uint64_t NotBefore,
                         uint64_t NotAfter, std::string& Request, std::u16string& Report);
  // The number to append to a new container's name so that it is free (0: the plain name is free).
  int32_t GetFreeContainerNameIterator(const TKeyGenParameters& aKGParam,
                                       std::u16string_view aContainerNameLocation);
  int32_t GetFreeContainerNameIteratorInThread(const TKeyGenParameters& aKGParam,
                                               std::u16string_view aContainerNameLocation);
  // A first key of an Avest provider.
  int32_t GenerateNewKeysAvest(TKeyGenParameters& aKGParam, DWORD dwKeySpec, int32_t DeviceSerialNumber,
                               const std::u16string& Location, TBytesView Subject,
                               const std::u16string& UIDName, uint64_t NotBefore, uint64_t NotAfter,
                               std::string& Request);
  // The Avest subject key identifier of the context's key by the size protocol; without a context only the
  // estimate 256. -1 or 64 without the hash entry points.
  int32_t CreateAvestSKIAttrib(HCRYPTPROV hProv, DWORD dwKeySpec, int32_t& Size, void* Buffer);
  // The current user's next key while the current one is valid (capi2_renew.cpp).
  int32_t GenerateNewKeysForCurrentUser(std::u16string aNewUID, TKeyGenParameters& aKGParam,
                                        const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq,
                                        int32_t InLastLoad, bool MakeNewSubject, std::string& RequestStr,
                                        std::u16string& NextKeyReportStr);
  int32_t InternalGenerateNewKeysForCurrentUser(const std::u16string& aNewUID, TSignCertParam& SignCertParam,
                                                int32_t I, TKeyGenParameters& aKGParam,
                                                const TPubKeyIdentifiers& PubKeyIdent, uint64_t NotBefore,
                                                uint64_t NotAfter, TBytesView Subject, std::string& Request,
                                                std::u16string& Report);
  int32_t InternalGenerateNewKeysForTumarUser(const std::u16string& aNewUID, TSignCertParam& SignCertParam,
                                              int32_t I, TKeyGenParameters& aKGParam,
                                              const std::u16string& aContainerNameLocation,
                                              uint64_t NotBefore, uint64_t NotAfter, TBytesView Subject,
                                              std::string& Request, std::u16string& Report);
  int32_t InternalGenerateNewKeysForAvestUser(const std::u16string& aNewUID, TSignCertParam& SignCertParam,
                                              int32_t I, TKeyGenParameters& aKGParam, const std::u16string& L,
                                              uint64_t NotBefore, uint64_t NotAfter, TBytesView Subject,
                                              std::string& RequestStr);
  int32_t RemoteGenerateCreateLocalStore(const TPubKeyIdentifiers& PubKeyIdent);

  // ---- Test hooks: how the libraries are loaded and their entry points found (nullptr restores the
  // system's). Only white-box tests set them, before creating wrappers.
  using TModuleLoader = plat::ModuleHandle (*)(std::u16string_view name);
  using TSymbolLookup = void* (*)(plat::ModuleHandle module, const char* name);
  static void SetBindingHooks(TModuleLoader Loader, TSymbolLookup Lookup);

  // ---- Certificate selection (capi2_select.cpp)
  // One certificate through the system's dialog (an empty text when cancelled; -1 without the dialog
  // library), or the selection texts of every certificate, separated by an empty line.
  int32_t SelectCertificate(HWND hWindow, bool bSelectOneCert, bool bCheckKey, bool bCheckSubject,
                            const TKeyGenParameters& KGParam, const std::u16string& StoreName,
                            const std::u16string& Title, const std::u16string& DisplayString,
                            std::string& Base64Cert);
  int32_t CalcCertsInSysStore(const std::u16string& StoreName, int32_t& CertCount, bool bCheckKey,
                              bool bCheckSubject, const TKeyGenParameters& KGParam);
  // Base64 of the key's container name and provider name (UTF-16LE), each ended by CR LF, then the PEM.
  int32_t GetOneCertTextForSelect(PCCERT_CONTEXT pCert, std::string& Base64Cert);
  // The system store, or a memory store of its certificates that pass the filters; the caller closes it.
  int32_t OpenSelectionStore(bool bCheckKey, bool bCheckSubject, HCERTSTORE& Store,
                             const std::u16string& StoreName, const TKeyGenParameters& KGParam);
  bool CertMatchesKeyGenParams(PCCERT_CONTEXT Cert, const TKeyGenParameters& KGParam);

 private:
  bool AcquireVerifyContext(const wchar_t* name, uint32_t type);
  int32_t PrepareSignPara(const TPubKeyIdentifiers& Ids, const TSignCertParam& Param,
                          std::string_view aHashAlgorithm, bool IncCertInSign, bool DeviceInfo,
                          bool TimeAndSubject, TSignParaFields& Fields);
  // One signing call into a block of Room bytes: Fits (the message in Block[0, Got)), TooSmall (its length
  // in Got) or Failed (the provider's error in Code).
  enum class TSignFit { Fits, TooSmall, Failed };
  TSignFit SignIntoRoom(TSignParaFields& Fields, BOOL Detached, const void* aBuffer, uint32_t aBufSize,
                        uint32_t Room, std::vector<BYTE>& Block, DWORD& Got, int32_t& Code);
  int32_t SignDetached(TSignParaFields& Fields, const void* aBuffer, uint32_t aBufSize, void* aSign,
                       int32_t room, int32_t& aSignSize);
  int32_t SignerNameByOutType(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids, int32_t aOutType,
                              std::u16string& aSignerName);
  int32_t VerifyBySignerInfo(HCRYPTMSG msg, const TPubKeyIdentifiers& Ids, std::u16string_view Where,
                             std::u16string_view ControlWhere, PCCERT_CONTEXT& Found);
  int32_t ExtractCMSContent(BYTE* Buffer, uint32_t& Size);

  bool FIsAddLibraryLoaded = false;
  bool FIsSelectedProviderLoaded = false;
  bool FIsDefaultProviderLoaded = false;
  std::atomic<bool> FNeedThreadFlag{false};
  plat::ModuleHandle FDLLHandle = nullptr;
  plat::ModuleHandle FaddDLLHandle = nullptr;
  std::atomic<eng::TPassRequestFunc> FPassReqFunc{nullptr};
  std::atomic<eng::TPassRequestFunc> FInternalPassReqFunc{nullptr};
  std::atomic<eng::TPassRequestExFunc> FInternalPassReqExFunc{nullptr};
  std::u16string FProviderName;
  uint32_t FProviderType = 0;
  HCRYPTPROV FProviderHandle = 0;
  // Opened by the first reader that needs it (under the shared key lock): one store is kept.
  std::atomic<HCERTSTORE> FMyStore{nullptr};
  std::mutex FMyStoreOpening;  // one opening of "MY" at a time

  // Stores and lists (see capi2_stores.cpp). Named lists keep their order; their contexts are owned.
  using TNamedContexts = std::vector<std::pair<std::u16string, PCCERT_CONTEXT>>;
  void FreeNamedContexts(std::unique_ptr<TNamedContexts>& List);
  PCCERT_CONTEXT FFileUserCert = nullptr;
  HCERTSTORE FLocalStore = nullptr;
  std::unique_ptr<std::vector<std::pair<std::u16string, std::u16string>>> FGlobalCertList;  // UID, serial
  bool FLocalStore_Is_MY = false;
  HCERTSTORE FRootStore = nullptr;
  std::unique_ptr<TNamedContexts> FIssuerCertificateList;
  HCERTSTORE FIssuerCertificateStore = nullptr;
  PCCERT_CONTEXT FImportedSelfCert = nullptr;
  std::unique_ptr<TNamedContexts> FImportedCACerts;
  std::unique_ptr<TNamedContexts> FImportedABCerts;
  std::unique_ptr<std::vector<PCCRL_CONTEXT>> FImportedCRLs;
  TStoreCacheKey FCacheKey;
  HCERTCHAINENGINE FChainEngine = nullptr;
  CERT_CHAIN_PARA FChainPara{};
  CERT_CHAIN_ENGINE_CONFIG FChainConfig{};
  HCERTSTORE FChainAdditional = nullptr;

  // The signing-key cache. FCacheMutex guards the counts, the reference list and the times, which
  // readers of the key lock update concurrently.
  HCRYPTPROV FSignCryptoProv = 0;
  DWORD FdwKeySpec = 0;
  std::string FSignDeviceName;
  std::string FSignReaderName;
  std::mutex FCacheMutex;
  TKeyCacheState FKeyCache;
  int32_t FCacheContextCount = 0;
  std::map<HCRYPTPROV, int32_t> FSignCryptoProvReferenseList;

  HCERTSTORE OpenMemoryStore();
  HCERTSTORE OpenSystemStore(const wchar_t* Name);
  void AddToGlobalCertList(PCCERT_CONTEXT Context, std::u16string_view UIDLocation);
  int32_t InternalRemoveAbonentFromStore(const std::u16string& UID, std::u16string_view UIDLocation);
};

}  // namespace capi
