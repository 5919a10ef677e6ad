// TCryptoCom3xEngine: the engine object of the library eng_comcrypt, engine type "CryptoCom 32x". It
// keeps its 30 parameters in the base class's lists, builds the user record from them for every call
// and works through the provider wrapper shared by every engine object whose parameters give the same
// key set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ccom3x_dll.h"
#include "cryptobj.h"

namespace comcrypt {

// Parameter numbers (1-based).
enum TCComParamNo : int32_t {
  // Param reads number - 1 from the base class's value list, so this first parameter is element 0.
  // Numbers 11 to 17 and 24 to 30 have no name here; ExportKeyGenParams addresses them by number.
  kPrmUserPKey = 1,
  kPrmUserSKey = 2,
  kPrmKeyDevice = 3,
  kPrmAbonentsDir = 4,
  // EncodeData trims characters up to the space from both ends of this value and uses it as the
  // recipient only when the caller passes an empty or null UID.
  kPrmEncryptMethod = 5,
  // EncodeData passes this value, trimmed of leading and trailing characters up to the space, to
  // the wrapper on every call.
  kPrmEncryptForUID = 6,
  kPrmKeyRequestTimeOut = 7,
  kPrmLastOperationTimeOut = 8,
  // ExportKeyGenParams writes this parameter's line first, holding the key's UID with its time
  // stamp replaced by the current one.
  kPrmGenUID = 9,
  kPrmGenCommonName = 10,
  kPrmGenPKeyFilename = 18,
  kPrmGenSKey = 19,
  kPrmGenKeyDevice = 20,
  kPrmDetailErrorFile = 21,
  kPrmScanDepth = 22,
  kPrmSignMode = 23,
  // Number of parameters, and the highest valid argument to Param.
  kCComParamCount = 30
};

// The answer Run's exception guard gives, per the comment on Run. GetEncodeUIDBySignUID also
// answers it when MoveSafe fails.
inline constexpr int32_t kErrException = -2;
inline constexpr int32_t kErrNoSuchParam = -28;
inline constexpr int32_t kErrReservedDir = -39;
inline constexpr int32_t kErrToolkitNotLoaded = -22;
inline constexpr int32_t kErrToolkitIncomplete = -23;
// AddSign signs into a stack buffer of this many bytes, and refuses data whose size plus this plus
// 4 would pass INT32_MAX.
inline constexpr int32_t kMaxSignature = 337;
// Equals kMaxSignature + 4 (337 + 4), the most AddSign appends: the signature block and the 4-byte
// original length.
inline constexpr int32_t kMaxSignAdd = 341;
// CopyReport stops at this many characters and adds a zero, so a Report buffer needs 2049
// char16_t. The Export methods for tokens, key device and key-gen parameters answer this size to a
// call without a buffer.
inline constexpr int32_t kMaxReport = 2048;
// 2 * 341 + 2880 = 3562 bytes.
inline constexpr int32_t kMaxTransfer = 2 * kMaxSignAdd + 2880;
// Matches the struct's fields with no padding: 256 + 4 + 1180 = 1440.
inline constexpr int32_t kTransferRecordSize = 1440;

// The transfer record: UID, image length, image.
struct TTransferRecord {
  // Up to 255 characters and a zero, in step with GetMaxUIDLength.
  char UID[256];
  // Number of bytes of Image in use.
  int32_t L;
  uint8_t Image[1180];
};
// Fails the build if the compiler pads the struct, which would move L and Image off the 1440-byte
// layout.
static_assert(sizeof(TTransferRecord) == kTransferRecordSize);

// Key device text: device, slot (-1 none) and serial.
void ParseKeyDevice(std::u16string_view Text, std::string& Device, int32_t& Slot, std::string& Serial);
// False for a token device whose key folder names one of the token's reserved folders.
bool CheckSKeyDirName(const std::string& SKeyPath, const std::string& Device);
// The text of a code of the engine's table; empty for a code the table lacks.
std::u16string_view CComErrorText(int32_t code);
// Number of wrappers in the process's registry (tests).
int32_t CComWrapperCount();
// Unit finalisation: every wrapper freed (closing its caches), then the toolkit.
void CComFinalize();
// Runs Action on every wrapper of the process in list order, under the registry's lock.
void CComForEachWrapper(void (*Action)(TCCom3x_DLL&));
// " (dd-mm-yyyy hh-nn-ss)" of the local time.
std::u16string CComTimeStamp();

class TCryptoCom3xEngine : public eng::TCryptoEngine {
 public:
  static constexpr std::u16string_view kClassName = u"TCryptoCom3xEngine";
  static constexpr std::string_view kSharedCriteria = "Fake Crypto Engine";

  TCryptoCom3xEngine();

  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
  void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) override;
  // GetEncodeUIDBySignUID passes this as MoveSafe's limit. The engine's own UID copies stop at 254
  // characters plus a zero.
  int32_t GetMaxUIDLength() override { return 255; }
  int32_t GetMaxSignatureLength() override { return kMaxSignature; }
  int32_t GetMaxSignAddition() override { return kMaxSignAdd; }
  int32_t GetMaxReportSize() override { return kMaxReport; }
  int32_t GetMaxPublicKeyTransferSize() override { return kMaxTransfer; }
  int32_t GetRemoteGenType() override { return 0; }

  // Fills UP from the parameter lists and answers non-zero when the parameters do not form a
  // usable set. CreateDirStructure calls it directly, outside Run.
  int32_t GetUserParam(TCCom3x_UserParam& UP) const;
  // GenerateNewSEK and ExportRequestForNewKey call this before Run, so a bad key-generation
  // parameter set answers its code without reaching a wrapper.
  int32_t GetKeyGenParam(TCCom3x_KeyGenParam& KG) const;
  int32_t GetSignMode() const;
  // Shared selects the wrapper kept for every engine whose parameters give the same key set. Run
  // passes its Shared argument here.
  int32_t GetCryptoAPI(const TCCom3x_UserParam& UP, TCCom3x_DLL*& Wrapper, bool Shared);

  // --- operations
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
  int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                   int32_t& aHashSize) override;
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t GetMaxEncodeAddition() override;
  int32_t GetMaxAdditionEx(const char16_t* aUIDs) override;
  int32_t GetCurrentUID(char16_t* aUserUID) override;
  int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) override;
  int32_t IncludePublicKey(const char16_t* aFileName) override;
  int32_t IncludePublicEncodeKey(const char16_t* aFileName) override;
  void ResetAllKeys() override;
  int32_t RemoveCertificate(const char16_t* UID) override;
  int32_t UpdateCertificateCash(const char16_t* aUID) override;
  int32_t GenerateNewSEK() override;
  int32_t GenerateNewSSK() override;
  int32_t GetReport(const char16_t* UID, char16_t* Report) override;
  int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report) override;
  int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) override;
  // Answers -27 without reading any argument.
  int32_t SaveSignedDataToFile(const void*, int32_t, const void*, int32_t, const char16_t*) override {
    return -27;
  }
  int32_t GetTokenID(std::string& sID) override;

  // --- transfers and remote generation
  int32_t PrepareTransferByBuffer(const void* Image, int32_t Size, char* Transfer, const std::string& UID);
  int32_t GetPublicKeyBlockByTransfer(const char* Transfer, TTransferRecord& Record);
  int32_t InternalRemoteGenerateStart(char* Transfer, const std::u16string& NewUID, bool UseKeyGenSubject);
  int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) override;
  int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) override;
  int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) override;
  int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;
  int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                      eng::LongBool& aMatchResult) override;
  int32_t RemoteGenerateStart(char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinish(const char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;

 protected:
  int32_t IncludePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t ImportTokenLogoutFlag() override;
  int32_t SetCallBackFunction(int32_t aFlags, const void* aData) override;
  int32_t DeleteSelfKey(int32_t aFlags, const void* aData, int32_t aDataSize) override;

  int32_t ExportOpenKey(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t ExportTransferByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportParamCheckRes(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTokensInfo(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                           void* aData, int32_t& aDataSize) override;
  int32_t ExportSecKeyPath(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                           void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyDeviceInfo(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                              int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyGenParams(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                             int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ETokenReport(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                       void* aData, int32_t& aDataSize) override;

  // Precondition: number in 1..kCComParamCount, with no check. For example, kPrmEncryptMethod (5)
  // reads FParamValues[4].
  const std::u16string& Param(int32_t number) const {
    return FParamValues[static_cast<std::size_t>(number - 1)];
  }

  // The operation rule: the user record and its wrapper (the shared one when asked), then Work under
  // the exception guard that records "TCryptoCom3xEngine.<Name>: <class>: <message>" and answers -2.
  using TWork = std::function<int32_t(TCCom3x_UserParam&, TCCom3x_DLL&)>;
  // ExportKeyGenParams, ExportTokensInfo and ExportKeyDeviceInfo pass Shared = true; every other
  // caller takes the default.
  int32_t Run(std::u16string_view Name, const TWork& Work, bool Shared = false);
  // Used in the catch blocks of methods that work outside Run (AddSign, RemoveSignature,
  // GenerateNewSEK and others), so they record and answer in the same way.
  int32_t Failure(std::u16string_view Name) noexcept;

 private:
  // Shared body of IncludePublicKey and IncludePublicEncodeKey. Name only changes the operation
  // name given to Run.
  int32_t IncludeKeyFile(std::u16string_view Name, const char16_t* aFileName);
  // Truncates to kMaxReport characters without reporting it, and always answers 0.
  int32_t CopyReport(const std::u16string& Report, char16_t* Out);
};

}  // namespace comcrypt
