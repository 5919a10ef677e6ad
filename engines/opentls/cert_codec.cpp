/*
 * Converts between the engine's stored forms and the library's objects. Certificates and
 * revocation lists are decoded from DER first and, when that fails, from Base64 text between
 * markers; they are written back to DER with the two-call form that asks for the length, then the
 * bytes. Each failed decode drains the library's error queue with TakeLibraryError, so that an old
 * code is not later reported by LibraryFailure as the result of another call. Key files are Base64
 * lines decoded into wiped buffers, and owner-only files are written to a temporary file that is
 * then renamed onto the target. The UID of a certificate comes from its serial through the
 * library, and the SN comes from the same serial read from the certificate's DER.
 */
#include "cert_codec.h"

#include <climits>
#include <cstdio>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "crl_der.h"
#include "opentls_codes.h"
#include "platform.h"

namespace opentls {

namespace {

// A view of the raw bytes as characters, without a copy, used for the marker search.
std::string_view Text(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }

// The Base64 body between two markers, CR and LF dropped: decoded bytes, or empty.
std::vector<uint8_t> DecodeBody(std::string_view body) {
  std::vector<uint8_t> bytes;
  // SafeDecodeBuffer takes an int32_t length, so a longer body gives no bytes rather than a cut
  // one.
  if (body.size() > INT32_MAX) return bytes;
  fnd::SafeDecodeBuffer(body.data(), static_cast<int32_t>(body.size()), bytes);
  return bytes;
}

ossl::X509* D2iX509(const TOpenSSLFunctions& f, const uint8_t* data, std::size_t size) {
  // An empty buffer gives nothing, and a size above LONG_MAX does not fit the library's long
  // length, so both return nullptr. The library advances p, which is why a local copy of data is
  // passed.
  if (size == 0 || size > LONG_MAX) return nullptr;
  const unsigned char* p = data;
  return f.Fd2i_X509(nullptr, &p, static_cast<long>(size));
}

ossl::X509_CRL* D2iCrl(const TOpenSSLFunctions& f, const uint8_t* data, std::size_t size) {
  if (size == 0 || size > LONG_MAX) return nullptr;
  const unsigned char* p = data;
  return f.Fd2i_X509_CRL(nullptr, &p, static_cast<long>(size));
}

// Writes an object's DER in two steps (length, then bytes) into memory the engine owns.
template <class T>
bool WriteDer(int (*i2d)(T*, unsigned char**), T* object, std::vector<uint8_t>& der) {
  der.clear();
  if (!i2d || !object) return false;
  // With a null output pointer, the first call only returns the length. The second call writes the
  // bytes and must return the same length; on a mismatch the partial output is dropped.
  int length = i2d(object, nullptr);
  if (length <= 0) return false;
  der.resize(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (i2d(object, &p) != length) {
    der.clear();
    return false;
  }
  return true;
}

}  // namespace

unsigned long TakeLibraryError(const TOpenSSLFunctions& f) {
  unsigned long last = 0;
  if (!f.FERR_get_error) return 0;
  // Drains the whole queue and keeps the last code: with codes 5 then 7 queued, this returns 7 and
  // leaves the queue empty.
  for (unsigned long code = f.FERR_get_error(); code != 0; code = f.FERR_get_error()) last = code;
  return last;
}

int32_t LibraryFailure(const TOpenSSLFunctions& f, int32_t fallback) {
  unsigned long code = TakeLibraryError(f);
  // A zero would read as success to the caller, so an empty queue gives fallback instead.
  return code != 0 ? static_cast<int32_t>(code) : fallback;
}

int32_t RsaOfKey(const TOpenSSLFunctions& f, ossl::EVP_PKEY* key, TRsaPtr& rsa) {
  rsa.reset();
  if (!key) {
    TakeLibraryError(f);
    return kErrNoPublicKey;
  }
  // get1 returns a reference of its own, which rsa then holds. A key that is not RSA gives nullptr
  // and therefore kErrNotRsaKey.
  rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key));
  if (!rsa) {
    TakeLibraryError(f);
    return kErrNotRsaKey;
  }
  return 0;
}

int32_t DecodeCertificate(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509Ptr& cert) {
  cert.reset();
  if (!data || size == 0) return kErrCertFormat;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (ossl::X509* x = D2iX509(f, bytes, size)) {
    cert = OwnX509(f, x);
    return 0;
  }
  TakeLibraryError(f);  // the DER attempt's failure is expected for text
  std::string_view text = Text(data, size);
  // Without the begin marker, the text is tried from its start; without the end marker, it runs to
  // its end. So bare Base64 with no markers at all still decodes.
  std::size_t begin = text.find(fnd::kPemBeginCertificate);
  begin = begin == std::string_view::npos ? 0 : begin + fnd::kPemBeginCertificate.size();
  std::size_t end = text.find(fnd::kPemEndCertificate, begin);
  if (end == std::string_view::npos) end = text.size();
  std::vector<uint8_t> der = DecodeBody(text.substr(begin, end - begin));
  // An empty decode result makes D2iX509 return nullptr, which leads to kErrCertFormat.
  if (ossl::X509* x = D2iX509(f, der.data(), der.size())) {
    cert = OwnX509(f, x);
    return 0;
  }
  TakeLibraryError(f);
  return kErrCertFormat;
}

int32_t ReadCertificateFile(const TOpenSSLFunctions& f, std::u16string_view fileName, TX509Ptr& cert) {
  cert.reset();
  uint8_t buffer[kMaxCertificateFileSize];
  int32_t size = sizeof(buffer);
  // size goes in as the buffer's room and is then used as the count of bytes loaded; a file that
  // does not fit gives kErrCertFile.
  if (!fnd::LoadFileToBuffer(fileName, buffer, size)) return kErrCertFile;
  return DecodeCertificate(f, buffer, static_cast<std::size_t>(size), cert);
}

int32_t CertificateUID(const TOpenSSLFunctions& f, ossl::X509* cert, std::string& uid) {
  uid.clear();
  if (!cert) return kErrNoSerial;
  // The library keeps the serial's magnitude bytes in data, so a length of zero or less means
  // there is no usable serial.
  const ossl::ASN1_INTEGER* serial = f.FX509_get_serialNumber(cert);
  if (!serial || serial->length <= 0 || !serial->data) return kErrNoSerial;
  uid = SerialText(serial->data, static_cast<std::size_t>(serial->length));
  return uid.empty() ? kErrNoSerial : 0;
}

// Unlike CertificateUID, this reads the INTEGER's content octets from the DER. A serial whose top
// bit is set therefore keeps its leading zero byte: content 00 9A gives "009A", where the UID
// gives "9A".
int32_t CertificateSN(const TOpenSSLFunctions& f, ossl::X509* cert, std::string& sn) {
  sn.clear();
  std::vector<uint8_t> der;
  der::TElement certificate, tbs, version, serial;
  if (!CertificateDer(f, cert, der) ||
      der::ParseSingle(der, der::kSequence, certificate, false) != der::TError::None)
    return kErrNoSerial;
  der::TReader outer(certificate);
  if (!outer.Expect(der::kSequence, tbs)) return kErrNoSerial;
  der::TReader fields(tbs);
  // The version is an explicit context tag 0 and is absent from v1 certificates, so it is read
  // only when present, before the serial.
  fields.Optional(der::ContextConstructed(0), version);
  if (!fields.Expect(der::kInteger, serial) || serial.Content.empty()) return kErrNoSerial;
  sn = SerialText(serial.Content.data(), serial.Content.size());
  return 0;
}

bool CertificateDer(const TOpenSSLFunctions& f, ossl::X509* cert, std::vector<uint8_t>& der) {
  return WriteDer(f.Fi2d_X509, cert, der);
}

bool CrlDer(const TOpenSSLFunctions& f, ossl::X509_CRL* crl, std::vector<uint8_t>& der) {
  return WriteDer(f.Fi2d_X509_CRL, crl, der);
}

int32_t DecodeCrl(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509CrlPtr& crl) {
  crl.reset();
  if (!data || size == 0) return kErrCrlFormat;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (ossl::X509_CRL* x = D2iCrl(f, bytes, size)) {
    crl = OwnCrl(f, x);
    return 0;
  }
  TakeLibraryError(f);
  std::string_view text = Text(data, size);
  // Unlike certificates, the text must start exactly with the begin marker and must hold the end
  // marker. No leading text is skipped, and a missing marker fails.
  if (text.substr(0, fnd::kPemBeginCrl.size()) != fnd::kPemBeginCrl) return kErrCrlFormat;
  std::size_t end = text.find(fnd::kPemEndCrl, fnd::kPemBeginCrl.size());
  if (end == std::string_view::npos) return kErrCrlFormat;
  std::vector<uint8_t> der =
      DecodeBody(text.substr(fnd::kPemBeginCrl.size(), end - fnd::kPemBeginCrl.size()));
  if (ossl::X509_CRL* x = D2iCrl(f, der.data(), der.size())) {
    crl = OwnCrl(f, x);
    return 0;
  }
  TakeLibraryError(f);
  return kErrCrlFormat;
}

int32_t ReadCrlFile(const TOpenSSLFunctions& f, std::u16string_view fileName, TX509CrlPtr& crl) {
  crl.reset();
  // A file whose buffer size is 1 or less is refused without being loaded.
  if (fnd::GetFileBufferSize(fileName) <= 1) return kErrCrlFile;
  std::vector<uint8_t> bytes;
  if (!fnd::LoadFileToBytes(fileName, bytes)) return kErrCrlFile;
  return DecodeCrl(f, bytes.data(), bytes.size(), crl);
}

TX509NamePtr CrlIssuer(const TOpenSSLFunctions& f, ossl::X509_CRL* crl) {
  std::vector<uint8_t> der;
  TCrlContent content;
  // On failure, the empty pointer still carries the free function, so the caller always receives a
  // usable holder.
  if (!CrlDer(f, crl, der) || !ParseCrl(der, content)) return TX509NamePtr(nullptr, {f.FX509_NAME_free});
  // The issuer bytes are a complete DER Name that points into der; the library's decode creates a
  // new name object while der is still alive.
  const unsigned char* p = content.Issuer.data();
  return OwnName(f, f.Fd2i_X509_NAME(nullptr, &p, static_cast<long>(content.Issuer.size())));
}

std::string EncodeBase64Lines(const void* data, std::size_t size) {
  // Empty input, and input over INT32_MAX / 2 bytes, give an empty string.
  if (!data || size == 0 || size > INT32_MAX / 2) return {};
  std::string base64 = fnd::EncodeBufferToString(data, static_cast<int32_t>(size));
  constexpr std::size_t kLine = 76;
  std::string out;
  out.reserve(base64.size() + base64.size() / kLine * 2);
  // Base64 text of 100 characters becomes 76 characters, CR LF, then 24; there is no break before
  // the first line or after the last.
  for (std::size_t pos = 0; pos < base64.size(); pos += kLine) {
    if (pos > 0) out += "\r\n";
    out.append(base64, pos, kLine);
  }
  // The unwrapped copy is wiped before it is freed; only the wrapped text is returned.
  SecureWipe(base64.data(), base64.size());
  return out;
}

bool DecodeBase64Text(std::string_view text, TWipedBuffer& bytes) {
  bytes.Clear();
  // stripped is sized for the whole text, and n counts the characters kept, so CR and LF are
  // removed wherever they appear, even in the middle of a group.
  TWipedBuffer stripped(text.size());
  std::size_t n = 0;
  for (char c : text)
    if (c != '\r' && c != '\n') stripped.data()[n++] = static_cast<uint8_t>(c);
  if (n == 0) return false;
  TWipedBuffer decoded(fnd::Base64DecodedRoom(n));
  int64_t written = fnd::Base64Decode(reinterpret_cast<const char*>(stripped.data()), n, decoded.data());
  // A result of zero or less counts as failure, so text that decodes to nothing gives false.
  if (written <= 0) return false;
  decoded.Truncate(static_cast<std::size_t>(written));
  // bytes is replaced only on success; on failure it stays as cleared at the start.
  bytes = std::move(decoded);
  return true;
}

bool RsaModulus(const TOpenSSLFunctions& f, ossl::RSA* rsa, std::vector<uint8_t>& modulus) {
  std::vector<uint8_t> spki;
  // The modulus is read from the key's SubjectPublicKeyInfo DER, not from the RSA object's fields.
  return WriteDer(f.Fi2d_RSA_PUBKEY, rsa, spki) && RsaModulusFromSpki(spki, modulus);
}

bool WriteOwnerOnlyFile(std::u16string_view fileName, const void* data, std::size_t size) {
  // Null data is accepted only with size 0, which produces an empty file.
  if (!data && size > 0) return false;
  uint8_t nonce[8];
  // The hex of eight random bytes gives the temporary file its own name beside the target, ending
  // in ".tmp".
  if (!plat::RandomBytes(nonce, sizeof(nonce))) return false;
  std::u16string temp =
      std::u16string(fileName) + u"." + plat::Utf8ToUtf16(fnd::BinToPlainHex(nonce, sizeof(nonce))) + u".tmp";
  std::FILE* file = plat::OpenOwnerOnlyFile(temp);
  if (!file) return false;
  // Every later step runs even after an earlier one fails, so the file is always closed. ok stays
  // true only if the write, the flush and the close all succeed.
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  // Only a complete file is renamed onto the target; after any failure the temporary file is
  // removed instead.
  if (ok) ok = plat::RenameFile(temp, fileName);
  if (!ok) plat::RemoveFile(temp);
  return ok;
}

int32_t ReadKeyFileDer(std::u16string_view fileName, TWipedBuffer& der) {
  // A missing file (kErrFileIO) is told apart from a file that exists but cannot be read
  // (kErrKeyFileRead).
  if (!plat::FileExists(fileName)) return kErrFileIO;
  // The file's text is the private key in Base64, so it is held in a wiped buffer.
  TWipedBuffer text(kMaxKeyFileSize);
  int32_t size = kMaxKeyFileSize;
  if (!fnd::LoadFileToBuffer(fileName, text.data(), size)) return kErrKeyFileRead;
  text.Truncate(static_cast<std::size_t>(size));
  if (!DecodeBase64Text({reinterpret_cast<const char*>(text.data()), text.size()}, der)) return kErrKeyFormat;
  return 0;
}

}  // namespace opentls
