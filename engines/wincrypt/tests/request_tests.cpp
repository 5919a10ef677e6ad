// A new key's request on every build: the extension lists of a first key, a CCERT key and a renewal read
// back with the certificate helpers, the request body, its text, and the container-name and key-length
// rules of a generation.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "capi_request.h"
#include "capi_test_der.h"
#include "certparse.h"

using namespace capi;

namespace {

// A decode failure is recorded by EXPECT and the partial list is returned.
std::vector<crt::TExtension> Extensions(const TBytes& list) {
  std::vector<crt::TExtension> out;
  EXPECT_EQ(crt::DecodeExtensions(list, out), 0u);
  return out;
}

std::vector<std::string> OIDs(const std::vector<crt::TExtension>& list) {
  std::vector<std::string> out;
  for (const crt::TExtension& x : list) out.push_back(x.OID);
  return out;
}

// Reads an alternative-name extension's value as GeneralNames.
std::vector<crt::TAltName> AltNames(const crt::TExtension& x) {
  std::vector<crt::TAltName> names;
  EXPECT_EQ(crt::DecodeGeneralNames(x.Value, names), 0u);
  return names;
}

// Skips the tag and one length byte, so it reads only short-form lengths. Anything else, or a
// value under two bytes, gives "?".
std::string Printable(der::TBytesView value) {
  // The other name's value: PrintableString with a short length.
  if (value.size() < 2 || value[0] != der::kPrintableString) return "?";
  return std::string(value.begin() + 2, value.end());
}

TEST(NewKeyRequest, FirstKeyExtensionSets) {
  struct Case {
    const char* what;
    bool flag;
    std::u16string nameOrIter, usages, smime;
    std::vector<std::string> oids;
    crt::TAltNameKind kind;
  };
  const std::vector<Case> cases = {
      {"iterator in the subject: no alternative name",
       false,
       u"0",
       u"",
       u"",
       {},
       crt::TAltNameKind::OtherName},
      {"iterator 7 as other name",
       false,
       u"7",
       u"digitalSignature",
       u"",
       {"2.5.29.17", "2.5.29.2", "2.5.29.15"},
       crt::TAltNameKind::OtherName},
      {"directory name with every extension",
       true,
       u"Key 1",
       u"digitalSignature",
       u"1.2.840.113549.3.7",
       {"2.5.29.17", "2.5.29.2", "2.5.29.15", "1.2.840.113549.1.9.15"},
       crt::TAltNameKind::DirectoryName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNewKeyExtFields f;
    f.Flag = c.flag;
    f.UIDName = u"UID";
    f.NameOrIter = c.nameOrIter;
    f.SecretKeyUsages = c.usages;
    f.SMIMECapabilities = c.smime;
    TBytes list;
    ASSERT_EQ(CreateNewKeyExtensions(f, list), 0);
    const auto ext = Extensions(list);
    EXPECT_EQ(OIDs(ext), c.oids);
    // Key usage is the only critical extension in every list.
    for (const crt::TExtension& x : ext) EXPECT_EQ(x.Critical, x.OID == "2.5.29.15") << x.OID;
    // An empty list has no alternative name to read.
    if (c.oids.empty()) continue;
    const auto names = AltNames(ext[0]);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].Kind, c.kind);
    // The directory-name case is checked only by kind here; its layout is checked in the next
    // test.
    if (c.kind == crt::TAltNameKind::OtherName) {
      EXPECT_EQ(names[0].OID, "2.5.4.12");
      EXPECT_EQ(Printable(names[0].Value), "7");
    }
  }
}

TEST(NewKeyRequest, DirectoryNameOfSixteenCharacters) {
  TBytes entry;
  ASSERT_EQ(ContainerDirectoryNameEntry(u"ABCDEFGHIJKLMNOP", entry), 0);
  // [4] around the 50-byte name whose BMPString holds 32 bytes.
  ASSERT_EQ(entry.size(), 52u);
  // 16 UTF-16 units make a 32-byte BMPString. Around it the name takes 50 bytes, and the [4] tag
  // with one length byte makes 52. Byte 19, two header bytes plus 17 into the name, is the
  // BMPString length.
  EXPECT_EQ(entry[0], 0xA4);
  EXPECT_EQ(entry[2 + 17], 32);
  // An empty name gives 23.
  EXPECT_EQ(ContainerDirectoryNameEntry(u"", entry), 23);
}

TEST(NewKeyRequest, CCERTListAndAttributes) {
  TBytes list;
  // Key usage comes first, then 1.3.6.1.4.1.10244.4.3. The latter is non-critical and has a
  // 31-byte value for a 16-character container name.
  ASSERT_EQ(CreateCCERTKeyExtensions(u"0123456789ABCDEF", u"digitalSignature", list), 0);
  const auto ext = Extensions(list);
  ASSERT_EQ(OIDs(ext), (std::vector<std::string>{"2.5.29.15", "1.3.6.1.4.1.10244.4.3"}));
  EXPECT_EQ(ext[1].Value.size(), 31u);
  EXPECT_FALSE(ext[1].Critical);
  // A five-character container name gives 32.
  EXPECT_EQ(CreateCCERTKeyExtensions(u"SHORT", u"", list), 32);

  TAttributeList attrs;
  // The list goes as-is under the extension-request OID. A non-empty usage OID list adds
  // 1.3.6.1.4.1.311.2.1.14, holding an extension list with only 2.5.29.37.
  ASSERT_EQ(NewKeyAttributes(list, u"1.3.6.1.5.5.7.3.2", attrs), 0);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].OID, "1.2.840.113549.1.9.14");
  EXPECT_EQ(attrs[0].Value, list);
  EXPECT_EQ(attrs[1].OID, "1.3.6.1.4.1.311.2.1.14");
  EXPECT_EQ(OIDs(Extensions(attrs[1].Value)), std::vector<std::string>{"2.5.29.37"});
  // An empty usage list drops the second attribute.
  ASSERT_EQ(NewKeyAttributes(list, u"", attrs), 0);
  EXPECT_EQ(attrs.size(), 1u);
}

TEST(NewKeyRequest, BodyAndTextReadBack) {
  const TBytes subject = capitest::Name({{"2.5.4.3", der::kUtf8String, "Ivan"}});
  const TBytes key = capitest::RsaKey();
  const TBytes params{0x05, 0x00};
  crt::TPublicKeyInfo info;
  info.Algorithm.OID = "1.2.840.113549.1.1.1";
  info.Algorithm.Parameters = params;
  info.Bits = key;
  TBytes list;
  TNewKeyExtFields f;
  f.NameOrIter = u"3";
  ASSERT_EQ(CreateNewKeyExtensions(f, list), 0);
  TAttributeList attrs;
  ASSERT_EQ(NewKeyAttributes(list, u"1.3.6.1.5.5.7.3.4", attrs), 0);
  TBytes body;
  // BuildRequestBody writes the subject, the key and the attribute set; the decoded subject and
  // key bits must match byte for byte.
  ASSERT_EQ(BuildRequestBody(subject, info, attrs, body), 0);
  crt::TRequestFields fields;
  ASSERT_EQ(crt::DecodeRequestFields(body, fields), 0u);
  EXPECT_EQ(TBytes(fields.Subject.begin(), fields.Subject.end()), subject);
  EXPECT_EQ(TBytes(fields.PublicKey.Bits.begin(), fields.PublicKey.Bits.end()), key);
  ASSERT_EQ(fields.Attributes.size(), 2u);  // DER order of the set

  const TBytes signature(128, 0x5A);
  TBytes request;
  // With 1.2.840.113549.1.1.5 the algorithm is written without parameters, so Parameters decodes
  // empty.
  ASSERT_EQ(WrapSignedRequest(body, "1.2.840.113549.1.1.5", signature, request), 0);
  crt::TSignedContent signedContent;
  ASSERT_EQ(crt::DecodeSignedContent(request, signedContent), 0u);
  EXPECT_EQ(signedContent.Algorithm.OID, "1.2.840.113549.1.1.5");
  EXPECT_TRUE(signedContent.Algorithm.Parameters.empty());
  EXPECT_EQ(TBytes(signedContent.Signature.begin(), signedContent.Signature.end()), signature);

  // RequestText is base64 split by CRLF into 76-character lines, with no trailing CRLF and no PEM
  // armor lines.
  const std::string text = RequestText(request);
  ASSERT_GT(text.size(), 76u);
  std::size_t start = 0;
  // Each CRLF must sit 76 characters after its line's start. start ends just past the last CRLF,
  // so the text from there is the final line.
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    EXPECT_EQ(at - start, 76u);
  EXPECT_LE(text.size() - start, 76u);
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("-----"), std::string::npos);
  TBytes back;
  // RequestDerFromText undoes RequestText exactly and refuses text that is not base64.
  ASSERT_TRUE(RequestDerFromText(text, back));
  EXPECT_EQ(back, request);
  EXPECT_FALSE(RequestDerFromText("not base64 at all!", back));
}

// A certificate with a key identifier, alternative names and the carried extension.
struct OldCert {
  TBytes der, ski, san, carried;
  crt::TCertContext ctx;
  // The alternative names hold an other name "5", an e-mail address in [1] and a directory name
  // "Old". The key identifier and the 1.3.6.1.4.1.3670.4.15 NULL value are there so renewal tests
  // can see them copied.
  OldCert() {
    ski = {0x04, 0x03, 0x01, 0x02, 0x03};
    der::TWriter names;
    const std::size_t seq = names.Begin(der::kSequence);
    names.AddRaw(ContainerOtherNameEntry(u"5"));
    names.Add(der::ContextTag(1), std::string_view("user@example.org"));
    TBytes dir;
    ContainerDirectoryNameEntry(u"Old", dir);
    names.AddRaw(dir);
    names.End(seq);
    san = names.Take();
    carried = {0x05, 0x00};
    der::TWriter tbs;
    const std::size_t t = tbs.Begin(der::kSequence);
    // Version [0] holds 2, which allows the extensions in [3]. The serial is 77 and the algorithm
    // has no parameters.
    const std::size_t v = tbs.Begin(der::ContextConstructed(0));
    tbs.AddInteger(2);
    tbs.End(v);
    tbs.AddInteger(77);
    const std::size_t a = tbs.Begin(der::kSequence);
    tbs.AddOid("1.2.840.113549.1.1.11");
    tbs.End(a);
    const TBytes issuer = capitest::Name({{"2.5.4.3", der::kUtf8String, "CA"}});
    tbs.AddRaw(issuer);
    const std::size_t val = tbs.Begin(der::kSequence);
    tbs.Add(der::kUtcTime, std::string_view("250101000000Z"));
    tbs.Add(der::kUtcTime, std::string_view("350101000000Z"));
    tbs.End(val);
    tbs.AddRaw(capitest::Name({{"2.5.4.3", der::kUtf8String, "Ivan"}}));
    capitest::AddSpki(tbs, "1.2.840.113549.1.1.1", capitest::RsaKey());
    const std::size_t e = tbs.Begin(der::ContextConstructed(3));
    capitest::AddExtensions(tbs,
                            {{"2.5.29.14", ski}, {"2.5.29.17", san}, {"1.3.6.1.4.1.3670.4.15", carried}});
    tbs.End(e);
    tbs.End(t);
    der::TWriter cert;
    const std::size_t c = cert.Begin(der::kSequence);
    capitest::Sign(cert, tbs.Take());
    cert.End(c);
    der = cert.Take();
    EXPECT_EQ(crt::CreateCertContext(der, ctx), 0u);
  }
};

TEST(NewKeyRequest, RenewalLists) {
  const OldCert old;
  struct Case {
    const char* what;
    std::u16string location;
    int32_t iteratorLocation;
    bool avest;
    std::vector<std::string> oids;      // of the encoded list
    std::vector<std::string> attrOids;  // in order
  };
  const std::vector<Case> cases = {
      {"attribute location",
       u"2.5.4.3",
       0,
       false,
       {"2.5.29.17", "2.5.29.14", "2.5.29.2", "2.5.29.15"},
       {"1.3.6.1.4.1.311.2.1.14", "1.2.840.113549.1.9.14"}},
      {"iterator in the subject leaves the names out",
       u"2.5.4.3",
       1,
       false,
       {"2.5.29.14", "2.5.29.2", "2.5.29.15"},
       {"1.3.6.1.4.1.311.2.1.14", "1.2.840.113549.1.9.14"}},
      {"Avest provider: no key identifier, usages as extension",
       u"2.5.4.3",
       0,
       true,
       {"2.5.29.17", "2.5.29.2", "2.5.29.15", "2.5.29.37"},
       {"1.2.840.113549.1.9.14"}},
      {"CCERT",
       u"ccert",
       0,
       false,
       {"2.5.29.17", "2.5.29.14", "2.5.29.2", "1.3.6.1.4.1.10244.4.3", "1.3.6.1.4.1.3670.4.15",
        "1.3.6.1.4.1.10244.4.6", "2.5.29.15", "2.5.29.37"},
       {"1.2.840.113549.1.9.14"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRenewalFields f;
    f.Location = c.location;
    f.NewContainer = u"0123456789ABCDEF";
    f.Iterator = 9;
    f.IteratorLocation = c.iteratorLocation;
    f.AvestProvider = c.avest;
    f.SecretKeyUsages = u"digitalSignature";
    f.KeyUsageOIDs = u"1.3.6.1.5.5.7.3.2";
    // Fills all 20 bytes with 0xEE and returns 0, so a freshly made key identifier is predictable.
    f.Random = [](uint8_t(&r)[20]) {
      for (uint8_t& b : r) b = 0xEE;
      return 0;
    };
    TExtensionList list;
    TAttributeList attrs;
    ASSERT_EQ(RenewalRequestParts(old.ctx.Info, f, list, attrs), 0);
    std::vector<std::string> attrOids;
    for (const auto& a : attrs) attrOids.push_back(a.OID);
    EXPECT_EQ(attrOids, c.attrOids);
    // The encoded extension list is the last attribute's value.
    const auto ext = Extensions(attrs.back().Value);
    EXPECT_EQ(OIDs(ext), c.oids);
    // The names: the e-mail kept, the old other name and (Ketrel keys only) directory name handled, the
    // new number last.
    const auto names = AltNames({"2.5.29.17", false, der::TBytesView(list[0].Value)});
    // list[0] holds the new alternative names even where IteratorLocation 1 leaves them out of the
    // encoded list: the e-mail first, a directory name, and the new number last.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].Kind, crt::TAltNameKind::Rfc822);
    EXPECT_EQ(names[1].Kind, crt::TAltNameKind::DirectoryName);
    EXPECT_EQ(names[2].OID, "2.5.4.12");
    // The other name carries Iterator 9, or "0" for the "ccert" location.
    EXPECT_EQ(Printable(names[2].Value), c.location == u"ccert" ? "0" : "9");
    // A fresh identifier is the two leading bytes 0x04, 0x03 and the twenty random bytes, 22 in
    // all. Every other location keeps the old identifier byte for byte.
    TBytes freshId{0x04, 0x03};
    freshId.resize(22, 0xEE);
    for (const crt::TExtension& x : ext) {
      if (x.OID == "2.5.29.14") {
        EXPECT_EQ(TBytes(x.Value.begin(), x.Value.end()), c.location == u"ccert" ? freshId : old.ski);
      }
    }
  }
}

TEST(NewKeyRequest, RenewalNameRulesAndProof) {
  const OldCert old;
  TRenewalFields f;
  f.Location = u"Ketrel_NAME:x";
  f.NewContainer = u"New";
  TExtensionList list;
  TAttributeList attrs;
  ASSERT_EQ(RenewalRequestParts(old.ctx.Info, f, list, attrs), 0);
  // Only two names remain, the e-mail and a directory name, so the old other name is gone as well.
  auto names = AltNames({"2.5.29.17", false, der::TBytesView(list[0].Value)});
  ASSERT_EQ(names.size(), 2u);  // the old directory name dropped, the new one appended
  EXPECT_EQ(names[0].Kind, crt::TAltNameKind::Rfc822);
  EXPECT_EQ(names[1].Kind, crt::TAltNameKind::DirectoryName);

  // Adds 1.3.6.1.4.1.10244.4.12 as the last extension of the list it writes into attrs[0].
  ASSERT_EQ(AppendKeyProof(list, {0x04, 0x01, 0x00}, attrs), 0);
  EXPECT_EQ(OIDs(Extensions(attrs[0].Value)).back(), "1.3.6.1.4.1.10244.4.12");
  // A list resized to ten entries gives 5.
  list.resize(10);
  EXPECT_EQ(AppendKeyProof(list, {0x04, 0x00}, attrs), 5);

  f.Location = u"TITLE";
  f.EnrollCertType = u"User";
  // With EnrollCertType set, this renewal gives names, the key identifier and a critical
  // 1.3.6.1.4.1.311.20.2 extension.
  ASSERT_EQ(TumarRenewalRequestParts(old.ctx.Info, f, list, attrs), 0);
  const auto ext = Extensions(attrs[0].Value);
  EXPECT_EQ(OIDs(ext), (std::vector<std::string>{"2.5.29.17", "2.5.29.14", "1.3.6.1.4.1.311.20.2"}));
  EXPECT_TRUE(ext[2].Critical);
  names = AltNames(ext[0]);
  ASSERT_EQ(names.size(), 3u);  // the Tumar renewal keeps directory names
  // The third name carries the new container name as its PrintableString value.
  EXPECT_EQ(Printable(names[2].Value), "New");
}

TEST(NewKeyRequest, ContainerNamesAndKeyLengths) {
  // The number is appended after a space for "12" but not for "05", "0" or empty text.
  EXPECT_EQ(FullContainerName(u"Key", u"12"), u"Key 12");
  EXPECT_EQ(FullContainerName(u"Key", u"05"), u"Key");
  EXPECT_EQ(FullContainerName(u"Key", u"0"), u"Key");
  EXPECT_EQ(FullContainerName(u"Key", u""), u"Key");
  struct Case {
    uint32_t type, length;
    bool allowed;
  };
  // The lengths allowed depend on the provider type: type 72 takes 3072 but not 2048, type 75
  // takes 512 but not 2048, and type 25 refuses length 0.
  for (const Case& c : std::vector<Case>{{1, 2048, true},
                                         {12, 777, true},
                                         {72, 3072, true},
                                         {72, 2048, false},
                                         {75, 2048, false},
                                         {75, 512, true},
                                         {80, 1024, true},
                                         {25, 0, false}})
    EXPECT_EQ(KeyLengthAllowed(c.type, c.length), c.allowed) << c.type << " " << c.length;
  // StartsWithText ignores case, accepts an empty prefix and refuses a prefix longer than the
  // text.
  EXPECT_TRUE(StartsWithText(u"ketrel_name:abc", u"Ketrel_NAME"));
  EXPECT_TRUE(StartsWithText(u"x", u""));
  EXPECT_FALSE(StartsWithText(u"DISK", u"DISK:"));
}

}  // namespace

namespace {

TEST(NewKeyRequest, AvestListAndPeriods) {
  TBytes period;
  // A period reads as "dd-mm-yy hh:mm:ss - dd-mm-yy hh:mm:ss". For example, "02-01-24 03:04:05"
  // becomes 2 January 2024, 03:04:05.
  ASSERT_EQ(EncodeKeyPeriod(u"02-01-24 03:04:05 - 07-06-25 08:09:10", period), 0);
  crt::TKeyAttributes attrs;
  ASSERT_EQ(crt::DecodeKeyAttributes(period, attrs), 0u);
  ASSERT_TRUE(attrs.HasPeriod);
  EXPECT_EQ(attrs.NotBefore, der::ToFileTime({2024, 1, 2, 3, 4, 5}));
  EXPECT_EQ(attrs.NotAfter, der::ToFileTime({2025, 6, 7, 8, 9, 10}));
  // A missing end, day 32, and slashes in place of dashes each give 70.
  for (const char16_t* bad : {u"02-01-24 03:04:05", u"32-01-24 03:04:05 - 07-06-25 08:09:10",
                              u"02/01/24 03:04:05 - 07-06-25 08:09:10"})
    EXPECT_EQ(EncodeKeyPeriod(bad, period), 70) << std::string(bad, bad + 17);

  struct Case {
    const char* what;
    std::u16string usages, pk, ppk, card;
    std::vector<std::string> oids;
  };
  // Blank or space-only periods and card text are left out, while names, the usage list and the
  // key identifier are always written. With everything set, key usage follows the usage list, and
  // the two period extensions and the card follow the identifier.
  const std::vector<Case> cases = {
      {"bare: names, usages and identifier",
       u"",
       u"  ",
       u"",
       u"   ",
       {"2.5.29.17", "2.5.29.37", "2.5.29.14"}},
      {"everything",
       u"digitalSignature",
       u"02-01-24 03:04:05 - 07-06-25 08:09:10",
       u"02-01-24 03:04:05 - 07-06-26 08:09:10",
       u"Card",
       {"2.5.29.17", "2.5.29.37", "2.5.29.15", "2.5.29.14", "1.3.6.1.4.1.12656.5.5", "1.3.6.1.4.1.12656.5.4",
        "1.3.6.1.4.1.12656.8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAvestExtFields f;
    f.SerialText = u"0";
    f.SecretKeyUsages = c.usages;
    f.PKPeriod = c.pk;
    f.PPKPeriod = c.ppk;
    f.BKart = c.card;
    f.KeyId = {0x04, 0x01, 0x07};
    TBytes list;
    ASSERT_EQ(CreateAvestExtensionList(f, list), 0);
    const auto ext = Extensions(list);
    EXPECT_EQ(OIDs(ext), c.oids);
    const auto names = AltNames(ext[0]);
    ASSERT_EQ(names.size(), 1u);
    // SerialText "0" becomes the other name's value.
    EXPECT_EQ(Printable(names[0].Value), "0");
    // ext[1] is an empty SEQUENCE in both cases. SecretKeyUsages shows up only as 2.5.29.15.
    EXPECT_EQ(TBytes(ext[1].Value.begin(), ext[1].Value.end()), (TBytes{0x30, 0x00}));  // an empty usage list
  }
  // The Avest container of number 0 keeps the user's name.
  EXPECT_EQ(FullContainerName(u"User", u"0"), u"User");
  // Any other number is appended after a space.
  EXPECT_EQ(FullContainerName(u"User", u"3"), u"User 3");
}

}  // namespace

namespace {

TEST(NewKeyRequest, RenewalSubjects) {
  const TBytes subject = capitest::Name({{"2.5.4.3", der::kUtf8String, "Ivan"},
                                         {"2.5.4.10", der::kUtf8String, "Bank"},
                                         {"2.5.4.7", der::kUtf8String, "City"}});
  TBytes out;
  // "SN" keeps the subject bytes, also for a new UID; the same UID keeps them too.
  ASSERT_EQ(MakeNewSubjectForRegenKey(u"0A0B", u"SN", subject, u"0102", out), 0);
  EXPECT_EQ(out, subject);
  ASSERT_EQ(MakeNewSubjectForRegenKey(u"Ivan", u"2.5.4.3", subject, u"Ivan", out), 0);
  EXPECT_EQ(out, subject);
  ASSERT_EQ(MakeNewSubjectForRegenKey(u"Petr", u"2.5.4.3", subject, u"Ivan", out), 0);
  EXPECT_EQ(GetNameAttributeByOID(out, "2.5.4.3"), u"Petr");
  EXPECT_EQ(GetNameAttributeByOID(out, "2.5.4.10"), u"Bank");
  // An empty new UID gives 31.
  EXPECT_EQ(MakeNewSubjectForRegenKey(u"", u"2.5.4.3", subject, u"Ivan", out), 31);

  TKeyGenParameters p;
  p.CN = u"old";
  p.INN = u"old";
  // Overwrites every field from the subject, so INN, which the subject lacks, is cleared.
  KeyGenFieldsFromSubject(subject, p);
  EXPECT_EQ(p.CN, u"Ivan");
  EXPECT_EQ(p.O, u"Bank");
  EXPECT_EQ(p.L, u"City");
  EXPECT_EQ(p.INN, u"");

  // Drops the space and the parenthesised hex after the names, and leaves text without them
  // unchanged.
  EXPECT_EQ(UsageNamesOnly(u"digitalSignature;keyEncipherment (a0)"), u"digitalSignature;keyEncipherment");
  EXPECT_EQ(UsageNamesOnly(u"digitalSignature"), u"digitalSignature");
}

}  // namespace

#include "KtGenUtilFiles.h"
#include "capi_remote.h"
#include "kittest.h"
#include "platform.h"

namespace {

TEST(NewKeyRequest, FolderReplacedOnlyWhenComplete) {
  const std::u16string dir = kittest::TestProgramDir() + u"capi-folder-swap";
  // Each run starts from a removed tree, so earlier runs leave nothing behind.
  kittest::RemoveTree(dir);
  const std::u16string folder = dir + u"/CA";
  ASSERT_TRUE(fnd::ForceFolder(folder));
  ASSERT_TRUE(fnd::SaveBufferToFile(folder + u"/old.cer", "old", 3));
  // A fill that fails leaves the old content: result 6.
  EXPECT_EQ(ReplaceFolderContent(folder,
                                 [](const std::u16string& to) {
                                   // to ends with a separator, since the fill appends the file
                                   // name straight to it.
                                   fnd::SaveBufferToFile(to + u"half.cer", "x", 1);
                                   return false;
                                 }),
            6);
  // A failed fill gives 6, keeps old.cer and leaves no half.cer in the folder.
  EXPECT_TRUE(plat::FileExists(folder + u"/old.cer"));
  EXPECT_FALSE(plat::FileExists(folder + u"/half.cer"));
  // A place for the new content that cannot be made: the same.
  ASSERT_TRUE(fnd::SaveBufferToFile(folder + u".new", "blocker", 7));
  // A file at folder + ".new" blocks the place where the new content would be built. The call
  // gives 6 and keeps the old content.
  EXPECT_EQ(ReplaceFolderContent(folder, [](const std::u16string&) { return true; }), 6);
  EXPECT_TRUE(plat::FileExists(folder + u"/old.cer"));
  plat::RemoveFile(folder + u".new");
  // A complete fill replaces the content as a whole; a missing folder is made.
  const auto fill = [](const std::u16string& to) { return fnd::SaveBufferToFile(to + u"new.cer", "new", 3); };
  // A trailing separator on the folder is accepted. After the swap only the new content remains,
  // and no ".old" folder is left.
  EXPECT_EQ(ReplaceFolderContent(folder + u"/", fill), 0);
  EXPECT_TRUE(plat::FileExists(folder + u"/new.cer"));
  EXPECT_FALSE(plat::FileExists(folder + u"/old.cer"));
  EXPECT_FALSE(plat::DirectoryExists(folder + u".old"));
  // A folder that does not exist yet is created and filled.
  EXPECT_EQ(ReplaceFolderContent(dir + u"/fresh", fill), 0);
  EXPECT_TRUE(plat::FileExists(dir + u"/fresh/new.cer"));
  kittest::RemoveTree(dir);

  // The name gets the RG prefix and the .txt suffix. A name with path separators, or the device
  // name NUL, gives an empty string.
  EXPECT_EQ(RemoteReportFileName(u"C:\\ab\\", u"Ivan"), u"C:\\ab\\RGIvan.txt");
  EXPECT_EQ(RemoteReportFileName(u"C:\\ab\\", u"..\\..\\x"), u"");
  EXPECT_EQ(RemoteReportFileName(u"C:\\ab\\", u"NUL"), u"");
}

TEST(NewKeyRequest, FoldersReplacedTogetherOrNotAtAll) {
  const std::u16string dir = kittest::TestProgramDir() + u"capi-folders-swap";
  kittest::RemoveTree(dir);
  // Two folders are replaced as one: if any fill or new place fails, neither folder changes.
  const std::u16string ca = dir + u"/CA", abonents = dir + u"/ABONENTS";
  ASSERT_TRUE(fnd::ForceFolder(ca));
  ASSERT_TRUE(fnd::ForceFolder(abonents));
  ASSERT_TRUE(fnd::SaveBufferToFile(ca + u"/ca.cer", "ca", 2));
  ASSERT_TRUE(fnd::SaveBufferToFile(abonents + u"/ab.cer", "ab", 2));
  const auto fill = [](const char16_t* name) {
    return [name](const std::u16string& to) { return fnd::SaveBufferToFile(to + name, "new", 3); };
  };
  // The second folder's new content cannot be made: the first one, already filled, is not put in place.
  ASSERT_TRUE(fnd::SaveBufferToFile(abonents + u".new", "blocker", 7));
  // With the second folder's place blocked, the first folder's finished ".new" content is removed
  // rather than swapped in.
  EXPECT_EQ(ReplaceFolderContents({{ca, fill(u"new-ca.cer")}, {abonents, fill(u"new-ab.cer")}}), 6);
  EXPECT_TRUE(plat::FileExists(ca + u"/ca.cer"));
  EXPECT_FALSE(plat::FileExists(ca + u"/new-ca.cer"));
  EXPECT_FALSE(plat::DirectoryExists(ca + u".new"));
  plat::RemoveFile(abonents + u".new");
  // A fill that fails: the same.
  EXPECT_EQ(ReplaceFolderContents(
                {{ca, fill(u"new-ca.cer")}, {abonents, [](const std::u16string&) { return false; }}}),
            6);
  // When the second fill fails, both old files stay.
  EXPECT_TRUE(plat::FileExists(ca + u"/ca.cer"));
  EXPECT_TRUE(plat::FileExists(abonents + u"/ab.cer"));
  // Both complete: both replaced, nothing left beside them.
  EXPECT_EQ(ReplaceFolderContents({{ca, fill(u"new-ca.cer")}, {abonents, fill(u"new-ab.cer")}}), 0);
  // Success swaps both folders and leaves no ".old" or ".new" folders beside them.
  EXPECT_TRUE(plat::FileExists(ca + u"/new-ca.cer"));
  EXPECT_TRUE(plat::FileExists(abonents + u"/new-ab.cer"));
  EXPECT_FALSE(plat::FileExists(ca + u"/ca.cer"));
  EXPECT_FALSE(plat::FileExists(abonents + u"/ab.cer"));
  EXPECT_FALSE(plat::DirectoryExists(ca + u".old"));
  EXPECT_FALSE(plat::DirectoryExists(abonents + u".new"));
  kittest::RemoveTree(dir);
}

TEST(NewKeyRequest, FixedNamesSkipTheNumberOne) {
  const struct {
    const char16_t* location;
    int32_t number, next;
  } cases[] = {
      {u"FIXED_NAME:abc", 0, 2}, {u"fixed_name:abc", 0, 2},
      {u"FIXED_NAME:abc", 2, 3}, {u"CN", 0, 1},
      {u"2.5.4.3", 1, 2},        {u"FIXED_NAME:abc", INT32_MAX, INT32_MAX},
  };
  // A location starting with FIXED_NAME, in any case, skips 1: 0 gives 2 and 2 gives 3. Other
  // locations add one, and INT32_MAX comes back unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(NextContainerNumber(c.location, c.number), c.next) << plat::Utf16ToAnsi(c.location) << c.number;
}

TEST(NewKeyRequest, ReportPublicKeyIsTheBlockUpToTheEmptyLine) {
  const struct {
    const char16_t* report;
    const char16_t* key;
  } cases[] = {
      {u"\r\nCN=A\r\nPKey=\r\n0A 0B\r\n0C\r\n\r\nTail=1", u"0A 0B\r\n0C"},
      // The first key block counts; what follows does not.
      {u"\r\nPKey=\r\n01\r\n\r\nPKey=\r\n02\r\n\r\n", u"01"},
      // A key line must start a line; a report cut before the key ends shows none.
      {u"XPKey=\r\n01\r\n\r\n", u""},
      {u"\r\nPKey=\r\n01\r\n02", u""},
      {u"", u""},
  };
  // Returns the lines after the first "PKey=" line up to the blank line, without their final CRLF.
  // "PKey=" must follow a CRLF, and a report without the closing blank line gives an empty key.
  for (const auto& c : cases) EXPECT_EQ(ReportPublicKey(c.report), c.key) << plat::Utf16ToAnsi(c.report);
}

}  // namespace
