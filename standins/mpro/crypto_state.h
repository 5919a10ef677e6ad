// The stand-in's cryptographic context over OpenSSL: one per process, as the library's is. CAs, CRLs,
// own certificates and private keys accumulate through the Add* calls; flags, algorithms, the
// distinguished name and the request extensions are global settings.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin_core.h"

namespace mps {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct CRLFree {
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct ReqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using CRLPtr = std::unique_ptr<X509_CRL, CRLFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;

CertPtr ShareCert(X509* cert);
KeyPtr ShareKey(EVP_PKEY* key);

struct Settings {
  uint32_t pkcs7Flags = 0;
  uint32_t verifyFlags = 0;
  uint32_t requestFlags = 0;
  bool insertCertificate = false;
  const EVP_CIPHER* cipher = nullptr;                     // nil: AES-256-CBC
  const EVP_MD* digest = nullptr;                         // nil: SHA-256
  std::vector<std::pair<std::string, std::string>> name;  // OID, UTF-8 value, in the order set
  uint32_t keyUsage = 0;
  bool keyUsageCritical = false;
  std::vector<std::pair<std::string, bool>> extendedKeyUsages, policies;
  bool subjectSignTool = false;
};

struct State {
  State();  // initialises OpenSSL first, so that its clean-up at unloading runs after this state's
  std::mutex lock;
  Settings settings;
  std::vector<CertPtr> cas;
  std::vector<CRLPtr> crls;
  std::vector<CertPtr> certs;  // own certificates
  std::vector<KeyPtr> keys;    // loaded private keys
  // The key generated last for a container or key file (its resolved path), for the request that follows.
  std::map<std::u16string, KeyPtr> generated;
};
State& Global();

// ---- parsing and texts ---------------------------------------------------------------------------

// A certificate, request or CRL in DER or PEM; nil when it does not parse.
CertPtr ParseCert(std::string_view bytes);
ReqPtr ParseRequest(std::string_view bytes);  // also the inner request of a signed ("PKCS7") request
CRLPtr ParseCRL(std::string_view bytes);
// A request signed also by the current key: a CMC request (signed PKIData holding the request as its
// first tagged request), in PEM "PKCS7"; empty on failure.
std::string CmcRequestPem(X509_REQ* request, X509* cert, EVP_PKEY* key);
// The DER request of a CMC message (DER); false when it holds none.
bool CmcFirstRequest(std::string_view message, std::string& request);
std::string CertDer(X509* cert);
std::string NameDer(const X509_NAME* name);
std::string NameLine(const X509_NAME* name);  // UTF-8, one line
std::string NameEntry(const X509_NAME* name, const char* oid, bool& found);
std::string SerialText(const ASN1_INTEGER* serial);  // upper-case hex, two digits a byte
std::string DateText(const ASN1_TIME* time);         // "DD.MM.YYYY HH:MM:SS" (UTC)
std::string KeyAlgorithmName(X509_PUBKEY* key);
std::string PublicKeyText(X509_PUBKEY* key);  // "Public Key Algorithm: <name>" and the dump
const EVP_MD* Digest();
const EVP_CIPHER* Cipher();
// The OID of the subject's signing-tool extension.
inline constexpr const char* kSubjectSignToolOid = "1.2.643.100.111";
inline constexpr const char* kIssuerSignToolOid = "1.2.643.100.112";
// The UTF-8 text of a signing-tool extension (the first string when it is a sequence); false when absent.
bool SignToolText(const X509_EXTENSION* ext, std::string& text);

// ---- keys -----------------------------------------------------------------------------------------

// A loaded private key that belongs to the certificate; nil when none.
KeyPtr FindKeyFor(X509* cert);
// The password kind for a path: the token kind's or that of disk keys.
PasswordKind KindOf(const std::string& path, bool newKey);
// Loads a private key file (8-bit path as given), asking for its password or its token's PIN.
int32_t LoadPrivateKey(const std::string& keyFile, KeyPtr& key);
// Key files of a container (8-bit paths as given) with their public keys.
struct KeyFileEntry {
  std::string keyFile;
  KeyPtr publicKey;
};
std::vector<KeyFileEntry> ListKeyFiles(const std::string& pseDir);
std::string JoinPath(const std::string& folder, const std::string& name);

// ---- chain checks -----------------------------------------------------------------------------------

// 0 or the check's number (2-23) for a certificate against the loaded CAs and CRLs, under the flags.
int32_t CheckChain(X509* cert, STACK_OF(X509) * untrusted, uint32_t verifyFlags);

// ---- output -----------------------------------------------------------------------------------------

// Writes bytes to *out (capacity *outLen) or, when *out is nil, into a new buffer of the library's.
int32_t PutOutput(std::string_view bytes, void** out, int32_t* outLen);

}  // namespace mps
