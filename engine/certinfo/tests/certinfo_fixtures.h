// Fixture files of the certinfo tests and small helpers shared by the test files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace certtest {

using TBytes = std::vector<uint8_t>;

// A fixture file's bytes (the test fails when it is missing).
TBytes Fixture(std::string_view name);
std::u16string FixturePath(std::string_view name);

// The golden report of a fixture, or an empty text when none was recorded yet. With the environment
// variable KIT_CERTINFO_WRITE_GOLDEN set to a folder, CheckGolden records the reports there instead.
void CheckGolden(std::string_view name, const std::u16string& report);

TBytes Bytes(std::string_view text);
std::string Utf8(std::u16string_view text);

// The lines of a report (CR LF separated; the last line may lack it).
std::vector<std::u16string> Lines(const std::u16string& report);

}  // namespace certtest
