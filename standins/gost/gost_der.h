// DER of GOST keys, certificate requests, certificates and detached signed messages, as the outside
// GOST libraries produce them, so that what a stand-in makes verifies with independent tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gost.h"

namespace gost {

enum class TKeyKind {
  Gost2001,      // GOST R 34.10-2001 with GOST R 34.11-94
  Gost2012_256,  // GOST R 34.10-2012, 256 bits, with GOST R 34.11-2012 (256)
  Gost2012_512,  // GOST R 34.10-2012, 512 bits, with GOST R 34.11-2012 (512)
};
TCurve CurveOf(TKeyKind kind);
THash HashOf(TKeyKind kind);

// (dotted OID, UTF-8 value) pairs of a distinguished name, one attribute per RDN in the given order.
using TNamePairs = std::vector<std::pair<std::string, std::string>>;
TBytes EncodeName(const TNamePairs& pairs);
TBytes EncodeSubjectPublicKeyInfo(TKeyKind kind, const TBytes& publicKey);

// PKCS#10 request signed with the private key; keyUsage names separated by commas ("digitalSignature,
// keyEncipherment") become the request's keyUsage extension (empty: no extension). Empty on failure
// (an unknown usage name, a malformed key).
TBytes CreateRequest(TKeyKind kind, const TNamePairs& subject, const std::string& keyUsage,
                     const TBytes& publicKey, const TBytes& privateKey);

struct TCertificateFields {
  TKeyKind IssuerKind = TKeyKind::Gost2001;
  TNamePairs Issuer;
  TBytes IssuerPrivateKey;
  TKeyKind SubjectKind = TKeyKind::Gost2001;
  TNamePairs Subject;
  TBytes SubjectPublicKey;
  TBytes Serial;                                                            // big-endian magnitude
  std::string NotBefore = "20200101000000Z", NotAfter = "20491231235959Z";  // GeneralizedTime texts
  bool IsCA = false;
};
TBytes CreateCertificate(const TCertificateFields& fields);

// A self-signed test CA of the kind, with its key pair.
struct TTestCA {
  TKeyKind Kind = TKeyKind::Gost2001;
  TNamePairs Name;
  TKeyPair Key;
  TBytes Certificate;
};
bool CreateTestCA(TKeyKind kind, const std::string& commonName, TTestCA& ca);
// A certificate of the CA for a public key.
TBytes IssueCertificate(const TTestCA& ca, TKeyKind kind, const TNamePairs& subject, const TBytes& publicKey,
                        const TBytes& serial);

// The public key and its kind out of a certificate; false for a certificate that is not GOST.
bool CertificatePublicKey(const TBytes& certificate, TKeyKind& kind, TBytes& publicKey);

// Detached CMS SignedData over data (signed attributes: content type, signing time, message digest),
// with the signer's certificate; empty on failure.
TBytes SignDetached(TKeyKind kind, const TBytes& certificate, const TBytes& privateKey, const uint8_t* data,
                    std::size_t size);
// True when the message's first signer signed these data with the key of the certificate the message
// carries (no path check).
bool VerifyDetached(const uint8_t* message, std::size_t messageSize, const uint8_t* data, std::size_t size);

// PKCS#8 PrivateKeyInfo of a private key (the key as a little-endian OCTET STRING, as the GOST tools
// write it). The result holds the secret: wipe it after use.
TBytes EncodePrivateKeyInfo(TKeyKind kind, const TBytes& privateKey);

// Key agreement (VKO): K = (UKM * d mod q) * Q, the 256-bit key encryption key hashed from K's
// little-endian X || Y with GOST R 34.11-94 (2001 keys) or GOST R 34.11-2012 256 bits (2012 keys). UKM
// is 8 bytes read as a little-endian number. Empty on failure (sizes, a point off the curve).
TBytes KeyAgreement(TKeyKind kind, const TBytes& privateKey, const TBytes& peerPublicKey, const TBytes& ukm);

// PEM text of DER bytes with the label ("CERTIFICATE REQUEST", ...), lines of 64 characters, LF ends.
std::string Pem(const TBytes& der, const std::string& label);

}  // namespace gost
