/*
 * Locates the certinfo test fixtures in a certinfo_data folder beside the test program and reads
 * them as byte vectors. CheckGolden turns a report into UTF-8 and compares it with its recorded
 * copy under golden/, or writes it to a folder named by an environment variable instead. Lines
 * splits reports at CR LF for tests that check layout line by line.
 */
#include "certinfo_fixtures.h"

#include <gtest/gtest.h>

#include "kittest.h"
#include "platform.h"

namespace certtest {

std::u16string FixturePath(std::string_view name) {
  return kittest::TestProgramDir() + u"certinfo_data" + plat::kPathDelimiter + kittest::U16(name);
}

TBytes Fixture(std::string_view name) {
  bool ok = false;
  // A missing file is only an EXPECT failure, so the calling test goes on with an empty byte
  // vector.
  const std::string bytes = kittest::ReadFile(FixturePath(name), &ok);
  EXPECT_TRUE(ok) << "fixture missing: " << name;
  return TBytes(bytes.begin(), bytes.end());
}

void CheckGolden(std::string_view name, const std::u16string& report) {
  const std::string actual = kittest::U8(report);
  std::u16string folder;
  // With the variable set to a non-empty folder nothing is compared: the report is written there
  // as name.txt and the check ends.
  if (plat::GetEnv(u"KIT_CERTINFO_WRITE_GOLDEN", folder) && !folder.empty()) {
    ASSERT_TRUE(
        kittest::WriteFile(plat::IncludeTrailingDelimiter(folder) + kittest::U16(name) + u".txt", actual));
    return;
  }
  bool ok = false;
  const std::string expected = kittest::ReadFile(FixturePath("golden/" + std::string(name) + ".txt"), &ok);
  ASSERT_TRUE(ok) << "no golden report for " << name;
  EXPECT_EQ(actual, expected) << "report of " << name << " differs from its golden copy";
}

TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

std::string Utf8(std::u16string_view text) { return kittest::U8(text); }

std::vector<std::u16string> Lines(const std::u16string& report) {
  std::vector<std::u16string> out;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find(u"\r\n", at);
    if (end == std::u16string::npos) {
      out.push_back(report.substr(at));
      break;
    }
    out.push_back(report.substr(at, end - at));
    // Skips both characters of the CR LF, so a trailing separator adds no empty last line:
    // "a\r\nb" gives {"a", "b"} and "a\r\n" gives {"a"}.
    at = end + 2;
  }
  return out;
}

}  // namespace certtest
