// The binding of the token makers' PKCS#11 libraries: one TDllPKCS11 per library file in the process,
// which loads the file through the shared loader, binds the 25 standard entry points and the maker's
// extension set, runs C_Initialize once (and C_Finalize when it owes one), and the process-wide list
// that gives each device name the one object of its library file. Token wrappers hold a reference to
// an object of the list and call through its function fields; they never own it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pkcs11_abi.h"
#include "platform.h"

namespace p11token {

class TDllPKCS11 {
 public:
  TDllPKCS11();
  // Finalises the library when this object's C_Initialize succeeded, then unloads it.
  ~TDllPKCS11();
  TDllPKCS11(const TDllPKCS11&) = delete;
  TDllPKCS11& operator=(const TDllPKCS11&) = delete;

  // Loads the file and binds every entry point; nothing when the library is loaded already.
  void LoadDLL(std::u16string_view Dll_Name);
  // 0, or the PKCS#11 result of a failed C_Initialize (401, "initialised by someone else", counts as 0).
  int32_t Initialize();
  // Stores the result into ErrorCode, logs it and answers whether it is CKR_OK. A 400 ("not
  // initialised") while initialised makes the next Initialize call C_Initialize again.
  bool CheckExec(std::u16string_view Proc, int32_t& ErrorCode, p11::CK_RV AFuncResult,
                 std::u16string_view AFuncName);
  bool IsRutoken() const;
  bool IsJaCarta2() const;

  int32_t LoadErrorCode() const { return FLoadErrorCode; }
  bool Initialized() const;

  std::u16string DllName;
  plat::ModuleHandle DllHandle = nullptr;
  bool LibraryLoaded = false;
  bool AllFunctionInited = false;

  p11::TC_Initialize C_Initialize = nullptr;
  p11::TC_Finalize C_Finalize = nullptr;
  p11::TC_GetInfo C_GetInfo = nullptr;
  p11::TC_GetSlotList C_GetSlotList = nullptr;
  p11::TC_GetSlotInfo C_GetSlotInfo = nullptr;
  p11::TC_GetTokenInfo C_GetTokenInfo = nullptr;
  p11::TC_OpenSession C_OpenSession = nullptr;
  p11::TC_CloseSession C_CloseSession = nullptr;
  p11::TC_GetSessionInfo C_GetSessionInfo = nullptr;
  p11::TC_Login C_Login = nullptr;
  p11::TC_Logout C_Logout = nullptr;
  p11::TC_GenerateKeyPair C_GenerateKeyPair = nullptr;
  p11::TC_FindObjectsInit C_FindObjectsInit = nullptr;
  p11::TC_FindObjects C_FindObjects = nullptr;
  p11::TC_FindObjectsFinal C_FindObjectsFinal = nullptr;
  p11::TC_CreateObject C_CreateObject = nullptr;
  p11::TC_DestroyObject C_DestroyObject = nullptr;
  p11::TC_GetAttributeValue C_GetAttributeValue = nullptr;
  p11::TC_EX_CreateCSR C_EX_CreateCSR = nullptr;
  p11::TC_EX_FreeBuffer C_EX_FreeBuffer = nullptr;
  p11::TC_EX_PKCS7Sign C_EX_PKCS7Sign = nullptr;
  p11::TC_pkcs7Verify C_pkcs7Verify = nullptr;
  p11::TC_useHardwareHash C_useHardwareHash = nullptr;
  p11::TC_GetMechanismInfo C_GetMechanismInfo = nullptr;
  p11::TC_DigestInit C_DigestInit = nullptr;
  p11::TC_Digest C_Digest = nullptr;
  p11::TC_SignInit C_SignInit = nullptr;
  p11::TC_Sign C_Sign = nullptr;
  p11::TC_VerifyInit C_VerifyInit = nullptr;
  p11::TC_Verify C_Verify = nullptr;

 private:
  bool BindAll();

  int32_t FLoadErrorCode = 0;
  bool FReferenceTaken = false;  // false for a module that was in the process before the load
  bool FInitialized = false;
  bool FDoFinalize = false;
  mutable std::recursive_mutex FInitCritSect;  // CheckExec may run inside Initialize
};

// The library file of a device name: "eToken GOST / JaCarta GOST" and the empty name give
// "jcPKCS11y.dll", "JaCarta-2 GOST" gives "jcPKCS11-2.dll" (both ignoring case), every other name
// "rtPKCS11ECP.dll".
std::u16string DllNameForDevice(std::u16string_view DeviceName);

// The shared object of the device's library file, created and loaded on the first request for that file
// (names compared ignoring case); its load is tried once. Dll is never null afterwards; LoadErrorCode is
// the object's load error.
void LoadDLLForDevice(std::u16string_view DeviceName, TDllPKCS11*& Dll, int32_t& LoadErrorCode);

// Finalises and frees every object of the list (the engine library's unloading; tests between
// scenarios that need another file under a name).
void UnloadDLL();
// The binding's end, after the wrappers: UnloadDLL, then the list itself goes.
void FinalizeBindingUnit();

// Result of a library too old for the chosen key-generation algorithm.
inline constexpr int32_t kErrVendorVersion = -31;

// Whether the loaded library's file version supports the key algorithm (0 GOST R 34.10-2001, 1 2012
// with 256 bits, 2 and above 2012 with 512 bits): 0 or kErrVendorVersion. A file without version
// information passes.
int32_t CheckVendorVersion(const TDllPKCS11& Dll, int32_t KeyAlg);

}  // namespace p11token
