// TCryptoAPI20_DLL: where the user's key and certificates are: certificates by UID, the current user's
// UID, the key container name a certificate gives under the location keywords, and what other parts
// read from those certificates (PEM text, public-key report, key algorithm, compatibility of keys).
#include <cstring>

#include "DbugIntf.h"
#include "capi2_util.h"
#include "capi_codec.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "platform.h"

namespace capi {

namespace {

// A decimal number, or 0 for any other text.
int32_t NumberOf(std::u16string_view text) {
  // Empty text and text over nine characters give 0, so the result always fits in int32_t: nine
  // nines is 999999999. Any non-digit also gives 0, so "12a" and "" both read as 0, the same as
  // "0".
  if (text.empty() || text.size() > 9) return 0;
  int32_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    // Worked example: "42" gives 0*10+4 = 4, then 4*10+2 = 42.
    n = n * 10 + (c - u'0');
  }
  return n;
}

// Widens each byte to one char16_t without decoding, so only ASCII text such as OID strings comes
// out as the same characters.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Finds the certificate for aUID in the objects InitPublicKeyObjects sets up. With an empty aUID,
// it finds the certificate whose serial number matches FFileUserCert. It returns 0 with Cert set,
// or a nonzero code with Cert null. Callers in this document release Cert through TCertHolder.
int32_t TCryptoAPI20_DLL::GetPublicKeyObjects(const TPubKeyIdentifiers& Ids, const std::u16string& aUID,
                                              bool VerifyFlag, PCCERT_CONTEXT& Cert) {
  Cert = nullptr;
  // Both locations are checked before the lock is taken or anything is initialised.
  if (Ids.aUIDLocation.empty()) return kCapiNoUIDLocation;
  if (Ids.aContainerNameLocation.empty()) return 32;
  // This single hold of CapiCriticalSection covers the initialisation, the reads of FFileUserCert
  // and the search.
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  if (int32_t rc = InitPublicKeyObjects(Ids, VerifyFlag)) return rc;
  if (!aUID.empty()) {
    Cert = FindCertificateByUID(aUID, Ids.aUIDLocation, Ids.aVerifyCert);
  } else {
    // Only these early exits call ClearPublicKeyObjects. The not-found return at the end leaves
    // the initialised objects in place.
    if (!FFileUserCert) {
      ClearPublicKeyObjects();
      return 24;
    }
    const std::u16string sn = CertSerialHex(FFileUserCert);
    if (sn.empty()) {
      ClearPublicKeyObjects();
      return kCapiUIDNotInCert;
    }
    // The own certificate is searched by serial number under the "SN" location, not under
    // Ids.aUIDLocation.
    Cert = FindCertificateByUID(sn, u"SN", Ids.aVerifyCert);
  }
  // 11 means nothing matched the UID or the serial.
  return Cert ? 0 : 11;
}

// The first source is the store certificate matching the user's file certificate. Failing that, a
// certificate is loaded from Ids.aCurrentUserCertificate when that path is set. Otherwise raw is a
// duplicate of FFileUserCert or FImportedSelfCert. The caller frees the context it receives.
int32_t TCryptoAPI20_DLL::FindOwnCertificate(const TPubKeyIdentifiers& Ids, PCCERT_CONTEXT& raw,
                                             bool VerifyFlag) {
  raw = nullptr;
  // Any failure of the store lookup leads to the fallbacks, including the missing-location codes,
  // and its code is dropped.
  if (GetPublicKeyObjects(Ids, u"", VerifyFlag, raw) != 0) {
    raw = nullptr;
    if (!Ids.aCurrentUserCertificate.empty()) {
      // When a path is set, a load failure is returned at once and the in-memory certificates are
      // not tried.
      if (int32_t rc = LoadCertificateFromFile(Ids.aCurrentUserCertificate, raw)) return rc;
    } else {
      std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
      // The duplicate is made under the lock, so the context raw holds is its own reference,
      // separate from the member.
      if (FFileUserCert)
        raw = F.FCertDuplicateCertificateContext(FFileUserCert);
      else if (FImportedSelfCert)
        raw = F.FCertDuplicateCertificateContext(FImportedSelfCert);
    }
  }
  // Returns 24 when no source gave a certificate.
  return raw ? 0 : 24;
}

// Gives the value at the UID location of the user's own certificate. When CheckSKeyReady is set,
// it also gives the container name that CheckSecretKeyReady reports. ContainerName stays empty
// when the check is skipped.
int32_t TCryptoAPI20_DLL::GetCurrentCertNameEx(const TPubKeyIdentifiers& Ids, std::u16string& CertName,
                                               std::u16string& ContainerName, int32_t InLastReq,
                                               int32_t InLastLoad, bool CheckSKeyReady) {
  ContainerName.clear();
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FindOwnCertificate(Ids, raw)) return rc;
  // TCertHolder releases raw on every return below, including the CheckSecretKeyReady error path.
  TCertHolder cert(raw, TCertFree{this});
  // CertName is set before the key check, so it is filled even when that check returns an error.
  CertName = CertLocationValue(raw, Ids.aUIDLocation);
  if (CheckSKeyReady)
    if (int32_t rc = CheckSecretKeyReady(Ids, raw, InLastReq, InLastLoad, ContainerName)) return rc;
  return 0;
}

// Same as GetCurrentCertNameEx, with the container name discarded.
int32_t TCryptoAPI20_DLL::GetCurrentCertName(const TPubKeyIdentifiers& Ids, std::u16string& CertName,
                                             int32_t InLastReq, int32_t InLastLoad, bool CheckSKeyReady) {
  std::u16string container;
  return GetCurrentCertNameEx(Ids, CertName, container, InLastReq, InLastLoad, CheckSKeyReady);
}

int32_t TCryptoAPI20_DLL::GetCurrentCertCN(const TPubKeyIdentifiers& Ids, std::u16string& CertName) {
  PCCERT_CONTEXT raw = nullptr;
  int32_t rc = GetPublicKeyObjects(Ids, u"", true, raw);
  if (rc != 0) {
    raw = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
      if (FFileUserCert) raw = F.FCertDuplicateCertificateContext(FFileUserCert);
    }
    // LoadCertificateFromFile is called even when Ids.aCurrentUserCertificate is empty, and its
    // error code is then returned.
    if (!raw)
      if (int32_t load = LoadCertificateFromFile(Ids.aCurrentUserCertificate, raw)) return load;
  }
  TCertHolder cert(raw, TCertFree{this});
  CertName = CertLocationValue(raw, u"2.5.4.3");
  // The store lookup's code is returned, so a name found through a fallback still comes with a
  // nonzero result. Callers must look at CertName as well as the code.
  return rc;
}

// When IteratorLocation is 1, the number is read first from attribute 1.2.840.113549.1.9.2.
// Otherwise it comes from the key container title, with that attribute as the last resort. Number
// stays 0 when no source holds plain decimal text.
int32_t TCryptoAPI20_DLL::GetDeviceNumberFromCert(PCCERT_CONTEXT Cert, int32_t IteratorLocation,
                                                  int32_t& Number) {
  Number = 0;
  int32_t result = 0;
  auto unstructured = [&] { Number = NumberOf(CertLocationValue(Cert, u"1.2.840.113549.1.9.2")); };
  // Example: with IteratorLocation 1 and the attribute holding "3", Number becomes 3 and the title
  // is never read.
  if (IteratorLocation == 1) unstructured();
  if (Number == 0) {
    std::u16string title;
    // result carries only the title lookup's code. The attribute reads report no error.
    result = GetKeyContainerNameStr(Cert, title);
    Number = NumberOf(title);
    // With IteratorLocation 1 and both sources non-numeric, the attribute is read a second time
    // and again gives 0.
    if (Number == 0) unstructured();
  }
  return result;
}

// Picks how the container name is formed from the prefix of Ids.aContainerNameLocation. Prefixes
// are tested case-insensitively and in the order written, so earlier ones win. An empty location
// or an empty resulting name returns 32.
int32_t TCryptoAPI20_DLL::GetContainerNameFromCert(PCCERT_CONTEXT Cert, const TPubKeyIdentifiers& Ids,
                                                   std::u16string& ContainerName) {
  ContainerName.clear();
  const std::u16string& location = Ids.aContainerNameLocation;
  if (location.empty()) return 32;
  if (StartsWithNoCase(location, u"DISK:")) {
    // Everything after the five characters of "DISK:" is the name, and the certificate is not
    // read.
    ContainerName = location.substr(5);
    return 0;
  }
  if (StartsWithNoCase(location, u"Ketrel_NAME"))
    return GetContainerNameFromDirectoryName(Cert, ContainerName);
  if (StartsWithNoCase(location, u"SYS_REF")) return GetContainerNameFromSysRef(Cert, ContainerName);
  int32_t number = 0;
  // The return code is ignored here; a number of 0 just adds no suffix.
  GetDeviceNumberFromCert(Cert, Ids.aIteratorLocation, number);
  std::u16string name;
  if (StartsWithNoCase(location, u"FIXED_NAME:")) {
    name = location.substr(11);
    // Numbers below 2 add nothing. For example, "FIXED_NAME:Key" gives "Key" with number 1 and
    // "Key 3" with number 3.
    if (!name.empty() && number >= 2) name += u" " + DecimalText(number);
  } else if (Ids.aUIDLocation == u"Morvay_SN") {
    name = GetContainerNameFromKeyId(Cert);
  } else if (StartsWithNoCase(location, u"TITLE")) {
    if (GetKeyContainerNameStr(Cert, name) != 0) {
      fnd::DebugLog(u"GetContainerNameFromCert - error 15");
      return 15;
    }
  } else if (StartsWithNoCase(location, u"CCERT")) {
    name = plat::AnsiToUtf16(GetContainerNameFromExtension(Cert));
  } else {
    // A certificate without the attribute has no name: the number alone would name another container.
    name = GetUIDFromCertContext(Cert, location);
    const std::u16string suffix = DecimalText(number);
    // A suffix whose text starts with '0' is left off. For example, attribute value "Key" gives
    // "Key" when the text is "0" and "Key 5" when the number is 5.
    if (!name.empty() && suffix[0] != u'0') name += u" " + suffix;
  }
  if (name.empty()) return 32;
  if (FProviderType == 25) name = u"profile://" + name + u"/?sn=" + CertSerialHex(Cert);
  ContainerName = std::move(name);
  return 0;
}

// Reads the container name from the CERT_KEY_PROV_INFO_PROP_ID property of the MY-store copy of
// Cert. When the local store is MY, Cert is duplicated instead, so the holder can free either kind
// the same way.
int32_t TCryptoAPI20_DLL::GetContainerNameFromSysRef(PCCERT_CONTEXT Cert, std::u16string& ContainerName) {
  ContainerName.clear();
  PCCERT_CONTEXT raw = nullptr;
  if (FLocalStore_Is_MY) {
    raw = F.FCertDuplicateCertificateContext(Cert);
  } else if (int32_t rc = GetCertFrom_MY_Store(Cert, raw)) {
    return rc;
  }
  TCertHolder cert(raw, TCertFree{this});
  DWORD size = 0;
  // The first call passes a null buffer to learn the property size. The second call fills a buffer
  // of that size.
  if (!F.FCertGetCertificateContextProperty(raw, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    GetLastErrorOr(u"GetContainerNameFromSysRef - FCertGetCertificateContextProperty len",
                   kCapiZeroLastError);
    return 58;
  }
  std::vector<uint8_t> block(size);
  // The size check stops the cast below from reading past a block shorter than
  // CRYPT_KEY_PROV_INFO.
  if (size < sizeof(CRYPT_KEY_PROV_INFO) ||
      !F.FCertGetCertificateContextProperty(raw, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
    GetLastErrorOr(u"GetContainerNameFromSysRef - FCertGetCertificateContextProperty", kCapiZeroLastError);
    return 58;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
  // A null container name leaves ContainerName empty while still returning 0.
  if (info->pwszContainerName) ContainerName = reinterpret_cast<const char16_t*>(info->pwszContainerName);
  fnd::DebugLog(u"GetContainerNameFromSysRef - ContainerName: " + ContainerName);
  return 0;
}

// With Data null, only the key's byte count is stored in Len. Otherwise Len is the buffer capacity
// on input and the copied count on output. If the buffer is too small, it returns kCapiTooSmall
// and leaves Len unchanged.
int32_t TCryptoAPI20_DLL::GetCertPublicKeyBits(PCCERT_CONTEXT Cert, void* Data, int32_t& Len) {
  const CRYPT_BIT_BLOB& bits = Cert->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  const auto n = static_cast<int32_t>(bits.cbData);
  if (Data == nullptr) {
    Len = n;
    return 0;
  }
  if (Len < n) return kCapiTooSmall;
  std::memcpy(Data, bits.pbData, bits.cbData);
  Len = n;
  return 0;
}

// Copies the PEM text of the certificate for aUID into the caller's buffer. A null buffer, or one
// shorter than the text, gets the needed size in aCertificateBufferSize and kCapiTooSmall. The
// caller can then allocate and call again.
int32_t TCryptoAPI20_DLL::GetCertificateByUID(const std::u16string& aUID, const TPubKeyIdentifiers& Ids,
                                              char* aCertificateBuffer, int32_t& aCertificateBufferSize) {
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = GetPublicKeyObjects(Ids, aUID, true, raw)) return rc;
  TCertHolder cert(raw, TCertFree{this});
  std::string text;
  CertToPEMText(raw, text);
  const auto length = static_cast<int32_t>(text.size());  // the closing zero included
  if (aCertificateBuffer == nullptr || aCertificateBufferSize < length) {
    aCertificateBufferSize = length;
    return kCapiTooSmall;
  }
  std::memcpy(aCertificateBuffer, text.data(), text.size());
  aCertificateBufferSize = length;
  return 0;
}

int32_t TCryptoAPI20_DLL::GetPublicKeyReport(const std::u16string& aUID, const TPubKeyIdentifiers& Ids,
                                             std::u16string& aReport) {
  PCCERT_CONTEXT raw = nullptr;
  // The store lookup runs without verification, and any error it gives leads to the file fallback
  // below.
  if (GetPublicKeyObjects(Ids, aUID, false, raw) != 0) raw = nullptr;
  if (!raw && !Ids.aCurrentUserCertificate.empty()) {
    std::u16string own;
    // The key check is off, so only the UID is compared. The file is loaded only when aUID is the
    // user's own UID.
    if (GetCurrentCertName(Ids, own, 0, 0, false) == 0 && own == aUID)
      if (LoadCertificateFromFile(Ids.aCurrentUserCertificate, raw) != 0) raw = nullptr;
  }
  if (!raw) return 11;
  TCertHolder cert(raw, TCertFree{this});
  return GetPublicKeyReportByContext(raw, aReport);
}

// Gives the dotted OID text of the certificate's public-key algorithm, or empty text when the
// certificate has none.
int32_t TCryptoAPI20_DLL::GetPKeyAlgOIDByUID(const TPubKeyIdentifiers& Ids, const std::u16string& UID,
                                             std::string& PKeyAlgOID) {
  PKeyAlgOID.clear();
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = GetPublicKeyObjects(Ids, UID, false, raw)) return rc;
  TCertHolder cert(raw, TCertFree{this});
  const char* oid = raw->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  PKeyAlgOID = oid ? oid : "";
  return 0;
}

int32_t TCryptoAPI20_DLL::GetSelfPKeyAlgOID(const TPubKeyIdentifiers& Ids, std::string& PKeyAlgOID) {
  PKeyAlgOID.clear();
  std::u16string self;
  // The own UID comes from GetCurrentCertName with the key check off. An empty UID yields
  // kCapiUIDNotInCert.
  const int32_t rc = GetCurrentCertName(Ids, self, 0, 0, false);
  fnd::DebugLog(u"GetSelfPKeyAlgOID - GetCurrentCertName Result=" + DecimalText(rc));
  if (rc != 0) return rc;
  if (self.empty()) {
    fnd::DebugLog(u"GetSelfPKeyAlgOID - no SelfUID");
    return kCapiUIDNotInCert;
  }
  fnd::DebugLog(u"GetSelfPKeyAlgOID - SelfUID=" + self);
  const int32_t result = GetPKeyAlgOIDByUID(Ids, self, PKeyAlgOID);
  fnd::DebugLog(u"GetSelfPKeyAlgOID - self GetPKeyAlgOIDByUID Result=" + DecimalText(result) +
                u", SelfPKeyAlg=" + Ascii(PKeyAlgOID));
  return result;
}

// Sets bCompatible from SignAlgCompatible, given the algorithm OIDs of the user's certificate and
// of UID's certificate. Any lookup error returns first and leaves bCompatible false. A result of 0
// means only that both OIDs were found.
int32_t TCryptoAPI20_DLL::CheckSignAlgCompatible(const TPubKeyIdentifiers& Ids,
                                                 const std::u16string& EngineName, const std::u16string& UID,
                                                 bool& bCompatible) {
  bCompatible = false;
  fnd::DebugLog(u"CheckSignAlgCompatible - Start EngineName=" + EngineName + u", UID=" + UID);
  std::string self, dest;
  if (int32_t rc = GetSelfPKeyAlgOID(Ids, self)) return rc;
  const int32_t rc = GetPKeyAlgOIDByUID(Ids, UID, dest);
  fnd::DebugLog(u"CheckSignAlgCompatible - dest GetPKeyAlgOIDByUID Result=" + DecimalText(rc));
  if (rc != 0) return rc;
  fnd::DebugLog(u"CheckSignAlgCompatible - SelfPKeyAlg=" + Ascii(self) + u",DestPKeyAlg=" + Ascii(dest));
  bCompatible = SignAlgCompatible(EngineName, self, dest);
  fnd::DebugLog(std::u16string(u"CheckSignAlgCompatible - Compatible=") + (bCompatible ? u"True" : u"False"));
  return 0;
}

}  // namespace capi
