// The one-time-password signature block and the bytes a signature covers.
//
// Block (detached; integers little-endian, texts zero-terminated, nothing padded), at most 3072 bytes:
//   SignVersion 4 bytes | SignType 8-bit | UID UTF-16LE | PswID 8-bit | SignTime 8-byte double |
//   HashAlg 8-bit | Certificate text 8-bit | R radix-64 | S radix-64
// Signed content: data | UID code units | PswID bytes | SignTime double, with no separators.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sysutilm.h"

namespace otp {

inline constexpr int32_t kMaxSignatureLength = 3072;

struct TOTPSignature {
  int32_t SignVersion = 1;
  std::string SignType;
  std::u16string UID;
  std::string PswID;
  sysu::TDateTime SignTime = 0;
  std::string HashAlg;
  std::string Certificate;  // the signer's certificate text
  std::string R;            // radix-64 text of r
  std::string S;            // radix-64 text of s
};

// The block's bytes; empty when it would exceed kMaxSignatureLength.
std::string ComposeSignature(const TOTPSignature& sign);
// Reads the fields in order from the bytes given: 0, or -12 when a field is missing or not terminated.
// Bytes after S are ignored.
int32_t ParseSignature(std::span<const uint8_t> block, TOTPSignature& sign);

std::string MakeSignedContent(std::string_view data, std::u16string_view uid, std::string_view pswID,
                              sysu::TDateTime signTime);

// What the user is shown of the data: the part between a leading "[]" and the next "[]" (from the
// fourth character on) when there is one, else the whole data; a part marked <?encoding="UTF-8"?>
// (in any letter case) is read as UTF-8, everything else in the system's ANSI code page. The text ends
// at its first zero character.
std::u16string GetVisualInfo(std::string_view data);

// The part of a visual text before the first "///SMS///" (the whole text without the marker).
std::u16string_view VisualInfoBeforeSMS(std::u16string_view text);

}  // namespace otp
