// TCryptoAPI20_DLL: a first key of an Avest provider, with the family's own request extensions.
#include <cstring>

#include "DbugIntf.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_request.h"

namespace capi {

namespace {

// The algorithm identifier passed to CryptCreateHash for the key-identifier hash.
constexpr ALG_ID kAvestHash = 0x8028;
// Hash parameter id that takes the starting vector; it is set before any data is hashed.
constexpr DWORD kHashStartVector = 1001;
// Hash parameter id that takes the output length in bits, set to 160 below.
constexpr DWORD kHashOutputBits = 1002;
// Size reported when no provider handle is given, so a caller can size a buffer before the key
// exists.
constexpr int32_t kSKIEstimate = 256;
// Returned when the hash parameter entry points are not bound.
constexpr int32_t kNoHashEntries = 64;
// Returned when the serial text or container name cannot be built.
constexpr int32_t kNameFailed = 11;
// The family's fixed starting vector of the key-identifier hash.
constexpr BYTE kStartVector[32] = {};

}  // namespace

// Exports the public key of dwKeySpec from hProv and DER-encodes its bit string. It hashes that
// encoding with the family's hash, start vector and 160-bit output, then wraps the digest as a DER
// OCTET STRING for Buffer. With hProv 0 it only sets Size to kSKIEstimate and returns 0.
int32_t TCryptoAPI20_DLL::CreateAvestSKIAttrib(HCRYPTPROV hProv, DWORD dwKeySpec, int32_t& Size,
                                               void* Buffer) {
  // This entry is checked before the hProv 0 branch, so even the size estimate fails with -1 when
  // it is unbound.
  if (!F.FCryptHashPublicKeyInfo) return -1;
  if (hProv == 0) {
    Size = kSKIEstimate;
    return 0;
  }
  DWORD infoSize = 0;
  // Two-call pattern: a null buffer first to learn the size of the public key info, then the real
  // export into a block of that size.
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kCapiEncoding, nullptr, &infoSize))
    return GetLastErrorOr(u"CreateAvestSKIAttrib - FCryptExportPublicKeyInfo", kCapiZeroLastError);
  std::vector<BYTE> block(infoSize);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  if (!F.FCryptExportPublicKeyInfo(hProv, dwKeySpec, kCapiEncoding, info, &infoSize))
    return GetLastErrorOr(u"CreateAvestSKIAttrib - FCryptExportPublicKeyInfo", kCapiZeroLastError);
  DWORD bitsSize = 0;
  // What is hashed is the X509_BITS encoding of the key, meaning tag, length and unused-bits byte
  // plus the key bits, not the raw key bytes.
  if (!F.FCryptEncodeObject(kCapiEncoding, X509_BITS, &info->PublicKey, nullptr, &bitsSize))
    return GetLastErrorOr(u"GetAvestSKI - CryptDecodeObject1", kCapiZeroLastError);
  std::vector<BYTE> bits(bitsSize);
  if (!F.FCryptEncodeObject(kCapiEncoding, X509_BITS, &info->PublicKey, bits.data(), &bitsSize))
    return GetLastErrorOr(u"GetAvestSKI - CryptDecodeObject2", kCapiZeroLastError);
  HCRYPTHASH hash = 0;
  // The hash object is made on the wrapper's own provider handle; only the key comes from hProv.
  if (!F.FCryptCreateHash(ProviderHandle(), kAvestHash, 0, 0, &hash))
    return GetLastErrorOr(u"GetAvestSKI - CryptCreateHash(", kCapiZeroLastError);
  // Destroys the hash on every return from here on, including the kNoHashEntries return and each
  // error return.
  struct TDestroy {
    TCryptoAPI20_DLL* W;
    HCRYPTHASH H;
    ~TDestroy() { W->F.FCryptDestroyHash(H); }
  } destroy{this, hash};
  if (!F.FCryptSetHashParam || !F.FCryptGetHashParam) return kNoHashEntries;
  if (!F.FCryptSetHashParam(hash, kHashStartVector, kStartVector, 0))
    return GetLastErrorOr(u"GetAvestSKI - CryptSetHashParam HP_INIT_VECTOR", kCapiZeroLastError);
  const DWORD outputBits = 160;
  if (!F.FCryptSetHashParam(hash, kHashOutputBits, reinterpret_cast<const BYTE*>(&outputBits), 0))
    return GetLastErrorOr(u"GetAvestSKI - CryptSetHashParam L", kCapiZeroLastError);
  if (!F.FCryptHashData(hash, bits.data(), bitsSize, 0))
    return GetLastErrorOr(u"GetAvestSKI - CryptHashData", kCapiZeroLastError);
  DWORD valueSize = 0;
  if (!F.FCryptGetHashParam(hash, HP_HASHVAL, nullptr, &valueSize, 0))
    return GetLastErrorOr(u"GetAvestSKI - CryptGetHashParam Length", kCapiZeroLastError);
  std::vector<BYTE> value(valueSize);
  if (!F.FCryptGetHashParam(hash, HP_HASHVAL, value.data(), &valueSize, 0))
    return GetLastErrorOr(u"GetAvestSKI - CryptGetHashParam", kCapiZeroLastError);
  // Trimmed in case the second call reports fewer bytes than the size query.
  value.resize(valueSize);
  der::TWriter w;
  // A 20-byte digest becomes a tag byte, a length byte and the 20 value bytes, 22 bytes in all,
  // well within kSKIEstimate.
  w.Add(der::kOctetString, TBytesView(value));
  return CopyBySize(w.Data(), Buffer, Size);
}

// Builds the container name from the device serial and UIDName and refuses a name already listed.
// It checks the extension list with a placeholder key id, then creates the container and key. It
// then computes the real key identifier, rebuilds the list and makes the request with it, and
// releases the key and context.
int32_t TCryptoAPI20_DLL::GenerateNewKeysAvest(TKeyGenParameters& aKGParam, DWORD dwKeySpec,
                                               int32_t DeviceSerialNumber, const std::u16string&,
                                               TBytesView Subject, const std::u16string& UIDName, uint64_t,
                                               uint64_t, std::string& Request) {
  std::u16string serial, containerName;
  // Any exception while building the serial text or container name maps to kNameFailed.
  try {
    serial = DecimalText(DeviceSerialNumber);
    containerName = FullContainerName(UIDName, serial);
  } catch (...) {
    return kNameFailed;
  }
  std::vector<std::u16string> names;
  // The comparison ignores case. If listing fails, the check is skipped and CRYPT_NEWKEYSET in the
  // acquire call decides whether the name is free.
  if (GetContainerNamesList(names, nullptr, 0) == 0) {
    const std::u16string wanted = plat::UpperCase(containerName);
    for (const std::u16string& n : names)
      if (plat::UpperCase(n) == wanted) return static_cast<int32_t>(NTE_EXISTS);
  }
  TAvestExtFields fields;
  fields.SerialText = serial;
  fields.KeyUsageOIDs = aKGParam.aKeyUsageOIDs;
  fields.SecretKeyUsages = aKGParam.aSecretKeyUsages;
  fields.PKPeriod = aKGParam.PKPeriod;
  fields.PPKPeriod = aKGParam.PPKPeriod;
  fields.BKart = aKGParam.BKart;
  int32_t skiSize = 0;
  // Called with handle 0, this only yields the estimate of 256, or -1 when CryptHashPublicKeyInfo
  // is unbound.
  if (int32_t rc = CreateAvestSKIAttrib(0, dwKeySpec, skiSize, nullptr)) return rc;
  // The list's texts are checked before a container is made.
  fields.KeyId.assign(static_cast<std::size_t>(skiSize), 0);
  TBytes list;
  if (int32_t rc = CreateAvestExtensionList(fields, list)) return rc;

  HCRYPTPROV context = 0;
  if (!F.FCryptAcquireContext(&context, W(containerName), W(ProviderName()), ProviderType(), CRYPT_NEWKEYSET))
    return GetLastErrorOr(u"InternalKeyGen - CryptAcquireContext", kCapiZeroLastError);
  // TokenID is cleared before key generation and not filled in here.
  aKGParam.TokenID.clear();
  // The key length goes into the high 16 bits of the flags: for example, 512 gives 0x02000000, and
  // CRYPT_EXPORTABLE is then or-ed into the low bits.
  DWORD flags = aKGParam.KeyLength << 16;
  if (aKGParam.MakeExportableKey) flags |= CRYPT_EXPORTABLE;
  HCRYPTKEY key = 0;
  if (!F.FCryptGenKey(context, dwKeySpec, flags, &key)) {
    const int32_t rc = GetLastErrorOr(u"InternalKeyGen - CryptGenKey", kCapiZeroLastError);
    F.FCryptReleaseContext(context, 0);
    return rc;
  }
  // Size query on the new key, then the fill, then a trim to the size actually written.
  int32_t result = CreateAvestSKIAttrib(context, dwKeySpec, skiSize, nullptr);
  if (result == 0) {
    fields.KeyId.assign(static_cast<std::size_t>(skiSize), 0);
    result = CreateAvestSKIAttrib(context, dwKeySpec, skiSize, fields.KeyId.data());
    fields.KeyId.resize(static_cast<std::size_t>(skiSize));
  }
  // The list is rebuilt so the real key identifier replaces the zero-filled placeholder.
  if (result == 0) result = CreateAvestExtensionList(fields, list);
  if (result == 0) {
    // The request carries one attribute: the extension list under the extension request OID.
    TAttributeList attributes{{std::string(kExtensionRequestOID), list}};
    result = FCreateCertRequestString(context, dwKeySpec, Subject, attributes, aKGParam.RequestType,
                                      aKGParam.UseHardwareDigest, Request);
  }
  // A failure to destroy the key handle is only logged and leaves result unchanged.
  if (!F.FCryptDestroyKey(key))
    LogCallError(static_cast<int32_t>(GetLastError()), u"InternalKeyGen - CryptDestroyKey");
  F.FCryptReleaseContext(context, 0);
  // Request is emptied on any failure, so a caller never gets partial request text with a nonzero
  // code.
  if (result != 0) Request.clear();
  return result;
}

}  // namespace capi
