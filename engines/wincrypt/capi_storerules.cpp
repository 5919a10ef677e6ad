/*
 * Maps chain error bits to result codes, picks the revocation flags of a chain check, formats
 * revocation-list file times and judges names and folders taken from certificate data. It also
 * lists the reasons cached stores must be rebuilt. Each function stands alone and keeps no state;
 * CertFileName relies on IsPlainFileName, and the two helpers only upper-case ASCII letters and
 * widen byte text.
 */
#include "capi_storerules.h"

#include <array>
#include <cstdio>
#include <vector>

namespace capi {

namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int32_t ChainStatusToCode(uint32_t ErrorStatus) {
  // Clearing the offline-revocation bit first means 0x01000040 becomes 0x40 and passes.
  const uint32_t status = ErrorStatus & ~0x01000000u;
  if (status == 0 || status == 0x40) return 0;
  struct TBit {
    uint32_t Bit;
    int32_t Code;
  };
  static constexpr std::array<TBit, 8> kBits = {
      {{0x1, 49}, {0x2, 50}, {0x4, 51}, {0x8, 52}, {0x10, 53}, {0x20, 54}, {0x80, 56}, {0x10000, 65}}};
  int32_t code = 7;
  // Later table entries overwrite earlier ones, so the highest listed bit wins: status 0x5 gives
  // 51, not 49.
  for (const TBit& b : kBits)
    if (status & b.Bit) code = b.Code;
  return code;
}

uint32_t ChainFlags(const TPubKeyIdentifiers& Ids) {
  // The whole-chain setting takes precedence when both flags are set.
  if (Ids.aCRLVerifyChain) return kChainCheckWholeChain;
  if (Ids.aCRLVerifyDir) return kChainCheckEndCert;
  return kChainCheckNoRevocation;
}

std::u16string CrlTimeText(uint64_t FileTime, bool FourDigitYears) {
  // File times count 100 ns ticks; the division drops fractions of a second.
  const uint64_t seconds = FileTime / 10000000u;
  const auto days = static_cast<int64_t>(seconds / 86400u);
  const auto secs = static_cast<int64_t>(seconds % 86400u);
  // Civil date from days since 1970-01-01 (1601-01-01 is 134774 days before it).
  int64_t z = days - 134774 + 719468;
  // Days are counted from 0000-03-01, so each leap day falls at the end of its year; an era is 400
  // years of 146097 days.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Months are counted from March, so January and February belong to the next civil year.
  if (m <= 2) ++y;
  char buf[48];
  // Worked case: FileTime 0 gives z 584694, era 4, doe 306, m 1, d 1, y 1601, so "01-01-01
  // 00:00:00". Years before 2100 keep two digits even with the flag.
  const bool four = FourDigitYears && y >= 2100;
  std::snprintf(buf, sizeof buf, four ? "%02d-%02d-%04d %02d:%02d:%02d" : "%02d-%02d-%02d %02d:%02d:%02d",
                static_cast<int>(d), static_cast<int>(m), static_cast<int>(four ? y : y % 100),
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return Ascii(buf);
}

bool IsPlainFileName(std::u16string_view Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  for (char16_t c : Name) {
    // Control characters and DEL make the name unusable.
    if (c < 0x20 || c == 0x7F) return false;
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
        return false;
      default:
        break;
    }
  }
  // Device names, also with an extension ("CON.cer" opens the console on Windows).
  std::u16string base;
  // Only the text before the first dot is checked, upper-cased with trailing blanks removed: "con
  // .txt" yields "CON" and is rejected.
  for (char16_t c : Name.substr(0, Name.find(u'.'))) base.push_back(Upper(c));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  static constexpr std::array<std::u16string_view, 4> kDevices = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (std::u16string_view d : kDevices)
    if (base == d) return false;
  // The digit range starts at 0, so COM0 and LPT0 are rejected too.
  if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && base[3] >= u'0' &&
      base[3] <= u'9')
    return false;
  return true;
}

bool NamesNoFolder(std::u16string_view Path) {
  auto delimiter = [](char16_t c) { return c == u'\\' || c == u'/'; };
  // A drive without a root is that drive's current folder; a rooted path names a folder of its own.
  if (Path.size() >= 2 && Path[1] == u':') Path.remove_prefix(2);
  if (!Path.empty() && delimiter(Path.front())) return false;
  // The parts left after the system resolves the path: "." stays, ".." goes up (or above the start).
  std::vector<std::u16string_view> parts;
  while (!Path.empty()) {
    std::size_t end = 0;
    while (end < Path.size() && !delimiter(Path[end])) ++end;
    std::u16string_view part = Path.substr(0, end);
    const bool last = end == Path.size();
    // A final part has no delimiter after it to consume.
    Path.remove_prefix(last ? end : end + 1);
    if (part == u"..") {
      // ".." cancels a real part but piles up otherwise: "a/../.." leaves [".."] and gives true,
      // while "../.." leaves two parts and gives false.
      if (!parts.empty() && parts.back() != u"..")
        parts.pop_back();
      else
        parts.push_back(part);
      continue;
    }
    // The last part loses its trailing dots and blanks ("..." or ". " is no name at all).
    if (last)
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
    if (!part.empty() && part != u".") parts.push_back(part);
  }
  return parts.empty() || (parts.size() == 1 && parts.front() == u"..");
}

std::u16string CertFileName(std::u16string_view Name, std::u16string_view SerialHex) {
  // An empty name is returned as it is, not replaced by the serial text.
  if (Name.empty() || IsPlainFileName(Name)) return std::u16string(Name);
  return std::u16string(SerialHex);
}

std::u16string StoreRebuildReasons(const TStoreCacheKey& Kept, const TPubKeyIdentifiers& Ids,
                                   bool HaveLocalStore, bool HaveOwnCert, bool VerifyFlag) {
  std::u16string r;
  // Digits are appended in a fixed order: a changed CA and CRL folder plus no local store gives
  // "457".
  if (Kept.UserCertificate != Ids.aCurrentUserCertificate) r += u'1';
  if (Kept.UIDLocation != Ids.aUIDLocation) r += u'2';
  if (Kept.AbonentCertificate != Ids.aAbonentCertPath) r += u'3';
  if (Kept.CACertificate != Ids.aCACertificate) r += u'4';
  if (Kept.CRLPath != Ids.aCRLPath) r += u'5';
  if (Kept.VerifyCertificate != Ids.aVerifyCert) r += u'6';
  if (!HaveLocalStore) r += u'7';
  if (!HaveOwnCert && VerifyFlag) r += u'8';
  return r;
}

}  // namespace capi
