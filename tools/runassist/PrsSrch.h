// Windows process search: the running processes with their executables and loaded modules, selected by
// executable name or by module name. The process-status functions serve the NT family, Toolhelp
// snapshots the 9x family; both are bound by name when first needed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rax_text.h"

namespace rax {

class TProcessInfo {
 public:
  std::u16string ProcessName;  // the executable's path as found
  int ProcessID = 0;
  // The process's module paths with their found flags (process-status search only).
  std::vector<std::pair<std::u16string, bool>> ProcessModules;
  std::u16string WindowCaption;  // filled by GetProcessesList
};

enum class TPlatformFamily { Auto, Win9x, NT, Other };
// The family of the running system (GetVersionExW's platform).
TPlatformFamily SystemFamily();

class TProcessSearcher {
 public:
  using TProgressEvent =
      std::function<void(int PercentDone, const std::u16string& CurProcessName, bool& Cancel)>;

  TProcessSearcher();
  ~TProcessSearcher();
  TProcessSearcher(const TProcessSearcher&) = delete;
  TProcessSearcher& operator=(const TProcessSearcher&) = delete;

  TProgressEvent FonProgress;
  bool CompareWithPaths = false;
  TStringList ModulsToFind;
  std::vector<std::unique_ptr<TProcessInfo>> Processes;
  std::u16string ProcessToSearch;
  bool WasCanceled = false;
  // Which search runs: Auto asks the system (every system of today is NT); tests choose Win9x to run
  // the Toolhelp search.
  TPlatformFamily Family = TPlatformFamily::Auto;

  int SearchProcesses();
  TProcessInfo* AddProcessInfo(int ProcessID);
  TProcessInfo* ProcessInfoByHandle(int ProcessID);
  TProcessInfo* GetProcessInfo(int Index);
  int GetProcessInfoCount() const { return static_cast<int>(Processes.size()); }
  // List := the found processes, each with the caption of its first top-level window's outermost
  // parent.
  void GetProcessesList(std::vector<TProcessInfo*>& List, bool FillWindowCaptions);
  // Posts the quit message to every top-level window of the first process found by that name.
  void StopModul(const std::u16string& ProcessName);
  static void StopModulByID(int ProcessID);
  // Terminates every found process (exit code 0) and waits for its end; true when every one ended.
  bool DestroyProcesses();

 private:
  bool NameFilterActive() const { return !ProcessToSearch.empty() || ModulsToFind.empty(); }
  bool NamePasses(const std::u16string& ProcessName, bool Masks) const;
  void SearchNT();
  void SearchToolhelp();
};

}  // namespace rax
