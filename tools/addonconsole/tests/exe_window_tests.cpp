// AddonConsole.exe's window driven from this test program under Wine, as a user would: the save
// dialog of the system answered with a file name, the hosts command from the service menu, and one
// mail sent to the rig's loopback TLS server. The program runs in this run's own prefix, with its
// settings file under a temporary %AppData%.
#include <gtest/gtest.h>
#include <windows.h>
//
#include <commctrl.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MIMECODE.h"
#include "composite_info.h"
#include "cp1251.h"
#include "hosts_proxy.h"
#include "kittest.h"
#include "mail_sessions.h"
#include "mail_form.h"
#include "platform.h"
#include "resource.h"
#include "system_win32.h"
#include "win_support.h"
#include "window_rules.h"

using namespace addon;
using namespace addontest;
using kittest::U8;

namespace {

// How much longer than on a real machine the tests wait: 32-bit programs run in the emulated machine,
// ten to twenty-five times slower. Every wait ends as soon as what it waits for holds.
constexpr int kPatience = sizeof(void*) == 4 ? 20 : 1;

struct DialogSearch {
  DWORD Pid;
  const wchar_t* Title;
  HWND Except, Found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
  auto& s = *reinterpret_cast<DialogSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[16] = {}, caption[256] = {};
  GetClassNameW(window, name, 16);
  GetWindowTextW(window, caption, 256);
  if (owner != s.Pid || window == s.Except || !IsWindowVisible(window) || wcscmp(name, L"#32770") != 0 ||
      (s.Title && wcscmp(caption, s.Title) != 0))
    return TRUE;
  s.Found = window;
  return FALSE;
}

// A visible top-level dialog of the process, other than `except`, whose caption is `title` (any when null).
HWND ProcessDialog(DWORD pid, const wchar_t* title, HWND except = nullptr) {
  DialogSearch search{pid, title, except, nullptr};
  EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

HWND WaitFor(DWORD pid, const wchar_t* title, HWND except = nullptr, int tenths = 300) {
  for (int i = 0; i < tenths * kPatience; ++i, Sleep(100))
    if (HWND w = ProcessDialog(pid, title, except)) return w;
  return nullptr;
}

// A control's text, across the process boundary.
std::u16string Text(HWND window) {
  wchar_t buffer[1024] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                      5000 * kPatience, &length);
  return std::u16string(buffer, buffer + wcslen(buffer));
}

void SetText(HWND window, const std::wstring& text) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL,
                      5000 * kPatience, &result);
}

BOOL CALLBACK MatchEdit(HWND child, LPARAM param) {
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  if (_wcsicmp(name, L"Edit") != 0) return TRUE;
  *reinterpret_cast<HWND*>(param) = child;
  return FALSE;
}

// The first edit box among the window's descendants.
HWND FirstEdit(HWND parent) {
  HWND found = nullptr;
  if (parent) EnumChildWindows(parent, MatchEdit, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The control's text once it equals `expected`, or what it holds when the wait ends.
std::string TextOnce(HWND window, const std::string& expected) {
  std::string text = kittest::U8(Text(window));
  for (int i = 0; i < 100 * kPatience && text != expected; ++i, Sleep(100)) text = kittest::U8(Text(window));
  return text;
}

// The page (a child dialog of the main window) that holds the control.
HWND PageWith(HWND main, int id) {
  for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgItem(child, id)) return child;
  return nullptr;
}

// The program with its window; closed through "Закрыть" (terminated when it does not end).
struct Program {
  PROCESS_INFORMATION pi{};
  HWND main = nullptr;
  Program(const std::wstring& args, const std::wstring& folder) {
    std::wstring line = L"\"" + Wide(kittest::BinDir() + u"AddonConsole.exe") + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
      return;
    main = WaitFor(pi.dwProcessId, L"Orvel PlugIn Manager");
  }
  // A box or dialog the program shows besides its window.
  HWND Other(const wchar_t* title, int tenths = 300) { return WaitFor(pi.dwProcessId, title, main, tenths); }
  ~Program() {
    if (!pi.hProcess) return;
    if (main) PostMessageW(main, WM_COMMAND, IDC_EXIT, 0);
    if (WaitForSingleObject(pi.hProcess, 20000 * kPatience) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program did not end";
      TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

// The temporary %AppData% of the program (the settings file lives under it), for one test.
struct AppData {
  kittest::TempDir dir;
  std::u16string old;
  bool had = false;
  AppData() {
    had = plat::GetEnv(u"AppData", old);
    plat::SetEnv(u"AppData", dir / u"roaming");
  }
  ~AppData() { plat::SetEnv(u"AppData", had ? old : u""); }
  std::u16string SettingsFile() const { return dir / u"roaming" + u"\\Orvel\\OrvelPlugin\\AddonConsole.ini"; }
};

const std::wstring kInet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

const char kFixture[] =
    "<Info><PlugIn Path=\"C:\\p\\x.dll\" Version=\"1.2.3.4\" DomainInHosts=\"TRUE\"><Processes>"
    "<Process PID=\"12\" Name=\"a.exe\"><Modules></Modules></Process></Processes></PlugIn>"
    "<IEProxySettings Enable=\"1\" Override=\"&lt;local&gt;\"/><Logging Enabled=\"true\" "
    "FilePath=\"C:\\L\\\" "
    "FileName=\"n.log\" ActualPath=\"C:\\L\\\"/></Info>";

}  // namespace

// "Сохранить..." proposes the dated name in the system's save dialog; the file chosen there holds what
// the information's own XML form writes.
TEST(AddonConsoleWindow, SaveThroughTheSaveDialog) {
  AppData appData;
  const std::u16string info = appData.dir / u"fixture.xinf";
  ASSERT_TRUE(kittest::WriteFile(info, kFixture));
  Program program(L"\"" + Wide(info) + L"\"", Wide(appData.dir.path()));
  ASSERT_NE(program.main, nullptr);

  std::time_t now = std::time(nullptr);
  std::tm before{};
  localtime_s(&before, &now);
  PostMessageW(program.main, WM_COMMAND, IDC_SAVE, 0);
  HWND dialog = program.Other(nullptr);
  ASSERT_NE(dialog, nullptr);
  // The file name box: an edit box of its own, or the edit box inside the file name combo box.
  HWND name = GetDlgItem(dialog, 0x480);
  if (!name || !IsWindowVisible(name)) name = FirstEdit(GetDlgItem(dialog, 0x47C));
  ASSERT_NE(name, nullptr);
  now = std::time(nullptr);
  std::tm after{};
  localtime_s(&after, &now);
  std::string proposed = U8(Text(name));
  for (int i = 0; i < 100 * kPatience && proposed.empty(); ++i, Sleep(100)) proposed = U8(Text(name));
  EXPECT_TRUE(proposed == U8(ProposedSaveName(before)) || proposed == U8(ProposedSaveName(after)))
      << proposed;

  const std::u16string saved = appData.dir / u"saved.xinf";
  SetText(name, Wide(saved));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  for (int i = 0; i < 100 * kPatience && (IsWindow(dialog) || !plat::FileExists(saved)); ++i) Sleep(100);
  EXPECT_FALSE(IsWindow(dialog));
  ASSERT_TRUE(plat::FileExists(saved));

  // The same machine as the program's (the saved form notes whether the hosts file can be read).
  TWin32Services sys;
  SetServices(&sys);
  TCompositeInfo expected{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  ASSERT_TRUE(LoadInfoFile(expected, info));
  const std::u16string written = appData.dir / u"expected.xinf";
  expected.SaveToFile(written);
  for (int i = 0; i < 50 * kPatience && kittest::ReadFile(saved).size() < kittest::ReadFile(written).size();
       ++i)
    Sleep(100);
  SetServices(nullptr);
  EXPECT_EQ(kittest::ReadFile(saved), kittest::ReadFile(written));

  // "Скопировать": the same information as XML text on the clipboard (emptied first).
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  PostMessageW(program.main, WM_COMMAND, IDC_COPY, 0);
  std::u16string copied;
  for (int i = 0; i < 100 * kPatience && copied.empty(); ++i, Sleep(100)) {
    // Opened only once the text is there: an open clipboard would keep the program from writing it.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(nullptr)) continue;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      copied = static_cast<const char16_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  SetServices(&sys);
  const std::u16string xml = expected.SaveAsXML(u"");
  SetServices(nullptr);
  EXPECT_EQ(U8(copied), U8(xml));
}

// A file that does not load starts the window as usual (normal mode, nothing in the settings file);
// the proxy command while a process named "iexplore.exe" runs shows the notice and writes nothing.
TEST(AddonConsoleWindow, UnloadableFileAndTheBrowserNotice) {
  AppData appData;
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", L"<local>"));
  const std::u16string browser = appData.dir / u"iexplore.exe";
  ASSERT_TRUE(plat::CopyFileTo(FixtureDir() + u"addonconsole_holder.exe", browser, false));
  const std::u16string marker = appData.dir / u"loaded";
  HANDLE held =
      Start(L"\"" + Wide(browser) + L"\" \"" + Wide(FixtureDir() + u"addonconsole_fixture_plugin.dll") +
            L"\" \"" + Wide(marker) + L"\"");
  ASSERT_NE(held, nullptr);
  for (int i = 0; i < 200 * kPatience && !plat::FileExists(marker); ++i) Sleep(50);
  {
    Program program(L"\"" + Wide(appData.dir / u"missing.xinf") + L"\"", Wide(appData.dir.path()));
    ASSERT_NE(program.main, nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(program.main, IDC_TABS)));
    PostMessageW(program.main, WM_COMMAND, IDM_WRITE_PROXY, 0);
    HWND box = program.Other(L"Orvel PlugIn Manager");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(U8(Text(GetDlgItem(box, 0xFFFF))),
              U8(u"Запущен Internet Explorer. Приложение нужно закрыть и повторить попытку."));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 50 * kPatience && IsWindow(box); ++i) Sleep(100);

    // The extended-mode word typed into the window, in mixed case, reaches the program's message loop.
    for (wchar_t c : std::wstring(L"MoxteBrul")) PostMessageW(program.main, WM_CHAR, c, 1);
    for (int i = 0; i < 50 * kPatience && !IsWindowVisible(GetDlgItem(program.main, IDC_TABS)); ++i)
      Sleep(100);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(program.main, IDC_TABS)));
    // The program writes the setting after it shows the pages: on a busy machine a moment later.
    bool saved = false;
    for (int i = 0; i < 100 * kPatience && !saved; ++i) {
      saved = kittest::ReadFile(appData.SettingsFile()).find("ExtendedMode=True") != std::string::npos;
      if (!saved) Sleep(100);
    }
    EXPECT_TRUE(saved);
  }
  TerminateProcess(held, 0);
  WaitForSingleObject(held, 10000);
  CloseHandle(held);
  std::wstring value;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", value));
  EXPECT_EQ(U8(U16(value)), "<local>");
}

// "Записать в Hosts" and "Записать в исключения прокси" from the service menu write their entries and
// the pages show them at once.
TEST(AddonConsoleWindow, ServiceCommandsWriteAndThePagesShowIt) {
  AppData appData;
  RegisteredPlugIn reg;
  ASSERT_TRUE(SetRegString(HKEY_CLASSES_ROOT, kMime, L"CLSID", kClsid));
  TWin32Services sys;
  const std::u16string hosts = sys.HostsFileName();
  bool existed = false;
  const std::string original = kittest::ReadFile(hosts, &existed);
  ASSERT_TRUE(kittest::WriteFile(hosts, "127.0.0.1 localhost\r\n"));
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", L"<local>"));
  {
    Program program(L"/E", Wide(appData.dir.path()));
    ASSERT_NE(program.main, nullptr);
    HWND plugIn = PageWith(program.main, IDC_PROCESSES);
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(TextOnce(GetDlgItem(plugIn, IDC_PLUGIN_PATH), U8(u"Путь к плагину: " + reg.lib)),
              U8(u"Путь к плагину: " + reg.lib));
    EXPECT_EQ(TextOnce(GetDlgItem(plugIn, IDC_IN_HOSTS), U8(u"Запись в Hosts: Нет")),
              U8(u"Запись в Hosts: Нет"));
    PostMessageW(program.main, WM_COMMAND, IDM_WRITE_HOSTS, 0);
    for (int i = 0;
         i < 100 * kPatience && U8(Text(GetDlgItem(plugIn, IDC_IN_HOSTS))) != U8(u"Запись в Hosts: Есть");
         ++i)
      Sleep(100);
    EXPECT_EQ(U8(Text(GetDlgItem(plugIn, IDC_IN_HOSTS))), U8(u"Запись в Hosts: Есть"));
    EXPECT_EQ(TextOnce(GetDlgItem(PageWith(program.main, IDC_CHANGE_LOG), IDC_IN_HOSTS),
                       U8(u"Запись в Hosts: Есть")),
              U8(u"Запись в Hosts: Есть"));
    EXPECT_EQ(kittest::ReadFile(hosts), "127.0.0.1 localhost\r\n127.0.0.1\tlocal.orvelplugin.net\r\n");
    EXPECT_EQ(program.Other(nullptr, 5), nullptr);  // no box on success

    // "Записать в исключения прокси": the settings page and the summary show the new flag.
    HWND settings = PageWith(program.main, IDC_SETTINGS_TREE);
    ASSERT_NE(settings, nullptr);
    const std::string before = U8(u"Домен плагина в исключениях прокси-сервера: Нет");
    EXPECT_EQ(TextOnce(GetDlgItem(settings, IDC_IN_PROXY), before), before);
    PostMessageW(program.main, WM_COMMAND, IDM_WRITE_PROXY, 0);
    const std::string after = U8(u"Домен плагина в исключениях прокси-сервера: Да");
    for (int i = 0; i < 100 * kPatience && U8(Text(GetDlgItem(settings, IDC_IN_PROXY))) != after; ++i)
      Sleep(100);
    EXPECT_EQ(U8(Text(GetDlgItem(settings, IDC_IN_PROXY))), after);
    EXPECT_EQ(TextOnce(GetDlgItem(PageWith(program.main, IDC_CHANGE_LOG), IDC_IN_PROXY), after), after);
    std::wstring value;
    ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kInet, L"ProxyOverride", value));
    EXPECT_EQ(U8(U16(value)), "<local>;local.orvelplugin.net");
  }
  if (existed) kittest::WriteFile(hosts, original);
}

namespace {

// The parts of a multipart message: the headers and the decoded body of each.
struct MimePart {
  std::string headers, body;
};
std::vector<MimePart> Parts(const std::string& message, const std::string& boundary) {
  std::vector<MimePart> parts;
  const std::string open = "--" + boundary + "\r\n";
  for (std::size_t pos = message.find(open); pos != std::string::npos;) {
    const std::size_t start = pos + open.size();
    const std::size_t next = message.find("\r\n--" + boundary, start);
    if (next == std::string::npos) break;
    const std::string part = message.substr(start, next - start);
    const std::size_t split = part.find("\r\n\r\n");
    const auto bytes = fnd::DecodeBuffer(part.substr(split + 4));
    parts.push_back({part.substr(0, split), std::string(bytes.begin(), bytes.end())});
    pos = message.compare(next + 2, open.size(), open) == 0 ? next + 2 : std::string::npos;
  }
  return parts;
}

}  // namespace

// "Отправить...": the dialog answered as a user would; the mail reaches the server with the settings
// file's subject and recipients, the note and the report in its HTML part, the information file and the
// newest log attached; the server, port and mailbox are remembered, the password nowhere.
TEST(AddonConsoleWindow, OneMailSentFromTheProgram) {
  const std::string mail = std::getenv("ADDON_MAIL_DIR") ? std::getenv("ADDON_MAIL_DIR") : "";
  const char* port = std::getenv("ADDON_MAIL_PORT_ok");
  ASSERT_FALSE(mail.empty()) << "run through the Wine rig";
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(TrustTestCa(mail + "\\ca.pem"));

  AppData appData;
  RegisteredPlugIn reg;
  ASSERT_TRUE(SetRegString(HKEY_CLASSES_ROOT, kMime, L"CLSID", kClsid));
  const std::u16string logs = reg.dir / u"logs";
  ASSERT_TRUE(plat::ForceDirectories(logs + u"\\module"));
  ASSERT_TRUE(kittest::WriteFile(reg.dir / u"npOrvel.ini",
                                 "[Log]\r\nFileName=" + U8(logs) + "\\%LibName%\\n.log\r\n"));
  ASSERT_TRUE(kittest::WriteFile(logs + u"\\old.log", "old lines"));
  Sleep(50);
  ASSERT_TRUE(kittest::WriteFile(logs + u"\\module\\newest.log", "newest lines\r\n.dot line\r\n"));
  ASSERT_TRUE(plat::ForceDirectories(plat::ExtractFileDir(appData.SettingsFile())));
  const std::u16string subject = u"Журналы плагина";
  ASSERT_TRUE(kittest::WriteFile(appData.SettingsFile(),
                                 "[AppSettings]\r\nEMailRecipient=first@test.example; second@test.example\r\n"
                                 "EMailSubject=" +
                                     EncodeCp1251(subject) + "\r\n"));
  const std::wstring key = L"Software\\Orvel\\PlugInManager";
  DeleteRegTree(HKEY_CURRENT_USER, key);
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, key, L"SMTPHost", L"localhost"));
  ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, key, L"SMTPPort", Wide(plat::Utf8ToUtf16(port))));
  const std::string sessions = mail + "\\sessions-ok.txt";
  const std::size_t sessionsBefore = ReadWholeText(sessions).size();

  {
    Program program(L"", Wide(appData.dir.path()));
    ASSERT_NE(program.main, nullptr);
    PostMessageW(program.main, WM_COMMAND, IDC_SEND, 0);
    HWND dialog = program.Other(L"Отправить по почте");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(U8(Text(GetDlgItem(dialog, IDC_HOST))), "localhost");
    EXPECT_EQ(U8(Text(GetDlgItem(dialog, IDC_SUBJECT))), U8(subject));
    DWORD_PTR count = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, IDC_LOGS), LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 5000 * kPatience,
                        &count);
    EXPECT_EQ(count, 2u);
    SetText(GetDlgItem(dialog, IDC_USER), L"sender@test.example");
    SetText(GetDlgItem(dialog, IDC_PASSWORD), L"secret");
    SetText(GetDlgItem(dialog, IDC_BODY), L"Заметка пользователя");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 300 * kPatience &&
                    ReadWholeText(sessions).find(".SESSION-END\n", sessionsBefore) == std::string::npos;
         ++i) {
      if (HWND box = program.Other(L"Orvel PlugIn Manager", 1)) {
        ADD_FAILURE() << U8(Text(GetDlgItem(box, 0xFFFF)));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        break;
      }
    }
    EXPECT_FALSE(IsWindow(dialog));
  }

  const std::string all = ReadWholeText(sessions);
  ASSERT_GT(all.size(), sessionsBefore);
  const std::string session =
      all.substr(sessionsBefore, all.find(".SESSION-END", sessionsBefore) - sessionsBefore);
  EXPECT_NE(session.find("AUTH PLAIN sender@test.example"), std::string::npos) << session;
  EXPECT_NE(session.find("MAIL FROM:<sender@test.example>"), std::string::npos);
  EXPECT_NE(session.find("RCPT TO:<first@test.example>"), std::string::npos);
  EXPECT_NE(session.find("RCPT TO:<second@test.example>"), std::string::npos);
  EXPECT_EQ(session.find("secret"), std::string::npos);
  EXPECT_NE(session.find("Subject: =?UTF-8?B?" + fnd::EncodeString(U8(subject)) + "?="), std::string::npos);
  const std::vector<MimePart> parts = Parts(session, "=_OrvelPlugInManager_=");
  ASSERT_EQ(parts.size(), 3u) << session;
  const std::u16string html = DecodeCp1251(parts[0].body);
  EXPECT_NE(parts[0].headers.find("charset=windows-1251"), std::string::npos);
  EXPECT_NE(html.find(u"Заметка пользователя"), std::u16string::npos);
  EXPECT_NE(html.find(reg.lib), std::u16string::npos);
  EXPECT_NE(parts[1].headers.find("filename=\"npOrvel.xinf\""), std::string::npos);
  EXPECT_EQ(parts[1].body, kittest::ReadFile(reg.dir / u"npOrvel.xinf"));
  EXPECT_NE(parts[2].headers.find("filename=\"newest.log\""), std::string::npos);
  EXPECT_EQ(parts[2].body, "newest lines\r\n.dot line\r\n");

  // Remembered: server, port, mailbox and the subject that is not the default; never the password.
  std::wstring value;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key, L"SMTPUserName", value));
  EXPECT_EQ(U8(U16(value)), "sender@test.example");
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key, L"EMailSubject", value));
  EXPECT_EQ(U8(U16(value)), U8(subject));
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  for (DWORD i = 0; i < values; ++i) {
    wchar_t name[64];
    DWORD nameLength = 64, size = 0;
    BYTE data[512] = {};
    size = sizeof data - 2;
    RegEnumValueW(opened, i, name, &nameLength, nullptr, nullptr, data, &size);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(data)).find(L"secret"), std::wstring::npos) << i;
  }
  RegCloseKey(opened);
  EXPECT_EQ(values, 4u);
  DeleteRegTree(HKEY_CURRENT_USER, key);
}
