#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "composite_info.h"
#include "fake_services.h"
#include "kittest.h"
#include "log_info.h"
#include "platform.h"
#include "window_rules.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace addon;
using addontest::FakeServices;
using addontest::FakeValue;
using kittest::U8;

TEST(LogSettings, SplitStoredValue) {
  struct Case {
    std::u16string_view value, folder, pattern;
  };
  const Case cases[] = {
      {u"%AppData%\\Orvel\\OrvelPlugIn\\Logs\\%LibName%\\%LibName% %DateTime|yyyy-mm-dd hh-nn%.log",
       u"%AppData%\\Orvel\\OrvelPlugIn\\Logs\\", u"%LibName% %DateTime|yyyy-mm-dd hh-nn%.log"},
      {u"C:\\L\\%libname%\\a.log", u"C:\\L\\", u"a.log"},
      {u"C:\\L\\a.log", u"C:\\L\\", u"a.log"},
      {u"a.log", u"", u"a.log"},
      {u"C:\\L\\", u"C:\\L\\", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string folder, pattern;
    SplitLogFileName(c.value, folder, pattern);
    EXPECT_EQ(U8(folder), U8(c.folder)) << U8(c.value);
    EXPECT_EQ(U8(pattern), U8(c.pattern)) << U8(c.value);
  }
}

namespace {

// A plug-in library in a temporary folder, registered by MIME type.
struct PlugIn {
  kittest::TempDir dir;
  FakeServices sys;
  std::u16string folder, lib;
  TCompositeInfo info{std::u16string(kPlugInMimeType), u""};
  PlugIn() {
    folder = dir.path();
    lib = folder + u"npOrvel.dll";
    EXPECT_TRUE(kittest::WriteFile(lib, "MZ"));
    sys.RegKey(TRegRoot::ClassesRoot, u"MIME\\Database\\Content Type\\application/x-Orvel-plugin")[u"CLSID"] =
        FakeValue{false, 0, u"{C}"};
    sys.RegKey(TRegRoot::ClassesRoot, u"CLSID\\{C}\\InprocServer32")[u""] = FakeValue{false, 0, lib};
  }
  TLogInfo& Log() { return *info.LogInfo(); }
  std::string Ini(const std::u16string& name = u"npOrvel.ini") { return kittest::ReadFile(folder + name); }
};

#ifndef _WIN32
// Writes a plug-in INI file under a file-size limit of `limit` bytes (with SIGXFSZ ignored, so that the
// write fails instead of ending the test) and gives the error's text, nullopt when nothing was thrown.
std::optional<std::string> WriteUnderSizeLimit(rlim_t limit, const std::u16string& file,
                                               const std::u16string& value, bool enabled) {
  rlimit saved{};
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return "getrlimit failed";
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  std::optional<std::string> message;
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
    message = "setrlimit failed";
  } else {
    try {
      WriteLogIniFile(file, value, enabled);
    } catch (const EFileError& e) {
      message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
  }
  signal(SIGXFSZ, oldHandler);
  return message;
}
#endif

}  // namespace

TEST(LogSettings, LoadReadsTheKeyInForce) {
  PlugIn p;
  EXPECT_TRUE(p.info.PlugInInfo()->Load());
  EXPECT_FALSE(p.Log().Load());  // no INI file
  EXPECT_FALSE(p.Log().Enabled());

  struct Case {
    std::string ini;
    bool enabled;
    std::u16string_view folder, pattern;
    bool warned;
  };
  const Case cases[] = {
      {"[Log]\r\nFileName=D:\\x\\%LibName%\\a.log\r\n", true, u"D:\\x\\", u"a.log", false},
      {"[Log]\r\n_FileName=D:\\y\\b.log\r\n", false, u"D:\\y\\", u"b.log", false},
      {"[Log]\r\nFileName=b.log\r\n_FileName=D:\\y\\c.log\r\n", true, kDefaultLogPath, u"b.log", false},
      {"[Log]\r\nFileName=\r\n", true, kDefaultLogPath, kDefaultLogName, true},
      // The kept value is read the same way, its warning included.
      {"[Log]\r\n_FileName=\r\n", false, kDefaultLogPath, kDefaultLogName, true},
      {"[Other]\r\n", false, kDefaultLogPath, kDefaultLogName, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", c.ini));
    p.sys.shown.clear();
    EXPECT_TRUE(p.Log().Load()) << c.ini;
    EXPECT_EQ(p.Log().Enabled(), c.enabled) << c.ini;
    EXPECT_EQ(U8(p.Log().LogFilePath()), U8(c.folder)) << c.ini;
    EXPECT_EQ(U8(p.Log().LogFileName()), U8(c.pattern)) << c.ini;
    EXPECT_FALSE(p.Log().Changed());
    EXPECT_EQ(!p.sys.shown.empty(), c.warned) << c.ini;
  }
  EXPECT_EQ(U8(p.sys.shown.empty() ? u"" : p.sys.shown[0].text), "");
}

TEST(LogSettings, EmptyValueWarning) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", "[Log]\r\nFileName=\r\n"));
  EXPECT_TRUE(p.Log().Load());
  ASSERT_EQ(p.sys.shown.size(), 1u);
  EXPECT_EQ(p.sys.shown[0].kind, TMessageKind::Warning);
  EXPECT_EQ(
      U8(p.sys.shown[0].text),
      "Путь к файлам журналирования и формат имени не заданы!\r\nОни будут проинициализированы значениями "
      "по умолчанию.");
}

TEST(LogSettings, ActualAndExistingPath) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(plat::SetEnv(u"ADDON_TEST_ROOT", p.folder));
  ASSERT_TRUE(plat::CreateDir(p.folder + u"logs"));
  p.sys.writableFolders.insert(p.folder + u"logs" + plat::kPathDelimiter);
  struct Case {
    std::u16string folder;
    std::u16string actual, existing;
    bool access;
  };
  const std::u16string d = p.folder;
  const std::u16string sep(1, plat::kPathDelimiter);
  const Case cases[] = {
      {u"%ADDON_TEST_ROOT%logs\\", d + u"logs\\", d + u"logs" + sep, true},
      {u"%ADDON_TEST_ROOT%logs\\new\\deeper\\", d + u"logs\\new\\deeper\\", d + u"logs\\", true},
      {u"%FullLibName|Dir%logs\\x", d + u"logs\\", d + u"logs" + sep,
       true},  // no final "\": last part dropped
      {u"%ADDON_TEST_ROOT%%NoSuchVariable%logs\\", d + u"logs\\", d + u"logs" + sep, true},
      {u"%ADDON_TEST_ROOT%%LibName%\\", d + u"npOrvel\\", d, false},
      {u"%FullLibName%\\", d + u"npOrvel.dll\\", d, false},
      {u"%ADDON_TEST_ROOT%logs\\%unclosed\\x\\", d + u"logs\\", d + u"logs" + sep, true},
  };
  for (const Case& c : cases) {
    p.Log().SetLogFilePath(c.folder);
    EXPECT_EQ(U8(p.Log().ActualLogPath()), U8(c.actual)) << U8(c.folder);
    // The native build's folders use "/", so the folder found is compared as the file system sees it.
    EXPECT_EQ(plat::DirectoryExists(p.Log().ExistingPath()), true) << U8(c.folder);
    EXPECT_EQ(p.Log().PathAccess(), c.access) << U8(c.folder);
  }
  EXPECT_EQ(U8(GetExistingPath(u"")), "");
  EXPECT_EQ(U8(GetExistingPath(d)), U8(d));
  plat::UnsetEnv(u"ADDON_TEST_ROOT");
}

TEST(LogSettings, SettersMarkRealChangesOnly) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", "[Log]\r\n_FileName=C:\\L\\a.log\r\n"));
  ASSERT_TRUE(p.Log().Load());
  p.Log().SetLogFilePath(u"c:\\l\\");
  p.Log().SetLogFileName(u"A.LOG");
  EXPECT_FALSE(p.Log().Changed());
  p.Log().SetLogFileName(u"b.log");
  EXPECT_TRUE(p.Log().Changed());

  TLogInfo empty(nullptr);
  empty.SetLogFilePath(u"");
  empty.SetLogFileName(u"");
  empty.SetEnabled(true);  // switching on fills in the defaults
  EXPECT_EQ(U8(empty.LogFilePath()), U8(kDefaultLogPath));
  EXPECT_EQ(U8(empty.LogFileName()), U8(kDefaultLogName));
  EXPECT_FALSE(empty.Load());
  empty.Save(true);  // no plug-in: nothing happens
  EXPECT_TRUE(empty.Changed());
}

TEST(LogSettings, SaveWritesBothFilesAndReports) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini",
                                 "[Log]\r\nLevel=3\r\nFileName=C:\\L\\%LibName%\\a.log\r\n"));
  ASSERT_TRUE(p.Log().Load());
  p.Log().Save(true);  // unchanged: nothing happens
  EXPECT_TRUE(p.sys.shown.empty());

  p.Log().SetEnabled(false);
  p.Log().Save(false);
  EXPECT_EQ(p.Ini(), "[Log]\r\nLevel=3\r\n_FileName=C:\\L\\%LibName%\\a.log\r\n");
  EXPECT_EQ(p.Ini(u"orvelPluginHost.ini"), "[Log]\r\n_FileName=C:\\L\\%LibName%\\a.log\r\n");
  ASSERT_EQ(p.sys.shown.size(), 1u);
  EXPECT_EQ(p.sys.shown[0].kind, TMessageKind::Information);
  EXPECT_EQ(U8(p.sys.shown[0].text), "Выполнено.");
  EXPECT_TRUE(p.sys.questions.empty());  // no program has the plug-in loaded
  EXPECT_FALSE(p.Log().Changed());

  // A folder without a final "\" gets one and the "%LibName%\" sub-folder (blanks trimmed); the path
  // check warns and stops before the question.
  p.sys.processes[10] = {u"browser.exe", u"C:\\b\\", {{1, p.lib}}};
  p.Log().SetEnabled(true);
  p.Log().SetLogFilePath(p.folder + u"sub  ");
  EXPECT_EQ(p.Log().ExistingPath(), p.folder);
  EXPECT_FALSE(p.Log().PathAccess());
  p.Log().Save(true);
  EXPECT_EQ(p.Ini(), "[Log]\r\nLevel=3\r\nFileName=" + U8(p.folder) + "sub\\%LibName%\\a.log\r\n");
  ASSERT_EQ(p.sys.shown.size(), 2u);
  EXPECT_EQ(p.sys.shown[1].kind, TMessageKind::Warning);
  EXPECT_EQ(U8(p.sys.shown[1].text), "Выполнено.\r\nВ папку \"" + U8(p.folder) +
                                         "\" может быть запрещена запись для текущего пользователя!");
  EXPECT_TRUE(p.sys.questions.empty());
  // Without the check the question comes.
  p.Log().SetLogFileName(u"other.log");
  p.Log().Save(false);
  EXPECT_EQ(p.sys.questions.size(), 1u);
}

TEST(LogSettings, SaveOffersToStopThePrograms) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", "[Log]\r\nFileName=a.log\r\n"));
  ASSERT_TRUE(p.Log().Load());
  p.sys.processes[10] = {u"browser.exe", u"C:\\b\\", {{1, p.lib}}};
  p.sys.processes[11] = {u"orvelPluginHost.exe", p.folder, {{1, p.lib}}};
  const std::string question =
      "В данный момент плагин используется одним или несколькими приложениями. Для вступления изменений в "
      "силу "
      "эти приложения необходимо завершить. Сделать это сейчас?";

  // No: nothing is stopped.
  p.Log().SetLogFileName(u"b.log");
  p.Log().Save(false);
  ASSERT_EQ(p.sys.questions.size(), 1u);
  EXPECT_EQ(U8(p.sys.questions[0]), question);
  EXPECT_TRUE(p.sys.killed.empty());

  // Yes: all are stopped and the host process, running from the plug-in's folder, starts again.
  p.sys.answers = {true};
  p.Log().SetLogFileName(u"c.log");
  p.Log().Save(false);
  EXPECT_EQ(p.sys.killed, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(p.sys.started, (std::vector<std::u16string>{p.folder + u"orvelPluginHost.exe"}));

  // A host process running from another folder is stopped but not started.
  p.sys.processes[12] = {u"orvelPluginHost.exe", u"C:\\elsewhere\\", {{1, p.lib}}};
  p.sys.answers = {true};
  p.Log().SetLogFileName(u"d.log");
  p.Log().Save(false);
  EXPECT_EQ(p.sys.killed.back(), 12u);
  EXPECT_EQ(p.sys.started.size(), 1u);
}

TEST(LogSettings, AFailedWriteKeepsTheChange) {
  PlugIn p;
  ASSERT_TRUE(p.info.PlugInInfo()->Load());
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", "[Log]\r\nFileName=a.log\r\n"));
  ASSERT_TRUE(p.Log().Load());
  // The host process's INI file cannot be written: a folder holds its name.
  ASSERT_TRUE(plat::CreateDir(p.folder + u"orvelPluginHost.ini"));
  p.Log().SetLogFileName(u"b.log");
  EXPECT_ANY_THROW(p.Log().Save(false));
  EXPECT_TRUE(p.Log().Changed());  // a later Save tries again
  EXPECT_TRUE(p.sys.shown.empty());
  ASSERT_TRUE(plat::RemoveDir(p.folder + u"orvelPluginHost.ini"));
  p.Log().Save(false);
  EXPECT_FALSE(p.Log().Changed());
  EXPECT_EQ(p.Ini(u"orvelPluginHost.ini"),
            "[Log]\r\nFileName=%AppData%\\Orvel\\OrvelPlugIn\\Logs\\%LibName%\\b.log\r\n");
}

TEST(LogSettings, CompositeLoadGoesOnAfterAFailure) {
  FakeServices sys;
  sys.RegKey(TRegRoot::CurrentUser,
             u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3");
  TCompositeInfo info{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  EXPECT_FALSE(info.Load());  // the plug-in is not registered
  EXPECT_FALSE(info.PlugInInfoLoaded());
  EXPECT_TRUE(info.ActiveXSettingsLoaded());
  EXPECT_EQ(info.ActiveXSettings()->Zones().size(), 1u);
  EXPECT_FALSE(info.LogInfoLoaded());
}

// The plug-in's INI files belong to the plug-in: they are written in place, so a link stays a link and
// the file keeps its permissions; a failed write puts the old text back.
TEST(LogSettings, PlugInIniFilesAreWrittenInPlace) {
  kittest::TempDir dir;
  const std::string old = "[Log]\r\nLevel=3\r\nFileName=a.log\r\n";
#ifndef _WIN32
  // Through a link: the target changes, the link stays.
  ASSERT_TRUE(plat::CreateDir(dir / u"real"));
  ASSERT_TRUE(kittest::WriteFile(dir / u"real/npOrvel.ini", old));
  ASSERT_EQ(symlink(plat::ToNativePath(dir / u"real/npOrvel.ini").c_str(),
                    plat::ToNativePath(dir / u"npOrvel.ini").c_str()),
            0);
  WriteLogIniFile(dir / u"npOrvel.ini", u"b.log", false);
  EXPECT_EQ(kittest::ReadFile(dir / u"real/npOrvel.ini"), "[Log]\r\nLevel=3\r\n_FileName=b.log\r\n");
  char target[512] = {};
  EXPECT_GT(readlink(plat::ToNativePath(dir / u"npOrvel.ini").c_str(), target, sizeof target - 1), 0);

  // A write that fails half-way (the file-size limit stops it) leaves the old text.
  const std::u16string file = dir / u"orvelPluginHost.ini";
  ASSERT_TRUE(kittest::WriteFile(file, old));
  const std::u16string big(200, u'x');
  EXPECT_TRUE(WriteUnderSizeLimit(100, file, big, true).has_value());
  EXPECT_EQ(kittest::ReadFile(file), old);
  // Nothing is left beside it.
  EXPECT_FALSE(plat::FileExists(file + u".~tmp"));
#endif
  // A missing file is created; one that cannot be opened raises and leaves nothing.
  WriteLogIniFile(dir / u"fresh.ini", u"v", true);
  EXPECT_EQ(kittest::ReadFile(dir / u"fresh.ini"), "[Log]\r\nFileName=v\r\n");
  EXPECT_THROW(WriteLogIniFile(dir / u"missing/x.ini", u"v", true), EFileError);
  EXPECT_FALSE(plat::DirectoryExists(dir / u"missing"));
}

// The old text of a file written in place is kept outside it until the new text is written whole: a
// failure never leaves the file with neither text. When no copy can be kept nothing is written; when the
// old text cannot be put back either, the copy stays and the error names it.
TEST(LogSettings, AFailedInPlaceWriteNeverLosesTheOldText) {
#ifndef _WIN32
  kittest::TempDir dir;
  ASSERT_TRUE(plat::CreateDir(dir / u"tmp"));
  std::u16string oldTemp;
  const bool hadTemp = plat::GetEnv(u"TMPDIR", oldTemp);
  plat::SetEnv(u"TMPDIR", dir / u"tmp");
  const std::u16string tempCopy = dir / u"tmp/orvelPluginHost.ini.~old";

  // A size limit below the old text's length: the file keeps its 336 bytes (no copy could be kept, so
  // it was not touched), and no part-written copy is left anywhere.
  const std::u16string file = dir / u"orvelPluginHost.ini";
  std::string old = "[Log]\r\nFileName=a.log\r\n";
  while (old.size() < 336) old += ";" + std::string(40, 'c') + "\r\n";
  old.resize(334);
  old += "\r\n";
  ASSERT_EQ(old.size(), 336u);
  ASSERT_TRUE(kittest::WriteFile(file, old));
  EXPECT_EQ(WriteUnderSizeLimit(100, file, u"b.log", false),
            "Cannot write file \"" + U8(file) + "\": no copy of its text could be kept");
  EXPECT_EQ(kittest::ReadFile(file), old);
  EXPECT_FALSE(plat::FileExists(file + u".~old"));
  EXPECT_FALSE(plat::FileExists(tempCopy));

  // Written whole: the copy is gone.
  WriteLogIniFile(file, u"b.log", true);
  EXPECT_EQ(kittest::ReadFile(file).find("FileName=b.log\r\n"), 7u);
  EXPECT_FALSE(plat::FileExists(file + u".~old"));
  EXPECT_FALSE(plat::FileExists(tempCopy));

  // A file whose every write fails (a full disk): neither the new text nor the old one can be written
  // into it; the copy stays beside it or, where none can be made there, in the temporary folder.
  const std::u16string full = dir / u"orvelPluginHost.ini";
  ASSERT_TRUE(plat::RemoveFile(full));
  ASSERT_EQ(symlink("/dev/full", plat::ToNativePath(full).c_str()), 0);
  for (const bool besideBlocked : {false, true}) {
    SCOPED_TRACE(besideBlocked);
    if (besideBlocked) {
      ASSERT_TRUE(plat::CreateDir(full + u".~old"));  // no file can be made by that name
    }
    const std::u16string copy = besideBlocked ? tempCopy : full + u".~old";
    std::string message;
    try {
      WriteFileInPlace(full, "[Log]\r\nFileName=new.log\r\n", &old);
    } catch (const EFileError& e) {
      message = e.what();
    }
    EXPECT_EQ(message,
              "Cannot write file \"" + U8(full) + "\"; its previous text is kept in \"" + U8(copy) + "\"");
    EXPECT_EQ(kittest::ReadFile(copy), old);
    plat::RemoveFile(copy);
  }
  if (hadTemp)
    plat::SetEnv(u"TMPDIR", oldTemp);
  else
    plat::UnsetEnv(u"TMPDIR");
#endif
}

// After an information file is read, its values and its plug-in's folder are not trusted: a line break
// or NUL in what would be written is refused, and a folder that does not hold the library the file
// names is not written into. Nothing is written either way.
TEST(LogSettings, AFileLoadWritesOnlyBesideTheNamedLibrary) {
  PlugIn p;
  const std::string kept = "[Log]\r\nFileName=a.log\r\n";
  ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", kept));
  ASSERT_TRUE(plat::CreateDir(p.folder + u"empty"));
  auto xinf = [&](const std::u16string& lib, const std::string& path, const std::string& name) {
    const std::u16string file = p.dir / u"saved.xinf";
    EXPECT_TRUE(kittest::WriteFile(file, "<Info><PlugIn Path=\"" + U8(lib) +
                                             "\"><Processes></Processes></PlugIn><Logging Enabled=\"false\" "
                                             "FilePath=\"" +
                                             path + "\" FileName=\"" + name + "\" ActualPath=\"\"/></Info>"));
    return file;
  };
  struct Case {
    std::u16string lib;
    std::string path, name;
    bool written;
  } cases[] = {
      {p.lib, "C:\\L\\", "n.log", true},
      {p.lib, "C:\\L\\\r\n[Evil]\r\nRun=x\\", "n.log", false},
      {p.lib, "C:\\L\\", "n\n.log", false},
      {p.folder + u"empty\\npOrvel.dll", "C:\\L\\", "n.log", false},
      {p.folder + u"missing\\npOrvel.dll", "C:\\L\\", "n.log", false},
      {u"npOrvel.dll", "C:\\L\\", "n.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name + " " + U8(c.lib));
    ASSERT_TRUE(kittest::WriteFile(p.folder + u"npOrvel.ini", kept));
    plat::RemoveFile(p.folder + u"orvelPluginHost.ini");
    ASSERT_TRUE(LoadInfoFile(p.info, xinf(c.lib, c.path, c.name)));
    p.Log().SetEnabled(true);
    if (c.written) {
      p.Log().Save(false);
      EXPECT_EQ(p.Ini(), "[Log]\r\nFileName=C:\\L\\%LibName%\\n.log\r\n");
      EXPECT_TRUE(plat::FileExists(p.folder + u"orvelPluginHost.ini"));
    } else {
      EXPECT_THROW(p.Log().Save(false), EIniFileError);
      EXPECT_TRUE(p.Log().Changed());
      EXPECT_EQ(p.Ini(), kept);
      EXPECT_FALSE(plat::FileExists(p.folder + u"orvelPluginHost.ini"));
      EXPECT_FALSE(plat::FileExists(p.folder + u"empty\\npOrvel.ini"));
      EXPECT_FALSE(plat::FileExists(p.folder + u"empty\\orvelPluginHost.ini"));
    }
  }
  EXPECT_FALSE(plat::FileExists(u"npOrvel.ini"));
  EXPECT_TRUE(HoldsLineBreakOrNul(std::u16string_view(u"a\0b", 3)));
}
