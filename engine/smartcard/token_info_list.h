// The token-information list that engines hand to the host: one record per connected token (or one for
// a key on disk), each record six fields joined by "," and followed by ";". Every field is converted
// from the system's 8-bit code page to UTF-8 and URL-form-encoded, so no field holds a raw "," or ";".
#pragma once

#include <string>
#include <string_view>

#include "SCardInfo.h"

namespace smartcard {

// Letters, digits and "*@._-$!'()" stay, a blank becomes "+", every other byte "%XX" (upper-case hex).
std::string UrlFormEncode(std::string_view Utf8);

// One record and its ";" from six 8-bit fields in the system code page.
std::string TokenInfoRecord(std::string_view SerialNo, std::string_view DeviceType,
                            std::string_view DeviceName, std::string_view DevicePath, int32_t Slot,
                            std::string_view ReaderName);
// The record of a token.
std::string TokenInfoRecord(const TSCard& Card);
// The record of a key on disk at the configured location.
std::string DiskTokenInfoRecord(std::string_view KeyLocation);

}  // namespace smartcard
