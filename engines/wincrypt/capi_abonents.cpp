/*
 * Turns the text of an "SSL CERTIFICATE IDENTIFICATOR" block into subject, issuer and serial
 * fields. It picks a UID from those fields and chooses the stem and a free name for a certificate
 * file in a folder. ParseCertIdent fills the TCertIdentFields that CertIdentUID reads.
 * LabelledLine and SubjectParts do the line and comma splitting that the public functions rely on.
 */
#include "capi_abonents.h"

#include <vector>

#include "capi_storerules.h"
#include "platform.h"

namespace capi {

namespace {

// Only ASCII a to z are raised: for 'q' the code 113 - 32 gives 81, which is 'Q'. All other
// characters pass unchanged.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string UpperAscii(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = Upper(c);
  return r;
}

std::u16string Decimal(uint64_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

constexpr std::u16string_view kIdentHeader = u"SSL CERTIFICATE IDENTIFICATOR:\r\n";

// The text after Label on the first line that starts with it, up to CR LF or the end; false when no
// line starts with it. Lines start after the header and after every CR LF.
bool LabelledLine(std::u16string_view Text, std::u16string_view Label, std::u16string& Value) {
  // Scanning starts past the header, which ParseCertIdent has already matched before calling this.
  std::size_t start = kIdentHeader.size();
  // The `<=` lets an empty last line after a final CR LF still be tested against Label.
  while (start <= Text.size()) {
    std::size_t end = Text.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = Text.size();
    const std::u16string_view line = Text.substr(start, end - start);
    if (line.substr(0, Label.size()) == Label) {
      Value = std::u16string(line.substr(Label.size()));
      return true;
    }
    if (end == Text.size()) break;
    // Skips both characters of CR LF. A line "CERT_ISSUER: X" gives " X", keeping the blank after
    // the colon.
    start = end + 2;
  }
  return false;
}

// The parts of a subject text split at the commas that stand outside double quotes.
std::vector<std::u16string_view> SubjectParts(std::u16string_view Subject) {
  std::vector<std::u16string_view> parts;
  std::size_t begin = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < Subject.size(); ++i) {
    if (Subject[i] == u'"')
      quoted = !quoted;  // a doubled quote toggles twice
    else if (Subject[i] == u',' && !quoted) {
      parts.push_back(Subject.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // The part after the last comma is always added, so an empty subject gives one empty part.
  parts.push_back(Subject.substr(begin));
  return parts;
}

}  // namespace

std::u16string AbonentFileStem(std::u16string_view UID, std::u16string_view SerialHex) {
  if (IsPlainFileName(UID)) return std::u16string(UID);
  return std::u16string(SerialHex);
}

// Folder is joined to the name by plain concatenation, so it must already end in a separator. If
// Name is taken, numbers from 0 are tried before the last dot until one is free: "a.cer" gives
// "a0.cer", then "a1.cer". The loop has no upper bound.
std::u16string MakeUniqueFileName(std::u16string_view Folder, std::u16string_view Name) {
  const std::u16string folder(Folder);
  if (!plat::FileExists(folder + std::u16string(Name))) return std::u16string(Name);
  const std::size_t dot = Name.rfind(u'.');
  const std::u16string_view base = dot == std::u16string_view::npos ? Name : Name.substr(0, dot);
  const std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(dot);
  for (uint64_t n = 0;; ++n) {
    std::u16string candidate = std::u16string(base) + Decimal(n) + std::u16string(ext);
    if (!plat::FileExists(folder + candidate)) return candidate;
  }
}

int32_t ParseCertIdent(std::u16string_view Text, TCertIdentFields& Fields) {
  Fields = {};
  // Returns 2 when the header, any of the three labelled lines or any of their values is missing;
  // otherwise 0.
  if (Text.substr(0, kIdentHeader.size()) != kIdentHeader) return 2;
  std::u16string serial;
  if (!LabelledLine(Text, u"CERT_SUBJECT:", Fields.Subject) ||
      !LabelledLine(Text, u"CERT_ISSUER:", Fields.Issuer) ||
      !LabelledLine(Text, u"CERT_SERIALNUMBER:", serial))
    return 2;
  // Dashes are dropped and ASCII letters raised, so "0a-1b" becomes "0A1B".
  for (char16_t c : serial)
    if (c != u'-') Fields.Serial.push_back(Upper(c));
  if (Fields.Subject.empty() || Fields.Issuer.empty() || Fields.Serial.empty()) {
    // Clears the fields again so a failure never leaves partial values.
    Fields = {};
    return 2;
  }
  return 0;
}

std::u16string SubjectAttribute(std::u16string_view Subject, std::u16string_view Key) {
  if (Key.empty()) return {};
  for (std::u16string_view part : SubjectParts(Subject)) {
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    // The key is compared case-sensitively and must be followed directly by '=', so "CN =x" does
    // not match. The first matching part wins.
    if (part.size() <= Key.size() || part.substr(0, Key.size()) != Key || part[Key.size()] != u'=') continue;
    std::u16string_view value = part.substr(Key.size() + 1);
    // A quoted value loses its outer quotes, and each doubled quote inside becomes one: "a""b"
    // gives a"b.
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
      std::u16string unquoted;
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        unquoted.push_back(value[i]);
        if (value[i] == u'"' && i + 1 < value.size() && value[i + 1] == u'"') ++i;
      }
      return unquoted;
    }
    return std::u16string(value);
  }
  return {};
}

// The location is upper-cased, and an empty one means "CN". "sn" therefore returns the dash-free
// serial, while any other location reads the subject attribute of that name.
std::u16string CertIdentUID(const TCertIdentFields& Fields, std::u16string_view Location) {
  std::u16string location = UpperAscii(Location);
  if (location.empty()) location = u"CN";
  if (location == u"SN") return Fields.Serial;
  return SubjectAttribute(Fields.Subject, location);
}

}  // namespace capi
