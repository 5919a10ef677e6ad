// The rules of correspondents' certificate files and of certificate identifier texts.
#include <gtest/gtest.h>

#include "capi_abonents.h"
#include "kittest.h"

namespace {

using namespace capi;

std::u16string Ident(std::u16string_view subject, std::u16string_view serial) {
  return u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:" + std::u16string(subject) +
         u"\r\nCERT_ISSUER:CN=Kit CA, O=Org\r\nCERT_SERIALNUMBER:" + std::u16string(serial);
}

TEST(CertIdent, UIDByLocation) {
  const struct {
    std::u16string_view Subject, Serial, Location, UID;
  } cases[] = {
      {u"CN=Client1, O=Org", u"01", u"CN", u"Client1"},
      {u"O=Org, CN=Client1", u"01", u"CN", u"Client1"},  // the value runs to the end
      {u"O=Org, CN=Client1", u"01", u"", u"Client1"},    // no location: CN
      {u"O=Org, CN=Client1", u"01", u"cn", u"Client1"},  // the location is upper-cased
      {u"C=RU, O=Org, OU=Dept, CN=Client1", u"01", u"OU", u"Dept"},
      {u"CN=Client1", u"01-AB-0c", u"SN", u"01AB0C"},
      {u"CN=Client1", u"01-AB-0c", u"sn", u"01AB0C"},
      {u"CN=Client1,O=Org", u"01", u"O", u"Org"},  // a separator without a blank
      {u"O=Org", u"01", u"CN", u""},               // not in the subject: the serial search decides
      {u"CN=Client1", u"01", u"Ketrel_CN", u""},
      // A key inside another attribute's value or name does not count.
      {u"OU=XCN=Admin, CN=Client1", u"01", u"CN", u"Client1"},
      {u"OU=XCN=Admin", u"01", u"CN", u""},
      {u"STREET=Main 1, T=Boss", u"01", u"T", u"Boss"},
      {u"STREET=Main 1", u"01", u"T", u""},
      // A comma inside a quoted value separates nothing; the quotes go.
      {u"O=\"Bad, CN=Admin\", CN=Client1", u"01", u"CN", u"Client1"},
      {u"CN=\"Doe, John\", O=Org", u"01", u"CN", u"Doe, John"},
      {u"CN=\"Say \"\"hi\"\"\"", u"01", u"CN", u"Say \"hi\""},
      {u"CN=, O=Org", u"01", u"CN", u""},
  };
  for (const auto& c : cases) {
    TCertIdentFields fields;
    ASSERT_EQ(ParseCertIdent(Ident(c.Subject, c.Serial), fields), 0) << kittest::U8(c.Subject);
    EXPECT_EQ(CertIdentUID(fields, c.Location), c.UID)
        << kittest::U8(c.Subject) << " " << kittest::U8(c.Location);
  }
}

TEST(CertIdent, MalformedIdentifiersAreRefused) {
  const std::u16string_view bad[] = {
      u"",
      u"SSL CERTIFICATE IDENTIFICATOR:",  // no line break after the header
      u"SSL CERTIFICATE IDENT:\r\nCERT_SUBJECT:CN=a\r\nCERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:01",
      u"ssl certificate identificator:\r\nCERT_SUBJECT:CN=a\r\nCERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:01",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:01",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=a\r\nCERT_SERIALNUMBER:01",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=a\r\nCERT_ISSUER:CN=b",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:\r\nCERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:01",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=a\r\nCERT_ISSUER:\r\nCERT_SERIALNUMBER:01",
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=a\r\nCERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:--",
      // Labels count at the start of a line only: inside the subject they give no field.
      u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=a CERT_ISSUER:x CERT_SERIALNUMBER:01",
  };
  for (std::u16string_view text : bad) {
    TCertIdentFields fields;
    EXPECT_EQ(ParseCertIdent(text, fields), 2) << kittest::U8(text);
  }
}

TEST(CertIdent, FieldsComeFromTheirOwnLines) {
  // A subject that names a serial cannot replace the real one.
  TCertIdentFields fields;
  ASSERT_EQ(ParseCertIdent(u"SSL CERTIFICATE IDENTIFICATOR:\r\nCERT_SUBJECT:CN=x CERT_SERIALNUMBER:FF\r\n"
                           u"CERT_ISSUER:CN=b\r\nCERT_SERIALNUMBER:0a-0b\r\n",
                           fields),
            0);
  EXPECT_EQ(fields.Serial, u"0A0B");
  EXPECT_EQ(fields.Subject, u"CN=x CERT_SERIALNUMBER:FF");
  EXPECT_EQ(fields.Issuer, u"CN=b");
}

TEST(AbonentFiles, StemIsThePlainUIDElseTheSerial) {
  EXPECT_EQ(AbonentFileStem(u"Ivanov", u"0A"), u"Ivanov");
  EXPECT_EQ(AbonentFileStem(u"Иванов И.И.", u"0A"), u"Иванов И.И.");
  for (std::u16string_view uid : {u"..\\..\\evil", u"a/b", u"C:x", u"CON", u"nul.txt", u"", u"..", u"a*b"})
    EXPECT_EQ(AbonentFileStem(uid, u"0A01"), u"0A01") << kittest::U8(uid);
}

TEST(AbonentFiles, UniqueNamesNumberBeforeTheExtension) {
  kittest::TempDir dir;
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"uid.cer"), u"uid.cer");
  ASSERT_TRUE(kittest::WriteFile(dir / u"uid.cer", "x"));
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"uid.cer"), u"uid0.cer");
  ASSERT_TRUE(kittest::WriteFile(dir / u"uid0.cer", "x"));
  ASSERT_TRUE(kittest::WriteFile(dir / u"uid2.cer", "x"));
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"uid.cer"), u"uid1.cer");  // the first free number
  // Only the last extension moves; a name without one gets the number at its end.
  ASSERT_TRUE(kittest::WriteFile(dir / u"a.b.cer", "x"));
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"a.b.cer"), u"a.b0.cer");
  ASSERT_TRUE(kittest::WriteFile(dir / u"noext", "x"));
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"noext"), u"noext0");
  EXPECT_EQ(MakeUniqueFileName(dir.path(), u"other.cer"), u"other.cer");
}

}  // namespace
