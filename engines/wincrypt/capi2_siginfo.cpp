// TCryptoAPI20_DLL: what a detached signature tells without being verified: the signer's UID, the
// certificate it carries, the device information signing put into it, the bare signature value and the
// signing time.
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"

namespace capi {

namespace {

// Device information is read from the first unauthenticated attribute, and the signing time from
// the authenticated ones.
constexpr const char* kDeviceInfoOID = "2.5.4.5";
constexpr const char* kSigningTimeOID = "1.2.840.113549.1.9.5";
// Upper bound on the device-information bytes, the closing zero included.
constexpr DWORD kDeviceInfoLimit = 1024;

// An opened detached signature, closed on every path.
class TSignReader {
 public:
  // On bad input or a failed open, Msg stays null; a failed update leaves Msg open but Updated
  // false. Callers therefore test Msg and Updated separately, and GetSignerUID goes on after a
  // failed update.
  TSignReader(TCryptoAPI20_DLL& w, const void* aSign, int32_t aSignSize) : W(w) {
    if (!aSign || aSignSize <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return;
    }
    // Opened as detached: only the signature bytes are fed, so only the signer's data can be read
    // here, never the content.
    Msg =
        W.F.FCryptMsgOpenToDecode(kCapiEncoding, CMSG_DETACHED_FLAG, 0, W.ProviderHandle(), nullptr, nullptr);
    if (Msg)
      Updated =
          W.F.FCryptMsgUpdate(Msg, static_cast<const BYTE*>(aSign), static_cast<DWORD>(aSignSize), TRUE);
  }
  ~TSignReader() {
    if (Msg) W.F.FCryptMsgClose(Msg);
  }
  TSignReader(const TSignReader&) = delete;
  TSignReader& operator=(const TSignReader&) = delete;
  // The parameter's value into a zero-filled block of at least MinSize bytes: false on failure, the
  // system's error kept (an empty or short value, as Wine gives for absent attributes, is a failure).
  bool Param(DWORD Type, DWORD Index, std::vector<BYTE>& Block, std::size_t MinSize = 1) {
    // First call with a null buffer gives the length; the second fills the block.
    DWORD size = 0;
    if (!Msg || !W.F.FCryptMsgGetParam(Msg, Type, Index, nullptr, &size)) return false;
    if (size < MinSize) {
      SetLastError(static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING));
      return false;
    }
    Block.assign(size, 0);
    if (!W.F.FCryptMsgGetParam(Msg, Type, Index, Block.data(), &size)) return false;
    // The second call can report a smaller size than the first, so the size is checked again and
    // the block is cut to it.
    if (size < MinSize) return false;
    Block.resize(size);
    return true;
  }
  TCryptoAPI20_DLL& W;
  HCRYPTMSG Msg = nullptr;
  bool Updated = false;
};

// Keeps the last two decimal digits: 7 gives "07" and 123 gives "23".
std::u16string TwoDigits(int v) {
  const char16_t d[2] = {static_cast<char16_t>(u'0' + (v / 10) % 10), static_cast<char16_t>(u'0' + v % 10)};
  return std::u16string(d, 2);
}

}  // namespace

// For the "SN" and "Morvay_SN" locations the UID is the signer's serial number in hex. CryptoAPI
// keeps serials little-endian, hence the reversal. Any other location, or an empty serial, takes
// the UID from the stored certificate found by issuer and serial.
int32_t TCryptoAPI20_DLL::GetSignerUID(const void* aSign, int32_t aSignSize,
                                       const TPubKeyIdentifiers& PubKeyIdent, std::u16string& SignerUID) {
  TSignReader r(*this, aSign, aSignSize);
  if (!r.Msg) return GetLastErrorOr(u"GetSignerUID - FCryptMsgOpenToDecode ", kCapiZeroLastError);
  // A failed update is only logged; the Param call below decides whether the signer info can still
  // be read.
  if (!r.Updated) LogCallError(static_cast<int32_t>(GetLastError()), u"GetSignerUID - CryptMsgUpdate");
  std::vector<BYTE> block;
  // The minimum size makes sure the block holds a whole CERT_INFO before it is cast.
  if (!r.Param(CMSG_SIGNER_CERT_INFO_PARAM, 0, block, sizeof(CERT_INFO)))
    return GetLastErrorOr(u"GetSignerUID - FCryptMsgOpenToDecode ", kCapiZeroLastError);
  const auto* info = reinterpret_cast<const CERT_INFO*>(block.data());
  SignerUID.clear();
  // The serial number locations need nothing but the signature.
  if (PubKeyIdent.aUIDLocation == u"SN" || PubKeyIdent.aUIDLocation == u"Morvay_SN")
    SignerUID =
        fnd::ReversedBinToHex(info->SerialNumber.pbData, static_cast<int32_t>(info->SerialNumber.cbData));
  if (!SignerUID.empty()) return 0;
  PCCERT_CONTEXT cert = nullptr;
  // The found certificate is owned here and freed once its UID is read.
  if (int32_t rc = GetPublicKeyObjectsBySNandIssuer(PubKeyIdent, *info, cert)) return rc;
  SignerUID = GetUIDFromCertContext(cert, PubKeyIdent.aUIDLocation);
  F.FCertFreeCertificateContext(cert);
  return SignerUID.empty() ? kCapiUIDNotInCert : 0;
}

// Returns the first certificate carried by the message (index 0) as PEM text; a message without
// one fails at the parameter read.
int32_t TCryptoAPI20_DLL::GetSignCert(const void* aSign, int32_t aSignSize, std::string& CertString) {
  TSignReader r(*this, aSign, aSignSize);
  if (!r.Msg) return GetLastErrorOr(u"GetSignDeviceFromSign - FCryptMsgOpenToDecode", kCapiZeroLastError);
  if (!r.Updated) return GetLastErrorOr(u"GetSignDeviceFromSign - FCryptMsgUpdate", kCapiZeroLastError);
  std::vector<BYTE> block;
  if (!r.Param(CMSG_CERT_PARAM, 0, block))
    return GetLastErrorOr(u"GetSignDeviceFromSign - FCryptMsgGetParam 1 ", kCapiZeroLastError);
  PCCERT_CONTEXT cert = nullptr;
  if (int32_t rc = FCreateCertContextByBuffer(block.data(), static_cast<uint32_t>(block.size()), cert))
    return rc;
  CertToPEMText(cert, CertString);
  F.FCertFreeCertificateContext(cert);
  return 0;
}

// Any failure gives an empty text. Only the first unauthenticated attribute is looked at, and only
// when it carries the device-information OID and at least one value.
std::string TCryptoAPI20_DLL::GetSignDeviceFromSign(const void* aSign, int32_t aSignSize) {
  TSignReader r(*this, aSign, aSignSize);
  std::vector<BYTE> block;
  if (!r.Updated || !r.Param(CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, block, sizeof(CRYPT_ATTRIBUTES))) return {};
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
  if (attrs->cAttr == 0 || !attrs->rgAttr[0].pszObjId ||
      std::strcmp(attrs->rgAttr[0].pszObjId, kDeviceInfoOID) != 0 || attrs->rgAttr[0].cValue == 0)
    return {};
  const CRYPT_ATTR_BLOB& v = attrs->rgAttr[0].rgValue[0];
  DWORD size = 0;
  // Two-step decode: the length first, then the value.
  if (!F.FCryptDecodeObject(kCapiEncoding, X509_OCTET_STRING, v.pbData, v.cbData, 0, nullptr, &size))
    return {};
  // The decoded value is a CRYPT_DATA_BLOB header followed by its bytes, so anything smaller than
  // the header cannot be read as one.
  if (size < sizeof(CRYPT_DATA_BLOB)) return {};
  std::vector<BYTE> value(size, 0);
  if (!F.FCryptDecodeObject(kCapiEncoding, X509_OCTET_STRING, v.pbData, v.cbData, 0, value.data(), &size))
    return {};
  const auto* octets = reinterpret_cast<const CRYPT_DATA_BLOB*>(value.data());
  // Only the form signing writes: at most 1024 bytes closed by a zero.
  if (!octets->pbData || octets->cbData < 1 || octets->cbData > kDeviceInfoLimit ||
      octets->pbData[octets->cbData - 1] != 0)
    return {};
  // The closing zero checked above keeps the constructor inside the blob; a zero earlier in the
  // bytes ends the text there.
  return std::string(reinterpret_cast<const char*>(octets->pbData));
}

// Copies the encrypted digest in the form aOutType selects; kCapiTooSmall is the code passed to
// CopyToResultBufferEx for a short result buffer.
int32_t TCryptoAPI20_DLL::GetPureSign(const void* aSign, int32_t aSignSize, int32_t aOutType, void* aPureSign,
                                      int32_t& aPureSignLen) {
  constexpr std::u16string_view where = u"VerifySignWOSignerCert - FCryptMsgOpenToDecode ";
  TSignReader r(*this, aSign, aSignSize);
  // A null Msg also ends here, since Updated stays false when the open fails.
  if (!r.Updated) return GetLastErrorOr(where, kCapiZeroLastError);
  std::vector<BYTE> value;
  if (!r.Param(CMSG_ENCRYPTED_DIGEST, 0, value)) {
    // Systems that refuse the encrypted digest still give the signer information, which holds it.
    std::vector<BYTE> block;
    if (!r.Param(CMSG_SIGNER_INFO_PARAM, 0, block, sizeof(CMSG_SIGNER_INFO)))
      return GetLastErrorOr(where, kCapiZeroLastError);
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(block.data());
    // EncryptedHash points into block, so its bytes are copied into value while block is still
    // alive.
    value.assign(info->EncryptedHash.pbData, info->EncryptedHash.pbData + info->EncryptedHash.cbData);
  }
  return fnd::CopyToResultBufferEx(kCapiTooSmall, value.data(), static_cast<int32_t>(value.size()), aOutType,
                                   aPureSign, &aPureSignLen);
}

// Gives one "SignTime=DD-MM-YY hh:mm:ss" line per signing-time attribute, printed as decoded with
// no conversion to local time. Any failure to read the attributes gives an empty report.
std::u16string TCryptoAPI20_DLL::GetSignReport(const void* aSign, int32_t aSignSize) {
  TSignReader r(*this, aSign, aSignSize);
  std::vector<BYTE> block;
  if (!r.Updated || !r.Param(CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block, sizeof(CRYPT_ATTRIBUTES))) return {};
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
  std::u16string report;
  for (DWORD i = 0; i < attrs->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& a = attrs->rgAttr[i];
    if (!a.pszObjId || std::strcmp(a.pszObjId, kSigningTimeOID) != 0 || a.cValue == 0) continue;
    DWORD size = 0;
    // A decode failure or a zero length ends the whole report. A value of the wrong size or a time
    // that cannot be converted skips only that attribute.
    if (!F.FCryptDecodeObject(kCapiEncoding, kSigningTimeOID, a.rgValue[0].pbData, a.rgValue[0].cbData, 0,
                              nullptr, &size))
      break;
    if (size == 0) break;
    std::vector<BYTE> value(size, 0);
    if (!F.FCryptDecodeObject(kCapiEncoding, kSigningTimeOID, a.rgValue[0].pbData, a.rgValue[0].cbData, 0,
                              value.data(), &size))
      break;
    if (size != sizeof(FILETIME)) continue;
    FILETIME ft;
    std::memcpy(&ft, value.data(), sizeof ft);
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st)) continue;
    // For example, hour 9, minute 5, second 0 gives "09:05:00".
    report += u"SignTime=" + TwoDigits(st.wDay) + u"-" + TwoDigits(st.wMonth) + u"-" +
              TwoDigits(st.wYear % 100) + u" " + TwoDigits(st.wHour) + u":" + TwoDigits(st.wMinute) + u":" +
              TwoDigits(st.wSecond) + u"\r\n";
  }
  return report;
}

}  // namespace capi
