/*
 * Tests TIniFile's parsing and editing of INI text, WriteLogIniFile's switch between the enabled
 * and the kept log key, and the integer conversions. SetText loads the text and the readers look
 * sections and keys up without regard to case. The writers edit only the lines they touch, so
 * comments, blank lines and each line's own line ending survive, and Text() gives the bytes back.
 * WriteLogIniFile works on a file on disk and throws EFileError when it cannot write it.
 */
#include <gtest/gtest.h>

#include "cp1251.h"
#include "ini_file.h"
#include "kittest.h"
#include "log_info.h"

using namespace addon;
using kittest::U8;

// Line endings are mixed CRLF and LF, and the last line has no line break. The key still matches
// "path" despite the blank before "=", while the value keeps the blank after "=" and any later
// "=".
TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
  TIniFile ini;
  ini.SetText(
      "; comment\r\n[PlugIn]\r\nPath = C:\\x=y.dll\r\nDomainInHosts=1\r\n\r\n[plugin\\processes]\n10=a.exe\n"
      "20=b.exe");
  EXPECT_TRUE(ini.SectionExists(u"PLUGIN"));
  EXPECT_FALSE(ini.SectionExists(u"Logging"));
  EXPECT_EQ(U8(ini.ReadString(u"plugin", u"path")), " C:\\x=y.dll");  // the value after the first "="
  EXPECT_TRUE(ini.ReadBool(u"PlugIn", u"DomainInHosts", false));
  // A missing key gives the default that was passed in.
  EXPECT_TRUE(ini.ReadBool(u"PlugIn", u"Missing", true));
  // A section name holding a backslash is matched whole. Values come in file order, so index 1 is
  // "20=b.exe", the line without a line break.
  auto values = ini.ReadSectionValues(u"PlugIn\\Processes");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(U8(values[1].first), "20");
  EXPECT_EQ(U8(values[1].second), "b.exe");
}

// FileName is new in [Log], so it is inserted after the section's last key and before its blank
// line, with CRLF. DeleteKey drops the whole "_FileName=old\n" line.
TEST(IniFile, WritesChangeOnlyTheirOwnLines) {
  const std::string original =
      "; the plug-in's settings\r\n[Main]\r\nMode=2 ; "
      "keep\r\n\r\n[Log]\nLevel=5\n_FileName=old\n\n[Other]\r\nX=1";
  TIniFile ini;
  ini.SetText(original);
  ini.WriteString(u"log", u"FileName", u"C:\\Logs\\%LibName%\\a.log");
  ini.DeleteKey(u"Log", u"_filename");
  EXPECT_EQ(ini.Text(),
            "; the plug-in's settings\r\n[Main]\r\nMode=2 ; "
            "keep\r\n\r\n[Log]\nLevel=5\nFileName=C:\\Logs\\%LibName%\\a.log"
            "\r\n\n[Other]\r\nX=1");
  // The unterminated "X=1" line gets "\r\n" before Y=2 is added.
  ini.WriteString(u"Other", u"Y", u"2");  // after a last line without a line break
  // A missing section is appended after a blank line, and its value is stored as a single byte
  // rather than UTF-8.
  ini.WriteString(u"New", u"Z", u"Ж");
  EXPECT_EQ(ini.Text().substr(ini.Text().find("[Other]")),
            "[Other]\r\nX=1\r\nY=2\r\n\r\n[New]\r\nZ=\xC6\r\n");
}

// With enabled false the value goes under "_FileName" and the FileName line is removed; true
// reverses this. The non-UTF-8 byte in Level passes through unchanged.
TEST(IniFile, WriteLogIniFileSwitchesTheKeyAndKeepsTheRest) {
  kittest::TempDir dir;
  std::u16string file = dir / u"npOrvel.ini";
  ASSERT_TRUE(kittest::WriteFile(file, "[Log]\r\nLevel=\xC6\r\nFileName=a\\b.log\r\n[Net]\r\nPort=1\r\n"));
  WriteLogIniFile(file, u"C:\\L\\%LibName%\\x.log", false);
  EXPECT_EQ(kittest::ReadFile(file),
            "[Log]\r\nLevel=\xC6\r\n_FileName=C:\\L\\%LibName%\\x.log\r\n[Net]\r\nPort=1\r\n");
  WriteLogIniFile(file, u"C:\\L\\%LibName%\\x.log", true);
  EXPECT_EQ(kittest::ReadFile(file),
            "[Log]\r\nLevel=\xC6\r\nFileName=C:\\L\\%LibName%\\x.log\r\n[Net]\r\nPort=1\r\n");
  // A missing file is created.
  std::u16string fresh = dir / u"orvelPluginHost.ini";
  WriteLogIniFile(fresh, u"v", true);
  EXPECT_EQ(kittest::ReadFile(fresh), "[Log]\r\nFileName=v\r\n");
  // A file that cannot be written raises and leaves nothing behind.
  EXPECT_THROW(WriteLogIniFile(dir / u"missing-folder/x.ini", u"v", true), EFileError);
}

// Accepted input is an optional "+" or "-" followed by digits within the int32 range. The check
// covers 2147483648 failing while -2147483648 fits, and the empty string, trailing letters and a
// leading blank all failing. The output value is checked only on success.
TEST(IniFile, Numbers) {
  struct Case {
    std::u16string_view text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{u"0", true, 0},
                        {u"-5", true, -5},
                        {u"2147483647", true, 2147483647},
                        {u"2147483648", false, 0},
                        {u"-2147483648", true, INT32_MIN},
                        {u"", false, 0},
                        {u"12a", false, 0},
                        {u" 1", false, 0},
                        {u"+7", true, 7}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << U8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  // Covers the top of the uint32 range.
  EXPECT_EQ(U8(UIntToStr(4294967295u)), "4294967295");
  EXPECT_EQ(U8(IntToStr(-65536)), "-65536");
}
