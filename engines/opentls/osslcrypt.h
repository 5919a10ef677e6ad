// Session encryption of the OpenSSL engine. The data is enciphered with a fresh 16-byte session key;
// the key and the MD5 digest of the plaintext (the 32-byte key block) are wrapped with each recipient's
// RSA key. The encrypted block, integers 32-bit little-endian:
//   N recipients, M cipher method,
//   N entries: UID as 8-bit text and a zero byte, L, L bytes of the wrapped key block,
//   the enciphered data,
//   the offset of the enciphered data from the start.
// The block ciphers encipher a frame: the plaintext length, the plaintext, 1 to 8 padding bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openssl_dll.h"
#include "osslblock.h"

namespace opentls {

inline constexpr int32_t kErrEncryptSize = -7;
inline constexpr int32_t kErrNoRecipient = -34;
inline constexpr int32_t kErrCipherMethod = -35;
inline constexpr int32_t kErrKeyLength = -38;
inline constexpr int32_t kErrIntegrity = -39;

inline constexpr std::size_t kSessionKeySize = 16;
inline constexpr std::size_t kKeyBlockSize = 32;
// What one recipient entry may take at most: a 50-character UID, its zero, L, and a wrapped key of at
// most 1024 bytes (an 8192-bit modulus).
inline constexpr std::size_t kMaxEntrySize = 1079;
inline constexpr std::size_t kMaxWrappedKeySize = 1024;

// Bytes the encryption adds for n recipients: max(n, 1) x 1079 + 24; -1 when that does not fit in 32
// bits.
int32_t EncodeAddition(std::size_t recipients);

// Cipher method number of an "Encrypt Method" text (case ignored): 1 RC4, 2 RC2_ECB, 3 RC2_CBC,
// 4 RC5_ECB, 5 RC5_CBC; 0 for any other text.
int CipherMethodNumber(std::u16string_view method);

// Encrypts size bytes at data in place for the recipients (8-bit UIDs); the caller's buffer holds
// size + EncodeAddition(recipients) bytes. The size becomes the block's.
int32_t EncryptDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, uint8_t* data, int32_t& size,
                        const std::vector<std::string>& recipients, int method, bool check);

// Decrypts a block in place with the own key; the size becomes the plaintext's.
int32_t DecryptDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, uint8_t* data, int32_t& size,
                        int32_t loadTimeOut, int32_t requestTimeOut);

}  // namespace opentls
