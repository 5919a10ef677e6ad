// Run-time binding of the smart-card API (PC/SC), so that a library loads and works where the
// smart-card service is absent. Each library that links this has its own binding.
//
// The entry points are offered with Windows' signatures on both builds: 32-bit codes (LONG) and
// DWORDs, pointer-sized handles, Windows' record layouts and the 8-bit text variants. On win32 they are
// the system library's own functions. Natively the library is pcsc-lite, whose names have no A suffix,
// whose DWORD and records have the platform's long width and which has only 18 of the names: there each
// variable points to a thin function of this unit that converts the arguments, calls pcsc-lite and gives
// its result as the 32-bit code; the names pcsc-lite lacks stay null.
//
// Callers call LoadWinSCard first and test the variables they need for null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

namespace smartcard {

using SCARDCONTEXT = uintptr_t;
using SCARDHANDLE = uintptr_t;

struct SCARD_IO_REQUEST {
  uint32_t dwProtocol;
  uint32_t cbPciLength;
};

inline constexpr uint32_t SCARD_ATR_LENGTH = 36;  // Windows' ATR buffer in the records below

struct SCARD_READERSTATEA {
  const char* szReader;
  void* pvUserData;
  uint32_t dwCurrentState;
  uint32_t dwEventState;
  uint32_t cbAtr;
  uint8_t rgbAtr[SCARD_ATR_LENGTH];
};

struct SCARD_ATRMASK {
  uint32_t cbAtr;
  uint8_t rgbAtr[SCARD_ATR_LENGTH];
  uint8_t rgbMask[SCARD_ATR_LENGTH];
};

struct SCARD_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline constexpr int32_t SCARD_S_SUCCESS = 0;
inline constexpr int32_t SCARD_E_INVALID_PARAMETER = static_cast<int32_t>(0x80100004);
inline constexpr int32_t SCARD_E_NO_SMARTCARD = static_cast<int32_t>(0x8010000C);
inline constexpr uint32_t SCARD_SCOPE_USER = 0;
inline constexpr uint32_t SCARD_SHARE_SHARED = 2;
inline constexpr uint32_t SCARD_PROTOCOL_T0 = 1;
inline constexpr uint32_t SCARD_PROTOCOL_T1 = 2;
inline constexpr uint32_t SCARD_LEAVE_CARD = 0;
inline constexpr uint32_t SCARD_AUTOALLOCATE = 0xFFFFFFFF;

// The 35 entry points in binding order: the exported name, the variable's name and its signature.
#define KIT_WINSCARD_ENTRIES(X)                                                                          \
  X("SCardEstablishContext", SCardEstablishContext, int32_t,                                             \
    (uint32_t, const void*, const void*, SCARDCONTEXT*))                                                 \
  X("SCardReleaseContext", SCardReleaseContext, int32_t, (SCARDCONTEXT))                                 \
  X("SCardListReaderGroupsA", SCardListReaderGroupsA, int32_t, (SCARDCONTEXT, char*, uint32_t*))         \
  X("SCardListReadersA", SCardListReadersA, int32_t, (SCARDCONTEXT, const char*, char*, uint32_t*))      \
  X("SCardListCardsA", SCardListCardsA, int32_t,                                                         \
    (SCARDCONTEXT, const uint8_t*, const SCARD_GUID*, uint32_t, char*, uint32_t*))                       \
  X("SCardListInterfacesA", SCardListInterfacesA, int32_t,                                               \
    (SCARDCONTEXT, const char*, SCARD_GUID*, uint32_t*))                                                 \
  X("SCardGetProviderIdA", SCardGetProviderIdA, int32_t, (SCARDCONTEXT, const char*, SCARD_GUID*))       \
  X("SCardGetCardTypeProviderNameA", SCardGetCardTypeProviderNameA, int32_t,                             \
    (SCARDCONTEXT, const char*, uint32_t, char*, uint32_t*))                                             \
  X("SCardIntroduceReaderGroupA", SCardIntroduceReaderGroupA, int32_t, (SCARDCONTEXT, const char*))      \
  X("SCardForgetReaderGroupA", SCardForgetReaderGroupA, int32_t, (SCARDCONTEXT, const char*))            \
  X("SCardIntroduceReaderA", SCardIntroduceReaderA, int32_t, (SCARDCONTEXT, const char*, const char*))   \
  X("SCardForgetReaderA", SCardForgetReaderA, int32_t, (SCARDCONTEXT, const char*))                      \
  X("SCardAddReaderToGroupA", SCardAddReaderToGroupA, int32_t, (SCARDCONTEXT, const char*, const char*)) \
  X("SCardRemoveReaderFromGroupA", SCardRemoveReaderFromGroupA, int32_t,                                 \
    (SCARDCONTEXT, const char*, const char*))                                                            \
  X("SCardIntroduceCardTypeA", SCardIntroduceCardTypeA, int32_t,                                         \
    (SCARDCONTEXT, const char*, const SCARD_GUID*, const SCARD_GUID*, uint32_t, const uint8_t*,          \
     const uint8_t*, uint32_t))                                                                          \
  X("SCardSetCardTypeProviderNameA", SCardSetCardTypeProviderNameA, int32_t,                             \
    (SCARDCONTEXT, const char*, uint32_t, const char*))                                                  \
  X("SCardForgetCardTypeA", SCardForgetCardTypeA, int32_t, (SCARDCONTEXT, const char*))                  \
  X("SCardFreeMemory", SCardFreeMemory, int32_t, (SCARDCONTEXT, const void*))                            \
  X("SCardLocateCardsA", SCardLocateCardsA, int32_t,                                                     \
    (SCARDCONTEXT, const char*, SCARD_READERSTATEA*, uint32_t))                                          \
  X("SCardGetStatusChangeA", SCardGetStatusChangeA, int32_t,                                             \
    (SCARDCONTEXT, uint32_t, SCARD_READERSTATEA*, uint32_t))                                             \
  X("SCardCancel", SCardCancel, int32_t, (SCARDCONTEXT))                                                 \
  X("SCardConnectA", SCardConnectA, int32_t,                                                             \
    (SCARDCONTEXT, const char*, uint32_t, uint32_t, SCARDHANDLE*, uint32_t*))                            \
  X("SCardReconnect", SCardReconnect, int32_t, (SCARDHANDLE, uint32_t, uint32_t, uint32_t, uint32_t*))   \
  X("SCardDisconnect", SCardDisconnect, int32_t, (SCARDHANDLE, uint32_t))                                \
  X("SCardBeginTransaction", SCardBeginTransaction, int32_t, (SCARDHANDLE))                              \
  X("SCardEndTransaction", SCardEndTransaction, int32_t, (SCARDHANDLE, uint32_t))                        \
  X("SCardStatusA", SCardStatusA, int32_t,                                                               \
    (SCARDHANDLE, char*, uint32_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*))                          \
  X("SCardTransmit", SCardTransmit, int32_t,                                                             \
    (SCARDHANDLE, const SCARD_IO_REQUEST*, const uint8_t*, uint32_t, SCARD_IO_REQUEST*, uint8_t*,        \
     uint32_t*))                                                                                         \
  X("SCardControl", SCardControl, int32_t,                                                               \
    (SCARDHANDLE, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*))                          \
  X("SCardGetAttrib", SCardGetAttrib, int32_t, (SCARDHANDLE, uint32_t, uint8_t*, uint32_t*))             \
  X("SCardSetAttrib", SCardSetAttrib, int32_t, (SCARDHANDLE, uint32_t, const uint8_t*, uint32_t))        \
  X("SCardIsValidContext", SCardIsValidContext, int32_t, (SCARDCONTEXT))                                 \
  X("SCardLocateCardsByATRA", SCardLocateCardsByATRA, int32_t,                                           \
    (SCARDCONTEXT, SCARD_ATRMASK*, uint32_t, SCARD_READERSTATEA*, uint32_t))                             \
  X("SCardAccessStartedEvent", SCardAccessStartedEvent, void*, ())                                       \
  X("SCardReleaseStartedEvent", SCardReleaseStartedEvent, void, ())

// One variable per entry point, null until bound (T<name> is its type).
#define KIT_WINSCARD_DECLARE(exported, name, result, args) \
  using T##name = result(KIT_STDCALL*) args;               \
  extern T##name name;
KIT_WINSCARD_ENTRIES(KIT_WINSCARD_DECLARE)
#undef KIT_WINSCARD_DECLARE

inline constexpr int kWinSCardEntryCount = 35;

// True when the library is (or already was) loaded; binds every entry it has. Safe from any thread: a
// caller that gets True finds every available entry bound.
bool LoadWinSCard();
// Releases the library and clears every entry.
void UnloadWinSCard();

// Tests only: load this file instead of the system's library (empty restores the system's). Takes
// effect at the next load.
void SetWinSCardFileForTests(std::u16string_view file);

}  // namespace smartcard
