// Windows' names and types (winscard.dll, 8-bit text variants): the 32-bit build's export layer.
#include <cstdint>
#include <string>

#include "pcsc_standin.h"
#include "platform.h"

namespace {

// 32-bit fields, the Windows layout of the send request.
struct IoRequest {  // SCARD_IO_REQUEST
  uint32_t dwProtocol;
  uint32_t cbPciLength;
};

// Reinterprets the status bits as the signed 32-bit result that Windows callers expect.
int32_t Code(uint32_t code) { return static_cast<int32_t>(code); }
constexpr int32_t kFailure = static_cast<int32_t>(0x80100001);  // SCARD_F_INTERNAL_ERROR

}  // namespace

using namespace pcscstandin;

KIT_EXPORT int32_t KIT_STDCALL SCardEstablishContext(uint32_t scope, const void*, const void*,
                                                     uintptr_t* context) {
  try {
    // The caller's pointer goes straight through: EstablishContext itself refuses null and writes
    // the handle only on success.
    return Code(EstablishContext(scope, context));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardReleaseContext(uintptr_t context) {
  try {
    return Code(ReleaseContext(context));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardIsValidContext(uintptr_t context) {
  try {
    return Code(IsValidContext(context));
  } catch (...) {
    return kFailure;
  }
}

// Only the 8-bit A variant is exported, and the group list argument is ignored.
KIT_EXPORT int32_t KIT_STDCALL SCardListReadersA(uintptr_t context, const char*, char* readers,
                                                 uint32_t* length) {
  try {
    std::string names;
    const uint32_t code = ListReaders(context, names);
    return Code(code != kSuccess ? code : ReturnBytes(names, readers, length));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardConnectA(uintptr_t context, const char* reader, uint32_t shareMode,
                                             uint32_t protocols, uintptr_t* card, uint32_t* activeProtocol) {
  try {
    // Unlike the pcsc-lite layer, the output pointers go straight to Connect, which checks them
    // for null.
    return Code(Connect(context, reader, shareMode, protocols, card, activeProtocol));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardDisconnect(uintptr_t card, uint32_t disposition) {
  try {
    return Code(Disconnect(card, disposition));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardTransmit(uintptr_t card, const IoRequest* sendPci, const uint8_t* command,
                                             uint32_t commandLength, IoRequest*, uint8_t* response,
                                             uint32_t* responseLength) {
  try {
    if (!sendPci || !response || !responseLength) return Code(kInvalidParameter);
    // As in the pcsc-lite layer, a send request shorter than its struct is refused and the receive
    // request is ignored.
    if (sendPci->cbPciLength < sizeof(IoRequest)) return Code(kInvalidParameter);
    std::string answer;
    const uint32_t code = Transmit(card, sendPci->dwProtocol, command, commandLength, answer);
    return Code(code != kSuccess ? code : ReturnBytes(answer, response, responseLength));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardGetAttrib(uintptr_t card, uint32_t attribute, uint8_t* value,
                                              uint32_t* length) {
  try {
    std::string bytes;
    const uint32_t code = GetAttrib(card, attribute, bytes);
    // A failed lookup returns its own code and hands out no bytes.
    return Code(code != kSuccess ? code : ReturnBytes(bytes, value, length));
  } catch (...) {
    return kFailure;
  }
}

KIT_EXPORT int32_t KIT_STDCALL SCardFreeMemory(uintptr_t context, const void* memory) {
  try {
    return Code(FreeMemory(context, memory));
  } catch (...) {
    return kFailure;
  }
}
