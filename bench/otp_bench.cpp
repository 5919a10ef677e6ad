// GOST R 34.11-94 over 64 MiB against librhash, and 1024/2048-bit modular exponentiation against GMP's
// mpz_powm, in the same run. After the table the ratios are printed: hash throughput ours/librhash
// (target >= 1.0) and exponentiation time ours/GMP (target <= 3.0).
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <rhash.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GostHash.h"
#include "LIntLib.h"
#include "ratio_reporter.h"

namespace {

constexpr std::size_t kHashBytes = std::size_t{64} << 20;

const std::vector<uint8_t>& Message() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kHashBytes);
    std::mt19937 rng(11);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

void BM_GostHash_Ours(benchmark::State& state) {
  const auto& m = Message();
  otp::TGOSTHash hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash.GetHash(m));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.size()));
}

void BM_GostHash_RHash(benchmark::State& state) {
  const auto& m = Message();
  unsigned char out[32];
  for (auto _ : state) {
    rhash_msg(RHASH_GOST94_CRYPTOPRO, m.data(), m.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.size()));
}

// base, exponent and odd modulus of the given size, the same for both sides.
struct TPowCase {
  std::vector<uint8_t> base, exp, mod;
};
TPowCase MakeCase(int bits) {
  std::mt19937 rng(static_cast<unsigned>(bits));
  TPowCase c;
  for (auto* v : {&c.base, &c.exp, &c.mod}) {
    v->resize(static_cast<std::size_t>(bits / 8));
    for (auto& b : *v) b = static_cast<uint8_t>(rng());
  }
  c.mod[0] |= 0x80;
  c.mod.back() |= 1;
  c.base[0] &= 0x7f;  // below the modulus
  return c;
}

void BM_PowMod_Ours(benchmark::State& state) {
  const TPowCase c = MakeCase(static_cast<int>(state.range(0)));
  otp::THInt a, e, m, r;
  otp::BytesToHInt(c.base, a);
  otp::BytesToHInt(c.exp, e);
  otp::BytesToHInt(c.mod, m);
  for (auto _ : state) {
    otp::HIntPowMod(a, e, m, r);
    benchmark::DoNotOptimize(r.Number.data());
  }
}

void BM_PowMod_Gmp(benchmark::State& state) {
  const TPowCase c = MakeCase(static_cast<int>(state.range(0)));
  mpz_t a, e, m, r;
  mpz_inits(a, e, m, r, nullptr);
  mpz_import(a, c.base.size(), 1, 1, 1, 0, c.base.data());
  mpz_import(e, c.exp.size(), 1, 1, 1, 0, c.exp.data());
  mpz_import(m, c.mod.size(), 1, 1, 1, 0, c.mod.data());
  for (auto _ : state) {
    mpz_powm(r, a, e, m);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(a, e, m, r, nullptr);
}

BENCHMARK(BM_GostHash_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GostHash_RHash)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PowMod_Ours)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowMod_Gmp)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  rhash_library_init();
  benchmark::Initialize(&argc, argv);
  kitbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* reference) {
    const double a = reporter.Time(ours), b = reporter.Time(reference);
    return a > 0 && b > 0 ? a / b : 0.0;
  };
  const double hashTime = ratio("BM_GostHash_Ours", "BM_GostHash_RHash");
  if (hashTime > 0) {
    std::printf("GOST R 34.11-94, 64 MiB: throughput ours/librhash = %.2f (target >= 1.0)\n", 1.0 / hashTime);
  }
  for (const char* bits : {"1024", "2048"}) {
    const double t = ratio((std::string("BM_PowMod_Ours/") + bits).c_str(),
                           (std::string("BM_PowMod_Gmp/") + bits).c_str());
    if (t > 0) std::printf("modexp %s-bit: time ours/GMP = %.2f (target <= 3.0)\n", bits, t);
  }
  benchmark::Shutdown();
  return 0;
}
