/*
 * Holds an INI text as its lines, so it is written back unchanged except where values were set.
 * SetText splits the cp1251-decoded text into a preamble and sections; each line keeps its text
 * and ending, and key lines also keep a trimmed key and raw value. Lookups take the first section
 * and key SameText matches, writes edit or insert single lines, and Text re-encodes them. The file
 * helpers write through a temporary or kept copy so a failed write leaves no half-written file.
 */
#include "ini_file.h"

#include <cstdio>

#include "cp1251.h"
#include "platform.h"

namespace addon {
namespace {

std::string Utf8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

}  // namespace

// Every code unit up to 32 counts as blank, so tabs and control characters are trimmed but no
// other Unicode space is.
std::u16string Trim(std::u16string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] <= 32) ++b;
  while (e > b && text[e - 1] <= 32) --e;
  return std::u16string(text.substr(b, e - b));
}

std::u16string LowerText(std::u16string_view text) { return plat::LowerCase(text); }

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && plat::CompareText(a, b, true) == 0;
}

// One optional sign, then at least one digit and nothing else. The magnitude may reach 2^63, so
// "-9223372036854775808" gives INT64_MIN, while the same digits without '-' fail at the final
// check.
bool TryStrToInt64(std::u16string_view text, int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (v > (uint64_t{1} << 63)) return false;
  }
  if (!negative && v > static_cast<uint64_t>(INT64_MAX)) return false;
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::u16string_view text, int32_t& value) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::u16string UIntToStr(uint64_t value) {
  char16_t buf[24];
  // Digits fill the buffer from its end; 24 units hold the 20 digits of the largest uint64, and
  // the do-while makes 0 give "0".
  std::size_t n = sizeof(buf) / sizeof(buf[0]);
  do {
    buf[--n] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  return std::u16string(buf + n, sizeof(buf) / sizeof(buf[0]) - n);
}

std::u16string IntToStr(int64_t value) {
  if (value >= 0) return UIntToStr(static_cast<uint64_t>(value));
  // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose negation as
  // int64 would overflow.
  return u"-" + UIntToStr(0 - static_cast<uint64_t>(value));
}

TIniFile::TIniFile(std::u16string fileName) : FFileName(std::move(fileName)) {
  // A file that does not exist yet gives an empty object, not an error; one that exists but cannot
  // be read throws.
  if (!plat::FileExists(FFileName)) return;
  std::FILE* f = plat::OpenFile(FFileName, "rb");
  if (!f) throw EIniFileError("Cannot open file \"" + Utf8(FFileName) + "\"");
  std::string bytes;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EIniFileError("Cannot read file \"" + Utf8(FFileName) + "\"");
  SetText(bytes);
}

void TIniFile::SetText(std::string_view bytes) {
  FPreamble.clear();
  FSections.clear();
  std::u16string text = DecodeCp1251(bytes);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t lf = text.find(u'\n', from);
    Line line;
    if (lf == std::u16string::npos) {
      line.text = text.substr(from);
      from = text.size();
    } else {
      // A '\r' right before the '\n' is cut from the text and kept in eol; a last line with no
      // '\n' keeps an empty eol, so Text reproduces the bytes.
      bool cr = lf > from && text[lf - 1] == u'\r';
      line.text = text.substr(from, lf - from - (cr ? 1 : 0));
      line.eol = cr ? "\r\n" : "\n";
      from = lf + 1;
    }
    std::u16string trimmed = Trim(line.text);
    // A trimmed line in brackets starts a section, its name trimmed too: "[ Zones ]" names
    // "Zones".
    if (trimmed.size() >= 2 && trimmed.front() == u'[' && trimmed.back() == u']') {
      Section s;
      s.name = Trim(std::u16string_view(trimmed).substr(1, trimmed.size() - 2));
      s.header = std::move(line);
      FSections.push_back(std::move(s));
      continue;
    }
    std::size_t eq = line.text.find(u'=');
    // A key line is not blank, starts with neither ';' nor '#', and holds '='; the key is trimmed
    // and the value kept raw: " a = b" gives key "a", value " b", and "=b" stays plain text.
    if (!trimmed.empty() && trimmed.front() != u';' && trimmed.front() != u'#' &&
        eq != std::u16string::npos) {
      line.key = Trim(std::u16string_view(line.text).substr(0, eq));
      line.value = line.text.substr(eq + 1);
      line.isKey = !line.key.empty();
    }
    (FSections.empty() ? FPreamble : FSections.back().lines).push_back(std::move(line));
  }
}

std::string TIniFile::Text() const {
  std::u16string out;
  bool first = true;
  auto put = [&](const Line& line) {
    // Keeps a line added after an unbroken last line from joining it; text set only by SetText
    // never needs this, as only its final line can lack a break.
    if (!first && !out.empty() && out.back() != u'\n') out += u"\r\n";  // a line that had no break
    first = false;
    out += line.text;
    for (char c : line.eol) out.push_back(static_cast<char16_t>(c));
  };
  for (const Line& l : FPreamble) put(l);
  for (const Section& s : FSections) {
    put(s.header);
    for (const Line& l : s.lines) put(l);
  }
  return EncodeCp1251(out);
}

void WriteWholeFile(const std::u16string& fileName, std::string_view bytes) {
  // The text goes to a temporary file beside the target, which is touched only by the rename after
  // the whole text is written and closed; on failure the temporary is removed.
  std::u16string temp = fileName + u".~tmp";
  std::FILE* f = plat::OpenFile(temp, "wb");
  if (!f) throw EFileError("Cannot create file \"" + Utf8(fileName) + "\"");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || !plat::RenameFile(temp, fileName)) {
    plat::RemoveFile(temp);
    throw EFileError("Cannot write file \"" + Utf8(fileName) + "\"");
  }
}

std::string ReadWholeFile(const std::u16string& fileName) {
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) throw EFileError("Cannot read file \"" + Utf8(fileName) + "\"");
  std::string bytes;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EFileError("Cannot read file \"" + Utf8(fileName) + "\"");
  return bytes;
}

namespace {
enum class TWriteResult { Written, NotOpened, Failed };

// NotOpened leaves the file untouched; Failed means it was opened with "wb", so it is now emptied
// or created and holds at most part of the bytes.
TWriteResult WriteInto(const std::u16string& fileName, std::string_view bytes) {
  std::FILE* f = plat::OpenFile(fileName, "wb");
  if (!f) return TWriteResult::NotOpened;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? TWriteResult::Written : TWriteResult::Failed;
}

// A copy of the old text outside the file, kept until the new text is written whole: beside the file,
// else (a folder the user may not create files in) in the user's temporary folder. Empty when neither
// could be written whole; a part-written copy is removed.
std::u16string KeepPreviousText(const std::u16string& fileName, std::string_view previous) {
  const std::u16string places[] = {fileName + u".~old",
                                   plat::TempFolder() + plat::ExtractFileName(fileName) + u".~old"};
  for (const std::u16string& place : places) {
    const TWriteResult result = WriteInto(place, previous);
    if (result == TWriteResult::Written) return place;
    if (result == TWriteResult::Failed) plat::RemoveFile(place);
  }
  return {};
}
}  // namespace

void WriteFileInPlace(const std::u16string& fileName, std::string_view bytes, const std::string* previous) {
  // The old text is kept outside the file before the file is emptied: a failed write whose restore
  // fails too (a full disk, a size limit) must not leave the file with neither text.
  std::u16string kept;
  // Without a kept copy the file is never opened: the write stops before emptying it.
  if (previous) {
    kept = KeepPreviousText(fileName, *previous);
    if (kept.empty())
      throw EFileError("Cannot write file \"" + Utf8(fileName) + "\": no copy of its text could be kept");
  }
  const TWriteResult result = WriteInto(fileName, bytes);
  if (result == TWriteResult::Failed) {
    // Opened (and so emptied or created) but not written whole: the old text goes back.
    if (!previous) {
      // A file that had no previous text is removed rather than left partly written.
      plat::RemoveFile(fileName);
    } else if (WriteInto(fileName, *previous) != TWriteResult::Written) {
      // Only on this path is the copy left in place, and its path is named so the text can be
      // recovered.
      throw EFileError("Cannot write file \"" + Utf8(fileName) + "\"; its previous text is kept in \"" +
                       Utf8(kept) + "\"");
    }
  }
  // The copy is removed once the file holds the new text, or the old text again.
  if (!kept.empty()) plat::RemoveFile(kept);
  // A restored file still reports failure, as does a file that could not be opened.
  if (result != TWriteResult::Written) throw EFileError("Cannot write file \"" + Utf8(fileName) + "\"");
}

void TIniFile::UpdateFile() const { WriteWholeFile(FFileName, Text()); }

TIniFile::Section* TIniFile::Find(std::u16string_view section) {
  for (Section& s : FSections)
    if (SameText(s.name, section)) return &s;
  return nullptr;
}

const TIniFile::Section* TIniFile::Find(std::u16string_view section) const {
  return const_cast<TIniFile*>(this)->Find(section);
}

bool TIniFile::SectionExists(std::u16string_view section) const { return Find(section) != nullptr; }

bool TIniFile::ValueExists(std::u16string_view section, std::u16string_view key) const {
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.isKey && SameText(l.key, key)) return true;
  return false;
}

// The first matching key in the first matching section wins; later duplicates are never read.
std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view fallback) const {
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.isKey && SameText(l.key, key)) return l.value;
  return std::u16string(fallback);
}

// Only integer text counts: "2" is true and "0" false, while a missing key, an empty value or
// "true" gives fallback.
bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool fallback) const {
  int32_t v = 0;
  if (!TryStrToInt(ReadString(section, key), v)) return fallback;
  return v != 0;
}

std::vector<std::pair<std::u16string, std::u16string>> TIniFile::ReadSectionValues(
    std::u16string_view section) const {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.isKey) out.emplace_back(l.key, l.value);
  return out;
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  Section* s = Find(section);
  if (!s) {
    // A new section starts after an empty line, as the files this writer makes look.
    std::vector<Line>& last = FSections.empty() ? FPreamble : FSections.back().lines;
    // A blank line goes before the new header unless the last line is already blank or the file is
    // empty: after "a=1" come "" and then "[New]".
    bool blankBefore = last.empty() ? FSections.empty() : Trim(last.back().text).empty();
    if (!blankBefore) last.push_back(Line{{}, "\r\n", {}, {}, false});
    Section fresh;
    fresh.name.assign(section);
    fresh.header.text = u"[" + fresh.name + u"]";
    fresh.header.eol = "\r\n";
    FSections.push_back(std::move(fresh));
    s = &FSections.back();
  }
  for (Line& l : s->lines) {
    if (l.isKey && SameText(l.key, key)) {
      l.value.assign(value);
      // The line is rebuilt as key=value, so spacing around '=' is lost; its line ending stays.
      l.text = l.key + u"=" + l.value;
      return;
    }
  }
  Line line{std::u16string(key) + u"=" + std::u16string(value), "\r\n", std::u16string(key),
            std::u16string(value), true};
  // New keys go after the section's last key, before the blank lines that separate it from the next.
  auto at = s->lines.end();
  while (at != s->lines.begin() && !std::prev(at)->isKey && Trim(std::prev(at)->text).empty()) --at;
  // The line before the insertion point gets a break if it had none, or the new key would join it.
  if (at != s->lines.begin() && std::prev(at)->eol.empty()) std::prev(at)->eol = "\r\n";
  s->lines.insert(at, std::move(line));
}

void TIniFile::WriteBool(std::u16string_view section, std::u16string_view key, bool value) {
  WriteString(section, key, value ? u"1" : u"0");
}

void TIniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
  if (Section* s = Find(section))
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
      if (it->isKey && SameText(it->key, key)) {
        // Only the first matching line is removed; a missing section or key changes nothing.
        s->lines.erase(it);
        return;
      }
}

}  // namespace addon
