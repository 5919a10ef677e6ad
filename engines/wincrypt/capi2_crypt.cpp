// TCryptoAPI20_DLL: enveloped messages for one or more correspondents, and their decryption with the own
// key. Decryption goes through the low-level message functions (CMSG_CTRL_DECRYPT for the recipient that
// is the own certificate, then the content): the one-call decryption is missing from some crypt32
// implementations, and the low-level path tells "not for us" apart from a damaged message.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_codes.h"

namespace capi {

namespace {

constexpr DWORD kMsgEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int32_t kUnknownRecipient = 11;
constexpr int32_t kNoEncryptAlgorithm = 12;
constexpr int32_t kMoreData = 234;  // ERROR_MORE_DATA
constexpr int32_t kRecipientNotFound = static_cast<int32_t>(0x8009200C);
constexpr int32_t kNotEnveloped = static_cast<int32_t>(0x80091004);

bool SameBlob(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

}  // namespace

int32_t TCryptoAPI20_DLL::EncryptBuffer(void* aBuffer, uint32_t& aBufSize, const std::string& EncryptAlg,
                                        const std::u16string& aSubjectNameFor,
                                        const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq,
                                        int32_t InLastLoad) {
  if (!aBuffer && aBufSize != 0) return kCapiNilPointer;
  if (EncryptAlg.empty()) return kNoEncryptAlgorithm;
  std::vector<std::u16string> uids;
  fnd::DecodeUIDsList(std::u16string_view(aSubjectNameFor), uids);
  if (uids.empty()) return kUnknownRecipient;

  // Whatever the outcome, the recipients, the own certificate and the own key go back.
  struct TState {
    TCryptoAPI20_DLL* W;
    std::vector<PCCERT_CONTEXT> Table;
    TSignCertParam Sign;
    bool KeyOpened = false;
    bool KeyLoaded = false;
    int32_t Result = 0;
    ~TState() {
      for (PCCERT_CONTEXT c : Table)
        if (c) W->F.FCertFreeCertificateContext(c);
      if (KeyOpened) W->ReleaseSignParam(Sign, KeyLoaded, Result == 0);
      if (Sign.aSignCert) W->F.FCertFreeCertificateContext(Sign.aSignCert);
    }
  } st{this, {}, {}};

  // The recipient table takes any number of correspondents.
  st.Table.reserve(uids.size());
  for (const std::u16string& uid : uids) {
    // An empty UID would find the sender's own certificate: it names no correspondent.
    if (uid.empty()) return st.Result = kUnknownRecipient;
    PCCERT_CONTEXT cert = nullptr;
    const int32_t rc = GetPublicKeyObjects(PubKeyIdent, uid, true, cert);
    if (cert) st.Table.push_back(cert);
    if (rc != 0) return st.Result = rc;
    if (!cert) return st.Result = kUnknownRecipient;
    if (int32_t v = VerifyCertLocked(cert, PubKeyIdent)) return st.Result = v;
  }

  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = kMsgEncoding;
  para.hCryptProv = FProviderHandle;
  std::string oid = EncryptAlg;
  para.ContentEncryptionAlgorithm.pszObjId = oid.data();

  // This provider encrypts with the sender's own key context.
  if (FProviderName == u"Tumar CSP" && FProviderType == 25) {
    if (int32_t rc = GetPublicKeyObjects(PubKeyIdent, u"", true, st.Sign.aSignCert)) return st.Result = rc;
    if (int32_t rc = InitSignParam(PubKeyIdent, InLastReq, InLastLoad, st.Sign, st.KeyLoaded, false, 0))
      return st.Result = rc;
    st.KeyOpened = true;
    para.hCryptProv = st.Sign.aSignProv;
  }

  const auto count = static_cast<DWORD>(st.Table.size());
  const BYTE* data = static_cast<const BYTE*>(aBuffer);
  // The caller reserved 1024 bytes per recipient plus 4096 beyond the data; a longer envelope is
  // refused rather than written past that room.
  const uint64_t room = static_cast<uint64_t>(aBufSize) + 1024ull * count + 4096ull;
  if (room >= UINT32_MAX) return st.Result = kCapiTooSmall;
  // One encrypting call into a block a byte larger than the room: asking for the length first would
  // encrypt the data twice. An envelope that does not fit fails with "more data" and its length.
  std::vector<BYTE> block(static_cast<std::size_t>(room) + 1);
  DWORD length = static_cast<DWORD>(block.size());
  if (!F.FCryptEncryptMessage(&para, count, st.Table.data(), data, aBufSize, block.data(), &length)) {
    st.Result = GetLastErrorOr(u"EncryptBuffer - CryptEncryptMessage2", kCapiZeroLastError);
    // Any other failure of this call reports the length the call gave back (the buffer keeps the plain
    // data, and the code says so); the failures after "more data" leave the size as it was.
    if (st.Result != kMoreData) {
      aBufSize = length;
      return st.Result;
    }
    // Not every system reports the length with "more data": then it is asked for.
    const DWORD offered = static_cast<DWORD>(block.size());
    if (length <= offered &&
        !F.FCryptEncryptMessage(&para, count, st.Table.data(), data, aBufSize, nullptr, &length))
      return st.Result = GetLastErrorOr(u"EncryptBuffer - CryptEncryptMessage1", kCapiZeroLastError);
    if (length > room) {
      fnd::DebugLog(u"EncryptBuffer - envelope longer than the room: " + DecimalText(static_cast<int64_t>(length)));
      return st.Result = kCapiTooSmall;
    }
    // Some providers announce too little at first: retry once with the announced length, or with a
    // kilobyte per recipient more than offered when that is no larger.
    length = std::max<DWORD>(length, offered + 1024 * count);
    block.assign(length, 0);
    if (!F.FCryptEncryptMessage(&para, count, st.Table.data(), data, aBufSize, block.data(), &length))
      return st.Result = GetLastErrorOr(u"EncryptBuffer - CryptEncryptMessage2", kCapiZeroLastError);
  }
  if (length > room || length > block.size()) {
    fnd::DebugLog(u"EncryptBuffer - envelope longer than the room: " + DecimalText(static_cast<int64_t>(length)));
    return st.Result = kCapiTooSmall;
  }
  std::memcpy(aBuffer, block.data(), length);
  aBufSize = length;
  return st.Result = 0;
}

int32_t TCryptoAPI20_DLL::InitDecryptParam(const TPubKeyIdentifiers& PubKeyIdent, int32_t InLastReq,
                                           int32_t InLastLoad, const std::string& EncryptAlgOID,
                                           TDecryptKeyParam& Params, bool& KeyLoaded) {
  KeyLoaded = false;
  if (EncryptAlgOID.empty()) return kNoEncryptAlgorithm;
  Params.aDecrStore = nullptr;
  if (int32_t rc = GetPublicKeyObjects(PubKeyIdent, u"", true, Params.aKeyParam.aSignCert)) {
    if (Params.aKeyParam.aSignCert) F.FCertFreeCertificateContext(Params.aKeyParam.aSignCert);
    Params.aKeyParam.aSignCert = nullptr;
    return rc;
  }
  if (int32_t rc = InitSignParam(PubKeyIdent, InLastReq, InLastLoad, Params.aKeyParam, KeyLoaded, false, 0)) {
    F.FCertFreeCertificateContext(Params.aKeyParam.aSignCert);
    Params.aKeyParam.aSignCert = nullptr;
    return rc;
  }
  const auto fail = [&](std::u16string_view text) {
    const int32_t rc = GetLastErrorOr(text, kCapiZeroLastError);
    if (Params.aDecrStore) F.FCertCloseStore(Params.aDecrStore, 0);
    Params.aDecrStore = nullptr;
    ReleaseSignParam(Params.aKeyParam, KeyLoaded, false);
    F.FCertFreeCertificateContext(Params.aKeyParam.aSignCert);
    Params.aKeyParam.aSignCert = nullptr;
    return rc;
  };
  Params.aDecrStore = F.FCertOpenStore(CERT_STORE_PROV_MEMORY, kMsgEncoding, Params.aKeyParam.aSignProv,
                                       0x2401, nullptr);
  if (!Params.aDecrStore) return fail(u"InitDecryptParam - aDecryptParams.aDecrStore = Nil");
  if (!F.FCertAddCertificateContextToStore(Params.aDecrStore, Params.aKeyParam.aSignCert, CERT_STORE_ADD_ALWAYS,
                                           nullptr))
    return fail(u"InitDecryptParam - CertAddCertificateContextToStore");
  PCCERT_CONTEXT inStore = F.FCertEnumCertificatesInStore(Params.aDecrStore, nullptr);
  if (!inStore) return fail(u"InitDecryptParam - DecryptCertInStore = Nil");
  const BOOL set = F.FCertSetCertificateContextProperty(inStore, CERT_KEY_CONTEXT_PROP_ID, 1,
                                                        &Params.aKeyParam.aSignKeyContext);
  const DWORD error = GetLastError();
  F.FCertFreeCertificateContext(inStore);
  SetLastError(error);
  if (!set) return fail(u"InitDecryptParam - CertSetCertificateContextProperty");
  Params.aDecrParam = CRYPT_DECRYPT_MESSAGE_PARA{};
  Params.aDecrParam.cbSize = sizeof(CRYPT_DECRYPT_MESSAGE_PARA);
  Params.aDecrParam.dwMsgAndCertEncodingType = kMsgEncoding;
  Params.aDecrParam.cCertStore = 1;
  Params.aDecrParam.rghCertStore = &Params.aDecrStore;
  return 0;
}

void TCryptoAPI20_DLL::ReleaseDecryptParam(TDecryptKeyParam& Params, bool KeyLoaded, bool Success) {
  if (Params.aDecrStore) F.FCertCloseStore(Params.aDecrStore, 0);
  Params.aDecrStore = nullptr;
  ReleaseSignParam(Params.aKeyParam, KeyLoaded, Success);
  if (Params.aKeyParam.aSignCert) F.FCertFreeCertificateContext(Params.aKeyParam.aSignCert);
  Params.aKeyParam.aSignCert = nullptr;
}

int32_t TCryptoAPI20_DLL::DecryptBuffer(void* aBuffer, uint32_t& aBufSize, const TPubKeyIdentifiers& PubKeyIdent,
                                        int32_t InLastReq, int32_t InLastLoad, const std::string& EncryptAlgOID) {
  if (!aBuffer && aBufSize != 0) return kCapiNilPointer;
  TDecryptKeyParam params;
  bool keyLoaded = false;
  if (int32_t rc = InitDecryptParam(PubKeyIdent, InLastReq, InLastLoad, EncryptAlgOID, params, keyLoaded))
    return rc;
  int32_t result = 0;
  HCRYPTMSG msg = nullptr;
  [&] {
    msg = F.FCryptMsgOpenToDecode(kMsgEncoding, 0, 0, 0, nullptr, nullptr);
    if (!msg) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptMsgOpenToDecode", kCapiZeroLastError);
      return;
    }
    if (!F.FCryptMsgUpdate(msg, static_cast<const BYTE*>(aBuffer), aBufSize, TRUE)) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptDecryptMessage", kCapiZeroLastError);
      return;
    }
    DWORD type = 0, cb = sizeof(type);
    if (!F.FCryptMsgGetParam(msg, CMSG_TYPE_PARAM, 0, &type, &cb)) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptDecryptMessage", kCapiZeroLastError);
      return;
    }
    if (type != CMSG_ENVELOPED) {
      result = kNotEnveloped;
      return;
    }
    DWORD recipients = 0;
    cb = sizeof(recipients);
    if (!F.FCryptMsgGetParam(msg, CMSG_RECIPIENT_COUNT_PARAM, 0, &recipients, &cb)) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptDecryptMessage", kCapiZeroLastError);
      return;
    }
    const CERT_INFO* own = params.aKeyParam.aSignCert->pCertInfo;
    DWORD index = recipients;
    for (DWORD i = 0; i < recipients && index == recipients; ++i) {
      cb = 0;
      if (!F.FCryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, i, nullptr, &cb) || cb < sizeof(CERT_INFO)) continue;
      std::vector<BYTE> info(cb);
      if (!F.FCryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, i, info.data(), &cb)) continue;
      const auto* ci = reinterpret_cast<const CERT_INFO*>(info.data());
      if (SameBlob(ci->Issuer, own->Issuer) && SameBlob(ci->SerialNumber, own->SerialNumber)) index = i;
    }
    if (index == recipients) {
      fnd::DebugLog(u"DecryptBuffer - the message has no recipient for the own certificate");
      result = kRecipientNotFound;
      return;
    }
    CMSG_CTRL_DECRYPT_PARA dp{};
    dp.cbSize = sizeof(dp);
    dp.hCryptProv = params.aKeyParam.aSignProv;
    dp.dwKeySpec = params.aKeyParam.aSignKeyContext.dwKeySpec;
    dp.dwRecipientIndex = index;
    if (!F.FCryptMsgControl(msg, 0, CMSG_CTRL_DECRYPT, &dp)) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptDecryptMessage", kCapiZeroLastError);
      return;
    }
    DWORD length = 0;
    if (!F.FCryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &length)) {
      result = GetLastErrorOr(u"DecryptBuffer - cbDecryptedMessage = 0", 36);
      return;
    }
    std::vector<BYTE> block(length);
    if (length != 0 && !F.FCryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, block.data(), &length)) {
      result = GetLastErrorOr(u"DecryptBuffer - CryptDecryptMessage", kCapiZeroLastError);
      return;
    }
    // The content of an envelope is always shorter than the envelope; anything else is not written.
    if (length > aBufSize || length > block.size()) {
      result = kCapiTooSmall;
      return;
    }
    if (length) std::memcpy(aBuffer, block.data(), length);
    aBufSize = length;
  }();
  if (msg) F.FCryptMsgClose(msg);
  ReleaseDecryptParam(params, keyLoaded, result == 0);
  return result;
}

}  // namespace capi
