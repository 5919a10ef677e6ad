// The formats read from outside, with no toolkit involved: public-key files, the signature block's
// header and the encrypted block's layout. Every length is checked in 64-bit arithmetic before it is
// used, so no field of a damaged or hostile file leads a read past its buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comcrypt {

// Largest public-key file the engine handles.
inline constexpr int32_t kMaxKeyFileSize = 1177;
inline constexpr int32_t kMaxUIDLength = 254;
inline constexpr int32_t kMaxSubjectLength = 768;

struct TCCom3x_CashNode {
  std::string Filename;  // a disk path, or an object path relative to a token's root
  std::string UID;
  std::string Subject;
  int32_t GostType = 0;
  int32_t PKeysSize = 0;
  uint8_t PKeysBody[68] = {};
  int32_t SignSize = 0;
  uint8_t Signature[64] = {};
  bool PKeyState = false;  // the self-signature was verified
  bool TokenFile = false;  // Filename names a token object
};

// Parses a public-key file of FlSize bytes: 0 or -9.
int32_t InitCashNodeByBuffer(const void* KeyBuf, int32_t FlSize, TCCom3x_CashNode& Node);
// The file image without the signature part: -2 nil buffer, -3 too small (the total size is still
// written into the first 4 bytes when Size > 3); Size := the bytes written.
int32_t NodeToKeyBuffer(const TCCom3x_CashNode& Node, uint8_t* Buf, int32_t& Size);
// The whole file image: Size := the total.
int32_t GetPKeyBufferByNode(const TCCom3x_CashNode& Node, uint8_t* Buf, int32_t& Size);
// The total size of a node's file (90 + u + s + k).
int64_t KeyFileSize(const TCCom3x_CashNode& Node);

// A UID that may name a file of its own: no "\", "/", ":" nor ".." part, not empty.
bool IsSafeFileUID(std::string_view UID);

// Signature block: header text, zero, 64-byte signature. 0 or -12; Header points into the block.
int32_t ParseSignatureBlock(const uint8_t* Block, int32_t BlockSize, std::string_view& Header);
// The signer named by a header ("VER1" 0x01 version 0x01 UID, or the UID alone).
std::string SignerOfHeader(std::string_view Header);

// Encrypted block layout.
struct TRecipientEntry {
  std::string_view UID;
  const uint8_t* Mac = nullptr;     // 4 bytes
  const uint8_t* EncKey = nullptr;  // 32 bytes
};
struct TEncryptedBlock {
  int32_t Count = 0;
  int32_t Mode = 0;
  std::string_view SenderUID;
  std::vector<TRecipientEntry> Entries;
  const uint8_t* Vector = nullptr;     // 8
  const uint8_t* Mac = nullptr;        // 4
  const uint8_t* Ephemeral = nullptr;  // 65
  const uint8_t* Cipher = nullptr;
  int32_t CipherLen = 0;
  bool TailOk = false;  // vector, MAC, ephemeral key and at least one ciphertext byte follow the entries
};
// 0, or -15 for a malformed header or entry list (also for a mode other than 1 and 2). The tail is
// only described when TailOk.
int32_t ParseEncryptedBlock(const uint8_t* Block, int32_t Size, TEncryptedBlock& Out);

}  // namespace comcrypt
