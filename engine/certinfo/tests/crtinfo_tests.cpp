/*
 * Unit tests of the certificate helpers on fixture files and on DER built by hand: certificate and
 * name fields, PEM conversion, thumbprints, attribute lists, extension, key and request buffers,
 * and the switchable return codes. Several calls follow the same sizing protocol, where a null
 * buffer or too small a size reports the size needed and a second call fills the buffer; the tests
 * check the codes and sizes of each step.
 */
#include "crtinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "certinfo_fixtures.h"

namespace {

using certtest::Bytes;
using certtest::Fixture;

TEST(CertInfo, ParsesACertificate) {
  auto der = Fixture("user.der");
  crt::TCertInfo info;
  // SigData is preset to show that IntelGetCertInfo leaves it as it was (checked below).
  info.SigData = {1, 2, 3};
  ASSERT_EQ(crt::IntelGetCertInfo(der, info), 0);
  EXPECT_EQ(info.UID, u"0102");
  // UID shows the serial in DER order, "0102", and derSerial holds the same bytes reversed, {0x02,
  // 0x01}.
  EXPECT_EQ(info.derSerial, (crt::TBytes{0x02, 0x01}));
  EXPECT_EQ(info.Subject.CN, u"Иванов Иван");
  EXPECT_EQ(info.Subject.OU, u"Department Two");
  EXPECT_EQ(info.Subject.E, u"ivanov@bank.example");
  EXPECT_EQ(info.Subject.C, u"RU");
  EXPECT_EQ(info.Subject.S, u"Москва");
  EXPECT_EQ(info.Subject.T, u"Главный бухгалтер");
  EXPECT_EQ(info.Subject.OGRN, u"1027700132195");
  EXPECT_EQ(info.Subject.SNILS, u"12345678901");
  EXPECT_EQ(info.Subject.INN, u"007707083893");
  EXPECT_EQ(info.Subject.DC, u"bank");
  EXPECT_EQ(info.Subject.STREET, u"ул. Тверская, 1");
  EXPECT_EQ(info.Subject.OGRNIP, u"");
  EXPECT_EQ(info.Issuer.CN, u"Тестовый УЦ");
  EXPECT_EQ(info.Issuer.O, u"Test Bank");
  EXPECT_EQ(info.SignAlg.OID, "1.2.840.113549.1.1.11");
  EXPECT_EQ(info.SignAlg.Parameters, u"0500");
  EXPECT_EQ(info.PKeyAlg.OID, "1.2.840.113549.1.1.1");
  EXPECT_EQ(info.PubData.size(), 268u);  // 270 key bytes less the sequence header
  EXPECT_EQ(info.SigData, (crt::TBytes{1, 2, 3}));
  // Fields in the platform's SYSTEMTIME order: year, month, day of week, day, hour, minute,
  // second, milliseconds, so the day of week must be right too: 1 for Monday, 6 for Saturday.
  const crt::TSystemTime notBefore{2024, 1, 1, 15, 9, 30, 0, 0};  // a Monday
  const crt::TSystemTime notAfter{2085, 6, 6, 30, 12, 0, 0, 0};   // a Saturday
  EXPECT_EQ(info.NotBefore, notBefore);
  EXPECT_EQ(info.NotAfter, notAfter);
  ASSERT_GT(info.derSubject.size(), 2u);
  // The subject's encoding starts with the SEQUENCE tag 0x30 and holds more than its header.
  EXPECT_EQ(info.derSubject[0], 0x30);
  // The subject's encoding is found in the certificate as it is.
  EXPECT_NE(std::search(der.begin(), der.end(), info.derSubject.begin(), info.derSubject.end()), der.end());
}

TEST(CertInfo, PemInputIsReplacedByItsDerBytes) {
  auto pem = Fixture("user.pem");
  crt::TCertInfo info;
  // The certificate is passed by non-const reference; PEM input is replaced in place by its DER
  // bytes.
  ASSERT_EQ(crt::IntelGetCertInfo(pem, info), 0);
  EXPECT_EQ(pem, Fixture("user.der"));
  EXPECT_EQ(info.UID, u"0102");
}

TEST(CertInfo, RefusesWhatIsNotACertificate) {
  const auto user = Fixture("user.der");
  // An empty buffer, plain text, a request, a signed message and the first 100 bytes of a valid
  // certificate must each give a non-zero code.
  const std::vector<crt::TBytes> bad = {{},
                                        Bytes("hello"),
                                        Fixture("req.der"),
                                        Fixture("sig_cert.p7s"),
                                        crt::TBytes(user.begin(), user.begin() + 100)};
  for (const auto& b : bad) {
    auto copy = b;
    crt::TCertInfo info;
    EXPECT_NE(crt::IntelGetCertInfo(copy, info), 0);
  }
}

TEST(CertInfo, FieldsFromTheCertificateRecord) {
  crt::TIntelProvider& p = crt::IntelProvider();
  const uint8_t serialLeadingZero[] = {0x00, 0x81};
  const uint8_t serial0102[] = {0x01, 0x02};
  std::vector<uint8_t> bits66(66, 0x11);
  bits66[0] = 0x04;
  bits66[1] = 0x40;
  const uint8_t bits2[] = {0x04, 0x00};
  crt::TCertFields f;
  crt::TCertInfo info;

  // A leading zero byte of the serial stays in the UID, "0081", and derSerial is the reversed
  // {0x81, 0x00}.
  f.Serial = serialLeadingZero;
  f.PublicKey.Bits = bits66;
  p.GetCertInfoByContext(f, info);
  EXPECT_EQ(info.UID, u"0081");
  EXPECT_EQ(info.derSerial, (crt::TBytes{0x81, 0x00}));
  // PubData drops the first two bytes of the key bits: 66 bytes leave 64 bytes of 0x11, and 2
  // bytes leave nothing.
  EXPECT_EQ(info.PubData, crt::TBytes(64, 0x11));

  f.Serial = serial0102;
  f.PublicKey.Bits = bits2;
  p.GetCertInfoByContext(f, info);
  EXPECT_EQ(info.UID, u"0102");
  EXPECT_TRUE(info.PubData.empty());
}

TEST(CertInfo, AlgorithmParametersUpTo200Bytes) {
  crt::TIntelProvider& p = crt::IntelProvider();
  std::vector<uint8_t> params200(200, 0xAB), params201(201, 0xCD);
  crt::TCryptAlgorithm alg;
  p.GetCryptAlgorithm(alg, crt::TAlgorithmId{"1.2.3", params200});
  EXPECT_EQ(alg.OID, "1.2.3");
  // 200 bytes make 400 hex digits in 100 groups of four, with 99 spaces between them: 499
  // characters.
  ASSERT_EQ(alg.Parameters.size(), 200u * 2 + 99);  // groups of two bytes, one line
  EXPECT_EQ(alg.Parameters.substr(0, 10), u"ABAB ABAB ");
  const std::u16string before = alg.Parameters;
  // With 201 bytes the OID is still taken but Parameters keeps its old text; empty parameters
  // leave it unchanged too.
  p.GetCryptAlgorithm(alg, crt::TAlgorithmId{"1.2.4", params201});
  EXPECT_EQ(alg.OID, "1.2.4");
  EXPECT_EQ(alg.Parameters, before);
  p.GetCryptAlgorithm(alg, crt::TAlgorithmId{"1.2.5", {}});
  EXPECT_EQ(alg.Parameters, before);
}

TEST(CertInfo, NameValuesThatCarryNoTextAreAbsent) {
  crt::TIntelProvider& p = crt::IntelProvider();
  // CN as an OCTET STRING, O as a PrintableString.
  const uint8_t name[] = {0x30, 0x1A, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x04, 0x02, 0x41,
                          0x42, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x13, 0x02, 0x58, 0x59};
  crt::TCertInfoName n;
  // The OCTET STRING value gives no CN text, while the PrintableString gives the organisation's
  // text.
  p.GetCertInfoName(name, n);
  EXPECT_EQ(n.CN, u"");
  EXPECT_EQ(n.O, u"XY");
  // A BMPString of odd length spoils the whole name, as a failed decoding does.
  const uint8_t odd[] = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03,
                         0x55, 0x04, 0x03, 0x1E, 0x03, 0x00, 0x41, 0x00};
  crt::TAttributes attrs;
  attrs.Add("2.5.4.3", u"kept");
  // The odd-length BMPString fails the decode, so attrs keeps the value it held before.
  p.DecodeNameAttributes(odd, attrs);
  EXPECT_EQ(attrs.GetAttributeValue("2.5.4.3"), u"kept");
  // A name cut short.
  p.DecodeNameAttributes(crt::TBytesView(name, 10), attrs);
  EXPECT_EQ(attrs.Count(), 1u);
}

TEST(CertInfo, AttributesReplaceAndRemove) {
  crt::TAttributes a;
  a.Add("2.5.4.11", u"first");
  // Adding an OID again replaces its value.
  a.Add("2.5.4.11", u"second");
  a.Add("2.5.4.3", u"cn");
  EXPECT_EQ(a.GetAttributeValue("2.5.4.11"), u"second");
  // Adding an empty value removes the attribute, so only one remains.
  a.Add("2.5.4.3", u"");
  EXPECT_EQ(a.GetAttributeValue("2.5.4.3"), u"");
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(a.GetAttributeValue("9.9"), u"");
}

TEST(CertInfo, Thumbprints) {
  crt::TIntelProvider& p = crt::IntelProvider();
  const std::string abc = "abc";
  // TooSmall is read from the current code table, because the codes can be switched (see the next
  // test).
  const int32_t tooSmall = crt::CertInfoCodes().TooSmall;
  char buffer[64];
  int32_t size = 0;

  std::memset(buffer, '#', sizeof(buffer));
  // size is in/out. 40 is exactly the room for 20 bytes in hex, and no terminator follows, so
  // buffer[40] keeps its '#'.
  size = 40;
  ASSERT_EQ(p.GetCertThumbprint(abc.data(), 3, "1.3.14.3.2.26", 2, buffer, size), 0);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(std::string(buffer, 40), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(buffer[40], '#');  // no terminator

  // One byte short gives TooSmall and writes back the 40 needed; a null buffer returns 0 with the
  // size alone.
  size = 39;
  EXPECT_EQ(p.GetCertThumbprint(abc.data(), 3, "1.3.14.3.2.26", 2, buffer, size), tooSmall);
  EXPECT_EQ(size, 40);
  size = 0;
  EXPECT_EQ(p.GetCertThumbprint(abc.data(), 3, "1.3.14.3.2.26", 2, nullptr, size), 0);
  EXPECT_EQ(size, 40);

  size = sizeof(buffer);
  // Form 1 gives base64 text, 28 characters for 20 bytes; form 0 gives the 20 raw digest bytes.
  ASSERT_EQ(p.GetCertThumbprint(abc.data(), 3, "1.3.14.3.2.26", 1, buffer, size), 0);
  EXPECT_EQ(std::string(buffer, size), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  size = sizeof(buffer);
  ASSERT_EQ(p.GetCertThumbprint(abc.data(), 3, "1.3.14.3.2.26", 0, buffer, size), 0);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0xA9);
  size = sizeof(buffer);
  // A 32-byte digest gives 64 hex characters.
  ASSERT_EQ(p.GetCertThumbprint(abc.data(), 3, "2.16.840.1.101.3.4.2.1", 2, buffer, size), 0);
  EXPECT_EQ(std::string(buffer, size), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

  size = sizeof(buffer);
  // An empty OID gives kNoHashAlgorithm, null data or a zero length gives Absent, and an unknown
  // OID gives some other non-zero code.
  EXPECT_EQ(p.GetCertThumbprint(abc.data(), 3, "", 2, buffer, size), crt::kNoHashAlgorithm);
  EXPECT_EQ(p.GetCertThumbprint(nullptr, 3, "1.3.14.3.2.26", 2, buffer, size), crt::CertInfoCodes().Absent);
  EXPECT_EQ(p.GetCertThumbprint(abc.data(), 0, "1.3.14.3.2.26", 2, buffer, size),
            crt::CertInfoCodes().Absent);
  EXPECT_NE(p.GetCertThumbprint(abc.data(), 3, "1.2.3.4.5.6.7", 2, buffer, size), 0);
}

TEST(CertInfo, CodesFollowTheHostingLibrary) {
  // The code table is process-wide, so it is saved and put back for the tests that follow; EXPECT
  // failures do not return early, so the restore always runs.
  const crt::TCertInfoCodes saved = crt::CertInfoCodes();
  crt::SetCertInfoCodes(crt::kMProCodes);
  char buffer[8];
  int32_t size = sizeof(buffer);
  EXPECT_EQ(crt::IntelProvider().GetCertThumbprint("abc", 3, "1.3.14.3.2.26", 2, buffer, size), -117);
  EXPECT_EQ(crt::IntelProvider().GetCertThumbprint(nullptr, 3, "1.3.14.3.2.26", 2, buffer, size), -101);
  crt::SetCertInfoCodes(saved);
}

TEST(CertInfo, PemDecoding) {
  auto pem = Fixture("user.pem");
  ASSERT_TRUE(crt::DecodePEMCertificate(pem));
  EXPECT_EQ(pem, Fixture("user.der"));

  // LF-only line ends and a body without markers decode too.
  auto lf = Bytes("-----BEGIN CERTIFICATE-----\nAAEC\nAwQ=\n-----END CERTIFICATE-----\n");
  ASSERT_TRUE(crt::DecodePEMCertificate(lf));
  EXPECT_EQ(lf, (crt::TBytes{0, 1, 2, 3, 4}));

  for (const char* bad :
       {"-----BEGIN CERTIFICATE-----\r\nAA*C\r\n-----END CERTIFICATE-----", "\x30\x82\x01"}) {
    auto data = Bytes(bad);
    const auto before = data;
    EXPECT_FALSE(crt::DecodePEMCertificate(data));
    EXPECT_EQ(data, before);
  }
  crt::TBytes empty;
  EXPECT_FALSE(crt::DecodePEMCertificate(empty));

  auto req = Fixture("req.pem");
  ASSERT_TRUE(crt::DecodePEMRequest(req));
  EXPECT_EQ(req, Fixture("req.der"));
}

TEST(CertInfo, PemEncoding) {
  std::vector<uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::string text;
  // 100 bytes make 136 base64 characters (34 groups of four), split into lines of 64, 64 and 8
  // between the markers, with no CR LF after the last marker.
  crt::EncodePEMCertificate(data.data(), 100, text);
  const auto lines = certtest::Lines(std::u16string(text.begin(), text.end()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], u"-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 64u);
  EXPECT_EQ(lines[3].size(), 8u);
  EXPECT_EQ(lines[4], u"-----END CERTIFICATE-----");
  EXPECT_FALSE(text.ends_with("\r\n"));
  auto back = Bytes(text);
  ASSERT_TRUE(crt::DecodePEMCertificate(back));
  EXPECT_EQ(back, data);

  // Three bytes, 0, 7 and 14, give the four characters "AAcO".
  crt::EncodePEMRequest(data.data(), 3, text);
  EXPECT_EQ(text, "-----BEGIN CERTIFICATE REQUEST-----\r\nAAcO\r\n-----END CERTIFICATE REQUEST-----");
  // Text that already holds a BEGIN marker is returned as it is; a zero length or null data gives
  // empty text.
  const std::string already = "x-----BEGIN CERTIFICATE-----y";
  crt::EncodePEMCertificate(already.data(), static_cast<int32_t>(already.size()), text);
  EXPECT_EQ(text, already);
  crt::EncodePEMCertificate(data.data(), 0, text);
  EXPECT_EQ(text, "");
  crt::EncodePEMCertificate(nullptr, 5, text);
  EXPECT_EQ(text, "");

  std::string lines2;
  // Lines of 3 characters are joined by CR LF with none after the last, even when the length
  // divides evenly.
  crt::SplitToLines("abcdefg", 3, lines2);
  EXPECT_EQ(lines2, "abc\r\ndef\r\ng");
  crt::SplitToLines("abcdef", 3, lines2);
  EXPECT_EQ(lines2, "abc\r\ndef");
}

TEST(CertInfo, BytesHelpers) {
  crt::TBytes b = {9};
  const uint8_t src[] = {1, 2, 3};
  // BufferToBytes replaces what the vector held; a zero length or null source leaves it empty.
  crt::BufferToBytes(src, 3, b);
  EXPECT_EQ(b, (crt::TBytes{1, 2, 3}));
  crt::BufferToBytes(src, 0, b);
  EXPECT_TRUE(b.empty());
  crt::BufferToBytes(nullptr, 3, b);
  EXPECT_TRUE(b.empty());
  crt::DecodeStringToBytes("AQID", b);
  EXPECT_EQ(b, (crt::TBytes{1, 2, 3}));
  // A character outside base64 makes DecodeStringToBytes throw.
  EXPECT_ANY_THROW(crt::DecodeStringToBytes("A*ID", b));

  crt::TCertInfo a;
  a.PubData = {1};
  a.SigData = {2};
  a.UID = u"01";
  crt::TCertInfo c;
  // CopyCertInfo gives the copy its own PubData, which a later change to the source does not
  // reach.
  crt::CopyCertInfo(c, a);
  a.PubData[0] = 7;
  EXPECT_EQ(c.PubData, (crt::TBytes{1}));
  // ClearCertInfoKeys empties only the key and signature bytes and keeps the other fields.
  crt::ClearCertInfoKeys(c);
  EXPECT_TRUE(c.PubData.empty() && c.SigData.empty());
  EXPECT_EQ(c.UID, u"01");
}

TEST(CertInfo, ExtensionAndKeyBuffers) {
  crt::TIntelProvider& p = crt::IntelProvider();
  auto der = Fixture("user.der");
  crt::TCertContext context;
  ASSERT_EQ(p.CreateCertContextByBuffer(der, context), 0);

  // Starts at -1 to show that the call writes the needed size.
  int32_t len = -1;
  ASSERT_EQ(p.GetSubjectAltName(context.Info, nullptr, len), 0);
  ASSERT_GT(len, 10);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(len));
  int32_t small = len - 1;
  // Too small a size gives kExtensionTooSmall and writes back the size needed, unlike the public
  // key call below, which leaves it as it was.
  EXPECT_EQ(p.GetSubjectAltName(context.Info, buffer.data(), small), crt::kExtensionTooSmall);
  EXPECT_EQ(small, len);
  EXPECT_EQ(p.GetSubjectAltName(context.Info, buffer.data(), len), 0);
  EXPECT_EQ(buffer[0], 0x30);
  int32_t absent = 5;
  // An extension the certificate lacks is no error: code 0 and size 0.
  EXPECT_EQ(p.GetAttribFromExtension(context.Info, "2.5.29.99", nullptr, absent), 0);
  EXPECT_EQ(absent, 0);

  int32_t keySize = 0;
  ASSERT_EQ(p.GetPublicKeyFromCertificate(context, nullptr, keySize), 0);
  // 270 is the whole key bit string, two bytes more than PubData's 268.
  EXPECT_EQ(keySize, 270);
  std::vector<uint8_t> key(270);
  int32_t shortSize = 100;
  EXPECT_EQ(p.GetPublicKeyFromCertificate(context, key.data(), shortSize), crt::CertInfoCodes().TooSmall);
  EXPECT_EQ(shortSize, 100);  // not told the size
  EXPECT_EQ(p.GetPublicKeyFromCertificate(context, key.data(), keySize), 0);
}

// A signed request whose decoded form needs more than the report's block of 4096 bytes.
crt::TBytes BigRequest(std::size_t attributeBytes) {
  // Builds a request with the DER writer: version 0, an empty subject, a key of three bytes, and
  // one attribute whose single OCTET STRING value is attributeBytes long, followed by a signature
  // algorithm without parameters and a two-byte signature. Every Begin is closed by its End in
  // reverse order, so the lengths nest.
  der::TWriter w;
  const auto top = w.Begin(der::kSequence);
  const auto tbs = w.Begin(der::kSequence);
  w.AddInteger(0);
  const auto name = w.Begin(der::kSequence);
  w.End(name);
  const auto spki = w.Begin(der::kSequence);
  const auto alg = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.1.1");
  w.AddNull();
  w.End(alg);
  const uint8_t key[] = {0x00, 0x30, 0x00};
  w.Add(der::kBitString, key);
  w.End(spki);
  const auto attrs = w.Begin(der::ContextConstructed(0));
  const auto attr = w.Begin(der::kSequence);
  w.AddOid("1.2.3.4");
  const auto values = w.Begin(der::kSet);
  w.Add(der::kOctetString, std::vector<uint8_t>(attributeBytes, 0x55));
  w.End(values);
  w.End(attr);
  w.End(attrs);
  w.End(tbs);
  const auto sigAlg = w.Begin(der::kSequence);
  w.AddOid("1.2.840.113549.1.1.11");
  w.End(sigAlg);
  const uint8_t sig[] = {0x00, 0x01};
  w.Add(der::kBitString, sig);
  w.End(top);
  return w.Take();
}

TEST(CertInfo, RequestsAndTheirDecodedSize) {
  crt::TIntelProvider& p = crt::IntelProvider();
  const auto small = BigRequest(100);
  int32_t size = 0;
  // With no request object the call only reports the decoded size; a 100-byte attribute keeps it
  // under the 4096-byte block.
  ASSERT_EQ(p.GetCertificateRequest(small, nullptr, size), 0);
  EXPECT_GT(size, 100);
  EXPECT_LT(size, 4096);
  crt::TCertRequest request;
  int32_t room = 4096;
  ASSERT_EQ(p.GetCertificateRequest(small, &request, room), 0);
  // room goes in as 4096 and comes back as the size the request used.
  EXPECT_EQ(room, size);
  ASSERT_EQ(request.Info.Attributes.size(), 1u);
  EXPECT_EQ(request.Info.Attributes[0].OID, "1.2.3.4");

  std::u16string report = u"unchanged";
  // A 4000-byte attribute makes the decoded form outgrow the report's 4096-byte block, so
  // GetReportByReq gives TooSmall and leaves report untouched; 3000 bytes still fit.
  EXPECT_EQ(p.GetReportByReq(BigRequest(4000), report), crt::CertInfoCodes().TooSmall);
  EXPECT_EQ(report, u"unchanged");
  EXPECT_EQ(p.GetReportByReq(BigRequest(3000), report), 0);

  // room is reset because the call above lowered it to the size used.
  room = 4096;
  EXPECT_EQ(p.GetCertificateRequest(Fixture("cmc.der"), &request, room), 0);
  // The request taken out of the CMC message is byte for byte the req.der fixture; a CMC message
  // without a request gives kNoCmcRequest.
  EXPECT_EQ(request.Encoded, Fixture("req.der"));
  room = 4096;
  EXPECT_EQ(p.GetCertificateRequest(Fixture("cmc_norequest.der"), &request, room), crt::kNoCmcRequest);
}

}  // namespace
