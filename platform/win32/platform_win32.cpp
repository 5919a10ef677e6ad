// 32-bit Windows implementation of the platform layer.
#include <windows.h>
#include <bcrypt.h>
#include <winver.h>

#include <cwchar>

#include "platform.h"
#include "platform_impl.h"

namespace plat {

namespace {

const wchar_t* W(const std::wstring& s) { return s.c_str(); }

// Copies UTF-16 code units one by one into wchar_t. On Windows wchar_t is 16 bits, so no
// conversion takes place.
std::wstring ToW(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::u16string FromW(const wchar_t* s, std::size_t n) { return std::u16string(s, s + n); }
std::u16string FromW(const wchar_t* s) { return s ? FromW(s, std::wcslen(s)) : std::u16string(); }

// Calls fill(buffer, size) with a growing buffer until the whole text fits; fill answers the length
// written (the size or more when it was cut), 0 on failure.
template <class Fill>
std::u16string ReadGrowing(Fill fill) {
  // Starts at MAX_PATH + 1, which covers most paths on the first call.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    // An answer of 0 means failure and gives an empty string. Callers such as GetEnv rely on this
    // to check the last error afterwards.
    if (n == 0) return {};
    // A length below the buffer size means the whole text fitted. An answer at or above the size
    // means the text was cut, or that the call is reporting the size it needs.
    if (n < buffer.size()) return FromW(buffer.data(), n);
    // Grows to twice the size, or to the reported need plus one if that is larger. For example,
    // 261 with n = 300 grows to 522, and 261 with n = 600 grows to 601. After 8 rounds the
    // function gives up with an empty string.
    buffer.resize(buffer.size() * 2 > n ? buffer.size() * 2 : n + 1);
  }
  return {};
}

}  // namespace

// ----------------------------------------------------------------------------------------- modules

ModuleHandle LoadModule(std::u16string_view path) {
  // The loader, unlike the file calls, takes only "\" as a path delimiter.
  std::wstring native = ToW(path);
  for (wchar_t& c : native)
    if (c == L'/') c = L'\\';
  return LoadLibraryW(native.c_str());
}

ModuleHandle LoadSystemModule(std::u16string_view name) {
  // Uses only the file-name part of name and prefixes the system folder, so the loader loads the
  // copy from the system folder instead of searching its usual path.
  return LoadLibraryW(W(ToW(SystemFolder() + ExtractFileName(name))));
}

ModuleHandle FindLoadedModule(std::u16string_view fileName) {
  std::wstring name = ToW(ExtractFileName(fileName));
  // Because the module's reference count is not raised, the handle must not be passed to
  // UnloadModule.
  return GetModuleHandleW(name.c_str());  // takes no reference
}

// A null handle answers false without calling the loader.
bool UnloadModule(ModuleHandle module) { return module && FreeLibrary(static_cast<HMODULE>(module)); }

void* FindSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::u16string ModuleFileName(ModuleHandle module) {
  if (!module) return {};
  return ReadGrowing([module](wchar_t* b, DWORD n) { return GetModuleFileNameW(static_cast<HMODULE>(module), b, n); });
}

ModuleHandle OwnModule() {
  HMODULE module = nullptr;
  // Resolves the module that contains this function's own code, whether that is the program or a
  // library, without adding a reference that would need freeing.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

std::u16string OwnModuleFileName() { return ModuleFileName(OwnModule()); }

std::u16string HostProgramFileName() {
  // A null module handle asks for the file of the running executable.
  return ReadGrowing([](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); });
}

std::u16string SystemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  // A result above MAX_PATH is the size the call would need, not a length written, so it is
  // treated as failure.
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return IncludeTrailingDelimiter(FromW(buffer, n));
}

bool GetFileVersion(std::u16string_view fileName, FileVersion& out) {
  std::wstring name = ToW(fileName);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return false;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(name.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The "\" query returns the fixed root block. A shorter block is rejected so that the fields
  // read below lie within it.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO))
    return false;
  // Each version DWORD packs two 16-bit parts. For example, dwFileVersionMS 0x00020005 gives major
  // 2 and minor 5.
  out.major = HIWORD(info->dwFileVersionMS);
  out.minor = LOWORD(info->dwFileVersionMS);
  out.release = HIWORD(info->dwFileVersionLS);
  out.build = LOWORD(info->dwFileVersionLS);
  return true;
}

// ------------------------------------------------------------------------------------------ errors

uint32_t LastError() { return GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

std::u16string ErrorMessage(uint32_t code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // The system allocates the buffer (FORMAT_MESSAGE_ALLOCATE_BUFFER), so it is released with
  // LocalFree.
  std::u16string result = n && text ? FromW(text, n) : std::u16string();
  if (text) LocalFree(text);
  return result;
}

ErrorModeScope::ErrorModeScope(uint32_t mode) {
  DWORD old = 0;
  // previous_ is updated only when the mode change succeeded, so the destructor restores either
  // the captured mode or the member's prior value.
  if (SetThreadErrorMode(mode, &old)) previous_ = old;
}

ErrorModeScope::~ErrorModeScope() { SetThreadErrorMode(previous_, nullptr); }

// ------------------------------------------------------------------------------------- environment

bool GetEnv(std::u16string_view name, std::u16string& value) {
  std::wstring n = ToW(name);
  ::SetLastError(0);
  value = ReadGrowing([&n](wchar_t* b, DWORD size) {
    DWORD r = GetEnvironmentVariableW(n.c_str(), b, size);
    return r;
  });
  // Only ERROR_ENVVAR_NOT_FOUND counts as absent, so a variable that exists but is empty still
  // answers true.
  if (value.empty()) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return true;
}

bool SetEnv(std::u16string_view name, std::u16string_view value) {
  return SetEnvironmentVariableW(W(ToW(name)), W(ToW(value)));
}

// Passing a null value to SetEnvironmentVariableW deletes the variable.
bool UnsetEnv(std::u16string_view name) { return SetEnvironmentVariableW(W(ToW(name)), nullptr); }

// ------------------------------------------------------------------------------------------- paths

NativePath ToNativePath(std::u16string_view path) { return ToW(path); }
std::u16string FromNativePath(const NativePath& path) { return FromW(path.c_str(), path.size()); }

std::u16string ExpandFileName(std::u16string_view path) {
  std::wstring p = ToW(path);
  std::u16string full = ReadGrowing([&p](wchar_t* b, DWORD n) { return GetFullPathNameW(p.c_str(), n, b, nullptr); });
  // If the system cannot expand the path, the input is returned unchanged instead of an empty
  // string.
  return full.empty() ? std::u16string(path) : full;
}

std::u16string UpperCasePath(std::u16string_view path) {
  std::wstring p = ToW(path);
  // Upper-cases in place, so the result has exactly the length of the input.
  if (!p.empty()) CharUpperBuffW(p.data(), static_cast<DWORD>(p.size()));
  return FromW(p.data(), p.size());
}

std::u16string TempFolder() {
  // The trailing delimiter is ensured here, so callers can append a name directly, as TempDir
  // does.
  return IncludeTrailingDelimiter(ReadGrowing([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); }));
}

std::u16string CurrentFolder() {
  return ReadGrowing([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); });
}

// ------------------------------------------------------------------------------------------- files

bool FileExists(std::u16string_view path) {
  DWORD a = GetFileAttributesW(W(ToW(path)));
  // A path that exists but is a folder answers false.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(std::u16string_view path) {
  DWORD a = GetFileAttributesW(W(ToW(path)));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(std::u16string_view path) {
  if (CreateDirectoryW(W(ToW(path)), nullptr)) return true;
  // A folder that already exists counts as success. A file of the same name fails, because
  // DirectoryExists is false for it.
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

bool ForceDirectories(std::u16string_view path) {
  std::u16string dir = ExcludeTrailingDelimiter(path);
  // An empty path answers false. A folder that already exists answers true without creating
  // anything.
  if (dir.empty() || DirectoryExists(dir)) return !dir.empty();
  std::u16string parent = ExtractFileDir(dir);
  // The parent != dir check stops the recursion at a root, where ExtractFileDir returns the path
  // itself.
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  return CreateDir(dir);
}

bool RemoveFile(std::u16string_view path) { return DeleteFileW(W(ToW(path))); }
bool RemoveDir(std::u16string_view path) { return RemoveDirectoryW(W(ToW(path))); }

bool RenameFile(std::u16string_view from, std::u16string_view to) {
  // Replaces an existing target, and may copy then delete when the target is on another volume.
  return MoveFileExW(W(ToW(from)), W(ToW(to)), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
}

bool CopyFileTo(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  return CopyFileW(W(ToW(from)), W(ToW(to)), failIfExists);
}

int64_t FileSize(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(W(ToW(path)), GetFileExInfoStandard, &data)) return -1;
  // Joins the two 32-bit halves into one size. A failed query returns -1, which callers can tell
  // apart from an empty file.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::FILE* OpenFile(std::u16string_view path, const char* mode) {
  std::wstring m;
  // Widens the mode one character at a time, which keeps ASCII mode strings such as "wb" intact.
  for (const char* c = mode; *c; ++c) m += static_cast<wchar_t>(*c);
  return _wfopen(W(ToW(path)), m.c_str());
}

bool RestrictToOwner(std::u16string_view) {
  // Files under the user's profile inherit the profile's owner-only access; nothing to narrow here.
  return true;
}

std::FILE* OpenOwnerOnlyFile(std::u16string_view path) {
  // Files under the user's profile inherit the profile's owner-only access (see RestrictToOwner).
  return OpenFile(path, "wb");
}

bool SetFileReadOnly(std::u16string_view path, bool readOnly) {
  std::wstring w = ToW(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  // Clearing read-only on a file that has no other attributes leaves 0, so FILE_ATTRIBUTE_NORMAL,
  // the value meaning "no attributes", is passed instead.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(w.c_str(), attributes) != 0;
}

bool ListDirectory(std::u16string_view folder, std::vector<DirEntry>& entries) {
  entries.clear();
  std::wstring pattern = ToW(IncludeTrailingDelimiter(folder)) + L"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  // An empty match (ERROR_FILE_NOT_FOUND) is a successful empty listing. A missing folder fails
  // with a different error and answers false.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // The "." and ".." entries are skipped, so recursive callers such as RemoveTree never walk up
    // or loop on the same folder.
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
    entries.push_back({FromW(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

// -------------------------------------------------------------------------------------------- text

int CompareAnsiText(std::string_view a, std::string_view b, bool ignoreCase) {
  int r = CompareStringA(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, a.data(), static_cast<int>(a.size()),
                         b.data(), static_cast<int>(b.size()));
  // Maps the CSTR_* results onto -1, 0 and 1. Every result other than less or greater, a failed
  // call included, answers 0.
  return r == CSTR_LESS_THAN ? -1 : (r == CSTR_GREATER_THAN ? 1 : 0);
}

int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  int r = CompareStringW(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0,
                         reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                         reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()));
  return r == CSTR_LESS_THAN ? -1 : (r == CSTR_GREATER_THAN ? 1 : 0);
}

namespace {

std::u16string MapCase(std::u16string_view text, DWORD flags) {
  if (text.empty()) return {};
  // The output buffer is the input's length. If the mapping needs more room, LCMapStringW fails,
  // and the text is returned unchanged.
  std::u16string r(text.size(), u'\0');
  int n = LCMapStringW(LOCALE_USER_DEFAULT, flags, reinterpret_cast<const wchar_t*>(text.data()),
                       static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(r.data()), static_cast<int>(r.size()));
  if (n <= 0) return std::u16string(text);
  r.resize(static_cast<std::size_t>(n));
  return r;
}

}  // namespace

std::u16string UpperCase(std::u16string_view text) { return MapCase(text, LCMAP_UPPERCASE); }
std::u16string LowerCase(std::u16string_view text) { return MapCase(text, LCMAP_LOWERCASE); }

std::u16string AnsiToUtf16(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures, and the second converts into a buffer of exactly that many
  // characters.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return FromW(w.data(), w.size());
}

std::string Utf16ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  std::wstring w = ToW(text);
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

uint32_t AnsiCodePage() { return GetACP(); }

LocaleFormats UserLocaleFormats() {
  auto get = [](LCTYPE type) {
    wchar_t buf[128];
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 128);
    // The count includes the terminating null, so one is dropped. A count of 1 or less (an empty
    // item, or failure) gives an empty string.
    return n > 1 ? FromW(buf, static_cast<std::size_t>(n - 1)) : std::u16string();
  };
  LocaleFormats f;
  f.decimalSeparator = get(LOCALE_SDECIMAL);
  f.shortDate = get(LOCALE_SSHORTDATE);
  f.longTime = get(LOCALE_STIMEFORMAT);
  f.timeAM = get(LOCALE_S1159);
  f.timePM = get(LOCALE_S2359);
  for (int i = 0; i < 12; ++i) {
    f.shortMonthNames[i] = get(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i));
    f.longMonthNames[i] = get(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i));
  }
  for (int i = 0; i < 7; ++i) {  // the system's day names run from Monday
    // Shifts the system's Monday-first days to Sunday-first slots. For example, i = 0 (Monday)
    // fills index 1 and i = 6 (Sunday) fills index 0. This matches the wDayOfWeek numbering (0 =
    // Sunday) that RealNow copies.
    f.shortDayNames[(i + 1) % 7] = get(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + i));
    f.longDayNames[(i + 1) % 7] = get(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + i));
  }
  return f;
}

// ------------------------------------------------------------------------------------------ random

bool RandomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // Caps each request at 0x40000000 bytes so that it fits a ULONG. For example, 0x50000000 bytes
    // are drawn as 0x40000000 and then 0x10000000.
    ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    // Any nonzero NTSTATUS means failure. Bytes already written stay in the buffer, but the
    // function answers false.
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

void ProcessMessages() {
  MSG msg;
  // Drains the calling thread's queue without waiting for new messages.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

namespace impl {

// The 64-bit tick count, so elapsed-time arithmetic does not wrap after about 49 days.
uint64_t RealTickMs() { return GetTickCount64(); }
void RealSleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

DateTime RealNow(bool utc) {
  SYSTEMTIME st{};
  if (utc)
    GetSystemTime(&st);
  else
    GetLocalTime(&st);
  DateTime d;
  d.year = st.wYear;
  d.month = st.wMonth;
  d.day = st.wDay;
  d.hour = st.wHour;
  d.minute = st.wMinute;
  d.second = st.wSecond;
  d.millisecond = st.wMilliseconds;
  d.dayOfWeek = st.wDayOfWeek;
  return d;
}

}  // namespace impl

}  // namespace plat
