// The information files and the report are windows-1251 text on every build. The native build's 8-bit
// code page is UTF-8, so the manager carries its own table instead of asking the system.
#pragma once

#include <string>
#include <string_view>

namespace addon {

// Bytes 0x00-0x7F are ASCII; the one byte the code page leaves undefined (0x98) maps to U+0098 and
// back, so that any file survives a read and a write unchanged.
std::u16string DecodeCp1251(std::string_view bytes);
// A character the code page lacks becomes "?" (a surrogate pair one "?").
std::string EncodeCp1251(std::u16string_view text);

}  // namespace addon
