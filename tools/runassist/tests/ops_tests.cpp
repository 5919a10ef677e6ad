// The operations' rules over a recorded system: words, output targets, the unlock round, the deletion
// loop, the program start's texts, the self-test, and the library call.
#include <gtest/gtest.h>

#include "BaseFunc.h"
#include "RaxExec.h"
#include "fake_system.h"
#include "kittest.h"
#include "platform.h"

namespace rax {
namespace {

using kittest::U16;
using kittest::U8;
using test::TFakeSystem;

// The arguments are already UTF-16 strings, so no conversion is needed here.
TStringList Args(std::initializer_list<std::u16string> items) { return TStringList(items); }

// Each case gets a new system and executor. The output file is removed first, so "written"
// reflects only that case. The first line is always the word. On the console the names follow as
// one CRLF-joined line. "-out=no" keeps only the word. With a file target and -extout, the file
// gets full paths after a byte order mark. A nolock result writes no file.
TEST(RunAssistOps, CheckLocksWordsAndTargets) {
  kittest::TempDir dir;
  const std::u16string out = dir / u"r.txt";
  struct Case {
    std::vector<std::vector<TMyProcess>> found;
    TStringList args;
    TStringList lines;
    std::string file;  // "-" when no file is written
  } cases[] = {
      {{}, {u"-chklock", u"-in=a.dll,b.dll", u"-out=" + out}, {u"nolock"}, "-"},
      {{}, {u"-chklock", u"-in= , "}, {u"nolock"}, "-"},
      {{{{u"C:\\A\\h.exe", 5, u""}, {u"C:\\B\\g.exe", 6, u""}}},
       {u"-chklock", u"-in=a.dll"},
       {u"lock", u" h.exe\r\n g.exe\r\n"},
       "-"},
      {{{{u"C:\\A\\h.exe", 5, u""}}}, {u"-chklock", u"-in=a.dll", u"-out=no"}, {u"lock"}, "-"},
      {{{{u"C:\\A\\h.exe", 5, u""}}},
       {u"-chklock", u"-in=a.dll", u"-out=" + out, u"-extout"},
       {u"lock"},
       "\xEF\xBB\xBF C:\\A\\h.exe\r\n"},
  };
  for (const Case& c : cases) {
    kittest::RemoveTree(out);
    TFakeSystem sys;
    sys.Searches = c.found;
    TCmdExecutor ex{sys};
    EXPECT_EQ(ex.Execute(c.args), kExitOk);
    EXPECT_EQ(sys.Lines, c.lines) << U8(c.args[1]);
    bool written = false;
    std::string file = kittest::ReadFile(out, &written);
    EXPECT_EQ(written ? file : "-", c.file) << U8(c.args[1]);
    EXPECT_TRUE(sys.Killed.empty());
  }
}

// A failing search still exits kExitOk. The word "error" goes to the console, followed by the
// exception text unless the target is "no".
TEST(RunAssistOps, CheckLocksErrorGoesToTheTarget) {
  TFakeSystem sys;
  sys.ThrowInSearch = true;
  TCmdExecutor ex{sys};
  EXPECT_EQ(ex.Execute(Args({u"-chklock", u"-in=a.dll"})), kExitOk);
  EXPECT_EQ(sys.Lines, (TStringList{u"error", u"Exception: search failed"}));
  sys.Lines.clear();
  EXPECT_EQ(ex.Execute(Args({u"-unlock", u"-in=a.dll", u"-out=no"})), kExitOk);
  EXPECT_EQ(sys.Lines, (TStringList{u"error"}));
}

// Every found process except the one whose id matches OwnId is killed, in found order. The same
// list is searched a second time, and that second result is the one reported. Here it still holds
// this program, so the result is "lock".
TEST(RunAssistOps, UnlockKillsOthersAndReportsTheSecondSearch) {
  TFakeSystem sys;
  sys.OwnId = 6;
  sys.Searches = {{{u"C:\\A\\h.exe", 5, u""}, {u"C:\\Self\\RunAssist.exe", 6, u""}, {u"g.exe", 9, u""}},
                  {{u"C:\\Self\\RunAssist.exe", 6, u""}}};
  TCmdExecutor ex{sys};
  EXPECT_EQ(ex.Execute(Args({u"-unlock", u"-in=a.dll,b.dll"})), kExitOk);
  EXPECT_EQ(sys.Killed, (std::vector<uint32_t>{5, 9}));
  ASSERT_EQ(sys.SearchedFiles.size(), 2u);
  EXPECT_EQ(sys.SearchedFiles[1], (TStringList{u"a.dll", u"b.dll"}));
  EXPECT_EQ(sys.Lines, (TStringList{u"lock", u" RunAssist.exe\r\n"}));

  TFakeSystem quiet;
  quiet.Searches = {{{u"h.exe", 5, u""}}, {}};
  TCmdExecutor ex2{quiet};
  EXPECT_EQ(ex2.Execute(Args({u"-unlock", u"-in=a.dll"})), kExitOk);
  EXPECT_EQ(quiet.Lines, (TStringList{u"nolock"}));
  // Nothing to search: no search, no kill.
  TFakeSystem none;
  TCmdExecutor ex3{none};
  EXPECT_EQ(ex3.Execute(Args({u"-unlock", u"-in="})), kExitOk);
  EXPECT_TRUE(none.SearchedFiles.empty());
  EXPECT_EQ(none.Lines, (TStringList{u"nolock"}));
}

// One of the four names is missing and is dropped before testing, so three tests are run when
// nothing is locked. The loop stops at the first locked file. The probed files are still present
// afterwards.
TEST(RunAssistOps, CheckDeleteStopsAtTheFirstLockedFile) {
  kittest::TempDir dir;
  for (const char16_t* n : {u"a.dll", u"b.dll", u"c.dll"}) ASSERT_TRUE(kittest::WriteFile(dir / n, "x"));
  const std::u16string in = dir / u"a.dll," + dir / u"missing.dll," + dir / u"b.dll," + dir / u"c.dll";
  struct Case {
    std::map<std::u16string, TDeleteTest> answers;
    const char16_t* word;
    std::size_t tested;
  } cases[] = {
      {{}, u"nolock", 3},
      {{{dir / u"b.dll", TDeleteTest::Locked}}, u"lock", 2},
      {{{dir / u"a.dll", TDeleteTest::Locked}}, u"lock", 1},
  };
  for (const Case& c : cases) {
    TFakeSystem sys;
    sys.DeleteAnswers = c.answers;
    TCmdExecutor ex{sys};
    EXPECT_EQ(ex.Execute(Args({u"-chkdel", u"-in=" + in})), kExitOk);
    EXPECT_EQ(sys.Lines, (TStringList{c.word}));
    EXPECT_EQ(sys.DeleteTested.size(), c.tested);
  }
  // An empty list (only missing names) has nothing locked.
  TFakeSystem sys;
  TCmdExecutor ex{sys};
  EXPECT_EQ(ex.Execute(Args({u"-chkdel", u"-in=" + dir / u"missing.dll"})), kExitOk);
  EXPECT_EQ(sys.Lines, (TStringList{u"nolock"}));
  for (const char16_t* n : {u"a.dll", u"b.dll", u"c.dll"}) EXPECT_TRUE(plat::FileExists(dir / n));
}

// The deletion test on one open file: a refused mark is a lock; a mark that cannot be cleared again is
// an error (the file would go at its close), never "free".
TEST(RunAssistOps, DeleteMarkThatStaysIsAnError) {
  // Answers are taken from the script in order, and true once it runs out. Each requested mark,
  // set (true) or clear (false), is recorded.
  struct TProbe : TDeleteProbe {
    std::vector<bool> answers, calls;
    bool SetDeleteMark(bool Delete) override {
      calls.push_back(Delete);
      bool ok = answers.empty() ? true : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return ok;
    }
    std::u16string LastErrorText() override { return u"access denied"; }
  };
  // Cases: set and clear both succeed, giving Free. A refused set gives Locked after one call.
  // When the first clear fails, a second clear is tried, and Free follows if it succeeds. If both
  // clears fail, an exception naming the file is thrown, which leaves result at 2.
  struct Case {
    std::vector<bool> answers;
    std::vector<bool> calls;
    int result;  // 0 Free, 1 Locked, 2 error
  } cases[] = {
      {{true, true}, {true, false}, 0},
      {{false}, {true}, 1},
      {{true, false, true}, {true, false, false}, 0},
      {{true, false, false}, {true, false, false}, 2},
  };
  for (const Case& c : cases) {
    TProbe probe;
    probe.answers = c.answers;
    int result = 2;
    try {
      result = TestDeleteMark(probe, u"C:\\a.dll") == TDeleteTest::Free ? 0 : 1;
    } catch (const fnd::Exception& e) {
      EXPECT_NE(fnd::DescribeException(e).Message.find(u"C:\\a.dll"), std::u16string::npos);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(probe.calls, c.calls);
  }
}

// With -extexe, the relative exe is joined to the program folder. " Current " is trimmed, matched
// without regard to case, and replaced by that same folder. Quotes around -prm are removed, but
// its inner blanks stay. Success prints "ok".
TEST(RunAssistOps, RunPassesArgumentsAndReportsFailures) {
  kittest::TempDir dir;
  {
    TFakeSystem sys;
    sys.Exe = dir / u"RunAssist.exe";
    TCmdExecutor ex{sys};
    EXPECT_EQ(ex.Execute(Args(
                  {u"-run", u"-exe=tool.exe", u"-prm=\"/a  /b\"", u"-dir= Current ", u"-extexe", u"-wait"})),
              kExitOk);
    EXPECT_EQ(sys.Lines, (TStringList{u"ok"}));
    ASSERT_EQ(sys.Runs.size(), 1u);
    EXPECT_FALSE(sys.Runs[0].admin);
    EXPECT_EQ(sys.Runs[0].exe, plat::ExcludeTrailingDelimiter(dir.path()) + u"\\tool.exe");
    EXPECT_EQ(sys.Runs[0].params, u"/a  /b");
    EXPECT_EQ(sys.Runs[0].dir, plat::ExcludeTrailingDelimiter(dir.path()));
    EXPECT_TRUE(sys.Runs[0].wait);
  }
  // A failed start prints "error", then either the fixed "returns FALSE" text naming the variant
  // or the system's error text, each after one blank. The directory is passed on as given.
  struct Case {
    bool admin;
    const char16_t* error;
    const char16_t* shown;
  } cases[] = {
      {false, u"", u" RunExe(t.exe; p; 0) returns FALSE"},
      {true, u"", u" RunExe_Admin(t.exe; p; 0) returns FALSE"},
      {false, u"why (Error create process (t.exe)(p): 2)", u" why (Error create process (t.exe)(p): 2)"},
  };
  for (const Case& c : cases) {
    TFakeSystem sys;
    sys.RunAnswer = false;
    sys.RunError = c.error;
    TCmdExecutor ex{sys};
    TStringList a{u"-run", u"-exe=t.exe", u"-prm=p", u"-dir=D:\\w"};
    if (c.admin) a.push_back(u"-admin");
    EXPECT_EQ(ex.Execute(a), kExitOk);
    EXPECT_EQ(sys.Lines, (TStringList{u"error", c.shown}));
    ASSERT_EQ(sys.Runs.size(), 1u);
    EXPECT_EQ(sys.Runs[0].admin, c.admin);
    EXPECT_EQ(sys.Runs[0].dir, u"D:\\w");
  }
}

// The middle line is "sTempDir = " followed by a path below the temporary folder starting with
// ChkDel. substr(11) skips that 11-character prefix, and the folder must be gone when Execute
// returns.
TEST(RunAssistOps, OwnTestShowsAndRemovesTheFolder) {
  TFakeSystem sys;
  TCmdExecutor ex{sys};
  EXPECT_EQ(ex.Execute(Args({u"-test=1"})), kExitOk);
  ASSERT_EQ(sys.Lines.size(), 3u);
  EXPECT_NE(sys.Lines[0].find(u"] Begin own test."), std::u16string::npos);
  const std::u16string prefix =
      u"sTempDir = " + plat::ExcludeTrailingDelimiter(plat::TempFolder()) + u"\\ChkDel";
  EXPECT_EQ(sys.Lines[1].rfind(prefix, 0), 0u) << U8(sys.Lines[1]);
  EXPECT_FALSE(plat::DirectoryExists(sys.Lines[1].substr(11)));
  EXPECT_NE(sys.Lines[2].find(u"] End own test."), std::u16string::npos);
}

// The library call through a fixture library that lies beside the test program.
class RunAssistDll : public ::testing::Test {
 protected:
  // The fixture library writes its marker to the path in this environment variable, which is set
  // per test and unset afterwards.
  void SetUp() override {
    marker = dir / u"marker.txt";
    ASSERT_TRUE(plat::SetEnv(u"RAX_FIXTURE_MARKER", marker));
  }
  void TearDown() override { plat::UnsetEnv(u"RAX_FIXTURE_MARKER"); }
  // The whole line is put into sys.Cmd so Execute() runs it through the splitter. File and
  // function names must therefore hold no blanks.
  int Run(const std::u16string& file, const std::u16string& func) {
    sys.Exe = kittest::TestProgramDir() + u"RunAssist.exe";
    sys.Cmd = u"RunAssist.exe -dll=1 -n=" + file + u" -f=" + func;
    TCmdExecutor ex{sys};
    return ex.Execute();
  }
  kittest::TempDir dir;
  std::u16string marker;
  TFakeSystem sys;
};

TEST_F(RunAssistDll, CallsTheProcedureFromTheProgramFolder) {
  // The backslash-enclosed name is loaded from the program's folder, as the "Begin run dll" line
  // shows with the full path.
  EXPECT_EQ(Run(u"\\" + kittest::LibraryFile(u"rax_fixture") + u"\\", u"WriteMarker"), kExitOk);
  EXPECT_EQ(kittest::ReadFile(marker), "called");
  ASSERT_EQ(sys.Lines.size(), 3u);
  EXPECT_NE(sys.Lines[0].find(u"] Cmd = RunAssist.exe -dll=1 -n="), std::u16string::npos);
  EXPECT_NE(
      sys.Lines[1].find(u"] Begin run dll (" + plat::ExcludeTrailingDelimiter(kittest::TestProgramDir()) +
                        u"\\" + kittest::LibraryFile(u"rax_fixture") + u")->(WriteMarker)"),
      std::u16string::npos)
      << U8(sys.Lines[1]);
  EXPECT_NE(sys.Lines[2].find(u"] End run dll."), std::u16string::npos);
}

// Each failure exits kExitFailed. The last line carries the common prefix, the function name, and
// the class and text of the cause. On Windows, the library's structured exceptions arrive as
// EExternalException or EAccessViolation.
TEST_F(RunAssistDll, FailuresEndWithExitOneAndTheClassOfTheCause) {
  const std::u16string lib = kittest::LibraryFile(u"rax_fixture");
  struct Case {
    std::u16string file, func;
    std::u16string cause;
  } cases[] = {
    {lib, u"NoSuchExport", u"EBaseFuncError: Can't load function"},
#if defined(_WIN32)
    // Structured exceptions: another runtime's exception, an access violation.
    {lib, u"RaiseError", u"; EExternalException: External exception E06D7363"},
    {lib, u"Fault", u"; EAccessViolation: Access violation at address 0000"},
#else
    {lib, u"RaiseError", u"; Exception: rax fixture error"},
#endif
    {u"no-such-rax.dll", u"WriteMarker", u"EBaseFuncError: Can't load library"},
  };
  for (const Case& c : cases) {
    sys.Lines.clear();
    EXPECT_EQ(Run(c.file, c.func), kExitFailed);
    ASSERT_FALSE(sys.Lines.empty());
    EXPECT_NE(sys.Lines.back().find(
                  u"Error on action : \r\nEBaseFuncError : Error on CallSimpleFunction; DLLName: "),
              std::u16string::npos)
        << U8(sys.Lines.back());
    EXPECT_NE(sys.Lines.back().find(u"; FuncName: " + c.func + u"; "), std::u16string::npos);
    EXPECT_NE(sys.Lines.back().find(c.cause), std::u16string::npos) << U8(sys.Lines.back());
  }
  // Direct calls reject a blank library name, whose message keeps the original " ", and an empty
  // function name, both with EBaseFuncError.
  try {
    CallSimpleFunction(u" ", u"f");
    FAIL();
  } catch (const EBaseFuncError& e) {
    EXPECT_EQ(e.Message(),
              u"Error on CallSimpleFunction; DLLName:  ; FuncName: f; EBaseFuncError: DLLName is empty");
  }
  try {
    CallSimpleFunction(u"x.dll", u"");
    FAIL();
  } catch (const EBaseFuncError& e) {
    EXPECT_EQ(e.Message(),
              u"Error on CallSimpleFunction; DLLName: x.dll; FuncName: ; EBaseFuncError: FuncName is empty");
  }
}

}  // namespace
}  // namespace rax
