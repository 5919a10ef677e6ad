// TMProDLL: the engine's wrapper around the M-Pro library. One object per distinct set of key and folder
// parameters, possibly shared by several engine objects on several threads. It holds the parameters,
// the own certificate in memory, the CA and public certificate stores, the state of the library's crypto
// context (what is loaded into it) and the locks that let several threads use it.
//
// Lock order: FInitCritSect or MesproCache first, then the stores' locks, then MProSettingsLock().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RWSyncs.h"
#include "co_types.h"
#include "cryp_dll.h"
#include "mpro_library.h"
#include "mpro_store.h"

namespace magnacsp {

// Days since 1899-12-30 with the time of day as the fraction (the engine's date-time).
using TDateTime = double;
// The local time now, from the platform clock (which tests may replace).
TDateTime NowDateTime();
// "hh:mm:ss" of the time of day.
std::string TimeOfDayText(TDateTime Value);

struct TMProSecKeysParams {
  std::u16string SelfCert;     // own certificate file; empty: the own certificate is held in memory
  std::u16string IniSecDir;    // configured key location: a folder, a key file or a token path
  std::u16string RealSecDir;   // the resolved key folder
  bool UseRealSecKey = false;  // the location names one key file
  std::u16string RealSecKey;   // the resolved key file
  std::u16string PubDir;
  std::u16string CADir;
  std::u16string CRLDir;
  std::u16string CipherAlg;
  std::u16string DigestAlg;
  std::u16string UIDType;      // "SN": serial numbers; otherwise common names
  std::u16string TokenPrefix;  // token kind of the key location, empty for keys on disk
  int32_t TokenSlot = -1;
  std::string ReaderName;
  bool UseHardwareDigest = false;
  bool IncludeCertInSign = false;
  uint32_t CertificateVerifyFlagOnSign = 0;
  bool CheckKeyTimeOut = false;
  std::string TokenID;
};

struct TCertData {
  std::vector<uint8_t> Buf;  // private copy of the certificate bytes; empty when none
  std::u16string SN;
  std::u16string UID;
};

// Codes of the wrapper.
inline constexpr int32_t kErrException = -102;
inline constexpr int32_t kErrBadParameters = -3;
inline constexpr int32_t kErrNoTokenSlot = -6;
inline constexpr int32_t kErrHardwareDigestDevice = -9;
inline constexpr int32_t kErrUIDTooLong = -110;
inline constexpr int32_t kErrKeyMismatch = -119;
inline constexpr int32_t kErrLogoutUnsupported = -128;
inline constexpr int32_t kErrReaders = -129;
inline constexpr int32_t kErrTokenID = -131;
inline constexpr int32_t kErrRecipientNotFound = 134;
inline constexpr int32_t kErrDecryption = 125;
inline constexpr int32_t kErrNoCAFile = 196;
inline constexpr int32_t kErrCRLIssuer = 1002;
inline constexpr int32_t kErrCRLSignature = 8;  // the list's signature does not verify
inline constexpr int32_t kErrNoSelfCert = 1003;
inline constexpr int32_t kErrNoPrivateKey = 1008;
inline constexpr int32_t kErrNoData = 1002;          // no data, or no signed data
inline constexpr int32_t kErrNoContext = 1004;       // the library gave no signing or cipher context
inline constexpr int32_t kErrNoKeyContainer = 1005;  // no container for a new key
inline constexpr int32_t kErrRequestDescription = 1007;
inline constexpr int32_t kErrNoSignatures = 127;
inline constexpr int32_t kErrSignerNotFound = 129;
inline constexpr int32_t kErrBufferTooSmall = 160;
inline constexpr int32_t kErrKeyNotFound = -10;
inline constexpr int32_t kErrTooLarge = -101;
inline constexpr int32_t kErrBadSettings = -104;  // "Bad settings for crypto engine"
inline constexpr int32_t kErrNoUIDs = -108;
inline constexpr int32_t kErrRequestBufferSmall = -117;
inline constexpr int32_t kErrNoSlotForNewKey = -130;

// The longest UID of the engine; a UID buffer holds it and a terminating zero.
inline constexpr int32_t GetMaxUIDLength = 778;
// The detached signature capacity (the engine's maximum signature length).
inline constexpr int32_t kMaxDetachedSignSize = 9216;
// The room the encryption reserves per recipient beyond the data.
inline constexpr int32_t kEncodeAdditionPerRecipient = 1024;

// The key-generation parameters (filled by the engine from its parameters).
struct TMProKeyGenParams {
  bool SetKeyPassword = false;  // the new key gets a password of its own (the library asks for it)
  std::u16string ReqPath;       // the request file
  std::u16string NewKeysPath;   // the container for the new key; empty: the current key folder
  std::u16string NewKeysSlot;   // reader name that finds the token slot for a new token key
  std::u16string Country, State, Locality, Organization, OrganizationUnit, CommonName, EMail;
  int32_t RequestType = 0;  // 0: the new key's request alone; else also signed by the current key
  std::u16string Title;
  std::u16string NewKeysAlg;  // parameter-set number 0..12, or empty
  std::u16string OGRN, SNILS, INN, OGRNIP, SURNAME, GIVENNAME, STREETADDRESS;
  int32_t SetSubjectSignTool = 0;
  std::u16string KeyUsage;
  std::u16string ExtendedKeyUsage;
  std::u16string CertificatePolicy;
  std::string TokenID;  // expected identifier of the target token; filled from the token when empty
};

// Largest certificate file loaded from a folder.
inline constexpr int32_t GetMaxCertificateLength = 16384;

class TMProDLL : public eng::TCrypto_DLL {
 public:
  explicit TMProDLL(const TMProSecKeysParams& CryptoParams);
  ~TMProDLL() override;

  // Replaces the whole of Params; waits for the running operations of this wrapper.
  void SetParams(const TMProSecKeysParams& CryptoParams);
  // Copies IncludeCertInSign, CertificateVerifyFlagOnSign, CheckKeyTimeOut and TokenID only. Waits for
  // nothing but the copy: every lookup of the wrapper refreshes them, also while one of its operations
  // waits for the user.
  void SetUserParams(const TMProSecKeysParams& CryptoParams);
  // The parameters SetUserParams refreshes, as one consistent copy.
  struct TUserParams {
    bool IncludeCertInSign = false;
    uint32_t CertificateVerifyFlagOnSign = 0;
    bool CheckKeyTimeOut = false;
    std::string TokenID;
  };
  TUserParams UserParams() const;
  int32_t ImportNeedThreadFlag(bool aFlag);
  // A copy of the parameters, read under the wrapper's lock.
  TMProSecKeysParams GetParams();

  // ---- context and gate
  bool InitializeThreadData(int32_t& Code);
  bool LockCryptoOperations(bool NeedSec, bool CheckDirLoaded, int32_t& Code, TDateTime NewSKeyTimeOut);
  void UnLockCryptoOperations();
  bool LockSelfCertificate(const void*& Buf, int32_t& Len);
  void UnLockSelfCertificate();
  bool CopySelfCertificate(std::vector<uint8_t>& Buf);
  std::u16string GetSecKeyLocation() const;
  bool IsUIDTypeSN() const;
  void Log(const std::string& Text) const;

  // ---- messages
  void GetLastErrorMessage(std::u16string& Text) const { Text.clear(); }
  void PrintDetailErrors(const std::u16string& aPath) const;

  // ---- tokens
  std::u16string BuildSlotPath(const std::u16string& Path, const std::u16string& TokenPrefix,
                               int32_t& TokenSlot);
  int32_t GetTokenSlot(const std::u16string& Path, const std::u16string& TokenPrefix,
                       int32_t DefaultTokenSlot);
  int32_t IGetTokenSlot(const std::u16string& Path, const std::u16string& TokenPrefix,
                        int32_t DefaultTokenSlot);
  int32_t ReadTokenInfo(const std::u16string& Path, int32_t InfoType, std::string& Info);
  int32_t GetTokenReaderName(const std::u16string& Path, std::string& Name);
  int32_t IGetTokenID(const std::string& aPath, std::string& sID);
  int32_t GetTokenID(std::string& sID);
  int32_t CheckSecretKeyDeviceID(const std::u16string& TokenPrefix, const std::string& aPath,
                                 std::string& TokenID, bool bGenerate);
  int32_t GetTokensInfo(std::string& sInfo, int32_t& iCode, const std::string& SerialNo);
  int32_t GetKeyDeviceInfo(std::string& sInfo, int32_t& iCode);
  int32_t CheckHardwareDigest();
  int32_t CheckHardwareDigestDevice(const std::u16string& Path);

  // ---- crypto-data cache
  bool GetCryptodataFromCache(bool NeedSec, bool CheckDirLoaded);
  int32_t LoadCryptoDataInCache(bool NeedSec, bool CheckDirLoaded, TDateTime NewSKeyTimeOut);
  int32_t RepaireCryptoParamsForContext(bool NeedToken);
  // KeyPath: nil, or a buffer of mpro::kKeyPathSize bytes.
  int32_t CheckSelfPrivateKeyPresent(char* KeyPath);
  int32_t KeysRenewal(bool NeedSec);
  int32_t AddPrivateKeys();
  int32_t LogoutToken();
  bool IsPrivateKeyRequired();
  bool IsTokenPinRequired(const std::u16string& Path);
  int32_t SYNC_FileOrDirectoryExists(const std::u16string& Path);
  void LoadPublicDirectory();
  void LoadPubDirOnce();
  bool IsPubDirLoaded();
  void ResetCryptoDataCache();
  void ClearEngineCash();
  int32_t GetSecKeyPath(TDateTime NewSKeyTimeOut, std::string& sPath);
  // UID receives the zero-terminated UID; UIDSize is its room in characters including the zero.
  int32_t GetCheckedUID(TDateTime NewSKeyTimeOut, char16_t* UID, int32_t UIDSize);
  std::string GetSecKeyDir() const;

  // ---- certificates and UIDs
  int32_t GetCertInfoBufferEX(const void* Cert, int32_t Size, mpro::TCertificateInfo& Info);
  int32_t ReadCertificateInfo(const std::u16string& FileName, mpro::TCertificateInfo& Info);
  int32_t ParseCertificate(const void* CertBuffer, int32_t CertSize, std::u16string& UID, std::u16string& SN);
  int32_t GetUIDByCertBuffer(const void* Cert, int32_t Size, std::u16string& UID);
  int32_t GetUIDByCertFile(const std::u16string& filename, std::u16string& UID);
  int32_t GetCurrentUID(std::u16string& UID);
  bool CheckSelfCertificateLoaded();
  int32_t AddPublicCertificate(const std::u16string& UID, const std::u16string& SN, const void* CertBuffer,
                               int32_t CertSize);
  int32_t AddCAToStore(const std::u16string& SN, const void* CertBuffer, int32_t CertSize);
  int32_t ReloadCertificate(const void* CertBuffer, int32_t CertSize);
  int32_t LoadSelfCertificate(const void* CertBuffer, int32_t CertSize);
  int32_t LoadCACertificate(const void* CertBuffer, int32_t CertSize);
  int32_t GetCertificateByUID(TDateTime NewSKeyTimeOut, const std::u16string& UID,
                              std::vector<uint8_t>& Cert);
  void RemoveCertificate(const std::u16string& UID);
  int32_t CertificateBufAndPSePrivateKeysMatch(const void* CertBuf, int32_t CertBufSize);
  int32_t CheckSignAlgCompatible(TDateTime NewSKeyTimeOut, const std::u16string& EngineName,
                                 const std::u16string& UID, bool& bCompatible);
  int32_t GetCertKeyAlgOID(const std::u16string& UID, std::string& OID, TDateTime NewSKeyTimeOut);
  int32_t GetCRLIssuerName(const std::u16string& CRL_File, std::u16string& Name);
  // 0 when the revocation list (DER or PEM) is signed by one of the CA certificates (the CA folder's and
  // those held in memory); otherwise the library's status or kErrCRLSignature.
  int32_t CheckCRLSignature(const std::vector<uint8_t>& CRL);

  // ---- signing and verification
  // With Sign: a detached signature of Data into Sign, which holds kMaxDetachedSignSize bytes (whatever
  // SignSize says on entry), and its length back in SignSize. Without Sign: the signed message replaces Data;
  // SignSize gives Data's capacity and returns the message's length.
  int32_t SignData(TDateTime NewSKeyTimeOut, void* Data, int32_t Size, void* Sign, int32_t& SignSize);
  // With Sign: a detached signature over Data. Without: Data holds an attached message, replaced by its
  // content on success (Size := the content's length). On success the first signer's UID goes to UID
  // (nil: not copied), whose room is GetMaxUIDLength + 1 characters.
  int32_t VerifyData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, const void* Sign, int32_t SignSize,
                     char16_t* UID);
  int32_t VerifyDataWOCheckValidity(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, const void* Sign,
                                    int32_t SignSize, char16_t* UID);
  int32_t GetSignatureValue(const void* CmsBuf, int32_t CmsLen, void* Sign, int32_t& SignLen);
  int32_t SignBuffer(void* sign_ctx, const void* in_buf, int32_t in_len, void** out_buf, int32_t* out_len,
                     int32_t detach);
  int32_t SyncHardwareDigestFlag();
  int32_t AddSelfSigner(void* ctx);

  // ---- encryption
  // Encrypts Size bytes at Data in place for the ";" list of UIDs or serials (empty: the own
  // certificate); the buffer holds Size + 1024 bytes per recipient.
  int32_t EncodeData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, const std::u16string& UID);
  int32_t DecodeData(TDateTime NewSKeyTimeOut, void* Data, int32_t& Size, char16_t* UID);

  // ---- key generation and requests
  int32_t GenerateNewSEK(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams, bool ChangeSubj,
                         std::u16string& NewUID);
  int32_t GenerateNewSSK(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams);
  int32_t GenerateNewSEKBuffer(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams, void* ResBuffer,
                               int32_t& ResBufSize, bool ChangeSubj, std::u16string& NewUID);
  int32_t MakePSECertificateRequest(const char* ReqFile, const char* ReqKeyPSEDir, const char* ReqKeyFile,
                                    const char* SgnKeyPSEDir, const char* SgnKeyFile, int32_t CertParamType,
                                    const void* CertParam1, const void* CertParam2);
  bool DetectTokenSlotForNewPSE(const std::string& ReaderName, std::string& Path);
  int32_t DeleteSelfKey(TDateTime NewSKeyTimeOut, eng::TDelKeyRequestFunc AskDelKeyRequest, const void* aData,
                        int32_t aSize);

  // ---- reports
  int32_t GetFixedCertificateReport(const void* Cert, int32_t Ln, std::u16string& Report, int32_t Mode);
  int32_t GetFixedRequestReport(const void* Req, int32_t Ln, std::u16string& Report, int32_t Mode);
  int32_t GetFixedCertificateText(const void* Cert, int32_t Ln, std::u16string& Report);
  int32_t GetFixedRequestText(const void* Req, int32_t Ln, std::u16string& Report);
  int32_t CertificateAndRequestMatchBuffer(const void* Cert, int32_t CertLen, const void* Req, int32_t ReqLen,
                                           int32_t& aMatchResult);
  // ParamNames: the engine's parameter names, 0-based.
  int32_t GetCertKeyGenParams(const void* CertBuf, int32_t CertLen,
                              const std::vector<std::u16string>& ParamNames, std::string& sInfo);

  // ---- passwords
  bool GetBadKeyPasswordFlag() const { return FBadKeyPasswordFlag; }
  void InitKeyPasswordState();
  void SetKeyPasswordState();

  // State for tests and the engine object.
  bool IsInitialized() const { return FInitialized; }
  bool IsPKCS7Inited() const { return FIsPKCS7Inited; }
  bool SecCacheExists() const { return FSecCryptodataCacheExists; }
  bool PubCacheExists() const { return FPubCryptodataCacheExists; }
  TDateTime KeyTimeOut() const { return SKeyTimeOut; }
  bool NeedThreadFlag() const { return FNeedThreadFlag; }
  int32_t Identity() const { return FIdentity; }

  TCertificatesStore CertStoreCA;
  TCertificatesStore CertStorePub;

 private:
  // Lock helpers that log the tag.
  void EnterInit(const char* Tag);
  void LeaveInit(const char* Tag);
  void BeginRead(const char* Tag);
  void EndRead(const char* Tag);
  void BeginWrite(const char* Tag);
  void EndWrite(const char* Tag);
  // Signing and verification under the settings lock already taken.
  int32_t ISignData(const TUserParams& User, const void* Data, int32_t Size, void* Sign, int32_t& SignSize);
  struct TVerifyResult;
  int32_t IVerifyData(const void* Data, int32_t Size, const void* Sign, int32_t SignSize, TVerifyResult& Out);
  int32_t AddSigners(void* ctx, const void* Message, int32_t Length, std::u16string& UIDText);
  int32_t AddSignerCertByUID(void* ctx, const std::u16string& UID, std::u16string& RealUID);
  int32_t FinishVerify(int32_t Result, TVerifyResult& Out, void* Data, int32_t& Size, char16_t* UID);
  int32_t IEncodeData(void* Data, int32_t& Size, const std::u16string& UID);
  int32_t IDecodeData(void* Data, int32_t& Size, char16_t* UID);
  int32_t GenerateLocked(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams, bool ChangeSubj,
                         std::u16string& NewUID);
  int32_t SetDN(const TMProKeyGenParams& KeyGenParams);
  // Self: the own certificate's copy when it is held in memory.
  int32_t SetDNFromSelfCert(std::u16string& NewUID, const std::vector<uint8_t>& Self);
  int32_t SetRequestExtensions(const TMProKeyGenParams& KeyGenParams);
  int32_t SetKeyUsageExt(const std::u16string& Text);
  int32_t AddExtensionList(const std::u16string& Text, bool Policies);
  int32_t NameLines(void* Context, bool Request, int32_t Param, const char* Prefix, std::string& Report);
  int32_t LoadCryptoDataLocked(bool NeedSec, bool CheckDirLoaded, TDateTime NewSKeyTimeOut);
  int32_t CheckSelfPrivateKeyPresentAt(const std::string& KeyDir, char* KeyPath);
  void LoadPublicFile(const std::u16string& FileName, std::vector<uint8_t>& Buffer);

  std::atomic<bool> FIsPKCS7Inited{false};
  std::atomic<bool> FInitialized{false};
  std::recursive_mutex FInitCritSect;
  mutable fnd::TRWCriticalSection MesproCache;
  std::atomic<bool> FSecCryptodataCacheExists{false};
  std::atomic<bool> FPubCryptodataCacheExists{false};
  std::atomic<bool> FBadKeyPasswordFlag{false};
  std::atomic<bool> FNeedThreadFlag{false};
  // The CA list generation the public part was loaded under (ClearCAs empties the list of every wrapper).
  std::atomic<uint32_t> FPubGeneration{0};
  // An expired key was logged out already; cleared when the key is loaded again.
  std::atomic<bool> FExpiredLoggedOut{false};
  TMProSecKeysParams Params;
  TCertData SelfCertData;
  TDateTime SKeyTimeOut = 0;
  int32_t FIdentity = 0;
  // The resolved key location (RealSecDir, RealSecKey), TokenSlot and ReaderName, written by searches
  // that run under the read lock, and the parameters that SetUserParams refreshes and SetParams
  // replaces (UIDType among them), read by operations that hold no lock of the wrapper. Held only while
  // they are copied, never while waiting for anything else.
  mutable std::mutex FSlotMutex;
};

// The OID of a key algorithm name of the library (R3410, R3410-CP, ECR3410, ECR3410-CP); any other name
// in capitals.
std::string KeyAlgNameToOID(const std::string& Name);

// Report texts: the library's date "DD.MM.YYYY HH:MM:SS" as "DD-MM-YY HH:MM:SS" (the four-digit year from
// 2080 on), and the "PKeyAlg=" line and "PKey=" block of the library's public key text.
std::string ReportDateText(const char* Date);
void AddPublicKeyLines(const char* PublicKey, std::string& Report);

// The CA list generation of the process: ClearEngineCash of any wrapper raises it.
uint32_t CAListGeneration();

}  // namespace magnacsp
