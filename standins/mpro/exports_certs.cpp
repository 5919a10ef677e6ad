// Stand-in entry points: settings, certificate and request contexts, distinguished names, information
// records, and the CAs, CRLs and own certificates loaded into the context.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <type_traits>

#include "crypto_state.h"
#include "exports_common.h"
#include "platform.h"

using namespace mps;

namespace {

// Owns the parsed certificate behind a handle from MP_GetCertificateContext; the handle is
// registered as a CertContext, so later calls can check its kind with IsObject before casting it
// back.
struct CertContext {
  CertPtr cert;
};
// Owns the parsed request behind a handle from MP_GetRequestContext, registered as a
// RequestContext so that it cannot be mistaken for a certificate handle.
struct RequestContext {
  ReqPtr request;
};

// The bytes of a context source: a file (kind 0) or a buffer of Length bytes (kind 4).
int32_t SourceBytes(int32_t kind, const void* source, int32_t length, std::string& bytes) {
  // A nil source is rejected before its kind is looked at.
  if (!source) return kErrNullPointer;
  // A file source ignores Length; its path goes through ResolvePath, and a file that cannot be
  // read gives kErrInput rather than a bad-argument code.
  if (kind == mpro::kSourceFile)
    return ReadWholeFile(ResolvePath(static_cast<const char*>(source)), bytes) ? 0 : kErrInput;
  // Any other kind, or a buffer with a zero or negative length, is refused.
  if (kind != mpro::kSourceBuffer || length <= 0) return kErrBadArgument;
  // The buffer is copied, so the caller's memory is not needed once this returns.
  bytes.assign(static_cast<const char*>(source), static_cast<std::size_t>(length));
  return 0;
}

// A name given back as the DER that MP_Get*ContextParam handed out.
X509_NAME* ParseName(const void* der, int32_t length) {
  // A nil or empty input gives nullptr, which every caller reports as kErrNameFormat.
  if (!der || length <= 0) return nullptr;
  const auto* p = static_cast<const unsigned char*>(der);
  // d2i advances only the local copy p; the caller owns the result and must release it with
  // X509_NAME_free.
  return d2i_X509_NAME(nullptr, &p, length);
}

// Makes a heap copy that includes the terminator and registers it as a Buffer, so that FreeText or
// FreeBuffer can later recognise it and delete it.
char* Text(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  Register(copy, ObjectKind::Buffer);
  return copy;
}

// Deletion happens only when Unregister accepts the pointer as a Buffer; the slot is set to nil in
// every case, so freeing the same record twice finds nil the second time.
void FreeText(const char* name, char*& text) {
  if (text && Unregister(name, text, ObjectKind::Buffer)) DeleteBuffer(text);
  text = nullptr;
}

// The certificate is parsed before the record is touched, so on kErrCertDecode the caller's record
// keeps its old contents.
int32_t FillCertificateInfo(const std::string& bytes, mpro::TCertificateInfo* info) {
  if (!info) return kErrNullPointer;
  CertPtr cert = ParseCert(bytes);
  if (!cert) return kErrCertDecode;
  // Zeroing the record first leaves every slot that is not filled below as nil, which the free
  // loop in FreeCertificateInfo passes over.
  std::memset(info, 0, sizeof *info);
  // X509_get_version is zero-based, so a v3 certificate (stored as 2) is shown as "3".
  info->Version = Text(std::to_string(X509_get_version(cert.get()) + 1));
  info->SerialNumber = Text(SerialText(X509_get0_serialNumber(cert.get())));
  info->NotBefore = Text(DateText(X509_get0_notBefore(cert.get())));
  info->NotAfter = Text(DateText(X509_get0_notAfter(cert.get())));
  info->Subject = Text(NameLine(X509_get_subject_name(cert.get())));
  info->Issuer = Text(NameLine(X509_get_issuer_name(cert.get())));
  // found is not consulted, so a name without a common name still fills the slot with whatever
  // NameEntry returns.
  bool found;
  info->CommonName = Text(NameEntry(X509_get_subject_name(cert.get()), "2.5.4.3", found));
  info->IssuerCommonName = Text(NameEntry(X509_get_issuer_name(cert.get()), "2.5.4.3", found));
  info->PublicKey = Text(PublicKeyText(X509_get_X509_PUBKEY(cert.get())));
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, &algorithm, cert.get());
  info->SignatureAlgorithm = Text(OBJ_nid2ln(OBJ_obj2nid(algorithm->algorithm)));
  // The signature dump is collected in a memory BIO; BIO_get_mem_data returns a pointer into the
  // BIO's own buffer, so the text is copied before BIO_free.
  BIO* bio = BIO_new(BIO_s_mem());
  X509_signature_dump(bio, signature, 0);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // A zero or negative length gives an empty string.
  info->Signature = Text(std::string(data, n > 0 ? static_cast<std::size_t>(n) : 0));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  // ESC_MSB is cleared from the one-line flags so that UTF-8 bytes in names print as they are
  // instead of being escaped.
  X509_print_ex(bio, cert.get(), XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, 0);
  n = BIO_get_mem_data(bio, &data);
  info->Text = Text(std::string(data, n > 0 ? static_cast<std::size_t>(n) : 0));
  BIO_free(bio);
  return 0;
}

// The member pointer picks the list (cas or certs). Parsing happens outside the lock, and the lock
// is held for both the duplicate scan and the append.
int32_t AddCertTo(std::vector<CertPtr> State::*list, std::string_view bytes) {
  CertPtr cert = ParseCert(bytes);
  if (!cert) return kErrCertDecode;
  State& state = Global();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const CertPtr& known : state.*list) {
    // A certificate equal under X509_cmp is already present, so a second add succeeds without
    // keeping a second copy.
    if (X509_cmp(known.get(), cert.get()) == 0) return 0;
  }
  (state.*list).push_back(std::move(cert));
  return 0;
}

// Every file of a folder, as the folder's 8-bit path plus its name.
bool FolderFiles(const char* folder, std::vector<std::u16string>& files) {
  // The trailing delimiter lets dir + name form each full path.
  const std::u16string dir = plat::IncludeTrailingDelimiter(ResolvePath(folder));
  std::vector<plat::DirEntry> entries;
  // When the folder cannot be listed, files is left as it was.
  if (!plat::ListDirectory(dir, entries)) return false;
  for (const plat::DirEntry& entry : entries) {
    // Subdirectories and entries whose names begin with a dot are skipped.
    if (!entry.isDirectory && !entry.name.empty() && entry.name[0] != u'.') files.push_back(dir + entry.name);
  }
  return true;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------------------

MPRO_EXPORT(int32_t, SetCipherAlgorithm, (const char* Name)) {
  // Only two names are accepted: "RUS-GAMMAR" selects AES-256-CBC and "DES-EDE3-CBC" selects 3DES.
  // Any other name returns kErrCipher and leaves the current setting unchanged.
  return RunCode("SetCipherAlgorithm", Str(Name), [&]() -> int32_t {
    if (!Name) return kErrNullPointer;
    const EVP_CIPHER* cipher = nullptr;
    if (std::strcmp(Name, "RUS-GAMMAR") == 0)
      cipher = EVP_aes_256_cbc();
    else if (std::strcmp(Name, "DES-EDE3-CBC") == 0)
      cipher = EVP_des_ede3_cbc();
    else
      return kErrCipher;
    // The lock guards only the store, because the name has already been checked.
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.cipher = cipher;
    return 0;
  });
}

// "R3410-R3411" selects SHA-256 and "SHA1" selects SHA-1; any other name returns kErrDigest and
// changes nothing.
MPRO_EXPORT(int32_t, SetDigestAlgorithm, (const char* Name)) {
  return RunCode("SetDigestAlgorithm", Str(Name), [&]() -> int32_t {
    if (!Name) return kErrNullPointer;
    const EVP_MD* md = nullptr;
    if (std::strcmp(Name, "R3410-R3411") == 0)
      md = EVP_sha256();
    else if (std::strcmp(Name, "SHA1") == 0)
      md = EVP_sha1();
    else
      return kErrDigest;
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.digest = md;
    return 0;
  });
}

// Flags is read under the lock, so it matches the last completed SetPKCS7Flags.
MPRO_EXPORT(int32_t, GetPKCS7Flags, (uint32_t * Flags)) {
  return RunCode("GetPKCS7Flags", "", [&]() -> int32_t {
    if (!Flags) return kErrNullPointer;
    std::lock_guard<std::mutex> hold(Global().lock);
    *Flags = Global().settings.pkcs7Flags;
    return 0;
  });
}

// The whole word is stored as given; no bits are checked.
MPRO_EXPORT(int32_t, SetPKCS7Flags, (uint32_t Flags)) {
  return RunCode("SetPKCS7Flags", Hex(Flags), [&]() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.pkcs7Flags = Flags;
    return 0;
  });
}

MPRO_EXPORT(int32_t, SetCertificateVerifyFlags, (uint32_t Flags)) {
  return RunCode("SetCertificateVerifyFlags", Hex(Flags), [&]() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.verifyFlags = Flags;
    return 0;
  });
}

// The flags are returned directly, so this call has no way to report an error; if the lambda never
// runs, the result stays 0.
MPRO_EXPORT(uint32_t, GetCertificateVerifyFlags, ()) {
  uint32_t flags = 0;
  RunCode("GetCertificateVerifyFlags", "", [&]() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    flags = Global().settings.verifyFlags;
    return 0;
  });
  return flags;
}

// Any nonzero On turns certificate insertion on.
MPRO_EXPORT(int32_t, InsertCertificateToSign, (int32_t On)) {
  return RunCode("InsertCertificateToSign", Num(On), [&]() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().settings.insertCertificate = On != 0;
    return 0;
  });
}

// The code is read before RunCode runs, and the lambda hands that saved value back as the call's
// result.
MPRO_EXPORT(int32_t, GetMessageProLastError, ()) {
  const int32_t code = LastError();
  return RunCode("GetMessageProLastError", "", [&] { return code; });
}

// Only a pointer that Unregister accepts as a Buffer is deleted; a nil pointer is ignored.
MPRO_EXPORT(void, FreeBuffer, (void* Buffer)) {
  RunVoid("FreeBuffer", Ptr(Buffer), [&] {
    if (Buffer && Unregister("FreeBuffer", Buffer, ObjectKind::Buffer))
      DeleteBuffer(static_cast<char*>(Buffer));
  });
}

// ---- contexts and names -------------------------------------------------------------------------------

MPRO_EXPORT(void*, MP_GetCertificateContext, (int32_t Kind, const void* Source, int32_t Length)) {
  // On success, result holds a new CertContext that only MP_FreeCertificateContext releases.
  return RunPointer("MP_GetCertificateContext", Num(Kind) + " " + Num(Length), [&](void*& result) -> int32_t {
    std::string bytes;
    if (const int32_t code = SourceBytes(Kind, Source, Length, bytes)) return code;
    CertPtr cert = ParseCert(bytes);
    if (!cert) return kErrCertDecode;
    auto* context = new CertContext{std::move(cert)};
    Register(context, ObjectKind::CertContext);
    result = context;
    return 0;
  });
}

// Only a pointer registered as a CertContext is deleted, so passing a request handle here frees
// nothing.
MPRO_EXPORT(void, MP_FreeCertificateContext, (void* Context)) {
  const std::string args = Ptr(Context);
  RunVoid("MP_FreeCertificateContext", args, [&] {
    if (Context && Unregister("MP_FreeCertificateContext", Context, ObjectKind::CertContext))
      delete static_cast<CertContext*>(Context);
  });
}

MPRO_EXPORT(int32_t, MP_GetCertificateContextParam,
            (void* Context, int32_t Param, void** Value, int32_t* Length)) {
  return RunCode("MP_GetCertificateContextParam", Ptr(Context) + " " + Num(Param), [&]() -> int32_t {
    // All three pointers are required. The outputs are cleared before the handle is checked, so
    // every later failure leaves them as nil and 0.
    if (!Context || !Value || !Length) return kErrNullPointer;
    *Value = nullptr;
    *Length = 0;
    // The kind check comes before the cast, because a handle of another kind would be misread.
    if (!IsObject(Context, ObjectKind::CertContext)) return kErrBadArgument;
    X509* cert = static_cast<CertContext*>(Context)->cert.get();
    std::string bytes;
    // Names are returned as DER, the form that the GetX509Name* exports parse back.
    if (Param == mpro::kCertSubjectName || Param == mpro::kCertIssuerName) {
      bytes =
          NameDer(Param == mpro::kCertSubjectName ? X509_get_subject_name(cert) : X509_get_issuer_name(cert));
    } else if (Param == mpro::kCertSubjectSignTool || Param == mpro::kCertIssuerSignTool) {
      const char* oid = Param == mpro::kCertSubjectSignTool ? kSubjectSignToolOid : kIssuerSignToolOid;
      // With the flag 1, OBJ_txt2obj accepts only the numeric OID. The object is freed right after
      // the lookup, whether or not it was found.
      ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
      // A start of -1 finds the first extension with that OID.
      const int index = obj ? X509_get_ext_by_OBJ(cert, obj, -1) : -1;
      ASN1_OBJECT_free(obj);
      // A missing extension, or one whose text cannot be read, both give kErrParamNotFound.
      if (index < 0 || !SignToolText(X509_get_ext(cert, index), bytes)) return kErrParamNotFound;
    } else {
      return kErrParamNotFound;
    }
    *Value = NewBuffer(bytes);
    *Length = static_cast<int32_t>(bytes.size());
    // The value is a new buffer of the library's, which the caller releases with FreeBuffer.
    return 0;
  });
}

MPRO_EXPORT(void*, MP_GetRequestContext, (int32_t Kind, const void* Source, int32_t Length)) {
  // This mirrors MP_GetCertificateContext, but with ParseRequest, which also reads the inner
  // request of a signed request.
  return RunPointer("MP_GetRequestContext", Num(Kind) + " " + Num(Length), [&](void*& result) -> int32_t {
    std::string bytes;
    if (const int32_t code = SourceBytes(Kind, Source, Length, bytes)) return code;
    ReqPtr request = ParseRequest(bytes);
    if (!request) return kErrRequestDecode;
    auto* context = new RequestContext{std::move(request)};
    Register(context, ObjectKind::RequestContext);
    result = context;
    return 0;
  });
}

// Only a pointer registered as a RequestContext is deleted.
MPRO_EXPORT(void, MP_FreeRequestContext, (void* Context)) {
  const std::string args = Ptr(Context);
  RunVoid("MP_FreeRequestContext", args, [&] {
    if (Context && Unregister("MP_FreeRequestContext", Context, ObjectKind::RequestContext))
      delete static_cast<RequestContext*>(Context);
  });
}

MPRO_EXPORT(int32_t, MP_GetRequestContextParam,
            (void* Context, int32_t Param, void** Value, int32_t* Length)) {
  return RunCode("MP_GetRequestContextParam", Ptr(Context) + " " + Num(Param), [&]() -> int32_t {
    if (!Context || !Value || !Length) return kErrNullPointer;
    *Value = nullptr;
    *Length = 0;
    // The outputs are already cleared here, so a wrong kind returns kErrBadArgument with nil and
    // 0.
    if (!IsObject(Context, ObjectKind::RequestContext)) return kErrBadArgument;
    X509_REQ* request = static_cast<RequestContext*>(Context)->request.get();
    std::string bytes;
    if (Param == mpro::kRequestSubjectName) {
      bytes = NameDer(X509_REQ_get_subject_name(request));
    } else if (Param == mpro::kRequestSubjectSignTool) {
      // X509_REQ_get_extensions returns a new stack owned here; it is freed with its entries at
      // the pop_free below on every path.
      STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(request);
      ASN1_OBJECT* obj = OBJ_txt2obj(kSubjectSignToolOid, 1);
      const int index = exts && obj ? X509v3_get_ext_by_OBJ(exts, obj, -1) : -1;
      // found is computed before the stack and the object are freed, so the early return after
      // them leaks neither.
      const bool found = index >= 0 && SignToolText(X509v3_get_ext(exts, index), bytes);
      ASN1_OBJECT_free(obj);
      sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
      if (!found) return kErrParamNotFound;
    } else {
      return kErrParamNotFound;
    }
    *Value = NewBuffer(bytes);
    *Length = static_cast<int32_t>(bytes.size());
    return 0;
  });
}

// The count is returned directly; any failure, such as an unparsable name, also returns 0, which
// looks the same as an empty name.
MPRO_EXPORT(int32_t, GetX509NameAttributeNumber, (const void* Name, int32_t Length)) {
  int32_t count = 0;
  const int32_t code = RunCode("GetX509NameAttributeNumber", Num(Length), [&]() -> int32_t {
    X509_NAME* name = ParseName(Name, Length);
    if (!name) return kErrNameFormat;
    count = X509_NAME_entry_count(name);
    X509_NAME_free(name);
    return 0;
  });
  return code ? 0 : count;
}

MPRO_EXPORT(char*, GetX509NameAttribute, (const void* Name, int32_t Length, const char* Oid)) {
  return static_cast<char*>(RunPointer("GetX509NameAttribute", Str(Oid), [&](void*& result) -> int32_t {
    // Oid is checked before the name is parsed.
    if (!Oid) return kErrNullPointer;
    X509_NAME* name = ParseName(Name, Length);
    if (!name) return kErrNameFormat;
    bool found = false;
    const std::string value = NameEntry(name, Oid, found);
    X509_NAME_free(name);
    // An OID that is absent from the name gives kErrParamNotFound and allocates no buffer.
    if (!found) return kErrParamNotFound;
    result = NewBuffer(value);
    return 0;
  }));
}

namespace {
// Shared by GetX509NameAttributeOID and GetX509NameAttributeValue. The index must lie in
// 0..count-1; for example, in a name with 3 entries, index 3 or -1 gives kErrIndex.
int32_t NameEntryAt(const void* der, int32_t length, int32_t index, bool wantOid, void*& result) {
  X509_NAME* name = ParseName(der, length);
  if (!name) return kErrNameFormat;
  int32_t code = kErrIndex;
  if (index >= 0 && index < X509_NAME_entry_count(name)) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    std::string text;
    if (wantOid) {
      // The OID is written in numeric form, and OBJ_obj2txt truncates any OID longer than the
      // 128-byte buffer.
      char oid[128];
      OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
      text = oid;
      code = 0;
    } else {
      unsigned char* utf8 = nullptr;
      // Whatever its ASN.1 string type, the value is converted to newly allocated UTF-8; a
      // negative length means the conversion failed.
      const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
      if (n >= 0) {
        text.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
        OPENSSL_free(utf8);
        code = 0;
      } else {
        code = kErrNameFormat;
      }
    }
    // A buffer is handed out only when code is 0, so no failure path leaves one allocated.
    if (code == 0) result = NewBuffer(text);
  }
  // The parsed name is freed on every path after a successful parse.
  X509_NAME_free(name);
  return code;
}
}  // namespace

MPRO_EXPORT(char*, GetX509NameAttributeOID, (const void* Name, int32_t Length, int32_t Index)) {
  return static_cast<char*>(RunPointer("GetX509NameAttributeOID", Num(Index), [&](void*& result) {
    return NameEntryAt(Name, Length, Index, true, result);
  }));
}

MPRO_EXPORT(char*, GetX509NameAttributeValue, (const void* Name, int32_t Length, int32_t Index)) {
  return static_cast<char*>(RunPointer("GetX509NameAttributeValue", Num(Index), [&](void*& result) {
    return NameEntryAt(Name, Length, Index, false, result);
  }));
}

// ---- information records ----------------------------------------------------------------------------

MPRO_EXPORT(int32_t, GetCertificateInfoEx, (const char* FileName, mpro::TCertificateInfo* Info)) {
  // A read failure gives kErrCertRead, which is kept apart from the kErrCertDecode that
  // FillCertificateInfo returns for bytes that do not parse.
  return RunCode("GetCertificateInfoEx", Str(FileName), [&]() -> int32_t {
    std::string bytes;
    if (!FileName) return kErrNullPointer;
    if (!ReadWholeFile(ResolvePath(FileName), bytes)) return kErrCertRead;
    return FillCertificateInfo(bytes, Info);
  });
}

MPRO_EXPORT(int32_t, GetCertificateInfoBufferEx,
            (const void* Cert, int32_t Length, mpro::TCertificateInfo* Info)) {
  return RunCode("GetCertificateInfoBufferEx", Num(Length), [&]() -> int32_t {
    // A nil Info is checked inside FillCertificateInfo, after this check on the buffer.
    if (!Cert || Length <= 0) return kErrNullPointer;
    return FillCertificateInfo(std::string(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)),
                               Info);
  });
}

// The record is treated as an array of char* slots, counted as sizeof record / sizeof(char*); this
// holds only while every field of TCertificateInfo is a char* made by Text.
MPRO_EXPORT(void, FreeCertificateInfo, (mpro::TCertificateInfo * Info)) {
  RunVoid("FreeCertificateInfo", Info ? "record" : "nil", [&] {
    if (!Info) return;
    char** slots = reinterpret_cast<char**>(Info);
    for (std::size_t i = 0; i < sizeof *Info / sizeof(char*); ++i) FreeText("FreeCertificateInfo", slots[i]);
  });
}

// The request is parsed before Info is zeroed, so a decode failure leaves the record as it was.
MPRO_EXPORT(int32_t, GetRequestInfoBuffer, (const void* Request, int32_t Length, mpro::TRequestInfo* Info)) {
  return RunCode("GetRequestInfoBuffer", Num(Length), [&]() -> int32_t {
    if (!Request || Length <= 0 || !Info) return kErrNullPointer;
    ReqPtr request =
        ParseRequest(std::string_view(static_cast<const char*>(Request), static_cast<std::size_t>(Length)));
    if (!request) return kErrRequestDecode;
    std::memset(Info, 0, sizeof *Info);
    // X509_REQ_get_version is zero-based, so the usual version 0 request is shown as "1".
    Info->Version = Text(std::to_string(X509_REQ_get_version(request.get()) + 1));
    Info->Subject = Text(NameLine(X509_REQ_get_subject_name(request.get())));
    bool found;
    Info->CommonName = Text(NameEntry(X509_REQ_get_subject_name(request.get()), "2.5.4.3", found));
    Info->PublicKey = Text(PublicKeyText(X509_REQ_get_X509_PUBKEY(request.get())));
    // The signature algorithm comes from the request's NID and is given as its long name.
    Info->SignatureAlgorithm = Text(OBJ_nid2ln(X509_REQ_get_signature_nid(request.get())));
    BIO* bio = BIO_new(BIO_s_mem());
    X509_REQ_print_ex(bio, request.get(), XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, 0);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    Info->Text = Text(std::string(data, n > 0 ? static_cast<std::size_t>(n) : 0));
    BIO_free(bio);
    return 0;
  });
}

MPRO_EXPORT(void, FreeRequestInfo, (mpro::TRequestInfo * Info)) {
  // The same slot loop as FreeCertificateInfo, over TRequestInfo, which must likewise hold only
  // char* fields.
  RunVoid("FreeRequestInfo", Info ? "record" : "nil", [&] {
    if (!Info) return;
    char** slots = reinterpret_cast<char**>(Info);
    for (std::size_t i = 0; i < sizeof *Info / sizeof(char*); ++i) FreeText("FreeRequestInfo", slots[i]);
  });
}

// ---- single queries -----------------------------------------------------------------------------------

MPRO_EXPORT(char*, GetCertificateSerialBuffer, (const void* Cert, int32_t Length)) {
  // The serial is returned as upper-case hex with two digits per byte, in a new buffer of the
  // library's.
  return static_cast<char*>(
      RunPointer("GetCertificateSerialBuffer", Num(Length), [&](void*& result) -> int32_t {
        if (!Cert || Length <= 0) return kErrNullPointer;
        CertPtr cert =
            ParseCert(std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)));
        if (!cert) return kErrCertDecode;
        result = NewBuffer(SerialText(X509_get0_serialNumber(cert.get())));
        return 0;
      }));
}

MPRO_EXPORT(char*, GetCertificateSerial, (const char* FileName)) {
  // A file that cannot be read gives kErrCertRead; bytes that do not parse give kErrCertDecode.
  return static_cast<char*>(RunPointer("GetCertificateSerial", Str(FileName), [&](void*& result) -> int32_t {
    std::string bytes;
    if (!FileName) return kErrNullPointer;
    if (!ReadWholeFile(ResolvePath(FileName), bytes)) return kErrCertRead;
    CertPtr cert = ParseCert(bytes);
    if (!cert) return kErrCertDecode;
    result = NewBuffer(SerialText(X509_get0_serialNumber(cert.get())));
    return 0;
  }));
}

// Only the name of the public key's algorithm is returned, not the key.
MPRO_EXPORT(char*, GetCertPublicKeyAlgorithmBuffer, (const void* Cert, int32_t Length)) {
  return static_cast<char*>(
      RunPointer("GetCertPublicKeyAlgorithmBuffer", Num(Length), [&](void*& result) -> int32_t {
        if (!Cert || Length <= 0) return kErrNullPointer;
        CertPtr cert =
            ParseCert(std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)));
        if (!cert) return kErrCertDecode;
        result = NewBuffer(KeyAlgorithmName(X509_get_X509_PUBKEY(cert.get())));
        return 0;
      }));
}

// The CRL's issuer is returned as a one-line UTF-8 name.
MPRO_EXPORT(char*, GetCRLIssuer, (const char* FileName)) {
  return static_cast<char*>(RunPointer("GetCRLIssuer", Str(FileName), [&](void*& result) -> int32_t {
    std::string bytes;
    if (!FileName) return kErrNullPointer;
    if (!ReadWholeFile(ResolvePath(FileName), bytes)) return kErrCRLRead;
    CRLPtr crl = ParseCRL(bytes);
    if (!crl) return kErrCRLDecode;
    result = NewBuffer(NameLine(X509_CRL_get_issuer(crl.get())));
    return 0;
  }));
}

// yes is set only after both inputs parse. EVP_PKEY_eq returns 1 for equal keys, 0 for different
// keys and a negative value for keys of different types; only 1 counts as a match.
MPRO_EXPORT(int32_t, CertAndRequestMatchBuffer,
            (const void* Cert, int32_t CertLen, const void* Request, int32_t RequestLen)) {
  return RunBool(
      "CertAndRequestMatchBuffer", Num(CertLen) + " " + Num(RequestLen), [&](bool& yes) -> int32_t {
        if (!Cert || CertLen <= 0 || !Request || RequestLen <= 0) return kErrNullPointer;
        CertPtr cert =
            ParseCert(std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(CertLen)));
        if (!cert) return kErrCertDecode;
        ReqPtr request = ParseRequest(
            std::string_view(static_cast<const char*>(Request), static_cast<std::size_t>(RequestLen)));
        if (!request) return kErrRequestDecode;
        yes = EVP_PKEY_eq(X509_get0_pubkey(cert.get()), X509_REQ_get0_pubkey(request.get())) == 1;
        return 0;
      });
}

// Bound but never called by the engine: answered as no longer supported.
MPRO_EXPORT(int32_t, GetCertificateBySerial, (const char* Serial, void** Cert, int32_t* Length)) {
  // Whichever output pointers are given are cleared before kErrNotSupported is returned.
  return RunCode("GetCertificateBySerial", Str(Serial), [&]() -> int32_t {
    if (Cert) *Cert = nullptr;
    if (Length) *Length = 0;
    return kErrNotSupported;
  });
}

#if !defined(STANDIN_OMIT_GetCertificateSubjectBuffer)
// Always returns kErrNotSupported; Cert only affects the logged arguments.
MPRO_EXPORT(char*, GetCertificateSubjectBuffer, (const void* Cert, int32_t Length)) {
  return static_cast<char*>(RunPointer("GetCertificateSubjectBuffer", Num(Length) + (Cert ? "" : " nil"),
                                       [&](void*&) -> int32_t { return kErrNotSupported; }));
}
#endif

// ---- loading into the context ---------------------------------------------------------------------------

MPRO_EXPORT(int32_t, AddCertificateFromBuffer, (const void* Cert, int32_t Length)) {
  // The certificate goes to the own-certificate list (certs), which AddPSEPrivateKeys uses to
  // choose which keys to load.
  return RunCode("AddCertificateFromBuffer", Num(Length), [&]() -> int32_t {
    if (!Cert || Length <= 0) return kErrNullPointer;
    return AddCertTo(&State::certs,
                     std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)));
  });
}

// The file's bytes may be DER or PEM, as ParseCert accepts both.
MPRO_EXPORT(int32_t, AddCertificate, (const char* FileName)) {
  return RunCode("AddCertificate", Str(FileName), [&]() -> int32_t {
    std::string bytes;
    if (!FileName) return kErrNullPointer;
    if (!ReadWholeFile(ResolvePath(FileName), bytes)) return kErrCertRead;
    return AddCertTo(&State::certs, bytes);
  });
}

// The certificate goes to the CA list that CheckChain consults.
MPRO_EXPORT(int32_t, AddCAFromBuffer, (const void* Cert, int32_t Length)) {
  return RunCode("AddCAFromBuffer", Num(Length), [&]() -> int32_t {
    if (!Cert || Length <= 0) return kErrNullPointer;
    return AddCertTo(&State::cas,
                     std::string_view(static_cast<const char*>(Cert), static_cast<std::size_t>(Length)));
  });
}

// The result of FolderFiles is not checked, so a folder that cannot be listed yields no files and
// ends in kErrNoCAFile.
MPRO_EXPORT(int32_t, AddCAs, (const char* Folder)) {
  return RunCode("AddCAs", Str(Folder), [&]() -> int32_t {
    if (!Folder) return kErrNullPointer;
    std::vector<std::u16string> files;
    FolderFiles(Folder, files);
    int added = 0;
    for (const std::u16string& file : files) {
      std::string bytes;
      // A file that cannot be read or parsed is skipped. A duplicate still counts as added,
      // because AddCertTo returns 0 for it.
      if (ReadWholeFile(file, bytes) && AddCertTo(&State::cas, bytes) == 0) ++added;
    }
    // The error queue is cleared so that parse errors from skipped files do not linger after a
    // call that succeeded.
    ERR_clear_error();
    return added ? 0 : kErrNoCAFile;
  });
}

// Frees every loaded CA; own certificates and CRLs are kept.
MPRO_EXPORT(int32_t, ClearCAs, ()) {
  return RunCode("ClearCAs", "", []() -> int32_t {
    std::lock_guard<std::mutex> hold(Global().lock);
    Global().cas.clear();
    return 0;
  });
}

// Unlike AddCAs, a folder that cannot be listed is an error. The call still succeeds when no file
// holds a CRL, and CRLs are not checked for duplicates.
MPRO_EXPORT(int32_t, AddCRLs, (const char* Folder)) {
  return RunCode("AddCRLs", Str(Folder), [&]() -> int32_t {
    if (!Folder) return kErrNullPointer;
    std::vector<std::u16string> files;
    if (!FolderFiles(Folder, files)) return kErrCRLRead;
    for (const std::u16string& file : files) {
      std::string bytes;
      if (!ReadWholeFile(file, bytes)) continue;
      CRLPtr crl = ParseCRL(bytes);
      if (!crl) continue;
      State& state = Global();
      // The lock is taken for each CRL, so reading and parsing the files run without it.
      std::lock_guard<std::mutex> hold(state.lock);
      state.crls.push_back(std::move(crl));
    }
    ERR_clear_error();
    return 0;
  });
}
