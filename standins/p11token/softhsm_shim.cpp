// SoftHSM2 under a token maker's library name (native builds): the 25 standard entry points are
// forwarded to SoftHSM2's module, the maker's extension names answer CKR_FUNCTION_NOT_SUPPORTED, and
// each call is logged (function and result) to the file P11_SHIM_LOG names. P11_SHIM_MODULE names
// SoftHSM2's module (default: the distribution's path). EC public keys carry their point as CKA_VALUE,
// the way the makers' libraries keep a GOST key's point, both when read and when created. See README.md.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11_abi.h"
#include "platform.h"

using namespace p11;

// C linkage and default visibility keep the entry points exported under their plain PKCS#11 names.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// An unset variable and an empty one look the same. The value is reread on every call.
std::string Env(const char16_t* name) {
  std::u16string value;
  return plat::GetEnv(name, value) ? plat::Utf16ToUtf8(value) : std::string();
}

// std::call_once makes the load happen once even under concurrent first calls. If loading fails,
// module stays null for the life of the process and is not retried. An empty P11_SHIM_MODULE also
// selects the default path.
plat::ModuleHandle Module() {
  static std::once_flag once;
  static plat::ModuleHandle module = nullptr;
  std::call_once(once, [] {
    std::string path = Env(u"P11_SHIM_MODULE");
    if (path.empty()) path = "/usr/lib/softhsm/libsofthsm2.so";
    module = plat::LoadModule(plat::Utf8ToUtf16(path));
  });
  return module;
}

// The variable and the file are looked up on every call, so logging can be turned on or off
// mid-run. Each line is appended as "name -> result", with the result in decimal; a file that
// cannot be opened drops the line silently.
void Log(const char* function, CK_RV result) {
  const std::string path = Env(u"P11_SHIM_LOG");
  if (path.empty()) return;
  if (std::FILE* f = plat::OpenFile(plat::Utf8ToUtf16(path), "ab")) {
    std::fprintf(f, "%s -> %lu\n", function, static_cast<unsigned long>(result));
    std::fclose(f);
  }
}

// Fn is the function-pointer type of the real entry point, and the arguments are passed through
// unchanged. The symbol is looked up by name on each call. A missing module or symbol yields
// CKR_GENERAL_ERROR, which is still logged.
template <class Fn, class... Args>
CK_RV Forward(const char* function, Args... args) {
  CK_RV result = CKR_GENERAL_ERROR;
  if (plat::ModuleHandle module = Module())
    if (Fn fn = plat::FindFunction<Fn>(module, function)) result = fn(args...);
  Log(function, result);
  return result;
}

// EC keys, which SoftHSM2 has and the engine's interface header does not name.
constexpr CK_KEY_TYPE kKeyEC = 3;
// These are PKCS#11's CKA_EC_PARAMS and CKA_EC_POINT.
constexpr CK_ATTRIBUTE_TYPE kEcParams = 0x180, kEcPoint = 0x181;
// The named curve of an uncompressed point of 65 bytes: P-256.
const CK_BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The content of a DER OCTET STRING that fills the bytes exactly; false for anything else.
bool OctetStringContent(const std::vector<CK_BYTE>& der, std::vector<CK_BYTE>& content) {
  // Only the short length form and the one- or two-byte long forms are read; other long forms are
  // rejected. For 04 41 followed by 65 bytes: pos is 2, length is 65, and the size is 67, so the
  // content is the 65 bytes.
  if (der.size() < 2 || der[0] != 0x04) return false;
  std::size_t pos = 2, length = der[1];
  if (length == 0x81 || length == 0x82) {
    const std::size_t bytes = length - 0x80;
    if (der.size() < 2 + bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | der[2 + i];
    pos += bytes;
  } else if (length > 0x7F) {
    return false;
  }
  // Trailing bytes or a short buffer both fail here. Earlier checks keep der.size() at least pos.
  if (der.size() - pos != length) return false;
  content.assign(der.begin() + static_cast<std::ptrdiff_t>(pos), der.end());
  return true;
}

// This is the inverse of OctetStringContent. A 65-byte point becomes 04 41 and the point (67
// bytes); 200 bytes start 04 81 C8; 300 bytes start 04 82 01 2C.
std::vector<CK_BYTE> OctetString(const CK_BYTE* value, std::size_t size) {
  std::vector<CK_BYTE> der = {0x04};
  if (size < 0x80) {
    der.push_back(static_cast<CK_BYTE>(size));
  } else if (size <= 0xFF) {
    der.push_back(0x81);
    der.push_back(static_cast<CK_BYTE>(size));
  } else {
    der.push_back(0x82);
    der.push_back(static_cast<CK_BYTE>(size >> 8));
    der.push_back(static_cast<CK_BYTE>(size));
  }
  der.insert(der.end(), value, value + size);
  return der;
}

// The index of the attribute in the template, or -1.
long FindAttribute(const CK_ATTRIBUTE* t, CK_ULONG n, CK_ATTRIBUTE_TYPE type) {
  // Only the first entry of a type is found. A null template gives -1 whatever n is.
  for (CK_ULONG i = 0; t && i < n; ++i)
    if (t[i].type == type) return static_cast<long>(i);
  return -1;
}

// The value must have exactly the size of a CK_ULONG. memcpy avoids relying on the alignment of
// pValue.
bool UlongValue(const CK_ATTRIBUTE* t, CK_ULONG n, CK_ATTRIBUTE_TYPE type, CK_ULONG& value) {
  const long i = FindAttribute(t, n, type);
  if (i < 0 || !t[i].pValue || t[i].ulValueLen != sizeof(CK_ULONG)) return false;
  std::memcpy(&value, t[i].pValue, sizeof value);
  return true;
}

// The point of an EC public key object; false for any other object.
bool EcPublicPoint(TC_GetAttributeValue get, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o,
                   std::vector<CK_BYTE>& point) {
  // Class and key type are read first, so any object that is not an EC public key bails out before
  // its point is requested.
  CK_OBJECT_CLASS cls = 0;
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE kind[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
  if (get(s, o, kind, 2) != CKR_OK || cls != CKO_PUBLIC_KEY || type != kKeyEC) return false;
  // The usual size-then-fetch sequence: a null pValue asks SoftHSM2 for the length. An unavailable
  // or refused point makes the caller forward the call unchanged.
  CK_ATTRIBUTE der{kEcPoint, nullptr, 0};
  if (get(s, o, &der, 1) != CKR_OK || der.ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
  std::vector<CK_BYTE> bytes(der.ulValueLen);
  der.pValue = bytes.data();
  if (get(s, o, &der, 1) != CKR_OK) return false;
  // The second call may report fewer bytes than the first.
  bytes.resize(der.ulValueLen);
  return OctetStringContent(bytes, point);
}

// The module is never touched, so these stubs answer even when SoftHSM2 failed to load.
CK_RV NotSupported(const char* function) {
  Log(function, CKR_FUNCTION_NOT_SUPPORTED);
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

// Each standard entry point is forwarded to the same-named symbol of SoftHSM2's module, with every
// pointer passed through as given. The first such call loads the module.
SHIM_EXPORT CK_RV C_Initialize(void* a) { return Forward<TC_Initialize>("C_Initialize", a); }
SHIM_EXPORT CK_RV C_Finalize(void* a) { return Forward<TC_Finalize>("C_Finalize", a); }
SHIM_EXPORT CK_RV C_GetInfo(CK_INFO* a) { return Forward<TC_GetInfo>("C_GetInfo", a); }
SHIM_EXPORT CK_RV C_GetSlotList(CK_BBOOL a, CK_SLOT_ID* b, CK_ULONG* c) {
  return Forward<TC_GetSlotList>("C_GetSlotList", a, b, c);
}
SHIM_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID a, CK_SLOT_INFO* b) {
  return Forward<TC_GetSlotInfo>("C_GetSlotInfo", a, b);
}
SHIM_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID a, CK_TOKEN_INFO* b) {
  return Forward<TC_GetTokenInfo>("C_GetTokenInfo", a, b);
}
SHIM_EXPORT CK_RV C_OpenSession(CK_SLOT_ID a, CK_FLAGS b, void* c, CK_NOTIFY d, CK_SESSION_HANDLE* e) {
  return Forward<TC_OpenSession>("C_OpenSession", a, b, c, d, e);
}
SHIM_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE a) {
  return Forward<TC_CloseSession>("C_CloseSession", a);
}
SHIM_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE a, CK_SESSION_INFO* b) {
  return Forward<TC_GetSessionInfo>("C_GetSessionInfo", a, b);
}
SHIM_EXPORT CK_RV C_Login(CK_SESSION_HANDLE a, CK_USER_TYPE b, CK_UTF8CHAR* c, CK_ULONG d) {
  return Forward<TC_Login>("C_Login", a, b, c, d);
}
SHIM_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE a) { return Forward<TC_Logout>("C_Logout", a); }
SHIM_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE a, CK_MECHANISM* b, CK_ATTRIBUTE* c, CK_ULONG d,
                                    CK_ATTRIBUTE* e, CK_ULONG f, CK_OBJECT_HANDLE* g, CK_OBJECT_HANDLE* h) {
  return Forward<TC_GenerateKeyPair>("C_GenerateKeyPair", a, b, c, d, e, f, g, h);
}
SHIM_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE a, CK_ATTRIBUTE* b, CK_ULONG c) {
  return Forward<TC_FindObjectsInit>("C_FindObjectsInit", a, b, c);
}
SHIM_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE* b, CK_ULONG c, CK_ULONG* d) {
  return Forward<TC_FindObjects>("C_FindObjects", a, b, c, d);
}
SHIM_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE a) {
  return Forward<TC_FindObjectsFinal>("C_FindObjectsFinal", a);
}
// A public EC key given by CKA_VALUE (a session key the engine makes to verify with) gets the point as
// SoftHSM2 wants it, and the curve of a 65-byte uncompressed point.
SHIM_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE a, CK_ATTRIBUTE* b, CK_ULONG c, CK_OBJECT_HANDLE* d) {
  CK_ULONG cls = 0, type = 0;
  const long value = FindAttribute(b, c, CKA_VALUE);
  // A template is rewritten only when it has a CKA_VALUE with data, its class is a public key, its
  // key type is EC, and it has no CKA_EC_POINT yet. Any other template is forwarded untouched.
  if (value < 0 || !b[value].pValue || !UlongValue(b, c, CKA_CLASS, cls) || cls != CKO_PUBLIC_KEY ||
      !UlongValue(b, c, CKA_KEY_TYPE, type) || type != kKeyEC || FindAttribute(b, c, kEcPoint) >= 0)
    return Forward<TC_CreateObject>("C_CreateObject", a, b, c, d);
  const auto* point = static_cast<const CK_BYTE*>(b[value].pValue);
  std::vector<CK_BYTE> der = OctetString(point, b[value].ulValueLen);
  // The template is copied so the caller's array is left as it was. der must stay alive until the
  // forward returns, because t points into it.
  std::vector<CK_ATTRIBUTE> t(b, b + c);
  t[static_cast<std::size_t>(value)] = {kEcPoint, der.data(), static_cast<CK_ULONG>(der.size())};
  // The curve is added only when the caller gave none and the point is 65 bytes with a leading
  // 0x04. Other sizes go to SoftHSM2 without parameters.
  if (FindAttribute(b, c, kEcParams) < 0 && b[value].ulValueLen == 65 && point[0] == 0x04)
    t.push_back({kEcParams, const_cast<CK_BYTE*>(kP256), sizeof kP256});
  return Forward<TC_CreateObject>("C_CreateObject", a, t.data(), static_cast<CK_ULONG>(t.size()), d);
}
SHIM_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b) {
  return Forward<TC_DestroyObject>("C_DestroyObject", a, b);
}
// CKA_VALUE of an EC public key is its point; the other attributes of the call are SoftHSM2's answers.
SHIM_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE* c, CK_ULONG d) {
  // The raw function is called directly, so the inner lookups in EcPublicPoint are not logged.
  // Only the call as a whole is logged.
  const long value = FindAttribute(c, d, CKA_VALUE);
  plat::ModuleHandle module = Module();
  auto get = module ? plat::FindFunction<TC_GetAttributeValue>(module, "C_GetAttributeValue") : nullptr;
  std::vector<CK_BYTE> point;
  // The call is forwarded whole when there is no CKA_VALUE, no module or function, or the object
  // is not an EC public key with a readable point.
  if (value < 0 || !get || !EcPublicPoint(get, a, b, point))
    return Forward<TC_GetAttributeValue>("C_GetAttributeValue", a, b, c, d);
  // The copies keep the caller's pValue pointers, so SoftHSM2 writes the other values straight
  // into the caller's buffers. Only their lengths need copying back.
  std::vector<CK_ATTRIBUTE> others;
  for (CK_ULONG i = 0; i < d; ++i)
    if (static_cast<long>(i) != value) others.push_back(c[i]);
  // When CKA_VALUE was the only attribute, SoftHSM2 is not called again.
  CK_RV result = others.empty() ? CKR_OK : get(a, b, others.data(), static_cast<CK_ULONG>(others.size()));
  for (CK_ULONG i = 0, j = 0; i < d; ++i)
    if (static_cast<long>(i) != value) c[i].ulValueLen = others[j++].ulValueLen;
  // CKA_VALUE follows the PKCS#11 rules. A null pValue asks for the length. For a 65-byte point in
  // a 64-byte buffer, the length becomes CK_UNAVAILABLE_INFORMATION and the result is
  // CKR_BUFFER_TOO_SMALL, unless the other attributes already failed, in which case their error is
  // kept.
  CK_ATTRIBUTE& out = c[value];
  if (!out.pValue) {
    out.ulValueLen = static_cast<CK_ULONG>(point.size());
  } else if (out.ulValueLen < point.size()) {
    out.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (result == CKR_OK) result = CKR_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(out.pValue, point.data(), point.size());
    out.ulValueLen = static_cast<CK_ULONG>(point.size());
  }
  Log("C_GetAttributeValue", result);
  return result;
}
SHIM_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID a, CK_MECHANISM_TYPE b, CK_MECHANISM_INFO* c) {
  return Forward<TC_GetMechanismInfo>("C_GetMechanismInfo", a, b, c);
}
SHIM_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE a, CK_MECHANISM* b) {
  return Forward<TC_DigestInit>("C_DigestInit", a, b);
}
SHIM_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE a, CK_BYTE* b, CK_ULONG c, CK_BYTE* d, CK_ULONG* e) {
  return Forward<TC_Digest>("C_Digest", a, b, c, d, e);
}
SHIM_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE a, CK_MECHANISM* b, CK_OBJECT_HANDLE c) {
  return Forward<TC_SignInit>("C_SignInit", a, b, c);
}
SHIM_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE a, CK_BYTE* b, CK_ULONG c, CK_BYTE* d, CK_ULONG* e) {
  return Forward<TC_Sign>("C_Sign", a, b, c, d, e);
}
SHIM_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE a, CK_MECHANISM* b, CK_OBJECT_HANDLE c) {
  return Forward<TC_VerifyInit>("C_VerifyInit", a, b, c);
}
SHIM_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE a, CK_BYTE* b, CK_ULONG c, CK_BYTE* d, CK_ULONG e) {
  return Forward<TC_Verify>("C_Verify", a, b, c, d, e);
}

// The extension names of the maker whose file name the shim carries; SoftHSM2 has none of them.
SHIM_EXPORT CK_RV createCSR(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                            CK_OBJECT_HANDLE, char**, CK_ULONG, char**, CK_ULONG) {
  // None of the extension stubs reads its arguments; each only logs its own name and returns
  // CKR_FUNCTION_NOT_SUPPORTED.
  return NotSupported("createCSR");
}
SHIM_EXPORT CK_RV freeBuffer(CK_BYTE*) { return NotSupported("freeBuffer"); }
SHIM_EXPORT CK_RV pkcs7Sign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_BYTE**, CK_ULONG*,
                            CK_OBJECT_HANDLE, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG) {
  return NotSupported("pkcs7Sign");
}
SHIM_EXPORT CK_RV pkcs7Verify(CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG) { return NotSupported("pkcs7Verify"); }
SHIM_EXPORT CK_RV useHardwareHash(CK_BBOOL) { return NotSupported("useHardwareHash"); }
