// Base64 of 1 MiB: our encoder and decoder against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock,
// interleaved in the same run (target: throughput at least that of OpenSSL).
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "MIMECODE.h"
#include "compare.h"

namespace {

constexpr std::size_t kBytes = std::size_t{1} << 20;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBytes);
    std::mt19937 rng(7);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

const std::string& Text() {
  static const std::string text = fnd::EncodeBuffer(Data().data(), static_cast<int32_t>(Data().size()));
  return text;
}

volatile uint8_t gSink = 0;

}  // namespace

int main(int argc, char** argv) {
  // Both sides must agree before they are timed.
  std::vector<unsigned char> reference(fnd::Base64EncodedLength(kBytes) + 1);
  // EVP_EncodeBlock writes a NUL after the encoded text, which is why the buffer has one byte more
  // than the encoded length; n is the length without that NUL.
  int n = EVP_EncodeBlock(reference.data(), Data().data(), static_cast<int>(kBytes));
  // Compares both encoders' text for the same bytes and checks that our decoder gives back exactly
  // Data(). A mismatch stops the program before any timing is done.
  if (std::string(reinterpret_cast<const char*>(reference.data()), static_cast<std::size_t>(n)) != Text() ||
      fnd::DecodeBuffer(Text()) != Data()) {
    std::fprintf(stderr, "base64_bench: our coder and OpenSSL disagree\n");
    return 1;
  }
  kitbench::TComparison bench(argc, argv);
  const auto& d = Data();
  const auto& t = Text();
  // Each side writes into its own buffer, allocated once here and reused by every timed call, so
  // allocation is not timed.
  std::string encoded(fnd::Base64EncodedLength(d.size()), '\0');
  std::vector<unsigned char> encodedRef(fnd::Base64EncodedLength(d.size()) + 1);
  std::vector<uint8_t> decoded(fnd::Base64DecodedRoom(t.size()));
  // EVP_DecodeBlock does not strip padding and always writes a multiple of 3 bytes. The 1398104
  // characters for 1048576 bytes decode to 1048578 bytes, so decodedRef must hold that many.
  std::vector<unsigned char> decodedRef(fnd::Base64DecodedRoom(t.size()));
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  // With Speed and target 1.0, the median of reference time / our time must be at least 1.0.
  bench.Compare("Base64 encode, 1 MiB, against EVP_EncodeBlock", kitbench::TMeasure::Speed, 1.0,
                kitbench::Calls([&] {
                  fnd::Base64Encode(d.data(), d.size(), encoded.data());
                  // The volatile store reads the encoder's output after each call.
                  gSink = static_cast<uint8_t>(encoded[0]);
                  return true;
                }),
                kitbench::Calls([&] {
                  // EVP_EncodeBlock returns the number of characters written, so a positive value
                  // means success for this non-empty input.
                  return EVP_EncodeBlock(encodedRef.data(), d.data(), static_cast<int>(d.size())) > 0;
                }));
  bench.Compare("Base64 decode, 1 MiB, against EVP_DecodeBlock", kitbench::TMeasure::Speed, 1.0,
                kitbench::Calls([&] { return fnd::Base64Decode(t.data(), t.size(), decoded.data()) > 0; }),
                kitbench::Calls(
                    [&] { return EVP_DecodeBlock(decodedRef.data(), in, static_cast<int>(t.size())) > 0; }));
  // Exits with 1 only when a figure could not be measured; a speed below target is printed as NO
  // but leaves the status at 0.
  return bench.Finish();
}
