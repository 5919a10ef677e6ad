// TCryptoAPI20_DLL: a first key pair in a new key container (or in disk key files) with its certificate
// request, and the free number that keeps a new container's name apart from the existing ones.
#include <windows.h>

#include <cstring>
#include <ctime>
#include <new>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_reports.h"
#include "crtinfo.h"
#include "capi_request.h"

namespace capi {

namespace {

// Result codes of this file that are not provider errors; kKeyParamType25 is the key parameter set
// after generation when the provider type is 25.
constexpr int32_t kNotForType25 = 86;
constexpr int32_t kNoContainerName = 32;
constexpr int32_t kEmptyContainerName = 60;
constexpr int32_t kHostRefused = 92;
constexpr int32_t kNameFailed = 11;
constexpr DWORD kKeyParamType25 = 67;

std::u16string Decimal(int64_t v) { return DecimalText(v); }

// FILETIME of now, and of now plus Days.
uint64_t NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The two halves are joined into one count of 100-nanosecond ticks since 1601.
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// One day in FILETIME ticks: 86,400 s × 10,000,000. Example: a Period of 365 puts NotAfter
// 315,360,000,000,000 ticks after NotBefore.
constexpr uint64_t kFileTimeDay = 864000000000ULL;

struct TProvRelease {
  TCryptoAPI20_DLL* W;
  HCRYPTPROV P;
  ~TProvRelease() {
    if (P) W->F.FCryptReleaseContext(P, 0);
  }
};

// The new key's report header; for disk keys the key files, named by the digest of the public key.
int32_t KeyReport(TCryptoAPI20_DLL& W, HCRYPTPROV Context, DWORD dwKeySpec, bool KeysOnDisk,
                  const std::u16string& DiskPath, HCRYPTKEY Key, TBytesView Subject, uint64_t NotBefore,
                  uint64_t NotAfter, std::u16string& Report) {
  Report.clear();
  // The subject attributes read are the X.500 CN, C, ST, L, O and OU, and the PKCS#9 e-mail
  // address.
  const auto v = [&](std::string_view oid) { return GetNameAttributeByOID(Subject, oid); };
  std::u16string header = u"CN=" + v("2.5.4.3") + u"\r\nC=" + v("2.5.4.6") + u"\r\nS=" + v("2.5.4.8") +
                          u"\r\nL=" + v("2.5.4.7") + u"\r\nO=" + v("2.5.4.10") + u"\r\nOU=" + v("2.5.4.11") +
                          u"\r\nE=" + v("1.2.840.113549.1.9.1") + u"\r\n";
  fnd::DebugLog(u"InternalKeyGen - GetPublicKeyFromPrivateKey calc size");
  DWORD keyKind = dwKeySpec;
  std::string algOID;
  std::u16string algParams;
  int32_t size = 0;
  if (int32_t rc = W.GetPublicKeyFromPrivateKey(Context, "", keyKind, algOID, algParams, size, nullptr))
    return rc;
  TBytes publicKey(static_cast<std::size_t>(size));
  fnd::DebugLog(u"InternalKeyGen - try GetPublicKeyFromPrivateKey");
  // Reset because the size call takes keyKind by reference and may have changed it.
  keyKind = dwKeySpec;
  const int32_t rc =
      W.GetPublicKeyFromPrivateKey(Context, "", keyKind, algOID, algParams, size, publicKey.data());
  fnd::DebugLog(u"InternalKeyGen - GetPublicKeyFromPrivateKey Result=" + Decimal(rc));
  if (rc != 0) return rc;
  publicKey.resize(static_cast<std::size_t>(size));
  if (KeysOnDisk) {
    // Room for 40 characters and a terminator; hexSize returns the length actually used, which
    // becomes the file stem.
    char hex[41];
    int32_t hexSize = sizeof hex;
    if (int32_t h = W.HashData(publicKey.data(), static_cast<uint32_t>(publicKey.size()), "1.3.14.3.2.26", 2,
                               hex, hexSize))
      return h;
    const std::u16string stem = plat::AnsiToUtf16(std::string(hex, static_cast<std::size_t>(hexSize)));
    // A password is asked for, and the certificate's common name is passed to the dialog as the
    // key name.
    if (int32_t e = W.ExportKeysInDir(Context, Key, true, false, v("2.5.4.3"), stem, DiskPath)) return e;
  }
  UseCapiCertInfoCodes();
  crt::TAlgorithmId algorithm;
  algorithm.OID = algOID;
  std::u16string keyText;
  crt::IntelProvider().PublicKeyToText(publicKey, algorithm, NotBefore, NotAfter, keyText);
  Report = header + keyText;
  return 0;
}

// Container names are compared without regard to case.
std::u16string Upper16(std::u16string_view Text) {
  // Uppercases a copy in place, so the length never changes. Example: "key 1" and "KEY 1" compare
  // equal.
  std::u16string out(Text);
  CharUpperBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace

// Exports the public key info, builds the request body and looks up RequestType as a signature
// OID, whose Algid picks the hash. The provider hashes and signs the body with dwKeySpec. The
// signed content is DER-encoded as X509_CERT and turned into text by RequestText; empty text gives
// kCapiException.
int32_t TCryptoAPI20_DLL::FCreateCertRequestString(HCRYPTPROV hProv, DWORD dwKeySpec, TBytesView Subject,
                                                   const TAttributeList& Attributes,
                                                   std::u16string_view RequestType, int32_t UseHardwareDigest,
                                                   std::string& Request) {
  DWORD infoSize = 0;
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kCapiEncoding, nullptr, &infoSize)) {
    fnd::DebugLog(u"FCryptExportPublicKeyInfo NOT OK!!!!!!!!!!!!!");
    const int32_t rc = GetLastErrorOr(
        u"FCreateCertRequestString CreateCertRequest - CryptExportPublicKeyInfo", kCapiZeroLastError);
    fnd::DebugLog(u"Error!" + Decimal(rc));
    return rc;
  }
  fnd::DebugLog(u"FCreateCertRequestString FCryptExportPublicKeyInfo 1 Ok!");
  std::vector<BYTE> block(infoSize);
  // The pointers inside info point into block, which lives to the end of the function.
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kCapiEncoding, info, &infoSize))
    return GetLastErrorOr(u"FCreateCertRequestString CreateCertRequest - CryptExportPublicKeyInfo",
                          kCapiZeroLastError);
  fnd::DebugLog(u"FCreateCertRequestString FCryptExportPublicKeyInfo 2 Ok!");
  crt::TPublicKeyInfo key;
  // A missing algorithm OID becomes an empty string.
  key.Algorithm.OID = info->Algorithm.pszObjId ? info->Algorithm.pszObjId : "";
  if (info->Algorithm.Parameters.cbData)
    key.Algorithm.Parameters =
        TBytesView(info->Algorithm.Parameters.pbData, info->Algorithm.Parameters.cbData);
  key.Bits = TBytesView(info->PublicKey.pbData, info->PublicKey.cbData);
  TBytes body;
  if (int32_t rc = BuildRequestBody(Subject, key, Attributes, body)) {
    LogCallError(rc, u"FCreateCertRequestString CreateCertRequest - CryptSignAndEncodeCertificate");
    return rc;
  }
  // The signature algorithm names the digest the provider makes over the body.
  const std::string algorithm = plat::Utf16ToAnsi(RequestType);
  PCCRYPT_OID_INFO oidInfo = F.FCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(algorithm.c_str()),
                                                 CRYPT_SIGN_ALG_OID_GROUP_ID);
  // An unknown OID is reported as NTE_BAD_ALGID, passed through the last error.
  if (!oidInfo) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return GetLastErrorOr(u"FCreateCertRequestString CreateCertRequest - CryptSignAndEncodeCertificate",
                          kCapiZeroLastError);
  }
  fnd::DebugLog(u"FCreateCertRequestString FCryptSignAndEncodeCertificate 1 Ok!");
  // With a hardware digest requested, and a provider type other than 25, the reader is checked and
  // a CERT_REQUEST_INFO is handed to the thread helper. Its pointers refer to values and attrs,
  // which must outlive that call. Each attribute carries exactly one value, and an empty list
  // gives a null array.
  if (UseHardwareDigest != 0 && ProviderType() != 25) {
    if (int32_t rc = CheckSignerKeyReader(hProv)) return rc;
    CERT_REQUEST_INFO reqInfo{};
    reqInfo.dwVersion = 0;
    reqInfo.Subject.cbData = static_cast<DWORD>(Subject.size());
    reqInfo.Subject.pbData = const_cast<BYTE*>(Subject.data());
    reqInfo.SubjectPublicKeyInfo = *info;
    std::vector<CRYPT_ATTR_BLOB> values(Attributes.size());
    std::vector<CRYPT_ATTRIBUTE> attrs(Attributes.size());
    for (std::size_t i = 0; i < Attributes.size(); ++i) {
      values[i].cbData = static_cast<DWORD>(Attributes[i].Value.size());
      values[i].pbData = const_cast<BYTE*>(Attributes[i].Value.data());
      attrs[i].pszObjId = const_cast<char*>(Attributes[i].OID.c_str());
      attrs[i].cValue = 1;
      attrs[i].rgValue = &values[i];
    }
    reqInfo.cAttribute = static_cast<DWORD>(attrs.size());
    reqInfo.rgAttribute = attrs.empty() ? nullptr : attrs.data();
    if (int32_t rc = HashRequestOnGenerateKeyForSafeTouchInThread(hProv, reqInfo)) return rc;
  }
  HCRYPTHASH hash = 0;
  // Whether or not the hardware branch ran, the body is hashed and signed here.
  if (!F.FCryptCreateHash(hProv, oidInfo->Algid, 0, 0, &hash))
    return GetLastErrorOr(u"FCreateCertRequestString CreateCertRequest - CryptSignAndEncodeCertificate2",
                          kCapiZeroLastError);
  std::vector<BYTE> signature;
  DWORD sigSize = 0;
  bool ok = F.FCryptHashData(hash, body.data(), static_cast<DWORD>(body.size()), 0) &&
            F.FCryptSignHash(hash, dwKeySpec, nullptr, 0, nullptr, &sigSize);
  if (ok) {
    signature.resize(sigSize);
    ok = F.FCryptSignHash(hash, dwKeySpec, nullptr, 0, signature.data(), &sigSize);
  }
  // Saved before the hash is destroyed, so the destroy cannot overwrite the error that is
  // reported.
  const DWORD lastError = GetLastError();
  F.FCryptDestroyHash(hash);
  if (!ok) {
    SetLastError(lastError);
    return GetLastErrorOr(u"FCreateCertRequestString CreateCertRequest - CryptSignAndEncodeCertificate2",
                          kCapiZeroLastError);
  }
  signature.resize(sigSize);
  // The provider's signature in the platform's byte order: the certificate encoder turns it around, as it
  // does for a signed certificate.
  CERT_SIGNED_CONTENT_INFO content{};
  content.ToBeSigned.cbData = static_cast<DWORD>(body.size());
  content.ToBeSigned.pbData = body.data();
  content.SignatureAlgorithm.pszObjId = const_cast<char*>(algorithm.c_str());
  content.Signature.cbData = sigSize;
  content.Signature.pbData = signature.data();
  DWORD derSize = 0;
  std::vector<BYTE> der;
  // The encoder is called twice: once for the size, then to fill the buffer.
  ok = F.FCryptEncodeObject(kCapiEncoding, X509_CERT, &content, nullptr, &derSize);
  if (ok) {
    der.resize(derSize);
    ok = F.FCryptEncodeObject(kCapiEncoding, X509_CERT, &content, der.data(), &derSize);
  }
  if (!ok)
    return GetLastErrorOr(u"FCreateCertRequestString CreateCertRequest - CryptSignAndEncodeCertificate2",
                          kCapiZeroLastError);
  fnd::DebugLog(u"FCreateCertRequestString FCryptSignAndEncodeCertificate 2 Ok!");
  der.resize(derSize);
  Request = RequestText(der);
  return Request.empty() ? kCapiException : 0;
}

// Builds the encoded subject and the container name from the location, then the extensions and
// attributes, and generates the key through InternalKeyGen with no source provider. The device
// serial goes into the subject when IteratorLocation is 1, and otherwise into the extensions.
// Example: with IteratorLocation 1 and serial 7, the subject gets "7" and the extensions "0"; with
// any other value, the reverse.
int32_t TCryptoAPI20_DLL::GenerateNewKeys(TKeyGenParameters& aKGParam, int32_t DeviceSerialNumber,
                                          std::string& Request, std::u16string_view aContainerNameLocation,
                                          int32_t IteratorLocation) {
  if (ProviderType() == 25) return kNotForType25;
  std::u16string iterText = IteratorLocation == 1 ? Decimal(DeviceSerialNumber) : u"0";
  int32_t size = 0;
  if (int32_t rc = FCreateEncodedSubject(aKGParam, iterText, size, nullptr)) return rc;
  TBytes subject(static_cast<std::size_t>(size));
  if (int32_t rc = FCreateEncodedSubject(aKGParam, iterText, size, subject.data())) return rc;
  subject.resize(static_cast<std::size_t>(size));
  iterText = IteratorLocation != 1 ? Decimal(DeviceSerialNumber) : u"0";

  const std::u16string location(aContainerNameLocation);
  std::u16string uidName, containerName, diskPath;
  bool keysOnDisk = false;
  const bool titled = location == u"TITLE" || location == u"Morvay_SN";
  if (titled) {
    containerName = fnd::MakeTimeStampedName(aKGParam.CN);
  } else {
    // Only the exact text "CCERT" gets a random name; a longer text beginning with "CCERT" falls
    // through to the subject lookup.
    if (StartsWithText(location, u"CCERT") && location.size() == 5) {
      if (int32_t rc = GetRandom16ContainerName(uidName)) return rc;
    } else if (StartsWithText(location, u"FIXED_NAME:")) {
      // "FIXED_NAME:" is 11 characters; everything after it is the name.
      uidName = location.substr(11);
    } else if (StartsWithText(location, u"Ketrel_NAME")) {
      // "Ketrel_NAME" is 11 characters, and one more character is skipped. Example:
      // "Ketrel_NAME:abc" gives "abc". A text no longer than 12 characters gives an empty name,
      // and so kNoContainerName.
      uidName = location.size() > 12 ? location.substr(12) : u"";
    } else if (StartsWithText(location, u"DISK:")) {
      keysOnDisk = true;
      // Example: "DISK:D:\keys" gives "D:\keys\". "DISK:" alone leaves an empty path and returns
      // kNoContainerName.
      diskPath = location.substr(5);
      if (!diskPath.empty() && diskPath.back() != u'\\' && diskPath.back() != u'/') diskPath.push_back(u'\\');
      uidName = diskPath;
    } else {
      uidName = GetNameValueByLocation(subject, location);
    }
    if (uidName.empty()) return kNoContainerName;
    containerName = uidName;
  }

  const uint64_t notBefore = NowFileTime();
  // A negative Period counts as 0, making NotAfter equal to NotBefore.
  const uint64_t notAfter = notBefore + static_cast<uint64_t>(std::max(aKGParam.Period, 0)) * kFileTimeDay;

  // For the TITLE and Morvay_SN locations, the Avest path gets an empty name instead of uidName.
  if (IsAvestProviderType(ProviderType()))
    return GenerateNewKeysAvest(aKGParam, GetKeySpecByAlgOID(""), DeviceSerialNumber, location, subject,
                                titled ? std::u16string() : uidName, notBefore, notAfter, Request);

  TBytes extensions;
  // Unlike the naming branch, any location that begins with "CCERT" gets the CCERT extensions.
  if (StartsWithText(location, u"CCERT")) {
    if (int32_t rc = CreateCCERTKeyExtensions(containerName, aKGParam.aSecretKeyUsages, extensions))
      return rc;
  } else {
    TNewKeyExtFields f;
    f.UIDName = uidName;
    f.NotBefore = notBefore;
    f.NotAfter = notAfter;
    f.Period = aKGParam.Period;
    f.SecretKeyUsages = aKGParam.aSecretKeyUsages;
    f.SMIMECapabilities = aKGParam.aSMIMECapabilities;
    // Morvay_SN fails this prefix test and gets the iteration text, as other locations do.
    if (StartsWithText(location, u"TITLE")) {
      f.NameOrIter = containerName;
    } else if (StartsWithText(location, u"Ketrel_NAME")) {
      f.Flag = true;
      f.NameOrIter = containerName;
    } else {
      f.NameOrIter = iterText;
    }
    if (int32_t rc = CreateNewKeyExtensions(f, extensions)) return rc;
  }
  TAttributeList attributes;
  if (int32_t rc = NewKeyAttributes(extensions, aKGParam.aKeyUsageOIDs, attributes)) return rc;
  std::u16string report;
  const int32_t rc = InternalKeyGen(0, GetKeySpecByAlgOID(""), keysOnDisk, diskPath, containerName,
                                    Decimal(DeviceSerialNumber), subject, attributes, nullptr, aKGParam,
                                    notBefore, notAfter, Request, report);
  fnd::DebugLog(u"InternalKeyGen " + Decimal(rc));
  return rc;
}

// Creates the keyset fullName, generates the key in it, then builds the request and the report.
// Readers set up at the start are finished by the guard on every return after that. After a
// failure, or for disk keys, the keyset is deleted, except with provider type 25. A failure also
// clears Request.
int32_t TCryptoAPI20_DLL::InternalKeyGen(HCRYPTPROV SourceProv, DWORD dwKeySpec, bool KeysOnDisk,
                                         const std::u16string& DiskPath, const std::u16string& ContainerName,
                                         const std::u16string& IterText, TBytesView Subject,
                                         TAttributeList& Attributes, TExtensionList* Extensions,
                                         TKeyGenParameters& aKGParam, uint64_t NotBefore, uint64_t NotAfter,
                                         std::string& Request, std::u16string& Report) {
  Report.clear();
  if (ContainerName.empty()) return kEmptyContainerName;
  if (!KeyLengthAllowed(ProviderType(), aKGParam.KeyLength)) return kCapiBadKeyLength;
  std::u16string fullName;
  // Any exception from the name builder becomes kNameFailed.
  try {
    fullName = FullContainerName(ContainerName, IterText);
  } catch (...) {
    return kNameFailed;
  }
  bool readersChanged = false;
  if (int32_t rc = StartSetupReadersOnKeyGen(aKGParam, readersChanged, fullName)) return rc;
  struct TFinishReaders {
    TCryptoAPI20_DLL* W;
    bool& Changed;
    ~TFinishReaders() { W->FinishSetupReadersOnKeyGen(Changed); }
  } finishReaders{this, readersChanged};
  fnd::DebugLog(u"InternalKeyGen -ContainerName=" + fullName);
  bool keyCreated = false;

  CERT_NAME_BLOB subjectBlob{static_cast<DWORD>(Subject.size()), const_cast<BYTE*>(Subject.data())};
  const std::u16string subjectText = GetCertNameBySubject(3, subjectBlob);
  // A nonzero answer from the host to the subject text stops the generation before any keyset is
  // created.
  if (CallShowInfo(1, subjectText.c_str()) != 0) return kHostRefused;

  HCRYPTPROV context = 0;
  if (!F.FCryptAcquireContext(&context, W(fullName), W(ProviderName()), ProviderType(), CRYPT_NEWKEYSET))
    return GetLastErrorOr(u"InternalKeyGen - CryptAcquireContext", kCapiZeroLastError);
  fnd::DebugLog(u"InternalKeyGen - CryptAcquireContext OK");
  HCRYPTKEY key = 0;
  int32_t result = 0;
  // Each failure sets result and returns from the lambda, so the cleanup below always runs exactly
  // once.
  [&] {
    int32_t tokenRc =
        CheckSecretKeyDeviceID(context, ProviderName(), "", aKGParam.TokenID, aKGParam.TokenErrorCode, true);
    // kCapiTokenSerial does not stop the generation; every other nonzero code does.
    if (tokenRc != 0 && tokenRc != kCapiTokenSerial) {
      result = tokenRc;
      return;
    }
    if (aKGParam.UseHardwareDigest != 0) {
      fnd::DebugLog(u"InternalKeyGen - CheckSignerKeyReader start");
      const int32_t r = CheckSignerKeyReader(context);
      fnd::DebugLog(u"InternalKeyGen - CheckSignerKeyReader Res=" + Decimal(r));
      if (r != 0) {
        result = r;
        return;
      }
    }
    // The key length goes into the upper 16 bits of the flags; for example 1024 gives 0x04000000.
    // Disk keys must be exportable so that KeyReport can write them out.
    DWORD flags = aKGParam.KeyLength << 16;
    if (aKGParam.MakeExportableKey || KeysOnDisk) flags |= CRYPT_EXPORTABLE;
    if (UseWorkerThread()) {
      fnd::DebugLog(u"InternalKeyGen - try GenerateKeyAndWriteItInContext dwKeySpec=" + Decimal(dwKeySpec));
      if (int32_t r = GenerateKeyAndWriteItInContext(context, dwKeySpec, flags, key)) {
        result = r;
        return;
      }
      fnd::DebugLog(u"InternalKeyGen - GenerateKeyAndWriteItInContext Ok!");
    } else {
      fnd::DebugLog(u"InternalKeyGen - try FCryptGenKey dwKeySpec=" + Decimal(dwKeySpec));
      if (!F.FCryptGenKey(context, dwKeySpec, flags, &key)) {
        result = GetLastErrorOr(u"InternalKeyGen - CryptGenKey", kCapiZeroLastError);
        return;
      }
      fnd::DebugLog(u"InternalKeyGen - FCryptGenKey Ok!");
    }
    // Marks that the keyset now holds a key, so the cleanup knows whether to delete it.
    keyCreated = true;
    if (ProviderType() == 25) {
      // The parameter carries no data; the system's dispatcher refuses a missing data pointer, so an
      // empty value is handed over.
      const DWORD noData = 0;
      if (!F.FCryptSetKeyParam(key, kKeyParamType25, reinterpret_cast<const BYTE*>(&noData), 0)) {
        result = GetLastErrorOr(u"InternalKeyGen - FCryptSetKeyParam", kCapiZeroLastError);
        return;
      }
      fnd::DebugLog(u"InternalKeyGen - FCryptSetKeyParam Ok!");
    }
    // With a source provider, that provider signs the new public key (a size call, then a data
    // call), and the proof is appended to the attributes. When Extensions is null, an empty list
    // is used.
    if (SourceProv != 0) {
      int32_t size = 0;
      if (int32_t r = SignPublicKeyForCCERT(SourceProv, context, dwKeySpec, nullptr, size)) {
        result = r;
        return;
      }
      TBytes proof(static_cast<std::size_t>(size));
      if (int32_t r = SignPublicKeyForCCERT(SourceProv, context, dwKeySpec, proof.data(), size)) {
        result = r;
        return;
      }
      proof.resize(static_cast<std::size_t>(size));
      TExtensionList none;
      if (int32_t r = AppendKeyProof(Extensions ? *Extensions : none, std::move(proof), Attributes)) {
        result = r;
        return;
      }
    }
    result = FCreateCertRequestString(context, dwKeySpec, Subject, Attributes, aKGParam.RequestType,
                                      aKGParam.UseHardwareDigest, Request);
    fnd::DebugLog(u"FCreateCertRequest " + Decimal(result));
    if (result != 0) return;
    // The report is made only after the request succeeded; for disk keys this is also where the
    // key files are written.
    result =
        KeyReport(*this, context, dwKeySpec, KeysOnDisk, DiskPath, key, Subject, NotBefore, NotAfter, Report);
  }();
  // The key is destroyed and the context released before the keyset is deleted by a fresh acquire
  // with CRYPT_DELETEKEYSET. For disk keys the key then lives only in its files.
  if (key && !F.FCryptDestroyKey(key))
    LogCallError(static_cast<int32_t>(GetLastError()), u"InternalKeyGen - CryptDestroyKey");
  fnd::DebugLog(u"InternalKeyGen - finish OK");
  F.FCryptReleaseContext(context, 0);
  if (keyCreated && (result != 0 || KeysOnDisk) && ProviderType() != 25) {
    HCRYPTPROV gone = 0;
    if (!F.FCryptAcquireContext(&gone, W(fullName), W(ProviderName()), ProviderType(), CRYPT_DELETEKEYSET))
      LogCallError(static_cast<int32_t>(GetLastError()), u"InternalKeyGen - Delete keys");
  }
  if (result != 0) Request.clear();
  return result;
}

// Used only with provider types 75, 80 and 81; every other type, and every failure, gives 0.
// Builds the base name as GenerateNewKeys does, without iteration text, and checks it
// case-insensitively against the existing containers. A free base gives 0; otherwise the first
// number n from NextContainerNumber for which "base n" is free. Example: if "KEY" and "key 1"
// exist and the sequence gives 1 and then 2, the result is 2.
int32_t TCryptoAPI20_DLL::GetFreeContainerNameIterator(const TKeyGenParameters& aKGParam,
                                                       std::u16string_view aContainerNameLocation) {
  const uint32_t type = ProviderType();
  if (type != 75 && type != 80 && type != 81) return 0;
  int32_t size = 0;
  if (int32_t rc = FCreateEncodedSubject(aKGParam, u"", size, nullptr)) {
    fnd::DebugLog(u"GetFreeContainerNameIterator.FCreateEncodedSubject (len) - System Last Error message: " +
                  plat::ErrorMessage(static_cast<uint32_t>(rc)));
    return 0;
  }
  TBytes subject(static_cast<std::size_t>(size));
  if (int32_t rc = FCreateEncodedSubject(aKGParam, u"", size, subject.data())) {
    fnd::DebugLog(u"GetFreeContainerNameIterator.FCreateEncodedSubject - System Last Error message: " +
                  plat::ErrorMessage(static_cast<uint32_t>(rc)));
    return 0;
  }
  subject.resize(static_cast<std::size_t>(size));
  const std::u16string location(aContainerNameLocation);
  std::u16string base;
  if (location == u"TITLE" || location == u"Morvay_SN") {
    base = fnd::MakeTimeStampedName(aKGParam.CN);
  } else if (StartsWithText(location, u"CCERT") && location.size() == 5) {
    if (GetRandom16ContainerName(base) != 0) return 0;
  } else if (StartsWithText(location, u"FIXED_NAME:")) {
    base = location.substr(11);
  } else {
    // Here "Ketrel_NAME" and "DISK:" locations take the subject lookup as well.
    base = GetNameValueByLocation(subject, location);
  }
  std::vector<std::u16string> names;
  if (GetContainerNamesList(names, nullptr, 0) != 0) return 0;
  const auto taken = [&](const std::u16string& candidate) {
    const std::u16string up = Upper16(candidate);
    for (const std::u16string& n : names)
      if (Upper16(n) == up) return true;
    return false;
  };
  if (!taken(base)) return 0;
  int32_t n = NextContainerNumber(location, 0);
  while (n < INT32_MAX && taken(base + u" " + Decimal(n))) n = NextContainerNumber(location, n);
  return n;
}

}  // namespace capi
