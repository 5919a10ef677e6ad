// The found processes as the operations report them, and the Windows process services the operations
// rest on (process search, stop, start).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rax_text.h"

namespace rax {

class TProcessInfo;

struct TMyProcess {
  std::u16string ProcessName;
  int ProcessID = 0;
  std::u16string WindowCaption;
};

class TMyProcessList {
 public:
  void Clear() { FList.clear(); }
  // Appends a copy of the searcher's entry.
  void AddProcess(const TProcessInfo& Info);
  void AddProcess(TMyProcess Process) { FList.push_back(std::move(Process)); }
  int Count() const { return static_cast<int>(FList.size()); }
  const TMyProcess& Items(int Index) const { return FList.at(static_cast<std::size_t>(Index)); }

  // Result := sPrefix + name + sPostfix for every process (full path with bExtendOutFileNames, else
  // the file-name part); an empty list leaves Result unchanged.
  void OutputProcessNames(std::u16string_view sPrefix, std::u16string_view sPostfix, std::u16string& Result,
                          bool bExtendOutFileNames) const;
  // "LockCount: <n>", then CR LF and " <name> | <id> | <caption>" per process.
  void LogInfo(std::u16string& Result) const;

 private:
  std::vector<TMyProcess> FList;
};

// The process search's progress after the process at Index of Count: Index * 100 / (Count - 1),
// rounded half to even; a single process is the whole of the work (100).
int SearchPercentDone(int Index, int Count);

// The file-name part of a path ("\", "/" and ":" end the folder part).
std::u16string FileNamePart(std::u16string_view Path);

#if defined(_WIN32)
// Result := the processes that have one of Files loaded as a module.
void FindLockingProcesses(const TStringList& Files, TMyProcessList& Result);
// Terminates the process with exit code 0xFFFFFFFE, enabling the debug privilege when access is denied.
bool KillProcess(uint32_t ProcessID);
// Starts a program (see the run operation); ErrorText tells why on false.
bool RunExe(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
            std::u16string& ErrorText, bool Wait);
// The same through the shell's elevation verb.
bool RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
                  std::u16string& ErrorText, bool Wait);
#endif

}  // namespace rax
