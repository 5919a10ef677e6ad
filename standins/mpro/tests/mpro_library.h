// The stand-in bound as the engine binds it: one pointer per entry point of the interface header.
#pragma once

#include <string>

#include "kittest.h"
#include "mpro_abi.h"
#include "platform.h"

namespace mptest {

struct Library {
#define MPTEST_FIELD(name, optional, result, params) mpro::T##name name = nullptr;
  MPRO_ENTRY_POINTS(MPTEST_FIELD)
#undef MPTEST_FIELD
  plat::ModuleHandle module = nullptr;
  int found = 0;

  explicit Library(const std::u16string& file) {
    module = plat::LoadModule(file);
    if (!module) return;
#define MPTEST_BIND(name, optional, result, params)        \
  name = plat::FindFunction<mpro::T##name>(module, #name); \
  found += name ? 1 : 0;
    MPRO_ENTRY_POINTS(MPTEST_BIND)
#undef MPTEST_BIND
  }
  ~Library() {
    if (module) plat::UnloadModule(module);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

inline std::u16string StandinFile() { return kittest::BinDir() + kittest::LibraryFile(u"mespro3"); }

// A copy of the stand-in under a file name of its own, for a fresh context: on Windows the statically
// linked OpenSSL pins the library that holds it once it ran, so the library never unloads. The copies
// are numbered in the order the process asks for them and overwritten by the next run. Shards of this
// program run at once, so each shard keeps its copies in a folder of its own: two processes writing and
// loading one file name would see each other's half-written or locked copy.
inline std::u16string FreshStandinCopy() {
  static int next = 0;
  static const std::u16string folder = [] {
    std::u16string shard;
    plat::GetEnv(u"GTEST_SHARD_INDEX", shard);
    return kittest::TestProgramDir() + u"mpro-copies" + shard + plat::kPathDelimiter;
  }();
  plat::ForceDirectories(folder);
  const std::u16string copy =
      folder + kittest::LibraryFile(u"mespro3-" + kittest::U16(std::to_string(++next)));
  plat::CopyFileTo(StandinFile(), copy, false);
  return copy;
}
inline std::u16string VariantFile(const std::u16string& variant) {
  return kittest::BinDir() + u"mpro-variants" + plat::kPathDelimiter + variant + plat::kPathDelimiter +
         kittest::LibraryFile(u"mespro3");
}

}  // namespace mptest
