/*
 * Finds running Windows processes by executable name or by loaded module and acts on them.
 * SearchProcesses resets the results, decides whether names are compared as full paths, and runs
 * either the process-status search (NT) or the Toolhelp search (9x). Both searches add records
 * through AddProcessInfo, which keeps one record per process id. The functions of both interfaces
 * are looked up on first use and kept in function-local statics. GetProcessesList, StopModul and
 * DestroyProcesses then work on the Processes found by the last search.
 */
#include "PrsSrch.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cmath>
#include <unordered_map>

#include "KtGenUtilFiles.h"
#include "WinUtils.h"
#include "platform.h"
#include "rax_os.h"

namespace rax {

namespace {

// Fixed capacities of the process-status search.
constexpr DWORD kMaxProcesses = 1024;
constexpr DWORD kMaxModules = 1024;
constexpr DWORD kMaxModuleName = 522;

// Copies a NUL-terminated wide string; on Windows wchar_t and char16_t both hold UTF-16 units.
std::u16string U(const wchar_t* s) { return std::u16string(s, s + wcslen(s)); }
bool SameText(std::u16string_view a, std::u16string_view b) { return plat::CompareText(a, b, true) == 0; }
// A backslash, slash or colon marks a name as a path, e.g. "C:\\App\\x.exe" or "sub/x.dll", while
// "x*.exe" is a bare name.
bool HasPathPart(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

// The process-status functions, null until bound. Ready is false unless all three were found, and
// the NT search then finds nothing.
struct TPsapi {
  using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
  using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
  using GetModuleFileNameExWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
  EnumProcessesFn EnumProcesses = nullptr;
  EnumProcessModulesFn EnumProcessModules = nullptr;
  GetModuleFileNameExWFn GetModuleFileNameExW = nullptr;
  bool Ready() const { return EnumProcesses && EnumProcessModules && GetModuleFileNameExW; }
};

const TPsapi& Psapi() {
  // The lambda runs only on the first call; when psapi.dll cannot be loaded the table stays empty
  // for the rest of the run.
  static const TPsapi api = [] {
    TPsapi a;
    if (plat::ModuleHandle m = plat::LoadSystemModule(u"psapi.dll")) {
      a.EnumProcesses = plat::FindFunction<TPsapi::EnumProcessesFn>(m, "EnumProcesses");
      a.EnumProcessModules = plat::FindFunction<TPsapi::EnumProcessModulesFn>(m, "EnumProcessModules");
      a.GetModuleFileNameExW = plat::FindFunction<TPsapi::GetModuleFileNameExWFn>(m, "GetModuleFileNameExW");
    }
    return a;
  }();
  return api;
}

struct TToolhelp {
  using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using ProcessFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
  using ModuleFn = BOOL(WINAPI*)(HANDLE, MODULEENTRY32W*);
  SnapshotFn CreateSnapshot = nullptr;
  ProcessFn ProcessFirst = nullptr, ProcessNext = nullptr;
  ModuleFn ModuleFirst = nullptr, ModuleNext = nullptr;
  bool Ready() const { return CreateSnapshot && ProcessFirst && ProcessNext && ModuleFirst && ModuleNext; }
};

// Like Psapi, but the Toolhelp functions are taken from the already loaded kernel32.dll, also only
// on the first call.
const TToolhelp& Toolhelp() {
  static const TToolhelp api = [] {
    TToolhelp a;
    if (plat::ModuleHandle m = plat::FindLoadedModule(u"kernel32.dll")) {
      a.CreateSnapshot = plat::FindFunction<TToolhelp::SnapshotFn>(m, "CreateToolhelp32Snapshot");
      a.ProcessFirst = plat::FindFunction<TToolhelp::ProcessFn>(m, "Process32FirstW");
      a.ProcessNext = plat::FindFunction<TToolhelp::ProcessFn>(m, "Process32NextW");
      a.ModuleFirst = plat::FindFunction<TToolhelp::ModuleFn>(m, "Module32FirstW");
      a.ModuleNext = plat::FindFunction<TToolhelp::ModuleFn>(m, "Module32NextW");
    }
    return a;
  }();
  return api;
}

}  // namespace

// Returns Other when the version query fails or the platform id is neither NT nor 9x;
// SearchProcesses then runs no search.
TPlatformFamily SystemFamily() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return TPlatformFamily::Other;
#pragma GCC diagnostic pop
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) return TPlatformFamily::NT;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return TPlatformFamily::Win9x;
  return TPlatformFamily::Other;
}

namespace {

// The path of one module of process, or empty when the query fails. The result is cut to
// kMaxModuleName characters, and the extra buffer element stays spare.
std::u16string ModuleName(HANDLE process, HMODULE module) {
  wchar_t buffer[kMaxModuleName + 1];
  DWORD n = Psapi().GetModuleFileNameExW(process, module, buffer, kMaxModuleName);
  if (n == 0) return {};
  return std::u16string(buffer, buffer + std::min<DWORD>(n, kMaxModuleName));
}

struct TWindowSearch {
  DWORD ProcessID;
  std::vector<HWND> Windows;
};

// EnumWindows callback: keeps the windows of the wanted process id and always returns TRUE, so the
// enumeration goes on over every top-level window.
BOOL CALLBACK CollectWindows(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TWindowSearch*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->ProcessID && IsWindow(window)) search->Windows.push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD processID) {
  TWindowSearch search{processID, {}};
  EnumWindows(&CollectWindows, reinterpret_cast<LPARAM>(&search));
  return search.Windows;
}

std::u16string WindowCaption(HWND window) {
  // Climbs to the outermost parent, whose text is the caption returned.
  for (HWND parent = GetParent(window); parent; parent = GetParent(window)) window = parent;
  int n = GetWindowTextLengthW(window);
  if (n <= 0) return {};
  // One more element for the terminating NUL that GetWindowTextW writes; the copied length is what
  // that call returned, clamped to zero.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  n = GetWindowTextW(window, text.data(), n + 1);
  return std::u16string(text.begin(), text.begin() + std::max(n, 0));
}

}  // namespace

TProcessSearcher::TProcessSearcher() = default;
TProcessSearcher::~TProcessSearcher() = default;

TProcessInfo* TProcessSearcher::ProcessInfoByHandle(int ProcessID) {
  for (auto& p : Processes)
    if (p->ProcessID == ProcessID) return p.get();
  return nullptr;
}

// A second add of the same id returns the first record, so a process matched by its name and by
// several modules keeps one entry.
TProcessInfo* TProcessSearcher::AddProcessInfo(int ProcessID) {
  if (TProcessInfo* found = ProcessInfoByHandle(ProcessID)) return found;
  Processes.push_back(std::make_unique<TProcessInfo>());
  Processes.back()->ProcessID = ProcessID;
  return Processes.back().get();
}

// Null for an index outside 0..count-1.
TProcessInfo* TProcessSearcher::GetProcessInfo(int Index) {
  if (Index < 0 || Index >= GetProcessInfoCount()) return nullptr;
  return Processes[static_cast<std::size_t>(Index)].get();
}

// An empty ProcessToSearch lets every name pass. With CompareWithPaths the full path must equal
// ProcessToSearch. Otherwise only the file-name part counts: against a mask when Masks is set (the
// NT search), as equal text when it is not (the Toolhelp search).
bool TProcessSearcher::NamePasses(const std::u16string& ProcessName, bool Masks) const {
  if (ProcessToSearch.empty()) return true;
  if (CompareWithPaths) return SameText(GetFullPath(ProcessName), ProcessToSearch);
  if (Masks) return fnd::MatchesMask(FileNamePart(ProcessName), ProcessToSearch);
  return SameText(FileNamePart(ProcessName), ProcessToSearch);
}

int TProcessSearcher::SearchProcesses() {
  Processes.clear();
  // WasCanceled and CompareWithPaths are reset on each search, so a cancel or the path mode of the
  // last search does not carry over.
  WasCanceled = false;
  CompareWithPaths = false;
  // A process name alone decides the path mode. Only without one does a path-like module name
  // switch it on, e.g. ModulsToFind {"x.dll", "C:\\y.dll"} compares every module by full path.
  if (!ProcessToSearch.empty()) {
    CompareWithPaths = HasPathPart(ProcessToSearch);
  } else {
    for (const std::u16string& m : ModulsToFind)
      if (HasPathPart(m)) {
        CompareWithPaths = true;
        break;
      }
  }
  // Family Other, or Auto on a system reported as Other, runs neither search and returns 0.
  TPlatformFamily family = Family == TPlatformFamily::Auto ? SystemFamily() : Family;
  if (family == TPlatformFamily::Win9x)
    SearchToolhelp();
  else if (family == TPlatformFamily::NT)
    SearchNT();
  return GetProcessInfoCount();
}

void TProcessSearcher::SearchNT() {
  const TPsapi& api = Psapi();
  if (!api.Ready()) return;
  // At most kMaxProcesses ids are read, and the count derived from the returned byte size is
  // clamped to that.
  std::vector<DWORD> ids(kMaxProcesses);
  DWORD bytes = 0;
  if (!api.EnumProcesses(ids.data(), kMaxProcesses * sizeof(DWORD), &bytes)) return;
  const DWORD n = std::min<DWORD>(bytes / sizeof(DWORD), kMaxProcesses);
  std::vector<HMODULE> modules(kMaxModules);
  // Most processes load the same system libraries: each path's long form is asked for once.
  std::unordered_map<std::u16string, std::u16string> longNames;
  // Returns a reference into the map; references to unordered_map elements stay valid while later
  // entries are inserted.
  auto fileNamePart = [&](const std::u16string& file) -> const std::u16string& {
    auto it = longNames.find(file);
    if (it == longNames.end()) it = longNames.emplace(file, FileNamePart(GetLongFileName(file))).first;
    return it->second;
  };
  for (DWORD i = 0; i < n; ++i) {
    // Processes that cannot be opened with these rights are passed over without a record.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (!process) continue;
    struct Closer {
      HANDLE h;
      ~Closer() { CloseHandle(h); }
    } closer{process};
    DWORD needed = 0;
    if (!api.EnumProcessModules(process, modules.data(), kMaxModules * sizeof(HMODULE), &needed)) continue;
    const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), kMaxModules);
    if (count == 0) continue;
    // Module 0 is the process's executable. Its path becomes the process name, and the module loop
    // below starts after it.
    const std::u16string name = ModuleName(process, modules[0]);
    if (name.empty()) continue;
    // The percentage comes from SearchPercentDone over the process index. A cancel returns at once
    // and keeps the records added so far.
    if (FonProgress) {
      FonProgress(SearchPercentDone(static_cast<int>(i), static_cast<int>(n)), name, WasCanceled);
      if (WasCanceled) return;
    }
    const int pid = static_cast<int>(ids[i]);
    // With a process name given, or with no modules to find, the executable name decides alone: a
    // passing process is added, any other is skipped before its modules are read. With neither
    // filter set, every named process gets a record.
    if (NameFilterActive()) {
      if (!NamePasses(name, true)) continue;
      AddProcessInfo(pid)->ProcessName = name;
    }
    std::vector<std::pair<std::u16string, bool>> listed;
    for (DWORD k = 1; k < count; ++k) {
      std::u16string file = ModuleName(process, modules[k]);
      bool found = false;
      // Modules are matched only when ModulsToFind is non-empty. With CompareWithPaths the full
      // path must equal an entry; otherwise the long-form file name is tested against each entry
      // as a mask. A hit adds the process even when the name filter is off.
      if (!ModulsToFind.empty()) {
        if (CompareWithPaths) {
          std::u16string full = GetFullPath(file);
          for (const std::u16string& m : ModulsToFind)
            if (SameText(full, m)) {
              found = true;
              break;
            }
        } else {
          const std::u16string& part = fileNamePart(file);
          for (const std::u16string& m : ModulsToFind)
            if (fnd::MatchesMask(part, m)) {
              found = true;
              break;
            }
        }
        if (found) AddProcessInfo(pid)->ProcessName = name;
      }
      // Every module is listed with its flag, matched or not.
      listed.emplace_back(std::move(file), found);
    }
    // Only processes that ended up with a record keep their module list.
    if (TProcessInfo* info = ProcessInfoByHandle(pid)) info->ProcessModules = std::move(listed);
  }
}

void TProcessSearcher::SearchToolhelp() {
  const TToolhelp& api = Toolhelp();
  if (!api.Ready()) return;
  HANDLE snapshot = api.CreateSnapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // Adds the process as soon as a module after the executable equals an entry of ModulsToFind, by
  // full path or by file name, without masks. ProcessModules stays empty in this search.
  auto examineModules = [&](DWORD pid, const std::u16string& name) {
    if (ModulsToFind.empty()) return;
    HANDLE modules = api.CreateSnapshot(TH32CS_SNAPMODULE, pid);
    if (modules == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    bool more = api.ModuleFirst(modules, &module);
    // The first module is the executable itself.
    if (more) more = api.ModuleNext(modules, &module);
    for (; more; more = api.ModuleNext(modules, &module)) {
      std::u16string path = U(module.szExePath);
      std::u16string key = CompareWithPaths ? GetFullPath(path) : FileNamePart(path);
      bool hit = false;
      for (const std::u16string& m : ModulsToFind)
        if (SameText(key, m)) {
          hit = true;
          break;
        }
      if (hit) {
        AddProcessInfo(static_cast<int>(pid))->ProcessName = name;
        break;
      }
    }
    CloseHandle(modules);
  };
  // The first snapshot entry always goes to the module check. Later entries go to it only when
  // modules but no process name are given; otherwise their executable name is checked without
  // masks.
  bool first = true;
  for (bool more = api.ProcessFirst(snapshot, &entry); more; more = api.ProcessNext(snapshot, &entry)) {
    const std::u16string name = U(entry.szExeFile);
    if (first) {
      examineModules(entry.th32ProcessID, name);
      first = false;
    } else if (ProcessToSearch.empty() && !ModulsToFind.empty()) {
      examineModules(entry.th32ProcessID, name);
    } else if (NamePasses(name, false)) {
      AddProcessInfo(static_cast<int>(entry.th32ProcessID))->ProcessName = name;
    }
    // The Toolhelp search always reports 0 percent. A cancel stops the loop, and the snapshot is
    // still closed after it.
    if (FonProgress) {
      FonProgress(0, name, WasCanceled);
      if (WasCanceled) break;
    }
  }
  CloseHandle(snapshot);
}

// Windows are enumerated anew for each found process. The caption comes from the first window that
// EnumWindows reports, and an empty caption leaves the earlier WindowCaption in place.
void TProcessSearcher::GetProcessesList(std::vector<TProcessInfo*>& List, bool /*FillWindowCaptions*/) {
  List.clear();
  for (auto& p : Processes) {
    std::vector<HWND> windows = TopLevelWindows(static_cast<DWORD>(p->ProcessID));
    if (!windows.empty()) {
      std::u16string caption = WindowCaption(windows.front());
      if (!caption.empty()) p->WindowCaption = caption;
    }
    List.push_back(p.get());
  }
}

// Overwrites ProcessToSearch and replaces the results with a new search. A first record with an id
// of zero or less is left alone.
void TProcessSearcher::StopModul(const std::u16string& ProcessName) {
  ProcessToSearch = ProcessName;
  SearchProcesses();
  if (!Processes.empty() && Processes.front()->ProcessID > 0) StopModulByID(Processes.front()->ProcessID);
}

void TProcessSearcher::StopModulByID(int ProcessID) {
  // PostMessageW does not wait, so the process may still run on return; a process without
  // top-level windows gets no message.
  for (HWND window : TopLevelWindows(static_cast<DWORD>(ProcessID))) PostMessageW(window, WM_QUIT, 0, 0);
}

// A process that cannot be opened or terminated makes the result false but does not stop the loop.
// Each terminated process is waited for without a timeout before the next one is handled.
bool TProcessSearcher::DestroyProcesses() {
  bool all = true;
  for (auto& p : Processes) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(p->ProcessID));
    if (!process) {
      all = false;
      continue;
    }
    if (TerminateProcess(process, 0))
      WaitForSingleObject(process, INFINITE);
    else
      all = false;
    CloseHandle(process);
  }
  return all;
}

}  // namespace rax
