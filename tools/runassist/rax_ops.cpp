// The six operations of the installer helper.
#include <exception>

#include "BaseFunc.h"
#include "KtGenUtilFiles.h"
#include "QmFiles.h"
#include "RaxExec.h"
#include "exceptions.h"
#include "platform.h"

namespace rax {

namespace {
// Gives "ClassName: Message" for the exception being handled, so it is only called inside catch
// blocks.
std::u16string DescribeCurrent() {
  fnd::ExceptionInfo info = fnd::DescribeCurrentException();
  return info.ClassName + u": " + info.Message;
}
}  // namespace

TDeleteTest TestDeleteMark(TDeleteProbe& File, const std::u16string& FileName) {
  // A refused mark means another handle or the file's state blocks deletion.
  if (!File.SetDeleteMark(true)) return TDeleteTest::Locked;
  // A second try costs nothing; a mark that stays would delete the file the installer asked about.
  if (File.SetDeleteMark(false) || File.SetDeleteMark(false)) return TDeleteTest::Free;
  // Throwing, rather than answering, sends the caller to its error report.
  throw fnd::Exception(u"The deletion mark of " + FileName + u" could not be cleared: " +
                       File.LastErrorText());
}

void TCmdExecutor::RunDll() {
  LogLine(u"Cmd = " + FSystem.CommandLine());
  std::u16string& name = CMDInfo.FileName;
  // Backslashes around the name are removed: "\x.dll\" becomes "x.dll".
  name = StripEnclosingChar(name, u'\\');
  // A bare name with no ":", "\" or "/" is taken from the program's folder: "x.dll" becomes
  // "<folder>\x.dll".
  if (name.find_first_of(u":\\/") == std::u16string::npos) name = ProgramFolder() + u"\\" + name;
  LogLine(u"Begin run dll (" + name + u")->(" + CMDInfo.FuncName + u")");
  CallSimpleFunction(name, CMDInfo.FuncName);
  LogLine(u"End run dll.");
}

void TCmdExecutor::CheckLocksCore(bool Unlock) {
  ErrorStr.clear();
  TMyProcessList processes;
  try {
    TStringList files;
    // The files need not exist here, so a missing name is simply searched for.
    BuildFileList(CMDInfo.InFile, files, false, CMDInfo.bExtendInFileNames);
    if (!files.empty()) {
      FSystem.FindLockingProcesses(files, processes);
      if (Unlock) {
        // The helper never stops itself: a listed library it has loaded (its own runtime, say) would
        // otherwise end the run before any word is written.
        const uint32_t self = FSystem.CurrentProcessId();
        for (int i = 0; i < processes.Count(); ++i) {
          uint32_t id = static_cast<uint32_t>(processes.Items(i).ProcessID);
          if (id != self) FSystem.KillProcess(id);
        }
        // Searched again after stopping, so the report names only what still holds the files; the
        // helper itself may stay listed.
        FSystem.FindLockingProcesses(files, processes);
      }
    }
  } catch (...) {
    ErrorStr = DescribeCurrent();
  }
  if (!ErrorStr.empty()) {
    WriteLine(u"error");
    OutputResult(CMDInfo.OutFile, ErrorStr);
  } else if (processes.Count() == 0) {
    WriteLine(u"nolock");
  } else {
    WriteLine(u"lock");
    std::u16string names;
    // Each locking process becomes one line " <name>\r\n" in the "-out" target.
    processes.OutputProcessNames(u" ", u"\r\n", names, CMDInfo.bExtendOutFileNames);
    OutputResult(CMDInfo.OutFile, names);
  }
}

void TCmdExecutor::CheckLocks() { CheckLocksCore(false); }

void TCmdExecutor::UnlockFiles() { CheckLocksCore(true); }

void TCmdExecutor::CheckDelete() {
  ErrorStr.clear();
  try {
    TStringList files;
    // Here every listed file must exist.
    BuildFileList(CMDInfo.InFile, files, true, CMDInfo.bExtendInFileNames);
    // Each file is tested without deleting it: a deleted file could not always be brought back.
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (FSystem.TestDelete(files[i]) != TDeleteTest::Free) break;
      last = static_cast<std::ptrdiff_t>(i);
    }
    WriteLine(static_cast<std::size_t>(last + 1) == files.size() ? u"nolock" : u"lock");
  } catch (...) {
    ErrorStr = DescribeCurrent();
    WriteLine(u"error");
    OutputResult(CMDInfo.OutFile, ErrorStr);
  }
}

void TCmdExecutor::RunExecutable() {
  ErrorStr.clear();
  try {
    if (CMDInfo.bExtendExeFileName) CMDInfo.ExeName = ExtendFileName(CMDInfo.ExeName);
    // "current", in any case and with blanks around it, means the program's own folder.
    if (plat::LowerCase(Trim(CMDInfo.WorkDir)) == u"current") CMDInfo.WorkDir = ProgramFolder();
    bool ok;
    if (CMDInfo.bAdminRights)
      ok = FSystem.RunExe_Admin(CMDInfo.ExeName, CMDInfo.ExeParams, CMDInfo.WorkDir, ErrorStr, CMDInfo.bWait);
    else
      ok = FSystem.RunExe(CMDInfo.ExeName, CMDInfo.ExeParams, CMDInfo.WorkDir, ErrorStr, CMDInfo.bWait);
    // When the service fails without giving a reason, a call text stands in, such as
    // "RunExe(a.exe; -x; 1) returns FALSE".
    if (!ok && ErrorStr.empty())
      ErrorStr = (CMDInfo.bAdminRights ? u"RunExe_Admin(" : u"RunExe(") + CMDInfo.ExeName + u"; " +
                 CMDInfo.ExeParams + u"; " + (CMDInfo.bWait ? u"1" : u"0") + u") returns FALSE";
  } catch (...) {
    ErrorStr = DescribeCurrent();
  }
  if (!ErrorStr.empty()) {
    WriteLine(u"error");
    // The error goes to the console on its own line, indented by one blank; this operation does
    // not write it to the "-out" target.
    WriteLine(u" " + ErrorStr);
  } else {
    WriteLine(u"ok");
  }
}

void TCmdExecutor::RunOwnTest() {
  LogLine(u"Begin own test.");
  // Creates a folder that did not exist before (ChkDel, ChkDel0, ...), shows its name and removes
  // it again.
  std::u16string folder = MakeUniqueFolderName(u"", u"ChkDel");
  fnd::ForceFolder(folder);
  WriteLine(u"sTempDir = " + folder);
  fnd::DeleteFolderTree(folder);
  LogLine(u"End own test.");
}

}  // namespace rax
