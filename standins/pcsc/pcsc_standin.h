// The scripted smart-card service behind both export layers of the PC/SC stand-in (Windows' names and
// types, pcsc-lite's names and types). Handles are pointer-sized, codes are the 32-bit PC/SC codes.
#pragma once

#include <cstdint>
#include <string>

namespace pcscstandin {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidHandle = 0x80100003;
inline constexpr uint32_t kInvalidParameter = 0x80100004;
inline constexpr uint32_t kInsufficientBuffer = 0x80100008;
inline constexpr uint32_t kUnknownReader = 0x80100009;
inline constexpr uint32_t kNoSmartcard = 0x8010000C;
inline constexpr uint32_t kProtocolMismatch = 0x8010000F;
inline constexpr uint32_t kNoMemory = 0x80100006;
inline constexpr uint32_t kUnsupportedFeature = 0x8010001F;
inline constexpr uint32_t kNoReadersAvailable = 0x8010002E;

inline constexpr uint32_t kProtocolT0 = 1;
inline constexpr uint32_t kProtocolT1 = 2;

uint32_t EstablishContext(uint32_t scope, uintptr_t* context);
uint32_t ReleaseContext(uintptr_t context);
uint32_t IsValidContext(uintptr_t context);
// The reader names as a multi-string: each name zero-terminated, then one more zero.
uint32_t ListReaders(uintptr_t context, std::string& readers);
uint32_t Connect(uintptr_t context, const char* reader, uint32_t shareMode, uint32_t protocols,
                 uintptr_t* card, uint32_t* activeProtocol);
uint32_t Disconnect(uintptr_t card, uint32_t disposition);
// protocol: the protocol of the send record, 0 when the caller gave none.
uint32_t Transmit(uintptr_t card, uint32_t protocol, const uint8_t* command, uint32_t commandLength,
                  std::string& response);
// The attribute's bytes (text attributes with their terminating zero).
uint32_t GetAttrib(uintptr_t card, uint32_t attribute, std::string& value);

void* AllocateMemory(std::size_t size);
uint32_t FreeMemory(uintptr_t context, const void* memory);

// Copies a variable-length answer by the PC/SC rules: a null buffer asks for the length, the
// auto-allocate length makes the service allocate (freed with FreeMemory), a short buffer is refused.
template <class Length, class Byte>
uint32_t ReturnBytes(const std::string& data, Byte* buffer, Length* length) {
  if (!length) return kInvalidParameter;
  const auto size = static_cast<Length>(data.size());
  if (!buffer) {
    *length = size;
    return kSuccess;
  }
  if (*length == static_cast<Length>(-1)) {
    Byte* copy = static_cast<Byte*>(AllocateMemory(data.size()));
    if (!copy) return kNoMemory;
    data.copy(reinterpret_cast<char*>(copy), data.size());
    *reinterpret_cast<Byte**>(buffer) = copy;
    *length = size;
    return kSuccess;
  }
  if (*length < size) {
    *length = size;
    return kInsufficientBuffer;
  }
  data.copy(reinterpret_cast<char*>(buffer), data.size());
  *length = size;
  return kSuccess;
}

}  // namespace pcscstandin
