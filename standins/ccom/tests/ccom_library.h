// The stand-in bound as the engine binds it: one pointer per entry point of the interface header.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccom_abi.h"
#include "kittest.h"
#include "platform.h"

namespace cctest {

using namespace ccom;

struct Library {
#define CCTEST_FIELD(name, conv, result, params) T##name name = nullptr;
  CCOM_ENTRY_POINTS(CCTEST_FIELD)
  CCOM_LOADER_ENTRY_POINTS(CCTEST_FIELD)
#undef CCTEST_FIELD
  plat::ModuleHandle module = nullptr;
  int found = 0;

  explicit Library(const std::u16string& file) {
    module = plat::LoadModule(file);
    if (!module) return;
#define CCTEST_BIND(name, conv, result, params)      \
  name = plat::FindFunction<T##name>(module, #name); \
  found += name ? 1 : 0;
    CCOM_ENTRY_POINTS(CCTEST_BIND)
    CCOM_LOADER_ENTRY_POINTS(CCTEST_BIND)
#undef CCTEST_BIND
  }
  ~Library() {
    if (module) plat::UnloadModule(module);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// The default build's ccom, bound once for the process (its state lives as long as the tests).
inline Library& Toolkit() {
  static Library* library = new Library(kittest::BinDir() + kittest::LibraryFile(u"ccom"));
  return *library;
}

inline std::u16string VariantFolder(const std::u16string& variant) {
  return kittest::BinDir() + u"ccom-variants" + plat::kPathDelimiter + variant + plat::kPathDelimiter;
}

// A copy of the default ccom in a folder of its own, for a fresh process-wide state.
inline std::u16string FreshCopy() {
  static int next = 0;
  const std::u16string folder = kittest::TestProgramDir() + u"ccom-copies" + plat::kPathDelimiter +
                                kittest::U16(std::to_string(++next)) + plat::kPathDelimiter;
  plat::ForceDirectories(folder);
  const std::u16string copy = folder + kittest::LibraryFile(u"ccom");
  plat::CopyFileTo(kittest::BinDir() + kittest::LibraryFile(u"ccom"), copy, false);
  return copy;
}

// The toolkit's last error text, released as the engine releases it.
inline std::string ErrorText(Library& lib) {
  char* text = lib.ERR_get_errors();
  std::string result = text ? text : "";
  lib.CCLIB_mem_free(text);
  return result;
}

inline std::vector<uint8_t> Bytes(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 3));
  return b;
}

// A fresh container generated in memory (no random callback), with one key pair.
struct Container {
  Library& lib;
  PSE_CTX* ctx = nullptr;
  opaque_priv_key_t priv{};
  uint8_t pub[65] = {};
  explicit Container(Library& l) : lib(l) {
    ctx = lib.PSE_CTX_new();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(lib.PSE_CTX_generate(ctx), 1);
    int32_t len = 65;
    EXPECT_EQ(lib.ECGOST_generate_key(lib.PSE_CTX_get_pse(ctx), kParamSet2001, &priv, pub, &len, 0), 1);
    EXPECT_EQ(len, 65);
  }
  ~Container() { lib.PSE_CTX_free(ctx); }
  PSE* pse() { return lib.PSE_CTX_get_pse(ctx); }
};

}  // namespace cctest
