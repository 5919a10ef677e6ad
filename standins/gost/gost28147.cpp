/*
 * Implements the GOST 28147-89 gamma and cipher feedback modes and the 32-bit MAC on top of
 * libgcrypt's GOST28147 cipher, used block by block in ECB mode, and its GOST28147_IMIT MAC.
 * TCipherStream holds a key, an 8-byte register and an 8-byte keystream block. Init loads them and
 * opens an ECB handle. Update XORs data with keystream bytes and calls NextGamma whenever the
 * block is used up. NextGamma meshes the key every 1024 bytes and then encrypts the register.
 * TMacStream wraps a MAC handle that Init opens, Update feeds, and Final reads and closes.
 * Cipher28147 and Mac28147 do the same work in one call.
 */
#include "gost28147.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

namespace gost {

void InitLibraryForCiphers();

namespace {

// CryptoProA selects the first S-box OID, and every other parameter set selects the second.
const char* SboxOid(TParamSet params) {
  return params == TParamSet::CryptoProA ? "1.2.643.2.2.31.1" : "1.2.643.7.1.2.5.1.1";
}
// Number of stream bytes after which NextGamma meshes the key again.
constexpr std::size_t kMeshInterval = 1024;

// The constant of CryptoPro key meshing.
constexpr uint8_t kMeshConstant[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                       0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                       0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

// An ECB handle on the parameter set; null when the library refuses.
struct TEcb {
  gcry_cipher_hd_t H = nullptr;
  // Opens the handle, sets the S-box, then sets the key; any failure leaves H null, so callers
  // must test H before Encrypt or Decrypt.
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
    // The scope closes the old-key handle before a handle on the new key is opened.
    TEcb old(key, sbox);
    if (!old.H || !old.Decrypt(next, 32)) return false;
  }
  std::memcpy(key, next, 32);
  // Zeroes the stack copy once the new key sits in key, so no copy of it stays behind.
  std::fill(next, next + 32, 0);
  TEcb fresh(key, sbox);
  // On false the key has already changed; Update answers that by clearing the whole stream.
  return fresh.H && fresh.Encrypt(iv, 8);
}

// The top byte is widened before shifting by 24 so that bit 31 is set in a uint32_t and not in a
// signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TCipherStream::~TCipherStream() { Clear(); }

// Used by Init, the destructor and Update after a failure; it leaves Ecb null so later Update
// calls return false. The volatile pointer keeps the key zeroing from being dropped as a dead
// store.
void TCipherStream::Clear() {
  gcry_cipher_close(static_cast<gcry_cipher_hd_t>(Ecb));
  Ecb = nullptr;
  volatile uint8_t* k = Key;
  for (std::size_t i = 0; i < sizeof(Key); ++i) k[i] = 0;
  std::fill(Gamma, Gamma + 8, 0);
}

namespace {

gcry_cipher_hd_t OpenEcb(const uint8_t* key, const char* sbox) {
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0) != 0) return nullptr;
  if (gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0) != 0 ||
      gcry_cipher_setkey(h, key, 32) != 0) {
    gcry_cipher_close(h);
    return nullptr;
  }
  return h;
}

}  // namespace

bool TCipherStream::Init(TCipherMode mode, bool encrypt, const uint8_t* key, std::size_t keySize,
                         const uint8_t* iv, std::size_t ivSize, TParamSet params) {
  Clear();
  // Nothing is kept on bad sizes, because Clear has already run.
  if (!key || keySize != 32 || !iv || ivSize != 8) return false;
  InitLibraryForCiphers();
  Mode = mode;
  Encrypt = encrypt;
  Sbox = SboxOid(params);
  std::memcpy(Key, key, 32);
  std::memcpy(Register, iv, 8);
  // Used = 8 marks the keystream block as spent, so the first byte calls NextGamma; Position 0
  // keeps that first call from meshing.
  Used = 8;
  Position = 0;
  Ecb = OpenEcb(Key, Sbox);
  if (!Ecb) return false;
  // The counter starts as the IV encrypted once.
  if (mode == TCipherMode::Gamma &&
      gcry_cipher_encrypt(static_cast<gcry_cipher_hd_t>(Ecb), Register, 8, nullptr, 0) != 0) {
    Clear();
    return false;
  }
  return true;
}

bool TCipherStream::NextGamma() {
  // This runs only when Used reaches 8, so Position is a multiple of 8 here, and meshing happens
  // before the blocks that start at bytes 1024, 2048 and so on. The handle is reopened because
  // Mesh replaced Key.
  if (Position && Position % kMeshInterval == 0) {
    if (!Mesh(Key, Register, Sbox)) return false;
    gcry_cipher_close(static_cast<gcry_cipher_hd_t>(Ecb));
    Ecb = OpenEcb(Key, Sbox);
    if (!Ecb) return false;
  }
  if (Mode == TCipherMode::Gamma) {
    // N1 += 0x01010101, N2 += 0x01010104 (mod 2^32 - 1).
    uint32_t n1 = Le32(Register), n2 = Le32(Register + 4);
    // N1 wraps modulo 2^32 through unsigned overflow.
    n1 += 0x01010101u;
    uint64_t sum = uint64_t(n2) + 0x01010104u;
    // Worked example: n2 = 0xFFFFFFF0 gives sum 0x1010100F4, and subtracting 0xFFFFFFFF leaves
    // 0x010100F5. n2 = 0xFEFEFEFB gives sum 0xFFFFFFFF, which becomes 0.
    n2 = static_cast<uint32_t>(sum >= 0xFFFFFFFFull ? sum - 0xFFFFFFFFull : sum);
    PutLe32(Register, n1);
    PutLe32(Register + 4, n2);
  }
  // Gamma: the encrypted counter; feedback: the encrypted previous ciphertext block (the IV first).
  std::memcpy(Gamma, Register, 8);
  return gcry_cipher_encrypt(static_cast<gcry_cipher_hd_t>(Ecb), Gamma, 8, nullptr, 0) == 0;
}

bool TCipherStream::Update(uint8_t* data, std::size_t size) {
  // Null data is accepted only together with size 0.
  if (!Ecb || (!data && size)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (Used == 8) {
      if (!NextGamma()) {
        // After a failure the stream is cleared, so every later Update also fails.
        Clear();
        return false;
      }
      Used = 0;
    }
    const uint8_t in = data[i];
    data[i] ^= Gamma[Used];
    // In feedback mode the register collects ciphertext: the output byte when encrypting, the
    // input byte when decrypting. When Used reaches 8 it therefore holds the previous ciphertext
    // block. Gamma is a separate copy, so overwriting Register does not disturb the current
    // keystream.
    if (Mode == TCipherMode::Feedback) Register[Used] = Encrypt ? data[i] : in;
    ++Used;
    ++Position;
  }
  return true;
}

bool Cipher28147(TCipherMode mode, bool encrypt, const TBytes& key, const TBytes& iv, uint8_t* data,
                 std::size_t size, TParamSet params) {
  if (!data && size) return false;
  TCipherStream stream;
  // The local stream's destructor clears the key copy on every path.
  return stream.Init(mode, encrypt, key.data(), key.size(), iv.data(), iv.size(), params) &&
         stream.Update(data, size);
}

TMacStream::~TMacStream() { gcry_mac_close(static_cast<gcry_mac_hd_t>(Handle)); }

bool TMacStream::Init(const uint8_t* key, std::size_t keySize, TParamSet params) {
  // A new Init first drops any earlier handle, so a failed Init leaves the stream unusable rather
  // than still running on the old key.
  gcry_mac_close(static_cast<gcry_mac_hd_t>(Handle));
  Handle = nullptr;
  if (!key || keySize != 32) return false;
  InitLibraryForCiphers();
  gcry_mac_hd_t h = nullptr;
  if (gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr) != 0) return false;
  if (gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>(SboxOid(params)), 0) != 0 ||
      gcry_mac_setkey(h, key, keySize) != 0) {
    gcry_mac_close(h);
    return false;
  }
  Handle = h;
  return true;
}

bool TMacStream::Update(const uint8_t* data, std::size_t size) {
  if (!Handle || (!data && size)) return false;
  // Size 0 skips the library call and succeeds.
  return size == 0 || gcry_mac_write(static_cast<gcry_mac_hd_t>(Handle), data, size) == 0;
}

TBytes TMacStream::Final() {
  if (!Handle) return {};
  TBytes mac(4);
  std::size_t length = mac.size();
  // length goes in as the 4-byte capacity and comes back as the number of bytes written, which the
  // resize applies.
  const bool ok = gcry_mac_read(static_cast<gcry_mac_hd_t>(Handle), mac.data(), &length) == 0;
  // The handle is closed whether or not the read succeeded, so Update and Final fail until the
  // next Init.
  gcry_mac_close(static_cast<gcry_mac_hd_t>(Handle));
  Handle = nullptr;
  if (!ok) return {};
  mac.resize(length);
  return mac;
}

TBytes Mac28147(const TBytes& key, const uint8_t* data, std::size_t size, TParamSet params) {
  if (key.size() != 32 || (!data && size)) return {};
  InitLibraryForCiphers();
  gcry_mac_hd_t h = nullptr;
  if (gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr) != 0) return {};
  TBytes mac(4);
  std::size_t length = mac.size();
  // The chain stops at the first failing call, and the handle is closed on both outcomes.
  const bool ok = gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>(SboxOid(params)), 0) == 0 &&
                  gcry_mac_setkey(h, key.data(), key.size()) == 0 && gcry_mac_write(h, data, size) == 0 &&
                  gcry_mac_read(h, mac.data(), &length) == 0;
  gcry_mac_close(h);
  if (!ok) return {};
  mac.resize(length);
  return mac;
}

}  // namespace gost
