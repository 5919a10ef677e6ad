// RunAssist.exe under Windows: the operations against real processes, files and programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "PrsSrch.h"
#include "RaxExec.h"
#include "engine_loader.h"
#include "platform.h"
#include "rax_system_win.h"
#include "rig.h"

namespace rax::test {
namespace {

// Long enough for an emulated machine; a hung run still ends.
constexpr DWORD kLong = 180000;

class RunAssistRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the system's folders on the search path: nothing of the machine running the tests.
    std::wstring sys = W(plat::ExcludeTrailingDelimiter(plat::SystemFolder()));
    SetEnvironmentVariableW(L"Path", (sys + L";" + W(plat::ExtractFileDir(plat::SystemFolder()))).c_str());
    ASSERT_TRUE(rig.Copy(rig / L"rax_fixture.dll", L"rax_lock_a.dll"));
    ASSERT_TRUE(rig.Copy(rig / L"rax_fixture.dll", L"rax_lock_b.dll"));
    ASSERT_TRUE(rig.Copy(rig / L"rax_holder.exe", L"rax_holder2.exe"));
    other = rig / L"other dir\\";
    CreateDirectoryW(other.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((rig / L"rax_fixture.dll").c_str(), (other + L"rax_lock_a.dll").c_str(), FALSE));
  }
  TRig rig;
  std::wstring other;
};

std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

TEST_F(RunAssistRig, CheckLocksByNameAndByPath) {
  THolder one = rig.StartHolder(L"rax_holder.exe", L"\"-load=" + rig / L"rax_lock_a.dll" + L"\" \"-load=" +
                                                       rig / L"rax_lock_b.dll" + L"\"");
  THolder two = rig.StartHolder(L"rax_holder2.exe", L"\"-load=" + other + L"rax_lock_a.dll\"");
  ASSERT_NE(one.Id, 0u);
  ASSERT_NE(two.Id, 0u);

  // By name: wherever it was loaded from; one line per process, one process for two files.
  TRunResult r = rig.Run(L"-chklock -in=rax_lock_a.dll,rax_lock_b.dll");
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_TRUE(r.Out == Lines({"lock", " rax_holder.exe", " rax_holder2.exe", ""}) ||
              r.Out == Lines({"lock", " rax_holder2.exe", " rax_holder.exe", ""}))
      << r.Out;

  // By path (with -extin and a quoted path): the copy loaded from another folder is not found.
  r = rig.Run(L"-chklock \"-in=" + rig / L"rax_lock_a.dll" + L"\" -extout");
  EXPECT_EQ(r.Out, "lock\r\n " + plat::Utf16ToAnsi(U(rig / L"rax_holder.exe")) + "\r\n\r\n");
  r = rig.Run(L"-chklock -in=rax_lock_b.dll -extin -out=no");
  EXPECT_EQ(r.Out, "lock\r\n");
  r = rig.Run(L"-chklock -in=rax_lock_b.dll -out=r.txt");
  EXPECT_EQ(r.Out, "lock\r\n");
  EXPECT_EQ(ReadAll(rig / L"r.txt"), "\xEF\xBB\xBF rax_holder.exe\r\n");
  // A file nobody loaded, and a list naming it.
  ASSERT_TRUE(kittest::WriteFile(U(rig / L"list.txt"), "  nobody.dll \r\n\r\n"));
  r = rig.Run(L"-chklock -in=@list.txt -extin -out=r2.txt");
  EXPECT_EQ(r.Out, "nolock\r\n");
  EXPECT_FALSE(Exists(rig / L"r2.txt"));
}

TEST_F(RunAssistRig, SearcherBothFamiliesMasksAndProgress) {
  THolder one = rig.StartHolder(L"rax_holder.exe", L"\"-load=" + rig / L"rax_lock_a.dll" + L"\"");
  THolder two = rig.StartHolder(L"rax_holder2.exe", L"\"-load=" + other + L"rax_lock_a.dll\"");
  ASSERT_NE(one.Id, 0u);
  ASSERT_NE(two.Id, 0u);
  auto ids = [](TProcessSearcher& s) {
    std::vector<int> out;
    for (int i = 0; i < s.GetProcessInfoCount(); ++i) out.push_back(s.GetProcessInfo(i)->ProcessID);
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<int> both{static_cast<int>(one.Id), static_cast<int>(two.Id)};
  std::sort(both.begin(), both.end());
  for (TPlatformFamily family : {TPlatformFamily::NT, TPlatformFamily::Win9x}) {
    SCOPED_TRACE(family == TPlatformFamily::NT ? "process-status search" : "Toolhelp search");
    TProcessSearcher s;
    s.Family = family;
    s.ModulsToFind = {u"RAX_LOCK_A.DLL"};
    EXPECT_EQ(s.SearchProcesses(), 2);
    EXPECT_EQ(ids(s), both);
    EXPECT_FALSE(s.CompareWithPaths);
    s.ModulsToFind = {U(other) + u"rax_lock_a.dll"};
    EXPECT_EQ(s.SearchProcesses(), 1);
    EXPECT_TRUE(s.CompareWithPaths);
    EXPECT_EQ(ids(s), std::vector<int>{static_cast<int>(two.Id)});
    // The executable is never one of its modules.
    s.ModulsToFind = {u"rax_holder.exe"};
    EXPECT_EQ(s.SearchProcesses(), 0);
    // By executable name.
    s.ModulsToFind.clear();
    s.ProcessToSearch = u"rax_holder2.exe";
    EXPECT_EQ(s.SearchProcesses(), 1);
    EXPECT_EQ(ids(s), std::vector<int>{static_cast<int>(two.Id)});
    // A progress event that cancels at once ends the search.
    s.ProcessToSearch.clear();
    s.ModulsToFind = {u"rax_lock_a.dll"};
    int calls = 0;
    std::u16string firstName;
    s.FonProgress = [&](int, const std::u16string& name, bool& cancel) {
      if (++calls == 1) firstName = name;
      cancel = true;
    };
    const int found = s.SearchProcesses();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(s.WasCanceled);
    EXPECT_EQ(found, s.GetProcessInfoCount());
    if (family == TPlatformFamily::NT) {
      // The event comes before a process is examined: nothing was found.
      EXPECT_EQ(found, 0);
    } else {
      // The event follows the first entry: only that process may have been found, and only as one
      // of the holders.
      ASSERT_LE(found, 1);
      if (found == 1) {
        EXPECT_EQ(s.GetProcessInfo(0)->ProcessName, firstName);
        EXPECT_NE(std::find(both.begin(), both.end(), s.GetProcessInfo(0)->ProcessID), both.end());
      }
    }
    // Without a cancel the same searcher finds both holders again.
    s.FonProgress = nullptr;
    EXPECT_EQ(s.SearchProcesses(), 2);
    EXPECT_FALSE(s.WasCanceled);
  }
  // Masks apply in the process-status search; its module list carries the found flags.
  TProcessSearcher s;
  s.Family = TPlatformFamily::NT;
  s.ModulsToFind = {u"rax_lock_?.d*"};
  EXPECT_EQ(s.SearchProcesses(), 2);
  bool flagged = false;
  for (auto& [name, found] : s.GetProcessInfo(0)->ProcessModules) flagged |= found;
  EXPECT_TRUE(flagged);
  // Progress runs from 0 to 100 in the process-status search.
  std::vector<int> percents;
  s.FonProgress = [&](int p, const std::u16string&, bool&) { percents.push_back(p); };
  s.SearchProcesses();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // Window captions of the found processes.
  std::vector<TProcessInfo*> list;
  s.GetProcessesList(list, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->WindowCaption, u"Rax holder");
}

TEST_F(RunAssistRig, StopModulAndDestroyProcesses) {
  THolder one = rig.StartHolder(L"rax_holder2.exe", L"");
  ASSERT_NE(one.Id, 0u);
  TProcessSearcher s;
  s.StopModul(u"rax_holder2.exe");
  EXPECT_EQ(TRig::WaitHolder(one), 0u);
  // DestroyProcesses ends every found process with exit code 0 and waits for it.
  THolder two = rig.StartHolder(L"rax_holder2.exe", L"");
  ASSERT_NE(two.Id, 0u);
  s.ProcessToSearch = u"RAX_HOLDER2.EXE";
  EXPECT_EQ(s.SearchProcesses(), 1);
  EXPECT_TRUE(s.DestroyProcesses());
  EXPECT_EQ(TRig::WaitHolder(two, 0), 0u);
  s.Processes.clear();
  EXPECT_TRUE(s.DestroyProcesses());
}

TEST_F(RunAssistRig, UnlockEndsTheHoldersWithMinusTwo) {
  THolder one = rig.StartHolder(L"rax_holder.exe", L"\"-load=" + rig / L"rax_lock_a.dll" + L"\"");
  ASSERT_NE(one.Id, 0u);
  TRunResult r = rig.Run(L"-unlock -in=rax_lock_a.dll");
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_EQ(r.Out, "nolock\r\n");
  EXPECT_EQ(TRig::WaitHolder(one), 0xFFFFFFFEu);
}

// The executor in this process on a library this process loaded: the own process is reported, never
// stopped.
class TCapturingSystem : public TWindowsSystem {
 public:
  std::vector<std::u16string> Lines;
  void WriteLine(std::u16string_view Text) override { Lines.emplace_back(Text); }
};

TEST_F(RunAssistRig, UnlockNeverStopsItsOwnProcess) {
  ASSERT_TRUE(rig.Copy(rig / L"rax_fixture.dll", L"rax_self.dll"));
  HMODULE self = LoadLibraryW((rig / L"rax_self.dll").c_str());
  ASSERT_NE(self, nullptr);
  TCapturingSystem sys;
  TCmdExecutor ex(sys);
  EXPECT_EQ(ex.Execute({u"-unlock", u"-in=rax_self.dll", u"-extout"}), kExitOk);
  ASSERT_EQ(sys.Lines.size(), 2u);
  EXPECT_EQ(sys.Lines[0], u"lock");
  EXPECT_EQ(sys.Lines[1], u" " + eng::GetModuleFileNameTrimmed(nullptr) + u"\r\n");
  FreeLibrary(self);
}

TEST_F(RunAssistRig, CheckDeleteNeverRemovesAFile) {
  const char* names[] = {"free.txt", "shared.txt", "shareddel.txt", "readonly.txt"};
  for (const char* n : names) ASSERT_TRUE(kittest::WriteFile(U(rig / std::wstring(n, n + strlen(n))), n));
  SetFileAttributesW((rig / L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  THolder h = rig.StartHolder(L"rax_holder2.exe", L"\"-open=rw:" + rig / L"shared.txt" + L"\" \"-open=rwd:" +
                                                      rig / L"shareddel.txt" + L"\"");
  ASSERT_NE(h.Id, 0u);
  struct Case {
    const wchar_t* in;
    const char* word;
  } cases[] = {
      {L"free.txt", "nolock"},          {L"free.txt,missing.txt", "nolock"}, {L"", "nolock"},
      {L"free.txt,shared.txt", "lock"}, {L"shareddel.txt", "lock"},          {L"readonly.txt", "lock"},
      {L"rax_holder2.exe", "lock"},  // a running program
      {L"RunAssist.exe", "lock"},    // itself
  };
  for (const Case& c : cases) {
    TRunResult r = rig.Run(std::wstring(L"-chkdel -extin -in=") + c.in);
    EXPECT_EQ(r.ExitCode, 0u);
    EXPECT_EQ(r.Out, std::string(c.word) + "\r\n") << U(c.in).size();
  }
  for (const char* n : names) EXPECT_EQ(ReadAll(rig / std::wstring(n, n + strlen(n))), n);
  EXPECT_TRUE(Exists(rig / L"rax_holder2.exe"));
  SetFileAttributesW((rig / L"readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(RunAssistRig, RunStartsWaitsAndReports) {
  // -wait: the program has ended (and written what it was started with) when RunAssist answers; its
  // exit code 259 does not keep RunAssist waiting. -dir=current is the program's folder, not the
  // current one, and the blank in the program's path does not split its arguments.
  const std::wstring away = W(plat::ExcludeTrailingDelimiter(plat::TempFolder()));
  TRunResult r = rig.Run(
      L"-run -exe=rax_holder.exe -extexe -wait \"-prm=-sleep=300 -args=args.txt -cwd=cwd.txt "
      L"-exit=259\" -dir=current",
      kLong, away);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Out, "ok\r\n");
  EXPECT_EQ(ReadAll(rig / L"args.txt"), plat::Utf16ToUtf8(U(rig / L"rax_holder.exe")) +
                                            "\n-sleep=300\n-args=args.txt\n-cwd=cwd.txt\n-exit=259\n");
  EXPECT_EQ(ReadAll(rig / L"cwd.txt"), plat::Utf16ToUtf8(plat::ExcludeTrailingDelimiter(U(rig.Folder()))));
  // Without -wait RunAssist answers while the program still runs.
  r = rig.Run(L"-run \"-exe=" + rig / L"rax_holder.exe" +
                  L"\" \"-prm=-sleep=600000 -cwd=late.txt -exit=0\" -dir=current",
              kLong, away);
  EXPECT_EQ(r.Out, "ok\r\n");
  EXPECT_FALSE(Exists(rig / L"late.txt"));
  {
    TProcessSearcher still;
    still.ProcessToSearch = U(rig / L"rax_holder.exe");
    EXPECT_EQ(still.SearchProcesses(), 1);
    EXPECT_TRUE(still.DestroyProcesses());
  }
  // A missing program.
  r = rig.Run(L"-run -exe=missing.exe -extexe -prm=x");
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_EQ(r.Out.rfind("error\r\n ", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("(Error create process (" + plat::Utf16ToAnsi(U(rig / L"missing.exe")) + ")(x): 2)"),
            std::string::npos)
      << r.Out;
  // Elevated and awaited; elevated on a missing program answers at once without a box.
  const std::wstring marker = rig / L"admin.txt";
  r = rig.Run(
      L"-run -admin -wait -exe=rax_holder.exe -extexe \"-prm=-sleep=200 -cwd=admin.txt -exit=0\" "
      L"-dir=current",
      kLong);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Out, "ok\r\n");
  EXPECT_TRUE(Exists(marker));
  r = rig.Run(L"-run -admin -wait -exe=missing.exe -extexe");
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Out.rfind("error\r\n ", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("(Error admin-execute (" + plat::Utf16ToAnsi(U(rig / L"missing.exe")) + ")(): "),
            std::string::npos)
      << r.Out;
}

TEST_F(RunAssistRig, DllCallsAndFailures) {
  const std::wstring marker = rig / L"marker.txt";
  SetEnvironmentVariableW(L"RAX_FIXTURE_MARKER", marker.c_str());
  TRunResult r = rig.Run(L"-dll=1 -n=\\rax_fixture.dll\\ -f=WriteMarker", kLong, W(plat::TempFolder()));
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  EXPECT_EQ(ReadAll(marker), "called");
  EXPECT_NE(r.Out.find("] Cmd = \"" + plat::Utf16ToAnsi(U(rig / L"RunAssist.exe")) +
                       "\" -dll=1 -n=\\rax_fixture.dll\\ -f=WriteMarker\r\n"),
            std::string::npos)
      << r.Out;
  struct Case {
    const wchar_t* func;
    const char* cause;
  } cases[] = {
      {L"NoSuchExport", "; EBaseFuncError: Can't load function\r\n"},
      {L"RaiseError", "; EExternalException: External exception E06D7363\r\n"},
      {L"Fault", "; EAccessViolation: Access violation at address 0000"},
  };
  for (const Case& c : cases) {
    r = rig.Run(std::wstring(L"-dll=1 -n=rax_fixture.dll -f=") + c.func);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1u) << r.Out;
    EXPECT_NE(r.Out.find("] Error on action : \r\nEBaseFuncError : Error on CallSimpleFunction; DLLName: "),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find(c.cause), std::string::npos) << r.Out;
  }
  SetEnvironmentVariableW(L"RAX_FIXTURE_MARKER", nullptr);
}

TEST_F(RunAssistRig, OwnTestAndUsage) {
  TRunResult r = rig.Run(L"-test=1");
  EXPECT_EQ(r.ExitCode, 0u);
  std::size_t at = r.Out.find("sTempDir = ");
  ASSERT_NE(at, std::string::npos) << r.Out;
  std::string folder = r.Out.substr(at + 11, r.Out.find("\r\n", at) - at - 11);
  EXPECT_NE(folder.find("ChkDel"), std::string::npos);
  EXPECT_FALSE(plat::DirectoryExists(plat::AnsiToUtf16(folder)));
  // The usage on a pipe: the ANSI code page (1251 here) carries the Cyrillic letter.
  r = rig.Run(L"/?");
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_NE(r.Out.find(plat::Utf16ToAnsi(u"Perform dll \u0441all of given type\r\n")), std::string::npos);
  r = rig.Run(L"-DLL=1");
  EXPECT_EQ(r.ExitCode, 1u);
  EXPECT_NE(r.Out.find("] Invalid param[1]:-DLL=1\r\n"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace rax::test
