// One-time-password certificates: a UID, a public-key algorithm name and a validity period bound to
// the public key of one password. A certificate travels as the Base64 text of a small record:
//
//   version      4 bytes, little-endian, 1
//   UID          UTF-16LE code units, then one zero code unit
//   PKeyAlg      8-bit text, then a zero byte
//   DateStart    4 bytes, little-endian day number
//   DateFinish   4 bytes, little-endian day number
//   PublicKey    radix-64 text of y, then a zero byte
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "LIntLib.h"
#include "sysutilm.h"

namespace otp {

struct TCertificateNode {
  std::u16string UID;
  std::string PKeyAlg;
  sysu::TSysDate DateStart = 0;   // first day of validity
  sysu::TSysDate DateFinish = 0;  // last day of validity
  THInt PublicKey;
};

inline constexpr int32_t kCertificateVersion = 1;

// The certificate text (standard Base64, "=" padding, no line breaks).
std::string EncodeBase64Certificate(const TCertificateNode& node);

// Reads the record (not its Base64 text): 0, -20 (field missing or not terminated) or -21 (another
// version). Raises the long-integer conversion error for an empty public-key text.
int32_t ParseCertificateRecord(std::span<const uint8_t> record, TCertificateNode& node);

// The key report of a certificate (UTF-16, CR LF line ends): algorithm, validity dates and the public
// key as a hex dump.
std::u16string CertificateKeyReport(const TCertificateNode& node);

// The current UTC date and time as a date-time value (days since 1899-12-30), to the millisecond.
sysu::TDateTime NowUTC();

// Whether the day lies within the certificate's validity period.
inline bool IsValidOn(const TCertificateNode& node, sysu::TSysDate day) {
  return day >= node.DateStart && day <= node.DateFinish;
}

}  // namespace otp
