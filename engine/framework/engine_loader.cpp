/*
 * Finds, loads and releases the kit's run-time libraries, and logs each step through the debug
 * text channel. LoadEngineLibraryEx first reuses a module that is already in the process, matched
 * by file name. Failing that, it tries the copy beside the calling library, then QmLoadLibrary,
 * which picks a path through ResolveLibraryPath and loads it with the open-file error box
 * suppressed. IsSystemLibraryName gates both the near-self attempt and the path search, so the
 * operating system's libraries come from the system folder. The returned record says whether a
 * reference was taken, and UnloadEngineLibrary releases only those records.
 */
#include "engine_loader.h"

#include <algorithm>
#include <array>
#include <string>

#include "DbugIntf.h"
#include "ExtLibs.h"

namespace eng {

namespace {

// Widens each char to one UTF-16 unit by value, which gives the right text only for ASCII input
// such as the digits and dots built here.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The handle's address printed in decimal; a handle at 0x1000, for example, logs as 4096.
std::u16string HandleText(plat::ModuleHandle handle) {
  return Ascii(std::to_string(reinterpret_cast<uintptr_t>(handle)));
}

// Folds only A-Z and passes every other unit through unchanged, which is enough to compare against
// the all-ASCII table of system library names.
char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Drops leading and trailing units at or below the blank (spaces and control characters); empty or
// all-blank text gives an empty string once first meets last.
std::u16string TrimControls(std::u16string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return std::u16string(text.substr(first, last - first));
}

// "Library <name> loaded Handle: <h> FullName: "<file>" version: <v>" and its "already loaded" twin.
void LogLoaded(std::u16string_view verb, std::u16string_view name, plat::ModuleHandle handle) {
  // Returns before reading the module's file name or version resource when no debug callback is
  // set, so a load without a listener does none of that work.
  if (!fnd::IsDebugCallbackSet()) return;
  std::u16string fullName = GetModuleFileNameTrimmed(handle);
  std::u16string line = u"Library ";
  line.append(name).append(u" ").append(verb).append(u" Handle: ").append(HandleText(handle));
  line.append(u" FullName: \"")
      .append(fullName)
      .append(u"\" version: ")
      .append(GetFileVersionString(fullName));
  fnd::DebugLog(line);
}

// Loads one of the operating system's own libraries from the system folder, with the "cannot open
// file" message box suppressed; the load's error code survives the restoring of the error mode.
plat::ModuleHandle LoadWithoutErrorBox(std::u16string_view path, bool systemLibrary) {
  plat::ModuleHandle handle = nullptr;
  uint32_t error = 0;
  {
    // The scope puts back the previous error mode when it ends, and that restore may change the
    // thread's last error, so the load's code is read before the block closes.
    plat::ErrorModeScope scope(plat::kSemNoOpenFileErrorBox);
    handle = systemLibrary ? plat::LoadSystemModule(path) : plat::LoadModule(path);
    error = plat::LastError();
  }
  // Written back only on failure, so SystemErrorText reports the load's own error code.
  if (!handle) plat::SetLastError(error);
  return handle;
}

}  // namespace

bool IsSystemLibraryName(std::u16string_view Name) {
  static constexpr std::u16string_view kSystemLibraries[] = {
      u"advapi32", u"bcrypt",  u"comctl32", u"comdlg32", u"crypt32",  u"cryptnet",   u"cryptui",  u"dbghelp",
      u"dssenh",   u"gdi32",   u"imagehlp", u"iphlpapi", u"kernel32", u"kernelbase", u"mpr",      u"msasn1",
      u"msvcrt",   u"ncrypt",  u"netapi32", u"ntdll",    u"ole32",    u"oleacc",     u"oleaut32", u"psapi",
      u"rpcrt4",   u"rsaenh",  u"secur32",  u"setupapi", u"shell32",  u"shlwapi",    u"urlmon",   u"user32",
      u"userenv",  u"uxtheme", u"version",  u"winhttp",  u"wininet",  u"winmm",      u"winscard", u"wintrust",
      u"ws2_32",   u"wsock32", u"wtsapi32",
  };
  // The folder is dropped, the name lower-cased and one trailing ".dll" removed before the lookup.
  // "C:\Windows\KERNEL32.DLL" becomes "kernel32" and matches, while "kernel32.dll.dll" becomes
  // "kernel32.dll" and does not.
  std::u16string name = plat::ExtractFileName(Name);
  std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
  if (name.size() > 4 && std::u16string_view(name).substr(name.size() - 4) == u".dll")
    name.resize(name.size() - 4);
  return std::find(std::begin(kSystemLibraries), std::end(kSystemLibraries), name) !=
         std::end(kSystemLibraries);
}

std::u16string ResolveLibraryPath(std::u16string_view Name) {
  // A name with a folder part is returned as given, even a system library name, so an explicit
  // path is never redirected.
  if (!plat::ExtractFilePath(Name).empty()) return std::u16string(Name);
  // A plain system name goes to the system folder without any check that the file lies there.
  if (IsSystemLibraryName(Name)) return plat::SystemFolder() + std::u16string(Name);
  // Natively the files carry their Linux names ("x.dll" lies there as "x.so").
  auto present = [](const std::u16string& path) { return plat::FileExists(plat::MapLibraryName(path)); };
  // The host program's folder is tried first; an empty program name skips that step.
  std::u16string program = plat::HostProgramFileName();
  if (!program.empty()) {
    std::u16string candidate = plat::ExtractFilePath(plat::ExpandFileName(program)) + std::u16string(Name);
    // Existence is tested on the mapped name, but the candidate is returned unmapped, so the load
    // call receives the library name in its usual form.
    if (present(candidate)) return candidate;
  }
  for (const std::u16string& folder : fnd::GetSearchList()) {
    std::u16string candidate = folder + std::u16string(Name);
    if (present(candidate)) return candidate;
  }
  // No candidate exists, so the bare name goes back and the load falls through to the system's own
  // search.
  return std::u16string(Name);
}

plat::ModuleHandle QmLoadLibrary(std::u16string_view Name) {
  // A plain system name skips ResolveLibraryPath and loads through the system-module call.
  if (plat::ExtractFilePath(Name).empty() && IsSystemLibraryName(Name))
    return LoadWithoutErrorBox(Name, true);
  return LoadWithoutErrorBox(ResolveLibraryPath(Name), false);
}

TLoadedLibrary LoadEngineLibraryEx(std::u16string_view FileName) {
  fnd::DebugLog(u"Start exec LoadLibrary: " + std::u16string(FileName));
  const std::u16string name = plat::ExtractFileName(FileName);

  fnd::DebugLog(u"Check Library " + name + u" is loaded");
  // Matched by file name alone, so a module of that name is reused whatever folder it was loaded
  // from.
  if (plat::ModuleHandle loaded = plat::FindLoadedModule(name)) {
    // Reused as it is: no reference is taken and the module keeps whatever callback it has.
    LogLoaded(u"already loaded", name, loaded);
    return {loaded, false};
  }
  fnd::DebugLog(u"Library \"" + name + u"\" not loaded yet. " + SystemErrorText());

  // The operating system's libraries never come from beside the caller.
  if (!IsSystemLibraryName(name)) {
    // When the own module's name has no folder part, ownFolder is empty and the near-self attempt
    // is skipped rather than loading the bare name.
    std::u16string ownFolder = plat::ExtractFilePath(GetOwnModuleFileName());
    std::u16string path = ownFolder + name;
    fnd::DebugLog(u"Try LoadLibrary near self: " + path);
    plat::ModuleHandle handle = ownFolder.empty() ? nullptr : plat::LoadModule(path);
    if (handle) {
      // Forwarded only for modules this call loaded, which are the same ones marked
      // ReferenceTaken; the reuse branch forwards nothing.
      fnd::ForwardDebugCallback(handle);
      LogLoaded(u"loaded", path, handle);
      return {handle, true};
    }
    fnd::DebugLog(u"Library \"" + path + u"\" not loaded. " + SystemErrorText());
  }

  fnd::DebugLog(u"Try QmLoadLibrary: " + name);
  plat::ModuleHandle handle = QmLoadLibrary(name);
  if (!handle) {
    fnd::DebugLog(u"Library \"" + name + u"\" not loaded. " + SystemErrorText());
    // An empty record with a null handle and no reference, on which UnloadEngineLibrary does
    // nothing.
    return {};
  }
  fnd::ForwardDebugCallback(handle);
  LogLoaded(u"loaded", name, handle);
  return {handle, true};
}

void UnloadEngineLibrary(TLoadedLibrary& Library) {
  // A reused module has ReferenceTaken false and is therefore neither unregistered nor released
  // here.
  if (Library.Handle && Library.ReferenceTaken) {
    fnd::ForgetDebugCallbackLibrary(Library.Handle);
    plat::UnloadModule(Library.Handle);
  }
  // Cleared in every case, so a second call on the same record finds a null handle and does
  // nothing.
  Library = {};
}

std::u16string StripLongPathPrefix(std::u16string_view Path) {
  constexpr std::u16string_view kPrefix = u"\\\\?\\";
  if (Path.substr(0, kPrefix.size()) == kPrefix) Path.remove_prefix(kPrefix.size());
  return std::u16string(Path);
}

// Trimmed before stripping, so blanks in front of the prefix cannot hide it.
std::u16string GetOwnModuleFileName() { return StripLongPathPrefix(TrimControls(plat::OwnModuleFileName())); }

std::u16string GetModuleFileNameTrimmed(plat::ModuleHandle Handle) {
  // A null handle falls back to the host program's name rather than asking the platform about a
  // null module.
  return TrimControls(Handle ? plat::ModuleFileName(Handle) : plat::HostProgramFileName());
}

bool GetFileVersionNumbers(std::u16string_view FileName, int32_t& Major, int32_t& Minor, int32_t& Release,
                           int32_t& Build) {
  // Empty names and missing files fail before any version read, and the outputs are written only
  // after the read succeeds.
  if (FileName.empty() || !plat::FileExists(FileName)) return false;
  plat::FileVersion version;
  if (!plat::GetFileVersion(FileName, version)) return false;
  Major = version.major;
  Minor = version.minor;
  Release = version.release;
  Build = version.build;
  return true;
}

std::u16string GetFileVersionString(std::u16string_view FileName) {
  int32_t major = 0, minor = 0, release = 0, build = 0;
  // A file without version information gives an empty string, so LogLoaded's line then ends with
  // "version: ".
  if (!GetFileVersionNumbers(FileName, major, minor, release, build)) return {};
  return Ascii(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
               std::to_string(build));
}

std::u16string SystemErrorText() {
  const uint32_t code = plat::LastError();
  std::u16string text = plat::ErrorMessage(code);
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  // Printed as signed 32-bit, so codes with the top bit set appear as negative numbers.
  return u"System error " + Ascii(std::to_string(static_cast<int32_t>(code))) + u". " + text;
}

}  // namespace eng
