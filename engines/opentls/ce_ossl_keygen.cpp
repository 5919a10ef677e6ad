// TOSSLEngine: generation of the own key, with a request for the bank or as a bare key pair.
#include <algorithm>
#include <cstring>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "ce_ossl.h"
#include "cert_codec.h"
#include "cert_report.h"
#include "opentls_codes.h"
#include "ossl_keygen.h"
#include "osslsign.h"
#include "platform.h"

namespace opentls {

namespace {

// The size reported to callers of ExportRequestForNewKey that pass no buffer, or one smaller than
// this.
constexpr int32_t kRequestBufferSize = 4096;
constexpr int32_t kMaxKeyGenParamsSize = 2048;
// The most bytes read back from "__newsec.key" when a renewal finishes.
constexpr int32_t kMaxNewKeyFileSize = 3170;
// Returned by RemoteGenerateFinishEx when no renewal waits and the step is neither 0 nor 20.
constexpr int32_t kErrNoNewKey = -49;
// Returned when the certificate text is empty or too large, or does not pair with the waiting key.
constexpr int32_t kErrRenewalMismatch = -61;

}  // namespace

// Gathers the seven subject parameters. NewKeyText refuses to build a request when the result
// reports Empty().
TKeyGenSubject TOSSLEngine::KeyGenSubject() const {
  TKeyGenSubject s;
  s.CommonName = Param(kPrmCommonName);
  s.Country = Param(kPrmCountry);
  s.State = Param(kPrmState);
  s.City = Param(kPrmCity);
  s.Company = Param(kPrmCompany);
  s.Department = Param(kPrmDepartment);
  s.EMail = Param(kPrmEMail);
  return s;
}

// Has two paths. With SVMode "5" it makes a bare key pair: the private text goes to the
// SKeyFilename file, and the public text is returned. Otherwise it builds a signed request with
// the configured subject, and the key is stored as "new.key" in the SKeyFilename folder. With
// toFiles, the returned text is also saved to PKeyFilename.
int32_t TOSSLEngine::NewKeyText(bool toFiles, std::string& text) {
  text.clear();
  int32_t bits = 0;
  if (int32_t rc = ReadKeyLength(Param(kPrmKeyLength), bits)) return rc;
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  if (int32_t rc = Wrapper(param, dll)) return rc;
  const TOpenSSLFunctions& f = dll->F();
  if (param.SVMode == u"5") {
    std::string privateText;
    if (int32_t rc = CreateKeyPair(f, bits, privateText, text)) return rc;
    int32_t rc = WriteNewKeyFile(ExpandRootPath(Param(kPrmSKeyFilename)), privateText);
    // The private key text is zeroed before the write result is acted on, so it is cleared on
    // failure too.
    std::fill(privateText.begin(), privateText.end(), '\0');
    if (rc) return rc;
    if (toFiles && !fnd::SaveBufferToFile(ExpandRootPath(Param(kPrmPKeyFilename)), text.data(),
                                          static_cast<int32_t>(text.size())))
      return kErrWriteFailed;
    return 0;
  }
  const TKeyGenSubject subject = KeyGenSubject();
  // Checked before any key is made, so a missing subject creates no files.
  if (subject.Empty()) return kErrNoSubject;
  TX509NamePtr name;
  if (int32_t rc = BuildSubject(f, subject, name)) return rc;
  if (int32_t rc =
          CreateRequestAndKey(f, name.get(), bits, ExpandRootDir(Param(kPrmSKeyFilename)), u"new.key", text))
    return rc;
  if (toFiles && !fnd::SaveBufferToFile(ExpandRootPath(Param(kPrmPKeyFilename)), text.data(),
                                        static_cast<int32_t>(text.size())))
    return kErrWriteFailed;
  return 0;
}

// Writes the files; the text itself is dropped. GenerateNewSSK runs exactly the same path.
int32_t TOSSLEngine::GenerateNewSEK() {
  try {
    std::string text;
    return NewKeyText(true, text);
  } catch (...) {
    return Failure(u"GenerateNewSEK");
  }
}

int32_t TOSSLEngine::GenerateNewSSK() { return GenerateNewSEK(); }

int32_t TOSSLEngine::ExportRequestForNewKey(int32_t, void* aData, int32_t& aDataSize) {
  try {
    // A size query runs no key generation. With a null buffer it answers 4096 and success. A
    // non-null buffer below 4096 gets the same size with kErrMemory.
    if (!aData || aDataSize < kRequestBufferSize) {
      const bool small = aData != nullptr;
      aDataSize = kRequestBufferSize;
      return small ? kErrMemory : 0;
    }
    // The incoming capacity is kept, because aDataSize becomes an output on every path below.
    const int32_t room = aDataSize;
    std::string text;
    if (int32_t rc = NewKeyText(false, text)) return rc;
    // Long subject values make a request longer than the usual buffer: a cut request is useless to the
    // bank, so the caller learns the size it needs instead.
    if (text.size() + 1 > static_cast<std::size_t>(room)) {
      aDataSize = static_cast<int32_t>(std::min<std::size_t>(text.size() + 1, INT32_MAX));
      return kErrMemory;
    }
    // The terminator is copied but not counted. A 1500-character request needs 1501 bytes and
    // reports 1500.
    std::memcpy(aData, text.c_str(), text.size() + 1);
    aDataSize = static_cast<int32_t>(text.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportRequestForNewKey");
  }
}

// Steps below 20 return the request through GetPublicKeyTransferByBuffer. Steps of 20 and above
// copy the plain text with its terminator, bounded by kMaxPublicKeyTransferSize.
int32_t TOSSLEngine::RemoteGenerateStartEx(const char16_t*, char* aPublicKeyTransfer, int32_t& aStep) {
  try {
    if (!aPublicKeyTransfer) return kErrBadPointer;
    int32_t bits = 0;
    if (int32_t rc = ReadKeyLength(Param(kPrmKeyLength), bits)) return rc;
    TOSSLParam param = FillOSSLParam();
    // With no SKDir folder, step 0 becomes 2 and step 20 becomes 22. The call reports success and
    // makes no request.
    if ((aStep == 0 || aStep == 20) && !plat::DirectoryExists(param.SKDir)) {
      aStep += 2;  // no key here to renew
      return 0;
    }
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(param, dll)) return rc;
    std::string serial;
    if (int32_t rc = dll->GetSelfSN(param, serial)) return rc;
    TX509Ptr own;
    if (int32_t rc = dll->GetCertificateByUID(param, kSelfUserUID, false, own)) return rc;
    const TOpenSSLFunctions& f = dll->F();
    // The new key waits beside the current one until the bank's certificate for it arrives.
    std::string request;
    // The request reuses the subject of the current own certificate. Its key is written as
    // "__newsec.key" in SKDir, where RemoteGenerateFinishEx looks for it.
    if (int32_t rc = CreateRequestAndKey(f, f.FX509_get_subject_name(own.get()), bits, param.SKDir,
                                         u"__newsec.key", request))
      return rc;
    if (aStep < 20) {
      if (int32_t rc = GetPublicKeyTransferByBuffer(aPublicKeyTransfer, request.data(),
                                                    static_cast<int32_t>(request.size())))
        return rc;
    } else {
      if (request.size() + 1 > static_cast<std::size_t>(kMaxPublicKeyTransferSize)) return kErrCertFormat;
      std::memcpy(aPublicKeyTransfer, request.c_str(), request.size() + 1);
    }
    // Set to 1 on success whichever step family started the call.
    aStep = 1;
    return 0;
  } catch (...) {
    return Failure(u"RemoteGenerateStartEx");
  }
}

// Decodes the certificate by step family, the same way the start call encodes it. It then pairs
// the certificate with "__newsec.key" and hands both to ExchangeKeysInCash.
int32_t TOSSLEngine::RemoteGenerateFinishEx(const char* aPublicKeyTransfer, int32_t& aStep) {
  try {
    if (!aPublicKeyTransfer) return kErrBadPointer;
    std::vector<uint8_t> certificate;
    if (aStep < 20) {
      if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, certificate)) return rc;
    } else {
      // In the plain-text form the certificate must be NUL-terminated, since its length comes from
      // strlen.
      const std::size_t length = std::strlen(aPublicKeyTransfer);
      certificate.assign(aPublicKeyTransfer, aPublicKeyTransfer + length);
    }
    // Whether a renewal waits here is asked before the certificate is looked at: with none started,
    // the first steps answer "nothing to finish" whatever the text holds.
    TOSSLParam param = FillOSSLParam();
    const std::u16string newKey = param.SKDir + u"__newsec.key";
    if (!plat::FileExists(newKey)) {
      if (aStep != 0 && aStep != 20) return kErrNoNewKey;
      aStep += 2;
      return 0;
    }
    // The upper bound keeps the int32_t cast below exact.
    if (certificate.empty() || certificate.size() > static_cast<std::size_t>(INT32_MAX))
      return kErrRenewalMismatch;
    TWipedBuffer keyText(kMaxNewKeyFileSize);
    int32_t keySize = kMaxNewKeyFileSize;
    // keySize goes in as the capacity and comes back as the bytes read, which bound the key text
    // passed on.
    if (!fnd::LoadFileToBuffer(newKey, keyText.data(), keySize)) return kErrKeyFileRead;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(param, dll)) return rc;
    const int32_t size = static_cast<int32_t>(certificate.size());
    if (dll->CheckCertAndPrivateKeyPair(
            param, certificate.data(), size,
            {reinterpret_cast<const char*>(keyText.data()), static_cast<std::size_t>(keySize)}) != 0)
      return kErrRenewalMismatch;
    // Reached only when the certificate matches the waiting private key.
    if (int32_t rc = dll->ExchangeKeysInCash(param, certificate.data(), size, newKey)) return rc;
    aStep = 1;
    return 0;
  } catch (...) {
    return Failure(u"RemoteGenerateFinishEx");
  }
}

// Turns a certificate's subject into "Name=Value\r\n" lines. Only entries whose OID appears in
// kMap are kept, in the certificate's order; a repeated entry gives a repeated line.
int32_t TOSSLEngine::ExportKeyGenParams(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t,
                                        void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize < 1) return kErrBadPointer;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(FillOSSLParam(), dll, true)) return rc;
    // A null output answers the fixed 2048 without decoding anything, not the size of this
    // certificate.
    if (!aData) {
      aDataSize = kMaxKeyGenParamsSize;
      return 0;
    }
    const TOpenSSLFunctions& f = dll->F();
    TX509Ptr cert;
    if (int32_t rc = DecodeCertificate(f, aParamData, static_cast<std::size_t>(aParamDataSize), cert))
      return rc;
    std::vector<TNameEntry> entries;
    if (int32_t rc = CertificateSubject(f, cert.get(), entries)) return rc;
    struct TMap {
      std::string_view Oid;
      int32_t Param;
    };
    static constexpr TMap kMap[] = {
        {"2.5.4.3", kPrmCommonName},
        {"2.5.4.6", kPrmCountry},
        {"2.5.4.8", kPrmState},
        {"2.5.4.7", kPrmCity},
        {"2.5.4.10", kPrmCompany},
        {"2.5.4.11", kPrmDepartment},
        {"1.2.840.113549.1.9.1", kPrmEMail},
    };
    std::string text;
    for (const TNameEntry& entry : entries)
      for (const TMap& m : kMap)
        if (m.Oid == entry.Oid)
          text += plat::Utf16ToUtf8(FParamNames[static_cast<std::size_t>(m.Param - 1)]) + "=" +
                  plat::Utf16ToUtf8(entry.Value) + "\r\n";
    if (text.size() + 1 > static_cast<std::size_t>(INT32_MAX)) return kErrMemory;
    // When the buffer is too small, the size including the terminator comes back with
    // kErrBadPointer. On success the size excludes the terminator.
    if (aDataSize < static_cast<int32_t>(text.size() + 1)) {
      aDataSize = static_cast<int32_t>(text.size() + 1);
      return kErrBadPointer;
    }
    std::memcpy(aData, text.c_str(), text.size() + 1);
    aDataSize = static_cast<int32_t>(text.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportKeyGenParams");
  }
}

}  // namespace opentls
