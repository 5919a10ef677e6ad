// Test fixture: see mpro_fixture.h.
#include "mpro_fixture.h"

#include <cstring>
#include <sstream>

namespace mptest {

// A function-local static, so all callbacks and tests share one Answers; SetUp replaces it with a
// fresh one before each test.
Answers& CallbackAnswers() {
  static Answers answers;
  return answers;
}

int32_t MPRO_CALLBACK PasswordCallback(char* buffer, int32_t maxLen, int32_t kind, const char* keyName) {
  Answers& a = CallbackAnswers();
  const char* file = a.fileName ? a.fileName() : nullptr;
  a.asked.push_back(std::to_string(kind) + ":" + (keyName ? keyName : "nil") + ":" + (file ? file : "nil"));
  // With no answers the callback refuses with -1 and leaves the buffer untouched, but the question
  // is still recorded above.
  if (a.passwords.empty()) return -1;
  // The index is clamped to the last answer: with {"a","b"} the calls get a, b, b, b.
  const std::string& answer = a.passwords[std::min(a.next, a.passwords.size() - 1)];
  ++a.next;
  // At most maxLen bytes are copied and the terminator goes at buffer[n], so the buffer must hold
  // maxLen + 1 bytes.
  const std::size_t n = std::min(answer.size(), static_cast<std::size_t>(maxLen));
  std::memcpy(buffer, answer.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t MPRO_CALLBACK ErrorCallback(int32_t code, const char* keyName) {
  CallbackAnswers().errors.push_back(std::to_string(code) + ":" + (keyName ? keyName : "nil"));
  return 0;
}

std::vector<std::string> StandinTest::Trace() const {
  std::vector<std::string> lines;
  std::istringstream in(kittest::ReadFile(tmp_ / u"mpro.log"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string StandinTest::Take(char* text) const {
  if (!text) return "<nil>";
  std::string copy = text;
  // The library buffer is released only after copying, so the returned string stays valid.
  lib_->FreeBuffer(text);
  return copy;
}

}  // namespace mptest
