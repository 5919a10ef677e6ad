// The CryptoAPI engine's parameter table and its text rules.
#include "capi_params.h"

#include <array>
#include <limits>

#include "KtGenUtil.h"
#include "platform.h"

namespace capi {

namespace {

using S = TParamSource;

// Builds a parameter whose choices never come from the provider: source Fixed, group 0 and no
// fallback, so the kind and info given are always the ones answered.
constexpr TParamDef F(std::u16string_view name, std::u16string_view def, int32_t kind,
                      std::u16string_view info) {
  return TParamDef{name, def, kind, info, S::Fixed, 0, 0, {}};
}
// Builds a parameter whose choices are listed from the installed providers or an OID group;
// fallbackKind and fallback are what it shows when that listing cannot be made, as in the build
// without CryptoAPI where every load fails.
constexpr TParamDef L(std::u16string_view name, std::u16string_view def, int32_t kind,
                      std::u16string_view info, S source, uint32_t group, int32_t fallbackKind,
                      std::u16string_view fallback) {
  return TParamDef{name, def, kind, info, source, group, fallbackKind, fallback};
}

// Choices of "Crypto Provider" when the installed providers cannot be listed, one name per CR
// LF-separated line.
constexpr std::u16string_view kProviderFallback =
    u"Crypto-Pro Cryptographic Service Provider\r\nMicrosoft Base Cryptographic Provider v1.0\r\n"
    u"Microsoft Enhanced Cryptographic Provider v1.0\r\nMicrosoft Strong Cryptographic Provider\r\n"
    u"Dekart RSA Cryptographic Provider v1.0\r\nAvest CSP Base Demo\r\nAvest CSP Base\r\nAvest CSP\r\n"
    u"Avest CSP Bel\r\nAvest CSP Bel Pro";
// Range text shared by the time-out and expire-period integer parameters.
constexpr std::u16string_view kRange = u"0..2147483640";

// clang-format off
constexpr std::array<TParamDef, kCapiParamCount> kParams = {{
    L(u"Crypto Provider", u"", 7, u"", S::Providers, 0, 6, kProviderFallback),
    F(u"User UID (Common name)", u"", 2, u"255"),
    F(u"User certificate file", u"A:\\Self.cer", 10, u"*.cer"),
    F(u"CA certificates dir", u"A:\\CA", 11, u"*.cer"),
    F(u"Abonents cerificates dir", u"A:\\ABONENT", 11, u"*.cer"),
    L(u"Hash Algorithm", u"GOST_R3411", 7, u"", S::OIDGroup, kHashGroup, 6, u"GOST_R3411\r\nSHA1\r\nMD2\r\nMD5"),
    L(u"Encrypt Algorithm", u"GOST_28147", 7, u"", S::OIDGroup, kEncryptGroup, 6,
     u"GOST_28147\r\nRC2CBC\r\nRC4\r\nDESCBC"),
    F(u"Encrypt for UID", u"Test", 4, u"255"),
    F(u"Key request time out", u"60", 1, kRange),
    F(u"Last operation key time out", u"5", 1, kRange),
    F(u"Key gen - Key Length", u"1024", 1, u"0..4096"),
    F(u"Key gen - Common name", u"New", 2, u"255"),
    F(u"Key gen - e-mail", u"new.user@example.com", 2, u"255"),
    F(u"Key gen - Company", u"New User Company", 2, u"255"),
    F(u"Key gen - Department", u"New User Department", 2, u"255"),
    F(u"Key gen - City", u"New User City", 2, u"255"),
    F(u"Key gen - State", u"New User State", 2, u"255"),
    F(u"Key gen - Country/Region", u"RU", 2, u"2"),
    F(u"Key gen - Request filename", u"A:\\new.req", 10, u"*.req"),
    L(u"Key gen - Request Type", u"CP_GOST_R3411_R3410", 7, u"", S::OIDGroup, kSignGroup, 6,
     u"CP_GOST_R3411_R3410\r\nRSA_MD5RSA\r\nRSA_SHA1RSA\r\nX957_SHA1DSA"),
    F(u"Key gen - Expire period", u"365", 1, kRange),
    F(u"User UID Location", u"CN", 7, u"SN\r\nCN\r\nS\r\nL\r\nO\r\nOU\r\nE"),
    F(u"Container Name Location", u"", 7, u"CN\r\nS\r\nL\r\nO\r\nOU\r\nE"),
    F(u"CRL dir", u"", 11, u"*.crl"),
    L(u"Key Usage OIDs", u"1.3.6.1.5.5.7.3.2;1.2.643.2.2.34.2", 8, u"", S::OIDGroup, kEKUGroup, 2, u"255"),
    F(u"Secret Key Usage Types", u"", 8,
     u"DigitalSignature\r\nNonRepudiation\r\nKeyEncipherment\r\nDataEncipherment\r\nKeyAgreement\r\n"
     u"KeyCertSign\r\nOffLineCrlSign\r\nCrlSign\r\nEncipherOnly"),
    F(u"Include signer cert in sign", u"", 3, u""),
    F(u"Key gen - Exportable key", u"", 3, u""),
    F(u"Secret key cash method", u"", 2, u"255"),
    F(u"Key gen - Title", u"", 2, u"255"),
    F(u"Key gen - OGRN", u"", 2, u"13"),
    F(u"Key gen - SNILS", u"", 2, u"11"),
    F(u"Key gen - INN", u"", 2, u"12"),
    F(u"Use hardware digest", u"", 1, u"0..1"),
    F(u"Key gen - OGRNIP", u"", 2, u"15"),
    F(u"Verify certificate on sign", u"Yes", 3, u""),
    F(u"Key gen - Street", u"", 2, u"255"),
    F(u"Key gen - FIO", u"", 2, u"255"),
    F(u"Key gen - SurName", u"", 2, u"255"),
    F(u"Key gen - Request Validity", u"", 2, u"37"),
    F(u"Key gen - Request PKey Validity", u"", 2, u"37"),
    F(u"Key gen - Request Blank Karty", u"", 2, u"255"),
    F(u"Key gen - Request Template Name", u"", 2, u"255"),
    F(u"Key gen - GivenName", u"", 2, u"255"),
    F(u"Key gen - SMIME Capabilities", u"", 2, u"255"),
    F(u"Token ID", u"", 0, u""),
}};
// clang-format on

struct TNameOID {
  std::u16string_view Name;
  std::u16string_view OID;
};

// Built-in names and OIDs of the three algorithm parameters; each table holds the same names, in
// the same order, as the matching fallback list in kParams, so every fallback choice has an OID.
constexpr TNameOID kHashNames[] = {{u"GOST_R3411", u"1.2.643.2.2.9"},
                                   {u"SHA1", u"1.3.14.3.2.26"},
                                   {u"MD2", u"1.2.840.113549.2.2"},
                                   {u"MD5", u"1.2.840.113549.2.5"}};
constexpr TNameOID kEncryptNames[] = {{u"GOST_28147", u"1.2.643.2.2.21"},
                                      {u"RC2CBC", u"1.2.840.113549.3.2"},
                                      {u"RC4", u"1.2.840.113549.3.4"},
                                      {u"DESCBC", u"1.3.14.3.2.7"}};
constexpr TNameOID kSignNames[] = {{u"CP_GOST_R3411_R3410", u"1.2.643.2.2.4"},
                                   {u"RSA_MD5RSA", u"1.2.840.113549.1.1.4"},
                                   {u"RSA_SHA1RSA", u"1.2.840.113549.1.1.5"},
                                   {u"X957_SHA1DSA", u"1.2.840.10040.4.3"}};

// Location keywords, upper-case, with their attribute OIDs; KETREL_CN, CN and the empty keyword
// share one OID, so an empty "Container Name Location" (its default) resolves like CN.
constexpr TNameOID kLocations[] = {
    {u"KETREL_CN", u"2.5.4.3"}, {u"CN", u"2.5.4.3"},  {u"", u"2.5.4.3"},
    {u"C", u"2.5.4.6"},         {u"L", u"2.5.4.7"},   {u"S", u"2.5.4.8"},
    {u"O", u"2.5.4.10"},        {u"OU", u"2.5.4.11"}, {u"E", u"1.2.840.113549.1.9.1"}};

// Linear search with exact comparison: the first entry whose name matches wins, and a miss gives
// an empty view, which callers take as not found.
std::u16string_view Lookup(std::span<const TNameOID> table, std::u16string_view name) {
  for (const TNameOID& entry : table)
    if (entry.Name == name) return entry.OID;
  return {};
}

}  // namespace

std::span<const TParamDef> CapiParamTable() { return kParams; }

// Every code unit up to the blank, control characters included, is dropped from both ends: "\t 60
// \r\n" gives "60", and an all-blank text gives an empty string.
std::u16string Trim(std::u16string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return std::u16string(text.substr(first, last - first));
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // Compares only the first prefix.size() code units of text; an empty prefix always matches.
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Sizes are compared before upper-casing, so texts of different length never match.
  return a.size() == b.size() && plat::UpperCase(a) == plat::UpperCase(b);
}

bool TryStrToInt(std::u16string_view text, int32_t& value) {
  // Only spaces are skipped, and only before the sign; a trailing blank or a space after the sign
  // makes the digit loop fail.
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  // A lone sign fails at the next check, as an empty or all-space text does.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  // The magnitude is built in 64 bits and stopped once it passes 2147483648, the largest magnitude
  // a negative int32 takes, so a long run of digits cannot overflow n.
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    n = n * 10 + (text[i] - u'0');
    if (n > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (negative) n = -n;
  // Range check after the sign: "-2147483648" passes, while "2147483648" gets through the loop at
  // exactly the limit and is rejected here; value is left untouched on every failure.
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) return false;
  value = static_cast<int32_t>(n);
  return true;
}

std::u16string UIDLocationToOID(std::u16string_view location) {
  // The table holds the keywords upper-cased: the comparison ignores letter case.
  std::u16string_view oid = Lookup(kLocations, plat::UpperCase(location));
  if (!oid.empty()) return std::u16string(oid);
  return std::u16string(location);
}

std::u16string_view BuiltInAlgorithmOID(TOIDGroup group, std::u16string_view name) {
  // Names are compared case-sensitively here, unlike UIDLocationToOID; kEKUGroup and any other
  // group have no built-in names and give empty.
  switch (group) {
    case kHashGroup:
      return Lookup(kHashNames, name);
    case kEncryptGroup:
      return Lookup(kEncryptNames, name);
    case kSignGroup:
      return Lookup(kSignNames, name);
    default:
      return {};
  }
}

bool HasOIDInParentheses(std::u16string_view value) {
  // The '(' may stand anywhere before the final ')'.
  return !value.empty() && value.back() == u')' && value.rfind(u'(') != std::u16string_view::npos;
}

std::u16string OIDByListName(const fnd::TStringPairList& list, std::u16string_view value) {
  // A value naming its OID needs no list: the text between the last '(' and the final ')' is cut
  // out, so "Name (1.2.3)" gives "1.2.3" and "x()" gives an empty OID.
  if (HasOIDInParentheses(value)) {
    const std::size_t open = value.rfind(u'(');
    return std::u16string(value.substr(open + 1, value.size() - open - 2));
  }
  // Otherwise the display names (Target) are compared exactly and the first match gives its OID
  // (Source); a value found nowhere is taken to be an OID already.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Target(i) == value) return list.Source(i);
  return std::u16string(value);
}

std::u16string ExpandRootMacroAnywhere(std::u16string_view text, std::u16string_view root) {
  constexpr std::u16string_view kMacro = u"%OrvelRoot%";
  // The search runs on upper-cased copies of macro and text while pieces are cut from text at the
  // offsets found, so upper-casing has to keep the text's length for the cuts to line up.
  const std::u16string upperMacro = plat::UpperCase(kMacro);
  std::u16string result;
  std::u16string upper = plat::UpperCase(text);
  std::size_t from = 0;
  // With root "C:\R\", "a;%orvelroot%\bin" copies "a;", appends the root, skips the macro's 11
  // characters and the one "\" after them, and ends with "bin": "a;C:\R\bin".
  for (;;) {
    const std::size_t at = upper.find(upperMacro, from);
    if (at == std::u16string::npos) break;
    result.append(text.substr(from, at - from));
    result.append(root);
    from = at + kMacro.size();
    if (from < text.size() && text[from] == u'\\') ++from;
  }
  result.append(text.substr(from));
  return result;
}

TCRLDirForm SplitCRLDir(std::u16string_view value) {
  std::vector<std::u16string> entries;
  // Entries are split by fnd::DecodeUIDsList; any count other than one or two leaves the form
  // empty with both checks off.
  fnd::DecodeUIDsList(value, entries);
  TCRLDirForm form;
  // With one entry the keyword test is exact-case: "CHAIN_CHECK" alone turns on the chain check
  // with no folder, while any other single entry becomes the folder with the folder check on.
  auto keyword = [](const std::u16string& e) { return e == u"USE_URL" || e == u"CHAIN_CHECK"; };
  if (entries.size() == 1) {
    if (keyword(entries[0])) {
      form.VerifyChain = true;
    } else {
      form.Folder = entries[0];
      form.VerifyDir = true;
    }
  } else if (entries.size() == 2) {
    // other is the index of the entry that is not the keyword: for "C:\CRL;use_url", entries[1]
    // matches USE_URL, so other is 0 and "C:\CRL" becomes the folder with both checks on; two
    // entries with no keyword change nothing.
    int other = -1;
    for (std::u16string_view word : {std::u16string_view(u"USE_URL"), std::u16string_view(u"CHAIN_CHECK")}) {
      if (EqualsNoCase(entries[0], word))
        other = 1;
      else if (EqualsNoCase(entries[1], word))
        other = 0;
      if (other >= 0) break;
    }
    if (other >= 0) {
      form.Folder = entries[static_cast<std::size_t>(other)];
      form.VerifyChain = true;
      form.VerifyDir = true;
    }
  }
  return form;
}

}  // namespace capi
