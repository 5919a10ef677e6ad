// What every entry point of the stand-in shares: the call trace, the injected codes and delays, the
// last error of the thread, the registry of objects handed out, file and token-folder helpers and the
// password requests through the registered callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mpro_abi.h"

namespace mps {

// Codes of the library (texts in the engine's message table).
enum Code : int32_t {
  kOk = 0,
  kErrCertNotYetValid = 9,
  kErrCertExpired = 10,
  kErrNoMemory = 103,
  kErrKeyFileNotSet = 106,
  kErrKeyFileRead = 107,
  kErrDigest = 108,
  kErrCipher = 109,
  kErrInput = 112,
  kErrSignerInfo = 115,
  kErrRecipientInfo = 117,
  kErrSignInit = 118,
  kErrSignFinal = 119,
  kErrEncode = 122,
  kErrDecode = 123,
  kErrPKCS7Type = 124,
  kErrDecrypt = 125,
  kErrNoSignatures = 127,
  kErrSignerNotFound = 129,
  kErrRecipientNotFound = 134,
  kErrNotEncrypted = 138,
  kErrKeyWrite = 143,
  kErrKeyGeneration = 144,
  kErrNameFormat = 145,
  kErrRequestSign = 147,
  kErrRequestFileNotSet = 148,
  kErrRequestWrite = 149,
  kErrCRLRead = 153,
  kErrNullPointer = 159,
  kErrBufferTooSmall = 160,
  kErrNotInitialised = 161,
  kErrNotSigned = 162,
  kErrSignatureBad = 163,
  kErrCertRead = 166,
  kErrRequestKeyRead = 172,
  kErrKeyAlgorithm = 167,
  kErrTokenKeyRead = 168,
  kErrTokenAccess = 169,
  kErrObjectsExist = 180,
  kErrRequestCreate = 182,
  kErrInterrupted = 184,
  kErrRequestDecode = 185,
  kErrCertDecode = 186,
  kErrCRLDecode = 187,
  kErrFileErase = 193,
  kErrNoCAFile = 196,
  kErrNotSupported = 202,
  kErrIndex = 206,
  kErrParamNotFound = 207,
  kErrInternal = 212,
  kErrKeyNotLoaded = 215,
  // Codes of the token model beside the library's own.
  kErrTokenNotFound = 0x1C0,
  kErrTokenBufferTooSmall = 0x1C1,
  kErrBadArgument = 1,
};

// ---- trace, injection, last error -----------------------------------------------------------------

// Argument text helpers for the trace.
std::string Str(const char* text);     // "nil" or the text in quotes
std::string Secret(const char* text);  // "nil", "empty" or "***": never the secret itself
std::string Ptr(const void* p);        // "nil", "#<id>" of a registered object, or "ptr"
std::string Num(int64_t n);
std::string Hex(uint64_t n);

// Runs one entry point: an injected code answers in place of the work, an injected delay is waited for
// first (no lock held), an exception becomes 212; the code becomes the thread's last error and the call
// is traced with its arguments and result.
int32_t RunCode(const char* name, const std::string& args, const std::function<int32_t()>& body);
// The same for entry points answering a pointer: body sets it and answers the code; nil on failure.
void* RunPointer(const char* name, const std::string& args, const std::function<int32_t(void*&)>& body);
// The same for entry points without a result (no injected code: only the delay).
void RunVoid(const char* name, const std::string& args, const std::function<void()>& body);
// Entry points answering yes/no (non-zero for yes): an injected code answers 0 and becomes the last error.
int32_t RunBool(const char* name, const std::string& args, const std::function<int32_t(bool&)>& body);

int32_t LastError();
void SetLastError(int32_t code);
int32_t LastTokenError();
void SetLastTokenError(int32_t code);

// ---- objects handed out -----------------------------------------------------------------------------

enum class ObjectKind { Buffer, SignContext, CipherContext, PKCS7, CertContext, RequestContext };
// Registers an object and answers its id (shown in the trace).
uint64_t Register(void* object, ObjectKind kind);
// Whether a pointer is an object of that kind handed out and not yet released.
bool IsObject(const void* object, ObjectKind kind);
// Unregisters an object on its release: false (and a trace line) when it is unknown, of another kind or
// released before; the caller then leaves it alone.
bool Unregister(const char* name, void* object, ObjectKind kind);
// A buffer of the library's (freed with FreeBuffer): a copy of the bytes, zero-terminated.
char* NewBuffer(std::string_view bytes);
void DeleteBuffer(char* buffer);

// ---- files and tokens --------------------------------------------------------------------------------

// An 8-bit path of the caller's code page as wide text.
std::u16string Wide(const char* path);
bool ReadWholeFile(const std::u16string& path, std::string& bytes);
// Writes a file through a temporary file renamed over it; owner-only when secret.
bool WriteWholeFile(const std::u16string& path, std::string_view bytes, bool secret);

struct TokenPath {
  std::u16string folder;  // the token folder of the stand-in's token root (with a trailing delimiter)
  std::string tokenPath;  // the path the token answers for
  std::string kind;       // "ETOKEN", "RUTOKEN", "PKCS11", "IKEY" (from the path's beginning)
  std::string rest;       // the path inside the token
};
// The token a path addresses: its own path begins the path, case ignored.
bool FindTokenFor(const std::string& path, TokenPath& token);
// Whether a token folder answers for a path of that kind ("ETOKEN", ...).
bool AnyTokenOfKind(const std::string& kind);
// Where a path lives on disk: a token path maps to the token's "store" folder, any other path to itself.
std::u16string ResolvePath(const std::string& path);
// The first line of a small text file, without its line end.
bool ReadLine(const std::u16string& file, std::string& line);

// ---- callbacks ---------------------------------------------------------------------------------------

enum class PasswordKind { Key, NewKey, EToken, RuToken, PKCS11, IKey };
void SetPasswordCallback(PasswordKind kind, mpro::TPasswordCallback callback);
void SetErrorCallback(mpro::TPrivateKeyErrorCallback callback);
// Asks the callback of that kind (no lock held); false when none is set or it gave nothing. keyName nil
// makes the key file name available through GetKeyFileNameForPassword meanwhile.
bool AskPassword(PasswordKind kind, const char* keyName, const std::string& keyFile, std::string& password);
void ReportKeyError(int32_t code, const std::string& keyFile);
const char* KeyFileNameForPassword();
// Wipes a secret before it is dropped.
void Wipe(std::string& secret);

}  // namespace mps
