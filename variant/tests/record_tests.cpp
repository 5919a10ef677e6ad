// The record itself: kinds and names, the empty value, sizes, lengths, value semantics.
#include <gtest/gtest.h>

#include "var_test_util.h"

namespace {

using namespace vartest;

// KindName looks names up by ordinal in the 27 entries of KindNames. An ordinal outside the table
// is shown as its number in brackets, so 200 gives "(200)".
TEST(VariantRecord, KindNamesFollowTheOrdinals) {
  EXPECT_EQ(KindNames.size(), 27u);
  const std::pair<TVtxType, const char*> names[] = {{vtNone, "None"},
                                                    {vtCOMObj, "COMObj"},
                                                    {vtByte, "Byte"},
                                                    {vtSmallint, "Smallint"},
                                                    {vtWord, "Word"},
                                                    {vtInt32, "Int32"},
                                                    {vtUInt32, "UInt32"},
                                                    {vtDouble, "Double"},
                                                    {vtExtended, "Extended"},
                                                    {vtChar, "Char"},
                                                    {vtString, "String"},
                                                    {vtBoolean, "Boolean"},
                                                    {vtWordBool, "WordBool"},
                                                    {vtPointer, "Pointer"},
                                                    {vtSysDate, "SysDate"},
                                                    {vtSysTime, "SysTime"},
                                                    {vtDateTime, "DateTime"},
                                                    {vtVariant, "Variant"},
                                                    {vtInt64, "Int64"},
                                                    {vtUInt64, "UInt64"},
                                                    {vtCurrency, "Currency"},
                                                    {vtANSIChar, "ANSIChar"},
                                                    {vtANSIString, "ANSIString"},
                                                    {vtBytes, "Bytes"},
                                                    {vtObj, "Obj"},
                                                    {vtArray, "Array"},
                                                    {vtRecord, "Record"}};
  // The int value printed with a failed check names the ordinal that broke.
  for (const auto& [kind, name] : names) EXPECT_EQ(KindName(kind), name) << int(kind);
  EXPECT_EQ(KindName(static_cast<TVtxType>(200)), "(200)");
}

TEST(VariantRecord, NullClearAndIsNull) {
  // Null() and the shared NullVariant are both empty records, and NullVariant's payload bits are
  // zero.
  EXPECT_TRUE(TQmVariant::Null().IsNULL());
  EXPECT_TRUE(NullVariant.IsNULL());
  EXPECT_EQ(NullVariant.vUInt64, 0u);

  TQmVariant v(u"held");
  EXPECT_FALSE(v.IsNULL());
  // Clear makes the record empty and drops its text, so vString is empty afterwards.
  v.Clear();
  EXPECT_TRUE(v.IsNULL());
  EXPECT_TRUE(v.vString.empty());

  TQmVariant bytes(TBytes{1, 2, 3});
  // A cleared byte record holds no bytes.
  bytes.Clear();
  EXPECT_EQ(bytes.vBytes.size(), 0u);
}

TEST(VariantRecord, SizeOfEveryKind) {
  // Size is the payload's byte size, and for texts it is code units times unit width: u"abc" gives
  // 6, "abc" gives 3. COMObj, Pointer, Variant, Obj and the unknown ordinal 99 report 0, and
  // Extended reports 8.
  const std::pair<TQmVariant, int32_t> cases[] = {{TQmVariant(), 0},
                                                  {Sample(vtCOMObj), 0},
                                                  {TQmVariant(uint8_t{1}), 1},
                                                  {TQmVariant(int16_t{1}), 2},
                                                  {TQmVariant(uint16_t{1}), 2},
                                                  {TQmVariant(1), 4},
                                                  {TQmVariant(1u), 4},
                                                  {TQmVariant(1.0), 8},
                                                  {Extended(1), 8},
                                                  {TQmVariant(u'a'), 2},
                                                  {TQmVariant(u"abc"), 6},
                                                  {TQmVariant(true), 1},
                                                  {WordBool(-1), 2},
                                                  {Sample(vtPointer), 0},
                                                  {SysDate(1), 4},
                                                  {SysTime(1), 4},
                                                  {DateTime(1), 8},
                                                  {Make(vtVariant), 0},
                                                  {TQmVariant(int64_t{1}), 8},
                                                  {TQmVariant(uint64_t{1}), 8},
                                                  {Cur(1), 8},
                                                  {TQmVariant('a'), 1},
                                                  {TQmVariant("abc"), 3},
                                                  {TQmVariant(TBytes{1, 2}), 2},
                                                  {Sample(vtObj), 0},
                                                  {TQmVariant(u""), 0},
                                                  {Make(static_cast<TVtxType>(99)), 0}};
  // The kind name labels the failing case.
  for (const auto& [v, size] : cases) EXPECT_EQ(v.Size(), size) << KindName(v.varType);
}

TEST(VariantRecord, LengthOfTextsAndBytesOnly) {
  EXPECT_EQ(TQmVariant(u"").Length(), 0);
  // The code point above U+FFFF takes two UTF-16 code units, and with 'x' the length is 3.
  EXPECT_EQ(TQmVariant(u"\U0001F600x").Length(), 3);  // code units, not characters
  EXPECT_EQ(TQmVariant("abcd").Length(), 4);
  EXPECT_EQ(TQmVariant(TBytes{}).Length(), 0);
  EXPECT_EQ(TQmVariant(TBytes{9, 8, 7}).Length(), 3);
  // Every other simple kind, taken from Sample, must raise, and the message must name that kind.
  for (int k = 0; k < kSimpleKindCount; ++k) {
    const auto kind = static_cast<TVtxType>(k);
    if (kind == vtString || kind == vtANSIString || kind == vtBytes) continue;
    EXPECT_EQ(ConvertErrorOf([&] { (void)Sample(kind).Length(); }),
              "Incompatible type in variant length operator: " + KindName(kind));
  }
}

// SetLength pads with zeros when growing and cuts from the end when shrinking, keeping the leading
// content.
TEST(VariantRecord, SetLengthKeepsTheLeadingContent) {
  TQmVariant bytes(TBytes{1, 2});
  // sharer copies the record and so shares its byte array, as the last test shows; growing must
  // not change what sharer sees.
  const TQmVariant sharer = bytes;
  TQmVariant::SetLength(bytes, 4);
  EXPECT_EQ(bytes.vBytes.ToVector(), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(sharer.vBytes.ToVector(), (std::vector<uint8_t>{1, 2}));  // the new array is the record's own
  TQmVariant::SetLength(bytes, 1);
  EXPECT_EQ(bytes.vBytes.ToVector(), (std::vector<uint8_t>{1}));
  TQmVariant::SetLength(bytes, 0);
  EXPECT_EQ(bytes.Length(), 0);

  TQmVariant text(u"abc");
  TQmVariant::SetLength(text, 2);
  EXPECT_EQ(text.vString, u"ab");
  TQmVariant::SetLength(text, 3);
  // Growing a String pads it with NUL code units, and its kind stays String.
  EXPECT_EQ(text.vString, std::u16string(u"ab\0", 3));
  EXPECT_EQ(text.varType, vtString);

  TQmVariant ansi("abc");
  // ANSI texts are padded the same way: "abc" grown to 5 gives "abc" and two NULs.
  TQmVariant::SetLength(ansi, 5);
  EXPECT_EQ(ansi.vANSIString, std::string("abc\0\0", 5));

  TQmVariant d(1.5);
  // A kind without a length raises and leaves the record a Double.
  EXPECT_EQ(ConvertErrorOf([&] { TQmVariant::SetLength(d, 3); }),
            "Incompatible type in variant SetLength procedure: Double");
  EXPECT_EQ(d.varType, vtDouble);
  // A negative length raises and keeps the length 3 set just before.
  EXPECT_FALSE(ConvertErrorOf([&] { TQmVariant::SetLength(text, -1); }).empty());
  EXPECT_EQ(text.Length(), 3);
}

// String copies are independent values, while Bytes copies share one array. SetElement counts
// string positions from 1 (index 1 replaces the first character) and byte positions from 0.
TEST(VariantRecord, StringsAreValuesWhileBytesAndInterfacesAreShared) {
  TQmVariant a(u"abc");
  TQmVariant b = a;
  b.SetElement(1, TQmVariant(u'X'));
  EXPECT_EQ(a.vString, u"abc");
  EXPECT_EQ(b.vString, u"Xbc");

  TQmVariant c(TBytes{1, 2});
  TQmVariant d = c;
  d.SetElement(0, TQmVariant(uint8_t{9}));
  EXPECT_EQ(c.vBytes.ToVector(), (std::vector<uint8_t>{9, 2}));
  // SameArray confirms that both records still point at one array.
  EXPECT_TRUE(c.vBytes.SameArray(d.vBytes));
}

#if !defined(_WIN32)
// A dispatch interface that counts its references (the win32 build tests a real one with the OLE bridge).
struct CountedDispatch final : TDispatchIntf {
  // Starts at 1 for the test's own hold; Release never frees the object.
  uint32_t refs = 1;
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
};

// The count rises with each copy and each extraction, and falls when a holder is cleared or goes
// out of scope.
TEST(VariantRecord, InterfaceReferencesAreCounted) {
  CountedDispatch intf;
  {
    TQmVariant a{TDispatchRef(&intf)};
    EXPECT_EQ(intf.refs, 2u);
    TQmVariant b = a;
    EXPECT_EQ(intf.refs, 3u);
    b.Clear();
    EXPECT_EQ(intf.refs, 2u);
    // The cast hands out a new TDispatchRef, which adds a reference of its own.
    const TDispatchRef out = static_cast<TDispatchRef>(a);
    EXPECT_EQ(out.get(), &intf);
    EXPECT_EQ(intf.refs, 3u);
  }
  // All holders in the block are gone, so only the test's hold remains.
  EXPECT_EQ(intf.refs, 1u);
}
#endif

}  // namespace
