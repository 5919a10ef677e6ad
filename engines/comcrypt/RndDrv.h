// The small CryptoAPI random provider that feeds the toolkit's random callback, its process-wide
// instance and the callback itself.
#pragma once

#include <cstdint>

#include "ccom_abi.h"
#include "cryp_dll.h"
#include "engine_loader.h"
#include "platform.h"

namespace comcrypt {

class TIntelProvider : public eng::TCrypto_DLL {
 public:
  TIntelProvider();
  ~TIntelProvider() override;
  // BufLen random bytes from the system provider; false when it is not available or fails.
  bool GetRandomFromIntelDRV(void* Buffer, int32_t BufLen);

 private:
  using TCryptAcquireContextW = int32_t(KIT_STDCALL*)(uintptr_t* Prov, const char16_t* Container,
                                                      const char16_t* Provider, uint32_t Type,
                                                      uint32_t Flags);
  using TCryptReleaseContext = int32_t(KIT_STDCALL*)(uintptr_t Prov, uint32_t Flags);
  using TCryptGenRandom = int32_t(KIT_STDCALL*)(uintptr_t Prov, uint32_t Len, uint8_t* Buffer);

  bool FInitialize = false;
  uintptr_t FCrypto = 0;
  eng::TLoadedLibrary FDLLHandle;
  TCryptAcquireContextW FCryptAcquireContext = nullptr;
  TCryptReleaseContext FCryptReleaseContext = nullptr;
  TCryptGenRandom FCryptGenRandom = nullptr;
};

// The process-wide provider (unit RndGen).
void LoadProvider();
void FreeProvider();
TIntelProvider* Provider();

// The toolkit's random callback: sleeps 0 to 99 ms per step and answers c unchanged.
int32_t CCOM_STD TestBiologicRandomizer(int32_t c, int32_t step, int32_t from, void* u);

}  // namespace comcrypt
