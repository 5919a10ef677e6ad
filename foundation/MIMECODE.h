// Base64 coding: the standard alphabet with "=" padding and no line breaks when encoding; the decoder
// skips CR and LF, stops at the first "=", and refuses any other character outside the alphabet.
//
// The raising forms throw EMimeException; the Safe forms never throw and give an empty result instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace fnd {

FND_DECLARE_EXCEPTION(EMimeException, Exception);

// Length of the Base64 text of size bytes: 4 * ceil(size / 3).
constexpr std::size_t Base64EncodedLength(std::size_t size) { return (size + 2) / 3 * 4; }

// Base64 text of the bytes; empty for nil data or size <= 0. Raises EMimeException
// "Error in EncodeBuffer on GetMem %s:%s" when memory runs out.
std::string EncodeBuffer(const void* data, int32_t size);

// Bytes of a Base64 text; empty for nil text, size <= 0 or when nothing decodes (text starting with
// "="). Unpadded text is decoded whole. A character outside the alphabet (CR and LF aside) raises
// EMimeException "Error mime decode. Wrong symbol "%s" at position %d." (1-based position in the text).
std::vector<uint8_t> DecodeBuffer(const char* text, int32_t size);
inline std::vector<uint8_t> DecodeBuffer(std::string_view text) {
  return DecodeBuffer(text.data(), static_cast<int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size()));
}

// Never throw. True when a non-empty result came out; on any failure the output is empty.
bool SafeEncodeBuffer(const void* data, int32_t size, std::string& text) noexcept;
bool SafeDecodeBuffer(const char* text, int32_t size, std::vector<uint8_t>& data) noexcept;

// Base64 of an 8-bit string / of a buffer; empty for empty input.
std::string EncodeString(std::string_view text);
std::string EncodeBufferToString(const void* data, int32_t size);
// Base64 of the UTF-16LE bytes of the text (no terminator, no byte-order mark).
std::string EncodeUnicodeString(std::u16string_view text);

// Raw coders over caller-provided room, for hot paths (no allocation, no exception).
// Writes Base64EncodedLength(size) characters to out.
void Base64Encode(const uint8_t* data, std::size_t size, char* out) noexcept;
// Decodes into out, which must have room for Base64DecodedRoom(size) bytes. Returns the number of bytes
// written, or -1 - position (0-based) of the first character outside the alphabet.
constexpr std::size_t Base64DecodedRoom(std::size_t textSize) { return (textSize + 3) / 4 * 3; }
int64_t Base64Decode(const char* text, std::size_t size, uint8_t* out) noexcept;

}  // namespace fnd
