// AddonConsole's entry point. A service switch ("/WH", "/WP") performs its repair without any window and
// ends with its exit code; otherwise the main window opens.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "command_line.h"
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
    // The main window is not part of this program yet: a run without a service switch ends at once.
    return 0;
  } catch (...) {
    return 1;
  }
}
