// The main window in this process under Wine (null graphics driver), read through its controls: the
// information file start (extended, no live inspection), the normal start with a plug-in that is not
// registered, the extended-mode word typed through the message hook, heights and the settings file.
#include <gtest/gtest.h>
#include <windows.h>
//
#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "edit_menu_win32.h"
#include "fake_services.h"
#include "kittest.h"
#include "main_window_win32.h"
#include "platform.h"
#include "resource.h"
#include "window_rules.h"

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

namespace {

std::u16string Text(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return std::u16string(buffer, buffer + wcslen(buffer));
}

// The page dialog (a child of the main window) that holds a control.
HWND PageWith(HWND main, int id, int nth = 0) {
  for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgItem(child, id) && nth-- == 0) return child;
  return nullptr;
}

int ClientHeight(HWND main) {
  RECT r;
  GetClientRect(main, &r);
  return r.bottom;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

TEST(MainWindow, InformationFileStartAndNormalStartWithTheWord) {
  FakeServices machine;
  kittest::TempDir dir;
  std::u16string oldAppData;
  plat::GetEnv(u"AppData", oldAppData);
  plat::SetEnv(u"AppData", dir / u"roaming");
  const std::u16string program = dir / u"AddonConsole.exe";

  const std::u16string info = dir / u"saved.xinf";
  std::ofstream(std::filesystem::path(plat::ToNativePath(info)), std::ios::binary)
      << "<Info><PlugIn Path=\"C:\\p\\x.dll\" Version=\"1.2.3.4\" DomainInHosts=\"TRUE\"><Processes>"
         "<Process PID=\"12\" Name=\"a.exe\"><Modules></Modules></Process></Processes></PlugIn>"
         "<IEProxySettings Enable=\"1\" Override=\"&lt;local&gt;\"/><Logging Enabled=\"true\" "
         "FilePath=\"C:\\L\\\" "
         "FileName=\"n.log\" ActualPath=\"C:\\L\\\"/></Info>";
  HWND main = CreateMainWindow({info}, program);
  ASSERT_NE(main, nullptr);
  Pump();
  EXPECT_EQ(U8(Text(main)), "Orvel PlugIn Manager");
  EXPECT_TRUE(MainWindowExtended(main));
  HWND tabs = GetDlgItem(main, IDC_TABS);
  EXPECT_TRUE(IsWindowVisible(tabs));
  EXPECT_EQ(TabCtrl_GetItemCount(tabs), 3);
  wchar_t tab[64] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = tab;
  item.cchTextMax = 64;
  TabCtrl_GetItem(tabs, 2, &item);
  EXPECT_EQ(U8(std::u16string(tab, tab + wcslen(tab))), U8(u"Журналированиe"));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, IDC_LOAD)));
  EXPECT_EQ(ClientHeight(main), 447);                         // the design height
  EXPECT_EQ(SendMessageW(main, WM_GETICON, ICON_BIG, 0), 0);  // no mode icon either
  HWND plugIn = PageWith(main, IDC_PROCESSES);
  ASSERT_NE(plugIn, nullptr);
  EXPECT_TRUE(IsWindowVisible(plugIn));
  EXPECT_EQ(U8(Text(GetDlgItem(plugIn, IDC_PLUGIN_PATH))), U8(u"Путь к плагину: C:\\p\\x.dll"));
  EXPECT_EQ(SendDlgItemMessageW(plugIn, IDC_PROCESSES, LB_GETCOUNT, 0, 0), 1);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(plugIn, IDC_KILL)));
  HWND settings = PageWith(main, IDC_SETTINGS_TREE);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(U8(Text(GetDlgItem(settings, IDC_IN_PROXY))),
            U8(u"Домен плагина в исключениях прокси-сервера: Нет"));
  EXPECT_EQ(TreeView_GetCount(GetDlgItem(settings, IDC_SETTINGS_TREE)), 5u);
  EXPECT_TRUE(machine.killed.empty());

  // Terminating the selected process removes its entry and disables the button; the file's process 12
  // is not one of this machine's, so nothing is terminated and the user is told so.
  SendDlgItemMessageW(plugIn, IDC_PROCESSES, LB_SETSEL, TRUE, 0);
  SendMessageW(plugIn, WM_COMMAND, IDC_KILL, 0);
  EXPECT_TRUE(machine.killed.empty());
  ASSERT_FALSE(machine.shown.empty());
  EXPECT_EQ(U8(machine.shown.back().text),
            U8(u"Эти процессы уже не выполняются и не завершались:\r\n12 - a.exe"));
  EXPECT_EQ(SendDlgItemMessageW(plugIn, IDC_PROCESSES, LB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(plugIn, IDC_KILL)));

  // The logging page: a case-only change leaves "Применить" off; the variable menu inserts at the
  // selection.
  HWND logging = PageWith(main, IDC_APPLY);
  ASSERT_NE(logging, nullptr);
  HWND path = GetDlgItem(logging, IDC_LOG_PATH);
  EXPECT_TRUE(IsWindowEnabled(path));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(logging, IDC_APPLY)));
  SetWindowTextW(path, L"c:\\l\\");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(logging, IDC_APPLY)));
  SetWindowTextW(path, L"C:\\L2\\");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(logging, IDC_APPLY)));
  HWND name = GetDlgItem(logging, IDC_LOG_NAME);
  SendMessageW(name, EM_SETSEL, 0, 1);
  RunLogFileNameMenuCommand(name, IDM_VARIABLE_FIRST + 5);
  EXPECT_EQ(U8(Text(name)), "%LibName%.log");
  DWORD start = 0, end = 0;
  SendMessageW(name, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 9u);
  EXPECT_TRUE(GetPropW(name, L"OrvelLogFileNameMenu") != nullptr);

  // "Скопировать": the information as XML on the clipboard.
  SendMessageW(main, WM_COMMAND, IDC_COPY, 0);
  ASSERT_TRUE(OpenClipboard(main));
  std::u16string copied;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    copied = static_cast<const char16_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  EXPECT_NE(copied.find(u"<PlugIn"), std::u16string::npos);
  EXPECT_NE(copied.find(u"C:\\p\\x.dll"), std::u16string::npos);

  // The log-name dialog from the summary page shows the folder and the pattern; Cancel changes nothing.
  HWND summaryPage = PageWith(main, IDC_CHANGE_LOG);
  std::u16string dialogPath, dialogName;
  std::thread driver([&] {
    for (int i = 0; i < 200; ++i, Sleep(50)) {
      HWND dialog = FindWindowW(L"#32770", L"Введите путь и имя файла");
      if (!dialog || !IsWindowVisible(dialog)) continue;
      dialogPath = Text(GetDlgItem(dialog, IDC_LOG_PATH));
      dialogName = Text(GetDlgItem(dialog, IDC_LOG_NAME));
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
  });
  SendMessageW(summaryPage, WM_COMMAND, IDC_CHANGE_LOG, 0);
  driver.join();
  EXPECT_EQ(U8(dialogPath), "C:\\L\\");
  EXPECT_EQ(U8(dialogName), "n.log");
  DestroyWindow(main);

  // Normal start: the live inspection through the scripted machine finds no plug-in.
  main = CreateMainWindow({}, program);
  ASSERT_NE(main, nullptr);
  Pump();
  EXPECT_FALSE(MainWindowExtended(main));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main, IDC_TABS)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main, IDC_LOAD)));
  EXPECT_EQ(ClientHeight(main), kNormalClientHeight);
  const LRESULT normalIcon = SendMessageW(main, WM_GETICON, ICON_BIG, 0);
  EXPECT_NE(normalIcon, 0);
  HWND summary = PageWith(main, IDC_OPEN_PLUGIN_DIR);
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(IsWindowVisible(summary));
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_PLUGIN_PATH))), U8(u"Плагин не зарегистрирован"));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(summary, IDC_LOG_ENABLED)));
  // Not registered: the plug-in page's load shows the path label and leaves the hosts line as it was
  // (here as the hosts re-read wrote it), whatever the page shows after "Обновить".
  {
    HWND plugIn = PageWith(main, IDC_PROCESSES);
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(U8(Text(GetDlgItem(plugIn, IDC_PLUGIN_PATH))), U8(u"Плагин не зарегистрирован"));
    SetWindowTextW(GetDlgItem(plugIn, IDC_IN_HOSTS), L"Запись в Hosts: Есть");
    SendMessageW(plugIn, WM_COMMAND, IDC_REFRESH, 0);
    EXPECT_EQ(U8(Text(GetDlgItem(plugIn, IDC_PLUGIN_PATH))), U8(u"Плагин не зарегистрирован"));
    EXPECT_EQ(U8(Text(GetDlgItem(plugIn, IDC_IN_HOSTS))), U8(u"Запись в Hosts: Есть"));
  }

  RECT before;
  GetWindowRect(main, &before);
  // The typed characters count, in either case; a Cyrillic letter or a digit is no key of the word, and
  // a key press alone (without its character) is none either.
  for (char16_t c : std::u16string(u"moxTEж1brul")) {
    MSG key{GetDlgItem(summary, IDC_LOG_ENABLED), WM_KEYDOWN, static_cast<WPARAM>('Q'), 0, 0, {}};
    PreTranslateMainMessage(main, key);
    MSG m{GetDlgItem(summary, IDC_LOG_ENABLED), WM_CHAR, static_cast<WPARAM>(c), 0, 0, {}};
    PreTranslateMainMessage(main, m);
    EXPECT_EQ(MainWindowExtended(main), c == u'l');
  }
  EXPECT_TRUE(MainWindowExtended(main));
  EXPECT_EQ(ClientHeight(main), kExtendedClientHeight);
  RECT after;
  GetWindowRect(main, &after);
  EXPECT_LE(std::abs((after.top + after.bottom) / 2 - (before.top + before.bottom) / 2), 1);
  EXPECT_TRUE(ReadAppSettings(SettingsFileName(program)).Extended);
  EXPECT_NE(SendMessageW(main, WM_GETICON, ICON_BIG, 0), normalIcon);

  // The proxy command with a browser process running shows the notice and writes nothing.
  machine.processes[77] = {u"iexplore.exe", u"C:\\ie\\", {}, true};
  machine.shown.clear();
  SendMessageW(main, WM_COMMAND, IDM_WRITE_PROXY, 0);
  ASSERT_EQ(machine.shown.size(), 1u);
  EXPECT_EQ(U8(machine.shown[0].text),
            U8(u"Запущен Internet Explorer. Приложение нужно закрыть и повторить попытку."));
  EXPECT_TRUE(machine.started.empty());

  // Back by the menu item: the normal height and "False" in the settings file.
  SendMessageW(main, WM_COMMAND, IDM_EXT_MODE, 0);
  EXPECT_FALSE(MainWindowExtended(main));
  EXPECT_EQ(ClientHeight(main), kNormalClientHeight);
  EXPECT_FALSE(ReadAppSettings(SettingsFileName(program)).Extended);

  // The sizing limits of the normal mode: the height stays, the width has its minimum.
  RECT proposed{after.left, after.top, after.left + 100, after.bottom + 300};
  SendMessageW(main, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  RECT window, client;
  GetWindowRect(main, &window);
  GetClientRect(main, &client);
  EXPECT_EQ(proposed.bottom - proposed.top,
            kNormalClientHeight + (window.bottom - window.top) - client.bottom);
  EXPECT_EQ(proposed.right - proposed.left, 700 + (window.right - window.left) - client.right);
  DestroyWindow(main);
  plat::SetEnv(u"AppData", oldAppData);
}

// The pages follow the commands of the other pages and of the plug-in object: two of three processes
// terminated from the plug-in page; the summary check box switched on with an empty folder and pattern
// shows the defaults it filled in, and the logging change that then terminates the plug-in's users
// empties the plug-in page through the object's event. The window, the log-name dialog and the service
// menu are placed as their rules say.
TEST(MainWindow, PagesFollowTheCommandsAndThePlacesHold) {
  FakeServices machine;
  kittest::TempDir dir;
  std::u16string oldAppData;
  plat::GetEnv(u"AppData", oldAppData);
  plat::SetEnv(u"AppData", dir / u"roaming");
  const std::u16string lib = dir / u"npOrvel.dll";
  // The library the file names is there: the logging change writes its INI files beside it.
  ASSERT_TRUE(kittest::WriteFile(lib, "MZ"));
  const std::u16string info = dir / u"saved.xinf";
  std::ofstream(std::filesystem::path(plat::ToNativePath(info)), std::ios::binary)
      << "<Info><PlugIn Path=\"" << U8(lib)
      << "\" Version=\"1.0.0.1\"><Processes>"
         "<Process PID=\"12\" Name=\"a.exe\"><Modules></Modules></Process>"
         "<Process PID=\"13\" Name=\"b.exe\"><Modules></Modules></Process>"
         "<Process PID=\"14\" Name=\"c.exe\"><Modules></Modules></Process></Processes></PlugIn>"
         "<Logging Enabled=\"false\" FilePath=\"\" FileName=\"\" ActualPath=\"\"/></Info>";
  for (uint32_t pid : {12u, 13u, 14u})
    machine.processes[pid] = {
        u"p" + plat::Utf8ToUtf16(std::to_string(pid)) + u".exe", dir.path(), {{1, lib}}, true};
  // 14 is the file's "c.exe" and may not be ended by this user.
  machine.processes[14].name = u"c.exe";
  machine.refusing = {14};

  HWND main = CreateMainWindow({info}, dir / u"AddonConsole.exe");
  ASSERT_NE(main, nullptr);
  Pump();

  // Client 753 by 447, centred on the work area.
  RECT client, window, work;
  GetClientRect(main, &client);
  GetWindowRect(main, &window);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(client.right, 753);
  EXPECT_EQ(client.bottom, 447);
  EXPECT_LE(std::abs((window.left + window.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((window.top + window.bottom) - (work.top + work.bottom)), 1);

  // The frame size stays zero after an information-file start: the limits hold for the outer size.
  RECT proposed{window.left, window.top, window.left + 100, window.top + 100};
  SendMessageW(main, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  EXPECT_EQ(proposed.right - proposed.left, 730);
  EXPECT_EQ(proposed.bottom - proposed.top, 404);

  // The service menu opens under the lower-left corner of "Сервисные функции".
  RECT button;
  GetWindowRect(GetDlgItem(main, IDC_SERVICE), &button);
  const POINT at = ServiceMenuPoint(main);
  EXPECT_EQ(at.x, button.left);
  EXPECT_EQ(at.y, button.bottom);

  HWND plugIn = PageWith(main, IDC_PROCESSES);
  ASSERT_NE(plugIn, nullptr);
  HWND list = GetDlgItem(plugIn, IDC_PROCESSES);
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  SendMessageW(list, LB_SETSEL, TRUE, 0);
  SendMessageW(list, LB_SETSEL, TRUE, 2);
  SendMessageW(plugIn, WM_COMMAND, IDC_KILL, 0);
  // The file's process 12 is another program on this machine: left alone and reported; 14 could not be
  // ended: reported as still running.
  EXPECT_TRUE(machine.killed.empty());
  ASSERT_FALSE(machine.shown.empty());
  EXPECT_EQ(machine.shown.back().kind, TMessageKind::Warning);
  EXPECT_EQ(U8(machine.shown.back().text),
            U8(u"Эти процессы завершить не удалось (нет прав или процесс отказал):\r\n14 - c.exe\r\n\r\n"
               u"Эти процессы уже не выполняются и не завершались:\r\n12 - a.exe"));
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 1);
  wchar_t line[64] = {};
  SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
  EXPECT_EQ(U8(std::u16string(line, line + wcslen(line))), "13 - b.exe");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(plugIn, IDC_KILL)));

  HWND summary = PageWith(main, IDC_CHANGE_LOG);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_LOG_PATH))), U8(u"Путь к файлам: "));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(summary, IDC_CHANGE_LOG)));
  machine.answers.push_back(true);  // terminate the users now
  CheckDlgButton(summary, IDC_LOG_ENABLED, BST_CHECKED);
  SendMessageW(summary, WM_COMMAND, MAKEWPARAM(IDC_LOG_ENABLED, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(summary, IDC_LOG_ENABLED)));
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_LOG_PATH))),
            U8(u"Путь к файлам: %AppData%\\Orvel\\OrvelPlugIn\\Logs\\"));
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_LOG_NAME))),
            U8(u"Имя файла: %LibName% %DateTime|yyyy-mm-dd hh-nn%.log"));
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_ACTUAL_PATH))),
            U8(u"Фактический путь: " + (dir / u"roaming") + u"\\Orvel\\OrvelPlugIn\\Logs\\"));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(summary, IDC_CHANGE_LOG)));
  EXPECT_EQ(machine.questions.size(), 1u);
  // The logging change reads the list anew: this machine's users of the plug-in are terminated, the
  // one that cannot be ended is reported.
  EXPECT_EQ(machine.killed, (std::vector<uint32_t>{12, 13}));
  ASSERT_FALSE(machine.shown.empty());
  EXPECT_EQ(machine.shown.back().kind, TMessageKind::Warning);
  EXPECT_EQ(U8(machine.shown.back().text),
            U8(u"Эти процессы завершить не удалось (нет прав или процесс отказал):\r\n14 - c.exe"));
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(plugIn, IDC_KILL)));
  EXPECT_NE(kittest::ReadFile(dir / u"npOrvel.ini").find("%AppData%\\Orvel\\OrvelPlugIn\\Logs\\%LibName%\\"),
            std::string::npos);

  // The logging page still shows its last load (off, empty boxes); switching on there enables the boxes
  // and fills the empty ones from the log object.
  HWND logging = PageWith(main, IDC_APPLY);
  ASSERT_NE(logging, nullptr);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(logging, IDC_LOG_PATH)));
  EXPECT_EQ(U8(Text(GetDlgItem(logging, IDC_LOG_PATH))), "");
  CheckDlgButton(logging, IDC_LOG_ENABLED, BST_CHECKED);
  SendMessageW(logging, WM_COMMAND, MAKEWPARAM(IDC_LOG_ENABLED, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(logging, IDC_LOG_ENABLED)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(logging, IDC_LOG_PATH)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(logging, IDC_LOG_NAME)));
  EXPECT_EQ(U8(Text(GetDlgItem(logging, IDC_LOG_PATH))), "%AppData%\\Orvel\\OrvelPlugIn\\Logs\\");
  EXPECT_EQ(U8(Text(GetDlgItem(logging, IDC_LOG_NAME))), "%LibName% %DateTime|yyyy-mm-dd hh-nn%.log");
  EXPECT_EQ(U8(Text(GetDlgItem(logging, IDC_ACTUAL_PATH))),
            U8((dir / u"roaming") + u"\\Orvel\\OrvelPlugIn\\Logs\\"));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(logging, IDC_APPLY)));

  // The log-name dialog: client 703 by 339, centred on the main window; OK takes the boxes.
  RECT dialogClient{}, dialogWindow{};
  std::thread driver([&] {
    for (int i = 0; i < 200; ++i, Sleep(50)) {
      HWND dialog = FindWindowW(L"#32770", L"Введите путь и имя файла");
      if (!dialog || !IsWindowVisible(dialog)) continue;
      GetClientRect(dialog, &dialogClient);
      GetWindowRect(dialog, &dialogWindow);
      // Delete reaches the edit box through the dialog's own message loop.
      HWND path = GetDlgItem(dialog, IDC_LOG_PATH);
      SendMessageW(path, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"D:\\logsX\\"));
      SendMessageW(path, EM_SETSEL, 7, 8);
      PostMessageW(path, WM_KEYDOWN, VK_DELETE, 0x01530001);
      PostMessageW(path, WM_KEYUP, VK_DELETE, static_cast<LPARAM>(0xC1530001u));
      for (int j = 0; j < 40 && Text(path) != u"D:\\logs\\"; ++j) Sleep(50);
      SendMessageW(GetDlgItem(dialog, IDC_LOG_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x.log"));
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      return;
    }
  });
  SendMessageW(summary, WM_COMMAND, IDC_CHANGE_LOG, 0);
  driver.join();
  EXPECT_EQ(dialogClient.right, 703);
  EXPECT_EQ(dialogClient.bottom, 339);
  GetWindowRect(main, &window);
  EXPECT_LE(std::abs((dialogWindow.left + dialogWindow.right) - (window.left + window.right)), 1);
  EXPECT_LE(std::abs((dialogWindow.top + dialogWindow.bottom) - (window.top + window.bottom)), 1);
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_LOG_PATH))), U8(u"Путь к файлам: D:\\logs\\"));
  EXPECT_EQ(U8(Text(GetDlgItem(summary, IDC_LOG_NAME))), U8(u"Имя файла: x.log"));
  DestroyWindow(main);
  plat::SetEnv(u"AppData", oldAppData);
}
