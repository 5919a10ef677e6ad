// pcsc-lite's names and types (libpcsclite.so.1: no A suffix, long and unsigned long at their native
// widths): the native build's export layer.
#include <cstdint>
#include <string>

#include "pcsc_standin.h"
#include "platform.h"

namespace {

// Two fields at unsigned long width, matching the caller's struct layout. Only the send request is
// ever read.
struct IoRequest {  // SCARD_IO_REQUEST of pcsc-lite
  unsigned long dwProtocol;
  unsigned long cbPciLength;
};

long Code(uint32_t code) { return static_cast<long>(code); }
constexpr long kFailure = 0x80100001;  // SCARD_F_INTERNAL_ERROR

}  // namespace

using namespace pcscstandin;

// Every export catches all exceptions and answers with the internal-error code, so no C++
// exception crosses into the C caller.
KIT_EXPORT long SCardEstablishContext(unsigned long scope, const void*, const void*, long* context) {
  try {
    if (!context) return Code(kInvalidParameter);
    uintptr_t handle = 0;
    const uint32_t code = EstablishContext(static_cast<uint32_t>(scope), &handle);
    if (code == kSuccess) *context = static_cast<long>(handle);
    return Code(code);
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardReleaseContext(long context) {
  try {
    return Code(ReleaseContext(static_cast<uintptr_t>(context)));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardIsValidContext(long context) {
  try {
    return Code(IsValidContext(static_cast<uintptr_t>(context)));
  } catch (...) {
    return kFailure;
  }
}

// The group argument is ignored. The multi-string goes out through ReturnBytes only when listing
// succeeded; otherwise the listing's own code is returned.
KIT_EXPORT long SCardListReaders(long context, const char*, char* readers, unsigned long* length) {
  try {
    std::string names;
    const uint32_t code = ListReaders(static_cast<uintptr_t>(context), names);
    return Code(code != kSuccess ? code : ReturnBytes(names, readers, length));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardConnect(long context, const char* reader, unsigned long shareMode,
                             unsigned long protocols, long* card, unsigned long* activeProtocol) {
  try {
    // Both outputs are copied from locals after the call, so null pointers are refused before it.
    if (!card || !activeProtocol) return Code(kInvalidParameter);
    uintptr_t handle = 0;
    uint32_t active = 0;
    const uint32_t code = Connect(static_cast<uintptr_t>(context), reader, static_cast<uint32_t>(shareMode),
                                  static_cast<uint32_t>(protocols), &handle, &active);
    if (code == kSuccess) {
      *card = static_cast<long>(handle);
      *activeProtocol = active;
    }
    return Code(code);
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardDisconnect(long card, unsigned long disposition) {
  try {
    return Code(Disconnect(static_cast<uintptr_t>(card), static_cast<uint32_t>(disposition)));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardTransmit(long card, const IoRequest* sendPci, const uint8_t* command,
                              unsigned long commandLength, IoRequest*, uint8_t* response,
                              unsigned long* responseLength) {
  try {
    if (!sendPci || !response || !responseLength) return Code(kInvalidParameter);
    // A send request shorter than the struct is refused; the receive request argument is never
    // touched.
    if (sendPci->cbPciLength < sizeof(IoRequest)) return Code(kInvalidParameter);
    std::string answer;
    // The protocol and the command length are narrowed to 32 bits for the shared Transmit.
    const uint32_t code = Transmit(static_cast<uintptr_t>(card), static_cast<uint32_t>(sendPci->dwProtocol),
                                   command, static_cast<uint32_t>(commandLength), answer);
    return Code(code != kSuccess ? code : ReturnBytes(answer, response, responseLength));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardGetAttrib(long card, unsigned long attribute, uint8_t* value, unsigned long* length) {
  try {
    std::string bytes;
    const uint32_t code = GetAttrib(static_cast<uintptr_t>(card), static_cast<uint32_t>(attribute), bytes);
    return Code(code != kSuccess ? code : ReturnBytes(bytes, value, length));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT long SCardFreeMemory(long context, const void* memory) {
  try {
    // FreeMemory frees nothing for an unknown context and returns its invalid-handle code.
    return Code(FreeMemory(static_cast<uintptr_t>(context), memory));
  } catch (...) {
    return kFailure;
  }
}
