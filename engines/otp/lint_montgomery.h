// Modular exponentiation for odd moduli by Montgomery multiplication, on machine words rather than the
// 31-bit limbs of THInt: 64-bit words where the compiler has a 128-bit product, else 32-bit words.
// Private to the long-integer library (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "LIntLib.h"

namespace otp::detail {

// A magnitude as a little-endian array of 31-bit limbs (no count cell).
struct TLimbs {
  const int64_t* p;
  std::size_t n;
};

// base^exp mod mod with R = 2^(w*k), w the word size in bits and k the number of words that hold mod:
// base < mod, mod odd and > 1, r2 = R^2 mod mod, exp may be zero. result receives the value as a
// THInt limb array (count cell first, normal form).
template <class TWord>
void MontgomeryPowMod(TLimbs base, TLimbs exp, TLimbs mod, TLimbs r2, TLimbArray& result);

extern template void MontgomeryPowMod<uint32_t>(TLimbs, TLimbs, TLimbs, TLimbs, TLimbArray&);
#if defined(__SIZEOF_INT128__)
extern template void MontgomeryPowMod<uint64_t>(TLimbs, TLimbs, TLimbs, TLimbs, TLimbArray&);
using TMontWord = uint64_t;
#else
using TMontWord = uint32_t;
#endif

}  // namespace otp::detail
