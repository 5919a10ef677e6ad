// Certificates, requests and CMC messages built byte by byte for the CryptoAPI engine's report and codec
// tests, on every build (the signature is a fixed pattern: reports do not check it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "der.h"

namespace capitest {

using TBytes = std::vector<uint8_t>;

// One name attribute: its OID, the tag its value is encoded with (a string type), and the raw
// content bytes.
struct TAttr {
  std::string OID;
  uint8_t Tag;
  std::string Value;  // the value's content bytes
};

struct TExt {
  std::string OID;
  TBytes Value;
};

// Each attribute becomes its own one-member SET, so every attribute is a separate RDN, kept in the
// given order. An empty list gives an empty SEQUENCE.
inline TBytes Name(const std::vector<TAttr>& attrs) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  for (const TAttr& a : attrs) {
    const std::size_t set = w.Begin(der::kSet);
    const std::size_t s = w.Begin(der::kSequence);
    w.AddOid(a.OID);
    w.Add(a.Tag, a.Value);
    w.End(s);
    w.End(set);
  }
  w.End(seq);
  return w.Take();
}

// The algorithm parameters are always NULL. The leading 0 byte is the BIT STRING's count of unused
// bits.
inline void AddSpki(der::TWriter& w, std::string_view alg, const TBytes& key) {
  const std::size_t spki = w.Begin(der::kSequence);
  const std::size_t a = w.Begin(der::kSequence);
  w.AddOid(alg);
  w.AddNull();
  w.End(a);
  TBytes bits{0};
  bits.insert(bits.end(), key.begin(), key.end());
  w.Add(der::kBitString, der::TBytesView(bits));
  w.End(spki);
}

inline void AddExtensions(der::TWriter& w, const std::vector<TExt>& exts) {
  const std::size_t seq = w.Begin(der::kSequence);
  for (const TExt& x : exts) {
    const std::size_t e = w.Begin(der::kSequence);
    w.AddOid(x.OID);
    w.Add(der::kOctetString, der::TBytesView(x.Value));
    w.End(e);
  }
  w.End(seq);
}

// Writes the three parts of a signed structure without the outer SEQUENCE, which the caller opens
// and closes. The signature is 0 unused bits followed by the bytes 1 to 64, a pattern no verifier
// would accept.
inline void Sign(der::TWriter& w, const TBytes& tbs) {
  w.AddRaw(tbs);
  const std::size_t a = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.1.11");
  w.AddNull();
  w.End(a);
  TBytes sig{0};
  for (int i = 0; i < 64; ++i) sig.push_back(static_cast<uint8_t>(i + 1));
  w.Add(der::kBitString, der::TBytesView(sig));
}

// 70 bytes, 0x30 through 0x75. This is not a real RSA key, but it is enough for code that only
// copies or reports the key bits.
inline TBytes RsaKey() {
  TBytes key;
  for (int i = 0; i < 70; ++i) key.push_back(static_cast<uint8_t>(0x30 + i));
  return key;
}

// The defaults give an RSA certificate with serial 01 23 45, empty names and no extensions.
struct TCertFields {
  TBytes Serial{0x01, 0x23, 0x45};
  std::vector<TAttr> Subject;
  std::vector<TAttr> Issuer;
  std::vector<TExt> Extensions;
  std::string KeyAlg = "1.2.840.113549.1.1.1";
  TBytes Key = RsaKey();
};

// The version field is [0] INTEGER 2, which is v3. The validity texts are fixed. The [3]
// extensions wrapper is written only when there are extensions. The to-be-signed part is built in
// its own writer, and Sign copies it into the outer one.
inline TBytes Certificate(const TCertFields& fields) {
  der::TWriter t;
  const std::size_t tbs = t.Begin(der::kSequence);
  const std::size_t v = t.Begin(der::ContextConstructed(0));
  t.AddInteger(2);
  t.End(v);
  t.Add(der::kInteger, der::TBytesView(fields.Serial));
  const std::size_t a = t.Begin(der::kSequence);
  t.AddOid("1.2.840.113549.1.1.11");
  t.AddNull();
  t.End(a);
  t.AddRaw(Name(fields.Issuer));
  const std::size_t validity = t.Begin(der::kSequence);
  t.Add(der::kUtcTime, std::string_view("200101000000Z"));
  t.Add(der::kUtcTime, std::string_view("400101000000Z"));
  t.End(validity);
  t.AddRaw(Name(fields.Subject));
  AddSpki(t, fields.KeyAlg, fields.Key);
  if (!fields.Extensions.empty()) {
    const std::size_t x = t.Begin(der::ContextConstructed(3));
    AddExtensions(t, fields.Extensions);
    t.End(x);
  }
  t.End(tbs);
  der::TWriter w;
  const std::size_t cert = w.Begin(der::kSequence);
  Sign(w, t.Data());
  w.End(cert);
  return w.Take();
}

// Version 0 and the fixed RSA key. The [0] attributes field is always present, even when empty. It
// holds the PKCS#9 extension-request attribute only when exts is not empty.
inline TBytes Request(const std::vector<TAttr>& subject, const std::vector<TExt>& exts) {
  der::TWriter t;
  const std::size_t tbs = t.Begin(der::kSequence);
  t.AddInteger(0);
  t.AddRaw(Name(subject));
  AddSpki(t, "1.2.840.113549.1.1.1", RsaKey());
  const std::size_t attrs = t.Begin(der::ContextConstructed(0));
  if (!exts.empty()) {
    const std::size_t attr = t.Begin(der::kSequence);
    t.AddOid("1.2.840.113549.1.9.14");
    const std::size_t set = t.Begin(der::kSet);
    AddExtensions(t, exts);
    t.End(set);
    t.End(attr);
  }
  t.End(attrs);
  t.End(tbs);
  der::TWriter w;
  const std::size_t req = w.Begin(der::kSequence);
  Sign(w, t.Data());
  w.End(req);
  return w.Take();
}

// A signed-data message of the version around content of the type: no digest algorithms, certificates or
// signers.
inline TBytes SignedDataWithoutSigners(int64_t version, std::string_view contentType,
                                       der::TBytesView content) {
  der::TWriter w;
  const std::size_t ci = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.7.2");
  const std::size_t e0 = w.Begin(der::ContextConstructed(0));
  const std::size_t sd = w.Begin(der::kSequence);
  w.AddInteger(version);
  // Opening and closing at once writes an empty SET. Here it is the digest algorithms; the one
  // further down is the signer infos.
  w.End(w.Begin(der::kSet));
  const std::size_t eci = w.Begin(der::kSequence);
  w.AddOid(contentType);
  const std::size_t ec = w.Begin(der::ContextConstructed(0));
  w.Add(der::kOctetString, content);
  w.End(ec);
  w.End(eci);
  w.End(w.Begin(der::kSet));
  w.End(sd);
  w.End(e0);
  w.End(ci);
  return w.Take();
}

// A CMC full request: signed data whose content is PKIData with the request as the first tagged request.
inline TBytes Cmc(const TBytes& request) {
  // PKIData holds four SEQUENCEs in order: controls, requests, CMS contents and other messages.
  // All of them stay empty except the requests. The one tagged request is [0] with body part ID 1.
  der::TWriter p;
  const std::size_t pki = p.Begin(der::kSequence);
  p.End(p.Begin(der::kSequence));
  const std::size_t reqs = p.Begin(der::kSequence);
  if (!request.empty()) {  // an empty request gives a message without a tagged request
    const std::size_t tagged = p.Begin(der::ContextConstructed(0));
    p.AddInteger(1);
    p.AddRaw(request);
    p.End(tagged);
  }
  p.End(reqs);
  p.End(p.Begin(der::kSequence));
  p.End(p.Begin(der::kSequence));
  p.End(pki);
  return SignedDataWithoutSigners(3, "1.3.6.1.5.5.7.12.2", p.Data());
}

// Two bytes per UTF-16 code unit, high byte first, as BMPString contents need. Surrogate pairs
// pass through as two units.
inline TBytes Utf16Be(std::u16string_view text) {
  TBytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  return out;
}

// Turns DER bytes into a std::string, the form TAttr::Value takes.
inline std::string Str(const TBytes& b) { return std::string(b.begin(), b.end()); }

// The lines of a report (CR LF separated; the last line may lack it).
inline std::vector<std::u16string> Lines(std::u16string_view report) {
  // Splits only on CR LF; a lone LF stays inside its line. A final CR LF adds no empty line, and
  // an empty report gives no lines. For "a\r\n\r\nb" the result is "a", "", "b", because start
  // jumps two past each separator.
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = report.size();
    lines.emplace_back(report.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace capitest
