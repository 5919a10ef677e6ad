// Fuzz target over what the M-Pro engine reads from outside bytes before (or without) the library: a
// transfer's text and its Base64, the transfer block in its three layouts, the UID and the PEM block the
// block carries, a signature's reader attribute, the library's date and public key texts of a report,
// and the key location text of the parameters.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "ce_mp2x.h"
#include "crtinfo.h"
#include "mpro_dll.h"
#include "mpro_library.h"
#include "mpro_tokens.h"

namespace {

void ReadBlock(const uint8_t* content, std::size_t size) {
  magnacsp::TPublicKeyBlock block;
  if (magnacsp::ReadPublicKeyBlock(content, static_cast<int32_t>(size), block) != 0) return;
  // A block read is bounded by its fields, whatever the layout.
  if (block.UID.size() >= 256 || block.Data.size() > 8192) __builtin_trap();
  (void)magnacsp::IsSafeFileUID(magnacsp::FromAnsi(block.UID));
  const std::string pem =
      magnacsp::ExtractPEMBlock(block.Data.data(), static_cast<int32_t>(block.Data.size()));
  if (pem.size() > block.Data.size()) __builtin_trap();
  (void)magnacsp::IsRequestPEM(pem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const int32_t n = static_cast<int32_t>(size);
  try {
    // The bytes as signed content, and as a transfer's text.
    ReadBlock(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> decoded;
    if (fnd::SafeDecodeBuffer(text.c_str(), n, decoded)) ReadBlock(decoded.data(), decoded.size());

    // A signature's reader name.
    std::string value, reader, rest;
    if (crt::IntelGetSignerUnauthAttr("2.5.4.5", data, n, value) == 0)
      fnd::SplitTaggedText(value, reader, rest);

    // The library's texts a report is made of (zero-terminated as the library hands them).
    const std::string zeroed = text.substr(0, text.find('\0'));
    (void)magnacsp::ReportDateText(zeroed.c_str());
    std::string report;
    magnacsp::AddPublicKeyLines(zeroed.c_str(), report);

    // The key location of the parameters.
    const std::u16string path = magnacsp::FromAnsi(zeroed);
    (void)magnacsp::GetTokenPathPrefix(path);
    (void)magnacsp::NormalizeTokenPath(path);
    (void)magnacsp::ExtractPSEDir(path);
    std::string prefix, remainder;
    int32_t slot = 0;
    (void)magnacsp::ParseTokenPath(zeroed, prefix, remainder, slot);
    int32_t number = 0;
    (void)magnacsp::IsIntegerText(path, number);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
