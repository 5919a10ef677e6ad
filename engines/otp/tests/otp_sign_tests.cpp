// Signatures, their verification against the store, and the handlers that read them.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "kittest.h"
#include "otp_engine_fixture.h"

namespace otptest {
namespace {

using namespace otp;

// Every OTPSignTest signs this text in SetUp, and the tests that verify or tamper use it
// unchanged.
constexpr std::string_view kData = "Payment order No. 7, amount 100.00";

// Offsets of the fields of a block.
struct TLayout {
  // Each field is the offset where that part of the block starts. End is one past the last
  // terminator and equals the block size for a block with nothing after s.
  std::size_t UID, PswID, SignTime, HashAlg, Certificate, R, S, End;
};

// Walks the block: a 4-byte version, a zero-terminated type word, and the UID in UTF-16 ended by a
// zero pair. Then come the zero-terminated PswID, an 8-byte sign time, and the zero-terminated
// hash name, certificate, r and s texts.
TLayout LayoutOf(const std::string& block) {
  TLayout l{};
  std::size_t at = 4;
  at = block.find('\0', at) + 1;  // SignType
  l.UID = at;
  while (block[at] != '\0' || block[at + 1] != '\0') at += 2;
  l.PswID = at + 2;
  l.SignTime = block.find('\0', l.PswID) + 1;
  l.HashAlg = l.SignTime + 8;
  l.Certificate = block.find('\0', l.HashAlg) + 1;
  l.R = block.find('\0', l.Certificate) + 1;
  l.S = block.find('\0', l.R) + 1;
  l.End = block.find('\0', l.S) + 1;
  return l;
}

// SetUp signs once with "secret-A" and registers nothing, so each test decides what the store
// holds.
class OTPSignTest : public OTPEngineTest {
 protected:
  void SetUp() override {
    OTPEngineTest::SetUp();
    block = Sign(*engine, kData, "secret-A");
    ASSERT_FALSE(block.empty());
  }
  std::string block;
};

TEST_F(OTPSignTest, VerifiesWhenTheSignerIsRegistered) {
  std::u16string signer;
  // Before any registration the signer is refused with -17, but its UID is still reported.
  EXPECT_EQ(Verify(*engine, kData, block, &signer), -17);
  EXPECT_EQ(signer, u"TANKEY:ivanov");
  // Without the validity check the signer must still be registered.
  char16_t uid[105];
  EXPECT_EQ(engine->VerifySignWOCheckValidity(kData.data(), static_cast<int32_t>(kData.size()), block.data(),
                                              static_cast<int32_t>(block.size()), uid),
            -17);
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  EXPECT_EQ(engine->VerifySignWOCheckValidity(kData.data(), static_cast<int32_t>(kData.size()), block.data(),
                                              static_cast<int32_t>(block.size()), uid),
            0);
  EXPECT_EQ(Verify(*engine, kData, block, &signer), 0);
  EXPECT_EQ(signer, u"TANKEY:ivanov");
  EXPECT_EQ(engine->VerifyData(kData.data(), 1, block.data(), 10, nullptr), -13);

  // The block's layout: version 1, the type word, the signer, the host's identifier, the hash name.
  const TLayout l = LayoutOf(block);
  // The version is the integer 1 in little-endian byte order.
  EXPECT_EQ(block.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(block.substr(4, 7), std::string("TANKEY\0", 7));
  EXPECT_EQ(block.substr(l.PswID, 8), std::string("id-0001\0", 8));
  EXPECT_EQ(block.substr(l.HashAlg, 16), std::string("GOST R 34.11-94\0", 16));
  EXPECT_EQ(l.End, block.size());
}

TEST_F(OTPSignTest, TamperingGivesMinusFourteen) {
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  const TLayout l = LayoutOf(block);
  struct Case {
    const char* Name;
    std::size_t Offset;
  };
  // Flips a bit in the UID, in the first PswID byte and in the fourth sign-time byte. Each gives
  // -14, so these fields are covered by the signature, and so is the signed data.
  for (const Case& c : {Case{"UID", l.UID}, Case{"PswID", l.PswID}, Case{"SignTime", l.SignTime + 3}}) {
    std::string tampered = block;
    tampered[c.Offset] ^= 0x01;
    EXPECT_EQ(Verify(*engine, kData, tampered), -14) << c.Name;
  }
  std::string data(kData);
  data[0] ^= 0x20;
  EXPECT_EQ(Verify(*engine, data, block), -14);
  // s moved by one position of its radix-64 text.
  std::string tampered = block;
  // Swaps the first character of the s text between 'A' and 'B', so it always changes.
  tampered[l.S] = tampered[l.S] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Verify(*engine, kData, tampered), -14);
}

TEST_F(OTPSignTest, MalformedBlocks) {
  const TLayout l = LayoutOf(block);
  // A block cut before s, or to 3 bytes, gives -12. Version 2 gives -4, a changed hash name -15,
  // and an empty certificate -13.
  EXPECT_EQ(Verify(*engine, kData, block.substr(0, l.S)), -12);
  EXPECT_EQ(Verify(*engine, kData, block.substr(0, 3)), -12);
  std::string version2 = block;
  version2[0] = 2;
  EXPECT_EQ(Verify(*engine, kData, version2), -4);
  std::string otherHash = block;
  otherHash[l.HashAlg] = 'X';
  EXPECT_EQ(Verify(*engine, kData, otherHash), -15);
  // Keeps one terminator where the certificate was, so the rest of the block still parses with an
  // empty certificate text.
  std::string noCertificate = block.substr(0, l.Certificate) + '\0' + block.substr(l.R);
  EXPECT_EQ(Verify(*engine, kData, noCertificate), -13);
}

// The carried certificate is not covered by the signature: only a registered certificate of the same
// UID and key, valid today, confirms a signer.
TEST_F(OTPSignTest, SignerIsConfirmedByAStoredCertificateOfTheSameUID) {
  // B is registered; A signs with A's own password claiming to be B.
  auto b = std::make_unique<TPassEngine>();
  // b is configured as petrov, so Sign(*b, ..., "secret-A") makes a block that names petrov but
  // carries a certificate of A's key.
  Configure(*b, u"petrov");
  ASSERT_EQ(Register(*engine, Certificate(*b, "secret-B")), 0);
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  const std::string forged = Sign(*b, kData, "secret-A");
  ASSERT_FALSE(forged.empty());
  std::u16string signer;
  // -17 although A's own certificate is stored too: the stored certificate must match both the UID
  // and the key.
  EXPECT_EQ(Verify(*engine, kData, forged, &signer), -17);
  EXPECT_EQ(signer, u"TANKEY:petrov");
  // B's own signature verifies.
  EXPECT_EQ(Verify(*engine, kData, Sign(*b, kData, "secret-B")), 0);

  // A block naming another UID than its certificate is refused.
  const TLayout l = LayoutOf(block);
  const std::string otherCert = Certificate(*b, "secret-A");
  // Puts a petrov certificate into ivanov's block; a certificate whose UID differs from the
  // block's gives -14.
  std::string swapped = block.substr(0, l.Certificate) + otherCert + '\0' + block.substr(l.R);
  EXPECT_EQ(Verify(*engine, kData, swapped), -14);
}

TEST_F(OTPSignTest, ValidityOfTheStoredAndTheCarriedCertificate) {
  // The stored certificate ended in March; the one the signature carries runs to December.
  engine->SetCryptoParamValue(6, u"31.03.2020");
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  // The only stored certificate ended before gNow, so verification gives -18 even though the
  // carried one runs to December.
  EXPECT_EQ(Verify(*engine, kData, block), -18);
  // A second, current registration of the same key confirms it.
  engine->SetCryptoParamValue(6, u"31.12.2020");
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  // The expired entry stays stored; one current entry of the same key is enough.
  EXPECT_EQ(Verify(*engine, kData, block), 0);
  // After the carried certificate's end, a later stored end does not help.
  gNow = plat::DateTime{2021, 1, 1, 0, 0, 1, 0, 5};
  engine->SetCryptoParamValue(6, u"31.12.2022");
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  EXPECT_EQ(Verify(*engine, kData, block), -18);
  char16_t uid[105];
  // The dates do not count here, so the same block still verifies.
  EXPECT_EQ(engine->VerifySignWOCheckValidity(kData.data(), static_cast<int32_t>(kData.size()), block.data(),
                                              static_cast<int32_t>(block.size()), uid),
            0);
}

TEST_F(OTPSignTest, SignatureOfOneVariantVerifiesInTheOthers) {
  const std::string certificate = Certificate(*engine, "secret-A");
  TEPassEngine token;
  TSMSEngine sms;
  // Each variant has its own store. A TANKEY block verifies in the ETOKEN and PHONE variants once
  // the certificate is registered there.
  for (TOTPEngine* other : {static_cast<TOTPEngine*>(&token), static_cast<TOTPEngine*>(&sms)}) {
    ASSERT_EQ(Register(*other, certificate), 0);
    EXPECT_EQ(Verify(*other, kData, block), 0);
  }
}

TEST_F(OTPSignTest, BufferTooSmallWritesNothing) {
  std::string small(100, '#');
  int32_t size = 100;
  Host().Password = "pw";
  EXPECT_EQ(engine->SignData(kData.data(), static_cast<int32_t>(kData.size()), small.data(), size, nullptr),
            -5);
  // A room of 100 gives -5, and size is set to the maximum 3072 rather than the block's real
  // length. The buffer is left untouched.
  EXPECT_EQ(size, 3072);
  EXPECT_EQ(small, std::string(100, '#'));
}

TEST_F(OTPEngineTest, HashDataOfAbc) {
  const std::string digest = "B285056DBF18D7392D7677369524DD14747459ED8143997E163B2986F92FD42C";
  struct Case {
    int32_t OutType;
    std::string Expected;
  };
  std::string raw;
  // The expected raw digest is built by parsing the hex text two digits at a time.
  for (std::size_t i = 0; i < digest.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(digest.substr(i, 2), nullptr, 16)));
  // Output type 0 gives raw bytes, 1 base64 and 2 upper-case hex, all of the same digest.
  const Case cases[] = {{0, raw}, {1, "soUFbb8Y1zktdnc2lSTdFHR0We2BQ5l+Fjsphvkv1Cw="}, {2, digest}};
  for (const Case& c : cases) {
    int32_t size = 0;
    EXPECT_EQ(engine->HashData("abc", 3, c.OutType, nullptr, size), 0);
    EXPECT_EQ(size, static_cast<int32_t>(c.Expected.size()));
    std::string out(static_cast<std::size_t>(size), '\0');
    // One byte short gives -13. The refusal restores size, so the following call succeeds with the
    // same variable.
    size -= 1;
    EXPECT_EQ(engine->HashData("abc", 3, c.OutType, out.data(), size), -13);
    EXPECT_EQ(engine->HashData("abc", 3, c.OutType, out.data(), size), 0);
    EXPECT_EQ(out, c.Expected) << c.OutType;
  }
  engine->SetCryptoParamValue(3, u"MD5");
  int32_t size = 0;
  // With any hash name but the engine's own, HashData answers -15.
  EXPECT_EQ(engine->HashData("abc", 3, 0, nullptr, size), -15);
}

TEST_F(OTPSignTest, PureSignAndTheSignatureReport) {
  int32_t size = 0;
  const auto n = static_cast<uint32_t>(block.size());
  // Type 1 asks for 64 bytes and type 2 for 128 hex characters.
  EXPECT_EQ(engine->GetPureSign(block.data(), n, 1, nullptr, size), 0);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(engine->GetPureSign(block.data(), n, 2, nullptr, size), 0);
  EXPECT_EQ(size, 128);
  std::string hex(128, '\0');
  EXPECT_EQ(engine->GetPureSign(block.data(), n, 2, hex.data(), size), 0);

  size = 0;
  ASSERT_EQ(engine->ExportObject(30, block.data(), static_cast<int32_t>(block.size()), 0, nullptr, size), 0);
  // Kind 30 counts its size in bytes, so the UTF-16 report gets size / 2 units.
  std::u16string report(static_cast<std::size_t>(size) / 2, u'\0');
  ASSERT_EQ(
      engine->ExportObject(30, block.data(), static_cast<int32_t>(block.size()), 0, report.data(), size), 0);
  const std::u16string expectedStart =
      u"SignType=TANKEY\r\nUID=TANKEY:ivanov\r\nSignTime=15.06.2020 10:30:00 (GMT)\r\nHashAlg=GOST R "
      u"34.11-94\r\n"
      u"PswID=id-0001\r\nSignData=";
  EXPECT_TRUE(report.starts_with(expectedStart)) << kittest::U8(report);
  // The report shows the signature hex as two 64-character halves separated by a space.
  EXPECT_EQ(report.substr(expectedStart.size()), kittest::U16(hex.substr(0, 64) + " " + hex.substr(64)));

  size = 0;
  // A fourth argument of 1 appends the certificate's fields after the plain report.
  ASSERT_EQ(engine->ExportObject(30, block.data(), static_cast<int32_t>(block.size()), 1, nullptr, size), 0);
  std::u16string withKey(static_cast<std::size_t>(size) / 2, u'\0');
  ASSERT_EQ(
      engine->ExportObject(30, block.data(), static_cast<int32_t>(block.size()), 1, withKey.data(), size), 0);
  EXPECT_TRUE(withKey.starts_with(report + u"\r\nPKeyAlg=GOST R 34.10-94\r\nNotBefore=01.01.2020\r\n"
                                           u"NotAfter=31.12.2020\r\nPKey=\r\n"));
  EXPECT_TRUE(withKey.ends_with(u"\r\n\r\n"));
}

// The size protocol of every supported kind that gives data.
TEST_F(OTPSignTest, ExportObjectSizeProtocol) {
  const std::string certificate = Certificate(*engine, "secret-A");
  const std::string transfer = "ivanov";
  struct Case {
    int32_t Kind;
    std::string Param;
    int32_t Needed;   // the size asked without a buffer
    int32_t Written;  // the size after a successful copy
  };
  const std::u16string uid = u"TANKEY:ivanov";
  const auto blockSize = static_cast<int32_t>(block.size());
  // Kind 7 asks for the 13-character UID and terminator, 28 bytes, but reports the 26 it wrote.
  // Kind 19 asks for the certificate text plus one and writes it without the terminator. Kinds 6
  // and 28 report the same size both times.
  const Case cases[] = {
      {6, transfer + '\0', 6, 6},
      {7, block, 2 * 13 + 2, 2 * 13},
      {19, block, static_cast<int32_t>(certificate.size()) + 1, static_cast<int32_t>(certificate.size())},
      {28, "secret-A", static_cast<int32_t>(certificate.size()), static_cast<int32_t>(certificate.size())},
  };
  for (const Case& c : cases) {
    int32_t size = 0;
    const auto paramSize = static_cast<int32_t>(c.Param.size());
    ASSERT_EQ(engine->ExportObject(c.Kind, c.Param.data(), paramSize, 0, nullptr, size), 0) << c.Kind;
    EXPECT_EQ(size, c.Needed) << c.Kind;
    // Four '#' past the needed size catch any write beyond it.
    std::string out(static_cast<std::size_t>(c.Needed) + 4, '#');
    size = c.Needed - 1;
    EXPECT_EQ(engine->ExportObject(c.Kind, c.Param.data(), paramSize, 0, out.data(), size), -13) << c.Kind;
    EXPECT_EQ(size, c.Needed) << c.Kind;
    EXPECT_EQ(out, std::string(out.size(), '#')) << c.Kind;
    EXPECT_EQ(engine->ExportObject(c.Kind, c.Param.data(), paramSize, 0, out.data(), size), 0) << c.Kind;
    EXPECT_EQ(size, c.Written) << c.Kind;
    EXPECT_EQ(out.substr(static_cast<std::size_t>(c.Needed)), "####") << c.Kind;
    // Without a parameter, every kind here except 6 is refused with -13.
    if (c.Kind != 6) {
      EXPECT_EQ(engine->ExportObject(c.Kind, nullptr, 0, 0, nullptr, size), -13) << c.Kind;
    }
  }
  int32_t size = 0;
  ASSERT_EQ(engine->ExportObject(14, certificate.data(), static_cast<int32_t>(certificate.size()), 0, nullptr,
                                 size),
            0);
  std::u16string report(static_cast<std::size_t>(size) / 2, u'\0');
  ASSERT_EQ(engine->ExportObject(14, certificate.data(), static_cast<int32_t>(certificate.size()), 0,
                                 report.data(), size),
            0);
  EXPECT_TRUE(report.starts_with(u"UID=TANKEY:ivanov\r\nPKeyAlg=GOST R 34.10-94\r\n"));
  // A block cut by 30 bytes is refused as malformed with -12.
  EXPECT_EQ(engine->ExportObject(7, block.data(), blockSize - 30, 0, nullptr, size), -12);
}

TEST_F(OTPSignTest, ReplacingThePasswordIdentifier) {
  ASSERT_EQ(Register(*engine, Certificate(*engine, "secret-A")), 0);
  std::string buffer = block;
  buffer.resize(3072);
  auto size = static_cast<int32_t>(block.size());
  // Kind 29 writes a new identifier into the block in place, and a fourth argument of 1 is
  // refused. Writing the same identifier keeps the block's length and its signature.
  EXPECT_EQ(engine->ExportObject(29, "id-0001", 7, 1, buffer.data(), size), -13);
  EXPECT_EQ(engine->ExportObject(29, "id-0001", 7, 0, buffer.data(), size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(block.size()));
  EXPECT_EQ(Verify(*engine, kData, buffer.substr(0, static_cast<std::size_t>(size))), 0);
  // A longer identifier grows the block within the room the caller states (its whole buffer).
  size = static_cast<int32_t>(buffer.size());
  // 14 characters replace 7, so the block grows by 7 bytes. The signature then fails with -14
  // because PswID is covered.
  EXPECT_EQ(engine->ExportObject(29, "id-0001-longer", 14, 0, buffer.data(), size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(block.size()) + 7);
  EXPECT_EQ(Verify(*engine, kData, buffer.substr(0, static_cast<std::size_t>(size))), -14);
}

TEST_F(OTPEngineTest, UserIdTransfers) {
  char transfer[2048];
  int32_t step = 0;
  // Writes the given user ID as narrow text, or the engine's own when it is empty, and sets step
  // to 1.
  EXPECT_EQ(engine->RemoteGenerateStartEx(u"sidorov", transfer, step), 0);
  EXPECT_EQ(std::string(transfer), "sidorov");
  EXPECT_EQ(step, 1);
  EXPECT_EQ(engine->RemoteGenerateStartEx(u"", transfer, step), 0);
  EXPECT_EQ(std::string(transfer), "ivanov");
  TEPassEngine token;
  token.SetCryptoParamValue(1, u"tok");
  // The ETOKEN variant ignores the given ID and writes its own.
  EXPECT_EQ(token.RemoteGenerateStartEx(u"sidorov", transfer, step), 0);
  EXPECT_EQ(std::string(transfer), "tok");
  const std::u16string tooLong(2048, u'x');
  step = 5;
  // 2048 characters do not fit the 2048-byte transfer: -13, and step is left at 5.
  EXPECT_EQ(engine->RemoteGenerateStartEx(tooLong.c_str(), transfer, step), -13);
  EXPECT_EQ(step, 5);
  engine->SetCryptoParamValue(1, u"");
  // With both the given and the engine's user ID empty there is nothing to send: -13.
  EXPECT_EQ(engine->RemoteGenerateStartEx(u"", transfer, step), -13);

  char16_t uid[105];
  // The transfer text becomes a UID with this variant's prefix. An empty text, or one of 45
  // characters, is refused.
  EXPECT_EQ(engine->GetUIDByPublicKeyTransfer("sidorov", uid), 0);
  EXPECT_EQ(std::u16string(uid), u"TANKEY:sidorov");
  EXPECT_EQ(engine->GetUIDByPublicKeyTransfer("", uid), -13);
  EXPECT_EQ(engine->GetUIDByPublicKeyTransfer(std::string(45, 'x').c_str(), uid), -13);
  char16_t report[2048];
  // The report of a transfer holds only the UID line.
  EXPECT_EQ(engine->GetReportByTransfer("sidorov", report), 0);
  EXPECT_EQ(std::u16string(report), u"UID=TANKEY:sidorov");
}

}  // namespace
}  // namespace otptest
