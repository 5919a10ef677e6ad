// The five entries of the eToken vendor's PKCS#11 library (eTPKCS11.dll) that the CryptoAPI engine binds
// to read a token's serial number, with the structures they fill. As the vendor builds it: the C calling
// convention, structures packed to 1 byte, CK_ULONG of 32 bits. Texts are fixed-width and blank-padded.
#pragma once

#include <cstdint>

namespace etpkcs11 {

using CK_BYTE = uint8_t;
using CK_BBOOL = uint8_t;
using CK_ULONG = uint32_t;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_FLAGS = CK_ULONG;

inline constexpr CK_RV CKR_OK = 0;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x3;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x5;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x2;

#pragma pack(push, 1)
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

struct CK_SLOT_INFO {
  CK_BYTE slotDescription[64];
  CK_BYTE manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

struct CK_TOKEN_INFO {
  CK_BYTE label[32];
  CK_BYTE manufacturerID[32];
  CK_BYTE model[16];
  CK_BYTE serialNumber[16];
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
  CK_BYTE utcTime[16];
};
#pragma pack(pop)

static_assert(sizeof(CK_SLOT_INFO) == 104, "1-byte packing, 32-bit CK_ULONG");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "1-byte packing, 32-bit CK_ULONG");

extern "C" {
using TC_Initialize = CK_RV (*)(void* pInitArgs);
using TC_Finalize = CK_RV (*)(void* pReserved);
using TC_GetTokenInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
using TC_GetSlotList = CK_RV (*)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount);
using TC_GetSlotInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
}

}  // namespace etpkcs11
