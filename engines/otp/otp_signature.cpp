/*
 * Builds and reads the detached signature block described in the header, the byte string a
 * signature covers, and the text the user is shown for some data. ComposeSignature and
 * ParseSignature walk the same field order: the writer uses AppendLE and AppendWide, and the
 * reader uses TByteReader, so a change on one side must be made on the other. MakeSignedContent
 * uses the same little-endian encodings but no terminators. GetVisualInfo picks the shown part and
 * its code page, and VisualInfoBeforeSMS can then trim that text at the SMS marker.
 */
#include "otp_signature.h"

#include <bit>
#include <cstring>

#include "platform.h"
#include "otp_bytes.h"

namespace otp {

namespace {

constexpr int32_t kSignFormatError = -12;

// Writes the low bytes of value, least significant first: AppendLE(out, 0x0102, 2) appends 0x02
// and then 0x01.
void AppendLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendWide(std::string& out, std::u16string_view text) {
  for (char16_t unit : text) AppendLE(out, unit, 2);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    int extra = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A lead byte needs extra continuation bytes after it, so fewer than extra+1 remaining bytes
    // fail: E2 82 at the end of the text is cut short.
    if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<uint8_t>(text[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below its minimum of 0x80), surrogates (ED A0 80
    // gives 0xD800) and values above U+10FFFF, such as those from lead bytes F5 to F7.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string ComposeSignature(const TOTPSignature& sign) {
  std::string block;
  block.reserve(kMaxSignatureLength);
  AppendLE(block, static_cast<uint32_t>(sign.SignVersion), 4);
  block.append(sign.SignType).push_back('\0');
  AppendWide(block, sign.UID);
  // Two zero bytes, one zero code unit, end the UTF-16 UID.
  AppendLE(block, 0, 2);
  block.append(sign.PswID).push_back('\0');
  AppendLE(block, std::bit_cast<uint64_t>(sign.SignTime), 8);
  block.append(sign.HashAlg).push_back('\0');
  block.append(sign.Certificate).push_back('\0');
  block.append(sign.R).push_back('\0');
  block.append(sign.S).push_back('\0');
  // An oversized block comes back empty rather than cut short.
  if (block.size() > static_cast<std::size_t>(kMaxSignatureLength)) block.clear();
  return block;
}

int32_t ParseSignature(std::span<const uint8_t> block, TOTPSignature& sign) {
  TByteReader reader(block);
  TOTPSignature read;
  uint64_t version = 0, time = 0;
  if (!reader.LE(version, 4) || !reader.Text(read.SignType) || !reader.WideText(read.UID) ||
      !reader.Text(read.PswID) || !reader.LE(time, 8) || !reader.Text(read.HashAlg) ||
      !reader.Text(read.Certificate) || !reader.Text(read.R) || !reader.Text(read.S))
    return kSignFormatError;
  // Only four bytes are read, so 0xFFFFFFFF becomes SignVersion -1 through the 32-bit cast.
  read.SignVersion = static_cast<int32_t>(static_cast<uint32_t>(version));
  read.SignTime = std::bit_cast<double>(time);
  // The caller's sign changes only after every field has been read.
  sign = std::move(read);
  return 0;
}

std::string MakeSignedContent(std::string_view data, std::u16string_view uid, std::string_view pswID,
                              sysu::TDateTime signTime) {
  std::string content;
  content.reserve(data.size() + 2 * uid.size() + pswID.size() + 8);
  content.append(data);
  AppendWide(content, uid);
  content.append(pswID);
  AppendLE(content, std::bit_cast<uint64_t>(signTime), 8);
  return content;
}

std::u16string GetVisualInfo(std::string_view data) {
  constexpr std::string_view kBrackets = "[]";
  constexpr std::string_view kUtf8Marker = "<?encoding=\"UTF-8\"?>";
  // The host gets a zero-terminated text: nothing after a zero byte is ever shown.
  auto upToZero = [](std::string_view text) { return text.substr(0, text.find('\0')); };
  std::size_t end = std::string_view::npos;
  // The closing "[]" is searched for from index 3. So "[]Pay 5[]rest" gives end 7 and the shown
  // text "Pay 5". With no closing pair, the whole data is shown, brackets included.
  if (data.starts_with(kBrackets)) end = data.find(kBrackets, 3);
  if (end == std::string_view::npos) return plat::AnsiToUtf16(upToZero(data));
  std::string_view visual = data.substr(2, end - 2);
  if (!StartsWithNoCase(visual, kUtf8Marker)) return plat::AnsiToUtf16(upToZero(visual));
  visual = upToZero(visual.substr(kUtf8Marker.size()));
  // UTF-8 that fails the strict check falls back to the ANSI code page instead of failing.
  return IsValidUtf8(visual) ? plat::Utf8ToUtf16(visual) : plat::AnsiToUtf16(visual);
}

std::u16string_view VisualInfoBeforeSMS(std::u16string_view text) {
  // find gives npos when there is no marker, and substr then keeps the whole text.
  return text.substr(0, text.find(u"///SMS///"));
}

}  // namespace otp
