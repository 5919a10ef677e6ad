// Engine type names by number: the numbering through which the front library lists engine types to
// its callers and ExportObject kind 27 names an engine type.
#pragma once

#include <cstdint>
#include <string_view>

namespace eng {

inline constexpr int32_t kEngineTypeCount = 27;

// The name of engine type Index (1..27; 21 repeats "Emulation/1.0"); empty for any other index.
std::u16string_view EngineTypeName(int64_t Index);

}  // namespace eng
