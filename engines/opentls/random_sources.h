// The engine's random sources: the Windows base cryptographic provider, and libcrypto's generator,
// which the engine seeds from that provider (else from the library's own poll) once per process and
// from the clock before each use. Key generation and session encryption run PrepareRandom first.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "cryp_dll.h"
#include "platform.h"

namespace opentls {

// Random bytes from the Windows provider (advapi32, loaded from the system folder only). Natively there
// is no such library: the provider reports itself unavailable and the generator falls back to the
// library's poll.
class TMSProvider : public eng::TCrypto_DLL {
 public:
  static constexpr std::u16string_view kLibraryName = u"advapi32.dll";

  explicit TMSProvider(std::u16string_view libraryName = kLibraryName);
  // Releases the provider context and the library.
  ~TMSProvider() override;
  TMSProvider(const TMSProvider&) = delete;
  TMSProvider& operator=(const TMSProvider&) = delete;

  // Fills the buffer; the provider context is acquired on first use and held. False when the provider
  // is unavailable or fails.
  bool GetRandomFromMsDRV(void* buffer, uint32_t size);

  // Successful draws so far (diagnostics).
  uint32_t DrawCount() const { return FDrawCount; }

 private:
  using TCryptAcquireContextW = int32_t(KIT_STDCALL*)(uintptr_t* context, const char16_t* container,
                                                      const char16_t* provider, uint32_t type,
                                                      uint32_t flags);
  using TCryptReleaseContext = int32_t(KIT_STDCALL*)(uintptr_t context, uint32_t flags);
  using TCryptGenRandom = int32_t(KIT_STDCALL*)(uintptr_t context, uint32_t size, uint8_t* buffer);

  bool FInitialize = false;
  uintptr_t FCrypto = 0;
  plat::ModuleHandle FDLLHandle = nullptr;
  TCryptAcquireContextW FCryptAcquireContext = nullptr;
  TCryptReleaseContext FCryptReleaseContext = nullptr;
  TCryptGenRandom FCryptGenRandom = nullptr;
  uint32_t FDrawCount = 0;
};

// libcrypto's generator. Every operation binds the library first (a failed load is tried again on the
// next operation) and runs under the generator's lock, which serialises every use across threads.
class TOpenSSLRandomGenerator : public eng::TCrypto_DLL {
 public:
  static constexpr std::size_t kSeedSize = 1024;

  explicit TOpenSSLRandomGenerator(TMSProvider& provider, std::u16string libraryName = u"libeay32.dll");
  // Writes the remembered seed file, then frees the library.
  ~TOpenSSLRandomGenerator() override;
  TOpenSSLRandomGenerator(const TOpenSSLRandomGenerator&) = delete;
  TOpenSSLRandomGenerator& operator=(const TOpenSSLRandomGenerator&) = delete;

  // The process's generator over the process's provider (created in that order, freed in reverse).
  static TOpenSSLRandomGenerator& Shared();

  // Seeds the generator once per process: 1024 bytes from the Windows provider, else the library's
  // poll, which must succeed. True when seeded.
  bool InitRand();
  // Adds the seconds and milliseconds of the local time (4 bytes).
  bool ClockSeed();
  // Fills the buffer from the generator; false when the generator fails.
  bool GetRandomInBuf(void* buffer, int32_t size);
  bool ExternalSeed(const void* buffer, int32_t size);
  // Seeds from a file of at least 1024 bytes and remembers it (once); true when seeded now or before.
  bool InitRandByFile(std::u16string_view fileName);
  // Seeds from the buffer and remembers the file name (once).
  void InitRandBySeed(std::u16string_view fileName, const void* buffer, int32_t size);

  // 0 when InitRand and ClockSeed both succeed; else -63 (library not loaded), -64 (functions
  // missing) or -10.
  int32_t PrepareRandom();
  // The code of a failed generator operation: -63, -64 or -10 (see PrepareRandom).
  int32_t FailureCode();

  const std::u16string& RandomFilename() const { return FRandomFilename; }
  bool Seeded() const { return FInitFlag; }

 private:
  bool Bind();

  std::recursive_mutex FRandomLock;
  TMSProvider& FProvider;
  const std::u16string FLibraryName;
  std::u16string FRandomFilename;
  plat::ModuleHandle FDLLHandle = nullptr;
  bool FReferenceTaken = false;
  int (*FRAND_bytes)(unsigned char*, int) = nullptr;
  void (*FRAND_seed)(const void*, int) = nullptr;
  int (*FRAND_poll)() = nullptr;
  void (*FRAND_cleanup)() = nullptr;
  const char* (*FRAND_file_name)(char*, std::size_t) = nullptr;
  int (*FRAND_load_file)(const char*, long) = nullptr;
  int (*FRAND_write_file)(const char*) = nullptr;
  bool FInitFlag = false;
};

// Result codes of the random sources.
inline constexpr int32_t kErrRandomInit = -10;
inline constexpr int32_t kErrRandomLibraryNotLoaded = -63;
inline constexpr int32_t kErrRandomFunctionsMissing = -64;

// PrepareRandom of the process's generator.
int32_t PrepareRandom();

}  // namespace opentls
