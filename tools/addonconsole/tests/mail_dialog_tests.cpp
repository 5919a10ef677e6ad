// The mail dialog under Wine, driven from a second thread by messages while the command runs: its boxes
// from the remembered settings, the log list (newest first, the newest ticked, ticks shared by the
// selected entries), a refused OK that keeps it open, and one message sent through the rig's TLS server.
#include <gtest/gtest.h>
#include <windows.h>
//
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "composite_info.h"
#include "fake_services.h"
#include "kittest.h"
#include "mail_sessions.h"
#include "mail_dialog_win32.h"
#include "mail_form.h"
#include "platform.h"
#include "resource.h"
#include "win_support.h"

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

namespace {

// Reads up to 511 characters of a control's caption and widens each wchar_t into a char16_t.
std::u16string Text(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return std::u16string(buffer, buffer + wcslen(buffer));
}

// Polls 300 times at 50 ms, about 15 s in all. It returns null on a timeout, which leaves `driven`
// false so the test fails at ASSERT_TRUE(driven).
HWND WaitForDialog() {
  for (int i = 0; i < 300; ++i) {
    // Visible once its initialisation has filled it.
    HWND w = FindWindowW(L"#32770", L"Отправить по почте");
    if (w && IsWindowVisible(w)) return w;
    Sleep(50);
  }
  return nullptr;
}

// WM_SETTEXT is sent rather than posted, so the box holds the text before the driver's next step.
void SetText(HWND dialog, int id, const wchar_t* text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// FILETIME counts 100 ns ticks, so each minute adds 600000000 ticks and a larger `minutes` gives a
// later last-write time. FILE_WRITE_ATTRIBUTES is the only access that SetFileTime needs here.
void SetFileTime(const std::string& path, int minutes) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME t{};
  ULARGE_INTEGER v;
  v.QuadPart = 133000000000000000ULL + static_cast<ULONGLONG>(minutes) * 600000000ULL;
  t.dwLowDateTime = v.LowPart;
  t.dwHighDateTime = v.HighPart;
  ::SetFileTime(file, nullptr, nullptr, &t);
  CloseHandle(file);
}

}  // namespace

TEST(MailDialog, BoxesListValidationAndOneMailSent) {
  // Both the folder and the server port come from the environment that sets up the test mail
  // server.
  const std::string dir = std::getenv("ADDON_MAIL_DIR") ? std::getenv("ADDON_MAIL_DIR") : "";
  const char* port = std::getenv("ADDON_MAIL_PORT_ok");
  ASSERT_FALSE(dir.empty()) << "run through the Wine rig";
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(addontest::TrustTestCa(dir + "\\ca.pem"));
  const std::string logs = dir + "\\dialog-logs";
  std::filesystem::create_directories(logs + "\\sub");
  // Each file holds its own name. The write times of 1, 3 and 2 minutes make the newest-first list
  // newest.LOG, middle.log, old.log, which are seen[8] to seen[10]. The sub-folder and the
  // upper-case extension show that both are listed.
  const std::pair<std::string, int> files[] = {
      {"\\old.log", 1}, {"\\sub\\newest.LOG", 3}, {"\\middle.log", 2}};
  for (const auto& [name, minutes] : files) {
    std::ofstream(logs + name, std::ios::binary) << name;
    SetFileTime(logs + name, minutes);
  }

  // The remembered host and port fill the dialog's boxes, so seen[0] is "localhost".
  FakeServices machine;
  machine.RegKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey))[u"SMTPHost"] = {false, 0,
                                                                                          u"localhost"};
  machine.RegKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey))[u"SMTPPort"] = {
      false, 0, plat::Utf8ToUtf16(port)};
  TCompositeInfo info{u"", u""};
  // ActualPath names the logs folder, so the dialog's list is read from it and its sub-folder.
  ASSERT_TRUE(info.LoadFromXML(u"<Info><PlugIn Path=\"" + plat::Utf8ToUtf16(dir) +
                               u"\\OrvelPlugin.dll\"/><Logging Enabled=\"true\" FilePath=\"" +
                               plat::Utf8ToUtf16(logs) + u"\\\" FileName=\"n.log\" ActualPath=\"" +
                               plat::Utf8ToUtf16(logs) + u"\\\"/></Info>"));

  std::vector<std::u16string> seen;
  std::vector<bool> checks;
  std::atomic<bool> driven{false};
  // The main thread blocks in SendLogsByEMail while this thread drives the dialog. `seen` and
  // `checks` are written only here and read only after join().
  std::thread driver([&] {
    HWND dialog = WaitForDialog();
    if (!dialog) return;
    // Eight captions give seen[0] to seen[7], and the three list rows bring the total to 11.
    for (int id : {IDC_HOST, IDC_PORT, IDC_USER, IDC_SUBJECT, IDC_SMTP_GROUP, IDC_LOGS_GROUP, IDOK, IDCANCEL})
      seen.push_back(Text(GetDlgItem(dialog, id)));
    HWND list = GetDlgItem(dialog, IDC_LOGS);
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
      wchar_t name[128] = {};
      ListView_GetItemText(list, i, 0, name, 128);
      seen.push_back(std::u16string(name, name + wcslen(name)));
      // The first three entries of `checks` are true, false, false, so only the newest row starts
      // ticked.
      checks.push_back(ListView_GetCheckState(list, i) != 0);
    }
    // Selecting the last two and ticking one ticks both.
    ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetCheckState(list, 2, TRUE);
    checks.push_back(ListView_GetCheckState(list, 1) != 0);
    // Then untick them again, so the mail carries the newest only.
    ListView_SetCheckState(list, 1, FALSE);
    checks.push_back(ListView_GetCheckState(list, 2) != 0);
    SetText(dialog, IDC_USER, L"sender@test.example");
    // Sent synchronously, so validation has run when the call returns. The refusal is recorded in
    // machine.shown, and the still-open dialog makes checks[5] true.
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);  // no password: refused, the dialog stays
    checks.push_back(IsWindow(dialog) != 0);
    SetText(dialog, IDC_PASSWORD, L"secret");
    // Posted rather than sent, so the driver does not wait while the dialog sends the mail and
    // closes.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    driven = true;
  });
  // Returns once the dialog has closed and the mail has been sent.
  SendLogsByEMail(nullptr, info, false, {u"one@test.example", u""});
  driver.join();
  ASSERT_TRUE(driven);

  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(U8(seen[0]), "localhost");
  EXPECT_EQ(U8(seen[3]), "OrvelPlugin Logs");
  EXPECT_EQ(U8(seen[4]), U8(u"Настройки SMTP"));
  EXPECT_EQ(U8(seen[6]), U8(u"Отправить"));
  EXPECT_EQ(U8(seen[8]), "newest.LOG");
  EXPECT_EQ(U8(seen[9]), "middle.log");
  EXPECT_EQ(U8(seen[10]), "old.log");
  EXPECT_EQ(checks, (std::vector<bool>{true, false, false, true, false, true}));
  ASSERT_EQ(machine.shown.size(), 1u);
  EXPECT_EQ(U8(machine.shown[0].text), U8(u"Не введён пароль"));

  // The session must carry the information file and the one ticked log, but not old.log.
  const std::string sessions = addontest::WaitForSession(dir + "\\sessions-ok.txt");
  EXPECT_NE(sessions.find("RCPT TO:<one@test.example>"), std::string::npos);
  EXPECT_NE(sessions.find("filename=\"OrvelPlugin.xinf\""), std::string::npos);
  EXPECT_NE(sessions.find("filename=\"newest.LOG\""), std::string::npos);
  EXPECT_EQ(sessions.find("filename=\"old.log\""), std::string::npos);
  // The user name typed into the dialog is remembered, and the default subject is not stored.
  auto& values = machine.RegKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey));
  EXPECT_EQ(values[u"SMTPUserName"].text, u"sender@test.example");
  EXPECT_EQ(values.count(u"EMailSubject"), 0u);
}
