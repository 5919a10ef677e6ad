/*
 * Decodes DER certificates, certification requests, extensions, names, general names, CMS signed
 * data and CMC data into field structures whose byte members are views into the bytes they were
 * decoded from. Each decoder walks the input with der::TReader and der::ParseSingle and returns 0
 * or an error code, mapping the reader's der::TError through DerErrorCode. A reader that stops
 * without an error of its own means a wrong structure and gives kErrAsn1Corrupt. Most decoders
 * build into a local and assign their output only after the whole structure has decoded.
 * CreateCertContext copies the input, then decodes the signed wrapper and the certificate fields
 * from that copy.
 */
#include "certparse.h"

namespace crt {

using der::TElement;
using der::TReader;

// Truncated input maps to kErrAsn1Eod and a wrong tag to kErrAsn1BadTag. Any other parse error
// maps to kErrAsn1Corrupt, so callers see only these three codes or 0.
uint32_t DerErrorCode(der::TError error) {
  switch (error) {
    case der::TError::None:
      return 0;
    case der::TError::Truncated:
      return kErrAsn1Eod;
    case der::TError::BadTag:
      return kErrAsn1BadTag;
    default:
      return kErrAsn1Corrupt;
  }
}

namespace {

// The code of a reader's failure; a reader that stopped without one met a wrong structure.
uint32_t Code(const TReader& r) { return r.Failed() ? DerErrorCode(r.Error()) : kErrAsn1Corrupt; }

// The exact flag is passed through to der::ParseSingle unchanged.
uint32_t Single(TBytesView data, uint8_t tag, TElement& e, bool exact = false) {
  return DerErrorCode(der::ParseSingle(data, tag, e, exact));
}

// An element that is present but not an OID gives the reader's own error. OID content that
// DecodeOid rejects gives kErrAsn1Corrupt.
uint32_t ReadOid(TReader& r, std::string& oid) {
  TElement e;
  if (!r.Expect(der::kOid, e)) return Code(r);
  return der::DecodeOid(e.Content, oid) ? 0 : kErrAsn1Corrupt;
}

// Parameters are optional. When present, the next element is kept whole (tag, length and content),
// whatever its tag. They are cleared first, so a reused TAlgorithmId does not keep an earlier
// value.
uint32_t ReadAlgorithm(TReader& r, TAlgorithmId& alg) {
  TElement seq;
  if (!r.Expect(der::kSequence, seq)) return Code(r);
  TReader in(seq);
  if (uint32_t rc = ReadOid(in, alg.OID)) return rc;
  alg.Parameters = {};
  TElement params;
  if (in.Next(params)) alg.Parameters = params.Encoded;
  if (in.Failed()) return Code(in);
  return 0;
}

// A missing element gives kErrAsn1Eod when the reader has not failed. Both UTCTime and
// GeneralizedTime are accepted, and either is converted to the same file-time scale.
uint32_t ReadTime(TReader& r, uint64_t& fileTime) {
  TElement e;
  if (!r.Next(e)) return r.Failed() ? Code(r) : kErrAsn1Eod;
  der::TTime t;
  if (e.Tag != der::kUtcTime && e.Tag != der::kGeneralizedTime) return kErrAsn1BadTag;
  if (!der::DecodeTime(e, t)) return kErrAsn1Corrupt;
  fileTime = der::ToFileTime(t);
  return 0;
}

// Reads the algorithm and then the key BIT STRING. The unused-bits count is decoded but dropped,
// so Bits holds only the string's bytes.
uint32_t ReadPublicKeyInfo(TReader& r, TPublicKeyInfo& key) {
  TElement spki;
  if (!r.Expect(der::kSequence, spki)) return Code(r);
  TReader in(spki);
  if (uint32_t rc = ReadAlgorithm(in, key.Algorithm)) return rc;
  TElement bits;
  if (!in.Expect(der::kBitString, bits)) return Code(in);
  uint8_t unused = 0;
  if (!der::DecodeBitString(bits.Content, unused, key.Bits)) return kErrAsn1Corrupt;
  return 0;
}

// Each extension is SEQUENCE { OID, optional BOOLEAN critical, OCTET STRING }. Without the
// BOOLEAN, Critical keeps TExtension's default. Value is the OCTET STRING's content, the
// extension's own DER. Extensions are appended to out as they decode, so on failure out still
// holds the ones read before it.
uint32_t ReadExtensionList(TBytesView content, std::vector<TExtension>& out) {
  TReader list(content);
  TElement ext;
  while (list.Next(ext)) {
    if (ext.Tag != der::kSequence) return kErrAsn1BadTag;
    TReader in(ext);
    TExtension x;
    if (uint32_t rc = ReadOid(in, x.OID)) return rc;
    TElement e;
    if (in.Optional(der::kBoolean, e) && !der::DecodeBoolean(e.Content, x.Critical)) return kErrAsn1Corrupt;
    if (!in.Expect(der::kOctetString, e)) return Code(in);
    x.Value = e.Content;
    out.push_back(std::move(x));
  }
  return list.Failed() ? Code(list) : 0;
}

// Only context-class tags are accepted. The low five bits select the choice, and 0 through 8
// convert straight to TAltNameKind: a tag of 0x82, for example, gives choice 2. n is reset first,
// so fields set by an earlier name do not carry over.
uint32_t ReadGeneralName(const TElement& e, TAltName& n) {
  if ((e.Tag & der::kClassMask) != der::kContextClass) return kErrAsn1BadTag;
  const unsigned choice = e.Tag & 0x1F;
  if (choice > 8) return kErrAsn1BadTag;
  n = TAltName{};
  n.Kind = static_cast<TAltNameKind>(choice);
  switch (n.Kind) {
    // OtherName is [0] { OID, [0] { value } }. The inner value is kept with its own tag, and the
    // wrapper must hold exactly that one element.
    case TAltNameKind::OtherName: {
      if (!e.Constructed()) return kErrAsn1BadTag;
      TReader in(e);
      if (uint32_t rc = ReadOid(in, n.OID)) return rc;
      TElement wrapped, value;
      if (!in.Expect(der::ContextConstructed(0), wrapped)) return Code(in);
      if (uint32_t rc = Single(wrapped.Content, 0, value, true)) return rc;
      n.Value = value.Encoded;
      return 0;
    }
    // The string bytes may come through storage, so they are copied into Text before storage goes
    // out of scope.
    case TAltNameKind::Rfc822:
    case TAltNameKind::Dns:
    case TAltNameKind::Url: {
      std::vector<uint8_t> storage;
      TBytesView bytes;
      if (!der::StringBytes(e, storage, bytes)) return kErrAsn1Corrupt;
      n.Text.assign(bytes.begin(), bytes.end());
      return 0;
    }
    // The name is explicitly tagged: the wrapper must be constructed and must hold exactly one
    // SEQUENCE, kept whole.
    case TAltNameKind::DirectoryName: {
      TElement name;
      if (!e.Constructed()) return kErrAsn1BadTag;
      if (uint32_t rc = Single(e.Content, der::kSequence, name, true)) return rc;
      n.Value = name.Encoded;
      return 0;
    }
    // Kept as raw content bytes, with no length check.
    case TAltNameKind::IpAddress:
      if (e.Constructed()) return kErrAsn1BadTag;
      n.Value = e.Content;
      return 0;
    case TAltNameKind::RegisteredId:
      if (e.Constructed()) return kErrAsn1BadTag;
      return der::DecodeOid(e.Content, n.OID) ? 0 : kErrAsn1Corrupt;
    default:  // X.400 address, EDI party: kept as they are
      n.Value = e.Content;
      return 0;
  }
}

// Walks a name RDN by RDN and calls visit(TNameAttribute&&) for every attribute in order. The name must
// decode whole: a length that runs past its container, bytes left after an attribute's value or a string
// that does not hold whole characters of its type make it fail, so that no reader of the name sees a
// value cut short or a name emptied by a fault.
template <class Visit>
uint32_t WalkName(TBytesView encodedName, Visit&& visit) {
  TElement name;
  if (uint32_t rc = Single(encodedName, der::kSequence, name)) return rc;
  TReader rdns(name);
  TElement rdn;
  // Every RDN must be a SET.
  while (rdns.Next(rdn)) {
    if (rdn.Tag != der::kSet) return kErrAsn1BadTag;
    TReader set(rdn);
    TElement atv;
    while (set.Next(atv)) {
      if (atv.Tag != der::kSequence) return kErrAsn1BadTag;
      TReader in(atv);
      TNameAttribute a;
      if (uint32_t rc = ReadOid(in, a.OID)) return rc;
      TElement value;
      if (!in.Next(value)) return Code(in);
      if (!in.AtEnd()) return kErrAsn1Corrupt;
      if (!der::HoldsWholeCharacters(value.Tag, value.Content.size())) return kErrAsn1Corrupt;
      a.Tag = value.Tag;
      a.Value = value.Content;
      // visit is called while walking, so a visitor can receive attributes of a name that then
      // fails further on; DecodeName guards against this by collecting into a local vector.
      visit(std::move(a));
    }
    if (set.Failed()) return Code(set);
  }
  return rdns.Failed() ? Code(rdns) : 0;
}

// A name that decodes whole (see WalkName); its attributes are not kept.
uint32_t CheckName(TBytesView encodedName) {
  return WalkName(encodedName, [](TNameAttribute&&) {});
}

}  // namespace

// ToBeSigned keeps the whole tbs element, tag and length included, since that encoding is what the
// signature covers. The unused-bits count of the signature BIT STRING is dropped.
uint32_t DecodeSignedContent(TBytesView data, TSignedContent& out) {
  TElement top;
  if (uint32_t rc = Single(data, der::kSequence, top)) return rc;
  TReader in(top);
  TElement tbs, sig;
  if (!in.Expect(der::kSequence, tbs)) return Code(in);
  TSignedContent s;
  s.ToBeSigned = tbs.Encoded;
  if (uint32_t rc = ReadAlgorithm(in, s.Algorithm)) return rc;
  if (!in.Expect(der::kBitString, sig)) return Code(in);
  uint8_t unused = 0;
  if (!der::DecodeBitString(sig.Content, unused, s.Signature)) return kErrAsn1Corrupt;
  out = s;
  return 0;
}

// The fields are read in order, and a missing or misplaced element fails with the reader's code.
uint32_t DecodeCertFields(TBytesView toBeSigned, TCertFields& out) {
  TElement tbs;
  if (uint32_t rc = Single(toBeSigned, der::kSequence, tbs)) return rc;
  TReader in(tbs);
  TCertFields f;
  TElement e;
  // The version is an explicit [0] holding exactly one INTEGER, and only 0 to 2 are accepted.
  // Without it, f.Version keeps TCertFields' default.
  if (in.Optional(der::ContextConstructed(0), e)) {
    TElement v;
    int64_t version = 0;
    if (uint32_t rc = Single(e.Content, der::kInteger, v, true)) return rc;
    if (!der::DecodeInteger(v.Content, version) || version < 0 || version > 2) return kErrAsn1Corrupt;
    f.Version = static_cast<int>(version);
  }
  // The serial is kept as raw two's-complement content. Only an empty serial is rejected.
  if (!in.Expect(der::kInteger, e)) return Code(in);
  if (e.Content.empty()) return kErrAsn1Corrupt;
  f.Serial = e.Content;
  if (uint32_t rc = ReadAlgorithm(in, f.SignatureAlgorithm)) return rc;
  if (!in.Expect(der::kSequence, e)) return Code(in);
  // Issuer and subject must decode whole, but only their encodings are stored. Their attributes
  // are parsed again on demand by DecodeName.
  if (uint32_t rc = CheckName(e.Encoded)) return rc;
  f.Issuer = e.Encoded;
  TElement validity;
  if (!in.Expect(der::kSequence, validity)) return Code(in);
  {
    TReader v(validity);
    if (uint32_t rc = ReadTime(v, f.NotBefore)) return rc;
    if (uint32_t rc = ReadTime(v, f.NotAfter)) return rc;
  }
  if (!in.Expect(der::kSequence, e)) return Code(in);
  if (uint32_t rc = CheckName(e.Encoded)) return rc;
  f.Subject = e.Encoded;
  if (uint32_t rc = ReadPublicKeyInfo(in, f.PublicKey)) return rc;
  // The issuer and subject unique IDs [1] and [2] are skipped in both primitive and constructed
  // form, so the extensions [3] can be found after them.
  in.Optional(der::ContextTag(1), e);
  in.Optional(der::ContextConstructed(1), e);
  in.Optional(der::ContextTag(2), e);
  in.Optional(der::ContextConstructed(2), e);
  // Extensions are an explicit [3] holding exactly one SEQUENCE, whose content is the list.
  if (in.Optional(der::ContextConstructed(3), e)) {
    TElement list;
    if (uint32_t rc = Single(e.Content, der::kSequence, list, true)) return rc;
    if (uint32_t rc = ReadExtensionList(list.Content, f.Extensions)) return rc;
  }
  if (in.Failed()) return Code(in);
  out = std::move(f);
  return 0;
}

uint32_t CreateCertContext(TBytesView data, TCertContext& context) {
  // Empty input fails as kErrAsn1Eod before any parsing.
  if (data.empty()) return kErrAsn1Eod;
  TElement top;
  if (uint32_t rc = Single(data, der::kSequence, top)) return rc;
  TCertContext c;
  // Only the top element's encoding is copied, and both decoders then run on this copy, so the
  // Signed and Info views refer to the context's own bytes, not the caller's data.
  c.Encoded.assign(top.Encoded.begin(), top.Encoded.end());
  if (uint32_t rc = DecodeSignedContent(c.Encoded, c.Signed)) return rc;
  if (uint32_t rc = DecodeCertFields(c.Signed.ToBeSigned, c.Info)) return rc;
  context = std::move(c);
  return 0;
}

// Takes the SET's content without its tag. Each attribute is SEQUENCE { OID, SET of values }, and
// each value is kept whole. An empty SET gives an attribute with no values. Attributes are
// appended to out as they decode.
uint32_t DecodeAttributes(TBytesView setContent, std::vector<TAttribute>& out) {
  TReader list(setContent);
  TElement attr;
  while (list.Next(attr)) {
    if (attr.Tag != der::kSequence) return kErrAsn1BadTag;
    TReader in(attr);
    TAttribute a;
    if (uint32_t rc = ReadOid(in, a.OID)) return rc;
    TElement values, v;
    if (!in.Expect(der::kSet, values)) return Code(in);
    TReader vr(values);
    while (vr.Next(v)) a.Values.push_back(v.Encoded);
    if (vr.Failed()) return Code(vr);
    out.push_back(std::move(a));
  }
  return list.Failed() ? Code(list) : 0;
}

uint32_t DecodeRequestFields(TBytesView toBeSigned, TRequestFields& out) {
  TElement tbs;
  if (uint32_t rc = Single(toBeSigned, der::kSequence, tbs)) return rc;
  TReader in(tbs);
  TRequestFields f;
  TElement e;
  int64_t version = 0;
  if (!in.Expect(der::kInteger, e)) return Code(in);
  // Any version from 0 to 0xFFFF is accepted here.
  if (!der::DecodeInteger(e.Content, version) || version < 0 || version > 0xFFFF) return kErrAsn1Corrupt;
  f.Version = static_cast<int>(version);
  if (!in.Expect(der::kSequence, e)) return Code(in);
  if (uint32_t rc = CheckName(e.Encoded)) return rc;
  f.Subject = e.Encoded;
  if (uint32_t rc = ReadPublicKeyInfo(in, f.PublicKey)) return rc;
  // The attributes are an implicit [0], so its content goes straight to DecodeAttributes.
  if (in.Optional(der::ContextConstructed(0), e)) {
    if (uint32_t rc = DecodeAttributes(e.Content, f.Attributes)) return rc;
  }
  if (in.Failed()) return Code(in);
  out = std::move(f);
  return 0;
}

// Every variable length is rounded up to a multiple of 4, and OID text gets one extra byte for its
// terminator. For example, a 30-byte subject, an OID of 9 characters, 11 bytes of parameters and
// 65 key bytes with no attributes give 44 + 32 + 12 + 12 + 68 = 168.
std::size_t DecodedRequestSize(const TRequestFields& r) {
  auto align = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  // CERT_REQUEST_INFO: version, subject blob, key info (algorithm + bit string), attribute array.
  std::size_t size = 44;
  size += align(r.Subject.size());
  size += align(r.PublicKey.Algorithm.OID.size() + 1) + align(r.PublicKey.Algorithm.Parameters.size());
  size += align(r.PublicKey.Bits.size());
  for (const TAttribute& a : r.Attributes) {
    // Each attribute adds 12 plus its aligned OID text, and each value adds 8 plus its aligned
    // size: a 7-character OID with one 10-byte value adds 12 + 8 + 8 + 12 = 40.
    size += 12 + align(a.OID.size() + 1);
    for (TBytesView v : a.Values) size += 8 + align(v.size());
  }
  return size;
}

// Takes the whole extensions SEQUENCE. Results are appended to out, not replacing it.
uint32_t DecodeExtensions(TBytesView encoded, std::vector<TExtension>& out) {
  TElement list;
  if (uint32_t rc = Single(encoded, der::kSequence, list)) return rc;
  return ReadExtensionList(list.Content, out);
}

uint32_t DecodeName(TBytesView encodedName, std::vector<TNameAttribute>& out) {
  std::vector<TNameAttribute> attrs;
  if (uint32_t rc = WalkName(encodedName, [&](TNameAttribute&& a) { attrs.push_back(std::move(a)); }))
    return rc;
  out = std::move(attrs);
  return 0;
}

// Takes content without a tag, so the GeneralNames inside the authority key ID [1] and a CRL
// distribution point's fullName [0] can use it as well as DecodeGeneralNames. out is replaced only
// when every name decodes.
uint32_t DecodeGeneralNamesContent(TBytesView content, std::vector<TAltName>& out) {
  std::vector<TAltName> names;
  TReader r(content);
  TElement e;
  while (r.Next(e)) {
    TAltName n;
    if (uint32_t rc = ReadGeneralName(e, n)) return rc;
    names.push_back(std::move(n));
  }
  if (r.Failed()) return Code(r);
  out = std::move(names);
  return 0;
}

uint32_t DecodeGeneralNames(TBytesView encoded, std::vector<TAltName>& out) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  return DecodeGeneralNamesContent(seq.Content, out);
}

// The three optional parts must come in order: key ID [0] primitive, issuer [1] constructed,
// serial [2] primitive. Anything left after them, including a part out of order, gives
// kErrAsn1BadTag. The Has flags tell an absent part from an empty one.
uint32_t DecodeAuthorityKeyId(TBytesView encoded, TAuthorityKeyId& out) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  TReader in(seq);
  TAuthorityKeyId a;
  TElement e;
  if (in.Optional(der::ContextTag(0), e)) {
    a.HasKeyId = true;
    a.KeyId = e.Content;
  }
  if (in.Optional(der::ContextConstructed(1), e)) {
    if (uint32_t rc = DecodeGeneralNamesContent(e.Content, a.Issuer)) return rc;
  }
  if (in.Optional(der::ContextTag(2), e)) {
    a.HasSerial = true;
    a.Serial = e.Content;
  }
  if (in.Failed()) return Code(in);
  if (!in.AtEnd()) return kErrAsn1BadTag;
  out = std::move(a);
  return 0;
}

// Each point contributes one entry, in order. Only a fullName [0] inside the distributionPoint [0]
// is decoded. A point without one, or with another choice, gives an empty list, so indexes still
// match the encoded points.
uint32_t DecodeCrlDistPoints(TBytesView encoded, std::vector<std::vector<TAltName>>& points) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  std::vector<std::vector<TAltName>> out;
  TReader list(seq);
  TElement dp;
  while (list.Next(dp)) {
    if (dp.Tag != der::kSequence) return kErrAsn1BadTag;
    std::vector<TAltName> names;
    TReader in(dp);
    TElement dpn;
    if (in.Optional(der::ContextConstructed(0), dpn)) {
      TReader choice(dpn);
      TElement full;
      if (choice.Optional(der::ContextConstructed(0), full)) {
        if (uint32_t rc = DecodeGeneralNamesContent(full.Content, names)) return rc;
      } else if (choice.Failed()) {
        return Code(choice);
      }
    }
    if (in.Failed()) return Code(in);
    out.push_back(std::move(names));
  }
  if (list.Failed()) return Code(list);
  points = std::move(out);
  return 0;
}

// The key ID, intended usage and period are each optional but must come in this order.
uint32_t DecodeKeyAttributes(TBytesView encoded, TKeyAttributes& out) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  TReader in(seq);
  TKeyAttributes k;
  TElement e;
  if (in.Optional(der::kOctetString, e)) {
    k.HasKeyId = true;
    k.KeyId = e.Content;
  }
  if (in.Optional(der::kBitString, e)) {
    uint8_t unused = 0;
    if (!der::DecodeBitString(e.Content, unused, k.IntendedUsage)) return kErrAsn1Corrupt;
    k.HasIntendedUsage = true;
  }
  // HasPeriod is set whenever the SEQUENCE is present, even if it holds neither time. NotBefore
  // and NotAfter are set only for the tags found.
  if (in.Optional(der::kSequence, e)) {
    k.HasPeriod = true;
    TReader p(e);
    TElement t;
    der::TTime time;
    for (unsigned i = 0; i < 2; ++i) {
      if (p.Optional(der::ContextTag(i), t)) {
        // The times are implicitly tagged, so the element is rebuilt with a GeneralizedTime tag
        // for DecodeTime to accept its content.
        TElement g{der::kGeneralizedTime, t.Content, t.Encoded, false};
        if (!der::DecodeTime(g, time)) return kErrAsn1Corrupt;
        (i == 0 ? k.NotBefore : k.NotAfter) = der::ToFileTime(time);
      }
    }
    if (p.Failed()) return Code(p);
  }
  if (in.Failed()) return Code(in);
  out = k;
  return 0;
}

// Reads until the SEQUENCE is used up, so every element must be an OID. An empty SEQUENCE gives an
// empty list.
uint32_t DecodeEnhancedKeyUsage(TBytesView encoded, std::vector<std::string>& oids) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  std::vector<std::string> out;
  TReader in(seq);
  while (!in.AtEnd()) {
    std::string oid;
    if (uint32_t rc = ReadOid(in, oid)) return rc;
    out.push_back(std::move(oid));
  }
  oids = std::move(out);
  return 0;
}

// Parses one element from the start of encoded. Primitive and constructed forms are both accepted,
// since the constructed bit is masked out. bytes may refer into storage, which must therefore live
// as long as bytes.
uint32_t DecodeOctetString(TBytesView encoded, TBytesView& bytes, TBytes& storage) {
  TElement e;
  std::size_t pos = 0;
  if (uint32_t rc = DerErrorCode(der::ParseElement(encoded, pos, e))) return rc;
  if ((e.Tag & ~der::kConstructedBit) != der::kOctetString) return kErrAsn1BadTag;
  return der::StringBytes(e, storage, bytes) ? 0 : kErrAsn1Corrupt;
}

// Each element is kept whole, whatever its tag.
uint32_t DecodeSequenceOfAny(TBytesView encoded, std::vector<TBytesView>& elements) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  std::vector<TBytesView> out;
  TReader in(seq);
  TElement e;
  while (in.Next(e)) out.push_back(e.Encoded);
  if (in.Failed()) return Code(in);
  elements = std::move(out);
  return 0;
}

// Encoded keeps the whole SignerInfo.
uint32_t DecodeSignerInfo(TBytesView encoded, TSignerInfo& out) {
  TElement seq;
  if (uint32_t rc = Single(encoded, der::kSequence, seq)) return rc;
  TReader in(seq);
  TSignerInfo s;
  s.Encoded = seq.Encoded;
  TElement e;
  if (!in.Expect(der::kInteger, e)) return Code(in);
  // The signer is either an IssuerAndSerialNumber SEQUENCE, whose issuer and non-empty serial are
  // kept, or a primitive [0] key identifier, which is required but not kept.
  if (in.Optional(der::kSequence, e)) {
    TReader ias(e);
    TElement name, serial;
    if (!ias.Expect(der::kSequence, name) || !ias.Expect(der::kInteger, serial)) return Code(ias);
    if (serial.Content.empty()) return kErrAsn1Corrupt;
    s.HasIssuerSerial = true;
    s.Issuer = name.Encoded;
    s.Serial = serial.Content;
  } else if (!in.Expect(der::ContextTag(0), e)) {
    return Code(in);
  }
  // The digest and signature algorithms share alg and are read only to move past them. The
  // optional signed attributes [0] between them are skipped.
  TAlgorithmId alg;
  if (uint32_t rc = ReadAlgorithm(in, alg)) return rc;
  in.Optional(der::ContextConstructed(0), e);
  if (uint32_t rc = ReadAlgorithm(in, alg)) return rc;
  if (!in.Expect(der::kOctetString, e)) return Code(in);
  // The unsigned attributes [1] are kept whole, tag included.
  if (in.Optional(der::ContextConstructed(1), e)) {
    s.HasUnauthAttrs = true;
    s.UnauthAttrs = e.Encoded;
  }
  if (in.Failed()) return Code(in);
  out = s;
  return 0;
}

// Any content type other than signed data gives kErrInvalidMsgType before the body is read.
uint32_t DecodeSignedData(TBytesView data, TSignedData& out) {
  TElement ci;
  if (uint32_t rc = Single(data, der::kSequence, ci)) return rc;
  TReader in(ci);
  TSignedData s;
  s.ContentInfo = ci.Encoded;
  if (uint32_t rc = ReadOid(in, s.ContentType)) return rc;
  if (s.ContentType != kOidSignedData) return kErrInvalidMsgType;
  TElement wrapped, sd;
  if (!in.Expect(der::ContextConstructed(0), wrapped)) return Code(in);
  if (uint32_t rc = Single(wrapped.Content, der::kSequence, sd, true)) return rc;
  s.Content = sd.Encoded;
  TReader body(sd);
  TElement e;
  // The version INTEGER and the digest algorithms SET are required but not kept.
  if (!body.Expect(der::kInteger, e) || !body.Expect(der::kSet, e)) return Code(body);
  TElement encap;
  if (!body.Expect(der::kSequence, encap)) return Code(body);
  {
    TReader ec(encap);
    if (uint32_t rc = ReadOid(ec, s.EContentType)) return rc;
    TElement content;
    // The encapsulated content is an explicit [0] holding exactly one element, kept whole.
    // HasEContent tells detached content from empty content.
    if (ec.Optional(der::ContextConstructed(0), content)) {
      TElement octets;
      if (uint32_t rc = Single(content.Content, 0, octets, true)) return rc;
      s.HasEContent = true;
      s.EContent = octets.Encoded;
    }
    if (ec.Failed()) return Code(ec);
  }
  // The certificates [0] are kept whole one by one. The CRLs [1] are skipped.
  if (body.Optional(der::ContextConstructed(0), e)) {
    TReader certs(e);
    TElement c;
    while (certs.Next(c)) s.Certificates.push_back(c.Encoded);
    if (certs.Failed()) return Code(certs);
  }
  body.Optional(der::ContextConstructed(1), e);
  TElement signers;
  if (!body.Expect(der::kSet, signers)) return Code(body);
  // Both the whole SET and each SignerInfo's encoding are kept, so DecodeSignerInfo can be run on
  // any one of them.
  s.SignerInfosElement = signers.Encoded;
  TReader sr(signers);
  TElement si;
  while (sr.Next(si)) s.SignerInfos.push_back(si.Encoded);
  if (sr.Failed()) return Code(sr);
  out = std::move(s);
  return 0;
}

// found is cleared before anything else, so it is false on every error. All four PKIData members
// must be SEQUENCEs even though only the requests are read.
uint32_t DecodeCmcFirstRequest(TBytesView pkiData, bool& found, TBytesView& request) {
  found = false;
  TElement seq;
  if (uint32_t rc = Single(pkiData, der::kSequence, seq)) return rc;
  TReader in(seq);
  TElement controls, requests;
  if (!in.Expect(der::kSequence, controls) || !in.Expect(der::kSequence, requests)) return Code(in);
  TElement e;
  if (!in.Expect(der::kSequence, e) || !in.Expect(der::kSequence, e)) return Code(in);
  TReader reqs(requests);
  TElement tagged;
  // An empty request sequence returns 0 with found false.
  if (!reqs.Next(tagged)) return reqs.Failed() ? Code(reqs) : 0;
  // A tagged certification request: [0] { bodyPartID, CertificationRequest }.
  if (tagged.Tag != der::ContextConstructed(0)) return kErrAsn1BadTag;
  TReader tr(tagged);
  TElement id, req;
  if (!tr.Expect(der::kInteger, id) || !tr.Expect(der::kSequence, req)) return Code(tr);
  found = true;
  request = req.Encoded;
  return 0;
}

}  // namespace crt
