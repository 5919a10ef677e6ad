// Key reports of certificates and certificate requests: lines of a key, "=", a value and CR LF.
#include <array>
#include <string>

#include "KtGenUtil.h"
#include "crtinfo.h"
#include "crtinfo_impl.h"

namespace crt {

namespace {

// Every report line ends with this CR LF pair, and PublicKeyToText adds a second one to leave an
// empty line after the key block.
constexpr std::u16string_view kCrLf = u"\r\n";

// Pairs a report key with the OID whose value it shows. NameToText walks the array in order, so
// the report's line order comes from this table, not from the order of attributes in the name.
// NameOneLine uses the same keys in place of a bare OID.
struct TNameKey {
  std::u16string_view Key;
  std::string_view OID;
};
// The fourteen name lines, in report order.
constexpr std::array<TNameKey, 14> kNameKeys{{
    {u"CN=", "2.5.4.3"},
    {u"C=", "2.5.4.6"},
    {u"S=", "2.5.4.8"},
    {u"L=", "2.5.4.7"},
    {u"O=", "2.5.4.10"},
    {u"OU=", "2.5.4.11"},
    {u"E=", "1.2.840.113549.1.9.1"},
    {u"T=", "2.5.4.12"},
    {u"OGRN=", "1.2.643.100.1"},
    {u"OGRNIP=", "1.2.643.100.5"},
    {u"SNILS=", "1.2.643.100.3"},
    {u"INN=", "1.2.643.3.131.1.1"},
    {u"DC=", "0.9.2342.19200300.100.1.25"},
    {u"ST=", "2.5.4.9"},
}};

// Maps an other-name OID of an alternative name to its report key. AltNamesToText writes no line
// for an other name whose OID is not listed here.
struct TOtherNameKey {
  std::string_view OID;
  std::u16string_view Key;
};
constexpr std::array<TOtherNameKey, 13> kOtherNameKeys{{
    {"2.5.4.12", u"AltT="},
    {"2.5.4.10", u"AltO="},
    {"2.5.4.4", u"AltSName="},
    {"2.5.4.26", u"AltRegAdr="},
    {"2.5.4.15", u"AltBCat="},
    {"2.5.4.20", u"AltPhone="},
    {"2.5.4.13", u"AltDescr="},
    {"2.5.4.19", u"AltPost="},
    {"1.3.6.1.4.1.3670.4.10", u"AltAcNum="},
    {"1.3.6.1.4.1.3670.4.11", u"AltBic="},
    {"1.3.6.1.4.1.3670.4.21", u"AltExchAddr="},
    {"1.3.6.1.4.1.3670.4.28", u"AltNotesAddr="},
    {"1.3.6.1.4.1.3670.4.29", u"AltPassp="},
}};

// Widens each char to char16_t one at a time, with no conversion, which fits ASCII text such as
// OIDs and decimal digits.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Passes group and line through to fnd::BinToHexString unchanged. Callers pick the values per
// field: 2/200 for identifiers, 2/16 for signatures, 2/18 for keys and 2/255 for key-attribute
// ids.
std::u16string Hex(TBytesView bytes, int32_t group, int32_t line) {
  return fnd::BinToHexString(bytes.data(), static_cast<int32_t>(bytes.size()), group, line);
}

// Serial numbers: most significant byte first.
std::u16string SerialHex(TBytesView bigEndian) {
  // fnd::ReversedBinToHex is given a reversed copy of the bytes, so the caller's view is never
  // touched.
  TBytes reversed(bigEndian.rbegin(), bigEndian.rend());
  return fnd::ReversedBinToHex(reversed.data(), static_cast<int32_t>(reversed.size()));
}

// Appends exactly two digits, the tens digit taken mod 10. For example 7 gives "07" and 2024 gives
// "24". For this reason DateText writes Year / 100 and Year % 100 separately (20, then 24) to get
// a four-digit year.
void Two(std::u16string& out, int v) {
  out.push_back(static_cast<char16_t>(u'0' + v / 10 % 10));
  out.push_back(static_cast<char16_t>(u'0' + v % 10));
}

// "dd-mm-yy hh:mm:ss" or with a four-digit year, then " (GMT)".
std::u16string DateText(uint64_t fileTime, bool fourDigitYear) {
  // The FILETIME is split into calendar fields by der::FromFileTime. For a date in 2031 with
  // fourDigitYear false, the year prints as "31".
  der::TTime t;
  der::FromFileTime(fileTime, t);
  std::u16string out;
  Two(out, t.Day);
  out.push_back(u'-');
  Two(out, t.Month);
  out.push_back(u'-');
  if (fourDigitYear) Two(out, t.Year / 100);
  Two(out, t.Year % 100);
  out.push_back(u' ');
  Two(out, t.Hour);
  out.push_back(u':');
  Two(out, t.Minute);
  out.push_back(u':');
  Two(out, t.Second);
  out.append(u" (GMT)");
  return out;
}

// PublicKeyToText uses this only to decide, from the year, whether a date gets two or four year
// digits.
int YearOf(uint64_t fileTime) {
  der::TTime t;
  der::FromFileTime(fileTime, t);
  return t.Year;
}

std::u16string IPAddressToText(TBytesView address) {
  std::u16string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) out.push_back(u'.');
    out.append(Ascii(std::to_string(address[i])));
  }
  return out;
}

// The value of an other name: a PrintableString's text, a BMPString's big-endian UTF-16, else empty.
std::u16string DecodeOtherNameValue(TBytesView encoded) {
  // Any other tag, or a parse or decode failure, gives empty text. The caller still writes the key
  // with an empty value.
  der::TElement e;
  if (der::ParseSingle(encoded, 0, e) != der::TError::None) return {};
  std::u16string text;
  if ((e.Tag == der::kPrintableString || e.Tag == der::kBmpString) &&
      der::DecodeString(e.Tag, e.Content, text))
    return text;
  return {};
}

// One line of text for a directory name: "CN=..., O=..." in the name's own order.
std::u16string NameOneLine(TBytesView name) {
  // A name that does not decode gives empty text. Attributes whose value is not a decodable string
  // are skipped, and OIDs missing from kNameKeys appear as "oid=value".
  std::vector<TNameAttribute> attrs;
  if (DecodeName(name, attrs) != 0) return {};
  std::u16string out;
  for (const TNameAttribute& a : attrs) {
    std::u16string value;
    if (!der::DecodeString(a.Tag, a.Value, value)) continue;
    std::u16string key = Ascii(a.OID) + u"=";
    for (const TNameKey& k : kNameKeys)
      if (k.OID == a.OID) key = std::u16string(k.Key);
    if (!out.empty()) out.append(u", ");
    out.append(key).append(value);
  }
  return out;
}

uint8_t KeyUsageByte(TBytesView value, bool& present) {
  // The extension's value is a BIT STRING; its first content byte after the unused-bits count holds
  // the usages shown (the fourth byte of the usual 4- or 5-byte encoding).
  present = false;
  // On a parse failure or an empty bit string, present stays false and callers treat the extension
  // as missing. Bits past the first byte are never shown.
  der::TElement e;
  if (der::ParseSingle(value, der::kBitString, e, false) != der::TError::None) return 0;
  uint8_t unused = 0;
  TBytesView bits;
  if (!der::DecodeBitString(e.Content, unused, bits) || bits.empty()) return 0;
  present = true;
  return bits[0];
}

// Accepts the PKCS#9 extensionRequest OID and one more OID, but only when the attribute holds
// exactly one value. This check lets the walk below read Values[0] without a bounds test. Any
// other attribute is skipped silently.
bool IsExtensionRequest(const TAttribute& a) {
  return (a.OID == "1.2.840.113549.1.9.14" || a.OID == "1.3.6.1.4.1.311.2.1.14") && a.Values.size() == 1;
}

// Calls visit(extension) for the extensions of every extension request in order; visit returns false
// to stop. A value that does not decode ends the walk.
template <class Visit>
void ForEachRequestExtension(const TRequestFields& info, Visit visit) {
  // A value that fails to decode returns from the whole walk, so extension-request attributes
  // after it are never visited either.
  for (const TAttribute& a : info.Attributes) {
    if (!IsExtensionRequest(a)) continue;
    std::vector<TExtension> list;
    if (DecodeExtensions(a.Values[0], list) != 0) return;
    for (const TExtension& x : list)
      if (!visit(x)) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Pieces

void TIntelProvider::NameToText(TBytesView Name, std::u16string_view Prefix, std::u16string& Text) {
  // Always writes all fourteen lines, and a missing attribute gets an empty value. With Prefix "I"
  // the lines run "ICN=...", "IC=", ... "IST=". TAttributes keeps the last value of a repeated
  // OID.
  TAttributes a;
  DecodeNameAttributes(Name, a);
  for (const TNameKey& k : kNameKeys)
    Text.append(Prefix).append(k.Key).append(a.GetAttributeValue(k.OID)).append(kCrLf);
}

void TIntelProvider::KeyUsageToText(uint32_t Bits, std::u16string& Text) {
  // 0x02 is listed twice, so a set cRLSign bit prints both names. For example 0x86 gives
  // "DigitalSignature;KeyCertSign;OffLineCrlSign;CrlSign(86)". Zero gives just "(0)".
  static constexpr std::pair<uint32_t, std::u16string_view> kNames[] = {
      {0x80, u"DigitalSignature"}, {0x40, u"NonRepudiation"}, {0x20, u"KeyEncipherment"},
      {0x10, u"DataEncipherment"}, {0x08, u"KeyAgreement"},   {0x04, u"KeyCertSign"},
      {0x02, u"OffLineCrlSign"},   {0x02, u"CrlSign"},        {0x01, u"EncipherOnly"},
  };
  std::u16string out;
  for (const auto& [bit, name] : kNames)
    if (Bits & bit) out.append(name).push_back(u';');
  // Drops the ';' left after the last name.
  if (!out.empty()) out.pop_back();
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  uint32_t v = Bits;
  // A do-while, so that Bits 0 still yields the digit "0". The digits are upper case and have no
  // leading zeros, so 0x06 gives "6".
  do {
    hex.insert(hex.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  out.append(u"(").append(hex).append(u")");
  Text = std::move(out);
}

// Each OID becomes "name(oid);" and the final ';' is dropped. An empty list gives empty text,
// which GetCertPKU turns into the absent code.
std::u16string TIntelProvider::EnhKeyUsageToText(const std::vector<std::string>& oids) const {
  std::u16string out;
  for (const std::string& oid : oids) out.append(OIDName(oid)).append(u"(").append(Ascii(oid)).append(u");");
  if (!out.empty()) out.pop_back();
  return out;
}

// Writes "name(oid)" when OIDName knows the OID, else the bare OID. Parameters are added only when
// they hold 1 to 200 bytes. No CR LF is appended; callers add it.
void TIntelProvider::AlgorithmLine(std::u16string_view key, const TAlgorithmId& alg,
                                   std::u16string& text) const {
  text.append(key);
  const std::u16string name = OIDName(alg.OID);
  if (!name.empty()) {
    text.append(name).append(u"(").append(Ascii(alg.OID)).append(u")");
  } else {
    text.append(Ascii(alg.OID));
  }
  const std::size_t n = alg.Parameters.size();
  if (n >= 1 && n <= 200) text.append(u", Parameters: ").append(Hex(alg.Parameters, 2, 200));
}

// Writes one line per supported name kind. IP entries with no bytes, other names not in
// kOtherNameKeys, directory names and any other kind are skipped. Prefix "I" turns "AltE=" into
// "IAltE=".
void TIntelProvider::AltNamesToText(std::u16string_view prefix, const std::vector<TAltName>& names,
                                    std::u16string& text) {
  for (const TAltName& n : names) {
    switch (n.Kind) {
      case TAltNameKind::Rfc822:
        text.append(prefix).append(u"AltE=").append(n.Text).append(kCrLf);
        break;
      case TAltNameKind::Dns:
        text.append(prefix).append(u"AltDNS=").append(n.Text).append(kCrLf);
        break;
      case TAltNameKind::Url:
        text.append(prefix).append(u"AltURL=").append(n.Text).append(kCrLf);
        break;
      case TAltNameKind::IpAddress:
        if (!n.Value.empty())
          text.append(prefix).append(u"AltIP=").append(IPAddressToText(n.Value)).append(kCrLf);
        break;
      case TAltNameKind::RegisteredId:
        text.append(prefix).append(u"AltREGID=").append(Ascii(n.OID)).append(kCrLf);
        break;
      case TAltNameKind::OtherName:
        // The first matching key writes its line and the break ends the search.
        for (const TOtherNameKey& k : kOtherNameKeys) {
          if (k.OID != n.OID) continue;
          text.append(prefix).append(k.Key).append(DecodeOtherNameValue(n.Value)).append(kCrLf);
          break;
        }
        break;
      default:
        break;
    }
  }
}

// Lines come in this order: serial, key id, then fourteen name lines for each directory name among
// the issuer names. For example, prefix "CR" gives "CRAkiSN=" and "CRAkiSubjectCN=".
void TIntelProvider::AuthorityKeyIdToText(std::u16string_view prefix, const TAuthorityKeyId& aki,
                                          std::u16string& text) {
  if (aki.HasSerial) text.append(prefix).append(u"AkiSN=").append(SerialHex(aki.Serial)).append(kCrLf);
  if (aki.HasKeyId) text.append(prefix).append(u"AkiKId=").append(Hex(aki.KeyId, 2, 200)).append(kCrLf);
  const std::u16string subjectPrefix = std::u16string(prefix) + u"AkiSubject";
  for (const TAltName& n : aki.Issuer)
    if (n.Kind == TAltNameKind::DirectoryName) NameToText(n.Value, subjectPrefix, text);
}

// ---------------------------------------------------------------------------------------------------
// Certificate helpers

int32_t TIntelProvider::GetCertSKU(const TCertFields& Info, std::u16string& Text) {
  // A missing extension or an undecodable bit string returns the absent code and leaves Text
  // unchanged.
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.15");
  if (ext == nullptr) return AbsentCode();
  bool present = false;
  const uint8_t bits = KeyUsageByte(ext->Value, present);
  if (!present) return AbsentCode();
  KeyUsageToText(bits, Text);
  return 0;
}

int32_t TIntelProvider::GetCertPKU(const TCertFields& Info, std::u16string& Text) {
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.37");
  if (ext == nullptr) return AbsentCode();
  std::vector<std::string> oids;
  // A decoding failure is logged, and its system code is returned instead of the absent code.
  if (uint32_t rc = DecodeEnhancedKeyUsage(ext->Value, oids))
    return LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
  std::u16string text = EnhKeyUsageToText(oids);
  if (text.empty()) return AbsentCode();
  Text = std::move(text);
  return 0;
}

int32_t TIntelProvider::GetKeySPKId(const TCertFields& Info, std::u16string& Text) {
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.14");
  if (ext == nullptr) return AbsentCode();
  // id is turned into hex before storage goes out of scope at the end of the method.
  TBytes storage;
  TBytesView id;
  if (uint32_t rc = DecodeOctetString(ext->Value, id, storage))
    return LogErrorCode(rc, u"GetKeySPKId - CryptDecodeObject1");
  Text = Hex(id, 2, 200);
  return 0;
}

int32_t TIntelProvider::GetCertRGKeyNum(const TCertFields& Info, std::u16string& Text) {
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.17");
  if (ext == nullptr) return AbsentCode();
  std::vector<TAltName> names;
  if (DecodeGeneralNames(ext->Value, names) != 0) return AbsentCode();
  for (const TAltName& n : names) {
    if (n.Kind == TAltNameKind::OtherName && n.OID == "2.5.4.12") {
      Text = Hex(n.Value, 2, 200);
      return 0;
    }
  }
  return AbsentCode();
}

// Unlike its siblings, this returns 0 with empty Text when the extension is missing. The report
// header appends Text unconditionally and so adds nothing.
int32_t TIntelProvider::GetCertAuthorityKeyId(const TCertFields& Info, std::u16string& Text) {
  Text.clear();
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.35");
  if (ext == nullptr) return 0;
  TAuthorityKeyId aki;
  if (uint32_t rc = DecodeAuthorityKeyId(ext->Value, aki))
    return LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
  AuthorityKeyIdToText(u"", aki, Text);
  return 0;
}

// Each name of every distribution point becomes " key=value" plus CR LF, with a leading space. A
// registered id shows only its OID. A list with no usable names still returns 0, with empty Text.
int32_t TIntelProvider::GetCertCRLDp(const TCertFields& Info, std::u16string& Text) {
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.31");
  if (ext == nullptr) return AbsentCode();
  std::vector<std::vector<TAltName>> points;
  if (uint32_t rc = DecodeCrlDistPoints(ext->Value, points))
    return LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
  std::u16string out;
  for (const auto& point : points) {
    for (const TAltName& n : point) {
      std::u16string entry;
      switch (n.Kind) {
        case TAltNameKind::Rfc822:
          entry = u"Rfc822Name=" + n.Text;
          break;
        case TAltNameKind::Dns:
          entry = u"DNSName=" + n.Text;
          break;
        case TAltNameKind::DirectoryName:
          entry = u"DirectoryName=" + NameOneLine(n.Value);
          break;
        case TAltNameKind::Url:
          entry = u"URL=" + n.Text;
          break;
        case TAltNameKind::IpAddress:
          entry = u"IPAddress=" + IPAddressToText(n.Value);
          break;
        case TAltNameKind::RegisteredId:
          entry = Ascii(n.OID);
          break;
        default:
          // Inside the switch, continue moves the inner loop to the next name and skips the
          // append.
          continue;
      }
      out.append(u" ").append(entry).append(kCrLf);
    }
  }
  Text = std::move(out);
  return 0;
}

// Shows the key id and, when exactly one intended-usage value is present, its usage text. The two
// parts are joined by CR LF, with no trailing CR LF. A decode failure is logged and leaves Text
// empty.
void TIntelProvider::GetCertKeyAttributes(const TCertFields& Info, std::u16string& Text) {
  Text.clear();
  const TExtension* ext = FindExtension(Info.Extensions, "2.5.29.2");
  if (ext == nullptr) return;
  TKeyAttributes ka;
  if (uint32_t rc = DecodeKeyAttributes(ext->Value, ka)) {
    LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
    return;
  }
  if (ka.HasKeyId) Text.append(u"KAKeyID=").append(Hex(ka.KeyId, 2, 255));
  if (ka.HasIntendedUsage && ka.IntendedUsage.size() == 1) {
    if (!Text.empty()) Text.append(kCrLf);
    std::u16string usage;
    KeyUsageToText(ka.IntendedUsage[0], usage);
    Text.append(u"KASKU=").append(usage);
  }
}

// Subject alternative names are written without a prefix and issuer alternative names with "I". A
// missing or undecodable extension adds nothing.
void TIntelProvider::GetCertAltNames(const TCertFields& Info, std::u16string& Text) {
  Text.clear();
  static constexpr std::pair<std::string_view, std::u16string_view> kWhich[] = {{"2.5.29.17", u""},
                                                                                {"2.5.29.18", u"I"}};
  for (const auto& [oid, prefix] : kWhich) {
    const TExtension* ext = FindExtension(Info.Extensions, oid);
    std::vector<TAltName> names;
    if (ext != nullptr && DecodeGeneralNames(ext->Value, names) == 0) AltNamesToText(prefix, names, Text);
  }
}

// Elements are labelled by position, not by tag. The first one, across all matching extensions, is
// SecNotBefore and every later one is SecNotAfter. A decode failure returns and keeps the lines
// already written.
void TIntelProvider::GetCertKeyUsagePeriod(const TCertFields& Info, std::u16string& Text) {
  Text.clear();
  bool first = true;
  for (const TExtension& ext : Info.Extensions) {
    if (ext.OID != "2.5.29.16") continue;
    std::vector<TBytesView> elements;
    if (DecodeSequenceOfAny(ext.Value, elements) != 0) return;
    for (TBytesView e : elements) {
      // tag, length and "YYYYMMDDHHMMSSZ"
      if (e.size() != 17) {
        Text.clear();
        return;
      }
      auto c = [&e](std::size_t i) { return static_cast<char16_t>(e[i]); };
      Text.append(first ? u"SecNotBefore=" : u"SecNotAfter=");
      first = false;
      // Offsets 2-5 hold the year, but only digits 4-5 are used. So "20240115103000Z" prints as
      // "15-01-24 10:30:00 (GMT)".
      const char16_t line[] = {c(8),  c(9),  u'-', c(6),  c(7),  u'-', c(4),  c(5), u' ',
                               c(10), c(11), u':', c(12), c(13), u':', c(14), c(15)};
      Text.append(line, std::size(line)).append(u" (GMT)").append(kCrLf);
    }
  }
}

// Both extension OIDs are decoded as authority key identifiers and written with their own prefix,
// in certificate order. Values that do not decode are skipped silently.
void TIntelProvider::GetCertPreviousKeyIds(const TCertFields& Info, std::u16string& Text) {
  Text.clear();
  for (const TExtension& ext : Info.Extensions) {
    std::u16string_view prefix;
    if (ext.OID == "1.3.6.1.4.1.3670.4.15") {
      prefix = u"CR";
    } else if (ext.OID == "1.3.6.1.4.1.10244.4.6") {
      prefix = u"PreviousCert";
    } else {
      continue;
    }
    TAuthorityKeyId aki;
    if (DecodeAuthorityKeyId(ext.Value, aki) == 0) AuthorityKeyIdToText(prefix, aki, Text);
  }
}

// Decodes the outer signed structure, so both certificates and requests work. A failure is logged
// and its code returned. The output is "CertSignAlg=...", then CR LF, "CertSign=", CR LF, and the
// hex block with a trailing CR LF.
int32_t TIntelProvider::GetCertSignatureLines(TBytesView Data, std::u16string& Text) {
  TSignedContent s;
  if (uint32_t rc = DecodeSignedContent(Data, s)) return LogErrorCode(rc, u" - CryptDecodeObject");
  // The signature as the platform's decoder returns it: least significant byte first.
  TBytes signature(s.Signature.rbegin(), s.Signature.rend());
  std::u16string text;
  AlgorithmLine(u"CertSignAlg=", s.Algorithm, text);
  text.append(kCrLf).append(u"CertSign=").append(kCrLf).append(Hex(signature, 2, 16)).append(kCrLf);
  Text = std::move(text);
  return 0;
}

// Dates are written only when both are nonzero, and requests pass 0, 0. NotAfter comes before
// NotBefore. A four-digit year starts at 2080 for NotAfter and at 2100 for NotBefore, so a 2085
// expiry prints "2085" and a 2079 expiry prints "79".
void TIntelProvider::PublicKeyToText(TBytesView Key, const TAlgorithmId& Algorithm, uint64_t NotBefore,
                                     uint64_t NotAfter, std::u16string& Text) {
  std::u16string text;
  AlgorithmLine(u"PKeyAlg=", Algorithm, text);
  text.append(kCrLf);
  if (NotBefore != 0 && NotAfter != 0) {
    text.append(u"NotAfter=").append(DateText(NotAfter, YearOf(NotAfter) >= 2080)).append(kCrLf);
    text.append(u"NotBefore=").append(DateText(NotBefore, YearOf(NotBefore) >= 2100)).append(kCrLf);
  }
  text.append(u"PKey=").append(kCrLf).append(Hex(Key, 2, 18)).append(kCrLf).append(kCrLf);
  Text = std::move(text);
}

// ---------------------------------------------------------------------------------------------------
// Certificate report

int32_t TIntelProvider::GetPublicKeyReportHeaderByContext(const TCertContext& UserCert,
                                                          std::u16string& aReport) {
  // Always returns 0; optional lines appear only when their helper returns 0.
  const TCertFields& info = UserCert.Info;
  std::u16string r;
  NameToText(info.Subject, u"", r);
  r.append(u"SN=").append(SerialHex(info.Serial)).append(kCrLf);
  NameToText(info.Issuer, u"I", r);
  std::u16string text;
  if (GetCertSKU(info, text) == 0) r.append(u"SKU=").append(text).append(kCrLf);
  if (GetCertPKU(info, text) == 0) r.append(u"PKU=").append(text).append(kCrLf);
  if (GetKeySPKId(info, text) == 0) r.append(u"SPKId=").append(text).append(kCrLf);
  if (GetCertRGKeyNum(info, text) == 0) r.append(u"RGKeyNum=").append(text).append(kCrLf);
  // The reused text is cleared by this call first, so a value left over from an earlier helper is
  // never appended twice.
  GetCertAuthorityKeyId(info, text);
  r.append(text);
  if (GetCertCRLDp(info, text) == 0) r.append(u"CRLDp=").append(kCrLf).append(text).append(kCrLf);
  std::u16string signature;
  // When the signature cannot be decoded, the algorithm line from the parsed fields takes its
  // place before the key attributes. When it can, the whole signature block goes last.
  const bool signatureLines = GetCertSignatureLines(UserCert.Encoded, signature) == 0;
  if (!signatureLines) {
    AlgorithmLine(u"CertSignAlg=", info.SignatureAlgorithm, r);
    r.append(kCrLf);
  }
  GetCertKeyAttributes(info, text);
  if (!text.empty()) r.append(text).append(kCrLf);
  if (signatureLines) r.append(signature).append(kCrLf);
  aReport = std::move(r);
  return 0;
}

// Follows the size protocol: the first call, with no buffer, asks for the key size, and the second
// fills a buffer of that size. Errors from either call are returned.
int32_t TIntelProvider::GetPublicKeyReportByContext(const TCertContext& UserCert, std::u16string& aReport) {
  int32_t size = 0;
  if (int32_t rc = GetPublicKeyFromCertificate(UserCert, nullptr, size)) return rc;
  TBytes key(static_cast<std::size_t>(size));
  if (int32_t rc = GetPublicKeyFromCertificate(UserCert, key.data(), size)) return rc;
  std::u16string text;
  PublicKeyToText(key, UserCert.Info.PublicKey.Algorithm, UserCert.Info.NotBefore, UserCert.Info.NotAfter,
                  text);
  char thumb[40];
  int32_t thumbSize = sizeof(thumb);
  // The SHA-1 OID with output type 2 gives 20 digest bytes as 40 hex characters, which fill thumb
  // exactly. No terminator is needed because exactly thumbSize characters are widened. If the call
  // fails, the Thmb line is left out and the method still returns 0.
  if (GetCertThumbprint(UserCert.Encoded.data(), static_cast<int32_t>(UserCert.Encoded.size()),
                        "1.3.14.3.2.26", 2, thumb, thumbSize) == 0)
    text.append(u"Thmb=").append(thumb, thumb + thumbSize);
  aReport = std::move(text);
  return 0;
}

int32_t TIntelProvider::GetReportByCert(const TBytes& Cert, std::u16string& aReport) {
  // CreateCertContextByBuffer takes a mutable buffer, so the caller's bytes are copied first.
  TBytes copy = Cert;
  TCertContext context;
  if (int32_t rc = CreateCertContextByBuffer(copy, context)) return rc;
  std::u16string report, text;
  GetPublicKeyReportHeaderByContext(context, report);
  // The stored version counts from zero, so a stored 2 is shown as CertVer=3.
  report.append(u"CertVer=").append(Ascii(std::to_string(context.Info.Version + 1))).append(kCrLf);
  // Each of these helpers clears text before writing, so reusing one string keeps the sections
  // apart.
  GetCertAltNames(context.Info, text);
  report.append(text);
  GetCertKeyUsagePeriod(context.Info, text);
  report.append(text);
  GetCertPreviousKeyIds(context.Info, text);
  report.append(text);
  if (GetPublicKeyReportByContext(context, text) == 0) report.append(text);
  aReport = std::move(report);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Request report

void TIntelProvider::GetRequestSKU(const TRequestFields& Info, std::u16string& Text) {
  // The first key-usage extension ends the walk whether or not its bits decoded.
  Text.clear();
  ForEachRequestExtension(Info, [&](const TExtension& x) {
    if (x.OID != "2.5.29.15") return true;
    bool present = false;
    const uint8_t bits = KeyUsageByte(x.Value, present);
    if (present) KeyUsageToText(bits, Text);
    return false;
  });
}

// Every enhanced-key-usage extension is appended with no separator between them. A decode failure
// stops the walk but keeps what was found before. One decoded but empty list still counts as
// found, giving an empty PKU value.
int32_t TIntelProvider::GetRequestPKU(const TRequestFields& Info, std::u16string& Text) {
  bool found = false;
  std::u16string text;
  ForEachRequestExtension(Info, [&](const TExtension& x) {
    if (x.OID != "2.5.29.37") return true;
    std::vector<std::string> oids;
    if (DecodeEnhancedKeyUsage(x.Value, oids) != 0) return false;
    text.append(EnhKeyUsageToText(oids));
    found = true;
    return true;
  });
  if (!found) return AbsentCode();
  Text = std::move(text);
  return 0;
}

// Each decoded extension replaces the earlier text, so the last one wins. A decode failure stops
// the walk and keeps the previous text.
void TIntelProvider::GetRequestAltNames(const TRequestFields& Info, std::u16string& Text) {
  Text.clear();
  ForEachRequestExtension(Info, [&](const TExtension& x) {
    if (x.OID != "2.5.29.17") return true;
    std::vector<TAltName> names;
    if (DecodeGeneralNames(x.Value, names) != 0) return false;
    Text.clear();
    AltNamesToText(u"", names, Text);
    return true;
  });
}

// Unlike GetKeySPKId, the key is part of the text here, and a later extension overwrites an
// earlier one.
void TIntelProvider::GetRequestSPKId(const TRequestFields& Info, std::u16string& Text) {
  Text.clear();
  ForEachRequestExtension(Info, [&](const TExtension& x) {
    if (x.OID != "2.5.29.14") return true;
    TBytes storage;
    TBytesView id;
    if (DecodeOctetString(x.Value, id, storage) != 0) return false;
    Text = u"SPKId=" + Hex(id, 2, 200);
    return true;
  });
}

// Extensions without a private-key period are passed over. The first one with a period is shown,
// with two-digit years, and ends the walk. KAKeyID is written only together with that period.
void TIntelProvider::GetRequestKeyAttributes(const TRequestFields& Info, std::u16string& Text) {
  Text.clear();
  ForEachRequestExtension(Info, [&](const TExtension& x) {
    if (x.OID != "2.5.29.2") return true;
    TKeyAttributes ka;
    if (DecodeKeyAttributes(x.Value, ka) != 0) return false;
    if (!ka.HasPeriod) return true;
    Text.append(u"NotAfter=").append(DateText(ka.NotAfter, false)).append(kCrLf);
    Text.append(u"NotBefore=").append(DateText(ka.NotBefore, false));
    if (ka.HasKeyId) Text.append(kCrLf).append(u"KAKeyID=").append(Hex(ka.KeyId, 2, 255));
    return false;
  });
}

// The key block is built first and the SKU and PKU lines are prepended, so the result starts with
// PKU, then SKU, then the key. Signature lines, alternative names, key id and key attributes
// follow. Always returns 0.
int32_t TIntelProvider::GetRequestReportBody(TBytesView Req, const TRequestFields& Info,
                                             std::u16string& Text) {
  std::u16string body, text;
  PublicKeyToText(Info.PublicKey.Bits, Info.PublicKey.Algorithm, 0, 0, body);
  GetRequestSKU(Info, text);
  if (!text.empty()) body = u"SKU=" + text + std::u16string(kCrLf) + body;
  if (GetRequestPKU(Info, text) == 0) body = u"PKU=" + text + std::u16string(kCrLf) + body;
  if (GetCertSignatureLines(Req, text) == 0) body.append(text);
  GetRequestAltNames(Info, text);
  if (!text.empty()) body.append(text).append(kCrLf);
  GetRequestSPKId(Info, text);
  if (!text.empty()) body.append(text).append(kCrLf);
  GetRequestKeyAttributes(Info, text);
  if (!text.empty()) body.append(text).append(kCrLf);
  Text = std::move(body);
  return 0;
}

// InfoSize starts at 4096, so by the request size protocol a request whose decoded size exceeds it
// returns the too-small code.
int32_t TIntelProvider::GetReportByReq(const TBytes& Req, std::u16string& aReport) {
  constexpr int32_t kBlockSize = 4096;
  TBytes copy = Req;
  TCertRequest request;
  int32_t size = kBlockSize;
  if (int32_t rc = GetCertificateRequestPEM(copy, &request, size)) return rc;
  std::u16string report, body;
  NameToText(request.Info.Subject, u"", report);
  // The same copy, as left by GetCertificateRequestPEM, supplies the signature lines. The subject
  // lines go before the body.
  GetRequestReportBody(copy, request.Info, body);
  aReport = std::move(report.append(body));
  return 0;
}

}  // namespace crt
