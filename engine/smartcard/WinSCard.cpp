/*
 * Binds the PC/SC entry variables at run time from the system's smart-card library. On win32 each
 * variable takes the library's export directly. On other builds the pcsc-lite functions go into a
 * private table, and each offered variable points to a wrapper here. The wrapper converts
 * DWORD-sized arguments between 32-bit and long width, copies reader-state and I/O records between
 * the two layouts, and narrows the result to a 32-bit code. Loading and unloading share one mutex,
 * and a static object unloads the library when the module is unloaded.
 */
#include "WinSCard.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace smartcard {

// Defines the 35 entry variables declared in the header; each starts null.
#define KIT_WINSCARD_DEFINE(exported, name, result, args) T##name name = nullptr;
KIT_WINSCARD_ENTRIES(KIT_WINSCARD_DEFINE)
#undef KIT_WINSCARD_DEFINE

namespace {

std::mutex gLoadLock;  // guards loading, unloading and every write of the entry variables
plat::ModuleHandle gLibrary = nullptr;
// When not empty, the file LoadWinSCard opens in place of the system library; set and read only
// under gLoadLock.
std::u16string gFileForTests;

// Nulls every entry variable, so a caller that tests a variable after unloading sees it as
// unavailable rather than pointing into released code.
void ClearEntries() {
#define KIT_WINSCARD_CLEAR(exported, name, result, args) name = nullptr;
  KIT_WINSCARD_ENTRIES(KIT_WINSCARD_CLEAR)
#undef KIT_WINSCARD_CLEAR
}

#if defined(_WIN32)

// On win32 every variable is looked up by its exported name in the table, including the A-suffixed
// 8-bit variants.
void BindEntries(plat::ModuleHandle library) {
#define KIT_WINSCARD_BIND(exported, name, result, args) name = plat::FindFunction<T##name>(library, exported);
  KIT_WINSCARD_ENTRIES(KIT_WINSCARD_BIND)
#undef KIT_WINSCARD_BIND
}

#else  // pcsc-lite

// pcsc-lite's own types: LONG and DWORD are the platform's long, handles are LONG.
using NLong = long;
using NDword = unsigned long;
// pcsc-lite's I/O header, whose two fields have the platform's long width instead of 32 bits.
struct NIoRequest {
  NDword dwProtocol;
  NDword cbPciLength;
};
// pcsc-lite's ATR buffer holds 33 bytes against Windows' 36, so the record copies below move only
// the first 33 bytes.
constexpr std::size_t kNativeAtrLength = 33;
struct NReaderState {
  const char* szReader;
  void* pvUserData;
  NDword dwCurrentState;
  NDword dwEventState;
  NDword cbAtr;
  unsigned char rgbAtr[kNativeAtrLength];
};

// pcsc-lite's functions as bound by name; an entry stays null when its lookup finds nothing, and
// Offer then leaves the public variable null too.
struct Native {
  NLong (*EstablishContext)(NDword, const void*, const void*, NLong*);
  NLong (*ReleaseContext)(NLong);
  NLong (*IsValidContext)(NLong);
  NLong (*Connect)(NLong, const char*, NDword, NDword, NLong*, NDword*);
  NLong (*Reconnect)(NLong, NDword, NDword, NDword, NDword*);
  NLong (*Disconnect)(NLong, NDword);
  NLong (*BeginTransaction)(NLong);
  NLong (*EndTransaction)(NLong, NDword);
  NLong (*Status)(NLong, char*, NDword*, NDword*, NDword*, unsigned char*, NDword*);
  NLong (*GetStatusChange)(NLong, NDword, NReaderState*, NDword);
  NLong (*Control)(NLong, NDword, const void*, NDword, void*, NDword, NDword*);
  NLong (*Transmit)(NLong, const NIoRequest*, const unsigned char*, NDword, NIoRequest*, unsigned char*,
                    NDword*);
  NLong (*ListReaderGroups)(NLong, char*, NDword*);
  NLong (*ListReaders)(NLong, const char*, char*, NDword*);
  NLong (*FreeMemory)(NLong, const void*);
  NLong (*Cancel)(NLong);
  NLong (*GetAttrib)(NLong, NDword, unsigned char*, NDword*);
  NLong (*SetAttrib)(NLong, NDword, const unsigned char*, NDword);
};
Native gNative{};

// Narrows through uint32_t so that a pcsc-lite error code held as a positive 64-bit long, e.g.
// 0x80100004 = 2148532228, becomes the same negative int32_t as Windows' SCARD_E_INVALID_PARAMETER
// (-2146435068).
int32_t Code(NLong code) { return static_cast<int32_t>(static_cast<uint32_t>(code)); }
NLong Handle(uintptr_t handle) { return static_cast<NLong>(handle); }

// A caller's 32-bit DWORD (in/out) beside pcsc-lite's native one; a length's auto-allocate marker keeps
// its meaning.
class Dword {
 public:
  // Autoallocate is mapped explicitly because a zero-extended 0xFFFFFFFF in a 64-bit long would be
  // 4294967295, not pcsc-lite's all-ones marker; any other value is widened as is.
  explicit Dword(uint32_t* outer) : outer_(outer) {
    if (outer_) value_ = *outer_ == SCARD_AUTOALLOCATE ? static_cast<NDword>(-1) : *outer_;
  }
  // Writes the native value back truncated to 32 bits; in the wrappers' return statements this
  // runs after the pcsc-lite call, so the caller sees the updated length.
  ~Dword() {
    if (outer_) *outer_ = static_cast<uint32_t>(value_);
  }
  Dword(const Dword&) = delete;
  Dword& operator=(const Dword&) = delete;
  // A null caller pointer stays null, so pcsc-lite sees the same absent argument the caller gave.
  NDword* get() { return outer_ ? &value_ : nullptr; }

 private:
  uint32_t* outer_;
  NDword value_ = 0;
};

// Unlike pcsc-lite, a null output pointer is refused with SCARD_E_INVALID_PARAMETER; the handle is
// written back even when the call fails.
int32_t KIT_STDCALL WrapEstablishContext(uint32_t scope, const void* r1, const void* r2,
                                         SCARDCONTEXT* context) {
  if (!context) return SCARD_E_INVALID_PARAMETER;
  NLong handle = 0;
  const NLong code = gNative.EstablishContext(scope, r1, r2, &handle);
  *context = static_cast<SCARDCONTEXT>(handle);
  return Code(code);
}
int32_t KIT_STDCALL WrapReleaseContext(SCARDCONTEXT context) {
  return Code(gNative.ReleaseContext(Handle(context)));
}
int32_t KIT_STDCALL WrapIsValidContext(SCARDCONTEXT context) {
  return Code(gNative.IsValidContext(Handle(context)));
}
int32_t KIT_STDCALL WrapCancel(SCARDCONTEXT context) { return Code(gNative.Cancel(Handle(context))); }
int32_t KIT_STDCALL WrapFreeMemory(SCARDCONTEXT context, const void* memory) {
  return Code(gNative.FreeMemory(Handle(context), memory));
}
int32_t KIT_STDCALL WrapListReaderGroups(SCARDCONTEXT context, char* groups, uint32_t* length) {
  Dword n(length);
  return Code(gNative.ListReaderGroups(Handle(context), groups, n.get()));
}
int32_t KIT_STDCALL WrapListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                                    uint32_t* length) {
  Dword n(length);
  return Code(gNative.ListReaders(Handle(context), groups, readers, n.get()));
}
// Both outputs are required; the native handle and protocol are copied out whatever the result
// code.
int32_t KIT_STDCALL WrapConnect(SCARDCONTEXT context, const char* reader, uint32_t shareMode,
                                uint32_t protocols, SCARDHANDLE* card, uint32_t* activeProtocol) {
  if (!card || !activeProtocol) return SCARD_E_INVALID_PARAMETER;
  NLong handle = 0;
  NDword active = 0;
  const NLong code = gNative.Connect(Handle(context), reader, shareMode, protocols, &handle, &active);
  *card = static_cast<SCARDHANDLE>(handle);
  *activeProtocol = static_cast<uint32_t>(active);
  return Code(code);
}
int32_t KIT_STDCALL WrapReconnect(SCARDHANDLE card, uint32_t shareMode, uint32_t protocols, uint32_t init,
                                  uint32_t* activeProtocol) {
  if (!activeProtocol) return SCARD_E_INVALID_PARAMETER;
  NDword active = 0;
  const NLong code = gNative.Reconnect(Handle(card), shareMode, protocols, init, &active);
  *activeProtocol = static_cast<uint32_t>(active);
  return Code(code);
}
int32_t KIT_STDCALL WrapDisconnect(SCARDHANDLE card, uint32_t disposition) {
  return Code(gNative.Disconnect(Handle(card), disposition));
}
int32_t KIT_STDCALL WrapBeginTransaction(SCARDHANDLE card) {
  return Code(gNative.BeginTransaction(Handle(card)));
}
int32_t KIT_STDCALL WrapEndTransaction(SCARDHANDLE card, uint32_t disposition) {
  return Code(gNative.EndTransaction(Handle(card), disposition));
}
// Each length and state pointer gets its own converter, so any of them may be null independently.
int32_t KIT_STDCALL WrapStatus(SCARDHANDLE card, char* readerNames, uint32_t* readerLength, uint32_t* state,
                               uint32_t* protocol, uint8_t* atr, uint32_t* atrLength) {
  Dword names(readerLength), atrBytes(atrLength), st(state), proto(protocol);
  return Code(
      gNative.Status(Handle(card), readerNames, names.get(), st.get(), proto.get(), atr, atrBytes.get()));
}
// Copies each record into pcsc-lite's layout, clamping cbAtr to 33, and after the call copies back
// only the states, ATR length and ATR bytes. szReader and pvUserData are passed by pointer and
// never written back. With count 0, states may be null.
int32_t KIT_STDCALL WrapGetStatusChange(SCARDCONTEXT context, uint32_t timeout, SCARD_READERSTATEA* states,
                                        uint32_t count) {
  if (count && !states) return SCARD_E_INVALID_PARAMETER;
  std::vector<NReaderState> native(count);
  for (uint32_t i = 0; i < count; ++i) {
    native[i].szReader = states[i].szReader;
    native[i].pvUserData = states[i].pvUserData;
    native[i].dwCurrentState = states[i].dwCurrentState;
    native[i].dwEventState = states[i].dwEventState;
    native[i].cbAtr = std::min<uint32_t>(states[i].cbAtr, kNativeAtrLength);
    std::memcpy(native[i].rgbAtr, states[i].rgbAtr, kNativeAtrLength);
  }
  const NLong code = gNative.GetStatusChange(Handle(context), timeout, native.data(), count);
  for (uint32_t i = 0; i < count; ++i) {
    states[i].dwCurrentState = static_cast<uint32_t>(native[i].dwCurrentState);
    states[i].dwEventState = static_cast<uint32_t>(native[i].dwEventState);
    states[i].cbAtr = static_cast<uint32_t>(std::min<NDword>(native[i].cbAtr, kNativeAtrLength));
    std::memcpy(states[i].rgbAtr, native[i].rgbAtr, kNativeAtrLength);
  }
  return Code(code);
}
int32_t KIT_STDCALL WrapControl(SCARDHANDLE card, uint32_t controlCode, const void* in, uint32_t inLength,
                                void* out, uint32_t outLength, uint32_t* returned) {
  Dword n(returned);
  return Code(gNative.Control(Handle(card), controlCode, in, inLength, out, outLength, n.get()));
}
// Both PCI headers are rebuilt with the native size in cbPciLength, since the caller's 32-bit
// header has the wrong length for pcsc-lite; only the receive protocol is copied back.
int32_t KIT_STDCALL WrapTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const uint8_t* command,
                                 uint32_t commandLength, SCARD_IO_REQUEST* recvPci, uint8_t* response,
                                 uint32_t* responseLength) {
  NIoRequest send{}, recv{};
  if (sendPci) send = NIoRequest{sendPci->dwProtocol, sizeof(NIoRequest)};
  if (recvPci) recv = NIoRequest{recvPci->dwProtocol, sizeof(NIoRequest)};
  Dword n(responseLength);
  const NLong code = gNative.Transmit(Handle(card), sendPci ? &send : nullptr, command, commandLength,
                                      recvPci ? &recv : nullptr, response, n.get());
  if (recvPci) recvPci->dwProtocol = static_cast<uint32_t>(recv.dwProtocol);
  return Code(code);
}
int32_t KIT_STDCALL WrapGetAttrib(SCARDHANDLE card, uint32_t attribute, uint8_t* value, uint32_t* length) {
  Dword n(length);
  return Code(gNative.GetAttrib(Handle(card), attribute, value, n.get()));
}
int32_t KIT_STDCALL WrapSetAttrib(SCARDHANDLE card, uint32_t attribute, const uint8_t* value,
                                  uint32_t length) {
  return Code(gNative.SetAttrib(Handle(card), attribute, value, length));
}

// Stores the exported function of that name, cast to the table entry's type.
template <class Fn>
void BindNative(plat::ModuleHandle library, const char* exported, Fn& native) {
  native = plat::FindFunction<Fn>(library, exported);
}

// An entry is offered only when pcsc-lite has the function behind it.
template <class Fn, class NativeFn>
void Offer(Fn& entry, Fn wrapper, NativeFn native) {
  entry = native ? wrapper : nullptr;
}

// Fills the pcsc-lite table, then offers the 18 entry variables pcsc-lite can back; pcsc-lite's
// names carry no A suffix.
void BindEntries(plat::ModuleHandle library) {
  BindNative(library, "SCardEstablishContext", gNative.EstablishContext);
  BindNative(library, "SCardReleaseContext", gNative.ReleaseContext);
  BindNative(library, "SCardIsValidContext", gNative.IsValidContext);
  BindNative(library, "SCardConnect", gNative.Connect);
  BindNative(library, "SCardReconnect", gNative.Reconnect);
  BindNative(library, "SCardDisconnect", gNative.Disconnect);
  BindNative(library, "SCardBeginTransaction", gNative.BeginTransaction);
  BindNative(library, "SCardEndTransaction", gNative.EndTransaction);
  BindNative(library, "SCardStatus", gNative.Status);
  BindNative(library, "SCardGetStatusChange", gNative.GetStatusChange);
  BindNative(library, "SCardControl", gNative.Control);
  BindNative(library, "SCardTransmit", gNative.Transmit);
  BindNative(library, "SCardListReaderGroups", gNative.ListReaderGroups);
  BindNative(library, "SCardListReaders", gNative.ListReaders);
  BindNative(library, "SCardFreeMemory", gNative.FreeMemory);
  BindNative(library, "SCardCancel", gNative.Cancel);
  BindNative(library, "SCardGetAttrib", gNative.GetAttrib);
  BindNative(library, "SCardSetAttrib", gNative.SetAttrib);

  // The other 17 entry variables are never assigned here, so they keep the null set at definition
  // or by ClearEntries.
  Offer(SCardEstablishContext, &WrapEstablishContext, gNative.EstablishContext);
  Offer(SCardReleaseContext, &WrapReleaseContext, gNative.ReleaseContext);
  Offer(SCardListReaderGroupsA, &WrapListReaderGroups, gNative.ListReaderGroups);
  Offer(SCardListReadersA, &WrapListReaders, gNative.ListReaders);
  Offer(SCardFreeMemory, &WrapFreeMemory, gNative.FreeMemory);
  Offer(SCardGetStatusChangeA, &WrapGetStatusChange, gNative.GetStatusChange);
  Offer(SCardCancel, &WrapCancel, gNative.Cancel);
  Offer(SCardConnectA, &WrapConnect, gNative.Connect);
  Offer(SCardReconnect, &WrapReconnect, gNative.Reconnect);
  Offer(SCardDisconnect, &WrapDisconnect, gNative.Disconnect);
  Offer(SCardBeginTransaction, &WrapBeginTransaction, gNative.BeginTransaction);
  Offer(SCardEndTransaction, &WrapEndTransaction, gNative.EndTransaction);
  Offer(SCardStatusA, &WrapStatus, gNative.Status);
  Offer(SCardTransmit, &WrapTransmit, gNative.Transmit);
  Offer(SCardControl, &WrapControl, gNative.Control);
  Offer(SCardGetAttrib, &WrapGetAttrib, gNative.GetAttrib);
  Offer(SCardSetAttrib, &WrapSetAttrib, gNative.SetAttrib);
  Offer(SCardIsValidContext, &WrapIsValidContext, gNative.IsValidContext);
}

#endif

// Releases the library when the module that links this unit is unloaded.
struct Finaliser {
  // gFinaliser is defined after gLoadLock and gLibrary, so static destruction runs it first while
  // the mutex still exists.
  ~Finaliser() { UnloadWinSCard(); }
} gFinaliser;

}  // namespace

// Holds the lock across loading and binding, and gLibrary is set only after every entry is bound.
// A second call returns true without rebinding, so a file named for tests after a load takes
// effect only after UnloadWinSCard.
bool LoadWinSCard() {
  std::lock_guard<std::mutex> hold(gLoadLock);
  if (gLibrary) return true;
  // The operating system's copy only: a winscard.dll planted in a searched folder must never run here.
  plat::ModuleHandle library =
      gFileForTests.empty() ? plat::LoadSystemModule(u"winscard.dll") : plat::LoadModule(gFileForTests);
  // A failed load leaves every entry null and gLibrary unset, so the next call tries again.
  if (!library) return false;
  BindEntries(library);
  gLibrary = library;
  return true;
}

void UnloadWinSCard() {
  std::lock_guard<std::mutex> hold(gLoadLock);
  if (!gLibrary) return;
  // Entries are cleared before the module is released, so no variable ever points into an unloaded
  // library.
  ClearEntries();
#if !defined(_WIN32)
  // Resets the pcsc-lite table too, so a later load rebinds from scratch.
  gNative = Native{};
#endif
  plat::UnloadModule(gLibrary);
  gLibrary = nullptr;
}

// Only stores the name; the library already loaded, if any, stays in use.
void SetWinSCardFileForTests(std::u16string_view file) {
  std::lock_guard<std::mutex> hold(gLoadLock);
  gFileForTests = file;
}

}  // namespace smartcard
