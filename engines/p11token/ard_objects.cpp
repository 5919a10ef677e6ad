// The token wrapper's slots and tokens, and the objects it finds, reads and writes on the token.
#include <cstring>

#include "KtGenUtil.h"
#include "U_PKCS11_Helpers.h"
#include "ard_token.h"
#include "der.h"
#include "platform.h"

namespace p11token {

using namespace p11;

namespace {

const CK_OBJECT_CLASS kClassCertificate = CKO_CERTIFICATE;
const CK_OBJECT_CLASS kClassPublicKey = CKO_PUBLIC_KEY;
const CK_OBJECT_CLASS kClassPrivateKey = CKO_PRIVATE_KEY;
const CK_CERTIFICATE_TYPE kX509 = CKC_X_509;
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// CK_ATTRIBUTE's pValue is not const, so the cast lets constants such as kTrue fill templates; the
// library may write through the same pointer when the template goes to C_GetAttributeValue, as
// ExtractKeyType does.
CK_ATTRIBUTE Const(CK_ATTRIBUTE_TYPE type, const void* value, std::size_t size) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}
CK_ATTRIBUTE Empty(CK_ATTRIBUTE_TYPE type) { return CK_ATTRIBUTE{type, nullptr, 0}; }

// 24 characters hold any 64-bit value in hex with its terminator; used only to write mechanism
// types and flags into the log.
std::string Hex(CK_ULONG value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

// The serial number as a DER INTEGER, as the token keeps it beside the certificate.
TBytes SerialInteger(const TBytes& Certificate) {
  // A certificate that cannot be parsed yields an empty result rather than an error.
  crt::TCertContext context;
  if (crt::CreateCertContext(Certificate, context) != 0) return {};
  TBytes out;
  // Tag 0x02 marks a DER INTEGER; the serial's bytes follow the header unchanged.
  der::AppendHeader(out, 0x02, context.Info.Serial.size());
  out.insert(out.end(), context.Info.Serial.begin(), context.Info.Serial.end());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Slots and tokens

int32_t TARDToken_DLL::LoadTokens() {
  const char* proc = "LoadTokens";
  int32_t result = dll->Initialize();
  if (result != 0) return result;
  // The list is cleared before any query, so a failure below leaves it empty rather than stale.
  FTokenList.clear();
  CK_ULONG count = 0;
  // Two-call pattern: the first call only counts slots with a token present, and the second fills
  // the vector sized from that count.
  if (!Check(proc, result, dll->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList (count)"))
    return result;
  Log(proc, "Slots count " + std::to_string(count) + ":");
  std::vector<CK_SLOT_ID> slots(count);
  std::vector<CK_SLOT_INFO> slotInfo(count);
  std::vector<CK_TOKEN_INFO> tokenInfo(count);
  if (count != 0) {
    if (!Check(proc, result, dll->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList"))
      return result;
    Log(proc, "Slots re-count " + std::to_string(count) + ":");
    // The second call may report fewer slots than the first, and the loops must never index past
    // the vectors, so the count is capped at their size.
    count = std::min<CK_ULONG>(count, static_cast<CK_ULONG>(slots.size()));
    for (CK_ULONG i = 0; i < count; ++i) {
      const std::string id = std::to_string(slots[i]);
      Log(proc, "Read info from Slot " + id);
      slotInfo[i] = CK_SLOT_INFO{};
      if (!Check(proc, result, dll->C_GetSlotInfo(slots[i], &slotInfo[i]), "C_GetSlotInfo")) return result;
      Log(proc, "Slot " + id + ":\r\n" + SlotInfoToText(slotInfo[i]));
      if (IsTokenPresent(slotInfo[i])) {
        // Token info is read only for slots reporting a token; other entries stay default and are
        // skipped below.
        tokenInfo[i] = CK_TOKEN_INFO{};
        if (!Check(proc, result, dll->C_GetTokenInfo(slots[i], &tokenInfo[i]), "C_GetTokenInfo"))
          return result;
        Log(proc, "Token in slot " + id + ":\r\n" + TokenInfoToText(tokenInfo[i]));
      } else {
        Log(proc, "No Token in slot " + id);
      }
    }
  }
  // Only slots with a token are added, so an index into FTokenList is not a slot index; the token
  // keeps its own slot ID.
  for (CK_ULONG i = 0; i < count; ++i)
    if (IsTokenPresent(slotInfo[i])) {
      FTokenList.push_back(std::make_unique<TToken>(slots[i], tokenInfo[i], slotInfo[i]));
      Log(proc, "Add token SerialNo=\"" + FTokenList.back()->SerialNo() + "\"");
    }
  return 0;
}

int32_t TARDToken_DLL::FindSlotBySerial(std::u16string_view Serial, int32_t& Index) {
  const char* proc = "FindSlotBySerial";
  Log(proc, "Try find token SerialNo=\"" + plat::Utf16ToUtf8(Serial) + "\"");
  // An empty serial is rejected before the list is searched.
  if (Serial.empty()) return code::kNoSerial;
  // Both sides are normalized by LowerCaseNoLeadingZeros, and the token's UTF-8 serial is
  // converted to the same ANSI text as the wanted one before CompareAnsiText sees them.
  const std::string wanted = fnd::LowerCaseNoLeadingZeros(plat::Utf16ToAnsi(Serial));
  for (std::size_t i = 0; i < FTokenList.size(); ++i) {
    const std::string serial = FTokenList[i]->SerialNo();
    Log(proc, "Compare to \"" + serial + "\"");
    const std::string own = fnd::LowerCaseNoLeadingZeros(plat::Utf16ToAnsi(plat::Utf8ToUtf16(serial)));
    // The first match wins; Index is left untouched when nothing matches.
    if (plat::CompareAnsiText(wanted, own, true) == 0) {
      Index = static_cast<int32_t>(i);
      Log(proc, "Found index=\"" + std::to_string(i) + "\"");
      return 0;
    }
  }
  return code::kTokenNotFound;
}

// The token list is read anew into the list a login of another thread may be reading: under the write
// lock, as every load.
int32_t TARDToken_DLL::GetTokenSerialList(std::string& List) {
  List.clear();
  TCacheWriteLock lock(*this);
  const int32_t result = LoadTokens();
  if (result != 0) return result;
  for (const auto& token : FTokenList) {
    // Serials are joined by CRLF with no trailing separator; no tokens gives an empty string.
    if (&token != &FTokenList.front()) List += "\r\n";
    List += token->SerialNo();
  }
  return 0;
}

int32_t TARDToken_DLL::GetMechanismInfo(CK_MECHANISM_TYPE Type, std::u16string_view Serial,
                                        CK_MECHANISM_INFO& Info) {
  const char* proc = "GetMechanismInfo";
  TCacheWriteLock lock(*this);
  int32_t result = LoadTokens();
  if (result != 0) return result;
  std::size_t index = 0;
  // A named serial picks its token; without one the call works only when exactly one token is
  // present, and otherwise returns kNoToken or kSeveralTokens.
  if (!Serial.empty()) {
    int32_t found = -1;
    if ((result = FindSlotBySerial(Serial, found)) != 0) return result;
    index = static_cast<std::size_t>(found);
  } else if (FTokenList.empty()) {
    return code::kNoToken;
  } else if (FTokenList.size() > 1) {
    return code::kSeveralTokens;
  }
  Info = CK_MECHANISM_INFO{};
  if (!Check(proc, result, dll->C_GetMechanismInfo(FTokenList[index]->FSlotID, Type, &Info),
             "C_GetMechanismInfo"))
    return result;
  Log(proc, "MECHANISM_INFO of type $" + Hex(Type) + ": MinKeySize=" + std::to_string(Info.ulMinKeySize) +
                ", MaxKeySize=" + std::to_string(Info.ulMaxKeySize) + ", flags=$" + Hex(Info.flags));
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Objects

int32_t TARDToken_DLL::FindObject(CK_ATTRIBUTE* Template, CK_ULONG Count, CK_OBJECT_HANDLE& Handle) {
  const char* proc = "FindObject";
  Handle = 0;
  int32_t result = 0;
  // Only the first matching object is taken; a zero handle counts as not found.
  if (!Check(proc, result, dll->C_FindObjectsInit(FSession, Template, Count), "C_FindObjectsInit"))
    return result;
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG n = 0;
  if (Check(proc, result, dll->C_FindObjects(FSession, &found, 1, &n), "C_FindObjects")) {
    if (n >= 1 && found != 0)
      Handle = found;
    else
      result = code::kObjectNotFound;
  }
  // C_FindObjectsFinal runs on every path after a successful init, so the session is never left
  // inside a search; its own result is discarded so the search's error is the one returned.
  int32_t final = 0;
  Check(proc, final, dll->C_FindObjectsFinal(FSession), "C_FindObjectsFinal");
  return result;
}

int32_t TARDToken_DLL::PrivKeyExist(std::string_view ID, bool& Exists) {
  Exists = false;
  CK_ATTRIBUTE tmpl[] = {Const(CKA_ID, ID.data(), ID.size()),
                         Const(CKA_CLASS, &kClassPrivateKey, sizeof kClassPrivateKey)};
  CK_OBJECT_HANDLE handle = 0;
  int32_t result = FindObject(tmpl, 2, handle);
  // A missing key is not an error here: kObjectNotFound becomes success with Exists false, while
  // any other failure is returned with Exists false.
  Exists = result == 0;
  if (result == code::kObjectNotFound) result = 0;
  Log("PrivKeyExist", "Result=" + std::to_string(result));
  return result;
}

int32_t TARDToken_DLL::ExtractAttribute(std::string_view Proc, CK_OBJECT_HANDLE Object, CK_ATTRIBUTE* Attrs,
                                        CK_ULONG Count, TBytes& Value) {
  int32_t result = 0;
  // Attrs[0] is the attribute whose length is measured; any further entries must carry buffers of
  // their own, as ExtractPublicKey's token and class do.
  FreeAttrValue(Attrs[0]);
  if (!Check(Proc, result, dll->C_GetAttributeValue(FSession, Object, Attrs, Count), "C_GetAttributeValue"))
    return result;
  const CK_ULONG length = Attrs[0].ulValueLen;
  // An attribute the object lacks or hides reports CK_UNAVAILABLE_INFORMATION instead of a length
  // and is turned into CKR_ATTRIBUTE_TYPE_INVALID.
  if (length == CK_UNAVAILABLE_INFORMATION) return static_cast<int32_t>(CKR_ATTRIBUTE_TYPE_INVALID);
  Value.assign(length, 0);
  Attrs[0].pValue = Value.data();
  const CK_RV rv = dll->C_GetAttributeValue(FSession, Object, Attrs, Count);
  // The pointer into Value is dropped straight after the call, so the template never keeps a
  // pointer into a buffer the caller owns.
  Attrs[0].pValue = nullptr;
  if (!Check(Proc, result, rv, "C_GetAttributeValue")) return result;
  // The second call may report a shorter length than the first, so Value is trimmed to it.
  Value.resize(std::min<std::size_t>(Value.size(), Attrs[0].ulValueLen));
  return 0;
}

int32_t TARDToken_DLL::ExtractKeyPairID(CK_OBJECT_HANDLE Object, TBytes& ID) {
  CK_ATTRIBUTE attrs[] = {Empty(CKA_ID)};
  return ExtractAttribute("ExtractKeyPairID", Object, attrs, 1, ID);
}

int32_t TARDToken_DLL::ExtractPublicKey(CK_OBJECT_HANDLE Object, TBytes& Key) {
  CK_BBOOL token = 0;
  CK_OBJECT_CLASS cls = 0;
  CK_ATTRIBUTE attrs[] = {Empty(CKA_VALUE), Const(CKA_TOKEN, &token, sizeof token),
                          Const(CKA_CLASS, &cls, sizeof cls)};
  return ExtractAttribute("ExtractPublicKey", Object, attrs, 3, Key);
}

int32_t TARDToken_DLL::ExtractKeyType(CK_OBJECT_HANDLE Object, CK_ULONG& KeyType) {
  KeyType = 0;
  // The key type is written straight into the caller's variable; after a failure it keeps the zero
  // set above.
  CK_ATTRIBUTE attr = Const(CKA_KEY_TYPE, &KeyType, sizeof KeyType);
  int32_t result = 0;
  Check("ExtractKeyType", result, dll->C_GetAttributeValue(FSession, Object, &attr, 1),
        "C_GetAttributeValue");
  return result;
}

bool TARDToken_DLL::ComparePublicKey(CK_OBJECT_HANDLE Object, const TBytes& Key) {
  TBytes value;
  // A key that cannot be read counts as a mismatch, not as an error.
  return ExtractPublicKey(Object, value) == 0 && value == Key;
}

int32_t TARDToken_DLL::FindTokenPublicKey(CK_OBJECT_HANDLE& Handle, const TBytes& Key) {
  const char* proc = "FindTokenPublicKey";
  Handle = 0;
  CK_ATTRIBUTE tmpl[] = {Const(CKA_TOKEN, &kTrue, 1),
                         Const(CKA_CLASS, &kClassPublicKey, sizeof kClassPublicKey)};
  int32_t result = 0;
  if (!Check(proc, result, dll->C_FindObjectsInit(FSession, tmpl, 2), "C_FindObjectsInit")) return result;
  // The result stays kPublicKeyNotFound unless a key matches; a failing C_FindObjects only ends
  // the loop, and an empty Key never matches, so every public key is scanned and none is chosen.
  result = code::kPublicKeyNotFound;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG n = 0;
    int32_t rv = 0;
    if (!Check(proc, rv, dll->C_FindObjects(FSession, &object, 1, &n), "C_FindObjects") || n == 0) break;
    // The token's value of each public key against the certificate's; reading attributes inside an
    // open search is allowed.
    if (!Key.empty() && ComparePublicKey(object, Key)) {
      Handle = object;
      result = 0;
      break;
    }
  }
  int32_t final = 0;
  Check(proc, final, dll->C_FindObjectsFinal(FSession), "C_FindObjectsFinal");
  return result;
}

// The pair is found in order: the certificate's key locates the token's public key, whose CKA_ID
// and key type then locate the private key with the same ID.
int32_t TARDToken_DLL::LoadKeyPair() {
  const char* proc = "LoadKeyPair";
  // The certificate's key as the token holds it: the OCTET STRING's content (a 512-bit key's header
  // is three bytes long, so the bits without their first two bytes would never match).
  TBytes key = CertificateKeyValue(SelfPubData.Buf);
  int32_t result = FindTokenPublicKey(FPublicKey, key);
  // The comma operator logs through CheckResult and still returns result.
  if (result != 0) return CheckResult(proc, result, result), result;
  TBytes id;
  if ((result = ExtractKeyPairID(FPublicKey, id)) != 0) return result;
  if ((result = ExtractKeyType(FPublicKey, FPublicKeyType)) != 0) return result;
  CK_ATTRIBUTE tmpl[] = {Const(CKA_ID, id.data(), id.size()),
                         Const(CKA_CLASS, &kClassPrivateKey, sizeof kClassPrivateKey)};
  result = FindObject(tmpl, 2, FPrivateKey);
  // FPrivateKey is zero when no private key carries the public key's ID.
  if (result == code::kObjectNotFound) result = code::kPrivateKeyNotFound;
  CheckResult(proc, result, result);
  return result;
}

int32_t TARDToken_DLL::FindCertByName(std::string_view ID, CK_OBJECT_HANDLE& Handle) {
  const char* proc = "FindCertByName";
  Handle = 0;
  CK_ATTRIBUTE tmpl[] = {Const(CKA_CLASS, &kClassCertificate, sizeof kClassCertificate),
                         Const(CKA_ID, ID.data(), ID.size())};
  int32_t result = 0;
  if (!Check(proc, result, dll->C_FindObjectsInit(FSession, tmpl, 2), "C_FindObjectsInit")) return result;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG n = 0;
    // Unlike FindObject, success with Handle still zero means no certificate has that ID, so
    // callers must test Handle as well as the result.
    if (!Check(proc, result, dll->C_FindObjects(FSession, &object, 1, &n), "C_FindObjects") || n == 0) break;
    if (object != 0) {
      Handle = object;
      break;
    }
  }
  int32_t final = 0;
  Check(proc, final, dll->C_FindObjectsFinal(FSession), "C_FindObjectsFinal");
  return result;
}

int32_t TARDToken_DLL::LoadCER(TBytes& Cert, const crt::TCertInfo& Info, CK_OBJECT_HANDLE& Handle,
                               std::string_view ID) {
  const bool jc2 = dll->IsJaCarta2();
  const char* proc = jc2 ? "LoadCERJC2" : "LoadCER";
  // The last two entries, serial number and subject, are sent only on the jc2 path; otherwise the
  // first six are used.
  CK_ATTRIBUTE tmpl[8] = {Const(CKA_CLASS, &kClassCertificate, sizeof kClassCertificate),
                          Const(CKA_ID, ID.data(), ID.size()),
                          Const(CKA_TOKEN, &kTrue, 1),
                          Const(CKA_PRIVATE, &kFalse, 1),
                          Empty(CKA_VALUE),
                          Const(CKA_CERTIFICATE_TYPE, &kX509, sizeof kX509),
                          Empty(CKA_SERIAL_NUMBER),
                          Empty(CKA_SUBJECT)};
  TFilledAttrs filled;
  filled.Bytes(tmpl[4], Cert);
  if (jc2) {
    filled.Bytes(tmpl[6], SerialInteger(Cert));
    filled.Bytes(tmpl[7], Info.derSubject);
  }
  const CK_ULONG count = jc2 ? 8 : 6;
  int32_t result = 0;
  // On success the object's handle is already in Handle, and 0 is logged and returned.
  if (Check("DoLoad", result, dll->C_CreateObject(FSession, tmpl, count, &Handle), "C_CreateObject"))
    return CheckResult(proc, result, 0), 0;
  // A certificate handed in as PEM text is written again decoded.
  if (crt::DecodePEMCertificate(Cert)) {
    filled.Bytes(tmpl[4], Cert);
    // The serial is recomputed because it was read from the undecoded certificate, which may have
    // yielded an empty value.
    if (jc2) filled.Bytes(tmpl[6], SerialInteger(Cert));
    Check("DoLoad", result, dll->C_CreateObject(FSession, tmpl, count, &Handle), "C_CreateObject");
  }
  CheckResult(proc, result, result);
  return result;
}

int32_t TARDToken_DLL::CreatePubKeyByUID(CK_SESSION_HANDLE Session, CK_ULONG KeyType,
                                         CK_OBJECT_HANDLE& Handle, std::u16string_view UID) {
  const char* proc = "CreatePubKeyByUID";
  Handle = 0;
  TBytes cert;
  // A UID with no stored certificate gives kSignerNotFound before anything is created on the
  // token.
  if (!PubStore.CopyCertificate(UID, cert)) return code::kSignerNotFound;
  // CKA_TOKEN false makes a session object that ends with the session; the key type comes from the
  // caller, not from the certificate.
  CK_ATTRIBUTE tmpl[] = {Const(CKA_CLASS, &kClassPublicKey, sizeof kClassPublicKey),
                         Const(CKA_TOKEN, &kFalse, 1), Const(CKA_PRIVATE, &kFalse, 1),
                         Const(CKA_KEY_TYPE, &KeyType, sizeof KeyType), Empty(CKA_VALUE)};
  TFilledAttrs filled;
  filled.Bytes(tmpl[4], CertificateKeyValue(cert));
  int32_t result = 0;
  Check(proc, result, dll->C_CreateObject(Session, tmpl, 5, &Handle), "C_CreateObject");
  return result;
}

}  // namespace p11token
