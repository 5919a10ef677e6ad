/*
 * Implements the services with Win32: registry keys wrapped in Win32Key, processes through the
 * process-status and process-handle calls, library mapping, a file access check, program start and
 * message boxes. W and U pass char16_t text to and from the wide API, which relies on wchar_t
 * being 16 bits on Windows. Handle closes process handles on every return path. RunElevated starts
 * this same program again through the shell's elevation prompt.
 */
#include "system_win32.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include "command_line.h"
#include "ini_file.h"
#include "platform.h"

namespace addon {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::u16string U(const wchar_t* s, std::size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

std::string Utf8(std::u16string_view s) { return plat::Utf16ToUtf8(s); }

// Example: "Software\\X\\" opens Software\\X.
std::u16string KeyPath(const std::u16string& path) {
  std::u16string p = path;
  while (!p.empty() && p.back() == u'\\') p.pop_back();  // the key's name, not an empty sub-key
  return p;
}

HKEY RootKey(TRegRoot root) { return root == TRegRoot::ClassesRoot ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER; }

// Owns one handle and closes it unless it is null, so each early return below releases it.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

class Win32Key : public TRegKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }

  bool ReadString(const std::u16string& name, std::u16string& value) override {
    // The first query only learns the type and byte size; a missing value gives false and any
    // other failure raises.
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key_, W(name), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) throw ERegistryError("Failed to get data for '" + Utf8(name) + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryError("Invalid data type for '" + Utf8(name) + "'");
    // Allocates one wide character more than reported, so a value stored without its NUL still
    // fits. Then the length actually returned decides, and trailing NULs are stripped. Example: 10
    // bytes "abcd\0" give a buffer of 6, resized to 5, giving "abcd".
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key_, W(name), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
    if (rc != ERROR_SUCCESS) throw ERegistryError("Failed to get data for '" + Utf8(name) + "'");
    buf.resize(bytes / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    value = U(buf.data(), buf.size());
    return true;
  }

  // A failure, a type other than the 32-bit number, or another size gives false; nothing is
  // raised.
  bool ReadInteger(const std::u16string& name, int32_t& value) override {
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key_, W(name), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data))
      return false;
    value = static_cast<int32_t>(data);
    return true;
  }

  std::vector<std::u16string> SubKeyNames() override {
    std::vector<std::u16string> names;
    wchar_t name[256];
    // Stops at the first call that does not succeed, the normal end included. length is reset for
    // each index because the call overwrites it with the name's length.
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      LONG rc = RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;
      names.push_back(U(name, length));
    }
    return names;
  }

  void WriteString(const std::u16string& name, const std::u16string& value) override {
    // The byte count includes the terminating NUL: "ab" is written as 6 bytes.
    DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    if (RegSetValueExW(key_, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) !=
        ERROR_SUCCESS)
      throw ERegistryError("Failed to set data for '" + Utf8(name) + "'");
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<TRegKey> TWin32Services::OpenKey(TRegRoot root, const std::u16string& path, bool writable) {
  HKEY key = nullptr;
  REGSAM access = writable ? KEY_READ | KEY_WRITE : KEY_READ;
  if (RegOpenKeyExW(RootKey(root), W(KeyPath(path)), 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32Key>(key);
}

std::unique_ptr<TRegKey> TWin32Services::CreateKey(TRegRoot root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(RootKey(root), W(KeyPath(path)), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<Win32Key>(key);
}

bool TWin32Services::KeyExists(TRegRoot root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(RootKey(root), W(KeyPath(path)), 0, STANDARD_RIGHTS_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::vector<uint32_t> TWin32Services::EnumProcessIds() {
  DWORD ids[1024];
  DWORD bytes = 0;
  // Only 1024 identifiers fit, and the returned byte count gives how many there are; with more
  // processes the list is cut at 1024.
  if (!EnumProcesses(ids, sizeof(ids), &bytes)) return {};
  return std::vector<uint32_t>(ids, ids + bytes / sizeof(DWORD));
}

bool TWin32Services::ReadProcess(uint32_t pid, std::u16string& name, std::vector<TModuleEntry>& modules) {
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.h) return false;
  wchar_t buf[1024];
  // A failed name read gives n of 0, so the name is empty while the result is still true.
  DWORD n = GetModuleBaseNameW(process.h, nullptr, buf, 1024);
  name = U(buf, n);
  HMODULE handles[1024];
  DWORD bytes = 0;
  // Without a module list the process is still reported, with only its name.
  if (!EnumProcessModules(process.h, handles, sizeof(handles), &bytes)) return true;
  // The reported byte count covers every module, which may be more than the array holds, so the
  // count is capped at 1024.
  DWORD count = std::min<DWORD>(bytes / sizeof(HMODULE), 1024);
  for (DWORD i = 0; i < count; ++i) {
    if (!handles[i]) continue;
    n = GetModuleFileNameExW(process.h, handles[i], buf, 1024);
    if (n == 0) continue;
    // The handle as a number: its low 32 bits, all there is on the 32-bit build.
    modules.push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handles[i])), U(buf, n)});
  }
  return true;
}

std::u16string TWin32Services::ProcessFolder(uint32_t pid) {
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.h) return {};
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameExW(process.h, nullptr, buf, 1024);
  if (n == 0) return {};
  return plat::ExtractFilePath(U(buf, n));
}

TKillResult TWin32Services::KillProcess(uint32_t pid, const std::u16string& name) {
  Handle process(
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // An invalid parameter means no process has this identifier, so it is gone; any other failure,
  // such as refused access, is Failed.
  if (!process.h) return GetLastError() == ERROR_INVALID_PARAMETER ? TKillResult::Gone : TKillResult::Failed;
  // The name is read through the same handle: the process checked is the process terminated.
  wchar_t buf[MAX_PATH * 2];
  // n goes in as the buffer's size in characters and comes back as the name's length.
  DWORD n = MAX_PATH * 2;
  if (!QueryFullProcessImageNameW(process.h, 0, buf, &n)) return TKillResult::Failed;
  // A process that has already ended, or whose executable is not the listed one, counts as gone
  // and is left alone.
  if (WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0 || !SameText(plat::ExtractFileName(U(buf, n)), name))
    return TKillResult::Gone;
  if (!TerminateProcess(process.h, 0xFFFFFFFFu)) return TKillResult::Failed;
  // The wait makes Killed mean the process has actually ended.
  WaitForSingleObject(process.h, INFINITE);
  return TKillResult::Killed;
}

bool TWin32Services::RunProgram(const std::u16string& path) {
  // The path is quoted as the first argument so that spaces in it do not split it. The program's
  // own folder becomes its working folder when the path has one.
  std::wstring command = L"\"" + std::wstring(W(path)) + L"\"";
  std::u16string folder = plat::ExtractFileDir(path);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(W(path), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : W(folder), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void* TWin32Services::MapLibrary(const std::u16string& path, uint32_t& error) {
  // Critical-error and missing-file boxes are suppressed while mapping. The error is read before
  // the previous mode is restored.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The library is mapped without its entry routine running or its imports being resolved.
  HMODULE module = LoadLibraryExW(W(path), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  error = module ? 0 : GetLastError();
  SetErrorMode(previous);
  return module;
}

bool TWin32Services::FindEntryPoint(void* library, const char* name, uint32_t& error) {
  if (GetProcAddress(static_cast<HMODULE>(library), name)) return true;
  error = GetLastError();
  return false;
}

void TWin32Services::ReleaseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool TWin32Services::CheckAccess(const std::u16string& path, uint32_t mask) {
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  // This first call only reports the size the descriptor needs. A size of 0 means the security
  // could not be read, which is answered as no access.
  GetFileSecurityW(W(path), what, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<unsigned char> descriptor(needed);
  if (!GetFileSecurityW(W(path), what, descriptor.data(), needed, &needed)) return false;
  HANDLE processToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &processToken)) return false;
  Handle owned(processToken);
  HANDLE token = nullptr;
  // AccessCheck needs an impersonation token, so the process token is duplicated at that level.
  if (!DuplicateToken(processToken, SecurityImpersonation, &token)) return false;
  Handle ownedToken(token);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD desired = mask;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  if (!::AccessCheck(descriptor.data(), token, desired, &mapping, &privileges, &privilegesSize, &granted,
                     &status))
    return false;
  // True only when the check passed and the granted rights equal the mask exactly.
  return status && granted == mask;
}

std::u16string TWin32Services::HostsFileName() {
  // The system's own folder, not the "windir" variable, which any process of the user can set for an
  // elevated writer.
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
  // 0 is a failure, and MAX_PATH or more means the buffer was too small; both give an empty name.
  if (n == 0 || n >= MAX_PATH) return {};
  return U(buf, n) + u"\\System32\\Drivers\\etc\\hosts";
}

void TWin32Services::ShowMessage(TMessageKind kind, const std::u16string& text) {
  UINT icon = kind == TMessageKind::Information ? MB_ICONINFORMATION
              : kind == TMessageKind::Warning   ? MB_ICONWARNING
                                                : MB_ICONERROR;
  std::u16string caption(kBoxCaption);
  MessageBoxW(nullptr, W(text), W(caption), MB_OK | icon);
}

bool TWin32Services::AskYesNo(const std::u16string& text) {
  std::u16string caption(kBoxCaption);
  return MessageBoxW(nullptr, W(text), W(caption), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TWin32Services::WriteErrorLine(const std::u16string& text) {
  // AllocConsole succeeds only in a process without a console. That new console is hidden at once
  // and freed after the line.
  bool own = AllocConsole() != 0;
  if (own) {
    if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
  }
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::u16string line = text + u"\r\n";
  DWORD written = 0, mode = 0;
  if (err && err != INVALID_HANDLE_VALUE) {
    // A real console takes the UTF-16 text; a redirected handle, such as a pipe, gets bytes in the
    // ANSI code page.
    if (GetConsoleMode(err, &mode)) {
      WriteConsoleW(err, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
    } else {
      std::string bytes = plat::Utf16ToAnsi(line);
      WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
  }
  if (own) FreeConsole();
}

// Runs this program again with switchText through the runas verb, which asks for elevation, and
// waits for that copy to end. Returns false when the start fails or is refused; the copy's exit
// code is not read.
bool RunElevated(const std::u16string& switchText) {
  std::u16string self = plat::HostProgramFileName();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without the no-UI flag a failed start would show the shell's own error box.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = W(self);
  info.lpParameters = W(switchText);
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return false;
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

}  // namespace addon
