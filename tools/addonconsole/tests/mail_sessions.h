// The test mail server's record of its sessions: it appends each session's envelope and message when
// the session ends, which may be a moment after the client has its last reply.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace addontest {

inline std::string ReadWholeText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records written after byte `from` once one of them is complete (empty after 20 s without one).
inline std::string WaitForSession(const std::string& path, std::size_t from = 0) {
  for (int i = 0; i < 400; ++i) {
    const std::string all = ReadWholeText(path);
    if (all.size() > from && all.find(".SESSION-END\n", from) != std::string::npos) return all.substr(from);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace addontest
