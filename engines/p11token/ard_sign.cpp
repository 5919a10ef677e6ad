// The token wrapper's signatures: detached PKCS#7 by the maker's function with the reader's name as an
// unauthenticated signer attribute, or the raw form ("QmSIGN:1;" header and the bare signature value);
// and their verification.
#include <cstdlib>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "ard_token.h"
#include "platform.h"

namespace p11token {

using namespace p11;

namespace {

std::string HexUpper(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// SameText compares through plat::CompareAnsiText with the same flag for every mechanism and
// header key.
bool SameText(std::string_view a, std::string_view b) { return plat::CompareAnsiText(a, b, true) == 0; }

// An integer as written: decimal, or hexadecimal after "$" or "0x"; an optional sign.
bool ParseInteger(std::string_view text, int64_t& value) {
  std::size_t pos = 0;
  bool negative = false;
  // Examples: "$1F" gives 31, "-0x10" gives -16, "42" gives 42; "", "+" and "0x" alone fail
  // because no digit follows.
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  int base = 10;
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) return false;
  uint64_t v = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    // Any other character, including a hex letter in a decimal number, fails the whole parse.
    if (digit < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // The magnitude is capped at 32 bits, so "4294967296" fails; the check inside the loop stops
    // the 64-bit value from wrapping.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

int32_t MechanismByName(std::string_view Name, const std::pair<std::string_view, CK_MECHANISM_TYPE>* Table,
                        std::size_t Count, int32_t Error, CK_MECHANISM_TYPE& Mechanism) {
  // Table names are tried first; a name found in no table is read as a number, so "$1021" selects
  // that mechanism directly.
  for (std::size_t i = 0; i < Count; ++i)
    if (SameText(Name, Table[i].first)) {
      Mechanism = Table[i].second;
      return 0;
    }
  int64_t value = 0;
  if (!ParseInteger(Name, value)) return Error;
  // A negative number wraps through uint32_t, so "-1" becomes 0xFFFFFFFF.
  Mechanism = static_cast<CK_MECHANISM_TYPE>(static_cast<uint32_t>(value));
  return 0;
}

// Releases a buffer of the maker's library when the call is over.
struct TLibraryBuffer {
  TDllPKCS11* Dll;
  CK_BYTE* Data = nullptr;
  CK_ULONG Size = 0;
  // The buffer is released on every return from the signing call, including after the session lock
  // is dropped.
  ~TLibraryBuffer() {
    if (Data && Dll->C_EX_FreeBuffer) Dll->C_EX_FreeBuffer(Data);
  }
};

// Destroys the session key when verification is over, whatever its result.
struct TSessionKey {
  TDllPKCS11* Dll;
  CK_SESSION_HANDLE Session;
  CK_OBJECT_HANDLE Handle = 0;
  // A zero handle means no key was created, so nothing is destroyed.
  ~TSessionKey() {
    if (Handle) {
      int32_t code = 0;
      Dll->CheckExec(u"IVerifyDataQm1", code, Dll->C_DestroyObject(Session, Handle), u"C_DestroyObject");
    }
  }
};

}  // namespace

int32_t HashMechanismByName(std::string_view Name, CK_MECHANISM_TYPE& Mechanism) {
  static const std::pair<std::string_view, CK_MECHANISM_TYPE> table[] = {
      {"SHA1", CKM_SHA_1},
      {"GOST", CKM_GOSTR3411},
      {"GOST2012(256)", CKM_GOSTR3411_12_256},
      {"GOST2012(512)", CKM_GOSTR3411_12_512}};
  return MechanismByName(Name, table, 4, code::kBadHashName, Mechanism);
}

int32_t SignMechanismByName(std::string_view Name, CK_MECHANISM_TYPE& Mechanism) {
  static const std::pair<std::string_view, CK_MECHANISM_TYPE> table[] = {
      {"RSA", 1}, {"GOST2001", CKM_GOSTR3410}, {"GOST2012(512)", CKM_GOSTR3410_512}};
  return MechanismByName(Name, table, 3, code::kBadSignName, Mechanism);
}

bool IsRawSignature(const void* Sign, int32_t Size) {
  // Requires the 9-byte kRawMagic prefix plus at least one byte more.
  return Sign && Size >= 10 && std::memcmp(Sign, kRawMagic, 9) == 0;
}

int32_t ParseSignQm1(const void* Sign, int32_t Size, TRawHeader& Header) {
  auto log = [](std::string_view text) {
    if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8("ParseSignQm1 - " + std::string(text));
  };
  Header = TRawHeader{};
  if (!Sign || Size <= 0) return code::kBadRawSignature;
  const std::string_view bytes(static_cast<const char*>(Sign), static_cast<std::size_t>(Size));
  const std::size_t end = bytes.find("\r\n");
  // A header must end in CRLF and hold at least one byte before it.
  if (end == std::string_view::npos || end == 0) {
    log("no end of header");
    return code::kBadRawSignature;
  }
  Header.ValueStart = end + 2;
  // The value is everything after the first CRLF and may be empty.
  Header.ValueLength = bytes.size() - Header.ValueStart;
  const std::string_view header = bytes.substr(0, end);
  log("header: " + plat::Utf16ToUtf8(plat::AnsiToUtf16(header)));
  std::size_t pos = 0;
  // Items split on ';' with "key:value" pairs; the leading "QmSIGN:1" item and unknown keys are
  // skipped, a key given twice keeps its last value, and an item with no colon uses its whole text
  // as both key and value. The <= bound lets the last item be read even when it is empty after a
  // trailing ';'.
  while (pos <= header.size()) {
    std::size_t next = header.find(';', pos);
    if (next == std::string_view::npos) next = header.size();
    const std::string_view item = header.substr(pos, next - pos);
    pos = next + 1;
    const std::size_t colon = item.find(':');
    const std::string_view key = colon == std::string_view::npos ? item : item.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? item : item.substr(colon + 1);
    if (SameText(key, "HA")) {
      Header.HashName = value;
    } else if (SameText(key, "SA")) {
      Header.SignName = value;
    } else if (SameText(key, "UID")) {
      Header.UID = value;
    } else if (SameText(key, "KT")) {
      // A KT value that ParseInteger rejects fails the whole header, while a missing KT leaves the
      // default from TRawHeader{}.
      if (!ParseInteger(value, Header.KeyType)) {
        log("bad value of keyType: " + std::string(value));
        return code::kBadRawSignature;
      }
    }
  }
  // HA, SA and UID are required; KT is optional.
  if (Header.HashName.empty() || Header.SignName.empty() || Header.UID.empty()) {
    log("not all sign params read");
    return code::kBadRawSignature;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Signing

int32_t TARDToken_DLL::SignData(const void* Data, int32_t DataSize, int32_t& SignSize, void* Sign) {
  // Data may be null only when DataSize is zero; the output buffer must exist and have room.
  if ((!Data && DataSize > 0) || DataSize < 0 || !Sign || SignSize <= 0) return code::kBadArgument;
  int32_t result = 0;
  bool exclusive = false;
  if (!LockCryptoOperations(true, true, false, result, exclusive)) return result;
  try {
    const TUserParam params = UserParams();
    // SignMode 1 selects the raw QmSIGN form; any other value selects PKCS#7.
    result = params.SignMode == 1 ? ISignDataQm1(params, Data, DataSize, SignSize, Sign)
                                  : ISignDataPkcs7(params, Data, DataSize, SignSize, Sign);
  } catch (...) {
    UnLockCryptoOperations(exclusive);
    throw;
  }
  UnLockCryptoOperations(exclusive);
  return result;
}

int32_t TARDToken_DLL::ISignDataPkcs7(const TUserParam& P, const void* Data, int32_t DataSize,
                                      int32_t& SignSize, void* Sign) {
  const char* proc = "ISignDataPkcs7";
  if (P.SafeDevice == 1 && !FSafeTouch) return code::kSafeDeviceRequired;
  if (!dll->C_EX_PKCS7Sign) return code::kNotSupported;
  // The flags value passed to C_EX_PKCS7Sign depends on FSafeTouch and on the library type.
  const CK_ULONG flags = FSafeTouch && dll->IsRutoken() ? 3 : 1;
  Log(proc, "ISignData -  C_EX_PKCS7Sign aFlags=" + std::to_string(flags));
  TLibraryBuffer signature{dll};
  int32_t result = 0;
  // Only the library call holds FSessionOps; the attribute is added after the lock is released.
  std::unique_lock<std::mutex> operation(FSessionOps);
  if (!Check(proc, result,
             dll->C_EX_PKCS7Sign(FSession, static_cast<CK_BYTE*>(const_cast<void*>(Data)),
                                 static_cast<CK_ULONG>(DataSize), FhSelfCrt, &signature.Data, &signature.Size,
                                 FPrivateKey, nullptr, 0, flags),
             "C_EX_PKCS7Sign"))
    return result;
  operation.unlock();
  if (!signature.Data) return code::kException;
  // The reader's name becomes the value of the unauthenticated signer attribute with OID 2.5.4.5.
  const std::string value = fnd::MakeTaggedText(FReaderName, "");
  // A copy of the size is passed so that SignSize changes only when the attribute step succeeds.
  int32_t size = SignSize;
  result = crt::IntelAddSignerUnauthAttr("2.5.4.5", signature.Data, static_cast<int32_t>(signature.Size),
                                         value, Sign, size);
  if (result == 0) {
    SignSize = size;
    return 0;
  }
  Log(proc, "Error " + std::to_string(result) + " IntelAddSignerUnauthAttr.");
  // When the attribute cannot be added, the library's bare PKCS#7 is returned instead if it fits,
  // still as success.
  if (signature.Size > static_cast<CK_ULONG>(SignSize)) return code::kBufferTooSmall;
  std::memcpy(Sign, signature.Data, signature.Size);
  SignSize = static_cast<int32_t>(signature.Size);
  return 0;
}

int32_t TARDToken_DLL::Digest(std::string_view Proc, CK_SESSION_HANDLE Session, CK_MECHANISM_TYPE Mechanism,
                              const void* Data, int32_t DataSize, TBytes& Hash) {
  CK_MECHANISM mechanism{Mechanism, nullptr, 0};
  int32_t result = 0;
  const CK_RV rv = dll->C_DigestInit(Session, &mechanism);
  if (!Check(Proc, result, rv, "C_DigestInit"))
    return rv == CKR_MECHANISM_INVALID ? code::kHashNotSupported : result;
  CK_BYTE* data = static_cast<CK_BYTE*>(const_cast<void*>(Data));
  CK_ULONG length = 0;
  // Two-call pattern: a null buffer asks only for the digest length, and the second call fills
  // Hash.
  if (!Check(Proc, result, dll->C_Digest(Session, data, static_cast<CK_ULONG>(DataSize), nullptr, &length),
             "C_Digest"))
    return result;
  Hash.assign(length, 0);
  if (!Check(Proc, result,
             dll->C_Digest(Session, data, static_cast<CK_ULONG>(DataSize), Hash.data(), &length), "C_Digest"))
    return result;
  // The reported length may shrink on the second call, so Hash is trimmed to it.
  Hash.resize(std::min<std::size_t>(Hash.size(), length));
  return 0;
}

int32_t TARDToken_DLL::ISignDataQm1(const TUserParam& P, const void* Data, int32_t DataSize,
                                    int32_t& SignSize, void* Sign) {
  const char* proc = "ISignDataQm1";
  if (P.SafeDevice == 1 && !FSafeTouch) return code::kSafeDeviceRequired;
  const std::string hashName = plat::Utf16ToAnsi(P.HashAlg), signName = plat::Utf16ToAnsi(P.SignAlg);
  CK_MECHANISM_TYPE hashMech = 0, signMech = 0;
  int32_t result = HashMechanismByName(hashName, hashMech);
  if (result != 0) return result;
  Log(proc, "Read HashAlg=" + plat::Utf16ToUtf8(P.HashAlg) + "($" + HexUpper(hashMech) + ")");
  if ((result = SignMechanismByName(signName, signMech)) != 0) return result;
  Log(proc, "Read SignAlg=" + plat::Utf16ToUtf8(P.SignAlg) + "($" + HexUpper(signMech) + ")");
  TBytes hash;
  // The lock is held from the digest to the end, so no other operation can enter the session
  // between C_SignInit and the final C_Sign.
  std::lock_guard<std::mutex> operation(FSessionOps);
  if ((result = Digest(proc, FSession, hashMech, Data, DataSize, hash)) != 0) return result;
  CK_MECHANISM mechanism{signMech, nullptr, 0};
  if (!Check(proc, result, dll->C_SignInit(FSession, &mechanism, FPrivateKey), "C_SignInit")) return result;
  CK_ULONG length = 0;
  // A null output buffer only asks the size, and CKR_DATA_LEN_RANGE is reported as the hash and
  // signing algorithms not fitting together.
  CK_RV rv = dll->C_Sign(FSession, hash.data(), static_cast<CK_ULONG>(hash.size()), nullptr, &length);
  if (!Check(proc, result, rv, "C_Sign"))
    return rv == CKR_DATA_LEN_RANGE ? code::kAlgorithmsMismatch : result;
  // The header carries everything a verifier needs: hash and sign names, key type in hex after
  // "$", and the signer's UID, ended by CRLF.
  const std::string header = std::string(kRawMagic) + "HA:" + hashName + ";SA:" + signName + ";KT:$" +
                             HexUpper(FPublicKeyType) + ";UID:" + plat::Utf16ToAnsi(SelfPubData.Info.UID) +
                             "\r\n";
  // Example: a 40-byte header and a 64-byte signature need SignSize of at least 104, else
  // kBufferTooSmall is returned.
  if (static_cast<uint64_t>(SignSize) < header.size() + static_cast<uint64_t>(length)) {
    // The operation started by C_SignInit ends here; another signature may follow in the session.
    TBytes scratch(length);
    dll->C_Sign(FSession, hash.data(), static_cast<CK_ULONG>(hash.size()), scratch.data(), &length);
    return code::kBufferTooSmall;
  }
  uint8_t* out = static_cast<uint8_t*>(Sign);
  // The signature is written after room left for the header, then the header is copied in front,
  // so nothing is moved.
  rv = dll->C_Sign(FSession, hash.data(), static_cast<CK_ULONG>(hash.size()), out + header.size(), &length);
  if (!Check(proc, result, rv, "C_Sign"))
    return rv == CKR_DATA_LEN_RANGE ? code::kAlgorithmsMismatch : result;
  std::memcpy(out, header.data(), header.size());
  SignSize = static_cast<int32_t>(header.size() + length);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Verification

int32_t TARDToken_DLL::VerifyData(const void* Data, int32_t DataSize, std::u16string& UID, int32_t SignSize,
                                  const void* Sign) {
  if ((!Data && DataSize > 0) || DataSize < 0 || !Sign || SignSize <= 0) return code::kBadArgument;
  // The form is chosen by the magic prefix alone, and the same flag is handed to the lock.
  const bool raw = IsRawSignature(Sign, SignSize);
  int32_t result = 0;
  bool exclusive = false;
  if (!LockCryptoOperations(false, true, raw, result, exclusive)) return result;
  try {
    result = raw ? IVerifyDataQm1(Data, DataSize, UID, SignSize, Sign)
                 : IVerifyDataPkcs7(Data, DataSize, UID, SignSize, Sign);
  } catch (...) {
    UnLockCryptoOperations(exclusive);
    throw;
  }
  UnLockCryptoOperations(exclusive);
  return result;
}

int32_t TARDToken_DLL::IVerifyDataPkcs7(const void* Data, int32_t DataSize, std::u16string& UID,
                                        int32_t SignSize, const void* Sign) {
  const char* proc = "IVerifyDataPkcs7";
  UID.clear();
  crt::TCertInfo info;
  int32_t result = 0;
  if (!CheckResult(proc, result, crt::IntelGetSignInfo(Sign, SignSize, info))) return result;
  // UID is set before the certificate check, so the caller sees the claimed signer even when
  // kSignerNotFound is returned.
  UID = info.UID;
  // The signer is named by the serial of the certificate the signature carries; another certificate
  // kept under that serial would lend its name to a stranger's signature.
  TBytes stored, carried;
  // A signature whose UID has no stored certificate is not rejected here and goes on to
  // C_pkcs7Verify.
  if (PubStore.CopyCertificate(info.UID, stored) &&
      (crt::IntelProvider().GetSignCert(Sign, SignSize, carried) != 0 || carried != stored)) {
    Log(proc, "Signer's certificate differs from the stored one");
    return code::kSignerNotFound;
  }
  TDllPKCS11* verifier = dll->C_pkcs7Verify ? dll : nullptr;
  if (!verifier) {
    // When the current library lacks C_pkcs7Verify, libraries for the two listed devices are
    // loaded in turn, and the first fully loaded one that has the function verifies.
    for (const char16_t* device : {u"JaCarta-2 GOST", u"eToken GOST / JaCarta GOST"}) {
      TDllPKCS11* other = nullptr;
      int32_t loadError = 0;
      LoadDLLForDevice(device, other, loadError);
      if (other && other->LibraryLoaded && other->AllFunctionInited && other->C_pkcs7Verify) {
        verifier = other;
        break;
      }
    }
  }
  if (!verifier) return code::kNotSupported;
  verifier->CheckExec(u"IVerifyDataPkcs7", result,
                      verifier->C_pkcs7Verify(
                          static_cast<CK_BYTE*>(const_cast<void*>(Sign)), static_cast<CK_ULONG>(SignSize),
                          static_cast<CK_BYTE*>(const_cast<void*>(Data)), static_cast<CK_ULONG>(DataSize)),
                      u"C_pkcs7Verify");
  return result;
}

int32_t TARDToken_DLL::IVerifyDataQm1(const void* Data, int32_t DataSize, std::u16string& UID,
                                      int32_t SignSize, const void* Sign) {
  const char* proc = "IVerifyDataQm1";
  TRawHeader header;
  int32_t result = ParseSignQm1(Sign, SignSize, header);
  if (result != 0) return result;
  // UID is set from the header before anything is checked, so it is filled even when verification
  // fails.
  UID = plat::AnsiToUtf16(header.UID);
  CK_MECHANISM_TYPE hashMech = 0, signMech = 0;
  if ((result = HashMechanismByName(header.HashName, hashMech)) != 0) return result;
  if ((result = SignMechanismByName(header.SignName, signMech)) != 0) return result;
  TBytes hash;
  // key is declared after the lock, so its destructor destroys the session key while FSessionOps
  // is still held.
  std::lock_guard<std::mutex> operation(FSessionOps);
  if ((result = Digest(proc, FVerifySession, hashMech, Data, DataSize, hash)) != 0) return result;
  TSessionKey key{dll, FVerifySession};
  // The public key is built from the stored certificate of the header's UID, with the header's KT
  // as its key type.
  if ((result = CreatePubKeyByUID(FVerifySession, static_cast<CK_ULONG>(header.KeyType), key.Handle, UID)) !=
      0)
    return result;
  CK_MECHANISM mechanism{signMech, nullptr, 0};
  if (!Check(proc, result, dll->C_VerifyInit(FVerifySession, &mechanism, key.Handle), "C_VerifyInit"))
    return result;
  // The signature value starts after the header's CRLF, as ParseSignQm1 measured it.
  CK_BYTE* value = static_cast<CK_BYTE*>(const_cast<void*>(Sign)) + header.ValueStart;
  // C_Verify's result, including an invalid signature, is what the method returns.
  Check(proc, result,
        dll->C_Verify(FVerifySession, hash.data(), static_cast<CK_ULONG>(hash.size()), value,
                      static_cast<CK_ULONG>(header.ValueLength)),
        "C_Verify");
  return result;
}

}  // namespace p11token
