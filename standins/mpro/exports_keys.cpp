// Stand-in entry points: key containers, key generation, certificate requests, private keys loaded into
// the context, password callbacks and files.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "crypto_state.h"
#include "exports_common.h"
#include "platform.h"

using namespace mps;

namespace {

// The key size passed to EVP_RSA_gen for every new key.
constexpr int kKeyBits = 2048;

// Parameter-set names the library accepts; every one gives an RSA-2048 key here.
constexpr const char* kKeyAlgorithms[] = {"ECR3410",
                                          "ECR3410-CP",
                                          "CryptoPro-GostR3410-2001-B-ParamSet",
                                          "CryptoPro-GostR3410-2001-C-ParamSet",
                                          "CryptoPro-GostR3410-2001-XchA-ParamSet",
                                          "CryptoPro-GostR3410-2001-XchB-ParamSet",
                                          "GOST3410-2012-256-A-ParamSet",
                                          "GOST3410-2012-256-B-ParamSet",
                                          "GOST3410-2012-256-C-ParamSet",
                                          "GOST3410-2012-256-XchA-ParamSet",
                                          "GOST3410-2012-256-XchB-ParamSet",
                                          "GOST3410-2012-512-A-ParamSet",
                                          "GOST3410-2012-512-B-ParamSet"};

// The OID is only checked to be numeric, then appended. Calls add entries in call order, so
// setting the same attribute twice gives two entries, and only ResetDistinguishedName removes
// them.
int32_t SetNamePart(const char* call, const char* oid, const char* value) {
  return RunCode(call, Str(oid) + " " + Str(value), [&]() -> int32_t {
    if (!oid || !value) return kErrNullPointer;
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    if (!obj) return kErrNameFormat;
    ASN1_OBJECT_free(obj);
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.name.emplace_back(oid, value);
    return 0;
  });
}

// True as soon as any non-directory entry is found; a folder that cannot be listed counts as
// empty.
bool HasObjects(const std::u16string& folder) {
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(folder, entries)) return false;
  for (const plat::DirEntry& entry : entries) {
    if (!entry.isDirectory) return true;
  }
  return false;
}

// Names a key by the SHA-256 of its DER public key: 'k' followed by the first four bytes in hex.
// For example, a hash starting 0a 1b 2c 3d gives "k0a1b2c3d", 9 characters, which fit the 16-byte
// buffer.
std::string KeyId(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<std::size_t>(n > 0 ? n : 0), hash, &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  char id[16];
  std::snprintf(id, sizeof id, "k%02x%02x%02x%02x", hash[0], hash[1], hash[2], hash[3]);
  return id;
}

// Returns an empty string when the BIO cannot be made or the writer fails; callers treat empty as
// failure.
std::string PemOf(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio && write(bio, object)) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) text.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return text;
}

// Adapters that give the typed PEM writers the void* signature that PemOf takes.
int WritePublicKey(BIO* bio, void* key) { return PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key)); }
int WriteRequest(BIO* bio, void* req) { return PEM_write_bio_X509_REQ(bio, static_cast<X509_REQ*>(req)); }

// The PKCS#8 PEM of a private key, encrypted with AES-256-CBC when a password is given.
std::string PrivateKeyPem(EVP_PKEY* key, const std::string* password) {
  // The password's length is passed explicitly, so its bytes are used exactly as stored; with no
  // password the PKCS#8 key is written in clear.
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  const int ok = password
                     ? PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password->data(),
                                                     static_cast<int>(password->size()), nullptr, nullptr)
                     : PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<std::size_t>(n > 0 ? n : 0));
  }
  BIO_free_all(bio);  // a memory BIO clears its buffer on free
  return text;
}

// Builds the extension from configuration text, prefixed with "critical," when needed. The context
// has no config database, so the value cannot refer to config sections. X509v3_add_ext stores a
// copy, which is why the local extension is freed.
bool AddExtension(STACK_OF(X509_EXTENSION) * *exts, int nid, bool critical, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  const std::string text = (critical ? "critical," : "") + value;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, text.c_str());
  if (!ext) return false;
  X509v3_add_ext(exts, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

// The request's extensions from the settings.
int32_t RequestExtensions(const Settings& settings, X509_REQ* request) {
  // ok tracks every step; once it is false, all later extensions are skipped and kErrRequestCreate
  // is returned.
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  bool ok = exts != nullptr;
  // Bit n of keyUsage selects kBits[n]. For example, 0x5 (bits 0 and 2) gives
  // "digitalSignature,keyEncipherment". Bits above 8 are ignored.
  if (ok && settings.keyUsage) {
    static const char* const kBits[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                        "dataEncipherment", "keyAgreement",   "keyCertSign",
                                        "cRLSign",          "encipherOnly",   "decipherOnly"};
    std::string list;
    for (int bit = 0; bit < 9; ++bit) {
      if (settings.keyUsage & (1u << bit)) list += (list.empty() ? "" : ",") + std::string(kBits[bit]);
    }
    ok = AddExtension(&exts, NID_key_usage, settings.keyUsageCritical, list);
  }
  // Joins the OIDs with commas, and sets critical when any single item is marked critical.
  auto joined = [](const std::vector<std::pair<std::string, bool>>& items, bool& critical) {
    std::string list;
    critical = false;
    for (const auto& [oid, crit] : items) {
      list += (list.empty() ? "" : ",") + oid;
      critical = critical || crit;
    }
    return list;
  };
  bool critical = false;
  if (ok && !settings.extendedKeyUsages.empty())
    ok = AddExtension(&exts, NID_ext_key_usage, false, joined(settings.extendedKeyUsages, critical));
  if (ok && !settings.policies.empty()) {
    // Called only for the critical flag; the policy OIDs themselves are built one by one below.
    joined(settings.policies, critical);
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    for (const auto& item : settings.policies) {
      POLICYINFO* info = POLICYINFO_new();
      // POLICYINFO_new creates its own policyid, which is freed before it is replaced so that it
      // does not leak.
      ASN1_OBJECT_free(info->policyid);
      info->policyid = OBJ_txt2obj(item.first.c_str(), 1);
      sk_POLICYINFO_push(policies, info);
    }
    // The policies are encoded into the extension, so the stack is freed right after, whether or
    // not the add succeeded.
    X509_EXTENSION* ext = X509V3_EXT_i2d(NID_certificate_policies, critical ? 1 : 0, policies);
    ok = ext && X509v3_add_ext(&exts, ext, -1);
    X509_EXTENSION_free(ext);
    CERTIFICATEPOLICIES_free(policies);
  }
  // The text is DER-encoded as a UTF8String and wrapped in an octet string;
  // X509_EXTENSION_create_by_OBJ keeps its own copy, so every temporary is freed here.
  if (ok && settings.subjectSignTool) {
    // The subject's signing tool: a UTF8String naming this library.
    ASN1_OBJECT* obj = OBJ_txt2obj(kSubjectSignToolOid, 1);
    ASN1_UTF8STRING* tool = ASN1_UTF8STRING_new();
    ASN1_STRING_set(tool, "mespro3 stand-in", -1);
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_UTF8STRING(tool, &der);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, der, n);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
    ok = ext && X509v3_add_ext(&exts, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    OPENSSL_free(der);
    ASN1_UTF8STRING_free(tool);
    ASN1_OBJECT_free(obj);
  }
  // Extensions are attached only when at least one exists, so a request made with default settings
  // carries no extension attribute.
  if (ok && sk_X509_EXTENSION_num(exts) > 0) ok = X509_REQ_add_extensions(request, exts) == 1;
  // The stack and its entries are freed on every path.
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return ok ? 0 : kErrRequestCreate;
}

// The key of a new request: the one generated last for the key file or the container, else the only key
// of the container.
int32_t RequestKey(const char* pseDir, const char* keyFile, KeyPtr& key) {
  // A non-empty key file takes precedence over the container.
  const std::string where = keyFile && *keyFile ? keyFile : pseDir ? pseDir : "";
  if (where.empty()) return kErrKeyFileNotSet;
  {
    State& state = Global();
    std::lock_guard<std::mutex> hold(state.lock);
    // Keys are looked up by resolved path. NewKeysGenerationEx stores each new key under both its
    // container and its key file, so either path finds it here, and ShareKey hands back a second
    // reference.
    const auto it = state.generated.find(ResolvePath(where));
    if (it != state.generated.end()) {
      key = ShareKey(it->second.get());
      return 0;
    }
  }
  // Any failure from LoadPrivateKey, including a refused password, is reported as
  // kErrRequestKeyRead.
  if (keyFile && *keyFile) return LoadPrivateKey(keyFile, key) ? kErrRequestKeyRead : 0;
  std::vector<KeyFileEntry> files = ListKeyFiles(pseDir);
  // The container must hold exactly one key file; none, or two or more, both fail.
  if (files.size() != 1) return kErrRequestKeyRead;
  return LoadPrivateKey(files[0].keyFile, key) ? kErrRequestKeyRead : 0;
}

// Writes a request to a file or, for "buffer:\<hex address>", to memory with its description there.
int32_t StoreRequest(const std::string& target, const std::string& pem) {
  // The prefix is matched without regard to case. What follows must be 1 to 16 hex digits, read as
  // the address of the caller's description buffer; for example, "buffer:\1A2B" means address
  // 0x1A2B.
  static const char kBuffer[] = "buffer:\\";
  if (target.size() > sizeof kBuffer - 1 &&
      plat::CompareAnsiText(target.substr(0, sizeof kBuffer - 1), kBuffer, true) == 0) {
    const std::string digits = target.substr(sizeof kBuffer - 1);
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return kErrRequestFileNotSet;
    auto* description = reinterpret_cast<char*>(static_cast<uintptr_t>(std::stoull(digits, nullptr, 16)));
    // An address of zero is refused.
    if (!description) return kErrRequestFileNotSet;
    char* request = NewBuffer(pem);
    // The description holds the request buffer's address and length, e.g. "POINTER=… LENGTH=900",
    // cut to kRequestDescriptionSize. The caller frees that buffer.
    std::snprintf(description, mpro::kRequestDescriptionSize, "POINTER=%llX LENGTH=%zu",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(request)), pem.size());
    return 0;
  }
  // Any other target is a file path.
  return WriteWholeFile(ResolvePath(target), pem, false) ? 0 : kErrRequestWrite;
}

// Returns 1 for the first key file whose public key equals the certificate's, and copies its path,
// cut to kKeyPathSize - 1 bytes. keyPath is cleared first, so a miss leaves it empty.
int32_t KeysMatch(X509* cert, const char* pseDir, char* keyPath) {
  if (keyPath) keyPath[0] = '\0';
  for (const KeyFileEntry& entry : ListKeyFiles(pseDir)) {
    if (EVP_PKEY_eq(X509_get0_pubkey(cert), entry.publicKey.get()) != 1) continue;
    if (keyPath) {
      const std::size_t n = std::min(entry.keyFile.size(), mpro::kKeyPathSize - 1);
      std::memcpy(keyPath, entry.keyFile.data(), n);
      keyPath[n] = '\0';
    }
    return 1;
  }
  return 0;
}

// Keys equal under EVP_PKEY_eq are stored only once; the call always returns 0.
int32_t AddKey(KeyPtr key) {
  State& state = Global();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const KeyPtr& known : state.keys) {
    if (EVP_PKEY_eq(known.get(), key.get()) == 1) return 0;
  }
  state.keys.push_back(std::move(key));
  return 0;
}

}  // namespace

// ---- files ------------------------------------------------------------------------------------------------

MPRO_EXPORT(int32_t, FileExists, (const char* Path)) {
  // A directory also counts as existing.
  return RunBool("FileExists", Str(Path), [&](bool& yes) -> int32_t {
    if (!Path) return kErrNullPointer;
    const std::u16string path = ResolvePath(Path);
    yes = plat::FileExists(path) || plat::DirectoryExists(path);
    return 0;
  });
}

MPRO_EXPORT(int32_t, EraseAndRemoveFile, (const char* Path)) {
  return RunCode("EraseAndRemoveFile", Str(Path), [&]() -> int32_t {
    if (!Path) return kErrNullPointer;
    const std::u16string path = ResolvePath(Path);
    // A negative size means the file cannot be found, which gives kErrFileErase.
    const int64_t size = plat::FileSize(path);
    if (size < 0) return kErrFileErase;
    // Overwritten before removal: the file may hold a key.
    if (std::FILE* f = plat::OpenFile(path, "r+b")) {
      const std::string zeros(4096, '\0');
      // Zeros are written in 4096-byte blocks; a 10000-byte file gets 4096, 4096 and 1808. If the
      // file cannot be opened, it is removed without being overwritten.
      for (int64_t left = size; left > 0; left -= static_cast<int64_t>(zeros.size()))
        std::fwrite(zeros.data(), 1, static_cast<std::size_t>(std::min<int64_t>(left, 4096)), f);
      std::fclose(f);
    }
    if (!plat::RemoveFile(path)) return kErrFileErase;
    // A key's public half goes with it.
    if (path.size() > 4 && plat::CompareText(path.substr(path.size() - 4), u".key", true) == 0)
      plat::RemoveFile(path + u".pub");
    // The result of removing the ".pub" file does not affect the code returned.
    return 0;
  });
}

#if defined(STANDIN_WITH_OPTIONAL)
// Writes the last error code, then every queued OpenSSL error; the loop empties the queue. A
// failed write returns 114.
MPRO_EXPORT(int32_t, PrintDetailErrors, (const char* Path)) {
  return RunCode("PrintDetailErrors", Str(Path), [&]() -> int32_t {
    if (!Path) return kErrNullPointer;
    std::string text = "last error " + std::to_string(LastError()) + "\n";
    char line[256];
    while (const unsigned long e = ERR_get_error()) {
      ERR_error_string_n(e, line, sizeof line);
      text += line;
      text += '\n';
    }
    return WriteWholeFile(ResolvePath(Path), text, false) ? 0 : 114;
  });
}
#endif

// ---- key containers and generation ----------------------------------------------------------------------

MPRO_EXPORT(int32_t, PSE31_Generation, (const char* Path, int32_t Arg1, int32_t Arg2, int32_t Arg3)) {
  // Logs its arguments and always returns kErrNotSupported.
  return RunCode("PSE31_Generation", Str(Path) + " " + Num(Arg1) + " " + Num(Arg2) + " " + Num(Arg3),
                 [] { return static_cast<int32_t>(kErrNotSupported); });
}

MPRO_EXPORT(int32_t, PSE_Generation, (const char* Path, int32_t Arg1, int32_t Arg2, int32_t Arg3)) {
  return RunCode(
      "PSE_Generation", Str(Path) + " " + Num(Arg1) + " " + Num(Arg2) + " " + Num(Arg3), [&]() -> int32_t {
        // The token prefixes are compared without regard to case, on at most their first 4 to 7
        // characters.
        if (!Path || !*Path) return kErrNullPointer;
        TokenPath token;
        const bool onToken = FindTokenFor(Path, token);
        if (!onToken && (plat::CompareAnsiText(std::string(Path).substr(0, 6), "ETOKEN", true) == 0 ||
                         plat::CompareAnsiText(std::string(Path).substr(0, 6), "PKCS11", true) == 0 ||
                         plat::CompareAnsiText(std::string(Path).substr(0, 7), "RUTOKEN", true) == 0 ||
                         plat::CompareAnsiText(std::string(Path).substr(0, 4), "IKEY", true) == 0))
          return 179;  // a token path of no present token
        const std::u16string folder = ResolvePath(Path);
        // A folder that cannot be created gives the same 179 as a missing token.
        if (!plat::ForceDirectories(folder)) return 179;
        // An existing folder is accepted only if it holds no files; otherwise kErrObjectsExist is
        // returned, though the folder remains.
        return HasObjects(folder) ? static_cast<int32_t>(kErrObjectsExist) : 0;
      });
}

// Only checks the name against kKeyAlgorithms; nothing is stored, since key generation ignores it.
MPRO_EXPORT(int32_t, SetNewKeysAlgorithm, (const char* Name)) {
  return RunCode("SetNewKeysAlgorithm", Str(Name), [&]() -> int32_t {
    if (!Name) return kErrNullPointer;
    for (const char* known : kKeyAlgorithms) {
      if (std::strcmp(known, Name) == 0) return 0;
    }
    return kErrKeyAlgorithm;
  });
}

MPRO_EXPORT(int32_t, NewKeysGenerationEx,
            (const char* PsePath, const char* PsePassword, const char* KeyFile, const char* KeyPassword,
             int32_t Reserved)) {
  return RunCode("NewKeysGenerationEx",
                 Str(PsePath) + " " + Secret(PsePassword) + " " + Str(KeyFile) + " " + Secret(KeyPassword) +
                     " " + Num(Reserved),
                 [&]() -> int32_t {
                   if (!PsePath || !*PsePath) return kErrKeyFileNotSet;
                   // The key is generated before the file name is chosen, because the default name
                   // is derived from the key itself.
                   EVP_PKEY* raw = EVP_RSA_gen(kKeyBits);
                   if (!raw) return kErrKeyGeneration;
                   KeyPtr key(raw);
                   // Without KeyFile, the key goes into the container as "<KeyId>.key".
                   const std::string keyFile =
                       KeyFile && *KeyFile ? KeyFile : JoinPath(PsePath, KeyId(key.get()) + ".key");
                   // The key's password: the one given, or asked through the new-password callback when
                   // it is empty; none (nil) leaves the key unencrypted (a token's PIN guards it there).
                   const char* given = PsePassword ? PsePassword : KeyPassword;
                   // PsePassword wins over KeyPassword when both are given; two nil passwords
                   // leave the key unencrypted, and so does a key on a token.
                   std::string password;
                   bool encrypt = false;
                   TokenPath token;
                   const bool onToken = FindTokenFor(keyFile, token);
                   if (given && !onToken) {
                     encrypt = true;
                     // An empty password is asked for through the new-password callback; a
                     // cancelled prompt or an empty reply gives kErrInterrupted, and nothing is
                     // written.
                     if (*given) {
                       password = given;
                     } else if (!AskPassword(PasswordKind::NewKey, keyFile.c_str(), keyFile, password) ||
                                password.empty()) {
                       return kErrInterrupted;
                     }
                   }
                   std::string pem = PrivateKeyPem(key.get(), encrypt ? &password : nullptr);
                   // The password is wiped as soon as the PEM exists; the PEM is wiped after
                   // writing.
                   Wipe(password);
                   const std::string publicPem = PemOf(WritePublicKey, key.get());
                   if (pem.empty() || publicPem.empty()) return kErrKeyWrite;
                   const std::u16string file = ResolvePath(keyFile);
                   plat::ForceDirectories(plat::ExtractFileDir(file));
                   const bool written =
                       WriteWholeFile(file + u".pub", publicPem, false) && WriteWholeFile(file, pem, true);
                   Wipe(pem);
                   if (!written) return kErrKeyWrite;
                   State& state = Global();
                   std::lock_guard<std::mutex> hold(state.lock);
                   // The key is stored under both paths that RequestKey may be given; a later
                   // generation for the same path replaces the earlier entry.
                   state.generated[ResolvePath(PsePath)] = ShareKey(key.get());
                   state.generated[file] = std::move(key);
                   return 0;
                 });
}

// ---- distinguished name and extensions -------------------------------------------------------------------

MPRO_EXPORT(int32_t, ResetDistinguishedName, ()) {
  // Only the name is cleared; flags and extension settings are kept.
  return RunCode("ResetDistinguishedName", "", []() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.name.clear();
    return 0;
  });
}

MPRO_EXPORT(int32_t, SetCountry, (const char* Value)) { return SetNamePart("SetCountry", "2.5.4.6", Value); }
MPRO_EXPORT(int32_t, SetStateOrProvince, (const char* Value)) {
  return SetNamePart("SetStateOrProvince", "2.5.4.8", Value);
}
MPRO_EXPORT(int32_t, SetLocality, (const char* Value)) {
  return SetNamePart("SetLocality", "2.5.4.7", Value);
}
MPRO_EXPORT(int32_t, SetOrganization, (const char* Value)) {
  return SetNamePart("SetOrganization", "2.5.4.10", Value);
}
MPRO_EXPORT(int32_t, SetOrganizationalUnit, (const char* Value)) {
  return SetNamePart("SetOrganizationalUnit", "2.5.4.11", Value);
}
MPRO_EXPORT(int32_t, SetCommonName, (const char* Value)) {
  return SetNamePart("SetCommonName", "2.5.4.3", Value);
}
MPRO_EXPORT(int32_t, SetEmailAddress, (const char* Value)) {
  return SetNamePart("SetEmailAddress", "1.2.840.113549.1.9.1", Value);
}
MPRO_EXPORT(int32_t, SetTitle, (const char* Value)) { return SetNamePart("SetTitle", "2.5.4.12", Value); }
// Takes any OID in numeric form; a name form such as "CN" fails with kErrNameFormat.
MPRO_EXPORT(int32_t, SetDistinguishedNameAttribute, (const char* Oid, const char* Value)) {
  return SetNamePart("SetDistinguishedNameAttribute", Oid, Value);
}

MPRO_EXPORT(int32_t, SetCertificateRequestFlags, (uint32_t Flags)) {
  return RunCode("SetCertificateRequestFlags", Hex(Flags), [&]() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    // Stored only; requests made in this file do not read it.
    Global().settings.requestFlags = Flags;
    return 0;
  });
}

#if defined(STANDIN_WITH_OPTIONAL)
// Clears every extension setting, leaving the name and flags as they are.
MPRO_EXPORT(int32_t, ResetExtensions, ()) {
  return RunCode("ResetExtensions", "", []() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Settings& s = Global().settings;
    s.keyUsage = 0;
    s.keyUsageCritical = false;
    s.extendedKeyUsages.clear();
    s.policies.clear();
    s.subjectSignTool = false;
    return 0;
  });
}

MPRO_EXPORT(int32_t, SetSubjectSignTool, ()) {
  return RunCode("SetSubjectSignTool", "", []() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.subjectSignTool = true;
    return 0;
  });
}

MPRO_EXPORT(int32_t, SetKeyUsage, (uint32_t Flags, uint32_t Critical)) {
  return RunCode("SetKeyUsage", Hex(Flags) + " " + Num(Critical), [&]() -> int32_t {
    // Flags must be nonzero and fit in the nine key-usage bits (at most 0x1FF); otherwise 203 is
    // returned.
    if (Flags == 0 || Flags > 0x1FF) return 203;
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.keyUsage = Flags;
    Global().settings.keyUsageCritical = Critical != 0;
    return 0;
  });
}

namespace {
// Shared by AddExtendedKeyUsage and AddCertificatePolicy. It appends an OID with its critical mark
// to the list picked by the member pointer, so each call adds one more item.
int32_t AddOidItem(const char* call, std::vector<std::pair<std::string, bool>> Settings::*list,
                   const char* oid, int32_t critical) {
  return RunCode(call, Str(oid) + " " + Num(critical), [&]() -> int32_t {
    if (!oid) return kErrNullPointer;
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);  // numeric form only: names are the caller's business
    if (!obj) return 203;
    ASN1_OBJECT_free(obj);
    std::lock_guard<std::mutex> hold(Global().lock);
    (Global().settings.*list).emplace_back(oid, critical != 0);
    return 0;
  });
}
}  // namespace

MPRO_EXPORT(int32_t, AddExtendedKeyUsage, (const char* Oid, int32_t Critical)) {
  return AddOidItem("AddExtendedKeyUsage", &Settings::extendedKeyUsages, Oid, Critical);
}

MPRO_EXPORT(int32_t, AddCertificatePolicy, (const char* Oid, int32_t Critical)) {
  return AddOidItem("AddCertificatePolicy", &Settings::policies, Oid, Critical);
}
#endif

// ---- requests ---------------------------------------------------------------------------------------------

MPRO_EXPORT(int32_t, MakePSECertificateRequestEx,
            (const char* ReqFile, const char* ReqKeyPSEDir, const char* ReqKeyFile, const char* SgnKeyPSEDir,
             const char* SgnKeyFile, int32_t CertParamType, const void* CertParam1, const void* CertParam2)) {
  return RunCode(
      "MakePSECertificateRequestEx",
      Str(ReqFile) + " " + Str(ReqKeyPSEDir) + " " + Str(ReqKeyFile) + " " + Str(SgnKeyPSEDir) + " " +
          Str(SgnKeyFile) + " " + Num(CertParamType) + (CertParam1 ? " cert" : " nil"),
      [&]() -> int32_t {
        // The target is checked before any key is loaded.
        if (!ReqFile || !*ReqFile) return kErrRequestFileNotSet;
        KeyPtr key;
        if (const int32_t code = RequestKey(ReqKeyPSEDir, ReqKeyFile, key)) return code;
        // The settings are copied under the lock, so the request is built from one consistent
        // snapshot without holding the lock.
        Settings settings;
        {
          std::lock_guard<std::mutex> hold(Global().lock);
          settings = Global().settings;
        }
        // A request needs at least one name attribute.
        if (settings.name.empty()) return kErrNameFormat;
        ReqPtr request(X509_REQ_new());
        X509_NAME* name = X509_REQ_get_subject_name(request.get());
        for (const auto& [oid, value] : settings.name) {
          ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
          // Entries are appended in the order they were set, with values taken as UTF-8.
          const int ok =
              obj && X509_NAME_add_entry_by_OBJ(name, obj, MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>(value.data()),
                                                static_cast<int>(value.size()), -1, 0);
          ASN1_OBJECT_free(obj);
          if (!ok) return kErrNameFormat;
        }
        // Version 0 is the only request version, shown as "1".
        if (!X509_REQ_set_version(request.get(), 0) || !X509_REQ_set_pubkey(request.get(), key.get()))
          return kErrRequestCreate;
        if (const int32_t code = RequestExtensions(settings, request.get())) return code;
        // The request is signed with its own key, using Digest() (SHA-256 unless set otherwise).
        if (!X509_REQ_sign(request.get(), key.get(), Digest())) return kErrRequestSign;
        std::string pem;
        // A nonzero CertParamType or a non-nil CertParam1 calls for the CMC form.
        const bool signByCurrent = CertParamType != 0 || CertParam1;
        if (!signByCurrent) {
          pem = PemOf(WriteRequest, request.get());
        } else {
          // Signed also by the current key: a CMC request, with the certificate inside.
          std::string certBytes;
          if (CertParamType == mpro::kCertFile) {
            if (!CertParam1 || !ReadWholeFile(ResolvePath(static_cast<const char*>(CertParam1)), certBytes))
              return kErrCertRead;
          } else if (CertParamType == mpro::kCertBuffer) {
            // For a buffer, CertParam2 points to an int32 length that must be positive.
            if (!CertParam1 || !CertParam2 || *static_cast<const int32_t*>(CertParam2) <= 0)
              return kErrNullPointer;
            certBytes.assign(static_cast<const char*>(CertParam1),
                             static_cast<std::size_t>(*static_cast<const int32_t*>(CertParam2)));
          } else {
            return kErrBadArgument;
          }
          CertPtr cert = ParseCert(certBytes);
          if (!cert) return kErrCertDecode;
          // The signing key must have been loaded already with AddPSEPrivateKeys or
          // AddPSEPrivateKeyEx; otherwise kErrKeyNotLoaded is returned.
          KeyPtr signer = FindKeyFor(cert.get());
          if (!signer) return kErrKeyNotLoaded;
          pem = CmcRequestPem(request.get(), cert.get(), signer.get());
          if (pem.empty()) return kErrRequestSign;
        }
        // The error queue is cleared after a successful build, before the request is stored.
        ERR_clear_error();
        if (pem.empty()) return kErrRequestCreate;
        return StoreRequest(ReqFile, pem);
      });
}

// ---- private keys in the context -------------------------------------------------------------------------

MPRO_EXPORT(int32_t, CertAndPSEPrivateKeysMatch, (const char* CertFile, const char* PseDir, char* KeyPath)) {
  // Both paths are required. A cert file that cannot be read gives kErrCertRead; yes says whether
  // any key file of the container matches.
  return RunBool("CertAndPSEPrivateKeysMatch", Str(CertFile) + " " + Str(PseDir), [&](bool& yes) -> int32_t {
    std::string bytes;
    if (!CertFile || !PseDir) return kErrNullPointer;
    if (!ReadWholeFile(ResolvePath(CertFile), bytes)) return kErrCertRead;
    CertPtr cert = ParseCert(bytes);
    if (!cert) return kErrCertDecode;
    yes = KeysMatch(cert.get(), PseDir, KeyPath) != 0;
    return 0;
  });
}

MPRO_EXPORT(int32_t, CertAndPSEPrivateKeysMatchBuffer,
            (const void* Cert, int32_t Length, const char* PseDir, char* KeyPath)) {
  return RunBool(
      "CertAndPSEPrivateKeysMatchBuffer", Num(Length) + " " + Str(PseDir), [&](bool& yes) -> int32_t {
        if (!Cert || Length <= 0 || !PseDir) return kErrNullPointer;
        CertPtr cert =
            ParseCert(std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)));
        if (!cert) return kErrCertDecode;
        yes = KeysMatch(cert.get(), PseDir, KeyPath) != 0;
        return 0;
      });
}

// Returns the first failing LoadPrivateKey code at once; keys loaded before that failure stay
// loaded.
MPRO_EXPORT(int32_t, AddPSEPrivateKeys, (const char* PseDir, int32_t Reserved)) {
  return RunCode("AddPSEPrivateKeys", Str(PseDir) + " " + Num(Reserved), [&]() -> int32_t {
    if (!PseDir) return kErrNullPointer;
    std::vector<KeyFileEntry> files = ListKeyFiles(PseDir);
    if (files.empty()) return kErrKeyFileNotSet;
    // Only the container's keys of the loaded own certificates are loaded when it holds any, so that no
    // other key's password is asked for; a container of none of them (another installation's, whose
    // own certificate comes after its keys) is loaded whole.
    std::vector<CertPtr> own;
    {
      std::lock_guard<std::mutex> hold(Global().lock);
      // ShareCert takes references, so the own certificates can be compared after the lock is
      // released.
      for (const CertPtr& cert : Global().certs) own.push_back(ShareCert(cert.get()));
    }
    auto ofOwn = [&](const KeyFileEntry& entry) {
      for (const CertPtr& cert : own)
        if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), entry.publicKey.get()) == 1) return true;
      return false;
    };
    // Decides once whether the container holds any own certificate's key; this choice then filters
    // the loop below.
    const bool anyOwn = std::any_of(files.begin(), files.end(), ofOwn);
    int loaded = 0;
    for (const KeyFileEntry& entry : files) {
      if (anyOwn && !ofOwn(entry)) continue;
      KeyPtr key;
      if (const int32_t code = LoadPrivateKey(entry.keyFile, key)) return code;
      AddKey(std::move(key));
      ++loaded;
    }
    // kErrKeyFileNotSet is returned when nothing was loaded.
    return loaded ? 0 : kErrKeyFileNotSet;
  });
}

MPRO_EXPORT(int32_t, AddPSEPrivateKeyEx,
            (const char* PseDir, int32_t Reserved1, const char* KeyFile, int32_t Reserved2)) {
  return RunCode("AddPSEPrivateKeyEx",
                 Str(PseDir) + " " + Num(Reserved1) + " " + Str(KeyFile) + " " + Num(Reserved2),
                 [&]() -> int32_t {
                   // PseDir is not used; the key file alone is loaded and added once.
                   if (!KeyFile || !*KeyFile) return kErrKeyFileNotSet;
                   KeyPtr key;
                   if (const int32_t code = LoadPrivateKey(KeyFile, key)) return code;
                   return AddKey(std::move(key));
                 });
}

// ---- password callbacks ---------------------------------------------------------------------------------

#define MPRO_PASSWORD_SETTER(name, kind)                               \
  MPRO_EXPORT(int32_t, name, (mpro::TPasswordCallback Callback)) {     \
    return RunCode(#name, Callback ? "set" : "nil", [&]() -> int32_t { \
      SetPasswordCallback(kind, Callback);                             \
      return 0;                                                        \
    });                                                                \
  }
// Each setter stores its callback for one password kind; nil is passed on as given.
MPRO_PASSWORD_SETTER(SetKeysPasswordCallbackFun, PasswordKind::Key)
MPRO_PASSWORD_SETTER(SetKeysNewPasswordCallbackFun, PasswordKind::NewKey)
MPRO_PASSWORD_SETTER(Set_eTokenPasswordCallbackFun, PasswordKind::EToken)
MPRO_PASSWORD_SETTER(Set_ruTokenPasswordCallbackFun, PasswordKind::RuToken)
MPRO_PASSWORD_SETTER(Set_PKCS11TokenPasswordCallbackFun, PasswordKind::PKCS11)
MPRO_PASSWORD_SETTER(Set_iKeyPasswordCallbackFun, PasswordKind::IKey)
#undef MPRO_PASSWORD_SETTER

MPRO_EXPORT(int32_t, SetPrivateKeyErrorCallbackFun, (mpro::TPrivateKeyErrorCallback Callback)) {
  // The callback is passed on unchanged, nil included.
  return RunCode("SetPrivateKeyErrorCallbackFun", Callback ? "set" : "nil", [&]() -> int32_t {
    SetErrorCallback(Callback);
    return 0;
  });
}

MPRO_EXPORT(const char*, GetKeyFileNameForPassword, ()) {
  // The name is read before RunCode, and the same pointer is returned whatever RunCode does.
  const char* name = KeyFileNameForPassword();
  RunCode("GetKeyFileNameForPassword", "", [] { return 0; });
  return name;
}
