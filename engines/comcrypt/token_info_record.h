// One record of the token-info list handed to the host: six URL-form-encoded fields (serial number,
// device type, device name, device path, slot, reader name) joined by "," and followed by ";". The
// format is shared with the M-Pro engine, whose writer in engine/smartcard this call is to use once both
// are in one tree; until then this small writer produces the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace comcrypt {

std::string TokenInfoRecord(const std::string& SerialNo, const std::string& DeviceType,
                            const std::string& DeviceName, const std::string& DevicePath, int32_t Slot,
                            const std::string& ReaderName);

}  // namespace comcrypt
