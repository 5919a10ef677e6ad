// Stand-in entry points: PKCS#7 signed data (detached and attached), its verification, enveloped data
// with RSA key transport, and the queries on a parsed message.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstring>

#include "crypto_state.h"
#include "exports_common.h"
#include "platform.h"

using namespace mps;

namespace {

// Holds the certificates added with AddSigner; SignBufferEx signs with each of them, and
// CheckSigners takes them as the only candidates when matching a message's signers.
struct SignContext {
  std::vector<CertPtr> signers;
  std::vector<CertPtr> found;     // the certificate of each signer of the last check (nil when missing)
  std::vector<int32_t> statuses;  // the status of each signer of the last check
};
// Holds the certificates added with AddRecipient; EncryptBuffer addresses the enveloped message to
// all of them.
struct CipherContext {
  std::vector<CertPtr> recipients;
};
// Deleter for PKCS7Ptr, so a parsed or built message is released with PKCS7_free on every early
// return.
struct PKCS7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, PKCS7Free>;

// Accepts DER first and falls back to PEM; returns null on null data or a non-positive length.
PKCS7Ptr ParsePKCS7(const void* data, int32_t length) {
  if (!data || length <= 0) return nullptr;
  const auto* p = static_cast<const unsigned char*>(data);
  // d2i advances p, so a local copy is passed and data stays usable for the PEM attempt.
  PKCS7Ptr p7(d2i_PKCS7(nullptr, &p, length));
  if (!p7) {
    BIO* bio = BIO_new_mem_buf(data, length);
    p7.reset(PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  }
  // Clears the errors left by a failed DER attempt, even when PEM then succeeds, so they don't
  // show up in later error checks.
  ERR_clear_error();
  return p7;
}

// i2d_PKCS7 allocates the buffer when given a null pointer, so it is copied into a string and
// released here; an encoding failure yields an empty string.
std::string Der(PKCS7* p7) {
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  if (n <= 0) return {};
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

// A certificate given as a file (kind 0), the serial of an own certificate (2) or a buffer (4).
int32_t CertArgument(int32_t kind, const void* cert, const int32_t* length, CertPtr& result) {
  // Kind 0 reads the whole file at the resolved path, kind 4 copies Length bytes (which must be
  // positive), and kind 2 looks up a loaded certificate; any other kind is rejected.
  if (!cert) return kErrNullPointer;
  std::string bytes;
  if (kind == mpro::kCertFile) {
    if (!ReadWholeFile(ResolvePath(static_cast<const char*>(cert)), bytes)) return kErrCertRead;
  } else if (kind == mpro::kCertBuffer) {
    if (!length || *length <= 0) return kErrNullPointer;
    bytes.assign(static_cast<const char*>(cert), static_cast<std::size_t>(*length));
  } else if (kind == mpro::kCertSerial) {
    const char* serial = static_cast<const char*>(cert);
    // The global lock is held for the whole search, and the match is returned as a shared
    // reference instead of being parsed again.
    State& state = Global();
    std::lock_guard<std::mutex> hold(state.lock);
    for (const CertPtr& own : state.certs) {
      if (plat::CompareAnsiText(SerialText(X509_get0_serialNumber(own.get())), serial, true) == 0) {
        result = ShareCert(own.get());
        return 0;
      }
    }
    return kErrSignerNotFound;
  } else {
    return kErrBadArgument;
  }
  // File and buffer bytes are parsed the same way; unparseable bytes give kErrCertDecode.
  result = ParseCert(bytes);
  return result ? 0 : kErrCertDecode;
}

// These checks rely on the kind recorded by Register, so a context of one kind passed to another
// entry point is rejected.
bool IsSign(void* object) { return IsObject(object, ObjectKind::SignContext); }
bool IsCipher(void* object) { return IsObject(object, ObjectKind::CipherContext); }
bool IsPKCS7(void* object) { return IsObject(object, ObjectKind::PKCS7); }

// Verifies every signer of a signed message; content receives the signed content.
int32_t CheckSigners(SignContext& ctx, PKCS7* p7, BIO* detached, std::string& content, uint32_t verifyFlags) {
  // Reset first, so an early return leaves no statuses from an earlier check and GetSignatureCount
  // then reports 0.
  ctx.found.clear();
  ctx.statuses.clear();
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) == 0) return kErrNoSignatures;
  // A message without embedded content can't be checked unless the caller supplies the data.
  if (!detached && PKCS7_get_detached(p7)) return kErrInput;
  BIO* bio = PKCS7_dataInit(p7, detached);
  if (!bio) return kErrSignInit;
  char chunk[4096];
  int n;
  while ((n = BIO_read(bio, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(n));
  // Only valid for signed messages, which every caller checks first; these embedded certificates
  // serve the chain check only, not the choice of signer.
  STACK_OF(X509)* included = p7->d.sign->cert;
  int32_t result = 0;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, i);
    X509* signer = nullptr;
    // A signer is matched by issuer name and serial against the certificates added with AddSigner,
    // never against those inside the message.
    for (const CertPtr& cert : ctx.signers) {
      if (X509_NAME_cmp(X509_get_issuer_name(cert.get()), info->issuer_and_serial->issuer) == 0 &&
          ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), info->issuer_and_serial->serial) == 0) {
        signer = cert.get();
        break;
      }
    }
    int32_t status;
    if (!signer) {
      status = kErrSignerNotFound;
    } else if (PKCS7_signatureVerify(bio, p7, info, signer) <= 0) {
      status = kErrSignatureBad;
    } else {
      status = CheckChain(signer, included, verifyFlags);
    }
    ctx.found.push_back(ShareCert(signer));
    ctx.statuses.push_back(status);
    // The overall result is the first non-zero status; for example, statuses 0, kErrSignatureBad,
    // kErrSignerNotFound give kErrSignatureBad, while all three stay queryable.
    if (result == 0) result = status;
  }
  // Detaches the caller's BIO from the chain, so BIO_free_all doesn't free it; CheckBufferSignEx
  // frees it after this returns.
  if (detached) BIO_pop(bio);
  BIO_free_all(bio);
  ERR_clear_error();
  return result;
}

}  // namespace

// ---- signing ----------------------------------------------------------------------------------------------

MPRO_EXPORT(void*, GetSignCTX, ()) {
  // The new context is registered under its kind so that later calls can check it; it must be
  // released with FreeSignCTX.
  return RunPointer("GetSignCTX", "", [](void*& result) -> int32_t {
    result = new SignContext;
    Register(result, ObjectKind::SignContext);
    return 0;
  });
}

MPRO_EXPORT(void, FreeSignCTX, (void* Context)) {
  const std::string args = Ptr(Context);
  RunVoid("FreeSignCTX", args, [&] {
    // Deletes only when Unregister accepts the pointer as a registered sign context.
    if (Context && Unregister("FreeSignCTX", Context, ObjectKind::SignContext))
      delete static_cast<SignContext*>(Context);
  });
}

MPRO_EXPORT(int32_t, AddSigner, (void* Context, int32_t Kind, const void* Cert, const int32_t* Length)) {
  return RunCode("AddSigner", Ptr(Context) + " " + Num(Kind), [&]() -> int32_t {
    if (!IsSign(Context)) return kErrNullPointer;
    CertPtr cert;
    // A non-zero code from CertArgument is passed back unchanged and the context is left as it
    // was.
    if (const int32_t code = CertArgument(Kind, Cert, Length, cert)) return code;
    static_cast<SignContext*>(Context)->signers.push_back(std::move(cert));
    return 0;
  });
}

MPRO_EXPORT(int32_t, SignBufferEx,
            (void* Context, const void* In, int32_t InLen, void** Out, int32_t* OutLen, int32_t Detach)) {
  return RunCode("SignBufferEx", Ptr(Context) + " " + Num(InLen) + " " + Num(Detach), [&]() -> int32_t {
    if (!IsSign(Context) || !In || InLen <= 0 || !Out || !OutLen) return kErrNullPointer;
    auto* ctx = static_cast<SignContext*>(Context);
    // At least one signer is needed; InLen must also be positive, so empty input is rejected.
    if (ctx->signers.empty()) return kErrSignerInfo;
    bool insert;
    {
      // The setting is copied under the lock, so the lock isn't held while signing.
      std::lock_guard<std::mutex> hold(Global().lock);
      insert = Global().settings.insertCertificate;
    }
    // PKCS7_PARTIAL makes PKCS7_sign build an empty structure, so the signers can be added one by
    // one before PKCS7_final hashes the data.
    const int flags = PKCS7_BINARY | PKCS7_PARTIAL | (Detach ? PKCS7_DETACHED : 0);
    PKCS7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!p7) return kErrSignInit;
    for (const CertPtr& cert : ctx->signers) {
      // Each signer needs a loaded private key; the first signer without one ends the call with
      // kErrKeyNotLoaded.
      KeyPtr key = FindKeyFor(cert.get());
      if (!key) return kErrKeyNotLoaded;
      if (!PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), Digest(),
                                 flags | (insert ? 0 : PKCS7_NOCERTS)))
        return kErrSignerInfo;
    }
    BIO* data = BIO_new_mem_buf(In, InLen);
    const int ok = PKCS7_final(p7.get(), data, flags);
    BIO_free(data);
    ERR_clear_error();
    if (!ok) return kErrSignFinal;
    // A DER encoding failure hands an empty string to PutOutput.
    return PutOutput(Der(p7.get()), Out, OutLen);
  });
}

MPRO_EXPORT(int32_t, CheckBufferSignEx,
            (void* Context, const void* Message, int32_t MessageLen, void** Out, int32_t* OutLen,
             int32_t Attached, const void* Data, int32_t DataLen)) {
  return RunCode("CheckBufferSignEx",
                 Ptr(Context) + " " + Num(MessageLen) + " " + Num(Attached) + " " + Num(DataLen),
                 [&]() -> int32_t {
                   if (!IsSign(Context) || !Message || MessageLen <= 0) return kErrNullPointer;
                   // For detached checks a zero DataLen is allowed and verifies against empty
                   // content.
                   if (!Attached && (!Data || DataLen < 0)) return kErrNullPointer;
                   PKCS7Ptr p7 = ParsePKCS7(Message, MessageLen);
                   if (!p7) return kErrDecode;
                   if (!PKCS7_type_is_signed(p7.get())) return kErrNotSigned;
                   uint32_t flags;
                   {
                     std::lock_guard<std::mutex> hold(Global().lock);
                     flags = Global().settings.verifyFlags;
                   }
                   // With Attached set, a null BIO makes CheckSigners use the content embedded in
                   // the message.
                   BIO* detached = Attached ? nullptr : BIO_new_mem_buf(Data, DataLen);
                   std::string content;
                   const int32_t result =
                       CheckSigners(*static_cast<SignContext*>(Context), p7.get(), detached, content, flags);
                   BIO_free(detached);
                   // The content is returned only for attached messages, and only when both output
                   // pointers are given; a failure from PutOutput replaces the verification
                   // result.
                   if (Attached && Out && OutLen) {
                     if (const int32_t code = PutOutput(content, Out, OutLen)) return code;
                   }
                   return result;
                 });
}

MPRO_EXPORT(int32_t, GetSignatureCount, (void* Context)) {
  int32_t count = 0;
  // The code from RunCode is discarded; an invalid context yields 0.
  RunCode("GetSignatureCount", Ptr(Context), [&]() -> int32_t {
    if (!IsSign(Context)) return kErrNullPointer;
    count = static_cast<int32_t>(static_cast<SignContext*>(Context)->statuses.size());
    return 0;
  });
  return count;
}

MPRO_EXPORT(int32_t, GetSignatureStatus, (void* Context, int32_t Index)) {
  return RunCode("GetSignatureStatus", Ptr(Context) + " " + Num(Index), [&]() -> int32_t {
    if (!IsSign(Context)) return kErrNullPointer;
    const auto* ctx = static_cast<SignContext*>(Context);
    // The same return value carries either an index error or the stored status of the signer from
    // the last check.
    if (Index < 0 || static_cast<std::size_t>(Index) >= ctx->statuses.size()) return kErrIndex;
    return ctx->statuses[static_cast<std::size_t>(Index)];
  });
}

// Bound but never called by the engine: answered as no longer supported.
MPRO_EXPORT(int32_t, GetSignatureCertInBuffer, (void* Context, int32_t Index, void** Cert, int32_t* Length)) {
  return RunCode("GetSignatureCertInBuffer", Ptr(Context) + " " + Num(Index), [&]() -> int32_t {
    // The outputs are cleared even though nothing is produced, so callers don't read stale values.
    if (Cert) *Cert = nullptr;
    if (Length) *Length = 0;
    return kErrNotSupported;
  });
}

// ---- parsed messages -------------------------------------------------------------------------------------

MPRO_EXPORT(int32_t, GetPKCS7TypeBufferEx,
            (const void* Message, int32_t Length, int32_t* Type, void** PKCS7Context)) {
  return RunCode("GetPKCS7TypeBufferEx", Num(Length), [&]() -> int32_t {
    // The outputs are cleared before parsing, so every failure leaves a null context and type 0.
    if (!Message || Length <= 0 || !Type || !PKCS7Context) return kErrNullPointer;
    *PKCS7Context = nullptr;
    *Type = 0;
    PKCS7Ptr p7 = ParsePKCS7(Message, Length);
    if (!p7) return kErrDecode;
    // Each supported content type maps to a number; any other type fails with kErrPKCS7Type, and
    // PKCS7Ptr frees the message.
    switch (OBJ_obj2nid(p7->type)) {
      case NID_pkcs7_signed:
        *Type = mpro::kPKCS7Signed;
        break;
      case NID_pkcs7_enveloped:
        *Type = mpro::kPKCS7Enveloped;
        break;
      case NID_pkcs7_signedAndEnveloped:
        *Type = 3;
        break;
      case NID_pkcs7_data:
        *Type = 4;
        break;
      case NID_pkcs7_digest:
        *Type = 5;
        break;
      case NID_pkcs7_encrypted:
        *Type = 6;
        break;
      default:
        return kErrPKCS7Type;
    }
    // Ownership moves from PKCS7Ptr to the registry; the caller must release the message with
    // FreePKCS7CTX.
    PKCS7* raw = p7.release();
    Register(raw, ObjectKind::PKCS7);
    *PKCS7Context = raw;
    return 0;
  });
}

MPRO_EXPORT(void, FreePKCS7CTX, (void* PKCS7Context)) {
  const std::string args = Ptr(PKCS7Context);
  RunVoid("FreePKCS7CTX", args, [&] {
    // Frees only when Unregister accepts the pointer as a registered parsed message.
    if (PKCS7Context && Unregister("FreePKCS7CTX", PKCS7Context, ObjectKind::PKCS7))
      PKCS7_free(static_cast<PKCS7*>(PKCS7Context));
  });
}

MPRO_EXPORT(int32_t, GetPKCS7SignatureNumber, (void* PKCS7Context)) {
  int32_t count = 0;
  RunCode("GetPKCS7SignatureNumber", Ptr(PKCS7Context), [&]() -> int32_t {
    if (!IsPKCS7(PKCS7Context)) return kErrNullPointer;
    auto* p7 = static_cast<PKCS7*>(PKCS7Context);
    // Messages that aren't signed report 0 signers instead of an error.
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_type_is_signed(p7) ? PKCS7_get_signer_info(p7) : nullptr;
    count = infos ? sk_PKCS7_SIGNER_INFO_num(infos) : 0;
    return 0;
  });
  return count;
}

namespace {
// code is set before each check, so a null return carries the reason: kErrNullPointer for an
// unregistered context, kErrNotSigned, then kErrIndex for an index outside 0 to count minus one.
PKCS7_SIGNER_INFO* SignerAt(void* context, int32_t index, int32_t& code) {
  code = kErrNullPointer;
  if (!IsPKCS7(context)) return nullptr;
  auto* p7 = static_cast<PKCS7*>(context);
  code = kErrNotSigned;
  if (!PKCS7_type_is_signed(p7)) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  code = kErrIndex;
  if (!infos || index < 0 || index >= sk_PKCS7_SIGNER_INFO_num(infos)) return nullptr;
  code = 0;
  return sk_PKCS7_SIGNER_INFO_value(infos, index);
}
}  // namespace

MPRO_EXPORT(char*, GetPKCS7SignatureSerial, (void* PKCS7Context, int32_t Index)) {
  return static_cast<char*>(
      RunPointer("GetPKCS7SignatureSerial", Ptr(PKCS7Context) + " " + Num(Index), [&](void*& result) {
        int32_t code;
        PKCS7_SIGNER_INFO* info = SignerAt(PKCS7Context, Index, code);
        // The serial is rendered by SerialText into a new buffer; on failure the result stays null
        // and the code from SignerAt is returned.
        if (info) result = NewBuffer(SerialText(info->issuer_and_serial->serial));
        return code;
      }));
}

MPRO_EXPORT(int32_t, GetPKCS7Param,
            (void* PKCS7Context, int32_t Param, int32_t Index, int32_t Reserved, void** Value,
             int32_t* Length)) {
  return RunCode(
      "GetPKCS7Param", Ptr(PKCS7Context) + " " + Num(Param) + " " + Num(Index) + " " + Num(Reserved),
      [&]() -> int32_t {
        if (!Value || !Length) return kErrNullPointer;
        *Value = nullptr;
        *Length = 0;
        // Only the raw signature value can be queried; Reserved is only traced.
        if (Param != mpro::kPKCS7SignatureValue) return kErrParamNotFound;
        int32_t code;
        PKCS7_SIGNER_INFO* info = SignerAt(PKCS7Context, Index, code);
        if (!info) return code;
        // enc_digest holds the signer's signature bytes, copied out together with their length.
        const ASN1_OCTET_STRING* signature = info->enc_digest;
        const std::string_view bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                                     static_cast<std::size_t>(ASN1_STRING_length(signature)));
        *Value = NewBuffer(bytes);
        *Length = static_cast<int32_t>(bytes.size());
        return 0;
      });
}

// ---- encryption -------------------------------------------------------------------------------------------

MPRO_EXPORT(void*, GetCipherCTX, ()) {
  // Registered like the sign context; release with FreeCipherCTX.
  return RunPointer("GetCipherCTX", "", [](void*& result) -> int32_t {
    result = new CipherContext;
    Register(result, ObjectKind::CipherContext);
    return 0;
  });
}

MPRO_EXPORT(void, FreeCipherCTX, (void* Context)) {
  const std::string args = Ptr(Context);
  RunVoid("FreeCipherCTX", args, [&] {
    // Deletes only when Unregister accepts the pointer as a registered cipher context.
    if (Context && Unregister("FreeCipherCTX", Context, ObjectKind::CipherContext))
      delete static_cast<CipherContext*>(Context);
  });
}

MPRO_EXPORT(int32_t, AddRecipient, (void* Context, int32_t Kind, const void* Cert, const int32_t* Length)) {
  return RunCode("AddRecipient", Ptr(Context) + " " + Num(Kind), [&]() -> int32_t {
    if (!IsCipher(Context)) return kErrNullPointer;
    CertPtr cert;
    if (const int32_t code = CertArgument(Kind, Cert, Length, cert))
      return code == kErrSignerNotFound ? kErrRecipientNotFound : code;
    // Only certificates with an RSA public key are accepted as recipients.
    if (EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())) != EVP_PKEY_RSA) return 155;
    static_cast<CipherContext*>(Context)->recipients.push_back(std::move(cert));
    return 0;
  });
}

MPRO_EXPORT(int32_t, EncryptBuffer,
            (void* Context, const void* In, int32_t InLen, void** Out, int32_t* OutLen)) {
  // The output capacity is traced too: callers size the buffer by the number of recipients.
  return RunCode("EncryptBuffer", Ptr(Context) + " " + Num(InLen) + " " + (OutLen ? Num(*OutLen) : "nil"),
                 [&]() -> int32_t {
                   // InLen may be zero, which encrypts empty content.
                   if (!IsCipher(Context) || !In || InLen < 0 || !Out || !OutLen) return kErrNullPointer;
                   auto* ctx = static_cast<CipherContext*>(Context);
                   {
                     // The sender's own key takes part in the library's key agreement: none loaded, no
                     // encryption.
                     std::lock_guard<std::mutex> hold(Global().lock);
                     if (Global().keys.empty()) return kErrKeyNotLoaded;
                   }
                   if (ctx->recipients.empty()) return kErrRecipientInfo;
                   // The temporary stack only borrows the certificates: sk_X509_free releases the
                   // stack, and the certificates stay owned by the context.
                   STACK_OF(X509)* recipients = sk_X509_new_null();
                   for (const CertPtr& cert : ctx->recipients) sk_X509_push(recipients, cert.get());
                   BIO* data = BIO_new_mem_buf(In, InLen);
                   PKCS7Ptr p7(PKCS7_encrypt(recipients, data, Cipher(), PKCS7_BINARY));
                   BIO_free(data);
                   sk_X509_free(recipients);
                   ERR_clear_error();
                   // A failed PKCS7_encrypt is reported as kErrSignFinal.
                   if (!p7) return kErrSignFinal;
                   return PutOutput(Der(p7.get()), Out, OutLen);
                 });
}

MPRO_EXPORT(int32_t, DecryptBuffer, (const void* In, int32_t InLen, void** Out, int32_t* OutLen)) {
  return RunCode("DecryptBuffer", Num(InLen), [&]() -> int32_t {
    if (!In || InLen <= 0 || !Out || !OutLen) return kErrNullPointer;
    PKCS7Ptr p7 = ParsePKCS7(In, InLen);
    if (!p7) return kErrDecode;
    if (!PKCS7_type_is_enveloped(p7.get())) return kErrNotEncrypted;
    // Every loaded certificate is paired with each loaded key that matches it; shared references
    // let the lock be released before any decryption runs.
    std::vector<std::pair<CertPtr, KeyPtr>> pairs;
    {
      State& state = Global();
      std::lock_guard<std::mutex> hold(state.lock);
      if (state.keys.empty()) return kErrKeyNotLoaded;
      for (const CertPtr& cert : state.certs) {
        for (const KeyPtr& key : state.keys) {
          if (X509_check_private_key(cert.get(), key.get()) == 1)
            pairs.emplace_back(ShareCert(cert.get()), ShareKey(key.get()));
        }
      }
    }
    ERR_clear_error();
    // Having keys is not enough: at least one of them must match a loaded certificate.
    if (pairs.empty()) return kErrRecipientNotFound;
    // Each pair is tried in turn, and the first one that decrypts wins; for example, with two
    // pairs and a message addressed only to the second, the first attempt fails, its errors are
    // cleared, and the second one's plaintext is returned.
    for (const auto& [cert, key] : pairs) {
      BIO* plain = BIO_new(BIO_s_mem());
      const int ok = PKCS7_decrypt(p7.get(), key.get(), cert.get(), plain, 0);
      std::string bytes;
      if (ok) {
        char* data = nullptr;
        // The memory BIO still owns the data, so it is copied before BIO_free.
        const long n = BIO_get_mem_data(plain, &data);
        bytes.assign(data, static_cast<std::size_t>(n > 0 ? n : 0));
      }
      BIO_free(plain);
      ERR_clear_error();
      if (ok) return PutOutput(bytes, Out, OutLen);
    }
    // Reached when no loaded pair could decrypt the message.
    return kErrDecrypt;
  });
}
