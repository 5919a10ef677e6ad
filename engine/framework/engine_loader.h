// The shared library loader: every library of the kit that loads another library at run time goes
// through LoadEngineLibrary, which logs each step through the debug text channel.
//
// Search: a module already in the process is reused (by file name); else the copy beside the calling
// library; else QmLoadLibrary: the host program's folder, the root's EXE\, SYSTEM\ and USER\ folders,
// then the system's own search. The operating system's own libraries (advapi32, crypt32, winscard,
// ...) are loaded from the system folder only: a file of that name planted beside the caller, in the
// program folder or under the root never runs inside the client.
//
// Every library this loader loads receives the module's debug callback; a reused one does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

namespace eng {

struct TLoadedLibrary {
  plat::ModuleHandle Handle = nullptr;
  // True when this call took a reference of the module (a new load), which the caller releases
  // once with plat::UnloadModule; false for a module that was already in the process and was
  // returned without a reference, which the caller must not release.
  bool ReferenceTaken = false;
};

// The logged loader. FileName's folder part, if any, is ignored.
TLoadedLibrary LoadEngineLibraryEx(std::u16string_view FileName);
inline plat::ModuleHandle LoadEngineLibrary(std::u16string_view FileName) {
  return LoadEngineLibraryEx(FileName).Handle;
}

// Gives back what LoadEngineLibraryEx took: forgets the library's debug callback registration (so
// that no later callback change calls into it) and releases the reference, when one was taken.
// A module that was returned without a reference is left alone. Clears the record.
void UnloadEngineLibrary(TLoadedLibrary& Library);

// ResolveLibraryPath, then the system's load with no "cannot open file" message box.
plat::ModuleHandle QmLoadLibrary(std::u16string_view Name);

// Where to load a library from: a name with a folder part unchanged; else the host program's folder,
// then the root's sub-folders, when the file lies there; else the name (the system's search).
// An operating system library always resolves to the system folder.
std::u16string ResolveLibraryPath(std::u16string_view Name);

// Whether a library name (with or without folder and ".dll") names one of the operating system's own
// libraries.
bool IsSystemLibraryName(std::u16string_view Name);

// The calling library's own file name, without a leading "\\?\".
std::u16string GetOwnModuleFileName();
// A module's file name with leading and trailing blanks and control characters removed; a null
// handle names the program's executable.
std::u16string GetModuleFileNameTrimmed(plat::ModuleHandle Handle);
// A path without its leading "\\?\" long-path prefix.
std::u16string StripLongPathPrefix(std::u16string_view Path);

// The four numbers of the file's fixed version information; false (numbers untouched) when the file
// does not exist or has none.
bool GetFileVersionNumbers(std::u16string_view FileName, int32_t& Major, int32_t& Minor, int32_t& Release,
                           int32_t& Build);
// "Major.Minor.Release.Build", or empty when the file has no version information.
std::u16string GetFileVersionString(std::u16string_view FileName);

// "System error <code>. <text>" for the calling thread's last system error (read first).
std::u16string SystemErrorText();

}  // namespace eng
