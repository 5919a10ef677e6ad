/*
 * Unit tests for the console's window and page logic: the mode-word detector, window recentring
 * and sizing limits, service-menu placement, and command-line start requests. They also cover the
 * settings file's location and contents, the texts and enabled states of the information pages,
 * the edit-menu state and variable insertion, and loading information files by extension and
 * encoding. Tests that touch the file system work in a temporary folder, and the settings test
 * restores the AppData environment variable it changes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "composite_info.h"
#include "fake_services.h"
#include "kittest.h"
#include "page_texts.h"
#include "platform.h"
#include "window_rules.h"

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

TEST(MainWindowRules, ModeWord) {
  // The word completes wherever it appears in the typed stream and in any letter case, with
  // digits, spaces and dashes skipped; a wrong letter breaks it, and a prefix alone does not
  // complete it.
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"MOXTEBRUL", true},  {u"moxtebrul", true},          {u"MoXtEbRuL", true},  {u"MOX1TE BR-UL", true},
      {u"MOXTEBRUX", false}, {u"MOXMOXTEBRUL", true},       {u"MMOXTEBRUL", true}, {u"MOXTEBRU", false},
      {u"XMOXTEBRUL", true}, {u"MOXTEBRULMOXTEBRUL", true},
  };
  for (const auto& [typed, completes] : cases) {
    TModeWordDetector detector;
    bool done = false;
    for (char16_t c : typed) done = detector.Feed(c);
    EXPECT_EQ(done, completes) << U8(typed);
    if (done) {
      // Completion clears the typed buffer, so the next word starts from nothing.
      EXPECT_EQ(detector.Typed(), u"");
    }
  }
  TModeWordDetector detector;  // a wrong letter restarts from itself
  for (char16_t c : std::u16string_view(u"MOXTM")) detector.Feed(c);
  // After "MOXT" the second M cannot continue the word, so matching restarts with that M as the
  // first letter.
  EXPECT_EQ(detector.Typed(), u"M");
  // Cyrillic letters and other keys are ignored.
  for (char16_t c : std::u16string_view(u"OXЖTEBRUL")) detector.Feed(c);
  // The Cyrillic letter is skipped, so "M" plus "OXTEBRUL" completes the word and the buffer is
  // cleared again.
  EXPECT_EQ(detector.Typed(), u"");
}

TEST(MainWindowRules, RecentringSizingAndMenuPosition) {
  // The vertical centre stays where it was, going to the extended mode and back.
  const int top = 300, frame = 39;
  // 238 and 404 are the client heights of the two modes, each plus the frame. Integer halves: 300
  // + 138 - 221 = 217, and going back gives 217 + 221 - 138 = 300.
  const int extTop = RecenteredTop(top, 238 + frame, 404 + frame);
  EXPECT_EQ(extTop, 300 + 277 / 2 - 443 / 2);
  EXPECT_EQ(RecenteredTop(extTop, 404 + frame, 238 + frame), top);

  struct Case {
    bool extended;
    int edge;
    TRectI proposed, expected;
  };
  // The current rectangle is 800 wide and 277 high, which is the normal client height 238 plus the
  // 39-pixel frame.
  const TRectI current{100, 100, 900, 377};
  // With a 16-pixel frame width, the normal width runs from 716 to 1216, giving right edges of 816
  // and 1300 from left 100. The extended height runs from 443 to 639, giving bottoms 543 and 739.
  // Moves of the left or top edge are undone entirely.
  const Case cases[] = {
      {false, kSizeRight, {100, 100, 500, 377}, {100, 100, 816, 377}},          // below 700 + frame width
      {false, kSizeRight, {100, 100, 1500, 377}, {100, 100, 1300, 377}},        // above 1200
      {false, kSizeBottom, {100, 100, 900, 600}, {100, 100, 900, 377}},         // the height is fixed
      {false, kSizeLeft, {600, 100, 900, 377}, {100, 100, 900, 377}},           // the left side stays
      {false, kSizeTopLeft, {600, 0, 900, 377}, {100, 100, 900, 377}},          // so does the top
      {true, kSizeBottom, {100, 100, 900, 200}, {100, 100, 900, 543}},          // from 404 + frame height
      {true, kSizeBottomRight, {100, 100, 2000, 1000}, {100, 100, 1300, 739}},  // to 600 + frame height
      {true, kSizeBottomRight, {100, 100, 900, 600}, {100, 100, 900, 600}},
  };
  for (const Case& c : cases) {
    TRectI r = c.proposed;
    // 139 - 100 is the frame height of 39 used throughout.
    ApplySizingLimits(c.edge, r, current, MainWindowLimits(c.extended, 16, 139 - 100));
    EXPECT_EQ(r.Left, c.expected.Left) << c.edge;
    EXPECT_EQ(r.Top, c.expected.Top) << c.edge;
    EXPECT_EQ(r.Right, c.expected.Right) << c.edge;
    EXPECT_EQ(r.Bottom, c.expected.Bottom) << c.edge;
  }
  TRectI mail{0, 0, 100, 100};
  ApplySizingLimits(kSizeBottomRight, mail, mail, MailDialogLimits());
  // The mail dialog grows to at least 640 x 345.
  EXPECT_EQ(mail.Right, 640);
  EXPECT_EQ(mail.Bottom, 345);
  TRectI big{0, 0, 5000, 5000};
  ApplySizingLimits(kSizeBottomRight, big, big, MailDialogLimits());
  // No upper bound applies to the mail dialog's width.
  EXPECT_EQ(big.Right, 5000);

  // The arguments differ only in the final DPI value, so the position scales with DPI; the
  // expected values are pinned for 96 and 144.
  const TPointI at96 = ServiceMenuPosition({8, 230}, {200, 100}, 8, 8, 23, 96);
  EXPECT_EQ(at96.X, 216);
  EXPECT_EQ(at96.Y, 361);
  const TPointI at144 = ServiceMenuPosition({8, 230}, {200, 100}, 8, 8, 23, 144);
  EXPECT_EQ(at144.X, 220);
  EXPECT_EQ(at144.Y, 476);
}

TEST(MainWindowRules, StartRequestAndSaveName) {
  // Only the first argument counts: "/e" in any case requests the extended mode, and a first
  // argument ending in .xinf or .iinf in any case is an information file. "/EX" and other
  // extensions request nothing.
  const std::pair<std::vector<std::u16string>, TStartRequest> cases[] = {
      {{}, TStartRequest::None},
      {{u"/e"}, TStartRequest::Extended},
      {{u"/E", u"x.xinf"}, TStartRequest::Extended},
      {{u"C:\\a b\\info.XINF"}, TStartRequest::InfoFile},
      {{u"info.iinf"}, TStartRequest::InfoFile},
      {{u"info.txt"}, TStartRequest::None},
      {{u"other", u"/E"}, TStartRequest::None},
      {{u"/EX"}, TStartRequest::None},
  };
  for (const auto& [args, request] : cases)
    EXPECT_EQ(StartRequest(args), request) << (args.empty() ? "" : U8(args[0]));
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these give the year and month seen in the
  // expected name.
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 9;
  EXPECT_EQ(U8(ProposedSaveName(t)), "npOrvelPlugIn 2026-01-05 07-09");
}

TEST(MainWindowRules, SettingsFile) {
  kittest::TempDir dir;
  const std::u16string d(1, plat::kPathDelimiter);
  const std::u16string program = dir.path() + u"AddonConsole.exe";
  const std::u16string appData = dir.path() + u"roaming";
  std::u16string oldAppData;
  // AppData is saved here and restored at the end, so the override does not leak into other tests.
  const bool hadAppData = plat::GetEnv(u"AppData", oldAppData);
  plat::SetEnv(u"AppData", appData);
  const std::u16string roamed = appData + d + u"Orvel" + d + u"OrvelPlugin" + d + u"AddonConsole.ini";
  // Without a settings file beside the program, the name falls under the roaming folder.
  EXPECT_EQ(U8(SettingsFileName(program)), U8(roamed));

  // Missing file: normal mode, nothing to mail to; the first switch creates folder and file.
  TAppSettings settings = ReadAppSettings(roamed);
  EXPECT_FALSE(settings.Extended);
  // Writing the mode creates the missing folder and file.
  WriteExtendedMode(roamed, true);
  EXPECT_TRUE(ReadAppSettings(roamed).Extended);

  // Beside the program it wins; "TRUE" in any letter case, other keys kept on a write.
  const std::u16string beside = dir.path() + u"AddonConsole.ini";
  // The subject is written as single-byte code-page bytes, so the read must convert them, as the
  // later comparison checks.
  std::ofstream(std::filesystem::path(plat::ToNativePath(beside)), std::ios::binary)
      << "[AppSettings]\r\nExtendedMode=tRuE\r\nEMailRecipient=a@b.c, "
         "d@e.f\r\nEMailSubject=\xD2\xE5\xEC\xE0\r\n";
  // The file beside the program takes precedence once it exists.
  EXPECT_EQ(U8(SettingsFileName(program)), U8(beside));
  settings = ReadAppSettings(beside);
  EXPECT_TRUE(settings.Extended);
  EXPECT_EQ(U8(settings.EMailRecipient), "a@b.c, d@e.f");
  EXPECT_EQ(U8(settings.EMailSubject), U8(u"Тема"));
  // Rewriting the mode keeps the other keys, as the recipient check after it shows.
  WriteExtendedMode(beside, false);
  settings = ReadAppSettings(beside);
  EXPECT_FALSE(settings.Extended);
  EXPECT_EQ(U8(settings.EMailRecipient), "a@b.c, d@e.f");
  if (hadAppData)
    plat::SetEnv(u"AppData", oldAppData);
  else
    plat::UnsetEnv(u"AppData");
}

TEST(InformationPages, SummaryPlugInAndSettingsPages) {
  FakeServices machine;
  TCompositeInfo info{u"", u""};
  // With nothing loaded, every action stays off even though the folder check always answers true.
  TSummaryPage none = SummaryPage(info, [](const std::u16string&) { return true; });
  EXPECT_EQ(U8(none.PlugInPath), U8(u"Плагин не зарегистрирован"));
  EXPECT_FALSE(none.LoggingControlsEnabled);
  EXPECT_FALSE(none.ChangeLogFileEnabled);
  EXPECT_FALSE(none.OpenPlugInDirEnabled);

  ASSERT_TRUE(info.LoadFromXML(
      u"<Info><PlugIn Path=\"C:\\p\\x.dll\" Version=\"1.2.3.4\" DomainInHosts=\"TRUE\"><Processes>"
      u"<Process PID=\"12\" Name=\"a.exe\"><Modules></Modules></Process><Process PID=\"34\" "
      u"Name=\"b.exe\"><Modules></Modules></Process></Processes></PlugIn>"
      u"<IEProxySettings Enable=\"0\" Override=\"*.local;&lt;local&gt;\"/><ActiveXSettings><InternetZones>"
      u"<Zone ID=\"1\" Caption=\"Z\"><ZoneParam ID=\"1001\" Caption=\"c\" "
      u"Value=\"0\"/></Zone></InternetZones>"
      u"</ActiveXSettings><Logging Enabled=\"true\" FilePath=\"C:\\L\\\" FileName=\"n.log\" "
      u"ActualPath=\"C:\\L\\x\\\"/>"
      u"</Info>"));
  std::vector<std::u16string> asked;
  // The callback answers whether a folder exists. Only the plug-in's folder "C:\p" does, so
  // opening the plug-in folder is enabled and opening the log folder is not.
  TSummaryPage page = SummaryPage(info, [&](const std::u16string& f) {
    asked.push_back(f);
    return f == u"C:\\p";
  });
  EXPECT_EQ(U8(page.PlugInPath), U8(u"Путь к плагину: C:\\p\\x.dll"));
  EXPECT_EQ(U8(page.Version), U8(u"Версия: 1.2.3.4"));
  EXPECT_EQ(U8(page.DomainInHosts), U8(u"Запись в Hosts: Есть"));
  // The override list "*.local;<local>" does not name the plug-in's domain, so the answer is "no".
  EXPECT_EQ(U8(page.DomainInProxyOverride), U8(u"Домен плагина в исключениях прокси-сервера: Нет"));
  EXPECT_TRUE(page.OpenPlugInDirEnabled);
  EXPECT_FALSE(page.OpenLogDirEnabled);
  EXPECT_TRUE(page.LoggingEnabled);
  EXPECT_TRUE(page.ChangeLogFileEnabled);
  EXPECT_EQ(U8(page.LogFilePath), U8(u"Путь к файлам: C:\\L\\"));
  EXPECT_EQ(U8(page.ActualLogPath), U8(u"Фактический путь: C:\\L\\x\\"));

  TPlugInPage plugIn = PlugInPage(*info.PlugInInfo());
  ASSERT_EQ(plugIn.Processes.size(), 2u);
  // Process rows read "PID - name" in document order.
  EXPECT_EQ(U8(plugIn.Processes[0].first), "12 - a.exe");
  EXPECT_TRUE(plugIn.KillEnabled);

  // The first tree node holds the proxy settings, with the entity-decoded override text; the
  // second holds the security zones.
  const std::vector<TTreeItem> tree = SettingsTree(*info.ActiveXSettings());
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(U8(tree[0].Children[0].Children[0].Text), U8(u"Нет/Не использовать"));
  EXPECT_EQ(U8(tree[0].Children[1].Children[0].Text), "*.local;<local>");
  EXPECT_EQ(U8(tree[1].Text), U8(u"Зоны безопасности"));
  ASSERT_EQ(tree[1].Children[0].Children.size(), 1u);
  EXPECT_EQ(tree[1].Children[0].Children[0].Children.size(), 1u);

  // A case-only change of a box leaves "Применить" off.
  const TLogInfo& log = *info.LogInfo();
  // Path and name are compared without regard to letter case, while an empty name counts as a
  // change.
  EXPECT_FALSE(LoggingApplyEnabled(log, u"c:\\l\\", u"N.LOG"));
  EXPECT_TRUE(LoggingApplyEnabled(log, u"C:\\L2\\", u"n.log"));
  EXPECT_TRUE(LoggingApplyEnabled(log, u"C:\\L\\", u""));
}

TEST(InformationPages, HintAndVariableMenu) {
  const auto& hint = FileNameHintLines();
  ASSERT_EQ(hint.size(), 12u);
  EXPECT_TRUE(U8(hint[0]).ends_with(U8(u"символ \"|\", например %DateTime|yyyy.mm.dd hh:ss:zzz%")))
      << U8(hint[0]);
  EXPECT_EQ(hint[1], u"");
  EXPECT_EQ(U8(hint[11]), U8(u"%MachineName% - сетевое имя компьютера"));

  const auto& items = EditMenuItems();
  ASSERT_EQ(items.size(), 10u);
  EXPECT_FALSE(items[0].Visible);
  EXPECT_FALSE(items[1].Visible);
  EXPECT_EQ(U8(items[5].Text), U8(u"Удалить"));
  EXPECT_EQ(items[5].Shortcut, u"Del");
  EXPECT_EQ(LogVariables().size(), 9u);
  EXPECT_EQ(LogVariables()[3], u"DateTime");

  struct Case {
    bool selection, clipboard;
    std::u16string_view text;
    bool cut, paste;
  };
  // Cut, Copy and Delete follow the selection. Paste needs both the clipboard flag and non-empty
  // text.
  for (const Case& c : {Case{false, false, u"", false, false}, Case{true, true, u"", true, false},
                        Case{false, true, u"x", false, true}, Case{true, false, u"x", true, false}}) {
    const TEditMenuState s = EditMenuState(c.selection, c.clipboard, c.text);
    EXPECT_EQ(s.Cut, c.cut);
    EXPECT_EQ(s.Copy, c.cut);
    EXPECT_EQ(s.Delete, c.cut);
    EXPECT_EQ(s.Paste, c.paste);
  }
  std::u16string text = u"C:\\Logs\\name.log";
  // The four characters of "name" at offset 8 become "%PID%", and the caret goes after it: 8 + 5 =
  // 13.
  EXPECT_EQ(InsertVariable(text, 8, 4, u"PID"), 13u);
  EXPECT_EQ(U8(text), "C:\\Logs\\%PID%.log");
  // An offset past the end is clamped to the end, so nothing is replaced and "%Date%" is appended,
  // with the caret at the new end.
  const std::size_t caret = InsertVariable(text, 100, 5, u"Date");
  EXPECT_EQ(caret, text.size());
  EXPECT_EQ(U8(text), "C:\\Logs\\%PID%.log%Date%");
}

TEST(MainWindowRules, InformationFilesLoadByExtensionAndMark) {
  FakeServices machine;
  kittest::TempDir dir;
  const std::string xml =
      "<Info><PlugIn Path=\"C:\\p\\x.dll\"/><IEProxySettings Enable=\"0\" Override=\"\"/><ActiveXSettings>"
      "<InternetZones><Zone ID=\"1\" Caption=\"Z\"><ZoneParam ID=\"1001\" Caption=\"c\" Value=\"0\"/></Zone>"
      "</InternetZones></ActiveXSettings><Logging Enabled=\"true\" FilePath=\"f\" FileName=\"n\" "
      "ActualPath=\"A\"/>"
      "</Info>";
  auto write = [&](const std::u16string& name, const std::string& bytes) {
    std::ofstream(std::filesystem::path(plat::ToNativePath(dir / name)), std::ios::binary) << bytes;
    return dir / name;
  };
  TCompositeInfo info{u"", u""};
  EXPECT_TRUE(LoadInfoFile(info, write(u"a.XINF", xml)));
  EXPECT_EQ(U8(info.PlugInInfo()->PlugInPath()), "C:\\p\\x.dll");
  // The same document is accepted with a UTF-8 byte-order mark.
  EXPECT_TRUE(LoadInfoFile(info, write(u"b.xinf", "\xEF\xBB\xBF" + xml)));
  std::string utf16 = "\xFF\xFE";
  // Each ASCII byte followed by a zero byte, after the FF FE mark, is little-endian UTF-16.
  for (char c : xml) utf16 += std::string{c, '\0'};
  EXPECT_TRUE(LoadInfoFile(info, write(u"c.xinf", utf16)));
  EXPECT_EQ(U8(info.PlugInInfo()->PlugInPath()), "C:\\p\\x.dll");
  // Content alone is not enough: a .txt file is refused by its extension.
  EXPECT_FALSE(LoadInfoFile(info, write(u"d.txt", xml)));
  EXPECT_FALSE(LoadInfoFile(info, dir / u"missing.xinf"));
  EXPECT_EQ(info.PlugInInfo()->PlugInPath(), u"");  // a failed load leaves the composite cleared
  ASSERT_TRUE(LoadInfoFile(info, dir / u"a.XINF"));
  // The saved .iinf copy loads back with the same plug-in path.
  info.SaveToFile(dir / u"e.iinf");
  TCompositeInfo again{u"", u""};
  EXPECT_TRUE(LoadInfoFile(again, dir / u"e.iinf"));
  EXPECT_EQ(U8(again.PlugInInfo()->PlugInPath()), "C:\\p\\x.dll");
  EXPECT_EQ(U8(DecodeInfoText("\xCF\xF0")), U8(u"Пр"));
  // FE FF marks big-endian UTF-16, so the next two bytes form a single character.
  EXPECT_EQ(U8(DecodeInfoText("\xFE\xFF\x04\x1F")), U8(u"П"));
}
