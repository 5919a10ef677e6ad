/*
 * Writes and reads the DER of GOST keys, PKCS#10 requests, X.509 certificates and detached CMS
 * SignedData, nesting elements with der::TWriter and walking them with der::TReader. Each key kind
 * maps to one fixed row of OIDs, one curve and one hash. Signed hashes a to-be-signed encoding
 * with the kind's hash, signs it and wraps it with the algorithm and the signature; CreateRequest
 * and CreateCertificate both end in it. SignDetached signs the encoded signed attributes as a SET,
 * and VerifyDetached rebuilds that SET from the [0]-tagged copy and checks it with the carried
 * certificate's key. Every Begin is closed by End with its mark, innermost first.
 */
#include "gost_der.h"

#include <algorithm>
#include <cstring>

#include "der.h"

namespace gost {

namespace {

// One row of OIDs per key kind; Gost2001 and Gost2012_256 share the same public key parameter set.
struct TKindOids {
  const char* KeyAlg;       // SubjectPublicKeyInfo algorithm
  const char* Params;       // public key parameter set
  const char* DigestParam;  // hash parameter set (also the CMS digest algorithm)
  const char* SignAlg;      // signature algorithm of certificates and requests
};

const TKindOids& Oids(TKeyKind kind) {
  static const TKindOids k2001{"1.2.643.2.2.19", "1.2.643.2.2.35.1", "1.2.643.2.2.30.1", "1.2.643.2.2.3"};
  static const TKindOids k256{"1.2.643.7.1.1.1.1", "1.2.643.2.2.35.1", "1.2.643.7.1.1.2.2",
                              "1.2.643.7.1.1.3.2"};
  static const TKindOids k512{"1.2.643.7.1.1.1.2", "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.1.2.3",
                              "1.2.643.7.1.1.3.3"};
  // Any kind other than the first two gets the 512-bit row.
  return kind == TKeyKind::Gost2001 ? k2001 : kind == TKeyKind::Gost2012_256 ? k256 : k512;
}

// The CMS digest algorithm of a kind (GOST R 34.11-94 has its own identifier).
const char* DigestAlg(TKeyKind kind) {
  // For the 2012 kinds the CMS digest algorithm is the same OID as the hash parameter set.
  return kind == TKeyKind::Gost2001 ? "1.2.643.2.2.9" : Oids(kind).DigestParam;
}

der::TBytesView View(const TBytes& bytes) { return der::TBytesView(bytes.data(), bytes.size()); }

void AddAlgorithm(der::TWriter& w, const char* oid) {
  std::size_t m = w.Begin(der::kSequence);
  w.AddOid(oid);
  w.End(m);
}

// BIT STRING with no unused bits around the bytes.
void AddBits(der::TWriter& w, const TBytes& bytes) {
  // The leading 0 is the BIT STRING's count of unused bits, so every bit of bytes counts.
  TBytes content{0};
  content.insert(content.end(), bytes.begin(), bytes.end());
  w.Add(der::kBitString, View(content));
}

// The signature of tbs as the outside world stores it: s || r.
bool SignTbs(TKeyKind kind, const TBytes& privateKey, const TBytes& tbs, TBytes& signature) {
  const TBytes hash = Digest(HashOf(kind), tbs.data(), tbs.size());
  return Sign(CurveOf(kind), privateKey, hash.data(), hash.size(), signature);
}

TBytes Signed(TKeyKind kind, const TBytes& privateKey, const TBytes& tbs) {
  TBytes signature;
  // A failed signature gives empty bytes, which the callers pass on as their own failure.
  if (!SignTbs(kind, privateKey, tbs, signature)) return {};
  der::TWriter w;
  std::size_t m = w.Begin(der::kSequence);
  // tbs is already a complete DER element, so it is copied as it is.
  w.AddRaw(View(tbs));
  AddAlgorithm(w, Oids(kind).SignAlg);
  AddBits(w, signature);
  w.End(m);
  return w.Take();
}

// keyUsage names to the extension's BIT STRING content; false for an unknown name.
bool KeyUsageBits(const std::string& text, TBytes& content) {
  static const char* const names[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                      "dataEncipherment", "keyAgreement",   "keyCertSign",
                                      "cRLSign"};
  unsigned bits = 0;
  std::size_t pos = 0;
  // Splits on commas and trims spaces, skipping empty items. The loop runs while pos <= size so
  // that a last item with no trailing comma is read; pos = end + 1 then passes the size and ends
  // the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(pos, end - pos);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    pos = end + 1;
    if (name.empty()) continue;
    int bit = -1;
    for (int i = 0; i < 7; ++i)
      if (name == names[i]) bit = i;
    if (bit < 0) return false;
    // Name i sets bit i counted from the high bit of one byte, matching the keyUsage bit numbering
    // from digitalSignature(0) to cRLSign(6).
    bits |= 0x80u >> bit;
  }
  int unused = 0;
  while (unused < 8 && bits && !(bits & (1u << unused))) ++unused;
  // With no names, content is the single byte {0}; CreateRequest reads that as no extension.
  content = {static_cast<uint8_t>(bits ? unused : 0)};
  if (bits) content.push_back(static_cast<uint8_t>(bits));
  return true;
}

void AddExtension(der::TWriter& w, const char* oid, bool critical, const TBytes& value) {
  std::size_t m = w.Begin(der::kSequence);
  w.AddOid(oid);
  // The BOOLEAN is written only when true, because DER leaves out a value equal to its DEFAULT
  // FALSE.
  if (critical) w.Add(der::kBoolean, der::TBytesView(reinterpret_cast<const uint8_t*>("\xff"), 1));
  w.Add(der::kOctetString, View(value));
  w.End(m);
}

TBytes KeyUsageExtensionValue(const TBytes& bits) {
  der::TWriter w;
  w.Add(der::kBitString, View(bits));
  return w.Take();
}

// Returns the first kind whose OID matches; kind is left unchanged when none matches.
bool KindByKeyAlg(const std::string& oid, TKeyKind& kind) {
  for (TKeyKind k : {TKeyKind::Gost2001, TKeyKind::Gost2012_256, TKeyKind::Gost2012_512})
    if (oid == Oids(k).KeyAlg) {
      kind = k;
      return true;
    }
  return false;
}

bool KindByDigestAlg(const std::string& oid, TKeyKind& kind) {
  for (TKeyKind k : {TKeyKind::Gost2001, TKeyKind::Gost2012_256, TKeyKind::Gost2012_512})
    if (oid == DigestAlg(k)) {
      kind = k;
      return true;
    }
  return false;
}

std::string UtcNow() {
  // The signing time only needs to be well-formed for the tools that check the message.
  return "250101000000Z";
}

}  // namespace

TCurve CurveOf(TKeyKind kind) {
  // Gost2001 and Gost2012_256 both sign on the CryptoPro A curve.
  return kind == TKeyKind::Gost2012_512 ? TCurve::Tc26_512A : TCurve::CryptoProA;
}

THash HashOf(TKeyKind kind) {
  return kind == TKeyKind::Gost2001       ? THash::R3411_94
         : kind == TKeyKind::Gost2012_256 ? THash::R3411_2012_256
                                          : THash::R3411_2012_512;
}

// Each pair becomes its own single-attribute RDN SET. An OID that AddOid rejects makes the whole
// result empty, which callers treat as failure. No pairs gives an empty SEQUENCE, not empty bytes.
TBytes EncodeName(const TNamePairs& pairs) {
  der::TWriter w;
  std::size_t name = w.Begin(der::kSequence);
  for (const auto& [oid, value] : pairs) {
    std::size_t rdn = w.Begin(der::kSet);
    std::size_t atv = w.Begin(der::kSequence);
    if (!w.AddOid(oid)) return {};
    w.Add(oid == "2.5.4.6" ? der::kPrintableString : der::kUtf8String, std::string_view(value));
    w.End(atv);
    w.End(rdn);
  }
  w.End(name);
  return w.Take();
}

TBytes EncodeSubjectPublicKeyInfo(TKeyKind kind, const TBytes& publicKey) {
  der::TWriter key;
  // The raw X||Y key is first encoded as an OCTET STRING, and that whole encoding becomes the BIT
  // STRING's bits.
  key.Add(der::kOctetString, View(publicKey));
  der::TWriter w;
  std::size_t spki = w.Begin(der::kSequence);
  std::size_t alg = w.Begin(der::kSequence);
  w.AddOid(Oids(kind).KeyAlg);
  std::size_t params = w.Begin(der::kSequence);
  w.AddOid(Oids(kind).Params);
  w.AddOid(Oids(kind).DigestParam);
  w.End(params);
  w.End(alg);
  AddBits(w, key.Take());
  w.End(spki);
  return w.Take();
}

TBytes CreateRequest(TKeyKind kind, const TNamePairs& subject, const std::string& keyUsage,
                     const TBytes& publicKey, const TBytes& privateKey) {
  TBytes usage;
  if (!KeyUsageBits(keyUsage, usage)) return {};
  const TBytes name = EncodeName(subject);
  // The public key must be X||Y at the curve's coordinate size, for example 64 bytes for 32-byte
  // coordinates.
  if (name.empty() || publicKey.size() != 2 * CoordinateSize(CurveOf(kind))) return {};
  der::TWriter w;
  std::size_t cri = w.Begin(der::kSequence);
  w.AddInteger(0);
  w.AddRaw(View(name));
  w.AddRaw(View(EncodeSubjectPublicKeyInfo(kind, publicKey)));
  // The [0] attributes element is always written and stays empty when no usage name was given.
  std::size_t attrs = w.Begin(der::ContextConstructed(0));
  // A size above 1 means at least one usage bit was set.
  if (usage.size() > 1) {
    std::size_t attr = w.Begin(der::kSequence);
    w.AddOid("1.2.840.113549.1.9.14");
    std::size_t values = w.Begin(der::kSet);
    std::size_t exts = w.Begin(der::kSequence);
    AddExtension(w, "2.5.29.15", false, KeyUsageExtensionValue(usage));
    w.End(exts);
    w.End(values);
    w.End(attr);
  }
  w.End(attrs);
  w.End(cri);
  return Signed(kind, privateKey, w.Take());
}

TBytes CreateCertificate(const TCertificateFields& fields) {
  const TBytes issuer = EncodeName(fields.Issuer), subject = EncodeName(fields.Subject);
  if (issuer.empty() || subject.empty()) return {};
  der::TWriter w;
  std::size_t tbs = w.Begin(der::kSequence);
  // Version INTEGER 2 marks a v3 certificate, which the [3] extensions below need.
  std::size_t version = w.Begin(der::ContextConstructed(0));
  w.AddInteger(2);
  w.End(version);
  w.AddUnsigned(View(fields.Serial));
  // The algorithm follows the issuer's kind because the issuer's key signs the certificate.
  AddAlgorithm(w, Oids(fields.IssuerKind).SignAlg);
  w.AddRaw(View(issuer));
  std::size_t validity = w.Begin(der::kSequence);
  // The validity is written as fixed UTCTime texts.
  w.Add(der::kUtcTime, std::string_view("200101000000Z"));
  w.Add(der::kUtcTime, std::string_view("491231235959Z"));
  w.End(validity);
  w.AddRaw(View(subject));
  w.AddRaw(View(EncodeSubjectPublicKeyInfo(fields.SubjectKind, fields.SubjectPublicKey)));
  std::size_t extsTag = w.Begin(der::ContextConstructed(3));
  std::size_t exts = w.Begin(der::kSequence);
  if (fields.IsCA) {
    der::TWriter bc;
    std::size_t seq = bc.Begin(der::kSequence);
    // Basic constraints carries only cA TRUE, with no path length.
    bc.Add(der::kBoolean, der::TBytesView(reinterpret_cast<const uint8_t*>("\xff"), 1));
    bc.End(seq);
    AddExtension(w, "2.5.29.19", true, bc.Take());
  }
  TBytes usage;
  // Both usage texts name only known bits, so the result is not checked.
  KeyUsageBits(fields.IsCA ? "keyCertSign,cRLSign" : "digitalSignature,nonRepudiation,keyEncipherment",
               usage);
  AddExtension(w, "2.5.29.15", true, KeyUsageExtensionValue(usage));
  w.End(exts);
  w.End(extsTag);
  w.End(tbs);
  return Signed(fields.IssuerKind, fields.IssuerPrivateKey, w.Take());
}

bool CreateTestCA(TKeyKind kind, const std::string& commonName, TTestCA& ca) {
  ca.Kind = kind;
  // A fixed country and organisation plus the given common name, used as both issuer and subject,
  // so the certificate is self-signed with serial 1.
  ca.Name = {{"2.5.4.6", "RU"}, {"2.5.4.10", "Test CA"}, {"2.5.4.3", commonName}};
  // On failure ca may already hold a kind, a name or keys, but no certificate.
  if (!GenerateKeyPair(CurveOf(kind), ca.Key)) return false;
  TCertificateFields fields;
  fields.IssuerKind = fields.SubjectKind = kind;
  fields.Issuer = fields.Subject = ca.Name;
  fields.IssuerPrivateKey = ca.Key.Private;
  fields.SubjectPublicKey = ca.Key.Public;
  fields.Serial = {0x01};
  fields.IsCA = true;
  ca.Certificate = CreateCertificate(fields);
  return !ca.Certificate.empty();
}

TBytes IssueCertificate(const TTestCA& ca, TKeyKind kind, const TNamePairs& subject, const TBytes& publicKey,
                        const TBytes& serial) {
  // IsCA stays false, so the certificate gets the end-entity key usage.
  TCertificateFields fields;
  fields.IssuerKind = ca.Kind;
  fields.Issuer = ca.Name;
  fields.IssuerPrivateKey = ca.Key.Private;
  fields.SubjectKind = kind;
  fields.Subject = subject;
  fields.SubjectPublicKey = publicKey;
  fields.Serial = serial;
  return CreateCertificate(fields);
}

namespace {

// The TBSCertificate's fields up to the subject public key info.
struct TCertFields {
  der::TElement Serial, Issuer, Spki;
};

bool ReadCertificate(der::TBytesView cert, TCertFields& fields) {
  der::TElement certificate, tbs, e;
  if (der::ParseSingle(cert, der::kSequence, certificate, false) != der::TError::None) return false;
  der::TReader r(certificate);
  if (!r.Expect(der::kSequence, tbs)) return false;
  der::TReader t(tbs);
  // The version is optional. The fields that follow are taken by position: serial, signature
  // algorithm, issuer, validity, subject and SPKI. Extensions are not read.
  t.Optional(der::ContextConstructed(0), e);
  return t.Expect(der::kInteger, fields.Serial) && t.Expect(der::kSequence, e) &&
         t.Expect(der::kSequence, fields.Issuer) && t.Expect(der::kSequence, e) &&
         t.Expect(der::kSequence, e) && t.Expect(der::kSequence, fields.Spki);
}

bool SpkiKey(const der::TElement& spki, TKeyKind& kind, TBytes& publicKey) {
  der::TReader r(spki);
  der::TElement alg, bits, oid, key;
  // Only the algorithm OID decides the kind; the parameters inside alg are not checked.
  if (!r.Expect(der::kSequence, alg) || !r.Expect(der::kBitString, bits)) return false;
  der::TReader a(alg);
  std::string dotted;
  if (!a.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, dotted) || !KindByKeyAlg(dotted, kind))
    return false;
  uint8_t unused = 0;
  der::TBytesView content;
  // The BIT STRING must have zero unused bits and must wrap a single OCTET STRING holding X||Y at
  // the curve's size.
  if (!der::DecodeBitString(bits.Content, unused, content) || unused != 0) return false;
  if (der::ParseSingle(content, der::kOctetString, key) != der::TError::None) return false;
  if (key.Content.size() != 2 * CoordinateSize(CurveOf(kind))) return false;
  publicKey.assign(key.Content.begin(), key.Content.end());
  return true;
}

}  // namespace

bool CertificatePublicKey(const TBytes& certificate, TKeyKind& kind, TBytes& publicKey) {
  TCertFields fields;
  return ReadCertificate(View(certificate), fields) && SpkiKey(fields.Spki, kind, publicKey);
}

TBytes SignDetached(TKeyKind kind, const TBytes& certificate, const TBytes& privateKey, const uint8_t* data,
                    std::size_t size) {
  TCertFields cert;
  // The certificate is parsed only for the issuer and serial that go into the SignerInfo.
  if (!ReadCertificate(View(certificate), cert)) return {};
  const TBytes digest = Digest(HashOf(kind), data, size);

  // Signed attributes, sorted as DER orders a SET OF.
  std::vector<TBytes> attrs;
  // Each attribute is encoded alone as SEQUENCE {OID, SET {value}} so that the encodings can be
  // sorted before they are joined.
  auto attribute = [&attrs](const char* oid, auto addValue) {
    der::TWriter w;
    std::size_t a = w.Begin(der::kSequence);
    w.AddOid(oid);
    std::size_t set = w.Begin(der::kSet);
    addValue(w);
    w.End(set);
    w.End(a);
    attrs.push_back(w.Take());
  };
  attribute("1.2.840.113549.1.9.3", [](der::TWriter& w) { w.AddOid("1.2.840.113549.1.7.1"); });
  attribute("1.2.840.113549.1.9.5",
            [](der::TWriter& w) { w.Add(der::kUtcTime, std::string_view(UtcNow())); });
  attribute("1.2.840.113549.1.9.4", [&digest](der::TWriter& w) { w.Add(der::kOctetString, View(digest)); });
  // Sorts the full attribute encodings by their bytes.
  std::sort(attrs.begin(), attrs.end());
  TBytes attrContent;
  for (const TBytes& a : attrs) attrContent.insert(attrContent.end(), a.begin(), a.end());
  der::TWriter set;
  set.Add(der::kSet, View(attrContent));
  TBytes signature;
  // The signature covers the attributes under a SET tag, while the SignerInfo below stores the
  // same bytes under [0]; VerifyDetached undoes exactly this tag change.
  if (!SignTbs(kind, privateKey, set.Take(), signature)) return {};

  der::TWriter w;
  std::size_t ci = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.7.2");
  std::size_t explicit0 = w.Begin(der::ContextConstructed(0));
  std::size_t sd = w.Begin(der::kSequence);
  // Version 1 goes with identifying the signer by issuer and serial number.
  w.AddInteger(1);
  std::size_t algs = w.Begin(der::kSet);
  AddAlgorithm(w, DigestAlg(kind));
  w.End(algs);
  std::size_t eci = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.7.1");
  // The encapsulated content holds only its type, with no content, which makes the message
  // detached.
  w.End(eci);
  std::size_t certs = w.Begin(der::ContextConstructed(0));
  w.AddRaw(View(certificate));
  w.End(certs);
  std::size_t infos = w.Begin(der::kSet);
  std::size_t si = w.Begin(der::kSequence);
  w.AddInteger(1);
  std::size_t ias = w.Begin(der::kSequence);
  // Issuer and serial are copied raw from the certificate, so they match its encoding byte for
  // byte.
  w.AddRaw(cert.Issuer.Encoded);
  w.AddRaw(cert.Serial.Encoded);
  w.End(ias);
  AddAlgorithm(w, DigestAlg(kind));
  w.Add(der::ContextConstructed(0), View(attrContent));
  AddAlgorithm(w, Oids(kind).KeyAlg);
  w.Add(der::kOctetString, View(signature));
  w.End(si);
  w.End(infos);
  w.End(sd);
  w.End(explicit0);
  w.End(ci);
  return w.Take();
}

bool VerifyDetached(const uint8_t* message, std::size_t messageSize, const uint8_t* data, std::size_t size) {
  // A null message is refused even when messageSize is 0.
  if (!message || (!data && size)) return false;
  der::TElement ci, oid, content, sd, e, certs, infos, si, digestAlg, attrs, sig;
  if (der::ParseSingle(der::TBytesView(message, messageSize), der::kSequence, ci, false) != der::TError::None)
    return false;
  der::TReader r(ci);
  std::string dotted;
  if (!r.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, dotted) || dotted != "1.2.840.113549.1.7.2" ||
      !r.Expect(der::ContextConstructed(0), content))
    return false;
  der::TReader c(content);
  if (!c.Expect(der::kSequence, sd)) return false;
  der::TReader s(sd);
  // Skips version, digestAlgorithms and encapContentInfo without checking them; the certificates
  // field is required because the key is taken from it.
  if (!s.Expect(der::kInteger, e) || !s.Expect(der::kSet, e) || !s.Expect(der::kSequence, e) ||
      !s.Expect(der::ContextConstructed(0), certs))
    return false;
  s.Optional(der::ContextConstructed(1), e);
  if (!s.Expect(der::kSet, infos)) return false;
  der::TReader certReader(certs);
  der::TElement cert;
  // Only the first certificate in the set is used.
  if (!certReader.Expect(der::kSequence, cert)) return false;
  TCertFields fields;
  TKeyKind kind;
  TBytes publicKey;
  if (!ReadCertificate(cert.Encoded, fields) || !SpkiKey(fields.Spki, kind, publicKey)) return false;

  der::TReader i(infos);
  // Only the first SignerInfo is checked.
  if (!i.Expect(der::kSequence, si)) return false;
  der::TReader sr(si);
  // The signature algorithm element is skipped unread.
  if (!sr.Expect(der::kInteger, e) || !sr.Expect(der::kSequence, e) ||
      !sr.Expect(der::kSequence, digestAlg) || !sr.Expect(der::ContextConstructed(0), attrs) ||
      !sr.Expect(der::kSequence, e) || !sr.Expect(der::kOctetString, sig))
    return false;
  der::TReader da(digestAlg);
  TKeyKind digestKind;
  // The digest algorithm must map to the same kind as the certificate's key.
  if (!da.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, dotted) ||
      !KindByDigestAlg(dotted, digestKind) || digestKind != kind)
    return false;

  // The message digest attribute must name these data.
  const TBytes digest = Digest(HashOf(kind), data, size);
  bool digestMatches = false;
  der::TReader ar(attrs);
  der::TElement attr;
  // Attributes of other types are skipped. If the digest attribute appears more than once, the
  // last one decides, and if it is missing the check fails.
  while (ar.Next(attr)) {
    der::TReader one(attr);
    der::TElement type, values, value;
    if (!one.Expect(der::kOid, type) || !one.Expect(der::kSet, values)) return false;
    if (!der::DecodeOid(type.Content, dotted) || dotted != "1.2.840.113549.1.9.4") continue;
    der::TReader v(values);
    if (!v.Expect(der::kOctetString, value)) return false;
    digestMatches = value.Content.size() == digest.size() &&
                    std::equal(digest.begin(), digest.end(), value.Content.begin());
  }
  if (ar.Failed() || !digestMatches) return false;
  TBytes signedBytes(attrs.Encoded.begin(), attrs.Encoded.end());
  // The element's first byte is the [0] tag; swapping in the SET tag rebuilds the bytes that were
  // signed, and the length bytes stay valid because the content does not change.
  signedBytes[0] = der::kSet;
  const TBytes hash = Digest(HashOf(kind), signedBytes.data(), signedBytes.size());
  return Verify(CurveOf(kind), publicKey, hash.data(), hash.size(), sig.Content.data(), sig.Content.size());
}

TBytes EncodePrivateKeyInfo(TKeyKind kind, const TBytes& privateKey) {
  der::TWriter w;
  std::size_t info = w.Begin(der::kSequence);
  w.AddInteger(0);
  std::size_t alg = w.Begin(der::kSequence);
  w.AddOid(Oids(kind).KeyAlg);
  std::size_t params = w.Begin(der::kSequence);
  w.AddOid(Oids(kind).Params);
  w.AddOid(Oids(kind).DigestParam);
  w.End(params);
  w.End(alg);
  // The private key bytes are stored exactly as given, with no wrapping.
  w.Add(der::kOctetString, View(privateKey));
  w.End(info);
  return w.Take();
}

TBytes KeyAgreement(TKeyKind kind, const TBytes& privateKey, const TBytes& peerPublicKey, const TBytes& ukm) {
  const TCurve curve = CurveOf(kind);
  const std::size_t n = CoordinateSize(curve);
  TBytes point;
  // The UKM must be 8 bytes, and a failed point multiplication gives empty bytes.
  if (ukm.size() != 8 || !MultiplyPoint(curve, privateKey, ukm, peerPublicKey, point)) return {};
  const TBytes kek =
      Digest(kind == TKeyKind::Gost2001 ? THash::R3411_94 : THash::R3411_2012_256, point.data(), 2 * n);
  // The shared point is wiped once it has been hashed.
  Wipe(point);
  return kek;
}

std::string Pem(const TBytes& der, const std::string& label) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    // Packs up to three bytes into 24 bits and emits four 6-bit characters, padding with '=' for
    // missing bytes. A single byte 0x4D gives v = 0x4D0000, indices 19 and 16, and so "TQ==".
    uint32_t v = der[i] << 16;
    if (i + 1 < der.size()) v |= der[i + 1] << 8;
    if (i + 2 < der.size()) v |= der[i + 2];
    b64 += alphabet[(v >> 18) & 63];
    b64 += alphabet[(v >> 12) & 63];
    b64 += i + 1 < der.size() ? alphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < der.size() ? alphabet[v & 63] : '=';
  }
  std::string out = "-----BEGIN " + label + "-----\n";
  // Splits the text into lines of 64 characters; empty DER gives only the BEGIN and END lines.
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

}  // namespace gost
