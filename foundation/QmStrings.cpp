/*
 * Implements the 8-bit string lists declared in QmStrings.h. TQmANSIStrings builds every higher
 * operation (names and values, text and delimited forms, moving, exchanging, streams and files) on
 * a few virtual primitives: Get, GetCount, Insert, Delete, Clear, GetObject and PutObject.
 * TQmANSIStringList stores string/object pairs in a vector and adds sorting, binary search,
 * duplicate handling, object ownership and change events. Batch operations bracket their work with
 * BeginUpdate/EndUpdate and call EndUpdate again in a catch block, so the update count comes back
 * to zero even when an error is raised. Each setting is read through a bit in FDefined, and the
 * default is returned while the bit is clear.
 */
#include "QmStrings.h"

#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#include "platform.h"

namespace fnd {

std::string BooleanToText(bool value) { return value ? "TRUE" : "FALSE"; }

// FIndex starts at -1, so the first call moves to entry 0. On an empty list GetCount() - 1 is -1
// and the call returns false at once.
bool TQmANSIStringsEnumerator::MoveNext() {
  if (FIndex < FStrings->GetCount() - 1) {
    ++FIndex;
    return true;
  }
  return false;
}

// Valid only after MoveNext returned true; any index check is left to Get.
std::string TQmANSIStringsEnumerator::Current() const { return FStrings->Get(FIndex); }

// ------------------------------------------------------------------------------------ TQmANSIStrings

void TQmANSIStrings::Error(const char* format, int32_t value) {
  // The format takes a single %d. snprintf cuts the message at 95 characters.
  char text[96];
  std::snprintf(text, sizeof text, format, static_cast<int>(value));
  throw EStringListError(std::string_view(text));
}

void TQmANSIStrings::Error(const char* message) { throw EStringListError(std::string_view(message)); }

// Copying FDefined means settings left at their defaults in the source stay defaulted here.
// BeginUpdate turns the whole copy into one change batch.
void TQmANSIStrings::Assign(const TQmANSIStrings& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    FDefined = source.FDefined;
    FDelimiter = source.FDelimiter;
    FLineBreak = source.FLineBreak;
    FQuoteChar = source.FQuoteChar;
    FNameValueSeparator = source.FNameValueSeparator;
    FStrictDelimiter = source.FStrictDelimiter;
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Base form: a replacement is a delete followed by an insert that puts the old object back. For
// example, Put(2, "x") leaves "x" at index 2 with the same object.
void TQmANSIStrings::Put(int32_t index, const std::string& s) {
  TObject* object = GetObject(index);
  PutObject(index, nullptr);  // an owning list must not free it on Delete
  Delete(index);
  InsertObject(index, s, object);
}

// The base list keeps no objects and reserves no room: objects read as null, stores are dropped
// and the capacity equals the count.
TObject* TQmANSIStrings::GetObject(int32_t) const { return nullptr; }
void TQmANSIStrings::PutObject(int32_t, TObject*) {}
int32_t TQmANSIStrings::GetCapacity() const { return GetCount(); }
void TQmANSIStrings::SetCapacity(int32_t) {}
void TQmANSIStrings::SetUpdateState(bool) {}

// Appends by inserting at GetCount() and returns that position.
int32_t TQmANSIStrings::Add(const std::string& s) {
  int32_t index = GetCount();
  Insert(index, s);
  return index;
}

// Uses the index Add returned, so the object lands on the new entry.
int32_t TQmANSIStrings::AddObject(const std::string& s, TObject* object) {
  int32_t index = Add(s);
  PutObject(index, object);
  return index;
}

void TQmANSIStrings::AddStrings(const TQmANSIStrings& strings) {
  BeginUpdate();
  try {
    // Read the count once: adding a list to itself doubles it.
    int32_t n = strings.GetCount();
    // Object pointers are passed as they are, so both lists then refer to the same objects.
    for (int32_t i = 0; i < n; ++i) AddObject(strings.Get(i), strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQmANSIStrings::AddStrings(const std::vector<std::string>& strings) {
  BeginUpdate();
  try {
    for (const std::string& s : strings) Add(s);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQmANSIStrings::AddStrings(const std::vector<std::string>& strings,
                                const std::vector<TObject*>& objects) {
  // Checked before BeginUpdate, so arrays of different lengths add nothing.
  if (strings.size() != objects.size()) Error("Length of Strings and Objects arrays must be equal");
  BeginUpdate();
  try {
    for (std::size_t i = 0; i < strings.size(); ++i) AddObject(strings[i], objects[i]);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Put at index1 keeps index1's old object, so PutObject must follow each Put to move the objects
// along with the strings.
void TQmANSIStrings::Exchange(int32_t index1, int32_t index2) {
  BeginUpdate();
  try {
    std::string s = Get(index1);
    TObject* o = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Insert, then attach the object at the same index.
void TQmANSIStrings::InsertObject(int32_t index, const std::string& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

// newIndex refers to the list after the removal. For example, Move(0, 2) on [a, b, c] first gives
// [b, c], then inserts a at 2, giving [b, c, a].
void TQmANSIStrings::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  try {
    std::string s = Get(curIndex);
    TObject* o = GetObject(curIndex);
    PutObject(curIndex, nullptr);  // so that an owning list does not free it on Delete
    Delete(curIndex);
    InsertObject(newIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The true flag selects the comparison that ignores case; the list class passes false when it is
// case sensitive.
int32_t TQmANSIStrings::CompareStrings(const std::string& s1, const std::string& s2) const {
  return plat::CompareAnsiText(s1, s2, true);
}

// Linear search returning the first match. It goes through the virtual CompareStrings, so the case
// rule follows the subclass.
int32_t TQmANSIStrings::IndexOf(const std::string& s) const {
  int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

// Splits at the first separator. Entries without a separator, or any entry when the separator is
// empty, never match. For example, "a=b=c" has the name "a".
int32_t TQmANSIStrings::IndexOfName(const std::string& name) const {
  const std::string separator = NameValueSeparator();
  int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    std::string s = Get(i);
    std::size_t p = separator.empty() ? std::string::npos : s.find(separator);
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int32_t TQmANSIStrings::IndexOfObject(const TObject* object) const {
  int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

// Byte-exact comparison that ignores CompareStrings, objects and settings.
bool TQmANSIStrings::Equals(const TQmANSIStrings& other) const {
  int32_t n = GetCount();
  if (n != other.GetCount()) return false;
  for (int32_t i = 0; i < n; ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// Gives "" rather than the whole string when there is no separator.
std::string TQmANSIStrings::Names(int32_t index) const {
  std::string s = Get(index);
  const std::string separator = NameValueSeparator();
  std::size_t p = separator.empty() ? std::string::npos : s.find(separator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

// The value is everything after the first separator. separatorPos receives npos when there is
// none.
std::string TQmANSIStrings::GetValueAt(int32_t index, std::size_t* separatorPos) const {
  std::string s = Get(index);
  const std::string separator = NameValueSeparator();
  std::size_t p = separator.empty() ? std::string::npos : s.find(separator);
  if (separatorPos) *separatorPos = p;
  return p == std::string::npos ? std::string() : s.substr(p + separator.size());
}

// Returns "" both for a missing name and for an empty value.
std::string TQmANSIStrings::Values(const std::string& name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? std::string() : GetValueAt(i, nullptr);
}

// Goes through Put, so the entry keeps its object. An empty value deletes the first entry with
// that name; a missing name with an empty value changes nothing.
void TQmANSIStrings::SetValues(const std::string& name, const std::string& value) {
  int32_t i = IndexOfName(name);
  if (!value.empty()) {
    std::string entry = name + NameValueSeparator() + value;
    if (i < 0)
      Add(entry);
    else
      Put(i, entry);
  } else if (i >= 0) {
    Delete(i);
  }
}

// A negative index gives "". A positive index out of range raises through Get.
std::string TQmANSIStrings::ValueFromIndex(int32_t index) const {
  return index < 0 ? std::string() : GetValueAt(index, nullptr);
}

// A negative index appends "=value" with an empty name. An empty value deletes the entry at the
// index.
void TQmANSIStrings::SetValueFromIndex(int32_t index, const std::string& value) {
  if (!value.empty()) {
    if (index < 0)
      Add(NameValueSeparator() + value);
    else
      Put(index, Names(index) + NameValueSeparator() + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

// Every string, the last included, is followed by the break. For example, [a, b] gives
// "a\r\nb\r\n", and an empty list gives "".
std::string TQmANSIStrings::Text() const {
  const std::string lineBreak = LineBreak();
  int32_t n = GetCount();
  std::size_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += Get(i).size() + lineBreak.size();
  std::string result;
  result.reserve(total);
  for (int32_t i = 0; i < n; ++i) {
    result += Get(i);
    result += lineBreak;
  }
  return result;
}

// Copies size + 1 bytes so that the zero terminating c_str() is included.
std::unique_ptr<char[]> TQmANSIStrings::GetText() const {
  const std::string text = Text();
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void TQmANSIStrings::SetText(std::string_view text) {
  const std::string lineBreak = LineBreak();
  BeginUpdate();
  try {
    // Clearing first means an empty text leaves an empty list.
    Clear();
    std::size_t start = 0;
    // With CR LF, a CR, an LF or a CR LF pair ends a line. For example, "a\r\n\nb" gives "a", ""
    // and "b", while a final break adds no empty line.
    if (lineBreak == "\r\n") {
      while (start < text.size()) {
        std::size_t p = text.find_first_of("\r\n", start);
        if (p == std::string_view::npos) {
          Add(std::string(text.substr(start)));
          break;
        }
        Add(std::string(text.substr(start, p - start)));
        start = p + ((text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ? 2 : 1);
      }
    } else if (lineBreak.empty()) {
      // With no break string the whole text becomes a single line.
      if (!text.empty()) Add(std::string(text));
    } else {
      while (start < text.size()) {
        std::size_t p = text.find(lineBreak, start);
        if (p == std::string_view::npos) {
          Add(std::string(text.substr(start)));
          break;
        }
        Add(std::string(text.substr(start, p - start)));
        start = p + lineBreak.size();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TQmANSIStrings::DelimitedText() const {
  const char delimiter = Delimiter();
  const char quote = QuoteChar();
  const bool strict = StrictDelimiter();
  int32_t n = GetCount();
  // A lone empty string becomes two quote characters, so reading it back gives one empty item
  // rather than an empty list.
  if (n == 1 && Get(0).empty()) return std::string(2, quote);
  std::string result;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) result += delimiter;
    std::string s = Get(i);
    bool needsQuotes = false;
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      // Quoting is needed for the quote, the delimiter and, unless strict, any character from 1 to
      // 32. The zero byte does not trigger quoting.
      if (c == quote || c == delimiter || (!strict && u >= 1 && u <= 32)) {
        needsQuotes = true;
        break;
      }
    }
    if (!needsQuotes) {
      result += s;
      continue;
    }
    result += quote;
    for (char c : s) {
      // Quotes inside are doubled. For example, x"y becomes "x""y".
      if (c == quote) result += quote;
      result += c;
    }
    result += quote;
  }
  return result;
}

// Non-strict parsing also splits at blanks: "a b" and "a, b" both give "a" and "b". Inside quotes
// a doubled quote is one quote, and an unterminated quote runs to the end of the text.
void TQmANSIStrings::SetDelimitedText(std::string_view text) {
  const char delimiter = Delimiter();
  const char quote = QuoteChar();
  const bool strict = StrictDelimiter();
  auto isBlank = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
  };
  BeginUpdate();
  try {
    Clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (!strict)
      while (i < n && isBlank(text[i])) ++i;
    while (i < n) {
      std::string item;
      if (text[i] == quote) {
        ++i;
        while (i < n) {
          if (text[i] == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
              item += quote;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      } else {
        std::size_t start = i;
        while (i < n && text[i] != delimiter && (strict || static_cast<unsigned char>(text[i]) > 32)) ++i;
        item.assign(text.substr(start, i - start));
      }
      Add(item);
      if (!strict)
        while (i < n && isBlank(text[i])) ++i;
      // When neither branch applies, the next loop turn starts a new item right there. For
      // example, "\"a\"b" gives "a" and "b".
      if (i < n && text[i] == delimiter) {
        ++i;
        if (i == n) Add(std::string());  // a delimiter at the very end: a last, empty item
        if (!strict)
          while (i < n && isBlank(text[i])) ++i;
      } else if (i < n && !strict && text[i] == '\0') {
        ++i;  // a zero ends an item like a blank
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

namespace {

// The same bits as the class's private kDefDelimiter and kDefQuoteChar.
constexpr uint8_t kDelimiterAndQuoteDefined = 1 | 2;

// Sets "," and the double quote on a list for the scope and restores its own settings afterwards.
class CommaScope {
 public:
  // FDefined is saved as well, so a list that had no explicit delimiter reads its default again
  // afterwards. The destructor restores everything even when parsing raises.
  CommaScope(uint8_t& defined, char& delimiter, char& quote)
      : FDefined(defined), FDelimiter(delimiter), FQuote(quote) {
    FSavedDefined = defined;
    FSavedDelimiter = delimiter;
    FSavedQuote = quote;
    delimiter = ',';
    quote = '"';
    defined |= kDelimiterAndQuoteDefined;
  }
  ~CommaScope() {
    FDefined = FSavedDefined;
    FDelimiter = FSavedDelimiter;
    FQuote = FSavedQuote;
  }

 private:
  uint8_t& FDefined;
  char& FDelimiter;
  char& FQuote;
  uint8_t FSavedDefined;
  char FSavedDelimiter;
  char FSavedQuote;
};

}  // namespace

// The settings are changed only for the duration of the call, which is why const is cast away. The
// result is built before the scope restores them.
std::string TQmANSIStrings::CommaText() const {
  auto* self = const_cast<TQmANSIStrings*>(this);
  CommaScope scope(self->FDefined, self->FDelimiter, self->FQuoteChar);
  return DelimitedText();
}

void TQmANSIStrings::SetCommaText(std::string_view text) {
  CommaScope scope(FDefined, FDelimiter, FQuoteChar);
  SetDelimitedText(text);
}

// Every getter returns the default while its bit is clear. Every setter sets the bit, even when
// the value equals the default.
char TQmANSIStrings::Delimiter() const { return (FDefined & kDefDelimiter) ? FDelimiter : ','; }
void TQmANSIStrings::SetDelimiter(char value) {
  FDefined |= kDefDelimiter;
  FDelimiter = value;
}
char TQmANSIStrings::QuoteChar() const { return (FDefined & kDefQuoteChar) ? FQuoteChar : '"'; }
void TQmANSIStrings::SetQuoteChar(char value) {
  FDefined |= kDefQuoteChar;
  FQuoteChar = value;
}
std::string TQmANSIStrings::NameValueSeparator() const {
  return (FDefined & kDefNameValueSep) ? FNameValueSeparator : std::string("=");
}
void TQmANSIStrings::SetNameValueSeparator(const std::string& value) {
  FDefined |= kDefNameValueSep;
  FNameValueSeparator = value;
}
std::string TQmANSIStrings::LineBreak() const {
  return (FDefined & kDefLineBreak) ? FLineBreak : std::string("\r\n");
}
void TQmANSIStrings::SetLineBreak(const std::string& value) {
  FDefined |= kDefLineBreak;
  FLineBreak = value;
}
bool TQmANSIStrings::StrictDelimiter() const { return (FDefined & kDefStrict) ? FStrictDelimiter : false; }
void TQmANSIStrings::SetStrictDelimiter(bool value) {
  FDefined |= kDefStrict;
  FStrictDelimiter = value;
}

// SetUpdateState(true) runs while the count is still 0, so the list's Changing handler fires once
// for the outermost batch.
void TQmANSIStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TQmANSIStrings::EndUpdate() {
  // Extra calls are ignored. The count is decremented before SetUpdateState(false), so Changed
  // sees 0 and fires.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TQmANSIStrings::LoadFromStream(std::istream& stream) {
  // Reads everything up to the end of the stream, then splits it as SetText does.
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  SetText(text);
}

void TQmANSIStrings::SaveToStream(std::ostream& stream) const {
  std::string text = Text();
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void TQmANSIStrings::LoadFromFile(std::u16string_view fileName) {
  std::FILE* f = plat::OpenFile(fileName, "rb");
  if (!f) throw EStringListError(u"Cannot open file \"" + std::u16string(fileName) + u"\"");
  std::string text;
  char chunk[16384];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EStringListError(u"Cannot read file \"" + std::u16string(fileName) + u"\"");
  SetText(text);
}

void TQmANSIStrings::SaveToFile(std::u16string_view fileName) const {
  std::string text = Text();
  std::FILE* f = plat::OpenFile(fileName, "wb");
  if (!f) throw EStringListError(u"Cannot create file \"" + std::u16string(fileName) + u"\"");
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, and its result is counted, so an error while closing is
  // reported too.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw EStringListError(u"Cannot write file \"" + std::u16string(fileName) + u"\"");
}

std::vector<std::string> TQmANSIStrings::ToStringArray() const {
  std::vector<std::string> result;
  int32_t n = GetCount();
  result.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) result.push_back(Get(i));
  return result;
}

std::vector<TObject*> TQmANSIStrings::ToObjectArray() const {
  std::vector<TObject*> result;
  int32_t n = GetCount();
  result.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) result.push_back(GetObject(i));
  return result;
}

// --------------------------------------------------------------------------------- TQmANSIStringList

TQmANSIStringList::~TQmANSIStringList() {
  // The handlers are dropped before owned objects are deleted, so no event fires if an object's
  // destructor changes the list.
  FOnChange = nullptr;
  FOnChanging = nullptr;
  if (FOwnsObject)
    for (TQmANSIStringItem& item : FList) delete item.FObject;
}

// Ownership and the event handlers are not copied. A source of another class goes through the base
// path, which adds in sorted order when this list is sorted.
void TQmANSIStringList::Assign(const TQmANSIStrings& source) {
  if (const auto* list = dynamic_cast<const TQmANSIStringList*>(&source); list && list != this) {
    // Plain settings first, so that the strings arrive in the source's order (no re-sorting).
    FSorted = false;
    FDuplicates = list->FDuplicates;
    FCaseSensitive = list->FCaseSensitive;
    TQmANSIStrings::Assign(source);
    FSorted = list->FSorted;
    return;
  }
  TQmANSIStrings::Assign(source);
}

void TQmANSIStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) Error("List index out of bounds (%d)", index);
}

std::string TQmANSIStringList::Get(int32_t index) const {
  CheckIndex(index);
  return FList[static_cast<std::size_t>(index)].FString;
}

// Replaces the string in place and keeps the object. Even this is refused on a sorted list.
void TQmANSIStringList::Put(int32_t index, const std::string& s) {
  if (FSorted) Error("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  FList[static_cast<std::size_t>(index)].FString = s;
  Changed();
}

TObject* TQmANSIStringList::GetObject(int32_t index) const {
  CheckIndex(index);
  return FList[static_cast<std::size_t>(index)].FObject;
}

// Replacing an object never deletes the old one, even in an owning list. The base Move relies on
// this when it stores nullptr.
void TQmANSIStringList::PutObject(int32_t index, TObject* object) {
  CheckIndex(index);
  Changing();
  FList[static_cast<std::size_t>(index)].FObject = object;
  Changed();
}

// FCapacity is tracked apart from the vector's own capacity, and InsertItem compares the count
// against it.
void TQmANSIStringList::SetCapacity(int32_t capacity) {
  if (capacity < GetCount()) Error("List capacity out of bounds (%d)", capacity);
  FList.reserve(static_cast<std::size_t>(capacity));
  FCapacity = capacity;
}

void TQmANSIStringList::Grow() {
  // Growth steps: 0 becomes 4, 8 becomes 12, 12 becomes 28, and 76 becomes 95 (a quarter more).
  int32_t delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
  SetCapacity(FCapacity + delta);
}

int32_t TQmANSIStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int32_t TQmANSIStringList::AddObject(const std::string& s, TObject* object) {
  int32_t index;
  // An unsorted list appends. A sorted one inserts at the position Find returns, so the order is
  // kept.
  if (!FSorted) {
    index = GetCount();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        // Error raises, so control never reaches dupAccept.
        Error("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  // Calls InsertItem directly, bypassing InsertObject's refusal on sorted lists.
  InsertItem(index, s, object);
  return index;
}

void TQmANSIStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  std::vector<TQmANSIStringItem> old;
  old.swap(FList);
  FCapacity = 0;
  // The items are gone before the objects are freed, so a destructor that looks at the list sees it empty.
  if (FOwnsObject)
    for (TQmANSIStringItem& item : old) delete item.FObject;
  Changed();
}

// The entry is erased before its object is deleted, as in Clear.
void TQmANSIStringList::Delete(int32_t index) {
  CheckIndex(index);
  Changing();
  TObject* object = FList[static_cast<std::size_t>(index)].FObject;
  FList.erase(FList.begin() + index);
  if (FOwnsObject) delete object;
  Changed();
}

// No bounds check and no events; Exchange and QuickSort call it on checked indexes.
void TQmANSIStringList::ExchangeItems(int32_t index1, int32_t index2) {
  std::swap(FList[static_cast<std::size_t>(index1)], FList[static_cast<std::size_t>(index2)]);
}

// Unlike Put and Insert, this is allowed on a sorted list.
void TQmANSIStringList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  ExchangeItems(index1, index2);
  Changed();
}

void TQmANSIStringList::Insert(int32_t index, const std::string& s) { InsertObject(index, s, nullptr); }

void TQmANSIStringList::InsertObject(int32_t index, const std::string& s, TObject* object) {
  if (FSorted) Error("Operation not allowed on sorted list");
  // An index equal to Count appends.
  if (index < 0 || index > GetCount()) Error("List index out of bounds (%d)", index);
  InsertItem(index, s, object);
}

void TQmANSIStringList::InsertItem(int32_t index, const std::string& s, TObject* object) {
  Changing();
  // Grows the tracked capacity once the count reaches it.
  if (GetCount() == FCapacity) Grow();
  FList.insert(FList.begin() + index, TQmANSIStringItem{s, object});
  Changed();
}

int32_t TQmANSIStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  // The false flag makes the comparison case sensitive.
  if (FCaseSensitive) return plat::CompareAnsiText(s1, s2, false);
  return TQmANSIStrings::CompareStrings(s1, s2);
}

int32_t TQmANSIStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TQmANSIStrings::IndexOf(s);
  int32_t index;
  return Find(s, index) ? index : -1;
}

// Expects the list to be in CompareStrings order. With dupAccept the search keeps narrowing
// leftwards and ends on the first entry not less than s; otherwise setting low to mid ends the
// loop at the first match it hits. For example, finding b in [a, b, b, c] gives index 1.
bool TQmANSIStringList::Find(const std::string& s, int32_t& index) const {
  bool found = false;
  int32_t low = 0;
  int32_t high = GetCount() - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int32_t c = CompareStrings(FList[static_cast<std::size_t>(mid)].FString, s);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != TDuplicates::dupAccept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

void TQmANSIStringList::Sort() {
  // The lambda reads FList directly, so comparisons skip the index checks of Get.
  CustomSort([](const TQmANSIStringList& list, int32_t i1, int32_t i2) {
    return list.CompareStrings(list.FList[static_cast<std::size_t>(i1)].FString,
                               list.FList[static_cast<std::size_t>(i2)].FString);
  });
}

void TQmANSIStringList::CustomSort(const TANSIStringListSortCompare& compare) {
  // A list already marked sorted is never re-sorted, which is why SetSorted and SetCaseSensitive
  // call Sort while FSorted is false.
  if (FSorted || GetCount() < 2) return;
  Changing();
  QuickSort(0, GetCount() - 1, compare);
  Changed();
}

void TQmANSIStringList::QuickSort(int32_t left, int32_t right, const TANSIStringListSortCompare& compare) {
  // Middle element as pivot; the pivot's index follows it as items are exchanged. Recursion on the
  // smaller part keeps the depth logarithmic.
  while (left < right) {
    int32_t i = left;
    int32_t j = right;
    int32_t pivot = left + (right - left) / 2;
    while (i <= j) {
      while (compare(*this, i, pivot) < 0) ++i;
      while (compare(*this, j, pivot) > 0) --j;
      if (i <= j) {
        // Items are not swapped with themselves, but both cursors still advance.
        if (i != j) {
          ExchangeItems(i, j);
          if (pivot == i)
            pivot = j;
          else if (pivot == j)
            pivot = i;
        }
        ++i;
        --j;
      }
    }
    // Recurses into the smaller part and loops on the larger one.
    if (j - left < right - i) {
      if (left < j) QuickSort(left, j, compare);
      left = i;
    } else {
      if (i < right) QuickSort(i, right, compare);
      right = j;
    }
  }
}

// Sort must run before FSorted is set, or CustomSort would skip it. Turning sorting off keeps the
// current order.
void TQmANSIStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  if (value) Sort();
  FSorted = value;
}

void TQmANSIStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  FCaseSensitive = value;
  // A sorted list is re-sorted under the new comparison.
  if (FSorted) {
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

// Maps the outermost BeginUpdate and EndUpdate to one Changing and one Changed.
void TQmANSIStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

// Both events are suppressed while a batch is open.
void TQmANSIStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(*this);
}

void TQmANSIStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(*this);
}

}  // namespace fnd
