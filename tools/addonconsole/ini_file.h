// INI files as the manager reads and writes them: windows-1251 text held in memory, sections and keys
// found without regard to letter case, values taken as they stand after the first "=". A write changes
// only the line of its key (or adds one); every other line of the file, comments and line breaks
// included, is written back as it was read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"

namespace addon {

using Exception = fnd::Exception;

FND_DECLARE_EXCEPTION(EIniFileError, Exception);
FND_DECLARE_EXCEPTION(EFileError, Exception);

// Writes bytes as the whole new content of a file: a temporary file beside it, renamed over it, so a
// failed write leaves the old file whole; raises EFileError.
void WriteWholeFile(const std::u16string& fileName, std::string_view bytes);

// The whole content of a file; raises EFileError when it cannot be read.
std::string ReadWholeFile(const std::u16string& fileName);
// Writes bytes into the file itself (created when missing), for files that belong to another program:
// it keeps its permissions and links, and only the right to write the file is needed. The previous
// content (null: the file did not exist) is first copied to "<file>.~old" beside it, else to the temporary
// folder; without such a copy the file is left untouched. When the write fails the previous content is
// put back (a created file is removed) and the copy removed; when that fails too, the copy stays and the
// error names it. Raises EFileError.
void WriteFileInPlace(const std::u16string& fileName, std::string_view bytes, const std::string* previous);

class TIniFile {
 public:
  TIniFile() = default;
  // Reads the file when it exists (a missing file is an empty one); raises EIniFileError when an
  // existing file cannot be read.
  explicit TIniFile(std::u16string fileName);

  void SetText(std::string_view bytes);  // windows-1251 bytes
  std::string Text() const;
  // Writes the text to the file it was opened with: a temporary file beside it renamed over it, so a
  // failed write leaves the old file whole; raises EIniFileError.
  void UpdateFile() const;
  const std::u16string& FileName() const { return FFileName; }

  bool SectionExists(std::u16string_view section) const;
  bool ValueExists(std::u16string_view section, std::u16string_view key) const;
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view fallback = {}) const;
  // A number other than 0 is true, 0 false; anything else (or nothing) gives the fallback.
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool fallback) const;
  // The key=value lines of a section in file order (empty when it is missing).
  std::vector<std::pair<std::u16string, std::u16string>> ReadSectionValues(std::u16string_view section) const;

  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  void WriteBool(std::u16string_view section, std::u16string_view key, bool value);  // "1" or "0"
  void DeleteKey(std::u16string_view section, std::u16string_view key);

 private:
  struct Line {
    std::u16string text;  // as read, without its line break
    std::string eol;      // "\r\n", "\n" or "" (the file's last line)
    std::u16string key;   // trimmed; empty for comments, blank and other lines
    std::u16string value;
    bool isKey = false;
  };
  struct Section {
    Line header;
    std::u16string name;
    std::vector<Line> lines;
  };
  Section* Find(std::u16string_view section);
  const Section* Find(std::u16string_view section) const;

  std::u16string FFileName;
  std::vector<Line> FPreamble;  // lines before the first section
  std::vector<Section> FSections;
};

// Signed 32-bit decimal text, as the readers of numbers take it; false for anything else.
bool TryStrToInt(std::u16string_view text, int32_t& value);
// Signed 64-bit decimal text.
bool TryStrToInt64(std::u16string_view text, int64_t& value);
std::u16string IntToStr(int64_t value);
std::u16string UIntToStr(uint64_t value);
// Text with blanks and control characters (code 32 and below) removed from both ends.
std::u16string Trim(std::u16string_view text);
// Lower-case by simple folding of Latin, Latin-1 and Cyrillic letters (file names, values).
std::u16string LowerText(std::u16string_view text);
bool SameText(std::u16string_view a, std::u16string_view b);

}  // namespace addon
