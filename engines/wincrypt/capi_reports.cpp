// The CryptoAPI wrapper's certificate and request reports.
#include "capi_reports.h"

#include <array>
#include <mutex>

#include "KtGenUtil.h"
#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "capi_codes.h"
#include "platform.h"

namespace capi {

namespace {

// Line break that ends every report line.
constexpr std::u16string_view kCrLf = u"\r\n";
// Answered when an extension to report is absent; it is also handed to crt::SetCertInfoCodes.
constexpr int32_t kAbsent = 4;
// Answered when a buffer is neither a certificate nor decodable PEM text.
constexpr int32_t kBadText = 15;
// The engine's code for a CMC message that holds no request, standing in place of
// crt::kNoCmcRequest.
constexpr int32_t kNoCmcRequest = 85;

struct TNameKey {
  std::u16string_view Key;
  std::string_view OID;
};
// Name attributes WrapperNameToText prints, in this order whatever their order in the name; an
// attribute whose OID is not listed here is never printed.
constexpr std::array<TNameKey, 17> kNameKeys{{
    {u"CN", "2.5.4.3"},
    {u"C", "2.5.4.6"},
    {u"S", "2.5.4.8"},
    {u"L", "2.5.4.7"},
    {u"O", "2.5.4.10"},
    {u"OU", "2.5.4.11"},
    {u"E", "1.2.840.113549.1.9.1"},
    {u"T", "2.5.4.12"},
    {u"OGRN", "1.2.643.100.1"},
    {u"OGRNIP", "1.2.643.100.5"},
    {u"SNILS", "1.2.643.100.3"},
    {u"INN", "1.2.643.3.131.1.1"},
    {u"DC", "0.9.2342.19200300.100.1.25"},
    {u"ST", "2.5.4.9"},
    {u"FIO", "2.5.4.41"},
    {u"SNAME", "2.5.4.4"},
    {u"GN", "2.5.4.42"},
}};

// Widens byte by byte, which suits the ASCII text it is given: OIDs and decimal numbers.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string Trim(std::u16string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return std::u16string(text.substr(b, e - b));
}

// Appends the last two decimal digits of v, zero-padded: 7 gives "07" and 2024 gives "24".
void Two(std::u16string& out, int v) {
  out.push_back(static_cast<char16_t>(u'0' + v / 10 % 10));
  out.push_back(static_cast<char16_t>(u'0' + v % 10));
}

// "dd-mm-yy hh:nn:ss (GMT)"
std::u16string ShortDate(uint64_t fileTime) {
  // Every field takes two digits and the year keeps only its last two, so the text always has the
  // fixed layout shown above.
  der::TTime t;
  der::FromFileTime(fileTime, t);
  std::u16string out;
  Two(out, t.Day);
  out.push_back(u'-');
  Two(out, t.Month);
  out.push_back(u'-');
  Two(out, t.Year % 100);
  out.push_back(u' ');
  Two(out, t.Hour);
  out.push_back(u':');
  Two(out, t.Minute);
  out.push_back(u':');
  Two(out, t.Second);
  return out.append(u" (GMT)");
}

std::u16string SerialHex(TBytesView bigEndian) {
  // The serial is reversed into little-endian order before fnd::ReversedBinToHex formats it.
  const TBytes reversed(bigEndian.rbegin(), bigEndian.rend());
  return fnd::ReversedBinToHex(reversed.data(), static_cast<int32_t>(reversed.size()));
}

// Appends key and then either "name(OID)" or the bare OID. Parameters are shown in hex only when
// they hold 1 to 200 bytes, and no line break is added: the caller adds it.
void AlgorithmLine(std::u16string_view key, const crt::TAlgorithmId& alg, std::u16string& text) {
  text.append(key);
  const std::u16string name = crt::FindOIDName(alg.OID);
  if (!name.empty()) {
    text.append(name).append(u"(").append(Ascii(alg.OID)).append(u")");
  } else {
    text.append(Ascii(alg.OID));
  }
  const std::size_t n = alg.Parameters.size();
  if (n >= 1 && n <= 200)
    text.append(u", Parameters: ")
        .append(fnd::BinToHexString(alg.Parameters.data(), static_cast<int32_t>(n), 2, 200));
}

// The authority key identifier with the wrapper's name lines for its issuer.
void AuthorityKeyIdLines(const crt::TCertFields& Info, std::u16string& Text) {
  // Only the first authority key identifier extension is printed, with no prefix.
  for (const crt::TExtension& x : Info.Extensions)
    if (x.OID == "2.5.29.35") {
      AuthorityKeyIdValueLines(x.Value, u"", Text);
      return;
    }
}

// A name value (any string element) decoded; false when it does not decode.
bool DecodeNameValue(TBytesView encoded, der::TElement& value) {
  // Any single DER element is parsed; only a string tag counts as a name value.
  return der::ParseSingle(encoded, 0, value, false) == der::TError::None && der::IsStringTag(value.Tag);
}

// Card text from one extension value: true when found (BMPString), stop set when decoding failed.
bool CardTextOf(TBytesView value, std::u16string& Text, bool& stop) {
  der::TElement v;
  // A value that does not decode sets stop, so the caller's search ends with Text cleared.
  if (!DecodeNameValue(value, v)) {
    stop = true;
    return false;
  }
  // A decodable string of another type is passed over and the search goes on.
  if (v.Tag != der::kBmpString) return false;
  Text.clear();
  // Content is cut to an even length first, since BMP characters take two bytes: 7 bytes decode as
  // 3 characters.
  der::DecodeString(der::kBmpString, v.Content.first(v.Content.size() & ~std::size_t{1}), Text);
  return true;
}

// Two lines, NotAfter before NotBefore, each with the prefix; the second has no line break.
std::u16string PeriodLines(std::u16string_view Prefix, const crt::TKeyAttributes& ka) {
  std::u16string text(Prefix);
  text.append(u"NotAfter=").append(ShortDate(ka.NotAfter)).append(kCrLf);
  text.append(Prefix).append(u"NotBefore=").append(ShortDate(ka.NotBefore));
  return text;
}

// The extension lists of a request's extension attributes, in order; visit returns false to stop. A
// value that does not decode ends the walk.
template <class Visit>
void ForEachRequestExtensionList(const crt::TRequestFields& Info, Visit visit) {
  for (const crt::TAttribute& a : Info.Attributes) {
    // Only extension-request attributes holding exactly one value are read.
    if (a.OID != "1.2.840.113549.1.9.14" || a.Values.size() != 1) continue;
    std::vector<crt::TExtension> list;
    // A list that fails to decode stops the walk, and any later attributes are never visited.
    if (crt::DecodeExtensions(a.Values[0], list) != 0) return;
    if (!visit(list)) return;
  }
}

// The text of a CPS qualifier: the string after the value's header, up to a zero.
std::u16string CpsText(TBytesView qualifier) {
  der::TElement e;
  std::u16string text;
  // The empty branch keeps the decoded string. On failure the element's two header bytes are
  // skipped and the rest is read as ANSI text; the caller passes only values longer than two
  // bytes.
  if (der::ParseSingle(qualifier, 0, e, false) == der::TError::None && der::IsStringTag(e.Tag) &&
      der::DecodeString(e.Tag, e.Content, text)) {
  } else {
    const auto* p = reinterpret_cast<const char*>(qualifier.data() + 2);
    text = plat::AnsiToUtf16(std::string_view(p, qualifier.size() - 2));
  }
  // The text is cut at its first zero character.
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

std::u16string DisplayText(const der::TElement& e) {
  std::u16string text;
  // A non-string element, or one that does not decode, gives an empty text.
  if (!der::IsStringTag(e.Tag) || !der::DecodeString(e.Tag, e.Content, text)) return {};
  return text;
}

// "QualifierUserNoticeReference=..." and "QualifierUserNoticeOrganization=..." of a user notice.
std::u16string UserNoticeText(TBytesView qualifier) {
  der::TElement notice;
  if (der::ParseSingle(qualifier, der::kSequence, notice, false) != der::TError::None) return {};
  der::TReader in(notice);
  der::TElement e, ref, explicitText;
  std::u16string organization;
  // The first element of the optional leading sequence is printed as the organization; the element
  // after that sequence, if any, is printed as the reference.
  if (in.Optional(der::kSequence, ref)) {
    der::TReader r(ref);
    der::TElement org;
    if (r.Next(org)) organization = DisplayText(org);
  }
  if (in.Next(explicitText)) e = explicitText;
  std::u16string out;
  const std::u16string display = e.Empty() ? std::u16string() : DisplayText(e);
  // A part that is blank after trimming is left out, and a notice with neither part gives empty,
  // so the caller appends nothing.
  if (!Trim(display).empty()) out.append(u"QualifierUserNoticeReference=").append(display).append(u" ");
  if (!Trim(organization).empty()) out.append(u"QualifierUserNoticeOrganization=").append(organization);
  return Trim(out).empty() ? std::u16string() : out;
}

}  // namespace

void UseCapiCertInfoCodes() {
  static std::once_flag once;
  // Installs the engine's codes once per process, even when several threads enter at once; it is
  // run before the provider is asked anything.
  std::call_once(once, [] { crt::SetCertInfoCodes({kAbsent, 5}); });
}

void AuthorityKeyIdValueLines(TBytesView Value, std::u16string_view Prefix, std::u16string& Text) {
  crt::TAuthorityKeyId aki;
  // A value that fails to decode is logged and adds nothing to Text.
  if (uint32_t rc = crt::DecodeAuthorityKeyId(Value, aki)) {
    crt::LogErrorCode(rc, u"GetAttribFromExtension - CryptDecodeObject");
    return;
  }
  const std::u16string prefix(Prefix);
  if (aki.HasSerial) Text.append(prefix).append(u"AkiSN=").append(SerialHex(aki.Serial)).append(kCrLf);
  if (aki.HasKeyId)
    Text.append(prefix)
        .append(u"AkiKId=")
        .append(fnd::BinToHexString(aki.KeyId.data(), static_cast<int32_t>(aki.KeyId.size()), 2, 200))
        .append(kCrLf);
  // Only the issuer's directory names print, each attribute as "AkiSubject" plus its key after the
  // prefix, e.g. "AkiSubjectCN=...".
  for (const crt::TAltName& n : aki.Issuer)
    if (n.Kind == crt::TAltNameKind::DirectoryName) WrapperNameToText(n.Value, prefix + u"AkiSubject", Text);
}

void WrapperNameToText(TBytesView Name, std::u16string_view Prefix, std::u16string& Text) {
  std::vector<crt::TNameAttribute> attrs;
  // A name that fails to decode leaves Text as it was.
  if (crt::DecodeName(Name, attrs) != 0) return;
  for (const TNameKey& k : kNameKeys) {
    for (const crt::TNameAttribute& a : attrs) {
      std::u16string value;
      if (a.OID != k.OID || !der::DecodeString(a.Tag, a.Value, value)) continue;
      // Each value is cut at its first zero character and printed as prefix, key, "=", value and
      // CR LF, so prefix "I" gives "ICN=..."; an attribute whose value is not a decodable string
      // is skipped.
      const std::size_t zero = value.find(u'\0');
      if (zero != std::u16string::npos) value.resize(zero);
      Text.append(Prefix).append(k.Key).append(u"=").append(value).append(kCrLf);
    }
  }
}

int32_t GetCertPolicies(const crt::TCertFields& Info, std::u16string& Text) {
  // Only the first certificate policies extension is read.
  const crt::TExtension* ext = nullptr;
  for (const crt::TExtension& x : Info.Extensions)
    if (x.OID == "2.5.29.32" && ext == nullptr) ext = &x;
  if (ext == nullptr) return kAbsent;
  der::TElement seq;
  if (der::TError e = der::ParseSingle(ext->Value, der::kSequence, seq, false); e != der::TError::None)
    return crt::LogErrorCode(crt::DerErrorCode(e), u"GetAttribFromExtension - CryptDecodeObject");
  std::u16string out;
  der::TReader policies(seq);
  der::TElement policy;
  bool any = false;
  while (policies.Next(policy)) {
    der::TReader p(policy);
    der::TElement oid, qualifiers;
    std::string policyOid;
    if (!p.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, policyOid))
      return crt::LogErrorCode(crt::kErrAsn1Corrupt, u"GetAttribFromExtension - CryptDecodeObject");
    any = true;
    // A policy without qualifiers counts as present but prints no line.
    if (!p.Optional(der::kSequence, qualifiers)) continue;
    der::TReader q(qualifiers);
    der::TElement qualifier;
    while (q.Next(qualifier)) {
      der::TReader qi(qualifier);
      der::TElement qid, value;
      std::string qualifierOid;
      if (!qi.Expect(der::kOid, qid) || !der::DecodeOid(qid.Content, qualifierOid))
        return crt::LogErrorCode(crt::kErrAsn1Corrupt, u"GetAttribFromExtension - CryptDecodeObject");
      qi.Next(value);
      // Each qualifier gives one line such as " PID=<policy> QualifierID=<qualifier>
      // QualifierCSP=<text>"; a CPS value of two bytes or less falls to the last branch and prints
      // " QualifierUnknown".
      out.append(u" PID=").append(Ascii(policyOid)).append(u" QualifierID=").append(Ascii(qualifierOid));
      if (qualifierOid == "1.3.6.1.5.5.7.2.1" && value.Encoded.size() > 2) {
        const std::u16string text = CpsText(value.Encoded);
        if (!text.empty()) out.append(u" QualifierCSP=").append(text);
      } else if (qualifierOid == "1.3.6.1.5.5.7.2.2") {
        out.append(UserNoticeText(value.Encoded));
      } else {
        out.append(u" QualifierUnknown");
      }
      out.append(kCrLf);
    }
  }
  // Only an extension holding no policy at all answers kAbsent; on success Text is replaced as a
  // whole.
  if (!any) return kAbsent;
  Text = std::move(out);
  return 0;
}

void GetCertCardText(const crt::TCertFields& Info, std::u16string& Text) {
  // Cleared first, so Text stays empty when no card text is found.
  Text.clear();
  for (const crt::TExtension& x : Info.Extensions) {
    if (x.OID != "1.3.6.1.4.1.12656.8") continue;
    bool stop = false;
    // The first card extension holding a BMP string wins; a value that does not decode ends the
    // search.
    if (CardTextOf(x.Value, Text, stop) || stop) return;
  }
}

void GetRequestCardText(const crt::TRequestFields& Info, std::u16string& Text) {
  Text.clear();
  ForEachRequestExtensionList(Info, [&Text](const std::vector<crt::TExtension>& list) {
    for (const crt::TExtension& x : list) {
      if (x.OID != "1.3.6.1.4.1.12656.8") continue;
      bool stop = false;
      if (CardTextOf(x.Value, Text, stop) || stop) return false;
    }
    return true;
  });
}

void GetCertPeriodLines(const crt::TCertFields& Info, std::string_view ExtOID, std::u16string_view Prefix,
                        std::u16string& Text) {
  Text.clear();
  // The loop does not stop at a match: a later matching extension with a period overwrites Text,
  // while one that fails to decode returns with Text as it stood.
  for (const crt::TExtension& x : Info.Extensions) {
    if (x.OID != ExtOID) continue;
    crt::TKeyAttributes ka;
    if (crt::DecodeKeyAttributes(x.Value, ka) != 0) return;
    if (ka.HasPeriod) Text = PeriodLines(Prefix, ka);
  }
}

void GetRequestPeriodLines(const crt::TRequestFields& Info, std::string_view ExtOID,
                           std::u16string_view Prefix, std::u16string& Text) {
  Text.clear();
  ForEachRequestExtensionList(Info, [&](const std::vector<crt::TExtension>& list) {
    for (const crt::TExtension& x : list) {
      if (x.OID != ExtOID) continue;
      crt::TKeyAttributes ka;
      if (crt::DecodeKeyAttributes(x.Value, ka) != 0) return false;
      // In a request the first period found ends the walk.
      if (ka.HasPeriod) {
        Text = PeriodLines(Prefix, ka);
        return false;
      }
    }
    return true;
  });
}

std::u16string CheckMessageText(int32_t Code) {
  static constexpr std::u16string_view kHead = u"Ошибка проверки сертификата: ";
  // The chain-check codes listed get fixed texts, kHead leading all but code 7, which has its own
  // complete sentence; every other code gets the system's error text.
  switch (Code) {
    case 7:
      return u"Ошибка проверки сертификата.";
    case 49:
      return std::u16string(kHead) +
             u"This certificate or one of the certificates in the certificate chain is not time valid.";
    case 50:
      return std::u16string(kHead) + u"Certificates in the chain are not properly time nested.";
    case 51:
      return std::u16string(kHead) +
             u"Trust for this certificate or one of the certificates in the certificate chain has been "
             u"revoked.";
    case 52:
      return std::u16string(kHead) +
             u"The certificate or one of the certificates in the certificate chain does not have a valid "
             u"signature.";
    case 53:
      return std::u16string(kHead) +
             u"The certificate or certificate chain is not valid for its proposed usage.";
    case 54:
      return std::u16string(kHead) + u"The certificate or certificate chain is based on an untrusted root.";
    case 55:
      return std::u16string(kHead) +
             u"The revocation status of the certificate or one of the certificates in the certificate chain "
             u"is "
             u"unknown.";
    case 56:
      return std::u16string(kHead) +
             u"One of the certificates in the chain was issued by a certification authority that the "
             u"original "
             u"certificate had certified.";
    case 65:
      return std::u16string(kHead) + u"The certificate chain is not complete.";
    default:
      return SystemErrorText(static_cast<uint32_t>(Code));
  }
}

// ---------------------------------------------------------------------------------------------------
// Decoding

int32_t DecodeCertificateBuffer(const void* Data, int32_t Size, crt::TCertContext& Context) {
  // A null or empty buffer fails before any decoding, with the code crt::LogErrorCode returns.
  if (Data == nullptr || Size <= 0)
    return crt::LogErrorCode(crt::kErrAsn1Eod, u"FCreateCertContextByBuffer - UserCert = Nil");
  const TBytesView bytes(static_cast<const uint8_t*>(Data), static_cast<std::size_t>(Size));
  // Binary DER is tried first; its failure is only logged before the PEM attempt.
  if (uint32_t rc = crt::CreateCertContext(bytes, Context); rc == 0) {
    return 0;
  } else {
    crt::LogErrorCode(rc, u"FCreateCertContextByBuffer - UserCert = Nil");
  }
  int32_t result = 0;
  std::vector<uint8_t> bin;
  // The buffer is then read as PEM text; the result, 0 on success, is logged either way.
  if (!fnd::PEMToBinary(Data, Size, bin)) {
    fnd::DebugLog(u"FCreateCertContextByBase64Buffer - Error decode buffer");
    result = kBadText;
  } else if (uint32_t rc = crt::CreateCertContext(bin, Context)) {
    result = crt::LogErrorCode(rc, u"FCreateCertContextByBase64Buffer - CertCreateCertificateContext = Nil");
  }
  fnd::DebugLog(u"FCreateCertContextByBuffer - FCreateCertContextByBase64Buffer Result=" +
                plat::AnsiToUtf16(std::to_string(result)));
  return result;
}

int32_t GetCertificateRequest(TBytesView Data, crt::TCertRequest& Info, int32_t& InfoSize) {
  UseCapiCertInfoCodes();
  crt::TIntelProvider& p = crt::IntelProvider();
  const int32_t rc = p.FGetCertificateRequestByBuffer(Data, &Info, InfoSize);
  // Success and kCapiTooSmall return at once, so a too-small InfoSize reaches the caller instead
  // of a CMC retry.
  if (rc == 0 || rc == kCapiTooSmall) return rc;
  const int32_t cmc = p.FGetCertificateRequestFromCMC(Data, &Info, InfoSize);
  // Any other failure retries the data as a CMC message, and the library's no-request code is
  // mapped to the engine's.
  return cmc == crt::kNoCmcRequest ? kNoCmcRequest : cmc;
}

int32_t GetCertificateRequestFromBase64(TBytesView Data, crt::TCertRequest& Info, int32_t& InfoSize) {
  std::vector<uint8_t> bin;
  // Data longer than an int32 can count is refused as bad text.
  if (Data.size() > static_cast<std::size_t>(INT32_MAX) ||
      !fnd::PEMToBinary(Data.data(), static_cast<int32_t>(Data.size()), bin))
    return kBadText;
  return GetCertificateRequest(bin, Info, InfoSize);
}

int32_t DecodeRequestBuffer(TBytesView Data, crt::TCertRequest& Info) {
  // The size is reset before the base64 attempt, since the first call can change it.
  int32_t size = kRequestBlockSize;
  const int32_t rc = GetCertificateRequest(Data, Info, size);
  if (rc == 0) return 0;
  size = kRequestBlockSize;
  return GetCertificateRequestFromBase64(Data, Info, size);
}

int32_t GetCertificateRequestFromFile(const std::u16string& FileName, crt::TCertRequest& Info,
                                      int32_t& InfoSize) {
  // At most 4096 bytes are read: size goes in as the buffer's capacity, comes back as the length
  // read, and the vector is cut to it.
  std::vector<uint8_t> bytes(4096);
  int32_t size = static_cast<int32_t>(bytes.size());
  try {
    if (!fnd::LoadFileToBuffer(FileName, bytes.data(), size)) return kCapiFileError;
  } catch (...) {
    return kCapiFileError;
  }
  bytes.resize(static_cast<std::size_t>(size));
  const int32_t given = InfoSize;
  const int32_t rc = GetCertificateRequest(bytes, Info, InfoSize);
  if (rc == 0) return 0;
  // InfoSize is restored so the base64 attempt sees the caller's size too.
  InfoSize = given;
  return GetCertificateRequestFromBase64(bytes, Info, InfoSize);
}

// ---------------------------------------------------------------------------------------------------
// Reports

int32_t CertReportHeaderByContext(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                                  TReportServices& Services, std::u16string& aReport) {
  UseCapiCertInfoCodes();
  crt::TIntelProvider& p = crt::IntelProvider();
  const crt::TCertFields& info = Cert.Info;
  std::u16string r, text;
  // Subject lines come first with no prefix, then the serial, then the issuer lines prefixed "I".
  WrapperNameToText(info.Subject, u"", r);
  r.append(u"SN=").append(SerialHex(info.Serial)).append(kCrLf);
  WrapperNameToText(info.Issuer, u"I", r);
  // Each optional line is added only when its query answers 0.
  if (p.GetCertSKU(info, text) == 0) r.append(u"SKU=").append(text).append(kCrLf);
  if (p.GetCertPKU(info, text) == 0) r.append(u"PKU=").append(text).append(kCrLf);
  if (p.GetKeySPKId(info, text) == 0) r.append(u"SPKId=").append(text).append(kCrLf);
  if (p.GetCertRGKeyNum(info, text) == 0) r.append(u"RGKeyNum=").append(text).append(kCrLf);
  std::u16string container;
  // The container name line appears only when the services find one.
  if (Services.ContainerName(Cert, Ids, container)) r.append(u"SKName=").append(container).append(kCrLf);
  AuthorityKeyIdLines(info, r);
  if (p.GetCertCRLDp(info, text) == 0) r.append(u"CRLDp=").append(kCrLf).append(text).append(kCrLf);
  std::u16string signature;
  // When signature lines are available they follow the key attributes; otherwise a CertSignAlg
  // line stands before those attributes.
  const bool signatureLines = p.GetCertSignatureLines(Cert.Encoded, signature) == 0;
  if (!signatureLines) {
    AlgorithmLine(u"CertSignAlg=", info.SignatureAlgorithm, r);
    r.append(kCrLf);
  }
  p.GetCertKeyAttributes(info, text);
  if (!text.empty()) r.append(text).append(kCrLf);
  if (signatureLines) r.append(signature).append(kCrLf);
  const uint32_t type = Services.ReportProviderType();
  // Policies are reported only for provider type 25.
  if (type == 25 && GetCertPolicies(info, text) == 0)
    r.append(u"CPolicies=").append(kCrLf).append(text).append(kCrLf);
  // For provider types IsAvestProviderType accepts, card text is appended and two blocks go in
  // front: after both prepends the report opens with the "C"-prefixed period lines, then the
  // public key parameter, then the rest.
  if (IsAvestProviderType(type)) {
    GetCertCardText(info, text);
    if (!text.empty()) r.append(u"BKarty=").append(text).append(kCrLf);
    text = Services.PublicKeyParam(info.PublicKey);
    if (!text.empty()) r = text + std::u16string(kCrLf) + r;
    GetCertPeriodLines(info, "1.3.6.1.4.1.12656.5.4", u"C", text);
    if (!text.empty()) r = text + std::u16string(kCrLf) + r;
  }
  aReport = std::move(r);
  // Always 0; parts that cannot be read are simply left out.
  return 0;
}

int32_t CertReportHeader(const crt::TCertContext& Cert, const TPubKeyIdentifiers& Ids,
                         TReportServices& Services, std::u16string& aReport) {
  crt::TIntelProvider& p = crt::IntelProvider();
  std::u16string r, text;
  // The result is not checked, since this call always returns 0.
  CertReportHeaderByContext(Cert, Ids, Services, r);
  // The stored version is printed plus one, so 2 prints "CertVer=3".
  r.append(u"CertVer=").append(Ascii(std::to_string(Cert.Info.Version + 1))).append(kCrLf);
  // These texts are appended as they come back, so any line breaks between them come from the
  // texts themselves.
  p.GetCertAltNames(Cert.Info, text);
  r.append(text);
  p.GetCertKeyUsagePeriod(Cert.Info, text);
  r.append(text);
  p.GetCertPreviousKeyIds(Cert.Info, text);
  r.append(text);
  aReport = std::move(r);
  return 0;
}

int32_t CertReportBody(const crt::TCertContext& Cert, TReportServices& Services, std::u16string& aReport) {
  UseCapiCertInfoCodes();
  crt::TIntelProvider& p = crt::IntelProvider();
  std::u16string text;
  p.PublicKeyToText(Cert.Info.PublicKey.Bits, Cert.Info.PublicKey.Algorithm, Cert.Info.NotBefore,
                    Cert.Info.NotAfter, text);
  std::string thumb;
  // The thumbprint is printed only when it has exactly 40 characters, and no line break follows
  // it.
  if (Services.Thumbprint(Cert.Encoded, thumb) && thumb.size() == 40)
    text.append(u"Thmb=").append(plat::AnsiToUtf16(thumb));
  int32_t code = 0;
  // CheckRes appears only when verification ran, and CheckMsg only for a nonzero code.
  if (Services.VerifyCertificate(Cert, code)) {
    fnd::DebugLog(u"GetPublicKeyReportByContext - VerifyNoStoreCert Result=" + Ascii(std::to_string(code)));
    text.append(kCrLf).append(u"CheckRes=").append(Ascii(std::to_string(code)));
    if (code != 0) text.append(kCrLf).append(u"CheckMsg=").append(CheckMessageText(code));
  }
  aReport = std::move(text);
  return 0;
}

void RequestReportHeader(const crt::TCertRequest& Req, std::u16string& aReport) {
  std::u16string r;
  WrapperNameToText(Req.Info.Subject, u"", r);
  aReport = std::move(r);
}

void RequestReportBody(const crt::TCertRequest& Req, TReportServices& Services, std::u16string& aReport) {
  UseCapiCertInfoCodes();
  std::u16string body, text;
  crt::IntelProvider().GetRequestReportBody(Req.Encoded, Req.Info, body);
  // The extra blocks are added only to a non-empty body and only for provider types
  // IsAvestProviderType accepts.
  if (!body.empty() && IsAvestProviderType(Services.ReportProviderType())) {
    // Puts a non-empty block in front with a line break. Each call goes before the last, so the
    // final order is key parameter, "C" period lines, period lines, BKarty line, then the body.
    auto front = [&body](const std::u16string& t) {
      if (!t.empty()) body = t + std::u16string(kCrLf) + body;
    };
    GetRequestCardText(Req.Info, text);
    if (!text.empty()) front(u"BKarty=" + text);
    GetRequestPeriodLines(Req.Info, "1.3.6.1.4.1.12656.5.5", u"", text);
    front(text);
    GetRequestPeriodLines(Req.Info, "1.3.6.1.4.1.12656.5.4", u"C", text);
    front(text);
    front(Services.PublicKeyParam(Req.Info.PublicKey));
  }
  aReport = std::move(body);
}

}  // namespace capi
