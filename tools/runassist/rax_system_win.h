// The real operating system behind the executor (Windows).
#pragma once

#include "rax_system.h"

namespace rax {

// Each override hands the call to the Windows process functions or to a system call. The executor
// reaches the operating system only through TRaxSystem, so the tests can put recorded services in
// its place.
class TWindowsSystem : public TRaxSystem {
 public:
  void WriteLine(std::u16string_view Text) override;
  std::u16string CommandLine() override;
  std::u16string ExeFileName() override;
  // UnlockFiles compares against this so that it never stops its own process.
  uint32_t CurrentProcessId() override;
  void FindLockingProcesses(const TStringList& Files, TMyProcessList& Result) override;
  bool KillProcess(uint32_t ProcessID) override;
  TDeleteTest TestDelete(const std::u16string& FileName) override;
  bool RunExe(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
              std::u16string& ErrorText, bool Wait) override;
  bool RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params,
                    const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) override;
};

}  // namespace rax
