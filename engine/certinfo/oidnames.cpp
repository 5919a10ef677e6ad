// Display names of OIDs for the native build, which has no certificate API to ask. The names are the
// ones the platform gives for the same OIDs on a Russian-language system (the kit's users, and the
// locale of the win32 test runs), so that reports read the same on both builds. Names that the
// platform localises follow its language; this table does not.
#include <algorithm>
#include <array>
#include <string_view>

#include "crtinfo_impl.h"

namespace crt {

namespace {

struct TOIDName {
  std::string_view OID;
  std::u16string_view Name;
};

// Sorted by OID text.
constexpr TOIDName kNames[] = {
#include "oidnames.inc"
};

constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kNames); ++i)
    if (!(kNames[i - 1].OID < kNames[i].OID)) return false;
  return true;
}
static_assert(IsSorted(), "the OID name table must be sorted by OID text, without duplicates");

}  // namespace

std::u16string BuiltInOIDName(std::string_view oid) {
  const auto* end = std::end(kNames);
  const auto* it = std::lower_bound(std::begin(kNames), end, oid,
                                    [](const TOIDName& e, std::string_view key) { return e.OID < key; });
  if (it == end || it->OID != oid) return {};
  return std::u16string(it->Name);
}

}  // namespace crt
