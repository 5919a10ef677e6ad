// The cost of one call forwarded by the front library: GetMaxSignatureLength through an engine handle
// (handle check and table lookup, then the engine library's export) against the direct call of the
// engine library's export with its engine object, interleaved in one run: with one thread, and with four
// threads at once, each on its own handle (the time each thread sees per call). engfront and a fixture
// engine library are copied into a temporary folder, where the front finds the library beside itself.
// Target: under 150 ns added per call.
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "engine_interface.h"
#include "platform.h"

namespace {

// What the fixture engine library answers to GetMaxSignatureLength.
constexpr int32_t kFixtureSignatureLength = 4321;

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

  std::vector<void*> handles, engines;  // one of each per thread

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
  for (void* engine : s.engines)
    if (engine && s.DoneEngine) s.DoneEngine(engine);
  for (void* handle : s.handles)
    if (handle && s.DoneCryptoEngine) s.DoneCryptoEngine(handle);
  if (s.engine && s.DoneEngine) s.DoneEngine(s.engine);
  if (s.handle && s.DoneCryptoEngine) s.DoneCryptoEngine(s.handle);
  if (s.library) plat::UnloadModule(s.library);
  if (s.front) plat::UnloadModule(s.front);
  plat::RemoveFile(s.folder + LibraryFile(u"engfront"));
  plat::RemoveFile(s.folder + LibraryFile(u"eng_wincrypt"));
  plat::RemoveDir(s.folder);
}

// n calls of GetMaxSignatureLength on each of kThreads handles at once, one thread per handle; the
// time of one call as each thread sees it, averaged over the threads.
constexpr int kThreads = 4;

template <class Call>
double PerThread(std::size_t n, Call call) {
  std::vector<double> perCall(kThreads, -1.0);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const double begin = kitbench::NowNs();
      for (std::size_t i = 0; i < n; ++i)
        if (call(t) != kFixtureSignatureLength) return;
      perCall[static_cast<std::size_t>(t)] = (kitbench::NowNs() - begin) / static_cast<double>(n);
    });
  }
  for (std::thread& thread : threads) thread.join();
  double sum = 0;
  for (double v : perCall) {
    if (v < 0) return -1.0;
    sum += v;
  }
  return sum / kThreads;
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison bench(argc, argv);
  Bench& s = Setup();
  if (!s.Ready()) {
    bench.Fail("front", "engfront or the fixture library could not be set up");
    TearDown();
    return bench.Finish();
  }
  // One handle and one engine object per thread.
  for (int t = 0; t < kThreads; ++t) {
    s.handles.push_back(s.InitCryptoEngine(u"Ms Crypto API 2.0"));
    s.engines.push_back(s.GetCryptObj(u"Ms Crypto API 2.0"));
    if (!s.handles.back() || !s.engines.back()) {
      bench.Fail("front", "a handle or an engine object could not be made");
      TearDown();
      return bench.Finish();
    }
  }
  bench.Compare(
      "front: one forwarded call, 1 thread", kitbench::TMeasure::AddedNs, 150.0,
      kitbench::Calls([&] { return s.FrontGetMaxSignatureLength(s.handle) == kFixtureSignatureLength; }),
      kitbench::Calls([&] { return s.LibraryGetMaxSignatureLength(s.engine) == kFixtureSignatureLength; }));
  bench.Compare(
      "front: one forwarded call, 4 threads on 4 handles (per thread)", kitbench::TMeasure::AddedNs, 150.0,
      [&](std::size_t n) {
        return PerThread(n, [&](int t) { return s.FrontGetMaxSignatureLength(s.handles[t]); });
      },
      [&](std::size_t n) {
        return PerThread(n, [&](int t) { return s.LibraryGetMaxSignatureLength(s.engines[t]); });
      });
  TearDown();
  return bench.Finish();
}
