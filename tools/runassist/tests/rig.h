// The Windows rig of the installer helper's tests: a folder with a blank in its name holding copies of
// RunAssist.exe, the fixture library and the holder program; RunAssist started by CreateProcessW with an
// exact command line, its standard output read from a pipe; holder processes that the test starts
// and ends itself.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kittest.h"

namespace rax::test {

struct TRunResult {
  DWORD ExitCode = 0;
  std::string Out;  // the bytes RunAssist wrote (ANSI code page)
  bool TimedOut = false;
};

struct THolder {
  HANDLE Process = nullptr;
  DWORD Id = 0;
};

class TRig {
 public:
  TRig();
  ~TRig();
  // With a trailing delimiter; the folder's name holds a blank.
  const std::wstring& Folder() const { return FFolder; }
  std::wstring operator/(const std::wstring& name) const { return FFolder + name; }

  // Copies the file (from the build's folders) into the rig under a name.
  static std::wstring BuildFile(const std::wstring& name);
  bool Copy(const std::wstring& from, const std::wstring& toName) const;

  // Starts RunAssist.exe of the rig with the tail of the command line; cwd empty: the rig folder.
  // The time-outs only end a hung run; they are long because the 32-bit suite may run emulated.
  TRunResult Run(const std::wstring& tail, DWORD timeoutMs = 180000, const std::wstring& cwd = L"") const;
  // Starts a holder (program file in the rig) with arguments and waits until it reports ready.
  THolder StartHolder(const std::wstring& programName, const std::wstring& args);
  // Waits for a holder's end; its exit code, or STILL_ACTIVE after the time-out.
  static DWORD WaitHolder(const THolder& holder, DWORD timeoutMs = 120000);

 private:
  kittest::TempDir FTemp;
  std::wstring FFolder;
  std::vector<THolder> FHolders;
  int FReadyCount = 0;
};

std::wstring W(std::u16string_view s);
std::u16string U(std::wstring_view s);
// The ANSI bytes as text.
std::wstring FromAnsi(const std::string& bytes);
std::string ReadAll(const std::wstring& path);
bool Exists(const std::wstring& path);

}  // namespace rax::test
