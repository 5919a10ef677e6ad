/*
 * Creates a new GOST key pair on a named token folder. It finds the token through ReadTokens and
 * generates the pair on the kind's curve. The test CA then issues the certificate, and three
 * objects are written with consecutive handles starting at NextHandle. The public key, private key
 * and certificate all share the serial bytes as CKA_ID and share the label, so a reader can pair
 * them by ID. Any failure returns false, and `issued` may already hold the certificate DER at that
 * point.
 */
#include "token_fixture.h"

#include "standin_ext.h"

namespace p11standin {

bool IssueKeyOnToken(const std::string& root, const std::string& tokenName, gost::TKeyKind kind,
                     const gost::TNamePairs& subject, const TBytes& serial, const std::string& label,
                     const gost::TTestCA& ca, TIssuedKey& issued) {
  TToken token;
  bool found = false;
  // Token names are folder names, so at most one token matches.
  for (TToken& t : ReadTokens(root))
    if (t.Name == tokenName) {
      token = std::move(t);
      found = true;
    }
  if (!found) return false;
  gost::TKeyPair pair;
  if (!gost::GenerateKeyPair(gost::CurveOf(kind), pair)) return false;
  issued.CertificateDer = gost::IssueCertificate(ca, kind, subject, pair.Public, serial);
  if (issued.CertificateDer.empty()) return false;

  // Only the 512-bit kind gets the 512-bit key type; both 2001 and 2012-256 keys use the plain
  // GOSTR3410 key type.
  const bool wide = kind == gost::TKeyKind::Gost2012_512;
  const TBytes params = OidDer(gost::CurveOid(gost::CurveOf(kind)));
  // The hash parameter OID is chosen by kind, and the curve parameters come from the kind's curve.
  const TBytes hash = OidDer(kind == gost::TKeyKind::Gost2001       ? "1.2.643.2.2.30.1"
                             : kind == gost::TKeyKind::Gost2012_256 ? "1.2.643.7.1.1.2.2"
                                                                    : "1.2.643.7.1.1.2.3");
  const TBytes id(serial.begin(), serial.end());
  const TBytes labelBytes(label.begin(), label.end());
  TObject pub, priv, cert;
  // The three handles are n, n+1 and n+2 from a single NextHandle read, so nothing else may add
  // objects to this token in between.
  pub.Handle = NextHandle(token);
  priv.Handle = pub.Handle + 1;
  cert.Handle = pub.Handle + 2;
  for (TObject* o : {&pub, &priv, &cert}) {
    o->SetBool(p11::CKA_TOKEN, true);
    o->SetBytes(p11::CKA_ID, id);
    o->SetBytes(p11::CKA_LABEL, labelBytes);
  }
  pub.SetNumber(p11::CKA_CLASS, p11::CKO_PUBLIC_KEY);
  priv.SetNumber(p11::CKA_CLASS, p11::CKO_PRIVATE_KEY);
  for (TObject* o : {&pub, &priv}) {
    o->SetNumber(p11::CKA_KEY_TYPE, wide ? p11::CKK_GOSTR3410_512 : p11::CKK_GOSTR3410);
    o->SetBytes(p11::CKA_GOSTR3410_PARAMS, params);
    o->SetBytes(p11::CKA_GOSTR3411_PARAMS, hash);
  }
  pub.SetBool(p11::CKA_PRIVATE, false);
  pub.SetBytes(p11::CKA_VALUE, pair.Public);
  priv.SetBool(p11::CKA_PRIVATE, true);
  priv.SetBool(p11::CKA_SENSITIVE, true);
  priv.SetBytes(p11::CKA_VALUE, pair.Private);
  cert.SetNumber(p11::CKA_CLASS, p11::CKO_CERTIFICATE);
  cert.SetNumber(p11::CKA_CERTIFICATE_TYPE, p11::CKC_X_509);
  cert.SetBool(p11::CKA_PRIVATE, false);
  cert.SetBytes(p11::CKA_VALUE, issued.CertificateDer);
  cert.SetBytes(p11::CKA_SUBJECT, gost::EncodeName(subject));
  cert.SetBytes(p11::CKA_SERIAL_NUMBER, serial);
  // The && chain stops at the first failed write, so a token can be left with only the public key,
  // or with only the key pair.
  const bool written = WriteObject(token, pub) && WriteObject(token, priv) && WriteObject(token, cert);
  if (TBytes* secret = &priv.Attributes[p11::CKA_VALUE]) gost::Wipe(*secret);
  if (!written) return false;
  issued.PublicKey = pub.Handle;
  issued.PrivateKey = priv.Handle;
  issued.Certificate = cert.Handle;
  return true;
}

}  // namespace p11standin
