// Path forms the system gives: long names, full paths. Windows asks the system; the native build has
// no short names, so the long form is the name itself.
#pragma once

#include <string>
#include <string_view>

namespace rax {

// The system's long form of a path; the path unchanged when the system answers fewer than two
// characters or nothing.
std::u16string LongPathName(std::u16string_view Path);
// The system's full path of a name; empty when that fails.
std::u16string GetFullPath(std::u16string_view Name);
// For an existing file, the system's long form of its path; otherwise (or on an empty answer) the name.
std::u16string GetLongFileName(std::u16string_view Name);

}  // namespace rax
