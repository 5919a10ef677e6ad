// The Windows services of the installer helper.
#include "rax_system_win.h"

#include <windows.h>

#include "engine_loader.h"
#include "platform.h"

namespace rax {

void TWindowsSystem::WriteLine(std::u16string_view Text) {
  std::u16string line(Text);
  line += u"\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    // A pipe or file: installers read the system's ANSI code page.
    std::string bytes = plat::Utf16ToAnsi(line);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

std::u16string TWindowsSystem::CommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line ? std::u16string(line, line + wcslen(line)) : std::u16string();
}

std::u16string TWindowsSystem::ExeFileName() { return eng::GetModuleFileNameTrimmed(nullptr); }

uint32_t TWindowsSystem::CurrentProcessId() { return GetCurrentProcessId(); }

void TWindowsSystem::FindLockingProcesses(const TStringList& Files, TMyProcessList& Result) {
  rax::FindLockingProcesses(Files, Result);
}

bool TWindowsSystem::KillProcess(uint32_t ProcessID) { return rax::KillProcess(ProcessID); }

namespace {
class TWinDeleteProbe : public TDeleteProbe {
 public:
  explicit TWinDeleteProbe(HANDLE File) : FFile(File) {}
  bool SetDeleteMark(bool Delete) override {
    FILE_DISPOSITION_INFO mark{};
    mark.DeleteFile = Delete ? TRUE : FALSE;
    return SetFileInformationByHandle(FFile, FileDispositionInfo, &mark, sizeof mark) != FALSE;
  }
  std::u16string LastErrorText() override { return Trim(plat::ErrorMessage(plat::LastError())); }

 private:
  HANDLE FFile;
};
}  // namespace

TDeleteTest TWindowsSystem::TestDelete(const std::u16string& FileName) {
  // Opened alone with read and delete access: any other open handle refuses, as a deletion would be
  // refused or left pending. Then the file is marked for deletion on this handle (a read-only file or
  // a mapped program refuses) and the mark is cleared again before the handle closes, so nothing is
  // removed.
  std::wstring name(FileName.begin(), FileName.end());
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TDeleteTest::Locked;
  TWinDeleteProbe probe(file);
  try {
    TDeleteTest result = TestDeleteMark(probe, FileName);
    CloseHandle(file);
    return result;
  } catch (...) {
    CloseHandle(file);
    throw;
  }
}

bool TWindowsSystem::RunExe(const std::u16string& ExeName, const std::u16string& Params,
                            const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) {
  return rax::RunExe(ExeName, Params, WorkDir, ErrorText, Wait);
}

bool TWindowsSystem::RunExe_Admin(const std::u16string& ExeName, const std::u16string& Params,
                                  const std::u16string& WorkDir, std::u16string& ErrorText, bool Wait) {
  return rax::RunExe_Admin(ExeName, Params, WorkDir, ErrorText, Wait);
}

}  // namespace rax
