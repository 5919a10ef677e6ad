/*
 * Backs the test helpers with the platform layer: it finds the build's folders from the running
 * program's path, makes uniquely named temporary folders, reads and writes whole files through
 * plat::OpenFile, and sets environment variables for a scope. TempDir, ProcessTempDir and the test
 * code all delete folders through RemoveTree, which removes a folder's content depth first. Text
 * passes between UTF-8 and UTF-16 only through plat's converters.
 */
#include "kittest.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"

namespace kittest {

std::u16string TestProgramDir() { return plat::ExtractFilePath(plat::HostProgramFileName()); }

std::u16string BinDir() {
  // Test programs live in <build>/test, deliverables in <build>/bin.
  std::u16string dir = plat::ExcludeTrailingDelimiter(TestProgramDir());
  // Drops the trailing delimiter so that ExtractFilePath yields the parent folder. For example,
  // "C:\b\test\" becomes "C:\b\test", then "C:\b\", then "C:\b\bin\".
  return plat::ExtractFilePath(dir) + u"bin" + std::u16string(1, plat::kPathDelimiter);
}

std::u16string LibraryFile(std::u16string_view baseName) {
  return std::u16string(baseName) + (plat::kWindows ? u".dll" : u".so");
}

std::string U8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }
std::u16string U16(std::string_view utf8) { return plat::Utf8ToUtf16(utf8); }

TempDir::TempDir() {
  // Shared by every TempDir in the process, so two folders made by one run never reuse a number,
  // even with the same salt.
  static std::atomic<unsigned> counter{0};
  uint32_t salt = 0;
  plat::RandomBytes(&salt, sizeof salt);
  // A name that already exists, or a folder that cannot be made, moves on to the next counter
  // value. After 100 failures path_ stays empty and the destructor removes nothing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::u16string candidate =
        plat::TempFolder() + u"kit-test-" + U16(std::to_string(salt)) + u"-" + U16(std::to_string(counter++));
    if (!plat::DirectoryExists(candidate) && plat::CreateDir(candidate)) {
      path_ = plat::IncludeTrailingDelimiter(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  // A TempDir that failed to make its folder has an empty path, so it never asks RemoveTree to
  // remove the folder's parent.
  if (!path_.empty()) RemoveTree(path_);
}

const TempDir& ProcessTempDir() {
  // Never destroyed: libraries loaded from it may still be in use while static objects go; the folder
  // goes at exit (where a loaded library keeps a file, as on Windows, that file stays).
  static const TempDir* dir = [] {
    // Deliberately leaked, so ~TempDir never runs for it. Removal happens only in the atexit
    // handler below.
    auto* made = new TempDir();
    // Registered once, inside the static initialiser. It reaches the folder through ProcessTempDir
    // again, which returns the already-built instance.
    std::atexit([] { RemoveTree(ProcessTempDir().path()); });
    return made;
  }();
  return *dir;
}

bool WriteFile(std::u16string_view path, std::string_view bytes) {
  std::FILE* f = plat::OpenFile(path, "wb");
  if (!f) return false;
  // The file is closed even after a short write, and the result is true only when every byte was
  // written and the close also succeeded.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

std::string ReadFile(std::u16string_view path, bool* ok) {
  std::string data;
  std::FILE* f = plat::OpenFile(path, "rb");
  // ok reports only whether the file could be opened. A read error later just ends the loop, and
  // the data read so far is returned.
  if (ok) *ok = f != nullptr;
  if (!f) return data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
  std::fclose(f);
  return data;
}

void RemoveTree(std::u16string_view path) {
  // Works on the name without a trailing delimiter so that children are joined with exactly one
  // delimiter.
  std::u16string dir = plat::ExcludeTrailingDelimiter(path);
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(dir, entries)) {
    for (const auto& e : entries) {
      std::u16string child = dir + std::u16string(1, plat::kPathDelimiter) + e.name;
      if (e.isDirectory)
        RemoveTree(child);
      else
        plat::RemoveFile(child);
    }
  }
  // Runs even when the listing failed. Failures to remove files or folders are not reported, so
  // leftovers remain silently.
  plat::RemoveDir(dir);
}

EnvScope::EnvScope(std::u16string name, std::u16string_view value) : name_(std::move(name)) {
  // Records whether the variable existed at all, so that the destructor can tell an empty value
  // from an absent one.
  had_ = plat::GetEnv(name_, old_);
  plat::SetEnv(name_, value);
}

EnvScope::~EnvScope() {
  // Restores the saved value, or removes the variable when it did not exist before this scope.
  if (had_)
    plat::SetEnv(name_, old_);
  else
    plat::UnsetEnv(name_);
}

}  // namespace kittest
