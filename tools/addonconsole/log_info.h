// The plug-in's logging setting: one value in the "Log" section of the plug-in's INI file and of its host
// process's INI file ("FileName" while logging is on, "_FileName" while it is off), made of a folder
// and a file-name pattern. Works out the folder the pattern leads to here, its deepest existing part and
// whether the user may write there; after a change offers to stop the programs that have the plug-in
// loaded and restarts the host process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "custom_info.h"

namespace addon {

class TPlugInInfo;

inline constexpr std::u16string_view kDefaultLogPath = u"%AppData%\\Orvel\\OrvelPlugIn\\Logs\\";
inline constexpr std::u16string_view kDefaultLogName = u"%LibName% %DateTime|yyyy-mm-dd hh-nn%.log";
inline constexpr std::u16string_view kHostProgramName = u"orvelPluginHost";
// Generic write access to a file, mapped through the file generic mapping.
inline constexpr uint32_t kFileGenericWrite = 1179926;

class TLogInfo : public TCustomInfo {
 public:
  explicit TLogInfo(TPlugInInfo* plugIn) : FPlugIn(plugIn) {}

  void DoBeginNode(const std::u16string& name) override;
  void DoEndNode(const std::u16string& name) override;
  void Clear() override;
  bool Load() override;
  std::u16string SaveAsXML(const std::u16string& indent) override;
  std::u16string SaveAsHTML(const std::u16string& indent) override;
  bool LoadFromIniFile(TIniFile& ini) override;
  void SaveToIniFile(TIniFile& ini) override;

  void SetEnabled(bool value);
  void SetLogFilePath(std::u16string_view value);
  void SetLogFileName(std::u16string_view value);
  void UpdateActualPath();
  // Writes both INI files and reports; raises when a file cannot be written (the change stays unsaved).
  void Save(bool checkPath);

  TPlugInInfo* PlugIn() const { return FPlugIn; }
  bool Loaded() const { return FLoaded; }
  bool Changed() const { return FChanged; }
  bool Enabled() const { return FEnabled; }
  const std::u16string& IniFileName() const { return FIniFileName; }
  const std::u16string& LogFilePath() const { return FLogFilePath; }
  const std::u16string& LogFileName() const { return FLogFileName; }
  const std::u16string& ActualLogPath() const { return FActualLogPath; }
  const std::u16string& ExistingPath() const { return FExistingPath; }
  bool PathAccess() const { return FPathAccess; }
  // Null until an information file with a history was read.
  const std::vector<std::u16string>* ChangeHistory() const {
    return FChangeHistory ? &*FChangeHistory : nullptr;
  }

 private:
  std::u16string PlugInIniFileName() const;
  std::u16string ExpandVariable(std::u16string_view name) const;
  void TakeAttributes();

  TPlugInInfo* FPlugIn;
  bool FLoaded = false;
  bool FChanged = false;
  bool FEnabled = false;
  std::u16string FIniFileName;
  std::u16string FLogFilePath{kDefaultLogPath};
  std::u16string FLogFileName{kDefaultLogName};
  std::u16string FActualLogPath;
  std::u16string FExistingPath;
  bool FPathAccess = false;
  std::optional<std::vector<std::u16string>> FChangeHistory;
};

// The folder part (the "%LibName%\" sub-folder removed) and the pattern of a stored value.
void SplitLogFileName(std::u16string_view value, std::u16string& folder, std::u16string& pattern);
// Sets "FileName" (on) or "_FileName" (off) in section "Log" and removes the other; the file's other
// lines stay as they are. The file is written in place (its old text put back when that fails). Raises
// when the file cannot be written, and, with nothing written, when the name or value holds CR, LF or NUL.
bool HoldsLineBreakOrNul(std::u16string_view text);
void WriteLogIniFile(const std::u16string& fileName, std::u16string_view value, bool enabled);
// The longest leading part of the folder that exists ("" when none does).
std::u16string GetExistingPath(std::u16string_view path);
bool CheckAccess(const std::u16string& path, uint32_t mask);
bool RunProgram(const std::u16string& path);

}  // namespace addon
