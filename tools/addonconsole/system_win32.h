// The Windows services of the manager: the real registry, processes, library mapping, access check,
// shell and message boxes.
#pragma once

#include "system_services.h"

namespace addon {

class TWin32Services : public TSystemServices {
 public:
  std::unique_ptr<TRegKey> OpenKey(TRegRoot root, const std::u16string& path, bool writable) override;
  std::unique_ptr<TRegKey> CreateKey(TRegRoot root, const std::u16string& path) override;
  bool KeyExists(TRegRoot root, const std::u16string& path) override;
  std::vector<uint32_t> EnumProcessIds() override;
  bool ReadProcess(uint32_t pid, std::u16string& name, std::vector<TModuleEntry>& modules) override;
  std::u16string ProcessFolder(uint32_t pid) override;
  TKillResult KillProcess(uint32_t pid, const std::u16string& name) override;
  bool RunProgram(const std::u16string& path) override;
  void* MapLibrary(const std::u16string& path, uint32_t& error) override;
  bool FindEntryPoint(void* library, const char* name, uint32_t& error) override;
  void ReleaseLibrary(void* library) override;
  bool CheckAccess(const std::u16string& path, uint32_t mask) override;
  std::u16string HostsFileName() override;
  void ShowMessage(TMessageKind kind, const std::u16string& text) override;
  bool AskYesNo(const std::u16string& text) override;
  void WriteErrorLine(const std::u16string& text) override;
};

// The caption of every box the manager shows.
inline constexpr std::u16string_view kBoxCaption = u"Orvel PlugIn Manager";

}  // namespace addon
