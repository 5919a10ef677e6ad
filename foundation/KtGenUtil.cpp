/*
 * Implements the general helpers over plain byte buffers and UTF-16 or 8-bit text, without state
 * shared between calls. The hex writers share the upper-case kHexDigits table. PEMToBinary finds
 * the markers through DetectPEMType before it Base64-decodes. The four DecodeUIDsList forms share
 * SplitUIDs. MakeTimeStampedName combines the transliteration table, SanitizeFileNameComponent and
 * AppendTwoDigits, and RemoveTimeStamp strips its 22-character suffix.
 */
#include "KtGenUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "MIMECODE.h"
#include "platform.h"

namespace fnd {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which the caller treats
// as a failed pair.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Counts up to the terminator, so text must be zero-terminated.
std::size_t TextLength(const char16_t* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

// ------------------------------------------------------------------------------------ result buffers

int32_t CopyToResultBuffer(int32_t errorCode, const void* data, int32_t dataLen, void* buffer,
                           int32_t* bufLen) {
  // Without bufLen there is nowhere to report a size, so nothing else is done.
  if (!bufLen) return errorCode;
  if (dataLen < 0 || (!data && dataLen > 0)) dataLen = 0;
  const int32_t room = *bufLen;
  *bufLen = dataLen;
  if (!buffer) return 0;
  if (room < dataLen) return errorCode;
  if (dataLen > 0) std::memcpy(buffer, data, static_cast<std::size_t>(dataLen));
  return 0;
}

int32_t CopyToResultBufferEx(int32_t errorCode, const void* data, int32_t dataLen, int32_t format,
                             void* buffer, int32_t* bufLen) {
  if (format == kResultFormatBinary) return CopyToResultBuffer(errorCode, data, dataLen, buffer, bufLen);
  if (!bufLen) return errorCode;
  if (dataLen < 0 || (!data && dataLen > 0)) dataLen = 0;
  // Plain hex in groups and lines of 255 bytes: a blank and CR LF before every 256th byte, as the
  // reports and callers that read this text expect. Written straight into the caller's buffer.
  constexpr int64_t kGroup = 255;
  const int64_t n = dataLen;
  // A three-character separator (blank, CR, LF) precedes each byte at index 255, 510, and so on.
  // For n = 256 that gives 512 + 3 = 515 characters; for n = 255 it gives 510.
  const int64_t textLen = n == 0 ? 0 : 2 * n + 3 * ((n - 1) / kGroup);
  // Computed in 64 bits so that large inputs cannot overflow; a text longer than INT32_MAX answers
  // errorCode and leaves *bufLen as it was.
  if (textLen > INT32_MAX) return errorCode;
  const int32_t room = *bufLen;
  *bufLen = static_cast<int32_t>(textLen);
  if (!buffer) return 0;
  if (room < textLen) return errorCode;
  const auto* in = static_cast<const uint8_t*>(data);
  auto* out = static_cast<char*>(buffer);
  for (int64_t i = 0; i < n; ++i) {
    // Index 0 is excluded, so the text never starts with a separator.
    if (i > 0 && i % kGroup == 0) {
      *out++ = ' ';
      *out++ = '\r';
      *out++ = '\n';
    }
    *out++ = kHexDigits[in[i] >> 4];
    *out++ = kHexDigits[in[i] & 15];
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------- hex

std::string BinToPlainHex(const void* data, std::size_t len) {
  // Sized up front so that each byte writes its two digits in place, high nibble first.
  std::string result(len * 2, '\0');
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < len; ++i) {
    result[2 * i] = kHexDigits[p[i] >> 4];
    result[2 * i + 1] = kHexDigits[p[i] & 15];
  }
  return result;
}

std::string BinToHex(const void* data, int32_t len, int32_t groupSize, int32_t lineSize) {
  if (!data || len <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  std::string result;
  // Only a capacity estimate; the string still grows if the separators need more.
  result.reserve(static_cast<std::size_t>(len) * 2 + static_cast<std::size_t>(len) * 3 / 2);
  int32_t inGroup = 0;
  int32_t inLine = 0;
  for (int32_t i = 0; i < len; ++i) {
    // Separators are emitted just before the next byte, so none trails the text. The blank is
    // tested before CR LF, giving blank then CR LF when both fall together. Example: bytes 01 02
    // 03 04 with groupSize 2 and lineSize 0 give "0102 0304".
    if (groupSize > 0 && inGroup == groupSize) {
      result += ' ';
      inGroup = 0;
    }
    if (lineSize > 0 && inLine == lineSize) {
      result += "\r\n";
      inLine = 0;
    }
    result += kHexDigits[p[i] >> 4];
    result += kHexDigits[p[i] & 15];
    ++inGroup;
    ++inLine;
  }
  return result;
}

std::u16string BinToHexString(const void* data, int32_t len, int32_t groupSize, int32_t lineSize) {
  std::string hex = BinToHex(data, len, groupSize, lineSize);
  // Hex digits are ASCII, so widening each char to char16_t keeps the same text.
  return std::u16string(hex.begin(), hex.end());
}

bool HexTextToBin(const char16_t* text, void* data, uint32_t& len) {
  if (!text) return false;
  const std::size_t n = TextLength(text);
  // Tested before data, so an odd length never reports a size.
  if (n % 2 != 0) return false;
  const std::size_t bytes = n / 2;
  // A null data is a size query: len is set, but false is still returned.
  if (!data) {
    len = static_cast<uint32_t>(bytes);
    return false;
  }
  // When the buffer is too small, len keeps the caller's value.
  if (len < bytes) return false;
  len = static_cast<uint32_t>(bytes);
  auto* out = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    // Stops at the first bad pair; the earlier bytes stay written and len already holds the full
    // count.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool HexToReversedBin(const char16_t* text, void* data, uint32_t& len) {
  bool ok = HexTextToBin(text, data, len);
  if (ok) ReverseBytes(data, len);
  return ok;
}

void ReverseBytes(void* data, std::size_t len) {
  if (!data) return;
  auto* p = static_cast<uint8_t*>(data);
  std::reverse(p, p + len);
}

std::u16string ReversedBinToHex(const void* data, int32_t len) {
  if (!data || len <= 0) return {};
  // Reverses a copy so the caller's bytes keep their order; group and line sizes of 255 match the
  // result-buffer layout.
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  std::reverse(bytes.begin(), bytes.end());
  return BinToHexString(bytes.data(), len, 255, 255);
}

std::string LowerCaseNoLeadingZeros(std::string_view text) {
  // Example: "00AB" gives "ab"; an empty or all-zero text gives "".
  std::size_t start = text.find_first_not_of('0');
  if (start == std::string_view::npos) return {};
  std::string result(text.substr(start));
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return result;
}

// ---------------------------------------------------------------------------------------------- PEM

namespace {

struct PemKind {
  std::string_view begin, end;
};
// The order matters: DetectPEMType takes the first kind found in this order, not the earliest
// marker in the text.
constexpr PemKind kPemKinds[] = {
    {kPemBeginCertificate, kPemEndCertificate},
    {kPemBeginRequest, kPemEndRequest},
    {kPemBeginPkcs7, kPemEndPkcs7},
    {kPemBeginNewRequest, kPemEndNewRequest},
    {kPemBeginCrl, kPemEndCrl},
};

}  // namespace

int32_t DetectPEMType(std::string_view text, std::string& beginMarker, std::string& endMarker) {
  for (const PemKind& kind : kPemKinds) {
    std::size_t p = text.find(kind.begin);
    if (p != std::string_view::npos) {
      beginMarker = kind.begin;
      endMarker = kind.end;
      // Returned 1-based so that 0 can mean no marker.
      return static_cast<int32_t>(p + 1);
    }
  }
  beginMarker.clear();
  endMarker.clear();
  return 0;
}

bool PEMToBinary(const void* data, int32_t size, std::vector<uint8_t>& bin) {
  bin.clear();
  if (!data || size <= 0) return false;
  std::string_view text(static_cast<const char*>(data), static_cast<std::size_t>(size));
  std::string beginMarker, endMarker;
  int32_t position = DetectPEMType(text, beginMarker, endMarker);
  // The body starts right after the begin marker, or at the start of the text when no marker was
  // found.
  std::size_t start = position > 0 ? static_cast<std::size_t>(position - 1) + beginMarker.size() : 0;
  std::size_t stop = text.size();
  if (position > 0) {
    // The end marker is searched only after the body start; when it is missing, the body runs to
    // the end of the text.
    std::size_t e = text.find(endMarker, start);
    if (e != std::string_view::npos) stop = e;
  }
  // CR and LF are skipped by the decoder itself.
  std::string_view body = text.substr(start, stop - start);
  return SafeDecodeBuffer(body.data(), static_cast<int32_t>(body.size()), bin);
}

// ----------------------------------------------------------------------------------------- UID lists

namespace {

template <class Add>
int32_t SplitUIDs(std::u16string_view uids, Add add) {
  if (uids.empty()) return 0;
  int32_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = uids.find(u';', start);
    // Passing npos as the length takes the rest of the text. Example: "a;;b" adds "a", "" and "b"
    // and gives 3; "a;" adds "a" and "" and gives 2.
    add(uids.substr(start, p == std::u16string_view::npos ? std::u16string_view::npos : p - start));
    ++count;
    if (p == std::u16string_view::npos) break;
    start = p + 1;
  }
  return count;
}

}  // namespace

int32_t DecodeUIDsList(std::u16string_view uids, std::vector<std::u16string>& list) {
  return SplitUIDs(uids, [&list](std::u16string_view piece) { list.emplace_back(piece); });
}

int32_t DecodeUIDsList(std::u16string_view uids, TQmANSIStringList& list) {
  // Each piece is converted to the ANSI code page before it is added.
  return SplitUIDs(uids, [&list](std::u16string_view piece) { list.Add(plat::Utf16ToAnsi(piece)); });
}

int32_t DecodeUIDsList(const char16_t* uids, std::vector<std::u16string>& list) {
  return uids ? DecodeUIDsList(std::u16string_view(uids), list) : 0;
}

int32_t DecodeUIDsList(const char16_t* uids, TQmANSIStringList& list) {
  return uids ? DecodeUIDsList(std::u16string_view(uids), list) : 0;
}

// -------------------------------------------------------------------------------------- tagged text

std::string MakeTaggedText(std::string_view tag, std::string_view text) {
  if (tag.empty()) return std::string(text);
  std::string result;
  // Three extra characters for "[" and "]:".
  result.reserve(tag.size() + text.size() + 3);
  result += '[';
  result += tag;
  result += "]:";
  result += text;
  return result;
}

void SplitTaggedText(std::string_view tagged, std::string& tag, std::string& text) {
  tag.clear();
  // The search starts at index 1, so "[]:x" gives an empty tag and the text "x"; a text that does
  // not start with "[" is never split.
  std::size_t p = tagged.empty() || tagged[0] != '[' ? std::string_view::npos : tagged.find("]:", 1);
  if (p == std::string_view::npos) {
    text.assign(tagged);
    return;
  }
  tag.assign(tagged.substr(1, p - 1));
  // Only the first "]:" counts: "[a]:b]:c" gives tag "a" and text "b]:c".
  text.assign(tagged.substr(p + 2));
}

// --------------------------------------------------------------------------- byte-swapped UTF-16

bool GetInverseUnicodeFromString(std::u16string_view text, void* buffer, int32_t& len) {
  // Passes exactly the needed byte count, so the size check of the bounded form always passes and
  // the buffer size rests on the caller.
  return GetInverseUnicodeFromString(text, buffer, text.size() * 2, len);
}

bool GetInverseUnicodeFromString(std::u16string_view text, void* buffer, std::size_t bufferBytes,
                                 int32_t& len) {
  // Set before any check, so a failing call still reports the number of characters needed.
  len = static_cast<int32_t>(text.size());
  // Empty text succeeds without touching the buffer, even a null one.
  if (text.empty()) return true;
  if (!buffer || bufferBytes < text.size() * 2) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  for (char16_t c : text) {
    *out++ = static_cast<uint8_t>(c >> 8);
    *out++ = static_cast<uint8_t>(c & 0xFF);
  }
  return true;
}

void GetStringFromInverseUnicode(const void* data, int32_t size, std::u16string& text) {
  // Tested before text is cleared, so the throw leaves the caller's text as it was.
  if (size % 2 != 0) throw Exception("Error in GetStringFromInverseUnicode: invalid length");
  text.clear();
  if (size < 2 || !data) return;
  const auto* p = static_cast<const uint8_t*>(data);
  text.resize(static_cast<std::size_t>(size / 2));
  // Each big-endian pair is joined high byte first: bytes 00 41 give u'A'.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] << 8 | p[2 * i + 1]);
}

// ------------------------------------------------------------------------------------- Base64 pair

std::string JoinBase64Pair(std::string_view first, const void* data, int32_t size) {
  return EncodeString(first) + "\r\n" + EncodeBufferToString(data, size);
}

// ------------------------------------------------------------------------------- time-stamped names

namespace {

struct Translit {
  char16_t letter;
  std::u16string_view text;
};
// Each listed Cyrillic capital maps to a Latin text of one to three characters; characters not
// listed are kept as they are.
constexpr Translit kTranslit[] = {
    {u'А', u"A"},  {u'Б', u"B"}, {u'В', u"V"},  {u'Г', u"G"},  {u'Д', u"D"},   {u'Е', u"E"},  {u'Ё', u"E"},
    {u'Ж', u"GH"}, {u'З', u"Z"}, {u'И', u"I"},  {u'Й', u"IY"}, {u'Ы', u"E"},   {u'К', u"K"},  {u'Л', u"L"},
    {u'М', u"M"},  {u'Н', u"N"}, {u'О', u"O"},  {u'П', u"P"},  {u'Р', u"R"},   {u'С', u"S"},  {u'Т', u"T"},
    {u'У', u"U"},  {u'Ф', u"F"}, {u'Х', u"H"},  {u'Ш', u"SH"}, {u'Щ', u"SHC"}, {u'Ч', u"CH"}, {u'Ц', u"TC"},
    {u'Ь', u"'"},  {u'Ъ', u"'"}, {u'Э', u"EA"}, {u'Ю', u"U"},  {u'Я', u"YA"},
};

void AppendTwoDigits(std::u16string& s, int value) {
  // Keeps only the last two decimal digits: 7 gives "07", and the year 2024 is written as 2024 /
  // 100 = "20" followed by 2024 % 100 = "24".
  s += static_cast<char16_t>(u'0' + value / 10 % 10);
  s += static_cast<char16_t>(u'0' + value % 10);
}

}  // namespace

std::u16string SanitizeFileNameComponent(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) {
    switch (c) {
      case u'\\':
      case u'/':
      case u':':
      case u'*':
      case u'?':
      case u'"':
      case u'<':
      case u'>':
      case u'|':
        c = u'_';
        break;
      default:
        // Control characters below 32 are replaced as well.
        if (c < 32) c = u'_';
    }
  }
  // ".." (and so "." or ".." as a whole name) could name a parent folder.
  for (std::size_t p = result.find(u".."); p != std::u16string::npos; p = result.find(u"..", p)) {
    result[p] = u'_';
    result[p + 1] = u'_';
  }
  // A lone "." passes the loop above and is replaced here.
  if (result == u".") result = u"_";
  return result;
}

std::u16string MakeTimeStampedName(std::u16string_view name, const TTimeStampParts& time) {
  std::u16string upper = plat::UpperCase(name);
  std::size_t blank = upper.find(u' ');
  // Example: "ABCD EF" keeps "ABCD", while "AB CD" keeps its whole text, blank included, because
  // that blank lies before position 4.
  if (blank != std::u16string::npos && blank >= 3) upper.resize(blank);  // 1-based position 4 or later
  std::u16string result;
  result.reserve(upper.size() + 24);
  for (char16_t c : upper) {
    auto it = std::find_if(std::begin(kTranslit), std::end(kTranslit),
                           [c](const Translit& t) { return t.letter == c; });
    if (it != std::end(kTranslit))
      result += it->text;
    else
      result += c;
  }
  // Sanitized after transliteration, so the table's output goes through the same filter; the stamp
  // appended below holds only digits, blanks, '-' and parentheses.
  result = SanitizeFileNameComponent(result);
  // With two characters for each field, the stamp " (dd-mm-yyyy hh-mm-ss)" is always 22 characters
  // long, the length RemoveTimeStamp removes.
  result += u" (";
  AppendTwoDigits(result, time.Day);
  result += u'-';
  AppendTwoDigits(result, time.Month);
  result += u'-';
  AppendTwoDigits(result, time.Year / 100);
  AppendTwoDigits(result, time.Year % 100);
  result += u' ';
  AppendTwoDigits(result, time.Hour);
  result += u'-';
  AppendTwoDigits(result, time.Minute);
  result += u'-';
  AppendTwoDigits(result, time.Second);
  result += u')';
  return result;
}

std::u16string MakeTimeStampedName(std::u16string_view name) {
  plat::DateTime now = plat::LocalNow();
  // The fields follow TTimeStampParts' declaration order: year, month, day, hour, minute, second.
  return MakeTimeStampedName(name,
                             TTimeStampParts{now.year, now.month, now.day, now.hour, now.minute, now.second});
}

std::u16string RemoveTimeStamp(std::u16string_view name) {
  // The "(" of a stamp sits 21 characters from the end, and the leading blank before it is dropped
  // too; a name of exactly 21 characters gives "".
  if (name.size() >= 21 && name.back() == u')' && name[name.size() - 21] == u'(')
    return std::u16string(name.substr(0, name.size() >= 22 ? name.size() - 22 : 0));
  return std::u16string(name);
}

}  // namespace fnd
