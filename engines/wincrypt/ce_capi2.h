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
#include "capi_transfer.h"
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
  // What an operation on the current user's key starts with: the checked wrapper, the password-cache
  // time-outs and the key's identifiers.
  struct TCurrentKey {
    TCryptoAPI20_DLL* Wrapper = nullptr;
    int32_t LastOperation = 0;
    int32_t KeyRequest = 0;
    TPubKeyIdentifiers Ids;
  };
  // The data operations check the time-outs (19) first, then the UID location (-45) and the wrapper; the
  // key management operations the UID location and the wrapper first. The order decides which error a
  // caller with several faults sees, so both stay.
  int32_t OpenCurrentKeyTimeOutsFirst(TCurrentKey& Key);
  int32_t OpenCurrentKeyLocationFirst(TCurrentKey& Key);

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
  // ---- Correspondents' and CA certificates, key folders, certificate identifiers, installation into
  // "MY" (ce_capi2_abonents.cpp, ce_capi2_cadirs.cpp, ce_capi2_install.cpp)
  int32_t IncludePublicKey(const char16_t* aFileName) override;
  int32_t IncludePublicEncodeKey(const char16_t* aFileName) override;
  int32_t UpdateCertificateCash(const char16_t* aUID) override;
  int32_t RemoveCertificate(const char16_t* UID) override;
  int32_t CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) override;
  int32_t GetUIDByCertIdent(const char16_t* CertIdent, char16_t* UID) override;
  int32_t InstallCertsInMyStore(const char16_t* aEKUoids) override;
  // The PEM text of a correspondent's certificate (for transfers): 0, 11, 20, 1 or the wrapper's code.
  int32_t GetCertificateByUID(const char16_t* UID, std::string& CertText);
  // Signatures, digests and what a signature tells (ce_capi2_sign.cpp).
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override;
  int32_t VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override;
  int32_t VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                                    char16_t* UID) override;
  int32_t AddSign(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override;
  int32_t SaveSignedDataToFile(const void* DataPtr, int32_t DataSize, const void* SignPtr, int32_t SignSize,
                               const char16_t* FileName) override;
  int32_t HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                   int32_t& aHashSize) override;
  int32_t GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                      int32_t& aPureSignLen) override;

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
  int32_t CertAndRequestTransferMatch(const char* aCertificateTransfer, const char* aRequestTransfer,
                                      eng::LongBool& aMatchResult) override;
  int32_t ConvertTransferToSignedRequest(char* aRequestTransfer) override;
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
  // ---- Correspondents' and CA certificates, installation into "MY" (kinds of Import and ExportObject)
  int32_t IncludePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludePKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeSelfPKBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCABuffer(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t IncludeCAFile(int32_t aFlags, const char16_t* aData) override;
  int32_t IncludeCAKeyBufferCashOnly(int32_t aFlags, const void* aData, int32_t aDataSize) override;
  int32_t ExportUIDByFile(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                          int32_t& aDataSize) override;
  int32_t ExportParamCheckRes(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCertificatesFromContainer(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                          int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t InstallSelfCertAndKey(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                                int32_t& aDataSize) override;
  int32_t InternalIncludePublicKey(const std::u16string& File);
  // Files the buffer in Folder under Name's name part and includes it; with no Folder or Name (or the
  // correspondents in "MY") it enters the store only.
  int32_t InternalIncludePKBuffer(const std::u16string& Folder, const void* Data, const std::u16string& Name,
                                  int32_t Size);
  int32_t InternalIncludeCAKeyBuffer(const void* Buffer, int32_t Size, const std::u16string& Name);
  // Older files of the UID in the correspondents' folder become ".old", all but KeepFile.
  void RenameOldAbonentFiles(const std::u16string& UID, const std::u16string& KeepFile);
  // 21 when the certificate's UID is the current user's: a correspondent's certificate under that UID
  // would replace the own one in the store.
  int32_t RefuseOwnUID(TCryptoAPI20_DLL* Wrapper, const TPubKeyIdentifiers& Ids, const std::u16string& UID);
  bool AbonentsInMY() const;
  // The DER form of a certificate given in any accepted form; empty on any failure.
  void ConvertCertToDer(const std::string& Cert, int32_t Size, std::string& Der);
  // Signatures: kinds 7, 10, 15, 19, 20, 42 and 52 and the routines behind verification and AddSign
  // (ce_capi2_sign.cpp).
  int32_t ExportCertUIDBySign(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                              int32_t& aDataSize) override;
  int32_t ExportSignerDeviceName(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportSignReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                   int32_t& aDataSize) override;
  int32_t ExportCertificateFromSign(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                                    int32_t& aDataSize) override;
  int32_t ExportCheckedUID(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t PureSignData(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                       int32_t& aDataSize) override;
  int32_t ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData,
                           int32_t& aDataSize) override;
  int32_t InternalVerifyData(const void* mData, int32_t mSize, bool VerifyCert, char16_t* aUID,
                             int32_t mSignSize, const void* mSignData);
  int32_t InternalAddSign(void* mData, int32_t& mSize, int32_t aBufSizeTotal, bool IncCertInSign,
                          bool bShowInfo, int32_t aInfoType);
  // Key generation (ce_capi2_keygen.cpp).
  int32_t ExportRequestForNewKey(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t RenewTumarKeyRequest(std::string& Request, std::string& TokenID);
  int32_t SignRequestData(std::vector<uint8_t>& Data, int32_t Room, bool IncludeCert, bool ShowInfo,
                          int32_t InfoType, std::string& Base64);
  int32_t ExportRG_WO_dir_support(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t OwnUID(std::u16string& UID);
  int32_t InstallNewCertificate(TCryptoAPI20_DLL& W, const TPubKeyIdentifiers& Ids, const std::string& Cert);
#endif

  // The OID of an algorithm parameter: built-in name, "name (OID)", or the provider's list of the group.
  std::u16string AlgorithmOID(TOIDGroup Group, std::u16string_view Value) const;
  // For catch blocks: stores "TCryptoAPI20Engine.<operation>: <class>: <message>" and answers 3.
  int32_t Failure(std::u16string_view Operation) noexcept;

  int32_t FLastTokenError = 0;

  // ---- Public key transfers (ce_capi2_transfer.cpp), certificate selection and reports
  // (ce_capi2_select.cpp)
 public:
#if defined(_WIN32)
  int32_t GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) override;
  int32_t ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) override;
  int32_t GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) override;
  int32_t GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) override;
  int32_t SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) override;
  int32_t IncludePublicKeyTransfer(const char* aPublicKeyTransfer) override;
  int32_t IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) override;
  int32_t GetReport(const char16_t* UID, char16_t* Report) override;
  int32_t GetReportByFile(const char16_t* aFilename, char16_t* Report) override;
  int32_t GetReportByTransfer(const char* aPublicKeyTransfer, char16_t* Report) override;

  // Signs a block of the layout the parameters choose and encodes it as a transfer's text (without its
  // zero; never longer than GetMaxPublicKeyTransferSize). PackRequest puts the signed request package
  // into the own layout.
  int32_t PreparePublicKeyTransferByBuffer(const std::u16string& UID, std::string& Transfer, bool ForceClassic,
                                           bool PackRequest, const void* Data, int32_t DataSize,
                                           const std::u16string& FileName);
  // Removes the sender's signature and reads the block (capi_transfer.h).
  int32_t GetPublicKeyBlockByTransfer(const char* Transfer, TPublicKeyBlockFields& Block);
  // Writes Data into DestDir: under FileName's name part when KeepName, else under BlockFileName's (made
  // unique with a number before the extension unless it ends in "req", which is written over). FileName
  // receives the written file's path. 0, 14 (not written) or 3.
  int32_t InternalSavePublicKeyBuffer(const std::u16string& DestDir, const void* Data, int32_t DataSize,
                                      bool KeepName, std::u16string& FileName, const std::u16string& BlockFileName);
  // The report file of the newly generated key: 0 (FileName empty without a user certificate file), 17, or
  // the code of GetCurrentUID.
  int32_t GetRemoteReportFileName(std::u16string& FileName);
  // A certificate's or request's report into Report (GetMaxReportSize characters and a zero);
  // TryUnsign removes one signed-message envelope when the bytes are neither.
  int32_t InternalGetReportByBuffer(const void* Buffer, int32_t Size, bool TryUnsign, char16_t* Report);
#endif

 protected:
#if defined(_WIN32)
  int32_t ExportOpenKey(int32_t aFlags, const void* aParamData, void* aData, int32_t& aDataSize) override;
  int32_t ExportSelfOpenKeyPresenFlag(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportCashOpenKeySupport(int32_t aFlags, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferContent(int32_t aFlags, const char* aTransfer, void* aData, int32_t& aDataSize) override;
  int32_t ExportTransferByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                 int32_t& aDataSize) override;
  int32_t ExportKeyReportByBuffer(int32_t aFlags, const void* aParamData, int32_t aParamDataSize, void* aData,
                                  int32_t& aDataSize) override;
  int32_t SelectCertificate(int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                            void* aData, int32_t& aDataSize) override;
#endif
};

}  // namespace capi
