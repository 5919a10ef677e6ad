// The wrapper's debug lines: written only when the host set a debug callback, so nothing is formatted
// otherwise.
#pragma once

#include <cstdio>
#include <string_view>

#include "DbugIntf.h"

namespace comcrypt {

inline bool LogOn() { return fnd::IsDebugCallbackSet(); }

inline void Log(std::string_view text) {
  if (LogOn()) fnd::DebugLogUtf8(text);
}

template <typename... A>
void Logf(const char* format, A... args) {
  if (!LogOn()) return;
  char line[1024];
  std::snprintf(line, sizeof(line), format, args...);
  fnd::DebugLogUtf8(line);
}

}  // namespace comcrypt
