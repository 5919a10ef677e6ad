// A small PKI made by the tests through the loaded libcrypto itself (the same library on both builds):
// RSA keys, certificates with chosen serials and validity, and revocation lists with chosen entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "openssl_library.h"

namespace opentls::test {

struct TTestKey {
  ossl::EVP_PKEY* Key = nullptr;
  std::string KeyFileText;  // the key file format: Base64 lines of the DER private key
};

struct TTestCert {
  std::vector<uint8_t> Der;
  std::string Pem;
  std::string UID;  // the serial in hex, as the engine names certificates
  std::string Subject;
  const TTestKey* Key = nullptr;
};

struct TRevocation {
  long Serial;
  const char* Date;  // an ASN.1 time text: "YYMMDDHHMMSSZ" or "YYYYMMDDHHMMSSZ"
};

class TTestPki {
 public:
  // Binds what it needs from the process's libcrypto; Ready() tells whether that worked.
  TTestPki();
  ~TTestPki();
  TTestPki(const TTestPki&) = delete;
  TTestPki& operator=(const TTestPki&) = delete;
  bool Ready() const { return FReady; }

  const TTestKey& NewKey(int bits = 1024);
  // The key of a key file's text (Base64 lines of the private key's DER).
  const TTestKey& KeyFromFileText(const std::string& text);
  // A certificate for subject CN, signed by the issuer (self-signed when issuer is null).
  TTestCert MakeCert(const std::string& commonName, long serial, const TTestKey& key, const TTestCert* issuer,
                     const char* notBefore = "20000101000000Z", const char* notAfter = "20900101000000Z",
                     bool ca = false);
  // What a CA does with a certificate request: checks the request's own signature and issues a
  // certificate for its subject and public key. The request is the engine's request file text (Base64
  // lines of the DER request). An empty result (no DER) when the request is unreadable or forged.
  TTestCert IssueFromRequest(const std::string& requestText, long serial, const TTestCert& issuer);
  // A revocation list in the issuer's name, signed with signer's key (normally the issuer's own).
  std::vector<uint8_t> MakeCrl(const TTestCert& issuer, const TTestKey& signer,
                               const std::vector<TRevocation>& revoked);

  // Standard test PKI: a CA, a user certificate with its key, an expired one, a not yet valid one and
  // a certificate of a foreign CA.
  struct TStandard {
    const TTestKey* CaKey;
    TTestCert Ca;
    const TTestKey* UserKey;
    TTestCert User;
    TTestCert Other;  // a second user of the same CA
    const TTestKey* OtherKey;
    TTestCert Expired;
    TTestCert NotYetValid;
    const TTestKey* ForeignCaKey;
    TTestCert ForeignCa;
    TTestCert Foreign;  // issued by the foreign CA
  };
  const TStandard& Standard();

  static std::string Pem(const std::vector<uint8_t>& der, const char* label);

 private:
  struct TApi;
  // Fills, signs and encodes a certificate for the subject and public key given.
  TTestCert Issue(ossl::X509_NAME* subject, ossl::EVP_PKEY* publicKey, long serial, const TTestCert* issuer,
                  ossl::EVP_PKEY* signer, const char* notBefore, const char* notAfter, bool ca);
  TApi* FApi;
  bool FReady = false;
  std::vector<TTestKey*> FKeys;
  TStandard* FStandard = nullptr;
};

// The one test PKI of a test program: its keys and certificates are made once and shared by all suites.
inline TTestPki& SharedPki() {
  static TTestPki pki;
  return pki;
}

}  // namespace opentls::test
