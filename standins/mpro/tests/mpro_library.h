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
inline std::u16string VariantFile(const std::u16string& variant) {
  return kittest::BinDir() + u"mpro-variants" + plat::kPathDelimiter + variant + plat::kPathDelimiter +
         kittest::LibraryFile(u"mespro3");
}

}  // namespace mptest
