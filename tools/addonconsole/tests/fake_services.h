// Scripted machine for the native tests: an in-memory registry, a process table, a library whose entry
// points are listed, a hosts file in a temporary folder and a prompter that records what it is shown
// and answers from a script. Installed for the lifetime of the object.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system_services.h"

namespace addontest {

struct FakeValue {
  bool isNumber = false;
  int32_t number = 0;
  std::u16string text;
};

struct FakeProcess {
  std::u16string name;
  std::u16string folder;
  std::vector<addon::TModuleEntry> modules;
  bool readable = true;
};

struct Shown {
  addon::TMessageKind kind;
  std::u16string text;
};

class FakeServices : public addon::TSystemServices {
 public:
  FakeServices();
  ~FakeServices() override;

  // Keys by root and path (no trailing delimiter); a key exists once it is named here.
  using Key = std::map<std::u16string, FakeValue>;
  Key& RegKey(addon::TRegRoot root, const std::u16string& path);
  std::map<std::pair<int, std::u16string>, Key> registry;
  std::set<std::pair<int, std::u16string>> unwritable;

  std::map<uint32_t, FakeProcess> processes;
  std::vector<uint32_t> killed;  // only those that were terminated
  std::set<uint32_t> refusing;   // running, but terminating them is refused (access denied)
  std::vector<std::u16string> started;

  std::set<std::string> entryPoints;
  bool mapFails = false;
  uint32_t mapError = 193;

  std::u16string hostsFile;
  std::set<std::u16string> writableFolders;

  std::vector<Shown> shown;
  std::deque<bool> answers;  // AskYesNo pops the next; No when none is left
  std::vector<std::u16string> questions;
  std::vector<std::u16string> errorLines;

  std::unique_ptr<addon::TRegKey> OpenKey(addon::TRegRoot root, const std::u16string& path,
                                          bool writable) override;
  bool KeyExists(addon::TRegRoot root, const std::u16string& path) override;
  std::unique_ptr<addon::TRegKey> CreateKey(addon::TRegRoot root, const std::u16string& path) override;
  std::vector<uint32_t> EnumProcessIds() override;
  bool ReadProcess(uint32_t pid, std::u16string& name, std::vector<addon::TModuleEntry>& modules) override;
  std::u16string ProcessFolder(uint32_t pid) override;
  addon::TKillResult KillProcess(uint32_t pid, const std::u16string& name) override;
  bool RunProgram(const std::u16string& path) override;
  void* MapLibrary(const std::u16string& path, uint32_t& error) override;
  bool FindEntryPoint(void* library, const char* name, uint32_t& error) override;
  void ReleaseLibrary(void* library) override;
  bool CheckAccess(const std::u16string& path, uint32_t mask) override;
  std::u16string HostsFileName() override { return hostsFile; }
  void ShowMessage(addon::TMessageKind kind, const std::u16string& text) override;
  bool AskYesNo(const std::u16string& text) override;
  void WriteErrorLine(const std::u16string& text) override;

  int mapped = 0;  // libraries mapped and not yet released
};

}  // namespace addontest
