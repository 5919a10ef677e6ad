/*
 * Exercises the 8-bit string list, the growable text buffers and the boolean-to-text helper
 * through their public calls, one gtest case per behaviour. Each list case builds a fresh
 * TQmANSIStringList, drives it through Add, SetText, SetDelimitedText and similar calls, then
 * compares the whole contents at once through Items. Owned-object and event cases count side
 * effects in local variables captured by Tracked or by the handlers. File cases write into a
 * kittest::TempDir so that each run starts from an empty folder.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QmStrings.h"
#include "kittest.h"

namespace {

using fnd::TDuplicates;
using fnd::TQmANSIStringList;

// Flattens the list through ToStringArray so that EXPECT_EQ compares every item and order in one
// check and prints both vectors on failure.
std::vector<std::string> Items(const fnd::TQmANSIStrings& list) { return list.ToStringArray(); }
using Strings = std::vector<std::string>;

// Counts its own destructions, for owned-object tests.
struct Tracked : fnd::TObject {
  explicit Tracked(int* deaths) : FDeaths(deaths) {}
  // Bumps the caller's counter, so that counter must outlive every Tracked that points at it.
  ~Tracked() override { ++*FDeaths; }
  int* FDeaths;
};

TEST(AnsiStringList, AddsInsertsDeletesAndChecksIndexes) {
  TQmANSIStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("c"), 1);
  list.Insert(0, "a");
  EXPECT_EQ(Items(list), (Strings{"a", "b", "c"}));
  // Exchange turns a,b,c into c,b,a, and Move(0, 1) then lifts "c" out and puts it back at index
  // 1, giving b,c,a.
  list.Exchange(0, 2);
  list.Move(0, 1);
  EXPECT_EQ(Items(list), (Strings{"b", "c", "a"}));
  list.Delete(1);
  EXPECT_EQ(Items(list), (Strings{"b", "a"}));
  // With two items, both -1 and 2 lie outside 0..Count-1, and the message must carry the offending
  // index.
  for (int32_t bad : {-1, 2}) {
    try {
      list.Get(bad);
      ADD_FAILURE();
    } catch (const fnd::EStringListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(list.Delete(5), fnd::EStringListError);
  EXPECT_THROW(list.Insert(3, "x"), fnd::EStringListError);
  // Capacity 1 is below the current Count of 2, so the list refuses to shrink below its contents.
  EXPECT_THROW(list.SetCapacity(1), fnd::EStringListError);
}

TEST(AnsiStringList, CapacityGrowsInStepsOf4Then16ThenAQuarter) {
  TQmANSIStringList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 100; ++i) {
    list.Add(std::to_string(i));
    // Records a capacity only when it changes, so the vector holds each growth step once.
    if (capacities.empty() || capacities.back() != list.GetCapacity())
      capacities.push_back(list.GetCapacity());
  }
  // Steps of 4 up to 12, then 16 up to 76, then a quarter of the current capacity: 76 + 19 = 95
  // and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

TEST(AnsiStringList, SortedListsFindDuplicatesAndRefuseInserts) {
  struct Case {
    TDuplicates duplicates;
    bool throws;
    int32_t count;
  } cases[] = {{TDuplicates::dupIgnore, false, 3},
               {TDuplicates::dupError, true, 3},
               {TDuplicates::dupAccept, false, 4}};
  for (const Case& c : cases) {
    TQmANSIStringList list;
    list.SetDuplicates(c.duplicates);
    list.SetSorted(true);
    // The list ignores case, so "Apple" sorts before "fig" and "pear" even though 'A' precedes the
    // lower-case letters only in code order.
    for (const char* s : {"pear", "Apple", "fig"}) list.Add(s);
    EXPECT_EQ(Items(list), (Strings{"Apple", "fig", "pear"}));
    if (c.throws) {
      EXPECT_THROW(list.Add("FIG"), fnd::EStringListError);
    } else {
      // "FIG" equals "fig" when case is ignored; dupIgnore returns the existing item's index 1,
      // and dupAccept inserts the new item at that same index.
      int32_t index = list.Add("FIG");
      EXPECT_EQ(index, 1);
    }
    EXPECT_EQ(list.Count(), c.count);
    int32_t at = -1;
    EXPECT_TRUE(list.Find("APPLE", at));  // case-insensitive list
    EXPECT_EQ(at, 0);
    // A failed Find leaves the insertion point in at: after every fig-like item, so 2 with three
    // items and 3 when "FIG" was accepted.
    EXPECT_FALSE(list.Find("grape", at));
    EXPECT_EQ(at, c.count == 4 ? 3 : 2);
    EXPECT_EQ(list.IndexOf("PEAR"), c.count - 1);
    // Insert and Put could break the order, so a sorted list rejects both.
    EXPECT_THROW(list.Insert(0, "x"), fnd::EStringListError);
    EXPECT_THROW(list.Put(0, "x"), fnd::EStringListError);
  }
}

TEST(AnsiStringList, CaseSensitivityDecidesComparisonAndResorts) {
  TQmANSIStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupAccept);
  // Ignoring case, "b" and "B" compare equal, so dupAccept is needed to keep all four items.
  for (const char* s : {"b", "B", "a", "A"}) list.Add(s);
  EXPECT_EQ(list.IndexOf("b") >= 0, true);
  // Switching to case-sensitive comparison re-sorts the sorted list, after which IndexOf tells "a"
  // from "A".
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("a") >= 0, true);
  EXPECT_EQ(list.Get(list.IndexOf("a")), "a");
  EXPECT_EQ(list.Get(list.IndexOf("A")), "A");
  for (int32_t i = 1; i < list.Count(); ++i) EXPECT_LE(list.CompareStrings(list[i - 1], list[i]), 0);
}

TEST(AnsiStringList, SortKeepsEveryItemWithItsObject) {
  TQmANSIStringList list;
  std::vector<std::unique_ptr<fnd::TObject>> objects;
  std::vector<std::string> words;
  // As 211 is prime and 7919 is not a multiple of it, the 200 values are distinct and arrive out
  // of order; as text, "10" also sorts before "9".
  for (int i = 0; i < 200; ++i) words.push_back(std::to_string((i * 7919) % 211));
  for (const std::string& w : words) {
    objects.push_back(std::make_unique<fnd::TObject>());
    list.AddObject(w, objects.back().get());
  }
  std::vector<fnd::TObject*> before(list.Count());
  // Snapshot of each object's original position, so after sorting every object can be traced back
  // to the word it was added with.
  for (int32_t i = 0; i < list.Count(); ++i) before[static_cast<std::size_t>(i)] = list.Objects(i);
  list.Sort();
  for (int32_t i = 1; i < list.Count(); ++i) EXPECT_LE(list.CompareStrings(list[i - 1], list[i]), 0);
  for (int32_t i = 0; i < list.Count(); ++i) {
    auto it = std::find(before.begin(), before.end(), list.Objects(i));
    ASSERT_NE(it, before.end());
    // Fails if Sort moved a string without moving its object alongside it.
    EXPECT_EQ(words[static_cast<std::size_t>(it - before.begin())], list[i]);
  }
}

TEST(AnsiStringList, NamesAndValues) {
  TQmANSIStringList list;
  list.SetText("Reader=ACS 1\r\nNoValue\r\nSlot=2\r\n");
  // Name lookup ignores case, and the value is everything after the first separator, spaces
  // included.
  EXPECT_EQ(list.Values("reader"), "ACS 1");
  EXPECT_EQ(list.Names(0), "Reader");
  // A line without the separator has an empty name.
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "2");
  EXPECT_EQ(list.Values("NoValue"), "");
  // SetValues replaces the value of an existing name and appends "name=value" for an unknown name.
  list.SetValues("Slot", "3");
  list.SetValues("New", "x");
  EXPECT_EQ(Items(list), (Strings{"Reader=ACS 1", "NoValue", "Slot=3", "New=x"}));
  list.SetValues("Reader", "");  // an empty value deletes the entry
  // Index -1 addresses no existing entry, so the value is appended with an empty name, giving
  // "=tail".
  list.SetValueFromIndex(-1, "tail");
  EXPECT_EQ(Items(list), (Strings{"NoValue", "Slot=3", "New=x", "=tail"}));
  // The separator may be longer than one character.
  list.SetNameValueSeparator(":=");
  list.Add("k:=v");
  EXPECT_EQ(list.Values("K"), "v");
}

TEST(AnsiStringList, TextSplitsAtEveryKindOfLineEnd) {
  TQmANSIStringList list;
  struct Case {
    std::string_view text;
    Strings items;
  } cases[] = {
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"", {}},
      {"\n", {""}},
      {"last", {"last"}},
  };
  for (const Case& c : cases) {
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
  list.SetText("x\ny");
  // Text ends every item with the line break, the last one included, and CR LF is the default.
  EXPECT_EQ(list.Text(), "x\r\ny\r\n");
  list.SetLineBreak("|");
  // Once the line break is "|", only "|" splits lines and a plain LF stays inside the item.
  list.SetText("a|b\nc|");
  EXPECT_EQ(Items(list), (Strings{"a", "b\nc"}));
  EXPECT_EQ(list.Text(), "a|b\nc|");
}

TEST(AnsiStringList, ZeroTerminatedTextFormsMatchText) {
  fnd::TQmANSIStringList list;
  const char* text = "one\r\ntwo";
  list.SetText(text);
  EXPECT_EQ(Items(list), (Strings{"one", "two"}));
  // GetText hands back a newly allocated zero-terminated copy that the caller owns.
  std::unique_ptr<char[]> copy = list.GetText();
  EXPECT_STREQ(copy.get(), "one\r\ntwo\r\n");
  EXPECT_EQ(std::string(copy.get()), list.Text());  // a copy: the list keeps its own text
  // A null pointer clears the list instead of being read.
  list.SetText(static_cast<const char*>(nullptr));
  EXPECT_EQ(list.Count(), 0);
  // An empty list still yields a valid empty string, never a null pointer.
  EXPECT_STREQ(list.GetText().get(), "");
}

TEST(AnsiStringList, DelimitedTextQuotesWhatNeedsIt) {
  struct Case {
    Strings items;
    bool strict;
    std::string text;
  } cases[] = {
      {{"a b", "c"}, false, "\"a b\",c"},
      {{"a b", "c"}, true, "a b,c"},
      {{""}, false, "\"\""},
      {{"say \"hi\"", "x,y"}, true, "\"say \"\"hi\"\"\",\"x,y\""},
      {{"", ""}, false, ","},
  };
  for (const Case& c : cases) {
    TQmANSIStringList list;
    list.SetStrictDelimiter(c.strict);
    for (const std::string& s : c.items) list.Add(s);
    EXPECT_EQ(list.DelimitedText(), c.text);
    // Each case must also read back into the same items under the same strict setting.
    TQmANSIStringList back;
    back.SetStrictDelimiter(c.strict);
    back.SetDelimitedText(c.text);
    EXPECT_EQ(Items(back), c.items) << c.text;
  }
}

TEST(AnsiStringList, DelimitedTextParsing) {
  struct Case {
    std::string_view text;
    bool strict;
    Strings items;
  } cases[] = {
      {"  a, b ,c", false, {"a", "b", "c"}},  {"a b,c", false, {"a", "b", "c"}},
      {"a b,c", true, {"a b", "c"}},          {"a,", false, {"a", ""}},
      {"\"x\"\"y\",z", false, {"x\"y", "z"}}, {"", false, {}},
  };
  for (const Case& c : cases) {
    TQmANSIStringList list;
    list.SetStrictDelimiter(c.strict);
    list.SetDelimitedText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
}

TEST(AnsiStringList, CommaTextLeavesTheListsOwnSettings) {
  TQmANSIStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  // CommaText always uses a comma and the double quote, whatever Delimiter and QuoteChar are set
  // to, and leaves those settings untouched.
  list.SetCommaText("a,\"b c\"");
  EXPECT_EQ(Items(list), (Strings{"a", "b c"}));
  EXPECT_EQ(list.CommaText(), "a,\"b c\"");
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.QuoteChar(), '\'');
  EXPECT_EQ(list.DelimitedText(), "a;'b c'");
}

TEST(AnsiStringList, OwnedObjectsAreFreedOnDeleteClearAndDestruction) {
  int deaths = 0;
  {
    // The true argument makes the list own its objects, so it frees each one when its entry goes
    // away.
    TQmANSIStringList list(true);
    list.AddObject("a", new Tracked(&deaths));
    list.AddObject("b", new Tracked(&deaths));
    list.AddObject("c", new Tracked(&deaths));
    list.Delete(0);
    EXPECT_EQ(deaths, 1);
    list.Move(0, 1);  // moving keeps the object alive
    EXPECT_EQ(deaths, 1);
    list.Clear();
    // Clear freed the two objects left after the Delete.
    EXPECT_EQ(deaths, 3);
    list.AddObject("d", new Tracked(&deaths));
  }
  // Leaving the scope destroys the list, which frees "d".
  EXPECT_EQ(deaths, 4);
  TQmANSIStringList notOwning;
  Tracked kept(&deaths);
  notOwning.AddObject("k", &kept);
  // A list that does not own its objects never deletes them; kept lives on the stack.
  notOwning.Delete(0);
  EXPECT_EQ(deaths, 4);
  // Two strings with one object do not pair up, so AddStrings refuses them.
  EXPECT_THROW(notOwning.AddStrings(Strings{"a", "b"}, std::vector<fnd::TObject*>{nullptr}),
               fnd::EStringListError);
}

TEST(AnsiStringList, EventsFireOutsideUpdatesOnly) {
  TQmANSIStringList list;
  int changing = 0, changed = 0;
  list.SetOnChanging([&](TQmANSIStringList&) { ++changing; });
  list.SetOnChange([&](TQmANSIStringList&) { ++changed; });
  list.Add("a");
  // Outside an update, each change raises OnChanging once, then OnChange.
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.Add("b");
  list.Add("c");
  list.BeginUpdate();
  // Updates nest: only the outermost EndUpdate raises the events, and only once for all the
  // changes made meanwhile.
  list.EndUpdate();
  EXPECT_EQ(changed, 1);
  list.EndUpdate();
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  list.SetText("x\ny");  // one update around the whole text
  EXPECT_EQ(changed, 3);
}

TEST(AnsiStringList, AssignCopiesStringsObjectsAndSettings) {
  TQmANSIStringList source;
  source.SetDelimiter(';');
  source.SetSorted(true);
  source.SetCaseSensitive(true);
  fnd::TObject object;
  source.AddObject("b", &object);
  source.Add("a");
  TQmANSIStringList copy;
  copy.Add("old");
  // Assign replaces the old contents instead of appending to them, and also copies the settings.
  copy.Assign(source);
  EXPECT_EQ(Items(copy), (Strings{"a", "b"}));
  // Objects are copied as pointers: both lists refer to the same object.
  EXPECT_EQ(copy.Objects(1), &object);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_TRUE(copy.CaseSensitive());
  EXPECT_EQ(copy.Delimiter(), ';');
  EXPECT_TRUE(copy.Equals(source));
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 2);  // sorted, duplicates ignored
}

TEST(AnsiStringList, StreamsAndFilesCarryTheTextBytes) {
  TQmANSIStringList list;
  list.SetText("\xC0\xC1\r\nline2");
  std::ostringstream out;
  list.SaveToStream(out);
  // The bytes are written as they are, with no code-page conversion, and each line ends in CR LF.
  EXPECT_EQ(out.str(), "\xC0\xC1\r\nline2\r\n");
  kittest::TempDir dir;
  list.SaveToFile(dir / u"list.txt");
  EXPECT_EQ(kittest::ReadFile(dir / u"list.txt"), "\xC0\xC1\r\nline2\r\n");
  TQmANSIStringList back;
  back.LoadFromFile(dir / u"list.txt");
  EXPECT_TRUE(back.Equals(list));
  std::istringstream in("x\ny");
  back.LoadFromStream(in);
  EXPECT_EQ(Items(back), (Strings{"x", "y"}));
  // A missing file surfaces as the list's own exception type, not as a stream error.
  EXPECT_THROW(back.LoadFromFile(dir / u"missing.txt"), fnd::EStringListError);
  std::string seen;
  // The list supports range-for as well as an explicit enumerator.
  for (const std::string& s : back) seen += s;
  EXPECT_EQ(seen, "xy");
  auto e = back.GetEnumerator();
  int n = 0;
  while (e.MoveNext()) ++n;
  EXPECT_EQ(n, 2);
}

TEST(BufferedString, GrowsByTheTextLengthPlusTheIncrement) {
  fnd::TQmBufferedAnsiString buffer;
  // A fresh buffer reports the default increment of 102400 as its room while holding no text.
  EXPECT_EQ(buffer.BufferRoom(), 102400);
  EXPECT_EQ(buffer.CurrentBufferSize(), 0);
  EXPECT_EQ(buffer.BufferedString(), "");
  buffer.SetBuffSizeIncrement(10);
  buffer.SetCurrentBufferSize(4);
  buffer.AddToBufferedString("abc");
  // BufferRoom is the allocated size; "abc" fits within the 4 set just before, so nothing grows.
  EXPECT_EQ(buffer.BufferRoom(), 4);
  buffer.AddToBufferedString("defgh");  // 1 free, 5 needed: 4 + 5 + 10
  EXPECT_EQ(buffer.BufferRoom(), 19);
  EXPECT_EQ(buffer.BufferedString(), "abcdefgh");
  buffer.AddToBufferedString("");
  // CurrentBufferSize is the length of the text held, here 8, not the room.
  EXPECT_EQ(buffer.CurrentBufferSize(), 8);
  buffer.SetCurrentBufferSize(5);  // cuts the content
  EXPECT_EQ(buffer.BufferedString(), "abcde");
  buffer.SetCurrentBufferSize(50);  // only adds room
  EXPECT_EQ(buffer.BufferedString(), "abcde");
  // Growing past the held text enlarges the room without changing the text.
  EXPECT_EQ(buffer.BufferRoom(), 50);
  std::ostringstream out;
  buffer.SaveToStream(out);
  EXPECT_EQ(out.str(), "abcde");
  for (int32_t bad : {0, -5}) {
    buffer.SetBuffSizeIncrement(bad);
    // An increment of zero or below falls back to the default 102400.
    EXPECT_EQ(buffer.BuffSizeIncrement(), 102400);
  }
  buffer.SetBufferedString("xy");
  // Setting the whole text sizes the room to exactly its length.
  EXPECT_EQ(buffer.BufferRoom(), 2);
  buffer.ClearBufferedString();
  EXPECT_EQ(buffer.CurrentBufferSize(), 0);
  // Clearing empties the text and resets the room to the default increment.
  EXPECT_EQ(buffer.BufferRoom(), 102400);

  // The UTF-16 buffer appends the same way as the 8-bit one.
  fnd::TQmBufferedString wide;
  wide.AddToBufferedString(u"Ключ");
  wide.AddToBufferedString(u"=1");
  EXPECT_EQ(wide.BufferedString(), u"Ключ=1");
}

TEST(BooleanText, GivesUpperCaseWords) {
  EXPECT_EQ(fnd::BooleanToText(true), "TRUE");
  EXPECT_EQ(fnd::BooleanToText(false), "FALSE");
}

}  // namespace
