// A small, portable reader and writer of ASN.1 DER (and the BER forms that signed messages carry in
// practice: indefinite lengths, constructed strings). Every length is checked against the bytes that
// are really there before anything is read; a malformed element makes the reader fail, never read past
// its input. No allocation on the read path: elements are views into the caller's bytes, which must
// outlive them.
//
//   der::TReader r(bytes);
//   der::TElement cert;
//   if (!r.Expect(der::kSequence, cert)) return r.Error();
//   der::TReader fields(cert);           // the children of a constructed element
//
// Identifiers are one byte (tag numbers up to 30); the multi-byte form is refused as a bad tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace der {

using TBytesView = std::span<const uint8_t>;

// Universal tags (with the constructed bit where the type is always constructed).
inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kEnumerated = 0x0A;
inline constexpr uint8_t kUtf8String = 0x0C;
inline constexpr uint8_t kNumericString = 0x12;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kTeletexString = 0x14;
inline constexpr uint8_t kVideotexString = 0x15;
inline constexpr uint8_t kIA5String = 0x16;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kGraphicString = 0x19;
inline constexpr uint8_t kVisibleString = 0x1A;
inline constexpr uint8_t kGeneralString = 0x1B;
inline constexpr uint8_t kUniversalString = 0x1C;
inline constexpr uint8_t kBmpString = 0x1E;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

inline constexpr uint8_t kConstructedBit = 0x20;
inline constexpr uint8_t kClassMask = 0xC0;
inline constexpr uint8_t kContextClass = 0x80;

// [n] primitive (an IMPLICIT tag on a primitive type).
constexpr uint8_t ContextTag(unsigned n) { return static_cast<uint8_t>(0x80 | (n & 0x1F)); }
// [n] constructed (EXPLICIT, or IMPLICIT on a SEQUENCE / SET).
constexpr uint8_t ContextConstructed(unsigned n) { return static_cast<uint8_t>(0xA0 | (n & 0x1F)); }

// Nesting deeper than this is refused (indefinite lengths are found by walking the children).
inline constexpr int kMaxDepth = 48;

enum class TError : uint8_t {
  None,
  Truncated,  // a length runs past the end of the data
  BadTag,     // an unexpected or unsupported identifier
  BadLength,  // a length form that cannot be right (too long, indefinite on a primitive, ...)
  TooDeep,    // nesting beyond kMaxDepth
  Corrupt,    // a value that breaks its type's rules
};
const char* ErrorText(TError error);

struct TElement {
  uint8_t Tag = 0;
  TBytesView Content;  // the value; with an indefinite length, without the end-of-contents octets
  TBytesView Encoded;  // the whole element: identifier, length, value (and end-of-contents)
  bool Indefinite = false;

  bool Constructed() const { return (Tag & kConstructedBit) != 0; }
  bool Empty() const { return Encoded.empty(); }
};

class TReader {
 public:
  TReader() = default;
  explicit TReader(TBytesView data) : FData(data) {}
  // The children of a constructed element.
  explicit TReader(const TElement& parent) : FData(parent.Content) {}

  bool AtEnd() const { return FPos >= FData.size(); }
  bool Failed() const { return FError != TError::None; }
  TError Error() const { return FError; }
  std::size_t Position() const { return FPos; }
  TBytesView Rest() const { return FData.subspan(FPos); }

  // Identifier of the next element; 0 at the end (0 is never a valid identifier here).
  uint8_t PeekTag() const { return AtEnd() || Failed() ? 0 : FData[FPos]; }
  // Reads the next element, whatever its tag. False at the end of the data (without an error) or when
  // the element is malformed (Failed() then tells).
  bool Next(TElement& element);
  // Reads the next element, which must carry tag; a missing element or another tag fails (BadTag).
  bool Expect(uint8_t tag, TElement& element);
  // Reads the next element when it carries tag (true); otherwise reads nothing and returns false.
  bool Optional(uint8_t tag, TElement& element);
  bool Skip();
  // Fails the reader with the error (for checks of the caller's own); always false.
  bool Fail(TError error);

 private:
  TBytesView FData;
  std::size_t FPos = 0;
  TError FError = TError::None;
};

// Parses the element that starts at data[pos]; on success pos moves past it.
TError ParseElement(TBytesView data, std::size_t& pos, TElement& element, int depth = 0);
// Parses data as exactly one element with the tag (0: any tag); bytes after it are refused when
// exact is set.
TError ParseSingle(TBytesView data, uint8_t tag, TElement& element, bool exact = true);

// ---------------------------------------------------------------------------------------------------
// Values

// Dotted text of an OBJECT IDENTIFIER's content ("1.2.840.113549"). Refuses empty content, a
// truncated or padded sub-identifier and arcs beyond 64 bits.
bool DecodeOid(TBytesView content, std::string& dotted);
// Content bytes of a dotted OID; false for text that is not two or more decimal arcs (first 0..2,
// second below 40 unless the first is 2).
bool EncodeOid(std::string_view dotted, std::vector<uint8_t>& content);

// A two's-complement INTEGER that fits 64 bits.
bool DecodeInteger(TBytesView content, int64_t& value);
// BIT STRING: the count of unused bits (0..7, 0 when empty) and the bytes that follow it.
bool DecodeBitString(TBytesView content, uint8_t& unusedBits, TBytesView& bits);
bool DecodeBoolean(TBytesView content, bool& value);

// A calendar time in UTC.
struct TTime {
  int Year = 0, Month = 0, Day = 0;  // month 1..12
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// UTCTime (years 50..99 are 19xx, 00..49 are 20xx) or GeneralizedTime; seconds and fractions are
// optional, a "Z" or a "+hhmm"/"-hhmm" offset ends the text (the offset is applied). Other tags fail.
bool DecodeTime(const TElement& element, TTime& time);
// Days since 1601-01-01 and the system's file time (100-ns units since then); 0 = no time.
int64_t DaysFrom1601(int year, int month, int day);
uint64_t ToFileTime(const TTime& time);
bool FromFileTime(uint64_t fileTime, TTime& time, int* dayOfWeek = nullptr);
bool IsValidTime(const TTime& time);

// The character-string types a directory name value may take.
bool IsStringTag(uint8_t tag);
// Whether a string value of the type can have that many content bytes: a BMPString holds whole 2-byte
// characters, a UniversalString whole 4-byte ones; the other types any count.
bool HoldsWholeCharacters(uint8_t tag, std::size_t size);
// A string value as UTF-16 the way the platform's certificate API turns names into Unicode: UTF8String
// decoded (invalid sequences give U+FFFD), BMPString big-endian, UniversalString to UTF-16 (surrogate
// pairs above U+FFFF), the 8-bit types byte by byte. False for other tags or an odd BMPString /
// UniversalString length.
bool DecodeString(uint8_t tag, TBytesView content, std::u16string& text);
// UTF-8 to UTF-16 (invalid sequences give U+FFFD); and back (lone surrogates give U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The bytes of an OCTET STRING (or any string type) that may be constructed of segments (BER); a
// primitive one is returned as a view, a constructed one is concatenated into storage.
bool StringBytes(const TElement& element, std::vector<uint8_t>& storage, TBytesView& bytes);

// ---------------------------------------------------------------------------------------------------
// Writer: appends DER. Constructed elements are opened with Begin and closed with End, which writes
// their definite length.

std::size_t LengthOfLength(std::size_t length);
void AppendHeader(std::vector<uint8_t>& out, uint8_t tag, std::size_t length);

class TWriter {
 public:
  void Add(uint8_t tag, TBytesView content);
  void Add(uint8_t tag, std::string_view content);
  // An element encoded already.
  void AddRaw(TBytesView encoded);
  bool AddOid(std::string_view dotted);
  void AddInteger(int64_t value);
  // A non-negative integer given as its big-endian magnitude (a 0x00 byte is put in front when the
  // top bit is set; leading zero bytes are dropped).
  void AddUnsigned(TBytesView bigEndian);
  void AddNull();

  // Opens a constructed element; returns its mark for End.
  std::size_t Begin(uint8_t tag);
  void End(std::size_t mark);

  bool Open() const { return !FOpen.empty(); }
  const std::vector<uint8_t>& Data() const { return FOut; }
  std::vector<uint8_t> Take();

 private:
  std::vector<uint8_t> FOut;
  std::vector<std::size_t> FOpen;
};

}  // namespace der
