// The token wrapper's key generation: a GOST key pair made on the token under a new GUID identifier,
// and its PKCS#10 request signed on the token by the maker's function, handed out as PEM text.
#include <cstring>

#include "KtGenUtilFiles.h"
#include "U_PKCS11_Helpers.h"
#include "ard_token.h"
#include "der.h"
#include "platform.h"

namespace p11token {

using namespace p11;

namespace {

// The row index is also the index of the value in TKeyGenSubject::Values, and it fixes the order
// of the subject in the request.
struct TSubjectRow {
  const char* ShortName;
  const char* OID;
};
const TSubjectRow kSubjectTable[kSubjectRows] = {
    {"CN", "2.5.4.3"},          {"E", "1.2.840.113549.1.9.1"},
    {"O", "2.5.4.10"},          {"OU", "2.5.4.11"},
    {"L", "2.5.4.7"},           {"S", "2.5.4.8"},
    {"C", "2.5.4.6"},           {"T", "2.5.4.12"},
    {"OGRN", "1.2.643.100.1"},  {"OGRNIP", "1.2.643.100.5"},
    {"SNILS", "1.2.643.100.3"}, {"INN", "1.2.643.3.131.1.1"},
    {"STREET", "2.5.4.9"},
};

// OIDs as the templates carry them (DER, tag 6).
TBytes OidDer(const char* dotted) {
  // Builds a complete DER OID: the content bytes from der::EncodeOid come after a tag-6 header
  // carrying their length.
  std::vector<uint8_t> content;
  der::EncodeOid(dotted, content);
  TBytes out;
  der::AppendHeader(out, 0x06, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// These are built at static initialization, so they exist before any template points into them.
const TBytes kParamsA = OidDer("1.2.643.2.2.35.1");
const TBytes kHash94 = OidDer("1.2.643.2.2.30.1");
const TBytes kHash256 = OidDer("1.2.643.7.1.1.2.2");
const TBytes kParams512 = OidDer("1.2.643.7.1.2.1.2.1");
const TBytes kHash512 = OidDer("1.2.643.7.1.1.2.3");

// The templates hold pointers to these constants, which therefore need static lifetime to stay
// valid through C_GenerateKeyPair.
const CK_OBJECT_CLASS kPublic = CKO_PUBLIC_KEY;
const CK_OBJECT_CLASS kPrivate = CKO_PRIVATE_KEY;
const CK_KEY_TYPE kGost = CKK_GOSTR3410;
const CK_KEY_TYPE kGost512 = CKK_GOSTR3410_512;
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// One key-pair template set: its log name, mechanism and the attributes of both templates in order.
// LABEL and ID are filled per call.
enum TAttr { aClass, aLabel, aID, aKeyType, aToken, aPrivate, aVerify, aSign, aDerive, aParams, aHash };
// The TAttr values aLabel and aID (1 and 2) index both templates directly. This holds because
// every template starts with CLASS, LABEL and ID, and optional entries are only appended after
// aPrivate.
struct TKeyPairSet {
  const char* Name;
  CK_MECHANISM_TYPE Mechanism;
  bool Wide;                 // 512-bit key type and parameters
  const TBytes* PublicHash;  // hash parameters of the public template, or none
  // Adds CKA_VERIFY to the public template. PrivateSign likewise adds CKA_SIGN to the private one.
  bool PublicVerify;
  const TBytes* PrivateHash;
  bool PrivateSign;
};
// Indices into kSets: the two lists must keep the same order.
enum { kSet2001, kSet2001JC2, kSet2012_256, kSet2012_256JC2, kSet2012_512 };
// The JC2 sets move the hash parameters to the public template and add VERIFY and SIGN. The plain
// 2001 set carries no hash parameters. Only the last set uses the 512-bit mechanism and key type.
const TKeyPairSet kSets[] = {
    {"GenerateKeyPair2001", CKM_GOSTR3410_KEY_PAIR_GEN, false, nullptr, false, nullptr, false},
    {"GenerateKeyPair2001", CKM_GOSTR3410_KEY_PAIR_GEN, false, &kHash94, true, nullptr, true},
    {"GenerateKeyPair2012_256", CKM_GOSTR3410_KEY_PAIR_GEN, false, nullptr, false, &kHash256, false},
    {"GenerateKeyPair2012_256_JC2", CKM_GOSTR3410_KEY_PAIR_GEN, false, &kHash256, true, nullptr, true},
    {"GenerateKeyPair2012_512", CKM_GOSTR3410_512_KEY_PAIR_GEN, true, nullptr, false, &kHash512, false},
};

// The attribute points at the caller's value without copying it, so the value must outlive the
// template. The const_cast is needed only because pValue is non-const.
CK_ATTRIBUTE Const(CK_ATTRIBUTE_TYPE type, const void* value, std::size_t size) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}
// Points into the vector's storage, so that TBytes must not change while the template is in use.
CK_ATTRIBUTE Bytes(CK_ATTRIBUTE_TYPE type, const TBytes& value) {
  return Const(type, value.data(), value.size());
}

}  // namespace

// The name must match a row exactly, case included. An unknown name changes nothing, and an empty
// Value empties the row.
void SetSubjectValue(TKeyGenSubject& Subject, std::string_view ShortName, std::u16string_view Value) {
  for (int i = 0; i < kSubjectRows; ++i)
    if (ShortName == kSubjectTable[i].ShortName) Subject.Values[i] = std::u16string(Value);
}

// Rows with empty values are left out. The others come in table order as (OID, value) pairs.
std::vector<std::pair<std::string, std::u16string>> SubjectToOIDList(const TKeyGenSubject& Subject) {
  std::vector<std::pair<std::string, std::u16string>> list;
  for (int i = 0; i < kSubjectRows; ++i)
    if (!Subject.Values[i].empty()) list.emplace_back(kSubjectTable[i].OID, Subject.Values[i]);
  return list;
}

// Draws 16 random bytes and prints them as a braced upper-case GUID. That is 38 characters plus
// the terminator, inside the 40-byte buffer.
std::string NewKeyID() {
  uint8_t g[16] = {};
  // A failing random source throws instead of yielding a predictable identifier.
  if (!plat::RandomBytes(g, sizeof g)) throw std::runtime_error("no random bytes for a key identifier");
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // variant
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

// Set must be one of the kSet values. It checks that the token can generate pairs with the set's
// mechanism, builds both templates, fills LABEL and ID and generates. The handles are written only
// by C_GenerateKeyPair.
int32_t TARDToken_DLL::RunKeyPairSet(int Set, const std::string& ID, CK_OBJECT_HANDLE& PrivateKey,
                                     CK_OBJECT_HANDLE& PublicKey) {
  const TKeyPairSet& set = kSets[Set];
  const char* proc = set.Name;
  // The token must offer the generator.
  CK_MECHANISM_INFO info{};
  int32_t result = 0;
  const CK_RV rv = dll->C_GetMechanismInfo(FSlotID, set.Mechanism, &info);
  // A mechanism the token does not know becomes kNoKeyPairMechanism; any other failure returns
  // what Check put in result.
  if (!Check("CheckKeyPairMechanism", result, rv, "C_GetMechanismInfo"))
    return rv == CKR_MECHANISM_INVALID ? code::kNoKeyPairMechanism : result;
  // A known mechanism that cannot generate key pairs gets the same code.
  if ((info.flags & CKF_GENERATE_KEY_PAIR) == 0) return code::kNoKeyPairMechanism;

  const CK_KEY_TYPE* keyType = set.Wide ? &kGost512 : &kGost;
  const TBytes& params = set.Wide ? kParams512 : kParamsA;
  std::vector<CK_ATTRIBUTE> pub = {Const(CKA_CLASS, &kPublic, sizeof kPublic),
                                   Const(CKA_LABEL, nullptr, 0),
                                   Const(CKA_ID, nullptr, 0),
                                   Const(CKA_KEY_TYPE, keyType, sizeof *keyType),
                                   Const(CKA_TOKEN, &kTrue, 1),
                                   Const(CKA_PRIVATE, &kFalse, 1)};
  if (set.PublicVerify) pub.push_back(Const(CKA_VERIFY, &kTrue, 1));
  pub.push_back(Bytes(CKA_GOSTR3410_PARAMS, params));
  if (set.PublicHash) pub.push_back(Bytes(CKA_GOSTR3411_PARAMS, *set.PublicHash));
  std::vector<CK_ATTRIBUTE> priv = {Const(CKA_CLASS, &kPrivate, sizeof kPrivate),
                                    Const(CKA_LABEL, nullptr, 0),
                                    Const(CKA_ID, nullptr, 0),
                                    Const(CKA_KEY_TYPE, keyType, sizeof *keyType),
                                    Const(CKA_TOKEN, &kTrue, 1),
                                    Const(CKA_PRIVATE, &kTrue, 1)};
  if (set.PrivateSign) priv.push_back(Const(CKA_SIGN, &kTrue, 1));
  // Every private template allows derivation, whatever the set.
  priv.push_back(Const(CKA_DERIVE, &kTrue, 1));
  priv.push_back(Bytes(CKA_GOSTR3410_PARAMS, params));
  if (set.PrivateHash) priv.push_back(Bytes(CKA_GOSTR3411_PARAMS, *set.PrivateHash));

  // Declared after pub and priv, so it is destroyed first and frees the four label and ID buffers
  // while the vectors it points into still exist. No entry may be added to pub or priv from here
  // on, because a reallocation would leave its pointers dangling.
  TFilledAttrs filled;
  // The ID text is stored without a terminating zero, e.g. "Public key {…}".
  filled.Ansi(pub[aLabel], "Public key " + ID);
  filled.Ansi(pub[aID], ID);
  filled.Ansi(priv[aLabel], "Private key " + ID);
  filled.Ansi(priv[aID], ID);
  CK_MECHANISM mechanism{set.Mechanism, nullptr, 0};
  // Check stores the outcome in result, which is returned on success and on failure alike.
  Check(proc, result,
        dll->C_GenerateKeyPair(FSession, &mechanism, pub.data(), static_cast<CK_ULONG>(pub.size()),
                               priv.data(), static_cast<CK_ULONG>(priv.size()), &PublicKey, &PrivateKey),
        "C_GenerateKeyPair");
  return result;
}

// The order of steps is: vendor version, scan depth, InitTokenWork (the login), a free ID, then
// the set chosen by KeyAlg. Both handles stay 0 unless generation runs.
int32_t TARDToken_DLL::GenerateKeyPair(const TKeyGenParam& P, CK_OBJECT_HANDLE& PrivateKey,
                                       CK_OBJECT_HANDLE& PublicKey) {
  const char* proc = "GenerateKeyPair";
  PrivateKey = PublicKey = 0;
  int32_t result = CheckVendorVersion(*dll, P.KeyAlg);
  // The comma operator logs through CheckResult and then returns result.
  if (result != 0) return CheckResult(proc, result, result), result;
  // With no identifier to try nothing can be made: say so before the PIN is asked.
  if (P.DeviceScanDepth < 1) return code::kNoFreeKeyID;
  // SafeDevice is passed only when IsRutoken() holds; otherwise 0 is passed.
  if ((result = InitTokenWork(P.SerialNo, dll->IsRutoken() ? P.SafeDevice : 0)) != 0) return result;
  std::string id;
  bool free = false;
  // Each try draws a fresh GUID and asks PrivKeyExist about it. With DeviceScanDepth 3, at most
  // three GUIDs are tried, and a lookup error ends the call.
  for (int32_t i = 0; i < P.DeviceScanDepth && !free; ++i) {
    id = NewKeyID();
    bool exists = true;
    if ((result = PrivKeyExist(id, exists)) != 0) return result;
    free = !exists;
  }
  if (!free) return code::kNoFreeKeyID;
  int set = 0;
  // KeyAlg 0 gives 2001, 1 gives 2012 with 256 bits and 2 gives 2012 with 512 bits. For 0 and 1,
  // the JC2 sets are used when IsJaCarta2() holds.
  switch (P.KeyAlg) {
    case 0:
      set = dll->IsJaCarta2() ? kSet2001JC2 : kSet2001;
      break;
    case 1:
      set = dll->IsJaCarta2() ? kSet2012_256JC2 : kSet2012_256;
      break;
    case 2:
      set = kSet2012_512;
      break;
    default:
      return code::kUnknownKeyAlg;
  }
  result = RunKeyPairSet(set, id, PrivateKey, PublicKey);
  CheckResult(proc, result, result);
  return result;
}

// Flattens the subject into alternating OID and UTF-8 value strings and adds a fixed keyUsage
// extension. The library signs the request with PrivateKey and allocates its DER bytes, which are
// turned into PEM and copied into Request.
int32_t TARDToken_DLL::CreateCertReq(const TKeyGenParam& P, CK_OBJECT_HANDLE PrivateKey,
                                     CK_OBJECT_HANDLE PublicKey, void* Request, int32_t& RequestSize) {
  const char* proc = "CreateCertReq";
  std::vector<std::string> texts;
  // Three non-empty rows give six strings, and the count passed to C_EX_CreateCSR is 6.
  for (const auto& [oid, value] : SubjectToOIDList(P.Subject)) {
    texts.push_back(oid);
    texts.push_back(plat::Utf16ToUtf8(value));
  }
  std::vector<char*> subject;
  // texts is complete before any pointer is taken, so no reallocation can move the strings.
  for (std::string& t : texts) subject.push_back(t.data());
  std::string extName = "keyUsage", extValue = "digitalSignature,keyEncipherment";
  char* extensions[] = {extName.data(), extValue.data()};
  CK_BYTE* csr = nullptr;
  CK_ULONG csrLength = 0;
  int32_t result = 0;
  if (!Check(proc, result,
             dll->C_EX_CreateCSR(FSession, PublicKey, subject.data(), static_cast<CK_ULONG>(subject.size()),
                                 &csr, &csrLength, PrivateKey, nullptr, 0, extensions, 2),
             "C_EX_CreateCSR", true))
    return result;
  std::string pem;
  // The PEM encoding is made before the library buffer is released by C_EX_FreeBuffer.
  crt::EncodePEMRequest(csr, static_cast<int32_t>(csrLength), pem);
  if (csr) dll->C_EX_FreeBuffer(csr);
  if (pem.empty()) return code::kException;
  // A request longer than the buffer gets the size it needs and no bytes.
  if (static_cast<uint64_t>(pem.size()) > static_cast<uint64_t>(std::max(RequestSize, 0))) {
    RequestSize = static_cast<int32_t>(pem.size());
    return CheckResult(proc, result, code::kBufferTooSmall), result;
  }
  // Copied without a terminating zero; RequestSize becomes the exact PEM length.
  std::memcpy(Request, pem.data(), pem.size());
  RequestSize = static_cast<int32_t>(pem.size());
  return CheckResult(proc, result, 0), 0;
}

// The handles of the new pair are dropped; only the request reaches the caller.
int32_t TARDToken_DLL::GenerateNewKeyBuffer(const TKeyGenParam& P, void* Request, int32_t& RequestSize) {
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  return IGenerateNewKeyBuffer(P, Request, RequestSize, priv, pub);
}

// Both destroys are tried even if the first fails. Their errors are logged through CheckExec, and
// the codes are discarded.
void TARDToken_DLL::DestroyKeyPair(std::u16string_view Proc, CK_OBJECT_HANDLE PrivateKey,
                                   CK_OBJECT_HANDLE PublicKey) {
  int32_t ignored = 0;
  dll->CheckExec(Proc, ignored, dll->C_DestroyObject(FSession, PrivateKey), u"C_DestroyObject");
  dll->CheckExec(Proc, ignored, dll->C_DestroyObject(FSession, PublicKey), u"C_DestroyObject");
}

// A two-call protocol: a null Request only reports kRequestBufferSize, and a smaller buffer gets
// that size along with kBufferTooSmall. The handles are handed out only when both the pair and its
// request were made.
int32_t TARDToken_DLL::IGenerateNewKeyBuffer(const TKeyGenParam& P, void* Request, int32_t& RequestSize,
                                             CK_OBJECT_HANDLE& PrivateKey, CK_OBJECT_HANDLE& PublicKey) {
  const char* proc = "GenerateNewKeyBuffer";
  PrivateKey = PublicKey = 0;
  if (!Request) {
    RequestSize = kRequestBufferSize;
    return 0;
  }
  if (RequestSize < kRequestBufferSize) {
    RequestSize = kRequestBufferSize;
    return code::kBufferTooSmall;
  }
  // Making a key logs the wrapper in anew and replaces its session and token list: signatures and
  // verifications of other engine objects on this wrapper wait, as for every load (the lock is
  // re-entrant, GenerateNewKey holds it already).
  Log(proc, "Try Cache-BeginWrite. GenerateNewKeyBuffer");
  // Released when the scope ends, on early returns too.
  TCacheWriteLock lock(*this);
  Log(proc, "Cache-BeginWrite. GenerateNewKeyBuffer");
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  int32_t result = GenerateKeyPair(P, priv, pub);
  if (result != 0) return result;
  result = CreateCertReq(P, priv, pub, Request, RequestSize);
  if (result != 0) {
    // A key without its request is of no use: the new pair goes.
    DestroyKeyPair(u"GenerateNewKeyBuffer", priv, pub);
  } else {
    PrivateKey = priv;
    PublicKey = pub;
  }
  CheckResult(proc, result, result);
  return result;
}

// Learns the buffer size with a first call that makes no key. It then makes the pair and request
// under the write lock and saves the request to P.CertReq.
int32_t TARDToken_DLL::GenerateNewKey(const TKeyGenParam& P) {
  const char* proc = "GenerateNewKey";
  int32_t size = 0;
  int32_t result = GenerateNewKeyBuffer(P, nullptr, size);
  if (result != 0) return result;
  TBytes request(static_cast<std::size_t>(size));
  {
    Log(proc, "Try Cache-BeginWrite. GenerateNewKey");
    // Kept while the request is written: a pair whose request could not be saved is destroyed in the
    // session that made it.
    TCacheWriteLock lock(*this);
    Log(proc, "Cache-BeginWrite. GenerateNewKey");
    CK_OBJECT_HANDLE priv = 0, pub = 0;
    result = IGenerateNewKeyBuffer(P, request.data(), size, priv, pub);
    if (result == 0) {
      // Creates the folders of the request file so a path in a new folder can be written.
      plat::ForceDirectories(plat::ExtractFilePath(P.CertReq));
      if (!fnd::SaveBufferToFile(P.CertReq, request.data(), size)) {
        result = code::kRequestFileNotWritten;
        DestroyKeyPair(u"GenerateNewKey", priv, pub);
      }
    }
  }
  // Logged after the inner scope has released the lock.
  Log(proc, "Cache-EndWrite. GenerateNewKey");
  CheckResult(proc, result, result);
  return result;
}

// Fills P from the wrapper's own certificate. It copies SelfPubData under a read lock and works on
// that snapshot. If no certificate is cached, it reads and parses the file named by Params.PubKey,
// up to kMaxCertificateFileSize.
int32_t TARDToken_DLL::ReadRemoteKeyGenParams(TKeyGenParam& P) {
  const char* proc = "ReadRemoteKeyGenParams";
  TPubData own;
  {
    fnd::TReadLock lock(TokenCache);
    own = SelfPubData;
  }
  if (own.Buf.empty()) {
    int32_t result = code::kNoOwnCertificate;
    // Neither a cached certificate nor a file name: kNoOwnCertificate, logged.
    if (Params.PubKey.empty()) return CheckResult(proc, result, result), result;
    if (!fnd::LoadBoundedFile(Params.PubKey, kMaxCertificateFileSize, own.Buf) || own.Buf.empty())
      return code::kOwnCertificateUnreadable;
    if ((result = crt::IntelGetCertInfo(own.Buf, own.Info)) != 0) return result;
  }
  P.SerialNo = Params.SerialNo;
  P.CertReq.clear();
  const crt::TCertInfoName& s = own.Info.Subject;
  const std::pair<const char*, const std::u16string*> names[] = {
      {"CN", &s.CN},       {"C", &s.C},     {"S", &s.S},          {"L", &s.L},       {"O", &s.O},
      {"OU", &s.OU},       {"T", &s.T},     {"E", &s.E},          {"OGRN", &s.OGRN}, {"OGRNIP", &s.OGRNIP},
      {"SNILS", &s.SNILS}, {"INN", &s.INN}, {"STREET", &s.STREET}};
  // Every listed row is overwritten, empty ones included. The request subject therefore comes only
  // from the certificate, and rows it leaves empty are dropped from the request.
  for (const auto& [name, value] : names) SetSubjectValue(P.Subject, name, *value);
  return 0;
}

// Works on a copy, so the caller's P stays unchanged. Request and RequestSize follow
// GenerateNewKeyBuffer's size protocol.
int32_t TARDToken_DLL::RemoteGenerateNewKey(const TKeyGenParam& P, void* Request, int32_t& RequestSize) {
  TKeyGenParam params = P;
  int32_t result = ReadRemoteKeyGenParams(params);
  if (result != 0) return result;
  return GenerateNewKeyBuffer(params, Request, RequestSize);
}

}  // namespace p11token
