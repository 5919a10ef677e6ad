#include "osslblock.h"

#include <cstring>

namespace opentls {

namespace {

constexpr std::size_t kBlockHeader = 8;   // N and M
constexpr std::size_t kBlockTrailer = 4;  // the offset

uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int32_t ParseOwnSignature(std::span<const uint8_t> signature, TOwnSignature& parts) {
  parts = {};
  if (signature.empty()) return kErrSignFormat;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(signature.data(), 0, signature.size()));
  if (!zero || zero == signature.data()) return kErrSignFormat;
  const std::size_t uidLength = static_cast<std::size_t>(zero - signature.data());
  // The UID, its zero, the hash code and at least one byte of RSA value.
  if (signature.size() < uidLength + 3) return kErrSignFormat;
  parts.UID = {reinterpret_cast<const char*>(signature.data()), uidLength};
  parts.HashCode = signature[uidLength + 1];
  parts.Value = signature.subspan(uidLength + 2);
  return 0;
}

int32_t ParseAttachedSize(std::span<const uint8_t> block, std::size_t& dataSize) {
  dataSize = 0;
  if (block.size() < 5) return kErrSignFormat;
  const uint8_t* tail = block.data() + block.size() - 4;
  const uint32_t n =
      uint32_t{tail[0]} | uint32_t{tail[1]} << 8 | uint32_t{tail[2]} << 16 | uint32_t{tail[3]} << 24;
  // Read as the signed 32-bit value it was written as: a negative one is malformed as well.
  if (n > 0x7FFFFFFFu || n > block.size() - 5) return kErrSignFormat;
  dataSize = n;
  return 0;
}

int32_t FindBlockEntry(std::span<const uint8_t> block, std::string_view uid, TBlockEntry& entry) {
  entry = {};
  const std::size_t size = block.size();
  if (size < kBlockHeader + kBlockTrailer) return kErrBlockFormat;
  const uint8_t* p = block.data();
  const uint32_t count = GetLE32(p);
  const std::size_t offset = GetLE32(p + size - kBlockTrailer);
  // The enciphered data lies between the entries and the trailer (RC4 over empty data leaves none).
  if (count < 1 || count > 0x7FFFFFFFu || offset < kBlockHeader || offset > size - kBlockTrailer)
    return kErrBlockFormat;
  entry.Method = static_cast<int32_t>(GetLE32(p + 4));
  entry.DataOffset = offset;
  entry.DataSize = size - kBlockTrailer - offset;

  // Every entry is read, not only those up to the one asked for: the count and the offset must
  // describe the entries exactly, or the block was not made by an engine and is refused.
  std::size_t pos = kBlockHeader;
  uint32_t i = 0;
  bool found = false;
  for (; i < count && pos < offset; ++i) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p + pos, 0, offset - pos));
    if (!zero) return kErrBlockFormat;
    const std::string_view name(reinterpret_cast<const char*>(p + pos),
                                static_cast<std::size_t>(zero - (p + pos)));
    pos = static_cast<std::size_t>(zero - p) + 1;
    if (offset - pos < 4) return kErrBlockFormat;
    const uint32_t length = GetLE32(p + pos);
    pos += 4;
    if (length < 1 || length > offset - pos) return kErrBlockFormat;
    if (!found && name == uid) {
      entry.WrappedKey = block.subspan(pos, length);
      found = true;
    }
    pos += length;
  }
  if (i != count || pos != offset) {
    entry.WrappedKey = {};
    return kErrBlockFormat;
  }
  return found ? 0 : kErrOtherRecipient;
}

}  // namespace opentls
