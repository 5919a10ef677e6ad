/*
 * Supplies random bytes from two sources: a Windows cryptographic provider bound by name from a
 * system module, and libcrypto's RAND functions bound from the engine library. The generator binds
 * lazily within each operation and seeds itself once, from the provider or else the library's
 * poll. PrepareRandom adds a clock seed each time it runs, and a remembered seed file is written
 * back when the generator is destroyed. Shared gives one process-wide generator over one provider,
 * and the seeding and drawing operations run under the generator's recursive lock.
 */
#include "random_sources.h"

#include <array>
#include <cstring>

#include "engine_loader.h"
#include "secure_memory.h"

namespace opentls {

namespace {

constexpr char16_t kBaseProvider[] = u"Microsoft Base Cryptographic Provider v1.0";
// These match the Windows names PROV_RSA_FULL and CRYPT_VERIFYCONTEXT; the verify-context flag
// acquires a context without a key container.
constexpr uint32_t kProvRsaFull = 1;
constexpr uint32_t kCryptVerifyContext = 0xF0000000;

// Bound as RAND_cleanup when the library lacks it but exports OPENSSL_init_crypto, so the
// all-functions check can still pass.
void LibraryInitialisesItself() {}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TMSProvider

TMSProvider::TMSProvider(std::u16string_view libraryName) {
  FDLLHandle = plat::LoadSystemModule(libraryName);
  if (!FDLLHandle) return;
  FIsLibraryLoaded = true;
  FCryptAcquireContext = plat::FindFunction<TCryptAcquireContextW>(FDLLHandle, "CryptAcquireContextW");
  FCryptReleaseContext = plat::FindFunction<TCryptReleaseContext>(FDLLHandle, "CryptReleaseContext");
  FCryptGenRandom = plat::FindFunction<TCryptGenRandom>(FDLLHandle, "CryptGenRandom");
  // The provider is usable only when all three functions resolve; if one is missing, FInitialize
  // stays false and every draw fails.
  FInitialize = FCryptAcquireContext && FCryptReleaseContext && FCryptGenRandom;
  FIsAllFunctionInited = FInitialize;
}

TMSProvider::~TMSProvider() {
  FInitialize = false;
  // The context is released before the library is unloaded because the release function lives in
  // that library.
  if (FCrypto && FCryptReleaseContext) FCryptReleaseContext(FCrypto, 0);
  FCrypto = 0;
  if (FDLLHandle) plat::UnloadModule(FDLLHandle);
}

bool TMSProvider::GetRandomFromMsDRV(void* buffer, uint32_t size) {
  if (!FInitialize || !buffer) return false;
  try {
    // The context is stored only after a successful acquire, so a failed acquire is tried again on
    // the next draw.
    if (!FCrypto) {
      uintptr_t context = 0;
      if (!FCryptAcquireContext(&context, nullptr, kBaseProvider, kProvRsaFull, kCryptVerifyContext))
        return false;
      FCrypto = context;
    }
    if (!FCryptGenRandom(FCrypto, size, static_cast<uint8_t*>(buffer))) return false;
    // Counts successful calls, not bytes.
    ++FDrawCount;
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------
// TOpenSSLRandomGenerator

TOpenSSLRandomGenerator::TOpenSSLRandomGenerator(TMSProvider& provider, std::u16string libraryName)
    : FProvider(provider), FLibraryName(std::move(libraryName)) {}

TOpenSSLRandomGenerator::~TOpenSSLRandomGenerator() {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    // Writes the generator's state back to the remembered seed file; exceptions are swallowed so
    // destruction always finishes.
    if (!FRandomFilename.empty() && FRAND_write_file)
      FRAND_write_file(plat::Utf16ToAnsi(FRandomFilename).c_str());
  } catch (...) {
  }
  FRandomFilename.clear();
  // The module is unloaded only when the loader reported taking a reference to it.
  if (FDLLHandle && FReferenceTaken) plat::UnloadModule(FDLLHandle);
  FDLLHandle = nullptr;
}

TOpenSSLRandomGenerator& TOpenSSLRandomGenerator::Shared() {
  // The provider is constructed first, so it is destroyed after the generator that holds a
  // reference to it.
  static TMSProvider provider;
  static TOpenSSLRandomGenerator generator(provider);
  return generator;
}

bool TOpenSSLRandomGenerator::Bind() {
  // Binding happens only while no handle is held. After a load succeeds, FIsAllFunctionInited is
  // fixed, so a library missing a function keeps failing without being reloaded.
  if (!FDLLHandle) {
    eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(FLibraryName);
    if (!loaded.Handle) return false;
    FDLLHandle = loaded.Handle;
    FReferenceTaken = loaded.ReferenceTaken;
    FIsLibraryLoaded = true;
    auto bind = [this](auto& field, const char* name) {
      field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(FDLLHandle, name);
    };
    bind(FRAND_bytes, "RAND_bytes");
    bind(FRAND_seed, "RAND_seed");
    bind(FRAND_poll, "RAND_poll");
    bind(FRAND_cleanup, "RAND_cleanup");
    bind(FRAND_file_name, "RAND_file_name");
    bind(FRAND_load_file, "RAND_load_file");
    bind(FRAND_write_file, "RAND_write_file");
    // RAND_cleanup became a no-op macro in 1.1, whose libraries clean up after themselves.
    if (!FRAND_cleanup && plat::FindSymbol(FDLLHandle, "OPENSSL_init_crypto"))
      FRAND_cleanup = &LibraryInitialisesItself;
    FIsAllFunctionInited = FRAND_bytes && FRAND_seed && FRAND_poll && FRAND_cleanup && FRAND_file_name &&
                           FRAND_load_file && FRAND_write_file;
  }
  return FIsAllFunctionInited;
}

bool TOpenSSLRandomGenerator::InitRand() {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    if (!Bind()) return false;
    // The flag is checked after Bind so an unbound library still reports failure; once seeded,
    // later calls do nothing more.
    if (FInitFlag) return true;
    TWipedBuffer seed(kSeedSize);
    // The provider's 1024 bytes go whole to RAND_seed; the poll is used only when the provider
    // fails.
    if (FProvider.GetRandomFromMsDRV(seed.data(), static_cast<uint32_t>(seed.size())))
      FRAND_seed(seed.data(), static_cast<int>(seed.size()));
    else if (FRAND_poll() != 1)
      return false;
    FInitFlag = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool TOpenSSLRandomGenerator::ClockSeed() {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    if (!Bind()) return false;
    plat::DateTime now = plat::LocalNow();
    // The seconds and milliseconds fields of a Windows system time, 16 bits each, little-endian.
    const uint8_t bytes[4] = {static_cast<uint8_t>(now.second), static_cast<uint8_t>(now.second >> 8),
                              static_cast<uint8_t>(now.millisecond),
                              static_cast<uint8_t>(now.millisecond >> 8)};
    FRAND_seed(bytes, sizeof(bytes));
    return true;
  } catch (...) {
    return false;
  }
}

bool TOpenSSLRandomGenerator::GetRandomInBuf(void* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    if (!Bind() || !buffer || size < 0) return false;
    // A generator that cannot deliver must fail the operation: its bytes would make a predictable key.
    return FRAND_bytes(static_cast<unsigned char*>(buffer), size) == 1;
  } catch (...) {
    return false;
  }
}

bool TOpenSSLRandomGenerator::ExternalSeed(const void* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    // A null buffer is accepted only with a size of 0.
    if (!Bind() || (!buffer && size > 0) || size < 0) return false;
    FRAND_seed(buffer, size);
    return true;
  } catch (...) {
    return false;
  }
}

bool TOpenSSLRandomGenerator::InitRandByFile(std::u16string_view fileName) {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    if (!Bind()) return false;
    // Once a file name is remembered, whether by this call or by InitRandBySeed, no file is loaded
    // and the call reports success.
    if (!FRandomFilename.empty()) return true;
    // RAND_load_file reads at most kSeedSize bytes and returns the count read, so a file shorter
    // than 1024 bytes fails and no name is remembered.
    if (FRAND_load_file(plat::Utf16ToAnsi(fileName).c_str(), static_cast<long>(kSeedSize)) !=
        static_cast<int>(kSeedSize))
      return false;
    FRandomFilename = std::u16string(fileName);
    return true;
  } catch (...) {
    return false;
  }
}

void TOpenSSLRandomGenerator::InitRandBySeed(std::u16string_view fileName, const void* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  try {
    // Failing conditions return silently; the caller gets no result.
    if (!Bind() || !FRandomFilename.empty() || !buffer || size < 0) return;
    FRAND_seed(buffer, size);
    FRandomFilename = std::u16string(fileName);
  } catch (...) {
  }
}

int32_t TOpenSSLRandomGenerator::FailureCode() {
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  // Checked from the earliest failure onward: no library, then missing functions, else the seeding
  // itself failed.
  if (!IsLibraryLoaded()) return kErrRandomLibraryNotLoaded;
  if (!IsAllFunctionInited()) return kErrRandomFunctionsMissing;
  return kErrRandomInit;
}

int32_t TOpenSSLRandomGenerator::PrepareRandom() {
  // The lock is recursive because InitRand, ClockSeed and FailureCode each take it again on the
  // same thread.
  std::lock_guard<std::recursive_mutex> lock(FRandomLock);
  if (InitRand() && ClockSeed()) return 0;
  return FailureCode();
}

int32_t PrepareRandom() { return TOpenSSLRandomGenerator::Shared().PrepareRandom(); }

}  // namespace opentls
