// GOST 28147-89 as the outside GOST libraries use it: the CryptoPro A parameter set
// (1.2.643.2.2.31.1) or the TC 26 Z set (1.2.643.7.1.2.5.1.1), 256-bit keys, 64-bit initialisation vectors,
// CryptoPro key meshing every 1024 bytes in the gamma and feedback modes, and the 32-bit MAC (imitovstavka).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost.h"

namespace gost {

enum class TCipherMode {
  Gamma,     // counter mode of the standard ("gammirovanie")
  Feedback,  // cipher feedback ("gammirovanie s obratnoy svyaz'yu")
};

enum class TParamSet {
  CryptoProA,
  Tc26Z,
};

// Encrypts or decrypts size bytes in place; false for a key of another size than 32 bytes, an IV of
// another size than 8 bytes or a library failure.
bool Cipher28147(TCipherMode mode, bool encrypt, const TBytes& key, const TBytes& iv, uint8_t* data,
                 std::size_t size, TParamSet params = TParamSet::CryptoProA);
// The 4-byte MAC of the data with a zero IV; empty on failure.
TBytes Mac28147(const TBytes& key, const uint8_t* data, std::size_t size,
                TParamSet params = TParamSet::CryptoProA);

}  // namespace gost
