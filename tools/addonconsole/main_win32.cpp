// AddonConsole's entry point. A service switch ("/WH", "/WP") performs its repair without any window and
// ends with its exit code; otherwise the main window opens.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "main_window_win32.h"
#include "system_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    addon::TWin32Services services;
    addon::SetServices(&services);
    std::vector<std::u16string> args;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
      for (int i = 1; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
      LocalFree(argv);
    }
    std::optional<int> exitCode = addon::RunServiceSwitches(args);
    addon::SetServices(nullptr);
    if (exitCode) return *exitCode;
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    addon::SetServices(&services);
    const int code = addon::RunMainWindow(args, std::u16string(self, self + length));
    addon::SetServices(nullptr);
    return code;
  } catch (...) {
    return 1;
  }
}
