// The stand-in provider, installed once per test program: a second copy over the loaded library fails.
#pragma once

#include <string>

#include "csp_fixture.h"
#include "kittest.h"

namespace capitest {

inline bool EnsureStandinProvider() {
  static const bool installed = [] {
    const std::u16string bin = kittest::BinDir();
    return cspfixture::InstallStandinProvider(std::wstring(bin.begin(), bin.end()));
  }();
  return installed;
}

}  // namespace capitest
