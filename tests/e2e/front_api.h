// The end-to-end tests' view of the front library: its exports bound by name, and the debug lines it sends.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "front_binding.h"

namespace fronte2e {

using FrontApi = kitfront::TFrontBinding;

// Collects the front's debug lines (the host's callback).
class Log {
 public:
  static void KIT_STDCALL Callback(const char16_t* text) {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().emplace_back(text ? text : u"");
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().clear();
  }
  static std::vector<std::u16string> Snapshot() {
    std::lock_guard<std::mutex> guard(Mutex());
    return Lines();
  }
  static int Count(std::u16string_view line) {
    auto lines = Snapshot();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  static int CountStartingWith(std::u16string_view prefix) {
    auto lines = Snapshot();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
      return std::u16string_view(line).substr(0, prefix.size()) == prefix;
    }));
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::u16string>& Lines() {
    static std::vector<std::u16string> lines;
    return lines;
  }
};

}  // namespace fronte2e
