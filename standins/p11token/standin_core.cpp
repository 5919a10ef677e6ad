#include "standin_core.h"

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
#include "token_store.h"

namespace p11standin {

using namespace p11;

// An unset variable and an empty one both give the empty string.
std::string Env(const char16_t* name) {
  std::u16string value;
  return plat::GetEnv(name, value) ? plat::Utf16ToUtf8(value) : std::string();
}

// A function-local static, built on first use and kept for the life of the process.
TState& State() {
  static TState state;
  return state;
}

// "C_Sign=48" every call, "C_Sign@2=48" the second call counted from when the text was set; several
// entries separated by ';'. Codes decimal or 0x hex.
bool Injected(const char* function, CK_RV& code) {
  // Calls are counted per function name even when no setting is active. The counters are cleared
  // whenever the text changes, so "@n" counts from the moment the variable took its current value.
  // With "C_Sign@2=48;C_Login=0x100", the first C_Sign has n=1, matches no entry and returns
  // false; the second returns 48; every C_Login returns 256.
  TState& s = State();
  const std::string setting = Env(u"P11_STANDIN_INJECT");
  if (setting != s.InjectSetting) {
    s.InjectSetting = setting;
    s.Calls.clear();
  }
  const unsigned long n = ++s.Calls[function];
  std::size_t pos = 0;
  // The "<=" lets a trailing empty entry after the last ';' be parsed and skipped. An empty
  // setting never enters the loop.
  while (pos <= setting.size() && !setting.empty()) {
    std::size_t end = setting.find(';', pos);
    if (end == std::string::npos) end = setting.size();
    const std::string entry = setting.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    unsigned long nth = 0;
    const std::size_t at = name.find('@');
    if (at != std::string::npos) {
      // A count that does not parse as a number reads as 0, so "C_Sign@x=48" fires on every call.
      nth = std::strtoul(name.c_str() + at + 1, nullptr, 10);
      name.resize(at);
    }
    if (name != function || (nth != 0 && nth != n)) continue;
    // Base 0 accepts decimal, 0x hex and also leading-zero octal. The first matching entry wins.
    code = static_cast<CK_RV>(std::strtoul(entry.c_str() + eq + 1, nullptr, 0));
    return true;
  }
  return false;
}

// One line per call: function, its arguments (handles, mechanism, attribute types; never a PIN or
// key material) and the result.
void LogCall(const char* function, const std::string& args, CK_RV result) {
  // The arguments get a trailing space only when present, so lines read "C_Sign h=1 -> 0" or
  // "C_Finalize -> 0". A log file that cannot be opened drops the line silently.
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
// A name long enough to overflow the 48-byte buffer is truncated by snprintf.
std::string Hex(const char* name, unsigned long long value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s=0x%llx", name, value);
  return buffer;
}
// Types are comma-joined in template order; a null or empty template gives just "types=".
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

// ---------------------------------------------------------------------------------------------------
// Tokens

// The visible tokens: a token named by P11_STANDIN_SLOT_EVENT "appear:<name>" is hidden until the
// first counting C_GetSlotList has answered; "vanish:<name>" is listed by both listing calls and
// reports no token from the next C_GetSlotInfo on.
TSlotEvent SlotEvent() {
  // The setting is split at its first colon: "appear:tok" gives {"appear", "tok"}. Without a
  // colon, the event is empty.
  const std::string setting = Env(u"P11_STANDIN_SLOT_EVENT");
  const std::size_t colon = setting.find(':');
  if (colon == std::string::npos) return {};
  return {setting.substr(0, colon), setting.substr(colon + 1)};
}

std::vector<TToken> Tokens() { return p11standin::ReadTokens(Env(u"P11_STANDIN_TOKENS")); }

// When two tokens share a slot, the first one listed wins. The match is moved out of the temporary
// list.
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

// PKCS#11 fixed-width text fields are blank-padded and not terminated. With width 32, "tok"
// becomes "tok" followed by 29 spaces; longer text is cut at the width.
void Pad(CK_UTF8CHAR* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// The pointer refers into a std::map node and stays valid until that session is erased.
TSession* Session(CK_SESSION_HANDLE handle) {
  auto it = State().Sessions.find(handle);
  return it == State().Sessions.end() ? nullptr : &it->second;
}

bool Dropped(const TToken& token, CK_MECHANISM_TYPE type) {
  for (CK_MECHANISM_TYPE m : token.Dropped)
    if (m == type) return true;
  return false;
}

namespace {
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
}  // namespace

// The token's Dropped list is checked before the table, so a token can hide a mechanism the table
// offers. The returned pointer refers into the static table.
const TMechanism* Mechanism(const TToken& token, CK_MECHANISM_TYPE type) {
  if (Dropped(token, type)) return nullptr;
  for (const TMechanism& m : kMechanisms)
    if (m.Type == type) return &m;
  return nullptr;
}

// A session follows its token by name, not by slot, and fails once the name leaves the store.
bool TokenOfSession(const TSession& session, TToken& token) {
  return FindTokenByName(session.TokenName, token);
}

// Login state is held per token name, so every session on a token shares it.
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
  // An object counts as private if it is a private key or if the first byte of its CKA_PRIVATE is
  // nonzero. An empty CKA_PRIVATE counts as not private.
  const TBytes* priv = object.Find(CKA_PRIVATE);
  const bool isPrivate =
      object.Number(CKA_CLASS) == CKO_PRIVATE_KEY || (priv && !priv->empty() && (*priv)[0]);
  return !isPrivate || LoggedIn(session);
}

// The curve of a key object by its parameter OID (DER). A public key made without parameters (the
// session key of a verification) takes the key type's default set, as the tokens do.
bool KeyCurve(const TObject& key, gost::TCurve& curve) {
  // A private key, or any key without parameters other than a GOST public key, gets no curve.
  // Parameters that match neither known OID also fail.
  const TBytes* params = key.Find(CKA_GOSTR3410_PARAMS);
  if (!params && key.Number(CKA_CLASS) == CKO_PUBLIC_KEY) {
    const CK_ULONG type = key.Number(CKA_KEY_TYPE);
    if (type != CKK_GOSTR3410 && type != CKK_GOSTR3410_512) return false;
    curve = type == CKK_GOSTR3410_512 ? gost::TCurve::Tc26_512A : gost::TCurve::CryptoProA;
    return true;
  }
  if (!params) return false;
  for (gost::TCurve c : {gost::TCurve::CryptoProA, gost::TCurve::Tc26_512A})
    if (*params == p11standin::OidDer(gost::CurveOid(c))) {
      curve = c;
      return true;
    }
  return false;
}

// Exactly size bytes are copied, including embedded zeros and any padding.
std::string Trimmed(const CK_BYTE* data, CK_ULONG size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The usual PKCS#11 two-call convention applies: a null buffer asks for the length. For a 64-byte
// value with *outLen 32, *outLen becomes 64 and the call returns CKR_BUFFER_TOO_SMALL.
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

// The attribute template of a call as objects store it.
void ApplyTemplate(TObject& object, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  // A type repeated in the template keeps its last value; a null pValue stores an empty value.
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto* p = static_cast<const uint8_t*>(attrs[i].pValue);
    object.Attributes[attrs[i].type] = p ? TBytes(p, p + attrs[i].ulValueLen) : TBytes();
  }
}

// A null template is allowed only with count 0, and a null pValue only with length 0.
bool TemplateValid(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  if (count && !attrs) return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (!attrs[i].pValue && attrs[i].ulValueLen) return false;
  return true;
}

// Every template attribute must be present with identical bytes, so an empty template matches
// every object. A zero-length entry matches only an empty stored value.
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
  // An unknown handle gives CKR_SESSION_HANDLE_INVALID. A token gone from the store gives
  // CKR_DEVICE_REMOVED, with session still set.
  session = Session(hSession);
  if (!session) return CKR_SESSION_HANDLE_INVALID;
  if (!TokenOfSession(*session, token)) return CKR_DEVICE_REMOVED;
  return CKR_OK;
}

}  // namespace p11standin
