/*
 * Reads certificates through the library and keeps them in the wrapper's stores. ParseCertificate
 * and the UID getters name a certificate by serial number or by common name, as IsUIDTypeSN
 * selects. LoadSelfCertificate, LoadCACertificate and ReloadCertificate parse first, then fill
 * CertStorePub or CertStoreCA. Library records and texts are released by two small scope guards on
 * every return path.
 */
#include <cstring>

#include "CrTypes.h"
#include "mpro_dll.h"
#include "mpro_passwords.h"

namespace magnacsp {

namespace {

// The serial comes as ANSI text and the common name as UTF-8; a missing field gives an empty
// string.
std::u16string SerialOf(const mpro::TCertificateInfo& info) {
  return info.SerialNumber ? FromAnsi(info.SerialNumber) : std::u16string();
}
std::u16string CommonNameOf(const mpro::TCertificateInfo& info) {
  return info.CommonName ? FromUtf8(info.CommonName) : std::u16string();
}

// Releases the library's record on every path.
struct TInfoRecord {
  mpro::TCertificateInfo Info{};
  // Taken at construction: a record made while the library's functions are not bound is never
  // handed to FFreeCertificateInfo.
  bool Bound = MPro().MProAllFunctionInited;
  ~TInfoRecord() {
    if (Bound) MPro().FFreeCertificateInfo(&Info);
  }
};

// A text of the library's, released on every path.
struct TLibraryText {
  char* Text = nullptr;
  // A text left null is not freed.
  ~TLibraryText() {
    if (Text) MPro().FFreeBuffer(Text);
  }
};

}  // namespace

// Upper-cases ASCII letters only and maps four names to dotted OIDs, e.g. "ecr3410-cp" becomes
// "1.2.643.2.2.19"; any other name comes back upper-cased, so "rsa" becomes "RSA".
std::string KeyAlgNameToOID(const std::string& Name) {
  std::string name = Name;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name == "R3410") return "1.3.6.1.4.1.5849.1.1.5";
  if (name == "R3410-CP") return "1.2.643.2.2.20";
  if (name == "ECR3410") return "1.3.6.1.4.1.5849.1.6.2";
  if (name == "ECR3410-CP") return "1.2.643.2.2.19";
  return name;
}

int32_t TMProDLL::GetCertInfoBufferEX(const void* Cert, int32_t Size, mpro::TCertificateInfo& Info) {
  // The bytes are logged as text up to the first zero or Size, so a PEM certificate shows in full
  // and a DER one only up to its first zero byte.
  if (LogOn() && Cert && Size > 0) {
    const char* bytes = static_cast<const char*>(Cert);
    Log("GetCertInfoBufferEX - Size=" + std::to_string(Size) +
        ", Cert=" + ToUtf8(FromAnsi(std::string(bytes, strnlen(bytes, static_cast<std::size_t>(Size))))));
  }
  // Zeroed first so the caller's guard frees a clean record even when an early return never
  // reached the library.
  std::memset(&Info, 0, sizeof Info);
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  // Checked after the thread's context, so an initialisation failure wins over bad parameters.
  if (!Cert || Size <= 0) return kErrBadParameters;
  Log("GetCertInfoBufferEX - before FGetCertificateInfoBufferEx");
  code = MPro().FGetCertificateInfoBufferEx(Cert, Size, &Info);
  Log("GetCertInfoBufferEX - after FGetCertificateInfoBufferEx");
  return code;
}

int32_t TMProDLL::ReadCertificateInfo(const std::u16string& FileName, mpro::TCertificateInfo& Info) {
  std::memset(&Info, 0, sizeof Info);
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  return MPro().FGetCertificateInfoEx(ToAnsi(FileName).c_str(), &Info);
}

int32_t TMProDLL::ParseCertificate(const void* CertBuffer, int32_t CertSize, std::u16string& UID,
                                   std::u16string& SN) {
  TInfoRecord record;
  const int32_t result = GetCertInfoBufferEX(CertBuffer, CertSize, record.Info);
  Log("ParseCertificate - GetCertInfoBufferEX Result=" + std::to_string(result));
  if (result == 0) {
    // In serial mode UID and SN hold the same text.
    UID = IsUIDTypeSN() ? SerialOf(record.Info) : CommonNameOf(record.Info);
    Log("ParseCertificate. UID=" + ToUtf8(UID));
    SN = SerialOf(record.Info);
    Log("ParseCertificate. SN=" + ToUtf8(SN));
  }
  Log("ParseCertificate. Result=" + std::to_string(result));
  return result;
}

// In serial mode the library reads the serial directly, and a null text returns the library's last
// error; otherwise the UID is the common name of the parsed record.
int32_t TMProDLL::GetUIDByCertBuffer(const void* Cert, int32_t Size, std::u16string& UID) {
  int32_t code = 0;
  if (IsUIDTypeSN()) {
    if (!InitializeThreadData(code)) return code;
    TLibraryText text;
    text.Text = MPro().FGetCertificateSerialBuffer(Cert, Size);
    if (!text.Text) return MPro().FGetMessageProLastError();
    UID = FromAnsi(text.Text);
    return 0;
  }
  TInfoRecord record;
  code = GetCertInfoBufferEX(Cert, Size, record.Info);
  if (code == 0) UID = CommonNameOf(record.Info);
  return code;
}

int32_t TMProDLL::GetUIDByCertFile(const std::u16string& filename, std::u16string& UID) {
  int32_t code = 0;
  if (IsUIDTypeSN()) {
    if (!InitializeThreadData(code)) return code;
    TLibraryText text;
    text.Text = MPro().FGetCertificateSerial(ToAnsi(filename).c_str());
    if (!text.Text) return MPro().FGetMessageProLastError();
    UID = FromAnsi(text.Text);
    return 0;
  }
  TInfoRecord record;
  code = ReadCertificateInfo(filename, record.Info);
  if (code == 0) UID = CommonNameOf(record.Info);
  return code;
}

// A configured certificate file wins over the held buffer; with neither, kErrNoSelfCert.
int32_t TMProDLL::GetCurrentUID(std::u16string& UID) {
  if (!Params.SelfCert.empty()) return GetUIDByCertFile(Params.SelfCert, UID);
  const void* cert = nullptr;
  int32_t length = 0;
  if (!LockSelfCertificate(cert, length)) return kErrNoSelfCert;
  int32_t code = 0;
  try {
    code = GetUIDByCertBuffer(cert, length, UID);
  } catch (...) {
    code = kErrException;
  }
  UnLockSelfCertificate();
  return code;
}

bool TMProDLL::CheckSelfCertificateLoaded() {
  if (!Params.SelfCert.empty()) return true;
  const void* cert = nullptr;
  int32_t length = 0;
  if (!LockSelfCertificate(cert, length)) return false;
  UnLockSelfCertificate();
  return true;
}

int32_t TMProDLL::AddPublicCertificate(const std::u16string& UID, const std::u16string& SN,
                                       const void* CertBuffer, int32_t CertSize) {
  CertStorePub.AddCertificate(UID, SN, CertBuffer, CertSize);
  return 0;
}

// CAs are keyed by serial: a serial already stored succeeds without a library call. A CA is stored
// only after the library took it, so RepaireCryptoParamsForContext can give the same set back
// after a clear.
int32_t TMProDLL::AddCAToStore(const std::u16string& SN, const void* CertBuffer, int32_t CertSize) {
  if (CertStoreCA.IsCertificateExists(SN)) return 0;
  int32_t code = 0;
  if (!InitializeThreadData(code)) return code;
  code = MPro().FAddCAFromBuffer(CertBuffer, CertSize);
  if (code == 0) CertStoreCA.AddCertificate(SN, SN, CertBuffer, CertSize);
  return code;
}

int32_t TMProDLL::ReloadCertificate(const void* CertBuffer, int32_t CertSize) {
  std::u16string uid, sn;
  const int32_t code = ParseCertificate(CertBuffer, CertSize, uid, sn);
  if (code == 0) AddPublicCertificate(uid, sn, CertBuffer, CertSize);
  return code;
}

// The certificate is parsed outside the lock; one with the same UID and serial as the held one
// changes nothing. A different one replaces the buffer, joins the public store and resets the
// crypto cache, so the next operation loads the key for it.
int32_t TMProDLL::LoadSelfCertificate(const void* CertBuffer, int32_t CertSize) {
  std::u16string uid, sn;
  int32_t code = ParseCertificate(CertBuffer, CertSize, uid, sn);
  if (code != 0) return code;
  BeginWrite("LoadSelfCertificate");
  try {
    if (uid != SelfCertData.UID || sn != SelfCertData.SN) {
      const auto* bytes = static_cast<const uint8_t*>(CertBuffer);
      SelfCertData.Buf.assign(bytes, bytes + CertSize);
      SelfCertData.UID = uid;
      SelfCertData.SN = sn;
      AddPublicCertificate(uid, sn, CertBuffer, CertSize);
      ResetCryptoDataCache();
    }
  } catch (...) {
    code = kErrException;
  }
  EndWrite("LoadSelfCertificate");
  return code;
}

int32_t TMProDLL::LoadCACertificate(const void* CertBuffer, int32_t CertSize) {
  Log("LoadCACertificate - Start");
  std::u16string uid, sn;
  const int32_t code = ParseCertificate(CertBuffer, CertSize, uid, sn);
  if (code == 0) {
    Log("LoadCACertificate - ParseCertificate OK: UID=" + ToUtf8(uid) + ", SN=" + ToUtf8(sn));
    // The store's result is dropped; only the parse result is returned.
    AddCAToStore(sn, CertBuffer, CertSize);
    Log("LoadCACertificate - AddCAToStore OK: SN=" + ToUtf8(sn));
  }
  return code;
}

int32_t TMProDLL::GetCertificateByUID(TDateTime NewSKeyTimeOut, const std::u16string& UID,
                                      std::vector<uint8_t>& Cert) {
  Cert.clear();
  int32_t code = 0;
  if (!LockCryptoOperations(false, true, code, NewSKeyTimeOut)) return code;
  try {
    // A UID missing from the public store gives kErrRecipientNotFound.
    code = CertStorePub.CopyCertificate(UID, Cert) ? 0 : kErrRecipientNotFound;
  } catch (...) {
    code = kErrException;
  }
  UnLockCryptoOperations();
  return code;
}

void TMProDLL::RemoveCertificate(const std::u16string& UID) { CertStorePub.RemoveCertificate(UID); }

// Resolves the token slot from a snapshot of the parameters and writes the new slot back under
// FSlotMutex. A nonzero match result gives 0, anything else kErrKeyMismatch.
int32_t TMProDLL::CertificateBufAndPSePrivateKeysMatch(const void* CertBuf, int32_t CertBufSize) {
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  const TMProSecKeysParams params = GetParams();
  int32_t slot = params.TokenSlot;
  const std::u16string path = BuildSlotPath(params.IniSecDir, params.TokenPrefix, slot);
  {
    std::lock_guard<std::mutex> resolved(FSlotMutex);
    Params.TokenSlot = slot;
  }
  return MPro().FCertAndPSEPrivateKeysMatchBuffer(CertBuf, CertBufSize, ToAnsi(path).c_str(), nullptr) != 0
             ? 0
             : kErrKeyMismatch;
}

int32_t TMProDLL::GetCertKeyAlgOID(const std::u16string& UID, std::string& OID, TDateTime NewSKeyTimeOut) {
  std::vector<uint8_t> cert;
  int32_t code = GetCertificateByUID(NewSKeyTimeOut, UID, cert);
  if (code != 0) return code;
  TLibraryText name;
  name.Text = MPro().FGetCertPublicKeyAlgorithmBuffer(cert.data(), static_cast<int32_t>(cert.size()));
  if (!name.Text) return MPro().FGetMessageProLastError();
  OID = KeyAlgNameToOID(name.Text);
  return 0;
}

int32_t TMProDLL::CheckSignAlgCompatible(TDateTime NewSKeyTimeOut, const std::u16string& EngineName,
                                         const std::u16string& UID, bool& bCompatible) {
  bCompatible = false;
  // OpenSSL gets no lookups: the answer is false with success.
  if (EngineName == u"OpenSSL") return 0;
  std::u16string current;
  int32_t code = GetCurrentUID(current);
  if (code != 0) return code;
  std::string a, b;
  code = GetCertKeyAlgOID(current, a, NewSKeyTimeOut);
  if (code != 0) return code;
  code = GetCertKeyAlgOID(UID, b, NewSKeyTimeOut);
  if (code != 0) return code;
  // a is the own key's algorithm and b the other's. For this engine they match when equal or when
  // IsGOST2001PKeyAlgOID or IsMProPKeyAlgOID accepts a; for the CryptoAPI name when the first
  // accepts a or the second accepts both; for the token name always; other names stay false.
  if (EngineName == u"M-Pro v2.x")
    bCompatible = a == b || fnd::IsGOST2001PKeyAlgOID(a) || fnd::IsMProPKeyAlgOID(a);
  else if (EngineName == u"Ms Crypto API 2.0")
    bCompatible = fnd::IsGOST2001PKeyAlgOID(a) || (fnd::IsMProPKeyAlgOID(a) && fnd::IsMProPKeyAlgOID(b));
  else if (EngineName == u"ARD Token GOST")
    bCompatible = true;
  return 0;
}

int32_t TMProDLL::GetCRLIssuerName(const std::u16string& CRL_File, std::u16string& Name) {
  Name.clear();
  int32_t code = 0;
  if (!InitializeThreadData(code)) return code;
  TLibraryText text;
  text.Text = MPro().FGetCRLIssuer(ToAnsi(CRL_File).c_str());
  // A null issuer text is reported as kErrCRLIssuer, not as the library's last error.
  if (!text.Text) return kErrCRLIssuer;
  Name = FromAnsi(text.Text);
  return 0;
}

}  // namespace magnacsp
