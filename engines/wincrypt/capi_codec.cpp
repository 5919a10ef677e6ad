// The CryptoAPI engine's encoders and certificate-piece readers on the portable DER code.
#include "capi_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "CrTypes.h"
#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "capi_params.h"
#include "crtinfo.h"
#include "platform.h"

namespace capi {

namespace {

// Result codes handed back to the engine's caller; 0 is success and each other value names one
// failure of the functions below.
constexpr int32_t kOk = 0;
constexpr int32_t kTooSmall = 5;
constexpr int32_t kEmptyList = 23;
constexpr int32_t kNoUIDAttribute = 31;
constexpr int32_t kBadContainerName = 32;
constexpr int32_t kBadKeyUsage = 44;
constexpr int32_t kBadEMail = 80;
constexpr int32_t kNoCapabilities = 88;
// The platform encoder's answer to an identifier that is not an OID.
constexpr int32_t kBadOid = static_cast<int32_t>(0x80093100u);

// Converts each UTF-16 unit to one char with no code-page mapping, so it suits ASCII text such as
// dotted OIDs; units above 0x7F do not come out as the same character.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Name values the way the platform's Unicode name decoder hands them over: read as zero-terminated text.
std::u16string CutAtZero(std::u16string text) {
  // Everything from the first zero unit on is dropped; text without a zero is returned whole.
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

// True only when the writer accepted the text as a dotted OID; callers turn false into kBadOid.
bool AddOidChecked(der::TWriter& w, std::string_view oid) { return w.AddOid(oid); }

void AddTime(der::TWriter& w, uint8_t tag, uint64_t fileTime) {
  der::TTime t;
  der::FromFileTime(fileTime, t);
  char text[16];
  // Builds the 15-character YYYYMMDDHHMMSSZ form; the buffer's 16th byte only holds snprintf's
  // zero, which the string_view below leaves out.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  w.Add(tag, std::string_view(text, 15));
}

// High byte first and no terminating zero: "A" becomes 00 41.
void AppendBigEndianUtf16(TBytes& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c & 0xFF));
  }
}

// Returns the first extension with the OID, or null; the pointer points into Info and is valid
// only as long as Info is.
const crt::TExtension* FindExt(const crt::TCertFields& Info, std::string_view oid) {
  for (const crt::TExtension& x : Info.Extensions)
    if (x.OID == oid) return &x;
  return nullptr;
}

// "dd-mm-yyyy hh:mm:ss" of a file time in the local time zone (the current offset of the clock).
std::u16string LocalTimeText(uint64_t fileTime) {
  // Turns a calendar time into file-time ticks so that the local and UTC clocks can be subtracted.
  auto ticks = [](const plat::DateTime& d) {
    return static_cast<int64_t>(der::ToFileTime({d.year, d.month, d.day, d.hour, d.minute, d.second, 0}));
  };
  // The local offset is the difference of the two clocks, truncated toward zero to a multiple of
  // 600000000 ticks (one minute at 100 ns per tick), so the few ticks between the two reads do not
  // show; a +3 h zone gives 108000000000.
  const int64_t offset = (ticks(plat::LocalNow()) - ticks(plat::UtcNow())) / 600000000 * 600000000;
  der::TTime t;
  der::FromFileTime(static_cast<uint64_t>(static_cast<int64_t>(fileTime) + offset), t);
  char text[24];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.Day, t.Month, t.Year, t.Hour, t.Minute,
                t.Second);
  return plat::AnsiToUtf16(text);
}

}  // namespace

// Size protocol for DER outputs: a null Buffer asks for the room (Size set, kOk); a Size below the
// room gives kTooSmall with Size set to the room; otherwise the bytes are copied and Size is their
// exact length. Example: 10 bytes with Size 8 gives kTooSmall and Size 10.
int32_t CopyBySize(TBytesView data, void* Buffer, int32_t& Size) {
  const auto needed = static_cast<int32_t>(data.size());
  if (Buffer == nullptr) {
    Size = needed;
    return kOk;
  }
  if (Size < needed) {
    Size = needed;
    return kTooSmall;
  }
  // memcpy is skipped for empty data, so a possibly null data pointer is never passed to it.
  if (!data.empty()) std::memcpy(Buffer, data.data(), data.size());
  Size = needed;
  return kOk;
}

// ---------------------------------------------------------------------------------------------------
// Key usages and request extensions

int32_t KeyUsageBitsFromText(std::u16string_view Text, uint8_t& Bits) {
  // Entries are compared after upper-casing, so case does not matter; the two CRL names set the
  // same bit 0x02.
  static constexpr std::pair<std::u16string_view, uint8_t> kNames[] = {
      {u"DIGITALSIGNATURE", 0x80}, {u"NONREPUDIATION", 0x40}, {u"KEYENCIPHERMENT", 0x20},
      {u"DATAENCIPHERMENT", 0x10}, {u"KEYAGREEMENT", 0x08},   {u"KEYCERTSIGN", 0x04},
      {u"OFFLINECRLSIGN", 0x02},   {u"CRLSIGN", 0x02},        {u"ENCIPHERONLY", 0x01},
  };
  std::vector<std::u16string> entries;
  fnd::DecodeUIDsList(Text, entries);
  // Splitting the text is left to fnd::DecodeUIDsList; a text that yields no entries is
  // kEmptyList.
  if (entries.empty()) return kEmptyList;
  uint32_t bits = 0;
  for (const std::u16string& entry : entries) {
    const std::u16string upper = plat::UpperCase(entry);
    bool named = false;
    for (const auto& [name, bit] : kNames) {
      if (upper == name) {
        bits |= bit;
        named = true;
        break;
      }
    }
    if (named) continue;
    // An entry that is neither a known name nor 1 to 9 decimal digits fails the whole list; nine
    // digits keep the value below 10^9, inside uint32_t.
    if (entry.empty() || entry.size() > 9 ||
        !std::all_of(entry.begin(), entry.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
      return kBadKeyUsage;
    uint32_t value = 0;
    for (char16_t c : entry) value = value * 10 + static_cast<uint32_t>(c - u'0');
    // Numbers are ORed in raw, so 3 sets both 0x02 and 0x01.
    bits |= value;
  }
  // Only the low 8 bits are kept: "256" alone gives Bits 0, while "KeyCertSign" with "3" gives
  // 0x07.
  Bits = static_cast<uint8_t>(bits & 0xFF);
  return kOk;
}

TBytes EncodeKeyUsageBits(uint8_t Bits) {
  // content[0] is the BIT STRING's unused-bit count and content[1] the usage byte.
  uint8_t content[2] = {0, Bits};
  std::size_t size = 2;
  // A zero usage is encoded as the count byte 0 alone. Otherwise the count is the number of
  // trailing zero bits, found by shifting, which ends because Bits is non-zero; 0xA0 gives content
  // {5, 0xA0}.
  if (Bits == 0) {
    size = 1;
  } else {
    while (((Bits >> content[0]) & 1) == 0) ++content[0];
  }
  der::TWriter w;
  w.Add(der::kBitString, TBytesView(content, size));
  return w.Take();
}

std::u16string MakeKeyAttributesId(std::u16string_view Name, std::u16string_view Suffix) {
  std::u16string id(Name);
  // The suffix is appended after a space unless it is empty or starts with '0': Name "Key" with
  // Suffix "2" gives "Key 2", with "05" just "Key".
  if (!Suffix.empty() && Suffix.front() != u'0') id.append(u" ").append(Suffix);
  return id;
}

TBytes EncodeKeyAttributes(const TKeyAttributesValue& Value) {
  der::TWriter w;
  // Each part is written only when its Has flag is set, in the fixed order key id, usage bits,
  // validity period; an all-false value gives an empty SEQUENCE.
  const std::size_t seq = w.Begin(der::kSequence);
  if (Value.HasKeyId) w.Add(der::kOctetString, TBytesView(Value.KeyId));
  if (Value.HasUsage) {
    const TBytes bits = EncodeKeyUsageBits(Value.Usage);
    // EncodeKeyUsageBits returns a whole BIT STRING element, so it is inserted raw and not
    // re-tagged.
    w.AddRaw(bits);
  }
  if (Value.HasPeriod) {
    // The period is a nested SEQUENCE holding NotBefore under context tag 0 and NotAfter under tag
    // 1, both in the form AddTime writes.
    const std::size_t period = w.Begin(der::kSequence);
    AddTime(w, der::ContextTag(0), Value.NotBefore);
    AddTime(w, der::ContextTag(1), Value.NotAfter);
    w.End(period);
  }
  w.End(seq);
  return w.Take();
}

int32_t EncodeEnhancedKeyUsage(std::u16string_view Text, TBytes& Out) {
  std::vector<std::u16string> entries;
  fnd::DecodeUIDsList(Text, entries);
  if (entries.empty()) return kEmptyList;
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  // Every entry must be a dotted OID; the first that is not returns kBadOid and leaves Out
  // unchanged.
  for (const std::u16string& e : entries)
    if (!AddOidChecked(w, Narrow(e))) return kBadOid;
  w.End(seq);
  Out = w.Take();
  return kOk;
}

int32_t EncodeSMIMECapabilities(std::u16string_view Text, TBytes& Out) {
  std::vector<std::u16string_view> pieces;
  std::size_t start = 0;
  // Splits on ';' by hand: the loop runs while start <= size so the last piece, with no ';' after
  // it, is taken too, and find's npos is clamped to the text's end. Empty pieces are dropped, so
  // "1.2;;3.4;" gives two pieces.
  while (start <= Text.size()) {
    const std::size_t end = std::min(Text.find(u';', start), Text.size());
    if (end > start) pieces.push_back(Text.substr(start, end - start));
    start = end + 1;
  }
  // An empty text, or one of separators only, is kNoCapabilities.
  if (pieces.empty()) return kNoCapabilities;
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (std::u16string_view p : pieces) {
    // Each capability is a SEQUENCE holding only its OID, with no parameters.
    const std::size_t cap = w.Begin(der::kSequence);
    if (!AddOidChecked(w, Narrow(p))) return kBadOid;
    w.End(cap);
  }
  w.End(seq);
  Out = w.Take();
  return kOk;
}

int32_t CreateKeyUsageBitsExtension(std::u16string_view Text, void* Data, int32_t& Size) {
  uint8_t bits = 0;
  // Text errors pass through before any size handling, so a size query on bad text fails as well.
  if (int32_t rc = KeyUsageBitsFromText(Text, bits)) return rc;
  return CopyBySize(EncodeKeyUsageBits(bits), Data, Size);
}

int32_t CreateKeyUsageExtension(std::u16string_view KeyIdName, std::u16string_view KeyIdSuffix, int32_t& Size,
                                void* Data, std::u16string_view KUAttr, int32_t Period, uint64_t NotAfter,
                                uint64_t NotBefore) {
  fnd::DebugLog(u"CreateKeyUsageExtension - Period=" + plat::AnsiToUtf16(std::to_string(Period)) +
                u", KUAttr=" + std::u16string(KUAttr));
  // With neither a period nor usage text there is nothing to encode: Size becomes 0 and Data is
  // not touched.
  if (Period <= 0 && KUAttr.empty()) {
    Size = 0;
    return kOk;
  }
  TKeyAttributesValue value;
  const std::u16string id = MakeKeyAttributesId(KeyIdName, KeyIdSuffix);
  value.HasKeyId = true;
  // The key id is the identifier text as little-endian UTF-16 bytes with no terminating zero: "K
  // 2" becomes 4B 00 20 00 32 00.
  for (char16_t c : id) {
    value.KeyId.push_back(static_cast<uint8_t>(c & 0xFF));
    value.KeyId.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (!KUAttr.empty()) {
    // A usage error returns before any output, leaving Size as the caller passed it.
    if (int32_t rc = KeyUsageBitsFromText(KUAttr, value.Usage)) return rc;
    value.HasUsage = true;
  }
  // Only a positive Period adds the dates; the parameter list gives NotAfter before NotBefore.
  if (Period > 0) {
    value.HasPeriod = true;
    value.NotBefore = NotBefore;
    value.NotAfter = NotAfter;
    fnd::DebugLog(u"CreateKeyUsageExtension - NotBefore=" + LocalTimeText(NotBefore) + u", NotAfter=" +
                  LocalTimeText(NotAfter));
  }
  return CopyBySize(EncodeKeyAttributes(value), Data, Size);
}

int32_t CreateEnhancedKeyUsageExtension(std::u16string_view Text, void* Data, int32_t& Size) {
  TBytes value;
  if (int32_t rc = EncodeEnhancedKeyUsage(Text, value)) return rc;
  return CopyBySize(value, Data, Size);
}

int32_t CreateSMIMECapabilitiesExtension(std::u16string_view Text, void* Data, int32_t& Size) {
  TBytes value;
  const int32_t rc = EncodeSMIMECapabilities(Text, value);
  // Only a size query tolerates an empty capability list, answering Size 0; with a buffer the same
  // text returns kNoCapabilities.
  if (rc == kNoCapabilities && Data == nullptr) {
    Size = 0;
    return kOk;
  }
  if (rc != kOk) return rc;
  return CopyBySize(value, Data, Size);
}

int32_t CreateEncodeContainerNameValue(std::u16string_view Text, void* Buffer, int32_t& Size) {
  return CopyBySize(EncodeContainerNameValue(Text), Buffer, Size);
}

// ---------------------------------------------------------------------------------------------------
// Names

int32_t FCreateEncodedSubject(const TKeyGenParameters& Params, std::u16string_view UnstructuredName,
                              int32_t& Size, void* Data) {
  // Copies the parameter fields into the name set one by one; the parameters' ST field fills
  // Street.
  TSubjectNames n;
  n.CN = Params.CN;
  n.E = Params.E;
  n.UnstructuredName = std::u16string(UnstructuredName);
  n.GivenName = Params.GivenName;
  n.SurName = Params.SurName;
  n.FIO = Params.FIO;
  n.Street = Params.ST;
  n.OGRNIP = Params.OGRNIP;
  n.INN = Params.INN;
  n.SNILS = Params.SNILS;
  n.OGRN = Params.OGRN;
  n.T = Params.T;
  n.OU = Params.OU;
  n.O = Params.O;
  n.S = Params.S;
  n.L = Params.L;
  n.C = Params.C;
  TBytes name;
  // An encoding failure is returned before the size protocol, so Size is then left as passed.
  if (int32_t rc = EncodeSubjectFromNames(n, name)) return rc;
  return CopyBySize(name, Data, Size);
}

int32_t EncodeSubjectFromNames(const TSubjectNames& N, TBytes& Out) {
  const std::string e8 = plat::Utf16ToAnsi(N.E);
  // The e-mail is written as ANSI bytes, so it must survive a round trip through the ANSI code
  // page; otherwise kBadEMail is returned before anything is written.
  if (plat::AnsiToUtf16(e8) != N.E) return kBadEMail;
  enum class TKind { Utf8, Ansi };
  struct TPart {
    std::string_view OID;
    uint8_t Tag;
    TKind Kind;
    const std::u16string* Value;
  };
  const std::u16string noName;
  // An unstructured name of exactly "0" counts as absent and points at the empty noName.
  const std::u16string* unstructured = N.UnstructuredName == u"0" ? &noName : &N.UnstructuredName;
  // The table fixes the RDN order of the encoded name; Utf8 parts are converted to UTF-8 and Ansi
  // parts through the ANSI code page.
  const TPart parts[] = {
      {"1.2.840.113549.1.9.1", der::kIA5String, TKind::Ansi, &N.E},
      {"2.5.4.6", der::kPrintableString, TKind::Ansi, &N.C},
      {"2.5.4.8", der::kUtf8String, TKind::Utf8, &N.S},
      {"2.5.4.7", der::kUtf8String, TKind::Utf8, &N.L},
      {"2.5.4.10", der::kUtf8String, TKind::Utf8, &N.O},
      {"2.5.4.11", der::kUtf8String, TKind::Utf8, &N.OU},
      {"1.2.840.113549.1.9.2", der::kUtf8String, TKind::Utf8, unstructured},
      {"2.5.4.12", der::kUtf8String, TKind::Utf8, &N.T},
      {"1.2.643.100.1", der::kNumericString, TKind::Ansi, &N.OGRN},
      {"1.2.643.100.3", der::kNumericString, TKind::Ansi, &N.SNILS},
      {"1.2.643.3.131.1.1", der::kNumericString, TKind::Ansi, &N.INN},
      {"1.2.643.100.5", der::kNumericString, TKind::Ansi, &N.OGRNIP},
      {"2.5.4.9", der::kUtf8String, TKind::Utf8, &N.Street},
      {"2.5.4.41", der::kUtf8String, TKind::Utf8, &N.FIO},
      {"2.5.4.4", der::kUtf8String, TKind::Utf8, &N.SurName},
      {"2.5.4.42", der::kUtf8String, TKind::Utf8, &N.GivenName},
  };
  der::TWriter w;
  // Each attribute becomes its own single-member RDN: SET { SEQUENCE { OID, value } }.
  auto add = [&w](std::string_view oid, uint8_t tag, std::string_view value) {
    const std::size_t set = w.Begin(der::kSet);
    const std::size_t seq = w.Begin(der::kSequence);
    w.AddOid(oid);
    w.Add(tag, value);
    w.End(seq);
    w.End(set);
  };
  const std::size_t name = w.Begin(der::kSequence);
  for (const TPart& p : parts) {
    // Empty fields are left out of the name.
    if (p.Value->empty()) continue;
    add(p.OID, p.Tag, p.Kind == TKind::Utf8 ? der::Utf16ToUtf8(*p.Value) : plat::Utf16ToAnsi(*p.Value));
  }
  // The common name is always added, last, even when it is empty.
  add("2.5.4.3", der::kUtf8String, der::Utf16ToUtf8(N.CN));
  w.End(name);
  Out = w.Take();
  return kOk;
}

int32_t InsertNewUIDInEncodedSubject(std::u16string_view NewUID, std::string_view LocationOID,
                                     TBytesView Encoded, TBytes& Out) {
  der::TElement name;
  // The input must be one SEQUENCE; another outer tag or unparsable input is logged and returned
  // as kErrAsn1BadTag.
  if (der::ParseSingle(Encoded, der::kSequence, name, false) != der::TError::None)
    return crt::LogErrorCode(crt::kErrAsn1BadTag, u"InsertNewUIDInEncodedSubject - FCryptDecodeObject");
  // The new UID is cut to its first 1023 UTF-16 units.
  const std::u16string_view uid = NewUID.substr(0, 1023);
  der::TWriter w;
  // matched records a replacement anywhere in the name; done, reset for each RDN, limits the
  // replacement to the first matching attribute of that RDN, so matching attributes in several
  // RDNs are all replaced.
  bool matched = false;
  const std::size_t outer = w.Begin(der::kSequence);
  der::TReader rdns(name);
  der::TElement rdn;
  while (rdns.Next(rdn)) {
    if (rdn.Tag != der::kSet)
      return crt::LogErrorCode(crt::kErrAsn1BadTag, u"InsertNewUIDInEncodedSubject - FCryptDecodeObject");
    const std::size_t set = w.Begin(der::kSet);
    bool done = false;
    der::TReader attrs(rdn);
    der::TElement attr;
    while (attrs.Next(attr)) {
      der::TReader fields(attr);
      der::TElement oid, value;
      std::string dotted;
      if (attr.Tag != der::kSequence || !fields.Expect(der::kOid, oid) || !fields.Next(value) ||
          !der::DecodeOid(oid.Content, dotted))
        return crt::LogErrorCode(crt::kErrAsn1Corrupt, u"InsertNewUIDInEncodedSubject - FCryptDecodeObject");
      if (done || dotted != LocationOID) {
        // Every other attribute is copied byte for byte from its original encoding.
        w.AddRaw(attr.Encoded);
        continue;
      }
      done = matched = true;
      const std::size_t seq = w.Begin(der::kSequence);
      w.AddRaw(oid.Encoded);
      // A UTF8String or BMPString value is rewritten as a big-endian UTF-16 BMPString ending in a
      // zero character, "ab" giving 00 61 00 62 00 00; any other tag is kept and receives the ANSI
      // text.
      if (value.Tag == der::kUtf8String || value.Tag == der::kBmpString) {
        // The platform's name encoder is handed the text with its terminating zero counted in the
        // length, so the zero character is part of the value.
        TBytes bmp;
        AppendBigEndianUtf16(bmp, uid);
        bmp.push_back(0);
        bmp.push_back(0);
        w.Add(der::kBmpString, TBytesView(bmp));
      } else {
        w.Add(value.Tag, plat::Utf16ToAnsi(uid));
      }
      w.End(seq);
    }
    // Failed tells a reader stopped by malformed data apart from a clean end of the set.
    if (attrs.Failed())
      return crt::LogErrorCode(crt::kErrAsn1Corrupt, u"InsertNewUIDInEncodedSubject - FCryptDecodeObject");
    w.End(set);
  }
  if (rdns.Failed())
    return crt::LogErrorCode(crt::kErrAsn1Corrupt, u"InsertNewUIDInEncodedSubject - FCryptDecodeObject");
  // Without a matching attribute the call returns kNoUIDAttribute and leaves Out unchanged.
  if (!matched) return kNoUIDAttribute;
  w.End(outer);
  Out = w.Take();
  return kOk;
}

std::u16string GetNameAttributeByOID(TBytesView Name, std::string_view OID) {
  std::vector<crt::TNameAttribute> attrs;
  std::u16string value;
  // A name that does not decode gives empty text.
  if (crt::DecodeName(Name, attrs) != 0) return value;
  for (const crt::TNameAttribute& a : attrs) {
    std::u16string text;
    // Every attribute with the OID is tried, so the last decodable one wins; a value that does not
    // decode as text is skipped.
    if (a.OID == OID && der::DecodeString(a.Tag, a.Value, text)) value = CutAtZero(std::move(text));
  }
  return value;
}

std::u16string GetNameValueByLocation(TBytesView Name, std::u16string_view Location) {
  // Location is taken as a dotted OID text, converted to 8-bit for the lookup.
  return GetNameAttributeByOID(Name, plat::Utf16ToAnsi(Location));
}

// ---------------------------------------------------------------------------------------------------
// Container names and UIDs

std::u16string CertUIDByLocation(const crt::TCertFields& Info, std::u16string_view Location) {
  // The two serial keywords give the serial number's hex text, the serial bytes being handed in
  // reverse order to fnd::ReversedBinToHex; any other location is read as an OID in the subject.
  if (Location == u"SN" || Location == u"Morvay_SN") {
    const TBytes reversed(Info.Serial.rbegin(), Info.Serial.rend());
    return fnd::ReversedBinToHex(reversed.data(), static_cast<int32_t>(reversed.size()));
  }
  return GetNameValueByLocation(Info.Subject, Location);
}

std::u16string RequestUIDByLocation(const crt::TRequestFields& Info, std::u16string_view Location) {
  // A request has no serial number, so the serial keywords give this fixed text in place of a UID.
  if (Location == u"SN" || Location == u"Morvay_SN") return u"Certificate Serial Number";
  return GetNameValueByLocation(Info.Subject, Location);
}

std::u16string Random16NameFromBytes(const uint8_t (&Bytes)[16]) {
  std::u16string name;
  for (uint8_t b : Bytes) {
    // Each byte is scaled to 0..35 and mapped to '0'-'9' then 'A'-'Z': 100 gives 3600 / 256 = 14,
    // 'E'; 255 gives 35, 'Z'. The name is always 16 characters.
    const int v = b * 36 / 256;
    name.push_back(static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10));
  }
  return name;
}

int32_t GetKeyContainerNameStr(const crt::TCertFields& Info, std::u16string& Name) {
  Name.clear();
  const crt::TExtension* ext = FindExt(Info, "2.5.29.17");
  if (ext == nullptr) return kOk;
  std::vector<crt::TAltName> names;
  if (uint32_t rc = crt::DecodeGeneralNames(ext->Value, names))
    return crt::LogErrorCode(rc, u"GetKeyContainerNameStr - CryptDecodeObject1");
  for (const crt::TAltName& n : names) {
    if (n.Kind != crt::TAltNameKind::OtherName || n.OID != "2.5.4.12") continue;
    der::TElement value;
    if (der::TError e = der::ParseSingle(n.Value, 0, value, false); e != der::TError::None)
      return crt::LogErrorCode(crt::DerErrorCode(e), u"GetKeyContainerNameStr - CryptDecodeObject2");
    if (value.Tag == der::kBmpString) {
      std::u16string text;
      // An odd trailing byte is dropped before the BMP text is decoded, and the text then ends at
      // its first zero.
      der::DecodeString(der::kBmpString, value.Content.first(value.Content.size() & ~std::size_t{1}), text);
      Name = CutAtZero(std::move(text));
    } else {
      // Read at most the value's own bytes, up to a zero.
      const auto* p = reinterpret_cast<const char*>(value.Content.data());
      const std::string_view bytes(p, value.Content.size());
      Name = plat::AnsiToUtf16(bytes.substr(0, bytes.find('\0')));
    }
    return kOk;
  }
  return kOk;
}

std::u16string GetContainerNameFromKeyId(const crt::TCertFields& Info) {
  const crt::TExtension* ext = FindExt(Info, "2.5.29.14");
  if (ext == nullptr) return {};
  TBytes storage;
  TBytesView id;
  if (crt::DecodeOctetString(ext->Value, id, storage) != 0) return {};
  std::u16string text;
  // The key identifier is read as little-endian UTF-16 up to a zero unit or the last whole pair;
  // an odd final byte is ignored.
  for (std::size_t i = 0; i + 1 < id.size(); i += 2) {
    const auto c = static_cast<char16_t>(id[i] | (id[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  // The name ends before the first "-K": "ABC-K1" gives "ABC".
  const std::size_t k = text.find(u"-K");
  if (k != std::u16string::npos) text.resize(k);
  return text;
}

std::string GetContainerNameFromExtension(const crt::TCertFields& Info) {
  std::string name;
  for (const crt::TExtension& x : Info.Extensions) {
    if (x.OID != "1.3.6.1.4.1.10244.4.3") continue;
    // Each matching extension's last 16 bytes become the name, so a later match replaces an
    // earlier one; a matching extension shorter than 16 bytes ends the search and keeps what was
    // found before.
    if (x.Value.size() < 16) break;
    const auto* tail = reinterpret_cast<const char*>(x.Value.data() + x.Value.size() - 16);
    name.assign(tail, 16);
  }
  return name;
}

int32_t GetContainerNameFromDirectoryName(const crt::TCertFields& Info, std::u16string& Name) {
  static constexpr uint8_t kType[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x04, 0x0E, 0x03, 0x01, 0x02};
  Name.clear();
  const crt::TExtension* ext = FindExt(Info, "2.5.29.17");
  // Unlike GetKeyContainerNameStr, a missing extension here is kBadContainerName.
  if (ext == nullptr) return kBadContainerName;
  std::vector<crt::TAltName> names;
  if (uint32_t rc = crt::DecodeGeneralNames(ext->Value, names))
    return crt::LogErrorCode(rc, u"GetContainerNameFromDirectoryName - CryptDecodeObject");
  for (const crt::TAltName& n : names) {
    // Only the first directory-name entry is examined; the fixed attribute-type bytes are searched
    // for in it and the value must follow them at once.
    if (n.Kind != crt::TAltNameKind::DirectoryName) continue;
    const TBytesView entry = n.Value;
    const auto at = std::search(entry.begin(), entry.end(), std::begin(kType), std::end(kType));
    if (at == entry.end()) return kOk;
    std::size_t pos = static_cast<std::size_t>(at - entry.begin()) + sizeof kType;
    // The value must be a BMPString tag and one length byte, the length even, at least 2 and
    // inside the entry; any miss returns kOk with Name empty.
    if (pos + 2 > entry.size() || entry[pos] != der::kBmpString) return kOk;
    const std::size_t length = entry[pos + 1];
    pos += 2;
    if (length < 2 || length % 2 != 0 || pos + length > entry.size()) return kOk;
    der::DecodeString(der::kBmpString, entry.subspan(pos, length), Name);
    return kOk;
  }
  return kOk;
}

int32_t BuildContainerNameValue(std::u16string_view Name, void* Buffer, int32_t& Size) {
  // The output is always 31 bytes: the 15-byte fixed head followed by the 16 name bytes.
  constexpr int32_t kSize = 31;
  if (Buffer == nullptr) {
    Size = kSize;
    return kOk;
  }
  // The room is checked before the name, so a size query succeeds even for a name that later
  // fails.
  if (Size < kSize) {
    Size = kSize;
    return kTooSmall;
  }
  const std::string text = plat::Utf16ToAnsi(Name);
  // The name must be exactly 16 characters that each convert to one ANSI byte; Size is not changed
  // on success.
  if (Name.size() != 16 || text.size() != 16) return kBadContainerName;
  static constexpr uint8_t kHead[] = {0x30, 0x1D, 0x06, 0x09, 0x2B, 0x06, 0x01, 0x04,
                                      0x01, 0xD0, 0x04, 0x05, 0x01, 0x04, 0x10};
  auto* out = static_cast<uint8_t*>(Buffer);
  std::memcpy(out, kHead, sizeof kHead);
  std::memcpy(out + sizeof kHead, text.data(), 16);
  return kOk;
}

int32_t EncodeContainerDirectoryName(std::u16string_view Name, void* Buffer, int32_t& Size) {
  // Empty names and names over 1022 characters are refused with kEmptyList.
  if (Name.empty() || Name.size() > 1022) return kEmptyList;
  TBytes bmp;
  AppendBigEndianUtf16(bmp, Name);
  der::TWriter w;
  // Builds a one-RDN name SEQUENCE { SET { SEQUENCE { OID, BMPString } } }, the text in big-endian
  // UTF-16 with no terminating zero.
  const std::size_t name = w.Begin(der::kSequence);
  const std::size_t set = w.Begin(der::kSet);
  const std::size_t seq = w.Begin(der::kSequence);
  w.AddOid("1.2.643.4.14.3.1.2");
  w.Add(der::kBmpString, TBytesView(bmp));
  w.End(seq);
  w.End(set);
  w.End(name);
  return CopyBySize(w.Data(), Buffer, Size);
}

TBytes EncodeContainerNameValue(std::u16string_view Text) {
  der::TWriter w;
  // A single PrintableString element of the ANSI-converted text, with no outer wrapping.
  w.Add(der::kPrintableString, plat::Utf16ToAnsi(Text));
  return w.Take();
}

TBytes EncodeAuthorityKeyId(const crt::TCertFields& Info) {
  der::TWriter w;
  // SEQUENCE { [1] { [4] issuer }, [2] serial }: the issuer's DER name is wrapped as a directory
  // name inside constructed tag 1, and the serial bytes go under primitive tag 2 as given.
  const std::size_t seq = w.Begin(der::kSequence);
  const std::size_t issuer = w.Begin(der::ContextConstructed(1));
  const std::size_t dir = w.Begin(der::ContextConstructed(4));
  w.AddRaw(Info.Issuer);
  w.End(dir);
  w.End(issuer);
  w.Add(der::ContextTag(2), Info.Serial);
  w.End(seq);
  return w.Take();
}

TBytes FrameReversedSignature(TBytesView Signature) {
  // The signature's byte order is reversed before framing: 01 02 03 becomes an OCTET STRING
  // holding 03 02 01.
  TBytes reversed(Signature.rbegin(), Signature.rend());
  der::TWriter w;
  w.Add(der::kOctetString, TBytesView(reversed));
  return w.Take();
}

// ---------------------------------------------------------------------------------------------------
// Texts

std::string EncodeBase64Lines(TBytesView Data) {
  std::string base64;
  // Input over INT32_MAX bytes, or a failed encoder, gives empty text.
  if (Data.size() > static_cast<std::size_t>(INT32_MAX) ||
      !fnd::SafeEncodeBuffer(Data.data(), static_cast<int32_t>(Data.size()), base64))
    return {};
  std::string lines;
  // Reserves room for one CRLF per 76 characters, that is 2 bytes for each 38.
  lines.reserve(base64.size() + base64.size() / 38 + 2);
  // Lines are 76 characters with CRLF between them and none after the last; the final line may be
  // shorter.
  for (std::size_t i = 0; i < base64.size(); i += 76) {
    if (i != 0) lines.append("\r\n");
    lines.append(base64, i, 76);
  }
  return lines;
}

std::string PEMText(TBytesView Der, std::string_view Label) {
  std::string text = "-----BEGIN ";
  text.append(Label).append("-----\r\n").append(EncodeBase64Lines(Der)).append("\r\n-----END ");
  text.append(Label).append("-----");
  // The terminating zero is made part of the string, so its size counts it.
  text.push_back('\0');
  return text;
}

bool HashOutput(TBytesView Digest, int32_t OutType, std::string& Out) {
  // OutType 1 gives Base64 and 2 hex text from fnd::BinToHex; any other value copies the raw
  // digest bytes and always succeeds.
  if (OutType == 1) return fnd::SafeEncodeBuffer(Digest.data(), static_cast<int32_t>(Digest.size()), Out);
  if (OutType == 2) {
    Out = fnd::BinToHex(Digest.data(), static_cast<int32_t>(Digest.size()), 255, 255);
    return true;
  }
  Out.assign(Digest.begin(), Digest.end());
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Key algorithms

uint32_t GetKeySpecByAlgOID(uint32_t ProviderType, std::string_view PKeyAlgOID) {
  // Only provider type 25 looks at the algorithm: the one listed OID gives 1 and any other 2;
  // every other provider type gives 1.
  if (ProviderType == 25) return PKeyAlgOID == "1.3.6.1.4.1.6801.1.8.8" ? 1 : 2;
  return 1;
}

// Provider types 420 to 423 inclusive.
bool IsAvestProviderType(uint32_t ProviderType) { return ProviderType >= 420 && ProviderType <= 423; }

bool SignAlgCompatible(std::u16string_view EngineName, std::string_view Self, std::string_view Dest) {
  // selfGost and destGost mark a GOST 2001 or 2012 public-key algorithm on each side.
  const bool selfGost = fnd::IsGOST2001PKeyAlgOID(Self) || fnd::IsGOST2012PKeyAlgOID(Self);
  const bool destGost = fnd::IsGOST2001PKeyAlgOID(Dest) || fnd::IsGOST2012PKeyAlgOID(Dest);
  // For this engine name both sides passing IsMProPKeyAlgOID are accepted, and any GOST Self is
  // accepted whatever Dest is.
  if (EngineName == u"M-Pro v2.x")
    return (fnd::IsMProPKeyAlgOID(Self) && fnd::IsMProPKeyAlgOID(Dest)) || selfGost;
  // Accepts equal OIDs, or both sides in the same family: RSA, IsMProPKeyAlgOID, GOST 2001, or
  // GOST of either year.
  if (EngineName == u"Ms Crypto API 2.0")
    return Self == Dest || (fnd::IsRSAPKeyAlgOID(Self) && fnd::IsRSAPKeyAlgOID(Dest)) ||
           (fnd::IsMProPKeyAlgOID(Self) && fnd::IsMProPKeyAlgOID(Dest)) ||
           (fnd::IsGOST2001PKeyAlgOID(Self) && fnd::IsGOST2001PKeyAlgOID(Dest)) || (selfGost && destGost);
  // Only Self is looked at: it must be an RSA algorithm.
  if (EngineName == u"OpenSSL") return fnd::IsRSAPKeyAlgOID(Self);
  // The last listed engine name accepts every pair; any name not listed is refused.
  return EngineName == u"ARD Token GOST";
}

// ---------------------------------------------------------------------------------------------------
// Key-generation parameters

int32_t KeyGenParamLines(TBytesView Subject, const std::vector<std::u16string>& Names, bool ReStamp,
                         std::u16string_view Stamp, std::string& Lines) {
  // Attribute -> parameter number (1-based) of the engine's table.
  static constexpr std::pair<std::string_view, TCapiParamNo> kMap[] = {
      {"2.5.4.3", kPrmKGCommonName},    {"1.2.840.113549.1.9.1", kPrmKGEMail},
      {"2.5.4.6", kPrmKGCountry},       {"2.5.4.7", kPrmKGCity},
      {"2.5.4.8", kPrmKGState},         {"2.5.4.10", kPrmKGCompany},
      {"2.5.4.11", kPrmKGDepartment},   {"2.5.4.12", kPrmKGTitle},
      {"1.2.643.100.1", kPrmKGOGRN},    {"1.2.643.100.3", kPrmKGSNILS},
      {"1.2.643.3.131.1.1", kPrmKGINN}, {"1.2.643.100.5", kPrmKGOGRNIP},
      {"2.5.4.9", kPrmKGStreet},        {"2.5.4.41", kPrmKGFIO},
      {"2.5.4.4", kPrmKGSurName},       {"2.5.4.42", kPrmKGGivenName},
  };
  std::vector<crt::TNameAttribute> attrs;
  // A subject that does not decode returns the logged decoder code.
  if (uint32_t rc = crt::DecodeName(Subject, attrs))
    return crt::LogErrorCode(rc, u"GetSelfKeyGenParams - FCryptDecodeObject");
  std::string out;
  for (const crt::TNameAttribute& a : attrs) {
    const auto it =
        std::find_if(std::begin(kMap), std::end(kMap), [&a](const auto& m) { return m.first == a.OID; });
    // Attributes with no table entry, or whose parameter position lies beyond Names, are skipped
    // silently.
    if (it == std::end(kMap) || static_cast<std::size_t>(Pos(it->second)) >= Names.size()) continue;
    std::u16string value;
    // Values that do not decode as text are skipped; the rest end at their first zero.
    if (!der::DecodeString(a.Tag, a.Value, value)) continue;
    value = CutAtZero(std::move(value));
    // With ReStamp the common name loses its time stamp through fnd::RemoveTimeStamp and gets
    // Stamp appended instead.
    if (ReStamp && a.OID == "2.5.4.3") value = fnd::RemoveTimeStamp(value) + std::u16string(Stamp);
    // Each line is "name=value" in UTF-8 ended by CRLF, in the subject's own attribute order; a
    // repeated attribute gives repeated lines.
    out.append(der::Utf16ToUtf8(Names[static_cast<std::size_t>(Pos(it->second))]))
        .append("=")
        .append(der::Utf16ToUtf8(value))
        .append("\r\n");
  }
  // Lines is replaced only on success; a failed decode leaves it untouched.
  Lines = std::move(out);
  return kOk;
}

}  // namespace capi
