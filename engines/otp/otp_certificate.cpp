/*
 * Builds and reads the certificate record laid out in the header. EncodeBase64Certificate writes
 * the fields in order and hands the bytes to Base64. ParseCertificateRecord reads the same fields
 * back from already decoded bytes through TByteReader. CertificateKeyReport renders the algorithm,
 * dates and key as text, and NowUTC turns the platform's UTC clock into a date-time value.
 */
#include "otp_certificate.h"

#include <cstring>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "platform.h"
#include "otp_bytes.h"

namespace otp {

namespace {

// Writes little-endian whatever the host order, so 1 gives bytes 01 00 00 00; the unsigned copy
// keeps the shifts of negative values defined.
void AppendInt32(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

constexpr int32_t kCertificateFormatError = -20;
constexpr int32_t kCertificateVersionError = -21;

}  // namespace

std::string EncodeBase64Certificate(const TCertificateNode& node) {
  std::string record;
  AppendInt32(record, kCertificateVersion);
  for (char16_t unit : node.UID) {
    record.push_back(static_cast<char>(unit & 0xFF));
    record.push_back(static_cast<char>(unit >> 8));
  }
  // The two zero bytes form the one zero code unit that ends the UID.
  record.append(2, '\0');
  record.append(node.PKeyAlg).push_back('\0');
  AppendInt32(record, node.DateStart);
  AppendInt32(record, node.DateFinish);
  record.append(HIntToRadix64Str(node.PublicKey)).push_back('\0');
  return fnd::EncodeBuffer(record.data(), static_cast<int32_t>(record.size()));
}

// Fields are read into a local copy, so node keeps its old value on every error code and on a
// throw from the key conversion.
int32_t ParseCertificateRecord(std::span<const uint8_t> record, TCertificateNode& node) {
  TByteReader reader(record);
  int32_t version = 0;
  if (!reader.Int32(version)) return kCertificateFormatError;
  if (version != kCertificateVersion) return kCertificateVersionError;
  TCertificateNode read;
  std::string publicKey;
  if (!reader.WideText(read.UID) || !reader.Text(read.PKeyAlg) || !reader.Int32(read.DateStart) ||
      !reader.Int32(read.DateFinish) || !reader.Text(publicKey))
    return kCertificateFormatError;
  Radix64StrToHInt(publicKey, read.PublicKey);
  node = std::move(read);
  return 0;
}

std::u16string CertificateKeyReport(const TCertificateNode& node) {
  const std::vector<uint8_t> key = HIntToBytes(node.PublicKey);
  std::u16string report = u"PKeyAlg=" + plat::AnsiToUtf16(node.PKeyAlg) + u"\r\n";
  report += u"NotBefore=" + sysu::SysDateToStr(node.DateStart) + u"\r\n";
  report += u"NotAfter=" + sysu::SysDateToStr(node.DateFinish) + u"\r\n";
  report += u"PKey=\r\n";
  report += fnd::BinToHexString(key.data(), static_cast<int32_t>(key.size()), 2, 32);
  report += u"\r\n\r\n";
  return report;
}

sysu::TDateTime NowUTC() {
  const plat::DateTime now = plat::UtcNow();
  sysu::TSysDate day = 0;
  if (!sysu::TryEncodeSysDate(now.year, now.month, now.day, day))
    throw sysu::EConvertError("The system clock gives no valid date");
  // A time of 12:30:15.250 gives ((12*60+30)*60+15)*1000+250 = 45015250 ms, which is a day
  // fraction of about 0.521.
  const int64_t ms = ((int64_t{now.hour} * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond;
  return static_cast<double>(day - sysu::kDateTimeDelta) + static_cast<double>(ms) / 86400000.0;
}

}  // namespace otp
