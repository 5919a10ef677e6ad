// TARDToken_DLL: the token engine's provider wrapper. One object per combination of the engine
// parameters that select token, certificate and folders. It finds the user's token by serial number,
// logs in with the PIN that the host or the on-screen keyboard gives, keeps the handles of the user's
// key pair and certificate objects while two time-outs allow (the crypto-data cache), opens a separate
// session for verification, holds the user's own certificate and a store of other certificates, makes
// key pairs with their requests, signs and verifies. One re-entrant reader/writer lock orders it all:
// signing and verification read, loading and key generation write.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RWSyncs.h"
#include "U_Tokens.h"
#include "co_types.h"
#include "cryp_dll.h"
#include "crtinfo.h"
#include "crtstore.h"
#include "pkcs11_dll.h"

namespace p11token {

using TBytes = std::vector<uint8_t>;

// Result codes of the wrapper.
namespace code {
inline constexpr int32_t kException = -2;
inline constexpr int32_t kNotSupported = -4;
inline constexpr int32_t kBadArgument = -5;
inline constexpr int32_t kNoPasswordSource = -8;
inline constexpr int32_t kPinRefused = -9;
inline constexpr int32_t kRequestFileNotWritten = -10;
inline constexpr int32_t kNoCurrentCertificate = -11;
inline constexpr int32_t kTokenNotFound = -12;
inline constexpr int32_t kBufferTooSmall = -13;
inline constexpr int32_t kNoSerial = -14;
inline constexpr int32_t kEmptyPin = -15;
inline constexpr int32_t kNoOwnCertificate = -16;
inline constexpr int32_t kOwnCertificateUnreadable = -17;
inline constexpr int32_t kCertificateFileUnreadable = -18;
inline constexpr int32_t kObjectNotFound = -19;
inline constexpr int32_t kNoFreeKeyID = -20;
inline constexpr int32_t kPublicKeyNotFound = -23;
inline constexpr int32_t kPrivateKeyNotFound = -24;
inline constexpr int32_t kUnknownKeyAlg = -27;
inline constexpr int32_t kSeveralTokens = -28;
inline constexpr int32_t kNoToken = -29;
inline constexpr int32_t kSafeDeviceRequired = -30;
inline constexpr int32_t kVendorVersion = -31;
inline constexpr int32_t kNoKeyPairMechanism = -32;
inline constexpr int32_t kHashNotSupported = -33;
inline constexpr int32_t kBadHashName = -35;
inline constexpr int32_t kBadSignName = -36;
inline constexpr int32_t kBadRawSignature = -37;
inline constexpr int32_t kSignerNotFound = -38;
inline constexpr int32_t kAlgorithmsMismatch = -39;
}  // namespace code

// Size of the request buffer key generation needs.
inline constexpr int32_t kRequestBufferSize = 10240;
// The largest certificate or request file the engine reads. A token keeps certificates of a few
// kilobytes and the host's transfers hold 10240 characters; the bound leaves room for PEM with its
// explanatory text, and keeps a device or a huge file named as a certificate from being read to its end.
inline constexpr std::size_t kMaxCertificateFileSize = 65536;

// Seconds to fractions of a day, as the time-outs count them.
inline constexpr double kSecondToDay = 1.1574e-5;
inline constexpr char kSafeTouchReader[] = "SAFETECH SAFETOUCH";
inline constexpr char kRawMagic[] = "QmSIGN:1;";

struct TUserParam {
  std::u16string SerialNo, CacheID, PubKey, AbonentDir, CADir;
  int32_t LRK_TO = 60;  // key time-out, seconds
  int32_t LOK_TO = 5;   // idle time-out, seconds
  std::u16string DeviceName;
  int32_t SafeDevice = 0;
  int32_t SignMode = 0;  // 1: raw form, else PKCS#7
  std::u16string HashAlg, SignAlg;
};

// Subject rows of a request, in this order: CN, E, O, OU, L, S, C, T, OGRN, OGRNIP, SNILS, INN, STREET.
inline constexpr int kSubjectRows = 13;
struct TKeyGenSubject {
  std::u16string Values[kSubjectRows];
};
struct TKeyGenParam {
  std::u16string SerialNo, CertReq;
  TKeyGenSubject Subject;
  int32_t DeviceScanDepth = 1;
  std::u16string DeviceName;
  int32_t KeyAlg = 0;  // 0 GOST R 34.10-2001, 1 2012 256 bits, 2 2012 512 bits
  int32_t SafeDevice = 0;
};
// The row of the short name (case-sensitive); an unknown name changes nothing.
void SetSubjectValue(TKeyGenSubject& Subject, std::string_view ShortName, std::u16string_view Value);
// (OID, value) of every row with a value, in row order.
std::vector<std::pair<std::string, std::u16string>> SubjectToOIDList(const TKeyGenSubject& Subject);
// A new GUID in its braced text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NewKeyID();

struct TPubData {
  TBytes Buf;
  crt::TCertInfo Info;
};

// The value a token holds for the public key of a certificate: the content of the OCTET STRING in the
// key bits. Empty when the certificate does not decode.
TBytes CertificateKeyValue(const TBytes& Certificate);

// The raw signature's header.
struct TRawHeader {
  std::string HashName, SignName, UID;
  int64_t KeyType = 0;
  std::size_t ValueStart = 0, ValueLength = 0;
};
bool IsRawSignature(const void* Sign, int32_t Size);
int32_t ParseSignQm1(const void* Sign, int32_t Size, TRawHeader& Header);
int32_t HashMechanismByName(std::string_view Name, p11::CK_MECHANISM_TYPE& Mechanism);
int32_t SignMechanismByName(std::string_view Name, p11::CK_MECHANISM_TYPE& Mechanism);

// How a PIN comes from the on-screen keyboard; tests put their own in place of the keyboard library.
struct TPinKeyboard {
  bool (*Available)();
  int32_t (*RequestPin)(const std::u16string& KeyName, std::u16string& Pin, int32_t MaxLen, uint8_t Flag);
};
void SetPinKeyboard(const TPinKeyboard* Keyboard);  // nullptr: the keyboard library
// Clears the process-wide password callbacks (tests between scenarios).
void ResetProcessPasswordCallbacks();

class TARDToken_DLL : public eng::TCrypto_DLL {
 public:
  TARDToken_DLL(int32_t& LoadDllErrorCode, const TUserParam& aParam);
  ~TARDToken_DLL() override;

  void SetupUserParams(const TUserParam& aParam);
  void SetInternalPasswordCallback(eng::TPassRequestFunc CallBack, eng::TPassRequestExFunc CallBackEx);
  int32_t LoadSelfPubKeyBuffer(const void* PubBuf, int32_t PubLen);
  int32_t LoadPubKeyBuffer(const void* PubBuf, int32_t PubLen);
  int32_t LoadCAPubKeyBuffer(const void* PubBuf, int32_t PubLen);
  bool FindCertInStore(std::u16string_view UID, TBytes& Cert);
  bool CheckSelfCertificateLoaded();
  int32_t ReadSelfCertificate(TBytes& Cert);
  int32_t GetCurrentUID(std::u16string& UID);
  int32_t GetUIDByCertFile(std::u16string_view FileName, std::u16string& UID);
  int32_t GetCertUIDBuffer(TBytes& Cert, std::u16string& UID);
  int32_t CheckSelfPrivKeyExist();

  // Tokens
  int32_t LoadTokens();
  int32_t FindSlotBySerial(std::u16string_view Serial, int32_t& Index);
  int32_t GetTokenSerialList(std::string& List);
  int32_t GetMechanismInfo(p11::CK_MECHANISM_TYPE Type, std::u16string_view Serial,
                           p11::CK_MECHANISM_INFO& Info);

  // Signatures
  int32_t SignData(const void* Data, int32_t DataSize, int32_t& SignSize, void* Sign);
  int32_t VerifyData(const void* Data, int32_t DataSize, std::u16string& UID, int32_t SignSize,
                     const void* Sign);

  // Key generation
  int32_t GenerateKeyPair(const TKeyGenParam& P, p11::CK_OBJECT_HANDLE& PrivateKey,
                          p11::CK_OBJECT_HANDLE& PublicKey);
  int32_t CreateCertReq(const TKeyGenParam& P, p11::CK_OBJECT_HANDLE PrivateKey,
                        p11::CK_OBJECT_HANDLE PublicKey, void* Request, int32_t& RequestSize);
  int32_t GenerateNewKeyBuffer(const TKeyGenParam& P, void* Request, int32_t& RequestSize);
  int32_t GenerateNewKey(const TKeyGenParam& P);
  int32_t RemoteGenerateNewKey(const TKeyGenParam& P, void* Request, int32_t& RequestSize);

  // Objects on the token
  int32_t FindObject(p11::CK_ATTRIBUTE* Template, p11::CK_ULONG Count, p11::CK_OBJECT_HANDLE& Handle);
  int32_t PrivKeyExist(std::string_view ID, bool& Exists);
  int32_t ExtractKeyPairID(p11::CK_OBJECT_HANDLE Object, TBytes& ID);
  int32_t ExtractKeyType(p11::CK_OBJECT_HANDLE Object, p11::CK_ULONG& KeyType);
  int32_t ExtractPublicKey(p11::CK_OBJECT_HANDLE Object, TBytes& Key);
  bool ComparePublicKey(p11::CK_OBJECT_HANDLE Object, const TBytes& Key);
  int32_t FindTokenPublicKey(p11::CK_OBJECT_HANDLE& Handle, const TBytes& Key);
  int32_t LoadKeyPair();
  int32_t FindCertByName(std::string_view ID, p11::CK_OBJECT_HANDLE& Handle);
  int32_t LoadCER(TBytes& Cert, const crt::TCertInfo& Info, p11::CK_OBJECT_HANDLE& Handle,
                  std::string_view ID);
  int32_t CreatePubKeyByUID(p11::CK_SESSION_HANDLE Session, p11::CK_ULONG KeyType,
                            p11::CK_OBJECT_HANDLE& Handle, std::u16string_view UID);

  TDllPKCS11* Dll() const { return dll; }
  // A consistent copy of the parameters: another engine object on this wrapper may refresh the
  // settings (SetupUserParams) while an operation runs.
  TUserParam UserParams() const;
  // State for diagnostics and tests.
  p11::CK_SESSION_HANDLE Session() const { return FSession; }
  p11::CK_SESSION_HANDLE VerifySession() const { return FVerifySession; }

 private:
  friend struct TWrapperAccess;  // tests

  // Log and results
  void Log(std::string_view Proc, std::string_view Text) const;
  bool CheckResult(std::string_view Proc, int32_t& Result, int32_t Value) const;
  // CheckExec of the binding; a result 6 logs the wrapper out unless NoLogout: at once under the write
  // lock, else when the shared operation that saw it has released its read lock (other threads may
  // be using the sessions meanwhile).
  bool Check(std::string_view Proc, int32_t& Result, p11::CK_RV Value, std::string_view Func,
             bool NoLogout = false);

  // Locks and the cache
  // True with the read lock held, or, after the data had to be loaded, with the write lock of that load
  // kept (Exclusive): no other thread may take a new own certificate or end the login between the load
  // and the operation. UnLockCryptoOperations releases what was taken.
  bool LockCryptoOperations(bool NeedPrivate, bool NeedStore, bool NeedVerify, int32_t& Code,
                            bool& Exclusive);
  void UnLockCryptoOperations(bool Exclusive);
  // The write lock of TokenCache, with the thread that holds it known to Check.
  void BeginCacheWrite();
  void EndCacheWrite();
  bool HoldsCacheWrite() const { return FWriter.load() == std::this_thread::get_id(); }
  // True while this thread runs a shared operation of this wrapper (LockCryptoOperations' read lock).
  bool RunsShared() const;
  struct TCacheWriteLock {
    explicit TCacheWriteLock(TARDToken_DLL& Wrapper) : W(Wrapper) { W.BeginCacheWrite(); }
    ~TCacheWriteLock() { W.EndCacheWrite(); }
    TCacheWriteLock(const TCacheWriteLock&) = delete;
    TCacheWriteLock& operator=(const TCacheWriteLock&) = delete;
    TARDToken_DLL& W;
  };
  // Under the write lock: the logout a shared operation asked for, unless the sessions it saw are
  // gone already.
  void ServePendingLogout();
  bool LockSelfCertificate(TBytes& Cert);
  void UnLockSelfCertificate();
  bool GetCryptodataFromCache(bool NeedPrivate, bool NeedStore, bool NeedVerify);
  int32_t LoadCryptoDataInCache(bool NeedPrivate, bool NeedStore, bool NeedVerify);
  bool KeyCacheExpired();
  bool CheckSession(p11::CK_SESSION_HANDLE Session, bool UserFunctions);
  int32_t LoadSelfPrivateKey();
  int32_t InitTokenWork(std::u16string_view Serial, int32_t SafeDevice);
  int32_t Login(int32_t TokenIndex, int32_t SafeDevice);
  int32_t Logout();
  int32_t OpenSessionForVerify();
  int32_t GetPaswordForToken(std::string& Pin, const std::u16string& KeyName);
  int32_t ILoadSelfPubKeyBuffer(TBytes& Cert);
  int32_t ILoadSelfPubKeyFromFile(std::u16string_view FileName);

  // Signatures
  int32_t ISignDataPkcs7(const TUserParam& P, const void* Data, int32_t DataSize, int32_t& SignSize,
                         void* Sign);
  int32_t ISignDataQm1(const TUserParam& P, const void* Data, int32_t DataSize, int32_t& SignSize,
                       void* Sign);
  int32_t IVerifyDataPkcs7(const void* Data, int32_t DataSize, std::u16string& UID, int32_t SignSize,
                           const void* Sign);
  int32_t IVerifyDataQm1(const void* Data, int32_t DataSize, std::u16string& UID, int32_t SignSize,
                         const void* Sign);
  int32_t Digest(std::string_view Proc, p11::CK_SESSION_HANDLE Session, p11::CK_MECHANISM_TYPE Mechanism,
                 const void* Data, int32_t DataSize, TBytes& Hash);

  // Key generation
  int32_t IGenerateNewKeyBuffer(const TKeyGenParam& P, void* Request, int32_t& RequestSize,
                                p11::CK_OBJECT_HANDLE& PrivateKey, p11::CK_OBJECT_HANDLE& PublicKey);
  void DestroyKeyPair(std::u16string_view Proc, p11::CK_OBJECT_HANDLE PrivateKey,
                      p11::CK_OBJECT_HANDLE PublicKey);
  int32_t RunKeyPairSet(int Set, const std::string& ID, p11::CK_OBJECT_HANDLE& PrivateKey,
                        p11::CK_OBJECT_HANDLE& PublicKey);
  int32_t ReadRemoteKeyGenParams(TKeyGenParam& P);
  int32_t ExtractAttribute(std::string_view Proc, p11::CK_OBJECT_HANDLE Object, p11::CK_ATTRIBUTE* Attrs,
                           p11::CK_ULONG Count, TBytes& Value);

  TDllPKCS11* dll = nullptr;
  TUserParam Params;
  // Times of the last operation with the key and of the last key load: fractions of a day and the day.
  struct TStamp {
    double Time = 0;
    int64_t Day = 0;
  };
  TStamp LOKtime, LRKtime;
  // LOKtime is renewed under the read lock, and every lookup refreshes the settings of Params that
  // SetupUserParams copies: both under this lock.
  mutable std::mutex FStampLock;
  // A session runs one digest, signature or verification at a time, while several threads sign and
  // verify under the read lock in the same session: their multi-step operations take turns.
  std::mutex FSessionOps;
  eng::TPassRequestFunc FPassReqFunc = nullptr;
  eng::TPassRequestExFunc FPassReqExFunc = nullptr;
  fnd::TRWCriticalSection TokenCache;
  std::atomic<std::thread::id> FWriter{};
  int32_t FWriteDepth = 0;  // changed only by the writer
  // Counts the logouts; a logout asked for by a shared operation carries the count it saw plus one
  // (0: none asked), so that it does not end a login made after the sessions it saw were closed.
  uint64_t FLogoutCount = 0;
  std::atomic<uint64_t> FPendingLogout{0};
  TPubData SelfPubData;
  bool FSelfPubKeyChanged = true;
  crt::TCertificatesStore PubStore;
  TTokenList FTokenList;
  p11::CK_SESSION_HANDLE FSession = 0;
  p11::CK_SESSION_HANDLE FVerifySession = 0;
  int32_t FTokenIndex = -1;
  p11::CK_SLOT_ID FSlotID = 0;
  bool FSafeTouch = false;
  bool FHardwareHashOn = false;
  p11::CK_OBJECT_HANDLE FPrivateKey = 0, FPublicKey = 0;
  p11::CK_ULONG FPublicKeyType = 0;
  p11::CK_OBJECT_HANDLE FhSelfCrt = 0;
  std::string FReaderName;
  int32_t FNumber = 0;  // identifies the object in the log
};

}  // namespace p11token
