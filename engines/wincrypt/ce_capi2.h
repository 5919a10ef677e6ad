// TCryptoAPI20Engine: the engine object of eng_wincrypt for engine type "Ms Crypto API 2.0", working
// over Windows CryptoAPI 2.0 and whatever cryptographic service provider "Crypto Provider" names.
//
// Its parameters live in the base class's lists; every operation turns them into the records the
// provider wrapper needs (FillPubKeyIdentifiers, FillKeyGenParameters) and reads them through
// GetParamValueByIndex, so that a derived engine (TCryptoPro11Engine) can fix or drop parameters. The
// parameter, size and text rules are plain C++ and built everywhere; the operations that reach the
// provider exist on the Windows builds only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capi_params.h"
#include "capi_records.h"
#include "cryptobj.h"

namespace capi {

class TCryptoAPI20_DLL;

class TCryptoAPI20Engine : public eng::TCryptoEngine {
 public:
  static constexpr std::u16string_view kClassName = u"TCryptoAPI20Engine";
  static constexpr std::u16string_view kEngineType = u"Ms Crypto API 2.0";

  TCryptoAPI20Engine();

  // ---- Parameters read and written through these two, by position (number - 1)
  virtual std::u16string GetParamValueByIndex(int32_t Index) const;
  virtual void SetIncludeSignerCertParam(std::u16string_view Value);

  // ---- Sizes and texts
  int32_t GetMaxEncodeAddition() override { return 5120; }
  int32_t GetMaxSignatureLength() override { return 6144; }
  int32_t GetMaxSignAddition() override { return GetMaxSignatureLength() + 1024; }
  int32_t GetMaxPublicKeyTransferSize() override { return 2 * GetMaxSignAddition() + 27656; }
  int32_t GetMaxReportSize() override { return 4096; }
  int32_t GetMaxAdditionEx(const char16_t* aUIDs) override;
  int32_t GetEncodeUIDBySignUID(const char16_t* SignUID, char16_t* EncodeUID) override;
  void GetCryptoErrorString(int32_t ErrorCode, char16_t* ErrorStr) override;
  int32_t TransPrivateKeyFromFileToTM() override { return 3; }
  int32_t TransSignatureFromFileToTM() override { return 3; }
  int32_t GetParamInfo(int32_t aParamNum, int32_t& aParamType, void* aParamInfo,
                       int32_t& aInfoLength) override;

  // ---- Parameter routines of the engine's operations
  void FillPubKeyIdentifiers(TPubKeyIdentifiers& Identifiers) const;
  // 0, or 13 (key length not a number, unless IgnoreBadLength), 22 (expire period not a number).
  int32_t FillKeyGenParameters(TKeyGenParameters& Params, bool IgnoreBadLength) const;
  // The password-cache time-outs in seconds: 0, or 19 when one is not a number.
  int32_t GetKeyTimeOuts(int32_t& LastOperationTimeOut, int32_t& KeyRequestTimeOut) const;
  // "Use hardware digest" above 0 with the eToken or Rutoken provider.
  bool IsHardwareDigestOnTokenCSP() const;
  std::u16string HashAlgorithmOID() const;
  std::u16string EncryptAlgorithmOID() const;
  std::u16string RequestSignAlgorithmOID() const;
  std::u16string KeyUsageOIDList(std::u16string_view Value) const;
  std::string TokenIDParam() const;
  std::u16string ExpandRootMacroAnywhere(std::u16string_view Text) const;
  // The key of the shared wrapper for the current parameters.
  std::u16string CriteriaText(bool CheckValidity, bool Fake) const;

  int32_t LastTokenError() const { return FLastTokenError; }
  void SetLastTokenError(int32_t value) { FLastTokenError = value; }

#if defined(_WIN32)
  // The shared wrapper for the current parameters (see capi2_share.cpp): 0, 62, 63, 64, 9, 3 or 1.
  int32_t GetCryptoAPI(bool CheckValidity, TCryptoAPI20_DLL*& Wrapper, bool Fake = false);

  // ---- Certificate names and OID registration (ce_capi2_certs.cpp)
  int32_t RegisterOIDInfo(const std::u16string& aOID, const std::u16string& aOIDName) override;

  // ---- The current UID and revocation lists (ce_capi2_stores.cpp)
  int32_t GetCurrentUID(char16_t* CurrentUID) override;
  // Drops the cached keys, contexts and certificates of this engine's wrapper (ce_capi2_keys.cpp).
  void ResetAllKeys() override;
  int32_t IncludeCRL(const char16_t* aCRLFileName) override;
  // Enveloped messages in place (ce_capi2_crypt.cpp).
  int32_t EncodeData(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t DecodeData(void* mData, int32_t& mSize, char16_t* UID) override;

  // ---- Key generation and certificate requests (ce_capi2_keygen.cpp)
  int32_t GenerateNewSSK() override;
  int32_t GenerateNewSEK() override;
  // A first key and its request text, with the token's identifier: 0 or an error code.
  int32_t GenerateNewKeyInternal(std::string& Request, std::string& TokenID);
  // The request text of aData (aSize characters) replaced by a signed message in Base64 of at most
  // min(10240, aRoom) characters: 0, 3 (not Base64), 5 (too long) or the signing's code.
  int32_t SignAndPackRequest(char* aData, int32_t& aSize, int32_t aRoom, bool Flag);
  // The request text replaced by a signed message holding its DER.
  int32_t MakePKSC7FromPKCS10(std::string& Req);
  // A transfer's request area (RequestAreaSize bytes, more than 10240) filled with the signed package of
  // the data and a closing zero; on failure it is left all zeros.
  int32_t PackRequest(const void* Data, int32_t DataSize, bool ForceClassic, char* RequestArea,
                      int32_t RequestAreaSize);
  // Remote key generation (ce_capi2_remote.cpp).
  int32_t RemoteGenerateStart(char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateStartEx(const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t RemoteGenerateFinish(const char* aPublicKeyTransfer) override;
  int32_t RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) override;
  int32_t InternalRemoteGenerateStart(char* Transfer, std::string& TokenID, bool ForceClassic,
                                      bool RawRequest, bool MakeNewSubject, const std::u16string& NewUID,
                                      int32_t& TokenErrorCode);
  // IsCertificate: Transfer is the certificate itself as zero-terminated text.
  int32_t InternalRemoteGenerateFinish(const char* Transfer, bool IsCertificate);
#endif

 protected:
  int32_t SetCallBackFunction(int32_t aFlags, const void* aData) override;
#if defined(_WIN32)
  int32_t ImportNeedThreadFlag(bool value) override;
  int32_t SetShowInfoCallBackFunction(int32_t aFlags, eng::TShowInfoFunc aData) override;
  int32_t ExportRandomBuffer(void* aData, int32_t aDataSize) override;
  int32_t ExportKeyGenParams(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                             int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t GetPKeyAlgOID(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                        void* aData, int32_t& aDataSize) override;
  int32_t ExportCertIssuerName(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                               int32_t& aDataSize) override;
  int32_t ExportCertName(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                         int32_t& aDataSize) override;
  int32_t IncludeCRLBuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t ExportCrlsReport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCrlReportByFile(int32_t aFlags, const void* aParamData, void* aData,
                                int32_t& aDataSize) override;
  int32_t ExportCrlReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t GetTokenID(std::string& sID) override;
  int32_t ExportContainerNamesList(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                   int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportKeyName(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                        void* aData, int32_t& aDataSize) override;
  int32_t ExportProvVersion(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                            void* aData, int32_t& aDataSize) override;
  int32_t DeleteSelfKey(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  // Kinds 49 and 46 (ce_capi2_diskkeys.cpp).
  int32_t SetKeyNewPassword(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                            void* aData, int32_t& aDataSize) override;
  int32_t ExportFromPFX(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                        void* aData, int32_t& aDataSize) override;
  int32_t ExportCheckDeviceList(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                 bool& bCompatible) override;
  // Key generation (ce_capi2_keygen.cpp).
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t RenewTumarKeyRequest(std::string& Request, std::string& TokenID);
  int32_t SignRequestData(std::vector<uint8_t>& Data, int32_t Room, bool IncludeCert, bool ShowInfo,
                          int32_t InfoType, std::string& Base64);
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t OwnUID(std::u16string& UID);
  // Not built yet here: the transfer of a new request and the certificate of the bank's transfer.
  int32_t BuildNewKeyTransfer(const std::u16string& UID, bool ForceClassic, const std::string& Request,
                              char* Transfer);
  int32_t CertificateFromTransfer(const char* Transfer, std::string& Cert);
  int32_t InstallNewCertificate(TCryptoAPI20_DLL& W, const TPubKeyIdentifiers& Ids, const std::string& Cert);
#endif

  // The OID of an algorithm parameter: built-in name, "name (OID)", or the provider's list of the group.
  std::u16string AlgorithmOID(TOIDGroup Group, std::u16string_view Value) const;
  // For catch blocks: stores "TCryptoAPI20Engine.<operation>: <class>: <message>" and answers 3.
  int32_t Failure(std::u16string_view Operation) noexcept;

  int32_t FLastTokenError = 0;
};

}  // namespace capi
