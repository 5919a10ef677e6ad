// The stand-in's cryptographic context: see crypto_state.h.
#include "crypto_state.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "platform.h"

namespace mps {

bool TokenPinPending(const std::string& path, TokenPath& token);  // in mespro3_standin.cpp
void MarkTokenLoggedIn(const std::u16string& folder);

namespace {

// Deleter for BioPtr; BIO_free_all frees the whole chain starting at p.
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// BIO_new_mem_buf reads the bytes in place without copying, so bytes must outlive the returned
// BIO. The size is narrowed to int, which the 1 << 24 input caps below keep in range.
BioPtr MemBio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Copies what a memory BIO holds; an empty or failed BIO gives an empty string.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// A PEM marker anywhere in the bytes selects the PEM reader; anything else is parsed as DER.
bool IsPem(std::string_view bytes) { return bytes.find("-----BEGIN ") != std::string_view::npos; }

// Shared by the token PIN loop and the key password loop: three asks, then failure.
constexpr int kPasswordTries = 3;

}  // namespace

// Takes an extra reference before wrapping, so the caller's pointer and the returned one each own
// a reference; null passes through.
CertPtr ShareCert(X509* cert) {
  if (cert) X509_up_ref(cert);
  return CertPtr(cert);
}

KeyPtr ShareKey(EVP_PKEY* key) {
  if (key) EVP_PKEY_up_ref(key);
  return KeyPtr(key);
}

// Initializes the OpenSSL crypto library once, when the single State is built.
State::State() { OPENSSL_init_crypto(0, nullptr); }

// A function-local static: built on the first call, which C++ makes thread-safe, and shared by
// every caller.
State& Global() {
  static State state;
  return state;
}

// Inputs that are empty or over 16 MiB (1 << 24 bytes) are refused before parsing.
CertPtr ParseCert(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 1 << 24) return nullptr;
  if (IsPem(bytes)) {
    BioPtr bio = MemBio(bytes);
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return CertPtr(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
}

ReqPtr ParseRequest(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 1 << 24) return nullptr;
  std::string der;
  if (IsPem(bytes)) {
    BioPtr bio = MemBio(bytes);
    // A PKCS7 block holds a request wrapped in CMC signed data, not a bare request.
    if (bytes.find("-----BEGIN PKCS7-----") != std::string_view::npos) {
      // A request signed by the current key: CMC signed data whose first tagged request is the request.
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long length = 0;
      // PEM_read_bio allocates the label, header and body. The body is copied into message before
      // all three are freed.
      if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) return nullptr;
      const std::string message(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      if (!CmcFirstRequest(message, der)) return nullptr;
    } else {
      return ReqPtr(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    }
  } else {
    // DER input is copied as is and decoded at the end, the same path the CMC case takes.
    der.assign(bytes);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return ReqPtr(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
}

namespace {

// One DER element at pos: its tag, and where its content begins and ends; false when malformed.
bool Element(std::string_view der, std::size_t& pos, unsigned char& tag, std::size_t& begin,
             std::size_t& end) {
  // Needs at least a tag byte and a length byte. For example, bytes 30 82 01 2C give tag 0x30 and
  // a long-form length of 300 read from the next two bytes.
  if (pos + 2 > der.size()) return false;
  tag = static_cast<unsigned char>(der[pos]);
  std::size_t length = static_cast<unsigned char>(der[pos + 1]);
  std::size_t at = pos + 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    // A length byte of 0x80, which has zero length bytes, or one claiming more than 4 length bytes
    // is refused, as is one running past the input.
    if (bytes == 0 || bytes > 4 || at + bytes > der.size()) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(der[at++]);
  }
  // The check is written as a subtraction, so a huge length cannot overflow at + length.
  if (length > der.size() - at) return false;
  begin = at;
  end = at + length;
  // pos moves past the whole element. Callers set pos to begin to step inside a constructed
  // element instead.
  pos = end;
  return true;
}

// DER length is short form below 0x80, otherwise minimal big-endian bytes after 0x80 | count. For
// example, 300 bytes of content give 82 01 2C, and empty content gives 00.
std::string Tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string digits;
    for (std::size_t v = n; v; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xFF));
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
  }
  out.append(content);
  return out;
}

constexpr const char* kPKIDataOid = "1.3.6.1.5.5.7.12.2";

}  // namespace

// Reads only the encapsulated content of the CMS message; the signature is not checked here.
// request is cleared first, so it stays empty on every failure.
bool CmcFirstRequest(std::string_view message, std::string& request) {
  request.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
  if (!cms) return false;
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  std::string pkiData;
  // Detached or absent content leaves pkiData empty, so the first Element call fails.
  if (content && *content)
    pkiData.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                   static_cast<std::size_t>(ASN1_STRING_length(*content)));
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  // PKIData: SEQUENCE { controls SEQUENCE, requests SEQUENCE OF [0] { bodyPartID, request }, ... }.
  std::size_t pos = 0, begin, end;
  unsigned char tag;
  // The outer PKIData SEQUENCE is entered by moving pos to the start of its content.
  if (!Element(pkiData, pos, tag, begin, end) || tag != 0x30) return false;
  pos = begin;
  std::size_t b, e;
  if (!Element(pkiData, pos, tag, b, e) || tag != 0x30) return false;  // controls
  if (!Element(pkiData, pos, tag, b, e) || tag != 0x30) return false;  // requests
  // The requests SEQUENCE is entered; only its first element is looked at.
  pos = b;
  if (!Element(pkiData, pos, tag, b, e) || tag != 0xA0) return false;  // the first tagged request
  pos = b;
  if (!Element(pkiData, pos, tag, b, e) || tag != 0x02) return false;  // bodyPartID
  // start marks the request's tag byte, so the substring holds the whole request element, tag and
  // length included, ready for d2i_X509_REQ.
  const std::size_t start = pos;
  if (!Element(pkiData, pos, tag, b, e) || tag != 0x30) return false;
  request = pkiData.substr(start, e - start);
  return true;
}

// Wraps a request in CMC PKIData signed with cert and key, in the PKCS7 PEM form ParseRequest
// unwraps. Returns an empty string on any failure.
std::string CmcRequestPem(X509_REQ* request, X509* cert, EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(request, &der);
  if (n <= 0) return {};
  // One tagged request: [0] holding bodyPartID INTEGER 1 and then the request DER.
  const std::string tagged =
      Tlv(0xA0, Tlv(0x02, std::string(1, '\x01')) +
                    std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  // An empty SEQUENCE stands for each of controls, cmsSequence and otherMsgs around the requests
  // SEQUENCE.
  const std::string empty = Tlv(0x30, "");
  const std::string pkiData = Tlv(0x30, empty + Tlv(0x30, tagged) + empty + empty);
  std::string pem;
  BioPtr content = MemBio(pkiData);
  // CMS_PARTIAL delays signing so the content type can be set to PKIData first. CMS_final then
  // signs over a fresh BIO of the same bytes.
  CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, content.get(), CMS_BINARY | CMS_PARTIAL);
  ASN1_OBJECT* type = OBJ_txt2obj(kPKIDataOid, 1);
  if (cms && type && CMS_set1_eContentType(cms, type)) {
    BioPtr again = MemBio(pkiData);
    unsigned char* out = nullptr;
    int size = 0;
    if (CMS_final(cms, again.get(), nullptr, CMS_BINARY) && (size = i2d_CMS_ContentInfo(cms, &out)) > 0) {
      BioPtr bio(BIO_new(BIO_s_mem()));
      // The PEM label is PKCS7 with an empty header, which is the marker ParseRequest looks for.
      if (PEM_write_bio(bio.get(), "PKCS7", "", out, size)) pem = BioText(bio.get());
    }
    OPENSSL_free(out);
  }
  // The free calls also run after partial failures; the OpenSSL free functions accept null.
  ASN1_OBJECT_free(type);
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return pem;
}

// The same size cap and PEM-or-DER choice as ParseCert, for revocation lists.
CRLPtr ParseCRL(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 1 << 24) return nullptr;
  if (IsPem(bytes)) {
    BioPtr bio = MemBio(bytes);
    return CRLPtr(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return CRLPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
}

// i2d_X509 allocates the encoding, which is copied and freed; an encoding failure gives an empty
// string.
std::string CertDer(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

std::string NameDer(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t n = 0;
  // X509_NAME_get0_der points into the name's own cached encoding, so the bytes are copied out.
  if (!X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &n)) return {};
  return std::string(reinterpret_cast<const char*>(der), n);
}

std::string NameLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // One-line form without ESC_MSB, so UTF-8 bytes with the high bit set print as is instead of as
  // escapes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  return BioText(bio.get());
}

// Returns the first entry with this OID as UTF-8. found stays false when the OID text does not
// parse, the entry is absent or the conversion fails.
std::string NameEntry(const X509_NAME* name, const char* oid, bool& found) {
  found = false;
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  if (!obj) return {};
  const int index = X509_NAME_get_index_by_OBJ(name, obj, -1);
  ASN1_OBJECT_free(obj);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (n < 0) return {};
  std::string value(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  found = true;
  return value;
}

// Uppercase hex of the integer's content bytes, two digits each: bytes 01 AB give "01AB", and
// empty content gives "".
std::string SerialText(const ASN1_INTEGER* serial) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  const unsigned char* data = ASN1_STRING_get0_data(serial);
  for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// Day, month and year are dot-separated, then the time of day, all zero-padded. tm_mon counts from
// 0 and tm_year from 1900, hence the +1 and +1900.
std::string DateText(const ASN1_TIME* time) {
  struct tm t = {};
  if (!ASN1_TIME_to_tm(time, &t)) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string KeyAlgorithmName(X509_PUBKEY* key) {
  ASN1_OBJECT* algorithm = nullptr;
  // OBJ_obj2txt with no_name set always yields dotted numbers, which the table matches. Anything
  // unlisted falls back to OpenSSL's short name, or to the dotted text when OpenSSL has no name
  // for it.
  if (!X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) || !algorithm) return {};
  char oid[128];
  OBJ_obj2txt(oid, sizeof oid, algorithm, 1);
  static const std::pair<const char*, const char*> kNames[] = {{"1.3.6.1.4.1.5849.1.1.5", "R3410"},
                                                               {"1.2.643.2.2.20", "R3410-CP"},
                                                               {"1.3.6.1.4.1.5849.1.6.2", "ECR3410"},
                                                               {"1.2.643.2.2.19", "ECR3410-CP"}};
  for (const auto& [known, name] : kNames) {
    if (std::strcmp(oid, known) == 0) return name;
  }
  const int nid = OBJ_obj2nid(algorithm);
  return nid != NID_undef ? OBJ_nid2sn(nid) : oid;
}

// The algorithm line is followed by OpenSSL's own public-key dump indented by 8; when the key
// cannot be decoded, only the algorithm line is returned.
std::string PublicKeyText(X509_PUBKEY* key) {
  std::string text = "Public Key Algorithm: " + KeyAlgorithmName(key) + "\n";
  EVP_PKEY* pkey = X509_PUBKEY_get0(key);
  if (pkey) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    EVP_PKEY_print_public(bio.get(), pkey, 8, nullptr);
    text += BioText(bio.get());
  }
  return text;
}

// Uses the digest from the shared settings, or SHA-256 when none is set.
const EVP_MD* Digest() {
  const EVP_MD* md = Global().settings.digest;
  return md ? md : EVP_sha256();
}

// Uses the cipher from the shared settings, or AES-256-CBC when none is set.
const EVP_CIPHER* Cipher() {
  const EVP_CIPHER* cipher = Global().settings.cipher;
  return cipher ? cipher : EVP_aes_256_cbc();
}

// The extension value is either a string or a SEQUENCE whose first item is used. Only UTF8,
// Printable and IA5 strings give text; any other form returns false with text empty.
bool SignToolText(const X509_EXTENSION* ext, std::string& text) {
  text.clear();
  if (!ext) return false;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
  const unsigned char* p = ASN1_STRING_get0_data(value);
  ASN1_TYPE* type = d2i_ASN1_TYPE(nullptr, &p, ASN1_STRING_length(value));
  if (!type) return false;
  if (type->type == V_ASN1_SEQUENCE) {
    const unsigned char* q = type->value.sequence->data;
    ASN1_SEQUENCE_ANY* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &q, type->value.sequence->length);
    ASN1_TYPE_free(type);
    type = nullptr;
    if (items && sk_ASN1_TYPE_num(items) > 0)
      type = sk_ASN1_TYPE_value(items, 0), sk_ASN1_TYPE_delete(items, 0);
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    if (!type) return false;
  }
  bool ok = false;
  if (type->type == V_ASN1_UTF8STRING || type->type == V_ASN1_PRINTABLESTRING ||
      type->type == V_ASN1_IA5STRING) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, type->value.asn1_string);
    if (n >= 0) {
      text.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
      OPENSSL_free(utf8);
      ok = true;
    }
  }
  ASN1_TYPE_free(type);
  return ok;
}

// Under the state lock, returns a new reference to the first loaded key that matches the
// certificate. Mismatches leave errors on the OpenSSL queue, so the queue is cleared.
KeyPtr FindKeyFor(X509* cert) {
  State& state = Global();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const KeyPtr& key : state.keys) {
    if (X509_check_private_key(cert, key.get()) == 1) return ShareKey(key.get());
  }
  ERR_clear_error();
  return nullptr;
}

// A path on a token maps its kind text to a PasswordKind, with any other kind counting as PKCS11.
// Other paths are a new or an existing disk key.
PasswordKind KindOf(const std::string& path, bool newKey) {
  TokenPath token;
  if (FindTokenFor(path, token)) {
    if (token.kind == "ETOKEN") return PasswordKind::EToken;
    if (token.kind == "RUTOKEN") return PasswordKind::RuToken;
    if (token.kind == "IKEY") return PasswordKind::IKey;
    return PasswordKind::PKCS11;
  }
  return newKey ? PasswordKind::NewKey : PasswordKind::Key;
}

// A separator is added only when the folder does not already end in one. So "A:" with "k" gives
// "A:k", "C:\pse" with "k" gives "C:\pse\k", and an empty folder gives just "k".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' || last == ':' ? folder + name : folder + "\\" + name;
}

namespace {

// Asks a token's PIN (through the callback of the path's kind) until it is right, up to three tries.
int32_t LoginToken(const std::string& path) {
  TokenPath token;
  // Nothing to ask when TokenPinPending reports no PIN pending for this path.
  if (!TokenPinPending(path, token)) return 0;
  std::string expected;
  const bool hasPin = ReadLine(token.folder + u"pin", expected);
  for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
    std::string pin;
    if (!AskPassword(KindOf(path, false), path.c_str(), path, pin)) return kErrInterrupted;
    // Without a pin file on the token, any PIN the callback returns is accepted. A cancelled ask
    // ends at once with kErrInterrupted.
    const bool right = !hasPin || pin == expected;
    Wipe(pin);
    if (right) {
      MarkTokenLoggedIn(token.folder);
      Wipe(expected);
      return 0;
    }
    // Each wrong PIN is reported; after the third, kErrTokenAccess is returned.
    ReportKeyError(kErrTokenAccess, path);
  }
  Wipe(expected);
  return kErrTokenAccess;
}

}  // namespace

// key is reset first, so on any failure it is null. A key on a token needs its PIN before the file
// is read, and a login failure code is returned as is.
int32_t LoadPrivateKey(const std::string& keyFile, KeyPtr& key) {
  key.reset();
  TokenPath token;
  const bool onToken = FindTokenFor(keyFile, token);
  if (onToken) {
    if (const int32_t code = LoginToken(keyFile)) return code;
  }
  std::string pem;
  // Read failures give token or disk error codes depending on where the path points.
  if (!ReadWholeFile(ResolvePath(keyFile), pem)) return onToken ? kErrTokenKeyRead : kErrKeyFileRead;
  BioPtr bio = MemBio(pem);
  // Without the ENCRYPTED marker the key is read once, with no password, and the PEM text is
  // wiped.
  if (pem.find("ENCRYPTED PRIVATE KEY") == std::string::npos) {
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Wipe(pem);
    return key ? 0 : (onToken ? kErrTokenKeyRead : kErrKeyFileRead);
  }
  // Disk keys ask with no key name; the library's key file name is what GetKeyFileNameForPassword gives.
  int32_t code = kErrKeyFileRead;
  // Up to three password asks, stopping as soon as a key loads. A cancel breaks out with
  // kErrInterrupted.
  for (int attempt = 0; attempt < kPasswordTries && !key; ++attempt) {
    std::string password;
    if (!AskPassword(KindOf(keyFile, false), onToken ? keyFile.c_str() : nullptr, keyFile, password)) {
      code = kErrInterrupted;
      break;
    }
    // A new BIO each try, because a failed read has already consumed the previous one.
    BioPtr again = MemBio(pem);
    key.reset(PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, password.data()));
    Wipe(password);
    ERR_clear_error();
    if (!key) ReportKeyError(kErrKeyFileRead, keyFile);
  }
  Wipe(pem);
  return key ? 0 : code;
}

std::vector<KeyFileEntry> ListKeyFiles(const std::string& pseDir) {
  std::vector<KeyFileEntry> found;
  // Lists the folder of pseDir; a folder that cannot be listed gives an empty result.
  const std::u16string folder = plat::IncludeTrailingDelimiter(ResolvePath(pseDir));
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(folder, entries)) return found;
  for (const plat::DirEntry& entry : entries) {
    const std::string name = plat::Utf16ToAnsi(entry.name);
    // Only files whose names end in ".key.pub", compared case-insensitively and longer than that
    // suffix, are considered.
    if (entry.isDirectory || name.size() <= 8 ||
        plat::CompareAnsiText(name.substr(name.size() - 8), ".key.pub", true) != 0)
      continue;
    // A public key counts only beside its private key.
    const std::u16string keyFile = folder + entry.name.substr(0, entry.name.size() - 4);
    std::string pem;
    if (!plat::FileExists(keyFile) || !ReadWholeFile(folder + entry.name, pem)) continue;
    BioPtr bio = MemBio(pem);
    KeyPtr publicKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!publicKey) continue;
    // The entry's path keeps pseDir as given, joined with the private key's name, plus the parsed
    // public key.
    found.push_back({JoinPath(pseDir, name.substr(0, name.size() - 4)), std::move(publicKey)});
  }
  ERR_clear_error();
  return found;
}

namespace {
// Holds the caller's flags for VerifyCallback, which receives no context of its own; it is set
// just before X509_verify_cert on the same thread.
thread_local uint32_t tVerifyFlags = 0;

// Overrides only failures: date errors pass when the matching flag is set, missing CRLs always
// pass, and every other error stays a failure.
int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return (tVerifyFlags & mpro::kVerifyNoCertValidity) ? 1 : 0;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return (tVerifyFlags & mpro::kVerifyNoCRLValidity) ? 1 : 0;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      return 1;  // an issuer without a loaded CRL is not checked for revocation
    default:
      return 0;
  }
}
}  // namespace

// Builds a fresh store from a snapshot of the loaded CAs and CRLs, taken under the lock, and
// verifies cert with untrusted as extra chain candidates. It returns 0 on success, and
// kErrInternal when the store or context cannot be set up.
int32_t CheckChain(X509* cert, STACK_OF(X509) * untrusted, uint32_t verifyFlags) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  int32_t result = kErrInternal;
  if (store && ctx) {
    bool anyCRL = false;
    {
      State& state = Global();
      std::lock_guard<std::mutex> hold(state.lock);
      for (const CertPtr& ca : state.cas) X509_STORE_add_cert(store, ca.get());
      for (const CRLPtr& crl : state.crls) X509_STORE_add_crl(store, crl.get());
      anyCRL = !state.crls.empty();
    }
    // Revocation is checked only when at least one CRL is loaded and the caller did not opt out.
    if (anyCRL && !(verifyFlags & mpro::kVerifyNoRevocation))
      X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    X509_STORE_set_verify_cb(store, VerifyCallback);
    if (X509_STORE_CTX_init(ctx, store, cert, untrusted)) {
      tVerifyFlags = verifyFlags;
      if (X509_verify_cert(ctx) == 1) {
        result = 0;
      } else {
        // Library error codes 2 to 23 are passed through; any other code becomes
        // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE.
        const int error = X509_STORE_CTX_get_error(ctx);
        // The checks beyond the library's own numbers count as an unverifiable first certificate.
        result = error >= 2 && error <= 23 ? error : X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
      }
    }
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  ERR_clear_error();
  return result;
}

// With *out null, a new buffer is allocated for the bytes. Otherwise the caller's buffer is used,
// and a 100-byte result into one where *outLen is 64 sets *outLen to 100 and returns
// kErrBufferTooSmall. memmove allows bytes to overlap *out.
int32_t PutOutput(std::string_view bytes, void** out, int32_t* outLen) {
  if (!out || !outLen) return kErrNullPointer;
  if (bytes.size() > INT32_MAX) return kErrNoMemory;
  const auto size = static_cast<int32_t>(bytes.size());
  if (!*out) {
    *out = NewBuffer(bytes);
    *outLen = size;
    return 0;
  }
  if (*outLen < size) {
    *outLen = size;
    return kErrBufferTooSmall;
  }
  std::memmove(*out, bytes.data(), bytes.size());
  *outLen = size;
  return 0;
}

}  // namespace mps
