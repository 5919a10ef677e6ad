// TOSSLEngine: the engine object of the library eng_opentls, engine type "OpenSSL". It keeps its 22
// parameters in the base class's lists, builds the parameter record from them for every call and
// works through the wrapper shared by every engine object whose parameters give the same record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cryptobj.h"
#include "openssl_dll.h"
#include "ossl_keygen.h"

namespace opentls {

// Parameter numbers (1-based).
enum TOSSLParamNo : int32_t {
  kPrmSecretKey = 1,
  kPrmCertificate,
  kPrmAbonentsDir,
  kPrmCADir,
  kPrmCRLDir,
  kPrmRndFile,
  kPrmHashMethod,
  kPrmEncryptMethod,
  kPrmEncryptForUID,
  kPrmKeyRequestTimeOut,
  kPrmLastOperationTimeOut,
  kPrmKeyLength,
  kPrmCommonName,
  kPrmEMail,
  kPrmCompany,
  kPrmDepartment,
  kPrmCity,
  kPrmState,
  kPrmCountry,
  kPrmPKeyFilename,
  kPrmSKeyFilename,
  kPrmSignMode,
  kParamCount = kPrmSignMode
};

inline constexpr int32_t kErrNoParam = -62;
inline constexpr int32_t kErrNotSupported = -47;
inline constexpr int32_t kErrCertFileRead = -40;
inline constexpr int32_t kErrAbonentsFolder = -42;
inline constexpr int32_t kErrCertTooLarge = -48;
inline constexpr int32_t kMaxPublicKeyTransferSize = 2 * 3076 + 8192;

class TOSSLEngine : public eng::TCryptoEngine {
 public:
  static constexpr std::u16string_view kClassName = u"TOSSLEngine";
  // The wrapper key of the operations that need no parameters.
  static constexpr std::u16string_view kFakeEngineKey = u"Fake Crypto Engine";

  TOSSLEngine();

  // The error table's text of a code; empty for a code the table lacks.
  static std::u16string_view ErrorText(int32_t code);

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
  int32_t IncludePublicEncodeKey(const char16_t* aFileName) override;
  void ResetAllKeys() override;
  int32_t UpdateCertificateCash(const char16_t* aUID) override;
  int32_t RemoveCertificate(const char16_t* UID) override;
  int32_t IncludeCRL(const char16_t* aCRLFileName) override;
  int32_t GetMaxPublicKeyTransferSize() override;
  int32_t RemoteGenerateStart(char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateFinish(const char* aPublicKeyTransfer) override;
  int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t GetMaxSignAddition() override;
  int32_t SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr, int32_t SignSize,
                               const char16_t* FileName) override;
  int32_t GetMaxAdditionEx(const char16_t* aUIDs) override;
  int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) override;
  int32_t VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                    int32_t mSignSize, char16_t* UID) override;
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                   int32_t& aHashSize) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;
  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
  int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) override;
  int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t GenerateNewSSK() override;
  int32_t GenerateNewSEK() override;
  int32_t IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) override;
  int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) override;
  int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                      eng::LongBool& aMatchResult) override;
  int32_t GetMaxReportSize() override;
  int32_t GetReport(const char16_t* UID, char16_t* Report) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;
  int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report) override;

  // A public key transfer of the content: the content with an attached signature, in Base64.
  int32_t GetPublicKeyTransferByBuffer(char* aPublicKeyTransfer, const void* content, int32_t length);
  // The content of a transfer whose signature verifies (with the chain check).
  int32_t WriteTransferContainInBuffer(const char* aTransfer, std::vector<uint8_t>& content);

  // The parameter record of the current values.
  TOSSLParam FillOSSLParam() const;
  // The shared wrapper of the record (or of the fixed key). 0, -65, -66 or -14.
  int32_t GetCryptoAPI(const TOSSLParam& param, TOpenSSL_DLL*& dll, bool fixedKey = false);

 protected:
  int32_t IncludeCABuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAFile(int32_t aFlags, const char16_t* aData) override;
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAKeyBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportParamCheckRes(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyGenParams(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                             int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportOpenKey(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t OpenSSLSignData(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                          void* aData, int32_t& aDataSize) override;
  int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                 bool& bCompatible) override;

  const std::u16string& Param(int32_t number) const {
    return FParamValues[static_cast<std::size_t>(number - 1)];
  }
  // The two key time-outs: 0, or -26 when one is not a non-negative integer.
  int32_t KeyTimeOuts(int32_t& loadTimeOut, int32_t& requestTimeOut) const;
  // The record and its wrapper: 0 or the wrapper's error.
  int32_t Wrapper(TOSSLParam& param, TOpenSSL_DLL*& dll);
  // For catch blocks: stores the exception text under the operation's name and answers -14.
  int32_t Failure(std::u16string_view operation) noexcept;

 private:
  int32_t Verify(std::u16string_view operation, const void* mData, int32_t mSize, const void* mSignData,
                 int32_t mSignSize, char16_t* UID, bool check);
  int32_t IncludeCertificateFile(std::u16string_view operation, const char16_t* aFileName);
  // The subject values of a new request from the key generation parameters.
  TKeyGenSubject KeyGenSubject() const;
  // A new key: the request text (or, in sign mode "5", the public key text) with the key file written;
  // toFiles also writes the text to the request / public key file.
  int32_t NewKeyText(bool toFiles, std::string& text);
  // The report of a certificate, else a request, in a file of at most 4096 bytes (-15 otherwise).
  int32_t ReportOfFile(std::u16string_view fileName, std::u16string& report);
  // The PEM text of the certificate held under a UID (own, abonent or cached).
  int32_t HeldCertificatePem(const char16_t* uid, std::string& pem);
  int32_t Sign(std::span<const uint8_t> data, std::vector<uint8_t>& signature);
};

// Writes a 32-bit result the way the flag exports do: no buffer stores 4 (0); a buffer below 4 bytes
// stores 4 and answers tooSmall.
int32_t PutFlag32(int32_t value, void* aData, int32_t& aDataSize, int32_t tooSmall);

}  // namespace opentls
