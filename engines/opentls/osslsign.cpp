/*
 * Makes and checks the engine's signatures in three forms chosen by the sign mode text: a bare RSA
 * value made with a key file, a detached PKCS#7 message, and the engine's own UID-prefixed format.
 * SignDataOSSL and VerifySignOSSL dispatch to helpers that share the wrapper's certificate lookup,
 * its cached private key, and the digest and RSA helpers. Library objects are held in unique_ptrs
 * whose deleters call the wrapper's free functions. In PKCS#7 verification the signer is vouched
 * for by the chain check or, without it, by matching the certificate held under its UID.
 */
#include "osslsign.h"

#include <charconv>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "cert_codec.h"
#include "opentls_codes.h"
#include "rsa_sign.h"

namespace opentls {

namespace {

constexpr int32_t kErrRsaSign = -5;
// Detached keeps the data out of the message and binary stops line-ending translation; NoVerify
// skips the library's own certificate check, which the engine does itself.
constexpr int32_t kPkcs7SignFlags = ossl::kPkcs7Detached | ossl::kPkcs7Binary;
constexpr int32_t kPkcs7VerifyFlags = ossl::kPkcs7NoVerify | ossl::kPkcs7Binary;

// Folds ASCII lower case to upper case one character at a time; other characters below 128 pass
// through and anything above becomes '?', so "sha1" and "SHA1" compare equal.
std::string Upper(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text)
    out.push_back(c >= u'a' && c <= u'z' ? static_cast<char>(c - 32) : c < 128 ? static_cast<char>(c) : '?');
  return out;
}

void DebugHashAlg(const char* prefix, int code) {
  fnd::DebugLogUtf8(std::string(prefix) + std::to_string(code));
}

// Each deleter keeps a pointer to the wrapper's function table, which must outlive every pointer
// it frees.
struct TBioFree {
  const TOpenSSLFunctions* F;
  void operator()(ossl::BIO* b) const noexcept {
    if (b) F->FBIO_free(b);
  }
};
using TBioPtr = std::unique_ptr<ossl::BIO, TBioFree>;

struct TPkcs7Free {
  const TOpenSSLFunctions* F;
  void operator()(ossl::PKCS7* p) const noexcept {
    if (p) F->FPKCS7_free(p);
  }
};
using TPkcs7Ptr = std::unique_ptr<ossl::PKCS7, TPkcs7Free>;

// The list of a message's signers; the certificates stay the message's.
struct TStackFree {
  const TOpenSSLFunctions* F;
  void operator()(ossl::STACK* s) const noexcept {
    if (s) F->Fsk_free(s);
  }
};
using TStackPtr = std::unique_ptr<ossl::STACK, TStackFree>;

// A memory stream holding the data; nullptr with the library's error in rc.
TBioPtr DataStream(const TOpenSSLFunctions& f, std::span<const uint8_t> data, int32_t& rc) {
  rc = 0;
  // The unique_ptr frees the stream on every early return; data over INT32_MAX bytes is refused
  // because BIO_write takes an int length.
  TBioPtr bio(f.FBIO_new(f.FBIO_s_mem()), {&f});
  if (!bio || data.size() > static_cast<std::size_t>(INT32_MAX) ||
      f.FBIO_write(bio.get(), data.data(), static_cast<int>(data.size())) <= 0) {
    rc = LibraryFailure(f, kErrMemory);
    return nullptr;
  }
  return bio;
}

// The RSA key of a key file (Base64 lines of the DER private key).
int32_t ReadKeyFile(const TOpenSSLFunctions& f, std::u16string_view fileName, TRsaPtr& rsa) {
  TWipedBuffer der;
  if (int32_t rc = ReadKeyFileDer(fileName, der)) return rc;
  // d2i advances the pointer it is given, so a copy is passed and der keeps its start.
  const unsigned char* p = der.data();
  TEvpPkeyPtr key =
      OwnPkey(f, f.Fd2i_PrivateKey(ossl::kEvpPkeyRsa, nullptr, &p, static_cast<long>(der.size())));
  if (!key) {
    TakeLibraryError(f);
    return kErrKeyFormat;
  }
  // get1 takes its own reference to the RSA key, so rsa stays valid after key is freed on return.
  rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  return rsa ? 0 : kErrNotRsaKey;
}

int32_t SignRsa(const TOpenSSLFunctions& f, ossl::RSA* rsa, const THashAlg& alg,
                std::span<const uint8_t> data, std::vector<uint8_t>& value) {
  std::vector<uint8_t> digest;
  // The digest is taken here and signed with the algorithm's NID, so the key-file and own-format
  // paths share one signing step.
  if (int32_t rc = ComputeDigest(f, alg.Code, data.data(), data.size(), digest)) return rc;
  return RsaSignDigest(f, rsa, alg.RsaNid, digest, value);
}

int32_t SignPkcs7(TOpenSSL_DLL& dll, const TOSSLParam& param, int32_t loadTimeOut, int32_t requestTimeOut,
                  std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  const TOpenSSLFunctions& f = dll.F();
  int32_t rc = 0;
  TBioPtr bio = DataStream(f, data, rc);
  if (!bio) return rc;
  TX509Ptr own;
  // The own certificate goes into the message as the signer's; it is looked up without the chain
  // check.
  if ((rc = dll.GetCertificateByUID(param, kSelfUserUID, false, own))) return rc;
  TSharedPkey key;
  if ((rc = dll.GetCachedPrivateKey(param, loadTimeOut, requestTimeOut, key))) return rc;
  TPkcs7Ptr p7(f.FPKCS7_sign(own.get(), key.get(), nullptr, bio.get(), kPkcs7SignFlags), {&f});
  if (!p7) return LibraryFailure(f, kErrRsaSign);
  // Two-pass DER encoding: a null output returns only the length, then the second call writes
  // through out and advances it, so the buffer is sized exactly and any other length counts as
  // failure.
  const int length = f.Fi2d_PKCS7(p7.get(), nullptr);
  if (length <= 0) return LibraryFailure(f, kErrRsaSign);
  // The message carries the certificate: a large one could outgrow the signature buffer.
  if (length > kMaxSignatureLength) return kErrBadPointer;
  signature.resize(static_cast<std::size_t>(length));
  unsigned char* out = signature.data();
  if (f.Fi2d_PKCS7(p7.get(), &out) != length) {
    signature.clear();
    return LibraryFailure(f, kErrRsaSign);
  }
  return 0;
}

// Brings the wrapper's caches in line with the parameters: a lookup refreshes them first. Only a
// refresh error counts; the own certificate need not be there.
int32_t RefreshCaches(TOpenSSL_DLL& dll, const TOSSLParam& param) {
  TX509Ptr own;
  const int32_t rc = dll.GetCertificateByUID(param, kSelfUserUID, false, own);
  return rc == kErrCertCopy ? 0 : rc;
}

// Without the chain check nothing vouches for the certificate a PKCS#7 message brings along: anyone can
// make one with a known UID. The signer must then be the very certificate held under its UID, as the
// own format always takes the signer's key from the held certificate.
int32_t CheckHeldSigner(TOpenSSL_DLL& dll, const TOSSLParam& param, ossl::X509* signer) {
  const TOpenSSLFunctions& f = dll.F();
  std::string uid;
  // The UID read from the certificate the message brings selects the held one; a failed lookup
  // returns its own error.
  if (int32_t rc = CertificateUID(f, signer, uid)) return rc;
  TX509Ptr held;
  if (int32_t rc = dll.GetCertificateByUID(param, uid, false, held)) return rc;
  std::vector<uint8_t> heldDer, signerDer;
  if (!CertificateDer(f, held.get(), heldDer) || !CertificateDer(f, signer, signerDer))
    return LibraryFailure(f, kErrCertFormat);
  // Byte-for-byte equality of both DER encodings; a certificate that only shares the UID fails
  // with kErrUIDNotAbonent.
  return heldDer == signerDer ? 0 : kErrUIDNotAbonent;
}

int32_t VerifyPkcs7(TOpenSSL_DLL& dll, const TOSSLParam& param, std::span<const uint8_t> signature,
                    std::span<const uint8_t> data, bool check, std::string& uid) {
  const TOpenSSLFunctions& f = dll.F();
  int32_t rc = 0;
  // With check set the caches are refreshed before VerifyCertificateChain relies on them; without
  // it CheckHeldSigner makes its own lookups.
  if (check && (rc = RefreshCaches(dll, param))) return rc;
  TBioPtr bio = DataStream(f, data, rc);
  if (!bio) return rc;
  // Libraries from 1.0 on copy content that comes in a memory stream into a second one and lose that
  // copy when the message's digest streams cannot be set up (an unknown digest, a cut signer): behind
  // a buffering filter the content is read where it is.
  TBioPtr filter(f.FBIO_f_buffer && f.FBIO_push ? f.FBIO_new(f.FBIO_f_buffer()) : nullptr, {&f});
  if (filter) f.FBIO_push(filter.get(), bio.get());
  ossl::BIO* content = filter ? filter.get() : bio.get();
  const unsigned char* p = signature.data();
  TPkcs7Ptr p7(f.Fd2i_PKCS7(nullptr, &p, static_cast<long>(signature.size())), {&f});
  if (!p7) return LibraryFailure(f, kErrSignFormat);
  // Only a return of 1 is a valid signature; no store or extra certificates are passed, so the
  // signer certificates are the message's own.
  if (f.FPKCS7_verify(p7.get(), nullptr, nullptr, content, nullptr, kPkcs7VerifyFlags) != 1)
    return LibraryFailure(f, kErrSignFormat);
  TStackPtr signers(f.FPKCS7_get0_signers(p7.get(), nullptr, 0), {&f});
  if (!signers) return LibraryFailure(f, kErrSignFormat);
  const int count = f.Fsk_num(signers.get());
  rc = count > 0 ? 0 : LibraryFailure(f, kErrSignFormat);
  ossl::X509* last = nullptr;
  // Every signer must pass and the loop stops at the first error; the UID reported is the last
  // signer's.
  for (int i = 0; rc == 0 && i < count; ++i) {
    last = static_cast<ossl::X509*>(f.Fsk_value(signers.get(), i));
    rc = check ? dll.VerifyCertificateChain(param, last) : CheckHeldSigner(dll, param, last);
  }
  if (rc == 0 && last) rc = CertificateUID(f, last, uid);
  return rc;
}

int32_t VerifyOwnFormat(TOpenSSL_DLL& dll, const TOSSLParam& param, int mode,
                        std::span<const uint8_t> signature, std::span<const uint8_t> data, bool check,
                        std::string& uid) {
  const TOpenSSLFunctions& f = dll.F();
  TOwnSignature parts;
  if (int32_t rc = ParseOwnSignature(signature, parts)) return rc;
  DebugHashAlg("VerifySign: HashAlg=", parts.HashCode);
  const THashAlg* alg = FindHashAlg(parts.HashCode);
  // An unknown hash code fails before any digest is computed; mode 3 also refuses algorithms
  // flagged LeadingBytesOnly.
  if (!alg || (mode == 3 && alg->LeadingBytesOnly)) return kErrHashAlg;
  std::vector<uint8_t> digest;
  if (int32_t rc = ComputeDigest(f, alg->Code, data.data(), data.size(), digest)) return rc;
  TX509Ptr cert;
  // The public key comes from the held certificate under the signature's UID, chain-checked when
  // check is set; the signature carries no key of its own.
  if (int32_t rc = dll.GetCertificateByUID(param, parts.UID, check, cert)) return rc;
  TEvpPkeyPtr key = OwnPkey(f, f.FX509_get_pubkey(cert.get()));
  TRsaPtr rsa;
  if (int32_t rc = RsaOfKey(f, key.get(), rsa)) return rc;
  // Hash codes 1 and 2 carry the undefined algorithm object, which the DigestInfo comparison covers.
  if (!RsaVerifyDigest(f, rsa.get(), alg->RsaNid, digest, parts.Value))
    return LibraryFailure(f, kErrSignFormat);
  // uid is written only after the RSA check passes.
  uid.assign(parts.UID);
  return 0;
}

}  // namespace

// Example: "12" gives 12, while "12a" or "" gives 2 because from_chars must consume the whole
// text; a leading minus is accepted, so "-1" gives -1.
int SignModeNumber(std::u16string_view signMode) {
  const std::string text = Upper(signMode);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 2;
  return value;
}

// A mode that is not a number counts as 2. Example: "sha" with mode "3" gives 3 and with mode "1"
// gives 1; "SHA1" with a mode of 1 or less gives 0.
int EngineHashCode(std::u16string_view hashMethod, std::u16string_view signMode) {
  const std::string method = Upper(hashMethod);
  const bool above1 = SignModeNumber(signMode) > 1;
  if (method == "SHA1") return above1 ? 4 : 0;
  if (method == "SHA") return above1 ? 3 : 1;
  if (method == "MD5") return above1 ? 5 : 2;
  return 0;
}

int32_t SignDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, int hashCode, int32_t loadTimeOut,
                     int32_t requestTimeOut, std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  signature.clear();
  const TOpenSSLFunctions& f = dll.F();
  const THashAlg* alg = FindHashAlg(hashCode);
  if (!alg) return kErrHashAlg;

  // The mode is compared as exact text, so only "5" and "4" pick these paths; " 5" or "05" fall
  // through to the own format.
  if (param.SVMode == u"5") {
    if (param.SKFile.empty()) return kErrNoKeyFile;
    TRsaPtr rsa;
    if (int32_t rc = ReadKeyFile(f, param.SKFile, rsa)) return rc;
    if (int32_t rc = SignRsa(f, rsa.get(), *alg, data, signature)) return rc;
    // The key-file path checks the size after signing and clears the value, so an oversized
    // signature is never returned.
    if (signature.size() > static_cast<std::size_t>(kMaxSignatureLength)) {
      signature.clear();
      return kErrBadPointer;
    }
    return 0;
  }
  if (param.SVMode == u"4") return SignPkcs7(dll, param, loadTimeOut, requestTimeOut, data, signature);

  std::string uid;
  if (int32_t rc = dll.GetSelfSN(param, uid)) return rc;
  // An empty serial is refused because the UID opens the own-format signature and the following
  // zero byte ends it.
  if (uid.empty()) return kErrNoSerial;
  DebugHashAlg("SignData: HashAlg=", hashCode);
  TSharedPkey key;
  if (int32_t rc = dll.GetCachedPrivateKey(param, loadTimeOut, requestTimeOut, key)) return rc;
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  if (!rsa) {
    TakeLibraryError(f);
    return kErrNotRsaKey;
  }
  std::vector<uint8_t> value;
  if (int32_t rc = SignRsa(f, rsa.get(), *alg, data, value)) return rc;
  // Own-format layout: UID bytes, a zero, the hash code cut to one byte, then the RSA value. For
  // example, a 16-character UID and a 256-byte value make 274 bytes, under the 3072 limit.
  const std::size_t total = uid.size() + 2 + value.size();
  if (total > static_cast<std::size_t>(kMaxSignatureLength)) return kErrBadPointer;
  signature.reserve(total);
  signature.assign(uid.begin(), uid.end());
  signature.push_back(0);
  signature.push_back(static_cast<uint8_t>(hashCode));
  signature.insert(signature.end(), value.begin(), value.end());
  return 0;
}

int32_t VerifySignOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, int mode,
                       std::span<const uint8_t> signature, std::span<const uint8_t> data, bool check,
                       std::string& uid) {
  // uid starts empty on every call, whatever the mode.
  uid.clear();
  if (mode == 4) return VerifyPkcs7(dll, param, signature, data, check, uid);
  return VerifyOwnFormat(dll, param, mode, signature, data, check, uid);
}

}  // namespace opentls
