// Test PKI: see test_pki.h.
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <utility>

namespace mptest {
namespace {

// Takes ownership of the memory BIO and frees it; a zero or negative length yields an empty string
// instead of a bad size.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, n > 0 ? static_cast<std::size_t>(n) : 0);
  BIO_free(bio);
  return text;
}

// Must run after signing, because both encodings include the signature.
void Finish(Cert& cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.x509, &der);
  cert.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.x509);
  cert.pem = BioText(bio);
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject go into the context so extensions that refer to them can be built; MakeCert
  // passes the certificate as its own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(const std::string& commonName, X509_NAME* subject, long serial, const Cert* issuer,
              long fromDays, long toDays) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Day offsets become seconds: the default fromDays of -1 puts notBefore 86400 seconds before
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400L);
  if (subject) {
    X509_set_subject_name(cert, subject);
  } else {
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  }
  // Without an issuer the certificate names itself as issuer, which makes it self-signed.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->x509) : X509_get_subject_name(cert));
  return cert;
}

}  // namespace

// Swapping with a default-constructed object leaves the source holding null pointers, so no key or
// certificate is freed twice.
Cert::Cert(Cert&& other) noexcept { *this = std::move(other); }
Cert& Cert::operator=(Cert&& other) noexcept {
  // The moved-from object receives this object's old pointers and frees them in its destructor.
  std::swap(x509, other.x509);
  std::swap(key, other.key);
  der.swap(other.der);
  pem.swap(other.pem);
  return *this;
}
Cert::~Cert() {
  X509_free(x509);
  EVP_PKEY_free(key);
}

Cert MakeCert(const std::string& commonName, long serial, const Cert* issuer, long fromDays, long toDays,
              bool ca) {
  Cert cert;
  cert.key = EVP_RSA_gen(2048);
  cert.x509 = NewCert(commonName, nullptr, serial, issuer, fromDays, toDays);
  X509_set_pubkey(cert.x509, cert.key);
  if (ca) {
    AddExt(cert.x509, cert.x509, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.x509, cert.x509, NID_key_usage, "keyCertSign,cRLSign");
  }
  // With no issuer the certificate's own key signs it, matching the self-issued name from NewCert.
  X509_sign(cert.x509, issuer ? issuer->key : cert.key, EVP_sha256());
  Finish(cert);
  return cert;
}

Cert IssueFromRequest(const std::string& requestPem, long serial, const Cert& issuer, long fromDays,
                      long toDays) {
  Cert cert;
  BIO* bio = BIO_new_mem_buf(requestPem.data(), static_cast<int>(requestPem.size()));
  X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // An unreadable request returns an empty Cert whose x509 stays null.
  if (!request) return cert;
  // The key belongs to the request, and cert.key is never set, so the Cert's destructor does not
  // free it.
  EVP_PKEY* key = X509_REQ_get0_pubkey(request);
  // A request whose signature does not check against its own key also gives an empty Cert.
  if (X509_REQ_verify(request, key) == 1) {
    cert.x509 = NewCert("", X509_REQ_get_subject_name(request), serial, &issuer, fromDays, toDays);
    X509_set_pubkey(cert.x509, key);
    X509_sign(cert.x509, issuer.key, EVP_sha256());
    Finish(cert);
  }
  X509_REQ_free(request);
  return cert;
}

std::string MakeCrlPem(const Cert& issuer, const std::vector<long>& revoked, long fromDays, long toDays) {
  X509_CRL* crl = X509_CRL_new();
  // Version value 1 means a v2 CRL.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.x509));
  ASN1_TIME* last = X509_gmtime_adj(nullptr, fromDays * 86400L);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, toDays * 86400L);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  for (long serial : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, serial);
    X509_REVOKED_set_serialNumber(entry, number);
    // Every entry is dated at the CRL's lastUpdate time.
    X509_REVOKED_set_revocationDate(entry, last);
    X509_CRL_add0_revoked(crl, entry);
    // The set call above copied the serial, and add0 took ownership of the entry, so only the
    // temporary integer is freed.
    ASN1_INTEGER_free(number);
  }
  // The set1 calls stored copies, so the local times are freed here.
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  // Entries are sorted before signing because the signature covers their order.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  X509_CRL_free(crl);
  return BioText(bio);
}

std::string SignDetached(const Cert& signer, const std::string& data) {
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  // PKCS7_DETACHED leaves the data out of the message and PKCS7_BINARY signs it without text
  // canonicalisation; the signer's certificate is included.
  PKCS7* p7 = PKCS7_sign(signer.x509, signer.key, nullptr, in, PKCS7_BINARY | PKCS7_DETACHED);
  BIO_free(in);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::string bytes(reinterpret_cast<char*>(der), n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_free(der);
  PKCS7_free(p7);
  return bytes;
}

std::string PrivatePem(const Cert& cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the PKCS#8 output is unencrypted.
  PEM_write_bio_PKCS8PrivateKey(bio, cert.key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

std::string PublicPem(const Cert& cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, cert.key);
  return BioText(bio);
}

}  // namespace mptest
