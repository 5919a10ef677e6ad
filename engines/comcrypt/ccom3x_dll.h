// TCCom3x_DLL: the Crypto-COM provider wrapper. One object per set of user parameters: the bound
// toolkit entry points, the caches of one user (own secret key, public keys of correspondents,
// key-encryption keys) and their locks. Results are 0 or an engine code (negative) or a toolkit code
// (positive, from the toolkit's last error).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ccom_abi.h"
#include "ccom_loader.h"
#include "co_types.h"
#include "cryp_dll.h"
#include "pkey_file.h"

namespace comcrypt {

struct TCCom3x_UserParam {
  std::string UserPKey;    // own public-key file, or a token device name
  std::string UserSKey;    // secret key folder with "\" (token: "0001\")
  std::string AbonentDir;  // correspondents' folder with "\" (or a token device name)
  std::string KeyDevice;   // DISK, ETOKEN or RUTOKEN
  int32_t TokenSlot = -1;
  std::string SerialNo;
  int32_t LRK_TO = 0;  // seconds a key stays after reading (0: no caching)
  int32_t LOK_TO = 0;  // seconds a key stays after its last use (0: no caching)
  std::u16string CCErrorFile;
  int32_t DeviceScanDepth = 16;
  int32_t SignMode = 0;
};

struct TCCom3x_KeyGenParam {
  std::string UID, Subject, PKeyFilename, SKeyPath, KeyDevice;
  int32_t TokenSlot = -1;
  std::string SerialNo;
  int32_t GOST = 1;
  std::u16string CCErrorFile;
  int32_t DeviceScanDepth = 16;
  int32_t SignMode = 0;
};

struct TTokenInfo {
  std::string DeviceType, DeviceName, ReaderName, SerialNo;
  int32_t SlotID = -1;
  std::string DevicePath;
};

// A time of the secret-key cache: the date and the time of day in seconds.
struct TCacheTime {
  int32_t Date = 0;  // yyyymmdd; 0: never
  double Seconds = 0;
};

struct TKeptKeySet;

// What IncludePKey did with a key it answered 0 for.
enum class TIncludeOutcome { Stored, OwnKey };

class TCCom3x_DLL : public eng::TCrypto_DLL {
 public:
  // Loader nil: the process-wide one (created on first use).
  explicit TCCom3x_DLL(TCCom3xDll_loader* Loader = nullptr);
  ~TCCom3x_DLL() override;

  // Password callbacks (the first non-empty of each kind in the process also reaches the toolkit).
  void SetOnPasswordRequest(eng::TPassRequestFunc Func);
  void SetOnPasswordRequestEx(eng::TPassRequestExFunc Func);

  int32_t GetToolkitError(const std::u16string& ErrFile);
  int32_t CheckToolkitResult(int32_t Result, const std::u16string& ErrFile, int32_t Expected);

  // --- public-key files and caches
  int32_t InitCashNodeByFile(const std::u16string& Filename, TCCom3x_CashNode& Node);
  int32_t InitCashNodeByTokenFile(const std::u16string& ErrFile, int32_t Slot, TCCom3x_CashNode& Node,
                                  const std::string& File, const std::string& Device);
  bool CheckNodeSign(const std::u16string& ErrFile, const TCCom3x_CashNode& Node);
  int32_t CreatePKCash(const TCCom3x_UserParam& UP);
  void ClearPKCash();
  void ResetCash();
  int32_t GetCurrentSelfPKey(const TCCom3x_UserParam& UP, TCCom3x_CashNode& Node, bool& CashCreateFlag);
  int32_t ReadPK(const TCCom3x_UserParam& UP, const std::string& UID, bool Check, TCCom3x_CashNode& Node);
  int32_t GetSelfUID(const TCCom3x_UserParam& UP, std::string& UID);
  bool CheckSelfCertificateLoaded();
  int32_t IncludePKey(const TCCom3x_UserParam& UP, const void* Buf, bool Save, int32_t Size,
                      TIncludeOutcome* Outcome = nullptr);
  int32_t IncludeSelfPKey(const TCCom3x_UserParam& UP, const void* Buf, int32_t Size);
  int32_t UpdatePKey(const TCCom3x_UserParam& UP, const std::string& UID);
  int32_t RemoveAbonent(const TCCom3x_UserParam& UP, const std::string& UID);
  bool IsTokenAbonentsPath(const TCCom3x_UserParam& UP) const;
  void GetReportByNode(const TCCom3x_UserParam& UP, const TCCom3x_CashNode& Node, std::u16string& Report);
  // Number of cached public keys (tests and reports).
  int32_t CachedKeyCount();

  // --- signatures and hashing
  int32_t SignBuffer(const TCCom3x_UserParam& UP, const void* mData, int32_t& mSignSize, uint8_t* mSignData,
                     int32_t mSize);
  int32_t VerifySign(const TCCom3x_UserParam& UP, const void* mData, std::string& SignerName,
                     int32_t mSignSize, const uint8_t* mSignData, int32_t mSize);
  int32_t GetPureSign2001(const std::u16string& ErrFile, ccom::PSE_CTX* Container,
                          const ccom::opaque_priv_key_t& PrivateKey, const void* Data, int32_t DataLen,
                          uint8_t* Sig, int32_t& SigLen);
  // Signs the two pieces as one string (no joined copy).
  int32_t GetPureSign2001Parts(const std::u16string& ErrFile, ccom::PSE_CTX* Container,
                               const ccom::opaque_priv_key_t& PrivateKey, const void* Head, int32_t HeadLen,
                               const void* Data, int32_t DataLen, uint8_t* Sig, int32_t& SigLen);
  int32_t VerifyPureSign2001(const std::u16string& ErrFile, const uint8_t* PublicKey, const void* Head,
                             int32_t HeadLen, const void* Data, int32_t DataLen, const uint8_t* Sig,
                             int32_t SigLen);
  int32_t HashBuffer(const std::u16string& ErrFile, const void* Data, uint8_t* Digest, int32_t Len);
  int32_t HashData(const TCCom3x_UserParam& UP, const void* aBuffer, int32_t& aHashSize, void* aHashBuffer,
                   int32_t aOutType, int32_t aBufSize);

  // --- encryption
  int32_t EncryptBuffer(const TCCom3x_UserParam& UP, const std::u16string& aMode,
                        const std::string& aEncryptFor, void* aBuffer, int32_t& aBufSize);
  int32_t DecryptBuffer(const TCCom3x_UserParam& UP, void* aBuffer, int32_t& aBufSize);
  // Room an encryption for AbonentCount recipients adds to the data; -11 when no 32-bit size can hold it.
  static int32_t GetMaxEncodeAddition(int32_t AbonentCount);
  static int32_t GetEncryptMode(const std::u16string& Name, int32_t& Mode);
  int32_t GetRandomBytes(const TCCom3x_UserParam& UP, uint8_t* Buf, int32_t Count);
  int32_t CryptBuffer(const std::u16string& ErrFile, int32_t Mode, bool Encrypt, const uint8_t* Key,
                      const uint8_t* Vector, const uint8_t* InBuf, uint8_t* OutBuf, int32_t Len);
  int32_t CalcMac(const std::u16string& ErrFile, const uint8_t* Data, int32_t Len, const uint8_t* Key,
                  uint8_t* Mac);
  int32_t GetCommonKey(const TCCom3x_UserParam& UP, const std::string& UID, uint8_t* KEK);
  int32_t HashSharedKey(const std::u16string& ErrFile, const uint8_t* Secret, int32_t Len, uint8_t* KEK);
  int32_t GetCommonKeyForDecrypt(const TCCom3x_UserParam& UP, const TCCom3x_CashNode& OwnNode,
                                 const uint8_t* EphemeralKey, uint8_t* KEK);
  void ClearCommonKeyCash();

  // --- tokens
  int32_t GetSlotNumberForTokenObject(const std::string& Device, const std::string& Object,
                                      int32_t PreferredSlot, const std::string& Serial, bool Unique,
                                      int32_t& Slot);
  int32_t GetTokenIDBySlot(const std::string& Device, int32_t Slot, std::string& ID);
  int32_t GetTokenID(const TCCom3x_UserParam& UP, std::string& ID);
  bool GetOneTokenInfo(const std::string& Device, int32_t Slot, TTokenInfo& Info);
  int32_t GetTokensInfo(const TCCom3x_UserParam& UP, std::string& sInfo, const std::string& Serial);
  int32_t GetKeyDeviceInfo(const TCCom3x_UserParam& UP, std::string& sInfo);
  int32_t EraseTokenKeyDir(const std::string& Device, const std::string& Dir, const std::string& Serial,
                           int32_t Slot);
  void ResetCash_Token_logout();

  // --- secret keys
  int32_t ReadKeyContainer(ccom::PSE_CTX* Ctx, const TCCom3x_UserParam& UP, int32_t& Slot, std::string& Path);
  int32_t CloneKeyContainer(const std::u16string& ErrFile, ccom::PSE_CTX* Src, ccom::PSE_CTX*& Dst);
  int32_t GetSelfSK(const std::u16string& ErrFile, ccom::opaque_priv_key_t& SK, ccom::PSE_CTX*& Clone);
  void FreeSelfSK(ccom::PSE_CTX* Clone, ccom::opaque_priv_key_t* SK);
  bool CheckKeyPair(const std::u16string& ErrFile, ccom::PSE_CTX* Ctx, const TCCom3x_CashNode& Node,
                    const ccom::opaque_priv_key_t& SK);
  bool FindSKeyFile(bool OnToken, const std::string& Path, std::string& KeyFile, ccom::opaque_priv_key_t& SK,
                    const TCCom3x_CashNode& Node, ccom::PSE_CTX* Ctx, const std::u16string& ErrFile,
                    int32_t Depth);
  int32_t CreateSKCash(const TCCom3x_CashNode& Node, const TCCom3x_UserParam& UP);
  void ClearSKCash();
  int32_t ReadSK(const TCCom3x_UserParam& UP, std::string& UID, ccom::opaque_priv_key_t& SK,
                 ccom::PSE_CTX*& Clone);
  int32_t WriteSKeyFile(const std::string& Device, const std::string& SKeyPath,
                        const ccom::opaque_priv_key_t& SK, int32_t Slot, const std::u16string& ErrFile,
                        int32_t Depth);
  int32_t GetSecKeyPath(const TCCom3x_UserParam& UP, int32_t& Slot, std::string& SKeyPath);
  int32_t DeleteSelfKey(const TCCom3x_UserParam& UP, eng::TDelKeyRequestFunc AskDelKeyRequest,
                        const void* aData, int32_t aSize);
  bool SecretKeyCached();

  // --- key generation and key replacement
  // A generation over a key set on disk first copies that set aside (KeepKeySetAside) and puts it back
  // when a later step fails. On success the copy stays; Kept, when given, then receives what was copied,
  // so that a caller whose own next step fails can put it back too.
  int32_t Generate_GOST2001_KeyPair(TCCom3x_KeyGenParam& KG, uint8_t* Buf, int32_t& Slot, int32_t& Size,
                                    TKeptKeySet* Kept = nullptr);
  int32_t GenerateNewKeyBuffer(TCCom3x_KeyGenParam& KG, uint8_t* Buf, int32_t& Slot, int32_t& Size,
                               TKeptKeySet* Kept = nullptr);
  int32_t GenerateNewKey(TCCom3x_KeyGenParam& KG);
  int32_t RegenerateSelfKey(const TCCom3x_UserParam& UP, TCCom3x_CashNode& NewPubKey, int32_t& Slot);
  int32_t SaveNewPKeyFile(const TCCom3x_UserParam& UP, const uint8_t* Buf, int32_t Slot, int32_t Size);
  int32_t GetNodeByNewPKeyFile(const TCCom3x_UserParam& UP, TCCom3x_CashNode& Node);
  int32_t CheckForSKeyAndReplacePKey(const TCCom3x_UserParam& UP, const uint8_t* Buf, int32_t Size);

  // The bound entry points: F + the entry's name.
#define CCOM_FIELD(name, conv, result, params) ccom::T##name F##name = nullptr;
  CCOM_ENTRY_POINTS(CCOM_FIELD)
#undef CCOM_FIELD
  // (FCCOM_TokenSetPasswordCallback holds the setter whatever name it was bound by.)

 private:
  struct TAbonent {
    std::string UID;
    TCCom3x_CashNode Node;
  };
  using TAbonentList = std::vector<TAbonent>;
  struct TCKey {
    std::string UID;
    uint8_t KEK[32];
  };

  void Bind(TCCom3xDll_loader& Loader);
  int FindAbonent(const std::string& UID) const;  // index ignoring case, -1
  void AddAbonent(const TCCom3x_CashNode& Node);
  void RemovePKeyByUID(const std::string& Device, int32_t Slot, bool Delete, const std::string& UID,
                       const std::u16string& ErrFile, const std::string* KeepFile);
  int32_t FindCashNode(const std::u16string& ErrFile, const std::string& UID, bool Check,
                       TCCom3x_CashNode& Node);
  int32_t FindFreeTokenName(const std::string& Root, const std::string& TokenDir, int32_t Depth,
                            std::string& Name);
  bool SlotMatches(const std::string& Device, int32_t Slot, const std::string& Object,
                   const std::string& Serial);
  int32_t ReadTokenText(ccom::TCADB_token_get_id Entry, const std::string& Path, std::string& Text);

  ccom::TCADB_set_token_passwd_callback FCADB_set_token_passwd_callback =
      nullptr;  // ccomio's name, binding only
  ccom::PSE_CTX* FSKContainer = nullptr;
  std::string FSKTokenPath;
  ccom::opaque_priv_key_t FSelf_SK{};
  std::recursive_mutex SKSection, PKSection, FCKeySection;
  std::string FCurrentUID;
  std::unique_ptr<TAbonentList> FAbonentList;
  TCacheTime LOKtime, LRKtime;
  int32_t PreviousLOKtime = 0, PreviousLRKtime = 0;
  std::unique_ptr<TCCom3x_CashNode> FCurrentCertificate;
  eng::TPassRequestFunc FPassReqFunc = nullptr;
  eng::TPassRequestExFunc FPassReqExFunc = nullptr;
  ccom::ECGOST_DH* FDHA = nullptr;
  std::vector<TCKey> FCKeyList;
  uint8_t FCurveKey[65] = {};
};

// The toolkit's password callback: asks the host (extended callback, else the on-screen keyboard, else
// the simple callback) for the PIN of the key the path names.
int32_t CCOM_C SetPaswordForToken(char* Buf, int32_t Size, int32_t RwFlag, void* UserData);
// The key name in a path: the element before the last one ("\"-separated, one trailing "\" ignored).
std::string ExtractKeyNameFromTokenPath(const char* Path);

// Process-wide host callbacks the toolkit's password callback uses.
struct TTokenPasswordCallbacks {
  eng::TPassRequestFunc Simple = nullptr;
  eng::TPassRequestExFunc Extended = nullptr;
};
TTokenPasswordCallbacks& TokenPasswordCallbacks();

// Token helpers.
bool IsTokenDevice(const std::string& Name);
bool IsTokenKeyDir(const std::string& Path);
std::string TokenRootPath(const std::string& Device, int32_t Slot);
std::string HexName(int32_t n);  // four upper-case hexadecimal digits
std::string WithoutTrailingBackslash(const std::string& Path);

// Engine codes.
enum : int32_t {
  kOk = 0,
  kErrNotSupported = -1,
  kErrBadArg = -2,
  kErrBufferSmall = -3,
  kErrPKeyNotStored = -6,
  kErrPrivNotWritten = -7,
  kErrKeyFolder = -8,
  kErrPKeyFile = -9,
  kErrNoPrivKey = -10,
  kErrNoData = -11,
  kErrSignBlock = -12,
  kErrSelfSign = -13,
  kErrNoRecipients = -14,
  kErrCryptBlock = -15,
  kErrNotRecipient = -16,
  kErrKeyMac = -17,
  kErrDataMac = -18,
  kErrMode = -19,
  kErrOwnUIDCase = -20,
  kErrPKeyNotWritten = -21,
  kErrAbonentDir = -24,
  kErrOwnKey = -25,
  kErrSKeyFolder = -29,
  kErrNoPinSource = -30,
  kErrTokenPrivWrite = -31,
  kErrOwnKeyNotOnToken = -33,
  kErrTokenRead = -34,
  kErrTokenWrite = -35,
  kErrTokenFull = -37,
  kErrTokenPrivFull = -38,
  kErrNotRemoved = -41,
  kErrTokenDevices = -42,
  kErrTokenID = -44,
  kErrNoTokenSerial = -45,
  kErrNoTokenObject = -46,
  kErrTokenNotUnique = -47,
};

}  // namespace comcrypt
