// SoftHSM2 under a token maker's library name (native builds): the 25 standard entry points are
// forwarded to SoftHSM2's module, the maker's extension names answer CKR_FUNCTION_NOT_SUPPORTED, and
// each call is logged (function and result) to the file P11_SHIM_LOG names. P11_SHIM_MODULE names
// SoftHSM2's module (default: the distribution's path). See README.md.
#include <cstdio>
#include <mutex>
#include <string>

#include "pkcs11_abi.h"
#include "platform.h"

using namespace p11;

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Env(const char16_t* name) {
  std::u16string value;
  return plat::GetEnv(name, value) ? plat::Utf16ToUtf8(value) : std::string();
}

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

void Log(const char* function, CK_RV result) {
  const std::string path = Env(u"P11_SHIM_LOG");
  if (path.empty()) return;
  if (std::FILE* f = plat::OpenFile(plat::Utf8ToUtf16(path), "ab")) {
    std::fprintf(f, "%s -> %lu\n", function, static_cast<unsigned long>(result));
    std::fclose(f);
  }
}

template <class Fn, class... Args>
CK_RV Forward(const char* function, Args... args) {
  CK_RV result = CKR_GENERAL_ERROR;
  if (plat::ModuleHandle module = Module())
    if (Fn fn = plat::FindFunction<Fn>(module, function)) result = fn(args...);
  Log(function, result);
  return result;
}

CK_RV NotSupported(const char* function) {
  Log(function, CKR_FUNCTION_NOT_SUPPORTED);
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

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
SHIM_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE a, CK_ATTRIBUTE* b, CK_ULONG c, CK_OBJECT_HANDLE* d) {
  return Forward<TC_CreateObject>("C_CreateObject", a, b, c, d);
}
SHIM_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b) {
  return Forward<TC_DestroyObject>("C_DestroyObject", a, b);
}
SHIM_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE* c, CK_ULONG d) {
  return Forward<TC_GetAttributeValue>("C_GetAttributeValue", a, b, c, d);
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
  return NotSupported("createCSR");
}
SHIM_EXPORT CK_RV freeBuffer(CK_BYTE*) { return NotSupported("freeBuffer"); }
SHIM_EXPORT CK_RV pkcs7Sign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_BYTE**, CK_ULONG*,
                            CK_OBJECT_HANDLE, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG) {
  return NotSupported("pkcs7Sign");
}
SHIM_EXPORT CK_RV pkcs7Verify(CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG) { return NotSupported("pkcs7Verify"); }
SHIM_EXPORT CK_RV useHardwareHash(CK_BBOOL) { return NotSupported("useHardwareHash"); }
