// Collects the lines of a module's debug text channel during a test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace fronttest {

// Every member is static, so all tests in the process share one store; lines pile up across tests
// unless Clear runs between them.
class LogCapture {
 public:
  static void KIT_STDCALL Callback(const char16_t* text) {
    std::lock_guard<std::mutex> guard(Mutex());
    // A null text is stored as an empty line, so it still counts as one line.
    Lines().emplace_back(text ? text : u"");
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().clear();
  }
  static std::vector<std::u16string> Snapshot() {
    std::lock_guard<std::mutex> guard(Mutex());
    // Returns a copy taken under the lock, so the search helpers below work on it without holding
    // the mutex while Callback keeps appending.
    return Lines();
  }
  // Number of lines that begin with the text.
  static int CountStartingWith(std::u16string_view prefix) {
    auto lines = Snapshot();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
      // substr clamps to the line's length, so a line shorter than the prefix never matches.
      return std::u16string_view(line).substr(0, prefix.size()) == prefix;
    }));
  }
  static bool Contains(std::u16string_view line) {
    auto lines = Snapshot();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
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

}  // namespace fronttest
