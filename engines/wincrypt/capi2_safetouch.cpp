// TCryptoAPI20_DLL: the hash of a new key's certificate request on a "SAFETECH SafeTouch" reader. The
// provider hashes the request on the reader, which shows it to the user; the value itself is not used.
#include <new>
#include <vector>

#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_reqinfo.h"
#include "certparse.h"

namespace capi {

namespace {

// The hash object is created with this algorithm; the reader's provider then takes over the
// hashing after the parameter below is set.
constexpr ALG_ID kGostR341194 = 0x801E;
// Hash parameter that sends the hashing to the reader (one byte, 1).
constexpr DWORD kHPHashOnReader = 20;
constexpr DWORD kGostHashSize = 32;

constexpr std::u16string_view kEncodeStep = u"CalculateHash for SafeTouch - CryptEncodeObject";

// A zero size gives a default view whatever the pointer holds, so a blob with size 0 and a stray
// pointer never becomes a view with a length.
TBytesView Blob(const BYTE* Data, DWORD Size) { return Size ? TBytesView(Data, Size) : TBytesView(); }

// The request's fields as views of the CryptoAPI record: 87 for a pointer missing where a size says
// there is data.
uint32_t RequestFields(const CERT_REQUEST_INFO& Info, TRequestToBeSigned& Out) {
  // A blob counts as present when it is empty or has a pointer: a null pointer with size 0 passes,
  // a null pointer with size 5 fails.
  const auto present = [](const void* p, DWORD n) { return n == 0 || p != nullptr; };
  const CERT_PUBLIC_KEY_INFO& key = Info.SubjectPublicKeyInfo;
  // A bit string's last byte can leave at most 7 bits unused, so a larger count is refused along
  // with the missing pointers.
  if (!present(Info.Subject.pbData, Info.Subject.cbData) || !key.Algorithm.pszObjId ||
      !present(key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData) ||
      !present(key.PublicKey.pbData, key.PublicKey.cbData) || !present(Info.rgAttribute, Info.cAttribute) ||
      key.PublicKey.cUnusedBits > 7)
    return crt::kErrInvalidParameter;
  Out.Version = Info.dwVersion;
  Out.Subject = Blob(Info.Subject.pbData, Info.Subject.cbData);
  Out.KeyAlgOID = key.Algorithm.pszObjId;
  Out.KeyAlgParameters = Blob(key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData);
  Out.PublicKey = Blob(key.PublicKey.pbData, key.PublicKey.cbData);
  Out.UnusedBits = static_cast<uint8_t>(key.PublicKey.cUnusedBits);
  // Attributes are checked while they are copied: a bad second attribute returns 87 after the
  // first is already in Out.Attributes, so a caller must drop Out on any nonzero result.
  for (DWORD i = 0; i < Info.cAttribute; ++i) {
    const CRYPT_ATTRIBUTE& a = Info.rgAttribute[i];
    if (!a.pszObjId || !present(a.rgValue, a.cValue)) return crt::kErrInvalidParameter;
    TRequestAttribute attr;
    attr.OID = a.pszObjId;
    for (DWORD v = 0; v < a.cValue; ++v) {
      if (!present(a.rgValue[v].pbData, a.rgValue[v].cbData)) return crt::kErrInvalidParameter;
      // Every view points into the caller's CERT_REQUEST_INFO, which must outlive Out and the
      // encoding made from it.
      attr.Values.push_back(Blob(a.rgValue[v].pbData, a.rgValue[v].cbData));
    }
    Out.Attributes.push_back(std::move(attr));
  }
  return 0;
}

// Encoding runs only after RequestFields accepts the record. An error from either step is logged
// under the same step text and returned unchanged.
int32_t EncodeRequest(const CERT_REQUEST_INFO& Info, std::vector<uint8_t>& Encoded) {
  TRequestToBeSigned fields;
  uint32_t rc = RequestFields(Info, fields);
  if (rc == 0) rc = EncodeRequestToBeSigned(fields, Encoded);
  if (rc == 0) return 0;
  LogCallError(static_cast<int32_t>(rc), kEncodeStep);
  return static_cast<int32_t>(rc);
}

}  // namespace

// Returns 0 only when creating, setting, feeding and reading the hash all succeed; each failing
// call returns the system's last error, or kCapiZeroLastError when that is zero.
int32_t TCryptoAPI20_DLL::CalculateHashForSafeTouch(HCRYPTPROV Context,
                                                    const CERT_REQUEST_INFO& CertReqInfo) {
  HCRYPTHASH hash = 0;
  if (!F.FCryptCreateHash(Context, kGostR341194, 0, 0, &hash))
    return GetLastErrorOr(u"CalculateHash for SafeTouch - FCryptCreateHash", kCapiZeroLastError);
  // Destroys the hash on every return after creation, the early error returns included.
  struct TDestroy {
    TCryptoAPI20_DLL* W;
    HCRYPTHASH H;
    ~TDestroy() { W->F.FCryptDestroyHash(H); }
  } destroy{this, hash};
  // The one-byte value 1 is passed by address; the trailing 0 is the flags argument.
  const BYTE onReader = 1;
  if (!F.FCryptSetHashParam(hash, kHPHashOnReader, &onReader, 0))
    return GetLastErrorOr(u"CalculateHash for SafeTouch - FCryptSetHashParam", kCapiZeroLastError);
  std::vector<uint8_t> encoded;
  // Only allocation failures are caught: growing the vectors during encoding can throw bad_alloc,
  // which is reported and logged like an encoding error.
  try {
    if (int32_t rc = EncodeRequest(CertReqInfo, encoded)) return rc;
  } catch (const std::bad_alloc&) {
    LogCallError(static_cast<int32_t>(crt::kErrNotEnoughMemory), kEncodeStep);
    return static_cast<int32_t>(crt::kErrNotEnoughMemory);
  }
  if (!F.FCryptHashData(hash, encoded.data(), static_cast<DWORD>(encoded.size()), 0))
    return GetLastErrorOr(u"CalculateHash for SafeTouch - HashData", kCapiZeroLastError);
  // 32 bytes is the GOST R 34.11-94 digest length; reading HP_HASHVAL completes the hash on the
  // reader, and only the call's success counts.
  BYTE value[kGostHashSize];
  DWORD size = sizeof value;
  if (!F.FCryptGetHashParam(hash, HP_HASHVAL, value, &size, 0))
    return GetLastErrorOr(u"CalculateHash for SafeTouch - FCryptGetHashParam", kCapiZeroLastError);
  return 0;
}

}  // namespace capi
