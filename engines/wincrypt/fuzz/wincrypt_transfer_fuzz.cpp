// libFuzzer target: the blocks of public key transfers as they arrive after the signature is removed, of
// any size (the three layouts' sizes included), and the names suggested for saving received data. Any
// crash, leak, overflow or undefined behaviour is a finding; the read fields must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capi_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  capi::TPublicKeyBlockFields fields;
  capi::TTransferLayout layout{};
  if (capi::ParsePublicKeyBlock(data, size, fields, layout) == 0) {
    if (fields.Data.size() > static_cast<std::size_t>(capi::kTransferDataRoom) ||
        fields.UID.size() > static_cast<std::size_t>(capi::kTransferTextField) ||
        fields.FileName.size() >= static_cast<std::size_t>(capi::kTransferTextField))
      std::abort();
    // What was read builds again, as a forwarded transfer would be.
    std::vector<uint8_t> block;
    capi::BuildClassicBlock(fields, block);
    capi::BuildVisualBlock(fields.UID, fields.Data, block);
  }
  // The same bytes padded to the M-Pro sizes, so that short inputs reach that reader too.
  for (std::size_t layoutSize :
       {static_cast<std::size_t>(capi::kMPro1BlockSize), static_cast<std::size_t>(capi::kVisualBlockSize)}) {
    std::vector<uint8_t> padded(data, data + (size < layoutSize ? size : layoutSize));
    padded.resize(layoutSize, 0);
    capi::ParsePublicKeyBlock(padded.data(), padded.size(), fields, layout);
  }
  capi::TransferFileName(std::string(reinterpret_cast<const char*>(data), size),
                         std::vector<uint8_t>(data, data + size));
  return 0;
}
