// TARDTokenEngine: the engine object of the library eng_p11token, engine type "ARD Token GOST". It keeps
// its 30 parameters in the base class's lists, reads them anew for every operation and works through the
// token wrapper that every engine object with the same device, serial number, certificate file, folders
// and cache identifier shares (one login for all of them). Wrappers live in a process-wide cache until
// the library unloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ard_token.h"
#include "cryptobj.h"

namespace p11token {

// Parameter numbers (1-based).
enum TAltokParamNo : int32_t {
  kPrmDeviceID = 1,
  kPrmCurrentCertificate,
  kPrmCertificatesDir,
  kPrmCADir,
  kPrmEncryptForUID,
  kPrmKeyRequestTimeOut,
  kPrmLastOperationTimeOut,
  kPrmKeyGenDeviceID,
  kPrmKeyGenRequestFile,
  kPrmKeyGenCommonName,
  kPrmKeyGenCountry,
  kPrmKeyGenState,
  kPrmKeyGenCity,
  kPrmKeyGenCompany,
  kPrmKeyGenDepartment,
  kPrmKeyGenTitle,
  kPrmKeyGenEMail,
  kPrmKeyGenOGRN,
  kPrmKeyGenOGRNIP,
  kPrmKeyGenSNILS,
  kPrmKeyGenINN,
  kPrmCacheID,
  kPrmDeviceScanDepth,
  kPrmDeviceName,
  kPrmKeyGenAlgorithm,
  kPrmSafeDevice,
  kPrmSignMode,
  kPrmHashAlgorithm,
  kPrmSignAlgorithm,
  kPrmKeyGenStreet,
  kAltokParamCount = kPrmKeyGenStreet
};

namespace code {
inline constexpr int32_t kNotLoaded = -6;
inline constexpr int32_t kNotAllFunctions = -7;
inline constexpr int32_t kBadParamNumber = -21;
inline constexpr int32_t kNotInStore = -22;
}  // namespace code

inline constexpr std::u16string_view kDefaultDeviceName = u"eToken GOST / JaCarta GOST";
inline constexpr int32_t kMaxSignatureLength = 6144;
inline constexpr int32_t kMaxUIDLength = 255;
inline constexpr int32_t kMaxReportSize = 4096;
inline constexpr int32_t kMaxTransferSize = 10240;

// The cache key of a parameter set: each part with its length, so that two different sets never give
// one key (device "RuToken ECP1" with serial "234" is not "RuToken ECP" with "1234"). Upper-cased: the
// cache ignores case.
std::u16string WrapperCacheKey(const TUserParam& P);

// Frees every cached wrapper (each logs out) and then unloads the PKCS#11 libraries (tests between
// scenarios).
void FreeEngineCache();
// The unit's end, from the engine library's unload: the wrappers freed, then the PKCS#11 libraries
// unloaded, then the cache and the library list themselves. While the process ends nothing is done:
// the PKCS#11 libraries may be finalised or gone already, and the system takes everything down.
void FinalizeEngineUnit(bool ProcessExit);
// Number of wrappers in the cache (tests).
std::size_t EngineCacheSize();

class TARDTokenEngine : public eng::TCryptoEngine {
 public:
  static constexpr std::u16string_view kClassName = u"TARDTokenEngine";

  TARDTokenEngine();

  // The text of a code, as GetCryptoErrorString gives it (before its cut to 254 characters).
  std::u16string ErrorCodeToText(int32_t ErrorCode);

  int32_t ReadUserParams(TUserParam& P) const;
  int32_t ReadKeyGenParams(TKeyGenParam& P) const;
  int32_t GetCryptoAPI(TUserParam& P, TARDToken_DLL*& Wrapper);
  int32_t LoadError() const { return FLoadCComDllErrorCode; }

  // ---- Core operations
  int32_t GetMaxEncodeAddition() override;
  int32_t GetMaxSignatureLength() override;
  int32_t GetMaxUIDLength() override;
  int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) override;
  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) override;
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
  int32_t IncludePublicKey(const char16_t* aFileName) override;
  void ResetAllKeys() override;
  int32_t UpdateCertificateCash(const char16_t* aUID) override;
  int32_t RemoveCertificate(const char16_t* UID) override;
  int32_t GenerateNewSSK() override;
  int32_t GenerateNewSEK() override;
  int32_t IncludePublicEncodeKey(const char16_t* aFileName) override;
  int32_t GetMaxPublicKeyTransferSize() override;
  int32_t RemoteGenerateStart(char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateFinish(const char* aPublicKeyTransfer) override;
  int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) override;
  int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) override;
  int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) override;
  int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t GetMaxSignAddition() override;
  int32_t SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr, int32_t SignSize,
                               const char16_t* FileName) override;
  int32_t GetRemoteGenType() override;
  int32_t GetMaxReportSize() override;
  int32_t GetReport(const char16_t* UID, char16_t* Report) override;
  int32_t GetMaxAdditionEx(const char16_t* aUIDs) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;
  int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report) override;
  int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) override;
  int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                      eng::LongBool& aMatchResult) override;
  int32_t ConvertTransferToSignedRequest(char* aRequestTransfer) override;
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                   int32_t& aHashSize) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;
  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
  int32_t GetTokenID(std::string& sID) override;

  // The report of a certificate, or else of a request, at most MaxChars characters; its code.
  int32_t InternalGetReportByBuffer(const void* Data, int32_t Size, std::u16string& Report);

 protected:
  // ---- Import kinds
  int32_t IncludePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAKeyBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t ImportTokenLogoutFlag() override;
  int32_t SetCallBackFunction(int32_t aFlags, const void* aData) override;

  // ---- ExportObject kinds
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportOpenKey(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportCertUIDBySign(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                              int32_t& aDataSize) override;
  int32_t ETokenReport(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                       void* aData, int32_t& aDataSize) override;
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t ExportTransferByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportParamCheckRes(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCheckedUID(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCheckDeviceList(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                 bool& bCompatible) override;
  int32_t ExportTokenSerialList(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyGenParams(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                             int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTokenNameList(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                              int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTokenMechanismInfo(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                   int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                           int32_t& aDataSize) override;

 private:
  // Reads the user parameters and finds their wrapper: the lookup every operation begins with.
  int32_t Lookup(TARDToken_DLL*& Wrapper);
  int32_t Failure(std::u16string_view Operation) noexcept;
  const std::u16string& Param(int32_t No) const { return FParamValues[static_cast<std::size_t>(No - 1)]; }
  int32_t GetIntParam(int32_t No, int32_t Default) const;
  const std::u16string& DeviceNameParam() const { return Param(kPrmDeviceName); }

  int32_t FLoadCComDllErrorCode = 0;
};

}  // namespace p11token
