// Key generation: RSA keys with public exponent 65537 from the prepared generator, their requests (signed
// with MD5, which the bank's side expects) and their key files.
#include "ossl_keygen.h"

#include <charconv>
#include <climits>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "cert_codec.h"
#include "openssl_dll.h"
#include "opentls_codes.h"
#include "osslsign.h"
#include "platform.h"
#include "random_sources.h"

namespace opentls {

namespace {

constexpr int kNidCommonName = 13;
constexpr int kNidCountry = 14;
constexpr int kNidLocality = 15;
constexpr int kNidState = 16;
constexpr int kNidOrganization = 17;
constexpr int kNidUnit = 18;
constexpr int kNidEmail = 48;
constexpr int kBmpString = 30;
constexpr int kPrintableString = 19;
constexpr int kIa5String = 22;
constexpr std::size_t kMaxNameCharacters = 2048;
constexpr int32_t kErrRequestSign = -5;

// A new RSA key of the length, held by a key object.
int32_t NewKey(const TOpenSSLFunctions& f, int32_t bits, TEvpPkeyPtr& key) {
  // The random source is prepared before key generation; its failure code is returned as it
  // stands.
  if (int32_t rc = PrepareRandom()) return rc;
  TRsaPtr rsa = OwnRsa(f, f.FRSA_generate_key(bits, TOpenSSL_DLL::kRsaPublicExponent, nullptr, nullptr));
  if (!rsa) return LibraryFailure(f, kErrKeyGeneration);
  key = OwnPkey(f, f.FEVP_PKEY_new());
  if (!key) return LibraryFailure(f, kErrMemory);
  // On success the key object takes over the RSA key, so the handle is released next; on failure
  // the handle still owns it and frees it on return.
  if (f.FEVP_PKEY_assign(key.get(), ossl::kEvpPkeyRsa, rsa.get()) != 1) return LibraryFailure(f, kErrMemory);
  rsa.release();  // the key object owns it now
  return 0;
}

// The key file text: Base64 lines of the private key's DER.
int32_t PrivateKeyText(const TOpenSSLFunctions& f, ossl::EVP_PKEY* key, std::string& text) {
  // The usual two-call encoding: a null output pointer gives the length, then the second call
  // writes the DER and must report the same length.
  const int length = f.Fi2d_PrivateKey(key, nullptr);
  if (length <= 0) return LibraryFailure(f, kErrKeyFormat);
  TWipedBuffer der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (f.Fi2d_PrivateKey(key, &p) != length) return LibraryFailure(f, kErrKeyFormat);
  text = EncodeBase64Lines(der.data(), der.size());
  return 0;
}

// The writes go through a volatile pointer so they are not dropped as dead stores; clear alone
// would leave the key text in the string's storage.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

int32_t ReadKeyLength(std::u16string_view text, int32_t& bits) {
  // The default is set first, so empty text yields 1024 and 0, and after a non-digit bits still
  // holds 1024.
  bits = 1024;
  if (text.empty()) return 0;
  std::string ascii;
  // Only ASCII digits pass, so a sign or space is a number error; a value too large for int32_t
  // fails in from_chars with the same error.
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return kErrBadNumber;
    ascii.push_back(static_cast<char>(c));
  }
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), bits);
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return kErrBadNumber;
  // For example 1000 passes, while 1001 and 4096 give the range error; bits keeps the parsed value
  // either way.
  return bits % 8 != 0 || bits < 512 || bits > 2048 ? kErrKeyLengthRange : 0;
}

int32_t BuildSubject(const TOpenSSLFunctions& f, const TKeyGenSubject& subject, TX509NamePtr& name) {
  struct TEntry {
    int Nid;
    int Type;
    const std::u16string* Value;
  };
  const TEntry entries[] = {
      {kNidCommonName, kBmpString, &subject.CommonName}, {kNidCountry, kPrintableString, &subject.Country},
      {kNidState, kBmpString, &subject.State},           {kNidLocality, kBmpString, &subject.City},
      {kNidOrganization, kBmpString, &subject.Company},  {kNidUnit, kBmpString, &subject.Department},
      {kNidEmail, kIa5String, &subject.EMail},
  };
  name = OwnName(f, f.FX509_NAME_new());
  if (!name) return LibraryFailure(f, kErrMemory);
  // Entries are appended in the table's order and empty values are skipped; when every value is
  // empty the name has no entries and 0 is returned.
  for (const TEntry& e : entries) {
    if (e.Value->empty()) continue;
    std::string bytes;
    // BMP values take two bytes per UTF-16 unit, at most 4096 bytes after the length cap; the
    // other types take the ANSI conversion.
    if (e.Type == kBmpString) {
      if (e.Value->size() > kMaxNameCharacters) return kErrNameText;
      bytes.resize(e.Value->size() * 2);
      int32_t count = 0;
      if (!fnd::GetInverseUnicodeFromString(*e.Value, bytes.data(), bytes.size(), count)) return kErrNameText;
    } else {
      bytes = plat::Utf16ToAnsi(*e.Value);
    }
    // The library takes the length as int, so a longer value is refused rather than truncated.
    if (bytes.size() > INT_MAX) return kErrNameText;
    ossl::X509_NAME_ENTRY* entry = f.FX509_NAME_ENTRY_create_by_NID(
        nullptr, e.Nid, e.Type, reinterpret_cast<const unsigned char*>(bytes.data()),
        static_cast<int>(bytes.size()));
    if (!entry) {
      TakeLibraryError(f);
      return kErrNameEntry;
    }
    // Location -1 appends the entry; on failure the partly built name stays in name for the
    // caller's handle to free.
    const int added = f.FX509_NAME_add_entry(name.get(), entry, -1, 0);
    f.FX509_NAME_ENTRY_free(entry);  // the name holds its own copy
    if (added != 1) return LibraryFailure(f, kErrNameEntry);
  }
  return 0;
}

int32_t CreateRequestAndKey(const TOpenSSLFunctions& f, ossl::X509_NAME* subject, int32_t bits,
                            std::u16string_view keyFolder, std::u16string_view keyFileName,
                            std::string& request) {
  // Cleared first, so every error return leaves the request empty.
  request.clear();
  TEvpPkeyPtr key;
  if (int32_t rc = NewKey(f, bits, key)) return rc;
  TOsslPtr<ossl::X509_REQ> req(f.FX509_REQ_new(), {f.FX509_REQ_free});
  if (!req) return LibraryFailure(f, kErrMemory);
  if (f.FX509_REQ_set_version(req.get(), 0) != 1 || f.FX509_REQ_set_subject_name(req.get(), subject) != 1 ||
      f.FX509_REQ_set_pubkey(req.get(), key.get()) != 1)
    return LibraryFailure(f, kErrMemory);
  // The digest is looked up through the short name of the MD5-with-RSA identifier; a missing or
  // empty name is refused without reading the library's error queue.
  const char* digestName = f.FOBJ_nid2sn(ossl::kNidMd5WithRsa);
  if (!digestName || !*digestName) return kErrNoRequestDigest;
  const ossl::EVP_MD* digest = f.FEVP_get_digestbyname(digestName);
  if (!digest) return LibraryFailure(f, kErrNoRequestDigest);
  // Verifying with the same key right after signing catches a bad signature here.
  if (f.FX509_REQ_sign(req.get(), key.get(), digest) <= 0 || f.FX509_REQ_verify(req.get(), key.get()) <= 0)
    return LibraryFailure(f, kErrRequestSign);

  // The DER is encoded before the key file is written, so an encoding failure leaves no key file
  // behind.
  const int length = f.Fi2d_X509_REQ(req.get(), nullptr);
  if (length <= 0) return LibraryFailure(f, kErrCertFormat);
  std::vector<uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (f.Fi2d_X509_REQ(req.get(), &p) != length) return LibraryFailure(f, kErrCertFormat);

  std::string keyText;
  if (int32_t rc = PrivateKeyText(f, key.get(), keyText)) return rc;
  // ForceFolder must succeed before the key file is written under the given name; an existing file
  // of that name is moved aside first.
  const std::u16string folder = fnd::AddTrailingBackslash(keyFolder);
  const int32_t rc = fnd::ForceFolder(folder) ? WriteNewKeyFile(folder + std::u16string(keyFileName), keyText)
                                              : kErrWriteFailed;
  // The key text is wiped whether or not the write succeeded, and the request is returned only
  // once its key file exists.
  Wipe(keyText);
  if (rc) return rc;
  request = EncodeBase64Lines(der.data(), der.size());
  return 0;
}

int32_t CreateKeyPair(const TOpenSSLFunctions& f, int32_t bits, std::string& privateText,
                      std::string& publicText) {
  privateText.clear();
  publicText.clear();
  TEvpPkeyPtr key;
  if (int32_t rc = NewKey(f, bits, key)) return rc;
  // get1 returns a new reference, freed by this handle; the key object keeps its own.
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  if (!rsa) return LibraryFailure(f, kErrNotRsaKey);
  const int length = f.Fi2d_RSA_PUBKEY(rsa.get(), nullptr);
  if (length <= 0) return LibraryFailure(f, kErrKeyFormat);
  std::vector<uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (f.Fi2d_RSA_PUBKEY(rsa.get(), &p) != length) return LibraryFailure(f, kErrKeyFormat);
  if (int32_t rc = PrivateKeyText(f, key.get(), privateText)) return rc;
  // Nothing is written to disk here, unlike CreateRequestAndKey.
  publicText = "-----BEGIN PUBLIC KEY-----\r\n" + EncodeBase64Lines(der.data(), der.size()) +
               "\r\n-----END PUBLIC KEY-----\r\n";
  return 0;
}

int32_t MoveAsideExistingFile(std::u16string_view fileName, std::u16string* backupName) {
  if (backupName) backupName->clear();
  if (!plat::FileExists(fileName)) return 0;
  // The extension starts at the last dot unless that dot lies before the last separator:
  // C:\keys\a.key gives backups C:\keys\a0.key, a1.key and so on, while C:\my.dir\key gives
  // C:\my.dir\key0.
  const std::size_t name = fileName.find_last_of(u"\\/");
  std::size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string_view::npos || (name != std::u16string_view::npos && dot < name))
    dot = fileName.size();
  const std::u16string_view stem = fileName.substr(0, dot), extension = fileName.substr(dot);
  // Indexes 0 through 1000 are tried; when every name exists, the file stays put and the write
  // error is returned.
  for (int i = 0; i <= 1000; ++i) {
    const std::u16string backup =
        std::u16string(stem) + plat::Utf8ToUtf16(std::to_string(i)) + std::u16string(extension);
    if (plat::FileExists(backup)) continue;
    if (!plat::RenameFile(fileName, backup)) return kErrWriteFailed;
    if (backupName) *backupName = backup;
    return 0;
  }
  return kErrWriteFailed;
}

int32_t WriteNewKeyFile(std::u16string_view fileName, std::string_view text) {
  // A failed move stops the write, so the old key stays as it was.
  if (int32_t rc = MoveAsideExistingFile(fileName)) return rc;
  return WriteOwnerOnlyFile(fileName, text.data(), text.size()) ? 0 : kErrWriteFailed;
}

}  // namespace opentls
