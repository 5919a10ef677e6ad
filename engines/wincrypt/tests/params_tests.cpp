// The parameter table and the text rules behind the parameter routines.
#include <gtest/gtest.h>

#include <string>

#include "capi_params.h"

namespace {

using namespace capi;

// Pos turns a parameter constant into its index in the table, so each check below fails if an
// entry is missing or the order shifts; the size is asserted first so that indexing never runs
// past the end.
TEST(CapiParams, TableHas46NamesAndDefaultsInOrder) {
  auto table = CapiParamTable();
  ASSERT_EQ(table.size(), 46u);
  EXPECT_EQ(table[Pos(kPrmCryptoProvider)].Name, u"Crypto Provider");
  EXPECT_EQ(table[Pos(kPrmAbonentsDir)].Name, u"Abonents cerificates dir");
  EXPECT_EQ(table[Pos(kPrmAbonentsDir)].Default, u"A:\\ABONENT");
  EXPECT_EQ(table[Pos(kPrmKeyUsageOIDs)].Default, u"1.3.6.1.5.5.7.3.2;1.2.643.2.2.34.2");
  EXPECT_EQ(table[Pos(kPrmIncludeSignerCert)].Name, u"Include signer cert in sign");
  EXPECT_EQ(table[Pos(kPrmVerifyCertOnSign)].Default, u"Yes");
  EXPECT_EQ(table[Pos(kPrmKGSMIMECapabilities)].Name, u"Key gen - SMIME Capabilities");
  EXPECT_EQ(table[Pos(kPrmTokenID)].Name, u"Token ID");
}

// UIDLocationToOID maps a keyword in any case to an attribute OID; an empty value and a prefixed
// form such as Ketrel_CN give the same OID as CN, while SN, Morvay_SN, a dotted OID and CCERT come
// back unchanged.
TEST(CapiParams, LocationKeywordsBecomeAttributeOIDs) {
  struct Case {
    std::u16string_view in, out;
  };
  const Case cases[] = {{u"CN", u"2.5.4.3"},
                        {u"", u"2.5.4.3"},
                        {u"cn", u"2.5.4.3"},
                        {u"Ketrel_CN", u"2.5.4.3"},
                        {u"C", u"2.5.4.6"},
                        {u"L", u"2.5.4.7"},
                        {u"S", u"2.5.4.8"},
                        {u"O", u"2.5.4.10"},
                        {u"ou", u"2.5.4.11"},
                        {u"E", u"1.2.840.113549.1.9.1"},
                        {u"SN", u"SN"},
                        {u"Morvay_SN", u"Morvay_SN"},
                        {u"1.2.643.100.3", u"1.2.643.100.3"},
                        {u"CCERT", u"CCERT"}};
  // The failure message narrows the input one char16_t at a time, which is enough for the ASCII
  // cases here.
  for (const Case& c : cases)
    EXPECT_EQ(UIDLocationToOID(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

// Built-in algorithm names match only in their exact case, so "sha1" yields an empty string rather
// than any fallback.
TEST(CapiParams, AlgorithmNamesAndListNames) {
  EXPECT_EQ(BuiltInAlgorithmOID(kHashGroup, u"GOST_R3411"), u"1.2.643.2.2.9");
  EXPECT_EQ(BuiltInAlgorithmOID(kHashGroup, u"sha1"), u"");  // exact case only
  EXPECT_EQ(BuiltInAlgorithmOID(kEncryptGroup, u"DESCBC"), u"1.3.14.3.2.7");
  EXPECT_EQ(BuiltInAlgorithmOID(kSignGroup, u"X957_SHA1DSA"), u"1.2.840.10040.4.3");

  fnd::TStringPairList list;
  list.AddPair(u"1.2.3.4", u"Some hash");
  // OIDByListName first looks for a list entry named exactly so, then takes the text in the last
  // parenthesised part, and otherwise returns the name unchanged; a ")" with no "(" before it is
  // not taken as a pair.
  EXPECT_EQ(OIDByListName(list, u"Some hash"), u"1.2.3.4");
  EXPECT_EQ(OIDByListName(list, u"Name (with) words (1.2.3)"), u"1.2.3");
  EXPECT_EQ(OIDByListName(list, u"Other"), u"Other");
  EXPECT_EQ(OIDByListName(list, u"no paren)"), u"no paren)");
}

// The macro is found in any case and anywhere in the value, and every occurrence is replaced, as
// the second case with two spellings shows.
TEST(CapiParams, RootMacroExpandsAnywhereKeepingCase) {
  EXPECT_EQ(ExpandRootMacroAnywhere(u"DISK:%OrvelRoot%\\Keys", u"C:\\Root\\"), u"DISK:C:\\Root\\Keys");
  EXPECT_EQ(ExpandRootMacroAnywhere(u"a%orvelroot%b;%ORVELROOT%\\c", u"R\\"), u"aR\\b;R\\c");
  EXPECT_EQ(ExpandRootMacroAnywhere(u"plain", u"R\\"), u"plain");
  // A root holding the macro itself is inserted once, not expanded for ever.
  EXPECT_EQ(ExpandRootMacroAnywhere(u"%OrvelRoot%x", u"%OrvelRoot%\\"), u"%OrvelRoot%\\x");
}

TEST(CapiParams, CRLDirForms) {
  struct Case {
    std::u16string_view value, folder;
    bool chain, dir;
  };
  // One entry: USE_URL or CHAIN_CHECK in exact case sets only VerifyChain, and anything else is a
  // folder that also sets VerifyDir. Two entries: the keyword matches in any case. Two paths, or
  // three entries, give an empty form.
  const Case cases[] = {
      {u"", u"", false, false},
      {u"C:\\CRL", u"C:\\CRL", false, true},
      {u"USE_URL", u"", true, false},
      {u"CHAIN_CHECK", u"", true, false},
      {u"use_url", u"use_url", false, true},  // one entry: the keyword only in its exact case
      {u"C:\\CRL;use_url", u"C:\\CRL", true, true},
      {u"Chain_Check;C:\\CRL", u"C:\\CRL", true, true},
      {u"C:\\A;C:\\B", u"", false, false},
      {u"USE_URL;C:\\A;C:\\B", u"", false, false},
  };
  for (const Case& c : cases) {
    TCRLDirForm form = SplitCRLDir(c.value);
    EXPECT_EQ(form.Folder, c.folder);
    EXPECT_EQ(form.VerifyChain, c.chain);
    EXPECT_EQ(form.VerifyDir, c.dir);
  }
}

// TryStrToInt accepts the full int32 range including INT32_MIN, and rejects empty text, a lone
// sign, trailing characters (even a space) and a value one past INT32_MAX.
TEST(CapiParams, IntegersAndTrim) {
  int32_t v = 0;
  EXPECT_TRUE(TryStrToInt(u"365", v));
  EXPECT_EQ(v, 365);
  EXPECT_TRUE(TryStrToInt(u"-2147483648", v));
  EXPECT_EQ(v, INT32_MIN);
  for (std::u16string_view bad : {u"", u"abc", u"12a", u"2147483648", u"-", u"1 "})
    EXPECT_FALSE(TryStrToInt(bad, v));
  // Trim strips spaces, tabs and line-end characters from both ends but keeps the inner space.
  EXPECT_EQ(Trim(u" \t x y \r\n"), u"x y");
}

}  // namespace
