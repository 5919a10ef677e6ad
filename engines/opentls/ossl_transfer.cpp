// TOSSLEngine: public key transfers, the signed Base64 blocks in which certificates travel between the
// user and the bank.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "ce_ossl.h"
#include "cert_codec.h"
#include "KtGenUtilFiles.h"
#include "cert_report.h"
#include "opentls_codes.h"
#include "osslsign.h"
#include "platform.h"

namespace opentls {

namespace {

// The content a transfer may carry: what the callers' content buffers hold.
constexpr std::size_t kMaxTransferContent = kMaxCertificateFileSize;
// The request's public key cannot be read.
constexpr int32_t kErrRequestKey = -50;

// The PEM text of a certificate, at most 4095 characters (it travels with its terminator in 4096 bytes).
int32_t CertificatePem(const TOpenSSLFunctions& f, ossl::X509* cert, std::string& pem) {
  // The certificate's DER goes as Base64 lines between CRLF-separated markers; pem is filled even
  // when the size check fails.
  std::vector<uint8_t> der;
  if (!CertificateDer(f, cert, der)) return LibraryFailure(f, kErrCertFormat);
  pem = "-----BEGIN CERTIFICATE-----\r\n" + EncodeBase64Lines(der.data(), der.size()) +
        "\r\n-----END CERTIFICATE-----";
  return pem.size() + 1 > kMaxTransferContent ? kErrCertTooLarge : 0;
}

}  // namespace

int32_t TOSSLEngine::GetPublicKeyTransferByBuffer(char* aPublicKeyTransfer, const void* content,
                                                  int32_t length) {
  try {
    // Every check comes before the caller's buffer is touched, so it is written only once the
    // whole text is known to fit. A zero length is accepted.
    if (!aPublicKeyTransfer || !content || length < 0 || length > kMaxPublicKeyTransferSize)
      return kErrBadPointer;
    // The block has kMaxSignAddition bytes beyond the content so AddSign can grow it in place;
    // size goes in as the content length and comes back as the signed length.
    std::vector<uint8_t> block(static_cast<std::size_t>(length) + kMaxSignAddition);
    std::memcpy(block.data(), content, static_cast<std::size_t>(length));
    int32_t size = length;
    fnd::DebugLogUtf8("GetPublicKeyTransferByBuffer: before add sign " + std::to_string(size));
    if (int32_t rc = AddSign(block.data(), size, nullptr)) return rc;
    fnd::DebugLogUtf8("GetPublicKeyTransferByBuffer: after add sign " + std::to_string(size));
    // The text is sized to the encoded length of the signed block, so the encoder writes into it
    // without growing it.
    std::string text(fnd::Base64EncodedLength(static_cast<std::size_t>(size)), '\0');
    fnd::Base64Encode(block.data(), static_cast<std::size_t>(size), text.data());
    fnd::DebugLogUtf8("GetPublicKeyTransferByBuffer: after mime " + std::to_string(text.size()));
    // The text and its terminator fit the caller's buffer of the maximum transfer size.
    if (text.empty() || text.size() + 1 > static_cast<std::size_t>(kMaxPublicKeyTransferSize))
      return kErrCertFormat;
    std::memcpy(aPublicKeyTransfer, text.c_str(), text.size() + 1);
    return 0;
  } catch (...) {
    return Failure(u"GetPublicKeyTransferByBuffer");
  }
}

int32_t TOSSLEngine::WriteTransferContainInBuffer(const char* aTransfer, std::vector<uint8_t>& content) {
  try {
    // Cleared first, so every error leaves content empty.
    content.clear();
    if (!aTransfer || !*aTransfer) return kErrBadPointer;
    // strnlen stops one past the maximum, so an unterminated text is never read beyond that point
    // and an oversized one shows up as longer than the limit.
    const std::string_view text(aTransfer,
                                strnlen(aTransfer, static_cast<std::size_t>(kMaxPublicKeyTransferSize) + 1));
    fnd::DebugLogUtf8("WriteTransferContainInBuffer: transfer size " + std::to_string(text.size()));
    if (text.size() > static_cast<std::size_t>(kMaxPublicKeyTransferSize)) return kErrCertFormat;
    TWipedBuffer decoded;
    if (!DecodeBase64Text(text, decoded) || decoded.empty()) return kErrCertFormat;
    fnd::DebugLogUtf8("WriteTransferContainInBuffer: decoded transfer size " +
                      std::to_string(decoded.size()));
    // size goes in as the decoded length, and whatever RemoveSignature leaves in it is the length
    // kept as content; the signer buffer is not used afterwards.
    int32_t size = static_cast<int32_t>(decoded.size());
    char16_t signer[kMaxUIDLength + 1] = {};
    if (int32_t rc = RemoveSignature(decoded.data(), size, signer)) return rc;
    // The callers' content buffers hold 4096 bytes: a larger content is refused, never cut.
    if (static_cast<std::size_t>(size) > kMaxTransferContent) return kErrCertTooLarge;
    content.assign(decoded.data(), decoded.data() + size);
    return 0;
  } catch (...) {
    return Failure(u"WriteTransferContainInBuffer");
  }
}

// Loads the parameters and library through Wrapper, fetches the certificate held under the UID
// (converted to ANSI) and renders it as PEM; both public key exports start here.
int32_t TOSSLEngine::HeldCertificatePem(const char16_t* uid, std::string& pem) {
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  if (int32_t rc = Wrapper(param, dll)) return rc;
  TX509Ptr cert;
  if (int32_t rc = dll->GetCertificateByUID(param, plat::Utf16ToAnsi(uid), false, cert)) return rc;
  return CertificatePem(dll->F(), cert.get(), pem);
}

int32_t TOSSLEngine::GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) {
  try {
    // The held certificate's PEM becomes the content that is signed and Base64-encoded into the
    // caller's buffer.
    if (!aUID || !*aUID) return kErrEmptyUID;
    std::string pem;
    if (int32_t rc = HeldCertificatePem(aUID, pem)) return rc;
    return GetPublicKeyTransferByBuffer(aPublicKeyTransfer, pem.data(), static_cast<int32_t>(pem.size()));
  } catch (...) {
    return Failure(u"GetPublicKeyTransfer");
  }
}

int32_t TOSSLEngine::ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) {
  // The current user's UID, read into a zeroed buffer with room for its terminator, picks the
  // certificate.
  char16_t uid[kMaxUIDLength + 1] = {};
  if (int32_t rc = GetCurrentUID(uid)) return rc;
  return GetPublicKeyTransfer(uid, aPublicKeyTransfer);
}

int32_t TOSSLEngine::IncludePublicKeyTransfer(const char* aPublicKeyTransfer) {
  try {
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    // The abonents folder must exist before the transfer is even decoded.
    if (!plat::DirectoryExists(param.AbonentsDirName)) return kErrAbonentsFolder;
    std::vector<uint8_t> content;
    if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, content)) return rc;
    // The decoded content goes to the library wrapper as it stands.
    return dll->IncludePKeyFromBuffer(param, content.data(), static_cast<int32_t>(content.size()), true);
  } catch (...) {
    return Failure(u"IncludePublicKeyTransfer");
  }
}

int32_t TOSSLEngine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  try {
    // The UID buffer is checked here, since WriteTransferContainInBuffer checks only the transfer.
    if (!aPublicKeyTransfer || !*aPublicKeyTransfer || !UID) return kErrBadPointer;
    std::vector<uint8_t> content;
    if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, content)) return rc;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    const TOpenSSLFunctions& f = dll->F();
    std::string uid;
    TX509Ptr cert;
    // The content is tried as a certificate first, and its UID is read from it; anything else must
    // decode as a request, and every request answers with the one fixed request UID.
    if (DecodeCertificate(f, content.data(), content.size(), cert) == 0) {
      if (int32_t rc = CertificateUID(f, cert.get(), uid)) return rc;
    } else {
      // A request travels as DER or as its text (Base64 lines, with or without markers).
      TX509ReqPtr request;
      if (int32_t rc = DecodeRequest(f, content.data(), content.size(), request)) return rc;
      uid = TOpenSSL_DLL::kRequestUID;
    }
    // A UID cut to the caller's room would name another certificate or none.
    if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return kErrNoSerial;
    const std::u16string wide = plat::AnsiToUtf16(uid);
    // The length check above keeps uid within kMaxUIDLength characters, the room given to
    // MoveSafe.
    MoveSafe(wide.c_str(), UID, kMaxUIDLength);
    return 0;
  } catch (...) {
    return Failure(u"GetUIDByPublicKeyTransfer");
  }
}

int32_t TOSSLEngine::ExportTransferContent(int32_t, const char* aTransfer, void* aData, int32_t& aDataSize) {
  try {
    std::vector<uint8_t> content;
    if (int32_t rc = WriteTransferContainInBuffer(aTransfer, content)) return rc;
    // The caller receives the decoded content without its signature.
    return fnd::CopyToResultBuffer(kErrMemory, content, aData, &aDataSize);
  } catch (...) {
    return Failure(u"ExportTransferContent");
  }
}

int32_t TOSSLEngine::IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) {
  try {
    std::vector<uint8_t> content;
    if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, content)) return rc;
    // The content takes the same path as a CA certificate given in a buffer, with 0 as the first
    // argument.
    return IncludeCABuffer(0, content.data(), static_cast<int32_t>(content.size()));
  } catch (...) {
    return Failure(u"IncludeCACertificateFromTransfer");
  }
}

int32_t TOSSLEngine::SavePublicKeyFromTransfer(const char16_t* aDestPath, const char* aPublicKeyTransfer) {
  try {
    if (!aDestPath) return kErrBadPointer;
    std::vector<uint8_t> content;
    if (int32_t rc = WriteTransferContainInBuffer(aPublicKeyTransfer, content)) return rc;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    const TOpenSSLFunctions& f = dll->F();
    TX509Ptr cert;
    TX509ReqPtr request;
    const char16_t* name = nullptr;
    // The content decides the file name: new.cer for a certificate, new.req for a request;
    // anything else is a format error and nothing is written.
    if (DecodeCertificate(f, content.data(), content.size(), cert) == 0)
      name = u"new.cer";
    else if (DecodeRequest(f, content.data(), content.size(), request) == 0)
      name = u"new.req";
    else
      return kErrCertFormat;
    // The destination is expanded from the root path and given a trailing backslash; the bytes
    // saved are the content exactly as the transfer carried it.
    const std::u16string file = fnd::AddTrailingBackslash(ExpandRootPath(aDestPath)) + name;
    return fnd::SaveBufferToFile(file, content.data(), static_cast<int32_t>(content.size()))
               ? 0
               : kErrWriteFailed;
  } catch (...) {
    return Failure(u"SavePublicKeyFromTransfer");
  }
}

int32_t TOSSLEngine::GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) {
  try {
    if (!aPublicKeyTransfer || !aFilenames) return kErrBadPointer;
    // The buffer holds the largest content a transfer carries; size goes in as that room, and the
    // value left in it is the length passed on.
    std::vector<uint8_t> content(kMaxTransferContent);
    int32_t size = static_cast<int32_t>(content.size());
    if (!fnd::LoadFileToBuffer(ExpandRootPath(aFilenames), content.data(), size)) return kErrCertFileRead;
    return GetPublicKeyTransferByBuffer(aPublicKeyTransfer, content.data(), size);
  } catch (...) {
    return Failure(u"GetPublicKeyTransferByFile");
  }
}

int32_t TOSSLEngine::ExportOpenKey(int32_t, const void* aParamData, void* aData, int32_t& aDataSize) {
  try {
    const auto* uid = static_cast<const char16_t*>(aParamData);
    if (!uid || !*uid) return kErrEmptyUID;
    std::string pem;
    if (int32_t rc = HeldCertificatePem(uid, pem)) return rc;
    // aDataSize goes in as the room and comes back as the need, terminator included. With aData
    // null only the size is reported; for a 1200-character PEM the need is 1201, and a room of
    // 1000 gets kErrMemory with aDataSize set to 1201.
    const int32_t need = static_cast<int32_t>(pem.size() + 1);
    const int32_t room = aDataSize;
    aDataSize = need;
    if (!aData) return 0;
    if (room < need) return kErrMemory;
    std::memcpy(aData, pem.c_str(), pem.size() + 1);
    return 0;
  } catch (...) {
    return Failure(u"GetPublicKeyTransfer");
  }
}

int32_t TOSSLEngine::ExportTransferByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                            void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize < 1) return kErrBadPointer;
    // A null buffer gets the maximum transfer size and 0, while a smaller buffer gets that size
    // and kErrMemory.
    if (!aData || aDataSize < kMaxPublicKeyTransferSize) {
      const bool small = aData != nullptr;
      aDataSize = kMaxPublicKeyTransferSize;
      return small ? kErrMemory : 0;
    }
    auto* out = static_cast<char*>(aData);
    if (int32_t rc = GetPublicKeyTransferByBuffer(out, aParamData, aParamDataSize)) return rc;
    // On success the reported size is the text length without its terminator, unlike
    // ExportOpenKey, which counts it.
    aDataSize = static_cast<int32_t>(std::strlen(out));
    return 0;
  } catch (...) {
    return Failure(u"ExportTransferByBuffer");
  }
}

namespace {

// The DER of an RSA public key: two keys are the same key when these bytes are.
bool PublicKeyDer(const TOpenSSLFunctions& f, ossl::RSA* rsa, std::vector<uint8_t>& der) {
  // The first call measures; the second writes and must give the same length.
  const int length = f.Fi2d_RSA_PUBKEY(rsa, nullptr);
  if (length <= 0) return false;
  der.resize(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  return f.Fi2d_RSA_PUBKEY(rsa, &p) == length;
}

}  // namespace

int32_t TOSSLEngine::CertAndRequestTransferMatch(const char* aCertificateTransfer,
                                                 const char* aRequestTransfer, eng::LongBool& aMatchResult) {
  try {
    std::vector<uint8_t> certContent, requestContent;
    // Both transfers are decoded and stripped of their signatures before anything is compared.
    if (int32_t rc = WriteTransferContainInBuffer(aCertificateTransfer, certContent)) return rc;
    if (int32_t rc = WriteTransferContainInBuffer(aRequestTransfer, requestContent)) return rc;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    const TOpenSSLFunctions& f = dll->F();
    TX509Ptr cert;
    if (int32_t rc = DecodeCertificate(f, certContent.data(), certContent.size(), cert)) return rc;
    TX509ReqPtr request;
    if (int32_t rc = DecodeRequest(f, requestContent.data(), requestContent.size(), request)) return rc;
    // Each get_pubkey and get1_RSA result is a new reference owned by its handle and freed on
    // every return.
    TEvpPkeyPtr certKey = OwnPkey(f, f.FX509_get_pubkey(cert.get()));
    TEvpPkeyPtr requestKey = OwnPkey(f, f.FX509_REQ_get_pubkey(request.get()));
    if (!certKey || !requestKey) return LibraryFailure(f, kErrNoPublicKey);
    TRsaPtr certRsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(certKey.get()));
    TRsaPtr requestRsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(requestKey.get()));
    if (!certRsa || !requestRsa) return LibraryFailure(f, kErrNotRsaKey);
    std::vector<uint8_t> certDer, requestDer;
    // The error code tells which side failed: the certificate's key gives the certificate format
    // error, the request's key gives kErrRequestKey.
    if (!PublicKeyDer(f, certRsa.get(), certDer)) return LibraryFailure(f, kErrCertFormat);
    if (!PublicKeyDer(f, requestRsa.get(), requestDer)) return LibraryFailure(f, kErrRequestKey);
    // Comparing the public key DER makes the answer independent of how the two containers are
    // otherwise encoded; aMatchResult is set only when both keys were read.
    aMatchResult = certDer == requestDer ? eng::kLongTrue : eng::kLongFalse;
    return 0;
  } catch (...) {
    return Failure(u"CertAndRequestTransferMatch");
  }
}

}  // namespace opentls
