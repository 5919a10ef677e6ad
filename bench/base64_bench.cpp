// Base64 of 1 MiB: our encoder and decoder against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock in the
// same run. After the table the throughput ratios ours/OpenSSL are printed (target >= 1.0).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MIMECODE.h"
#include "ratio_reporter.h"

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

void Throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_Encode_Ours(benchmark::State& state) {
  const auto& d = Data();
  std::string out(fnd::Base64EncodedLength(d.size()), '\0');
  for (auto _ : state) {
    fnd::Base64Encode(d.data(), d.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void BM_Encode_OpenSSL(benchmark::State& state) {
  const auto& d = Data();
  std::vector<unsigned char> out(fnd::Base64EncodedLength(d.size()) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), d.data(), static_cast<int>(d.size())));
  }
  Throughput(state);
}

void BM_Decode_Ours(benchmark::State& state) {
  const auto& t = Text();
  std::vector<uint8_t> out(fnd::Base64DecodedRoom(t.size()));
  for (auto _ : state) benchmark::DoNotOptimize(fnd::Base64Decode(t.data(), t.size(), out.data()));
  Throughput(state);
}

void BM_Decode_OpenSSL(benchmark::State& state) {
  const auto& t = Text();
  std::vector<unsigned char> out(fnd::Base64DecodedRoom(t.size()));
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  for (auto _ : state) benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), in, static_cast<int>(t.size())));
  Throughput(state);
}

// The whole allocating round of the library interface (what the engines call).
void BM_DecodeBuffer_Ours(benchmark::State& state) {
  const auto& t = Text();
  for (auto _ : state) benchmark::DoNotOptimize(fnd::DecodeBuffer(t));
  Throughput(state);
}

BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBuffer_Ours)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Both sides must agree before they are timed.
  std::vector<unsigned char> reference(fnd::Base64EncodedLength(kBytes) + 1);
  int n = EVP_EncodeBlock(reference.data(), Data().data(), static_cast<int>(kBytes));
  if (std::string(reinterpret_cast<const char*>(reference.data()), static_cast<std::size_t>(n)) != Text() ||
      fnd::DecodeBuffer(Text()) != Data()) {
    std::fprintf(stderr, "base64_bench: our coder and OpenSSL disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  kitbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* op : {"Encode", "Decode"}) {
    const double ours = reporter.Time(std::string("BM_") + op + "_Ours");
    const double openssl = reporter.Time(std::string("BM_") + op + "_OpenSSL");
    if (ours > 0 && openssl > 0)
      std::printf("Base64 %s, 1 MiB: throughput ours/OpenSSL = %.2f (target >= 1.0)\n", op, openssl / ours);
  }
  benchmark::Shutdown();
  return 0;
}
