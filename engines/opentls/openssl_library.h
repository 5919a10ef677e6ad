// The process-wide binding of OpenSSL's libcrypto ("libeay32.dll"; natively the platform maps the name
// to the machine's libcrypto): one load under a lock, one table of entry points, the version gate and the
// library's start. Every wrapper object of the engine works through the one table.
//
// The table serves libraries from 0.9.7 to 3.x: an entry whose name changed in 1.1 or 3.0 is found under
// its replacement, names that became macros are satisfied by the library's own initialisation, and SHA-0,
// which newer libraries dropped, is the engine's own (see ossl_api.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ossl_api.h"
#include "platform.h"

namespace opentls {

struct TOpenSSLFunctions {
#define OPENTLS_FIELD(kind, name, ret, params, alt) ret(*F##name) params = nullptr;
  OPENTLS_ENTRY_POINTS(OPENTLS_FIELD)
#undef OPENTLS_FIELD
  // The version number ("SSLeay", from 1.1 on "OpenSSL_version_num"), bound by the version gate.
  unsigned long (*FSSLeay)() = nullptr;
};

// Result codes of the binding (texts in the engine's error table).
inline constexpr int32_t kErrLibraryNotLoaded = -65;
inline constexpr int32_t kErrFunctionsMissing = -66;
inline constexpr int32_t kErrVersionUnsupported = -69;

class TOpenSSLLibrary {
 public:
  static constexpr std::u16string_view kLibraryName = u"libeay32.dll";

  // A binding of the library file found by the shared loader under this name (a folder part is
  // ignored); nothing is loaded before Attach.
  explicit TOpenSSLLibrary(std::u16string fileName = std::u16string(kLibraryName));
  // Frees the module when it was loaded.
  ~TOpenSSLLibrary();
  TOpenSSLLibrary(const TOpenSSLLibrary&) = delete;
  TOpenSSLLibrary& operator=(const TOpenSSLLibrary&) = delete;

  // The process's binding of "libeay32.dll". Objects that keep libcrypto objects beyond a call and live
  // until the process or library ends must call Shared() once before they are created, so that the
  // binding outlives them.
  static TOpenSSLLibrary& Shared();

  struct TState {
    bool Loaded = false;              // the library is loaded
    bool AllFunctionsInited = false;  // version accepted, every required entry point bound, started
  };
  // Loads the library when it is not loaded yet (a failed load is tried again on the next call), then,
  // once, runs the version gate, binds the table and starts the library. Thread-safe.
  TState Attach();

  // Valid after Attach reported a loaded library; never changes afterwards.
  const TOpenSSLFunctions& Functions() const { return FFunctions; }
  plat::ModuleHandle Handle() const;
  const std::u16string& FileName() const { return FFileName; }
  // The library's version number, 0 when unknown.
  unsigned long VersionNumber() const;

  // 0 for an acceptable library; -69 when the version number is missing or names 0.9.0 to 0.9.6.
  int32_t CheckLibraryVersion() const;
  static int32_t CheckLibraryVersion(unsigned long version);
  // 0 when the three RC5 entry points are bound, else -66.
  int32_t CheckRC5Support() const;
  // Required entry points the library lacks (after Attach).
  std::vector<std::string> MissingEntryPoints() const;

 private:
  void Bind();
  void StartLibrary();
  void AddAllAlgorithms();

  const std::u16string FFileName;
  mutable std::mutex FLoaderLock;
  plat::ModuleHandle FHandle = nullptr;
  bool FReferenceTaken = false;  // false for a module that was in the process already
  bool FBound = false;
  bool FAllFunctionsInited = false;
  TOpenSSLFunctions FFunctions;
  std::vector<std::string> FMissing;
};

}  // namespace opentls
