// The command-line splitter, switch parsing and the text routines.
#include <gtest/gtest.h>

#include "kittest.h"
#include "rax_text.h"

namespace rax {
namespace {

using kittest::U16;
using kittest::U8;

// Converts the UTF-8 line to UTF-16, splits it, and converts each argument back, so cases compare
// as std::string.
std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> out;
  for (const std::u16string& a : SplitCommandLine(U16(line))) out.push_back(U8(a));
  return out;
}

// Quotes toggle without splitting and are dropped, so x "a"b"" gives ab. In x a\\b \" the
// backslashes stay and the quote opens an empty unclosed quote, giving a lone backslash.
TEST(RunAssistText, SplitterDropsQuotesKeepsBackslashes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"RunAssist.exe -chklock", {"RunAssist.exe", "-chklock"}},
      {"\"C:\\Program Files\\RunAssist.exe\"  -run\t-wait",
       {"C:\\Program Files\\RunAssist.exe", "-run", "-wait"}},
      // A trailing backslash before the closing quote does not escape it.
      {"x -dir=\"C:\\App\\\" -wait", {"x", "-dir=C:\\App\\", "-wait"}},
      {"x -in=\"C:\\Program Files\\a.dll\" -out=no", {"x", "-in=C:\\Program Files\\a.dll", "-out=no"}},
      {"x \"-in=C:\\Program Files\\a.dll\"", {"x", "-in=C:\\Program Files\\a.dll"}},
      {"x -in=\"a b.dll\",\"c d.dll\"", {"x", "-in=a b.dll,c d.dll"}},
      {"x \"a\"b\"\"", {"x", "ab"}},
      {"x \"\"", {"x", ""}},
      {"x \"unclosed value", {"x", "unclosed value"}},
      {"x a\\\\b \\\"", {"x", "a\\\\b", "\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << c.line;
}

// Leading - and / in any mix are stripped, as in -/-in. The key ends at the first '=', so prm=a=b
// keeps a=b as the value, and the value is trimmed and unquoted. An argument without a leading
// sign yields three empty strings.
TEST(RunAssistText, ParseSwitchAndUnquote) {
  struct Case {
    const char* arg;
    const char *switchText, *key, *value;
  } cases[] = {
      {"", "", "", ""},
      {"?", "", "", ""},
      {"chklock", "", "", ""},
      {"-?", "?", "?", ""},
      {"--in=a.txt", "in=a.txt", "in", "a.txt"},
      {"/in=a.txt", "in=a.txt", "in", "a.txt"},
      {"-/-in= a.txt ", "in= a.txt ", "in", "a.txt"},
      {"-in=\" a b \"", "in=\" a b \"", "in", " a b "},
      {"-dir=\"C:\\App\\\"", "dir=\"C:\\App\\\"", "dir", "C:\\App\\"},
      {"-prm=a=b", "prm=a=b", "prm", "a=b"},
      {"-in=\"", "in=\"", "in", "\""},
      {"-wait", "wait", "wait", ""},
      {"-", "", "", ""},
  };
  for (const Case& c : cases) {
    std::u16string s, k, v;
    ParseSwitch(U16(c.arg), s, k, v);
    EXPECT_EQ(U8(s), c.switchText) << c.arg;
    EXPECT_EQ(U8(k), c.key) << c.arg;
    EXPECT_EQ(U8(v), c.value) << c.arg;
  }
  EXPECT_EQ(UnquoteValue(u"\"\""), u"");
  // The quotes are kept here because the string does not begin with one; only the blanks are
  // trimmed.
  EXPECT_EQ(UnquoteValue(u" \"a\" "), u"\"a\"");
}

TEST(RunAssistText, SplitAtCharLastPosAndLists) {
  std::u16string s = u"a,b,c", part;
  // With false the split is at the first comma and s keeps the rest; with true it is at the last
  // comma. Without a comma, part takes everything and s becomes empty.
  SplitAtChar(s, u',', false, part);
  EXPECT_EQ(part, u"a");
  EXPECT_EQ(s, u"b,c");
  s = u"a,b,c";
  SplitAtChar(s, u',', true, part);
  EXPECT_EQ(part, u"c");
  EXPECT_EQ(s, u"a,b");
  s = u"abc";
  SplitAtChar(s, u',', true, part);
  EXPECT_EQ(part, u"abc");
  EXPECT_EQ(s, u"");
  s.clear();
  SplitAtChar(s, u',', false, part);
  EXPECT_EQ(part, u"");

  // The result is 1-based: the last "ab" starts at index 4, giving 5, and 0 means not found.
  EXPECT_EQ(LastPos(u"ab", u"xabyab"), 5u);
  EXPECT_EQ(LastPos(u"q", u"xab"), 0u);

  TStringList list{u"old"};
  // The old content is replaced, blanks are kept, the empty piece after the trailing comma is
  // dropped, and ';' does not split.
  SplitString(u" a ;x, ,b,", u',', list);
  EXPECT_EQ(list, (TStringList{u" a ;x", u" ", u"b"}));
  // Trimming empties " ", and that entry is removed.
  TrimStringList(list);
  EXPECT_EQ(list, (TStringList{u"a ;x", u"b"}));

  EXPECT_TRUE(IsAbsolutePath(u"C:\\a.dll"));
  EXPECT_TRUE(IsAbsolutePath(u"\\\\server\\a.dll"));
  EXPECT_TRUE(IsAbsolutePath(u"/a"));
  EXPECT_FALSE(IsAbsolutePath(u"sub\\a.dll"));
  EXPECT_EQ(StripEnclosingChar(u"\\x.dll\\", u'\\'), u"x.dll");
  // A single character cannot enclose anything, so it is returned unchanged.
  EXPECT_EQ(StripEnclosingChar(u"\\", u'\\'), u"\\");
  EXPECT_EQ(StripEnclosingChar(u"\\x.dll", u'\\'), u"\\x.dll");

  int v = 0;
  EXPECT_TRUE(TryStrToInt(u"1", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(TryStrToInt(u"-12", v));
  EXPECT_EQ(v, -12);
  // A '$' prefix reads hexadecimal, so $10 is 16.
  EXPECT_TRUE(TryStrToInt(u"$10", v));
  EXPECT_EQ(v, 16);
  // Rejected are empty text, trailing characters or a trailing blank, and a value beyond int.
  for (const char16_t* bad : {u"", u"1x", u"x", u"99999999999", u"1 "})
    EXPECT_FALSE(TryStrToInt(bad, v)) << U8(bad);
}

}  // namespace
}  // namespace rax
