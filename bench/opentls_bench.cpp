// The "OpenSSL" engine through engfront against libcrypto doing the same work as a competent direct
// caller writes it (keys, stores and contexts prepared once), interleaved in the same run:
// - SignData (sign mode 2, SHA1) and VerifyData, 1 KiB and 1 MiB: a SHA-1 digest and a PKCS#1 signature
//   or its check; verification also checks the signer's chain, as the engine does on every call;
// - VerifyData, 1 KiB, with a revocation list of 1,000 and of 10,000 entries (target 0.8): the reference
//   checks the same list, parsed once, in its store;
// - EncodeData (RC4, one recipient) and DecodeData, 1 KiB and 1 MiB: a session key wrapped with RSA, the
//   data's MD5 and RC4 over it; encryption also checks the recipient's chain, as the engine does;
// - SignData, 1 KiB, with a cold key cache (the last-operation time-out 0, so every call reads the key
//   file again): the reference reads and decodes the key file on every call too;
// - the peak memory a 16 MiB EncodeData adds above the host's own buffer (target: under 1.2 of its size).
// The engine's key, certificate and folders are made in a temporary folder with a self-signed
// certificate that is its own CA. Target unless said otherwise: speed at least 0.95 of the reference.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compare.h"
#include "engine_interface.h"
#include "front_binding.h"
#include "platform.h"

namespace {

// Parameter numbers given to SetCryptoParamValue. Number 5 is also the last slot of Setup's loop
// over parameters 1 to 5, which gives it the CRL folder, so SignVerify can point it at another
// folder and then put it back.
constexpr int32_t kParamCRLDir = 5;
constexpr int32_t kParamHashMethod = 7;
constexpr int32_t kParamEncryptMethod = 8;
constexpr int32_t kParamLastOperationTimeOut = 11;
constexpr int32_t kParamSignMode = 22;
// The recipient UID used by EncodeData and GetMaxAdditionEx; Setup writes the matching certificate
// as ABONENTS/B1.cer and the key as KEYS/B1.key.
constexpr char16_t kUID[] = u"B1";

std::u16string LibraryFile(std::u16string_view base) {
  // plat::kWindows picks the shared-library suffix, so u"engfront" becomes engfront.dll or
  // engfront.so.
  return std::u16string(base) + (plat::kWindows ? u".dll" : u".so");
}

// Reports failure if the file cannot be opened, if fewer than size bytes were written, or if
// fclose fails; fclose runs even after a short write, so the file is always closed.
bool Write(const std::u16string& path, const void* bytes, std::size_t size) {
  FILE* f = std::fopen(plat::Utf16ToUtf8(path).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
bool Write(const std::u16string& path, const std::string& text) {
  return Write(path, text.data(), text.size());
}

// Sizes the buffer at 4·⌈size/3⌉ plus one byte for the NUL that EVP_EncodeBlock appends, then
// trims to the returned length. The text is cut into 76-character lines joined by CRLF, with no
// trailing break; for example, 100 bytes give 136 characters, written as 76, CRLF, 60.
std::string Base64Lines(const unsigned char* der, int size) {
  std::string b64(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, size);
  b64.resize(static_cast<std::size_t>(n));
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out += b64.substr(i, 76);
  }
  return out;
}

// The free function is a template argument, so each unique_ptr alias carries no stored deleter and
// calls the matching OpenSSL free.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TStore = std::unique_ptr<X509_STORE, TFree<X509_STORE, X509_STORE_free>>;
using TCrl = std::unique_ptr<X509_CRL, TFree<X509_CRL, X509_CRL_free>>;

// State shared by Setup, the figures and TearDown: the bound engfront functions, the temporary
// folder (ending in "/"), the engine handle, the RSA key, the self-signed certificate and the
// relative paths to delete.
struct Bench : kitfront::TFrontBinding {
  std::u16string folder;
  void* handle = nullptr;
  TPkey key;
  // Freed by hand in TearDown, unlike the key, which its unique_ptr frees.
  X509* cert = nullptr;
  std::string keyText;
  std::vector<std::u16string> files;  // made in the folder, removed at the end
};

// A revocation list of the certificate's issuer with `entries` serials, none of them the certificate's.
std::vector<unsigned char> MakeCrl(const Bench& s, int entries) {
  X509_CRL* crl = X509_CRL_new();
  // Version value 1 makes a v2 CRL. The issuer is the certificate's subject, which for this
  // self-signed certificate is also its issuer.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(s.cert));
  // lastUpdate is one day back and nextUpdate 30 days ahead, so the list is current while the
  // bench runs.
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
  ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (int i = 0; i < entries; ++i) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Serials are 0x100000 + 7·i, from 0x100000 up to 0x100000 + 69993 for 10,000 entries; all are
    // far above the certificate's 0xB1, so verification still succeeds.
    ASN1_INTEGER_set_uint64(serial, 0x100000u + static_cast<uint64_t>(i) * 7);
    X509_REVOKED_set_serialNumber(r, serial);
    X509_REVOKED_set_revocationDate(r, now);
    // add0 hands ownership of r to the CRL. The serial is freed right after because the setter
    // keeps its own copy.
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(serial);
  }
  // Orders the entries by serial before signing, so the signed encoding matches what a reader
  // sees.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, s.key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  const int n = i2d_X509_CRL(crl, &der);
  // A failed encoding (n ≤ 0) yields an empty vector, which Setup treats as failure.
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  return out;
}

bool Setup(Bench& s) {
  // Takes the folder holding the host program and then its parent; binaries are copied from that
  // parent's bin/ folder.
  const std::u16string build = plat::ExtractFilePath(
      plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plat::HostProgramFileName())));
  unsigned char bytes[8] = {};
  plat::RandomBytes(bytes, sizeof bytes);
  std::u16string random;
  // Each random byte becomes a letter a–z by c % 26 (for example, 200 → 's'), naming a fresh
  // folder for this run.
  for (unsigned char c : bytes) random += static_cast<char16_t>(u'a' + c % 26);
  s.folder = plat::TempFolder() + u"kit-opentls-bench-" + random + u"/";
  for (const char16_t* sub : {u"", u"KEYS", u"ABONENTS", u"CA", u"CRL", u"CRL1000", u"CRL10000"})
    plat::ForceDirectories(s.folder + sub);
  for (const char16_t* lib : {u"engfront", u"eng_opentls"}) {
    // Both libraries are copied into the temporary folder, and engfront is loaded from there.
    if (!plat::CopyFileTo(build + u"bin/" + LibraryFile(lib), s.folder + LibraryFile(lib), false))
      return false;
    // Only what was actually created is recorded, so TearDown after a failed Setup removes just
    // those files.
    s.files.push_back(LibraryFile(lib));
  }

  // A 2048-bit key and a self-signed certificate with serial 0xB1.
  s.key.reset(EVP_RSA_gen(2048));
  s.cert = X509_new();
  // Version value 2 is X.509 v3. notBefore is an hour back and notAfter a year ahead.
  X509_set_version(s.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(s.cert), 0xB1);
  X509_gmtime_adj(X509_getm_notBefore(s.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(s.cert), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(s.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1,
                             -1, 0);
  X509_set_issuer_name(s.cert, name);
  X509_set_pubkey(s.cert, s.key.get());
  X509_sign(s.cert, s.key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(s.cert, &der);
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\r\n" + Base64Lines(der, n) + "\r\n-----END CERTIFICATE-----\r\n";
  OPENSSL_free(der);
  der = nullptr;
  n = i2d_PrivateKey(s.key.get(), &der);
  // The key file holds base64 DER in CRLF-broken lines with no PEM header; the cold-cache
  // reference parses exactly this form. The DER copy is wiped as it is freed.
  s.keyText = Base64Lines(der, n);
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  // One PEM serves as the engine's own certificate, the CA certificate and recipient B1's
  // certificate.
  for (const char16_t* file : {u"self.cer", u"CA/c0.cer", u"ABONENTS/B1.cer"}) {
    if (!Write(s.folder + file, pem)) return false;
    s.files.push_back(file);
  }
  if (!Write(s.folder + u"KEYS/B1.key", s.keyText)) return false;
  s.files.push_back(u"KEYS/B1.key");
  // Each list goes to its own folder (CRL1000, CRL10000). The plain CRL folder stays empty for
  // every other figure.
  for (int entries : {1000, 10000}) {
    const std::vector<unsigned char> crl = MakeCrl(s, entries);
    const std::u16string file = u"CRL" + plat::Utf8ToUtf16(std::to_string(entries)) + u"/c0.crl";
    if (crl.empty() || !Write(s.folder + file, crl.data(), crl.size())) return false;
    s.files.push_back(file);
  }

  if (!s.Bind(plat::LoadModule(s.folder + LibraryFile(u"engfront")))) return false;
  s.handle = s.InitCryptoEngine(u"OpenSSL");
  if (!s.handle) return false;
  const std::u16string values[] = {s.folder + u"KEYS/", s.folder + u"self.cer", s.folder + u"ABONENTS",
                                   s.folder + u"CA", s.folder + u"CRL"};
  // Parameters 1 to 5 get, in order, the keys folder (with trailing "/"), the own certificate
  // file, the recipients folder, the CA folder and the CRL folder.
  for (int i = 0; i < 5; ++i) s.SetCryptoParamValue(s.handle, i + 1, values[i].c_str());
  s.SetCryptoParamValue(s.handle, kParamHashMethod, u"SHA1");
  s.SetCryptoParamValue(s.handle, kParamEncryptMethod, u"RC4");
  s.SetCryptoParamValue(s.handle, kParamSignMode, u"2");
  return true;
}

void TearDown(Bench& s) {
  // DoneCryptoEngine lives in the module, so it must run before UnloadModule.
  if (s.handle) s.DoneCryptoEngine(s.handle);
  if (s.Module) plat::UnloadModule(s.Module);
  X509_free(s.cert);
  for (const std::u16string& f : s.files) plat::RemoveFile(s.folder + f);
  // Files go first, then subfolders, and the root ("") last, since it holds the others.
  for (const char16_t* sub : {u"KEYS", u"ABONENTS", u"CA", u"CRL", u"CRL1000", u"CRL10000", u""})
    plat::RemoveDir(s.folder + sub);
}

std::string Data(std::size_t size) { return std::string(size, 'b'); }
// Any size below 1 MiB is labelled "1 KiB", so the label is right only for the two sizes used
// here.
std::string Label(std::size_t size) { return size < (1u << 20) ? "1 KiB" : "1 MiB"; }

// ------------------------------------------------------------------------------ the references

// A signing or verifying context of the key with PKCS#1 padding over SHA-1 digests, made once.
TPkeyCtx SignContext(EVP_PKEY* key, bool verify) {
  // Returns null if any step fails. With PKCS#1 padding and SHA-1 set as the signature digest,
  // sign and verify take a 20-byte digest and handle its DigestInfo wrapping themselves.
  TPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || (verify ? EVP_PKEY_verify_init(ctx.get()) : EVP_PKEY_sign_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1)
    return nullptr;
  return ctx;
}

// The store holds the CA certificate. With a CRL it also sets X509_V_FLAG_CRL_CHECK, so the leaf's
// revocation status is checked; without one, no revocation check is made.
TStore ChainStore(X509* ca, X509_CRL* crl) {
  TStore store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), ca);
  if (crl) {
    X509_STORE_add_crl(store.get(), crl);
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
  }
  return store;
}

bool ChainValid(X509_STORE* store, X509* cert) {
  // A new verification context per call. Success needs both init and X509_verify_cert to return 1.
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  const bool ok = X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

bool Sha1Sign(EVP_PKEY_CTX* ctx, const std::string& data, std::vector<unsigned char>& sig) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // In/out length: the room offered (256 bytes, the size of a 2048-bit RSA signature) goes in, and
  // the written length comes out and is discarded.
  std::size_t size = sig.size();
  return EVP_PKEY_sign(ctx, sig.data(), &size, digest, sizeof digest) == 1;
}

bool Sha1Verify(EVP_PKEY_CTX* ctx, const std::string& data, const std::vector<unsigned char>& sig) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  // Hashes the data again on every call, so the reference pays for the full digest just as signing
  // does.
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, sizeof digest) == 1;
}

// --------------------------------------------------------------------------------- the figures

void SignVerify(kitbench::TComparison& bench, Bench& s) {
  TPkeyCtx signCtx = SignContext(s.key.get(), false), verifyCtx = SignContext(s.key.get(), true);
  TStore store = ChainStore(s.cert, nullptr);
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const std::string data = Data(size);
    // The engine's signature buffer gets ample room (3072), while the direct one is exactly one
    // RSA-2048 signature.
    std::vector<unsigned char> engineSig(3072), directSig(256);
    int32_t engineSize = 0;
    bench.Compare("OpenSSL SignData " + Label(size), kitbench::TMeasure::Speed, 0.95, kitbench::Calls([&] {
                    // SignData overwrites engineSize with the length it wrote, so the room is
                    // reset before every call.
                    engineSize = static_cast<int32_t>(engineSig.size());
                    return s.SignData(s.handle, data.data(), static_cast<int32_t>(data.size()),
                                      engineSig.data(), &engineSize, nullptr) == 0;
                  }),
                  kitbench::Calls([&] { return Sha1Sign(signCtx.get(), data, directSig); }));
    // One signature of each kind is made outside the timing; if either fails, the verify figure
    // for this size fails and the loop moves on.
    engineSize = static_cast<int32_t>(engineSig.size());
    if (s.SignData(s.handle, data.data(), static_cast<int32_t>(data.size()), engineSig.data(), &engineSize,
                   nullptr) != 0 ||
        !Sha1Sign(signCtx.get(), data, directSig)) {
      bench.Fail("OpenSSL VerifyData " + Label(size), "no signature to verify");
      continue;
    }
    char16_t uid[64];
    bench.Compare("OpenSSL VerifyData " + Label(size), kitbench::TMeasure::Speed, 0.95, kitbench::Calls([&] {
                    return s.VerifyData(s.handle, data.data(), static_cast<int32_t>(data.size()),
                                        engineSig.data(), engineSize, uid) == 0;
                  }),
                  kitbench::Calls([&] {
                    // The reference checks the chain on every call, like the engine, plus the
                    // SHA-1 signature.
                    return ChainValid(store.get(), s.cert) && Sha1Verify(verifyCtx.get(), data, directSig);
                  }));
  }

  // With a revocation list in the folder: the reference's store holds the same list, parsed once.
  const std::string data = Data(1024);
  std::vector<unsigned char> engineSig(3072), directSig(256);
  int32_t engineSize = static_cast<int32_t>(engineSig.size());
  // Signatures are made while parameter 5 still points at the empty CRL folder.
  if (s.SignData(s.handle, data.data(), 1024, engineSig.data(), &engineSize, nullptr) != 0 ||
      !Sha1Sign(signCtx.get(), data, directSig))
    return bench.Fail("OpenSSL VerifyData with a revocation list", "no signature to verify");
  for (int entries : {1000, 10000}) {
    const std::string count = std::to_string(entries);
    // Reads the same DER file the engine will read, parsed once into the reference's store.
    std::ifstream in(plat::Utf16ToUtf8(s.folder + u"CRL" + plat::Utf8ToUtf16(count) + u"/c0.crl"),
                     std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const unsigned char* p = bytes.data();
    TCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
    TStore crlStore = ChainStore(s.cert, crl.get());
    const std::u16string folder = s.folder + u"CRL" + plat::Utf8ToUtf16(count);
    // Points the engine at this list's folder; the lower 0.8 target applies to these two figures.
    s.SetCryptoParamValue(s.handle, kParamCRLDir, folder.c_str());
    char16_t uid[64];
    bench.Compare("OpenSSL VerifyData 1 KiB, revocation list of " + count + " entries",
                  kitbench::TMeasure::Speed, 0.8, kitbench::Calls([&] {
                    return s.VerifyData(s.handle, data.data(), 1024, engineSig.data(), engineSize, uid) == 0;
                  }),
                  kitbench::Calls([&] {
                    return ChainValid(crlStore.get(), s.cert) && Sha1Verify(verifyCtx.get(), data, directSig);
                  }));
  }
  const std::u16string plain = s.folder + u"CRL";
  // Restores the empty CRL folder so later figures run without a list.
  s.SetCryptoParamValue(s.handle, kParamCRLDir, plain.c_str());
}

// RC4 over the data with a fresh 16-byte session key wrapped for the recipient, as the engine's block.
void EncodeDecode(kitbench::TComparison& bench, Bench& s) {
  // Separate PKCS#1-padded RSA encrypt and decrypt contexts over the same key, made once and
  // checked together.
  TPkeyCtx encryptCtx(EVP_PKEY_CTX_new(s.key.get(), nullptr)),
      decryptCtx(EVP_PKEY_CTX_new(s.key.get(), nullptr));
  if (!encryptCtx || EVP_PKEY_encrypt_init(encryptCtx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(encryptCtx.get(), RSA_PKCS1_PADDING) != 1 || !decryptCtx ||
      EVP_PKEY_decrypt_init(decryptCtx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(decryptCtx.get(), RSA_PKCS1_PADDING) != 1)
    return bench.Fail("OpenSSL EncodeData", "no RSA contexts");
  TStore store = ChainStore(s.cert, nullptr);
  // The extra room EncodeData needs above the data for this recipient; a negative value is treated
  // as zero when sizing the buffer.
  const int32_t addition = s.GetMaxAdditionEx(s.handle, kUID);
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const std::string data = Data(size);
    std::vector<unsigned char> engineBuffer(size + static_cast<std::size_t>(addition > 0 ? addition : 0));
    std::vector<unsigned char> directBuffer(size), wrapped(256);
    std::size_t wrappedSize = 0;
    bench.Compare("OpenSSL EncodeData " + Label(size) + ", one recipient", kitbench::TMeasure::Speed, 0.95,
                  kitbench::Calls([&] {
                    // EncodeData works in place: n goes in as the data size and comes out as the
                    // block size, so the plain data is copied back before every call.
                    std::memcpy(engineBuffer.data(), data.data(), size);
                    int32_t n = static_cast<int32_t>(size);
                    return s.EncodeData(s.handle, engineBuffer.data(), &n, const_cast<char16_t*>(kUID)) == 0;
                  }),
                  kitbench::Calls([&] {
                    std::memcpy(directBuffer.data(), data.data(), size);
                    // The first 16 bytes are a random RC4 key and the last 16 hold the data's MD5;
                    // all 32 are RSA-wrapped (PKCS#1 v1.5 with a 2048-bit key allows up to 245).
                    // The chain is checked on every call, like the engine.
                    unsigned char keyBlock[32];
                    RC4_KEY rc4;
                    // In/out length for EVP_PKEY_encrypt, reset before each call.
                    wrappedSize = wrapped.size();
                    if (RAND_bytes(keyBlock, 16) != 1 || !ChainValid(store.get(), s.cert)) return false;
                    MD5(directBuffer.data(), size, keyBlock + 16);
                    if (EVP_PKEY_encrypt(encryptCtx.get(), wrapped.data(), &wrappedSize, keyBlock,
                                         sizeof keyBlock) != 1)
                      return false;
                    RC4_set_key(&rc4, 16, keyBlock);
                    RC4(&rc4, size, directBuffer.data(), directBuffer.data());
                    return true;
                  }));

    // One block of each kind to decrypt, copied into the working buffer before every call.
    std::memcpy(engineBuffer.data(), data.data(), size);
    int32_t blockSize = static_cast<int32_t>(size);
    if (s.EncodeData(s.handle, engineBuffer.data(), &blockSize, const_cast<char16_t*>(kUID)) != 0) {
      bench.Fail("OpenSSL DecodeData " + Label(size), "no block to decrypt");
      continue;
    }
    // Keeps the first blockSize bytes of the engine's output to restore before each decode.
    const std::vector<unsigned char> engineBlock(engineBuffer.begin(), engineBuffer.begin() + blockSize);
    unsigned char keyBlock[32];
    // A single reference block with one random key, built the same way as in the encode figure.
    RAND_bytes(keyBlock, 16);
    MD5(reinterpret_cast<const unsigned char*>(data.data()), size, keyBlock + 16);
    wrappedSize = wrapped.size();
    EVP_PKEY_encrypt(encryptCtx.get(), wrapped.data(), &wrappedSize, keyBlock, sizeof keyBlock);
    std::vector<unsigned char> directBlock(data.begin(), data.end());
    RC4_KEY rc4;
    RC4_set_key(&rc4, 16, keyBlock);
    RC4(&rc4, size, directBlock.data(), directBlock.data());
    bench.Compare("OpenSSL DecodeData " + Label(size), kitbench::TMeasure::Speed, 0.95, kitbench::Calls([&] {
                    std::memcpy(engineBuffer.data(), engineBlock.data(), engineBlock.size());
                    int32_t n = static_cast<int32_t>(engineBlock.size());
                    // Success also requires the decoded length to equal the original data size.
                    return s.DecodeData(s.handle, engineBuffer.data(), &n, nullptr) == 0 &&
                           static_cast<std::size_t>(n) == size;
                  }),
                  kitbench::Calls([&] {
                    std::memcpy(directBuffer.data(), directBlock.data(), size);
                    unsigned char key[512], digest[MD5_DIGEST_LENGTH];
                    std::size_t keySize = sizeof key;
                    // The unwrapped key must be exactly the 32 bytes that were wrapped. RC4 run
                    // again with its first 16 bytes restores the data, and the MD5 match proves it
                    // is intact.
                    if (EVP_PKEY_decrypt(decryptCtx.get(), key, &keySize, wrapped.data(), wrappedSize) != 1 ||
                        keySize != 32)
                      return false;
                    RC4_KEY k;
                    RC4_set_key(&k, 16, key);
                    RC4(&k, size, directBuffer.data(), directBuffer.data());
                    MD5(directBuffer.data(), size, digest);
                    return std::memcmp(digest, key + 16, sizeof digest) == 0;
                  }));
  }
}

// Every SignData reads the key file again; so does the reference.
void ColdKeyCache(kitbench::TComparison& bench, Bench& s) {
  const std::string data = Data(1024);
  std::vector<unsigned char> engineSig(3072), directSig(256);
  const std::string keyPath = plat::Utf16ToUtf8(s.folder + u"KEYS/B1.key");
  s.SetCryptoParamValue(s.handle, kParamLastOperationTimeOut, u"0");
  bench.Compare("OpenSSL SignData 1 KiB, cold key cache", kitbench::TMeasure::Speed, 0.95,
                kitbench::Calls([&] {
                  int32_t n = static_cast<int32_t>(engineSig.size());
                  return s.SignData(s.handle, data.data(), 1024, engineSig.data(), &n, nullptr) == 0;
                }),
                kitbench::Calls([&] {
                  std::ifstream in(keyPath, std::ios::binary);
                  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                  std::string b64;
                  b64.reserve(text.size());
                  for (char c : text)
                    if (c != '\r' && c != '\n') b64 += c;
                  std::vector<unsigned char> der(b64.size());
                  int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                          static_cast<int>(b64.size()));
                  if (n <= 0) return false;
                  while (!b64.empty() && b64.back() == '=') b64.pop_back(), --n;
                  const unsigned char* p = der.data();
                  // A new key and context on every call, so the reference pays the full parse each
                  // time.
                  TPkey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
                  if (!key) return false;
                  TPkeyCtx ctx = SignContext(key.get(), false);
                  const bool ok = ctx && Sha1Sign(ctx.get(), data, directSig);
                  OPENSSL_cleanse(der.data(), der.size());
                  return ok;
                }));
  s.SetCryptoParamValue(s.handle, kParamLastOperationTimeOut, u"5");
}

void PeakMemory(kitbench::TComparison& bench, Bench& s) {
  const std::string name = "OpenSSL EncodeData 16 MiB, peak memory above the host's buffer";
  // Checked before mallopt, so skipping this figure leaves the allocator untouched.
  if (!bench.Wanted(name)) return;
  const std::size_t size = std::size_t{16} << 20;
  // From here on every large block comes straight from the system and goes back to it, so the peak
  // resident size sees each one (set only now: it makes every large block cost fresh pages).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  const int32_t addition = s.GetMaxAdditionEx(s.handle, kUID);
  // The host buffer is allocated before the peak is reset, so only what EncodeData adds is
  // counted.
  std::vector<unsigned char> buffer(size + static_cast<std::size_t>(addition > 0 ? addition : 0), 'b');
  const long before = kitbench::ResetPeak() ? kitbench::StatusKiB("VmHWM:") : -1;
  if (before < 0) return bench.Fail(name, "the peak resident size cannot be reset here");
  int32_t n = static_cast<int32_t>(size);
  const int32_t rc = s.EncodeData(s.handle, buffer.data(), &n, const_cast<char16_t*>(kUID));
  const long peak = kitbench::StatusKiB("VmHWM:");
  if (rc != 0 || peak < 0) return bench.Fail(name, "EncodeData failed");
  // VmHWM is in KiB. For example, a 20480 KiB rise gives 20480·1024 / 16777216 = 1.25 buffer
  // sizes, which misses the 1.2 target.
  const double buffers = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(size);
  char text[96];
  std::snprintf(text, sizeof text, "%.2f buffer sizes (target < 1.20)", buffers);
  bench.Report(name, text, buffers < 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison bench(argc, argv);
  Bench s;
  // PeakMemory runs last because its mallopt settings stay in force for the rest of the process.
  if (Setup(s)) {
    SignVerify(bench, s);
    EncodeDecode(bench, s);
    ColdKeyCache(bench, s);
    PeakMemory(bench, s);
  } else {
    bench.Fail("OpenSSL engine", "engfront or eng_opentls could not be set up");
  }
  // TearDown runs even when Setup failed partway, removing whatever it had already created.
  TearDown(s);
  return bench.Finish();
}
