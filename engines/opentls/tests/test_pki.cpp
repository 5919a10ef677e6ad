/*
 * Builds RSA keys, certificates, certificates issued from requests, and revocation lists by
 * calling libcrypto directly. It uses the library's shared function table plus a private table of
 * further entry points looked up by name. The constructor binds that private table and sets Ready
 * only when every name resolved; the other methods assume both tables are present. Keys live on
 * the heap in FKeys, so the references handed out stay valid for the object's lifetime. Standard
 * builds one fixed set of keys and certificates on its first call and returns the same set
 * afterwards.
 */
#include "test_pki.h"

#include <cstring>

#include "KtGenUtil.h"
#include "cert_codec.h"
#include "platform.h"

namespace opentls::test {

namespace {
// Opaque here: the code only passes pointers to these between bound functions.
struct X509_EXTENSION;
struct X509_REVOKED;
// Given as the string type of every name entry MakeCert adds.
constexpr int kMbstringAsc = 0x1001;
// Used with X509V3_EXT_conf_nid to build the basic constraints extension of CA certificates.
constexpr int kNidBasicConstraints = 87;
}  // namespace

// Entry points that the shared table lacks, bound by their exported names; f points at the shared
// table and stays null when the library did not attach.
struct TTestPki::TApi {
  const TOpenSSLFunctions* f = nullptr;
  ossl::X509* (*X509_new)() = nullptr;
  int (*X509_set_version)(ossl::X509*, long) = nullptr;
  int (*ASN1_INTEGER_set)(ossl::ASN1_INTEGER*, long) = nullptr;
  ossl::ASN1_TIME* (*X509_getm_notBefore)(ossl::X509*) = nullptr;
  ossl::ASN1_TIME* (*X509_getm_notAfter)(ossl::X509*) = nullptr;
  int (*ASN1_TIME_set_string)(ossl::ASN1_TIME*, const char*) = nullptr;
  ossl::ASN1_TIME* (*ASN1_TIME_new)() = nullptr;
  void (*ASN1_TIME_free)(ossl::ASN1_TIME*) = nullptr;
  ossl::ASN1_INTEGER* (*ASN1_INTEGER_new)() = nullptr;
  void (*ASN1_INTEGER_free)(ossl::ASN1_INTEGER*) = nullptr;
  int (*X509_set_pubkey)(ossl::X509*, ossl::EVP_PKEY*) = nullptr;
  int (*X509_NAME_add_entry_by_txt)(ossl::X509_NAME*, const char*, int, const unsigned char*, int, int,
                                    int) = nullptr;
  int (*X509_set_subject_name)(ossl::X509*, ossl::X509_NAME*) = nullptr;
  int (*X509_set_issuer_name)(ossl::X509*, ossl::X509_NAME*) = nullptr;
  int (*X509_sign)(ossl::X509*, ossl::EVP_PKEY*, const ossl::EVP_MD*) = nullptr;
  const ossl::EVP_MD* (*EVP_sha256)() = nullptr;
  X509_EXTENSION* (*X509V3_EXT_conf_nid)(void*, void*, int, const char*) = nullptr;
  int (*X509_add_ext)(ossl::X509*, X509_EXTENSION*, int) = nullptr;
  void (*X509_EXTENSION_free)(X509_EXTENSION*) = nullptr;
  ossl::X509_CRL* (*X509_CRL_new)() = nullptr;
  int (*X509_CRL_set_version)(ossl::X509_CRL*, long) = nullptr;
  int (*X509_CRL_set_issuer_name)(ossl::X509_CRL*, ossl::X509_NAME*) = nullptr;
  int (*X509_CRL_set1_lastUpdate)(ossl::X509_CRL*, const ossl::ASN1_TIME*) = nullptr;
  int (*X509_CRL_set1_nextUpdate)(ossl::X509_CRL*, const ossl::ASN1_TIME*) = nullptr;
  X509_REVOKED* (*X509_REVOKED_new)() = nullptr;
  int (*X509_REVOKED_set_serialNumber)(X509_REVOKED*, ossl::ASN1_INTEGER*) = nullptr;
  int (*X509_REVOKED_set_revocationDate)(X509_REVOKED*, ossl::ASN1_TIME*) = nullptr;
  int (*X509_CRL_add0_revoked)(ossl::X509_CRL*, X509_REVOKED*) = nullptr;
  int (*X509_CRL_sort)(ossl::X509_CRL*) = nullptr;
  int (*X509_CRL_sign)(ossl::X509_CRL*, ossl::EVP_PKEY*, const ossl::EVP_MD*) = nullptr;
  ossl::X509_NAME* (*X509_REQ_get_subject_name)(const ossl::X509_REQ*) = nullptr;

  // The caller owns the result and frees it. It is null when allocation fails or the text does not
  // parse, and a half-made time is freed first.
  ossl::ASN1_TIME* Time(const char* text) const {
    ossl::ASN1_TIME* t = ASN1_TIME_new();
    if (t && ASN1_TIME_set_string(t, text) != 1) {
      ASN1_TIME_free(t);
      return nullptr;
    }
    return t;
  }
};

// When the library's own functions did not all initialise, it returns at once, leaving f null and
// FReady false.
TTestPki::TTestPki() : FApi(new TApi) {
  TOpenSSLLibrary& library = TOpenSSLLibrary::Shared();
  if (!library.Attach().AllFunctionsInited) return;
  FApi->f = &library.Functions();
  plat::ModuleHandle h = library.Handle();
  bool ok = true;
  // The pointer type comes from the field itself. Every name is still tried after a failure, but a
  // single missing one leaves ok false.
  auto bind = [&](auto& field, const char* name) {
    field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(h, name);
    ok = ok && field != nullptr;
  };
// Stringising the field name makes the looked-up symbol and the field share one spelling.
#define PKI_BIND(name) bind(FApi->name, #name)
  PKI_BIND(X509_new);
  PKI_BIND(X509_set_version);
  PKI_BIND(ASN1_INTEGER_set);
  PKI_BIND(X509_getm_notBefore);
  PKI_BIND(X509_getm_notAfter);
  PKI_BIND(ASN1_TIME_set_string);
  PKI_BIND(ASN1_TIME_new);
  PKI_BIND(ASN1_TIME_free);
  PKI_BIND(ASN1_INTEGER_new);
  PKI_BIND(ASN1_INTEGER_free);
  PKI_BIND(X509_set_pubkey);
  PKI_BIND(X509_NAME_add_entry_by_txt);
  PKI_BIND(X509_set_subject_name);
  PKI_BIND(X509_set_issuer_name);
  PKI_BIND(X509_sign);
  PKI_BIND(EVP_sha256);
  PKI_BIND(X509V3_EXT_conf_nid);
  PKI_BIND(X509_add_ext);
  PKI_BIND(X509_EXTENSION_free);
  PKI_BIND(X509_CRL_new);
  PKI_BIND(X509_CRL_set_version);
  PKI_BIND(X509_CRL_set_issuer_name);
  PKI_BIND(X509_CRL_set1_lastUpdate);
  PKI_BIND(X509_CRL_set1_nextUpdate);
  PKI_BIND(X509_REVOKED_new);
  PKI_BIND(X509_REVOKED_set_serialNumber);
  PKI_BIND(X509_REVOKED_set_revocationDate);
  PKI_BIND(X509_CRL_add0_revoked);
  PKI_BIND(X509_CRL_sort);
  PKI_BIND(X509_CRL_sign);
  PKI_BIND(X509_REQ_get_subject_name);
#undef PKI_BIND
  FReady = ok;
}

// FStandard only points at keys that FKeys owns, so each key is freed once, in the loop. The
// EVP_PKEY is released only when the shared table was bound.
TTestPki::~TTestPki() {
  delete FStandard;
  for (TTestKey* key : FKeys) {
    if (FApi->f && key->Key) FApi->f->FEVP_PKEY_free(key->Key);
    delete key;
  }
  delete FApi;
}

// Lines end in CRLF; the label goes into both the BEGIN and END lines, as in "-----BEGIN
// CERTIFICATE-----".
std::string TTestPki::Pem(const std::vector<uint8_t>& der, const char* label) {
  return std::string("-----BEGIN ") + label + "-----\r\n" + EncodeBase64Lines(der.data(), der.size()) +
         "\r\n-----END " + label + "-----\r\n";
}

// The key is stored in FKeys before it is filled, so the destructor frees it whatever happens
// next. The exponent is 65537. EVP_PKEY_assign hands rsa to the EVP_PKEY. i2d runs twice: first
// with a null pointer to get the length, then to write into the sized buffer.
const TTestKey& TTestPki::NewKey(int bits) {
  const TOpenSSLFunctions& f = *FApi->f;
  auto* key = new TTestKey;
  FKeys.push_back(key);
  ossl::RSA* rsa = f.FRSA_generate_key(bits, 65537, nullptr, nullptr);
  key->Key = f.FEVP_PKEY_new();
  f.FEVP_PKEY_assign(key->Key, ossl::kEvpPkeyRsa, rsa);
  int length = f.Fi2d_PrivateKey(key->Key, nullptr);
  std::vector<uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  f.Fi2d_PrivateKey(key->Key, &p);
  key->KeyFileText = EncodeBase64Lines(der.data(), der.size());
  return *key;
}

// When the Base64 or the DER does not decode, Key stays null, but the entry is still kept and
// carries the text.
const TTestKey& TTestPki::KeyFromFileText(const std::string& text) {
  const TOpenSSLFunctions& f = *FApi->f;
  auto* key = new TTestKey;
  FKeys.push_back(key);
  TWipedBuffer der;
  if (DecodeBase64Text(text, der)) {
    const unsigned char* p = der.data();
    key->Key = f.Fd2i_PrivateKey(ossl::kEvpPkeyRsa, nullptr, &p, static_cast<long>(der.size()));
  }
  key->KeyFileText = text;
  return *key;
}

// Subject is C=RU, O=Test and the given CN. A self-signed certificate is signed with its own key;
// otherwise issuer->Key must be set, as MakeCert sets it on its results.
TTestCert TTestPki::MakeCert(const std::string& commonName, long serial, const TTestKey& key,
                             const TTestCert* issuer, const char* notBefore, const char* notAfter, bool ca) {
  const TOpenSSLFunctions& f = *FApi->f;
  const TApi& a = *FApi;
  ossl::X509_NAME* name = f.FX509_NAME_new();
  // A length of -1 reads the value up to its terminating zero, and location -1 appends the entry
  // at the end.
  auto add = [&](const char* field, const char* value) {
    a.X509_NAME_add_entry_by_txt(name, field, kMbstringAsc, reinterpret_cast<const unsigned char*>(value), -1,
                                 -1, 0);
  };
  add("C", "RU");
  add("O", "Test");
  add("CN", commonName.c_str());
  TTestCert out =
      Issue(name, key.Key, serial, issuer, issuer ? issuer->Key->Key : key.Key, notBefore, notAfter, ca);
  f.FX509_NAME_free(name);
  out.Subject = commonName;
  out.Key = &key;
  return out;
}

// The validity is fixed to 2000 through 2090. The request's public key is freed after Issue, and a
// bad signature leaves out with empty Der.
TTestCert TTestPki::IssueFromRequest(const std::string& requestText, long serial, const TTestCert& issuer) {
  const TOpenSSLFunctions& f = *FApi->f;
  TTestCert out;
  TWipedBuffer der;
  if (!DecodeBase64Text(requestText, der)) return out;
  const unsigned char* p = der.data();
  ossl::X509_REQ* request = f.Fd2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  if (!request) return out;
  ossl::EVP_PKEY* publicKey = f.FX509_REQ_get_pubkey(request);
  if (publicKey && f.FX509_REQ_verify(request, publicKey) == 1)
    out = Issue(FApi->X509_REQ_get_subject_name(request), publicKey, serial, &issuer, issuer.Key->Key,
                "20000101000000Z", "20900101000000Z", false);
  if (publicKey) f.FEVP_PKEY_free(publicKey);
  f.FX509_REQ_free(request);
  return out;
}

TTestCert TTestPki::Issue(ossl::X509_NAME* subject, ossl::EVP_PKEY* publicKey, long serial,
                          const TTestCert* issuer, ossl::EVP_PKEY* signer, const char* notBefore,
                          const char* notAfter, bool ca) {
  const TOpenSSLFunctions& f = *FApi->f;
  const TApi& a = *FApi;
  TTestCert out;
  ossl::X509* x = a.X509_new();
  // Value 2 is X.509 version 3, which extensions need.
  a.X509_set_version(x, 2);
  a.ASN1_INTEGER_set(f.FX509_get_serialNumber(x), serial);
  a.ASN1_TIME_set_string(a.X509_getm_notBefore(x), notBefore);
  a.ASN1_TIME_set_string(a.X509_getm_notAfter(x), notAfter);
  a.X509_set_pubkey(x, publicKey);
  a.X509_set_subject_name(x, subject);
  ossl::X509* issuerCert = nullptr;
  if (issuer) {
    const unsigned char* p = issuer->Der.data();
    issuerCert = f.Fd2i_X509(nullptr, &p, static_cast<long>(issuer->Der.size()));
    a.X509_set_issuer_name(x, f.FX509_get_subject_name(issuerCert));
  } else {
    // Self-signed: the issuer name is the subject name, so the subject must already be set above.
    a.X509_set_issuer_name(x, f.FX509_get_subject_name(x));
  }
  if (ca) {
    X509_EXTENSION* ext = a.X509V3_EXT_conf_nid(nullptr, nullptr, kNidBasicConstraints, "critical,CA:TRUE");
    a.X509_add_ext(x, ext, -1);
    a.X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set before it.
  a.X509_sign(x, signer, a.EVP_sha256());
  CertificateDer(f, x, out.Der);
  CertificateUID(f, x, out.UID);
  f.FX509_free(x);
  if (issuerCert) f.FX509_free(issuerCert);
  out.Pem = Pem(out.Der, "CERTIFICATE");
  return out;
}

// Version 1 is CRL version 2. The issuer name is taken from the issuer's parsed DER, and the
// update times are fixed to 2000 through 2090.
std::vector<uint8_t> TTestPki::MakeCrl(const TTestCert& issuer, const TTestKey& signer,
                                       const std::vector<TRevocation>& revoked) {
  const TOpenSSLFunctions& f = *FApi->f;
  const TApi& a = *FApi;
  ossl::X509_CRL* crl = a.X509_CRL_new();
  a.X509_CRL_set_version(crl, 1);
  const unsigned char* p = issuer.Der.data();
  ossl::X509* issuerCert = f.Fd2i_X509(nullptr, &p, static_cast<long>(issuer.Der.size()));
  a.X509_CRL_set_issuer_name(crl, f.FX509_get_subject_name(issuerCert));
  f.FX509_free(issuerCert);
  ossl::ASN1_TIME* last = a.Time("20000101000000Z");
  ossl::ASN1_TIME* next = a.Time("20900101000000Z");
  a.X509_CRL_set1_lastUpdate(crl, last);
  a.X509_CRL_set1_nextUpdate(crl, next);
  a.ASN1_TIME_free(last);
  a.ASN1_TIME_free(next);
  for (const TRevocation& r : revoked) {
    X509_REVOKED* entry = a.X509_REVOKED_new();
    ossl::ASN1_INTEGER* serial = a.ASN1_INTEGER_new();
    a.ASN1_INTEGER_set(serial, r.Serial);
    a.X509_REVOKED_set_serialNumber(entry, serial);
    a.ASN1_INTEGER_free(serial);
    ossl::ASN1_TIME* date = a.Time(r.Date);
    a.X509_REVOKED_set_revocationDate(entry, date);
    a.ASN1_TIME_free(date);
    // The add0 call passes the entry to the list, so it is not freed here; the temporary serial
    // and date are freed above.
    a.X509_CRL_add0_revoked(crl, entry);
  }
  // Entries are sorted before signing, since the signature covers their order.
  a.X509_CRL_sort(crl);
  a.X509_CRL_sign(crl, signer.Key, a.EVP_sha256());
  std::vector<uint8_t> der;
  CrlDer(f, crl, der);
  f.FX509_CRL_free(crl);
  return der;
}

// Built only once. Expired, NotYetValid and Foreign all reuse OtherKey, and each key is made with
// NewKey's default of 1024 bits.
const TTestPki::TStandard& TTestPki::Standard() {
  if (FStandard) return *FStandard;
  auto* s = new TStandard;
  FStandard = s;
  s->CaKey = &NewKey();
  s->Ca = MakeCert("Test CA", 1, *s->CaKey, nullptr, "20000101000000Z", "20900101000000Z", true);
  s->UserKey = &NewKey();
  s->User = MakeCert("User1", 0x1001, *s->UserKey, &s->Ca);
  s->OtherKey = &NewKey();
  s->Other = MakeCert("User2", 0x1002, *s->OtherKey, &s->Ca);
  s->Expired = MakeCert("Expired", 0x1003, *s->OtherKey, &s->Ca, "20000101000000Z", "20010101000000Z");
  s->NotYetValid = MakeCert("Future", 0x1004, *s->OtherKey, &s->Ca, "20890101000000Z", "20900101000000Z");
  s->ForeignCaKey = &NewKey();
  s->ForeignCa =
      MakeCert("Foreign CA", 2, *s->ForeignCaKey, nullptr, "20000101000000Z", "20900101000000Z", true);
  s->Foreign = MakeCert("Stranger", 0x2001, *s->OtherKey, &s->ForeignCa);
  return *s;
}

}  // namespace opentls::test
