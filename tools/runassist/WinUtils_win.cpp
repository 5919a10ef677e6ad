// Process search, stop and start on Windows.
#include <windows.h>
#include <shellapi.h>

#include "PrsSrch.h"
#include "WinUtils.h"
#include "platform.h"

namespace rax {

namespace {

// Copies each UTF-16 unit into a wchar_t one by one; on Windows both are 16 bits, so the text
// keeps its value.
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// "<system text> (<what> (<exe>)(<params>): <code>)".
std::u16string FailureText(const char16_t* What, const std::u16string& ExeName, const std::u16string& Params,
                           uint32_t Code) {
  // Trim strips blanks and control characters at both ends of the system text. Code 2 for "a.exe"
  // with "-x" gives "<text> (Error create process (a.exe)(-x): 2)".
  return Trim(plat::ErrorMessage(Code)) + u" (" + What + u" (" + ExeName + u")(" + Params + u"): " +
         IntToStr(Code) + u")";
}

// Closes its handle when it leaves scope, so every early return in KillProcess and RunExe releases
// it; a null handle is left alone.
struct THandle {
  HANDLE h = nullptr;
  ~THandle() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

void TMyProcessList::AddProcess(const TProcessInfo& Info) {
  FList.push_back({Info.ProcessName, Info.ProcessID, Info.WindowCaption});
}

void FindLockingProcesses(const TStringList& Files, TMyProcessList& Result) {
  // Cleared first, so the second search that UnlockFiles makes after stopping processes reports
  // only what is found then.
  Result.Clear();
  TProcessSearcher searcher;
  searcher.ModulsToFind = Files;
  searcher.ProcessToSearch.clear();
  searcher.SearchProcesses();
  for (int i = 0; i < searcher.GetProcessInfoCount(); ++i) Result.AddProcess(*searcher.GetProcessInfo(i));
}

bool KillProcess(uint32_t ProcessID) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessID);
  if (!process) {
    // Only access denied on the NT family leads to the retry; any other failure answers false at
    // once.
    if (GetLastError() != ERROR_ACCESS_DENIED || SystemFamily() != TPlatformFamily::NT) return false;
    // Another user's process: try again with the debug privilege enabled for the moment.
    THandle token;
    // The thread's own token is tried first. ERROR_NO_TOKEN means the thread has none, so the
    // process token is used; any other error gives up.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &token.h)) {
      if (GetLastError() != ERROR_NO_TOKEN) return false;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token.h))
        return false;
    }
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &wanted.Privileges[0].Luid)) return false;
    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = 0;
    // AdjustTokenPrivileges can succeed yet set ERROR_NOT_ALL_ASSIGNED when the token lacks the
    // privilege, so the last error is reset before the call and checked after it.
    SetLastError(ERROR_SUCCESS);
    if (!AdjustTokenPrivileges(token.h, FALSE, &wanted, sizeof previous, &previous, &previousSize) ||
        GetLastError() != ERROR_SUCCESS)
      return false;
    process = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessID);
    // The earlier privilege state is restored straight after the second open, whether or not it
    // worked; a handle that was opened keeps its access.
    AdjustTokenPrivileges(token.h, FALSE, &previous, 0, nullptr, nullptr);
    if (!process) return false;
  }
  // The handle is closed whatever TerminateProcess answers.
  bool ok = TerminateProcess(process, 0xFFFFFFFEu) != FALSE;
  CloseHandle(process);
  return ok;
}

bool RunExe(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
            std::u16string& ErrorText, bool Wait) {
  ErrorText.clear();
  const std::wstring app = W(ExeName);
  // The program's name is quoted: a blank in its path must not split the arguments it sees.
  std::wstring command = L"\"" + app + L"\" " + W(Params);
  const std::wstring dir = W(WorkDir);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  constexpr DWORD kFlags = CREATE_DEFAULT_ERROR_MODE | CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
  // The program is named, so no search path is used. CreateProcessW may write into the
  // command-line buffer, hence the non-const data(). An empty WorkDir passes null, and the child
  // then gets this process's current folder.
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, kFlags, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &pi)) {
    ErrorText = FailureText(u"Error create process", ExeName, Params, GetLastError());
    return false;
  }
  // Both handles are closed on return; without Wait the program keeps running on its own.
  THandle process{pi.hProcess}, thread{pi.hThread};
  // Waiting on the process itself: an exit code of 259 cannot be mistaken for a running program.
  if (Wait && WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    ErrorText = FailureText(u"Error query process", ExeName, Params, GetLastError());
    return false;
  }
  return true;
}

bool RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params, const std::u16string& WorkDir,
                  std::u16string& ErrorText, bool Wait) {
  ErrorText.clear();
  const std::wstring file = W(ExeName), params = W(Params), dir = W(WorkDir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No shell error box: an unattended installer would wait for a click that never comes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  // The "runas" verb asks the shell to start the program elevated.
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    ErrorText = FailureText(u"Error admin-execute", ExeName, Params, GetLastError());
    return false;
  }
  // The shell may start no new process and leave hProcess null; then there is nothing to wait on,
  // and the call still counts as a success.
  if (info.hProcess) {
    if (Wait) WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

}  // namespace rax
