// Text reports of certificates and certificate requests, as the host shows them to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ossl_handles.h"

namespace opentls {

using TX509ReqPtr = TOsslPtr<ossl::X509_REQ>;

// The largest report a caller's buffer holds, with its terminating zero.
inline constexpr int32_t kMaxReportSize = 2048;

// A certificate request from DER, else from the text between "-----BEGIN CERTIFICATE REQUEST-----" and
// "-----END CERTIFICATE REQUEST-----" (from the start / to the end when a marker is missing). 0 or -13.
int32_t DecodeRequest(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509ReqPtr& request);

// The certificate report: UID, SN, the issuer's and the subject's entries, validity and public key, each
// line ending in CR LF. 0, -13 (no issuer or subject), -16 (no public key), -70 (not an RSA key), -24.
int32_t MakeCertReport(const TOpenSSLFunctions& f, ossl::X509* cert, std::u16string& report);
// The request report: the subject's entries and the public key. 0, -13 or -16.
int32_t MakeRequestReport(const TOpenSSLFunctions& f, ossl::X509_REQ* request, std::u16string& report);
// The report of a buffer holding a certificate, else a request. 0 or the report's error.
int32_t MakeReportOfBuffer(const TOpenSSLFunctions& f, const void* data, std::size_t size,
                           std::u16string& report);

// An entry of a subject name: its object as dotted text and its value as reports show it.
struct TNameEntry {
  std::string Oid;
  std::u16string Value;
};
// The entries of the certificate's subject name, in order. 0, or -13 when it cannot be read.
int32_t CertificateSubject(const TOpenSSLFunctions& f, ossl::X509* cert, std::vector<TNameEntry>& entries);

// Copies a report into a caller's buffer of kMaxReportSize characters: a longer one is cut to its first
// kMaxReportSize - 1 characters; always zero-terminated.
void CopyReport(std::u16string_view report, char16_t* out);

}  // namespace opentls
