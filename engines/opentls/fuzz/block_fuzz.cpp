// Fuzz target: the reading of signatures and encrypted blocks that arrive from outside (what VerifyData,
// RemoveSignature, GetPureSign and DecodeData parse before any key is used). Every view a reader gives
// back must lie inside the input, and the parts must add up to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "osslblock.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);

  opentls::TOwnSignature sig;
  if (opentls::ParseOwnSignature(input, sig) == 0) {
    Check(!sig.UID.empty() && !sig.Value.empty() && Inside(sig.Value, input));
    Check(sig.UID.size() + 2 + sig.Value.size() == size);
  }

  std::size_t dataSize = 0;
  if (opentls::ParseAttachedSize(input, dataSize) == 0) Check(dataSize + 5 <= size);

  // The own UID to look for: the first UID of the block when there is one, else a fixed one.
  std::string uid = "1001";
  if (size > 9) {
    const auto* first = reinterpret_cast<const char*>(data + 8);
    std::size_t n = 0;
    while (8 + n < size && first[n] != 0 && n < 64) ++n;
    uid.assign(first, n);
  }
  opentls::TBlockEntry entry;
  const int32_t rc = opentls::FindBlockEntry(input, uid, entry);
  Check(rc == 0 || rc == opentls::kErrBlockFormat || rc == opentls::kErrOtherRecipient);
  if (rc == 0) {
    Check(!entry.WrappedKey.empty() && Inside(entry.WrappedKey, input));
    Check(entry.WrappedKey.data() + entry.WrappedKey.size() <= data + entry.DataOffset);
    Check(entry.DataOffset + entry.DataSize + 4 == size);
  }
  return 0;
}
