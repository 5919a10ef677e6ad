/*
 * Builds a temporary folder named "rax rig\" and fills it with copies of RunAssist.exe, the
 * fixture library and the holder program. Run starts the copied RunAssist with its standard output
 * and error on one pipe and collects the bytes until the process ends or a deadline passes.
 * StartHolder starts a holder in the same folder, records it in FHolders and waits for its ready
 * file. The destructor uses FHolders to end any holder still running.
 */
#include "rig.h"

#include "platform.h"

namespace rax::test {

// Each UTF-16 unit is copied as one wchar_t, which is lossless only where wchar_t is 16 bits, as
// on Windows.
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }
std::wstring FromAnsi(const std::string& bytes) { return W(plat::AnsiToUtf16(bytes)); }
std::string ReadAll(const std::wstring& path) { return kittest::ReadFile(U(path)); }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TRig::TRig() {
  // The blank in the folder name splits any path that a command line leaves unquoted.
  FFolder = W(FTemp.path()) + L"rax rig\\";
  CreateDirectoryW(FFolder.c_str(), nullptr);
  Copy(BuildFile(L"RunAssist.exe"), L"RunAssist.exe");
  Copy(BuildFile(L"rax_fixture.dll"), L"rax_fixture.dll");
  Copy(BuildFile(L"rax_holder.exe"), L"rax_holder.exe");
}

TRig::~TRig() {
  for (const THolder& h : FHolders) {
    // A zero wait returns WAIT_TIMEOUT only while the holder still runs, so a holder that has
    // already ended is just closed.
    if (WaitForSingleObject(h.Process, 0) == WAIT_TIMEOUT) {
      TerminateProcess(h.Process, 1);
      // The body runs before FTemp is destroyed, so the holders are gone and their open files
      // released before the temporary folder is removed.
      WaitForSingleObject(h.Process, 5000);
    }
    CloseHandle(h.Process);
  }
}

std::wstring TRig::BuildFile(const std::wstring& name) {
  // RunAssist comes from the binary folder; the fixture and the holders come from the test program
  // folder.
  if (name == L"RunAssist.exe") return W(kittest::BinDir()) + name;
  return W(kittest::TestProgramDir()) + name;
}

bool TRig::Copy(const std::wstring& from, const std::wstring& toName) const {
  return CopyFileW(from.c_str(), (FFolder + toName).c_str(), FALSE) != FALSE;
}

TRunResult TRig::Run(const std::wstring& tail, DWORD timeoutMs, const std::wstring& cwd) const {
  TRunResult result;
  // Both pipe ends start inheritable so the child receives the write end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  // The read end is then made non-inheritable, so only this process can read the pipe.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const std::wstring app = FFolder + L"RunAssist.exe";
  std::wstring command = L"\"" + app + L"\" " + tail;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd.empty() ? FFolder : cwd;
  BOOL started =
      CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi);
  // Our copy of the write end is closed at once, so only the child holds it.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    // 0xDEAD tells a failed start apart, and Out stays empty.
    result.ExitCode = 0xDEAD;
    return result;
  }
  CloseHandle(pi.hThread);
  // Polling the pipe: a grandchild that inherited nothing cannot keep the read open forever.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  auto drain = [&] {
    DWORD avail = 0;
    // Reading no more than PeekNamedPipe reports keeps ReadFile from blocking.
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd, buffer, std::min<DWORD>(avail, sizeof buffer), &got, nullptr) || got == 0) break;
      result.Out.append(buffer, got);
    }
  };
  // Draining every 10 ms keeps a full pipe from stalling the child. With the default timeout, a
  // run ends 180000 ms after its start.
  while (WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
    drain();
    if (GetTickCount64() > deadline) {
      result.TimedOut = true;
      TerminateProcess(pi.hProcess, 0xDEAD);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  // This last drain collects anything written just before the process ended.
  drain();
  GetExitCodeProcess(pi.hProcess, &result.ExitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(readEnd);
  return result;
}

THolder TRig::StartHolder(const std::wstring& programName, const std::wstring& args) {
  const std::wstring app = FFolder + programName;
  // The counter gives each holder its own file, such as ready1.txt and then ready2.txt.
  const std::wstring ready = FFolder + L"ready" + std::to_wstring(++FReadyCount) + L".txt";
  std::wstring command = L"\"" + app + L"\" " + args + L" \"-ready=" + ready + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  THolder holder;
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, FFolder.c_str(), &si,
                      &pi))
    return holder;
  CloseHandle(pi.hThread);
  holder = {pi.hProcess, pi.dwProcessId};
  // The holder is recorded before the wait, so the destructor ends it even if it never reports
  // ready.
  FHolders.push_back(holder);
  const ULONGLONG deadline = GetTickCount64() + 180000;
  while (!Exists(ready) && GetTickCount64() < deadline) {
    if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  // An Id of 0 marks a holder that ended or timed out unready, though its Process handle stays
  // valid.
  if (!Exists(ready)) holder.Id = 0;
  DeleteFileW(ready.c_str());
  return holder;
}

DWORD TRig::WaitHolder(const THolder& holder, DWORD timeoutMs) {
  // The wait result is ignored; the exit code read afterwards is STILL_ACTIVE if the holder still
  // runs.
  WaitForSingleObject(holder.Process, timeoutMs);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(holder.Process, &code);
  return code;
}

}  // namespace rax::test
