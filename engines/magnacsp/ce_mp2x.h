// TMPro2xCryptoEngine: the engine object of the library eng_magnacsp, engine type "M-Pro v2.x". It keeps
// its 47 parameters in the base class's lists, fills the wrapper's records from them for every call and
// works through the wrapper shared by every engine object whose parameters give the same key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cryptobj.h"
#include "mpro_dll.h"

namespace magnacsp {

// Parameter numbers (1-based) the engine reads.
enum TMPro2xParamNo : int32_t {
  kPrmCurrentCert = 1,
  kPrmCertsDir = 2,
  kPrmPrivateDir = 3,
  kPrmCipherAlg = 4,
  kPrmDigestAlg = 5,
  kPrmRequest = 9,
  kPrmCountry = 11,
  kPrmDetailErrorFile = 18,
  kPrmEncryptForUID = 19,
  kPrmUIDType = 20,
  kPrmRequestType = 21,
  kPrmKeysTimeout = 22,
  kPrmNewKeysPath = 23,
  kPrmTitle = 24,
  kPrmCADir = 25,
  kPrmCRLDir = 26,
  kPrmNewKeysAlg = 28,
  kPrmHardwareDigest = 29,
  kPrmOGRN = 30,
  kPrmPrivateKeyMode = 34,
  kPrmVerifyFlagOnSign = 35,
  kPrmSurname = 36,
  kPrmSignTool = 39,
  kPrmIncludeCert = 40,
  kPrmKeyUsage = 41,
  kPrmTokenID = 45,
  kPrmSetKeysPassword = 46,
  kPrmReportMode = 47,
  kMPro2xParamCount = 47
};

// Engine codes.
inline constexpr int32_t kErrNotInitialized = -100;
inline constexpr int32_t kErrBadArgs = -101;
inline constexpr int32_t kErrFileIO = -107;
inline constexpr int32_t kErrNoRemoteGenPath = -109;
inline constexpr int32_t kErrNoCertFile = -111;
inline constexpr int32_t kErrBadTransfer = -112;
inline constexpr int32_t kErrRemoteGenIO = -116;
inline constexpr int32_t kErrOwnCertificate = -120;
inline constexpr int32_t kErrNoCRLDir = -123;
inline constexpr int32_t kErrNoCRLFile = -124;
inline constexpr int32_t kErrBadCRL = -125;
inline constexpr int32_t kErrNoParam = -126;
inline constexpr int32_t kErrLoadLibrary = -127;
inline constexpr int32_t kErrEntryPoints = -128;

// A UID that may become a file name: not empty, no "\\", "/" or ":", and neither "." nor "..".
bool IsSafeFileUID(std::u16string_view uid);
// A PEM text whose begin marker is that of a request.
bool IsRequestPEM(std::string_view text);
// The first PEM block of the bytes (begin marker to end marker, or to the end), else the bytes whole.
std::string ExtractPEMBlock(const void* Data, int32_t Size);

// The public key block a transfer carries: the UID (8-bit text) and the data it belongs to.
struct TPublicKeyBlock {
  std::string UID;
  std::vector<uint8_t> Data;
};

// The block of a transfer's signed content, in any of its three layouts: the plain 8452-byte block (UID
// field of 256 bytes, data length, 8192 bytes of data), the same led by the 256-byte display header
// (8708 bytes), or the 13828-byte layout with the length at 512 and the data at 516. 0; -112 for content
// shorter than a block or a data length outside the field; -110 for a UID that fills its field.
int32_t ReadPublicKeyBlock(const uint8_t* Content, int32_t Size, TPublicKeyBlock& Block);

// The files one call replaced, so that a later step's failure can put them back as they were.
class TFileJournal {
 public:
  // Target holds new bytes; Aside holds what it held before (empty: it did not exist).
  void Placed(const std::u16string& Target, const std::u16string& Aside) {
    FSteps.push_back({Target, Aside});
  }
  // Target was renamed to Aside.
  void Moved(const std::u16string& Target, const std::u16string& Aside) { FSteps.push_back({Target, Aside}); }
  void Append(TFileJournal& Other);
  // Puts back every file, the last change first.
  void Undo();

 private:
  struct TStep {
    std::u16string Target, Aside;
  };
  std::vector<TStep> FSteps;
};
// The numbered name an older copy of a correspondent's certificate is kept under (Folder + UID + ".NNN").
std::u16string CorrespondentAsideName(const std::u16string& Folder, const std::u16string& UID);
// The first free numbered name beside a file: "self.cer" gives "self1.cer", "self2.cer", ...
std::u16string FreeBackupName(const std::u16string& File);
// Puts Size bytes in place of Target: written beside it and renamed over. An existing Target is first
// copied to Aside (no Aside: refused), and that copy is removed again when the write fails, so a failure
// leaves every file as it was. The change is recorded in Journal.
bool PlaceKeepingOld(const std::u16string& Target, const void* Data, int32_t Size,
                     const std::u16string& Aside, TFileJournal& Journal);

// A text that converts whole to a 32-bit decimal number.
bool IsIntegerText(std::u16string_view text, int32_t& value);

class TMPro2xCryptoEngine : public eng::TCryptoEngine {
 public:
  static constexpr std::u16string_view kClassName = u"TMPro2xCryptoEngine";
  static constexpr std::u16string_view kFakeEngineKey = u"Fake Crypto Engine";

  TMPro2xCryptoEngine();

  // The engine table's text of a code; empty for a code the table lacks.
  static std::u16string_view ErrorText(int32_t code);

  int32_t GetMaxCryptoParamNameLength() override { return 64; }
  int32_t GetMaxCryptoParamValueLength() override { return 260; }
  int32_t GetMaxErrorStringLength() override { return 260; }
  int32_t GetMaxPasswordLength() override { return 64; }
  int32_t GetMaxEncodeAddition() override { return kEncodeAdditionPerRecipient; }
  int32_t GetMaxSignatureLength() override { return kMaxDetachedSignSize; }
  int32_t GetMaxSignAddition() override { return kMaxDetachedSignSize + 8524; }
  int32_t GetMaxUIDLength() override { return magnacsp::GetMaxUIDLength; }
  int32_t GetMaxReportSize() override { return 8448; }
  int32_t GetMaxPublicKeyTransferSize() override { return 25096; }
  int32_t GetRemoteGenType() override { return 1; }
  // The room beyond the data that EncodeData of this UID list needs: 1024 per recipient, the recipients
  // of "Encrypt for UID" when the list is empty.
  int32_t GetMaxAdditionEx(const char16_t* aUIDs) override;

  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
  void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) override;
  void GetLastErrorMessage(char16_t* ErrorStr) override;

  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
  int32_t VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                    int32_t mSignSize, char16_t* UID) override;
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;
  void ResetAllKeys() override;
  int32_t TransPrivateKeyFromFileToTM() override { return 0; }
  int32_t TransSignatureFromFileToTM() override { return 0; }
  int32_t GenerateNewSEK() override;
  int32_t GenerateNewSSK() override { return GenerateNewSEK(); }

  int32_t IncludePublicKey(const char16_t* aFileName) override;
  int32_t IncludePublicEncodeKey(const char16_t* aFileName) override;
  int32_t UpdateCertificateCash(const char16_t* aUID) override;
  int32_t RemoveCertificate(const char16_t* UID) override;
  int32_t IncludeCRL(const char16_t* aCRLFileName) override;
  int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) override;

  // Puts a certificate file into Folder as UID.cer, earlier copies set aside under numbers.
  int32_t InternalIncludePublicKey(const std::u16string& Folder, const std::u16string& FileName, bool Move);
  // The file's bytes as Folder + UID + ".cer" (Target), earlier copies set aside, recorded in Journal.
  int32_t PlaceCorrespondent(const std::u16string& Folder, const std::u16string& FileName,
                             TFileJournal& Journal, std::u16string& Target);
  // The current certificate replaced by Bytes, the previous one kept under a numbered name.
  bool ReplaceOwnCertificate(const std::u16string& Current, const std::vector<uint8_t>& Bytes,
                             TFileJournal& Journal);
  int32_t UpdateCertCashByBuffer(const void* Buffer, int32_t Size);
  int32_t UpdateCertCashByFile(const std::u16string& FileName);
  int32_t CertFileUID(const std::u16string& FileName, std::u16string& UID);

  // Transfers.
  int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) override;
  int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;
  int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) override;
  int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                      int32_t& MatchResult) override;
  int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer) override;
  int32_t IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;
  // A new key's request into Output: a transfer, or with PEMOutput its PEM text, zero-terminated.
  int32_t GenerateRequest(char* Output, bool ChangeSubj, bool PEMOutput);
  // The signed, encoded transfer of UID and Data, zero-terminated, into Transfer (25096 bytes of room).
  int32_t BuildTransfer(const std::u16string& UID, const void* Data, int32_t Size, char* Transfer);
  // The block a transfer carries, its signature verified and stripped.
  int32_t GetPublicKeyBlockByTransfer(const char* Transfer, TPublicKeyBlock& Block);
  // The PEM block of a transfer's data written to Folder + FileName.
  int32_t SaveTransferContent(const std::u16string& Folder, const std::u16string& FileName,
                              const char* Transfer);

  int32_t GetTokenID(std::string& sID) override;
  int32_t GetReport(const char16_t* UID, char16_t* Report) override;
  int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;

  // The recipients of EncodeData: the UID list, or "Encrypt for UID" trimmed when it is empty.
  std::u16string EncodeRecipients(const char16_t* UID) const;
  // The wrapper's records from the current parameter values.
  void FillSecKeysParams(TMProSecKeysParams& p) const;
  void FillKeyGenParams(TMProKeyGenParams& p) const;
  // The key of a record in the process's wrapper list.
  static std::u16string MakeWrapperKey(const TMProSecKeysParams& p);
  // The shared wrapper: 0, -100, -102, -127 or -128.
  int32_t GetCryptoAPI(TMProDLL*& dll, bool fixedKey = false);
  // The moment a key loaded by the coming call expires.
  TDateTime GetKeyTimeOut() const;
  int32_t GetReportMode() const;
  std::string GetTokenIDParam() const;
  bool IsHardwareDigestOn() const;
  void ReportDetailErrors(TMProDLL& dll) const;
  bool CryptoFailed() const { return FCryptoFailed; }

  const std::u16string& Param(int32_t number) const {
    return FParamValues[static_cast<std::size_t>(number - 1)];
  }

 protected:
  // For catch blocks: stores the exception text under the operation's name and answers -102.
  int32_t Failure(std::u16string_view operation, std::u16string_view cls = kClassName) noexcept;
  // The wrapper for an operation: a non-zero code is answered unchanged.
  int32_t Verify(std::u16string_view operation, const void* mData, int32_t mSize, const void* mSignData,
                 int32_t mSignSize, char16_t* UID, bool check);

  // Import kinds.
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAKeyBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t SetCallBackFunction(int32_t aFlags, const void* aData) override;
  int32_t ImportNeedThreadFlag(bool value) override;
  int32_t DeleteSelfKey(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  // ExportObject kinds.
  int32_t ExportOpenKey(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportTransferByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                           int32_t& aDataSize) override;
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t ExportKeyTextByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportCheckedUID(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCheckDeviceList(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportUIDByFile(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                          int32_t& aDataSize) override;
  int32_t ExportDecryptedData(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                              int32_t& aDataSize) override;
  int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                 bool& bCompatible) override;
  int32_t ExportTokensInfo(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                           void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyDeviceInfo(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                              int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportSecKeyPath(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                           void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyGenParams(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                             int32_t aFlags, void* aData, int32_t& aDataSize) override;

 private:
  // The report of a certificate, else a request (or a request by its PEM markers) in Report.
  int32_t ReportOfBytes(TMProDLL& dll, const void* bytes, int32_t size, std::u16string& report);
  // That report copied into the caller's Report (at most the report size); the library's detail on failure.
  int32_t WriteReportOfBytes(TMProDLL& dll, const void* bytes, int32_t size, char16_t* Report);
  // The report (kind 14) or text (kind 41) of a certificate or request in UTF-16 without a terminator.
  int32_t KeyText(std::u16string_view operation, bool report, const void* aParamData, int32_t aParamDataSize,
                  void* aData, int32_t& aDataSize);
  int32_t BufferCashOnly(std::u16string_view operation, int32_t kind, const void* aData, int32_t aDataSize);
  bool FCryptoFailed = false;

 protected:
  // A new wrapper for the list (tests put a failing one in its place).
  virtual std::unique_ptr<TMProDLL> NewWrapper(const TMProSecKeysParams& params);
};

// Ends the unit: frees every listed wrapper and, unless the process is ending, the library.
void FinalizeEngineUnit(bool ProcessExit);
// Frees every listed wrapper, the library staying loaded (tests).
void FreeSharedWrappers();
// Number of wrappers in the process's list (tests).
std::size_t SharedWrapperCount();

}  // namespace magnacsp
