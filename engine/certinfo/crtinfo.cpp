/*
 * Implements the certificate-information helpers: a caller-sized buffer protocol, PEM unwrapping
 * and wrapping, name and record conversion, and a process-wide provider. On Windows the provider
 * binds the platform's crypto functions at run time; elsewhere it uses OpenSSL. Certificates and
 * requests are decoded by the DER-based parser into views, then copied into owned records such as
 * TCertInfo and TCertRequest. Results for the host follow one size protocol: a null buffer asks
 * for the size, and a short buffer gets the size and the configured too-small code. The provider
 * is created lazily through IntelProvider and freed by FreeProvider or at static destruction.
 */
#include "crtinfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "crtinfo_impl.h"
#include "engine_loader.h"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/objects.h>
#endif

namespace crt {

// ---------------------------------------------------------------------------------------------------
// Codes

namespace {
// Codes for absent input and too-small buffers. They start with the token defaults, and
// SetCertInfoCodes can replace them; each is read atomically.
std::atomic<int32_t> gAbsentCode{kP11TokenCodes.Absent};
std::atomic<int32_t> gTooSmallCode{kP11TokenCodes.TooSmall};
}  // namespace

// Replaces both codes; later calls of AbsentCode and TooSmallCode, and the getters built on them,
// answer with the new values.
void SetCertInfoCodes(const TCertInfoCodes& codes) {
  gAbsentCode = codes.Absent;
  gTooSmallCode = codes.TooSmall;
}

TCertInfoCodes CertInfoCodes() { return {gAbsentCode.load(), gTooSmallCode.load()}; }

int32_t AbsentCode() { return gAbsentCode.load(); }
int32_t TooSmallCode() { return gTooSmallCode.load(); }

// Shared size protocol. A null buffer gets only the size and returns 0. A buffer smaller than
// needed gets the needed size and tooSmall, with nothing copied. Otherwise the bytes are copied
// and bufSize is set to their count. Example: size 20 with bufSize 16 sets bufSize to 20 and
// returns tooSmall.
int32_t CopyBySizeProtocol(const void* data, std::size_t size, void* buffer, int32_t& bufSize,
                           int32_t tooSmall) {
  // A size above INT32_MAX cannot be reported in the int32 size. It is answered with the
  // not-enough-memory code, and bufSize is left unchanged.
  if (size > static_cast<std::size_t>(INT32_MAX)) return static_cast<int32_t>(kErrNotEnoughMemory);
  const auto needed = static_cast<int32_t>(size);
  if (buffer == nullptr) {
    bufSize = needed;
    return 0;
  }
  if (bufSize < needed) {
    bufSize = needed;
    return tooSmall;
  }
  // The copy is skipped for zero bytes, so null data with size 0 is accepted.
  if (size != 0) std::memcpy(buffer, data, size);
  bufSize = needed;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Records

TSystemTime FileTimeToSystemTime(uint64_t fileTime) {
  TSystemTime st;
  der::TTime t;
  int dow = 0;
  // A zero file time, or one FromFileTime rejects, returns the default TSystemTime.
  if (fileTime == 0 || !der::FromFileTime(fileTime, t, &dow)) return st;
  st.wYear = static_cast<uint16_t>(t.Year);
  st.wMonth = static_cast<uint16_t>(t.Month);
  st.wDayOfWeek = static_cast<uint16_t>(dow);
  st.wDay = static_cast<uint16_t>(t.Day);
  st.wHour = static_cast<uint16_t>(t.Hour);
  st.wMinute = static_cast<uint16_t>(t.Minute);
  st.wSecond = static_cast<uint16_t>(t.Second);
  st.wMilliseconds = static_cast<uint16_t>(t.Millisecond);
  return st;
}

// Only the key and signature bytes are dropped; names, dates and the serial stay.
void ClearCertInfoKeys(TCertInfo& Info) {
  Info.PubData.clear();
  Info.SigData.clear();
}

// Keeps one value per attribute OID, in insertion order. A later non-empty value replaces the
// earlier one in place, and an empty value removes the entry. Example: CN "a" then CN "b" leaves a
// single CN "b"; a following CN "" removes it.
void TAttributes::Add(std::string_view Attrib, std::u16string_view Value) {
  auto it = std::find_if(FValues.begin(), FValues.end(), [&](const auto& p) { return p.first == Attrib; });
  if (Value.empty()) {
    if (it != FValues.end()) FValues.erase(it);
    return;
  }
  if (it != FValues.end()) {
    it->second.assign(Value);
  } else {
    FValues.emplace_back(std::string(Attrib), std::u16string(Value));
  }
}

// Linear search. An absent attribute gives empty text, which matches a missing value because Add
// never stores empty values.
std::u16string TAttributes::GetAttributeValue(std::string_view Attrib) const {
  for (const auto& p : FValues)
    if (p.first == Attrib) return p.second;
  return {};
}

// ---------------------------------------------------------------------------------------------------
// Plain helpers

void BufferToBytes(const void* Data, int32_t Count, TBytes& Bytes) {
  // Null data or a non-positive count yields an empty vector rather than an error.
  if (Data == nullptr || Count <= 0) {
    Bytes.clear();
    return;
  }
  const auto* p = static_cast<const uint8_t*>(Data);
  Bytes.assign(p, p + Count);
}

void DecodeStringToBytes(std::string_view Text, TBytes& Bytes) {
  if (Text.empty()) {
    Bytes.clear();
    return;
  }
  // Exceptions from fnd::DecodeBuffer pass to the caller; DecodePEM turns fnd::Exception into
  // false.
  Bytes = fnd::DecodeBuffer(Text);
}

namespace {

// Drops everything up to and including the begin marker, and everything from the end marker on. It
// then removes line breaks and decodes the rest into Data. A missing marker is not an error: the
// text on that side is kept. Returns whether the decoded bytes are non-empty.
bool DecodePEM(TBytes& Data, std::string_view begin, std::string_view end) {
  if (Data.empty()) return false;
  std::string text(Data.begin(), Data.end());
  if (std::size_t at = text.find(begin); at != std::string::npos) text.erase(0, at + begin.size());
  if (std::size_t at = text.find(end); at != std::string::npos) text.erase(at);
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows it; a lone CR stays in the body and reaches the
    // decoder.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (text[i] == '\n') continue;
    body.push_back(text[i]);
  }
  TBytes decoded;
  try {
    DecodeStringToBytes(body, decoded);
  } catch (const fnd::Exception&) {
    return false;
  }
  // Data is replaced only after decoding succeeds, so on failure the caller still holds its
  // original bytes.
  Data = std::move(decoded);
  return !Data.empty();
}

// Input that already contains the begin marker is returned unchanged, as PEM text. Other input is
// encoded and split into 64-character lines. The markers are then added on their own
// CRLF-separated lines, with no break after the end marker.
void EncodePEM(const void* Data, int32_t Count, std::string& Text, std::string_view begin,
               std::string_view end) {
  if (Data == nullptr || Count <= 0) {
    Text.clear();
    return;
  }
  const std::string_view raw(static_cast<const char*>(Data), static_cast<std::size_t>(Count));
  if (raw.find(begin) != std::string_view::npos) {
    Text.assign(raw);
    return;
  }
  std::string lines;
  SplitToLines(fnd::EncodeBufferToString(Data, Count), 64, lines);
  std::string out;
  out.reserve(begin.size() + lines.size() + end.size() + 4);
  out.append(begin).append("\r\n").append(lines).append("\r\n").append(end);
  Text = std::move(out);
}

}  // namespace

bool DecodePEMCertificate(TBytes& Data) {
  return DecodePEM(Data, fnd::kPemBeginCertificate, fnd::kPemEndCertificate);
}
bool DecodePEMRequest(TBytes& Data) { return DecodePEM(Data, fnd::kPemBeginRequest, fnd::kPemEndRequest); }

void EncodePEMCertificate(const void* Data, int32_t Count, std::string& Text) {
  EncodePEM(Data, Count, Text, fnd::kPemBeginCertificate, fnd::kPemEndCertificate);
}

void EncodePEMRequest(const void* Data, int32_t Count, std::string& Text) {
  EncodePEM(Data, Count, Text, fnd::kPemBeginRequest, fnd::kPemEndRequest);
}

// Cuts Text into pieces of N characters joined by CRLF, with none after the last piece. Example:
// 130 characters with N 64 give lines of 64, 64 and 2. A zero or negative N, or text no longer
// than N, is copied unchanged.
void SplitToLines(std::string_view Text, int32_t N, std::string& Lines) {
  if (N <= 0 || Text.size() <= static_cast<std::size_t>(N)) {
    Lines.assign(Text);
    return;
  }
  std::string out;
  const auto n = static_cast<std::size_t>(N);
  // Reserves two separator bytes for each full line.
  out.reserve(Text.size() + Text.size() / n * 2);
  for (std::size_t at = 0; at < Text.size(); at += n) {
    if (at != 0) out.append("\r\n");
    out.append(Text.substr(at, n));
  }
  Lines = std::move(out);
}

// Returns the code as an int32 whether or not logging is on, so callers can return it directly.
// Example: kErrAsn1Corrupt becomes a negative value. The message, with the platform's text for the
// code, is built only when a debug callback is set.
int32_t LogErrorCode(uint32_t Code, std::u16string_view Text) {
  const auto code = static_cast<int32_t>(Code);
  if (fnd::IsDebugCallbackSet()) {
    std::u16string line = u"Error ";
    const std::string number = std::to_string(code);
    line.append(number.begin(), number.end());
    line.append(u": ").append(Text).append(u". ").append(plat::ErrorMessage(Code));
    fnd::DebugLog(line);
  }
  return code;
}

// Reads plat::LastError, so it belongs directly after the failing platform call.
int32_t LogLastErrorCode(std::u16string_view Text) { return LogErrorCode(plat::LastError(), Text); }
void LogLastError(std::u16string_view Text) { LogLastErrorCode(Text); }

void Log(std::u16string_view text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(std::u16string(text));
}

// ---------------------------------------------------------------------------------------------------
// The provider and its binding

#if defined(_WIN32)
struct TIntelProvider::TBinding {
  // ReferenceTaken tells the destructor whether to unload each library. Every function pointer
  // stays null when loading stops early.
  eng::TLoadedLibrary Advapi, Crypt32;
  decltype(&::CryptAcquireContextW) FCryptAcquireContext = nullptr;
  decltype(&::CryptReleaseContext) FCryptReleaseContext = nullptr;
  decltype(&::CertCreateCertificateContext) FCertCreateCertificateContext = nullptr;
  decltype(&::CertFreeCertificateContext) FCertFreeCertificateContext = nullptr;
  decltype(&::CryptEncodeObject) FCryptEncodeObject = nullptr;
  decltype(&::CryptDecodeObject) FCryptDecodeObject = nullptr;
  decltype(&::CryptMsgOpenToDecode) FCryptMsgOpenToDecode = nullptr;
  decltype(&::CryptMsgClose) FCryptMsgClose = nullptr;
  decltype(&::CryptMsgGetParam) FCryptMsgGetParam = nullptr;
  decltype(&::CryptMsgUpdate) FCryptMsgUpdate = nullptr;
  decltype(&::CryptMsgControl) FCryptMsgControl = nullptr;
  decltype(&::CryptFindOIDInfo) FCryptFindOIDInfo = nullptr;
  decltype(&::CryptHashMessage) FCryptHashMessage = nullptr;
};

// Loads both libraries, then binds each function. FIsLibraryLoaded is set once both libraries
// load, but FInitialize and FIsAllFunctionInited are set only when every lookup succeeds. This
// lets InitCrypto refuse a partial binding.
TIntelProvider::TIntelProvider() : FBinding(std::make_unique<TBinding>()) {
  TBinding& b = *FBinding;
  b.Advapi = eng::LoadEngineLibraryEx(u"advapi32.dll");
  if (b.Advapi.Handle == nullptr) {
    Log(u"TIntelProvider.Create - can not load advapi32.dll. " + eng::SystemErrorText());
    return;
  }
  b.Crypt32 = eng::LoadEngineLibraryEx(u"crypt32.dll");
  if (b.Crypt32.Handle == nullptr) {
    Log(u"TIntelProvider.Create - can not load crypt32.dll. " + eng::SystemErrorText());
    return;
  }
  FIsLibraryLoaded = true;
  // Looks up one export as a pointer of its own declared type and reports whether it was found.
  auto bind = [](plat::ModuleHandle module, const char* name, auto& fn) {
    fn = plat::FindFunction<std::remove_reference_t<decltype(fn)>>(module, name);
    return fn != nullptr;
  };
  // Using &= instead of stopping at the first miss tries every lookup. Each found pointer is
  // bound, and OIDName and HashMessage check their own pointer before use.
  bool all = true;
  all &= bind(b.Advapi.Handle, "CryptAcquireContextW", b.FCryptAcquireContext);
  all &= bind(b.Advapi.Handle, "CryptReleaseContext", b.FCryptReleaseContext);
  all &= bind(b.Crypt32.Handle, "CertCreateCertificateContext", b.FCertCreateCertificateContext);
  all &= bind(b.Crypt32.Handle, "CertFreeCertificateContext", b.FCertFreeCertificateContext);
  all &= bind(b.Crypt32.Handle, "CryptEncodeObject", b.FCryptEncodeObject);
  all &= bind(b.Crypt32.Handle, "CryptDecodeObject", b.FCryptDecodeObject);
  all &= bind(b.Crypt32.Handle, "CryptMsgOpenToDecode", b.FCryptMsgOpenToDecode);
  all &= bind(b.Crypt32.Handle, "CryptMsgClose", b.FCryptMsgClose);
  all &= bind(b.Crypt32.Handle, "CryptMsgGetParam", b.FCryptMsgGetParam);
  all &= bind(b.Crypt32.Handle, "CryptMsgUpdate", b.FCryptMsgUpdate);
  all &= bind(b.Crypt32.Handle, "CryptMsgControl", b.FCryptMsgControl);
  all &= bind(b.Crypt32.Handle, "CryptFindOIDInfo", b.FCryptFindOIDInfo);
  all &= bind(b.Crypt32.Handle, "CryptHashMessage", b.FCryptHashMessage);
  if (!all) {
    Log(u"TIntelProvider.Create - can not load all functions from advapi32.dll, crypt32.dll");
    return;
  }
  FInitialize = true;
  FIsAllFunctionInited = true;
  Log(u"TIntelProvider.Create OK from advapi32.dll");
}

TIntelProvider::~TIntelProvider() {
  FInitialize = false;
  TBinding& b = *FBinding;
  // Releases the context only if one was acquired and the release function is bound.
  if (FCrypto != 0 && b.FCryptReleaseContext != nullptr) b.FCryptReleaseContext(FCrypto, 0);
  FCrypto = 0;
  // advapi32 and crypt32 are nearly always in the process already; the loader then hands them out
  // without a reference, and releasing them here would unload a library that others still use.
  if (b.Crypt32.ReferenceTaken) plat::UnloadModule(b.Crypt32.Handle);
  if (b.Advapi.ReferenceTaken) plat::UnloadModule(b.Advapi.Handle);
}

// Acquires the provider context once; later calls return 0 at once. Returns kInitNotBound for an
// incomplete binding, the platform error when acquisition fails, and kInitException for any
// exception.
int32_t TIntelProvider::InitCrypto() {
  try {
    if (!FIsAllFunctionInited) return kInitNotBound;
    if (FCrypto != 0) return 0;
    Log(u"GetRandomFromIntelDRV - FCryptAcquireContext");
    HCRYPTPROV prov = 0;
    if (!FBinding->FCryptAcquireContext(&prov, nullptr, nullptr, PROV_RSA_FULL, 0))
      return LogLastErrorCode(u"intelGetCertInfo - FCryptAcquireContext");
    FCrypto = prov;
    return 0;
  } catch (...) {
    return kInitException;
  }
}

// Looks the OID up in the platform's OID table. The result is empty for an empty OID, an unbound
// function or an entry without a name. The key copy supplies the terminating null.
std::u16string TIntelProvider::OIDName(std::string_view oid) const {
  if (oid.empty() || FBinding->FCryptFindOIDInfo == nullptr) return {};
  const std::string key(oid);
  PCCRYPT_OID_INFO info =
      FBinding->FCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(key.c_str()), 0);
  if (info == nullptr || info->pwszName == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(info->pwszName));
}

// Hashes data with the algorithm named by OID, cut to 64 characters, through the platform's
// message-hash call. The digest is trimmed to its reported length.
uint32_t TIntelProvider::HashMessage(std::string_view algorithm, const void* data, int32_t size,
                                     TBytes& digest) const {
  if (FBinding->FCryptHashMessage == nullptr) return kErrInvalidParameter;
  std::string oid(algorithm.substr(0, 64));
  CRYPT_HASH_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  // FCrypto stays 0 until InitCrypto succeeds.
  para.hCryptProv = FCrypto;
  para.HashAlgorithm.pszObjId = oid.data();
  const BYTE* elements[1] = {static_cast<const BYTE*>(data)};
  DWORD sizes[1] = {static_cast<DWORD>(size)};
  // Room for any digest at once, and the hashed message's size asked along: not every version of the
  // library computes the digest when neither is given.
  digest.assign(64, 0);
  DWORD hashSize = static_cast<DWORD>(digest.size());
  DWORD blobSize = 0;
  if (!FBinding->FCryptHashMessage(&para, TRUE, 1, elements, sizes, nullptr, &blobSize, digest.data(),
                                   &hashSize)) {
    const uint32_t error = plat::LastError();
    // A failure other than more-data is final, and so is a more-data report that asks for no more
    // than the buffer holds. Otherwise the buffer grows to the reported size and the call is made
    // once more.
    if (error != ERROR_MORE_DATA || hashSize <= digest.size()) return error;
    digest.assign(hashSize, 0);
    if (!FBinding->FCryptHashMessage(&para, TRUE, 1, elements, sizes, nullptr, &blobSize, digest.data(),
                                     &hashSize))
      return plat::LastError();
  }
  digest.resize(hashSize);
  return 0;
}

#else  // native: the services are built in

struct TIntelProvider::TBinding {};

// With nothing to bind, the provider counts as fully initialized from construction.
TIntelProvider::TIntelProvider() : FBinding(std::make_unique<TBinding>()) {
  FIsLibraryLoaded = true;
  FIsAllFunctionInited = true;
  FInitialize = true;
}

TIntelProvider::~TIntelProvider() { FInitialize = false; }

// Returns 0 in practice, since construction sets FIsAllFunctionInited.
int32_t TIntelProvider::InitCrypto() { return FIsAllFunctionInited ? 0 : kInitNotBound; }

std::u16string TIntelProvider::OIDName(std::string_view oid) const { return BuiltInOIDName(oid); }

// Resolves the OID to an OpenSSL digest and hashes in one call. An unknown OID or a failed digest
// gives the unknown-algorithm code.
uint32_t TIntelProvider::HashMessage(std::string_view algorithm, const void* data, int32_t size,
                                     TBytes& digest) const {
  constexpr uint32_t kUnknownAlgorithm = 0x80091002;  // CRYPT_E_UNKNOWN_ALGO
  const std::string oid(algorithm.substr(0, 64));
  // The 1 makes OBJ_txt2obj accept only the dotted numeric form, not short or long names.
  ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
  const EVP_MD* md = obj != nullptr ? EVP_get_digestbyobj(obj) : nullptr;
  ASN1_OBJECT_free(obj);
  if (md == nullptr) return kUnknownAlgorithm;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (EVP_Digest(data, static_cast<std::size_t>(size), out, &outLen, md, nullptr) != 1)
    return kUnknownAlgorithm;
  digest.assign(out, out + outLen);
  return 0;
}

#endif

// Goes through the process-wide provider, creating it on first use.
std::u16string FindOIDName(std::string_view oid) { return IntelProvider().OIDName(oid); }

// ---------------------------------------------------------------------------------------------------
// Certificates

int32_t TIntelProvider::CreateCertContextByBuffer(TBytes& Data, TCertContext& Context) {
  // Tries the bytes as DER first; on failure, Data is unwrapped from PEM in place and tried again.
  // If unwrapping fails, the first decoder error is returned; otherwise the second attempt's error
  // is returned.
  uint32_t rc = CreateCertContext(Data, Context);
  if (rc == 0) return 0;
  const int32_t kept = LogErrorCode(rc, u"CreateCertContextByBuffer - UserCert = Nil");
  if (!DecodePEMCertificate(Data)) return kept;
  rc = CreateCertContext(Data, Context);
  if (rc == 0) return 0;
  return LogErrorCode(rc, u"CreateCertContextByBuffer - UserCert = Nil");
}

int32_t TIntelProvider::GetCertInfo(TBytes& PubBuf, TCertInfo& Info) {
  // context owns the decoded bytes only for this call. GetCertInfoByContext copies everything it
  // keeps, so Info remains usable afterwards.
  TCertContext context;
  if (int32_t rc = CreateCertContextByBuffer(PubBuf, context)) return rc;
  return GetCertInfoByContext(context.Info, Info);
}

int32_t TIntelProvider::GetCertInfoByContext(const TCertFields& CertInfo, TCertInfo& Info) {
  // The serial is stored reversed, least significant byte first, and UID is built from those
  // reversed bytes by ReversedBinToHex. Example: serial 01 02 03 is stored as 03 02 01.
  Info.derSerial.assign(CertInfo.Serial.rbegin(), CertInfo.Serial.rend());
  Info.UID = fnd::ReversedBinToHex(Info.derSerial.data(), static_cast<int32_t>(Info.derSerial.size()));
  Info.derSubject.assign(CertInfo.Subject.begin(), CertInfo.Subject.end());
  GetCertInfoName(CertInfo.Subject, Info.Subject);
  GetCertInfoName(CertInfo.Issuer, Info.Issuer);
  Info.NotBefore = FileTimeToSystemTime(CertInfo.NotBefore);
  Info.NotAfter = FileTimeToSystemTime(CertInfo.NotAfter);
  GetCryptAlgorithm(Info.SignAlg, CertInfo.SignatureAlgorithm);
  GetCryptAlgorithm(Info.PKeyAlg, CertInfo.PublicKey.Algorithm);
  const TBytesView bits = CertInfo.PublicKey.Bits;
  // PubData skips the first two bytes of the key bits and needs at least three. Shorter bits leave
  // it empty. Example: 140 bytes of bits give 138.
  if (bits.size() >= 3) {
    Info.PubData.assign(bits.begin() + 2, bits.end());
  } else {
    Info.PubData.clear();
  }
  return 0;
}

void TIntelProvider::GetCryptAlgorithm(TCryptAlgorithm& Alg, const TAlgorithmId& Identifier) {
  Alg.OID = Identifier.OID;
  const std::size_t n = Identifier.Parameters.size();
  // Parameters become hex text only for 1 to 200 bytes; absent or longer parameters leave
  // Alg.Parameters as it was.
  if (n >= 1 && n <= 200)
    Alg.Parameters = fnd::BinToHexString(Identifier.Parameters.data(), static_cast<int32_t>(n), 2, 200);
}

void TIntelProvider::DecodeNameAttributes(TBytesView Name, TAttributes& Attributes) {
  std::vector<TNameAttribute> attrs;
  // A name that fails to decode adds nothing.
  if (DecodeName(Name, attrs) != 0) return;
  // Convert every value first: a value that does not convert leaves the list as it was, as a failed
  // decoding of the whole name does.
  std::vector<std::u16string> values(attrs.size());
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (der::IsStringTag(attrs[i].Tag) && !der::DecodeString(attrs[i].Tag, attrs[i].Value, values[i])) return;
    // Values of other types (octet strings, encoded blobs) carry no text: they count as absent.
  }
  // Values are added in name order. With repeated OIDs, the last string wins, and a later
  // non-string value, being empty, removes an earlier string.
  for (std::size_t i = 0; i < attrs.size(); ++i) Attributes.Add(attrs[i].OID, values[i]);
}

void TIntelProvider::GetCertInfoName(TBytesView Name, TCertInfoName& Result) {
  TAttributes a;
  DecodeNameAttributes(Name, a);
  // Each field takes the value of its OID, empty when absent. A name that fails to decode leaves
  // every field empty.
  Result.CN = a.GetAttributeValue("2.5.4.3");
  Result.E = a.GetAttributeValue("1.2.840.113549.1.9.1");
  Result.O = a.GetAttributeValue("2.5.4.10");
  Result.OU = a.GetAttributeValue("2.5.4.11");
  Result.L = a.GetAttributeValue("2.5.4.7");
  Result.S = a.GetAttributeValue("2.5.4.8");
  Result.C = a.GetAttributeValue("2.5.4.6");
  Result.T = a.GetAttributeValue("2.5.4.12");
  Result.OGRN = a.GetAttributeValue("1.2.643.100.1");
  Result.OGRNIP = a.GetAttributeValue("1.2.643.100.5");
  Result.SNILS = a.GetAttributeValue("1.2.643.100.3");
  Result.INN = a.GetAttributeValue("1.2.643.3.131.1.1");
  Result.DC = a.GetAttributeValue("0.9.2342.19200300.100.1.25");
  Result.STREET = a.GetAttributeValue("2.5.4.9");
}

// Copies only the first DER element, dropping any trailing bytes. Data that does not start with a
// whole element clears out.
void CopyFirstElement(TBytesView data, TBytes& out) {
  std::size_t pos = 0;
  der::TElement e;
  if (der::ParseElement(data, pos, e) == der::TError::None) {
    out.assign(e.Encoded.begin(), e.Encoded.end());
  } else {
    out.clear();
  }
}

// The first match wins when an OID repeats. The pointer is valid only while list is.
const TExtension* FindExtension(const std::vector<TExtension>& list, std::string_view oid) {
  for (const TExtension& e : list)
    if (e.OID == oid) return &e;
  return nullptr;
}

int32_t TIntelProvider::GetAttribFromExtension(const TCertFields& Info, std::string_view OID, void* Buffer,
                                               int32_t& Len) {
  // A missing extension is not an error: Len becomes 0 and 0 is returned, even with a buffer.
  // Otherwise the extension's content goes through the size protocol with kExtensionTooSmall.
  const TExtension* ext = FindExtension(Info.Extensions, OID);
  if (ext == nullptr) {
    Len = 0;
    return 0;
  }
  return CopyBySizeProtocol(ext->Value.data(), ext->Value.size(), Buffer, Len, kExtensionTooSmall);
}

int32_t TIntelProvider::GetSubjectAltName(const TCertFields& Info, void* Buffer, int32_t& Len) {
  return GetAttribFromExtension(Info, "2.5.29.17", Buffer, Len);
}

int32_t TIntelProvider::GetPublicKeyFromCertificate(const TCertContext& UserCert, void* aPKeyBuffer,
                                                    int32_t& aPKeyBufferSize) {
  // Copies the whole key bits, unlike GetCertInfoByContext. On a short buffer the size is left
  // unchanged and only the too-small code is returned, so a caller learns the size only by first
  // passing a null buffer.
  const TBytesView bits = UserCert.Info.PublicKey.Bits;
  const auto needed = static_cast<int32_t>(bits.size());
  if (aPKeyBuffer == nullptr) {
    aPKeyBufferSize = needed;
    return 0;
  }
  if (aPKeyBufferSize < needed) return TooSmallCode();
  if (!bits.empty()) std::memcpy(aPKeyBuffer, bits.data(), bits.size());
  aPKeyBufferSize = needed;
  return 0;
}

int32_t TIntelProvider::GetCertThumbprint(const void* aBuffer, int32_t aBufSize,
                                          std::string_view aHashAlgorithm, int32_t aOutType,
                                          void* aHashBuffer, int32_t& aHashSize) {
  // The algorithm is checked before the buffer, so an empty algorithm with empty data gives
  // kNoHashAlgorithm.
  if (aHashAlgorithm.empty()) return kNoHashAlgorithm;
  if (aBuffer == nullptr || aBufSize <= 0) return AbsentCode();
  TBytes digest;
  // Hash errors are returned as platform codes cast to int32, not as the absent or too-small
  // codes.
  if (uint32_t rc = HashMessage(aHashAlgorithm, aBuffer, aBufSize, digest)) return static_cast<int32_t>(rc);
  std::string text;
  const void* out = digest.data();
  std::size_t outSize = digest.size();
  // Output type 1 is text from fnd::SafeEncodeBuffer and 2 is hex text from fnd::BinToHex. Any
  // other value returns the raw digest.
  if (aOutType == 1) {
    if (!fnd::SafeEncodeBuffer(digest.data(), static_cast<int32_t>(digest.size()), text))
      return TooSmallCode();
    out = text.data();
    outSize = text.size();
  } else if (aOutType == 2) {
    text = fnd::BinToHex(digest.data(), static_cast<int32_t>(digest.size()), 255, 255);
    out = text.data();
    outSize = text.size();
  }
  return CopyBySizeProtocol(out, outSize, aHashBuffer, aHashSize, TooSmallCode());
}

// ---------------------------------------------------------------------------------------------------
// Requests

int32_t TIntelProvider::FGetCertificateRequestByBuffer(TBytesView Data, TCertRequest* Info,
                                                       int32_t& InfoSize) {
  // The request is decoded and sized before Info is touched. A null Info only reports the size,
  // and a short InfoSize gets the size and the too-small code.
  TSignedContent signedContent;
  if (uint32_t rc = DecodeSignedContent(Data, signedContent))
    return LogErrorCode(rc, u"FGetCertificateRequestByBuffer - CryptDecodeObject");
  TRequestFields fields;
  if (uint32_t rc = DecodeRequestFields(signedContent.ToBeSigned, fields))
    return LogErrorCode(rc, u"FGetCertificateRequestByBuffer - CryptDecodeObject2");
  // The size is DecodedRequestSize's measure, not the size of TCertRequest.
  const std::size_t needed = DecodedRequestSize(fields);
  if (needed > static_cast<std::size_t>(INT32_MAX))
    return LogErrorCode(kErrNotEnoughMemory, u"FGetCertificateRequestByBuffer - CryptDecodeObject3");
  if (Info == nullptr) {
    InfoSize = static_cast<int32_t>(needed);
    return 0;
  }
  if (InfoSize < static_cast<int32_t>(needed)) {
    InfoSize = static_cast<int32_t>(needed);
    return TooSmallCode();
  }
  // The request owns a copy of its element; decode again over the copy so the views point into it.
  CopyFirstElement(Data, Info->Encoded);
  // A failure of this second decoding returns the corrupt-data code, not the decoder's own code.
  if (DecodeSignedContent(Info->Encoded, Info->Signed) != 0 ||
      DecodeRequestFields(Info->Signed.ToBeSigned, Info->Info) != 0)
    return LogErrorCode(kErrAsn1Corrupt, u"FGetCertificateRequestByBuffer - CryptDecodeObject3");
  InfoSize = static_cast<int32_t>(needed);
  return 0;
}

int32_t TIntelProvider::FGetCertificateRequestFromCMC(TBytesView Data, TCertRequest* Info,
                                                      int32_t& InfoSize) {
  TBytes storage;
  TBytesView content;
  // Reads the message content through MessageContent. A failure there is logged under both step
  // names, and its code is returned.
  if (uint32_t rc = MessageContent(Data, content, storage)) {
    LogErrorCode(rc, u"FGetCertificateRequestFromCMC - CryptMsgUpdate");
    return LogErrorCode(rc, u"FGetCertificateRequestFromCMC - CryptMsgGetParam len");
  }
  bool found = false;
  TBytesView request;
  // The first tagged request in the CMC body is decoded as a plain request; a body without one
  // gives kNoCmcRequest.
  if (uint32_t rc = DecodeCmcFirstRequest(content, found, request))
    return LogErrorCode(rc, u"FGetCertificateRequestFromCMC - CryptDecodeObject len");
  if (!found) return kNoCmcRequest;
  return FGetCertificateRequestByBuffer(request, Info, InfoSize);
}

int32_t TIntelProvider::GetCertificateRequest(TBytesView Data, TCertRequest* Info, int32_t& InfoSize) {
  const int32_t rc = FGetCertificateRequestByBuffer(Data, Info, InfoSize);
  // A request that decoded but needs more room than given is a request, not a CMC message: its
  // too-small code is the answer.
  if (rc == 0 || rc == TooSmallCode()) return rc;
  // Any other failure of the plain decoding is dropped, and the CMC attempt's result is returned
  // instead.
  return FGetCertificateRequestFromCMC(Data, Info, InfoSize);
}

int32_t TIntelProvider::GetCertificateRequestPEM(TBytes& Data, TCertRequest* Info, int32_t& InfoSize) {
  // PEM unwrapping changes Data in place and runs only after the DER attempt fails. If unwrapping
  // fails, the first code stands.
  const int32_t rc = GetCertificateRequest(Data, Info, InfoSize);
  if (rc == 0 || !DecodePEMRequest(Data)) return rc;
  return GetCertificateRequest(Data, Info, InfoSize);
}

// ---------------------------------------------------------------------------------------------------
// The process-wide provider

namespace {

// Built on first use as a function-local static. Its destructor frees the provider at static
// destruction.
struct TProviderHolder {
  std::mutex Lock;
  std::atomic<TIntelProvider*> Provider{nullptr};
  ~TProviderHolder() { FreeProvider(); }
};

TProviderHolder& Holder() {
  static TProviderHolder holder;
  return holder;
}

}  // namespace

void LoadProvider() {
  TProviderHolder& h = Holder();
  // The lock-free check serves the common case. The second check under the lock keeps two threads
  // from each building a provider.
  if (h.Provider.load() != nullptr) return;
  std::lock_guard<std::mutex> guard(h.Lock);
  if (h.Provider.load() != nullptr) return;
  Log(u"CrtInfo - LoadProvider");
  auto* provider = new TIntelProvider();
  h.Provider.store(provider);
  // InitCrypto's result is not checked here. A failed acquisition leaves FCrypto 0, and a later
  // InitCrypto call tries again.
  provider->InitCrypto();
}

void FreeProvider() {
  TProviderHolder& h = Holder();
  std::lock_guard<std::mutex> guard(h.Lock);
  // exchange removes the pointer under the lock, so it is deleted once. A later IntelProvider call
  // builds a new provider.
  if (TIntelProvider* p = h.Provider.exchange(nullptr)) {
    Log(u"crtinfo - FreeProvider");
    delete p;
  }
}

TIntelProvider& IntelProvider() {
  TProviderHolder& h = Holder();
  // Returns the current provider, loading one first when none exists.
  if (TIntelProvider* p = h.Provider.load()) return *p;
  LoadProvider();
  return *h.Provider.load();
}

int32_t IntelGetCertInfo(TBytes& PubBuf, TCertInfo& Info) {
  // Each of these wrappers forwards to the process-wide provider, creating it on first use.
  return IntelProvider().GetCertInfo(PubBuf, Info);
}
int32_t IntelGetReportByCert(const TBytes& Cert, std::u16string& aReport) {
  return IntelProvider().GetReportByCert(Cert, aReport);
}
int32_t IntelGetReportByReq(const TBytes& Req, std::u16string& aReport) {
  return IntelProvider().GetReportByReq(Req, aReport);
}
int32_t IntelGetSignInfo(const void* aSign, int32_t aSignSize, TCertInfo& Info) {
  return IntelProvider().GetSignInfo(aSign, aSignSize, Info);
}
bool IntelGetSignUID(const void* aSign, int32_t aSignSize, std::u16string& UID) {
  return IntelProvider().GetSignUID(aSign, aSignSize, UID);
}
int32_t IntelAddSignerUnauthAttr(std::string_view aOID, const void* aSignBuffer, int32_t aSignSize,
                                 std::string_view aValue, void* aNewSign, int32_t& aNewSignSize) {
  return IntelProvider().AddSignerUnauthAttr(aOID, aSignBuffer, aSignSize, aValue, aNewSign, aNewSignSize);
}
int32_t IntelGetSignerUnauthAttr(std::string_view aOID, const void* aSign, int32_t aSignSize,
                                 std::string& aValue) {
  return IntelProvider().GetSignerUnauthAttr(aOID, aSign, aSignSize, aValue);
}

}  // namespace crt
