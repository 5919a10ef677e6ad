// What the executor asks of the operating system: the console, the command line, the process search
// and stop, the deletion test and the program start. The Windows program supplies the real services;
// the portable tests supply recorded ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "WinUtils.h"

namespace rax {

enum class TDeleteTest {
  Free,    // the file could be deleted now
  Locked,  // held open elsewhere, read-only, a mapped program, or otherwise refused
};

// A file held open alone with delete access, for the deletion test.
class TDeleteProbe {
 public:
  virtual ~TDeleteProbe() = default;
  // Sets (true) or clears (false) the file's mark for deletion at its last close.
  virtual bool SetDeleteMark(bool Delete) = 0;
  // The text of the last system error.
  virtual std::u16string LastErrorText() = 0;
};

// Free when the file accepts the deletion mark, Locked when it refuses it. The mark is cleared again
// at once; when that fails the file would be removed at its close, so that throws (never Free).
TDeleteTest TestDeleteMark(TDeleteProbe& File, const std::u16string& FileName);

class TRaxSystem {
 public:
  virtual ~TRaxSystem() = default;
  // One line of text on the standard output (the line break is added here).
  virtual void WriteLine(std::u16string_view Text) = 0;
  // The process's whole command line, program name first.
  virtual std::u16string CommandLine() = 0;
  // The running program's own file.
  virtual std::u16string ExeFileName() = 0;
  virtual uint32_t CurrentProcessId() = 0;
  virtual void FindLockingProcesses(const TStringList& Files, TMyProcessList& Result) = 0;
  virtual bool KillProcess(uint32_t ProcessID) = 0;
  // Whether the file could be deleted, found without deleting it.
  virtual TDeleteTest TestDelete(const std::u16string& FileName) = 0;
  virtual bool RunExe(const std::u16string& ExeName, const std::u16string& Params,
                      const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) = 0;
  virtual bool RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params,
                            const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) = 0;
};

}  // namespace rax
