// The engine object in-process over the real library: the byte layouts of its encrypted blocks and
// signatures, the pieces of a signature it hands out, hashes, attached signatures and the -14 text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ce_ossl.h"
#include "kittest.h"
#include "opentls_codes.h"
#include "osslcrypt.h"
#include "osslsign.h"
#include "platform.h"
#include "test_pki.h"

namespace opentls {
namespace {

using test::TTestPki;

// Every fixture asserts Ready() on this shared PKI before it uses any of its certificates.
TTestPki& Pki() { return test::SharedPki(); }

// Reads four bytes as a little-endian unsigned value; for example, bytes 91 00 00 00 give 145.
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Installs the user's key as KEYS/<UID>.key, self.cer and one CA certificate. It then points
// parameters 1 to 5 at them, so signing and decoding work as user 1001.
class EngineObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pki().Ready());
    const auto& s = Pki().Standard();
    const std::u16string root = dir.path();
    for (const char16_t* sub : {u"KEYS", u"ABONENTS", u"CA", u"CRL"}) plat::ForceDirectories(root + sub);
    ASSERT_TRUE(
        kittest::WriteFile(root + u"KEYS/" + kittest::U16(s.User.UID) + u".key", s.UserKey->KeyFileText));
    ASSERT_TRUE(kittest::WriteFile(root + u"self.cer", s.User.Pem));
    ASSERT_TRUE(kittest::WriteFile(root + u"CA/c0.cer", s.Ca.Pem));
    const std::u16string values[] = {root + u"KEYS/", root + u"self.cer", root + u"ABONENTS", root + u"CA",
                                     root + u"CRL"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(e.SetCryptoParamValue(i + 1, values[i].c_str()), 0);
  }
  // size goes in as the room in sig and comes back as the signature's length, and the vector is
  // cut to that length.
  std::vector<uint8_t> Sign(const std::string& data) {
    std::vector<uint8_t> sig(kMaxSignatureLength);
    int32_t size = kMaxSignatureLength;
    EXPECT_EQ(e.SignData(data.data(), static_cast<int32_t>(data.size()), sig.data(), size, nullptr), 0);
    sig.resize(static_cast<std::size_t>(size));
    return sig;
  }

  kittest::TempDir dir;
  TOSSLEngine e;
};

// The buffer has 1103 spare bytes beyond the 10 bytes of data, because the block is built in
// place.
TEST_F(EngineObject, Rc4BlockLayoutForOneRecipient) {
  std::vector<uint8_t> buffer(10 + 1103, 0);
  std::memcpy(buffer.data(), "0123456789", 10);
  int32_t size = 10;
  ASSERT_EQ(e.EncodeData(buffer.data(), size, const_cast<char16_t*>(u"1001")), 0);
  // 8 + (5 + 4 + 128) + 10 + 4
  ASSERT_EQ(size, 159);
  // The first header field is the recipient count (it is 2 for two recipients below), and the
  // second is the method, which is 1 for RC4.
  EXPECT_EQ(LE32(buffer.data()), 1u);
  EXPECT_EQ(LE32(buffer.data() + 4), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 8)), "1001");
  // The entry "1001" with its terminator takes 5 bytes from offset 8, so the key length 128 sits
  // at offset 13.
  EXPECT_EQ(LE32(buffer.data() + 13), 128u);
  // The trailer holds 145 = 8 + 5 + 4 + 128, the offset where the 10 enciphered bytes begin.
  EXPECT_EQ(LE32(buffer.data() + 155), 145u);
  ASSERT_EQ(e.DecodeData(buffer.data(), size, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(size)),
            "0123456789");
}

// The size is the 8-byte header, plus one 137-byte recipient entry, plus the enciphered part, plus
// the 4-byte trailer. CBC turns 8 bytes into 16 and 3 into 8; ECB turns 4 into 16 and 0 into 8.
TEST_F(EngineObject, BlockMethodsFrameAndPadTheData) {
  struct Case {
    const char16_t* Method;
    int32_t Plain;
    int32_t Enciphered;
  };
  for (const Case& c :
       {Case{u"RC2_CBC", 8, 16}, Case{u"RC2_ECB", 4, 16}, Case{u"RC2_CBC", 3, 8}, Case{u"RC2_ECB", 0, 8}}) {
    SCOPED_TRACE(c.Plain);
    ASSERT_EQ(e.SetCryptoParamValue(kPrmEncryptMethod, c.Method), 0);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(c.Plain) + 1103, 'p');
    int32_t size = c.Plain;
    ASSERT_EQ(e.EncodeData(buffer.data(), size, const_cast<char16_t*>(u"1001")), 0);
    EXPECT_EQ(size, 8 + 137 + c.Enciphered + 4);
    // Method code 3 is RC2_CBC and 2 is RC2_ECB.
    EXPECT_EQ(LE32(buffer.data() + 4), c.Method == std::u16string_view(u"RC2_CBC") ? 3u : 2u);
    ASSERT_EQ(e.DecodeData(buffer.data(), size, nullptr), 0);
    EXPECT_EQ(size, c.Plain);
  }
  // The setting accepts DES; the refusal only comes from EncodeData, as kErrCipherMethod.
  ASSERT_EQ(e.SetCryptoParamValue(kPrmEncryptMethod, u"DES"), 0);
  std::vector<uint8_t> buffer(1200);
  int32_t size = 4;
  EXPECT_EQ(e.EncodeData(buffer.data(), size, nullptr), kErrCipherMethod);
}

// The buffer is exactly plain plus the room GetMaxAdditionEx announces, so any write past the
// promise falls outside the allocation.
TEST_F(EngineObject, BlockIsBuiltInTheCallersBuffer) {
  // Data longer than the recipients' entries, so that the data overlaps where it moves to; the buffer
  // is exactly as long as promised, so that a write beyond it is caught.
  std::string plain(5000, '\0');
  // The varied byte values make a copy moved by any offset fail the comparison after decoding.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + i / 251);
  for (const char16_t* method : {u"RC4", u"RC2_CBC", u"RC2_ECB"}) {
    SCOPED_TRACE(kittest::U8(method));
    ASSERT_EQ(e.SetCryptoParamValue(kPrmEncryptMethod, method), 0);
    const int32_t room = e.GetMaxAdditionEx(u"1001;1001");
    auto buffer = std::make_unique<uint8_t[]>(plain.size() + static_cast<std::size_t>(room));
    std::memcpy(buffer.get(), plain.data(), plain.size());
    int32_t size = static_cast<int32_t>(plain.size());
    ASSERT_EQ(e.EncodeData(buffer.get(), size, const_cast<char16_t*>(u"1001;1001")), 0);
    // The actual block may be smaller than the announced room, but never larger.
    EXPECT_LE(size, static_cast<int32_t>(plain.size()) + room);
    EXPECT_EQ(LE32(buffer.get()), 2u);
    ASSERT_EQ(e.DecodeData(buffer.get(), size, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(size)),
              plain);
  }
  // A recipient that cannot be found fails the call before a byte of the data changes.
  std::vector<uint8_t> buffer(plain.begin(), plain.end());
  // 3 * 1079 + 24 follows the per-recipient formula checked below, so there is room for all three
  // entries and the refusal comes from the lookup, not from size.
  buffer.resize(plain.size() + 3 * 1079 + 24);
  const std::vector<uint8_t> before = buffer;
  int32_t size = static_cast<int32_t>(plain.size());
  // -32 for the unknown recipient ABCDEF, even though the two entries before it are valid.
  EXPECT_EQ(e.EncodeData(buffer.data(), size, const_cast<char16_t*>(u"1001;1001;ABCDEF")), -32);
  EXPECT_EQ(size, static_cast<int32_t>(plain.size()));
  EXPECT_EQ(buffer, before);
}

TEST_F(EngineObject, KeySettingNamingAFileOrAFolder) {
  const std::u16string keyFile =
      std::u16string(dir.path()) + u"KEYS/" + kittest::U16(Pki().Standard().User.UID) + u".key";
  // What the engine relies on to skip the look-up: a name ending in a delimiter never finds a file.
  EXPECT_TRUE(plat::FileExists(keyFile));
  EXPECT_FALSE(plat::FileExists(keyFile + u"/"));
  EXPECT_FALSE(plat::FileExists(keyFile + u"\\"));
  struct Case {
    std::u16string Setting;
    int32_t Code;
  };
  // The folder is given without a trailing delimiter and still signs, using the key file named
  // after the user's UID inside it.
  const Case cases[] = {
      {keyFile, 0}, {std::u16string(dir.path()) + u"KEYS", 0}, {keyFile + u"\\", kErrNoKeyFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.Setting));
    ASSERT_EQ(e.SetCryptoParamValue(kPrmSecretKey, c.Setting.c_str()), 0);
    std::vector<uint8_t> sig(kMaxSignatureLength);
    int32_t size = kMaxSignatureLength;
    EXPECT_EQ(e.SignData("document", 8, sig.data(), size, nullptr), c.Code);
  }
}

TEST_F(EngineObject, OwnFormatSignaturePieces) {
  ASSERT_EQ(e.SetCryptoParamValue(kPrmHashMethod, u"SHA1"), 0);
  const std::vector<uint8_t> sig = Sign("document");
  // With SHA1 the own-format signature is 4 + 2 + 128 = 134 bytes.
  ASSERT_EQ(sig.size(), 4u + 2 + 128);
  int32_t size = 0;
  char out[200] = {};
  // Part 2 is the hash name. With a null output, size returns 5, which counts the terminator; when
  // written, size returns 4, the text length.
  EXPECT_EQ(e.ExportObject(201, sig.data(), static_cast<int32_t>(sig.size()), 2, nullptr, size), 0);
  EXPECT_EQ(size, 5);
  size = sizeof(out);
  EXPECT_EQ(e.ExportObject(201, sig.data(), static_cast<int32_t>(sig.size()), 2, out, size), 0);
  EXPECT_STREQ(out, "SHA1");
  EXPECT_EQ(size, 4);
  size = 4;
  // Part 1 does not fit into 4 bytes, so the call gives -25 and reports the 5 bytes it needs.
  EXPECT_EQ(e.ExportObject(201, sig.data(), static_cast<int32_t>(sig.size()), 1, out, size), -25);
  EXPECT_EQ(size, 5);
  size = sizeof(out);
  // Part 0 is the 128-byte value, and size is left at 128, which the calls below reuse.
  EXPECT_EQ(e.ExportObject(201, sig.data(), static_cast<int32_t>(sig.size()), 0, out, size), 0);
  EXPECT_EQ(size, 128);
  // An unknown part number gives -1.
  EXPECT_EQ(e.ExportObject(201, sig.data(), static_cast<int32_t>(sig.size()), 7, out, size), -1);

  std::vector<uint8_t> value(256);
  int32_t length = 256;
  EXPECT_EQ(e.GetPureSign(sig.data(), static_cast<uint32_t>(sig.size()), 2, value.data(), length), 0);
  // Kind 2 gives the 128-byte value as hex, which is 256 characters.
  EXPECT_EQ(length, 256);  // hex text
  length = 10;
  EXPECT_EQ(e.GetPureSign(sig.data(), static_cast<uint32_t>(sig.size()), 1, value.data(), length), -25);
  // A 6-byte block too short for its parts is refused as malformed with -60.
  EXPECT_EQ(e.GetPureSign("1001\0\3", 6, 1, value.data(), length), -60);

  // Sign mode 1 with the SHA hash makes an older format, and ExportObject refuses it with -68.
  ASSERT_EQ(e.SetCryptoParamValue(kPrmSignMode, u"1"), 0);
  ASSERT_EQ(e.SetCryptoParamValue(kPrmHashMethod, u"SHA"), 0);
  const std::vector<uint8_t> old = Sign("document");
  EXPECT_EQ(e.ExportObject(201, old.data(), static_cast<int32_t>(old.size()), 0, out, size), -68);
}

TEST_F(EngineObject, HashDataOutputKinds) {
  ASSERT_EQ(e.SetCryptoParamValue(kPrmHashMethod, u"SHA1"), 0);
  int32_t size = 0;
  // With a null output, kind 2 reports 40, the length of the hex text for a 20-byte SHA-1 digest,
  // without a terminator.
  EXPECT_EQ(e.HashData("abc", 3, 2, nullptr, size), 0);
  EXPECT_EQ(size, 40);
  std::string hex(40, '\0');
  EXPECT_EQ(e.HashData("abc", 3, 2, hex.data(), size), 0);
  // The uppercase hex of SHA-1 of "abc", the standard test vector.
  EXPECT_EQ(hex, "A9993E364706816ABA3E25717850C26C9CD0D89D");
  size = 27;
  std::string b64(28, '\0');
  // Base64 of 20 bytes needs 4 * ceil(20 / 3) = 28 characters, so 27 gives -25 and size becomes
  // 28.
  EXPECT_EQ(e.HashData("abc", 3, 1, b64.data(), size), -25);
  EXPECT_EQ(size, 28);
  ASSERT_EQ(e.SetCryptoParamValue(kPrmHashMethod, u"GOST"), 0);
  // GOST is accepted as a setting but HashData refuses it with -30.
  EXPECT_EQ(e.HashData("abc", 3, 0, nullptr, size), -30);
}

TEST_F(EngineObject, AttachedSignatureRoundTripAndMalformedTail) {
  const std::string data = "attached data";
  std::vector<uint8_t> buffer(data.size() + kMaxSignAddition);
  std::memcpy(buffer.data(), data.data(), data.size());
  int32_t size = static_cast<int32_t>(data.size());
  ASSERT_EQ(e.AddSign(buffer.data(), size, nullptr), 0);
  // The last four bytes of the block hold the length of the data, which is 13 here.
  EXPECT_EQ(LE32(buffer.data() + size - 4), data.size());
  char16_t uid[51] = {};
  int32_t whole = size;
  ASSERT_EQ(e.RemoveSignature(buffer.data(), size, uid), 0);
  EXPECT_EQ(size, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::u16string(uid), u"1001");
  // The trailer's low byte changes from 13 to 240, a size larger than the block.
  buffer[static_cast<std::size_t>(whole) - 4] = 0xF0;  // a size larger than the block
  size = whole;
  EXPECT_EQ(e.RemoveSignature(buffer.data(), size, uid), -60);
  // A malformed block gives -60 and leaves size as it was.
  EXPECT_EQ(size, whole);
}

TEST_F(EngineObject, SignatureLargerThanTheCallersRoomIsRefused) {
  std::vector<uint8_t> sig(64);
  int32_t size = 64;
  EXPECT_EQ(e.SignData("x", 1, sig.data(), size, nullptr), -25);
  // size reports the 134 bytes needed, not the 64 given.
  EXPECT_EQ(size, 4 + 2 + 128);
}

// ---- New keys and the remote renewal of the own key

TEST_F(EngineObject, NewKeyRequestLongerThanTheBufferIsRefusedWithItsSize) {
  // The key file goes to a folder NEW/ that the test does not create.
  ASSERT_EQ(e.SetCryptoParamValue(kPrmSKeyFilename, (dir.path() + u"NEW/").c_str()), 0);
  // A long common name makes a request of more than 4096 characters.
  ASSERT_EQ(e.SetCryptoParamValue(kPrmCommonName, std::u16string(1500, u'\u0416').c_str()), 0);
  std::string out(4096, '#');
  int32_t size = 4096;
  // -6 for a request that does not fit, with size set to the room it needs.
  ASSERT_EQ(e.ExportObject(11, nullptr, 0, 0, out.data(), size), -6);
  ASSERT_GT(size, 4096);
  // Given the room it asked for, the whole request arrives and a CA can certify its key.
  out.assign(static_cast<std::size_t>(size), '#');
  int32_t room = size;
  ASSERT_EQ(e.ExportObject(11, nullptr, 0, 0, out.data(), room), 0);
  // The room asked for is more than the text's length, so the written request ends with a
  // terminator and room comes back as its length.
  EXPECT_EQ(room, static_cast<int32_t>(std::strlen(out.c_str())));
  EXPECT_LT(room, size);
  EXPECT_FALSE(Pki().IssueFromRequest(out.c_str(), 77, Pki().Standard().Ca).Der.empty());
}

// Start passes step 20 and expects 1 back. Finish expects 1 back only when it succeeds, so a
// failed Finish leaves step to the case being tested.
class Renewal : public EngineObject {
 protected:
  // Starts a renewal (bare request text) and has the test CA certify the new key.
  test::TTestCert Start(long serial) {
    // One byte more than the maximum transfer size, for the terminator.
    std::string request(static_cast<std::size_t>(kMaxPublicKeyTransferSize) + 1, '\0');
    int32_t step = 20;
    EXPECT_EQ(e.RemoteGenerateStartEx(u"", request.data(), step), 0);
    EXPECT_EQ(step, 1);
    return Pki().IssueFromRequest(request.c_str(), serial, Pki().Standard().Ca);
  }
  int32_t Finish(const test::TTestCert& cert) {
    int32_t step = 20;
    const int32_t rc = e.RemoteGenerateFinishEx(cert.Pem.c_str(), step);
    if (rc == 0) {
      EXPECT_EQ(step, 1);
    }
    return rc;
  }
  std::u16string Keys(std::u16string_view name) { return dir.path() + u"KEYS/" + std::u16string(name); }
  std::u16string CurrentUID() {
    char16_t uid[kMaxUIDLength + 1] = {};
    EXPECT_EQ(e.GetCurrentUID(uid), 0);
    return uid;
  }
};

// Serial 0x4242 yields the UID "4242". The key file already under that name is moved to 42420.key,
// the new key takes its name, and the staged __newsec.key is gone.
TEST_F(Renewal, KeyFileAlreadyUnderTheNewUIDIsKeptAside) {
  const test::TTestCert renewed = Start(0x4242);
  ASSERT_FALSE(renewed.Der.empty());
  ASSERT_TRUE(kittest::WriteFile(Keys(u"4242.key"), "an older key"));
  ASSERT_EQ(Finish(renewed), 0);
  EXPECT_EQ(kittest::ReadFile(Keys(u"42420.key")), "an older key");
  EXPECT_NE(kittest::ReadFile(Keys(u"4242.key")), "an older key");
  EXPECT_FALSE(plat::FileExists(Keys(u"__newsec.key")));
  EXPECT_EQ(CurrentUID(), u"4242");
  EXPECT_FALSE(Sign("signed with the new key").empty());
}

// A finish that fails keeps the staged key and the old UID, so the same certificate can be given
// again once the cause is removed.
TEST_F(Renewal, RefusedExchangeCanBeRetried) {
  const test::TTestCert renewed = Start(0x4243);
  ASSERT_FALSE(renewed.Der.empty());
  // The old own certificate is to be kept in an abonents' folder that does not exist yet.
  const std::u16string abonents = dir.path() + u"LATER/";
  ASSERT_EQ(e.SetCryptoParamValue(kPrmAbonentsDir, abonents.c_str()), 0);
  // -20, because the old own certificate cannot be stored in a folder that does not exist.
  EXPECT_EQ(Finish(renewed), -20);
  EXPECT_TRUE(plat::FileExists(Keys(u"__newsec.key")));
  EXPECT_FALSE(plat::FileExists(Keys(u"4243.key")));
  EXPECT_EQ(CurrentUID(), u"1001");
  ASSERT_TRUE(plat::ForceDirectories(abonents));
  ASSERT_EQ(Finish(renewed), 0);
  EXPECT_TRUE(plat::FileExists(Keys(u"4243.key")));
  // The replaced own certificate is numbered c1.cer in the abonents folder.
  EXPECT_EQ(kittest::ReadFile(abonents + u"c1.cer"), Pki().Standard().User.Pem);
  EXPECT_EQ(CurrentUID(), u"4243");
}

TEST_F(Renewal, FinishWithNothingStarted) {
  std::string transfer(static_cast<std::size_t>(kMaxPublicKeyTransferSize) + 1, '\0');
  ASSERT_EQ(e.GetPublicKeyTransfer(u"1001", transfer.data()), 0);
  struct Case {
    int32_t Step;
    const char* Text;
    int32_t Result;
    int32_t StepAfter;
  };
  // With nothing started, step 20 ends at 22 whatever the text, and step 0 with a transfer ends at
  // 2. Steps 21 and 5 give -49 and keep their value, and step 0 with empty text gives -25.
  for (const Case& c :
       {Case{20, "", 0, 22}, Case{20, "no certificate", 0, 22}, Case{21, "", -49, 21},
        Case{0, transfer.c_str(), 0, 2}, Case{5, transfer.c_str(), -49, 5}, Case{0, "", -25, 0}}) {
    SCOPED_TRACE(testing::Message() << c.Step << " '" << std::string(c.Text).substr(0, 20) << "'");
    int32_t step = c.Step;
    EXPECT_EQ(e.RemoteGenerateFinishEx(c.Text, step), c.Result);
    EXPECT_EQ(step, c.StepAfter);
  }
}

TEST_F(EngineObject, EncodeAdditionOfAHugeRecipientListDoesNotWrap) {
  // Each recipient adds 1079 bytes and the block adds 24, so two recipients need 2182.
  EXPECT_EQ(e.GetMaxAdditionEx(u"1001;1002"), 2 * 1079 + 24);
  // More recipients than a 32-bit size can announce room for.
  const std::u16string many(2'000'000, u';');
  // Even 2,000,000 entries of 1079 bytes come to 2,158,000,000, beyond 2,147,483,647, so -1 is
  // returned instead of a wrapped size.
  EXPECT_EQ(e.GetMaxAdditionEx(many.c_str()), -1);
}

// ---- Public key transfers

// The certificate with its serial number replaced by one of 30 bytes; its signature no longer matters,
// since a transfer's UID is read without a chain check.
std::vector<uint8_t> WithLongSerial(std::vector<uint8_t> der) {
  // Certificate and TBSCertificate with two-byte lengths, then the version, then the serial number.
  if (der.size() < 16 || der[0] != 0x30 || der[1] != 0x82 || der[4] != 0x30 || der[5] != 0x82 ||
      der[8] != 0xA0)
    return {};
  // The version field [A0 len] starts at offset 8, so the serial's tag lies at 8 + 2 + der[9];
  // with a v3 version, where der[9] is 3, that is offset 13.
  const std::size_t serial = 10 + der[9];
  if (der[serial] != 0x02) return {};
  // The old serial length is read as a one-byte short-form length.
  const std::size_t before = der[serial + 1], after = 30;
  der.erase(der.begin() + static_cast<std::ptrdiff_t>(serial + 2),
            der.begin() + static_cast<std::ptrdiff_t>(serial + 2 + before));
  der.insert(der.begin() + static_cast<std::ptrdiff_t>(serial + 2), after, 0x5A);
  der[serial + 1] = static_cast<uint8_t>(after);
  // The Certificate length at offset 2 and the TBSCertificate length at offset 6 both grow by
  // after - before.
  for (std::size_t at : {2, 6}) {
    const std::size_t length = (std::size_t{der[at]} << 8 | der[at + 1]) + after - before;
    der[at] = static_cast<uint8_t>(length >> 8);
    der[at + 1] = static_cast<uint8_t>(length);
  }
  return der;
}

TEST_F(EngineObject, UIDOfATransferLongerThanTheMaximumIsRefused) {
  const std::vector<uint8_t> longSerial = WithLongSerial(Pki().Standard().Other.Der);
  ASSERT_FALSE(longSerial.empty());
  struct Case {
    std::vector<uint8_t> Content;
    int32_t Result;
    std::u16string UID;
  };
  // A 30-byte serial makes a UID longer than kMaxUIDLength, so the call gives -24 and leaves uid
  // holding only its "#".
  for (const Case& c : {Case{Pki().Standard().Other.Der, 0, u"1002"}, Case{longSerial, -24, u"#"}}) {
    std::string transfer(static_cast<std::size_t>(kMaxPublicKeyTransferSize) + 1, '\0');
    ASSERT_EQ(e.GetPublicKeyTransferByBuffer(transfer.data(), c.Content.data(),
                                             static_cast<int32_t>(c.Content.size())),
              0);
    char16_t uid[kMaxUIDLength + 1] = {u'#'};
    EXPECT_EQ(e.GetUIDByPublicKeyTransfer(transfer.c_str(), uid), c.Result);
    EXPECT_EQ(std::u16string(uid), c.UID);
  }
}

// An operation that catches an exception: what the engine's catch blocks do.
struct TThrowingEngine : TOSSLEngine {
  int32_t SignData(const void*, int32_t, void*, int32_t&, char16_t*) override {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      // Failure turns the caught exception into -14 and stores the text that GetCryptoErrorString
      // returns.
      return Failure(u"SignData");
    }
  }
};

TEST(EngineErrors, ExceptionTextFollowsTheFixedPrefix) {
  TThrowingEngine e;
  int32_t size = 0;
  EXPECT_EQ(e.SignData(nullptr, 0, nullptr, size, nullptr), -14);
  char16_t text[256] = {};
  e.GetCryptoErrorString(-14, text);
  const std::u16string s(text);
  // rfind at position 0 checks that the text begins with the fixed prefix, then "TOSSLEngine.",
  // the name given to Failure, and ": ".
  EXPECT_EQ(
      s.rfind(u"Исключительная ситуация при выполнении библиотечной функции. TOSSLEngine.SignData: ", 0), 0u)
      << kittest::U8(text);
}

}  // namespace
}  // namespace opentls
