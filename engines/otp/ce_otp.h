// TOTPEngine: the engine shared by the three one-time-password engine libraries. It stores no private
// key: for every signature the host supplies a one-time password through its callbacks, the key pair is
// derived from it on the spot, and the signature carries the signer's certificate. Verification checks
// the signer against the certificates the host registered (the engine's store).
//
// Only the variant classes (ce_epass, ce_sms, ce_pass) are created; they give the UID prefix and the
// type word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cryptobj.h"
#include "otp_callbacks.h"
#include "otp_certificate.h"
#include "otp_signature.h"

namespace otp {

// The engine's result codes (texts in GetErrorString).
enum TOTPCode : int32_t {
  kOTPOk = 0,
  kOTPException = -2,
  kOTPNotSupported = -3,
  kOTPSignVersion = -4,
  kOTPSignBufferSize = -5,
  kOTPNoCallbacks = -6,
  kOTPGetPasswordFailed = -7,
  kOTPPswIDLength = -8,
  kOTPInputFailed = -9,
  kOTPInputCancelled = -10,
  kOTPPasswordLength = -11,
  kOTPSignFormat = -12,
  kOTPBadArgument = -13,
  kOTPBadSignature = -14,
  kOTPHashAlg = -15,
  kOTPPKeyAlg = -16,
  kOTPKeyNotFound = -17,
  kOTPKeyExpired = -18,
  kOTPNoParam = -19,
  kOTPCertFormat = -20,
  kOTPCertVersion = -21,
  kOTPNoUID = -22,
  kOTPNoValidity = -23,
  kOTPBadValidity = -24,
  kOTPPasswordNotConfirmed = -25,
};

inline constexpr std::string_view kOTPHashAlgName = "GOST R 34.11-94";
inline constexpr std::string_view kOTPPKeyAlgName = "GOST R 34.10-94";

// The engine's parameters as one operation reads them.
struct TOTPParam {
  std::u16string UID;   // empty while "User ID" is empty
  int32_t UIDCode = 0;  // what GetCurrentUID answered (0, -22 or -13)
  int32_t SignVersion = 1;
  std::string HashAlg;
  std::string PKeyAlg;
};

// An 8-bit secret (a password) that is wiped when it goes.
class TSecretText {
 public:
  TSecretText() = default;
  TSecretText(const TSecretText&) = delete;
  TSecretText& operator=(const TSecretText&) = delete;
  ~TSecretText();
  void Assign(const char* text, std::size_t size);
  std::string_view View() const { return FText; }

 private:
  std::string FText;
};

class TOTPEngine : public eng::TCryptoEngine {
 public:
  // Parameter numbers.
  enum : int32_t {
    kParamUserID = 1,
    kParamSignVersion,
    kParamHashAlg,
    kParamPKeyAlg,
    kParamNotBefore,
    kParamNotAfter,
  };
  static constexpr int32_t kMaxUIDLength = 104;
  static constexpr int32_t kMaxReportSize = 2048;
  static constexpr int32_t kMaxTransferSize = 2048;

  TOTPEngine();
  ~TOTPEngine() override;

  // The UID of a user id; the variant classes put their prefix in front.
  virtual std::u16string UserIDToUID(std::string_view UserID);

  // ---- Sizes
  int32_t GetMaxSignatureLength() override { return kMaxSignatureLength; }
  int32_t GetMaxUIDLength() override { return kMaxUIDLength; }
  int32_t GetMaxReportSize() override { return kMaxReportSize; }
  int32_t GetMaxPublicKeyTransferSize() override { return kMaxTransferSize; }
  int32_t GetMaxSignAddition() override { return kMaxSignatureLength + 4; }
  int32_t GetMaxAdditionEx(const char16_t*) override { return -1; }

  // ---- Parameters, UIDs and texts (ce_otp.cpp)
  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;
  void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) override;
  std::u16string GetErrorString(int32_t code) const;
  void ResetAllKeys() override;

  // ---- Signing and verification (otp_engine_sign.cpp); SignData is the variant classes'
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
  int32_t VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                    int32_t mSignSize, char16_t* UID) override;

  // ---- Reports and transfers (otp_engine_reports.cpp)
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                   int32_t& aHashSize) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;

  // ---- Not supported by these engines: -3, nothing done
  int32_t GetEncodeUIDBySignUID(const char16_t*, char16_t*) override { return kOTPNotSupported; }
  int32_t EncodeData(void*, int32_t&, char16_t*) override { return kOTPNotSupported; }
  int32_t DecodeData(void*, int32_t&, char16_t*) override { return kOTPNotSupported; }
  int32_t AddSign(void*, int32_t&, char16_t*) override { return kOTPNotSupported; }
  int32_t RemoveSignature(void*, int32_t&, char16_t*) override { return kOTPNotSupported; }
  int32_t IncludePublicKey(const char16_t*) override { return kOTPNotSupported; }
  int32_t IncludePublicEncodeKey(const char16_t*) override { return kOTPNotSupported; }
  int32_t GetReport(const char16_t*, char16_t*) override { return kOTPNotSupported; }
  int32_t GetReportByFile(const char16_t*, char16_t*) override { return kOTPNotSupported; }
  int32_t CreateDirStructure(const char16_t*, const char16_t*) override { return kOTPNotSupported; }
  int32_t GenerateNewSSK() override { return kOTPNotSupported; }
  int32_t GenerateNewSEK() override { return kOTPNotSupported; }
  int32_t RemoteGenerateStart(char*) override { return kOTPNotSupported; }
  int32_t RemoteGenerateFinish(const char*) override { return kOTPNotSupported; }
  int32_t ExcludeSelfPublicKeyTransfer(char*) override { return kOTPNotSupported; }
  int32_t IncludePublicKeyTransfer(const char*) override { return kOTPNotSupported; }
  int32_t GetPublicKeyTransfer(const char16_t*, char*) override { return kOTPNotSupported; }
  int32_t SavePublicKeyFromTransfer(const char16_t*, const char*) override { return kOTPNotSupported; }
  int32_t GetPublicKeyTransferByFile(char*, const char16_t*) override { return kOTPNotSupported; }
  int32_t IncludeCACertificateFromTransfer(const char*) override { return kOTPNotSupported; }
  int32_t CertAndRequestTransferMatch(const char*, const char*, eng::LongBool&) override {
    return kOTPNotSupported;
  }
  int32_t SaveSignedDataToFile(const void*, int32_t, const void*, int32_t, const char16_t*) override {
    return kOTPNotSupported;
  }

  // ---- For the variant classes and the password checker
  // The signing flow with the variant's type word.
  int32_t SignOTPData(std::string_view otpType, const void* mData, int32_t mSize, int32_t& mSignSize,
                      void* mSignData);
  // The certificate of a password with the engine's current parameters.
  int32_t GenerateCertificate(std::string_view Psw, TCertificateNode& cert);
  // The engine's side of the checker handed to the host's input callback.
  int32_t CheckTypedPassword(TOTPPasswordInput& record);
  // The number of certificates in the store.
  std::size_t StoredCertificateCount() const { return FCertificates.size(); }

 protected:
  // ---- Import
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAKeyBufferCashOnly(int32_t, const void*, int32_t) override { return kOTPNotSupported; }
  int32_t IncludeSelfPKBufferCashOnly(int32_t, const void*, int32_t) override { return kOTPNotSupported; }
  int32_t SetCallBackFunction(int32_t aFlags, const void* aData) override;

  // ---- ExportObject
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCheckedUID(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportCertUIDBySign(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                              int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t ExportCertificateFromSign(const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                                    void* aData, int32_t& aDataSize) override;
  int32_t ExportOTPCertificate(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                               int32_t& aDataSize) override;
  int32_t ReplaceOTPSignCertData(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportOTPSignReport(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                              int32_t& aDataSize) override;

  // ---- Shared steps
  // Stores "TOTPEngine.<operation>: <class>: <message>" of the exception being handled; answers -2.
  int32_t Failure(std::u16string_view operation) noexcept;
  void GetOTPParam(TOTPParam& Param);
  std::u16string ParamValue(int32_t number) const {
    return FParamValues[static_cast<std::size_t>(number - 1)];
  }
  int32_t MakeCertificate(const TOTPParam& Param, const THInt& PublicKey, TCertificateNode& cert);
  int32_t DecodeBase64Certificate(const void* Data, int32_t Size, TCertificateNode& node);
  int32_t ReadSignature(const void* block, int32_t size, TOTPSignature& sign, TCertificateNode& cert);
  int32_t CheckCertificateInStore(const TCertificateNode& cert) const;
  // 0 when a stored certificate has the UID and the key of cert, whatever their dates; else -17.
  int32_t CheckCertificateRegistered(const TCertificateNode& cert) const;
  int32_t RequestPassword(std::string_view otpType, const std::u16string& VisualInfo, TSecretText& Psw,
                          std::string& PswID, const TOTPParam& Param);
  int32_t Verify(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize, char16_t* aUID,
                 bool checkStore);
  // The transfer text of RemoteGenerateStartEx: aNewUID, or "User ID" when that is empty.
  virtual std::string TransferUserID(const char16_t* aNewUID);

 private:
  TOTPGetPassword FGetPassword = nullptr;
  TOTPFreePassword FFreePassword = nullptr;
  TOTPInputPassword FInputPassword = nullptr;
  TOTPCheckPassword FCheckPassword = nullptr;
  int32_t FLastGetPasswordCode = 0;
  std::u16string FLastGetPasswordError;
  int32_t FLastInputPasswordCode = 0;
  std::u16string FLastInputPasswordError;
  std::vector<TCertificateNode> FCertificates;  // the store, in the order added
};

// CheckSignParams: -4 for a version other than 1, -15 / -16 for other algorithm names, else 0.
int32_t CheckSignParams(int32_t SignVersion, std::string_view HashAlg, std::string_view PKeyAlg);

}  // namespace otp
