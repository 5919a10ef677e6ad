// Reading and writing the engine's file formats: certificates (DER or PEM text), revocation lists,
// private key files (Base64 lines of the DER key), the UID of a certificate, and the library's error
// queue. Every read checks its size before it reads and every decoder works within the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ossl_handles.h"
#include "secure_memory.h"

namespace opentls {

// Size limits of the files the engine reads.
inline constexpr int32_t kMaxCertificateFileSize = 4096;
inline constexpr int32_t kMaxKeyFileSize = 2048;

// The last non-zero code of the library's error queue, which is emptied; 0 when it was empty.
unsigned long TakeLibraryError(const TOpenSSLFunctions& f);
// The last library error as an engine result: the code, or fallback when the queue was empty (a
// failure must never come out as 0).
int32_t LibraryFailure(const TOpenSSLFunctions& f, int32_t fallback);
// The RSA key inside a public key: 0, -16 when there is no key, -70 when it is not RSA.
int32_t RsaOfKey(const TOpenSSLFunctions& f, ossl::EVP_PKEY* key, TRsaPtr& rsa);

// A certificate from DER, else from the text between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----" (from the start / to the end when a marker is missing). 0, or -13 when
// nothing decodes.
int32_t DecodeCertificate(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509Ptr& cert);
// The same from a file of at most 4096 bytes: -15 when it is larger or cannot be read.
int32_t ReadCertificateFile(const TOpenSSLFunctions& f, std::u16string_view fileName, TX509Ptr& cert);

// The certificate's UID: its serial number's magnitude in upper-case hex. 0, or -24 when it has none.
int32_t CertificateUID(const TOpenSSLFunctions& f, ossl::X509* cert, std::string& uid);
inline constexpr std::string_view kSelfUserUID = "SELF_USER_UID";
// The serial number as reports show it ("SN="): its DER content octets in upper-case hex, with the
// leading zero byte of a serial whose top bit is set. 0, or -24 when it cannot be read.
int32_t CertificateSN(const TOpenSSLFunctions& f, ossl::X509* cert, std::string& sn);

// The DER encoding of a certificate / a revocation list; false when the library cannot write it.
bool CertificateDer(const TOpenSSLFunctions& f, ossl::X509* cert, std::vector<uint8_t>& der);
bool CrlDer(const TOpenSSLFunctions& f, ossl::X509_CRL* crl, std::vector<uint8_t>& der);

// A revocation list from DER, else from text that starts with "-----BEGIN X509 CRL-----" and holds
// "-----END X509 CRL-----". 0 or -52.
int32_t DecodeCrl(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509CrlPtr& crl);
// The same from a file: -53 when it is empty or cannot be read.
int32_t ReadCrlFile(const TOpenSSLFunctions& f, std::u16string_view fileName, TX509CrlPtr& crl);
// The issuer name of a revocation list (read from its DER); nullptr when it cannot be had.
TX509NamePtr CrlIssuer(const TOpenSSLFunctions& f, ossl::X509_CRL* crl);

// Base64 in lines of 76 characters joined by CR LF, no line break after the last line.
std::string EncodeBase64Lines(const void* data, std::size_t size);
// Base64 text with CR and LF anywhere; false (nothing decoded) on any other failure.
bool DecodeBase64Text(std::string_view text, TWipedBuffer& bytes);
// The DER private key of a key file (Base64 lines, at most kMaxKeyFileSize bytes): 0, or kErrFileIO
// (no such file), kErrKeyFileRead, kErrKeyFormat.
int32_t ReadKeyFileDer(std::u16string_view fileName, TWipedBuffer& der);

// The modulus magnitude of an RSA key (through its SubjectPublicKeyInfo); false when it cannot be had.
bool RsaModulus(const TOpenSSLFunctions& f, ossl::RSA* rsa, std::vector<uint8_t>& modulus);

// Writes a file readable by its owner only (private keys): the bytes go to a new file beside the target,
// which then takes the target's name, so that no half-written key and no readable copy is ever left.
bool WriteOwnerOnlyFile(std::u16string_view fileName, const void* data, std::size_t size);

}  // namespace opentls
