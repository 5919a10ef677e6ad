// 8-bit string lists and growable string buffers.
//
// TQmANSIStrings / TQmANSIStringList keep 8-bit texts (the system's ANSI code page) without conversion:
// reader names, token lists, UID lists, parameter sets of the provider libraries. The interface is that
// of a general-purpose string list: names and values, delimited text, sorting, duplicates, one object
// per entry (optionally owned), change events. Errors raise EStringListError.
//
// TQmBufferedString / TQmBufferedAnsiString build long reports by appending into spare room that grows
// in large steps.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace fnd {

// "TRUE" or "FALSE".
std::string BooleanToText(bool value);

// Base of the objects a string list can hold and own (a list that owns its objects deletes them).
class TObject {
 public:
  virtual ~TObject() = default;
};

class TQmANSIStrings;

class TQmANSIStringsEnumerator {
 public:
  explicit TQmANSIStringsEnumerator(const TQmANSIStrings& strings) : FStrings(&strings) {}
  bool MoveNext();
  std::string Current() const;

 private:
  int32_t FIndex = -1;
  const TQmANSIStrings* FStrings;
};

class TQmANSIStrings {
 public:
  TQmANSIStrings() = default;
  virtual ~TQmANSIStrings() = default;
  TQmANSIStrings(const TQmANSIStrings&) = delete;
  TQmANSIStrings& operator=(const TQmANSIStrings&) = delete;

  // Strings, objects and the five settings of another list.
  virtual void Assign(const TQmANSIStrings& source);

  // --- element access (index errors raise "List index out of bounds (%d)")
  virtual std::string Get(int32_t index) const = 0;
  virtual void Put(int32_t index, const std::string& s);
  virtual TObject* GetObject(int32_t index) const;
  virtual void PutObject(int32_t index, TObject* object);
  virtual int32_t GetCount() const = 0;
  virtual int32_t GetCapacity() const;
  virtual void SetCapacity(int32_t capacity);
  int32_t Count() const { return GetCount(); }
  std::string operator[](int32_t index) const { return Get(index); }
  std::string Strings(int32_t index) const { return Get(index); }
  TObject* Objects(int32_t index) const { return GetObject(index); }

  // --- changes
  virtual int32_t Add(const std::string& s);
  virtual int32_t AddObject(const std::string& s, TObject* object);
  void Append(const std::string& s) { Add(s); }
  virtual void AddStrings(const TQmANSIStrings& strings);
  void AddStrings(const std::vector<std::string>& strings);
  // Raises "Length of Strings and Objects arrays must be equal" for arrays of different lengths.
  void AddStrings(const std::vector<std::string>& strings, const std::vector<TObject*>& objects);
  virtual void Clear() = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Exchange(int32_t index1, int32_t index2);
  virtual void Insert(int32_t index, const std::string& s) = 0;
  virtual void InsertObject(int32_t index, const std::string& s, TObject* object);
  virtual void Move(int32_t curIndex, int32_t newIndex);

  // --- search; CompareStrings is the user locale's comparison ignoring case (negative, 0, positive)
  virtual int32_t CompareStrings(const std::string& s1, const std::string& s2) const;
  virtual int32_t IndexOf(const std::string& s) const;
  virtual int32_t IndexOfName(const std::string& name) const;
  virtual int32_t IndexOfObject(const TObject* object) const;
  // Same count and pairwise equal strings (exact comparison).
  bool Equals(const TQmANSIStrings& other) const;

  // --- names and values ("name=value" with the NameValueSeparator)
  std::string Names(int32_t index) const;
  std::string Values(const std::string& name) const;
  // A non-empty value replaces or appends "name=value"; an empty value deletes the name's entry.
  void SetValues(const std::string& name, const std::string& value);
  std::string ValueFromIndex(int32_t index) const;
  // A negative index appends.
  void SetValueFromIndex(int32_t index, const std::string& value);

  // --- text forms
  // Every string followed by LineBreak.
  std::string Text() const;
  // Splits at LineBreak (at CR LF, CR or LF when LineBreak is CR LF); a last line without a break counts.
  void SetText(std::string_view text);
  // The zero-terminated forms: a new copy of Text with a terminating zero, owned by the caller; and
  // Text set from a zero-terminated string (a null pointer is an empty text).
  std::unique_ptr<char[]> GetText() const;
  void SetText(const char* text) { SetText(text ? std::string_view(text) : std::string_view()); }
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  // DelimitedText with "," and the double quote, the list's own settings left as they were.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // --- settings (each gets its default on first read unless set)
  char Delimiter() const;
  void SetDelimiter(char value);
  char QuoteChar() const;
  void SetQuoteChar(char value);
  std::string NameValueSeparator() const;
  void SetNameValueSeparator(const std::string& value);
  std::string LineBreak() const;
  void SetLineBreak(const std::string& value);
  bool StrictDelimiter() const;
  void SetStrictDelimiter(bool value);

  // --- updates: SetUpdateState(true) when the count leaves 0, (false) when it returns to 0
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  // --- files and streams: the bytes of Text, no byte-order mark, no conversion
  virtual void LoadFromStream(std::istream& stream);
  virtual void SaveToStream(std::ostream& stream) const;
  // Raise EStringListError when the file cannot be opened, read or written.
  virtual void LoadFromFile(std::u16string_view fileName);
  virtual void SaveToFile(std::u16string_view fileName) const;

  std::vector<std::string> ToStringArray() const;
  std::vector<TObject*> ToObjectArray() const;
  TQmANSIStringsEnumerator GetEnumerator() const { return TQmANSIStringsEnumerator(*this); }

  // Range-for support: for (const std::string& s : list) ...
  class const_iterator {
   public:
    const_iterator(const TQmANSIStrings* list, int32_t index) : FList(list), FIndex(index) {}
    std::string operator*() const { return FList->Get(FIndex); }
    const_iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return FIndex != other.FIndex; }

   private:
    const TQmANSIStrings* FList;
    int32_t FIndex;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, GetCount()}; }

 protected:
  virtual void SetUpdateState(bool updating);
  [[noreturn]] static void Error(const char* format, int32_t value);
  [[noreturn]] static void Error(const char* message);

 private:
  enum : uint8_t {
    kDefDelimiter = 1,
    kDefQuoteChar = 2,
    kDefNameValueSep = 4,
    kDefLineBreak = 8,
    kDefStrict = 16
  };
  std::string GetValueAt(int32_t index, std::size_t* separatorPos) const;

  uint8_t FDefined = 0;
  char FDelimiter = ',';
  std::string FLineBreak = "\r\n";
  char FQuoteChar = '"';
  std::string FNameValueSeparator = "=";
  bool FStrictDelimiter = false;
  int32_t FUpdateCount = 0;
};

enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TQmANSIStringList;
// Compares the entries Index1 and Index2 of List (negative, 0, positive).
using TANSIStringListSortCompare =
    std::function<int32_t(const TQmANSIStringList& list, int32_t index1, int32_t index2)>;

class TQmANSIStringList : public TQmANSIStrings {
 public:
  using TNotifyEvent = std::function<void(TQmANSIStringList& sender)>;

  TQmANSIStringList() = default;
  explicit TQmANSIStringList(bool ownsObjects) : FOwnsObject(ownsObjects) {}
  // No events fire; owned objects are deleted.
  ~TQmANSIStringList() override;

  void Assign(const TQmANSIStrings& source) override;

  std::string Get(int32_t index) const override;
  void Put(int32_t index, const std::string& s) override;
  TObject* GetObject(int32_t index) const override;
  void PutObject(int32_t index, TObject* object) override;
  int32_t GetCount() const override { return static_cast<int32_t>(FList.size()); }
  int32_t GetCapacity() const override { return FCapacity; }
  // Raises "List capacity out of bounds (%d)" below Count.
  void SetCapacity(int32_t capacity) override;

  int32_t Add(const std::string& s) override;
  // Sorted lists: ignore gives the existing index, error raises "String list does not allow
  // duplicates", accept inserts.
  int32_t AddObject(const std::string& s, TObject* object) override;
  void Clear() override;
  void Delete(int32_t index) override;
  void Exchange(int32_t index1, int32_t index2) override;
  // Insert and Put on a sorted list raise "Operation not allowed on sorted list".
  void Insert(int32_t index, const std::string& s) override;
  void InsertObject(int32_t index, const std::string& s, TObject* object) override;
  int32_t CompareStrings(const std::string& s1, const std::string& s2) const override;
  int32_t IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when found (index = first equal entry unless duplicates are
  // accepted); otherwise index is the insertion point.
  virtual bool Find(const std::string& s, int32_t& index) const;
  virtual void Sort();
  virtual void CustomSort(const TANSIStringListSortCompare& compare);

  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const { return FOwnsObject; }
  void SetOwnsObjects(bool value) { FOwnsObject = value; }
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
  void SetOnChanging(TNotifyEvent handler) { FOnChanging = std::move(handler); }

 protected:
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();
  virtual void InsertItem(int32_t index, const std::string& s, TObject* object);

 private:
  struct TQmANSIStringItem {
    std::string FString;
    TObject* FObject = nullptr;
  };
  void CheckIndex(int32_t index) const;
  void Grow();
  void QuickSort(int32_t left, int32_t right, const TANSIStringListSortCompare& compare);
  void ExchangeItems(int32_t index1, int32_t index2);

  std::vector<TQmANSIStringItem> FList;
  int32_t FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObject = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

// Append buffer: the content is the first CurrentBufferSize() characters of a buffer that has spare
// room; appending beyond the room grows it by the text's length plus BuffSizeIncrement.
template <class String>
class TQmBufferedStringT {
 public:
  using Char = typename String::value_type;
  static constexpr int32_t kDefaultIncrement = 102400;

  TQmBufferedStringT() { ClearBufferedString(); }
  virtual ~TQmBufferedStringT() = default;

  virtual void AddToBufferedString(std::basic_string_view<Char> text);
  virtual void ClearBufferedString();

  // The content.
  String BufferedString() const { return FBuffer.substr(0, static_cast<std::size_t>(FCurPos - 1)); }
  std::basic_string_view<Char> View() const {
    return std::basic_string_view<Char>(FBuffer).substr(0, static_cast<std::size_t>(FCurPos - 1));
  }
  // Replaces the content; no spare room remains.
  void SetBufferedString(std::basic_string_view<Char> text);
  // Content length.
  int32_t CurrentBufferSize() const { return FCurPos - 1; }
  // Sets the room to value characters; content beyond it is cut.
  void SetCurrentBufferSize(int32_t value);
  // Value, or 102400 when value <= 0.
  void SetBuffSizeIncrement(int32_t value) { FIncrement = value > 0 ? value : kDefaultIncrement; }
  int32_t BuffSizeIncrement() const { return FIncrement; }
  // The room, content included.
  int32_t BufferRoom() const { return static_cast<int32_t>(FBuffer.size()); }

 protected:
  String FBuffer;
  int32_t FCurPos = 1;
  int32_t FIncrement = kDefaultIncrement;
};

using TQmBufferedString = TQmBufferedStringT<std::u16string>;

class TQmBufferedAnsiString : public TQmBufferedStringT<std::string> {
 public:
  // Writes the content's bytes (nothing when empty).
  virtual void SaveToStream(std::ostream& stream) const;
};

extern template class TQmBufferedStringT<std::u16string>;
extern template class TQmBufferedStringT<std::string>;

}  // namespace fnd
