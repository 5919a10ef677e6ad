// Helpers shared by the test programs: where the build put the deliverables, temporary folders that
// remove themselves, whole-file reads and writes, environment variables set for a scope, and text
// conversions for assertions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kittest {

// Folder of the running test program, with a trailing delimiter.
std::u16string TestProgramDir();
// <build>/bin: every deliverable, stand-in and fixture library, side by side as installed.
std::u16string BinDir();
// A library's file name on this build: "name.dll" on win32, "name.so" natively.
std::u16string LibraryFile(std::u16string_view baseName);

std::string U8(std::u16string_view text);
std::u16string U16(std::string_view utf8);

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With a trailing delimiter.
  const std::u16string& path() const { return path_; }
  std::u16string operator/(std::u16string_view name) const { return path_ + std::u16string(name); }

 private:
  std::u16string path_;
};

// A temporary folder for the whole test program (for fixtures that outlive every test, such as a root
// folder libraries are loaded from): made on first use, removed when the program ends.
const TempDir& ProcessTempDir();

bool WriteFile(std::u16string_view path, std::string_view bytes);
inline bool WriteFile(std::u16string_view path, const std::vector<unsigned char>& bytes) {
  return WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// The whole file, or an empty string when it cannot be read (ok says which).
std::string ReadFile(std::u16string_view path, bool* ok = nullptr);
// Removes a folder and everything in it.
void RemoveTree(std::u16string_view path);

// Sets an environment variable for the scope and restores its previous state (value, or absence).
class EnvScope {
 public:
  EnvScope(std::u16string name, std::u16string_view value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::u16string name_, old_;
  bool had_ = false;
};

}  // namespace kittest
