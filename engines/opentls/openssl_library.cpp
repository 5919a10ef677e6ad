/*
 * Loads libcrypto once per binding, gates its version, binds the OPENTLS_ENTRY_POINTS table and
 * starts the library. Attach drives this under FLoaderLock: it loads the module, retrying while
 * loading fails, then calls Bind once. Bind runs the version gate, fills FFunctions, records
 * unbound required names in FMissing and calls StartLibrary. A missing entry point can be
 * satisfied by its replacement name, by a no-op for a self-initialising library, or by the
 * engine's own SHA-0.
 */
#include "openssl_library.h"

#include <type_traits>

#include "DbugIntf.h"
#include "engine_loader.h"
#include "exceptions.h"
#include "sha0.h"

namespace opentls {

namespace {

// Optional kinds stay null when absent; Init may fall back to the no-op, Own to Sha0OneShot; every
// other unbound entry is recorded as missing.
enum class TEntryKind : uint8_t { Required, Optional, Own, Init, ExtraRequired, ExtraOptional };

// Stands in for the names that became macros or no-ops in 1.1: such a library initialises itself.
void LibraryInitialisesItself() {}

}  // namespace

TOpenSSLLibrary::TOpenSSLLibrary(std::u16string fileName) : FFileName(std::move(fileName)) {}

TOpenSSLLibrary::~TOpenSSLLibrary() {
  std::lock_guard<std::mutex> lock(FLoaderLock);
  // Only a load that took its own reference is undone; a module already in the process stays
  // loaded.
  if (FHandle && FReferenceTaken) {
    fnd::ForgetDebugCallbackLibrary(FHandle);
    plat::UnloadModule(FHandle);
  }
  FHandle = nullptr;
}

TOpenSSLLibrary& TOpenSSLLibrary::Shared() {
  static TOpenSSLLibrary shared;
  return shared;
}

plat::ModuleHandle TOpenSSLLibrary::Handle() const {
  std::lock_guard<std::mutex> lock(FLoaderLock);
  return FHandle;
}

TOpenSSLLibrary::TState TOpenSSLLibrary::Attach() {
  std::lock_guard<std::mutex> lock(FLoaderLock);
  if (!FHandle) {
    eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(FFileName);
    FHandle = loaded.Handle;
    FReferenceTaken = loaded.ReferenceTaken;
  }
  if (!FHandle) return {};
  if (!FBound) {
    // FBound is set before Bind, so a library refused by the version gate is not bound again on
    // later calls.
    FBound = true;
    Bind();
  }
  return {true, FAllFunctionsInited};
}

unsigned long TOpenSSLLibrary::VersionNumber() const { return FFunctions.FSSLeay ? FFunctions.FSSLeay() : 0; }

int32_t TOpenSSLLibrary::CheckLibraryVersion(unsigned long version) {
  // 0.9.0 to 0.9.6 (any letter release) are refused; 0.9.7 and later, and every other major number,
  // are accepted.
  if ((version >> 28) != 0 || ((version >> 20) & 0xFF) != 9 || ((version >> 12) & 0xFF) > 6) return 0;
  // Reached only for 0.9.x with a minor number up to 6: 0x0090607f gives 0, 9 and 6 and is
  // refused, while 0x0090700f (minor 7) passes above.
  return kErrVersionUnsupported;
}

int32_t TOpenSSLLibrary::CheckLibraryVersion() const {
  if (!FFunctions.FSSLeay) return kErrVersionUnsupported;
  return CheckLibraryVersion(FFunctions.FSSLeay());
}

int32_t TOpenSSLLibrary::CheckRC5Support() const {
  if (FFunctions.FRC5_32_set_key && FFunctions.FRC5_32_ecb_encrypt && FFunctions.FRC5_32_cbc_encrypt)
    return 0;
  return kErrFunctionsMissing;
}

std::vector<std::string> TOpenSSLLibrary::MissingEntryPoints() const {
  std::lock_guard<std::mutex> lock(FLoaderLock);
  return FMissing;
}

void TOpenSSLLibrary::Bind() {
  TOpenSSLFunctions& f = FFunctions;
  f.FSSLeay = plat::FindFunction<unsigned long (*)()>(FHandle, "SSLeay");
  // Libraries without SSLeay expose the same packed number as OpenSSL_version_num.
  if (!f.FSSLeay) f.FSSLeay = plat::FindFunction<unsigned long (*)()>(FHandle, "OpenSSL_version_num");
  if (CheckLibraryVersion() != 0) {
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLogUtf8("TOpenSSL_DLL: the version of " + plat::Utf16ToUtf8(FFileName) + " is not supported");
    return;  // nothing else is bound for a refused library
  }

  // A 1.1+ library initialises itself; it is recognised by its initialisation entry point.
  const bool selfInitialising = plat::FindSymbol(FHandle, "OPENSSL_init_crypto") != nullptr;
  // Tries the name, then its replacement; the fallbacks are chosen at compile time by the field's
  // pointer type, so each is assigned only to a field of matching type.
  auto bindEntry = [&](TEntryKind kind, const char* name, const char* replacement, auto& field) {
    using Fn = std::remove_reference_t<decltype(field)>;
    void* symbol = plat::FindSymbol(FHandle, name);
    if (!symbol && replacement) symbol = plat::FindSymbol(FHandle, replacement);
    field = reinterpret_cast<Fn>(symbol);
    if (field) return;
    if constexpr (std::is_same_v<Fn, void (*)()>) {
      if (kind == TEntryKind::Init && selfInitialising) {
        field = &LibraryInitialisesItself;
        return;
      }
    }
    if constexpr (std::is_same_v<Fn, decltype(&Sha0OneShot)>) {
      if (kind == TEntryKind::Own) {
        field = &Sha0OneShot;
        return;
      }
    }
    if (kind == TEntryKind::Optional || kind == TEntryKind::ExtraOptional) return;
    FMissing.emplace_back(name);
    if (fnd::IsDebugCallbackSet())
      fnd::DebugLogUtf8("TOpenSSL_DLL: entry point " + std::string(name) + " not found in " +
                        plat::Utf16ToUtf8(FFileName));
  };
// Expands to one bindEntry call per table row, filling the field named F followed by the entry's
// name.
#define OPENTLS_BIND(kind, name, ret, params, alt) bindEntry(TEntryKind::kind, #name, alt, f.F##name);
  OPENTLS_ENTRY_POINTS(OPENTLS_BIND)
#undef OPENTLS_BIND

  FAllFunctionsInited = FMissing.empty();
  // Runs even with entry points missing; every call it makes is guarded.
  StartLibrary();
}

void TOpenSSLLibrary::StartLibrary() {
  const TOpenSSLFunctions& f = FFunctions;
  if (f.FSSL_library_init) f.FSSL_library_init();
  try {
    AddAllAlgorithms();
  } catch (...) {
    // A failed algorithm registration marks the binding incomplete, which Attach then reports.
    FAllFunctionsInited = false;
    fnd::ExceptionInfo info = fnd::DescribeCurrentException();
    fnd::DebugLog(u"OpenSSL_add_all_algorithms " + info.ClassName + u" exception: " + info.Message);
  }
  if (f.FOpenSSL_add_all_ciphers) f.FOpenSSL_add_all_ciphers();
  if (f.FOpenSSL_add_all_digests) f.FOpenSSL_add_all_digests();
  if (f.FERR_load_crypto_strings) f.FERR_load_crypto_strings();
}

void TOpenSSLLibrary::AddAllAlgorithms() {
  using TAddAll = void (*)();
  auto addAll = plat::FindFunction<TAddAll>(FHandle, "OPENSSL_add_all_algorithms_noconf");
  if (!addAll) addAll = plat::FindFunction<TAddAll>(FHandle, "OpenSSL_add_all_algorithms");
  if (addAll) {
    addAll();
    return;
  }
  // From 1.1 on the same step is an option of the library's initialisation.
  if (FFunctions.FOPENSSL_init_crypto) {
    // Any result but 1 is a failure; the exception reaches StartLibrary's handler.
    if (FFunctions.FOPENSSL_init_crypto(ossl::kInitAddAllCiphers | ossl::kInitAddAllDigests, nullptr) != 1)
      throw fnd::Exception(std::string_view("OPENSSL_init_crypto failed in libeay32.dll"));
    return;
  }
  throw fnd::Exception(std::string_view("OpenSSL_add_all_algorithms procedure not defined in libeay32.dll"));
}

}  // namespace opentls
