// The executor: command line, usage, log lines, output routing and file lists.
#include <gtest/gtest.h>

#include "RaxExec.h"
#include "fake_system.h"
#include "kittest.h"
#include "platform.h"

namespace rax {
namespace {

using kittest::U16;
using kittest::U8;
using test::TFakeSystem;

// Widens narrow literals with U16 into the UTF-16 list that ParseCommandLine and Execute take.
TStringList Args(std::initializer_list<const char*> items) {
  TStringList out;
  for (const char* s : items) out.push_back(U16(s));
  return out;
}

// A fixed moment for the clock hook, so the timestamp prefix of every log line is the same in
// every run. The expected texts below show it as "[day:month:year hour:minute:second]".
plat::DateTime FixedNow() {
  plat::DateTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 1;
  return t;
}

// gtest builds a new fixture for each test, so each test gets a fresh fake system and executor.
// The clock hook is installed before the test body and removed afterwards.
class RunAssistExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetClockHooks keeps only the address, so the record is static to outlive the call. Only the
    // third hook is set, which supplies the current time.
    static const plat::ClockHooks hooks{nullptr, nullptr, &FixedNow, nullptr};
    plat::SetClockHooks(&hooks);
  }
  void TearDown() override { plat::SetClockHooks(nullptr); }
  TFakeSystem sys;
  // Declared after sys on purpose: members are constructed in declaration order, and ex is
  // constructed with sys, so sys must already exist. Swapping the two would hand ex an object that
  // is not yet constructed.
  TCmdExecutor ex{sys};
};

// Each case checks the result, ErrorStr and the chosen op. The op is set even when its value is
// bad ("-dll=2" keeps otRunDLL). The first argument must be an op switch spelled exactly, so
// "-DLL", "?" and "chklock" give "Invalid param[1]". A value on chklock is ignored, while -test
// takes an integer. For -dll, plain arguments count towards the three parameters.
TEST_F(RunAssistExec, ParseCommandLineCases) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* error;
    TOpType op;
  } cases[] = {
      {{"-dll", "-n=a", "-f=b"}, false, "Invalid value for key 'dll': ", TOpType::otRunDLL},
      {{"-dll=2", "-n=a", "-f=b"}, false, "Invalid value for key 'dll': 2", TOpType::otRunDLL},
      {{"-dll=x", "-n=a", "-f=b"}, false, "Invalid value for key 'dll': x", TOpType::otRunDLL},
      {{"-dll=1", "-n=a"}, false, "Invalid param count (<3)", TOpType::otRunDLL},
      {{"-dll=1", "-n=a", "-f=b"}, true, "", TOpType::otRunDLL},
      {{"/dll=1", "x", "y"}, true, "", TOpType::otRunDLL},
      {{"-DLL=1", "-n=a", "-f=b"}, false, "Invalid param[1]:-DLL=1", TOpType::otNone},
      {{"?"}, false, "Invalid param[1]:?", TOpType::otNone},
      {{"chklock", "-in=a"}, false, "Invalid param[1]:chklock", TOpType::otNone},
      {{"-chklock=whatever"}, true, "", TOpType::otCheckLockFiles},
      {{"-unlock"}, true, "", TOpType::otUnLockFiles},
      {{"--chkdel"}, true, "", TOpType::otCheckDelFiles},
      {{"/run"}, true, "", TOpType::otRunExe},
      {{"-test"}, true, "", TOpType::otTest},
      {{"-test=7"}, true, "", TOpType::otTest},
      {{"-test=q"}, false, "Invalid value for key 'test': q", TOpType::otTest},
      {{"-?", "-in=a"}, false, "Invalid param[1]:-?", TOpType::otNone},
  };
  // One executor serves every case. The empty expected errors show that each parse clears ErrorStr
  // and the op left by the case before it.
  for (const Case& c : cases) {
    TStringList a;
    for (const char* s : c.args) a.push_back(U16(s));
    EXPECT_EQ(ex.ParseCommandLine(a), c.ok) << c.args[0];
    EXPECT_EQ(U8(ex.ErrorStr), c.error) << c.args[0];
    EXPECT_EQ(ex.CMDInfo.op_type, c.op) << c.args[0];
  }
  // The -test value is stored in FuncType, the same field -dll uses.
  ASSERT_TRUE(ex.ParseCommandLine(Args({"-test=7"})));
  EXPECT_EQ(ex.CMDInfo.FuncType, 7);
}

// For a repeated key, the later switch wins ("/in" over "--in"). Values are trimmed, but quotes
// are removed with their inner blanks kept. Flag options are set by their presence whatever value
// they carry ("-extin=0", "-admin=no"). Plain words, unknown switches and "-In" are ignored
// without error, and "-In" leaves InFile alone, so keys are matched by case.
TEST_F(RunAssistExec, ParseCommandLineSetsFieldsLaterWins) {
  ASSERT_TRUE(
      ex.ParseCommandLine(Args({"-run", "--in=a.txt", "/in=b.txt", "-out= r.txt ", "-exe=\" C:\\p q.exe \"",
                                "-prm=\"/x  /y\"", "-dir=current", "-n=n", "-f=f", "-extin=0", "-extout",
                                "-extexe", "-wait", "-admin=no", "plain", "-unknown=1", "-In=c"})));
  const TCMDInfo& i = ex.CMDInfo;
  EXPECT_EQ(i.InFile, u"b.txt");
  EXPECT_EQ(i.OutFile, u"r.txt");
  EXPECT_EQ(i.ExeName, u" C:\\p q.exe ");
  EXPECT_EQ(i.ExeParams, u"/x  /y");
  EXPECT_EQ(i.WorkDir, u"current");
  EXPECT_EQ(i.FileName, u"n");
  EXPECT_EQ(i.FuncName, u"f");
  EXPECT_TRUE(i.bExtendInFileNames && i.bExtendOutFileNames && i.bExtendExeFileName && i.bWait &&
              i.bAdminRights);
  // A new parse starts from the default record.
  ASSERT_TRUE(ex.ParseCommandLine(Args({"-chklock"})));
  EXPECT_TRUE(ex.CMDInfo.InFile.empty());
  EXPECT_FALSE(ex.CMDInfo.bWait);
  // Known ops print as name(number). An op with no name in the table, 6 here, prints as
  // "TOpType(6)".
  EXPECT_EQ(OpTypeToStr(TOpType::otNone), u"otNone(0)");
  EXPECT_EQ(OpTypeToStr(TOpType::otRunDLL), u"otRunDLL(1)");
  EXPECT_EQ(OpTypeToStr(TOpType::otUnLockFiles), u"otUnLockFiles(3)");
  EXPECT_EQ(OpTypeToStr(TOpType::otTest), u"TOpType(6)");
}

// Whole command lines as an installer writes them, through the splitter, the switch parser and the
// "-in" list.
TEST_F(RunAssistExec, CommandLineValuesAsTheProgramReceivesThem) {
  // Each line goes through the splitter, drops the program name, and passes through
  // ParseCommandLine, then -in through BuildFileList with no existence check and no folder. Quoted
  // parts join the text around them into one argument. A backslash before a quote is kept, as in
  // "C:\App\". In `"-prm=/q ""/r"""`, each quote closes or reopens a part, which gives "-prm=/q
  // /r".
  struct Case {
    const char* line;
    TStringList in;
    const char16_t *dir, *prm, *exe;
  } cases[] = {
      {R"(RunAssist.exe -chklock -in="a b.dll","c d.dll")", {u"a b.dll", u"c d.dll"}, u"", u"", u""},
      {R"(RunAssist.exe -chklock "-in=C:\Program Files\a.dll, C:\b.dll")",
       {u"C:\\Program Files\\a.dll", u"C:\\b.dll"},
       u"",
       u"",
       u""},
      {R"(RunAssist.exe -run -exe="C:\App\p.exe" -dir="C:\App\" -wait)",
       {},
       u"C:\\App\\",
       u"",
       u"C:\\App\\p.exe"},
      {R"(RunAssist.exe -run -exe=p.exe -prm="/s /d=C:\x y" -dir=C:\App\)",
       {},
       u"C:\\App\\",
       u"/s /d=C:\\x y",
       u"p.exe"},
      {R"(RunAssist.exe -run "-prm=/q ""/r""" -exe=p.exe)", {}, u"", u"/q /r", u"p.exe"},
      {R"(RunAssist.exe -run -prm="" -dir= -exe="" -in=)", {}, u"", u"", u""},
      // Quotes group blanks into an argument; the value itself is then trimmed.
      {R"(RunAssist.exe -run -prm=" a " -in=" , ")", {}, u"", u"a", u""},
  };
  for (const Case& c : cases) {
    TStringList args = SplitCommandLine(U16(c.line));
    ASSERT_FALSE(args.empty());
    args.erase(args.begin());
    // ASSERT stops the test at the first case that fails to parse, with its line attached.
    ASSERT_TRUE(ex.ParseCommandLine(args)) << c.line;
    TStringList in;
    ex.BuildFileList(ex.CMDInfo.InFile, in, false, false);
    EXPECT_EQ(in, c.in) << c.line;
    EXPECT_EQ(ex.CMDInfo.WorkDir, c.dir) << c.line;
    EXPECT_EQ(ex.CMDInfo.ExeParams, c.prm) << c.line;
    EXPECT_EQ(ex.CMDInfo.ExeName, c.exe) << c.line;
  }
}

// No arguments, "-?" and "/?" each print the whole usage and exit kExitOk.
TEST_F(RunAssistExec, UsageMatchesGoldenFile) {
  // The build puts the golden file beside the test program.
  std::string golden = kittest::ReadFile(kittest::TestProgramDir() + u"runassist_usage.golden.txt");
  ASSERT_FALSE(golden.empty());
  for (const TStringList& a : {TStringList{}, Args({"-?"}), Args({"/?"})}) {
    sys.Lines.clear();
    EXPECT_EQ(ex.Execute(a), kExitOk);
    std::string shown;
    for (const std::u16string& l : sys.Lines) shown += U8(l) + "\r\n";
    EXPECT_EQ(shown, golden);
    EXPECT_EQ(sys.Lines.size(), 67u);
  }
  // The whole command line goes through the splitter; the program name is not an argument.
  sys.Lines.clear();
  // Execute() without arguments reads sys.Cmd and splits it. The quoted program path with a blank
  // stays one item and is dropped before parsing.
  sys.Cmd = u"\"C:\\a b\\RunAssist.exe\" /?";
  EXPECT_EQ(ex.Execute(), kExitOk);
  EXPECT_EQ(sys.Lines.size(), 67u);
}

// A rejected command line writes three timestamped lines, the middle one being ErrorStr and the
// last the help hint, and exits kExitFailed.
TEST_F(RunAssistExec, CommandLineErrorsLogThreeLinesAndExitOne) {
  EXPECT_EQ(ex.Execute(Args({"?"})), kExitFailed);
  EXPECT_EQ(sys.Lines, (TStringList{u"[07:03:2026 09:05:01] ", u"[07:03:2026 09:05:01] Invalid param[1]:?",
                                    u"[07:03:2026 09:05:01] Help available by switch \"/?\""}));
  sys.Lines.clear();
  // The library name is enclosed in backslashes, the form the library-call tests resolve in the
  // program's folder. The missing library fails at load, after parsing succeeds.
  EXPECT_EQ(ex.Execute(Args({"-dll=1", "-n=\\missing-rax.dll\\", "-f=Proc"})), kExitFailed);
  ASSERT_EQ(sys.Lines.size(), 3u);  // "Cmd = ", "Begin run dll", the error
  EXPECT_EQ(U8(sys.Lines[2])
                .rfind("[07:03:2026 09:05:01] Error on action : \r\nEBaseFuncError : Error on "
                       "CallSimpleFunction; DLLName: ",
                       0),
            0u)
      << U8(sys.Lines[2]);
  EXPECT_NE(U8(sys.Lines[2]).find("missing-rax.dll; FuncName: Proc; EBaseFuncError: Can't load library"),
            std::string::npos);
}

// The target is trimmed and matched without regard to case. "CONSOLE" and an empty target write to
// the console, while "No" discards the text.
TEST_F(RunAssistExec, OutputResultRoutes) {
  kittest::TempDir dir;
  ex.OutputResult(u" CONSOLE ", u"a");
  ex.OutputResult(u"", u"b");
  ex.OutputResult(u" No", u"dropped");
  EXPECT_EQ(sys.Lines, (TStringList{u"a", u"b"}));
  std::u16string file = dir / u"r.txt";
  ASSERT_TRUE(kittest::WriteFile(file, "older and longer content"));
  // The file is rewritten as UTF-8 with a byte order mark, and the longer old content is gone.
  // Even an empty text leaves the mark.
  ex.OutputResult(file, u" x.exe\r\n \u0439.exe\r\n");
  EXPECT_EQ(kittest::ReadFile(file), "\xEF\xBB\xBF x.exe\r\n \xD0\xB9.exe\r\n");
  ex.OutputResult(file, u"");
  EXPECT_EQ(kittest::ReadFile(file), "\xEF\xBB\xBF");
  // A file that cannot be written is not reported.
  ex.OutputResult(dir / u"no-such-folder/r.txt", u"x");
  EXPECT_EQ(sys.Lines.size(), 2u);
}

// sys.Exe points into the temporary folder, so the extend option joins relative names to that
// folder with "\".
TEST_F(RunAssistExec, BuildFileListCases) {
  kittest::TempDir dir;
  sys.Exe = dir / u"RunAssist.exe";
  const std::u16string folder = plat::ExcludeTrailingDelimiter(dir.path());
  // The list file mixes CRLF and LF line ends, a blank line, tabs, and a nested "@" line.
  ASSERT_TRUE(kittest::WriteFile(dir / u"list.txt", "  x.dll  \r\n\r\n@inner.txt\n\ty.dll\n"));
  ASSERT_TRUE(kittest::WriteFile(dir / u"second.txt", "\xEF\xBB\xBFz \xD0\xB9.dll\r\n"));
  ASSERT_TRUE(kittest::WriteFile(dir / u"x.dll", "x"));
  const std::u16string list = dir / u"list.txt";
  struct Case {
    std::u16string text;
    bool mustExist, extend;
    TStringList expected;
  } cases[] = {
      {u"a.txt;b.txt", false, false, {u"a.txt;b.txt"}},
      {u" a.txt , b.txt ,, ", false, false, {u"a.txt", u"b.txt"}},
      {u"", false, false, {}},
      {u"@" + list, false, false, {u"x.dll", u"@inner.txt", u"y.dll"}},
      {u"@list.txt", false, true, {folder + u"\\x.dll", folder + u"\\@inner.txt", folder + u"\\y.dll"}},
      // Relative "@" names without -extin are taken from the current folder: not found here.
      {u"@list.txt", false, false, {}},
      {u"@missing.txt,q", false, false, {u"q"}},
      // Lists are visited from the last entry; their names go to the end.
      {u"@second.txt,m,@list.txt",
       false,
       true,
       {folder + u"\\m", folder + u"\\x.dll", folder + u"\\@inner.txt", folder + u"\\y.dll",
        folder + u"\\z \u0439.dll"}},
      {u"C:\\a.dll,\\\\server\\a.dll,/abs/a.dll,rel.dll",
       false,
       true,
       {u"C:\\a.dll", u"\\\\server\\a.dll", u"/abs/a.dll", folder + u"\\rel.dll"}},
      {u"x.dll,y.dll,@list.txt", true, true, {folder + u"\\x.dll", folder + u"\\x.dll"}},
      {u"@", false, false, {}},
  };
  // Each call starts from a non-empty list, and every expected result lacks "stale", so
  // BuildFileList replaces the list rather than appending to it. Commas separate entries and
  // semicolons do not. Entries are trimmed and empties dropped. A nested "@" line is kept as a
  // name. A missing or relative list file read without extend contributes nothing. With mustExist,
  // missing names are dropped, but duplicates stay.
  for (const Case& c : cases) {
    TStringList got{u"stale"};
    ex.BuildFileList(c.text, got, c.mustExist, c.extend);
    EXPECT_EQ(got, c.expected) << U8(c.text);
  }
}

// With no processes, OutputProcessNames leaves the text untouched rather than clearing it.
// Otherwise it writes prefix, name and suffix for each process: only the file name, or the full
// path when the last argument is true. LogInfo writes the count, then one " path | id | title"
// line per process, joined by CRLF.
TEST_F(RunAssistExec, ProcessListTexts) {
  TMyProcessList list;
  std::u16string text = u"unchanged";
  list.OutputProcessNames(u" ", u"\r\n", text, false);
  EXPECT_EQ(text, u"unchanged");
  list.LogInfo(text);
  EXPECT_EQ(text, u"LockCount: 0");
  list.AddProcess({u"C:\\Program Files\\App\\holder.exe", 12, u"Main"});
  list.AddProcess({u"other.exe", 7, u""});
  list.OutputProcessNames(u" ", u"\r\n", text, false);
  EXPECT_EQ(text, u" holder.exe\r\n other.exe\r\n");
  list.OutputProcessNames(u"<", u">", text, true);
  EXPECT_EQ(text, u"<C:\\Program Files\\App\\holder.exe><other.exe>");
  list.LogInfo(text);
  EXPECT_EQ(text, u"LockCount: 2\r\n C:\\Program Files\\App\\holder.exe | 12 | Main\r\n other.exe | 7 | ");
}

// The result is 100·i/(n−1), rounded half to even, and 100 when n is at most 1. For example, (1,
// 7) gives 16.67, which rounds to 17, and (3, 201) gives 1.5, which rounds to 2.
TEST(RunAssistProgress, PercentDone) {
  EXPECT_EQ(SearchPercentDone(0, 1), 100);
  EXPECT_EQ(SearchPercentDone(0, 0), 100);
  EXPECT_EQ(SearchPercentDone(0, 3), 0);
  EXPECT_EQ(SearchPercentDone(1, 3), 50);
  EXPECT_EQ(SearchPercentDone(2, 3), 100);
  EXPECT_EQ(SearchPercentDone(1, 7), 17);   // 16.67
  EXPECT_EQ(SearchPercentDone(1, 201), 0);  // 0.5 rounds to even
  EXPECT_EQ(SearchPercentDone(3, 201), 2);  // 1.5 rounds to even
  EXPECT_EQ(SearchPercentDone(1023, 1024), 100);
}

// An empty base gives the temporary folder without its trailing delimiter. A base with no drive
// goes below that folder after losing one leading and the trailing delimiter. A share keeps its
// second leading backslash. A drive base is used as it stands.
TEST_F(RunAssistExec, MakeUniqueFolderNameCounts) {
  const std::u16string temp = plat::ExcludeTrailingDelimiter(plat::TempFolder());
  EXPECT_EQ(MakeUniqueFolderName(u"", u""), temp);
  kittest::TempDir dir;
  const std::u16string base = plat::ExcludeTrailingDelimiter(dir.path());
  const std::u16string name = plat::ExtractFileName(base);
  // A base without a drive lies below the temporary folder; one leading delimiter is dropped.
  EXPECT_EQ(MakeUniqueFolderName(u"\\" + name, u""), temp + u"\\" + name);
  EXPECT_EQ(MakeUniqueFolderName(name + u"\\", u"ChkDel"), temp + u"\\" + name + u"\\ChkDel");
  EXPECT_EQ(MakeUniqueFolderName(u"C:\\Base\\", u"N"), u"C:\\Base\\N");
  // A share is not a drive: it is placed below the temporary folder like any other base.
  EXPECT_EQ(MakeUniqueFolderName(u"\\\\srv\\share\\", u""), temp + u"\\\\srv\\share");
  ASSERT_TRUE(plat::CreateDir(dir / u"ChkDel"));
  ASSERT_TRUE(plat::CreateDir(dir / u"ChkDel0"));
  ASSERT_TRUE(kittest::WriteFile(dir / u"ChkDel1", "a file takes the name too"));
  // "ChkDel" and "ChkDel0" are taken as folders and "ChkDel1" as a file, so numbering starts at 0
  // after the bare name and any existing entry counts as taken, which gives ChkDel2.
  EXPECT_EQ(MakeUniqueFolderName(u"\\" + name, u"ChkDel"), temp + u"\\" + name + u"\\ChkDel2");
}

}  // namespace
}  // namespace rax
