// The binary interface of the M-Pro library (mespro3.dll): the entry points bound by name, their calling
// convention and argument types, the records and callbacks exchanged with them. The engine's binding, the
// smart-card list and the library's stand-in all compile against this one list, so a signature that
// drifts on either side fails to compile.
//
// Every entry point uses the standard Windows calling convention; the password and error callbacks that
// the library calls back use the C convention. Text is zero-terminated 8-bit text: paths, file names,
// UIDs and algorithm names in the system's code page, distinguished-name values, passwords and the
// library's certificate and request texts in UTF-8. Integer results are 0 for success or a library code;
// entry points answering a pointer answer nil on failure and leave the code for GetMessageProLastError.
//
// Points that the callers' behaviour leaves open are fixed here:
// - ClearBuffer takes no argument: it drops the library's scratch memory of the calling thread.
// - MP_GetCertificateContextParam and MP_GetRequestContextParam hand out a buffer of the library's
//   (released with FreeBuffer) and its length: for the subject and issuer names (7, 8 of a certificate, 7
//   of a request) the DER encoding of the name, which the GetX509Name* calls take with that length; for
//   the signing-tool parameters (9, 10 of a certificate, 8 of a request) the UTF-8 text, zero-terminated,
//   its length without the zero. An absent parameter answers 207.
// - GetX509NameAttribute, ...OID and ...Value answer a text of the library's, released with FreeBuffer.
// - GetKeyFileNameForPassword answers a text that the library keeps: valid on the calling thread until
//   its next password request; the caller copies it and never frees it.
// - SetKeyUsage's second argument, like the number that AddExtendedKeyUsage and AddCertificatePolicy
//   take: non-zero marks the extension critical.
// - CertAndPSEPrivateKeysMatch and ...MatchBuffer write the matching key file's path into KeyPath when
//   it is not nil: a buffer of kKeyPathSize bytes, cut to fit and always zero-terminated.
// - A request written to "buffer:\<hex address>" is kept in memory (released with FreeBuffer); its
//   description "POINTER=<hex> LENGTH=<decimal>" goes to the kRequestDescriptionSize bytes at that
//   address, cut to fit and zero-terminated.
// - SignBufferEx, CheckBufferSignEx, EncryptBuffer and DecryptBuffer write into the buffer *out points
//   to, whose capacity is *outLen; a too small capacity answers 160 with the needed length in *outLen.
//   With *out nil the library allocates the output (released with FreeBuffer).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define MPRO_CALL __stdcall
#define MPRO_CALLBACK __cdecl
#else
#define MPRO_CALL
#define MPRO_CALLBACK
#endif

namespace mpro {

// File name of the library; the native build maps it to the Linux file name.
inline constexpr char16_t kLibraryName[] = u"mespro3.dll";

// Code page number that the library takes for 8-bit text in and out.
inline constexpr int32_t kCodePageDefault = 5;

// Kinds of token information answered by GetTokenInfo.
enum TokenInfoKind : int32_t {
  kTokenDeviceName = 1,
  kTokenSerialNumber = 2,
  kTokenSlotName = 3,  // TOKEN_SLOT_NAME_PARAM: the name of the reader the token sits in
};

// Source kinds of MP_GetCertificateContext and MP_GetRequestContext.
inline constexpr int32_t kSourceFile = 0;
inline constexpr int32_t kSourceBuffer = 4;  // a memory buffer whose length is the third argument
// Certificate kinds of AddSigner and AddRecipient.
inline constexpr int32_t kCertFile = 0;
inline constexpr int32_t kCertSerial = 2;
inline constexpr int32_t kCertBuffer = 4;  // buffer with a pointer to its length
// Parameters of MP_GetCertificateContextParam and MP_GetRequestContextParam.
inline constexpr int32_t kCertSubjectName = 7;
inline constexpr int32_t kCertIssuerName = 8;
inline constexpr int32_t kCertSubjectSignTool = 9;
inline constexpr int32_t kCertIssuerSignTool = 10;
inline constexpr int32_t kRequestSubjectName = 7;
inline constexpr int32_t kRequestSubjectSignTool = 8;
// GetPKCS7TypeBufferEx's types and GetPKCS7Param's parameters.
inline constexpr int32_t kPKCS7Signed = 1;
inline constexpr int32_t kPKCS7Enveloped = 2;
inline constexpr int32_t kPKCS7SignatureValue = 2;
// PKCS#7 flags: 4 hashes on the token's reader.
inline constexpr uint32_t kPKCS7HardwareDigest = 4;
// Verify flags that switch single checks off.
inline constexpr uint32_t kVerifyNoCertValidity = 0x01;
inline constexpr uint32_t kVerifyNoCRLValidity = 0x02;
inline constexpr uint32_t kVerifyNoRevocation = 0x08;

inline constexpr std::size_t kKeyPathSize = 1024;
inline constexpr std::size_t kRequestDescriptionSize = 64;

// Certificate information record (GetCertificateInfoEx, GetCertificateInfoBufferEx; zeroed by the caller,
// released with FreeCertificateInfo). Every slot is a text of the library's or nil; win32 keeps the
// offsets the callers read (serial 4, dates 8 and 12, common name 72, public key 80, signature 88, whole
// text 92) in 96 bytes; 64-bit builds keep the slot order with pointer-sized slots.
struct TCertificateInfo {
  char* Version;
  char* SerialNumber;      // upper-case hex, two digits a byte
  char* NotBefore;         // UTF-8 "DD.MM.YYYY HH:MM:SS" (UTC)
  char* NotAfter;          // same form
  char* Subject;           // UTF-8, one line
  char* Issuer;            // UTF-8, one line
  char* Reserved[12];      // the library's
  char* CommonName;        // UTF-8
  char* IssuerCommonName;  // UTF-8
  char* PublicKey;         // UTF-8: "Public Key Algorithm: <name>", then the key dump
  char* SignatureAlgorithm;
  char* Signature;  // UTF-8, may be nil
  char* Text;       // the whole certificate as UTF-8 text
};

// Request information record (GetRequestInfoBuffer; the caller clears the first slot, released with
// FreeRequestInfo). win32: public key text at 36, whole text at 44, 96 bytes.
struct TRequestInfo {
  char* Version;
  char* Subject;
  char* CommonName;
  char* Reserved1[6];
  char* PublicKey;  // same form as in the certificate record
  char* SignatureAlgorithm;
  char* Text;
  char* Reserved2[12];
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(TCertificateInfo) == 96);
static_assert(offsetof(TCertificateInfo, SerialNumber) == 4);
static_assert(offsetof(TCertificateInfo, NotBefore) == 8);
static_assert(offsetof(TCertificateInfo, NotAfter) == 12);
static_assert(offsetof(TCertificateInfo, CommonName) == 72);
static_assert(offsetof(TCertificateInfo, PublicKey) == 80);
static_assert(offsetof(TCertificateInfo, Signature) == 88);
static_assert(offsetof(TCertificateInfo, Text) == 92);
static_assert(sizeof(TRequestInfo) == 96);
static_assert(offsetof(TRequestInfo, PublicKey) == 36);
static_assert(offsetof(TRequestInfo, Text) == 44);
#endif
static_assert(sizeof(TCertificateInfo) == 24 * sizeof(void*));
static_assert(sizeof(TRequestInfo) == 24 * sizeof(void*));

// Callbacks of the library (C calling convention). The password callback fills Buffer with at most
// MaxLen characters and a zero and answers their number, or -1 (or 0) when no password was given; Kind
// is the library's and may be ignored; KeyName nil means "ask GetKeyFileNameForPassword". The error
// callback hears of a failed key (107: the key file could not be read, e.g. a wrong password); its answer
// is ignored.
using TPasswordCallback = int32_t(MPRO_CALLBACK*)(char* Buffer, int32_t MaxLen, int32_t Kind,
                                                  const char* KeyName);
using TPrivateKeyErrorCallback = int32_t(MPRO_CALLBACK*)(int32_t Code, const char* KeyName);

// The entry points, in the order the engine binds them, then the four token-presence names that the
// smart-card list binds. X(name, optional, result type, parameter list).
// clang-format off
#define MPRO_ENTRY_POINTS(X) \
  X(ClearLastTokenError, false, void, ()) \
  X(SetInputCodePage, false, int32_t, (int32_t CodePage)) \
  X(SetOutputCodePage, false, int32_t, (int32_t CodePage)) \
  X(ClearBuffer, false, void, ()) \
  X(PKCS7Init, false, int32_t, (const char* PsePath, int32_t Reserved)) \
  X(PKCS7Final, false, int32_t, ()) \
  X(SetCipherAlgorithm, false, int32_t, (const char* Name)) \
  X(SetDigestAlgorithm, false, int32_t, (const char* Name)) \
  X(GetPKCS7Flags, false, int32_t, (uint32_t* Flags)) \
  X(SetPKCS7Flags, false, int32_t, (uint32_t Flags)) \
  X(SetCertificateVerifyFlags, false, int32_t, (uint32_t Flags)) \
  X(GetCertificateVerifyFlags, false, uint32_t, ()) \
  X(FileExists, false, int32_t, (const char* Path)) \
  X(EraseAndRemoveFile, false, int32_t, (const char* Path)) \
  X(SetCertificateRequestFlags, false, int32_t, (uint32_t Flags)) \
  X(PSE31_Generation, false, int32_t, (const char* Path, int32_t Arg1, int32_t Arg2, int32_t Arg3)) \
  X(PSE_Generation, false, int32_t, (const char* Path, int32_t Arg1, int32_t Arg2, int32_t Arg3)) \
  X(SetNewKeysAlgorithm, false, int32_t, (const char* Name)) \
  X(ResetDistinguishedName, false, int32_t, ()) \
  X(SetCountry, false, int32_t, (const char* Value)) \
  X(SetStateOrProvince, false, int32_t, (const char* Value)) \
  X(SetLocality, false, int32_t, (const char* Value)) \
  X(SetOrganization, false, int32_t, (const char* Value)) \
  X(SetOrganizationalUnit, false, int32_t, (const char* Value)) \
  X(SetCommonName, false, int32_t, (const char* Value)) \
  X(SetEmailAddress, false, int32_t, (const char* Value)) \
  X(SetTitle, false, int32_t, (const char* Value)) \
  X(SetDistinguishedNameAttribute, false, int32_t, (const char* Oid, const char* Value)) \
  X(MP_GetCertificateContext, false, void*, (int32_t Kind, const void* Source, int32_t Length)) \
  X(MP_GetCertificateContextParam, false, int32_t, (void* Context, int32_t Param, void** Value, int32_t* Length)) \
  X(GetX509NameAttributeNumber, false, int32_t, (const void* Name, int32_t Length)) \
  X(GetX509NameAttribute, false, char*, (const void* Name, int32_t Length, const char* Oid)) \
  X(GetX509NameAttributeOID, false, char*, (const void* Name, int32_t Length, int32_t Index)) \
  X(GetX509NameAttributeValue, false, char*, (const void* Name, int32_t Length, int32_t Index)) \
  X(MP_FreeCertificateContext, false, void, (void* Context)) \
  X(MP_GetRequestContext, false, void*, (int32_t Kind, const void* Source, int32_t Length)) \
  X(MP_FreeRequestContext, false, void, (void* Context)) \
  X(MP_GetRequestContextParam, false, int32_t, (void* Context, int32_t Param, void** Value, int32_t* Length)) \
  X(NewKeysGenerationEx, false, int32_t, (const char* PsePath, const char* PsePassword, const char* KeyFile, \
                                          const char* KeyPassword, int32_t Reserved)) \
  X(MakePSECertificateRequestEx, false, int32_t, (const char* ReqFile, const char* ReqKeyPSEDir, \
                                                  const char* ReqKeyFile, const char* SgnKeyPSEDir, \
                                                  const char* SgnKeyFile, int32_t CertParamType, \
                                                  const void* CertParam1, const void* CertParam2)) \
  X(FreeCertificateInfo, false, void, (TCertificateInfo* Info)) \
  X(GetCertificateInfoEx, false, int32_t, (const char* FileName, TCertificateInfo* Info)) \
  X(GetCertificateInfoBufferEx, false, int32_t, (const void* Cert, int32_t Length, TCertificateInfo* Info)) \
  X(TokenPinRequired, false, int32_t, (const char* Path)) \
  X(AddCertificateFromBuffer, false, int32_t, (const void* Cert, int32_t Length)) \
  X(AddCAFromBuffer, false, int32_t, (const void* Cert, int32_t Length)) \
  X(CertAndPSEPrivateKeysMatch, false, int32_t, (const char* CertFile, const char* PseDir, char* KeyPath)) \
  X(CertAndPSEPrivateKeysMatchBuffer, false, int32_t, (const void* Cert, int32_t Length, const char* PseDir, \
                                                       char* KeyPath)) \
  X(AddPSEPrivateKeys, false, int32_t, (const char* PseDir, int32_t Reserved)) \
  X(AddPSEPrivateKeyEx, false, int32_t, (const char* PseDir, int32_t Reserved1, const char* KeyFile, \
                                         int32_t Reserved2)) \
  X(AddCAs, false, int32_t, (const char* Folder)) \
  X(ClearCAs, false, int32_t, ()) \
  X(AddCertificate, false, int32_t, (const char* FileName)) \
  X(AddCRLs, false, int32_t, (const char* Folder)) \
  X(GetSignCTX, false, void*, ()) \
  X(FreeSignCTX, false, void, (void* Context)) \
  X(AddSigner, false, int32_t, (void* Context, int32_t Kind, const void* Cert, const int32_t* Length)) \
  X(SignBufferEx, false, int32_t, (void* Context, const void* In, int32_t InLen, void** Out, int32_t* OutLen, \
                                   int32_t Detach)) \
  X(GetPKCS7TypeBufferEx, false, int32_t, (const void* Message, int32_t Length, int32_t* Type, void** PKCS7)) \
  X(GetPKCS7SignatureNumber, false, int32_t, (void* PKCS7)) \
  X(GetPKCS7SignatureSerial, false, char*, (void* PKCS7, int32_t Index)) \
  X(FreeBuffer, false, void, (void* Buffer)) \
  X(CheckBufferSignEx, false, int32_t, (void* Context, const void* Message, int32_t MessageLen, void** Out, \
                                        int32_t* OutLen, int32_t Attached, const void* Data, int32_t DataLen)) \
  X(GetSignatureCount, false, int32_t, (void* Context)) \
  X(GetSignatureCertInBuffer, false, int32_t, (void* Context, int32_t Index, void** Cert, int32_t* Length)) \
  X(GetSignatureStatus, false, int32_t, (void* Context, int32_t Index)) \
  X(FreePKCS7CTX, false, void, (void* PKCS7)) \
  X(GetCipherCTX, false, void*, ()) \
  X(AddRecipient, false, int32_t, (void* Context, int32_t Kind, const void* Cert, const int32_t* Length)) \
  X(EncryptBuffer, false, int32_t, (void* Context, const void* In, int32_t InLen, void** Out, int32_t* OutLen)) \
  X(FreeCipherCTX, false, void, (void* Context)) \
  X(DecryptBuffer, false, int32_t, (const void* In, int32_t InLen, void** Out, int32_t* OutLen)) \
  X(GetCRLIssuer, false, char*, (const char* FileName)) \
  X(GetRequestInfoBuffer, false, int32_t, (const void* Request, int32_t Length, TRequestInfo* Info)) \
  X(FreeRequestInfo, false, void, (TRequestInfo* Info)) \
  X(CertAndRequestMatchBuffer, false, int32_t, (const void* Cert, int32_t CertLen, const void* Request, \
                                                int32_t RequestLen)) \
  X(GetMessageProLastError, false, int32_t, ()) \
  X(GetPKCS7Param, false, int32_t, (void* PKCS7, int32_t Param, int32_t Index, int32_t Reserved, void** Value, \
                                    int32_t* Length)) \
  X(GetCertificateBySerial, false, int32_t, (const char* Serial, void** Cert, int32_t* Length)) \
  X(GetCertificateSerialBuffer, false, char*, (const void* Cert, int32_t Length)) \
  X(GetCertificateSerial, false, char*, (const char* FileName)) \
  X(GetCertificateSubjectBuffer, false, char*, (const void* Cert, int32_t Length)) \
  X(GetTokenInfo, false, int32_t, (const char* Path, int32_t Kind, char* Buffer, int32_t* Length)) \
  X(SetKeysPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(SetPrivateKeyErrorCallbackFun, false, int32_t, (TPrivateKeyErrorCallback Callback)) \
  X(SetKeysNewPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(Set_eTokenPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(Set_ruTokenPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(Set_PKCS11TokenPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(Set_iKeyPasswordCallbackFun, false, int32_t, (TPasswordCallback Callback)) \
  X(GetKeyFileNameForPassword, false, const char*, ()) \
  X(PrintDetailErrors, true, int32_t, (const char* Path)) \
  X(GetCertPublicKeyAlgorithmBuffer, false, char*, (const void* Cert, int32_t Length)) \
  X(SetSubjectSignTool, true, int32_t, ()) \
  X(ResetExtensions, true, int32_t, ()) \
  X(InsertCertificateToSign, false, int32_t, (int32_t On)) \
  X(SetKeyUsage, true, int32_t, (uint32_t Flags, uint32_t Critical)) \
  X(AddExtendedKeyUsage, true, int32_t, (const char* Oid, int32_t Critical)) \
  X(AddCertificatePolicy, true, int32_t, (const char* Oid, int32_t Critical)) \
  X(LogoutToken, true, int32_t, (const char* Path)) \
  X(GetLastTokenError, true, int32_t, ()) \
  X(eTokenInserted, false, int32_t, ()) \
  X(ruTokenInserted, false, int32_t, ()) \
  X(PKCS11TokenInserted, false, int32_t, ()) \
  X(iKeyInserted, false, int32_t, ())
// clang-format on

// One pointer type per entry point: T<name>.
#define MPRO_DECLARE_TYPE(name, optional, result, params) using T##name = result(MPRO_CALL*) params;
MPRO_ENTRY_POINTS(MPRO_DECLARE_TYPE)
#undef MPRO_DECLARE_TYPE

// One name constant per entry point: k<name>.
#define MPRO_DECLARE_NAME(name, optional, result, params) inline constexpr const char* k##name = #name;
MPRO_ENTRY_POINTS(MPRO_DECLARE_NAME)
#undef MPRO_DECLARE_NAME

struct EntryPoint {
  const char* Name;
  bool Optional;
};

// Every name in binding order: the engine's 101 first, then the four token-presence names.
inline constexpr EntryPoint kEntryPoints[] = {
#define MPRO_ENTRY(name, optional, result, params) {#name, optional},
    MPRO_ENTRY_POINTS(MPRO_ENTRY)
#undef MPRO_ENTRY
};
inline constexpr std::size_t kEntryPointCount = sizeof(kEntryPoints) / sizeof(kEntryPoints[0]);
inline constexpr std::size_t kEngineEntryPointCount = 101;  // the ones the engine binds
inline constexpr std::size_t kOptionalCount = [] {
  std::size_t n = 0;
  for (const EntryPoint& e : kEntryPoints) n += e.Optional ? 1 : 0;
  return n;
}();
static_assert(kEntryPointCount == 105);
static_assert(kOptionalCount == 8);

// The four token-presence entry points share one type; the smart-card list binds them by these names.
using TTokenInserted = TeTokenInserted;
inline constexpr const char* kETokenInserted = keTokenInserted;
inline constexpr const char* kRuTokenInserted = kruTokenInserted;
inline constexpr const char* kIKeyInserted = kiKeyInserted;

}  // namespace mpro
