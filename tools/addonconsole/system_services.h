// Everything the manager asks of the machine goes through one object: the registry, the processes,
// mapping the plug-in's library, the access check, starting programs, the hosts file's place and the
// prompts. The Windows entry point installs the real one; tests install their own, so no product code
// needs to know it is being tested.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exceptions.h"

namespace addon {

using Exception = fnd::Exception;

FND_DECLARE_EXCEPTION(ERegistryError, Exception);

enum class TRegRoot { ClassesRoot, CurrentUser };

class TRegKey {
 public:
  virtual ~TRegKey() = default;
  // A string value (false when it is missing); a value of another type raises ERegistryError.
  virtual bool ReadString(const std::u16string& name, std::u16string& value) = 0;
  // A value of the registry's 32-bit number type; false when missing or of another type.
  virtual bool ReadInteger(const std::u16string& name, int32_t& value) = 0;
  virtual std::vector<std::u16string> SubKeyNames() = 0;
  // Raises ERegistryError when the value cannot be written.
  virtual void WriteString(const std::u16string& name, const std::u16string& value) = 0;
};

struct TModuleEntry {
  uint32_t Handle = 0;
  std::u16string FileName;  // full path
};

enum class TMessageKind { Information, Warning, Error };

enum class TKillResult {
  Killed,  // terminated and ended
  Gone,    // no process with that identifier and executable name runs any more
  Failed,  // it runs but cannot be opened for termination or refuses it
};

class TSystemServices {
 public:
  virtual ~TSystemServices() = default;

  // Registry. Keys open read-only unless writable; a key is never created. Null when it does not open.
  virtual std::unique_ptr<TRegKey> OpenKey(TRegRoot root, const std::u16string& path, bool writable);
  virtual bool KeyExists(TRegRoot root, const std::u16string& path);
  // Opens a key for writing, creating it (and missing parents) first; null when that fails.
  virtual std::unique_ptr<TRegKey> CreateKey(TRegRoot root, const std::u16string& path);

  // Processes: at most 1024 identifiers, in the system's order.
  virtual std::vector<uint32_t> EnumProcessIds();
  // False when the process cannot be opened for reading; otherwise the main module's file name (no
  // folder) and the modules that have a file name (at most the first 1024 handles examined).
  virtual bool ReadProcess(uint32_t pid, std::u16string& name, std::vector<TModuleEntry>& modules);
  // The folder of the process's main module with a trailing delimiter; empty when it cannot be opened.
  virtual std::u16string ProcessFolder(uint32_t pid);
  // Terminates the process with all exit code bits set and waits for its end, but only while it is
  // still the one listed: the identifier's process whose executable file name (no folder; letter case
  // ignored) is the given one, read through the handle it is terminated by. An identifier may have
  // been given to another process since the list was read, or come from another machine's file.
  virtual TKillResult KillProcess(uint32_t pid, const std::u16string& name);
  // Starts a program without waiting for it.
  virtual bool RunProgram(const std::u16string& path);

  // The plug-in's library mapped without running its initialisation or resolving its imports; null
  // with the system error code when that fails.
  virtual void* MapLibrary(const std::u16string& path, uint32_t& error);
  // False with the system error code when the entry point is missing.
  virtual bool FindEntryPoint(void* library, const char* name, uint32_t& error);
  virtual void ReleaseLibrary(void* library);

  // Whether the current user is granted exactly the mask on the file or folder; raises on an error the
  // caller is to show.
  virtual bool CheckAccess(const std::u16string& path, uint32_t mask);

  virtual std::u16string HostsFileName();

  // Prompts: a message with one OK button; a question with Yes and No (true for Yes).
  virtual void ShowMessage(TMessageKind kind, const std::u16string& text);
  virtual bool AskYesNo(const std::u16string& text);
  // One line to a console's error output that the user never sees.
  virtual void WriteErrorLine(const std::u16string& text);
};

// The services in use: the installed object, else one that finds nothing and answers No.
TSystemServices& Services();
// Installs services (not owned); null restores the default.
void SetServices(TSystemServices* services);

}  // namespace addon
