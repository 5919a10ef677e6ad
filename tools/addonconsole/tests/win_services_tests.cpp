// The manager's Windows services under Wine, in this run's own prefix: the real registry, processes,
// library check, access check, hosts file and the elevated restart.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "command_line.h"
#include "composite_info.h"
#include "cp1251.h"
#include "hosts_proxy.h"
#include "kittest.h"
#include "log_info.h"
#include "platform.h"
#include "system_win32.h"
#include "win_support.h"

using namespace addon;
using namespace addontest;
using kittest::U8;

namespace {

// The real services, with the prompts recorded instead of shown.
struct RecordingServices : TWin32Services {
  // Message texts and error lines both land here in call order, so a test can count and read every
  // report the code made; the hosts test expects exactly one after its failed write.
  std::vector<std::u16string> shown;
  void ShowMessage(TMessageKind, const std::u16string& text) override { shown.push_back(text); }
  // Every question is answered no, so any path that asks the user takes its negative branch
  // without a prompt.
  bool AskYesNo(const std::u16string&) override { return false; }
  void WriteErrorLine(const std::u16string& text) override { shown.push_back(text); }
  // The constructor installs this object as the current services and the destructor sets them back
  // to null, so only one instance should live at a time, scoped to its test.
  RecordingServices() { SetServices(this); }
  ~RecordingServices() override { SetServices(nullptr); }
};

using Registered = RegisteredPlugIn;

}  // namespace

TEST(WinServices, CodecMatchesTheSystemCodePage) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  wchar_t wide[256];
  // The length is passed explicitly rather than as -1, so no terminator is converted. A count of
  // 255 means one UTF-16 unit per byte, which the comparison below relies on.
  int n = MultiByteToWideChar(1251, 0, all.data(), static_cast<int>(all.size()), wide, 256);
  ASSERT_EQ(n, 255);
  EXPECT_EQ(U8(DecodeCp1251(all)), U8(U16(std::wstring(wide, n))));
}

TEST(WinServices, PlugInFoundByMimeTypeOrProgID) {
  RecordingServices sys;
  Registered reg;
  TPlugInInfo p{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  EXPECT_FALSE(p.Load());  // not registered yet

  // Loading by MIME type goes through the CLSID value under this key. Before it was written, Load
  // failed above.
  ASSERT_TRUE(SetRegString(HKEY_CLASSES_ROOT, kMime, L"CLSID", kClsid));
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(U8(p.PlugInName()), "npOrvel.dll");
  EXPECT_EQ(U8(p.Version()), "3.1.4.15");
  const TNameValueList& check = *p.LibCheckInfo();
  EXPECT_EQ(U8(check.Value(u"LoadLibrary")), "OK");
  EXPECT_EQ(U8(check.Value(u"DllGetClassObject")), "OK");
  EXPECT_EQ(U8(check.Value(u"NP_Initialize")), "Null");
  EXPECT_EQ(U8(check.Value(u"NP_Initialize|Error")), "127");
  EXPECT_FALSE(check.Has(u"NP_Shutdown|Error"));
  // NP_Initialize has both a "Null" value and a "|Error" entry, while NP_Shutdown has no error
  // entry. So each missing entry point adds one extra entry: 12 values plus 4 errors gives 16.
  EXPECT_EQ(check.Count(), 12u + 4u);  // four entry points missing

  DeleteRegTree(HKEY_CLASSES_ROOT, kMime);
  // With the MIME key gone, the lookup falls back to the ProgID, whose CLSID key holds the class
  // in its default (unnamed) value.
  ASSERT_TRUE(SetRegString(HKEY_CLASSES_ROOT, L"OrvelPlugin.OrvelControl\\CLSID", L"", kClsid));
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(U8(p.ClassID()), U8(U16(kClsid)));

  // The registered file is missing.
  ASSERT_TRUE(plat::RemoveFile(reg.lib));
  // Load fails once the registered file is gone, but it still reports the registry's path and
  // leaves the version empty.
  EXPECT_FALSE(p.Load());
  EXPECT_EQ(p.PlugInPath(), reg.lib);
  EXPECT_TRUE(p.Version().empty());

  // Not a PE file.
  ASSERT_TRUE(kittest::WriteFile(reg.lib, "this is text, not a library"));
  // Load still succeeds when the library cannot be loaded. The check list then holds only
  // LoadLibrary and its error code, two entries, because no entry point can be looked up.
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(U8(p.LibCheckInfo()->Value(u"LoadLibrary")), "Fail");
  EXPECT_EQ(U8(p.LibCheckInfo()->Value(u"LoadLibrary|Error")), "193");
  EXPECT_EQ(p.LibCheckInfo()->Count(), 2u);
}

TEST(WinServices, HolderProcessListedFoundAndKilled) {
  RecordingServices sys;
  Registered reg;
  ASSERT_TRUE(SetRegString(HKEY_CLASSES_ROOT, kMime, L"CLSID", kClsid));
  std::u16string holder = FixtureDir() + u"addonconsole_holder.exe";
  std::u16string marker = reg.dir / u"loaded";
  // The library loaded under a name in other letter case.
  std::u16string upper = reg.dir.path() + u"NPORVEL.DLL";
  HANDLE process = Start(L"\"" + Wide(holder) + L"\" \"" + Wide(upper) + L"\" \"" + Wide(marker) + L"\"");
  ASSERT_NE(process, nullptr);
  // This polls for at most 200 × 50 ms, 10 seconds, until the holder has loaded the library and
  // left its marker.
  for (int i = 0; i < 200 && !plat::FileExists(marker); ++i) Sleep(50);
  ASSERT_TRUE(plat::FileExists(marker));

  TPlugInInfo p{std::u16string(kPlugInMimeType), u""};
  ASSERT_TRUE(p.Load());
  ASSERT_EQ(p.ProcessCount(), 1u);
  EXPECT_EQ(p.Process(0)->ID(), GetProcessId(process));
  EXPECT_EQ(U8(p.Process(0)->Name()), "addonconsole_holder.exe");
  EXPECT_TRUE(p.Process(0)->UsesLibrary(u"npOrvel.dll"));
  // The name is matched ignoring case and without the ".exe". The folder must match as well, so
  // the same name under reg.dir finds nothing.
  EXPECT_NE(p.FindProcess(u"ADDONCONSOLE_HOLDER", FixtureDir()), nullptr);
  EXPECT_EQ(p.FindProcess(u"addonconsole_holder", reg.dir.path()), nullptr);
  auto first = p.FindFirstProcess(u"addonconsole_HOLDER");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ID(), GetProcessId(process));

  // The identifier under another program's name (as after the listed one ended and the number was given
  // again, or as read from another machine's file) is left alone; a number nobody has is gone.
  const uint32_t pid = GetProcessId(process);
  // The identifier belongs to a process with a different name, so nothing is killed. The wait with
  // zero timeout below confirms the holder still runs.
  EXPECT_EQ(sys.KillProcess(pid, u"other.exe"), TKillResult::Gone);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(sys.KillProcess(0xFFFFFFF0u, u"addonconsole_holder.exe"), TKillResult::Gone);

  // Killing through the plug-in info also drops the process from its list, and the handle becomes
  // signalled at once.
  EXPECT_EQ(p.KillProcess(p.Process(0)), TKillResult::Killed);
  EXPECT_EQ(p.ProcessCount(), 0u);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
  EXPECT_EQ(sys.KillProcess(pid, u"addonconsole_holder.exe"), TKillResult::Gone);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(process);
}

TEST(WinServices, ZonesAndProxySettings) {
  RecordingServices sys;
  const std::wstring inet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const std::wstring zones = inet + L"\\Zones";
  DeleteRegTree(HKEY_CURRENT_USER, zones);
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, zones + L"\\0", L"1001", 0));
  // Zone 0 gets three values, but the string is skipped, which is why its Params count is two.
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, zones + L"\\0", L"1004", L"3"));  // a string is skipped
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, zones + L"\\0", L"2500", 2));
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, zones + L"\\3", L"120A", 65536));
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, zones + L"\\5", L"1001", 0));
  // A value of 2 reads as disabled; the asserts show only 1 as enabled.
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, inet, L"ProxyEnable", 2));
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, inet, L"ProxyOverride", L"<local>"));

  TIEActiveXSettings s;
  ASSERT_TRUE(s.Load());
  EXPECT_FALSE(s.ProxyEnable());
  EXPECT_EQ(U8(s.ProxyOverride()), "<local>");
  ASSERT_EQ(s.Zones().size(), 2u);
  EXPECT_EQ(U8(s.Zones()[0].Caption), "Мой компьютер");
  ASSERT_EQ(s.Zones()[0].Params.size(), 2u);
  EXPECT_EQ(U8(s.Zones()[0].Params[1]->ValueCaption()), "Неизвестное значение");
  EXPECT_EQ(U8(s.Zones()[1].Caption), "Интернет");
  EXPECT_EQ(s.Zones()[1].Params[0]->Value(), 65536);

  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, inet, L"ProxyEnable", 1));
  DeleteRegTree(HKEY_CURRENT_USER, zones);
  // With no zones left, Load answers false, yet it has still re-read ProxyEnable, which is now
  // true.
  EXPECT_FALSE(s.Load());
  EXPECT_TRUE(s.ProxyEnable());
}

TEST(WinServices, HostsWriterInThePrefix) {
  RecordingServices sys;
  std::u16string hosts = GetHostsFileName();
  EXPECT_TRUE(U8(hosts).ends_with("\\System32\\Drivers\\etc\\hosts")) << U8(hosts);
  bool existed = false;
  std::string original = kittest::ReadFile(hosts, &existed);
  ASSERT_TRUE(kittest::WriteFile(hosts, "127.0.0.1 localhost"));

  // Held open without sharing by another party: the write fails, is reported and answers 1.
  HANDLE held = CreateFileW(Wide(hosts).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteDomainToHosts(false), 1);
  CloseHandle(held);
  ASSERT_EQ(sys.shown.size(), 1u);
  EXPECT_TRUE(
      U8(sys.shown[0]).starts_with("Ошибка записи информации о домене плагина в Hosts (EFOpenError): "));

  // Once the handle is closed, the writer ends the existing line with CRLF and appends the domain
  // with a tab separator.
  EXPECT_EQ(WriteDomainToHosts(false), 0);
  EXPECT_EQ(kittest::ReadFile(hosts), "127.0.0.1 localhost\r\n127.0.0.1\tlocal.orvelplugin.net\r\n");
  EXPECT_TRUE(IsDomainInHosts());
  // The original contents are put back only if a hosts file existed before; otherwise the test's
  // file stays in place.
  if (existed) kittest::WriteFile(hosts, original);
}

TEST(WinServices, AccessCheckFollowsTheFolder) {
  RecordingServices sys;
  kittest::TempDir dir;
  EXPECT_TRUE(CheckAccess(dir.path(), kFileGenericWrite));
  EXPECT_FALSE(CheckAccess(dir / u"missing", kFileGenericWrite));
  // A folder without write bits for anyone, made by the test's rig: Wine's access check follows them.
  ASSERT_TRUE(plat::DirectoryExists(u"C:\\locked\\"));
  EXPECT_FALSE(CheckAccess(u"C:\\locked\\", kFileGenericWrite));
}

namespace {
// The elevated restart runs this test program again with one switch; that run only leaves a mark.
const bool kChildRun = [] {
  // This runs during static initialisation, before any test, in every start of this program. Only
  // the start with the switch acts on it.
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  // The switch must be the one and only argument.
  bool child = argv && count == 2 && std::wstring(argv[1]) == L"/addon-elevated-child";
  if (argv) LocalFree(argv);
  if (child) {
    wchar_t mark[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ADDON_TEST_MARK", mark, MAX_PATH);
    // GetEnvironmentVariableW returns the required size when the buffer is too small, hence the
    // upper bound check.
    if (n > 0 && n < MAX_PATH) {
      HANDLE f = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    // The child exits here with code 0, so it never reaches the test runner.
    ExitProcess(0);
  }
  return false;
}();
}  // namespace

TEST(WinServices, RunElevatedRestartsTheProgramAndWaits) {
  kittest::TempDir dir;
  std::u16string mark = dir / u"child-ran";
  ASSERT_TRUE(SetEnvironmentVariableW(L"ADDON_TEST_MARK", Wide(mark).c_str()));
  EXPECT_FALSE(kChildRun);
  // The mark is checked right after this call, so RunElevated must wait for the restarted program
  // to end.
  EXPECT_TRUE(RunElevated(u"/addon-elevated-child"));
  EXPECT_TRUE(plat::FileExists(mark));  // waited for its end
  SetEnvironmentVariableW(L"ADDON_TEST_MARK", nullptr);
}

TEST(WinServices, EnvironmentVariablesInTheLogFolderIgnoreLetterCase) {
  RecordingServices sys;
  kittest::TempDir dir;
  ASSERT_TRUE(SetEnvironmentVariableW(L"AddonLogRoot", Wide(dir.path()).c_str()));
  TLogInfo log(nullptr);
  // The upper-case name finds AddonLogRoot, and the unknown variable expands to nothing. This
  // gives "logs\x\" under the temporary folder.
  log.SetLogFilePath(u"%ADDONLOGROOT%logs\\%nosuchvariable%x\\");
  EXPECT_EQ(log.ActualLogPath(), dir.path() + u"logs\\x\\");
  // Neither "logs" nor "x" exists, so the nearest existing folder is the temporary folder itself.
  EXPECT_EQ(log.ExistingPath(), dir.path());
  EXPECT_TRUE(log.PathAccess());
  SetEnvironmentVariableW(L"AddonLogRoot", nullptr);
}
