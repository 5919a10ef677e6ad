/*
 * Reads the plug-in's registration from the registry, checks that its library loads and exports
 * the expected entry points, and lists the running processes that have it loaded, all through the
 * system-services object. Load drives the sequence: it clears the state, refreshes the hosts flag,
 * resolves the CLSID and server path, then fills the version, the process list and the check
 * results. Each TProcessInfo owns its TLibraryInfo entries and TPlugInInfo owns its processes, so
 * pointers handed out by Process, FindProcess or SaveProcessesInfo live only as long as the list
 * entry. Terminations go through the same list and remove what they touch.
 */
#include "plugin_info.h"

#include "hosts_proxy.h"
#include "platform.h"
#include "system_services.h"

namespace addon {
namespace {

// Prefix test ignoring letter case; a prefix longer than the text never matches, and an empty
// prefix matches everything.
bool StartsWithText(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// A missing key leaves the result empty, and a registry error while reading is turned into an
// empty result instead of being passed on, so callers only test for emptiness.
std::u16string ReadDefaultString(TRegRoot root, const std::u16string& path, const std::u16string& name) {
  std::u16string value;
  try {
    if (auto key = Services().OpenKey(root, path, false)) key->ReadString(name, value);
  } catch (const ERegistryError&) {
    value.clear();  // a value of another type names nothing
  }
  return value;
}

}  // namespace

const char* const kPlugInEntryPoints[11] = {"DllGetClassObject",  "DllCanUnloadNow",   "DllUnregisterServer",
                                            "DllInstall",         "DllRegisterServer", "PPP_InitializeModule",
                                            "PPP_ShutdownModule", "PPP_GetInterface",  "NP_GetEntryPoints",
                                            "NP_Initialize",      "NP_Shutdown"};

TLibraryInfo::TLibraryInfo(TProcessInfo* owner, uint32_t id, std::u16string fileName)
    : FOwner(owner), FID(id), FFileName(std::move(fileName)), FBaseName(plat::ExtractFileName(FFileName)) {}

// When the process cannot be read, the name is cleared and no module is kept, so the entry matches
// no library and only an empty name prefix. Modules with a zero handle or no file name are
// skipped, and only names ending in .dll in any letter case are kept: Foo.DLL is, app.exe is not.
// The module handle becomes the library's ID.
TProcessInfo::TProcessInfo(uint32_t pid) : FID(pid) {
  std::vector<TModuleEntry> modules;
  if (!Services().ReadProcess(pid, FName, modules)) {
    FName.clear();
    return;
  }
  for (TModuleEntry& m : modules) {
    if (m.Handle == 0 || m.FileName.empty()) continue;
    std::u16string name = plat::ExtractFileName(m.FileName);
    if (name.size() >= 4 && SameText(std::u16string_view(name).substr(name.size() - 4), u".dll"))
      AddModule(m.Handle, std::move(m.FileName));
  }
}

std::unique_ptr<TProcessInfo> TProcessInfo::CreateAs(uint32_t pid, std::u16string name) {
  return std::unique_ptr<TProcessInfo>(new TProcessInfo(pid, std::move(name)));
}

void TProcessInfo::AddModule(uint32_t id, std::u16string fileName) {
  FModules.push_back(std::make_unique<TLibraryInfo>(this, id, std::move(fileName)));
}

std::u16string TProcessInfo::Path() const { return Services().ProcessFolder(FID); }

// Compares base names only, so a library of the same name loaded from another folder also counts.
bool TProcessInfo::UsesLibrary(std::u16string_view fileName) const {
  for (const auto& m : FModules)
    if (SameText(m->BaseName(), fileName)) return true;
  return false;
}

// The process line carries this object while module lines carry null, so a list user can tell the
// two kinds of line apart.
void TProcessInfo::SaveInfo(std::vector<std::pair<std::u16string, TProcessInfo*>>& list, bool saveModules) {
  list.emplace_back(UIntToStr(FID) + u" - " + FName, this);
  if (saveModules)
    for (const auto& m : FModules) list.emplace_back(u"  " + m->BaseName(), nullptr);
}

TKillResult TProcessInfo::Kill() { return Services().KillProcess(FID, FName); }

// Each non-empty list becomes a titled block, and blocks are separated by a blank line. The
// message is a warning as soon as any process failed, otherwise information.
void ReportUnendedProcesses(const TKillReport& report) {
  std::u16string text;
  auto add = [&text](std::u16string_view title, const std::vector<std::u16string>& lines) {
    if (lines.empty()) return;
    if (!text.empty()) text += u"\r\n\r\n";
    text += title;
    for (const std::u16string& line : lines) text += u"\r\n" + line;
  };
  add(u"Эти процессы завершить не удалось (нет прав или процесс отказал):", report.Failed);
  add(u"Эти процессы уже не выполняются и не завершались:", report.Gone);
  if (text.empty()) return;
  Services().ShowMessage(report.Failed.empty() ? TMessageKind::Information : TMessageKind::Warning, text);
}

std::u16string GetFileVersionStr(const std::u16string& fileName) {
  plat::FileVersion v;
  if (!plat::GetFileVersion(fileName, v)) return {};
  return UIntToStr(v.major) + u"." + UIntToStr(v.minor) + u"." + UIntToStr(v.release) + u"." +
         UIntToStr(v.build);
}

// Text that does not parse gives 0; a negative value keeps its bit pattern, so -1 becomes
// 4294967295.
uint32_t ReadIdText(std::u16string_view text) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? static_cast<uint32_t>(v) : 0;
}

TPlugInInfo::TPlugInInfo(std::u16string appName, std::u16string className)
    : FAppName(std::move(appName)), FClassName(std::move(className)) {}

TPlugInInfo::~TPlugInInfo() = default;

// Leaves the class ID, hosts flag and check results alone; Load resets the class ID and hosts flag
// itself.
void TPlugInInfo::Clear() {
  FProcesses.clear();
  FPlugInName.clear();
  FPlugInPath.clear();
  FVersion.clear();
}

void TPlugInInfo::ReloadHostsInfo() { FDomainInHosts = IsDomainInHosts(); }

// The MIME-type entry is tried first, and the class name's CLSID key only as a fallback when that
// key exists. Failing for lack of a CLSID leaves the path empty, but a registered path whose file
// is missing stays in PlugInPath though Load answers false. The process scan needs the base name,
// so it runs after that is set.
bool TPlugInInfo::Load() {
  Clear();
  ReloadHostsInfo();
  FClassID.clear();
  FClassID = ReadDefaultString(TRegRoot::ClassesRoot, u"MIME\\Database\\Content Type\\" + FAppName, u"CLSID");
  if (FClassID.empty() && !FClassName.empty() && Services().KeyExists(TRegRoot::ClassesRoot, FClassName))
    FClassID = ReadDefaultString(TRegRoot::ClassesRoot, FClassName + u"\\CLSID", u"");
  if (FClassID.empty()) return false;
  FPlugInPath = ReadDefaultString(TRegRoot::ClassesRoot, u"CLSID\\" + FClassID + u"\\InprocServer32", u"");
  if (FPlugInPath.empty() || !plat::FileExists(FPlugInPath)) return false;
  FPlugInName = plat::ExtractFileName(FPlugInPath);
  FVersion = GetFileVersionStr(FPlugInPath);
  ReloadProcesses();
  CheckLibrary();
  return true;
}

// Results go into name/value pairs: LoadLibrary as OK or Fail, then each entry point as OK or
// Null, each failure with a companion name|Error entry holding the error code or exception
// message. A load failure stops before any entry point is looked up, and the library is released
// only on the path where it was mapped.
void TPlugInInfo::CheckLibrary() {
  if (FLibCheckInfo)
    FLibCheckInfo->Clear();
  else
    FLibCheckInfo.emplace();
  TNameValueList& info = *FLibCheckInfo;
  TSystemServices& sys = Services();
  void* library = nullptr;
  uint32_t error = 0;
  try {
    library = sys.MapLibrary(FPlugInPath, error);
  } catch (...) {
    info.SetValue(u"LoadLibrary", u"Fail");
    info.SetValue(u"LoadLibrary|Error", fnd::DescribeCurrentException().Message);
    return;
  }
  if (!library) {
    info.SetValue(u"LoadLibrary", u"Fail");
    info.SetValue(u"LoadLibrary|Error", UIntToStr(error));
    return;
  }
  info.SetValue(u"LoadLibrary", u"OK");
  for (const char* entry : kPlugInEntryPoints) {
    std::u16string name = plat::Utf8ToUtf16(entry);
    if (sys.FindEntryPoint(library, entry, error)) {
      info.SetValue(name, u"OK");
    } else {
      info.SetValue(name, u"Null");
      info.SetValue(name + u"|Error", UIntToStr(error));
    }
  }
  sys.ReleaseLibrary(library);
}

// Reads every process on the system, with its modules, and keeps only those that have a library
// with the plug-in's base name.
void TPlugInInfo::ReloadProcesses() {
  FProcesses.clear();
  for (uint32_t pid : Services().EnumProcessIds()) {
    auto process = std::make_unique<TProcessInfo>(pid);
    if (process->UsesLibrary(FPlugInName)) FProcesses.push_back(std::move(process));
  }
}

// Scans a fresh snapshot of the system, not the kept list, and stops at the first match.
std::unique_ptr<TProcessInfo> TPlugInInfo::FindFirstProcess(std::u16string_view name) {
  for (uint32_t pid : Services().EnumProcessIds()) {
    auto process = std::make_unique<TProcessInfo>(pid);
    if (StartsWithText(process->Name(), name)) return process;
  }
  return nullptr;
}

// The name is checked first, so the folder is read from the system only for processes whose name
// matches.
TProcessInfo* TPlugInInfo::FindProcess(std::u16string_view name, std::u16string_view folder) {
  for (const auto& p : FProcesses)
    if (StartsWithText(p->Name(), name) && SameText(p->Path(), folder)) return p.get();
  return nullptr;
}

// A process not in the list is reported Gone without any termination attempt. A listed one is
// removed whatever Kill answers, so the caller's pointer is no longer valid afterwards.
TKillResult TPlugInInfo::KillProcess(TProcessInfo* process) {
  for (auto it = FProcesses.begin(); it != FProcesses.end(); ++it)
    if (it->get() == process) {
      TKillResult result = process->Kill();
      FProcesses.erase(it);
      return result;
    }
  return TKillResult::Gone;
}

// Only listed processes are looked up; an unknown identifier gives Gone.
TKillResult TPlugInInfo::KillProcess(uint32_t pid) {
  for (const auto& p : FProcesses)
    if (p->ID() == pid) return KillProcess(p.get());
  return TKillResult::Gone;
}

// The event fires once, with null, before the list is cleared, so a handler still sees the
// processes. The list is emptied even when some processes were not terminated.
TKillReport TPlugInInfo::KillAllProcesses() {
  TKillReport report;
  for (const auto& p : FProcesses) {
    const TKillResult result = p->Kill();
    if (result != TKillResult::Killed)
      (result == TKillResult::Gone ? report.Gone : report.Failed)
          .push_back(UIntToStr(p->ID()) + u" - " + p->Name());
  }
  if (OnProcessKilled) OnProcessKilled(this, nullptr);
  FProcesses.clear();
  return report;
}

// A null list is ignored; without clearBeforeSave the lines are appended to what is already there.
void TPlugInInfo::SaveProcessesInfo(std::vector<std::pair<std::u16string, TProcessInfo*>>* list,
                                    bool clearBeforeSave, bool saveModulesInfo) {
  if (!list) return;
  if (clearBeforeSave) list->clear();
  for (const auto& p : FProcesses) p->SaveInfo(*list, saveModulesInfo);
}

}  // namespace addon
