// The operating-system layer: the only code of the kit that includes <windows.h> or POSIX headers for
// OS services. Everything else asks for modules, files, environment, text conversion, random bytes and
// time through these functions, so the same code runs in the 32-bit Windows build and in the native
// Linux build.
//
// The library is static and compiled into every module that uses it, so OwnModule() names the module
// (library or program) that the calling code is part of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#define KIT_STDCALL __stdcall
#define KIT_EXPORT extern "C" __declspec(dllexport)
#else
#define KIT_STDCALL
#define KIT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace plat {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// ---------------------------------------------------------------------------------------------------
// Modules

using ModuleHandle = void*;

// Loads a library by path or bare name with the system's search (natively the name is first mapped to
// its Linux counterpart, see MapLibraryName). Native libraries are loaded RTLD_NOW | RTLD_LOCAL.
// Returns nullptr on failure with LastError() set.
ModuleHandle LoadModule(std::u16string_view path);

// Loads one of the operating system's own libraries (advapi32, crypt32, winscard, ...) from the system
// folder only, never through the caller's, the program's or PATH's folders.
ModuleHandle LoadSystemModule(std::u16string_view name);

// The handle of a module already in the process whose file name (without folder, compared without
// regard to case on win32) is fileName, without raising its reference count; nullptr when none.
ModuleHandle FindLoadedModule(std::u16string_view fileName);

// Releases one reference taken by LoadModule / LoadSystemModule.
bool UnloadModule(ModuleHandle module);

void* FindSymbol(ModuleHandle module, const char* name);

template <class Fn>
Fn FindFunction(ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(FindSymbol(module, name));
}

// Full file name of a loaded module; empty when it cannot be obtained.
std::u16string ModuleFileName(ModuleHandle module);

// The module (library or program) that this copy of the platform layer is linked into.
ModuleHandle OwnModule();
std::u16string OwnModuleFileName();

// The file of the process's executable (not of the calling library).
std::u16string HostProgramFileName();

// Native build: a Windows library name maps to its Linux counterpart: known outside libraries to their
// Linux file names (libeay32.dll -> libcrypto.so.3, winscard.dll -> libpcsclite.so.1, ...), any other
// "name.dll" to "name.so". A folder part is kept. Win32 build: the name unchanged.
std::u16string MapLibraryName(std::u16string_view name);

// Folder of the OS's own libraries, with a trailing delimiter; empty natively (the dynamic loader's
// default search, which never includes the current folder, applies there).
std::u16string SystemFolder();

// ---------------------------------------------------------------------------------------------------
// File version resources (win32); always false natively, where files carry no version resource.

struct FileVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
};
bool GetFileVersion(std::u16string_view fileName, FileVersion& out);

// ---------------------------------------------------------------------------------------------------
// Errors

// The calling thread's last system error code (GetLastError on win32; natively the code the last
// failing platform call left, errno-style, or 126 "module not found" for a failed library load).
uint32_t LastError();
void SetLastError(uint32_t code);

// The system's message text for a code, as the system gives it (may end in CR LF or a full stop).
std::u16string ErrorMessage(uint32_t code);

// Sets the process's error mode for the thread for the scope (SetThreadErrorMode on win32, nothing
// natively) and restores the previous one.
class ErrorModeScope {
 public:
  explicit ErrorModeScope(uint32_t mode);
  ~ErrorModeScope();
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  uint32_t previous_ = 0;
};
inline constexpr uint32_t kSemNoOpenFileErrorBox = 0x8000;

// ---------------------------------------------------------------------------------------------------
// Environment

#if defined(_WIN32)
inline constexpr std::u16string_view kPathVarName = u"Path";
inline constexpr char16_t kPathListSeparator = u';';
#else
inline constexpr std::u16string_view kPathVarName = u"PATH";
inline constexpr char16_t kPathListSeparator = u':';
#endif

// False (value cleared) when the variable is not set.
bool GetEnv(std::u16string_view name, std::u16string& value);
bool SetEnv(std::u16string_view name, std::u16string_view value);
bool UnsetEnv(std::u16string_view name);

// ---------------------------------------------------------------------------------------------------
// Paths. "\" and "/" both separate path parts on both builds; the native file-system calls turn "\"
// into "/". New paths are built with kPathDelimiter.

#if defined(_WIN32)
inline constexpr char16_t kPathDelimiter = u'\\';
#else
inline constexpr char16_t kPathDelimiter = u'/';
#endif

inline constexpr bool IsPathDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }

// Name after the last delimiter (or drive colon on win32).
std::u16string ExtractFileName(std::u16string_view path);
// Folder part including its trailing delimiter ("" when the path has none).
std::u16string ExtractFilePath(std::u16string_view path);
// Folder part without the trailing delimiter.
std::u16string ExtractFileDir(std::u16string_view path);
std::u16string IncludeTrailingDelimiter(std::u16string_view path);
std::u16string ExcludeTrailingDelimiter(std::u16string_view path);
// Absolute form of a path (against the current folder); the path itself when that fails.
std::u16string ExpandFileName(std::u16string_view path);
// Upper-cases a path on win32 (case-insensitive file systems); unchanged natively.
std::u16string UpperCasePath(std::u16string_view path);

#if defined(_WIN32)
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif
// The path as the OS's file calls take it (UTF-16 on win32; UTF-8 with "/" natively).
NativePath ToNativePath(std::u16string_view path);
std::u16string FromNativePath(const NativePath& path);

// (RemoveFile and CopyFileTo: <windows.h> turns DeleteFile and CopyFile into macros.)
bool FileExists(std::u16string_view path);  // a file, not a folder
bool DirectoryExists(std::u16string_view path);
bool CreateDir(std::u16string_view path);  // one level; true when it exists afterwards
bool ForceDirectories(std::u16string_view path);  // every missing level
bool RemoveFile(std::u16string_view path);
bool RemoveDir(std::u16string_view path);  // empty folder
bool RenameFile(std::u16string_view from, std::u16string_view to);  // replaces an existing target
bool CopyFileTo(std::u16string_view from, std::u16string_view to, bool failIfExists);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(std::u16string_view path);
// fopen with a mode such as "rb", "wb", "ab"; nullptr on failure.
std::FILE* OpenFile(std::u16string_view path, const char* mode);
// Makes a file readable and writable by its owner only, where the platform supports it.
bool RestrictToOwner(std::u16string_view path);
// Creates (or truncates) a file for binary writing that is readable and writable by its owner only
// from its first byte on, where the platform supports it (for key files); nullptr on failure.
std::FILE* OpenOwnerOnlyFile(std::u16string_view path);
// Sets or clears a file's read-only attribute (natively: the write permission bits).
bool SetFileReadOnly(std::u16string_view path, bool readOnly);

struct DirEntry {
  std::u16string name;
  bool isDirectory = false;
};
// Entries of a folder ("." and ".." left out), in no particular order; false when it cannot be read.
bool ListDirectory(std::u16string_view folder, std::vector<DirEntry>& entries);

std::u16string TempFolder();  // with a trailing delimiter
std::u16string CurrentFolder();

// ---------------------------------------------------------------------------------------------------
// Text. UTF-16 at library boundaries, 8-bit text in the system's ANSI code page (1251 in the Wine test
// runs, as on a Russian Windows; UTF-8 natively).

std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// Exact, table-free conversions independent of any code page (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
uint32_t AnsiCodePage();

// Comparison and case mapping by the user's default locale: negative, 0 or positive. Win32: the
// system's linguistic rules; natively code-point order, with simple case folding of the Latin, Latin-1,
// Greek and Cyrillic letters when ignoring case.
int CompareAnsiText(std::string_view a, std::string_view b, bool ignoreCase);
int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase);
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);

// The user's locale formats for numbers, dates and times. Pictures use the system's picture letters
// ("dd.MM.yyyy", "H:mm:ss"); day names run from Sunday. Win32: the user default locale. Natively every
// field is empty (the native build has no user locale of the kind; callers keep their own defaults).
struct LocaleFormats {
  std::u16string decimalSeparator, shortDate, longTime, timeAM, timePM;
  std::u16string shortMonthNames[12], longMonthNames[12], shortDayNames[7], longDayNames[7];
};
LocaleFormats UserLocaleFormats();

// ---------------------------------------------------------------------------------------------------
// Random bytes from the OS's cryptographic generator. False when the generator fails.

bool RandomBytes(void* buffer, std::size_t size);

// ---------------------------------------------------------------------------------------------------
// Clock. Unit tests may replace it in-process (time-outs, waits, dates); product code never reads the
// environment to change it.

struct DateTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

uint64_t TickMs();  // monotonic milliseconds
void SleepMs(uint32_t milliseconds);
DateTime LocalNow();
DateTime UtcNow();

struct ClockHooks {
  uint64_t (*tickMs)() = nullptr;
  void (*sleepMs)(uint32_t) = nullptr;
  DateTime (*localNow)() = nullptr;
  DateTime (*utcNow)() = nullptr;
};
// Replaces the clock of this module's copy of the platform layer; nullptr restores the real one.
void SetClockHooks(const ClockHooks* hooks);

// ---------------------------------------------------------------------------------------------------
// One step of the host application's message loop (handles the waiting messages of the calling
// thread; nothing natively).

void ProcessMessages();

}  // namespace plat
