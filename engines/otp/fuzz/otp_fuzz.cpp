// libFuzzer target: the one-time-password engine's readers of outside data get arbitrary bytes as a
// signature block (verification, the bare signature value, the signature report, the signer's UID and
// certificate) and as a certificate (registration, key report). Any crash, leak, overflow or undefined
// behaviour is a finding; the answers are not looked at here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ce_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  otp::TPassEngine engine;
  const auto n = static_cast<int32_t>(size);
  char16_t uid[otp::TOTPEngine::kMaxUIDLength + 1];
  engine.VerifySignWOCheckValidity("data", 4, data, n, uid);
  engine.VerifyData("data", 4, data, n, uid);

  std::string out(8192, '\0');
  for (int32_t kind : {7, 14, 19, 30}) {
    auto outSize = static_cast<int32_t>(out.size());
    engine.ExportObject(kind, data, n, 1, out.data(), outSize);
  }
  int32_t pureSize = 256;
  engine.GetPureSign(data, static_cast<uint32_t>(size), 2, out.data(), pureSize);
  std::string block(reinterpret_cast<const char*>(data), size);
  block.resize(otp::kMaxSignatureLength);
  int32_t blockSize = n;
  engine.ExportObject(29, "id", 2, 0, block.data(), blockSize);
  engine.Import(11, 0, data, n);
  otp::GetVisualInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
