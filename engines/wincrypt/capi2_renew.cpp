// TCryptoAPI20_DLL: the current user's next key pair and its request while the current key is valid.
#include <windows.h>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "capi_request.h"
#include "crtinfo.h"

namespace capi {

namespace {

constexpr int32_t kNoContainerName = 32;
// A FILETIME counts 100-nanosecond steps, so one day is 86400 s × 10^7 = 864000000000.
constexpr uint64_t kFileTimeDay = 864000000000ULL;

uint64_t NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TBytesView CertSubject(PCCERT_CONTEXT Cert) {
  return TBytesView(Cert->pCertInfo->Subject.pbData, Cert->pCertInfo->Subject.cbData);
}

// The portable fields of a certificate context (views into its encoding).
bool CertFields(PCCERT_CONTEXT Cert, crt::TCertContext& Out) {
  return crt::CreateCertContext(TBytesView(Cert->pbCertEncoded, Cert->cbCertEncoded), Out) == 0;
}

}  // namespace

int32_t TCryptoAPI20_DLL::GenerateNewKeysForCurrentUser(std::u16string aNewUID, TKeyGenParameters& aKGParam,
                                                        const TPubKeyIdentifiers& PubKeyIdent,
                                                        int32_t InLastReq, int32_t InLastLoad,
                                                        bool MakeNewSubject, std::string& RequestStr,
                                                        std::u16string& NextKeyReportStr) {
  const uint64_t notBefore = NowFileTime();
  // A negative Period is treated as 0; with Period 365, notAfter = notBefore + 365 × 864000000000.
  const uint64_t notAfter = notBefore + static_cast<uint64_t>(std::max(aKGParam.Period, 0)) * kFileTimeDay;
  TSignCertParam sign;
  PCCERT_CONTEXT current = nullptr;
  if (int32_t rc = GetPublicKeyObjects(PubKeyIdent, u"", true, current)) return rc;
  // The holder frees the current certificate on every return path, including the early returns
  // below.
  TCertHolder holder(current, TCertFree{this});
  sign.aSignCert = current;
  if (!MakeNewSubject) KeyGenFieldsFromSubject(CertSubject(current), aKGParam);
  const std::u16string curUID = GetUIDFromCertContext(current, PubKeyIdent.aUIDLocation);
  // With provider type 25 and no new UID given, the current UID is reused.
  if (aNewUID.empty() && ProviderType() == 25) aNewUID = curUID;
  const std::u16string& L = PubKeyIdent.aContainerNameLocation;
  int32_t I = 0;
  if (!(StartsWithText(L, u"TITLE") || StartsWithText(L, u"Ketrel_NAME") || ProviderType() == 25)) {
    if (curUID != aNewUID && L == PubKeyIdent.aUIDLocation)
      I = 0;
    else
      I = GetFreeContainerNameIteratorInThread(aKGParam, L);
  }
  // Blank key usages are filled from the current certificate's usage names; if decoding or the
  // lookup fails they stay blank.
  if (Trim(aKGParam.aSecretKeyUsages).empty()) {
    crt::TCertContext fields;
    std::u16string usages;
    if (CertFields(current, fields) && crt::IntelProvider().GetCertSKU(fields.Info, usages) == 0)
      aKGParam.aSecretKeyUsages = UsageNamesOnly(usages);
  }
  bool keyLoaded = false;
  int32_t result = 0;
  if (L == u"CCERT") {
    if (int32_t rc = InitSignParam(PubKeyIdent, InLastReq, InLastLoad, sign, keyLoaded, false, 0)) return rc;
  }
  // The current certificate is set again after InitSignParam, so the loop always signs with it
  // whatever InitSignParam left in the field.
  sign.aSignCert = current;
  fnd::DebugLog(u"GenerateNewKeysForCurrentUser - IteratorLocation=" +
                DecimalText(PubKeyIdent.aIteratorLocation));
  for (;;) {
    // The iterator appears in the subject only when aIteratorLocation is 1; otherwise the text is
    // "0".
    const std::u16string iterText = PubKeyIdent.aIteratorLocation == 1 ? DecimalText(I) : u"0";
    fnd::DebugLog(u"GenerateNewKeysForCurrentUser - CurrentDeviceSN=" + DecimalText(I) + u" MakeNewSubject=" +
                  (MakeNewSubject ? u"True" : u"False") + u" IteratorSTR=" + iterText);
    TBytes subject;
    // The first call gets the size and the second fills the buffer; the second resize trims the
    // buffer to the size actually written.
    if (MakeNewSubject || PubKeyIdent.aIteratorLocation != 0) {
      int32_t size = 0;
      result = FCreateEncodedSubject(aKGParam, iterText, size, nullptr);
      if (result == 0) {
        subject.resize(static_cast<std::size_t>(size));
        result = FCreateEncodedSubject(aKGParam, iterText, size, subject.data());
        subject.resize(static_cast<std::size_t>(size));
      }
      if (result != 0) break;
    } else {
      // Without a new subject or an iterator, the current certificate's encoded subject bytes are
      // reused unchanged.
      const TBytesView s = CertSubject(current);
      subject.assign(s.begin(), s.end());
    }
    TBytes newSubject;
    // Only non-CCERT locations have their UID swapped from curUID to aNewUID inside the subject.
    if (L != u"CCERT") {
      result = MakeNewSubjectForRegenKey(aNewUID, PubKeyIdent.aUIDLocation, subject, curUID, newSubject);
      if (result != 0) break;
    } else {
      newSubject = subject;
    }
    fnd::DebugLog(u"GenerateNewKeysForCurrentUser - MakeNewSubjectForRegenKey done");
    // The type-25 path runs once and never retries on NTE_EXISTS.
    if (ProviderType() == 25) {
      result = InternalGenerateNewKeysForTumarUser(aNewUID, sign, I, aKGParam, L, notBefore, notAfter,
                                                   newSubject, RequestStr, NextKeyReportStr);
      fnd::DebugLog(u"GenerateNewKeysForCurrentUser - InternalGenerateNewKeysForTumarUser done");
      break;
    }
    if (!IsAvestProviderType(ProviderType())) {
      result = InternalGenerateNewKeysForCurrentUser(aNewUID, sign, I, aKGParam, PubKeyIdent, notBefore,
                                                     notAfter, newSubject, RequestStr, NextKeyReportStr);
      fnd::DebugLog(u"GenerateNewKeysForCurrentUser - InternalGenerateNewKeysForCurrentUser done");
    } else {
      result = InternalGenerateNewKeysForAvestUser(aNewUID, sign, I, aKGParam, L, notBefore, notAfter,
                                                   newSubject, RequestStr);
      fnd::DebugLog(u"GenerateNewKeysForCurrentUser - InternalGenerateNewKeysForAvestUser done");
    }
    I = NextContainerNumber(L, I);
    if (result == static_cast<int32_t>(NTE_EXISTS) && !StartsWithText(L, u"Ketrel_NAME") && I < INT32_MAX)
      continue;
    break;
  }
  // Signing state is released only if a signing provider was acquired; the flag tells
  // ReleaseSignParam whether generation succeeded.
  if (sign.aSignProv) ReleaseSignParam(sign, keyLoaded, result == 0);
  return result;
}

int32_t TCryptoAPI20_DLL::InternalGenerateNewKeysForCurrentUser(
    const std::u16string&, TSignCertParam& SignCertParam, int32_t I, TKeyGenParameters& aKGParam,
    const TPubKeyIdentifiers& PubKeyIdent, uint64_t NotBefore, uint64_t NotAfter, TBytesView Subject,
    std::string& Request, std::u16string& Report) {
  fnd::DebugLog(u"InternalGenerateNewKeysForCurrentUser - fill CERT_ALT_NAME_INFO");
  PCCERT_CONTEXT current = SignCertParam.aSignCert;
  crt::TCertContext old;
  if (!CertFields(current, old)) return GetLastErrorOr(u"GetAttribFromExtension - CryptDecodeObject", 87);
  const std::u16string& L = PubKeyIdent.aContainerNameLocation;
  std::u16string N, diskPath;
  bool keysOnDisk = false;
  const bool titled = StartsWithText(L, u"TITLE");
  if (titled) {
    N = fnd::MakeTimeStampedName(GetNameAttributeByOID(CertSubject(current), "2.5.4.3"));
    I = 0;
  } else if (StartsWithText(L, u"CCERT")) {
    if (int32_t rc = GetRandom16ContainerName(N)) return rc;
  } else if (StartsWithText(L, u"FIXED_NAME:")) {
    // "FIXED_NAME:" is 11 characters, so "FIXED_NAME:abc" gives "abc".
    N = L.substr(11);
  } else if (StartsWithText(L, u"Ketrel_NAME")) {
    // "Ketrel_NAME" is 11 characters and one more separator character is skipped: "Ketrel_NAME:k1"
    // gives "k1". A bare prefix gives an empty name, which is rejected below.
    N = L.size() > 12 ? L.substr(12) : u"";
  } else if (StartsWithText(L, u"DISK:")) {
    keysOnDisk = true;
    diskPath = L.substr(5);
    // "DISK:C:\keys" gives the path "C:\keys\"; an empty path stays empty and is rejected below.
    if (!diskPath.empty() && diskPath.back() != u'\\' && diskPath.back() != u'/') diskPath.push_back(u'\\');
    N = diskPath;
  } else {
    N = GetNameValueByLocation(Subject, L);
  }
  // Only TITLE names are exempt from the empty check; every other empty name returns
  // kNoContainerName (32).
  if (!titled && N.empty()) return kNoContainerName;
  fnd::DebugLog(u"InternalGenerateNewKeysForCurrentUser - aNewUID=" + N);
  TRenewalFields f;
  f.Location = L;
  f.NewContainer = N;
  f.Iterator = I;
  f.KetrelKey = PubKeyIdent.aKetrelKey;
  f.AvestProvider = IsAvestProviderType(ProviderType());
  f.IteratorLocation = PubKeyIdent.aIteratorLocation;
  f.NotBefore = NotBefore;
  f.NotAfter = NotAfter;
  f.Period = aKGParam.Period;
  f.SecretKeyUsages = aKGParam.aSecretKeyUsages;
  f.SMIMECapabilities = aKGParam.aSMIMECapabilities;
  f.KeyUsageOIDs = aKGParam.aKeyUsageOIDs;
  // The request parts draw their 20 random bytes from GetRandomFromMsDRV.
  f.Random = [this](uint8_t(&r)[20]) { return GetRandomFromMsDRV(r, sizeof r); };
  TExtensionList list;
  TAttributeList attributes;
  if (int32_t rc = RenewalRequestParts(old.Info, f, list, attributes)) return rc;
  // A location of exactly "CCERT" always uses iterator 0; longer CCERT forms and other locations
  // use I.
  const int32_t iter = StartsWithText(L, u"CCERT") && L.size() == 5 ? 0 : I;
  fnd::DebugLog(u"InternalGenerateNewKeysForCurrentUser - InternalKeyGenMem start");
  // The key spec follows the current key's algorithm OID, and a missing OID is passed as an empty
  // string.
  const std::string keyAlg = current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 ? current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 : "";
  return InternalKeyGen(SignCertParam.aSignProv, GetKeySpecByAlgOID(keyAlg), keysOnDisk, diskPath, N,
                        DecimalText(iter), Subject, attributes, &list, aKGParam, NotBefore, NotAfter, Request,
                        Report);
}

int32_t TCryptoAPI20_DLL::InternalGenerateNewKeysForTumarUser(const std::u16string&,
                                                              TSignCertParam& SignCertParam, int32_t I,
                                                              TKeyGenParameters& aKGParam,
                                                              const std::u16string& L, uint64_t NotBefore,
                                                              uint64_t NotAfter, TBytesView Subject,
                                                              std::string& Request, std::u16string& Report) {
  PCCERT_CONTEXT current = SignCertParam.aSignCert;
  crt::TCertContext old;
  if (!CertFields(current, old)) return GetLastErrorOr(u"GetAttribFromExtension - CryptDecodeObject", 87);
  std::u16string N;
  // Here TITLE must match exactly and CCERT is compared in upper case, unlike the prefix tests in
  // the general path.
  const bool titled = L == u"TITLE";
  if (titled) {
    N = fnd::MakeTimeStampedName(GetNameAttributeByOID(CertSubject(current), "2.5.4.3"));
    I = 0;
  } else if (plat::UpperCase(L) == u"CCERT") {
    if (int32_t rc = GetRandom16ContainerName(N)) return rc;
  } else if (StartsWithText(L, u"FIXED_NAME:")) {
    N = L.substr(11);
  } else {
    N = GetNameValueByLocation(Subject, L);
  }
  if (!titled && N.empty()) return kNoContainerName;
  TRenewalFields f;
  f.Location = L;
  f.NewContainer = N;
  f.Iterator = I;
  f.NotBefore = NotBefore;
  f.NotAfter = NotAfter;
  f.Period = aKGParam.Period;
  f.SecretKeyUsages = aKGParam.aSecretKeyUsages;
  f.KeyUsageOIDs = aKGParam.aKeyUsageOIDs;
  f.EnrollCertType = aKGParam.aEnrollCertType;
  f.Random = [this](uint8_t(&r)[20]) { return GetRandomFromMsDRV(r, sizeof r); };
  TExtensionList list;
  TAttributeList attributes;
  if (int32_t rc = TumarRenewalRequestParts(old.Info, f, list, attributes)) return rc;
  const std::string keyAlg = current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 ? current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 : "";
  return InternalKeyGen(SignCertParam.aSignProv, GetKeySpecByAlgOID(keyAlg), false, u"", u"profile://" + N,
                        DecimalText(I), Subject, attributes, &list, aKGParam, NotBefore, NotAfter, Request,
                        Report);
}

int32_t TCryptoAPI20_DLL::InternalGenerateNewKeysForAvestUser(const std::u16string&,
                                                              TSignCertParam& SignCertParam, int32_t I,
                                                              TKeyGenParameters& aKGParam,
                                                              const std::u16string& L, uint64_t NotBefore,
                                                              uint64_t NotAfter, TBytesView Subject,
                                                              std::string& RequestStr) {
  PCCERT_CONTEXT current = SignCertParam.aSignCert;
  crt::TCertContext old;
  if (!CertFields(current, old)) return GetLastErrorOr(u"GetAttribFromExtension - CryptDecodeObject", 87);
  // Each subject-alternative-name extension must decode; the first failure returns its code.
  for (const crt::TExtension& x : old.Info.Extensions) {
    if (x.OID != kSubjectAltNameOID) continue;
    std::vector<crt::TAltName> names;
    if (uint32_t rc = crt::DecodeGeneralNames(x.Value, names)) {
      LogCallError(static_cast<int32_t>(rc), u"GetAttribFromExtension - CryptDecodeObject");
      return static_cast<int32_t>(rc);
    }
  }
  std::u16string N;
  if (L == u"TITLE") {
    N = fnd::MakeTimeStampedName(GetNameAttributeByOID(CertSubject(current), "2.5.4.3"));
    I = 0;
  } else {
    if (plat::UpperCase(L) == u"CCERT") {
      if (int32_t rc = GetRandom16ContainerName(N)) return rc;
    } else if (StartsWithText(L, u"FIXED_NAME:")) {
      N = L.substr(11);
    } else {
      N = GetNameValueByLocation(Subject, L);
    }
    // An empty name is rejected only outside TITLE.
    if (N.empty()) return kNoContainerName;
  }
  const std::string keyAlg = current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 ? current->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                 : "";
  return GenerateNewKeysAvest(aKGParam, GetKeySpecByAlgOID(keyAlg), I, L, Subject, N, NotBefore, NotAfter,
                              RequestStr);
}

// The current user's signing state is set up and at once released with the success flag, and the
// holder frees the certificate afterwards.
int32_t TCryptoAPI20_DLL::RemoteGenerateCreateLocalStore(const TPubKeyIdentifiers& PubKeyIdent) {
  PCCERT_CONTEXT current = nullptr;
  if (int32_t rc = GetPublicKeyObjects(PubKeyIdent, u"", true, current)) return rc;
  TCertHolder holder(current, TCertFree{this});
  TSignCertParam sign;
  sign.aSignCert = current;
  bool loaded = false;
  if (int32_t rc = InitSignParam(PubKeyIdent, 0, 0, sign, loaded, false, 0)) return rc;
  ReleaseSignParam(sign, loaded, true);
  return 0;
}

}  // namespace capi
