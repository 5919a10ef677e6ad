// The binary interface of the token makers' PKCS#11 libraries as the token engine binds them: the
// records, numbers and the 30 entry points (25 standard ones and the makers' extensions). The engine's
// binding, the token stand-in and the SoftHSM2 shim compile against this one text.
//
// Every entry point uses the C calling convention. On Windows the libraries are built with CK_ULONG of
// 32 bits and byte-packed records (CK_TOKEN_INFO is 160 bytes, CK_MECHANISM_INFO 12 bytes in the 32-bit
// build); natively the platform's own ABI applies (CK_ULONG is unsigned long, records naturally
// aligned), which is what the Linux libraries and SoftHSM2 speak.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Every entry point type below uses this convention. The byte packing opened next covers the
// records up to the matching pop, and applies only on Windows.
#define P11_CALL __cdecl
#pragma pack(push, 1)
#else
#define P11_CALL
#endif

namespace p11 {

#if defined(_WIN32)
using CK_ULONG = uint32_t;
using CK_LONG = int32_t;
#else
using CK_ULONG = unsigned long;
using CK_LONG = long;
#endif
using CK_BYTE = uint8_t;
using CK_CHAR = uint8_t;
using CK_UTF8CHAR = uint8_t;
using CK_BBOOL = uint8_t;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_STATE = CK_ULONG;
using CK_NOTIFY = CK_RV(P11_CALL*)(CK_SESSION_HANDLE, CK_ULONG, void*);

// CK_BBOOL is a byte, so these are byte values, not bool.
inline constexpr CK_BBOOL CK_TRUE = 1;
inline constexpr CK_BBOOL CK_FALSE = 0;
// All bits set at CK_ULONG's width: 0xFFFFFFFF on Windows, the full unsigned long natively.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~CK_ULONG(0);

// Two bytes in every build, so it never needs padding under byte packing.
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

// Packed on Windows: 2 + 32 + 4 + 32 + 2 = 72 bytes. Where unsigned long is 8 bytes and naturally
// aligned, flags moves from offset 34 to 40 and the record grows to 88.
struct CK_INFO {
  CK_VERSION cryptokiVersion;
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
};

// Packed: 64 + 32 + 4 + 2 + 2 = 104 bytes, as checked below.
struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

// Packed: the four fixed-width byte arrays take 96 bytes, flags and the ten counters 11 × 4 = 44,
// the two versions 4, and utcTime 16, for 160 in all. Where unsigned long is 8 bytes, the same
// fields come to 208 with alignment.
struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_CHAR utcTime[16];
};

// Four CK_ULONG values: 16 bytes on Windows.
struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
};

// Under byte packing, pValue follows type with no gap even where pointers take 8 bytes. ulValueLen
// is the byte length of what pValue points to.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  void* pValue;
  CK_ULONG ulValueLen;
};

// Same shape as CK_ATTRIBUTE: a number, a pointer and a byte length.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};

// 12 bytes on Windows and 24 where unsigned long is 8 bytes. This is why ExportTokenMechanismInfo
// narrows each value to 32 bits.
struct CK_MECHANISM_INFO {
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
};

#if defined(_WIN32)
#pragma pack(pop)
// Checked only on Windows. None of these records holds a pointer, so their sizes do not depend on
// pointer width.
static_assert(sizeof(CK_TOKEN_INFO) == 160, "byte-packed token information, 32-bit CK_ULONG");
static_assert(sizeof(CK_MECHANISM_INFO) == 12, "three 32-bit numbers");
static_assert(sizeof(CK_SLOT_INFO) == 104, "byte-packed slot information");
#endif

// ---------------------------------------------------------------------------------------------------
// Results

inline constexpr CK_RV CKR_OK = 0x000;
// Each code is a CK_RV at CK_ULONG width. A code not listed here still arrives as a plain number.
inline constexpr CK_RV CKR_HOST_MEMORY = 0x002;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x003;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x005;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x006;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x007;
inline constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x011;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x012;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x013;
inline constexpr CK_RV CKR_DATA_INVALID = 0x020;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x021;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x030;
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x032;
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x054;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x060;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x063;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x070;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x071;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x082;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x090;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x091;
inline constexpr CK_RV CKR_PIN_INCORRECT = 0x0A0;
inline constexpr CK_RV CKR_PIN_LOCKED = 0x0A4;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0x0B3;
inline constexpr CK_RV CKR_SIGNATURE_INVALID = 0x0C0;
inline constexpr CK_RV CKR_SIGNATURE_LEN_RANGE = 0x0C1;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0x0D0;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0x0D1;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0x0E0;
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103;
// The code a library returns when a caller's output buffer is too short.
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// ---------------------------------------------------------------------------------------------------
// Flags, classes, attributes and mechanisms the kit uses

inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;
// Flag values repeat across fields: 0x1 is both CKF_TOKEN_PRESENT and CKF_RNG, and 0x4 is both
// CKF_HW_SLOT and CKF_LOGIN_REQUIRED. Each flag means something only against its own field: slot,
// token, session or mechanism flags.
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x2;
inline constexpr CK_FLAGS CKF_HW_SLOT = 0x4;
// Token flags, from here to CKF_USER_PIN_LOCKED, read from CK_TOKEN_INFO.flags.
inline constexpr CK_FLAGS CKF_RNG = 0x1;
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x8;
inline constexpr CK_FLAGS CKF_CLOCK_ON_TOKEN = 0x40;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;
// Session flags, as passed to C_OpenSession.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x2;
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
// Mechanism flags, read from CK_MECHANISM_INFO.flags. CKF_GENERATE_KEY_PAIR shares 0x10000 with
// CKF_USER_PIN_COUNT_LOW.
inline constexpr CK_FLAGS CKF_HW = 0x1;
inline constexpr CK_FLAGS CKF_DIGEST = 0x400;
inline constexpr CK_FLAGS CKF_SIGN = 0x800;
inline constexpr CK_FLAGS CKF_VERIFY = 0x2000;
inline constexpr CK_FLAGS CKF_GENERATE_KEY_PAIR = 0x10000;

// User types for C_Login.
inline constexpr CK_USER_TYPE CKU_SO = 0;
inline constexpr CK_USER_TYPE CKU_USER = 1;

// The values of CK_SESSION_INFO.state.
inline constexpr CK_STATE CKS_RO_PUBLIC_SESSION = 0;
inline constexpr CK_STATE CKS_RO_USER_FUNCTIONS = 1;
inline constexpr CK_STATE CKS_RW_PUBLIC_SESSION = 2;
inline constexpr CK_STATE CKS_RW_USER_FUNCTIONS = 3;

// CKO_DATA, CKC_X_509 and CKK_RSA are all 0, so a zeroed field reads as them.
inline constexpr CK_OBJECT_CLASS CKO_DATA = 0;
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;
inline constexpr CK_KEY_TYPE CKK_RSA = 0;
inline constexpr CK_KEY_TYPE CKK_GOSTR3410 = 0x30;
// The makers' key type of GOST R 34.10-2012 512-bit keys.
inline constexpr CK_KEY_TYPE CKK_GOSTR3410_512 = 0xD4321003;

// Attribute types for CK_ATTRIBUTE.type, used in templates and value reads.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x001;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x002;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ISSUER = 0x081;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SERIAL_NUMBER = 0x082;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x108;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VERIFY = 0x10A;
inline constexpr CK_ATTRIBUTE_TYPE CKA_DERIVE = 0x10C;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXTRACTABLE = 0x162;
inline constexpr CK_ATTRIBUTE_TYPE CKA_GOSTR3410_PARAMS = 0x250;
inline constexpr CK_ATTRIBUTE_TYPE CKA_GOSTR3411_PARAMS = 0x251;

// Zero, so a mechanism variable set to 0 names this mechanism until it is assigned.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS_KEY_PAIR_GEN = 0x0000;
inline constexpr CK_MECHANISM_TYPE CKM_SHA_1 = 0x0220;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_KEY_PAIR_GEN = 0x1200;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410 = 0x1201;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411 = 0x1210;
// The makers' numbers for GOST R 34.10-2012 (512 bits) and GOST R 34.11-2012.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512_KEY_PAIR_GEN = 0xD4321005;
// Like the key type above, these exceed 0x7FFFFFFF and do not fit a positive int32_t. Passed
// through an int32_t they arrive negative and must be widened via uint32_t.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_512 = 0xD4321013;

// ---------------------------------------------------------------------------------------------------
// Entry points: 25 standard ones (PKCS#11 v2 signatures) and the makers' extensions.

using TC_Initialize = CK_RV(P11_CALL*)(void* pInitArgs);
using TC_Finalize = CK_RV(P11_CALL*)(void* pReserved);
using TC_GetInfo = CK_RV(P11_CALL*)(CK_INFO* pInfo);
using TC_GetSlotList = CK_RV(P11_CALL*)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
using TC_GetSlotInfo = CK_RV(P11_CALL*)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
using TC_GetTokenInfo = CK_RV(P11_CALL*)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
using TC_OpenSession = CK_RV(P11_CALL*)(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication,
                                        CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession);
using TC_CloseSession = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession);
using TC_GetSessionInfo = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo);
using TC_Login = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                                  CK_ULONG ulPinLen);
using TC_Logout = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession);
using TC_GenerateKeyPair = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                            CK_ATTRIBUTE* pPublicKeyTemplate,
                                            CK_ULONG ulPublicKeyAttributeCount,
                                            CK_ATTRIBUTE* pPrivateKeyTemplate,
                                            CK_ULONG ulPrivateKeyAttributeCount,
                                            CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey);
using TC_FindObjectsInit = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                            CK_ULONG ulCount);
using TC_FindObjects = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                        CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
using TC_FindObjectsFinal = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession);
using TC_CreateObject = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                         CK_ULONG ulCount, CK_OBJECT_HANDLE* phObject);
using TC_DestroyObject = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
using TC_GetAttributeValue = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                              CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
using TC_GetMechanismInfo = CK_RV(P11_CALL*)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                             CK_MECHANISM_INFO* pInfo);
using TC_DigestInit = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism);
using TC_Digest = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                   CK_BYTE* pDigest, CK_ULONG* pulDigestLen);
using TC_SignInit = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                     CK_OBJECT_HANDLE hKey);
using TC_Sign = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                 CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);
using TC_VerifyInit = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                       CK_OBJECT_HANDLE hKey);
using TC_Verify = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                   CK_BYTE* pSignature, CK_ULONG ulSignatureLen);

// Certificate request from a subject given as (OID, value) pairs of 8-bit strings and extensions as
// (name, value) pairs; the request is returned in a buffer of the library, freed with the FreeBuffer
// extension.
using TC_EX_CreateCSR = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                         CK_ULONG dnLength, CK_BYTE** pCsr, CK_ULONG* pulCsrLength,
                                         CK_OBJECT_HANDLE hPrivateKey, char** attributes,
                                         CK_ULONG attributesLength, char** extensions,
                                         CK_ULONG extensionsLength);
using TC_EX_FreeBuffer = CK_RV(P11_CALL*)(CK_BYTE* pBuffer);
// Detached PKCS#7 signature with the certificate object.
using TC_EX_PKCS7Sign = CK_RV(P11_CALL*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                         CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope,
                                         CK_ULONG* pEnvelopeLength, CK_OBJECT_HANDLE hPrivKey,
                                         CK_OBJECT_HANDLE* phCertificates, CK_ULONG ulCertificatesLength,
                                         CK_ULONG flags);
using TC_pkcs7Verify = CK_RV(P11_CALL*)(CK_BYTE* pEnvelope, CK_ULONG ulEnvelopeLength, CK_BYTE* pData,
                                        CK_ULONG ulDataLength);
using TC_useHardwareHash = CK_RV(P11_CALL*)(CK_BBOOL flag);

// The standard entry points in the order they are bound.
#define P11_STANDARD_FUNCTIONS(X) \
  X(C_Initialize)                 \
  X(C_Finalize)                   \
  X(C_GetInfo)                    \
  X(C_GetSlotList)                \
  X(C_GetSlotInfo)                \
  X(C_GetTokenInfo)               \
  X(C_OpenSession)                \
  X(C_CloseSession)               \
  X(C_GetSessionInfo)             \
  X(C_Login)                      \
  X(C_Logout)                     \
  X(C_GenerateKeyPair)            \
  X(C_FindObjectsInit)            \
  X(C_FindObjects)                \
  X(C_FindObjectsFinal)           \
  X(C_CreateObject)               \
  X(C_DestroyObject)              \
  X(C_GetAttributeValue)          \
  X(C_GetMechanismInfo)           \
  X(C_DigestInit)                 \
  X(C_Digest)                     \
  X(C_SignInit)                   \
  X(C_Sign)                       \
  X(C_VerifyInit)                 \
  X(C_Verify)

// Library file names as the engine requests them (the native build maps them to the Linux names).
inline constexpr char16_t kRutokenLibrary[] = u"rtPKCS11ECP.dll";
// Each name is a zero-terminated UTF-16 array, so its size in bytes is (characters + 1) × 2.
inline constexpr char16_t kJaCartaLibrary[] = u"jcPKCS11y.dll";
inline constexpr char16_t kJaCarta2Library[] = u"jcPKCS11-2.dll";

}  // namespace p11
