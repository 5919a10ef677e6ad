// Reader attribute identifiers of the smart-card API, with the values and names of the Windows SDK.
#pragma once

#include <cstdint>

namespace smartcard {

constexpr uint32_t SCARD_ATTR_VALUE(uint32_t attrClass, uint32_t tag) { return (attrClass << 16) | tag; }

inline constexpr uint32_t SCARD_CLASS_VENDOR_INFO = 1;
inline constexpr uint32_t SCARD_CLASS_SYSTEM = 0x7FFF;

inline constexpr uint32_t SCARD_ATTR_VENDOR_NAME = SCARD_ATTR_VALUE(SCARD_CLASS_VENDOR_INFO, 0x0100);
inline constexpr uint32_t SCARD_ATTR_VENDOR_IFD_TYPE = SCARD_ATTR_VALUE(SCARD_CLASS_VENDOR_INFO, 0x0101);
inline constexpr uint32_t SCARD_ATTR_DEVICE_FRIENDLY_NAME_A = SCARD_ATTR_VALUE(SCARD_CLASS_SYSTEM, 0x0003);
inline constexpr uint32_t SCARD_ATTR_DEVICE_SYSTEM_NAME_A = SCARD_ATTR_VALUE(SCARD_CLASS_SYSTEM, 0x0004);

}  // namespace smartcard
