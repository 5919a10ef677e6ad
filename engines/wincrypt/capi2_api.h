// The entry points of advapi32.dll and crypt32.dll that the CryptoAPI engine binds by name at run time,
// in binding order. X(Field, Symbol, Required): Field is the wrapper's pointer (the symbol's name
// without a trailing "W"), Required tells whether the wrapper is usable without it (an optional entry
// is tested for null before use).
#pragma once

#include <windows.h>
#include <wincrypt.h>

// clang-format off
#define KIT_CAPI_ADVAPI32(X) \
  X(FCryptAcquireContext, CryptAcquireContextW, true) \
  X(FCryptEnumProviders, CryptEnumProvidersW, false) \
  X(FCryptSignHash, CryptSignHashW, true) \
  X(FCryptContextAddRef, CryptContextAddRef, false) \
  X(FCryptGetProvParam, CryptGetProvParam, true) \
  X(FCryptReleaseContext, CryptReleaseContext, true) \
  X(FCryptSetProvParam, CryptSetProvParam, true) \
  X(FCryptDeriveKey, CryptDeriveKey, true) \
  X(FCryptDestroyKey, CryptDestroyKey, true) \
  X(FCryptExportKey, CryptExportKey, true) \
  X(FCryptGenKey, CryptGenKey, true) \
  X(FCryptGenRandom, CryptGenRandom, true) \
  X(FCryptGetKeyParam, CryptGetKeyParam, true) \
  X(FCryptGetUserKey, CryptGetUserKey, true) \
  X(FCryptImportKey, CryptImportKey, true) \
  X(FCryptSetKeyParam, CryptSetKeyParam, true) \
  X(FCryptDecrypt, CryptDecrypt, true) \
  X(FCryptEncrypt, CryptEncrypt, true) \
  X(FCryptCreateHash, CryptCreateHash, true) \
  X(FCryptDestroyHash, CryptDestroyHash, true) \
  X(FCryptGetHashParam, CryptGetHashParam, true) \
  X(FCryptHashData, CryptHashData, true) \
  X(FCryptSetHashParam, CryptSetHashParam, true)

// Eight crypt32.dll entries are optional: CertNameToStrW, CertGetCertificateChain,
// CryptEnumOIDInfo, CertEnumCRLsInStore, CryptHashPublicKeyInfo, CryptImportPublicKeyInfo,
// PFXIsPFXBlob and PFXImportCertStore. A caller of any of these must test its field for null.
#define KIT_CAPI_CRYPT32(X) \
  X(FCryptDecodeObject, CryptDecodeObject, true) \
  X(FCryptEncodeObject, CryptEncodeObject, true) \
  X(FCryptVerifyCertificateSignature, CryptVerifyCertificateSignature, true) \
  X(FCertFreeCertificateContext, CertFreeCertificateContext, true) \
  X(FCertEnumCertificatesInStore, CertEnumCertificatesInStore, true) \
  X(FCertSetCertificateContextProperty, CertSetCertificateContextProperty, true) \
  X(FCertGetCertificateContextProperty, CertGetCertificateContextProperty, true) \
  X(FCryptSignMessage, CryptSignMessage, true) \
  X(FCryptVerifyMessageSignature, CryptVerifyMessageSignature, true) \
  X(FCryptVerifyDetachedMessageSignature, CryptVerifyDetachedMessageSignature, true) \
  X(FCryptAcquireCertificatePrivateKey, CryptAcquireCertificatePrivateKey, true) \
  X(FCryptEncryptMessage, CryptEncryptMessage, true) \
  X(FCertAddCertificateContextToStore, CertAddCertificateContextToStore, true) \
  X(FCryptDecryptMessage, CryptDecryptMessage, true) \
  X(FCertFindCertificateInStore, CertFindCertificateInStore, true) \
  X(FCertCloseStore, CertCloseStore, true) \
  X(FCertCreateCertificateContext, CertCreateCertificateContext, true) \
  X(FCertOpenSystemStore, CertOpenSystemStoreW, true) \
  X(FCertNameToStr, CertNameToStrW, false) \
  X(FCertOpenStore, CertOpenStore, true) \
  X(FCertGetStoreProperty, CertGetStoreProperty, true) \
  X(FCryptExportPublicKeyInfo, CryptExportPublicKeyInfo, true) \
  X(FCryptExportPublicKeyInfoEx, CryptExportPublicKeyInfoEx, true) \
  X(FCryptSignAndEncodeCertificate, CryptSignAndEncodeCertificate, true) \
  X(FCertDuplicateCertificateContext, CertDuplicateCertificateContext, true) \
  X(FCertDuplicateStore, CertDuplicateStore, true) \
  X(FCertCreateCertificateChainEngine, CertCreateCertificateChainEngine, true) \
  X(FCertGetCertificateChain, CertGetCertificateChain, false) \
  X(FCertFreeCertificateChainEngine, CertFreeCertificateChainEngine, true) \
  X(FCertDeleteCertificateFromStore, CertDeleteCertificateFromStore, true) \
  X(FCertSetStoreProperty, CertSetStoreProperty, true) \
  X(FCertSaveStore, CertSaveStore, true) \
  X(FCryptGetMessageCertificates, CryptGetMessageCertificates, true) \
  X(FCertCompareCertificate, CertCompareCertificate, true) \
  X(FCertCreateCRLContext, CertCreateCRLContext, true) \
  X(FCertFindCertificateInCRL, CertFindCertificateInCRL, true) \
  X(FCertAddCRLContextToStore, CertAddCRLContextToStore, true) \
  X(FCertFreeCRLContext, CertFreeCRLContext, true) \
  X(FCertRemoveEnhancedKeyUsageIdentifier, CertRemoveEnhancedKeyUsageIdentifier, true) \
  X(FCertVerifyCRLRevocation, CertVerifyCRLRevocation, true) \
  X(FCryptHashMessage, CryptHashMessage, true) \
  X(FCryptFindOIDInfo, CryptFindOIDInfo, true) \
  X(FCertGetIntendedKeyUsage, CertGetIntendedKeyUsage, true) \
  X(FCertFreeCertificateChain, CertFreeCertificateChain, true) \
  X(FCryptRegisterOIDInfo, CryptRegisterOIDInfo, true) \
  X(FCryptEnumOIDInfo, CryptEnumOIDInfo, false) \
  X(FCertEnumCRLsInStore, CertEnumCRLsInStore, false) \
  X(FCryptMsgOpenToDecode, CryptMsgOpenToDecode, true) \
  X(FCryptMsgClose, CryptMsgClose, true) \
  X(FCryptMsgGetParam, CryptMsgGetParam, true) \
  X(FCryptMsgUpdate, CryptMsgUpdate, true) \
  X(FCryptMsgControl, CryptMsgControl, true) \
  X(FCryptHashPublicKeyInfo, CryptHashPublicKeyInfo, false) \
  X(FCryptImportPublicKeyInfo, CryptImportPublicKeyInfo, false) \
  X(FPFXIsPFXBlob, PFXIsPFXBlob, false) \
  X(FPFXImportCertStore, PFXImportCertStore, false)
// clang-format on

namespace capi {

// The bound entry points; a null field was not found.
struct TCapiEntryPoints {
// Each field takes the exact pointer type of the SDK's own declaration of Symbol.
// CryptAcquireContextW's field therefore has the wide signature, and a call with the wrong
// argument types fails to compile. Every field starts null and stays null until its symbol is
// bound.
#define KIT_CAPI_FIELD(Field, Symbol, Required) decltype(&::Symbol) Field = nullptr;
  // Both lists expand here into one field per entry, in list order, giving 79 pointers in all.
  // Adding an X entry to either list adds a field and changes both counts checked below.
  KIT_CAPI_ADVAPI32(KIT_CAPI_FIELD)
  KIT_CAPI_CRYPT32(KIT_CAPI_FIELD)
#undef KIT_CAPI_FIELD
};

// Each entry expands to "+1", so a list expanded with this macro adds up to its number of entries.
#define KIT_CAPI_COUNT(Field, Symbol, Required) +1
// Adds 1 only for an entry whose Required flag is true; an optional entry adds 0.
#define KIT_CAPI_COUNT_REQUIRED(Field, Symbol, Required) +(Required ? 1 : 0)
// Expands to 0 followed by one +1 per entry. The 23 advapi32 entries and 56 crypt32 entries give
// 79.
inline constexpr int kCapiEntryCount = 0 KIT_CAPI_ADVAPI32(KIT_CAPI_COUNT) KIT_CAPI_CRYPT32(KIT_CAPI_COUNT);
// Sums the Required flags. The 79 entries, less the 2 optional advapi32 entries
// (CryptEnumProvidersW, CryptContextAddRef) and the 8 optional crypt32 entries, give 69.
inline constexpr int kCapiRequiredCount =
    0 KIT_CAPI_ADVAPI32(KIT_CAPI_COUNT_REQUIRED) KIT_CAPI_CRYPT32(KIT_CAPI_COUNT_REQUIRED);
#undef KIT_CAPI_COUNT
#undef KIT_CAPI_COUNT_REQUIRED
// Adding or removing an entry, or switching it between required and optional, fails this check
// until both numbers are updated to match the lists.
static_assert(kCapiEntryCount == 79 && kCapiRequiredCount == 69);

}  // namespace capi
