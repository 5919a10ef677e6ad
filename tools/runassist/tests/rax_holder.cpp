// A program the installer helper's Windows tests start and examine: it loads libraries, holds files
// open in given sharing modes, reports what it was started with, and keeps a top-level window with a
// message loop until it receives the quit message (or 15 minutes pass).
//   -load=<dll>            LoadLibraryW
//   -open=<share>:<file>   open for reading and writing; share: any of r, w, d ("-" for none)
//   -ready=<file>          written once everything above is in place
//   -args=<file>           the arguments as the system's parser splits them, one per line (UTF-8)
//   -cwd=<file>            the current folder
//   -sleep=<ms>            wait before anything else
//   -exit=<code>           end at once with this code (after -args, -cwd and -sleep)
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void WriteUtf8(const std::wstring& path, const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                      nullptr);
  HANDLE f =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER) {
    PostQuitMessage(3);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring ready;
  int exitCode = -1;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    auto value = [&](const wchar_t* key) {
      std::wstring k = key;
      return a.rfind(k, 0) == 0 ? a.substr(k.size()) : std::wstring();
    };
    if (auto v = value(L"-args="); !v.empty()) {
      std::wstring text;
      for (int k = 0; k < argc; ++k) text += std::wstring(argv[k]) + L"\n";
      WriteUtf8(v, text);
    } else if (auto v2 = value(L"-cwd="); !v2.empty()) {
      wchar_t dir[MAX_PATH + 1];
      DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, dir);
      WriteUtf8(v2, std::wstring(dir, n));
    } else if (auto v3 = value(L"-sleep="); !v3.empty()) {
      Sleep(static_cast<DWORD>(_wtoi(v3.c_str())));
    } else if (auto v4 = value(L"-exit="); !v4.empty()) {
      exitCode = _wtoi(v4.c_str());
    } else if (auto v5 = value(L"-load="); !v5.empty()) {
      if (!LoadLibraryW(v5.c_str())) return 20;
    } else if (auto v6 = value(L"-open="); !v6.empty()) {
      std::size_t colon = v6.find(L':');
      std::wstring share = v6.substr(0, colon), file = v6.substr(colon + 1);
      DWORD mode = 0;
      if (share.find(L'r') != std::wstring::npos) mode |= FILE_SHARE_READ;
      if (share.find(L'w') != std::wstring::npos) mode |= FILE_SHARE_WRITE;
      if (share.find(L'd') != std::wstring::npos) mode |= FILE_SHARE_DELETE;
      if (CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, mode, nullptr, OPEN_EXISTING, 0, nullptr) ==
          INVALID_HANDLE_VALUE)
        return 21;
    } else if (auto v7 = value(L"-ready="); !v7.empty()) {
      ready = v7;
    }
  }
  if (exitCode != -1) return exitCode;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"RaxHolderWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Rax holder", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 22;
  // Long enough for the slowest test machine (an emulated one runs a RunAssist search in about 30 s);
  // the rig ends its holders itself.
  SetTimer(window, 1, 15 * 60 * 1000, nullptr);
  if (!ready.empty()) WriteUtf8(ready, L"ready");
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  return got == 0 ? static_cast<int>(msg.wParam) : 23;
}
