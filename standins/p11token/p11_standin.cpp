// Stand-in of the token makers' PKCS#11 libraries over GOST tokens kept in folders (see README.md).
// One source, three flavours chosen at build time: STANDIN_FLAVOUR_RT exports the standard names and
// C_EX_CreateCSR, C_EX_FreeBuffer, C_EX_PKCS7Sign; STANDIN_FLAVOUR_JC and STANDIN_FLAVOUR_JC2 export
// the standard names and createCSR, freeBuffer, pkcs7Sign, pkcs7Verify, useHardwareHash.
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

using namespace p11;
using p11standin::TBytes;
using p11standin::TObject;
using p11standin::TToken;

#if defined(_WIN32)
#define P11_EXPORT extern "C" __declspec(dllexport)
#else
#define P11_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// ---------------------------------------------------------------------------------------------------
// Steering and the call log

std::string Env(const char16_t* name) {
  std::u16string value;
  return plat::GetEnv(name, value) ? plat::Utf16ToUtf8(value) : std::string();
}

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
  std::string InjectSpec;
  std::map<std::string, unsigned long> Calls;  // per function, since the injection text last changed
  bool SlotEventArmed = true;                  // the token of P11_STANDIN_SLOT_EVENT before its change
  bool HardwareHash = false;
};

TState& State() {
  static TState state;
  return state;
}

// "C_Sign=48" every call, "C_Sign@2=48" the second call counted from when the text was set; several
// entries separated by ';'. Codes decimal or 0x hex.
bool Injected(const char* function, CK_RV& code) {
  TState& s = State();
  const std::string spec = Env(u"P11_STANDIN_INJECT");
  if (spec != s.InjectSpec) {
    s.InjectSpec = spec;
    s.Calls.clear();
  }
  const unsigned long n = ++s.Calls[function];
  std::size_t pos = 0;
  while (pos <= spec.size() && !spec.empty()) {
    std::size_t end = spec.find(';', pos);
    if (end == std::string::npos) end = spec.size();
    const std::string entry = spec.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    unsigned long nth = 0;
    const std::size_t at = name.find('@');
    if (at != std::string::npos) {
      nth = std::strtoul(name.c_str() + at + 1, nullptr, 10);
      name.resize(at);
    }
    if (name != function || (nth != 0 && nth != n)) continue;
    code = static_cast<CK_RV>(std::strtoul(entry.c_str() + eq + 1, nullptr, 0));
    return true;
  }
  return false;
}

// One line per call: function, its arguments (handles, mechanism, attribute types; never a PIN or
// key material) and the result.
void LogCall(const char* function, const std::string& args, CK_RV result) {
  const std::string path = Env(u"P11_STANDIN_LOG");
  if (path.empty()) return;
  std::FILE* f = plat::OpenFile(plat::Utf8ToUtf16(path), "ab");
  if (!f) return;
  std::fprintf(f, "%s %s-> %lu\n", function, args.empty() ? "" : (args + " ").c_str(),
               static_cast<unsigned long>(result));
  std::fclose(f);
}

std::string Num(const char* name, unsigned long long value) {
  return std::string(name) + "=" + std::to_string(value);
}
std::string Hex(const char* name, unsigned long long value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s=0x%llx", name, value);
  return buffer;
}
std::string Types(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  std::string out = "types=";
  for (CK_ULONG i = 0; attrs && i < count; ++i) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%s0x%llx", i ? "," : "",
                  static_cast<unsigned long long>(attrs[i].type));
    out += buffer;
  }
  return out;
}

// The common frame of every entry point: the lock, the injection, the log and no exception leaving.
template <class Body>
CK_RV Run(const char* function, const std::string& args, bool needsInit, Body body) {
  TState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.Lock);
  CK_RV result = CKR_GENERAL_ERROR;
  try {
    if (!Injected(function, result)) {
      if (needsInit && !s.Initialized)
        result = CKR_CRYPTOKI_NOT_INITIALIZED;
      else
        result = body();
    }
  } catch (...) {
    result = CKR_GENERAL_ERROR;
  }
  LogCall(function, args, result);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Tokens

// The visible tokens: a token named by P11_STANDIN_SLOT_EVENT "appear:<name>" is hidden until the
// first counting C_GetSlotList has answered; "vanish:<name>" is listed by both listing calls and
// reports no token from the next C_GetSlotInfo on.
struct TSlotEvent {
  std::string Kind, Name;
};
TSlotEvent SlotEvent() {
  const std::string spec = Env(u"P11_STANDIN_SLOT_EVENT");
  const std::size_t colon = spec.find(':');
  if (colon == std::string::npos) return {};
  return {spec.substr(0, colon), spec.substr(colon + 1)};
}

std::vector<TToken> Tokens() { return p11standin::ReadTokens(Env(u"P11_STANDIN_TOKENS")); }

bool FindToken(CK_SLOT_ID slot, TToken& token) {
  for (TToken& t : Tokens())
    if (t.Slot == slot) {
      token = std::move(t);
      return true;
    }
  return false;
}

bool FindTokenByName(const std::string& name, TToken& token) {
  for (TToken& t : Tokens())
    if (t.Name == name) {
      token = std::move(t);
      return true;
    }
  return false;
}

void Pad(CK_UTF8CHAR* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

TSession* Session(CK_SESSION_HANDLE handle) {
  auto it = State().Sessions.find(handle);
  return it == State().Sessions.end() ? nullptr : &it->second;
}

bool Dropped(const TToken& token, CK_MECHANISM_TYPE type) {
  for (CK_MECHANISM_TYPE m : token.Dropped)
    if (m == type) return true;
  return false;
}

struct TMechanism {
  CK_MECHANISM_TYPE Type;
  CK_ULONG MinKey, MaxKey;
  CK_FLAGS Flags;
};
constexpr TMechanism kMechanisms[] = {
    {CKM_GOSTR3410_KEY_PAIR_GEN, 512, 512, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, 1024, 1024, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, 512, 512, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_512, 1024, 1024, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3411, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_GOSTR3411_12_256, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_GOSTR3411_12_512, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
};

const TMechanism* Mechanism(const TToken& token, CK_MECHANISM_TYPE type) {
  if (Dropped(token, type)) return nullptr;
  for (const TMechanism& m : kMechanisms)
    if (m.Type == type) return &m;
  return nullptr;
}

bool TokenOfSession(const TSession& session, TToken& token) {
  return FindTokenByName(session.TokenName, token);
}

bool LoggedIn(const TSession& session) { return State().LoggedIn.count(session.TokenName) != 0; }

bool FindObject(const TToken& token, CK_OBJECT_HANDLE handle, TObject& object) {
  for (TObject& o : p11standin::ReadObjects(token))
    if (o.Handle == handle) {
      object = std::move(o);
      return true;
    }
  return false;
}

// Private objects are visible only to a logged-in user.
bool Visible(const TSession& session, const TObject& object) {
  const TBytes* priv = object.Find(CKA_PRIVATE);
  const bool isPrivate =
      object.Number(CKA_CLASS) == CKO_PRIVATE_KEY || (priv && !priv->empty() && (*priv)[0]);
  return !isPrivate || LoggedIn(session);
}

// The curve of a key object by its parameter OID (DER).
bool KeyCurve(const TObject& key, gost::TCurve& curve) {
  const TBytes* params = key.Find(CKA_GOSTR3410_PARAMS);
  if (!params) return false;
  for (gost::TCurve c : {gost::TCurve::CryptoProA, gost::TCurve::Tc26_512A})
    if (*params == p11standin::OidDer(gost::CurveOid(c))) {
      curve = c;
      return true;
    }
  return false;
}

std::string Trimmed(const CK_BYTE* data, CK_ULONG size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

CK_RV CopyOut(const TBytes& value, CK_BYTE* out, CK_ULONG* outLen) {
  if (!outLen) return CKR_ARGUMENTS_BAD;
  if (!out) {
    *outLen = static_cast<CK_ULONG>(value.size());
    return CKR_OK;
  }
  if (*outLen < value.size()) {
    *outLen = static_cast<CK_ULONG>(value.size());
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, value.data(), value.size());
  *outLen = static_cast<CK_ULONG>(value.size());
  return CKR_OK;
}

}  // namespace

// =====================================================================================================
// Standard entry points

P11_EXPORT CK_RV P11_CALL C_Initialize(void* pInitArgs) {
  return Run("C_Initialize", "", false, [&]() -> CK_RV {
    TState& s = State();
    if (s.Initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    s.Initialized = true;
    s.SlotEventArmed = true;
    (void)pInitArgs;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Finalize(void* pReserved) {
  return Run("C_Finalize", "", true, [&]() -> CK_RV {
    if (pReserved) return CKR_ARGUMENTS_BAD;
    TState& s = State();
    s.Initialized = false;
    s.Sessions.clear();
    s.LoggedIn.clear();
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetInfo(CK_INFO* pInfo) {
  return Run("C_GetInfo", "", true, [&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion = {2, 20};
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Stand-in");
    Pad(pInfo->libraryDescription, sizeof pInfo->libraryDescription, STANDIN_DESCRIPTION);
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  return Run("C_GetSlotList", Num("present", tokenPresent) + (pSlotList ? " list" : " count"), true,
             [&]() -> CK_RV {
               if (!pulCount) return CKR_ARGUMENTS_BAD;
               TState& s = State();
               const TSlotEvent event = SlotEvent();
               std::vector<CK_SLOT_ID> slots;
               for (const TToken& t : Tokens())
                 if (!(event.Kind == "appear" && t.Name == event.Name && s.SlotEventArmed))
                   slots.push_back(t.Slot);
               if (!pSlotList) {
                 if (event.Kind == "appear") s.SlotEventArmed = false;
                 *pulCount = static_cast<CK_ULONG>(slots.size());
                 return CKR_OK;
               }
               if (event.Kind == "vanish") s.SlotEventArmed = false;
               if (*pulCount < slots.size()) {
                 *pulCount = static_cast<CK_ULONG>(slots.size());
                 return CKR_BUFFER_TOO_SMALL;
               }
               for (std::size_t i = 0; i < slots.size(); ++i) pSlotList[i] = slots[i];
               *pulCount = static_cast<CK_ULONG>(slots.size());
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo) {
  return Run("C_GetSlotInfo", Num("slot", slotID), true, [&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    TToken token;
    if (!FindToken(slotID, token)) return CKR_SLOT_ID_INVALID;
    const TSlotEvent event = SlotEvent();
    const bool vanished = event.Kind == "vanish" && event.Name == token.Name && !State().SlotEventArmed;
    std::memset(pInfo, 0, sizeof *pInfo);
    Pad(pInfo->slotDescription, sizeof pInfo->slotDescription, token.Reader);
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Stand-in");
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (vanished ? 0 : CKF_TOKEN_PRESENT);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo) {
  return Run("C_GetTokenInfo", Num("slot", slotID), true, [&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    TToken token;
    if (!FindToken(slotID, token)) return CKR_SLOT_ID_INVALID;
    std::memset(pInfo, 0, sizeof *pInfo);
    Pad(pInfo->label, sizeof pInfo->label, token.Label);
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Stand-in");
    Pad(pInfo->model, sizeof pInfo->model, STANDIN_MODEL);
    Pad(pInfo->serialNumber, sizeof pInfo->serialNumber, token.Serial);
    pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    if (token.Retries <= 0)
      pInfo->flags |= CKF_USER_PIN_LOCKED;
    else if (token.Retries == 1)
      pInfo->flags |= CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
    else if (token.Retries < p11standin::kMaxRetries)
      pInfo->flags |= CKF_USER_PIN_COUNT_LOW;
    pInfo->ulMaxSessionCount = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulMaxRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    CK_ULONG count = 0;
    for (const auto& [handle, session] : State().Sessions)
      if (session.TokenName == token.Name) ++count;
    pInfo->ulSessionCount = count;
    pInfo->ulRwSessionCount = count;
    pInfo->ulMaxPinLen = 32;
    pInfo->ulMinPinLen = 4;
    pInfo->ulTotalPublicMemory = pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication,
                                        CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession) {
  (void)pApplication;
  (void)Notify;
  return Run("C_OpenSession", Num("slot", slotID) + " " + Hex("flags", flags), true, [&]() -> CK_RV {
    if (!phSession) return CKR_ARGUMENTS_BAD;
    TToken token;
    if (!FindToken(slotID, token)) return CKR_SLOT_ID_INVALID;
    TState& s = State();
    TSession session;
    session.TokenName = token.Name;
    session.Slot = slotID;
    session.Flags = flags;
    *phSession = s.NextSession++;
    s.Sessions[*phSession] = session;
    return CKR_OK;
  });
}

namespace {
void DropLoginWhenLastSession(const std::string& tokenName) {
  for (const auto& [handle, session] : State().Sessions)
    if (session.TokenName == tokenName) return;
  State().LoggedIn.erase(tokenName);
}
}  // namespace

P11_EXPORT CK_RV P11_CALL C_CloseSession(CK_SESSION_HANDLE hSession) {
  return Run("C_CloseSession", Num("session", hSession), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    const std::string name = session->TokenName;
    State().Sessions.erase(hSession);
    DropLoginWhenLastSession(name);
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo) {
  return Run("C_GetSessionInfo", Num("session", hSession), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    const bool rw = (session->Flags & CKF_RW_SESSION) != 0;
    pInfo->slotID = session->Slot;
    pInfo->state = LoggedIn(*session) ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                                      : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    pInfo->flags = session->Flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                                  CK_ULONG ulPinLen) {
  return Run("C_Login", Num("session", hSession) + " " + Num("user", userType), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (!pPin && ulPinLen) return CKR_ARGUMENTS_BAD;
    if (LoggedIn(*session)) return CKR_USER_ALREADY_LOGGED_IN;
    TToken token;
    if (!TokenOfSession(*session, token)) return CKR_DEVICE_REMOVED;
    if (token.Retries <= 0) return CKR_PIN_LOCKED;
    if (Trimmed(pPin, ulPinLen) != token.Pin) {
      p11standin::WriteRetries(token, token.Retries - 1);
      return token.Retries - 1 <= 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
    if (token.Retries != p11standin::kMaxRetries) p11standin::WriteRetries(token, p11standin::kMaxRetries);
    State().LoggedIn.insert(session->TokenName);
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Logout(CK_SESSION_HANDLE hSession) {
  return Run("C_Logout", Num("session", hSession), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!LoggedIn(*session)) return CKR_USER_NOT_LOGGED_IN;
    State().LoggedIn.erase(session->TokenName);
    return CKR_OK;
  });
}

namespace {

// The attribute template of a call as objects store it.
void ApplyTemplate(TObject& object, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto* p = static_cast<const uint8_t*>(attrs[i].pValue);
    object.Attributes[attrs[i].type] = p ? TBytes(p, p + attrs[i].ulValueLen) : TBytes();
  }
}

bool TemplateValid(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  if (count && !attrs) return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (!attrs[i].pValue && attrs[i].ulValueLen) return false;
  return true;
}

bool Matches(const TObject& object, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const TBytes* value = object.Find(attrs[i].type);
    if (!value || value->size() != attrs[i].ulValueLen) return false;
    if (attrs[i].ulValueLen && std::memcmp(value->data(), attrs[i].pValue, attrs[i].ulValueLen) != 0)
      return false;
  }
  return true;
}

// The session of a call, with its token; a token that left its reader answers 0x32.
CK_RV SessionToken(CK_SESSION_HANDLE hSession, TSession*& session, TToken& token) {
  session = Session(hSession);
  if (!session) return CKR_SESSION_HANDLE_INVALID;
  if (!TokenOfSession(*session, token)) return CKR_DEVICE_REMOVED;
  return CKR_OK;
}

}  // namespace

P11_EXPORT CK_RV P11_CALL C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                            CK_ATTRIBUTE* pPublicKeyTemplate,
                                            CK_ULONG ulPublicKeyAttributeCount,
                                            CK_ATTRIBUTE* pPrivateKeyTemplate,
                                            CK_ULONG ulPrivateKeyAttributeCount,
                                            CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey) {
  const std::string args = Num("session", hSession) + " " +
                           Hex("mechanism", pMechanism ? pMechanism->mechanism : 0) + " public-" +
                           Types(pPublicKeyTemplate, ulPublicKeyAttributeCount) + " private-" +
                           Types(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  return Run("C_GenerateKeyPair", args, true, [&]() -> CK_RV {
    TSession* session = nullptr;
    TToken token;
    if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
    if (!pMechanism || !phPublicKey || !phPrivateKey ||
        !TemplateValid(pPublicKeyTemplate, ulPublicKeyAttributeCount) ||
        !TemplateValid(pPrivateKeyTemplate, ulPrivateKeyAttributeCount))
      return CKR_ARGUMENTS_BAD;
    if (!Mechanism(token, pMechanism->mechanism) || (pMechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN &&
                                                     pMechanism->mechanism != CKM_GOSTR3410_512_KEY_PAIR_GEN))
      return CKR_MECHANISM_INVALID;
    if (!LoggedIn(*session)) return CKR_USER_NOT_LOGGED_IN;
    const gost::TCurve curve = pMechanism->mechanism == CKM_GOSTR3410_KEY_PAIR_GEN ? gost::TCurve::CryptoProA
                                                                                   : gost::TCurve::Tc26_512A;
    gost::TKeyPair pair;
    if (!gost::GenerateKeyPair(curve, pair)) return CKR_DEVICE_ERROR;
    const TBytes params = p11standin::OidDer(gost::CurveOid(curve));

    TObject pub, priv;
    pub.Handle = p11standin::NextHandle(token);
    priv.Handle = pub.Handle + 1;
    ApplyTemplate(pub, pPublicKeyTemplate, ulPublicKeyAttributeCount);
    ApplyTemplate(priv, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
    pub.SetNumber(CKA_CLASS, CKO_PUBLIC_KEY);
    priv.SetNumber(CKA_CLASS, CKO_PRIVATE_KEY);
    // The hash parameters either template names belong to the pair (they tell 2001 from 2012 keys).
    const TBytes* hashParams = priv.Find(CKA_GOSTR3411_PARAMS);
    if (!hashParams) hashParams = pub.Find(CKA_GOSTR3411_PARAMS);
    const TBytes hash = hashParams ? *hashParams : TBytes();
    for (TObject* o : {&pub, &priv}) {
      o->SetNumber(CKA_KEY_TYPE, curve == gost::TCurve::Tc26_512A ? CKK_GOSTR3410_512 : CKK_GOSTR3410);
      o->SetBytes(CKA_GOSTR3410_PARAMS, params);
      if (!hash.empty()) o->SetBytes(CKA_GOSTR3411_PARAMS, hash);
    }
    pub.SetBytes(CKA_VALUE, pair.Public);
    priv.SetBytes(CKA_VALUE, pair.Private);
    priv.SetBool(CKA_SENSITIVE, true);
    priv.SetBool(CKA_EXTRACTABLE, false);
    if (!p11standin::WriteObject(token, pub) || !p11standin::WriteObject(token, priv))
      return CKR_DEVICE_ERROR;
    *phPublicKey = pub.Handle;
    *phPrivateKey = priv.Handle;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                            CK_ULONG ulCount) {
  return Run("C_FindObjectsInit", Num("session", hSession) + " " + Types(pTemplate, ulCount), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (!TemplateValid(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
               if (session->FindActive) return CKR_OPERATION_ACTIVE;
               session->Found.clear();
               session->FoundPos = 0;
               for (const TObject& o : p11standin::ReadObjects(token))
                 if (Visible(*session, o) && Matches(o, pTemplate, ulCount))
                   session->Found.push_back(o.Handle);
               session->FindActive = true;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                        CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount) {
  return Run("C_FindObjects", Num("session", hSession) + " " + Num("max", ulMaxObjectCount), true,
             [&]() -> CK_RV {
               TSession* session = Session(hSession);
               if (!session) return CKR_SESSION_HANDLE_INVALID;
               if (!phObject || !pulObjectCount) return CKR_ARGUMENTS_BAD;
               if (!session->FindActive) return CKR_OPERATION_NOT_INITIALIZED;
               CK_ULONG n = 0;
               while (n < ulMaxObjectCount && session->FoundPos < session->Found.size())
                 phObject[n++] = session->Found[session->FoundPos++];
               *pulObjectCount = n;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return Run("C_FindObjectsFinal", Num("session", hSession), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!session->FindActive) return CKR_OPERATION_NOT_INITIALIZED;
    session->FindActive = false;
    session->Found.clear();
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                         CK_ULONG ulCount, CK_OBJECT_HANDLE* phObject) {
  return Run("C_CreateObject", Num("session", hSession) + " " + Types(pTemplate, ulCount), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (!phObject || !TemplateValid(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
               TObject object;
               ApplyTemplate(object, pTemplate, ulCount);
               if (!object.Has(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
               if (object.Number(CKA_CLASS) == CKO_CERTIFICATE) {
                 const TBytes* value = object.Find(CKA_VALUE);
                 if (!value || value->empty()) return CKR_TEMPLATE_INCOMPLETE;
                 // Certificates are kept as DER; a PEM text is refused.
                 if ((*value)[0] != 0x30) return CKR_ATTRIBUTE_VALUE_INVALID;
#if defined(STANDIN_FLAVOUR_JC2)
                 if (!object.Has(CKA_SERIAL_NUMBER) || !object.Has(CKA_SUBJECT))
                   return CKR_TEMPLATE_INCOMPLETE;
#endif
               }
               if (object.Number(CKA_CLASS) == CKO_PRIVATE_KEY && !LoggedIn(*session))
                 return CKR_USER_NOT_LOGGED_IN;
               object.Handle = p11standin::NextHandle(token);
               if (!p11standin::WriteObject(token, object)) return CKR_DEVICE_ERROR;
               *phObject = object.Handle;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return Run("C_DestroyObject", Num("session", hSession) + " " + Num("object", hObject), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               TObject object;
               if (!FindObject(token, hObject, object) || !Visible(*session, object))
                 return CKR_OBJECT_HANDLE_INVALID;
               return p11standin::DeleteObject(token, hObject) ? CKR_OK : CKR_DEVICE_ERROR;
             });
}

P11_EXPORT CK_RV P11_CALL C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                              CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  return Run("C_GetAttributeValue",
             Num("session", hSession) + " " + Num("object", hObject) + " " + Types(pTemplate, ulCount), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (ulCount && !pTemplate) return CKR_ARGUMENTS_BAD;
               TObject object;
               if (!FindObject(token, hObject, object) || !Visible(*session, object))
                 return CKR_OBJECT_HANDLE_INVALID;
               CK_RV result = CKR_OK;
               for (CK_ULONG i = 0; i < ulCount; ++i) {
                 CK_ATTRIBUTE& a = pTemplate[i];
                 const TBytes* value = object.Find(a.type);
                 if (object.Number(CKA_CLASS) == CKO_PRIVATE_KEY && a.type == CKA_VALUE) {
                   a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                   result = CKR_ATTRIBUTE_SENSITIVE;
                 } else if (!value) {
                   a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                   result = CKR_ATTRIBUTE_TYPE_INVALID;
                 } else if (!a.pValue) {
                   a.ulValueLen = static_cast<CK_ULONG>(value->size());
                 } else if (a.ulValueLen < value->size()) {
                   a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                   result = CKR_BUFFER_TOO_SMALL;
                 } else {
                   if (!value->empty()) std::memcpy(a.pValue, value->data(), value->size());
                   a.ulValueLen = static_cast<CK_ULONG>(value->size());
                 }
               }
               return result;
             });
}

P11_EXPORT CK_RV P11_CALL C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                             CK_MECHANISM_INFO* pInfo) {
  return Run("C_GetMechanismInfo", Num("slot", slotID) + " " + Hex("mechanism", type), true, [&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    TToken token;
    if (!FindToken(slotID, token)) return CKR_SLOT_ID_INVALID;
    const TMechanism* m = Mechanism(token, type);
    if (!m) return CKR_MECHANISM_INVALID;
    pInfo->ulMinKeySize = m->MinKey;
    pInfo->ulMaxKeySize = m->MaxKey;
    pInfo->flags = m->Flags;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism) {
  return Run("C_DigestInit",
             Num("session", hSession) + " " + Hex("mechanism", pMechanism ? pMechanism->mechanism : 0), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (!pMechanism) return CKR_ARGUMENTS_BAD;
               if (session->DigestActive) return CKR_OPERATION_ACTIVE;
               const TMechanism* m = Mechanism(token, pMechanism->mechanism);
               if (!m || !(m->Flags & CKF_DIGEST)) return CKR_MECHANISM_INVALID;
               session->Digest = pMechanism->mechanism;
               session->DigestActive = true;
               return CKR_OK;
             });
}

namespace {
gost::THash HashOf(CK_MECHANISM_TYPE m) {
  switch (m) {
    case CKM_GOSTR3411:
      return gost::THash::R3411_94;
    case CKM_GOSTR3411_12_256:
      return gost::THash::R3411_2012_256;
    case CKM_GOSTR3411_12_512:
      return gost::THash::R3411_2012_512;
    default:
      return gost::THash::Sha1;
  }
}
}  // namespace

P11_EXPORT CK_RV P11_CALL C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                   CK_BYTE* pDigest, CK_ULONG* pulDigestLen) {
  return Run("C_Digest", Num("session", hSession) + " " + Num("length", ulDataLen), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!session->DigestActive) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pData && ulDataLen) || !pulDigestLen) return CKR_ARGUMENTS_BAD;
    const gost::THash hash = HashOf(session->Digest);
    if (!pDigest) {
      *pulDigestLen = static_cast<CK_ULONG>(gost::HashSize(hash));
      return CKR_OK;
    }
    if (*pulDigestLen < gost::HashSize(hash)) {
      *pulDigestLen = static_cast<CK_ULONG>(gost::HashSize(hash));
      return CKR_BUFFER_TOO_SMALL;
    }
    session->DigestActive = false;
    return CopyOut(gost::Digest(hash, pData, ulDataLen), pDigest, pulDigestLen);
  });
}

namespace {
// Sign and verify keys: the right class, a GOST key of the mechanism's size.
CK_RV KeyFor(const TSession& session, const TToken& token, CK_MECHANISM* mech, CK_OBJECT_HANDLE hKey,
             CK_OBJECT_CLASS cls, CK_FLAGS use) {
  if (!mech) return CKR_ARGUMENTS_BAD;
  const TMechanism* m = Mechanism(token, mech->mechanism);
  if (!m || !(m->Flags & use)) return CKR_MECHANISM_INVALID;
  TObject key;
  if (!FindObject(token, hKey, key) || !Visible(session, key) || key.Number(CKA_CLASS) != cls)
    return CKR_KEY_HANDLE_INVALID;
  gost::TCurve curve;
  if (!KeyCurve(key, curve)) return CKR_KEY_TYPE_INCONSISTENT;
  const bool wants512 = mech->mechanism == CKM_GOSTR3410_512;
  if (wants512 != (curve == gost::TCurve::Tc26_512A)) return CKR_KEY_TYPE_INCONSISTENT;
  return CKR_OK;
}
}  // namespace

P11_EXPORT CK_RV P11_CALL C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                     CK_OBJECT_HANDLE hKey) {
  return Run("C_SignInit",
             Num("session", hSession) + " " + Hex("mechanism", pMechanism ? pMechanism->mechanism : 0) + " " +
                 Num("key", hKey),
             true, [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (session->SignActive) return CKR_OPERATION_ACTIVE;
               if (!LoggedIn(*session)) return CKR_USER_NOT_LOGGED_IN;
               if (CK_RV rv = KeyFor(*session, token, pMechanism, hKey, CKO_PRIVATE_KEY, CKF_SIGN)) return rv;
               session->SignMech = pMechanism->mechanism;
               session->SignKey = hKey;
               session->SignActive = true;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                 CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  return Run("C_Sign", Num("session", hSession) + " " + Num("length", ulDataLen), true, [&]() -> CK_RV {
    TSession* session = nullptr;
    TToken token;
    if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
    if (!session->SignActive) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pData && ulDataLen) || !pulSignatureLen) return CKR_ARGUMENTS_BAD;
    const std::size_t n = session->SignMech == CKM_GOSTR3410_512 ? 64 : 32;
    if (!pSignature) {
      *pulSignatureLen = static_cast<CK_ULONG>(2 * n);
      return CKR_OK;
    }
    if (*pulSignatureLen < 2 * n) {
      *pulSignatureLen = static_cast<CK_ULONG>(2 * n);
      return CKR_BUFFER_TOO_SMALL;
    }
    session->SignActive = false;
    if (ulDataLen != n) return CKR_DATA_LEN_RANGE;
    TObject key;
    gost::TCurve curve;
    if (!FindObject(token, session->SignKey, key) || !KeyCurve(key, curve)) return CKR_KEY_HANDLE_INVALID;
    TBytes priv = *key.Find(CKA_VALUE);
    TBytes signature;
    const bool ok = gost::Sign(curve, priv, pData, ulDataLen, signature);
    gost::Wipe(priv);
    if (TBytes* stored = const_cast<TBytes*>(key.Find(CKA_VALUE))) gost::Wipe(*stored);
    if (!ok) return CKR_DEVICE_ERROR;
    return CopyOut(signature, pSignature, pulSignatureLen);
  });
}

P11_EXPORT CK_RV P11_CALL C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                       CK_OBJECT_HANDLE hKey) {
  return Run("C_VerifyInit",
             Num("session", hSession) + " " + Hex("mechanism", pMechanism ? pMechanism->mechanism : 0) + " " +
                 Num("key", hKey),
             true, [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (session->VerifyActive) return CKR_OPERATION_ACTIVE;
               if (CK_RV rv = KeyFor(*session, token, pMechanism, hKey, CKO_PUBLIC_KEY, CKF_VERIFY))
                 return rv;
               session->VerifyMech = pMechanism->mechanism;
               session->VerifyKey = hKey;
               session->VerifyActive = true;
               return CKR_OK;
             });
}

#if !defined(STANDIN_OMIT_C_Verify)
P11_EXPORT CK_RV P11_CALL C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                   CK_BYTE* pSignature, CK_ULONG ulSignatureLen) {
  return Run("C_Verify", Num("session", hSession) + " " + Num("length", ulDataLen), true, [&]() -> CK_RV {
    TSession* session = nullptr;
    TToken token;
    if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
    if (!session->VerifyActive) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pData && ulDataLen) || (!pSignature && ulSignatureLen)) return CKR_ARGUMENTS_BAD;
    session->VerifyActive = false;
    const std::size_t n = session->VerifyMech == CKM_GOSTR3410_512 ? 64 : 32;
    if (ulDataLen != n) return CKR_DATA_LEN_RANGE;
    if (ulSignatureLen != 2 * n) return CKR_SIGNATURE_LEN_RANGE;
    TObject key;
    gost::TCurve curve;
    if (!FindObject(token, session->VerifyKey, key) || !KeyCurve(key, curve) || !key.Has(CKA_VALUE))
      return CKR_KEY_HANDLE_INVALID;
    return gost::Verify(curve, *key.Find(CKA_VALUE), pData, ulDataLen, pSignature, ulSignatureLen)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  });
}
#endif

// =====================================================================================================
// The makers' extensions

namespace {

// The kind of a key object: its curve, and for 256-bit keys its hash parameters.
bool KeyKind(const TObject& key, gost::TKeyKind& kind) {
  gost::TCurve curve;
  if (!KeyCurve(key, curve)) return false;
  const TBytes* hash = key.Find(CKA_GOSTR3411_PARAMS);
  kind = curve == gost::TCurve::Tc26_512A                           ? gost::TKeyKind::Gost2012_512
         : hash && *hash == p11standin::OidDer("1.2.643.7.1.1.2.2") ? gost::TKeyKind::Gost2012_256
                                                                    : gost::TKeyKind::Gost2001;
  return true;
}

// A buffer of the library, released by the FreeBuffer extension.
CK_RV HandOut(const std::string& bytes, CK_BYTE** out, CK_ULONG* outLen) {
  if (bytes.empty()) return CKR_FUNCTION_FAILED;
  auto* buffer = new CK_BYTE[bytes.size()];
  std::memcpy(buffer, bytes.data(), bytes.size());
  *out = buffer;
  *outLen = static_cast<CK_ULONG>(bytes.size());
  return CKR_OK;
}

// String pairs of the request functions; false for an odd count or a missing string.
bool Pairs(char** items, CK_ULONG count, gost::TNamePairs& pairs) {
  if (count % 2 || (count && !items)) return false;
  for (CK_ULONG i = 0; i < count; i += 2) {
    if (!items[i] || !items[i + 1]) return false;
    pairs.emplace_back(items[i], items[i + 1]);
  }
  return true;
}

// A private key and the public key or certificate object used with it, both of the session's token.
CK_RV SigningObjects(TSession& session, const TToken& token, CK_OBJECT_HANDLE hPrivate,
                     CK_OBJECT_HANDLE hOther, CK_OBJECT_CLASS otherClass, TObject& priv, TObject& other) {
  if (!LoggedIn(session)) return CKR_USER_NOT_LOGGED_IN;
  if (!FindObject(token, hPrivate, priv) || priv.Number(CKA_CLASS) != CKO_PRIVATE_KEY || !priv.Has(CKA_VALUE))
    return CKR_KEY_HANDLE_INVALID;
  if (!FindObject(token, hOther, other) || other.Number(CKA_CLASS) != otherClass || !other.Has(CKA_VALUE))
    return otherClass == CKO_PUBLIC_KEY ? CKR_KEY_HANDLE_INVALID : CKR_OBJECT_HANDLE_INVALID;
  return CKR_OK;
}

CK_RV CreateCsr(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn, CK_ULONG dnLength,
                CK_BYTE** pCsr, CK_ULONG* pulCsrLength, CK_OBJECT_HANDLE hPrivateKey, char** extensions,
                CK_ULONG extensionsLength, const char* function) {
  return Run(
      function,
      Num("session", hSession) + " " + Num("public", hPublicKey) + " " + Num("private", hPrivateKey) + " " +
          Num("dn", dnLength) + " " + Num("extensions", extensionsLength),
      true, [&]() -> CK_RV {
        TSession* session = nullptr;
        TToken token;
        if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
        gost::TNamePairs subject, exts;
        if (!pCsr || !pulCsrLength || !Pairs(dn, dnLength, subject) ||
            !Pairs(extensions, extensionsLength, exts))
          return CKR_ARGUMENTS_BAD;
        std::string keyUsage;
        for (const auto& [name, value] : exts) {
          if (name != "keyUsage") return CKR_ARGUMENTS_BAD;
          keyUsage = value;
        }
        TObject priv, pub;
        if (CK_RV rv = SigningObjects(*session, token, hPrivateKey, hPublicKey, CKO_PUBLIC_KEY, priv, pub))
          return rv;
        gost::TKeyKind kind;
        if (!KeyKind(priv, kind)) return CKR_KEY_TYPE_INCONSISTENT;
        TBytes secret = *priv.Find(CKA_VALUE);
        const TBytes request = gost::CreateRequest(kind, subject, keyUsage, *pub.Find(CKA_VALUE), secret);
        gost::Wipe(secret);
        if (request.empty()) return CKR_ARGUMENTS_BAD;
#if defined(STANDIN_FLAVOUR_RT)
        return HandOut(std::string(request.begin(), request.end()), pCsr, pulCsrLength);
#else
               return HandOut(gost::Pem(request, "CERTIFICATE REQUEST"), pCsr, pulCsrLength);
#endif
      });
}

CK_RV FreeBuffer(CK_BYTE* buffer, const char* function) {
  return Run(function, "", false, [&]() -> CK_RV {
    delete[] buffer;
    return CKR_OK;
  });
}

[[maybe_unused]] CK_RV Pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                 CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope, CK_ULONG* pEnvelopeLength,
                                 CK_OBJECT_HANDLE hPrivKey, CK_ULONG flags, const char* function) {
  return Run(function,
             Num("session", hSession) + " " + Num("length", ulDataLength) + " " + Num("certificate", hCert) +
                 " " + Num("private", hPrivKey) + " " + Hex("flags", flags),
             true, [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if ((!pData && ulDataLength) || !ppEnvelope || !pEnvelopeLength) return CKR_ARGUMENTS_BAD;
               TObject priv, cert;
               if (CK_RV rv = SigningObjects(*session, token, hPrivKey, hCert, CKO_CERTIFICATE, priv, cert))
                 return rv;
               gost::TKeyKind kind;
               if (!KeyKind(priv, kind)) return CKR_KEY_TYPE_INCONSISTENT;
               TBytes secret = *priv.Find(CKA_VALUE);
               const TBytes message =
                   gost::SignDetached(kind, *cert.Find(CKA_VALUE), secret, pData, ulDataLength);
               gost::Wipe(secret);
               return HandOut(std::string(message.begin(), message.end()), ppEnvelope, pEnvelopeLength);
             });
}

}  // namespace

#if defined(STANDIN_FLAVOUR_RT)
P11_EXPORT CK_RV P11_CALL C_EX_CreateCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                         CK_ULONG dnLength, CK_BYTE** pCsr, CK_ULONG* pulCsrLength,
                                         CK_OBJECT_HANDLE hPrivateKey, char** attributes,
                                         CK_ULONG attributesLength, char** extensions,
                                         CK_ULONG extensionsLength) {
  (void)attributes;
  (void)attributesLength;
  return CreateCsr(hSession, hPublicKey, dn, dnLength, pCsr, pulCsrLength, hPrivateKey, extensions,
                   extensionsLength, "C_EX_CreateCSR");
}
P11_EXPORT CK_RV P11_CALL C_EX_FreeBuffer(CK_BYTE* pBuffer) { return FreeBuffer(pBuffer, "C_EX_FreeBuffer"); }
P11_EXPORT CK_RV P11_CALL C_EX_PKCS7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                         CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope,
                                         CK_ULONG* pEnvelopeLength, CK_OBJECT_HANDLE hPrivKey,
                                         CK_OBJECT_HANDLE* phCertificates, CK_ULONG ulCertificatesLength,
                                         CK_ULONG flags) {
  (void)phCertificates;
  (void)ulCertificatesLength;
  return Pkcs7Sign(hSession, pData, ulDataLength, hCert, ppEnvelope, pEnvelopeLength, hPrivKey, flags,
                   "C_EX_PKCS7Sign");
}
#else
P11_EXPORT CK_RV P11_CALL createCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                    CK_ULONG dnLength, CK_BYTE** pCsr, CK_ULONG* pulCsrLength,
                                    CK_OBJECT_HANDLE hPrivateKey, char** attributes,
                                    CK_ULONG attributesLength, char** extensions, CK_ULONG extensionsLength) {
  (void)attributes;
  (void)attributesLength;
  return CreateCsr(hSession, hPublicKey, dn, dnLength, pCsr, pulCsrLength, hPrivateKey, extensions,
                   extensionsLength, "createCSR");
}
P11_EXPORT CK_RV P11_CALL freeBuffer(CK_BYTE* pBuffer) { return FreeBuffer(pBuffer, "freeBuffer"); }
#if !defined(STANDIN_OMIT_pkcs7Sign)
P11_EXPORT CK_RV P11_CALL pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLength,
                                    CK_OBJECT_HANDLE hCert, CK_BYTE** ppEnvelope, CK_ULONG* pEnvelopeLength,
                                    CK_OBJECT_HANDLE hPrivKey, CK_OBJECT_HANDLE* phCertificates,
                                    CK_ULONG ulCertificatesLength, CK_ULONG flags) {
  (void)phCertificates;
  (void)ulCertificatesLength;
  return Pkcs7Sign(hSession, pData, ulDataLength, hCert, ppEnvelope, pEnvelopeLength, hPrivKey, flags,
                   "pkcs7Sign");
}
#endif
// Software verification: needs no C_Initialize and checks no certificate path.
P11_EXPORT CK_RV P11_CALL pkcs7Verify(CK_BYTE* pEnvelope, CK_ULONG ulEnvelopeLength, CK_BYTE* pData,
                                      CK_ULONG ulDataLength) {
  return Run("pkcs7Verify", Num("length", ulEnvelopeLength) + " " + Num("data", ulDataLength), false,
             [&]() -> CK_RV {
               if ((!pEnvelope && ulEnvelopeLength) || (!pData && ulDataLength)) return CKR_ARGUMENTS_BAD;
               return gost::VerifyDetached(pEnvelope, ulEnvelopeLength, pData, ulDataLength)
                          ? CKR_OK
                          : CKR_SIGNATURE_INVALID;
             });
}
P11_EXPORT CK_RV P11_CALL useHardwareHash(CK_BBOOL flag) {
  return Run("useHardwareHash", Num("flag", flag), false, [&]() -> CK_RV {
    State().HardwareHash = flag != 0;
    return CKR_OK;
  });
}
#endif

// The exports must keep the bound signatures.
#define P11_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), p11::T##fn>, #fn);
P11_CHECK_SIGNATURE(C_Initialize)
P11_CHECK_SIGNATURE(C_GetSlotList)
P11_CHECK_SIGNATURE(C_GenerateKeyPair)
P11_CHECK_SIGNATURE(C_GetAttributeValue)
P11_CHECK_SIGNATURE(C_Sign)
#if defined(STANDIN_FLAVOUR_RT)
P11_CHECK_SIGNATURE(C_EX_CreateCSR)
P11_CHECK_SIGNATURE(C_EX_FreeBuffer)
P11_CHECK_SIGNATURE(C_EX_PKCS7Sign)
#endif
#undef P11_CHECK_SIGNATURE
