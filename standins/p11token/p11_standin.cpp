// Stand-in of the token makers' PKCS#11 libraries over GOST tokens kept in folders (see README.md).
// One source, three flavours chosen at build time: STANDIN_FLAVOUR_RT exports the standard names and
// C_EX_CreateCSR, C_EX_FreeBuffer, C_EX_PKCS7Sign; STANDIN_FLAVOUR_JC and STANDIN_FLAVOUR_JC2 export
// the standard names and createCSR, freeBuffer, pkcs7Sign, pkcs7Verify, useHardwareHash.
#include "standin_core.h"

using namespace p11;
using namespace p11standin;

// =====================================================================================================
// Standard entry points

P11_EXPORT CK_RV P11_CALL C_Initialize(void* pInitArgs) {
  // The flag is set once and cleared only by C_Finalize, so a second C_Initialize fails until
  // then. SlotEventArmed is re-armed on each initialization, so the slot event that SlotEvent()
  // reports takes effect again for the new run.
  return Run("C_Initialize", "", false, [&]() -> CK_RV {
    TState& s = State();
    if (s.Initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    s.Initialized = true;
    // While armed, an "appear" token stays out of C_GetSlotList, and a "vanish" token is still
    // reported present by C_GetSlotInfo. Each kind is disarmed by one particular C_GetSlotList
    // call.
    s.SlotEventArmed = true;
    (void)pInitArgs;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Finalize(void* pReserved) {
  // pReserved must be null, as PKCS#11 requires. Clearing Sessions and LoggedIn makes every handle
  // issued so far invalid. NextSession is left as it is, so handles issued after a new
  // C_Initialize continue from the old counter.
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
    // The structure is zeroed first, so any field not set below reads as zero. Pad fills the
    // fixed-width text fields from the given strings.
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion = {2, 20};
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Stand-in");
    Pad(pInfo->libraryDescription, sizeof pInfo->libraryDescription, STANDIN_DESCRIPTION);
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  // Standard two-call pattern: a null pSlotList asks only for the count, and a buffer asks for the
  // list. The log arguments record which of the two the caller made.
  return Run("C_GetSlotList", Num("present", tokenPresent) + (pSlotList ? " list" : " count"), true,
             [&]() -> CK_RV {
               if (!pulCount) return CKR_ARGUMENTS_BAD;
               TState& s = State();
               const TSlotEvent event = SlotEvent();
               std::vector<CK_SLOT_ID> slots;
               // A token named by an armed "appear" event is left out. Example: tokens A and B
               // with event {appear, A}. The count call returns 1 and disarms the event. The
               // following list call with room for 1 then sees 2 slots and gets
               // CKR_BUFFER_TOO_SMALL with *pulCount set to 2.
               for (const TToken& t : Tokens())
                 if (!(event.Kind == "appear" && t.Name == event.Name && s.SlotEventArmed))
                   slots.push_back(t.Slot);
               if (!pSlotList) {
                 // "appear" is disarmed only by a count query, so the token shows up from the next
                 // call onward.
                 if (event.Kind == "appear") s.SlotEventArmed = false;
                 *pulCount = static_cast<CK_ULONG>(slots.size());
                 return CKR_OK;
               }
               // "vanish" is disarmed only by a list query. The slot itself stays in the list;
               // C_GetSlotInfo then drops CKF_TOKEN_PRESENT for it.
               if (event.Kind == "vanish") s.SlotEventArmed = false;
               // A buffer that is too small gets the required count back, so the caller can retry
               // with that size.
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
  // The slot stays valid after a vanish event because FindToken still finds it. Only the presence
  // flag changes, and only once C_GetSlotList has disarmed the event.
  return Run("C_GetSlotInfo", Num("slot", slotID), true, [&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    TToken token;
    if (!FindToken(slotID, token)) return CKR_SLOT_ID_INVALID;
    const TSlotEvent event = SlotEvent();
    const bool vanished = event.Kind == "vanish" && event.Name == token.Name && !State().SlotEventArmed;
    std::memset(pInfo, 0, sizeof *pInfo);
    Pad(pInfo->slotDescription, sizeof pInfo->slotDescription, token.Reader);
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Stand-in");
    // Each slot reports itself as a removable hardware slot. The token is present unless it has
    // vanished as computed above.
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
    // The PIN flags are derived from the stored retry count. 0 or less gives LOCKED. 1 gives
    // FINAL_TRY and COUNT_LOW. 2 up to kMaxRetries-1 gives COUNT_LOW. kMaxRetries or more adds no
    // PIN flag.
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
    // Sessions are matched by token name, not by slot. The read-write count is given the same
    // number whatever each session's flags are.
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

// The application pointer and Notify callback are ignored. The flags are stored as given;
// C_GetSessionInfo later reads them to decide read-only or read-write.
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
    // The session records the token name, and login state is kept per name. Every session on the
    // same token therefore shares one login.
    session.TokenName = token.Name;
    session.Slot = slotID;
    session.Flags = flags;
    *phSession = s.NextSession++;
    s.Sessions[*phSession] = session;
    return CKR_OK;
  });
}

namespace {
// Login belongs to the token, not to the session. It is dropped only when no session on that token
// remains, so closing one of two sessions keeps the user logged in.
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
    // The name is copied before erase, because erasing destroys the session that the pointer
    // refers to.
    const std::string name = session->TokenName;
    State().Sessions.erase(hSession);
    DropLoginWhenLastSession(name);
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo) {
  return Run("C_GetSessionInfo", Num("session", hSession), true, [&]() -> CK_RV {
    // The handle is checked before pInfo, so a bad handle with a null pInfo reports
    // CKR_SESSION_HANDLE_INVALID.
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    const bool rw = (session->Flags & CKF_RW_SESSION) != 0;
    pInfo->slotID = session->Slot;
    // The state combines the token-wide login with the session's own CKF_RW_SESSION flag, giving
    // one of the four PKCS#11 session states.
    pInfo->state = LoggedIn(*session) ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                                      : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    pInfo->flags = session->Flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                                  CK_ULONG ulPinLen) {
  // Only CKU_USER is accepted. A null PIN is allowed when its length is zero, and it is then
  // compared like any other PIN.
  return Run("C_Login", Num("session", hSession) + " " + Num("user", userType), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (!pPin && ulPinLen) return CKR_ARGUMENTS_BAD;
    if (LoggedIn(*session)) return CKR_USER_ALREADY_LOGGED_IN;
    TToken token;
    // The token is re-read from storage, so the PIN and retry count are current for each attempt.
    if (!TokenOfSession(*session, token)) return CKR_DEVICE_REMOVED;
    // A locked token is refused before any comparison, so further attempts do not lower the
    // counter below zero.
    if (token.Retries <= 0) return CKR_PIN_LOCKED;
    if (Trimmed(pPin, ulPinLen) != token.Pin) {
      // A wrong PIN writes the lowered count back to the token. Example: Retries 3 writes 2 and
      // returns CKR_PIN_INCORRECT. Retries 1 writes 0 and returns CKR_PIN_LOCKED, and later
      // attempts stop at the check above.
      p11standin::WriteRetries(token, token.Retries - 1);
      return token.Retries - 1 <= 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
    // A correct PIN restores the full count, writing only when the count has changed.
    if (token.Retries != p11standin::kMaxRetries) p11standin::WriteRetries(token, p11standin::kMaxRetries);
    // Logging in by token name makes every session on that token see the user as logged in.
    State().LoggedIn.insert(session->TokenName);
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_Logout(CK_SESSION_HANDLE hSession) {
  // Logout ends the login for every session on the token, not only for this one.
  return Run("C_Logout", Num("session", hSession), true, [&]() -> CK_RV {
    TSession* session = Session(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!LoggedIn(*session)) return CKR_USER_NOT_LOGGED_IN;
    State().LoggedIn.erase(session->TokenName);
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                            CK_ATTRIBUTE* pPublicKeyTemplate,
                                            CK_ULONG ulPublicKeyAttributeCount,
                                            CK_ATTRIBUTE* pPrivateKeyTemplate,
                                            CK_ULONG ulPrivateKeyAttributeCount,
                                            CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey) {
  // The log arguments are built before Run, with a null mechanism logged as 0.
  const std::string args = Num("session", hSession) + " " +
                           Hex("mechanism", pMechanism ? pMechanism->mechanism : 0) + " public-" +
                           Types(pPublicKeyTemplate, ulPublicKeyAttributeCount) + " private-" +
                           Types(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  return Run("C_GenerateKeyPair", args, true, [&]() -> CK_RV {
    TSession* session = nullptr;
    TToken token;
    // SessionToken resolves both the session and its token, and any nonzero result is returned
    // unchanged.
    if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
    if (!pMechanism || !phPublicKey || !phPrivateKey ||
        !TemplateValid(pPublicKeyTemplate, ulPublicKeyAttributeCount) ||
        !TemplateValid(pPrivateKeyTemplate, ulPrivateKeyAttributeCount))
      return CKR_ARGUMENTS_BAD;
    // The mechanism must be in the token's own table and must be one of the two GOST key-pair
    // mechanisms. This check runs before the login check, so an unsupported mechanism is reported
    // even when logged out.
    if (!Mechanism(token, pMechanism->mechanism) || (pMechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN &&
                                                     pMechanism->mechanism != CKM_GOSTR3410_512_KEY_PAIR_GEN))
      return CKR_MECHANISM_INVALID;
    if (!LoggedIn(*session)) return CKR_USER_NOT_LOGGED_IN;
    // The 256-bit mechanism uses the CryptoPro A curve; the 512-bit mechanism uses TC26 512 A.
    const gost::TCurve curve = pMechanism->mechanism == CKM_GOSTR3410_KEY_PAIR_GEN ? gost::TCurve::CryptoProA
                                                                                   : gost::TCurve::Tc26_512A;
    gost::TKeyPair pair;
    if (!gost::GenerateKeyPair(curve, pair)) return CKR_DEVICE_ERROR;
    const TBytes params = p11standin::OidDer(gost::CurveOid(curve));

    TObject pub, priv;
    // The private key takes the handle right after the public key.
    pub.Handle = p11standin::NextHandle(token);
    priv.Handle = pub.Handle + 1;
    // The caller's templates are applied first, so the class, key type, curve parameters and
    // values set afterwards always override whatever the templates held.
    ApplyTemplate(pub, pPublicKeyTemplate, ulPublicKeyAttributeCount);
    ApplyTemplate(priv, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
    pub.SetNumber(CKA_CLASS, CKO_PUBLIC_KEY);
    priv.SetNumber(CKA_CLASS, CKO_PRIVATE_KEY);
    // The hash parameters either template names belong to the pair (they tell 2001 from 2012 keys).
    const TBytes* hashParams = priv.Find(CKA_GOSTR3411_PARAMS);
    // The private template's hash parameters win when both templates give them.
    if (!hashParams) hashParams = pub.Find(CKA_GOSTR3411_PARAMS);
    const TBytes hash = hashParams ? *hashParams : TBytes();
    for (TObject* o : {&pub, &priv}) {
      o->SetNumber(CKA_KEY_TYPE, curve == gost::TCurve::Tc26_512A ? CKK_GOSTR3410_512 : CKK_GOSTR3410);
      o->SetBytes(CKA_GOSTR3410_PARAMS, params);
      if (!hash.empty()) o->SetBytes(CKA_GOSTR3411_PARAMS, hash);
    }
    pub.SetBytes(CKA_VALUE, pair.Public);
    priv.SetBytes(CKA_VALUE, pair.Private);
    // CKA_SENSITIVE is set true and CKA_EXTRACTABLE false on the private key. Separately,
    // C_GetAttributeValue refuses CKA_VALUE for every private key, whatever these attributes hold.
    priv.SetBool(CKA_SENSITIVE, true);
    priv.SetBool(CKA_EXTRACTABLE, false);
    // The pair is stored whole or not at all: a public key whose private key could not be stored goes.
    if (!p11standin::WriteObject(token, pub)) return CKR_DEVICE_ERROR;
    if (!p11standin::WriteObject(token, priv)) {
      // The public object already written is removed, so a failed private write leaves no half
      // pair.
      p11standin::DeleteObject(token, pub.Handle);
      return CKR_DEVICE_ERROR;
    }
    *phPublicKey = pub.Handle;
    *phPrivateKey = priv.Handle;
    return CKR_OK;
  });
}

P11_EXPORT CK_RV P11_CALL C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                            CK_ULONG ulCount) {
  // The search takes a snapshot of matching handles at init time. Objects created or destroyed
  // afterwards are not reflected until a new search begins.
  return Run("C_FindObjectsInit", Num("session", hSession) + " " + Types(pTemplate, ulCount), true,
             [&]() -> CK_RV {
               TSession* session = nullptr;
               TToken token;
               if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
               if (!TemplateValid(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
               // Only one search may run per session; C_FindObjectsFinal must end it first.
               if (session->FindActive) return CKR_OPERATION_ACTIVE;
               session->Found.clear();
               session->FoundPos = 0;
               // Visible filters objects per session, and Matches filters them against the
               // template. An empty template matches every visible object.
               for (const TObject& o : p11standin::ReadObjects(token))
                 if (Visible(*session, o) && Matches(o, pTemplate, ulCount))
                   session->Found.push_back(o.Handle);
               session->FindActive = true;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                        CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount) {
  // Each call hands out up to ulMaxObjectCount handles from the snapshot. Example: 5 found with a
  // maximum of 2 gives 2, 2, 1 and then 0, each with CKR_OK.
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
  // Ending the search clears the snapshot. The read position is reset by the next
  // C_FindObjectsInit.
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
  // An object needs CKA_CLASS. Certificates also need a non-empty value whose first byte is 0x30,
  // the ASN.1 SEQUENCE tag that DER certificates start with.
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
                 // The JC2 flavour also requires a serial number and subject on certificates.
                 if (!object.Has(CKA_SERIAL_NUMBER) || !object.Has(CKA_SUBJECT))
                   return CKR_TEMPLATE_INCOMPLETE;
#endif
               }
               // Only private keys need a login; public keys, certificates and other classes can
               // be created without one.
               if (object.Number(CKA_CLASS) == CKO_PRIVATE_KEY && !LoggedIn(*session))
                 return CKR_USER_NOT_LOGGED_IN;
               // The object gets a fresh handle from the token only after all checks pass.
               object.Handle = p11standin::NextHandle(token);
               if (!p11standin::WriteObject(token, object)) return CKR_DEVICE_ERROR;
               *phObject = object.Handle;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  // The object must exist on the session's token and be visible to the session. Otherwise the call
  // reports an invalid handle rather than a visibility error.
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
  // Each template entry is handled on its own, and the return code is the error from the last
  // entry that failed. Example: a missing CKA_LABEL followed by CKA_VALUE of a private key returns
  // CKR_ATTRIBUTE_SENSITIVE. The other entries are still filled in.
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
                 // A private key's CKA_VALUE is never returned, even as a length.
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
                   // memcpy is skipped for empty values, so a zero-length attribute copies
                   // nothing.
                   if (!value->empty()) std::memcpy(a.pValue, value->data(), value->size());
                   a.ulValueLen = static_cast<CK_ULONG>(value->size());
                 }
               }
               return result;
             });
}

P11_EXPORT CK_RV P11_CALL C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                             CK_MECHANISM_INFO* pInfo) {
  // The limits and flags come straight from the token's mechanism table.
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
  // The mechanism must carry CKF_DIGEST in the token's table, and only one digest may be active
  // per session.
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
// Maps the three GOST digest mechanisms. Any other mechanism that reaches here falls to SHA-1.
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
  // A length query or a buffer that is too small keeps the operation active. The operation ends
  // only just before a real digest is computed. The second lambda given to Run clears DigestActive
  // for the session.
  return Run(
      "C_Digest", Num("session", hSession) + " " + Num("length", ulDataLen), true,
      [&]() -> CK_RV {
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
      },
      [&] {
        if (TSession* session = Session(hSession)) session->DigestActive = false;
      });
}

namespace {
// Sign and verify keys: the right class, a GOST key of the mechanism's size.
CK_RV KeyFor(const TSession& session, const TToken& token, CK_MECHANISM* mech, CK_OBJECT_HANDLE hKey,
             CK_OBJECT_CLASS cls, CK_FLAGS use) {
  // The mechanism must be in the token's table with the wanted use flag. The key must exist, be
  // visible, be of the given class, and KeyCurve must find its curve.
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
  // An operation already active is reported before the login check. The key and mechanism are
  // checked by KeyFor.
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
               // Only the mechanism and key handle are remembered; the key is read again by
               // C_Sign.
               session->SignMech = pMechanism->mechanism;
               session->SignKey = hKey;
               session->SignActive = true;
               return CKR_OK;
             });
}

P11_EXPORT CK_RV P11_CALL C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                                 CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  // The input must be a hash of exactly n bytes: 32 for the 256-bit mechanism, 64 for the 512-bit
  // one. The signature is 2n bytes, so 64 or 128.
  return Run(
      "C_Sign", Num("session", hSession) + " " + Num("length", ulDataLen), true,
      [&]() -> CK_RV {
        TSession* session = nullptr;
        TToken token;
        if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
        if (!session->SignActive) return CKR_OPERATION_NOT_INITIALIZED;
        if ((!pData && ulDataLen) || !pulSignatureLen) return CKR_ARGUMENTS_BAD;
        const std::size_t n = session->SignMech == CKM_GOSTR3410_512 ? 64 : 32;
        // A length query or a short buffer keeps the operation active. The second lambda given to
        // Run clears SignActive for the session.
        if (!pSignature) {
          *pulSignatureLen = static_cast<CK_ULONG>(2 * n);
          return CKR_OK;
        }
        if (*pulSignatureLen < 2 * n) {
          *pulSignatureLen = static_cast<CK_ULONG>(2 * n);
          return CKR_BUFFER_TOO_SMALL;
        }
        // The operation ends before the data length is checked, so a wrong length needs a new
        // C_SignInit.
        session->SignActive = false;
        if (ulDataLen != n) return CKR_DATA_LEN_RANGE;
        TObject key;
        gost::TCurve curve;
        // The key is re-read by handle at signing time, so a key destroyed after C_SignInit gives
        // CKR_KEY_HANDLE_INVALID.
        if (!FindObject(token, session->SignKey, key) || !KeyCurve(key, curve)) return CKR_KEY_HANDLE_INVALID;
        TBytes priv = *key.Find(CKA_VALUE);
        TBytes signature;
        const bool ok = gost::Sign(curve, priv, pData, ulDataLen, signature);
        // Both the working copy and the value held in the local object are wiped before returning,
        // whether signing succeeded or not.
        gost::Wipe(priv);
        if (TBytes* stored = const_cast<TBytes*>(key.Find(CKA_VALUE))) gost::Wipe(*stored);
        if (!ok) return CKR_DEVICE_ERROR;
        return CopyOut(signature, pSignature, pulSignatureLen);
      },
      [&] {
        if (TSession* session = Session(hSession)) session->SignActive = false;
      });
}

P11_EXPORT CK_RV P11_CALL C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                       CK_OBJECT_HANDLE hKey) {
  // Unlike signing, verifying needs no login. The key must be a visible public key matching the
  // mechanism.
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
  // The operation ends as soon as its arguments pass, so a wrong length or a bad signature both
  // need a new C_VerifyInit. The second lambda given to Run clears VerifyActive for the session.
  return Run(
      "C_Verify", Num("session", hSession) + " " + Num("length", ulDataLen), true,
      [&]() -> CK_RV {
        TSession* session = nullptr;
        TToken token;
        if (CK_RV rv = SessionToken(hSession, session, token)) return rv;
        if (!session->VerifyActive) return CKR_OPERATION_NOT_INITIALIZED;
        if ((!pData && ulDataLen) || (!pSignature && ulSignatureLen)) return CKR_ARGUMENTS_BAD;
        session->VerifyActive = false;
        const std::size_t n = session->VerifyMech == CKM_GOSTR3410_512 ? 64 : 32;
        // The data must be exactly n bytes and the signature exactly 2n. Example: the 256-bit
        // mechanism needs 32 bytes of data and a 64-byte signature.
        if (ulDataLen != n) return CKR_DATA_LEN_RANGE;
        if (ulSignatureLen != 2 * n) return CKR_SIGNATURE_LEN_RANGE;
        TObject key;
        gost::TCurve curve;
        // The public key is re-read at verify time and must still hold CKA_VALUE.
        if (!FindObject(token, session->VerifyKey, key) || !KeyCurve(key, curve) || !key.Has(CKA_VALUE))
          return CKR_KEY_HANDLE_INVALID;
        return gost::Verify(curve, *key.Find(CKA_VALUE), pData, ulDataLen, pSignature, ulSignatureLen)
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
      },
      [&] {
        if (TSession* session = Session(hSession)) session->VerifyActive = false;
      });
}
#endif

// The exports must keep the bound signatures.
#define P11_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), p11::T##fn>, #fn);
// Each check compares an export's type with the matching p11::T function-pointer type, so a
// changed signature fails the build. C_Verify is checked only when it is compiled in.
P11_CHECK_SIGNATURE(C_Initialize)
P11_CHECK_SIGNATURE(C_Finalize)
P11_CHECK_SIGNATURE(C_GetInfo)
P11_CHECK_SIGNATURE(C_GetSlotList)
P11_CHECK_SIGNATURE(C_GetSlotInfo)
P11_CHECK_SIGNATURE(C_GetTokenInfo)
P11_CHECK_SIGNATURE(C_OpenSession)
P11_CHECK_SIGNATURE(C_CloseSession)
P11_CHECK_SIGNATURE(C_GetSessionInfo)
P11_CHECK_SIGNATURE(C_Login)
P11_CHECK_SIGNATURE(C_Logout)
P11_CHECK_SIGNATURE(C_GenerateKeyPair)
P11_CHECK_SIGNATURE(C_FindObjectsInit)
P11_CHECK_SIGNATURE(C_FindObjects)
P11_CHECK_SIGNATURE(C_FindObjectsFinal)
P11_CHECK_SIGNATURE(C_CreateObject)
P11_CHECK_SIGNATURE(C_DestroyObject)
P11_CHECK_SIGNATURE(C_GetAttributeValue)
P11_CHECK_SIGNATURE(C_GetMechanismInfo)
P11_CHECK_SIGNATURE(C_DigestInit)
P11_CHECK_SIGNATURE(C_Digest)
P11_CHECK_SIGNATURE(C_SignInit)
P11_CHECK_SIGNATURE(C_Sign)
P11_CHECK_SIGNATURE(C_VerifyInit)
#if !defined(STANDIN_OMIT_C_Verify)
P11_CHECK_SIGNATURE(C_Verify)
#endif
#undef P11_CHECK_SIGNATURE
