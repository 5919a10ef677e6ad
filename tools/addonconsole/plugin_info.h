// The browser plug-in: its registration (MIME type or ProgID, CLSID, in-process server path), its
// library's version and exported entry points, and the running processes that have it loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "custom_info.h"
#include "system_services.h"

namespace addon {

class TProcessInfo;

class TLibraryInfo {
 public:
  TLibraryInfo(TProcessInfo* owner, uint32_t id, std::u16string fileName);
  TProcessInfo* Owner() const { return FOwner; }
  uint32_t ID() const { return FID; }
  const std::u16string& FileName() const { return FFileName; }
  const std::u16string& BaseName() const { return FBaseName; }

 private:
  TProcessInfo* FOwner;
  uint32_t FID;
  std::u16string FFileName;
  std::u16string FBaseName;
};

class TProcessInfo {
 public:
  // Reads the process's name and loaded libraries from the live system.
  explicit TProcessInfo(uint32_t pid);
  // As read from an information file: the name given, no modules yet.
  static std::unique_ptr<TProcessInfo> CreateAs(uint32_t pid, std::u16string name);

  uint32_t ID() const { return FID; }
  const std::u16string& Name() const { return FName; }
  const std::vector<std::unique_ptr<TLibraryInfo>>& Modules() const { return FModules; }
  void AddModule(uint32_t id, std::u16string fileName);
  // Folder of the process's main module, read anew each time ("" when it cannot be opened).
  std::u16string Path() const;
  bool UsesLibrary(std::u16string_view fileName) const;
  // Lines "PID - name" (with this entry) and, with saveModules, two blanks and each module's name.
  void SaveInfo(std::vector<std::pair<std::u16string, TProcessInfo*>>& list, bool saveModules);
  // Terminates the process while it is still this one (identifier and executable name).
  TKillResult Kill();

 private:
  TProcessInfo(uint32_t pid, std::u16string name) : FID(pid), FName(std::move(name)) {}
  uint32_t FID;
  std::u16string FName;
  std::vector<std::unique_ptr<TLibraryInfo>> FModules;
};

// The "PID - name" lines of the listed processes a command did not terminate.
struct TKillReport {
  std::vector<std::u16string> Gone;    // no longer running as the listed program
  std::vector<std::u16string> Failed;  // running, but opening them for termination or terminating was refused
};

// Sender and the process terminated (null when all were terminated at once).
using TKillProcessEvent = std::function<void(class TPlugInInfo*, TProcessInfo*)>;

// The entry points the plug-in's library must export, in the order they are checked.
extern const char* const kPlugInEntryPoints[11];

class TPlugInInfo : public TCustomInfo {
 public:
  TPlugInInfo(std::u16string appName, std::u16string className);
  ~TPlugInInfo() override;

  void DoBeginNode(const std::u16string& name) override;
  void DoEndNode(const std::u16string& name) override;
  void Clear() override;
  bool Load() override;
  std::u16string SaveAsXML(const std::u16string& indent) override;
  std::u16string SaveAsHTML(const std::u16string& indent) override;
  bool LoadFromIniFile(TIniFile& ini) override;
  void SaveToIniFile(TIniFile& ini) override;

  void ReloadHostsInfo();
  void CheckLibrary();
  void ReloadProcesses();
  // The first running process whose name begins with the text (letter case ignored); owned by the caller.
  std::unique_ptr<TProcessInfo> FindFirstProcess(std::u16string_view name);
  // The first listed process whose name begins with the text and whose folder is the given one.
  TProcessInfo* FindProcess(std::u16string_view name, std::u16string_view folder);
  // Terminates the listed process (Gone, and nothing terminated, when the identifier no longer belongs
  // to the listed executable) and removes it from the list.
  TKillResult KillProcess(TProcessInfo* process);
  TKillResult KillProcess(uint32_t pid);
  // The same for every listed process; answers the "PID - name" lines of those not terminated.
  TKillReport KillAllProcesses();
  void SaveProcessesInfo(std::vector<std::pair<std::u16string, TProcessInfo*>>* list, bool clearBeforeSave,
                         bool saveModulesInfo);

  const std::u16string& AppName() const { return FAppName; }
  const std::u16string& ClassName() const { return FClassName; }
  const std::u16string& PlugInName() const { return FPlugInName; }
  const std::u16string& PlugInPath() const { return FPlugInPath; }
  const std::u16string& Version() const { return FVersion; }
  const std::u16string& ClassID() const { return FClassID; }
  bool DomainInHosts() const { return FDomainInHosts; }
  // Null until the first check or read.
  const TNameValueList* LibCheckInfo() const { return FLibCheckInfo ? &*FLibCheckInfo : nullptr; }
  std::size_t ProcessCount() const { return FProcesses.size(); }
  TProcessInfo* Process(std::size_t i) const { return FProcesses[i].get(); }
  TKillProcessEvent OnProcessKilled;

 private:
  void TakeAttributes();
  bool HasCheckResults() const { return FLibCheckInfo && FLibCheckInfo->Count() > 0; }

  std::u16string FAppName, FClassName, FPlugInName, FPlugInPath, FVersion, FClassID;
  std::optional<TNameValueList> FLibCheckInfo;
  bool FDomainInHosts = false;
  std::vector<std::unique_ptr<TProcessInfo>> FProcesses;
};

// Tells the user which listed processes were not terminated: as a warning those that still run (the
// user may not end them), then those that no longer run; nothing when both lists are empty.
void ReportUnendedProcesses(const TKillReport& report);

// "a.b.c.d" from the file's version resource; empty when it has none.
std::u16string GetFileVersionStr(const std::u16string& fileName);
// A text read back as a process identifier or module handle: signed 32-bit decimal, else 0.
uint32_t ReadIdText(std::u16string_view text);

}  // namespace addon
