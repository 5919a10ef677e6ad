// A new key's certificate request: its extensions, attributes, body and text.
#include "capi_request.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "platform.h"

namespace capi {

namespace {

// Codes returned to callers. 88 is what EncodeSMIMECapabilities gives when the text yields no
// capabilities; AddSMIME treats it as nothing to add, not as an error.
constexpr int32_t kOk = 0;
constexpr int32_t kTooMany = 5;
constexpr int32_t kBadOid = 87;
constexpr int32_t kNoCapabilities = 88;

// The ASCII digits are widened one by one, so -12 becomes u"-12".
std::u16string Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Only ASCII a-z change, so every comparison made with it ignores case for ASCII letters only.
std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Drops every code unit at or below the space, control characters included, from both ends. An
// all-blank text gives an empty string.
std::u16string TrimBlanks(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && text[a] <= u' ') ++a;
  while (b > a && text[b - 1] <= u' ') --b;
  return std::u16string(text.substr(a, b - a));
}

// The whole name must match, ignoring case: "ccert" matches but "CCERT2" does not.
bool IsCCERT(std::u16string_view Location) { return Upper(Location) == u"CCERT"; }

void Add(TExtensionList& List, std::string_view OID, bool Critical, TBytes Value) {
  List.push_back(TExtensionFields{std::string(OID), Critical, std::move(Value)});
}

// The key attributes of the container's name and suffix; nothing when the encoder gives an empty value.
int32_t AddKeyAttributes(TExtensionList& List, std::u16string_view Name, std::u16string_view Suffix,
                         const std::u16string& Usages, int32_t Period, uint64_t NotBefore,
                         uint64_t NotAfter) {
  // The first call, with a null buffer, only reports the size needed. The second call fills the
  // buffer and may report a smaller size, hence the resize afterwards.
  int32_t size = 0;
  if (int32_t rc = CreateKeyUsageExtension(Name, Suffix, size, nullptr, Usages, Period, NotAfter, NotBefore))
    return rc;
  // A zero size is not an error: the container simply gets no key attributes extension.
  if (size == 0) return kOk;
  TBytes value(static_cast<std::size_t>(size));
  if (int32_t rc =
          CreateKeyUsageExtension(Name, Suffix, size, value.data(), Usages, Period, NotAfter, NotBefore))
    return rc;
  value.resize(static_cast<std::size_t>(size));
  Add(List, kKeyAttributesOID, false, std::move(value));
  return kOk;
}

int32_t AddKeyUsage(TExtensionList& List, const std::u16string& Usages) {
  // Empty usage text adds nothing. Otherwise the key usage extension is always marked critical.
  if (Usages.empty()) return kOk;
  uint8_t bits = 0;
  if (int32_t rc = KeyUsageBitsFromText(Usages, bits)) return rc;
  Add(List, kKeyUsageOID, true, EncodeKeyUsageBits(bits));
  return kOk;
}

int32_t AddSMIME(TExtensionList& List, const std::u16string& Text) {
  if (Text.empty()) return kOk;
  TBytes value;
  const int32_t rc = EncodeSMIMECapabilities(Text, value);
  // Having no capabilities counts as success, and an empty encoding adds no extension either.
  if (rc == kNoCapabilities) return kOk;
  if (rc != kOk) return rc;
  if (!value.empty()) Add(List, kSMIMECapabilitiesOID, false, std::move(value));
  return kOk;
}

// Wraps the enhanced key usage value in a one-entry extension list. That list is the value of a
// request attribute, not an entry of the request's own extension list.
int32_t EnhancedUsageList(std::u16string_view Usages, TBytes& Out) {
  TBytes value;
  if (int32_t rc = EncodeEnhancedKeyUsage(Usages, value)) return rc;
  TExtensionList list;
  Add(list, "2.5.29.37", false, std::move(value));
  return EncodeExtensionList(list, Out);
}

// The old certificate's alternative names that a renewal keeps, each entry as encoded.
int32_t KeptAltNames(const crt::TCertFields& Old, bool DropDirectoryNames, std::vector<TBytes>& Out) {
  // Only the first subjectAltName extension is read: the loop breaks after it.
  for (const crt::TExtension& x : Old.Extensions) {
    if (x.OID != kSubjectAltNameOID) continue;
    std::vector<TBytesView> entries;
    if (uint32_t rc = crt::DecodeSequenceOfAny(x.Value, entries)) return static_cast<int32_t>(rc);
    for (TBytesView e : entries) {
      std::vector<crt::TAltName> names;
      // Each entry is wrapped alone in a SEQUENCE so the general-names decoder can read it.
      // Entries that do not decode to exactly one name are skipped.
      const TBytes one = EncodeGeneralNames({TBytes(e.begin(), e.end())});
      if (uint32_t rc = crt::DecodeGeneralNames(one, names)) return static_cast<int32_t>(rc);
      if (names.size() != 1) continue;
      const crt::TAltName& n = names.front();
      // The old container-name otherName is dropped because the renewal adds an entry for the new
      // container itself.
      if (n.Kind == crt::TAltNameKind::OtherName && n.OID == kContainerNameAttrOID) continue;
      if (DropDirectoryNames && n.Kind == crt::TAltNameKind::DirectoryName) continue;
      // Kept entries stay in their original encoding, in their original order.
      Out.emplace_back(e.begin(), e.end());
    }
    break;
  }
  return kOk;
}

// Returns the first match. The pointer points into Old and is valid only while Old lives.
const crt::TExtension* FindExtension(const crt::TCertFields& Old, std::string_view OID) {
  for (const crt::TExtension& x : Old.Extensions)
    if (x.OID == OID) return &x;
  return nullptr;
}

// The old key identifier; a CCERT key gets a fresh random one behind the old value's first two bytes.
int32_t AddSubjectKeyId(TExtensionList& List, const crt::TCertFields& Old, const TRenewalFields& Fields) {
  // A certificate without a subject key identifier gives a renewal without one.
  const crt::TExtension* ski = FindExtension(Old, kSubjectKeyIdOID);
  if (!ski) return kOk;
  TBytes value(ski->Value.begin(), ski->Value.end());
  if (IsCCERT(Fields.Location)) {
    uint8_t random[20]{};
    // A CCERT renewal needs a random source; without one this returns 2, and a failing source
    // returns its own code.
    if (!Fields.Random) return 2;
    if (int32_t rc = Fields.Random(random)) return rc;
    // Keeps at most the first two old bytes, padding with zeros up to two, then appends 20 random
    // bytes, so the value is always 22 bytes. For example, a one-byte old value 04 becomes 04 00
    // followed by the random bytes.
    value.resize(std::min<std::size_t>(value.size(), 2));
    value.resize(2, 0);
    value.insert(value.end(), random, random + sizeof random);
  }
  Add(List, kSubjectKeyIdOID, ski->Critical, std::move(value));
  return kOk;
}

int32_t ContainerNameValue(std::u16string_view Name, TBytes& Out) {
  int32_t size = 0;
  // The first call only sizes Out; it is the second call's code that is returned.
  BuildContainerNameValue(Name, nullptr, size);
  Out.assign(static_cast<std::size_t>(size), 0);
  return BuildContainerNameValue(Name, Out.data(), size);
}

}  // namespace

// Entries before From are left out; for example, From 1 omits the subjectAltName slot of a renewal
// list. Critical is written as BOOLEAN 0xFF and non-critical omits the field, as DER requires for
// a default. A bad OID returns 87 and leaves Out untouched.
int32_t EncodeExtensionList(const TExtensionList& List, TBytes& Out, std::size_t From) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (std::size_t i = From; i < List.size(); ++i) {
    const TExtensionFields& x = List[i];
    const std::size_t ext = w.Begin(der::kSequence);
    if (!w.AddOid(x.OID)) return kBadOid;
    if (x.Critical) w.Add(der::kBoolean, TBytesView(reinterpret_cast<const uint8_t*>("\xFF"), 1));
    w.Add(der::kOctetString, TBytesView(x.Value));
    w.End(ext);
  }
  w.End(seq);
  Out = w.Take();
  return kOk;
}

// An otherName GeneralName ([0]), holding the container-name OID and the encoded value under an
// explicit [0].
TBytes ContainerOtherNameEntry(std::u16string_view Text) {
  der::TWriter w;
  const std::size_t other = w.Begin(der::ContextConstructed(0));
  w.AddOid(kContainerNameAttrOID);
  const std::size_t value = w.Begin(der::ContextConstructed(0));
  w.AddRaw(EncodeContainerNameValue(Text));
  w.End(value);
  w.End(other);
  return w.Take();
}

// Sizes the name with a first call, fills it with a second, then wraps it in an explicit [4] as a
// directoryName GeneralName.
int32_t ContainerDirectoryNameEntry(std::u16string_view Name, TBytes& Out) {
  int32_t size = 0;
  if (int32_t rc = EncodeContainerDirectoryName(Name, nullptr, size)) return rc;
  TBytes name(static_cast<std::size_t>(size));
  if (int32_t rc = EncodeContainerDirectoryName(Name, name.data(), size)) return rc;
  der::TWriter w;
  const std::size_t dir = w.Begin(der::ContextConstructed(4));
  w.AddRaw(name);
  w.End(dir);
  Out = w.Take();
  return kOk;
}

// Entries are copied raw in the given order, without checks or sorting.
TBytes EncodeGeneralNames(const std::vector<TBytes>& Entries) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (const TBytes& e : Entries) w.AddRaw(e);
  w.End(seq);
  return w.Take();
}

// Flag chooses a directoryName entry for NameOrIter. Otherwise an otherName is added, except when
// NameOrIter is exactly "0", which gives no subjectAltName. Key attributes, key usage and S/MIME
// capabilities follow in that order.
int32_t CreateNewKeyExtensions(const TNewKeyExtFields& Fields, TBytes& Out) {
  TExtensionList list;
  if (Fields.Flag) {
    TBytes entry;
    if (int32_t rc = ContainerDirectoryNameEntry(Fields.NameOrIter, entry)) return rc;
    Add(list, kSubjectAltNameOID, false, EncodeGeneralNames({entry}));
  } else if (Fields.NameOrIter != u"0") {
    Add(list, kSubjectAltNameOID, false, EncodeGeneralNames({ContainerOtherNameEntry(Fields.NameOrIter)}));
  }
  if (int32_t rc = AddKeyAttributes(list, Fields.UIDName, Fields.NameOrIter, Fields.SecretKeyUsages,
                                    Fields.Period, Fields.NotBefore, Fields.NotAfter))
    return rc;
  if (int32_t rc = AddKeyUsage(list, Fields.SecretKeyUsages)) return rc;
  if (int32_t rc = AddSMIME(list, Fields.SMIMECapabilities)) return rc;
  return EncodeExtensionList(list, Out);
}

int32_t CreateCCERTKeyExtensions(std::u16string_view ContainerName, std::u16string_view SecretKeyUsages,
                                 TBytes& Out) {
  TExtensionList list;
  // Key usage comes first, then the container name extension.
  if (int32_t rc = AddKeyUsage(list, std::u16string(SecretKeyUsages))) return rc;
  TBytes name;
  if (int32_t rc = ContainerNameValue(ContainerName, name)) return rc;
  Add(list, kContainerNameExtOID, false, std::move(name));
  return EncodeExtensionList(list, Out);
}

// The extension request is always the first attribute. Enhanced key usage becomes a second
// attribute only when OIDs are given.
int32_t NewKeyAttributes(const TBytes& ExtensionList, std::u16string_view KeyUsageOIDs, TAttributeList& Out) {
  Out.clear();
  Out.push_back(TAttributeFields{std::string(kExtensionRequestOID), ExtensionList});
  if (!KeyUsageOIDs.empty()) {
    TBytes usages;
    if (int32_t rc = EnhancedUsageList(KeyUsageOIDs, usages)) return rc;
    Out.push_back(TAttributeFields{std::string(kCertExtensionsOID), std::move(usages)});
  }
  return kOk;
}

int32_t RenewalRequestParts(const crt::TCertFields& Old, const TRenewalFields& Fields, TExtensionList& List,
                            TAttributeList& Attributes) {
  List.clear();
  Attributes.clear();
  // The prefix is compared ignoring ASCII case.
  const bool ketrel = StartsWithText(Fields.Location, u"Ketrel_NAME");
  const bool ccert = IsCCERT(Fields.Location);
  std::vector<TBytes> names;
  // Directory names from the old certificate are dropped for a Ketrel location or a Ketrel key.
  if (int32_t rc = KeptAltNames(Old, ketrel || Fields.KetrelKey, names)) return rc;
  // An empty placeholder is kept at index 0. It is filled only after the extension count has been
  // checked, and the From argument below can leave it out of the encoding.
  Add(List, kSubjectAltNameOID, false, {});  // the slot the names go into at the end
  // Avest providers carry no subject key identifier.
  if (!Fields.AvestProvider)
    if (int32_t rc = AddSubjectKeyId(List, Old, Fields)) return rc;
  int32_t iter = Fields.Iterator;
  if (int32_t rc = AddKeyAttributes(List, Fields.NewContainer, Decimal(iter), Fields.SecretKeyUsages,
                                    Fields.Period, Fields.NotBefore, Fields.NotAfter))
    return rc;
  if (ccert) {
    // Resetting the number to 0 makes the final otherName read "0" when the location is neither
    // Ketrel nor TITLE.
    iter = 0;
    TBytes name;
    if (int32_t rc = ContainerNameValue(Fields.NewContainer, name)) return rc;
    Add(List, kContainerNameExtOID, false, std::move(name));
    if (const crt::TExtension* carried = FindExtension(Old, kCarriedExtOID))
      Add(List, kCarriedExtOID, false, TBytes(carried->Value.begin(), carried->Value.end()));
    // Alongside the container name and any carried extension, CCERT adds the value
    // EncodeAuthorityKeyId builds from the old certificate.
    Add(List, kIssuerSerialExtOID, false, EncodeAuthorityKeyId(Old));
  }
  if (int32_t rc = AddKeyUsage(List, Fields.SecretKeyUsages)) return rc;
  if (int32_t rc = AddSMIME(List, Fields.SMIMECapabilities)) return rc;
  if (!Fields.KeyUsageOIDs.empty()) {
    // For CCERT or Avest, enhanced key usage goes into the extension list; otherwise it becomes a
    // separate attribute.
    if (ccert || Fields.AvestProvider) {
      TBytes value;
      if (int32_t rc = EncodeEnhancedKeyUsage(Fields.KeyUsageOIDs, value)) return rc;
      Add(List, "2.5.29.37", false, std::move(value));
    } else {
      TBytes usages;
      if (int32_t rc = EnhancedUsageList(Fields.KeyUsageOIDs, usages)) return rc;
      Attributes.push_back(TAttributeFields{std::string(kCertExtensionsOID), std::move(usages)});
    }
  }
  // The count includes the subjectAltName placeholder.
  if (List.size() > kMaxRequestExtensions) return kTooMany;
  // The new entry is a directoryName of the container for Ketrel, an otherName of the container
  // name for a TITLE prefix, or else an otherName of the number. For example, Iterator 3 gives
  // "3".
  if (ketrel) {
    TBytes entry;
    if (int32_t rc = ContainerDirectoryNameEntry(Fields.NewContainer, entry)) return rc;
    names.push_back(std::move(entry));
  } else if (StartsWithText(Fields.Location, u"TITLE")) {
    names.push_back(ContainerOtherNameEntry(Fields.NewContainer));
  } else {
    names.push_back(ContainerOtherNameEntry(Decimal(iter)));
  }
  List.front().Value = EncodeGeneralNames(names);
  TBytes encoded;
  // A nonzero IteratorLocation leaves subjectAltName out of the encoded attribute, but List still
  // holds it.
  if (int32_t rc = EncodeExtensionList(List, encoded, Fields.IteratorLocation != 0 ? 1 : 0)) return rc;
  Attributes.push_back(TAttributeFields{std::string(kExtensionRequestOID), std::move(encoded)});
  return kOk;
}

int32_t TumarRenewalRequestParts(const crt::TCertFields& Old, const TRenewalFields& Fields,
                                 TExtensionList& List, TAttributeList& Attributes) {
  List.clear();
  Attributes.clear();
  std::vector<TBytes> names;
  if (int32_t rc = KeptAltNames(Old, false, names)) return rc;
  // Here TITLE must match exactly and in case, unlike the prefix test in RenewalRequestParts.
  names.push_back(
      ContainerOtherNameEntry(Fields.Location == u"TITLE" ? Fields.NewContainer : Decimal(Fields.Iterator)));
  Add(List, kSubjectAltNameOID, false, EncodeGeneralNames(names));
  if (int32_t rc = AddSubjectKeyId(List, Old, Fields)) return rc;
  if (int32_t rc = AddKeyAttributes(List, Fields.NewContainer, Decimal(Fields.Iterator),
                                    Fields.SecretKeyUsages, Fields.Period, Fields.NotBefore, Fields.NotAfter))
    return rc;
  if (int32_t rc = AddKeyUsage(List, Fields.SecretKeyUsages)) return rc;
  if (!Fields.EnrollCertType.empty()) {
    TBytes bmp;
    // Each UTF-16 code unit becomes two big-endian bytes, so u"A" gives 00 41.
    for (char16_t c : Fields.EnrollCertType) {
      bmp.push_back(static_cast<uint8_t>(c >> 8));
      bmp.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    der::TWriter w;
    w.Add(der::kBmpString, TBytesView(bmp));
    // The template name extension is marked critical.
    Add(List, kTemplateNameOID, true, w.Take());
  }
  TBytes encoded;
  if (int32_t rc = EncodeExtensionList(List, encoded)) return rc;
  Attributes.push_back(TAttributeFields{std::string(kExtensionRequestOID), std::move(encoded)});
  // Enhanced key usage always goes into an attribute of its own here, after the extension request.
  if (!Fields.KeyUsageOIDs.empty()) {
    TBytes usages;
    if (int32_t rc = EnhancedUsageList(Fields.KeyUsageOIDs, usages)) return rc;
    Attributes.push_back(TAttributeFields{std::string(kCertExtensionsOID), std::move(usages)});
  }
  return kOk;
}

int32_t AppendKeyProof(TExtensionList& List, TBytes Proof, TAttributeList& Attributes) {
  // Checked before adding, so the list holds at most kMaxRequestExtensions entries afterwards.
  if (List.size() > kMaxRequestExtensions - 1) return kTooMany;
  Add(List, kKeyProofExtOID, false, std::move(Proof));
  TBytes encoded;
  // The whole list is encoded again from index 0.
  if (int32_t rc = EncodeExtensionList(List, encoded)) return rc;
  if (Attributes.empty()) Attributes.resize(1);
  // Replaces the first attribute, creating one when there are none.
  Attributes.front() = TAttributeFields{std::string(kExtensionRequestOID), std::move(encoded)};
  return kOk;
}

int32_t BuildRequestBody(TBytesView Subject, const crt::TPublicKeyInfo& Key, const TAttributeList& Attributes,
                         TBytes& Out) {
  // Version 0 and zero unused key bits are used as defaults. The views point into Key and
  // Attributes, which outlive the call.
  TRequestToBeSigned info;
  info.Subject = Subject;
  info.KeyAlgOID = Key.Algorithm.OID;
  info.KeyAlgParameters = Key.Algorithm.Parameters;
  info.PublicKey = Key.Bits;
  // Each attribute gets exactly one value: its encoded bytes.
  for (const TAttributeFields& a : Attributes) info.Attributes.push_back({a.OID, {TBytesView(a.Value)}});
  return static_cast<int32_t>(EncodeRequestToBeSigned(info, Out));
}

int32_t WrapSignedRequest(TBytesView Body, std::string_view SignatureOID, TBytesView Signature, TBytes& Out) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  w.AddRaw(Body);
  const std::size_t alg = w.Begin(der::kSequence);
  // The signature algorithm is written without parameters.
  if (!w.AddOid(SignatureOID)) return kBadOid;
  w.End(alg);
  // A leading zero byte declares no unused bits in the signature.
  TBytes bits{0};
  bits.insert(bits.end(), Signature.begin(), Signature.end());
  w.Add(der::kBitString, TBytesView(bits));
  w.End(seq);
  Out = w.Take();
  return kOk;
}

std::string RequestText(TBytesView Der) { return EncodeBase64Lines(Der); }

bool RequestDerFromText(std::string_view Text, TBytes& Der) {
  std::string flat;
  flat.reserve(Text.size());
  // Only CR and LF are removed; any other whitespace reaches the decoder.
  for (char c : Text)
    if (c != '\r' && c != '\n') flat.push_back(c);
  TBytes decoded;
  // Fails on empty text, text longer than an int32 length, a failed decode, or an empty result.
  // Der changes only on success.
  if (flat.empty() || flat.size() > static_cast<std::size_t>(INT32_MAX) ||
      !fnd::SafeDecodeBuffer(flat.data(), static_cast<int32_t>(flat.size()), decoded) || decoded.empty())
    return false;
  Der = std::move(decoded);
  return true;
}

void KeyGenFieldsFromSubject(TBytesView Subject, TKeyGenParameters& Params) {
  const std::pair<std::string_view, std::u16string*> fields[] = {{"2.5.4.3", &Params.CN},
                                                                 {"1.2.840.113549.1.9.1", &Params.E},
                                                                 {"2.5.4.6", &Params.C},
                                                                 {"2.5.4.7", &Params.L},
                                                                 {"2.5.4.8", &Params.S},
                                                                 {"2.5.4.10", &Params.O},
                                                                 {"2.5.4.11", &Params.OU},
                                                                 {"2.5.4.12", &Params.T},
                                                                 {"1.2.643.100.1", &Params.OGRN},
                                                                 {"1.2.643.100.3", &Params.SNILS},
                                                                 {"1.2.643.3.131.1.1", &Params.INN},
                                                                 {"1.2.643.100.5", &Params.OGRNIP},
                                                                 {"2.5.4.9", &Params.ST},
                                                                 {"2.5.4.41", &Params.FIO},
                                                                 {"2.5.4.4", &Params.SurName},
                                                                 {"2.5.4.42", &Params.GivenName}};
  // Each listed field is reassigned from the subject, replacing whatever it held before.
  for (const auto& f : fields) *f.second = GetNameAttributeByOID(Subject, f.first);
}

int32_t MakeNewSubjectForRegenKey(std::u16string_view NewUID, std::u16string_view UIDLocation,
                                  TBytesView Subject, std::u16string_view CurrentUID, TBytes& Out) {
  constexpr int32_t kNoNewUID = 31;
  // 31 means no new UID was given.
  if (NewUID.empty()) return kNoNewUID;
  // The UID is inserted only when it differs from the current one and the location is not exactly
  // "SN" or "Morvay_SN". Otherwise the subject is copied unchanged.
  if (CurrentUID != NewUID && UIDLocation != u"SN" && UIDLocation != u"Morvay_SN")
    return InsertNewUIDInEncodedSubject(NewUID, plat::Utf16ToAnsi(UIDLocation), Subject, Out);
  Out.assign(Subject.begin(), Subject.end());
  return kOk;
}

std::u16string UsageNamesOnly(std::u16string_view Text) {
  const std::size_t bracket = Text.find(u'(');
  // Text without '(' is returned as it is, untrimmed. For example, "Sign, Encrypt (x)" gives
  // "Sign, Encrypt".
  if (bracket == std::u16string_view::npos) return std::u16string(Text);
  return TrimBlanks(Text.substr(0, bracket));
}

namespace {

// "dd-mm-yy hh:nn:ss": two-digit years below 50 are of this century, as the system reads them.
bool ReadDateTime(std::u16string_view Text, uint64_t& FileTime) {
  // The digits are read as day, month, year, hour, minute, second. For example, "05-03-24
  // 10:00:00" is 5 March 2024 10:00:00; year 49 gives 2049 and year 50 gives 1950.
  if (Text.size() != 17) return false;
  static constexpr char kShape[] = "99-99-99 99:99:99";
  int digits[12]{};
  int n = 0;
  for (std::size_t i = 0; i < 17; ++i) {
    if (kShape[i] == '9') {
      if (Text[i] < u'0' || Text[i] > u'9') return false;
      digits[n++] = Text[i] - u'0';
    } else if (Text[i] != static_cast<char16_t>(kShape[i])) {
      return false;
    }
  }
  der::TTime t;
  const int year = digits[4] * 10 + digits[5];
  t.Year = year < 50 ? 2000 + year : 1900 + year;
  t.Month = digits[2] * 10 + digits[3];
  t.Day = digits[0] * 10 + digits[1];
  t.Hour = digits[6] * 10 + digits[7];
  t.Minute = digits[8] * 10 + digits[9];
  t.Second = digits[10] * 10 + digits[11];
  // Impossible dates such as day 31 of month 02 are refused here.
  if (!der::IsValidTime(t)) return false;
  FileTime = der::ToFileTime(t);
  return true;
}

}  // namespace

int32_t EncodeKeyPeriod(std::u16string_view Text, TBytes& Out) {
  constexpr int32_t kBadPeriod = 70;
  TKeyAttributesValue value;
  // The two dates sit at offsets 0 and 20, and the three characters between them are not checked.
  // For example, "01-01-24 00:00:00 - 31-12-25 23:59:59" has exactly 37 characters. Any failure
  // gives 70.
  if (Text.size() < 37 || !ReadDateTime(Text.substr(0, 17), value.NotBefore) ||
      !ReadDateTime(Text.substr(20, 17), value.NotAfter))
    return kBadPeriod;
  value.HasPeriod = true;
  Out = EncodeKeyAttributes(value);
  return kOk;
}

TBytes EncodeBMPNameValue(std::u16string_view Text) {
  TBytes bmp;
  for (char16_t c : Text) {
    bmp.push_back(static_cast<uint8_t>(c >> 8));
    bmp.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  der::TWriter w;
  w.Add(der::kBmpString, TBytesView(bmp));
  return w.Take();
}

int32_t CreateAvestExtensionList(const TAvestExtFields& Fields, TBytes& Out) {
  TExtensionList list;
  Add(list, kSubjectAltNameOID, false, EncodeGeneralNames({ContainerOtherNameEntry(Fields.SerialText)}));
  // Enhanced key usage is always present: an empty SEQUENCE when no OIDs are given.
  TBytes usages{0x30, 0x00};
  if (!Fields.KeyUsageOIDs.empty())
    if (int32_t rc = EncodeEnhancedKeyUsage(Fields.KeyUsageOIDs, usages)) return rc;
  Add(list, "2.5.29.37", false, std::move(usages));
  if (int32_t rc = AddKeyUsage(list, Fields.SecretKeyUsages)) return rc;
  // The subject key identifier is always added, with KeyId as given.
  Add(list, kSubjectKeyIdOID, false, Fields.KeyId);
  const std::pair<std::string_view, const std::u16string*> periods[] = {
      {"1.3.6.1.4.1.12656.5.5", &Fields.PKPeriod}, {"1.3.6.1.4.1.12656.5.4", &Fields.PPKPeriod}};
  for (const auto& p : periods) {
    // A blank period adds no extension; a non-blank one must parse or the whole list fails.
    const std::u16string text = TrimBlanks(*p.second);
    if (text.empty()) continue;
    TBytes value;
    if (int32_t rc = EncodeKeyPeriod(text, value)) return rc;
    Add(list, p.first, false, std::move(value));
  }
  if (!TrimBlanks(Fields.BKart).empty())
    Add(list, "1.3.6.1.4.1.12656.8", false, EncodeBMPNameValue(Fields.BKart));
  return EncodeExtensionList(list, Out);
}

std::u16string FullContainerName(std::u16string_view Name, std::u16string_view Iter) {
  std::u16string full(Name);
  // The number is appended after a space unless it is empty or starts with '0'. For example, "key"
  // with "3" gives "key 3", and "key" with "05" gives "key".
  if (!Iter.empty() && Iter.front() != u'0') full.append(u" ").append(Iter);
  return full;
}

bool KeyLengthAllowed(uint32_t ProviderType, uint32_t KeyLength) {
  // Provider types 1 and 12 accept any length, type 72 only 3072, 3584 or 4096, and every other
  // type only 512 or 1024.
  if (ProviderType == 1 || ProviderType == 12) return true;
  if (ProviderType == 72) return KeyLength == 3072 || KeyLength == 3584 || KeyLength == 4096;
  return KeyLength == 512 || KeyLength == 1024;
}

bool StartsWithText(std::u16string_view Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  // Compared ignoring ASCII case.
  return Upper(Text.substr(0, Prefix.size())) == Upper(Prefix);
}

int32_t NextContainerNumber(std::u16string_view Location, int32_t Number) {
  // INT32_MAX is returned unchanged instead of overflowing.
  if (Number == INT32_MAX) return Number;
  const int32_t next = Number + 1;
  // A FIXED_NAME: location skips 1, so 0 is followed by 2.
  return next == 1 && StartsWithText(Location, u"FIXED_NAME:") ? 2 : next;
}

int32_t PutRequestAnswer(std::string_view Answer, void* aData, int32_t& aDataSize) {
  constexpr int32_t kTooSmall = 5;
  // The answer and its closing zero fit the caller's buffer, or nothing is written: a cut request is of
  // no use to the bank. An answer longer than the announced room is refused with its length whatever
  // room the caller gave: the host's protocol for this kind knows no longer answer.
  const std::size_t length = std::min<std::size_t>(Answer.size(), INT32_MAX - 1);
  if (length > static_cast<std::size_t>(kRequestAnswerSize)) {
    aDataSize = static_cast<int32_t>(length);
    return kTooSmall;
  }
  // For example, a 100-byte answer with aDataSize 100 needs room for the closing zero: aDataSize
  // becomes 101 and 5 is returned.
  if (aData == nullptr || aDataSize < 0 || length >= static_cast<std::size_t>(aDataSize)) {
    aDataSize = static_cast<int32_t>(length + 1);
    return kTooSmall;
  }
  std::memcpy(aData, Answer.data(), Answer.size());
  static_cast<char*>(aData)[Answer.size()] = '\0';
  // On success the size reported excludes the closing zero.
  aDataSize = static_cast<int32_t>(Answer.size());
  return 0;
}

}  // namespace capi
