// The installer helper's executor: parses the command line into TCMDInfo, runs one operation and
// reports through the console, the "-out" target and time-stamped log lines.
#pragma once

#include <string>
#include <string_view>

#include "RaxDefs.h"
#include "rax_system.h"
#include "rax_text.h"

namespace rax {

// Exit codes of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

class TCmdExecutor {
 public:
  explicit TCmdExecutor(TRaxSystem& System);

  TCMDInfo CMDInfo;
  std::u16string ErrorStr;

  // Runs the whole command line (program name first) and answers the exit code.
  int Execute();
  int Execute(const TStringList& Args);
  // Args without the program name. False with ErrorStr set on a command-line error.
  bool ParseCommandLine(const TStringList& Args);
  void Dispatch();
  void ShowUsage();

  void WriteLine(std::u16string_view Text);
  // "[dd:mm:yyyy hh:nn:ss] " + Text.
  void LogLine(std::u16string_view Text);
  void OutputResult(std::u16string_view Target, std::u16string_view Text);

  // The "-in" list: ","-separated names and "@" list files (see the source).
  void BuildFileList(std::u16string_view Text, TStringList& List, bool MustExist, bool Extend);
  std::u16string ExtendFileName(std::u16string_view Name);
  void ExtendFileNames(TStringList& List);
  static void DropMissingFiles(TStringList& List);

  // The folder of the running program's file, without a trailing delimiter.
  std::u16string ProgramFolder();

  // The operations.
  void RunDll();
  void CheckLocks();
  void UnlockFiles();
  void CheckDelete();
  void RunExecutable();
  void RunOwnTest();

 private:
  void CheckLocksCore(bool Unlock);
  TRaxSystem& FSystem;
};

// The usage lines, in order.
const TStringList& UsageLines();

// The file receives the UTF-8 byte-order mark and Text in UTF-8; an existing file is replaced; a
// blank name does nothing; errors are ignored.
void WriteResultFile(std::u16string_view FileName, std::u16string_view Text);

// The system's temporary folder (long form, no trailing delimiter), or Base (see the source), with
// the first of Name, Name0, Name1, ... that does not exist below it.
std::u16string MakeUniqueFolderName(std::u16string_view Base, std::u16string_view Name);

}  // namespace rax
