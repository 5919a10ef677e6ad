// Reading the engine's signatures and encrypted blocks as they arrive from outside: every field is
// bounded by the block's end, and a malformed block is a format error, never a read past the end.
// Nothing here calls the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace opentls {

inline constexpr int32_t kErrSignFormat = -60;
inline constexpr int32_t kErrBlockFormat = -36;
inline constexpr int32_t kErrOtherRecipient = -37;

// An own-format signature taken apart; views into the signature bytes.
struct TOwnSignature {
  std::string_view UID;
  int HashCode = 0;
  std::span<const uint8_t> Value;
};

// Splits an own-format signature, reading nothing past its end. 0, or -60 when the UID is empty or
// unterminated, or no RSA value follows the hash code.
int32_t ParseOwnSignature(std::span<const uint8_t> signature, TOwnSignature& parts);

// The data size an attached signature names (its last four bytes): 0 and the size, or -60 when the
// block is shorter than 5 bytes or the size leaves no signature byte.
int32_t ParseAttachedSize(std::span<const uint8_t> block, std::size_t& dataSize);

// The recipient entry of an encrypted block that names uid, found reading nothing past the block.
struct TBlockEntry {
  int32_t Method = 0;
  std::span<const uint8_t> WrappedKey;
  std::size_t DataOffset = 0;  // the enciphered data
  std::size_t DataSize = 0;
};
// 0 with the entry; -36 for a malformed block; -37 when no entry names uid.
int32_t FindBlockEntry(std::span<const uint8_t> block, std::string_view uid, TBlockEntry& entry);

}  // namespace opentls
