// AddonConsole.exe's command-line mode under Wine, in this run's own prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include "hosts_proxy.h"
#include "kittest.h"
#include "platform.h"
#include "system_win32.h"
#include "win_support.h"

using namespace addon;
using namespace addontest;
using kittest::U8;

namespace {

// The per-user Internet settings key whose ProxyOverride value the /WP switch extends.
const std::wstring kInet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Exe {
  std::u16string hosts;
  std::string original;
  bool existed = false;
  // Each test starts from a hosts file holding only the localhost line and a ProxyOverride of
  // "<local>". The hosts file is restored only if it existed before; ProxyOverride is left as the
  // test ends.
  Exe() {
    TWin32Services sys;
    hosts = sys.HostsFileName();
    original = kittest::ReadFile(hosts, &existed);
    EXPECT_TRUE(kittest::WriteFile(hosts, "127.0.0.1 localhost\r\n"));
    EXPECT_TRUE(SetRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", L"<local>"));
  }
  ~Exe() {
    if (existed) kittest::WriteFile(hosts, original);
  }
  // Returns the program's exit code; err, when given, receives its error output.
  int Run(const std::wstring& args, std::string* err = nullptr) {
    std::u16string exe = kittest::BinDir() + u"AddonConsole.exe";
    return RunAndWait(L"\"" + Wide(exe) + L"\" " + args, err);
  }
  std::string Proxy() {
    std::wstring v;
    ReadRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", v);
    return U8(U16(v));
  }
  bool HostsHasDomain() { return HostsTextMapsDomain(kittest::ReadFile(hosts), kPlugInDomain); }
};

}  // namespace

TEST(AddonConsoleExe, HostsSwitchInSmallLetters) {
  Exe e;
  EXPECT_EQ(e.Run(L"/wh"), 0);
  EXPECT_TRUE(e.HostsHasDomain());
  EXPECT_EQ(e.Proxy(), "<local>");
  // Present already: an information box, which the test answers, and 0.
  std::u16string exe = kittest::BinDir() + u"AddonConsole.exe";
  HANDLE process = Start(L"\"" + Wide(exe) + L"\" /WH");
  ASSERT_NE(process, nullptr);
  HWND box = nullptr;
  // Polls up to 400 times, 50 ms apart, about 20 seconds, and stops early if the program ends
  // without showing a box.
  for (int i = 0; i < 400 && !box && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; ++i) {
    box = FindWindowW(nullptr, L"Orvel PlugIn Manager");
    if (!box) Sleep(50);
  }
  ASSERT_NE(box, nullptr);
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the box's message line
  EXPECT_EQ(U8(U16(text)), "Информация о домене плагина уже содержится в Hosts");
  // OK must let the program end with 0 and leave the hosts file as it was, with the domain once
  // and not twice.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(kittest::ReadFile(e.hosts), "127.0.0.1 localhost\r\n127.0.0.1\tlocal.orvelplugin.net\r\n");
}

TEST(AddonConsoleExe, BothSwitchesAndExtendedModeIgnored) {
  Exe e;
  EXPECT_EQ(e.Run(L"/WH /WP"), 0);
  EXPECT_TRUE(e.HostsHasDomain());
  EXPECT_EQ(e.Proxy(), "<local>;local.orvelplugin.net");
  // An empty hosts file still gets a line break before the appended entry. /E together with a
  // switch opens no window, so Run returns.
  ASSERT_TRUE(kittest::WriteFile(e.hosts, ""));
  EXPECT_EQ(e.Run(L"/WH /E"), 0);
  EXPECT_EQ(kittest::ReadFile(e.hosts), "\r\n127.0.0.1\tlocal.orvelplugin.net\r\n");
  // No switch: the window opens (in the extended mode for "/E"), writes nothing, and its "Закрыть"
  // ends the program with 0.
  ASSERT_TRUE(kittest::WriteFile(e.hosts, "x"));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + Wide(kittest::BinDir() + u"AddonConsole.exe") + L"\" /E";
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND main = nullptr;
  // Waits, at most 400 polls, until the dialog of class #32770 with the manager's caption is
  // visible.
  for (int i = 0; i < 400 && !(main && IsWindowVisible(main)); ++i, Sleep(50))
    main = FindWindowW(L"#32770", L"Orvel PlugIn Manager");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, 301)));  // the page tabs: extended mode
  PostMessageW(main, WM_COMMAND, 308, 0);               // "Закрыть"
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The window alone writes nothing, so the hosts file still holds its "x".
  EXPECT_EQ(kittest::ReadFile(e.hosts), "x");
}

TEST(AddonConsoleExe, FailingHostsWriteEndsWithOneAndLeavesTheProxy) {
  Exe e;
  // Opened with no sharing, so the program cannot write the hosts file while this handle is held.
  HANDLE held = CreateFileW(Wide(e.hosts).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string err;
  // Exit code 1, and the proxy step is not taken after the failed hosts write.
  EXPECT_EQ(e.Run(L"/WH /WP", &err), 1);
  CloseHandle(held);
  EXPECT_EQ(e.Proxy(), "<local>");
  EXPECT_FALSE(e.HostsHasDomain());
  // The report goes to the error output, never to a box.
  EXPECT_NE(plat::AnsiToUtf16(err).find(u"Ошибка записи информации о домене плагина в Hosts"),
            std::u16string::npos)
      << err;
}
