// Key containers: the parts the toolkit hands out (master key, masks, key-encryption key, random state)
// and the sealing of private keys under a container. A container's parts are checked when it is read:
// the master key's last 4 bytes are a digest of the rest, the key-encryption key's last 4 a MAC of its
// first 32 under the master key. A private key is sealed under the digest of master key, masks and
// key-encryption key: its 32 bytes encrypted in the gamma mode, its 4-byte MAC beside; another
// container's seal does not open it (code 19).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ccom_abi.h"

namespace ccom {

// The container as the key operations take it.
struct PSE {
  bool Ready = false;  // read or generated
  uint8_t Seal[32] = {};
};

struct PSE_CTX {
  PSE Pse;
  std::string Path;  // empty: no path set
  TPSE_CTX_rand_callback RandCallback = nullptr;
  void* RandUserData = nullptr;
  std::vector<uint8_t> Mkey, Masks, Kek, Rand;  // empty until set, read or generated
  ~PSE_CTX();
};

}  // namespace ccom

namespace ccs {

// Seals a 32-byte private key (little-endian d) under a ready container; false when the library fails.
bool SealKey(const ccom::PSE& pse, const uint8_t* d, ccom::opaque_priv_key_t& sealed);
// Opens a sealed key: 0, or 1 (nil argument), 5 (container not ready), 19 (not this container's key).
uint32_t OpenKey(const ccom::PSE* pse, const ccom::opaque_priv_key_t* sealed, uint8_t* d);

}  // namespace ccs
