// The readers of outside data of the Crypto-COM engine: public-key files (from disk, a token or a
// transfer), the signature block's header (before VerifySign asks the toolkit) and the encrypted block's
// layout (before DecryptBuffer does). The first byte picks the reader; the rest is its input, read from
// a buffer of exactly its size so that the sanitizer sees every byte read past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pkey_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::vector<uint8_t> input(data + 1, data + size);
  const auto n = static_cast<int32_t>(input.size());
  switch (data[0] % 3) {
    case 0: {
      comcrypt::TCCom3x_CashNode node;
      int32_t textLen = 0;
      if (input.size() >= 8) std::memcpy(&textLen, input.data() + 4, 4);
      if (comcrypt::InitCashNodeByBuffer(input.data(), n, node) == 0 && node.SignSize == 64 &&
          static_cast<int64_t>(node.UID.size() + node.Subject.size()) + 6 == textLen) {
        // A file with all three line breaks and a whole signature writes back to the same bytes.
        uint8_t image[comcrypt::kMaxKeyFileSize + 1200];
        int32_t len = sizeof(image);
        if (comcrypt::GetPKeyBufferByNode(node, image, len) == 0 &&
            (len != n || std::memcmp(image, input.data(), static_cast<std::size_t>(len)) != 0))
          __builtin_trap();
      }
      break;
    }
    case 1: {
      std::string_view header;
      if (comcrypt::ParseSignatureBlock(input.data(), n, header) == 0) {
        const std::string signer = comcrypt::SignerOfHeader(header);
        if (signer.size() > header.size()) __builtin_trap();
      }
      break;
    }
    default: {
      comcrypt::TEncryptedBlock block;
      if (comcrypt::ParseEncryptedBlock(input.data(), n, block) == 0 && block.TailOk) {
        const uint8_t* end = input.data() + input.size();
        if (block.Cipher + block.CipherLen != end || block.CipherLen < 1) __builtin_trap();
        for (const comcrypt::TRecipientEntry& e : block.Entries)
          if (e.EncKey + 32 > end) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
