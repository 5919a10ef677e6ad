// General helpers: the result-buffer protocol, hex text, PEM markers, UID lists, tagged texts,
// byte-swapped UTF-16, Base64 pairs and time-stamped names. The file and folder helpers of the same
// family are in KtGenUtilFiles.h (included here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KtGenUtilFiles.h"
#include "QmStrings.h"
#include "exceptions.h"

namespace fnd {

// ---------------------------------------------------------------------------------------------------
// Result buffers. Every engine operation with a size argument returns data this way: the caller asks
// for the size with no buffer (result 0, *bufLen = the size), allocates, and calls again.
//
//   *bufLen := dataLen in every case;
//   buffer == nullptr            -> 0;
//   the caller's *bufLen < dataLen -> errorCode, nothing copied;
//   otherwise the bytes are copied -> 0.
// A null bufLen answers errorCode and writes nothing. A negative dataLen counts as 0.
int32_t CopyToResultBuffer(int32_t errorCode, const void* data, int32_t dataLen, void* buffer,
                           int32_t* bufLen);
inline int32_t CopyToResultBuffer(int32_t errorCode, std::string_view data, void* buffer, int32_t* bufLen) {
  return CopyToResultBuffer(errorCode, data.data(), static_cast<int32_t>(data.size()), buffer, bufLen);
}
inline int32_t CopyToResultBuffer(int32_t errorCode, const std::vector<uint8_t>& data, void* buffer,
                                  int32_t* bufLen) {
  return CopyToResultBuffer(errorCode, data.data(), static_cast<int32_t>(data.size()), buffer, bufLen);
}

// Format 1: the bytes as they are; any other format: their upper-case hex text (two characters a
// byte, no terminator) in groups and lines of 255 bytes, so a blank and CR LF stand before byte 256,
// 511, ... (BinToHex with sizes 255). Then the rule of CopyToResultBuffer.
inline constexpr int32_t kResultFormatBinary = 1;
int32_t CopyToResultBufferEx(int32_t errorCode, const void* data, int32_t dataLen, int32_t format,
                             void* buffer, int32_t* bufLen);

// ---------------------------------------------------------------------------------------------------
// Hex

// Two upper-case hex digits a byte; a blank before the first byte of every further group of groupSize
// bytes, CR LF before the first byte of every further line of lineSize bytes (blank first when both
// fall together). Sizes of 255 with at most 255 bytes give plain hex; sizes <= 0 mean no separators.
std::string BinToHex(const void* data, int32_t len, int32_t groupSize, int32_t lineSize);
std::u16string BinToHexString(const void* data, int32_t len, int32_t groupSize, int32_t lineSize);
// Plain upper-case hex of any length, no separators.
std::string BinToPlainHex(const void* data, std::size_t len);

// Reads pairs of hex digits (either case) of a zero-terminated text into data.
//   odd text length            -> false, len unchanged;
//   data == nullptr            -> len := text length / 2, false;
//   len < text length / 2      -> false, len unchanged;
//   otherwise len := text length / 2 and the bytes are written; a pair that is not hex stops with false
//   (the bytes before it are written).
bool HexTextToBin(const char16_t* text, void* data, uint32_t& len);
// HexTextToBin, then the written bytes reversed.
bool HexToReversedBin(const char16_t* text, void* data, uint32_t& len);
void ReverseBytes(void* data, std::size_t len);
// Hex text of the bytes in reverse order (no separators).
std::u16string ReversedBinToHex(const void* data, int32_t len);
// ASCII lower case, leading "0" characters removed.
std::string LowerCaseNoLeadingZeros(std::string_view text);

// ---------------------------------------------------------------------------------------------------
// PEM

inline constexpr std::string_view kPemBeginCertificate = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kPemEndCertificate = "-----END CERTIFICATE-----";
inline constexpr std::string_view kPemBeginCrl = "-----BEGIN X509 CRL-----";
inline constexpr std::string_view kPemEndCrl = "-----END X509 CRL-----";
inline constexpr std::string_view kPemBeginRequest = "-----BEGIN CERTIFICATE REQUEST-----";
inline constexpr std::string_view kPemEndRequest = "-----END CERTIFICATE REQUEST-----";
inline constexpr std::string_view kPemBeginPkcs7 = "-----BEGIN PKCS7-----";
inline constexpr std::string_view kPemEndPkcs7 = "-----END PKCS7-----";
inline constexpr std::string_view kPemBeginNewRequest = "-----BEGIN NEW CERTIFICATE REQUEST-----";
inline constexpr std::string_view kPemEndNewRequest = "-----END NEW CERTIFICATE REQUEST-----";

// Tries the begin markers certificate, request, PKCS#7, new request, CRL in this order; the first found
// gives its 1-based position and both markers; 0 and empty markers when none is found.
int32_t DetectPEMType(std::string_view text, std::string& beginMarker, std::string& endMarker);
// Decodes the Base64 body between the markers (from the start / to the end when a marker is missing),
// CR and LF removed. True when bytes came out.
bool PEMToBinary(const void* data, int32_t size, std::vector<uint8_t>& bin);

// ---------------------------------------------------------------------------------------------------
// UID lists: pieces of the text separated by ";", each appended in order (empty ones too; the piece
// after the last ";" always). Nil or empty text adds nothing; the list is not cleared. Returns the number
// of pieces added. The 8-bit list gets the pieces in the system's ANSI code page.
int32_t DecodeUIDsList(const char16_t* uids, std::vector<std::u16string>& list);
int32_t DecodeUIDsList(const char16_t* uids, TQmANSIStringList& list);
int32_t DecodeUIDsList(std::u16string_view uids, std::vector<std::u16string>& list);
int32_t DecodeUIDsList(std::u16string_view uids, TQmANSIStringList& list);

// ---------------------------------------------------------------------------------------------------
// Tagged texts: "[" + tag + "]:" + text, or the text alone when the tag is empty.
std::string MakeTaggedText(std::string_view tag, std::string_view text);
// Tag := "", text := tagged; when tagged starts with "[" and holds "]:" after its first character,
// tag := the characters between "[" and the first "]:", text := what follows it.
void SplitTaggedText(std::string_view tagged, std::string& tag, std::string& text);

// ---------------------------------------------------------------------------------------------------
// Byte-swapped (big-endian) UTF-16.

// Copies the characters of text into buffer, each with its two bytes swapped, no terminator; len :=
// the number of characters. The buffer must hold 2 * text.size() bytes.
bool GetInverseUnicodeFromString(std::u16string_view text, void* buffer, int32_t& len);
// Bounded form: false (nothing written, len := the characters needed) when bufferBytes is too small.
bool GetInverseUnicodeFromString(std::u16string_view text, void* buffer, std::size_t bufferBytes,
                                 int32_t& len);
// An odd size raises "Error in GetStringFromInverseUnicode: invalid length"; size < 2 gives "".
void GetStringFromInverseUnicode(const void* data, int32_t size, std::u16string& text);

// ---------------------------------------------------------------------------------------------------
// Base64 of the text, CR LF, Base64 of the bytes (an empty part gives an empty Base64 text).
std::string JoinBase64Pair(std::string_view first, const void* data, int32_t size);

// ---------------------------------------------------------------------------------------------------
// Time-stamped names, for folder and file names built from a person's name (outside text).
//
// Upper-cases the name; keeps the part before the first blank when that blank is at position 4 or later
// (1-based); transliterates Cyrillic capitals; appends " (dd-mm-yyyy hh-mm-ss)" of the local time.
// The result is one path component: path delimiters, ":", wildcard and other characters that file names
// cannot hold, and ".." are replaced by "_".
struct TTimeStampParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
std::u16string MakeTimeStampedName(std::u16string_view name);
// The same with a given time.
std::u16string MakeTimeStampedName(std::u16string_view name, const TTimeStampParts& time);
// The name without its trailing " (...)" stamp of 22 characters, when it ends in ")" and its last 21
// characters begin with "("; otherwise unchanged.
std::u16string RemoveTimeStamp(std::u16string_view name);
// Makes outside text safe as one file or folder name component (the rule MakeTimeStampedName applies).
std::u16string SanitizeFileNameComponent(std::u16string_view text);

}  // namespace fnd
