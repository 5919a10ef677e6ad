// The store, chain and revocation-list rules that need no provider.
#include <gtest/gtest.h>

#include "capi_codec.h"
#include "capi_storerules.h"
#include "capi_test_der.h"
#include "der.h"

namespace {

using namespace capi;

// Each case pairs a set of chain status bits with the code ChainStatusToCode must return. When
// several listed bits are set, the highest one decides: 0x21 holds 0x1 and 0x20 and gives 54, not
// 49, and 0x10021 gives 65. The 0x40 bit is dropped only when no other error bit is set, so 0x41
// still gives 49.
TEST(ChainStatus, MapsToResultCodes) {
  const struct {
    uint32_t Status;
    int32_t Code;
  } cases[] = {
      {0x0, 0},        {0x40, 0},  // unknown revocation status alone is accepted
      {0x01000040, 0},             // offline revocation is ignored
      {0x01000000, 0}, {0x1, 49},  {0x2, 50},  {0x4, 51},     {0x8, 52},
      {0x10, 53},      {0x20, 54}, {0x80, 56}, {0x10000, 65}, {0x21, 54},  // the last listed bit wins
      {0x41, 49},                   // unknown revocation does not hide another error
      {0x10021, 65},   {0x100, 7},  // an unlisted bit gives the general code
  };
  // The status is printed in hex on failure so the failing row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(ChainStatusToCode(c.Status), c.Code) << std::hex << c.Status;
}

// ChainFlags gives 0x1 with no revocation mode set and 0x90000001 with aCRLVerifyDir alone. Once
// aCRLVerifyChain is set the result is 0xA0000001 whether aCRLVerifyDir is on or off, so the chain
// mode overrides the directory mode.
TEST(ChainStatus, FlagsFollowTheRevocationMode) {
  TPubKeyIdentifiers ids;
  EXPECT_EQ(ChainFlags(ids), 0x1u);
  ids.aCRLVerifyDir = true;
  EXPECT_EQ(ChainFlags(ids), 0x90000001u);
  ids.aCRLVerifyChain = true;
  EXPECT_EQ(ChainFlags(ids), 0xA0000001u);
  ids.aCRLVerifyDir = false;
  EXPECT_EQ(ChainFlags(ids), 0xA0000001u);
}

// CrlTimeText prints day-month-year and then the time. The year has two digits through 2099 and
// four digits only after 2099 when the second argument is true, so 2101 prints "2101" with true
// and "01" with false. A leap day in 2000 and the year 1601 also print two digits.
TEST(CrlTime, TwoDigitYearsUntil2100ThenFourWhereAllowed) {
  const uint64_t t2099 = der::ToFileTime({2099, 12, 31, 23, 59, 58});
  const uint64_t t2101 = der::ToFileTime({2101, 3, 5, 14, 7, 9});
  const uint64_t t2018 = der::ToFileTime({2018, 3, 5, 14, 7, 9});
  EXPECT_EQ(CrlTimeText(t2018, true), u"05-03-18 14:07:09");
  EXPECT_EQ(CrlTimeText(t2099, true), u"31-12-99 23:59:58");
  EXPECT_EQ(CrlTimeText(t2101, true), u"05-03-2101 14:07:09");  // "NotAfter="
  EXPECT_EQ(CrlTimeText(t2101, false), u"05-03-01 14:07:09");   // "RDate=" keeps two digits
  EXPECT_EQ(CrlTimeText(der::ToFileTime({2000, 2, 29, 0, 0, 0}), true), u"29-02-00 00:00:00");
  EXPECT_EQ(CrlTimeText(der::ToFileTime({1601, 1, 1, 0, 0, 0}), true), u"01-01-01 00:00:00");
}

// IsPlainFileName refuses empty and dot-only names, path separators, drive and stream colons,
// wildcards, quotes, angle brackets, pipes and tabs. It also refuses device names in any case,
// even with an extension or with a space before one. COM10 and CONSOLE pass because only the exact
// device names count, and a trailing dot as in "abc." is allowed.
TEST(CertFileNames, OnlyPlainNamesAreUsed) {
  const struct {
    std::u16string_view Name;
    bool Plain;
  } cases[] = {
      {u"Иванов И.И.", true}, {u"abc", true},        {u"a.b.c", true}, {u"..", false},
      {u".", false},          {u"..\\..\\x", false}, {u"a/b", false},  {u"C:x", false},
      {u"a:stream", false},   {u"a*", false},        {u"a?", false},   {u"a|b", false},
      {u"a\"b", false},       {u"<a>", false},       {u"a\tb", false}, {u"CON", false},
      {u"con.txt", false},    {u"Nul", false},       {u"COM1", false}, {u"lpt9.cer", false},
      {u"COM10", true},       {u"CONSOLE", true},    {u"abc.", true},  {u"CON .x", false},
      {u"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPlainFileName(c.Name), c.Plain) << std::string(c.Name.begin(), c.Name.end());
  // CertFileName keeps a plain first argument and falls back to the second when the first is not
  // plain. An empty first argument is the exception: it yields an empty result, not the fallback.
  EXPECT_EQ(CertFileName(u"..\\..\\x", u"0102"), u"0102");
  EXPECT_EQ(CertFileName(u"abc", u"0102"), u"abc");
  EXPECT_EQ(CertFileName(u"", u"0102"), u"");  // the numbered "cer" name takes over
}

// These cases show where the line falls. A single parent step, as in "..", "sub\\..\\.." or
// "C:sub\\..", counts as no folder, while "..\\.." and "..\\IN" count as folders. Bare "..." and
// ". " count as the current folder, but "...\\" and "IN." do not.
TEST(StoreFileNames, EverySpellingOfNoFolderOrTheCurrentOne) {
  // The current folder (of the process or of a drive) and its parent, however spelt.
  for (std::u16string_view path :
       {u"",          u".",       u".\\",      u".\\.", u"./.", u".\\\\.\\",   u"..",
        u"..\\",      u"..\\.",   u".\\..",    u"C:",   u"C:.", u"C:.\\",      u"c:.\\.",
        u"C:sub\\..", u"sub\\..", u"sub/../.", u"...",  u". ",  u"sub\\..\\.."})
    EXPECT_TRUE(NamesNoFolder(path)) << std::string(path.begin(), path.end());
  // Folders of their own: below or above those, rooted, on a share, or a name the system keeps.
  for (std::u16string_view path :
       {u"IN", u"IN\\", u".\\IN", u"IN\\.", u"C:IN", u"C:\\", u"C:\\.", u"\\", u"\\.", u"\\\\srv\\share",
        u"..\\..", u"..\\IN", u"...\\", u"IN.", u"sub\\..\\IN"})
    EXPECT_FALSE(NamesNoFolder(path)) << std::string(path.begin(), path.end());
}

// StoreRebuildReasons returns one digit for each reason to rebuild. Changing only the CRL path
// gives "5", and then also turning aVerifyCert off gives "56". Reason 8 appears when the fourth
// argument is false and the fifth is true, and reason 7 appears when the third argument is false.
TEST(StoreCache, RebuildReasonsListEveryDifference) {
  TPubKeyIdentifiers ids;
  ids.aCurrentUserCertificate = u"self.cer";
  ids.aUIDLocation = u"2.5.4.3";
  ids.aAbonentCertPath = u"AB";
  ids.aCACertificate = u"CA";
  ids.aCRLPath = u"CRL\\";
  ids.aVerifyCert = true;
  TStoreCacheKey kept{u"self.cer", u"2.5.4.3", u"AB", u"CA", u"CRL\\", true};
  EXPECT_EQ(StoreRebuildReasons(kept, ids, true, true, true), u"");
  EXPECT_EQ(StoreRebuildReasons(kept, ids, true, false, false), u"");
  EXPECT_EQ(StoreRebuildReasons(kept, ids, true, false, true), u"8");
  ids.aCRLPath = u"CRL2\\";
  EXPECT_EQ(StoreRebuildReasons(kept, ids, true, true, true), u"5");
  // An empty key differs in every text field, giving 1 to 5. The false third argument adds 7, and
  // the last two arguments add 8.
  EXPECT_EQ(StoreRebuildReasons(TStoreCacheKey{}, ids, false, false, true),
            u"123457"
            u"8");
  ids.aVerifyCert = false;
  EXPECT_EQ(StoreRebuildReasons(kept, ids, true, true, false), u"56");
}

TEST(NameAttributes, TheLaterOfTwoAttributesWins) {
  const capitest::TBytes name = capitest::Name({{"2.5.4.11", der::kUtf8String, "first"},
                                                {"2.5.4.3", der::kUtf8String, "cn"},
                                                {"2.5.4.11", der::kUtf8String, "second"}});
  EXPECT_EQ(GetNameAttributeByOID(name, "2.5.4.11"), u"second");
  EXPECT_EQ(GetNameAttributeByOID(name, "2.5.4.1"), u"");
  EXPECT_EQ(GetNameAttributeByOID(capitest::TBytes{0x30, 0x05}, "2.5.4.3"), u"");  // does not decode
}

}  // namespace
