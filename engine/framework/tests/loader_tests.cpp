// The shared loader, driven from a fixture library (the caller) that lies in another folder than the
// test program. Probe libraries are planted under unique names in the folders of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "engine_loader.h"
#include "kittest.h"
#include "platform.h"

namespace {

using kittest::U16;
using kittest::U8;

std::u16string FixtureDir() {
  // The fixture libraries lie in framework_fixtures under the test program's folder.
  return kittest::TestProgramDir() + u"framework_fixtures" + plat::kPathDelimiter;
}

// Log lines of the libraries under test.
std::mutex gLogLock;
std::vector<std::u16string> gLog;
// Handed to the libraries as their debug callback. The lock lets lines arrive from any thread.
void KIT_STDCALL CollectLine(const char16_t* text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.emplace_back(text);
}
std::vector<std::u16string> TakeLog() {
  std::lock_guard<std::mutex> lock(gLogLock);
  // Takes and empties the log in one locked step. Tests call it to drop the lines from before the
  // step they check.
  return std::exchange(gLog, {});
}

// Comparable form of a path: "/" separators, no doubled ones, and on win32 lower case.
std::u16string Normal(std::u16string path) {
  std::replace(path.begin(), path.end(), u'\\', u'/');
  std::u16string out;
  for (char16_t c : path)
    if (!(c == u'/' && !out.empty() && out.back() == u'/')) out += c;
  if (plat::kWindows)
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
  return out;
}

// A name no other test uses and no earlier run left loaded.
std::u16string UniqueName(std::u16string_view stem) {
  // A random tag chosen once per process separates runs, and the counter separates names within a
  // run, as in "fxprobe_123456_7".
  static const std::u16string run = [] {
    std::random_device device;
    return U16(std::to_string(device() % 1000000));
  }();
  static int counter = 0;
  return std::u16string(stem) + u"_" + run + u"_" + U16(std::to_string(++counter));
}

// Releases a library that was handed a debug callback. Natively it stays loaded: the debug channel
// keeps a per-module registry for the life of the process, which an unloaded module would leave
// behind as a leak report. On win32 it is unloaded, so that its temporary folder can be removed.
void Release(plat::ModuleHandle module) {
  // A null module is ignored.
  if (plat::kWindows && module) plat::UnloadModule(module);
}

// A copy of the loader host library under its own name, loaded by the test.
class THost {
 public:
  using TLoad = void*(KIT_STDCALL*)(const char16_t*, int32_t*);
  using TSetRoot = int32_t(KIT_STDCALL*)(const char16_t*);
  using TText = int32_t(KIT_STDCALL*)(char16_t*, int32_t);
  using TResolve = int32_t(KIT_STDCALL*)(const char16_t*, char16_t*, int32_t);
  using TSetCallback = void(KIT_STDCALL*)(fnd::TCryptDebugCallBackProc);
  using TUnload = void(KIT_STDCALL*)(void*, int32_t);

  explicit THost(const std::u16string& folder) {
    // Any failure returns early, leaving the function pointers null so Ready() is false. Tests
    // assert Ready() before using a host.
    File = folder + kittest::LibraryFile(UniqueName(u"fxhost"));
    if (!plat::ForceDirectories(folder) ||
        !plat::CopyFileTo(FixtureDir() + kittest::LibraryFile(u"fx_loader_host"), File, false))
      return;
    Module = plat::LoadModule(File);
    if (!Module) return;
    Load = plat::FindFunction<TLoad>(Module, "FxLoadEngineLibrary");
    SetRoot = plat::FindFunction<TSetRoot>(Module, "FxSetRoot");
    OwnName = plat::FindFunction<TText>(Module, "FxOwnModuleFileName");
    Resolve = plat::FindFunction<TResolve>(Module, "FxResolveLibraryPath");
    UnloadLibrary = plat::FindFunction<TUnload>(Module, "FxUnloadEngineLibrary");
    auto setCallback = plat::FindFunction<TSetCallback>(Module, "SetCryptDebugCallBackProc");
    // Routes the host's loader log lines into gLog. This export is not required by Ready().
    if (setCallback) setCallback(&CollectLine);
  }
  // Goes through Release, so a native host stays loaded for the process.
  ~THost() { Release(Module); }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  bool Ready() const { return Load && SetRoot && OwnName && Resolve && UnloadLibrary; }
  // Gives a library back through the loader (on win32; see Release).
  void Unload(plat::ModuleHandle module, int32_t referenceTaken) {
    // Passes referenceTaken back so the loader releases only a reference it took.
    if (plat::kWindows) UnloadLibrary(module, referenceTaken);
  }
  // The library's own file name as it reports it, and its folder: where it looks "near self".
  std::u16string OwnFile() const {
    char16_t name[1024] = u"";
    // A name longer than the buffer makes CopyOut fail, which yields an empty string.
    return OwnName && OwnName(name, 1024) == 0 ? std::u16string(name) : std::u16string();
  }
  std::u16string Folder() const { return plat::ExtractFilePath(OwnFile()); }

  std::u16string File;
  plat::ModuleHandle Module = nullptr;
  TLoad Load = nullptr;
  TSetRoot SetRoot = nullptr;
  TText OwnName = nullptr;
  TResolve Resolve = nullptr;
  TUnload UnloadLibrary = nullptr;
};

// Plants a probe library; returns its path.
std::u16string Plant(const std::u16string& folder, const std::u16string& baseName, bool withVersion = true) {
  // Failures are non-fatal expectations, and the path is returned either way.
  std::u16string target = folder + kittest::LibraryFile(baseName);
  EXPECT_TRUE(plat::ForceDirectories(folder));
  EXPECT_TRUE(plat::CopyFileTo(
      FixtureDir() + kittest::LibraryFile(withVersion ? u"fx_probe" : u"fx_probe_nover"), target, false))
      << U8(target);
  return target;
}

void* ProbeCallback(plat::ModuleHandle probe) {
  using TProbe = void*(KIT_STDCALL*)();
  auto fn = plat::FindFunction<TProbe>(probe, "ProbeDebugCallback");
  // Without the export, the result is 1, which equals neither null nor &CollectLine, so any
  // comparison with it fails.
  return fn ? fn() : reinterpret_cast<void*>(uintptr_t{1});
}

std::u16string HandleText(plat::ModuleHandle handle) {
  // The handle as a decimal integer, the form the expected loader log lines use.
  return U16(std::to_string(reinterpret_cast<uintptr_t>(handle)));
}

// Whether the lines contain the wanted ones in this order (other lines may stand between).
::testing::AssertionResult InOrder(const std::vector<std::u16string>& lines,
                                   const std::vector<std::u16string>& wanted) {
  auto at = lines.begin();
  for (const std::u16string& w : wanted) {
    // Each wanted text is a prefix match, and each search starts after the last match. So lines
    // {a, x, b} satisfy wanted {a, b} but not {b, a}.
    at = std::find_if(at, lines.end(), [&](const std::u16string& line) { return line.rfind(w, 0) == 0; });
    if (at == lines.end()) {
      std::string all;
      for (const std::u16string& l : lines) all += "\n  " + U8(l);
      return ::testing::AssertionFailure() << "missing, in order: " << U8(w) << "\nlines:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Only win32 files carry a version resource, so elsewhere the logged version is empty.
const std::u16string kProbeVersion = plat::kWindows ? u"2.3.4.5" : u"";

class Loader : public ::testing::Test {
 protected:
  // Drops lines left by earlier tests.
  void SetUp() override { TakeLog(); }
  void TearDown() override {
    // Only program-folder plants need removal; the temporary folder clears the rest.
    for (const std::u16string& file : FProgramFolderFiles) plat::RemoveFile(file);
  }
  // The program folder is shared with the other test programs: files planted there are removed.
  std::u16string PlantInProgramFolder(const std::u16string& baseName, const char16_t* asName = nullptr) {
    std::u16string path = Plant(kittest::TestProgramDir(), asName ? std::u16string(asName) : baseName);
    FProgramFolderFiles.push_back(path);
    return path;
  }

  kittest::TempDir FDir;  // destroyed last: after the libraries in it are unloaded
  std::vector<std::u16string> FProgramFolderFiles;
};

// Each case plants a fresh probe in a set of folders and checks which copy the loader picks. The
// expected picks follow the order near the caller, program folder, root EXE, SYSTEM, USER.
TEST_F(Loader, SearchOrder) {
  const std::u16string root = FDir / u"root\\";
  const std::u16string exeDir = root + u"EXE\\", systemDir = root + u"SYSTEM\\", userDir = root + u"USER\\";
  for (const std::u16string& d : {exeDir, systemDir, userDir}) ASSERT_TRUE(plat::ForceDirectories(d));
  THost rooted(FDir / u"rooted\\");
  THost plain(FDir / u"plain\\");
  ASSERT_TRUE(rooted.Ready() && plain.Ready());
  // Only the rooted host gets the root whose EXE, SYSTEM and USER folders are searched.
  ASSERT_EQ(rooted.SetRoot(root.c_str()), 0);

  // Bit i selects folders[i] and paths[i]. For example, Exe | System | User = 28 plants in indexes
  // 2, 3 and 4.
  enum Where { Near = 1, Program = 2, Exe = 4, System = 8, User = 16 };
  struct Case {
    bool withRoot;
    int planted;
    int expected;  // 0: not found
  };
  const Case cases[] = {
      {true, Near | Program | Exe | System | User, Near},
      {true, Program | Exe | System | User, Program},
      {true, Exe | System | User, Exe},
      {true, System | User, System},
      {true, User, User},
      {true, 0, 0},
      {false, Near | Program, Near},
      {false, Program, Program},
  };
  for (const Case& c : cases) {
    THost& host = c.withRoot ? rooted : plain;
    // A new name per case, so a library still loaded from an earlier case is not found instead.
    const std::u16string name = UniqueName(u"fxprobe");
    std::u16string paths[5];
    const std::u16string folders[5] = {host.Folder(), kittest::TestProgramDir(), exeDir, systemDir, userDir};
    for (int i = 0; i < 5; ++i)
      if (c.planted & (1 << i)) paths[i] = i == 1 ? PlantInProgramFolder(name) : Plant(folders[i], name);

    // Starts at -1, so the checks of 0 or 1 show that the loader wrote the flag.
    int32_t referenceTaken = -1;
    plat::ModuleHandle handle = host.Load((name + u".dll").c_str(), &referenceTaken);
    const std::string label = "planted " + std::to_string(c.planted) + (c.withRoot ? " with root" : "");
    if (!c.expected) {
      EXPECT_EQ(handle, nullptr) << label;
      EXPECT_EQ(referenceTaken, 0) << label;
      continue;
    }
    ASSERT_NE(handle, nullptr) << label;
    EXPECT_EQ(referenceTaken, 1) << label;
    // Maps the single expected flag back to its folder index.
    const int index = c.expected == Near      ? 0
                      : c.expected == Program ? 1
                      : c.expected == Exe     ? 2
                      : c.expected == System  ? 3
                                              : 4;
    EXPECT_EQ(Normal(plat::ModuleFileName(handle)), Normal(paths[index])) << label;
    EXPECT_EQ(ProbeCallback(handle), reinterpret_cast<void*>(&CollectLine))
        << label << ": a newly loaded library receives the caller's debug callback";
    // Forgotten by the caller before it goes: a later library may get the same handle.
    host.Unload(handle, referenceTaken);
  }
}

// The test loads the probe itself from a folder outside the search. The loader must then find it
// by name and return that handle without taking a reference or handing it the callback.
TEST_F(Loader, ReusesALoadedModuleWithoutTakingAReference) {
  THost host(FDir / u"host\\");
  ASSERT_TRUE(host.Ready());
  const std::u16string name = UniqueName(u"fxprobe");
  const std::u16string path = Plant(FDir / u"elsewhere\\", name);
  plat::ModuleHandle own = plat::LoadModule(path);
  ASSERT_NE(own, nullptr);
  // Drops the lines logged while setting up.
  TakeLog();

  int32_t referenceTaken = -1;
  plat::ModuleHandle handle = host.Load((name + u".dll").c_str(), &referenceTaken);
  EXPECT_EQ(handle, own);
  EXPECT_EQ(referenceTaken, 0);
  EXPECT_EQ(ProbeCallback(handle), nullptr) << "a module already in the process is not handed the callback";
  const std::u16string dllName = name + u".dll";
  EXPECT_TRUE(InOrder(
      TakeLog(), {u"Start exec LoadLibrary: " + dllName, u"Check Library " + dllName + u" is loaded",
                  u"Library " + dllName + u" already loaded Handle: " + HandleText(own) + u" FullName: \"" +
                      plat::ModuleFileName(own) + u"\" version: " + kProbeVersion}));

  // Giving it back through the loader releases nothing, as nothing was taken.
  host.UnloadLibrary(handle, referenceTaken);
  // Still loaded after the loader's unload, because the test's reference was never taken by the
  // loader.
  EXPECT_EQ(plat::FindLoadedModule(dllName), own);
  // The test's own reference was the only one: releasing it unloads the module.
  ASSERT_TRUE(plat::UnloadModule(own));
  EXPECT_EQ(plat::FindLoadedModule(dllName), nullptr);
}

// The probe is planted beside the host, so the near-self attempt succeeds. The probe without a
// version resource logs an empty version.
TEST_F(Loader, LogLinesOfANewLoad) {
  THost host(FDir / u"host\\");
  ASSERT_TRUE(host.Ready());
  for (bool withVersion : {true, false}) {
    const std::u16string name = UniqueName(u"fxprobe"), dllName = name + u".dll";
    Plant(host.Folder(), name, withVersion);
    TakeLog();
    int32_t referenceTaken = 0;
    plat::ModuleHandle handle = host.Load(dllName.c_str(), &referenceTaken);
    ASSERT_NE(handle, nullptr);
    const std::u16string nearPath = host.Folder() + dllName;
    EXPECT_TRUE(InOrder(TakeLog(), {
                                       u"Start exec LoadLibrary: " + dllName,
                                       u"Check Library " + dllName + u" is loaded",
                                       u"Library \"" + dllName + u"\" not loaded yet. System error ",
                                       u"Try LoadLibrary near self: " + nearPath,
                                       u"SetCryptDebugCallBackProcToLib to: ",
                                       u"Library " + nearPath + u" loaded Handle: " + HandleText(handle) +
                                           u" FullName: \"" + plat::ModuleFileName(handle) + u"\" version: " +
                                           (withVersion ? kProbeVersion : u""),
                                   }));
    host.Unload(handle, referenceTaken);
  }
}

// The probe lies only in the folder named in the request. The loader drops that folder part, so
// the near-self and QmLoadLibrary attempts both fail and are logged.
TEST_F(Loader, FolderPartIsIgnoredAndEveryFailedAttemptIsLogged) {
  THost host(FDir / u"host\\");
  ASSERT_TRUE(host.Ready());
  const std::u16string name = UniqueName(u"fxprobe"), dllName = name + u".dll";
  const std::u16string folder = FDir / u"only-here\\";
  Plant(folder, name);
  TakeLog();
  int32_t referenceTaken = -1;
  EXPECT_EQ(host.Load((folder + dllName).c_str(), &referenceTaken), nullptr)
      << "a library that lies only in the named folder is not found";
  const std::u16string nearPath = host.Folder() + dllName;
  const std::vector<std::u16string> lines = TakeLog();
  EXPECT_TRUE(InOrder(lines, {
                                 u"Start exec LoadLibrary: " + folder + dllName,
                                 u"Check Library " + dllName + u" is loaded",
                                 u"Library \"" + dllName + u"\" not loaded yet. System error ",
                                 u"Try LoadLibrary near self: " + nearPath,
                                 u"Library \"" + nearPath + u"\" not loaded. System error ",
                                 u"Try QmLoadLibrary: " + dllName,
                                 u"Library \"" + dllName + u"\" not loaded. System error ",
                             }));
  // No log line ends in a period or a space.
  for (const std::u16string& line : lines) {
    EXPECT_NE(line.back(), u'.') << U8(line);
    EXPECT_NE(line.back(), u' ') << U8(line);
  }
}

// Copies of a system library's name are planted beside the caller, in the program folder and in
// the root's folders. None of them may be resolved or loaded.
TEST_F(Loader, SystemLibrariesComeFromTheSystemFolderOnly) {
  const std::u16string root = FDir / u"root\\";
  THost host(FDir / u"host\\");
  ASSERT_TRUE(host.Ready());
  ASSERT_EQ(host.SetRoot(root.c_str()), 0);
  // A planted file of an operating system library's name beside the caller, in the program folder and
  // in the root's folders.
  const std::u16string planted[] = {
      Plant(host.Folder(), u"cryptui"),
      PlantInProgramFolder(u"cryptui"),
      Plant(root + u"EXE\\", u"cryptui"),
      Plant(root + u"SYSTEM\\", u"cryptui"),
  };
  char16_t resolved[1024] = u"";
  // Resolution yields the system folder path regardless of the planted copies.
  ASSERT_EQ(host.Resolve(u"cryptui.dll", resolved, 1024), 0);
  EXPECT_EQ(std::u16string(resolved), plat::SystemFolder() + u"cryptui.dll");

  TakeLog();
  int32_t referenceTaken = 0;
  plat::ModuleHandle handle = host.Load(u"cryptui.dll", &referenceTaken);
  const std::vector<std::u16string> lines = TakeLog();
  for (const std::u16string& line : lines)
    EXPECT_EQ(line.find(u"near self"), std::u16string::npos) << "not looked for beside the caller";
  if (handle) {
    const std::u16string file = Normal(plat::ModuleFileName(handle));
    for (const std::u16string& p : planted) EXPECT_NE(file, Normal(p));
    if (plat::kWindows) {
      EXPECT_EQ(file.rfind(Normal(plat::SystemFolder()), 0), 0u) << U8(file);
    }
    host.Unload(handle, referenceTaken);
  } else {
    EXPECT_FALSE(plat::kWindows) << "the system's own library loads on win32";
  }
}

TEST(LoaderNames, SystemLibraryNames) {
  struct Case {
    std::u16string name;
    bool system;
  };
  const Case cases[] = {
      {u"advapi32.dll", true},      {u"ADVAPI32.DLL", true},
      {u"crypt32", true},           {u"C:\\x\\winscard.dll", true},
      {u"oleaut32.dll", true},      {u"cryptui.dll", true},
      {u"eng_wincrypt.dll", false}, {u"advapi32x.dll", false},
      {u"libeay32.dll", false},     {u"", false},
  };
  // The cases show matching ignores letter case and any folder part, and accepts a missing
  // extension. A longer stem such as "advapi32x" does not match, and an empty name is not a system
  // library.
  for (const Case& c : cases) EXPECT_EQ(eng::IsSystemLibraryName(c.name), c.system) << U8(c.name);
}

TEST_F(Loader, OwnModuleFileNameIsTheCallingLibrary) {
  THost host(FDir / u"host\\");
  ASSERT_TRUE(host.Ready());
  // The host reports its own file, not the test program's module.
  EXPECT_EQ(Normal(host.OwnFile()), Normal(host.File));
  EXPECT_NE(Normal(eng::GetOwnModuleFileName()), Normal(host.File));
  EXPECT_EQ(eng::GetModuleFileNameTrimmed(nullptr), plat::HostProgramFileName()) << "0 names the program";

  // Only the "\\?\" prefix is removed. A UNC path keeps its leading backslashes.
  EXPECT_EQ(eng::StripLongPathPrefix(u"\\\\?\\C:\\Bank\\eng.dll"), u"C:\\Bank\\eng.dll");
  EXPECT_EQ(eng::StripLongPathPrefix(u"C:\\Bank\\eng.dll"), u"C:\\Bank\\eng.dll");
  EXPECT_EQ(eng::StripLongPathPrefix(u"\\\\server\\share\\eng.dll"), u"\\\\server\\share\\eng.dll");
}

TEST(LoaderVersions, FileVersionNumbers) {
  int32_t major = -1, minor = -1, release = -1, build = -1;
  const std::u16string probe = FixtureDir() + kittest::LibraryFile(u"fx_probe");
  // Version numbers are read only on win32. On failure, the outputs keep their prior values.
  EXPECT_EQ(eng::GetFileVersionNumbers(probe, major, minor, release, build), plat::kWindows);
  if (plat::kWindows) {
    EXPECT_EQ(std::vector<int32_t>({major, minor, release, build}), std::vector<int32_t>({2, 3, 4, 5}));
  } else {
    EXPECT_EQ(major, -1) << "untouched";
  }
  EXPECT_EQ(eng::GetFileVersionString(probe), kProbeVersion);

  major = -1;
  // A probe without a version resource fails like a missing file.
  EXPECT_FALSE(eng::GetFileVersionNumbers(FixtureDir() + kittest::LibraryFile(u"fx_probe_nover"), major,
                                          minor, release, build));
  EXPECT_FALSE(eng::GetFileVersionNumbers(FixtureDir() + u"no-such-file.dll", major, minor, release, build));
  // Still -1 after both failures, since neither call wrote it.
  EXPECT_EQ(major, -1);
  EXPECT_EQ(eng::GetFileVersionString(FixtureDir() + u"no-such-file.dll"), u"");
}

TEST(LoaderErrors, SystemErrorTextNamesTheLastError) {
  // Sets last error 2 so that the text can be checked for it.
  plat::SetLastError(2);
  const std::u16string text = eng::SystemErrorText();
  EXPECT_EQ(text.rfind(u"System error 2. ", 0), 0u) << U8(text);
  // "System error 2. " has 16 characters, so a longer text carries the system's message after it.
  EXPECT_GT(text.size(), 16u);
  EXPECT_NE(text.back(), u'.');
  EXPECT_GT(text.back(), u' ');
}

}  // namespace
