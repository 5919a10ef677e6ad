// TCryptoAPI20_DLL: certificate revocation lists: loading (DER or PEM), inclusion into the issuer store
// (newer lists replace older ones of the same issuer), the report of one list or of all, the signature
// check against the known issuers and the saving of the lists to a folder.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_reports.h"

namespace capi {

namespace {

// The line ending used for every line of the reports.
constexpr std::u16string_view kCrLf = u"\r\n";

// Joins the two halves into one 64-bit tick count. A zero value means the time is absent, and the
// report then leaves that line out.
uint64_t FileTimeValue(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A 4-byte integer extension (CRL numbers, reason codes); false when it does not decode to 4 bytes.
// The CRL number extensions are decoded as plain integers: not every system decodes them by their OID.
bool DecodeInt(TCryptoAPI20_DLL& W, LPCSTR StructType, const CERT_EXTENSION& Ext, int32_t& Value) {
  // The first call only asks for the size. Value is written only when that size is exactly 4
  // bytes, so the decode never writes past the int.
  DWORD size = 0;
  if (!W.F.FCryptDecodeObject(kCapiEncoding, StructType, Ext.Value.pbData, Ext.Value.cbData, 0, nullptr,
                              &size) ||
      size != sizeof(int32_t))
    return false;
  return W.F.FCryptDecodeObject(kCapiEncoding, StructType, Ext.Value.pbData, Ext.Value.cbData, 0, &Value,
                                &size) &&
         size == sizeof(int32_t);
}

}  // namespace

// CERT_STORE_ADD_NEWER adds a list whose issuer has none in the store and replaces an older one.
// When the store already holds a list of the same issuer that is as new or newer, the call fails
// and its error is returned.
int32_t TCryptoAPI20_DLL::FAddCRLToLocalStore(HCERTSTORE Store, PCCRL_CONTEXT CRL) {
  if (F.FCertAddCRLContextToStore(Store, CRL, CERT_STORE_ADD_NEWER, nullptr)) return 0;
  return GetLastErrorOr(u"FAddCRLToLocalStore - CertAddCertificateContextToStore", kCapiZeroLastError);
}

// A null or empty buffer, a size above INT32_MAX (PEMToBinary takes an int32_t), or text that
// yields no bytes all give 40. Otherwise the decoded bytes are read as DER.
int32_t TCryptoAPI20_DLL::FCreateCRLContextByBase64Buffer(const void* Buffer, uint32_t Size,
                                                          PCCRL_CONTEXT& CRL) {
  CRL = nullptr;
  std::vector<uint8_t> bin;
  if (Buffer == nullptr || Size == 0 || Size > static_cast<uint32_t>(INT32_MAX) ||
      !fnd::PEMToBinary(Buffer, static_cast<int32_t>(Size), bin) || bin.empty())
    return 40;
  CRL = F.FCertCreateCRLContext(kCapiEncoding, bin.data(), static_cast<DWORD>(bin.size()));
  if (CRL) return 0;
  return GetLastErrorOr(u"FCreateCRLContextByBase64Buffer - FCertCreateCRLContext", kCapiZeroLastError);
}

// A file that cannot be read gives 15. The bytes are tried as DER first, then as PEM text.
int32_t TCryptoAPI20_DLL::LoadCRLFromFile(const std::u16string& FileName, PCCRL_CONTEXT& CRL) {
  CRL = nullptr;
  std::vector<uint8_t> bytes;
  if (!fnd::LoadFileToBytes(FileName, bytes)) return 15;
  CRL = F.FCertCreateCRLContext(kCapiEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (CRL) return 0;
  return FCreateCRLContextByBase64Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), CRL);
}

// A null or empty buffer skips the DER attempt and goes to the PEM path, which returns 40 for it.
int32_t TCryptoAPI20_DLL::CreateCRLContextByBuffer(const void* Buffer, uint32_t Size, PCCRL_CONTEXT& CRL) {
  CRL = Buffer && Size ? F.FCertCreateCRLContext(kCapiEncoding, static_cast<const BYTE*>(Buffer), Size)
                       : nullptr;
  if (CRL) return 0;
  return FCreateCRLContextByBase64Buffer(Buffer, Size, CRL);
}

// Follows a size-query pattern. When aIssuerBlobSize is smaller than the issuer, it is set to the
// needed size; the result is 0 for a null blob (a pure size query) or kCapiTooSmall otherwise. For
// example, size 0 with a null blob and a 90-byte issuer returns 0 with the size set to 90.
int32_t TCryptoAPI20_DLL::FGetCRLIssuer(const std::u16string& aCRLFile, void* aIssuerBlob,
                                        int32_t& aIssuerBlobSize) {
  PCCRL_CONTEXT raw = nullptr;
  if (int32_t rc = LoadCRLFromFile(aCRLFile, raw)) return rc;
  TCrlHolder crl(raw, TCrlFree{this});
  const CERT_NAME_BLOB& issuer = raw->pCrlInfo->Issuer;
  const auto n = static_cast<int32_t>(issuer.cbData);
  if (aIssuerBlobSize < n) {
    aIssuerBlobSize = n;
    return aIssuerBlob ? kCapiTooSmall : 0;
  }
  aIssuerBlobSize = n;
  if (aIssuerBlob) std::memcpy(aIssuerBlob, issuer.pbData, issuer.cbData);
  return 0;
}

// Returns 0 whether the list was added or dropped. Only initialisation or loading failures give an
// error.
int32_t TCryptoAPI20_DLL::IncludeCRLinCash(const std::u16string& CRLFileName, const TPubKeyIdentifiers& Ids) {
  fnd::DebugLog(u"Include CRL - Start " + CRLFileName);
  PCCRL_CONTEXT raw = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    if (int32_t rc = InitPublicKeyObjects(Ids, false)) return rc;
    if (int32_t rc = LoadCRLFromFile(CRLFileName, raw)) return rc;
    // An older list than one held is dropped without an error.
    if (raw && FIssuerCertificateStore && FAddCRLToLocalStore(FIssuerCertificateStore, raw) == 0 &&
        FChainEngine) {
      F.FCertFreeCertificateChainEngine(FChainEngine);
      FChainEngine = nullptr;
      InitChain();
    }
  }
  // Freed outside the section: the store keeps its own copy of the added list.
  if (raw) F.FCertFreeCRLContext(raw);
  return 0;
}

// Same as IncludeCRLinCash, but the list comes from a buffer holding DER or PEM.
int32_t TCryptoAPI20_DLL::IncludeCRLBuffer(const void* aCRLBuffer, uint32_t aCRLLen,
                                           const TPubKeyIdentifiers& Ids) {
  PCCRL_CONTEXT raw = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    if (int32_t rc = InitPublicKeyObjects(Ids, false)) return rc;
    if (int32_t rc = CreateCRLContextByBuffer(aCRLBuffer, aCRLLen, raw)) return rc;
    if (raw && FIssuerCertificateStore && FAddCRLToLocalStore(FIssuerCertificateStore, raw) == 0 &&
        FChainEngine) {
      F.FCertFreeCertificateChainEngine(FChainEngine);
      FChainEngine = nullptr;
      InitChain();
    }
  }
  if (raw) F.FCertFreeCRLContext(raw);
  return 0;
}

// True when the public key of any certificate in the issuer list verifies the signature of the
// encoded CRL. A missing or empty list gives false.
bool TCryptoAPI20_DLL::IsCRLSignedByIssuer(const BYTE* Encoded, DWORD EncodedSize) {
  if (!FIssuerCertificateList) return false;
  for (const auto& [name, issuer] : *FIssuerCertificateList)
    if (F.FCryptVerifyCertificateSignature(0, kCapiEncoding, Encoded, EncodedSize,
                                           &issuer->pCertInfo->SubjectPublicKeyInfo))
      return true;
  return false;
}

// Builds the text of one list: the issuer lines (prefix "I"), the update times when present, the
// number and key-identifier extensions, and optionally the revoked serials. A CheckRes line is
// added only when the public key objects initialise: 0 if a known issuer signed the list, 7 if
// none did.
void TCryptoAPI20_DLL::GetCRLReport(const TPubKeyIdentifiers& Ids, PCCRL_CONTEXT CRL, std::u16string& Report,
                                    bool bAddRList) {
  const CRL_INFO& info = *CRL->pCrlInfo;
  std::u16string r;
  WrapperNameToText(TBytesView(info.Issuer.pbData, info.Issuer.cbData), u"I", r);
  if (FileTimeValue(info.ThisUpdate) != 0)
    r.append(u"NotBefore=")
        .append(CrlTimeText(FileTimeValue(info.ThisUpdate), true))
        .append(u" (GMT)")
        .append(kCrLf);
  if (FileTimeValue(info.NextUpdate) != 0)
    r.append(u"NotAfter=")
        .append(CrlTimeText(FileTimeValue(info.NextUpdate), true))
        .append(u" (GMT)")
        .append(kCrLf);
  // Only the CRL number, the base CRL number and the authority key identifier produce lines. A
  // number that does not decode to 4 bytes is left out, and other extensions are ignored.
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& ext = info.rgExtension[i];
    const std::string_view oid = ext.pszObjId ? ext.pszObjId : "";
    int32_t number = 0;
    if (oid == "2.5.29.20" && DecodeInt(*this, X509_INTEGER, ext, number))
      r.append(u"CRLSN=").append(DecimalText(number)).append(kCrLf);
    else if (oid == "2.5.29.27" && DecodeInt(*this, X509_INTEGER, ext, number))
      r.append(u"BaseCRLSN=").append(DecimalText(number)).append(kCrLf);
    else if (oid == "2.5.29.35")
      AuthorityKeyIdValueLines(TBytesView(ext.Value.pbData, ext.Value.cbData), u"I", r);
  }
  if (bAddRList) {
    r.append(u"RList=").append(kCrLf);
    for (DWORD i = 0; i < info.cCRLEntry; ++i) {
      const CRL_ENTRY& e = info.rgCRLEntry[i];
      // Serial numbers are stored least-significant byte first; reversing them gives the usual hex
      // order.
      r.append(fnd::ReversedBinToHex(e.SerialNumber.pbData, static_cast<int32_t>(e.SerialNumber.cbData)));
      if (FileTimeValue(e.RevocationDate) != 0)
        r.append(u" RDate=").append(CrlTimeText(FileTimeValue(e.RevocationDate), false));
      // Only the first reason-code extension of an entry is looked at; its RCode appears only if
      // it decodes to 4 bytes.
      for (DWORD k = 0; k < e.cExtension; ++k) {
        if (e.rgExtension[k].pszObjId == nullptr ||
            std::string_view(e.rgExtension[k].pszObjId) != "2.5.29.21")
          continue;
        int32_t reason = 0;
        if (DecodeInt(*this, X509_ENUMERATED, e.rgExtension[k], reason))
          r.append(u" RCode=").append(DecimalText(reason));
        break;
      }
      r.append(kCrLf);
    }
    r.append(kCrLf);
  }
  int32_t code = 0;
  bool signedByIssuer = false;
  {
    // The section is held only for the initialisation and the signature check; the text above is
    // built without it.
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    code = InitPublicKeyObjects(Ids, false);
    signedByIssuer = IsCRLSignedByIssuer(CRL->pbCrlEncoded, CRL->cbCrlEncoded);
  }
  // The leading line break leaves an empty line between the entries and the check result.
  if (code == 0) r.append(u"\r\nCheckRes=").append(signedByIssuer ? u"0\r\n" : u"7\r\n");
  Report = std::move(r);
}

int32_t TCryptoAPI20_DLL::GetCRLReportByFile(const TPubKeyIdentifiers& Ids, const std::u16string& UserCRLFile,
                                             bool bAddRList, std::u16string& Report) {
  PCCRL_CONTEXT raw = nullptr;
  if (int32_t rc = LoadCRLFromFile(UserCRLFile, raw)) return rc;
  // A successful load that still gives no context is reported as 40.
  if (!raw) return 40;
  TCrlHolder crl(raw, TCrlFree{this});
  GetCRLReport(Ids, raw, Report, bAddRList);
  return 0;
}

int32_t TCryptoAPI20_DLL::GetCRLReportByBuffer(const TPubKeyIdentifiers& Ids, const void* CrlBuffer,
                                               uint32_t CrlSize, bool bAddRList, std::u16string& Report) {
  // The DER attempt comes first. If the PEM attempt also fails, the DER error saved here is
  // returned, not the PEM one.
  PCCRL_CONTEXT raw = CrlBuffer && CrlSize ? F.FCertCreateCRLContext(
                                                 kCapiEncoding, static_cast<const BYTE*>(CrlBuffer), CrlSize)
                                           : nullptr;
  if (!raw) {
    const int32_t first = GetLastErrorOr(u"GetCRLReportByBuffer - FCertCreateCRLContext", kCapiZeroLastError);
    if (FCreateCRLContextByBase64Buffer(CrlBuffer, CrlSize, raw) != 0 || !raw) return first;
  }
  TCrlHolder crl(raw, TCrlFree{this});
  GetCRLReport(Ids, raw, Report, bAddRList);
  return 0;
}

// Returns -1 when the enumeration function is absent. Reports are separated by an END_OF_CRL line
// set off by empty lines, and the result is an empty text when the store holds no lists.
int32_t TCryptoAPI20_DLL::GetCRLsReport(const TPubKeyIdentifiers& Ids, bool bAddRList,
                                        std::u16string& Report) {
  if (!F.FCertEnumCRLsInStore) return -1;
  std::vector<std::vector<BYTE>> lists;
  {
    std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
    // Without the stores there are no lists to report: the caller learns why rather than an empty text.
    if (int32_t rc = InitPublicKeyObjects(Ids, false)) return rc;
    // One snapshot of the lists: each report takes the section again for its check.
    PCCRL_CONTEXT c = nullptr;
    while ((c = F.FCertEnumCRLsInStore(FIssuerCertificateStore, c)) != nullptr)
      lists.emplace_back(c->pbCrlEncoded, c->pbCrlEncoded + c->cbCrlEncoded);
  }
  std::u16string r;
  for (const std::vector<BYTE>& bytes : lists) {
    // Each report uses a new context made from its copy. A copy that does not decode is skipped
    // without a separator.
    TCrlHolder crl(F.FCertCreateCRLContext(kCapiEncoding, bytes.data(), static_cast<DWORD>(bytes.size())),
                   TCrlFree{this});
    if (!crl) continue;
    if (!r.empty()) r.append(u"\r\n\r\nEND_OF_CRL\r\n\r\n");
    std::u16string one;
    GetCRLReport(Ids, crl.get(), one, bAddRList);
    r.append(one);
  }
  Report = std::move(r);
  return 0;
}

// Writes each list of the issuer store as PEM text to DestPath\crlN.crl, numbered from 0. Nothing
// is reported back.
void TCryptoAPI20_DLL::SaveCRLsToDisk(const std::u16string& DestPath) {
  if (!F.FCertEnumCRLsInStore || DestPath.empty()) return;
  std::lock_guard<std::recursive_mutex> guard(CapiCriticalSection());
  if (!FIssuerCertificateStore) return;
  int32_t counter = 0;
  PCCRL_CONTEXT c = nullptr;
  while ((c = F.FCertEnumCRLsInStore(FIssuerCertificateStore, c)) != nullptr) {
    std::string text;
    CRLToPEMText(c, text);
    // Lists that give no PEM text are skipped and do not use up a number.
    if (text.empty()) continue;
    // The counter moves only after a successful write, so the file names stay consecutive and a
    // failed name is reused by the next list.
    if (fnd::SaveBufferToFile(DestPath + u"\\crl" + DecimalText(counter) + u".crl", text.data(),
                              static_cast<int32_t>(text.size())))
      ++counter;
  }
}

}  // namespace capi
