// Helpers of the smart-card tests: environment variables set for one test, a clock whose waits return
// at once, and the stand-ins' files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kittest.h"
#include "platform.h"

namespace sctest {

using kittest::EnvScope;

// Waits of the code under test return at once; the total asked for is recorded.
class FastClock {
 public:
  FastClock() {
    total_ = 0;
    hooks_.sleepMs = [](uint32_t ms) { total_ += ms; };
    plat::SetClockHooks(&hooks_);
  }
  ~FastClock() { plat::SetClockHooks(nullptr); }
  static uint64_t SleptMs() { return total_; }

 private:
  plat::ClockHooks hooks_;
  static inline uint64_t total_ = 0;
};

// The lines of a stand-in's log file.
inline std::vector<std::string> ReadLines(const std::u16string& file) {
  std::vector<std::string> lines;
  const std::string text = kittest::ReadFile(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace sctest
