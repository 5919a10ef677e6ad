// The cost of one call forwarded by the front library: GetMaxSignatureLength through an engine handle
// (handle check, table lookup and copy under the lock, then the engine library's export) against the
// direct call of the engine library's export with its engine object, in the same run. engfront and a
// fixture engine library are copied into a temporary folder, where the front finds the library beside
// itself. After the table the ratio front/direct is printed; the forward should stay under 1 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine_interface.h"
#include "platform.h"
#include "ratio_reporter.h"

namespace {

struct Bench {
  std::u16string folder;
  plat::ModuleHandle front = nullptr;
  void*(KIT_STDCALL* InitCryptoEngine)(const char16_t*) = nullptr;
  void(KIT_STDCALL* DoneCryptoEngine)(void*) = nullptr;
  eng::TGetMaxSignatureLength FrontGetMaxSignatureLength = nullptr;
  void* handle = nullptr;

  plat::ModuleHandle library = nullptr;
  eng::TGetCryptObj GetCryptObj = nullptr;
  eng::TDoneEngine DoneEngine = nullptr;
  eng::TGetMaxSignatureLength LibraryGetMaxSignatureLength = nullptr;
  void* engine = nullptr;

  bool Ready() const {
    return handle && engine && FrontGetMaxSignatureLength && LibraryGetMaxSignatureLength;
  }
};

std::u16string LibraryFile(std::u16string_view base) {
  return std::u16string(base) + (plat::kWindows ? u".dll" : u".so");
}

Bench& Setup() {
  static Bench b = [] {
    Bench s;
    // The benchmark lives in <build>/bench; engfront in <build>/bin, the fixture in <build>/test.
    std::u16string build = plat::ExtractFilePath(
        plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plat::HostProgramFileName())));
    std::u16string random(8, u'0');
    unsigned char bytes[8];
    if (plat::RandomBytes(bytes, sizeof bytes)) {
      for (int i = 0; i < 8; ++i) random[i] = static_cast<char16_t>(u'a' + bytes[i] % 26);
    }
    s.folder = plat::TempFolder() + u"kit-front-bench-" + random + std::u16string(1, plat::kPathDelimiter);
    const std::u16string front = LibraryFile(u"engfront"), fixture = LibraryFile(u"eng_wincrypt");
    if (!plat::CreateDir(s.folder) || !plat::CopyFileTo(build + u"bin/" + front, s.folder + front, false) ||
        !plat::CopyFileTo(build + u"test/front_fixtures/" + fixture, s.folder + fixture, false)) {
      return s;
    }
    s.front = plat::LoadModule(s.folder + front);
    s.InitCryptoEngine = plat::FindFunction<decltype(s.InitCryptoEngine)>(s.front, "InitCryptoEngine");
    s.DoneCryptoEngine = plat::FindFunction<decltype(s.DoneCryptoEngine)>(s.front, "DoneCryptoEngine");
    s.FrontGetMaxSignatureLength =
        plat::FindFunction<eng::TGetMaxSignatureLength>(s.front, "GetMaxSignatureLength");
    if (s.InitCryptoEngine) s.handle = s.InitCryptoEngine(u"Ms Crypto API 2.0");

    s.library = plat::LoadModule(s.folder + fixture);  // the module the front loaded, one more reference
    s.GetCryptObj = plat::FindFunction<eng::TGetCryptObj>(s.library, "GetCryptObj");
    s.DoneEngine = plat::FindFunction<eng::TDoneEngine>(s.library, "DoneEngine");
    s.LibraryGetMaxSignatureLength =
        plat::FindFunction<eng::TGetMaxSignatureLength>(s.library, "GetMaxSignatureLength");
    if (s.GetCryptObj) s.engine = s.GetCryptObj(u"Ms Crypto API 2.0");
    return s;
  }();
  return b;
}

void TearDown() {
  Bench& s = Setup();
  if (s.engine && s.DoneEngine) s.DoneEngine(s.engine);
  if (s.handle && s.DoneCryptoEngine) s.DoneCryptoEngine(s.handle);
  if (s.library) plat::UnloadModule(s.library);
  if (s.front) plat::UnloadModule(s.front);
  plat::RemoveFile(s.folder + LibraryFile(u"engfront"));
  plat::RemoveFile(s.folder + LibraryFile(u"eng_wincrypt"));
  plat::RemoveDir(s.folder);
}

void BM_Forwarded(benchmark::State& state) {
  Bench& s = Setup();
  if (!s.Ready()) return state.SkipWithError("engfront or the fixture library could not be set up");
  for (auto _ : state) benchmark::DoNotOptimize(s.FrontGetMaxSignatureLength(s.handle));
}

void BM_Direct(benchmark::State& state) {
  Bench& s = Setup();
  if (!s.Ready()) return state.SkipWithError("engfront or the fixture library could not be set up");
  for (auto _ : state) benchmark::DoNotOptimize(s.LibraryGetMaxSignatureLength(s.engine));
}

BENCHMARK(BM_Forwarded);
BENCHMARK(BM_Forwarded)->Threads(4);
BENCHMARK(BM_Direct);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kitbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double forwarded = reporter.Time("BM_Forwarded"), direct = reporter.Time("BM_Direct");
  if (forwarded > 0 && direct > 0) {
    std::printf("\nforwarded call through engfront: %.1f ns; direct export call: %.1f ns; ratio %.1f\n",
                forwarded, direct, forwarded / direct);
    std::printf("forward under 1 us: %s\n", forwarded < 1000.0 ? "yes" : "NO");
  }
  TearDown();
  benchmark::Shutdown();
  return 0;
}
