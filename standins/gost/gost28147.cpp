#include "gost28147.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

namespace gost {

void InitLibraryForCiphers();

namespace {

const char* SboxOid(TParamSet params) {
  return params == TParamSet::CryptoProA ? "1.2.643.2.2.31.1" : "1.2.643.7.1.2.5.1.1";
}
constexpr std::size_t kMeshInterval = 1024;

// The constant of CryptoPro key meshing.
constexpr uint8_t kMeshConstant[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                       0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                       0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

// An ECB handle on the parameter set; null when the library refuses.
struct TEcb {
  gcry_cipher_hd_t H = nullptr;
  TEcb(const uint8_t* key, const char* sbox) {
    if (gcry_cipher_open(&H, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0) != 0) {
      H = nullptr;
      return;
    }
    if (gcry_cipher_ctl(H, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0) != 0 ||
        gcry_cipher_setkey(H, key, 32) != 0) {
      gcry_cipher_close(H);
      H = nullptr;
    }
  }
  ~TEcb() { gcry_cipher_close(H); }
  bool Encrypt(uint8_t* block, std::size_t size) {
    return gcry_cipher_encrypt(H, block, size, nullptr, 0) == 0;
  }
  bool Decrypt(uint8_t* block, std::size_t size) {
    return gcry_cipher_decrypt(H, block, size, nullptr, 0) == 0;
  }
};

// CryptoPro key meshing: the new key is the old one's decryption of the constant; the IV (the current
// feedback or counter block) is encrypted with the new key.
bool Mesh(uint8_t* key, uint8_t* iv, const char* sbox) {
  uint8_t next[32];
  std::memcpy(next, kMeshConstant, 32);
  {
    TEcb old(key, sbox);
    if (!old.H || !old.Decrypt(next, 32)) return false;
  }
  std::memcpy(key, next, 32);
  std::fill(next, next + 32, 0);
  TEcb fresh(key, sbox);
  return fresh.H && fresh.Encrypt(iv, 8);
}

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool Cipher28147(TCipherMode mode, bool encrypt, const TBytes& key, const TBytes& iv, uint8_t* data,
                 std::size_t size, TParamSet params) {
  const char* sbox = SboxOid(params);
  if (key.size() != 32 || iv.size() != 8 || (!data && size)) return false;
  InitLibraryForCiphers();
  uint8_t k[32], block[8];
  std::memcpy(k, key.data(), 32);
  std::memcpy(block, iv.data(), 8);
  bool ok = true;
  if (mode == TCipherMode::Gamma) {
    // The counter: the IV encrypted once, then N1 += 0x01010101, N2 += 0x01010104 (mod 2^32 - 1).
    uint8_t counter[8];
    std::memcpy(counter, block, 8);
    {
      TEcb ecb(k, sbox);
      ok = ecb.H && ecb.Encrypt(counter, 8);
    }
    for (std::size_t pos = 0; ok && pos < size; pos += 8) {
      if (pos && pos % kMeshInterval == 0) ok = Mesh(k, counter, sbox);
      if (!ok) break;
      uint32_t n1 = Le32(counter), n2 = Le32(counter + 4);
      n1 += 0x01010101u;
      uint64_t sum = uint64_t(n2) + 0x01010104u;
      n2 = static_cast<uint32_t>(sum >= 0xFFFFFFFFull ? sum - 0xFFFFFFFFull : sum);
      PutLe32(counter, n1);
      PutLe32(counter + 4, n2);
      uint8_t gamma[8];
      std::memcpy(gamma, counter, 8);
      TEcb ecb(k, sbox);
      ok = ecb.H && ecb.Encrypt(gamma, 8);
      for (std::size_t i = 0; ok && i < 8 && pos + i < size; ++i) data[pos + i] ^= gamma[i];
    }
  } else {
    // Feedback: the gamma is the encryption of the previous ciphertext block (the IV first).
    for (std::size_t pos = 0; ok && pos < size; pos += 8) {
      if (pos && pos % kMeshInterval == 0) ok = Mesh(k, block, sbox);
      if (!ok) break;
      uint8_t gamma[8];
      std::memcpy(gamma, block, 8);
      TEcb ecb(k, sbox);
      ok = ecb.H && ecb.Encrypt(gamma, 8);
      const std::size_t n = std::min<std::size_t>(8, size - pos);
      for (std::size_t i = 0; ok && i < n; ++i) {
        const uint8_t in = data[pos + i];
        data[pos + i] ^= gamma[i];
        block[i] = encrypt ? data[pos + i] : in;
      }
    }
  }
  std::fill(k, k + 32, 0);
  return ok;
}

TBytes Mac28147(const TBytes& key, const uint8_t* data, std::size_t size, TParamSet params) {
  if (key.size() != 32 || (!data && size)) return {};
  InitLibraryForCiphers();
  gcry_mac_hd_t h = nullptr;
  if (gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr) != 0) return {};
  TBytes mac(4);
  std::size_t length = mac.size();
  const bool ok = gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>(SboxOid(params)), 0) == 0 &&
                  gcry_mac_setkey(h, key.data(), key.size()) == 0 && gcry_mac_write(h, data, size) == 0 &&
                  gcry_mac_read(h, mac.data(), &length) == 0;
  gcry_mac_close(h);
  if (!ok) return {};
  mac.resize(length);
  return mac;
}

}  // namespace gost
