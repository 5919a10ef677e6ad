// Native (Linux) implementation of the platform layer.
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform.h"
#include "platform_impl.h"

namespace plat {

namespace {

// Windows' code for a library that could not be loaded; natively the loader's own text goes with it.
constexpr uint32_t kErrorModNotFound = 126;

// Error code of the last failed call on this thread; each thread has its own, so one thread's
// failure never shows in another's LastError.
thread_local uint32_t tLastError = 0;
// A fixed buffer, not a string: a thread-local with a destructor in a library that is unloaded before
// the thread ends would be destroyed through code that is gone.
thread_local char tLastLoaderText[512];

// Copies the loader's text at once, because the next dlerror call would return a null pointer for
// the same failure.
void SetLoaderError() {
  const char* text = dlerror();
  // "%s" with a null-checked argument keeps the copy zero-terminated and cut to 511 bytes, e.g. a
  // 600-byte message keeps its first 511.
  std::snprintf(tLastLoaderText, sizeof(tLastLoaderText), "%s", text ? text : "");
  tLastError = kErrorModNotFound;
}

void SetErrno() { tLastError = static_cast<uint32_t>(errno); }

// A null pointer, as getenv gives for a missing variable, becomes an empty string instead of
// reaching the converter.
std::u16string FromUtf8(const char* text) { return text ? Utf8ToUtf16(text) : std::u16string(); }

// readlink does not zero-terminate, so the length n it returns builds the string; a failure or an
// empty result gives an empty string.
std::string ProcSelfExe() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Marks the module that this copy of the platform layer is linked into.
const char kOwnModuleMarker = 0;

}  // namespace

// ----------------------------------------------------------------------------------------- modules

ModuleHandle LoadModule(std::u16string_view path) {
  // MapLibraryName turns a Windows library name into the native one (per the tests, "libeay32.dll"
  // becomes "libcrypto.so.3"), and ToNativePath then turns backslashes into slashes.
  NativePath native = ToNativePath(MapLibraryName(path));
  // Clears any earlier loader message so that SetLoaderError reports this dlopen's failure only.
  dlerror();
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than at
  // a later call; RTLD_LOCAL keeps the library's symbols out of later loads.
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) SetLoaderError();
  return handle;
}

// Any folder part of the name is dropped, so "C:\\x\\libeay32.dll" is searched as "libeay32.dll".
ModuleHandle LoadSystemModule(std::u16string_view name) {
  // The dynamic loader's default search covers only the system's library folders (and what the
  // environment of the process adds), never the current folder: a bare name is the safe form.
  return LoadModule(ExtractFileName(name));
}

// The name is mapped and cut to its file name first, so a Windows name such as "LIBEAY32.DLL"
// looks for the mapped native file name.
ModuleHandle FindLoadedModule(std::u16string_view fileName) {
  std::string wanted = Utf16ToUtf8(ExtractFileName(MapLibraryName(fileName)));
  struct Search {
    const std::string* wanted;
    std::string path;
  } search{&wanted, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        // The program itself has an empty name and is skipped.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const char* base = std::strrchr(info->dlpi_name, '/');
        base = base ? base + 1 : info->dlpi_name;
        // An exact, case-sensitive match on the part after the last slash: "engfront.so" matches
        // "/opt/lib/engfront.so".
        if (*s->wanted == base) {
          s->path = info->dlpi_name;
          // A non-zero return stops dl_iterate_phdr, so the first object that matches wins.
          return 1;
        }
        return 0;
      },
      &search);
  if (search.path.empty()) return nullptr;
  // RTLD_NOLOAD gives the handle of the loaded object and takes a reference, which is given back at
  // once: the caller receives the handle without owning a reference.
  void* handle = dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle;
}

// Each successful LoadModule needs one UnloadModule; a null handle gives false without calling
// dlclose.
bool UnloadModule(ModuleHandle module) { return module && dlclose(module) == 0; }

void* FindSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

// Asks the loader for the object's link map, whose name is the path the object was loaded from.
std::u16string ModuleFileName(ModuleHandle module) {
  if (!module) return {};
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  // The main program's link-map entry carries no name, so its path comes from /proc/self/exe.
  if (!map->l_name || !*map->l_name) return FromUtf8(ProcSelfExe().c_str());  // the program itself
  return FromUtf8(map->l_name);
}

ModuleHandle OwnModule() {
  Dl_info info{};
  // dladdr finds the object that holds the address of kOwnModuleMarker, which is the library or
  // program that this code is linked into.
  if (!dladdr(&kOwnModuleMarker, &info) || !info.dli_fname) return nullptr;
  // RTLD_NOLOAD never loads anything new; it only gives the handle of an object already loaded
  // under that name, and the dlclose below returns the reference it took.
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) {
    dlclose(handle);
    return handle;
  }
  // Reached when that name does not reopen the object; the handle of the program itself is
  // returned instead.
  return dlopen(nullptr, RTLD_LAZY);  // the program itself; its reference never drops to zero
}

std::u16string OwnModuleFileName() {
  Dl_info info{};
  if (!dladdr(&kOwnModuleMarker, &info) || !info.dli_fname) return {};
  std::string name = info.dli_fname;
  // dladdr can give the name in the form it was loaded by; a relative name is resolved against the
  // current folder, and it is kept unchanged when realpath fails.
  if (!name.empty() && name[0] != '/') {
    if (char* full = realpath(name.c_str(), nullptr)) {
      name = full;
      std::free(full);
    }
  }
  return Utf8ToUtf16(name);
}

std::u16string HostProgramFileName() { return Utf8ToUtf16(ProcSelfExe()); }

// No system library folder exists natively; the empty result is what the tests check for.
std::u16string SystemFolder() { return {}; }

// File version resources exist only on Windows; natively this always fails, with ENOTSUP as the
// last error.
bool GetFileVersion(std::u16string_view, FileVersion&) {
  tLastError = ENOTSUP;
  return false;
}

// ------------------------------------------------------------------------------------------ errors

uint32_t LastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

std::u16string ErrorMessage(uint32_t code) {
  // The loader text is this thread's latest, so it describes the most recent failed load here
  // whatever call produced the code.
  if (code == kErrorModNotFound)
    return tLastLoaderText[0] == 0 ? u"The specified module could not be found."
                                   : Utf8ToUtf16(tLastLoaderText);
  if (code == 0) return u"The operation completed successfully.";
  char buffer[256];
  // The char* form of strerror_r may return a static string rather than filling buffer, so its
  // return value is used and not buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return FromUtf8(text);
}

// Windows error modes have no native counterpart; the scope does nothing.
ErrorModeScope::ErrorModeScope(uint32_t) {}
ErrorModeScope::~ErrorModeScope() = default;

// ------------------------------------------------------------------------------------- environment

bool GetEnv(std::u16string_view name, std::u16string& value) {
  // A missing variable gives an empty value and false, so an empty but set variable can still be
  // told apart by the result.
  const char* v = std::getenv(Utf16ToUtf8(name).c_str());
  value = FromUtf8(v);
  return v != nullptr;
}

bool SetEnv(std::u16string_view name, std::u16string_view value) {
  // The last argument 1 overwrites an existing value.
  if (setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1) == 0) return true;
  SetErrno();
  return false;
}

bool UnsetEnv(std::u16string_view name) { return unsetenv(Utf16ToUtf8(name).c_str()) == 0; }

// ------------------------------------------------------------------------------------------- paths

NativePath ToNativePath(std::u16string_view path) {
  // Only backslashes change; "one\\two/three" becomes "one/two/three", and drive letters are left
  // as they are.
  std::string native = Utf16ToUtf8(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::u16string FromNativePath(const NativePath& path) { return Utf8ToUtf16(path); }

std::u16string ExpandFileName(std::u16string_view path) {
  // A path that starts with a delimiter counts as absolute; any other is appended to the current
  // folder as it stands, with "." and ".." left in place.
  if (!path.empty() && IsPathDelimiter(path[0])) return std::u16string(path);
  return IncludeTrailingDelimiter(CurrentFolder()) + std::u16string(path);
}

// Native file names are case-sensitive, so the path is returned unchanged.
std::u16string UpperCasePath(std::u16string_view path) { return std::u16string(path); }

std::u16string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; the result always ends in a delimiter.
  return IncludeTrailingDelimiter(FromUtf8(tmp && *tmp ? tmp : "/tmp"));
}

std::u16string CurrentFolder() {
  char buffer[4096];
  // Gives an empty string when getcwd fails, for instance for a folder longer than the buffer.
  return getcwd(buffer, sizeof buffer) ? FromUtf8(buffer) : std::u16string();
}

// ------------------------------------------------------------------------------------------- files

bool FileExists(std::u16string_view path) {
  struct stat st {};
  // stat follows symbolic links; only a regular file counts, so a folder gives false.
  return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::u16string_view path) {
  struct stat st {};
  return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(std::u16string_view path) {
  if (mkdir(ToNativePath(path).c_str(), 0777) == 0) return true;
  SetErrno();
  // An existing folder counts as success, but the last error still holds EEXIST.
  return errno == EEXIST && DirectoryExists(path);
}

bool ForceDirectories(std::u16string_view path) {
  std::u16string dir = ExcludeTrailingDelimiter(path);
  // An empty path gives false, and an existing folder gives true at once.
  if (dir.empty() || DirectoryExists(dir)) return !dir.empty();
  std::u16string parent = ExtractFileDir(dir);
  // Parents are created first by recursion: "/t/one/two" creates "/t/one" before "two". The check
  // parent != dir stops the recursion when ExtractFileDir returns its input, as it does for "/".
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  return CreateDir(dir);
}

bool RemoveFile(std::u16string_view path) {
  if (unlink(ToNativePath(path).c_str()) == 0) return true;
  SetErrno();
  return false;
}

bool RemoveDir(std::u16string_view path) {
  if (rmdir(ToNativePath(path).c_str()) == 0) return true;
  SetErrno();
  return false;
}

bool RenameFile(std::u16string_view from, std::u16string_view to) {
  if (rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0) return true;
  SetErrno();
  return false;
}

bool CopyFileTo(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  int in = open(ToNativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetErrno();
    return false;
  }
  // With failIfExists, O_EXCL makes opening an existing target fail with EEXIST; otherwise the
  // target is truncated.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  struct stat st {};
  fstat(in, &st);
  // The new file gets the source's permission bits, reduced by the process umask as open does.
  int out = open(ToNativePath(to).c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    SetErrno();
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the loop repeats until all n bytes of this chunk
    // are out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (!ok) SetErrno();
  close(in);
  // A failed close of the target also fails the copy, because buffered data may not have reached
  // the disk.
  if (close(out) != 0) ok = false;
  // A failed copy deletes the partial target.
  if (!ok) unlink(ToNativePath(to).c_str());
  return ok;
}

// Gives -1 when the path cannot be examined, e.g. for a missing file.
int64_t FileSize(std::u16string_view path) {
  struct stat st {};
  if (stat(ToNativePath(path).c_str(), &st) != 0) {
    SetErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

std::FILE* OpenFile(std::u16string_view path, const char* mode) {
  std::FILE* f = std::fopen(ToNativePath(path).c_str(), mode);
  if (!f) SetErrno();
  return f;
}

bool RestrictToOwner(std::u16string_view path) {
  if (chmod(ToNativePath(path).c_str(), S_IRUSR | S_IWUSR) == 0) return true;
  SetErrno();
  return false;
}

std::FILE* OpenOwnerOnlyFile(std::u16string_view path) {
  int fd = open(ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    SetErrno();
    return nullptr;
  }
  // An existing file keeps its permissions through O_TRUNC: narrow them before anything is written.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    SetErrno();
    close(fd);
    return nullptr;
  }
  // On success the FILE owns the descriptor and fclose closes it; only a failed fdopen needs the
  // close below.
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    SetErrno();
    close(fd);
  }
  return f;
}

bool SetFileReadOnly(std::u16string_view path, bool readOnly) {
  NativePath native = ToNativePath(path);
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) {
    SetErrno();
    return false;
  }
  // Read-only clears every write bit, while writable adds only the owner's: 0664 becomes 0444, and
  // 0444 becomes 0644.
  mode_t mode = readOnly ? (st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  // The mask drops the file-type bits that st_mode carries before chmod gets them.
  if (chmod(native.c_str(), mode & 07777) == 0) return true;
  SetErrno();
  return false;
}

bool ListDirectory(std::u16string_view folder, std::vector<DirEntry>& entries) {
  entries.clear();
  NativePath native = ToNativePath(folder);
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    SetErrno();
    return false;
  }
  while (dirent* e = readdir(dir)) {
    // "." and ".." are left out, so an empty folder gives an empty list.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = FromUtf8(e->d_name);
    // When readdir gives no type, or gives a link, stat follows the link, so a link to a folder is
    // listed as a folder.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      std::string child = native + "/" + e->d_name;
      entry.isDirectory = stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      entry.isDirectory = e->d_type == DT_DIR;
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

// -------------------------------------------------------------------------------------------- text

std::u16string AnsiToUtf16(std::string_view text) { return Utf8ToUtf16(text); }
// "ANSI" text is UTF-8 natively, so both conversions are plain UTF-8 conversions.
std::string Utf16ToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }
uint32_t AnsiCodePage() { return 65001; }

LocaleFormats UserLocaleFormats() { return {}; }

namespace {

// Simple one-to-one case mapping of the Latin, Latin-1, Greek and Cyrillic letters.
char16_t FoldUpper(char16_t c) {
  // ASCII letters move by 32: 'a' (0x61) becomes 'A' (0x41).
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  // The lower-case blocks sit 32 above their capitals; each point excluded inside a range is left
  // unchanged.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return char16_t(c - 32);
  // The second lower-case Cyrillic block sits 80 below its capitals: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

char16_t FoldLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return char16_t(c + 32);
  // The reverse of the 80-step in FoldUpper: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

}  // namespace

// Compares code units after folding, with no locale rules. Ignoring case, "abc" and "ABD" differ
// at the third unit, C below D, so the result is -1. When one string is the other's prefix, the
// shorter sorts first.
int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = ignoreCase ? FoldUpper(a[i]) : a[i];
    char16_t y = ignoreCase ? FoldUpper(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareAnsiText(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) {
    // Only the sign of compare is kept, so callers always get -1, 0 or 1.
    int r = a.compare(b);  // UTF-8 byte order is code-point order
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return CompareText(Utf8ToUtf16(a), Utf8ToUtf16(b), true);
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string r(text);
  // Works one code unit at a time, so surrogate pairs and letters outside the mapped blocks pass
  // through unchanged.
  for (char16_t& c : r) c = FoldUpper(c);
  return r;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string r(text);
  for (char16_t& c : r) c = FoldLower(c);
  return r;
}

// ------------------------------------------------------------------------------------------ random

bool RandomBytes(void* buffer, std::size_t size) {
  // getrandom may fill fewer bytes than asked, so the pointer and remaining count advance until
  // all size bytes are filled; a size of 0 returns true without touching buffer.
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrno();
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ProcessMessages() {}

namespace impl {

uint64_t RealTickMs() {
  using namespace std::chrono;
  // steady_clock never goes back, so differences between two ticks are elapsed time, but the value
  // has no fixed starting point.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealSleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

DateTime RealNow(bool utc) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  if (utc)
    gmtime_r(&ts.tv_sec, &tm);
  else
    localtime_r(&ts.tv_sec, &tm);
  DateTime d;
  // std::tm counts years from 1900 and months from 0; d uses the calendar year and months 1 to 12.
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  // Whole milliseconds from the nanosecond part: 123456789 ns gives 123.
  d.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  d.dayOfWeek = tm.tm_wday;
  return d;
}

}  // namespace impl

}  // namespace plat
