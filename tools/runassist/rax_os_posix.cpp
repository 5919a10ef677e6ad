/*
 * Paths here have no short forms, so long names come back unchanged; only GetFullPath expands
 * names.
 */
#include "platform.h"
#include "rax_os.h"

namespace rax {

std::u16string LongPathName(std::u16string_view Path) { return std::u16string(Path); }

std::u16string GetFullPath(std::u16string_view Name) {
  if (Name.empty()) return {};
  return plat::ExpandFileName(Name);
}

std::u16string GetLongFileName(std::u16string_view Name) { return std::u16string(Name); }

}  // namespace rax
