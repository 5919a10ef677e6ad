// The shared core of the token stand-in: its process state (sessions, logins, injection counters), the
// frame every entry point runs in (lock, injected results, call log, no exception leaving), and the
// token and object helpers the standard and the extension entry points share.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gost.h"
#include "gost_der.h"
#include "pkcs11_abi.h"
#include "platform.h"
#include "standin_ext.h"
#include "token_store.h"

#if defined(_WIN32)
#define P11_EXPORT extern "C" __declspec(dllexport)
#else
#define P11_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace p11standin {

using p11::CK_ATTRIBUTE;
using p11::CK_BYTE;
using p11::CK_FLAGS;
using p11::CK_MECHANISM_TYPE;
using p11::CK_OBJECT_CLASS;
using p11::CK_OBJECT_HANDLE;
using p11::CK_RV;
using p11::CK_SESSION_HANDLE;
using p11::CK_SLOT_ID;
using p11::CK_ULONG;
using p11::CK_UTF8CHAR;

struct TSession {
  std::string TokenName;
  CK_SLOT_ID Slot = 0;
  CK_FLAGS Flags = 0;
  bool FindActive = false;
  std::vector<CK_OBJECT_HANDLE> Found;
  std::size_t FoundPos = 0;
  CK_MECHANISM_TYPE Digest = 0;
  bool DigestActive = false;
  CK_MECHANISM_TYPE SignMech = 0;
  CK_OBJECT_HANDLE SignKey = 0;
  bool SignActive = false;
  CK_MECHANISM_TYPE VerifyMech = 0;
  CK_OBJECT_HANDLE VerifyKey = 0;
  bool VerifyActive = false;
};

struct TState {
  std::recursive_mutex Lock;
  bool Initialized = false;
  std::map<CK_SESSION_HANDLE, TSession> Sessions;
  CK_SESSION_HANDLE NextSession = 1;
  std::set<std::string> LoggedIn;  // token folder names
  std::string InjectSetting;
  std::map<std::string, unsigned long> Calls;  // per function, since the injection text last changed
  bool SlotEventArmed = true;                  // the token of P11_STANDIN_SLOT_EVENT before its change
  bool HardwareHash = false;
};

TState& State();

// The value of an environment variable (UTF-8), empty when unset.
std::string Env(const char16_t* name);
// Whether P11_STANDIN_INJECT names a result for this call of the function (counted per function).
bool Injected(const char* function, CK_RV& code);
void LogCall(const char* function, const std::string& args, CK_RV result);
// Call-log argument texts.
std::string Num(const char* name, unsigned long long value);
std::string Hex(const char* name, unsigned long long value);
std::string Types(const CK_ATTRIBUTE* attrs, CK_ULONG count);

// The common frame of every entry point: the lock, the injection, the log and no exception leaving.
// Injected runs, under the lock, when the result was injected: a call that ends its session's operation
// (C_Digest, C_Sign, C_Verify) ends it also when it fails so, as a library's failing call does.
template <class Body, class OnInjected>
CK_RV Run(const char* function, const std::string& args, bool needsInit, Body body, OnInjected injected) {
  TState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  CK_RV result = p11::CKR_GENERAL_ERROR;
  try {
    if (Injected(function, result)) {
      injected();
    } else {
      if (needsInit && !s.Initialized)
        result = p11::CKR_CRYPTOKI_NOT_INITIALIZED;
      else
        result = body();
    }
  } catch (...) {
    result = p11::CKR_GENERAL_ERROR;
  }
  LogCall(function, args, result);
  return result;
}
template <class Body>
CK_RV Run(const char* function, const std::string& args, bool needsInit, Body body) {
  return Run(function, args, needsInit, body, [] {});
}

// Token events of P11_STANDIN_SLOT_EVENT ("appear:<name>", "vanish:<name>").
struct TSlotEvent {
  std::string Kind, Name;
};
TSlotEvent SlotEvent();
std::vector<TToken> Tokens();
bool FindToken(CK_SLOT_ID slot, TToken& token);
bool FindTokenByName(const std::string& name, TToken& token);
// A fixed-width text field, blank-padded.
void Pad(CK_UTF8CHAR* field, std::size_t width, const std::string& text);
TSession* Session(CK_SESSION_HANDLE handle);

struct TMechanism {
  CK_MECHANISM_TYPE Type;
  CK_ULONG MinKey, MaxKey;
  CK_FLAGS Flags;
};
// The mechanism as the token offers it; nullptr when unknown or dropped by the slot.
const TMechanism* Mechanism(const TToken& token, CK_MECHANISM_TYPE type);
bool TokenOfSession(const TSession& session, TToken& token);
bool LoggedIn(const TSession& session);
bool FindObject(const TToken& token, CK_OBJECT_HANDLE handle, TObject& object);
// Private objects are visible only to a logged-in user.
bool Visible(const TSession& session, const TObject& object);
// The curve of a key object by its parameter OID (DER).
bool KeyCurve(const TObject& key, gost::TCurve& curve);
std::string Trimmed(const CK_BYTE* data, CK_ULONG size);
// The standard output convention: length query, too small (0x150) or the bytes.
CK_RV CopyOut(const TBytes& value, CK_BYTE* out, CK_ULONG* outLen);
void ApplyTemplate(TObject& object, const CK_ATTRIBUTE* attrs, CK_ULONG count);
bool TemplateValid(const CK_ATTRIBUTE* attrs, CK_ULONG count);
bool Matches(const TObject& object, const CK_ATTRIBUTE* attrs, CK_ULONG count);
// The session of a call, with its token; a token that left its reader answers 0x32.
CK_RV SessionToken(CK_SESSION_HANDLE hSession, TSession*& session, TToken& token);

}  // namespace p11standin
