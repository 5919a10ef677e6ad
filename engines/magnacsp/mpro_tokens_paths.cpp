/*
 * Parses and rewrites token location strings: a kind word, an optional slot number, a colon and a
 * path inside the token. Every prefix test is case-insensitive through StartsWithText, except in
 * ParseTokenPath, which upper-cases ASCII letters itself. SlotCandidate builds the per-slot paths
 * that the slot search in mpro_tokens.cpp probes, and ExtractPSEDir cuts a location down to its
 * key folder.
 */
#include "mpro_tokens.h"

#include "platform.h"

namespace magnacsp {

namespace {

bool StartsWithText(const std::u16string& text, std::u16string_view head) {
  return text.size() >= head.size() &&
         plat::CompareText(std::u16string_view(text).substr(0, head.size()), head, true) == 0;
}

constexpr std::u16string_view kTokenKinds[] = {u"ETOKEN", u"RUTOKEN", u"IKEY", u"PKCS11"};

}  // namespace

bool IsTokenPath(const std::u16string& Path) {
  for (std::u16string_view kind : kTokenKinds)
    if (StartsWithText(Path, kind)) return true;
  return false;
}

std::u16string GetTokenPathPrefix(const std::u16string& Path) {
  struct TRow {
    std::u16string_view Head;
    std::u16string_view Prefix;
  };
  // Each head requires the colon right after the kind word, so a path that already names a slot,
  // like "ETOKEN0:\X", matches no row. Rows are tried in order.
  static constexpr TRow kRows[] = {
      {u"ETOKEN:", u"ETOKEN"},
      {u"RUTOKEN:", u"RUTOKEN"},
      {u"IKEY:", u"IKEY"},
      {u"PKCS11:\\RTPKCS11ECP", u"PKCS11:\\RTPKCS11ECP"},
      {u"PKCS11:\\ETPKCS11G", u"PKCS11:\\JCPKCS11"},
      {u"PKCS11:\\JCPKCS11", u"PKCS11:\\JCPKCS11"},
  };
  for (const TRow& row : kRows)
    if (StartsWithText(Path, row.Head)) return std::u16string(row.Prefix);
  return {};
}

std::u16string NormalizeTokenPath(const std::u16string& Path) {
  std::u16string path = Path;
  if (StartsWithText(path, u"PKCS11")) {
    static constexpr std::u16string_view kOld = u"ETPKCS11G";
    static constexpr std::u16string_view kNew = u"JCPKCS11";
    std::size_t pos = 0;
    // The scan resumes after the inserted text, so the replacement itself is never scanned again.
    // The case of the rest of the path does not matter, since everything is upper-cased at the
    // end.
    while (pos + kOld.size() <= path.size()) {
      if (plat::CompareText(std::u16string_view(path).substr(pos, kOld.size()), kOld, true) == 0) {
        path.replace(pos, kOld.size(), kNew);
        pos += kNew.size();
      } else {
        ++pos;
      }
    }
  }
  return plat::UpperCase(path);
}

bool ParseTokenPath(const std::string& Path, std::string& Prefix, std::string& Rest, int32_t& Slot) {
  Prefix.clear();
  Rest.clear();
  Slot = -1;
  static constexpr std::string_view kKinds[] = {"ETOKEN", "RUTOKEN", "IKEY", "PKCS11"};
  for (std::string_view kind : kKinds) {
    if (Path.size() < kind.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < kind.size() && same; ++i) {
      // The path's letters are upper-cased by hand so that "etoken" matches "ETOKEN".
      char c = Path[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == kind[i];
    }
    if (!same) continue;
    Prefix = std::string(kind);
    // With no colon only Prefix is set, and Slot stays -1. For example, "RUTOKEN12:\A" gives
    // RUTOKEN, 12 and "\A".
    const std::size_t colon = Path.find(':');
    if (colon == std::string::npos) return true;
    Rest = Path.substr(colon + 1);
    if (colon < kind.size()) return true;
    const std::string number = Path.substr(kind.size(), colon - kind.size());
    // The number stays -1 when it is empty ("PKCS11:\X") or has more than 9 digits, which keeps
    // the value within int32.
    if (number.empty() || number.size() > 9) return true;
    int32_t value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return true;
      value = value * 10 + (c - '0');
    }
    Slot = value;
    return true;
  }
  return false;
}

std::u16string SlotCandidate(const std::u16string& Path, const std::u16string& TokenPrefix, int32_t Slot) {
  const std::string number = std::to_string(Slot);
  const std::u16string n(number.begin(), number.end());
  const std::size_t colon = TokenPrefix.find(u':');
  if (colon != std::u16string::npos) {
    // The prefix names a path inside the token ("PKCS11:\RTPKCS11ECP"): the slot goes before its colon.
    const std::size_t head = std::min(colon, Path.size());
    const std::u16string tail = colon + 1 <= Path.size() ? Path.substr(colon + 1) : std::u16string();
    return Path.substr(0, head) + n + u":" + tail;
  }
  // This skips the prefix and its colon in Path and puts the prefix's own text in front.
  // "IKEY:\A", "IKEY", 3 gives "IKEY3:\A".
  const std::size_t skip = std::min(TokenPrefix.size() + 1, Path.size());
  return TokenPrefix + n + u":" + Path.substr(skip);
}

std::u16string ExtractPSEDir(const std::u16string& Path) {
  std::size_t last = std::u16string::npos, previous = std::u16string::npos;
  for (std::size_t i = 0; i < Path.size(); ++i) {
    if (plat::IsPathDelimiter(Path[i])) {
      previous = last;
      last = i;
    }
  }
  if (last == std::u16string::npos) return {};
  std::size_t pos = last;
  // A PKCS11 path keeps the last separator: "PKCS11:\JCPKCS11\key" gives "PKCS11:\JCPKCS11\".
  if (!StartsWithText(Path, u"PKCS11") && previous != std::u16string::npos) pos = previous;
  if (pos == 0) return {};
  return Path.substr(0, pos + 1);
}

}  // namespace magnacsp
