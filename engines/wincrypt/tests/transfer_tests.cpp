// The blocks of public key transfers: the own layout round trip, the SafeTouch block with its script,
// M-Pro blocks as the bank or another installation sends them, and hostile blocks (short, with impossible
// lengths, texts without their zero, names that are paths).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MIMECODE.h"
#include "capi_test_der.h"
#include "capi_transfer.h"

namespace {

using capi::TPublicKeyBlockFields;
using capi::TTransferLayout;
using capitest::TBytes;

TBytes Cert() {
  capitest::TCertFields f;
  f.Subject = {{"2.5.4.3", 0x0C, "Kit Test User"}};
  f.Issuer = {{"2.5.4.3", 0x0C, "Kit Test CA"}};
  return capitest::Certificate(f);
}

// The request has the same subject common name as the certificate and an empty second argument.
TBytes Req() { return capitest::Request({{"2.5.4.3", 0x0C, "Kit Test User"}}, {}); }

// Pem cuts the Base64 text into 64-character lines ending in CRLF and puts it between the markers.
// For "CERTIFICATE" the header line is 29 characters and the footer line is 27. For "CERTIFICATE
// REQUEST" they are 37 and 35. The tests' substr calls use these numbers.
std::string Pem(const TBytes& der, const char* label) {
  std::string body = fnd::EncodeBuffer(der.data(), static_cast<int32_t>(der.size()));
  std::string lines;
  for (std::size_t i = 0; i < body.size(); i += 64) lines += body.substr(i, 64) + "\r\n";
  return std::string("-----BEGIN ") + label + "-----\r\n" + lines + "-----END " + label + "-----\r\n";
}

TBytes Bytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

// PutInt writes v little-endian into the four bytes starting at at, with negative values in two's
// complement. The caller must keep at + 4 within the buffer.
void PutInt(TBytes& b, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// An M-Pro block as the M-Pro engine writes it: name, text length, text.
TBytes MProBlock(std::string_view name, std::string_view text) {
  // Zero fill gives the name and the text their terminating zero unless they fill their fields.
  // The name starts at 0, the length at 256 and the text at 260, and sizes are not checked.
  TBytes b(capi::kMPro1BlockSize, 0);
  std::memcpy(b.data(), name.data(), name.size());
  PutInt(b, 256, static_cast<int32_t>(text.size()));
  std::memcpy(b.data() + 260, text.data(), text.size());
  return b;
}

int32_t Parse(const TBytes& block, TPublicKeyBlockFields& f, TTransferLayout& layout) {
  return capi::ParsePublicKeyBlock(block.data(), block.size(), f, layout);
}

// In the own layout the data length sits at 512 and the data at 516. The request package starts at
// 3588, which is 516 plus 3072 bytes of data, and the whole block is 13828 bytes, 3588 plus 10240.
TEST(TransferBlocks, OwnLayoutRoundTrip) {
  const TBytes der = Cert();
  TPublicKeyBlockFields in{"Kit Test User", "Kit Test User.cer", der, "signed package"};
  TBytes block;
  ASSERT_EQ(capi::BuildClassicBlock(in, block), 0);
  ASSERT_EQ(block.size(), 13828u);
  // Only the two low length bytes are compared, since the test certificate is far shorter than
  // 65536 bytes.
  EXPECT_EQ(block[512] + (block[513] << 8), static_cast<int>(der.size()));
  EXPECT_EQ(TBytes(block.begin() + 516, block.begin() + 516 + der.size()), der);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 3588), "signed package");
  TPublicKeyBlockFields out;
  TTransferLayout layout{};
  ASSERT_EQ(Parse(block, out, layout), 0);
  EXPECT_EQ(layout, TTransferLayout::Classic);
  EXPECT_EQ(out.UID, in.UID);
  EXPECT_EQ(out.FileName, in.FileName);
  EXPECT_EQ(out.Data, der);
  EXPECT_EQ(out.SignedRequest, in.SignedRequest);

  // What does not fit its field is refused, nothing cut.
  struct Case {
    const char* name;
    TPublicKeyBlockFields fields;
  } bad[] = {
      {"UID of 256 bytes", {std::string(256, 'U'), "a.cer", der, ""}},
      {"file name of 256 bytes", {"U", std::string(252, 'f') + ".cer", der, ""}},
      {"data of 3073 bytes", {"U", "a.cer", TBytes(3073, 1), ""}},
      {"request of 10240 bytes", {"U", "a.cer", der, std::string(10240, 'r')}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    // Code 23 is returned for any field that does not fit. Text fields need room for their zero,
    // so 256 UID bytes, or a 256-byte file name, already fail.
    EXPECT_EQ(capi::BuildClassicBlock(c.fields, block), 23);
  }
  // The longest that fit.
  EXPECT_EQ(capi::BuildClassicBlock(
                {std::string(255, 'U'), "a.cer", TBytes(3072, 1), std::string(10239, 'r')}, block),
            0);
}

TEST(TransferBlocks, SafeTouchBlockCarriesTheScriptAndTheMProBlock) {
  // Tag, big-endian length, value (code page 1251), then FF 21 AB.
  const TBytes script = {0x01, 0x00, 0x02, '5',  '5',  0x02, 0x00, 0x01, 0xFF, 0xF1, 0x00, 0x11, 0xC7,
                         0xE0, 0xEF, 0xF0, 0xEE, 0xF1, 0x20, 0xED, 0xE0, 0x20, 0xEF, 0xEE, 0xE4, 0xEF,
                         0xE8, 0xF1, 0xFC, 0xF2, 0x00, 0x0F, 0xEE, 0xF2, 0xEA, 0xF0, 0xFB, 0xF2, 0xEE,
                         0xE3, 0xEE, 0x20, 0xEA, 0xEB, 0xFE, 0xF7, 0xE0, 0xF3, 0x00, 0x13, 0xE4, 0xEB,
                         0xFF, 0x20, 0xEE, 0xF2, 0xEF, 0xF0, 0xE0, 0xE2, 0xEA, 0xE8, 0x20, 0xE2, 0x20,
                         0xE1, 0xE0, 0xED, 0xEA, 0xF4, 0x00, 0x01, 0x20, 0xF5, 0x00, 0x0A, 0xCF, 0xEE,
                         0xE4, 0xEF, 0xE8, 0xF1, 0xE0, 0xF2, 0xFC, 0x3F, 0xFF, 0x21, 0xAB};
  ASSERT_EQ(script.size(), 89u);
  // The script is compared byte for byte, so any change to DisplayScript must be matched here.
  EXPECT_EQ(capi::DisplayScript(), script);

  const std::string pem = Pem(Cert(), "CERTIFICATE");
  TBytes block;
  // BuildVisualBlock takes the PEM text itself, markers included, not the DER.
  ASSERT_EQ(capi::BuildVisualBlock("Kit Test User", Bytes(pem), block), 0);
  // The block is 8708 bytes, which is 516 plus 8192. After the 89-byte script, zeros pad the block
  // to 256, where the UID starts, and the PEM length is stored at 512.
  ASSERT_EQ(block.size(), 8708u);
  EXPECT_EQ(TBytes(block.begin(), block.begin() + 89), script);
  EXPECT_EQ(TBytes(block.begin() + 89, block.begin() + 256), TBytes(167, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 256), "Kit Test User");
  EXPECT_EQ(block[512] + (block[513] << 8), static_cast<int>(pem.size()));

  // Read back: the UID, and the Base64 body without markers and their line breaks.
  TPublicKeyBlockFields out;
  TTransferLayout layout{};
  ASSERT_EQ(Parse(block, out, layout), 0);
  EXPECT_EQ(layout, TTransferLayout::Visual);
  EXPECT_EQ(out.UID, "Kit Test User");
  EXPECT_EQ(out.FileName, "Kit Test User.cer");
  // This drops the 29-byte header, the 27-byte footer and the CRLF that ends the last body line.
  // The CRLFs inside the body stay.
  const std::string body = pem.substr(29, pem.size() - 29 - 27 - 2);
  EXPECT_EQ(std::string(out.Data.begin(), out.Data.end()), body);
  // Decoding that body gives back the certificate DER, so DecodeBuffer accepts the body's inner
  // line breaks.
  EXPECT_EQ(fnd::DecodeBuffer(body), Cert());
  EXPECT_TRUE(out.SignedRequest.empty());
}

// The parser finds a BEGIN marker anywhere in the text, so leading noise is skipped. The marker
// picks the .cer or .req extension, and no END marker is needed. Without a marker it takes the
// stored length of text as it is. An empty name gives "new" as the base, and a name that is a path
// keeps the full UID but only its last part as the file name. A body of more than 3072 bytes, with
// or without a marker, gives 66.
TEST(TransferBlocks, MProBlocks) {
  const std::string certPem = Pem(Cert(), "CERTIFICATE");
  const std::string reqPem = Pem(Req(), "CERTIFICATE REQUEST");
  struct Case {
    const char* name;
    TBytes block;
    int32_t code;
    std::string uid, fileName, data;
  } cases[] = {
      {"certificate PEM", MProBlock("Abonent 7", "noise " + certPem), 0, "Abonent 7", "Abonent 7.cer",
       certPem.substr(29, certPem.size() - 29 - 27 - 2)},
      {"request PEM", MProBlock("Abonent 7", reqPem), 0, "Abonent 7", "Abonent 7.req",
       reqPem.substr(37, reqPem.size() - 37 - 35 - 2)},
      {"no marker: the stored length", MProBlock("Abonent 7", "plain text"), 0, "Abonent 7", "Abonent 7.cer",
       "plain text"},
      {"empty name", MProBlock("", certPem), 0, "", "new.cer",
       certPem.substr(29, certPem.size() - 29 - 27 - 2)},
      {"empty name, request", MProBlock("", reqPem), 0, "", "new.req",
       reqPem.substr(37, reqPem.size() - 37 - 35 - 2)},
      {"name that is a path: its last part", MProBlock("..\\..\\evil", reqPem), 0, "..\\..\\evil", "evil.req",
       reqPem.substr(37, reqPem.size() - 37 - 35 - 2)},
      {"body of 3072 bytes", MProBlock("A", "-----BEGIN CERTIFICATE-----" + std::string(3072, 'Q')), 0, "A",
       "A.cer", std::string(3072, 'Q')},
      {"body of 3073 bytes", MProBlock("A", "-----BEGIN CERTIFICATE-----" + std::string(3073, 'Q')), 66, "",
       "", ""},
      {"text of 3073 bytes without marker", MProBlock("A", std::string(3073, 'Q')), 66, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPublicKeyBlockFields out;
    TTransferLayout layout{};
    ASSERT_EQ(Parse(c.block, out, layout), c.code);
    // The MPro layout is reported even when parsing fails with 66.
    EXPECT_EQ(layout, TTransferLayout::MPro);
    if (c.code) continue;
    EXPECT_EQ(out.UID, c.uid);
    EXPECT_EQ(out.FileName, c.fileName);
    EXPECT_EQ(std::string(out.Data.begin(), out.Data.end()), c.data);
  }
  // Stored lengths outside the text field, and a name and text without their zero.
  for (int32_t length : {-1, 3073, 8193, 0x7FFFFFFF}) {
    SCOPED_TRACE(length);
    TBytes b = MProBlock("A", "x");
    PutInt(b, 256, length);
    TPublicKeyBlockFields out;
    TTransferLayout layout{};
    EXPECT_EQ(Parse(b, out, layout), 66);
  }
  // The block has no zero bytes anywhere: the UID then runs to the end of its 256-byte field, and
  // the file name falls back to "new.cer".
  TBytes full(capi::kMPro1BlockSize, 'Z');
  PutInt(full, 256, 10);
  TPublicKeyBlockFields out;
  TTransferLayout layout{};
  ASSERT_EQ(Parse(full, out, layout), 0);
  EXPECT_EQ(out.UID, std::string(256, 'Z'));
  EXPECT_EQ(out.FileName, "new.cer");
  EXPECT_EQ(out.Data, TBytes(10, 'Z'));
}

// Short blocks are not refused: an empty block parses with empty data, and bytes missing from the
// block read as zeros. Bytes beyond the layout are ignored.
TEST(TransferBlocks, HostileOwnLayoutBlocks) {
  TBytes good;
  ASSERT_EQ(capi::BuildClassicBlock({"U", "U.cer", Bytes("0123456789"), ""}, good), 0);
  struct Case {
    const char* name;
    TBytes block;
    int32_t code;
    std::size_t dataSize;
  } cases[] = {
      {"0 bytes", {}, 0, 0},
      {"515 bytes: the length cut", TBytes(good.begin(), good.begin() + 515), 0, 10},
      {"516 bytes: the data missing reads as zeros", TBytes(good.begin(), good.begin() + 516), 0, 10},
      {"longer than the layout",
       [&] {
         TBytes b = good;
         b.resize(20000, 0x55);
         return b;
       }(),
       0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPublicKeyBlockFields out;
    TTransferLayout layout{};
    ASSERT_EQ(Parse(c.block, out, layout), c.code);
    EXPECT_EQ(out.Data.size(), c.dataSize);
  }
  // The cut length byte of a 515-byte block is zero: a length above 0xFFFFFF is cut to its low bytes.
  TBytes cut = good;
  // At offsets 512 to 515 the bytes read 05 00 00 01. Cutting the block to 515 bytes drops the 01,
  // so the length reads as 5.
  PutInt(cut, 512, 0x01000005);
  cut.resize(515);
  TPublicKeyBlockFields out;
  TTransferLayout layout{};
  ASSERT_EQ(Parse(cut, out, layout), 0);
  EXPECT_EQ(layout, TTransferLayout::ShortClassic);
  EXPECT_EQ(out.Data.size(), 5u);
  // A short block has no request package even when its bytes reach into that field.
  TBytes withRequest;
  ASSERT_EQ(capi::BuildClassicBlock({"U", "U.cer", Bytes("x"), "package"}, withRequest), 0);
  // The block ends at 4000 bytes, which passes 3588 where the request field starts but stops short
  // of 13828. It is still read as short, so the request stays empty.
  withRequest.resize(4000);
  ASSERT_EQ(Parse(withRequest, out, layout), 0);
  EXPECT_TRUE(out.SignedRequest.empty());

  // Data lengths that are negative or above 3072 give 23 in this layout, where the M-Pro layout
  // gives 66.
  for (int32_t length : {-1, 3073, 5000, static_cast<int32_t>(0x80000000u)}) {
    SCOPED_TRACE(length);
    TBytes b = good;
    PutInt(b, 512, length);
    EXPECT_EQ(Parse(b, out, layout), 23);
  }
  // Texts without their zero end at their field's end.
  TBytes full(capi::kCrProBlockSize, 'Y');
  PutInt(full, 512, 3);
  ASSERT_EQ(Parse(full, out, layout), 0);
  EXPECT_EQ(out.UID, std::string(256, 'Y'));
  EXPECT_EQ(out.SignedRequest, std::string(10240, 'Y'));
  EXPECT_EQ(out.FileName, "new.cer");
  EXPECT_EQ(out.Data, Bytes("YYY"));
}

// TransferFileName keeps only the part after the last slash, backslash or drive colon. It falls
// back to "new" with an extension chosen from the data (.cer for a certificate, .req for a DER or
// PEM request) when what is left is empty or only an extension. It does the same when the
// extension is not .cer or .req, or when the name holds a stream colon, a device name or a
// wildcard.
TEST(TransferBlocks, FileNamesOfReceivedData) {
  const TBytes cert = Cert();
  const TBytes req = Req();
  const TBytes reqPem = Bytes(Pem(req, "CERTIFICATE REQUEST"));
  struct Case {
    const char* suggested;
    // The data field refers to cert, req and reqPem, which outlive the array.
    const TBytes& data;
    const char* kept;
  } cases[] = {
      {"Kit Test User.cer", cert, "Kit Test User.cer"},
      {"KEY.REQ", req, "KEY.REQ"},
      {"C:\\keys\\new key.req", reqPem, "new key.req"},  // a path: its name part
      {"new key.req", reqPem, "new key.req"},
      {"../../etc/passwd.cer", cert, "passwd.cer"},
      {"..\\..\\evil.cer", cert, "evil.cer"},
      {"C:evil.req", req, "evil.req"},
      {"C:\\keys\\..", req, "new.req"},
      {"C:\\keys\\evil.exe", cert, "new.cer"},
      {"", cert, "new.cer"},
      {"", req, "new.req"},
      {"", reqPem, "new.req"},
      {".cer", cert, "new.cer"},
      {"evil.exe", cert, "new.cer"},
      {"evil.dll", req, "new.req"},
      {"x.cer:stream", cert, "new.cer"},
      {"CON.cer", cert, "new.cer"},
      {"a*.cer", cert, "new.cer"},
      {"dir\\", cert, "new.cer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(capi::TransferFileName(c.suggested, c.data), c.kept);
  }
}

}  // namespace
