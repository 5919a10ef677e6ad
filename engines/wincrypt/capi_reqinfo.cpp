// The to-be-signed part of a certificate request in DER.
#include "capi_reqinfo.h"

#include <algorithm>

#include "certparse.h"

namespace capi {

namespace {

using TBytes = std::vector<uint8_t>;

// True when Encoded holds exactly one DER element. Each encoded piece from the caller is checked
// with this before it is copied raw into the output, so one stray or missing byte cannot shift the
// structure around it.
bool OneElement(TBytesView Encoded) {
  der::TElement e;
  return der::ParseSingle(Encoded, 0, e, true) == der::TError::None;
}

// The elements of a SET OF in ascending order of their encodings, as DER wants them.
void AddSetOf(der::TWriter& w, uint8_t Tag, std::vector<TBytes> Elements) {
  // std::vector<uint8_t> compares bytes lexicographically, and a shorter encoding that is a prefix
  // of a longer one sorts first.
  std::sort(Elements.begin(), Elements.end());
  const std::size_t set = w.Begin(Tag);
  for (const TBytes& e : Elements) w.AddRaw(e);
  w.End(set);
}

uint32_t EncodeAttribute(const TRequestAttribute& Attr, TBytes& Out) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  // Returning here leaves Out as it was: it is assigned only at the end.
  if (!w.AddOid(Attr.OID)) return crt::kErrInvalidParameter;
  std::vector<TBytes> values;
  for (TBytesView v : Attr.Values) {
    if (!OneElement(v)) return crt::kErrAsn1Corrupt;
    values.emplace_back(v.begin(), v.end());
  }
  AddSetOf(w, der::kSet, std::move(values));
  w.End(seq);
  Out = w.Take();
  return 0;
}

}  // namespace

uint32_t EncodeRequestToBeSigned(const TRequestToBeSigned& Info, std::vector<uint8_t>& Out) {
  if (!OneElement(Info.Subject)) return crt::kErrAsn1Corrupt;
  if (!Info.KeyAlgParameters.empty() && !OneElement(Info.KeyAlgParameters)) return crt::kErrAsn1Corrupt;
  // A key of zero bytes cannot have unused bits. For example, UnusedBits 3 with an empty PublicKey
  // gives kErrInvalidParameter.
  if (Info.UnusedBits > 7 || (Info.PublicKey.empty() && Info.UnusedBits != 0))
    return crt::kErrInvalidParameter;
  std::vector<TBytes> attributes;
  for (const TRequestAttribute& a : Info.Attributes) {
    TBytes encoded;
    if (uint32_t rc = EncodeAttribute(a, encoded)) return rc;
    attributes.push_back(std::move(encoded));
  }
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  w.AddInteger(Info.Version);
  w.AddRaw(Info.Subject);
  const std::size_t spki = w.Begin(der::kSequence);
  const std::size_t alg = w.Begin(der::kSequence);
  if (!w.AddOid(Info.KeyAlgOID)) return crt::kErrInvalidParameter;
  if (!Info.KeyAlgParameters.empty()) w.AddRaw(Info.KeyAlgParameters);
  w.End(alg);
  // The BIT STRING content is the unused-bit count followed by the key. For example, a 64-byte key
  // with 0 unused bits gives 65 content bytes.
  TBytes bits{Info.UnusedBits};
  bits.insert(bits.end(), Info.PublicKey.begin(), Info.PublicKey.end());
  w.Add(der::kBitString, TBytesView(bits));
  w.End(spki);
  // The [0] attribute set is written even when there are no attributes, as an empty constructed
  // element.
  AddSetOf(w, der::ContextConstructed(0), std::move(attributes));
  w.End(seq);
  Out = w.Take();
  return 0;
}

}  // namespace capi
