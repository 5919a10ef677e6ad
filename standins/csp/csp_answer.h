// How a hook answers its entry: the BOOL result and the error code the entry leaves behind.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace kitcsp {

// Sets the entry's result and code (0 on success); true: the call was handled.
inline bool Answer(BOOL& result, DWORD& code, BOOL ok, DWORD error) {
  result = ok;
  code = ok ? 0 : error;
  return true;
}

// Hands out a value by the provider's size protocol: no size is an invalid parameter; the size is always
// set to the value's; without a buffer that is all; a buffer too small gets nothing (more data).
inline bool AnswerBytes(const void* value, std::size_t n, BYTE* data, DWORD* size, BOOL& result,
                        DWORD& code) {
  if (!size) return Answer(result, code, FALSE, ERROR_INVALID_PARAMETER);
  const DWORD room = *size;
  *size = static_cast<DWORD>(n);
  if (!data) return Answer(result, code, TRUE, 0);
  if (room < n) return Answer(result, code, FALSE, ERROR_MORE_DATA);
  if (n) std::memcpy(data, value, n);
  return Answer(result, code, TRUE, 0);
}

}  // namespace kitcsp
