// libFuzzer target: the OpenSSL engine's own readers of outside data get arbitrary bytes: revocation
// lists and public keys read from DER, ASN.1 time texts, and the Base64 text of key files. Any crash,
// leak, overflow or undefined behaviour is a finding; wrong answers are not looked at here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asn1_time.h"
#include "cert_codec.h"
#include "crl_der.h"
#include "der.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  der::TBytesView bytes(data, size);
  opentls::TCrlContent crl;
  if (opentls::ParseCrl(bytes, crl)) {
    for (const opentls::TRevokedEntry& entry : crl.Revoked) {
      der::TTime time;
      der::DecodeTime(entry.RevocationDate, time);
      opentls::GetTimeText(entry.RevocationDate);
    }
  }
  std::vector<uint8_t> modulus;
  opentls::RsaModulusFromSpki(bytes, modulus);
  opentls::IntegerMagnitude(bytes);

  // The same bytes as the content of a time of either kind.
  for (uint8_t tag : {der::kUtcTime, der::kGeneralizedTime}) {
    der::TElement time;
    time.Tag = tag;
    time.Content = bytes;
    opentls::GetTimeText(time);
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  opentls::ConvertASN1TimeText(text);
  opentls::TWipedBuffer decoded;
  opentls::DecodeBase64Text(text, decoded);
  return 0;
}
