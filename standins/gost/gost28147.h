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

// The gamma or feedback mode fed in pieces of any length: the same bytes as one Cipher28147 call over
// the pieces joined.
class TCipherStream {
 public:
  TCipherStream() = default;
  ~TCipherStream();
  TCipherStream(const TCipherStream&) = delete;
  TCipherStream& operator=(const TCipherStream&) = delete;
  // False for a key of another size than 32 bytes, an IV of another size than 8 bytes or a library
  // failure.
  bool Init(TCipherMode mode, bool encrypt, const uint8_t* key, std::size_t keySize, const uint8_t* iv,
            std::size_t ivSize, TParamSet params = TParamSet::CryptoProA);
  // In place; false after a library failure or without Init.
  bool Update(uint8_t* data, std::size_t size);

 private:
  bool NextGamma();
  void Clear();
  void* Ecb = nullptr;  // ECB handle on the current key
  uint8_t Key[32] = {};
  uint8_t Register[8] = {};  // the counter, or the feedback block
  uint8_t Gamma[8] = {};
  std::size_t Used = 8;  // bytes of Gamma used
  std::size_t Position = 0;
  TCipherMode Mode = TCipherMode::Gamma;
  bool Encrypt = true;
  const char* Sbox = nullptr;
};

// The MAC fed in pieces.
class TMacStream {
 public:
  TMacStream() = default;
  ~TMacStream();
  TMacStream(const TMacStream&) = delete;
  TMacStream& operator=(const TMacStream&) = delete;
  bool Init(const uint8_t* key, std::size_t keySize, TParamSet params = TParamSet::CryptoProA);
  bool Update(const uint8_t* data, std::size_t size);
  // The 4-byte MAC; empty on failure. The stream needs a new Init afterwards.
  TBytes Final();

 private:
  void* Handle = nullptr;
};

// Encrypts or decrypts size bytes in place; false for a key of another size than 32 bytes, an IV of
// another size than 8 bytes or a library failure.
bool Cipher28147(TCipherMode mode, bool encrypt, const TBytes& key, const TBytes& iv, uint8_t* data,
                 std::size_t size, TParamSet params = TParamSet::CryptoProA);
// The 4-byte MAC of the data with a zero IV; empty on failure.
TBytes Mac28147(const TBytes& key, const uint8_t* data, std::size_t size,
                TParamSet params = TParamSet::CryptoProA);

}  // namespace gost
