// Signed messages: the certificate a message carries, its first signer, and the unauthenticated
// attributes of that signer.
#include <cstring>

#include "KtGenUtil.h"
#include "crtinfo.h"
#include "crtinfo_impl.h"

namespace crt {

namespace {

// Upper bound on the value GetSignerUnauthAttr hands back. A longer value leaves aValue empty,
// while the call still returns 0.
constexpr std::size_t kMaxUnauthValue = 1024;

// Null data or a size of zero or less gives an empty view. The decoders then see empty input
// instead of a pointer and a negative length.
TBytesView View(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return {};
  return TBytesView(static_cast<const uint8_t*>(data), static_cast<std::size_t>(size));
}

// parent's encoding with one of its children (a view into parent.Content) replaced; definite length.
TBytes ReplaceChild(const der::TElement& parent, TBytesView child, TBytesView replacement) {
  // child must lie inside parent.Content. before and after count the bytes kept on either side of
  // it. Example: content of 10 bytes with a 4-byte child at offset 3 gives before 3 and after 3; a
  // 6-byte replacement makes the new header announce 12.
  const TBytesView content = parent.Content;
  const std::size_t before = static_cast<std::size_t>(child.data() - content.data());
  const std::size_t after = content.size() - before - child.size();
  TBytes out;
  // The header is written afresh because the content length changes; only the tag is taken over.
  der::AppendHeader(out, parent.Tag, before + replacement.size() + after);
  out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(before));
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), content.end() - static_cast<std::ptrdiff_t>(after), content.end());
  return out;
}

// Signer 0 of a decoded message; kErrInvalidIndex when the message has no signer.
uint32_t FirstSigner(const TSignedData& sd, TSignerInfo& signer) {
  if (sd.SignerInfos.empty()) return kErrInvalidIndex;
  return DecodeSignerInfo(sd.SignerInfos[0], signer);
}

}  // namespace

// Only the content type is read from the outer sequence before dispatching. Signed data is decoded
// in full and its encapsulated content used, while plain data takes the octets straight from the
// [0] wrapper. content may refer to message or to storage, so the caller keeps both alive while
// using it.
uint32_t MessageContent(TBytesView message, TBytesView& content, TBytes& storage) {
  der::TElement ci;
  if (uint32_t rc = DerErrorCode(der::ParseSingle(message, der::kSequence, ci, false))) return rc;
  der::TReader in(ci);
  der::TElement typeElement;
  std::string type;
  if (!in.Expect(der::kOid, typeElement) || !der::DecodeOid(typeElement.Content, type))
    return kErrAsn1Corrupt;
  der::TElement octets;
  if (type == kOidSignedData) {
    TSignedData sd;
    if (uint32_t rc = DecodeSignedData(message, sd)) return rc;
    content = {};
    // A signed message without encapsulated content succeeds with content left empty.
    if (!sd.HasEContent) return 0;
    if (DerErrorCode(der::ParseSingle(sd.EContent, 0, octets)) != 0) return kErrAsn1Corrupt;
  } else if (type == kOidData) {
    der::TElement wrapped;
    if (!in.Expect(der::ContextConstructed(0), wrapped)) return kErrAsn1BadTag;
    if (uint32_t rc = DerErrorCode(der::ParseSingle(wrapped.Content, 0, octets))) return rc;
  } else {
    return kErrInvalidMsgType;
  }
  // Masking the constructed bit accepts an OCTET STRING in either primitive or constructed form.
  if ((octets.Tag & ~der::kConstructedBit) != der::kOctetString) return kErrAsn1BadTag;
  return der::StringBytes(octets, storage, content) ? 0 : kErrAsn1Corrupt;
}

// The first certificate in the message's certificate set is returned, whichever signer it belongs
// to. If CreateCertContextByBuffer rejects it, Cert is cleared and that call's result is returned.
int32_t TIntelProvider::GetSignCert(const void* aSign, int32_t aSignSize, TBytes& Cert) {
  TSignedData sd;
  uint32_t rc = DecodeSignedData(View(aSign, aSignSize), sd);
  if (rc != 0) {
    LogErrorCode(rc, u"GetSignCert - FCryptMsgUpdate");
    return LogErrorCode(rc, u"GetSignCert - FCryptMsgGetParam 1 ");
  }
  // A message that carries no certificates is reported as kErrInvalidIndex.
  if (sd.Certificates.empty()) return LogErrorCode(kErrInvalidIndex, u"GetSignCert - FCryptMsgGetParam 1 ");
  Cert.assign(sd.Certificates[0].begin(), sd.Certificates[0].end());
  TCertContext context;
  const int32_t result = CreateCertContextByBuffer(Cert, context);
  if (result != 0) Cert.clear();
  return result;
}

int32_t TIntelProvider::GetSignInfo(const void* aSign, int32_t aSignSize, TCertInfo& Info) {
  TSignedData sd;
  TSignerInfo signer;
  uint32_t rc = DecodeSignedData(View(aSign, aSignSize), sd);
  if (rc != 0) {
    LogErrorCode(rc, u"GetSignInfo - FCryptMsgUpdate");
    return LogErrorCode(rc, u"GetSignInfo - FCryptMsgGetParam 1");
  }
  if ((rc = FirstSigner(sd, signer)) != 0) return LogErrorCode(rc, u"GetSignInfo - FCryptMsgGetParam 1");
  // The signer names only its certificate's issuer and serial number.
  TCertFields fields;
  // GetCertInfoByContext looks up the certificate from these two fields alone, so the message need
  // not carry the certificate.
  fields.Serial = signer.Serial;
  fields.Issuer = signer.Issuer;
  return GetCertInfoByContext(fields, Info);
}

bool TIntelProvider::GetSignUID(const void* aSign, int32_t aSignSize, std::u16string& UID) {
  // UID is cleared first, so every false return leaves it empty.
  UID.clear();
  // The message as a content type and a sequence of any elements (the signed data's fields).
  der::TElement ci, wrapped, seq;
  const TBytesView data = View(aSign, aSignSize);
  std::vector<TBytesView> elements;
  // The structure is walked by hand rather than with DecodeSignedData. Each child of the inner
  // sequence is collected as its full encoding. The content type is decoded but never compared, so
  // any type with a [0] SEQUENCE is scanned.
  uint32_t rc = DerErrorCode(der::ParseSingle(data, der::kSequence, ci));
  if (rc == 0) {
    der::TReader in(ci);
    der::TElement oid;
    std::string type;
    if (!in.Expect(der::kOid, oid) || !der::DecodeOid(oid.Content, type) ||
        !in.Expect(der::ContextConstructed(0), wrapped)) {
      // A failed reader reports its own error. A reader that ran fine but an OID that did not
      // decode gives kErrAsn1Corrupt.
      rc = in.Failed() ? DerErrorCode(in.Error()) : kErrAsn1Corrupt;
    } else if ((rc = DerErrorCode(der::ParseSingle(wrapped.Content, der::kSequence, seq))) == 0) {
      der::TReader items(seq);
      der::TElement item;
      while (items.Next(item)) elements.push_back(item.Encoded);
      if (items.Failed()) rc = DerErrorCode(items.Error());
    }
  }
  if (rc != 0) {
    LogErrorCode(rc, u"sigDecodeUID - Error (len)");
    return false;
  }
  for (TBytesView element : elements) {
    // A SET whose first member decodes as a signer information: the signer infos.
    if (element.size() < 5 || element[0] != der::kSet) continue;
    // A length byte of 0x80 or less counts as a 2-byte header. Above 0x80 the low bits give the
    // count of extra length bytes, so 31 82 01 2C gives 4. The subspan then starts at the set's
    // first member.
    const std::size_t header = element[1] <= 0x80 ? 2 : 2 + (element[1] - 0x80);
    if (header < 2 || header >= element.size()) continue;
    TSignerInfo signer;
    rc = DecodeSignerInfo(element.subspan(header), signer);
    // A signer named by key identifier has no serial to turn into a UID, so it counts as a failure
    // like a decode error.
    if (rc == 0 && !signer.HasIssuerSerial) rc = kErrAsn1BadTag;
    if (rc != 0) {
      LogErrorCode(rc, u"sigUIDFromBlob - Error (len)");
      continue;
    }
    TBytes reversed(signer.Serial.rbegin(), signer.Serial.rend());
    UID = fnd::ReversedBinToHex(reversed.data(), static_cast<int32_t>(reversed.size()));
    // The scan stops at the first signer giving a non-empty UID; otherwise later SETs are still
    // tried.
    if (!UID.empty()) break;
  }
  return !UID.empty();
}

int32_t TIntelProvider::AddSignerUnauthAttr(std::string_view aOID, const void* aSignBuffer, int32_t aSignSize,
                                            std::string_view aValue, void* aNewSign, int32_t& aNewSignSize) {
  constexpr uint32_t kInvalidArg = 0x80070057;  // E_INVALIDARG
  // The attribute: SEQUENCE { type, SET { OCTET STRING value } }.
  der::TWriter w;
  const std::size_t attr = w.Begin(der::kSequence);
  // An OID the writer cannot encode is reported as an invalid argument before the message is
  // decoded.
  if (!w.AddOid(aOID)) return LogErrorCode(kInvalidArg, u"EncodeExtension - CryptEncodeObject");
  const std::size_t values = w.Begin(der::kSet);
  // The value is not held to kMaxUnauthValue here. A value over 1024 bytes is stored, but
  // GetSignerUnauthAttr will then read it back as empty.
  w.Add(der::kOctetString, aValue);
  w.End(values);
  w.End(attr);
  const TBytes attribute = w.Take();

  const TBytesView message = View(aSignBuffer, aSignSize);
  TSignedData sd;
  TSignerInfo signer;
  uint32_t rc = DecodeSignedData(message, sd);
  if (rc != 0) {
    LogErrorCode(rc, u"AddSignAttribute - FCryptMsgUpdate");
    return LogErrorCode(rc, u"AddSignAttribute - CryptMsgControl ");
  }
  if ((rc = FirstSigner(sd, signer)) != 0) return LogErrorCode(rc, u"AddSignAttribute - CryptMsgControl ");

  // Re-encode from the signer outwards: the new attribute goes after the signer's existing ones.
  der::TElement signerElement, setElement, sdElement, ciElement, wrapper;
  // Each element is re-parsed from a view produced by DecodeSignedData. Each child that
  // ReplaceChild swaps out below therefore lies inside its parent's Content.
  der::ParseSingle(signer.Encoded, der::kSequence, signerElement);
  der::ParseSingle(sd.SignerInfosElement, der::kSet, setElement);
  der::ParseSingle(sd.Content, der::kSequence, sdElement);
  der::ParseSingle(sd.ContentInfo, der::kSequence, ciElement);
  {
    der::TReader in(ciElement);
    // Skip passes the content type OID; the [0] wrapper that follows holds sd.Content.
    in.Skip();
    in.Expect(der::ContextConstructed(0), wrapper);
  }
  TBytes newSigner;
  // With attributes present, the [1] set keeps its members, gains the new one at the end, and gets
  // a new header for the longer content.
  if (signer.HasUnauthAttrs) {
    der::TElement unauth;
    der::ParseSingle(signer.UnauthAttrs, 0, unauth);
    TBytes content(unauth.Content.begin(), unauth.Content.end());
    content.insert(content.end(), attribute.begin(), attribute.end());
    TBytes newUnauth;
    der::AppendHeader(newUnauth, der::ContextConstructed(1), content.size());
    newUnauth.insert(newUnauth.end(), content.begin(), content.end());
    newSigner = ReplaceChild(signerElement, signer.UnauthAttrs, newUnauth);
  } else {
    // Without attributes, a [1] set holding just the new attribute is appended as the signer's
    // last field.
    TBytes content(signerElement.Content.begin(), signerElement.Content.end());
    der::AppendHeader(content, der::ContextConstructed(1), attribute.size());
    content.insert(content.end(), attribute.begin(), attribute.end());
    der::AppendHeader(newSigner, der::kSequence, content.size());
    newSigner.insert(newSigner.end(), content.begin(), content.end());
  }
  // Each level is rebuilt from inside out: signer in set, set in signed data, signed data in
  // wrapper, wrapper in ContentInfo. Every length is recomputed and all other bytes, such as
  // certificates and other signers, are copied unchanged. A 20-byte attribute grows each level by
  // at least 20 bytes.
  const TBytes newSet = ReplaceChild(setElement, signer.Encoded, newSigner);
  const TBytes newSd = ReplaceChild(sdElement, sd.SignerInfosElement, newSet);
  const TBytes newWrapper = ReplaceChild(wrapper, sd.Content, newSd);
  const TBytes encoded = ReplaceChild(ciElement, wrapper.Encoded, newWrapper);
  return CopyBySizeProtocol(encoded.data(), encoded.size(), aNewSign, aNewSignSize, TooSmallCode());
}

int32_t TIntelProvider::GetSignerUnauthAttr(std::string_view aOID, const void* aSign, int32_t aSignSize,
                                            std::string& aValue) {
  // aValue is cleared first, so every return leaves it empty unless a value is found and fits.
  aValue.clear();
  TSignedData sd;
  TSignerInfo signer;
  uint32_t rc = DecodeSignedData(View(aSign, aSignSize), sd);
  if (rc != 0) {
    LogErrorCode(rc, u"GetSignerUnauthAttr - FCryptMsgUpdate");
    return LogErrorCode(rc, u"GetSignerUnauthAttr - FCryptMsgGetParam (len)");
  }
  if ((rc = FirstSigner(sd, signer)) != 0)
    return LogErrorCode(rc, u"GetSignerUnauthAttr - FCryptMsgGetParam (len)");
  // A signer without unauthenticated attributes is an error here, whereas a non-matching first
  // attribute below returns 0.
  if (!signer.HasUnauthAttrs)
    return LogErrorCode(kErrAttributesMissing, u"GetSignerUnauthAttr - FCryptMsgGetParam (len)");
  der::TElement unauth;
  std::vector<TAttribute> attrs;
  if ((rc = DerErrorCode(der::ParseSingle(signer.UnauthAttrs, 0, unauth))) != 0 ||
      (rc = DecodeAttributes(unauth.Content, attrs)) != 0)
    return LogErrorCode(rc, u"GetSignerUnauthAttr - FCryptMsgGetParam");
  // Only the first attribute counts; an empty list or an attribute without values has nothing to give.
  if (attrs.empty() || attrs[0].OID != aOID || attrs[0].Values.empty()) return 0;
  TBytes storage;
  TBytesView bytes;
  if ((rc = DecodeOctetString(attrs[0].Values[0], bytes, storage)) != 0)
    return LogErrorCode(rc, u"GetSignerUnauthAttr - FCryptDecodeObject (len)");
  // An empty value or one over 1024 bytes returns 0 with aValue empty. The caller cannot tell it
  // from an absent attribute.
  if (!bytes.empty() && bytes.size() <= kMaxUnauthValue) aValue.assign(bytes.begin(), bytes.end());
  return 0;
}

}  // namespace crt
