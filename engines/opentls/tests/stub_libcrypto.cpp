// A stand-in of libcrypto for the binding and random-source tests. It exports every name of the
// engine's entry point table as an empty function (a variant renames the one it must lack, through the
// compiler's command line), a version number and a random generator that the tests steer through
// StubControl and observe through StubQuery.
#include <atomic>
#include <cstring>
#include <string_view>

#include "ossl_api.h"
#include "platform.h"

namespace {

struct TStubState {
  std::atomic<long> version{0x0090807FL};  // 0.9.8g
  std::atomic<long> pollResult{1};
  std::atomic<long> bytesResult{1};
  std::atomic<long> loadResult{1024};
  std::atomic<long> seedCalls{0};
  std::atomic<long> seedBytes{0};
  std::atomic<long> pollCalls{0};
  std::atomic<long> bytesCalls{0};
  std::atomic<long> writeFileCalls{0};
  std::atomic<long> addAllCalls{0};
};
TStubState state;

std::atomic<long>* Field(std::string_view key) {
  if (key == "version") return &state.version;
  if (key == "poll") return &state.pollResult;
  if (key == "bytes") return &state.bytesResult;
  if (key == "load") return &state.loadResult;
  if (key == "seed_calls") return &state.seedCalls;
  if (key == "seed_bytes") return &state.seedBytes;
  if (key == "poll_calls") return &state.pollCalls;
  if (key == "bytes_calls") return &state.bytesCalls;
  if (key == "write_file_calls") return &state.writeFileCalls;
  if (key == "add_all_calls") return &state.addAllCalls;
  return nullptr;
}

}  // namespace

#define OPENTLS_STUB(kind, name, ret, params, alt) \
  KIT_EXPORT void name() {}
OPENTLS_ENTRY_POINTS(OPENTLS_STUB)
#undef OPENTLS_STUB

KIT_EXPORT void StubControl(const char* key, long value) {
  if (auto* f = Field(key)) f->store(value);
}

KIT_EXPORT long StubQuery(const char* key) {
  auto* f = Field(key);
  return f ? f->load() : -1;
}

KIT_EXPORT unsigned long SSLeay() { return static_cast<unsigned long>(state.version.load()); }

#if !defined(STUB_NO_ADD_ALL_ALGORITHMS)
KIT_EXPORT void OPENSSL_add_all_algorithms_noconf() { ++state.addAllCalls; }
#endif

KIT_EXPORT int RAND_bytes(unsigned char* buffer, int size) {
  ++state.bytesCalls;
  long result = state.bytesResult.load();
  if (result == 1 && buffer && size > 0) std::memset(buffer, 0x5A, static_cast<std::size_t>(size));
  return static_cast<int>(result);
}

KIT_EXPORT void RAND_seed(const void*, int size) {
  ++state.seedCalls;
  state.seedBytes += size;
}

KIT_EXPORT int RAND_poll() {
  ++state.pollCalls;
  return static_cast<int>(state.pollResult.load());
}

KIT_EXPORT void RAND_cleanup() {}

KIT_EXPORT const char* RAND_file_name(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return nullptr;
  buffer[0] = 0;
  return buffer;
}

KIT_EXPORT int RAND_load_file(const char*, long) { return static_cast<int>(state.loadResult.load()); }

KIT_EXPORT int RAND_write_file(const char*) {
  ++state.writeFileCalls;
  return 1024;
}
