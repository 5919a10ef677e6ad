/*
 * Zeroes bytes through a volatile pointer so each store is kept.
 */
#include "secure_memory.h"

namespace opentls {

void SecureWipe(void* data, std::size_t size) noexcept {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace opentls
