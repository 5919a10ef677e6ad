// Shared helpers of the OpenSSL engine's tests: the libcrypto stand-ins, and the debug lines a test
// produced.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "kittest.h"
#include "platform.h"

namespace opentls::test {

// The libcrypto stand-ins built for the tests lie beside the test program, where the shared loader finds
// them by name: "opentls_stub_full.dll" (natively mapped to the .so).
inline std::u16string StubName(std::u16string_view base) { return std::u16string(base) + u".dll"; }
inline std::u16string StubPath(std::u16string_view base) {
  return kittest::TestProgramDir() + kittest::LibraryFile(base);
}

// Steers and reads a stand-in (loaded by the code under test or by the call itself).
class TStub {
 public:
  explicit TStub(std::u16string_view name) : FModule(plat::LoadModule(StubPath(name))) {}
  ~TStub() {
    if (FModule) plat::UnloadModule(FModule);
  }
  TStub(const TStub&) = delete;
  TStub& operator=(const TStub&) = delete;
  bool Loaded() const { return FModule != nullptr; }
  void Set(const char* key, long value) const {
    plat::FindFunction<void (*)(const char*, long)>(FModule, "StubControl")(key, value);
  }
  long Get(const char* key) const {
    return plat::FindFunction<long (*)(const char*)>(FModule, "StubQuery")(key);
  }

 private:
  plat::ModuleHandle FModule;
};

// Collects the module's debug lines while it lives.
class TDebugLines {
 public:
  TDebugLines() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().clear();
    }
    fnd::SetCryptDebugCallBackProc(&Collect);
  }
  ~TDebugLines() { fnd::SetCryptDebugCallBackProc(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  bool Contains(const std::string& line) {
    for (const std::string& l : Take())
      if (l == line) return true;
    return false;
  }

 private:
  static void KIT_STDCALL Collect(const char16_t* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(kittest::U8(text ? text : u""));
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

}  // namespace opentls::test
