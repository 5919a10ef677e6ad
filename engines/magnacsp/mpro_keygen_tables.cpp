/*
 * Tables and text parsers behind key generation. ParseItem is the base: SplitItems applies it to
 * each comma-separated piece, and KeyUsageFlags first applies it to the whole text to detect the
 * numeric form. Names are compared after UpperAnsi, in the system 8-bit code page.
 * ParameterSetName indexes the parameter-set table, and SetDN walks SubjectSetters.
 * ParseRequestDescription reads back what the library wrote for a request in memory.
 */
#include "mpro_keygen_tables.h"

#include <cstdio>

namespace magnacsp {

namespace {

// Indexed by the decimal value of NewKeysAlg, so position is meaning: 0 is "ECR3410" and 1 is
// "ECR3410-CP", the same names used as container defaults.
constexpr const char* kParameterSets[] = {
    "ECR3410",
    "ECR3410-CP",
    "CryptoPro-GostR3410-2001-B-ParamSet",
    "CryptoPro-GostR3410-2001-C-ParamSet",
    "CryptoPro-GostR3410-2001-XchA-ParamSet",
    "CryptoPro-GostR3410-2001-XchB-ParamSet",
    "GOST3410-2012-256-A-ParamSet",
    "GOST3410-2012-256-B-ParamSet",
    "GOST3410-2012-256-C-ParamSet",
    "GOST3410-2012-256-XchA-ParamSet",
    "GOST3410-2012-256-XchB-ParamSet",
    "GOST3410-2012-512-A-ParamSet",
    "GOST3410-2012-512-B-ParamSet",
};

struct TKeyUsageName {
  const char* Name;
  uint32_t Flag;
};
// Each flag is a single bit, so names OR together: DIGITALSIGNATURE and KEYENCIPHERMENT give 1 | 4
// = 5.
constexpr TKeyUsageName kKeyUsageNames[] = {
    {"DIGITALSIGNATURE", 1}, {"NONREPUDIATION", 2}, {"KEYENCIPHERMENT", 4},
    {"DATAENCIPHERMENT", 8}, {"KEYAGREEMENT", 16},  {"KEYCERTSIGN", 32},
    {"CRLSIGN", 64},         {"ENCIPHERONLY", 128}, {"DECIPHERONLY", 256},
};

// A decimal number of at most nine digits, nothing else.
bool ReadDecimal(const std::string& Text, int32_t& Value) {
  // Nine digits keep value * 10 within int32_t, the largest result being 999999999; a sign or a
  // blank makes the text invalid.
  if (Text.empty() || Text.size() > 9) return false;
  int32_t value = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  Value = value;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Every byte at or below the space character is cut, control characters included. The unsigned
// cast keeps bytes above 127.
std::string Trim(const std::string& Text) {
  std::size_t first = 0, last = Text.size();
  while (first < last && static_cast<unsigned char>(Text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(Text[last - 1]) <= ' ') --last;
  return Text.substr(first, last - first);
}

std::string UpperAnsi(const std::string& Text) { return ToAnsi(plat::UpperCase(FromAnsi(Text))); }

std::string ParameterSetName(const std::u16string& NewKeysAlg, const std::string& ContainerPath) {
  int32_t number = -1;
  if (ReadDecimal(Trim(ToAnsi(NewKeysAlg)), number) && number >= 0 &&
      number < static_cast<int32_t>(std::size(kParameterSets)))
    return kParameterSets[number];
  // The prefix is compared after upper-casing, so "pkcs11..." counts as a token; a path shorter
  // than six characters never does.
  const bool token = ContainerPath.size() >= 6 && UpperAnsi(ContainerPath.substr(0, 6)) == "PKCS11";
  return token ? "ECR3410-CP" : "ECR3410";
}

const std::vector<TSubjectSetter>& SubjectSetters() {
  using P = TMProKeyGenParams;
  using F = TMProFunctions;
  // Built once, on first use. SetDN picks the OID branch when Oid is non-null, which is exactly
  // the entries whose setter is null.
  static const std::vector<TSubjectSetter> setters = {
      {&P::Country, &F::FSetCountry, nullptr},
      {&P::State, &F::FSetStateOrProvince, nullptr},
      {&P::Locality, &F::FSetLocality, nullptr},
      {&P::Organization, &F::FSetOrganization, nullptr},
      {&P::OrganizationUnit, &F::FSetOrganizationalUnit, nullptr},
      {&P::CommonName, &F::FSetCommonName, nullptr},
      {&P::EMail, &F::FSetEmailAddress, nullptr},
      {&P::Title, &F::FSetTitle, nullptr},
      {&P::OGRN, nullptr, "1.2.643.100.1"},
      {&P::OGRNIP, nullptr, "1.2.643.100.5"},
      {&P::SNILS, nullptr, "1.2.643.100.3"},
      {&P::INN, nullptr, "1.2.643.3.131.1.1"},
      {&P::SURNAME, nullptr, "2.5.4.4"},
      {&P::GIVENNAME, nullptr, "2.5.4.42"},
      {&P::STREETADDRESS, nullptr, "2.5.4.9"},
  };
  return setters;
}

TExtensionItem ParseItem(const std::string& Item) {
  TExtensionItem item;
  const std::string text = Trim(Item);
  const std::size_t open = text.find('(');
  // The name is the trimmed text before the first "(". An item starting with "(" keeps its whole
  // text as name. Example: " KEYCERTSIGN ( 3 ) " gives KEYCERTSIGN with 3, and "X(abc)" gives X
  // with 0.
  item.Name = open != std::string::npos && open >= 1 ? Trim(text.substr(0, open)) : text;
  if (open != std::string::npos) {
    const std::size_t close = text.find(')');
    if (close != std::string::npos && close > open) {
      int32_t number = 0;
      if (ReadDecimal(Trim(text.substr(open + 1, close - open - 1)), number)) item.Number = number;
    }
  }
  return item;
}

// Always at least one item: an empty text gives one empty item, and "a,,b" gives three, the middle
// one empty.
std::vector<TExtensionItem> SplitItems(const std::string& Text) {
  std::vector<TExtensionItem> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = Text.find(',', start);
    items.push_back(
        ParseItem(Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

void KeyUsageFlags(const std::string& Text, uint32_t& Flags, int32_t& Second,
                   const std::function<void(const std::string&)>& Log) {
  Flags = 0;
  Second = 0;
  const TExtensionItem whole = ParseItem(Text);
  int32_t number = 0;
  // If the name part reads as a decimal, it is the flags themselves and the parenthesised number
  // is Second; no names are looked up.
  if (ReadDecimal(whole.Name, number)) {
    Flags = static_cast<uint32_t>(number);
    Second = whole.Number;
    return;
  }
  // Names must match exactly after upper-casing, and unknown names are ignored. Example:
  // "crlsign(2),keyagreement(1)" gives Flags 64 | 16 = 80 and Second 2 | 1 = 3.
  for (const TExtensionItem& item : SplitItems(Text)) {
    const std::string name = UpperAnsi(item.Name);
    for (const TKeyUsageName& usage : kKeyUsageNames) {
      if (name != usage.Name) continue;
      Flags |= usage.Flag;
      Second |= item.Number;
      Log("Add KeyUsage " + item.Name + "(" + std::to_string(item.Number) + ") " +
          std::to_string(usage.Flag));
    }
  }
}

// Both keys are searched for anywhere in the upper-cased text. The address stops at the first
// non-hex character or after 2 * sizeof(uintptr_t) digits; the length reads up to 12 decimal
// digits. A key with no digits after it still returns true with 0. Example: "Pointer= 1A2B
// length=300" gives 0x1A2B and 300.
bool ParseRequestDescription(const std::string& Text, uintptr_t& Address, int64_t& Length) {
  const std::string text = UpperAnsi(Text);
  const std::size_t pointer = text.find("POINTER=");
  const std::size_t length = text.find("LENGTH=");
  if (pointer == std::string::npos || length == std::string::npos) return false;
  std::size_t i = pointer + 8;
  while (i < text.size() && IsBlank(text[i])) ++i;
  uintptr_t address = 0;
  for (int digits = 0; i < text.size() && digits < static_cast<int>(2 * sizeof(uintptr_t)); ++i, ++digits) {
    const char c = text[i];
    int value;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (c >= 'A' && c <= 'F')
      value = c - 'A' + 10;
    else
      break;
    address = address * 16 + static_cast<uintptr_t>(value);
  }
  i = length + 7;
  while (i < text.size() && IsBlank(text[i])) ++i;
  int64_t size = 0;
  for (int digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12; ++i, ++digits)
    size = size * 10 + (text[i] - '0');
  Address = address;
  Length = size;
  return true;
}

std::u16string TimeStampNow() {
  const plat::DateTime now = plat::LocalNow();
  char text[40];
  // The fields are zero-padded with the day before the month, and the leading space separates the
  // stamp from the name it is appended to.
  std::snprintf(text, sizeof text, " (%02d-%02d-%04d %02d-%02d-%02d)", now.day, now.month, now.year, now.hour,
                now.minute, now.second);
  return FromAnsi(text);
}

}  // namespace magnacsp
