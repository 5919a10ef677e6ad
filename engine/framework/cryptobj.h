// TCryptoEngine: the abstract engine every engine library serves through the engine interface.
//
// The class fixes the order of the virtual operations (the same in every library) and gives each a
// default, so that an engine class overrides only what its provider supports; everything else answers
// -1 (not supported) or a harmless value. The generic entry points Import and ExportObject dispatch
// numbered data kinds to the protected input and output operations (engine_kinds.cpp).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "RWSyncs.h"
#include "co_types.h"

namespace eng {

// The last exception text of an engine object behind a reader/writer lock: readers get a whole copy,
// a writer replaces it whole. Engine classes store "<engine class>.<operation>: <exception class>:
// <message>" (MakeExceptionInfo) when an operation catches an exception; nothing clears it.
class TSyncExceptStr {
 public:
  TSyncExceptStr() = default;
  TSyncExceptStr(const TSyncExceptStr&) = delete;
  TSyncExceptStr& operator=(const TSyncExceptStr&) = delete;

  std::u16string LastExceptionInfo() const;
  void SetLastExceptionInfo(std::u16string_view Value);

 private:
  mutable fnd::TRWCriticalSection InfoSyncronizer;
  std::u16string ExceptionInfo;
};

// "<engineClass>.<operation>: <exception class>: <message>" for the exception being handled (call
// inside a catch block only).
std::u16string MakeExceptionInfo(std::u16string_view engineClass, std::u16string_view operation);

// Raised by an operation that every engine class must give and this one does not.
class EAbstractError : public std::logic_error {
 public:
  explicit EAbstractError(const char* operation);
};

class TCryptoEngine {
 public:
  // The root-folder macro expanded at the head of engine paths.
  static constexpr std::u16string_view kRootMacro = u"%OrvelRoot%";
  // The data signed and verified by the default test of a key (ExportObject kind 20).
  static constexpr std::string_view kCheckSignData = "Data for sign to check secret key ready";

  TCryptoEngine();
  virtual ~TCryptoEngine();
  TCryptoEngine(const TCryptoEngine&) = delete;
  TCryptoEngine& operator=(const TCryptoEngine&) = delete;

  // ---- Properties
  TPassRequestFunc OnPasswordRequest() const { return FPassReqFunc; }
  TPassRequestExFunc OnPasswordRequestEx() const { return FPassReqExFunc; }
  const std::u16string& RootPath() const { return FRootPath; }
  // Stores the root with a trailing "\" (an empty value leaves the root empty).
  void SetRootPath(std::u16string_view Value);
  TTMRequestFunc TMRequest() const { return FTMRequestFunc; }
  void SetTMRequest(TTMRequestFunc Value) { FTMRequestFunc = Value; }
  const std::u16string& KeyTemplatePath() const { return FKeyTemplatePath; }
  TSyncExceptStr& FiledCause() const { return FFiledCause; }

  // ---- Class-level helpers
  // Copies at most aMaxLen characters of aSrc and a terminating zero into aDest (which holds
  // aMaxLen + 1 characters). False when a pointer is null or aMaxLen <= 0.
  static bool MoveSafe(const char16_t* aSrc, char16_t* aDest, int32_t aMaxLen);
  static int32_t GetMaxFilePathLength() { return 255; }

  // ---- Public operations, in slot order
  virtual void SetPasswordRequest(TPassRequestFunc Value);
  virtual void SetPasswordRequestEx(TPassRequestExFunc Value);
  virtual void SetKeyTemplatePath(const std::u16string& Value);

  virtual int32_t GetMaxEncodeAddition();
  virtual int32_t GetMaxSignatureLength();
  virtual int32_t GetMaxUIDLength();
  virtual int32_t GetMaxCryptoParamNameLength();
  virtual int32_t GetMaxCryptoParamValueLength();
  virtual int32_t GetMaxErrorStringLength();
  virtual int32_t GetMaxPasswordLength();
  virtual int32_t GetCryptoParamNumber();
  virtual void GetCryptoParamName(int32_t i, char16_t* Name);
  virtual void GetCryptoParamValue(int32_t i, char16_t* Value);
  virtual int32_t SetCryptoParamValue(int32_t i, const char16_t* Value);
  virtual int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID);
  virtual int32_t GetCurrentUID(char16_t* CurrentUID);
  virtual void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr);
  virtual int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID);
  virtual int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID);
  virtual int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                           char16_t* UID);
  virtual int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                             char16_t* UID);
  virtual int32_t IncludePublicKey(const char16_t* aFileName);
  virtual void ResetAllKeys();
  virtual int32_t UpdateCertificateCash(const char16_t* aUID);
  virtual int32_t RemoveCertificate(const char16_t* UID);
  virtual int32_t IncludeCRL(const char16_t* aCRLFileName);
  virtual void GetLastErrorMessage(char16_t* ErrorStr);
  virtual int32_t GenerateNewSSK();
  virtual int32_t GenerateNewSEK();
  virtual bool IsDifferentKeys();
  virtual int32_t IncludePublicEncodeKey(const char16_t* aFileName);
  virtual int32_t SignFile(const char16_t* aFileName);
  virtual int32_t VerifyFile(const char16_t* aFileName, char16_t* aUID);
  virtual int32_t RemoveSignaturesFromFile(const char16_t* aFileName);
  virtual int32_t TransPrivateKeyFromFileToTM();
  virtual int32_t TransSignatureFromFileToTM();
  virtual int32_t GetMaxPublicKeyTransferSize();
  virtual int32_t RemoteGenerateStart(char* aPublicKeyTransfer);
  virtual int32_t RemoteGenerateFinish(const char* aPublicKeyTransfer);
  virtual int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer);
  virtual int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer);
  virtual int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer);
  virtual int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer);
  virtual int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep);
  virtual int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep);
  virtual int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames);
  virtual int32_t IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer);
  virtual int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID);
  virtual int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID);
  virtual int32_t GetMaxSignAddition();
  virtual int32_t GetMaxMultiEncodeAddition(int32_t aUserCount);
  virtual int32_t SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr,
                                       int32_t SignSize, const char16_t* FileName);
  virtual int32_t GetRemoteGenType();
  virtual int32_t GetMaxReportSize();
  virtual int32_t GetReport(const char16_t* UID, char16_t* Report);
  virtual int32_t GetMaxAdditionEx(const char16_t* aUIDs);
  virtual int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID);
  virtual int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report);
  virtual int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report);
  virtual int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates);
  virtual int32_t VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                            int32_t mSignSize, char16_t* UID);
  virtual int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                              LongBool& aMatchResult);
  virtual int32_t ConvertTransferToSignedRequest(char* aRequestTransfer);
  virtual int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                           int32_t& aHashSize);
  virtual int32_t ShowCertificate(const char16_t* aUID);
  virtual int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                              int32_t& aPureSignLen);
  virtual int32_t GetUIDByCertIdent(const char16_t* CertIdent, char16_t* UID);
  virtual int32_t InstallCertsInMyStore(const char16_t* aEKUoids);
  virtual int32_t RegisterOIDInfo(const std::u16string& aOID, const std::u16string& aOIDName);
  virtual int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                               int32_t& aInfoLength);
  virtual int32_t Import(int32_t aDataType, int32_t aFlags, const void* aData, int32_t aDataSize);
  virtual int32_t ExportObject(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                               int32_t aFlags, void* aData, int32_t& aDataSize);
  virtual int32_t GetTokenID(std::string& sID);

 protected:
  // The size protocol of GetParamInfo's text: the length (in characters, with the terminating zero) is
  // stored first; no buffer answers 0, a buffer shorter than that answers tooSmallCode, else the text
  // is copied with its zero.
  static int32_t CopyParamInfo(std::u16string_view info, void* aParamInfo, int32_t& aInfoLength,
                               int32_t tooSmallCode);

  // ---- Inputs, reached through Import (the data kind in the comment)
  virtual int32_t ReservedOperation();                                                     // never called
  virtual int32_t IncludeCRLBuffer(int32_t aFlags, const void* aData, int32_t aDataSize);  // 9
  virtual int32_t IncludePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize);   // 1
  virtual int32_t IncludeEncodePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize);        // 3
  virtual int32_t IncludeCABuffer(int32_t aFlags, const void* aData, int32_t aDataSize);              // 5
  virtual int32_t IncludeCAFile(int32_t aFlags, const char16_t* aData);                               // 6
  virtual int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize);      // 11
  virtual int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize);  // 13
  virtual int32_t IncludeCAKeyBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize);   // 12
  virtual int32_t ImportTokenLogoutFlag();                                                            // 14
  virtual int32_t SetCallBackFunction(int32_t aFlags, const void* aData);                             // 15
  virtual int32_t ImportNeedThreadFlag(bool value);                                                   // 16
  virtual int32_t DeleteSelfKey(int32_t aFlags, const void* aData, int32_t aDataSize);                // 17
  virtual int32_t SetDelKeyCallBackFunction(int32_t aFlags, TDelKeyRequestFunc aData);                // 18
  virtual int32_t SetWindowHandle(int32_t aFlags, const void* aData);                                 // 19
  virtual int32_t SetShowInfoCallBackFunction(int32_t aFlags, TShowInfoFunc aData);                   // 20

  // ---- Outputs, reached through ExportObject (the data kind in the comment). Shapes:
  // A (aFlags, aData, aDataSize); B (aFlags, aParamData, aData, aDataSize);
  // C (aFlags, aParamData, aParamDataSize, aData, aDataSize);
  // D (aParamData, aParamDataSize, aFlags, aData, aDataSize);
  // E (aDataType, aParamData, aParamDataSize, aFlags, aData, aDataSize).
#define KIT_SHAPE_A int32_t aFlags, void *aData, int32_t &aDataSize
#define KIT_SHAPE_B int32_t aFlags, const void *aParamData, void *aData, int32_t &aDataSize
#define KIT_SHAPE_C \
  int32_t aFlags, const void *aParamData, int32_t aParamDataSize, void *aData, int32_t &aDataSize
#define KIT_SHAPE_D \
  const void *aParamData, int32_t aParamDataSize, int32_t aFlags, void *aData, int32_t &aDataSize
#define KIT_SHAPE_E                                                                               \
  int32_t aDataType, const void *aParamData, int32_t aParamDataSize, int32_t aFlags, void *aData, \
      int32_t &aDataSize
  virtual int32_t ExportCrlsReport(KIT_SHAPE_A);             // 4
  virtual int32_t ExportCrlReportByFile(KIT_SHAPE_B);        // 5
  virtual int32_t ExportCrlReportByBuffer(KIT_SHAPE_C);      // 56
  virtual int32_t ExportSelfOpenKeyPresenFlag(KIT_SHAPE_A);  // 12
  virtual int32_t ExportCashOpenKeySupport(KIT_SHAPE_A);     // 13
  virtual int32_t ExportOpenKey(KIT_SHAPE_B);                // 1
  virtual int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                        int32_t& aDataSize);           // 6
  virtual int32_t ExportCertUIDBySign(KIT_SHAPE_C);                    // 7
  virtual int32_t ExportObjectType18(KIT_SHAPE_E);                     // 18
  virtual int32_t ExportRG_WO_dir_support(KIT_SHAPE_A);                // 8
  virtual int32_t ExportSignReportByBuffer(KIT_SHAPE_C);               // 15
  virtual int32_t ExportSignerDeviceName(KIT_SHAPE_C);                 // 10
  virtual int32_t ETokenReport(KIT_SHAPE_E);                           // 101, 102, 103
  virtual int32_t ExportRequestForNewKey(KIT_SHAPE_A);                 // 11
  virtual int32_t ExportKeyReportByBuffer(KIT_SHAPE_C);                // 14
  virtual int32_t ExportKeyTextByBuffer(KIT_SHAPE_C);                  // 41
  virtual int32_t ExportTransferByBuffer(KIT_SHAPE_C);                 // 16
  virtual int32_t ExportParamCheckRes(KIT_SHAPE_A);                    // 17
  virtual int32_t ExportCheckedUID(KIT_SHAPE_A);                       // 20
  virtual int32_t ExportCheckDeviceList(KIT_SHAPE_A);                  // 21
  virtual int32_t ExportUIDByFile(KIT_SHAPE_D);                        // 25
  virtual int32_t ExportRandomBuffer(void* aData, int32_t aDataSize);  // 26
  virtual int32_t OpenSSLSignData(KIT_SHAPE_E);                        // 201
  virtual int32_t ExportCertificateFromSign(KIT_SHAPE_D);              // 19
  virtual int32_t ExportDecryptedData(KIT_SHAPE_D);                    // 22
  virtual int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                         bool& bCompatible);     // 27
  virtual int32_t ExportOTPCertificate(KIT_SHAPE_D);             // 28
  virtual int32_t ReplaceOTPSignCertData(KIT_SHAPE_D);           // 29
  virtual int32_t ExportOTPSignReport(KIT_SHAPE_D);              // 30
  virtual int32_t ExportTokenSerialList(KIT_SHAPE_E);            // 35
  virtual int32_t ExportTokensInfo(KIT_SHAPE_E);                 // 36
  virtual int32_t ExportKeyDeviceInfo(KIT_SHAPE_E);              // 38
  virtual int32_t ExportSecKeyPath(KIT_SHAPE_E);                 // 37
  virtual int32_t ExportKeyGenParams(KIT_SHAPE_E);               // 39
  virtual int32_t ExportTokenNameList(KIT_SHAPE_E);              // 40
  virtual int32_t PureSignData(KIT_SHAPE_D);                     // 42
  virtual int32_t ExportContainerNamesList(KIT_SHAPE_E);         // 43
  virtual int32_t ExportCertificatesFromContainer(KIT_SHAPE_E);  // 44
  virtual int32_t SelectCertificate(KIT_SHAPE_E);                // 45
  virtual int32_t ExportFromPFX(KIT_SHAPE_E);                    // 46
  virtual int32_t ExportKeyName(KIT_SHAPE_E);                    // 47
  virtual int32_t ExportProvVersion(KIT_SHAPE_E);                // 48
  virtual int32_t SetKeyNewPassword(KIT_SHAPE_E);                // 49
  virtual int32_t GetPKeyAlgOID(KIT_SHAPE_E);                    // 50
  virtual int32_t ExportTokenMechanismInfo(KIT_SHAPE_E);         // 51
  virtual int32_t ExportSignReader(KIT_SHAPE_D);                 // 52
  virtual int32_t InstallSelfCertAndKey(KIT_SHAPE_D);            // 53
  virtual int32_t ExportCertIssuerName(KIT_SHAPE_C);             // 54
  virtual int32_t ExportCertName(KIT_SHAPE_C);                   // 55
#undef KIT_SHAPE_A
#undef KIT_SHAPE_B
#undef KIT_SHAPE_C
#undef KIT_SHAPE_D
#undef KIT_SHAPE_E

  // The framework's own handlers of ExportObject kinds 27 and 33.
  int32_t ExportSignAlgCompatible(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize);
  int32_t ExportTokenID(void* aData, int32_t& aDataSize);

  // For an operation's catch block: stores "<engineClass>.<operation>: <exception class>: <message>"
  // of the exception being handled as the last exception text and returns code.
  int32_t StoreLastException(std::u16string_view engineClass, std::u16string_view operation,
                             int32_t code) noexcept;

  // Path helpers for descendants.
  std::u16string ExpandRootPath(std::u16string_view Path) const;
  std::u16string ExpandRootDir(std::u16string_view Path) const;
  std::u16string GetRemoteGenDir(std::u16string_view Folder);

  // ---- Fields, readable by descendants (destroyed in reverse order: values, names, last error)
  mutable TSyncExceptStr FFiledCause;
  std::vector<std::u16string> FParamNames;   // parameter i at index i - 1
  std::vector<std::u16string> FParamValues;  // same indexing
  bool FParamsChanged = true;                // set by the constructor and by SetCryptoParamValue
  TPassRequestFunc FPassReqFunc = nullptr;
  TPassRequestExFunc FPassReqExFunc = nullptr;
  TShowInfoFunc FShowInfoFunc = nullptr;
  TTMRequestFunc FTMRequestFunc = nullptr;
  TDelKeyRequestFunc FDelKeyRequestFunc = nullptr;
  std::u16string FRootPath;  // ends with "\" once set
  TWindowHandle FhWindow = 0;
  std::u16string FKeyTemplatePath;  // ends with "\" once set
};

}  // namespace eng
