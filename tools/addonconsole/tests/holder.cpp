// Holds a library loaded until it is terminated: "holder <library> <marker file>" loads the library,
// then creates the marker file and waits.
#include <windows.h>
#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 3) return 2;
  if (!LoadLibraryW(argv[1])) return 3;
  HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  for (;;) Sleep(1000);
}
