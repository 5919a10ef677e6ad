// The engine's DER of a request before signing, held against OpenSSL's own encoding of the same request
// (native build: OpenSSL re-encodes the parsed request in canonical DER).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "capi_reqinfo.h"
#include "capi_test_der.h"

using namespace capi;
using capitest::TBytes;

namespace {

// An RSA public key as the key bits of a request.
TBytes RsaPublicKeyBits() {
  // EVP_RSA_gen makes a 1024-bit key. i2d_PUBKEY allocates its SubjectPublicKeyInfo DER, which is
  // copied and then released with OPENSSL_free.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), &EVP_PKEY_free);
  if (!key) return {};
  unsigned char* spki = nullptr;
  const int n = i2d_PUBKEY(key.get(), &spki);
  if (n <= 0) return {};
  const TBytes whole(spki, spki + n);
  OPENSSL_free(spki);
  der::TElement seq, alg, bits;
  // Any parse failure returns an empty result, which the test asserts against.
  if (der::ParseSingle(whole, der::kSequence, seq) != der::TError::None) return {};
  der::TReader r(seq);
  if (!r.Expect(der::kSequence, alg) || !r.Expect(der::kBitString, bits) || bits.Content.empty()) return {};
  // The first content byte of the BIT STRING is its unused-bits count, so the key bits start after
  // it.
  return TBytes(bits.Content.begin() + 1, bits.Content.end());
}

// OpenSSL's canonical re-encoding of the request's to-be-signed part.
TBytes OpenSslEncoding(const TBytes& tbs) {
  // d2i_X509_REQ reads only a whole request. tbs is therefore wrapped with a
  // sha256WithRSAEncryption identifier and a four-byte signature, which is never checked.
  der::TWriter w;
  const std::size_t req = w.Begin(der::kSequence);
  w.AddRaw(tbs);
  const std::size_t alg = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.1.11");
  w.AddNull();
  w.End(alg);
  const TBytes signature{0x00, 0x01, 0x02, 0x03};
  w.Add(der::kBitString, der::TBytesView(signature));
  w.End(req);
  const TBytes whole = w.Take();
  // d2i_X509_REQ advances p, so whole.data() itself stays untouched.
  const unsigned char* p = whole.data();
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> parsed(
      d2i_X509_REQ(nullptr, &p, static_cast<long>(whole.size())), &X509_REQ_free);
  if (!parsed) return {};
  unsigned char* out = nullptr;
  // i2d_re_X509_REQ_tbs encodes the parsed fields afresh instead of reusing the input bytes.
  // Equality with tbs therefore means the engine already wrote canonical DER.
  const int n = i2d_re_X509_REQ_tbs(parsed.get(), &out);
  if (n <= 0) return {};
  TBytes bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

}  // namespace

TEST(RequestToBeSigned, SameBytesAsOpenSsl) {
  const TBytes key = RsaPublicKeyBits();
  ASSERT_FALSE(key.empty());
  const TBytes subject = capitest::Name({{"2.5.4.6", der::kPrintableString, "RU"},
                                         {"2.5.4.3", der::kUtf8String, "Ключ"},
                                         {"2.5.4.11", der::kUtf8String, "Отдел"}});
  const TBytes null{0x05, 0x00}, extensions{0x30, 0x00}, a{0x13, 0x01, 0x61}, b{0x13, 0x01, 0x62},
      longer{0x0C, 0x03, 'x', 'y', 'z'};
  // No attributes, a single attribute, and three attributes out of DER order both among themselves
  // and within one attribute's values.
  const std::vector<std::vector<TRequestAttribute>> attributeSets = {
      {},
      {{"1.2.840.113549.1.9.14", {extensions}}},
      // Out of DER order on both levels.
      {{"1.2.3.4.5", {longer, b, a}}, {"1.2.840.113549.1.9.14", {extensions}}, {"1.2.3", {b}}},
  };
  for (std::size_t i = 0; i < attributeSets.size(); ++i) {
    TRequestToBeSigned r;
    r.Subject = subject;
    r.KeyAlgOID = "1.2.840.113549.1.1.1";
    r.KeyAlgParameters = null;
    r.PublicKey = key;
    r.Attributes = attributeSets[i];
    TBytes tbs;
    ASSERT_EQ(EncodeRequestToBeSigned(r, tbs), 0u);
    EXPECT_EQ(tbs, OpenSslEncoding(tbs)) << "attribute set " << i;
  }
}
