// TCryptoAPI20_DLL: PKCS#7 signed messages through CryptoAPI's message functions: the detached signature
// of a buffer, the bare signature value, the attached signature made in place, their verification and
// the removal of an attached signature. The signer's key comes from the signing-key cache; the signer
// certificate a message names is looked up in the local stores and checked there.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"

namespace capi {

namespace {

constexpr const char* kDeviceInfoOID = "2.5.4.5";
constexpr const char* kSigningTimeOID = "1.2.840.113549.1.9.5";
constexpr const char* kSignerSubjectOID = "1.3.6.1.4.1.6801.2.8";
constexpr DWORD kHardwareDigestFlag = 0x800;
// Longest hash OID text copied into the parameters; a longer text is cut to this many bytes.
constexpr DWORD kHashOIDRoom = 64;

bool IsAvestType(uint32_t type) { return type >= 420 && type <= 423; }

// A message handle, closed on every path.
struct TMsgClose {
  TCryptoAPI20_DLL* Wrapper;
  void operator()(void* m) const {
    if (m) Wrapper->F.FCryptMsgClose(m);
  }
};
using TMsgHolder = std::unique_ptr<void, TMsgClose>;

}  // namespace

// Only stores the OID and the value; the pointers CryptoAPI reads are made by Bind, so each Add
// must be followed by another Bind before the attributes are used.
void TSignAttributeFields::Add(const char* OID, std::vector<BYTE> Value) {
  OIDs.push_back(OID);
  Values.push_back(std::move(Value));
}

// Blobs and Attrs point into Values and OIDs, so Bind must run again after any Add that can move
// Values' storage. Each attribute gets exactly one value.
void TSignAttributeFields::Bind() {
  Blobs.resize(Values.size());
  Attrs.resize(Values.size());
  for (std::size_t i = 0; i < Values.size(); ++i) {
    Blobs[i].cbData = static_cast<DWORD>(Values[i].size());
    Blobs[i].pbData = Values[i].data();
    Attrs[i].pszObjId = const_cast<char*>(OIDs[i]);
    Attrs[i].cValue = 1;
    Attrs[i].rgValue = &Blobs[i];
  }
}

// Two-step encode: the length first, then the bytes, cut to the size the second call reports.
int32_t TCryptoAPI20_DLL::EncodeAttributeValue(const char* StructType, const void* Value,
                                               std::vector<BYTE>& Encoded) {
  DWORD size = 0;
  if (!F.FCryptEncodeObject(kCapiEncoding, StructType, Value, nullptr, &size))
    return GetLastErrorOr(u"EncodeExtension - CryptEncodeObject (len)", kCapiZeroLastError);
  Encoded.assign(size, 0);
  if (!F.FCryptEncodeObject(kCapiEncoding, StructType, Value, Encoded.data(), &size))
    return GetLastErrorOr(u"EncodeExtension - CryptEncodeObject", kCapiZeroLastError);
  Encoded.resize(size);
  return 0;
}

// Bad input or a message that yields no certificate store counts as having no certificates, which
// sends callers down the path for messages without a certificate.
bool TCryptoAPI20_DLL::MessageHasCertificates(const void* aSign, uint32_t aSignSize) {
  if (!aSign || aSignSize == 0) return false;
  // No provider context: the store only lists the message's certificates, and Wine releases the context
  // it is given when the store closes, the no-release flag notwithstanding (the wrapper's own context).
  HCERTSTORE store =
      F.FCryptGetMessageCertificates(kCapiEncoding, 0, 0x2001, static_cast<const BYTE*>(aSign), aSignSize);
  if (!store) return false;
  PCCERT_CONTEXT first = F.FCertEnumCertificatesInStore(store, nullptr);
  const bool has = first != nullptr;
  // The first context is freed because enumeration stopped early and will not free it.
  if (first) F.FCertFreeCertificateContext(first);
  F.FCertCloseStore(store, 0);
  return has;
}

// The signer's certificate for a signature: the stores first, then the own certificate's file.
static int32_t FindSigner(TCryptoAPI20_DLL& w, const TPubKeyIdentifiers& Ids, bool FileFallback,
                          PCCERT_CONTEXT& Cert) {
  // The file fallback only replaces a failed lookup. When the file gives no certificate, the
  // lookup's error code is returned.
  int32_t rc = w.GetPublicKeyObjects(Ids, u"", Ids.aVerifyCertOnSign, Cert);
  if (rc != 0 && FileFallback) {
    PCCERT_CONTEXT c = nullptr;
    if (!Ids.aCurrentUserCertificate.empty() &&
        w.LoadCertificateFromFile(Ids.aCurrentUserCertificate, c) == 0 && c) {
      Cert = c;
      rc = 0;
    }
  }
  return rc;
}

// A copy of the stored signer certificate that carries its key link (the container the "SYS_REF" location
// and the retry through "MY" read from it, when "MY" is the correspondents' store) and nothing else: no key
// context another request set on the stored certificate.
static int32_t OwnSigningCopy(TCryptoAPI20_DLL& w, PCCERT_CONTEXT Stored, PCCERT_CONTEXT& Own) {
  Own = nullptr;
  // A context created from the encoded bytes starts with no properties, so only the key link
  // copied below is carried over.
  PCCERT_CONTEXT copy =
      w.F.FCertCreateCertificateContext(kCapiEncoding, Stored->pbCertEncoded, Stored->cbCertEncoded);
  if (!copy)
    return TCryptoAPI20_DLL::GetLastErrorOr(u"SignBuffer - FCertCreateCertificateContext",
                                            kCapiZeroLastError);
  TCertHolder holder(copy, TCertFree{&w});
  DWORD size = 0;
  // A stored certificate without a key link, or one too short to be a CRYPT_KEY_PROV_INFO, gives a
  // plain copy. A failed second read is ignored too; only a failed set is an error.
  if (w.F.FCertGetCertificateContextProperty(Stored, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) &&
      size >= sizeof(CRYPT_KEY_PROV_INFO)) {
    std::vector<BYTE> link(size);
    if (w.F.FCertGetCertificateContextProperty(Stored, CERT_KEY_PROV_INFO_PROP_ID, link.data(), &size) &&
        !w.F.FCertSetCertificateContextProperty(copy, CERT_KEY_PROV_INFO_PROP_ID, 0, link.data()))
      return TCryptoAPI20_DLL::GetLastErrorOr(u"SignBuffer - FCertSetCertificateContextProperty",
                                              kCapiZeroLastError);
  }
  // On the error return above, the holder frees the copy; here ownership passes to Own.
  Own = holder.release();
  return 0;
}

// Fills Fields so that Para points only into Fields (HashOID, Cert and the attribute vectors).
// Fields must stay alive and in place until signing is done, and an error return leaves Para
// partly filled.
int32_t TCryptoAPI20_DLL::PrepareSignPara(const TPubKeyIdentifiers& Ids, const TSignCertParam& Param,
                                          std::string_view aHashAlgorithm, bool IncCertInSign,
                                          bool DeviceInfo, bool TimeAndSubject, TSignParaFields& Fields) {
  std::memset(&Fields.Para, 0, sizeof(Fields.Para));
  // The hash OID in a room of its own: a longer text is cut.
  std::memset(Fields.HashOID, 0, sizeof(Fields.HashOID));
  // For example, a 70-byte text keeps its first 64 bytes, and a shorter one is followed by the
  // zeros written above.
  std::memcpy(Fields.HashOID, aHashAlgorithm.data(),
              std::min<std::size_t>(aHashAlgorithm.size(), kHashOIDRoom));
  Fields.Cert = Param.aSignCert;
  CRYPT_SIGN_MESSAGE_PARA& p = Fields.Para;
  p.cbSize = sizeof(CRYPT_SIGN_MESSAGE_PARA);
  p.dwMsgEncodingType = kCapiEncoding;
  p.pSigningCert = Param.aSignCert;
  p.HashAlgorithm.pszObjId = Fields.HashOID;
  if (IncCertInSign) {
    p.cMsgCert = 1;
    // Points at Fields.Cert rather than at Param, so the message's certificate array lives exactly
    // as long as Fields.
    p.rgpMsgCert = &Fields.Cert;
  }
  if (DeviceInfo && !Param.aDeviceInfo.empty()) {
    // Every byte of the device information, its closing zero included.
    CRYPT_DATA_BLOB value{static_cast<DWORD>(Param.aDeviceInfo.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(Param.aDeviceInfo.data()))};
    std::vector<BYTE> enc;
    if (int32_t rc = EncodeAttributeValue(X509_OCTET_STRING, &value, enc)) return rc;
    Fields.Unauth.Add(kDeviceInfoOID, std::move(enc));
  }
  if (TimeAndSubject) {
    // GetSystemTime gives UTC, which is the form the signing-time attribute encodes.
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft{};
    SystemTimeToFileTime(&now, &ft);
    std::vector<BYTE> enc;
    if (int32_t rc = EncodeAttributeValue(kSigningTimeOID, &ft, enc)) return rc;
    Fields.Auth.Add(kSigningTimeOID, std::move(enc));
  }
  // Bound after every Add, so the pointers are current. An empty list leaves a null array and a
  // zero count.
  Fields.Auth.Bind();
  Fields.Unauth.Bind();
  p.cAuthAttr = static_cast<DWORD>(Fields.Auth.Attrs.size());
  p.rgAuthAttr = Fields.Auth.Attrs.empty() ? nullptr : Fields.Auth.Attrs.data();
  p.cUnauthAttr = static_cast<DWORD>(Fields.Unauth.Attrs.size());
  p.rgUnauthAttr = Fields.Unauth.Attrs.empty() ? nullptr : Fields.Unauth.Attrs.data();
  p.dwFlags = Ids.UseHardwareDigest != 0 ? kHardwareDigestFlag : 0;
  return 0;
}

// Returns 10 for an empty hash algorithm, and kCapiNilPointer for a missing output or a null
// buffer with a nonzero size. On success aSignSize is the signature's length.
int32_t TCryptoAPI20_DLL::SignBuffer(const void* aBuffer, uint32_t aBufSize, void* aSign, int32_t& aSignSize,
                                     const TPubKeyIdentifiers& PubKeyIdent, std::string_view aHashAlgorithm,
                                     int32_t InLastReq, int32_t InLastLoad, std::string_view TokenID,
                                     bool IncCertInSign) {
  if (aHashAlgorithm.empty()) return 10;
  if (!aSign || (!aBuffer && aBufSize != 0)) return kCapiNilPointer;
  // The caller's room: a signature that does not fit answers 5 with its length.
  const int32_t room = aSignSize;
  // Identifiers are copied once, so all later steps see the same values.
  const TPubKeyIdentifiers Ids = PubKeyIdent;
  Log(u"GetPublicKeyObjects");
  TSignCertParam Param;
  if (int32_t rc = FindSigner(*this, Ids, true, Param.aSignCert)) return rc;
  // The stored certificate is freed on every return; ownHolder, declared later, frees the copy
  // first.
  TCertHolder certHolder(Param.aSignCert, TCertFree{this});
  // When the check is asked for, a failure returns before any key is loaded, so nothing has to be
  // released yet.
  if (Ids.aVerifyCertOnSign)
    if (int32_t rc = VerifyCertLocked(Param.aSignCert, Ids)) return rc;
  // The request signs with a copy of the certificate of its own: the key context is set on it as a
  // property, and every reference to the stored certificate shares its properties with the requests
  // signing at the same time, whose contexts (of an earlier load) may be released under this signature.
  PCCERT_CONTEXT own = nullptr;
  if (int32_t rc = OwnSigningCopy(*this, Param.aSignCert, own)) return rc;
  TCertHolder ownHolder(own, TCertFree{this});
  Param.aSignCert = own;
  Log(u"InitSignParam");
  bool KeyLoaded = false;
  // From here on, ReleaseSignParam must run on every path, which is why the later steps carry
  // result forward instead of returning.
  if (int32_t rc = InitSignParam(Ids, InLastReq, InLastLoad, Param, KeyLoaded, false, 0)) return rc;
  int32_t result = 0;
  int32_t tokenError = 0;
  std::string token(TokenID);
  result =
      CheckSecretKeyDeviceID(Param.aSignProv, FProviderName, Param.aSignDeviceName, token, tokenError, false);
  if (result == 0 && Ids.UseHardwareDigest != 0) result = CheckSignerKeyReader(Param.aSignProv);
  if (result == 0) {
    Log(u"PrepareParam");
    TSignParaFields fields;
    // The signing time is the one authenticated attribute, and only these providers get it.
    result =
        PrepareSignPara(Ids, Param, aHashAlgorithm, IncCertInSign, true, IsAvestType(FProviderType), fields);
    // Cleared before signing, so a failed preparation reports no length.
    aSignSize = 0;
    if (result == 0) {
      Log(u"PrepareSign");
      result = SignDetached(fields, aBuffer, aBufSize, aSign, room, aSignSize);
    }
  }
  // The third argument tells ReleaseSignParam whether signing succeeded.
  ReleaseSignParam(Param, KeyLoaded, result == 0);
  return result;
}

// Fits: the message was made and is no longer than Room. TooSmall: the call failed with more data
// or with no error code, and Got carries the length it asked for. Failed: any other error, which
// is left in Code.
TCryptoAPI20_DLL::TSignFit TCryptoAPI20_DLL::SignIntoRoom(TSignParaFields& Fields, BOOL Detached,
                                                          const void* aBuffer, uint32_t aBufSize,
                                                          uint32_t Room, std::vector<BYTE>& Block, DWORD& Got,
                                                          int32_t& Code) {
  const BYTE* parts[1] = {static_cast<const BYTE*>(aBuffer)};
  DWORD sizes[1] = {aBufSize};
  // One signing call into a block of the caller's room: asking for the length first would sign twice.
  // A longer message fails with "more data" and its length, which is the answer then.
  Block.resize(std::max<uint32_t>(Room, 1));
  // Got starts as the block's size: the room the signing call may write into.
  Got = static_cast<DWORD>(Block.size());
  Code = 0;
  if (CryptSignMessageInThread(&Fields.Para, Detached, 1, parts, sizes, Block.data(), &Got, Code) &&
      Got <= Room)
    return TSignFit::Fits;
  // A zero code with a failed fit means the call succeeded but wrote more than Room. That happens
  // when Room is 0: the block was raised to one byte, and any signature is longer than zero.
  if (Code == ERROR_MORE_DATA || Code == 0) return TSignFit::TooSmall;
  return TSignFit::Failed;
}

int32_t TCryptoAPI20_DLL::SignDetached(TSignParaFields& Fields, const void* aBuffer, uint32_t aBufSize,
                                       void* aSign, int32_t room, int32_t& aSignSize) {
  std::vector<BYTE> block;
  DWORD got = 0;
  int32_t code = 0;
  Log(u"Sign");
  // A negative room is treated as 0 and so can only end as TooSmall.
  switch (SignIntoRoom(Fields, TRUE, aBuffer, aBufSize, static_cast<uint32_t>(std::max(room, 0)), block, got,
                       code)) {
    case TSignFit::Fits:
      code = 0;
      std::memcpy(aSign, block.data(), got);
      aSignSize = static_cast<int32_t>(got);
      break;
    case TSignFit::TooSmall:
      // The needed length is clamped to INT32_MAX because aSignSize is signed.
      aSignSize = static_cast<int32_t>(std::min<DWORD>(got, INT32_MAX));
      code = kCapiTooSmall;
      break;
    case TSignFit::Failed:
      // Code keeps the system's error from SignIntoRoom and becomes the result.
      aSignSize = 0;
      break;
  }
  Log(u"Low Level Sign Finished! Result = " + DecimalText(code) + u"\n\rSign Size: " +
      DecimalText(aSignSize));
  return code;
}

// Signs the hash of the buffer directly with the signer's key, with no message around it.
// bInvertSign reverses the byte order of the value.
int32_t TCryptoAPI20_DLL::PureSignBuffer(const void* aBuffer, uint32_t aBufSize, void* aSign,
                                         int32_t& aSignSize, const TPubKeyIdentifiers& PubKeyIdent,
                                         bool bInvertSign, ALG_ID Algid, int32_t InLastReq,
                                         int32_t InLastLoad, std::string_view TokenID) {
  if (!aSign || (!aBuffer && aBufSize != 0)) return kCapiNilPointer;
  TPubKeyIdentifiers Ids = PubKeyIdent;
  Log(u"TCryptoAPI20_DLL.PureSignBuffer - GetPublicKeyObjects");
  TSignCertParam Param;
  // Passes true where SignBuffer passes aVerifyCertOnSign; the file fallback follows only a failed
  // lookup.
  int32_t rc = GetPublicKeyObjects(Ids, u"", true, Param.aSignCert);
  Log(u"TCryptoAPI20_DLL.PureSignBuffer - GetPublicKeyObjects = " + DecimalText(rc));
  if (rc != 0) {
    PCCERT_CONTEXT c = nullptr;
    if (Ids.aCurrentUserCertificate.empty() || LoadCertificateFromFile(Ids.aCurrentUserCertificate, c) != 0 ||
        !c)
      return rc;
    Param.aSignCert = c;
  }
  TCertHolder certHolder(Param.aSignCert, TCertFree{this});
  int32_t result = 0;
  if (Ids.aVerifyCertOnSign) result = VerifyCertLocked(Param.aSignCert, Ids);
  if (result == 0) {
    Log(u"TCryptoAPI20_DLL.PureSignBuffer - InitSignParam");
    bool KeyLoaded = false;
    result = InitSignParam(Ids, InLastReq, InLastLoad, Param, KeyLoaded, false, 0);
    if (result == 0) {
      int32_t tokenError = 0;
      std::string token(TokenID);
      result = CheckSecretKeyDeviceID(Param.aSignProv, FProviderName, Param.aSignDeviceName, token,
                                      tokenError, false);
      if (result == 0 && Ids.UseHardwareDigest != 0) result = CheckSignerKeyReader(Param.aSignProv);
      // Each step runs only while result is 0, so the first failure is kept. A hash that was
      // created is destroyed below whatever happened after.
      HCRYPTHASH hash = 0;
      if (result == 0 && !F.FCryptCreateHash(Param.aSignProv, Algid, 0, 0, &hash))
        result = GetLastErrorOr(u"PureSignBuffer buffer - FCryptCreateHash", kCapiZeroLastError);
      if (result == 0 && !F.FCryptHashData(hash, static_cast<const BYTE*>(aBuffer), aBufSize, 0))
        result = GetLastErrorOr(u"PureSignBuffer buffer - FCryptHashData", kCapiZeroLastError);
      DWORD length = 0;
      const DWORD keyKind = Param.aSignKeyContext.dwKeySpec;
      // A null output asks only for the signature length.
      if (result == 0 && !F.FCryptSignHash(hash, keyKind, nullptr, 0, nullptr, &length))
        result = GetLastErrorOr(u"PureSignBuffer buffer - FCryptSignHash (len)", kCapiZeroLastError);
      // A negative room counts as too small. aSignSize keeps the caller's value then, so this path
      // does not report the needed length.
      if (result == 0 && (aSignSize < 0 || static_cast<DWORD>(aSignSize) < length)) result = kCapiTooSmall;
      if (result == 0) {
        std::vector<BYTE> value(length);
        if (!F.FCryptSignHash(hash, keyKind, nullptr, 0, value.data(), &length)) {
          result = GetLastErrorOr(u"PureSignBuffer buffer - FCryptSignHash", kCapiZeroLastError);
        } else {
          // The reversal is applied in place before the copy, so the caller gets only the final
          // byte order.
          if (bInvertSign) fnd::ReverseBytes(value.data(), length);
          std::memcpy(aSign, value.data(), length);
          aSignSize = static_cast<int32_t>(length);
        }
      }
      if (hash) F.FCryptDestroyHash(hash);
      ReleaseSignParam(Param, KeyLoaded, result == 0);
    }
  }
  Log(u"PureSignBuffer - Low Level Sign Finished! Result = " + DecimalText(result) + u"\n\rSign Size: " +
      DecimalText(aSignSize));
  return result;
}

// Replaces the buffer's content with an attached signed message that holds it. aBufSizeTotal is
// the buffer's full room; aBufSize is the content length going in and the message length coming
// out, or the needed length with kCapiTooSmall.
int32_t TCryptoAPI20_DLL::AddSign(void* aBuffer, uint32_t& aBufSize, uint32_t aBufSizeTotal,
                                  const TPubKeyIdentifiers& PubKeyIdent, std::string_view aHashAlgorithm,
                                  int32_t InLastReq, int32_t InLastLoad, bool IncCertInSign, bool bShowInfo,
                                  int32_t aInfoType) {
  Log(u"AddSign - Start buffer for sign (" + DecimalText(aBufSize) + u")");
  if (aHashAlgorithm.empty()) return 10;
  if (!aBuffer && aBufSize != 0) return kCapiNilPointer;
  TPubKeyIdentifiers Ids = PubKeyIdent;
  TSignCertParam Param;
  if (int32_t rc = GetPublicKeyObjects(Ids, u"", Ids.aVerifyCertOnSign, Param.aSignCert)) return rc;
  TCertHolder certHolder(Param.aSignCert, TCertFree{this});
  std::u16string ketrel;
  const bool hasKetrel = GetContainerNameFromDirectoryName(Param.aSignCert, ketrel) == 0 && !ketrel.empty();
  // A Ketrel key whose certificate names a container uses that name. A Ketrel_NAME location with
  // no such name falls back to the common-name OID, so key lookup still has a location.
  if (Ids.aKetrelKey && hasKetrel) Ids.aContainerNameLocation = u"Ketrel_NAME";
  if (StartsWithNoCase(Ids.aContainerNameLocation, u"Ketrel_NAME") && !hasKetrel)
    Ids.aContainerNameLocation = u"2.5.4.3";
  bool KeyLoaded = false;
  if (int32_t rc = InitSignParam(Ids, InLastReq, InLastLoad, Param, KeyLoaded, bShowInfo, aInfoType))
    return rc;
  int32_t result = 0;
  if (Ids.UseHardwareDigest != 0) result = CheckSignerKeyReader(Param.aSignProv);
  TSignParaFields fields;
  // Only for provider type 25 are the signing time and the signer's subject added as authenticated
  // attributes.
  const bool timed = FProviderType == 25;
  if (result == 0) result = PrepareSignPara(Ids, Param, aHashAlgorithm, IncCertInSign, false, timed, fields);
  if (result == 0 && timed) {
    // Signing time, then the signer's subject as the certificate holds it.
    const CERT_NAME_BLOB& subject = Param.aSignCert->pCertInfo->Subject;
    // Added after PrepareSignPara has bound Auth, so Bind runs again and Para's count and array
    // are set anew to cover both attributes.
    fields.Auth.Add(kSignerSubjectOID, std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData));
    fields.Auth.Bind();
    fields.Para.cAuthAttr = static_cast<DWORD>(fields.Auth.Attrs.size());
    fields.Para.rgAuthAttr = fields.Auth.Attrs.data();
  }
  if (result == 0) {
    // The message is made in a block of its own and copied over the buffer only when it fits.
    std::vector<BYTE> block;
    DWORD got = 0;
    // SignIntoRoom writes the system's error into result, which becomes the return value on
    // Failed.
    const TSignFit fit = SignIntoRoom(fields, FALSE, aBuffer, aBufSize, aBufSizeTotal, block, got, result);
    if (fit != TSignFit::Failed) Log(u"AddSign - signed buffer size (" + DecimalText(got) + u")");
    if (fit == TSignFit::Fits) {
      Log(u"AddSign - buffer signed (" + DecimalText(got) + u")");
      std::memcpy(aBuffer, block.data(), got);
      aBufSize = got;
      result = 0;
    } else if (fit == TSignFit::TooSmall) {
      Log(u"AddSign - buffer for sign too small (" + DecimalText(aBufSizeTotal) + u"<" + DecimalText(got) +
          u")");
      // aBufSize reports the needed length while the buffer keeps its unsigned content.
      aBufSize = got;
      result = kCapiTooSmall;
    }
  }
  ReleaseSignParam(Param, KeyLoaded, result == 0);
  return result;
}

// Type 3 clears the name and returns -1. Type 2 gives the certificate report, header then body.
// Any other type gives the UID at aUIDLocation. An empty name returns the last error, or
// kCapiUIDNotInCert when that is zero.
int32_t TCryptoAPI20_DLL::SignerNameByOutType(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids,
                                              int32_t aOutType, std::u16string& aSignerName) {
  if (aOutType == 3) {
    aSignerName.clear();
    return -1;
  }
  if (aOutType == 2) {
    std::u16string header, body;
    bool isCert = false;
    GetPublicKeyReportHeaderByCertBuffer(Ids, Cert->pbCertEncoded, Cert->cbCertEncoded, header);
    GetPublicKeyReportByCertBuffer(Cert->pbCertEncoded, Cert->cbCertEncoded, isCert, body);
    aSignerName = header + body;
  } else {
    aSignerName = GetUIDFromCertContext(Cert, Ids.aUIDLocation);
  }
  if (aSignerName.empty()) return GetLastErrorOr(u"VerifySign - GetUIDFromCertContext", kCapiUIDNotInCert);
  return 0;
}

// Verify (given the verification parameters) by the configured provider: a GOST signature needs a GOST
// provider. The call gets a verification context of the provider of its own, not the wrapper's: Wine
// closes the message's certificate store with the context it was given, releasing it, and then refuses
// it as an invalid parameter (87). After that refusal the context is the system's, and the call is made
// once more with the system's default provider of the signature's algorithm; otherwise (a system that
// leaves the context to its caller) it is released here.
template <class TVerify>
static bool WithVerifyProvider(TCryptoAPI20_DLL& w, TVerify&& Verify) {
  CRYPT_VERIFY_MESSAGE_PARA vp{};
  vp.cbSize = sizeof(vp);
  vp.dwMsgAndCertEncodingType = kCapiEncoding;
  HCRYPTPROV prov = 0;
  // With no provider handle in the wrapper, or when no context can be acquired, verification goes
  // straight to the default provider.
  if (w.ProviderHandle() != 0 &&
      w.F.FCryptAcquireContext(&prov, nullptr, reinterpret_cast<const wchar_t*>(w.ProviderName().c_str()),
                               w.ProviderType(), CRYPT_VERIFYCONTEXT)) {
    vp.hCryptProv = prov;
    const bool verified = Verify(vp);
    // The error is read before the release, so SetLastError can hand it back after
    // FCryptReleaseContext may have changed it.
    const DWORD error = verified ? 0 : GetLastError();
    if (verified || error != ERROR_INVALID_PARAMETER) {
      w.F.FCryptReleaseContext(prov, 0);
      SetLastError(error);
      return verified;
    }
    Log(u"Verify - the provider context refused, the default provider verifies");
  }
  vp.hCryptProv = 0;
  return Verify(vp);
}

// A signature without certificates returns 48 unless aVerifyCert is set; with it, the signer is
// found by issuer and serial, and aSignWOCert tells the caller which path ran.
int32_t TCryptoAPI20_DLL::VerifySign(const void* aBuffer, uint32_t aBufSize, const void* aSign,
                                     uint32_t aSignSize, const TPubKeyIdentifiers& PubKeyIdent,
                                     int32_t aOutType, std::u16string& aSignerName, bool& aSignWOCert) {
  aSignWOCert = false;
  if (!aSign || (!aBuffer && aBufSize != 0)) return kCapiNilPointer;
  if (!MessageHasCertificates(aSign, aSignSize)) {
    if (!PubKeyIdent.aVerifyCert) return 48;
    aSignWOCert = true;
    return VerifySignWOSignerCert(aBuffer, aBufSize, aSign, aSignSize, PubKeyIdent, aOutType, aSignerName);
  }
  if (PubKeyIdent.aUIDLocation.empty()) return kCapiNoUIDLocation;
  const BYTE* parts[1] = {static_cast<const BYTE*>(aBuffer)};
  DWORD sizes[1] = {aBufSize};
  PCCERT_CONTEXT signer = nullptr;
  // The verification call may run twice; signer is filled by the run that succeeds and freed at
  // the end.
  const bool verified = WithVerifyProvider(*this, [&](CRYPT_VERIFY_MESSAGE_PARA& vp) {
    return F.FCryptVerifyDetachedMessageSignature(&vp, 0, static_cast<const BYTE*>(aSign), aSignSize, 1,
                                                  parts, sizes, &signer) != FALSE;
  });
  if (!verified)
    return GetLastErrorOr(u"VerifySign - CryptVerifyDetachedMessageSignature", kCapiZeroLastError);
  if (!signer) {
    Log(u"Signer Context is Null");
    // A verified signature that names no signer context returns 7.
    return 7;
  }
  // CompareAndVerifyCert checks the stored certificate: a check in the lookup would build its chain twice.
  PCCERT_CONTEXT stored = nullptr;
  int32_t result = GetPublicKeyObjectsBySNandIssuer(PubKeyIdent, *signer->pCertInfo, stored, false);
  if (result == 0) {
    result = CompareAndVerifyCert(stored, signer, PubKeyIdent);
    F.FCertFreeCertificateContext(stored);
  }
  if (result == 0) result = SignerNameByOutType(signer, PubKeyIdent, aOutType, aSignerName);
  // A failed free replaces only a success, so an earlier error is kept.
  if (!F.FCertFreeCertificateContext(signer) && result == 0)
    result = GetLastErrorOr(u"VerifySign - CertFreeCertificateContext", kCapiZeroLastError);
  return result;
}

// The signer's issuer and serial number from an opened message into Info (its block kept in Block).
static int32_t SignerInfoOf(TCryptoAPI20_DLL& w, HCRYPTMSG msg, std::vector<BYTE>& Block,
                            std::u16string_view Where, PCERT_INFO& Info) {
  DWORD size = 0;
  // A zero length is refused as well, since there would be no CERT_INFO to read.
  if (!w.F.FCryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return TCryptoAPI20_DLL::GetLastErrorOr(Where, kCapiZeroLastError);
  Block.assign(size, 0);
  if (!w.F.FCryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, Block.data(), &size))
    return TCryptoAPI20_DLL::GetLastErrorOr(Where, kCapiZeroLastError);
  // Info points into Block, which must outlive every use of Info.
  Info = reinterpret_cast<PCERT_INFO>(Block.data());
  return 0;
}

// The stored certificate of a message's signer, its signature checked by the message functions. A message
// without a certificate names its signer only by issuer and serial number: the stored certificate is
// checked under the same rule as one the message carries.
int32_t TCryptoAPI20_DLL::VerifyBySignerInfo(HCRYPTMSG msg, const TPubKeyIdentifiers& Ids,
                                             std::u16string_view Where, std::u16string_view ControlWhere,
                                             PCCERT_CONTEXT& Found) {
  Found = nullptr;
  std::vector<BYTE> block;
  PCERT_INFO info = nullptr;
  if (int32_t rc = SignerInfoOf(*this, msg, block, Where, info)) return rc;
  PCCERT_CONTEXT cert = nullptr;
  if (int32_t rc = GetPublicKeyObjectsBySNandIssuer(Ids, *info, cert)) return rc;
  if (!Ids.aVerifyCertOnSign)
    if (int32_t rc = VerifyCertLocked(cert, Ids)) {
      F.FCertFreeCertificateContext(cert);
      return rc;
    }
  // CMSG_CTRL_VERIFY_SIGNATURE checks the signer's signature in the message against the public key
  // in this CERT_INFO.
  if (!F.FCryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo)) {
    const int32_t rc = GetLastErrorOr(ControlWhere, kCapiZeroLastError);
    F.FCertFreeCertificateContext(cert);
    return rc;
  }
  // On success the caller owns Found and must free it.
  Found = cert;
  return 0;
}

int32_t TCryptoAPI20_DLL::VerifySignWOSignerCert(const void* aBuffer, uint32_t aBufSize, const void* aSign,
                                                 uint32_t aSignSize, const TPubKeyIdentifiers& PubKeyIdent,
                                                 int32_t aOutType, std::u16string& aSignerName) {
  if (!aSign || (!aBuffer && aBufSize != 0)) return kCapiNilPointer;
  constexpr std::u16string_view where = u"VerifySignWOSignerCert - FCryptMsgOpenToDecode ";
  TMsgHolder msg(
      F.FCryptMsgOpenToDecode(kCapiEncoding, CMSG_DETACHED_FLAG, 0, FProviderHandle, nullptr, nullptr),
      TMsgClose{this});
  if (!msg) return GetLastErrorOr(where, kCapiZeroLastError);
  // The order matters for a detached message: the encoded signature goes first as a final update,
  // then the content as its own final update.
  if (!F.FCryptMsgUpdate(msg.get(), static_cast<const BYTE*>(aSign), aSignSize, TRUE) ||
      !F.FCryptMsgUpdate(msg.get(), static_cast<const BYTE*>(aBuffer), aBufSize, TRUE))
    return GetLastErrorOr(where, kCapiZeroLastError);
  PCCERT_CONTEXT found = nullptr;
  if (int32_t rc = VerifyBySignerInfo(msg.get(), PubKeyIdent, where,
                                      u"VerifySignWOSignerCert - FCryptMsgControl ", found))
    return rc;
  TCertHolder holder(found, TCertFree{this});
  return SignerNameByOutType(found, PubKeyIdent, aOutType, aSignerName);
}

// On success the buffer holds the content and aBufSize its length. On any failure the buffer is
// left as it was.
int32_t TCryptoAPI20_DLL::RemoveSign(void* aBuffer, uint32_t& aBufSize, const TPubKeyIdentifiers& PubKeyIdent,
                                     std::u16string& aSignerName) {
  if (!aBuffer) return kCapiNilPointer;
  if (!MessageHasCertificates(aBuffer, aBufSize))
    return RemoveSignWOSignerCert(aBuffer, aBufSize, PubKeyIdent, aSignerName);
  if (PubKeyIdent.aUIDLocation.empty()) return kCapiNoUIDLocation;
  // Content is taken from inside the message, so it is never longer than aBufSize.
  std::vector<BYTE> content(aBufSize);
  DWORD length = aBufSize;
  PCCERT_CONTEXT signer = nullptr;
  const bool verified = WithVerifyProvider(*this, [&](CRYPT_VERIFY_MESSAGE_PARA& vp) {
    // Reset on each try, because a first try may have changed length.
    length = aBufSize;
    return F.FCryptVerifyMessageSignature(&vp, 0, static_cast<const BYTE*>(aBuffer), aBufSize, content.data(),
                                          &length, &signer) != FALSE;
  });
  if (!verified) return GetLastErrorOr(u"RemoveSign - CryptVerifyMessageSignature", kCapiZeroLastError);
  if (!signer) return 7;
  PCCERT_CONTEXT stored = nullptr;
  int32_t result = GetPublicKeyObjectsBySNandIssuer(PubKeyIdent, *signer->pCertInfo, stored, false);
  if (result == 0) {
    result = CompareAndVerifyCert(stored, signer, PubKeyIdent);
    // aSignerName is filled even when the comparison fails, so callers read it together with the
    // result.
    aSignerName = GetUIDFromCertContext(signer, PubKeyIdent.aUIDLocation);
    F.FCertFreeCertificateContext(stored);
  }
  if (result == 0) {
    std::memcpy(aBuffer, content.data(), length);
    aBufSize = length;
  }
  if (!F.FCertFreeCertificateContext(signer) && result == 0)
    result = GetLastErrorOr(u"RemoveSign - CertFreeCertificateContext", kCapiZeroLastError);
  return result;
}

int32_t TCryptoAPI20_DLL::RemoveSignWOSignerCert(void* aBuffer, uint32_t& aBufSize,
                                                 const TPubKeyIdentifiers& PubKeyIdent,
                                                 std::u16string& aSignerName) {
  if (!aBuffer) return kCapiNilPointer;
  constexpr std::u16string_view where = u"RemoveSignWOSignerCert - FCryptMsgOpenToDecode ";
  // Opened without the detached flag: the content travels inside the message and is read back from
  // it.
  TMsgHolder msg(F.FCryptMsgOpenToDecode(kCapiEncoding, 0, 0, FProviderHandle, nullptr, nullptr),
                 TMsgClose{this});
  if (!msg) return GetLastErrorOr(where, kCapiZeroLastError);
  if (!F.FCryptMsgUpdate(msg.get(), static_cast<const BYTE*>(aBuffer), aBufSize, TRUE))
    return GetLastErrorOr(where, kCapiZeroLastError);
  PCCERT_CONTEXT found = nullptr;
  if (int32_t rc = VerifyBySignerInfo(msg.get(), PubKeyIdent, where,
                                      u"RemoveSignWOSignerCert - FCryptMsgControl ", found))
    return rc;
  TCertHolder holder(found, TCertFree{this});
  aSignerName = GetUIDFromCertContext(found, PubKeyIdent.aUIDLocation);
  if (aSignerName.empty())
    return GetLastErrorOr(u"RemoveSignWOSignerCert - GetUIDFromCertContext", kCapiUIDNotInCert);
  DWORD length = 0;
  if (!F.FCryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &length))
    return GetLastErrorOr(where, kCapiZeroLastError);
  // The room is checked before the content is fetched, so a short buffer is left untouched.
  if (aBufSize < length) return kCapiTooSmall;
  std::vector<BYTE> content(length);
  if (!F.FCryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, content.data(), &length))
    return GetLastErrorOr(where, kCapiZeroLastError);
  std::memcpy(aBuffer, content.data(), length);
  aBufSize = length;
  return 0;
}

// Reads the content of an attached message and writes it over the same buffer. Size is the message
// length going in and the content length coming out; it is unchanged on failure.
int32_t TCryptoAPI20_DLL::ExtractCMSContent(BYTE* Buffer, uint32_t& Size) {
  TMsgHolder msg(F.FCryptMsgOpenToDecode(kCapiEncoding, 0, 0, FProviderHandle, nullptr, nullptr),
                 TMsgClose{this});
  if (!msg) return GetLastErrorOr(u"RemoveSignFromCMS - FCryptMsgOpenToDecode", kCapiZeroLastError);
  if (!F.FCryptMsgUpdate(msg.get(), Buffer, Size, TRUE))
    return GetLastErrorOr(u"RemoveSignFromCMS - FCryptMsgUpdate", kCapiZeroLastError);
  DWORD length = 0;
  if (!F.FCryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &length))
    return GetLastErrorOr(u"RemoveSignFromCMS - FCryptMsgGetParam (len)", kCapiZeroLastError);
  // The content lies inside the message, so this only triggers on an unusual length report.
  if (length > Size) return kCapiTooSmall;
  // Fetched into a block of its own: the message may still read the bytes it was given.
  std::vector<BYTE> content(length);
  if (!F.FCryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, content.data(), &length))
    return GetLastErrorOr(u"RemoveSignFromCMS - FCryptMsgGetParam", kCapiZeroLastError);
  std::memcpy(Buffer, content.data(), length);
  Size = length;
  return 0;
}

// A PEM input is decoded to binary first, and the result is written back over the caller's buffer.
// Any other input is taken as binary and processed in place.
int32_t TCryptoAPI20_DLL::RemoveSignFromCMS(void* inBuffer, uint32_t& inBufSize) {
  if (!inBuffer) return kCapiNilPointer;
  std::vector<uint8_t> bin;
  // The size must fit the int32 parameter of PEMToBinary; larger inputs go the binary way.
  if (inBufSize <= INT32_MAX && fnd::PEMToBinary(inBuffer, static_cast<int32_t>(inBufSize), bin) &&
      !bin.empty()) {
    uint32_t length = static_cast<uint32_t>(bin.size());
    // On an extraction error, length stays the decoded size, so the decoded message is written
    // back with its length and the error is returned.
    const int32_t result = ExtractCMSContent(bin.data(), length);
    if (inBufSize < length) return kCapiTooSmall;
    std::memcpy(inBuffer, bin.data(), length);
    inBufSize = length;
    return result;
  }
  return ExtractCMSContent(static_cast<BYTE*>(inBuffer), inBufSize);
}

}  // namespace capi
