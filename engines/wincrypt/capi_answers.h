// The size protocol of the engine's text answers: a null aData asks for the room, a smaller room gets
// the room back with the caller's "too small" code, else the text is copied with its zero.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "capi_codes.h"

namespace capi {

// A UTF-16 text with its zero: room 2 × (L + 1). aData nil or too small: the room and 0 or TooSmall.
// After a copy aDataSize is 2 × L, or the room when CountZero.
inline int32_t PutWideText(const std::u16string& Text, bool CountZero, int32_t TooSmall, void* aData,
                           int32_t& aDataSize) {
  const int64_t room = 2 * (static_cast<int64_t>(Text.size()) + 1);
  if (room > INT32_MAX) return kCapiTooSmall;
  if (!aData) {
    aDataSize = static_cast<int32_t>(room);
    return kCapiOk;
  }
  if (aDataSize < room) {
    aDataSize = static_cast<int32_t>(room);
    return TooSmall;
  }
  std::memcpy(aData, Text.c_str(), static_cast<std::size_t>(room));
  aDataSize = static_cast<int32_t>(CountZero ? room : room - 2);
  return kCapiOk;
}

// An 8-bit text with its zero: room L + 1; aDataSize after a copy is L.
inline int32_t PutNarrowText(const std::string& Text, int32_t TooSmall, void* aData, int32_t& aDataSize) {
  const int64_t room = static_cast<int64_t>(Text.size()) + 1;
  if (room > INT32_MAX) return kCapiTooSmall;
  if (!aData) {
    aDataSize = static_cast<int32_t>(room);
    return kCapiOk;
  }
  if (aDataSize < room) {
    aDataSize = static_cast<int32_t>(room);
    return TooSmall;
  }
  std::memcpy(aData, Text.c_str(), static_cast<std::size_t>(room));
  aDataSize = static_cast<int32_t>(room - 1);
  return kCapiOk;
}

}  // namespace capi
