// The CryptoAPI engine's encoders and certificate-piece readers (portable code, every build).
#include <gtest/gtest.h>

#include <cstring>

#include "capi_codec.h"
#include "capi_test_der.h"

using namespace capi;
using capitest::TAttr;
using capitest::TExt;

namespace {

// A parse failure is recorded, but the test goes on with whatever the context holds.
crt::TCertContext Parse(const capitest::TBytes& der) {
  crt::TCertContext c;
  EXPECT_EQ(crt::CreateCertContext(der, c), 0u);
  return c;
}

// A GeneralNames value holding one otherName: the OID and the caller's ready-encoded value, each
// nested in a [0] constructed tag. The writer's End calls close the innermost element first.
capitest::TBytes OtherName(std::string_view oid, const capitest::TBytes& value) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  const std::size_t on = w.Begin(der::ContextConstructed(0));
  w.AddOid(oid);
  const std::size_t v = w.Begin(der::ContextConstructed(0));
  w.AddRaw(value);
  w.End(v);
  w.End(on);
  w.End(seq);
  return w.Take();
}

// A GeneralNames value with one directoryName ([4]) wrapping an already encoded Name.
capitest::TBytes DirectoryNameSan(const capitest::TBytes& name) {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  const std::size_t d = w.Begin(der::ContextConstructed(4));
  w.AddRaw(name);
  w.End(d);
  w.End(seq);
  return w.Take();
}

// Wraps the bytes in an OCTET STRING, the form a subject key identifier extension carries.
capitest::TBytes Octets(const capitest::TBytes& b) {
  der::TWriter w;
  w.Add(der::kOctetString, der::TBytesView(b));
  return w.Take();
}

// Subject and issuer are both "User", so only the extensions differ between certificates made
// here.
crt::TCertContext CertWith(std::vector<TExt> exts) {
  capitest::TCertFields fields;
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "User"}};
  fields.Issuer = fields.Subject;
  fields.Extensions = std::move(exts);
  return Parse(capitest::Certificate(fields));
}

}  // namespace

// Names match without regard to case, and decimal numbers are taken as bit values, all ORed
// together. DigitalSignature 0x80 | NonRepudiation 0x40 gives 0xC0, and KeyEncipherment 0x20 | 16
// gives 0x30. An unknown name or a negative number gives 44, and empty text gives 23.
TEST(CapiCodec, KeyUsageBitsFromText) {
  struct {
    std::u16string_view text;
    int32_t code;
    uint8_t bits;
  } const cases[] = {
      {u"digitalSignature;NONREPUDIATION", 0, 0xC0},
      {u"128;1", 0, 0x81},
      {u"OffLineCrlSign;CrlSign", 0, 0x02},
      {u"KeyEncipherment;16", 0, 0x30},
      {u"foo", 44, 0},
      {u"DigitalSignature;-1", 44, 0},
      {u"", 23, 0},
  };
  for (const auto& c : cases) {
    uint8_t bits = 0;
    EXPECT_EQ(KeyUsageBitsFromText(c.text, bits), c.code) << std::string(c.text.begin(), c.text.end());
    if (c.code == 0) {
      EXPECT_EQ(bits, c.bits);
    }
  }
  // Named bits: trailing zero bits are not encoded.
  EXPECT_EQ(EncodeKeyUsageBits(0xC0), (capitest::TBytes{0x03, 0x02, 0x06, 0xC0}));
  EXPECT_EQ(EncodeKeyUsageBits(0x81), (capitest::TBytes{0x03, 0x02, 0x00, 0x81}));
}

TEST(CapiCodec, ExtensionEncodersDecodeBack) {
  capitest::TBytes eku;
  ASSERT_EQ(EncodeEnhancedKeyUsage(u"1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4", eku), 0);
  std::vector<std::string> oids;
  ASSERT_EQ(crt::DecodeEnhancedKeyUsage(eku, oids), 0u);
  EXPECT_EQ(oids, (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"}));
  // Empty text is refused with 23. Text that is not an OID fails with some non-zero code.
  EXPECT_EQ(EncodeEnhancedKeyUsage(u"", eku), 23);
  EXPECT_NE(EncodeEnhancedKeyUsage(u"not an oid", eku), 0);

  capitest::TBytes smime;
  // A list with no OID in it gives 88; the trailing ";" on the next line is skipped.
  EXPECT_EQ(EncodeSMIMECapabilities(u";;", smime), 88);
  ASSERT_EQ(EncodeSMIMECapabilities(u"1.2.840.113549.3.7;", smime), 0);
  EXPECT_EQ(smime, (capitest::TBytes{0x30, 0x0C, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                     0x03, 0x07}));

  TKeyAttributesValue ka;
  ka.HasKeyId = true;
  // The key identifier is UTF-16LE bytes.
  ka.KeyId = {'I', 0, 'd', 0};
  ka.HasUsage = true;
  ka.Usage = 0x80;
  ka.HasPeriod = true;
  ka.NotBefore = der::ToFileTime({2024, 1, 2, 3, 4, 5});
  ka.NotAfter = der::ToFileTime({2025, 6, 7, 8, 9, 10});
  crt::TKeyAttributes back;
  const capitest::TBytes encoded = EncodeKeyAttributes(ka);
  ASSERT_EQ(crt::DecodeKeyAttributes(encoded, back), 0u);
  EXPECT_TRUE(back.HasKeyId && back.HasIntendedUsage && back.HasPeriod);
  EXPECT_EQ(back.IntendedUsage[0], 0x80);
  EXPECT_EQ(back.NotBefore, ka.NotBefore);
  EXPECT_EQ(back.NotAfter, ka.NotAfter);
  // A suffix of "0" or an empty suffix leaves the name bare; any other suffix is joined with a
  // space.
  EXPECT_EQ(MakeKeyAttributesId(u"Name", u"3"), u"Name 3");
  EXPECT_EQ(MakeKeyAttributesId(u"Name", u"0"), u"Name");
  EXPECT_EQ(MakeKeyAttributesId(u"Name", u""), u"Name");
}

TEST(CapiCodec, ContainerValues) {
  // A directory name: 16 characters give 18 + 32 bytes with a BMPString of 32 bytes.
  char buffer[4096];
  int32_t size = 0;
  const std::u16string name16 = u"ABCDEFGHIJKLMNOP";
  // A null buffer only asks for the size. Sixteen characters give 18 bytes of framing plus a
  // 32-byte BMPString.
  ASSERT_EQ(EncodeContainerDirectoryName(name16, nullptr, size), 0);
  EXPECT_EQ(size, 50);
  ASSERT_EQ(EncodeContainerDirectoryName(name16, buffer, size), 0);
  const uint8_t head[] = {0x30, 0x30, 0x31, 0x2E, 0x30, 0x2C, 0x06, 0x08, 0x2A,
                          0x85, 0x03, 0x04, 0x0E, 0x03, 0x01, 0x02, 0x1E, 0x20};
  EXPECT_EQ(std::memcmp(buffer, head, sizeof head), 0);
  // Both 1023 characters and an empty name are refused with 23 before any size is reported.
  EXPECT_EQ(EncodeContainerDirectoryName(std::u16string(1023, u'x'), nullptr, size), 23);
  EXPECT_EQ(EncodeContainerDirectoryName(u"", nullptr, size), 23);
  size = 49;
  // A buffer one byte short gives 5 and reports the size needed, 50.
  EXPECT_EQ(EncodeContainerDirectoryName(name16, buffer, size), 5);
  EXPECT_EQ(size, 50);

  // The CCERT value: exactly 31 bytes.
  size = 0;
  EXPECT_EQ(BuildContainerNameValue(name16, nullptr, size), 0);
  EXPECT_EQ(size, 31);
  size = 30;
  EXPECT_EQ(BuildContainerNameValue(name16, buffer, size), 5);
  EXPECT_EQ(size, 31);
  // The value needs exactly 16 characters: 15 is refused with 32.
  EXPECT_EQ(BuildContainerNameValue(u"ABCDEFGHIJKLMNO", buffer, size), 32);
  // Filling with 0x55 lets the test see that nothing is written past byte 31. The name sits at
  // offset 15 as single-byte characters.
  std::memset(buffer, 0x55, 40);
  ASSERT_EQ(BuildContainerNameValue(name16, buffer, size), 0);
  der::TElement e;
  ASSERT_EQ(der::ParseSingle(der::TBytesView(reinterpret_cast<uint8_t*>(buffer), 31), der::kSequence, e),
            der::TError::None);
  EXPECT_EQ(std::string(buffer + 15, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(static_cast<uint8_t>(buffer[31]), 0x55);

  // The reversed signature as an OCTET STRING: short form below 128 bytes, long form from there on.
  capitest::TBytes sig64(64), sig128(128);
  // Together with the next loop this sets sig64[i] = i and sig128[i] = i.
  for (std::size_t i = 0; i < 128; ++i) (i < 64 ? sig64[i] : sig128[i]) = static_cast<uint8_t>(i);
  for (std::size_t i = 0; i < 64; ++i) sig128[i] = static_cast<uint8_t>(i);
  const capitest::TBytes f64 = FrameReversedSignature(sig64);
  ASSERT_EQ(f64.size(), 66u);
  EXPECT_EQ(f64[0], 0x04);
  EXPECT_EQ(f64[1], 0x40);
  // Bytes come out reversed: position 2 holds the last input byte (63), and the final position the
  // first (0).
  EXPECT_EQ(f64[2], 63);
  EXPECT_EQ(f64[65], 0);
  const capitest::TBytes f128 = FrameReversedSignature(sig128);
  ASSERT_EQ(f128.size(), 131u);
  // At 128 bytes the length takes the long form, 0x81 0x80, so the framing grows to three bytes.
  EXPECT_EQ((capitest::TBytes{f128[0], f128[1], f128[2], f128[3]}),
            (capitest::TBytes{0x04, 0x81, 0x80, 127}));

  // Random names: b * 36 div 256.
  uint8_t bytes[16] = {0, 7, 8, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each byte maps to b × 36 / 256 over 0–9A–Z: 0 and 7 give '0' (7 × 36 = 252 < 256), 8 gives
  // '1', and 255 gives 9180 / 256 = 35, 'Z'.
  EXPECT_EQ(Random16NameFromBytes(bytes).substr(0, 4), u"001Z");
  for (int b = 0; b < 256; ++b) {
    uint8_t one[16];
    std::memset(one, b, sizeof one);
    const std::u16string n = Random16NameFromBytes(one);
    ASSERT_EQ(n.size(), 16u);
    EXPECT_TRUE((n[0] >= u'0' && n[0] <= u'9') || (n[0] >= u'A' && n[0] <= u'Z'));
  }
}

TEST(CapiCodec, Base64LinesAndPem) {
  capitest::TBytes b57(57, 0xAB), b58(58, 0xAB);
  const std::string l57 = EncodeBase64Lines(b57);
  // 57 bytes fill exactly one 76-character line with no line break. At 58 bytes a CRLF and a
  // 4-character second line follow.
  EXPECT_EQ(l57.size(), 76u);
  EXPECT_EQ(l57.find("\r\n"), std::string::npos);
  const std::string l58 = EncodeBase64Lines(b58);
  ASSERT_EQ(l58.size(), 76u + 2 + 4);
  EXPECT_EQ(l58.substr(76, 2), "\r\n");
  const std::string pem = PEMText(b57, "CERTIFICATE");
  EXPECT_EQ(pem,
            "-----BEGIN CERTIFICATE-----\r\n" + l57 + "\r\n-----END CERTIFICATE-----" + std::string(1, '\0'));
  std::string out;
  // The mode picks the form: 2 upper-case hex, 1 Base64, 0 the raw bytes.
  ASSERT_TRUE(HashOutput(capitest::TBytes{0x01, 0xAB}, 2, out));
  EXPECT_EQ(out, "01AB");
  ASSERT_TRUE(HashOutput(capitest::TBytes{0x01, 0xAB}, 1, out));
  EXPECT_EQ(out, "Aas=");
  ASSERT_TRUE(HashOutput(capitest::TBytes{0x01, 0xAB}, 0, out));
  EXPECT_EQ(out, std::string("\x01\xAB"));
}

TEST(CapiCodec, ContainerNameReaders) {
  // Key identifier: UTF-16 read to its own end or a zero, cut at "-K".
  const capitest::TBytes odd = {'A', 0, 'B', 0, 'C'};  // no terminator, odd length
  // Two whole characters are read; the odd trailing byte is dropped.
  EXPECT_EQ(GetContainerNameFromKeyId(CertWith({{"2.5.29.14", Octets(odd)}}).Info), u"AB");
  const capitest::TBytes cut = {'N', 0, '1', 0, '-', 0, 'K', 0, '2', 0};
  EXPECT_EQ(GetContainerNameFromKeyId(CertWith({{"2.5.29.14", Octets(cut)}}).Info), u"N1");
  const capitest::TBytes zero = {'X', 0, 0, 0, 'Y', 0};
  EXPECT_EQ(GetContainerNameFromKeyId(CertWith({{"2.5.29.14", Octets(zero)}}).Info), u"X");

  // The Ketrel name inside a directory name.
  std::u16string name;
  // With no alternative name at all the result is 32 and the name stays empty.
  EXPECT_EQ(GetContainerNameFromDirectoryName(CertWith({}).Info, name), 32);
  EXPECT_TRUE(name.empty());
  const capitest::TBytes ketrel = capitest::Name(
      {{"1.2.643.4.14.3.1.2", der::kBmpString, capitest::Str(capitest::Utf16Be(u"Контейнер"))}});
  EXPECT_EQ(GetContainerNameFromDirectoryName(CertWith({{"2.5.29.17", DirectoryNameSan(ketrel)}}).Info, name),
            0);
  EXPECT_EQ(name, u"Контейнер");
  // A value whose length runs past the entry, or that is too short, gives no name.
  capitest::TBytes broken = ketrel;
  broken.back() = 0;  // still inside
  capitest::TBytes shortValue =
      capitest::Name({{"1.2.643.4.14.3.1.2", der::kBmpString, std::string("\x00", 1)}});
  // A one-byte BMPString value yields no name but still returns 0, as does a name without the
  // wanted attribute.
  EXPECT_EQ(
      GetContainerNameFromDirectoryName(CertWith({{"2.5.29.17", DirectoryNameSan(shortValue)}}).Info, name),
      0);
  EXPECT_TRUE(name.empty());
  const capitest::TBytes other = capitest::Name({{"2.5.4.3", der::kUtf8String, "x"}});
  EXPECT_EQ(GetContainerNameFromDirectoryName(CertWith({{"2.5.29.17", DirectoryNameSan(other)}}).Info, name),
            0);
  EXPECT_TRUE(name.empty());

  // The other name 2.5.4.12: a PrintableString without a terminator is read to its end only.
  der::TWriter pv;
  pv.Add(der::kPrintableString, std::string_view("CONT1"));
  // Both a PrintableString and a BMPString value are converted to the UTF-16 name; a certificate
  // without the name returns 0 with an empty result.
  EXPECT_EQ(GetKeyContainerNameStr(CertWith({{"2.5.29.17", OtherName("2.5.4.12", pv.Data())}}).Info, name),
            0);
  EXPECT_EQ(name, u"CONT1");
  der::TWriter bv;
  bv.Add(der::kBmpString, der::TBytesView(capitest::Utf16Be(u"Имя")));
  EXPECT_EQ(GetKeyContainerNameStr(CertWith({{"2.5.29.17", OtherName("2.5.4.12", bv.Data())}}).Info, name),
            0);
  EXPECT_EQ(name, u"Имя");
  EXPECT_EQ(GetKeyContainerNameStr(CertWith({}).Info, name), 0);
  EXPECT_TRUE(name.empty());

  // The last extension 10244.4.3 of 16 bytes or more gives its last 16 bytes.
  capitest::TBytes v1(20, 'a'), v2(18, 'b');
  v2[2] = 'Z';
  // Only the last such extension counts. v2 has 18 bytes, so its last 16 start at index 2, where
  // 'Z' is.
  EXPECT_EQ(GetContainerNameFromExtension(
                CertWith({{"1.3.6.1.4.1.10244.4.3", v1}, {"1.3.6.1.4.1.10244.4.3", v2}}).Info),
            "Zbbbbbbbbbbbbbbb");
  // A last extension shorter than 16 bytes gives an empty name, even though an earlier one was
  // long enough.
  EXPECT_EQ(GetContainerNameFromExtension(
                CertWith({{"1.3.6.1.4.1.10244.4.3", capitest::TBytes(5, 'c')}, {"1.3.6.1.4.1.10244.4.3", v1}})
                    .Info),
            "");
}

TEST(CapiCodec, SignAlgCompatibility) {
  const std::string rsa = "1.2.840.113549.1.1.1", mpro = "1.3.6.1.4.1.5849.1.1.5", g01 = "1.2.643.2.2.19",
                    g12 = "1.2.643.7.1.1.1.1", g94 = "1.2.643.2.2.20";
  struct {
    std::u16string_view engine;
    std::string self, dest;
    bool compatible;
  } const cases[] = {
      {u"Ms Crypto API 2.0", g01, g12, true},
      {u"Ms Crypto API 2.0", rsa, rsa, true},
      {u"Ms Crypto API 2.0", rsa, g01, false},
      {u"Ms Crypto API 2.0", g94, g01, true},
      {u"Ms Crypto API 2.0", mpro, mpro, true},
      {u"Ms Crypto API 2.0", mpro, g01, false},
      {u"OpenSSL", g01, g12, false},
      {u"OpenSSL", rsa, g01, true},
      {u"M-Pro v2.x", mpro, mpro, true},
      {u"M-Pro v2.x", g12, rsa, true},
      {u"M-Pro v2.x", rsa, mpro, false},
      {u"ARD Token GOST", rsa, mpro, true},
      {u"LirSSL", rsa, rsa, false},
  };
  // Each row gives the engine name, its own key algorithm and the destination's, and whether the
  // pair is accepted. The last row's engine accepts not even matching RSA.
  for (const auto& c : cases)
    EXPECT_EQ(SignAlgCompatible(c.engine, c.self, c.dest), c.compatible)
        << std::string(c.engine.begin(), c.engine.end()) << " " << c.self << " " << c.dest;
  // Code 25 gives key spec 2 unless the OID is the one listed, which gives 1; code 75 gives 1.
  EXPECT_EQ(GetKeySpecByAlgOID(25, ""), 2u);
  EXPECT_EQ(GetKeySpecByAlgOID(25, "1.3.6.1.4.1.6801.1.8.8"), 1u);
  EXPECT_EQ(GetKeySpecByAlgOID(75, ""), 1u);
  // Boundary checks: 420 and 423 are accepted, 419 and 424 are not.
  EXPECT_FALSE(IsAvestProviderType(419));
  EXPECT_TRUE(IsAvestProviderType(420));
  EXPECT_TRUE(IsAvestProviderType(423));
  EXPECT_FALSE(IsAvestProviderType(424));
}

TEST(CapiCodec, SubjectEncodingAndUidInsertion) {
  TSubjectNames n;
  n.CN = u"Иванов";
  n.E = u"a@b.ru";
  n.C = u"RU";
  n.OU = u"Отдел";
  n.INN = u"123456789012";
  n.UnstructuredName = u"0";
  capitest::TBytes name;
  // Six fields are set but five attributes come out, since an UnstructuredName of "0" is left out.
  // The rest appear in the order listed below, each with its own string type.
  ASSERT_EQ(EncodeSubjectFromNames(n, name), 0);
  std::vector<crt::TNameAttribute> attrs;
  ASSERT_EQ(crt::DecodeName(name, attrs), 0u);
  ASSERT_EQ(attrs.size(), 5u);
  const std::pair<std::string, uint8_t> expected[] = {{"1.2.840.113549.1.9.1", der::kIA5String},
                                                      {"2.5.4.6", der::kPrintableString},
                                                      {"2.5.4.11", der::kUtf8String},
                                                      {"1.2.643.3.131.1.1", der::kNumericString},
                                                      {"2.5.4.3", der::kUtf8String}};
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    EXPECT_EQ(attrs[i].OID, expected[i].first);
    EXPECT_EQ(attrs[i].Tag, expected[i].second);
  }
  EXPECT_EQ(GetNameAttributeByOID(name, "2.5.4.3"), u"Иванов");

  // Only CN: one relative distinguished name.
  TSubjectNames cnOnly;
  cnOnly.CN = u"X";
  ASSERT_EQ(EncodeSubjectFromNames(cnOnly, name), 0);
  // A CN alone yields exactly the single-attribute Name the test builder makes.
  EXPECT_EQ(name, capitest::Name({{"2.5.4.3", der::kUtf8String, "X"}}));

  // The UID goes into the CN as a BMPString; other types keep theirs.
  capitest::TBytes subject =
      capitest::Name({{"2.5.4.3", der::kUtf8String, "Old"}, {"2.5.4.6", der::kPrintableString, "RU"}});
  capitest::TBytes out;
  ASSERT_EQ(InsertNewUIDInEncodedSubject(u"Новый", "2.5.4.3", subject, out), 0);
  ASSERT_EQ(crt::DecodeName(out, attrs), 0u);
  EXPECT_EQ(attrs[0].Tag, der::kBmpString);
  // A BMPString uses two bytes per character, and the terminator is encoded too: (5 + 1) × 2 = 12.
  EXPECT_EQ(attrs[0].Value.size(), 12u);  // five characters and the zero the encoder is handed
  EXPECT_EQ(GetNameAttributeByOID(out, "2.5.4.3"), u"Новый");
  ASSERT_EQ(InsertNewUIDInEncodedSubject(u"DE", "2.5.4.6", subject, out), 0);
  EXPECT_EQ(GetNameAttributeByOID(out, "2.5.4.6"), u"DE");
  // An OID absent from the subject is refused with 31 rather than added.
  EXPECT_EQ(InsertNewUIDInEncodedSubject(u"x", "2.5.4.10", subject, out), 31);
}

TEST(CapiCodec, KeyGenParamLines) {
  std::vector<std::u16string> names;
  // Placeholder names for the 44 slots; only slots 11 and 17 hold names that appear in the
  // expected output.
  for (int i = 1; i <= 44; ++i)
    names.push_back(u"P" + std::u16string(1, static_cast<char16_t>(u'@' + i % 60)));
  names[11] = u"Key gen - Common name";
  names[17] = u"Key gen - Country/Region";
  const capitest::TBytes subject =
      capitest::Name({{"2.5.4.3", der::kUtf8String, "Ivan (01-02-2020 10-11-12)"},
                      {"2.5.4.5", der::kPrintableString, "42"},
                      {"2.5.4.6", der::kPrintableString, "RU"}});
  std::string lines;
  ASSERT_EQ(KeyGenParamLines(subject, names, false, u"", lines), 0);
  // Only the common name and country produce lines; the serial number attribute yields none.
  EXPECT_EQ(lines, "Key gen - Common name=Ivan (01-02-2020 10-11-12)\r\nKey gen - Country/Region=RU\r\n");
  // With true, the bracketed part at the end of the common name is replaced by the given suffix.
  ASSERT_EQ(KeyGenParamLines(subject, names, true, u" (03-04-2026 05-06-07)", lines), 0);
  EXPECT_EQ(lines, "Key gen - Common name=Ivan (03-04-2026 05-06-07)\r\nKey gen - Country/Region=RU\r\n");
}

TEST(CapiCodec, RequestEncodersBySizeProtocol) {
  int32_t size = 99;
  // Empty usage text is not an error: it needs no bytes and sets the size to 0.
  EXPECT_EQ(CreateKeyUsageExtension(u"Name", u"1", size, nullptr, u"", 0, 0, 0), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(CreateKeyUsageExtension(u"Ab", u"1", size, nullptr, u"KeyCertSign", 0, 0, 0), 0);
  capitest::TBytes buffer(static_cast<std::size_t>(size));
  int32_t small = size - 1;
  // As with the other encoders, a buffer one byte short gives 5 and the size needed.
  EXPECT_EQ(CreateKeyUsageExtension(u"Ab", u"1", small, buffer.data(), u"KeyCertSign", 0, 0, 0), 5);
  EXPECT_EQ(small, size);
  ASSERT_EQ(CreateKeyUsageExtension(u"Ab", u"1", size, buffer.data(), u"KeyCertSign", 0, 0, 0), 0);
  crt::TKeyAttributes ka;
  ASSERT_EQ(crt::DecodeKeyAttributes(buffer, ka), 0u);
  // The key identifier is the name, a space and the number, in UTF-16LE; zero times leave the
  // validity period out.
  EXPECT_EQ(capitest::TBytes(ka.KeyId.begin(), ka.KeyId.end()),
            (capitest::TBytes{'A', 0, 'b', 0, ' ', 0, '1', 0}));
  EXPECT_FALSE(ka.HasPeriod);
  EXPECT_EQ(CreateKeyUsageExtension(u"Ab", u"", size, buffer.data(), u"nonsense", 0, 0, 0), 44);

  size = 7;
  EXPECT_EQ(CreateSMIMECapabilitiesExtension(u"", nullptr, size), 0);
  EXPECT_EQ(size, 0);
  // With a buffer, empty capability text is refused with 88, though the size query accepted it.
  EXPECT_EQ(CreateSMIMECapabilitiesExtension(u"", buffer.data(), size), 88);
  EXPECT_EQ(CreateEnhancedKeyUsageExtension(u"", nullptr, size), 23);
  ASSERT_EQ(CreateKeyUsageBitsExtension(u"DigitalSignature", nullptr, size), 0);
  EXPECT_EQ(size, 4);

  TKeyGenParameters params;
  params.CN = u"Only";
  // Size query, then fill, as above; with "0" and only CN set, the subject has one attribute.
  ASSERT_EQ(FCreateEncodedSubject(params, u"0", size, nullptr), 0);
  capitest::TBytes subject(static_cast<std::size_t>(size));
  ASSERT_EQ(FCreateEncodedSubject(params, u"0", size, subject.data()), 0);
  std::vector<crt::TNameAttribute> attrs;
  ASSERT_EQ(crt::DecodeName(subject, attrs), 0u);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].OID, "2.5.4.3");
  params.E = u"x@y";
  // With "host" in place of "0" and an e-mail set, three attributes come out, the one at index 1
  // coming from "host".
  ASSERT_EQ(FCreateEncodedSubject(params, u"host", size, nullptr), 0);
  subject.resize(static_cast<std::size_t>(size));
  ASSERT_EQ(FCreateEncodedSubject(params, u"host", size, subject.data()), 0);
  ASSERT_EQ(crt::DecodeName(subject, attrs), 0u);
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[1].OID, "1.2.840.113549.1.9.2");
}

TEST(CapiCodec, AuthorityKeyIdOfTheIssuer) {
  capitest::TCertFields fields;
  // The leading zero byte is kept as given in the identifier's serial.
  fields.Serial = {0x00, 0x81, 0x02};
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "User"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "CA"}, {"2.5.4.6", der::kPrintableString, "RU"}};
  const crt::TCertContext c = Parse(capitest::Certificate(fields));
  // Built from the issuer name and serial alone, so no key identifier is decoded. The issuer comes
  // back as a single directory name equal to the encoded issuer.
  const capitest::TBytes aki = EncodeAuthorityKeyId(c.Info);
  crt::TAuthorityKeyId back;
  ASSERT_EQ(crt::DecodeAuthorityKeyId(aki, back), 0u);
  EXPECT_FALSE(back.HasKeyId);
  ASSERT_TRUE(back.HasSerial);
  EXPECT_EQ(capitest::TBytes(back.Serial.begin(), back.Serial.end()), fields.Serial);
  ASSERT_EQ(back.Issuer.size(), 1u);
  EXPECT_EQ(back.Issuer[0].Kind, crt::TAltNameKind::DirectoryName);
  EXPECT_EQ(capitest::TBytes(back.Issuer[0].Value.begin(), back.Issuer[0].Value.end()),
            capitest::Name(fields.Issuer));
}
