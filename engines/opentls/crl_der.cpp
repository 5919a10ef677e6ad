/*
 * Reads, straight from DER, the parts of revocation lists and RSA public keys that the engine
 * needs. der::TReader walks the encoding. ParseCrl keeps the issuer's encoding and, for each
 * revoked entry, the serial as SerialText of its IntegerMagnitude together with the raw
 * revocation-time element. RsaModulusFromSpki unwraps a SubjectPublicKeyInfo down to the modulus
 * INTEGER and reuses IntegerMagnitude on it.
 */
#include "crl_der.h"

#include "KtGenUtil.h"

namespace opentls {

std::vector<uint8_t> IntegerMagnitude(der::TBytesView content) {
  if (content.empty()) return {};
  // For a positive value, a single leading zero sign byte is dropped, but a lone zero is kept:
  // {0x00} stays {0x00} and {0x00,0x80} becomes {0x80}.
  if ((content[0] & 0x80) == 0) {
    std::size_t skip = content.size() > 1 && content[0] == 0 ? 1 : 0;
    return {content.begin() + static_cast<std::ptrdiff_t>(skip), content.end()};
  }
  // Negative: the magnitude is the two's complement, without a leading zero byte.
  std::vector<uint8_t> magnitude(content.begin(), content.end());
  // Negation works from the last byte: each byte is inverted, one is added, and the carry moves
  // left. For {0xFF,0x00}, the last byte becomes 0xFF+1, which gives 0x00 with carry 1, and the
  // first becomes 0x01, so the result is {0x01,0x00}, which is 256.
  unsigned carry = 1;
  for (std::size_t i = magnitude.size(); i-- > 0;) {
    unsigned v = static_cast<uint8_t>(~magnitude[i]) + carry;
    magnitude[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  // Leading zeros are stripped but the last byte stays: {0xFF,0x80} negates to {0x00,0x80} and
  // comes back as {0x80}, which is 128.
  std::size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == 0) ++skip;
  magnitude.erase(magnitude.begin(), magnitude.begin() + static_cast<std::ptrdiff_t>(skip));
  return magnitude;
}

std::string SerialText(const uint8_t* magnitude, std::size_t size) {
  // An empty INTEGER gives an empty serial text, which no certificate lookup can match.
  if (!magnitude || size == 0) return {};
  return fnd::BinToHex(magnitude, static_cast<int32_t>(size), 255, 255);
}

bool ParseCrl(der::TBytesView data, TCrlContent& content) {
  // Reset first, so nothing from an earlier call mixes in; on a false return, content may still
  // hold the entries read before the failure.
  content = {};
  der::TElement list, tbs, element;
  // Only the tbsCertList is read; the signature after it is not checked here.
  if (der::ParseSingle(data, der::kSequence, list, false) != der::TError::None) return false;
  der::TReader outer(list);
  if (!outer.Expect(der::kSequence, tbs)) return false;
  der::TReader r(tbs);
  r.Optional(der::kInteger, element);                    // version
  if (!r.Expect(der::kSequence, element)) return false;  // signature algorithm
  der::TElement issuer;
  if (!r.Expect(der::kSequence, issuer)) return false;
  content.Issuer = issuer.Encoded;
  // thisUpdate is taken without a tag check; nextUpdate is skipped only when a time tag follows,
  // because it is optional.
  if (!r.Next(element)) return false;                                                  // thisUpdate
  if (r.PeekTag() == der::kUtcTime || r.PeekTag() == der::kGeneralizedTime) r.Skip();  // nextUpdate
  der::TElement revoked;
  // With no revoked SEQUENCE, Revoked stays empty; entry extensions and list extensions are never
  // read.
  if (r.Optional(der::kSequence, revoked)) {
    der::TReader entries(revoked);
    der::TElement entry;
    while (entries.Next(entry)) {
      // One malformed entry fails the whole list instead of being skipped.
      if (entry.Tag != der::kSequence) return false;
      der::TReader fields(entry);
      der::TElement serial, date;
      if (!fields.Expect(der::kInteger, serial) || !fields.Next(date)) return false;
      std::vector<uint8_t> magnitude = IntegerMagnitude(serial.Content);
      content.Revoked.push_back({SerialText(magnitude.data(), magnitude.size()), date});
    }
    if (entries.Failed()) return false;
  }
  return !r.Failed();
}

bool RsaModulusFromSpki(der::TBytesView spki, std::vector<uint8_t>& modulus) {
  modulus.clear();
  der::TElement info, algorithm, key, rsaKey, n;
  if (der::ParseSingle(spki, der::kSequence, info, false) != der::TError::None) return false;
  der::TReader r(info);
  // The algorithm is not checked to be RSA; the key BIT STRING must have zero unused bits before
  // its content is parsed as the RSAPublicKey SEQUENCE.
  if (!r.Expect(der::kSequence, algorithm) || !r.Expect(der::kBitString, key)) return false;
  uint8_t unused = 0;
  der::TBytesView bits;
  if (!der::DecodeBitString(key.Content, unused, bits) || unused != 0) return false;
  if (der::ParseSingle(bits, der::kSequence, rsaKey, false) != der::TError::None) return false;
  der::TReader fields(rsaKey);
  // Only the first INTEGER (the modulus) is read, so the exponent is never checked; empty content
  // is rejected, so a true return always yields a non-empty modulus.
  if (!fields.Expect(der::kInteger, n) || n.Content.empty()) return false;
  modulus = IntegerMagnitude(n.Content);
  return true;
}

}  // namespace opentls
