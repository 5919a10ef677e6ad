// A small PKI made by the tests with OpenSSL directly: RSA keys, certificates with chosen validity,
// certificates issued from requests, revocation lists and signed messages.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace mptest {

struct Cert {
  X509* x509 = nullptr;
  EVP_PKEY* key = nullptr;  // owned; nil for certificates issued from a request
  std::string der, pem;
  Cert() = default;
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
  Cert(Cert&& other) noexcept;
  Cert& operator=(Cert&& other) noexcept;
  ~Cert();
};

// Validity as offsets in days from now.
Cert MakeCert(const std::string& commonName, long serial, const Cert* issuer, long fromDays = -1,
              long toDays = 365, bool ca = false);
// What a CA does with a request: a certificate for its subject and public key; empty when unreadable.
Cert IssueFromRequest(const std::string& requestPem, long serial, const Cert& issuer, long fromDays = -1,
                      long toDays = 365);
// A CRL of the issuer revoking the serials, valid over the given days from now.
std::string MakeCrlPem(const Cert& issuer, const std::vector<long>& revoked, long fromDays = -1,
                       long toDays = 30);
// A detached PKCS#7 signature (DER) of data by the certificate's key, the certificate included.
std::string SignDetached(const Cert& signer, const std::string& data);
// The private key as unencrypted PKCS#8 PEM and the public key PEM.
std::string PrivatePem(const Cert& cert);
std::string PublicPem(const Cert& cert);

}  // namespace mptest
