// Signature blocks and digests, and encryption for several correspondents: the block's edge cases, the
// key agreement done once per correspondent, and the damaged or foreign blocks.
#include <GostHash.h>

#include <algorithm>
#include <cstring>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "wrapper_fixture.h"

namespace {

using namespace cctest;

class CcomSign : public WrapperTest {
 protected:
  // Signs through SignBuffer, whose arguments run data, size out, block, then data length last.
  // The 400-byte buffer is cut to the size the call reports. A failed call is only recorded, and
  // the block is still returned at whatever size was written.
  std::vector<uint8_t> Sign(const TCCom3x_UserParam& up, const std::string& data) {
    std::vector<uint8_t> block(400);
    int32_t size = 0;
    EXPECT_EQ(w_->SignBuffer(up, data.data(), size, block.data(), static_cast<int32_t>(data.size())), 0);
    block.resize(static_cast<std::size_t>(size));
    return block;
  }
  // Always verifies with the fixture's up_ rather than a passed parameter. The signer name is
  // copied out only when the caller asks for it.
  int32_t Verify(const std::string& data, const std::vector<uint8_t>& block, std::string* signer = nullptr) {
    std::string name;
    const int32_t r = w_->VerifySign(up_, data.data(), name, static_cast<int32_t>(block.size()), block.data(),
                                     static_cast<int32_t>(data.size()));
    if (signer) *signer = name;
    return r;
  }
};

TEST_F(CcomSign, BlocksOfBothModesVerify) {
  const std::string data = "payment order 42";
  const std::vector<uint8_t> plain = Sign(up_, data);
  // A mode-0 block is the signer UID, its terminating zero and a 64-byte signature: 5 + 1 + 64 =
  // 70 bytes.
  ASSERT_EQ(plain.size(), 5u + 1 + 64);
  // Reading the block as a C string stops at the zero after the UID, so this yields just the name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data())), "Alice");
  std::string signer;
  EXPECT_EQ(Verify(data, plain, &signer), 0);
  EXPECT_EQ(signer, "Alice");
  TCCom3x_UserParam up = up_;
  // SignMode 1 puts a "VER1\x01" header in front of the signer's name instead of a bare UID.
  up.SignMode = 1;
  const std::vector<uint8_t> ver1 = Sign(up, data);
  ASSERT_GE(ver1.size(), 6u);
  EXPECT_EQ(std::string(ver1.begin(), ver1.begin() + 5), std::string("VER1\x01", 5));
  EXPECT_EQ(Verify(data, ver1, &signer), 0);  // a verifier in mode 0 reads it all the same
  EXPECT_EQ(signer, "Alice");
  // Another text: the toolkit's code 7.
  EXPECT_EQ(Verify("payment order 43", plain), 7);
  // Empty data.
  const std::vector<uint8_t> empty = Sign(up_, "");
  EXPECT_EQ(Verify("", empty), 0);
}

TEST_F(CcomSign, MalformedBlocks) {
  const std::string data = "x";
  std::vector<uint8_t> block = Sign(up_, data);
  std::string signer;
  // A null data pointer and a negative data length both give -11, while a null block gives -12.
  EXPECT_EQ(w_->VerifySign(up_, nullptr, signer, static_cast<int32_t>(block.size()), block.data(), 1), -11);
  EXPECT_EQ(w_->VerifySign(up_, data.data(), signer, static_cast<int32_t>(block.size()), block.data(), -1),
            -11);
  EXPECT_EQ(w_->VerifySign(up_, data.data(), signer, static_cast<int32_t>(block.size()), nullptr, 1), -12);
  // The block's length must match exactly: one byte more or one byte less is rejected with -12
  // before any signature check.
  std::vector<uint8_t> longer = block;
  longer.push_back(0);
  EXPECT_EQ(Verify(data, longer), -12);
  std::vector<uint8_t> shorter(block.begin(), block.end() - 1);
  EXPECT_EQ(Verify(data, shorter), -12);
  struct Case {
    std::string header;
    int32_t expected;
  };
  // Each header is followed by a zero byte and the real 64-byte signature. The length limit falls
  // between 271 header bytes (271 + 1 + 64 = 336, accepted, then no signer found) and 272
  // (rejected). The "Bob" case parses and finds a signer, but the signature is Alice's, so it
  // fails like altered text.
  const Case cases[] = {
      {std::string(271, 'h'), -9},  // passes the length test, no such signer
      {std::string(272, 'h'), -12},
      {"", -12},
      {std::string("VER1\x01v", 6), -9},  // no second 0x01: an empty signer name
      {std::string("VER1\x01v\x01", 7) + "Bob", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.size());
    std::vector<uint8_t> b(c.header.begin(), c.header.end());
    b.push_back(0);
    b.insert(b.end(), block.end() - 64, block.end());
    EXPECT_EQ(Verify(data, b), c.expected);
  }
}

TEST_F(CcomSign, DigestsMatchAnIndependentHash) {
  const std::string data(1000, 'q');
  otp::TGOSTHash reference;
  const otp::TGostDigest expected = reference.GetStrHash(data);
  uint8_t raw[32];
  int32_t size = sizeof(raw);
  // Format 0 writes the 32 raw digest bytes, and these must equal the reference GOST hash of the
  // same 1000 bytes.
  ASSERT_EQ(w_->HashData(up_, data.data(), size, raw, 0, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(size, 32);
  EXPECT_EQ(0, std::memcmp(raw, expected.data(), 32));
  char hex[64];
  // Format 2 is hex and needs 64 chars. With room for 63 it returns -3 and writes the needed 64
  // into size, and the retry uses that size.
  size = 63;
  EXPECT_EQ(w_->HashData(up_, data.data(), size, hex, 2, static_cast<int32_t>(data.size())), -3);
  EXPECT_EQ(size, 64);
  ASSERT_EQ(w_->HashData(up_, data.data(), size, hex, 2, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(std::string(hex, 64), fnd::BinToHex(expected.data(), 32, 255, 255));
  size = 0;
  // A null buffer with size 0 only asks for the length: base64 of 32 bytes takes ceil(32/3) * 4 =
  // 44 chars.
  ASSERT_EQ(w_->HashData(up_, data.data(), size, nullptr, 1, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(size, 44);
  char b64[44];
  ASSERT_EQ(w_->HashData(up_, data.data(), size, b64, 1, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(std::string(b64, 44), fnd::EncodeBuffer(expected.data(), 32));
  // The empty string.
  size = 32;
  // Zero-length data still gives the digest of the empty string, not an error or a zeroed buffer.
  ASSERT_EQ(w_->HashData(up_, "", size, raw, 0, 0), 0);
  const otp::TGostDigest none = reference.GetStrHash("");
  EXPECT_EQ(0, std::memcmp(raw, none.data(), 32));
}

// Encryption tests work from Alice's wrapper w_. Bob gets a second wrapper and his own parameters,
// so decryption runs as a separate party.
class CcomCrypt : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    bobUp_ = BobParams();
    bobW_ = std::make_unique<TCCom3x_DLL>(&StandinLoader());
  }
  void TearDown() override {
    // Bob's wrapper is released before the base teardown, the reverse of the order SetUp builds
    // them in.
    bobW_.reset();
    WrapperTest::TearDown();
  }
  std::vector<uint8_t> Encrypt(const std::string& plain, const std::string& to,
                               const std::u16string& mode = u"GAMMA", int32_t* result = nullptr) {
    // Encryption works in place and enlarges the data, so the buffer gets GetMaxEncodeAddition(4)
    // spare bytes. Size goes in as the plaintext length and comes back as the block length. On
    // failure the buffer is cut back to the plaintext, and the error is checked only if the caller
    // passes no result pointer.
    std::vector<uint8_t> buf(plain.begin(), plain.end());
    buf.resize(plain.size() + static_cast<std::size_t>(TCCom3x_DLL::GetMaxEncodeAddition(4)));
    int32_t size = static_cast<int32_t>(plain.size());
    const int32_t r = w_->EncryptBuffer(up_, mode, to, buf.data(), size);
    if (result) {
      *result = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    buf.resize(r == 0 ? static_cast<std::size_t>(size) : plain.size());
    return buf;
  }
  int32_t Decrypt(TCCom3x_DLL& w, const TCCom3x_UserParam& up, std::vector<uint8_t>& block) {
    int32_t size = static_cast<int32_t>(block.size());
    const int32_t r = w.DecryptBuffer(up, block.data(), size);
    // The block is resized only on success, so a failing call leaves the caller's buffer and
    // length untouched, which RecipientsAndDamagedBlocks depends on.
    if (r == 0) block.resize(static_cast<std::size_t>(size));
    return r;
  }
  TCCom3x_UserParam bobUp_;
  std::unique_ptr<TCCom3x_DLL> bobW_;
};

TEST_F(CcomCrypt, RoundTripAndLayout) {
  const std::string plain = "Сумма 100,00; счёт 40817";
  for (const char16_t* mode : {u"GAMMA", u"gfb"}) {
    std::vector<uint8_t> block = Encrypt(plain, "Bob", mode);
    // 86 + u + (r + 37) + p
    EXPECT_EQ(block.size(), 86u + 5 + (3 + 37) + plain.size());
    // Byte 4 of the block records the mode: 1 for GAMMA and 2 for gfb.
    EXPECT_EQ(block[4], std::u16string(mode) == u"gfb" ? 2 : 1);
    ASSERT_EQ(Decrypt(*bobW_, bobUp_, block), 0);
    EXPECT_EQ(std::string(block.begin(), block.end()), plain);
  }
  int32_t r = 0;
  // An unknown mode gives -19 and an empty recipient list -14. A list with any unknown UID fails
  // with -9, even when the other UIDs are valid.
  Encrypt(plain, "Bob", u"CBC", &r);
  EXPECT_EQ(r, -19);
  Encrypt(plain, "", u"GAMMA", &r);
  EXPECT_EQ(r, -14);
  Encrypt(plain, "Bob;Nobody", u"GAMMA", &r);
  EXPECT_EQ(r, -9);
}

TEST_F(CcomCrypt, OneKeyAgreementPerCorrespondentOverManyMessages) {
  kittest::TempDir logDir;
  // Every toolkit call is logged to a file in a temporary folder. After 7 encryptions, 5 of them
  // to "Bob;Bob", exactly one key generation and one key agreement must appear.
  kittest::EnvScope log(u"CCOM_STANDIN_LOG", logDir / u"calls.log");
  std::vector<uint8_t> first = Encrypt("one", "Bob");
  for (int i = 0; i < 5; ++i) Encrypt("more", "Bob;Bob");
  std::vector<uint8_t> second = Encrypt("two", "Bob");
  const std::string calls = kittest::ReadFile(logDir / u"calls.log");
  std::size_t computes = 0, generates = 0;
  // Advancing p past each hit lets find continue searching, so every occurrence is counted once.
  for (std::size_t p = 0; (p = calls.find("ECGOST_DH_compute_key(", p)) != std::string::npos; ++p) ++computes;
  for (std::size_t p = 0; (p = calls.find("ECGOST_DH_generate_key(", p)) != std::string::npos; ++p)
    ++generates;
  EXPECT_EQ(computes, 1u);
  EXPECT_EQ(generates, 1u);
  // The same ephemeral key and wrapped-key KEK; other message keys and vectors.
  const std::size_t tail = 8 + 4 + 65;
  const std::size_t entry = 8 + 6;  // count, mode, "Alice\0"
  EXPECT_TRUE(std::equal(first.end() - 3 - 65, first.end() - 3, second.end() - 3 - 65));
  EXPECT_FALSE(
      std::equal(first.begin() + entry + 4, first.begin() + entry + 4 + 36, second.begin() + entry + 4));
  EXPECT_FALSE(std::equal(first.end() - 3 - tail, first.end() - 3 - 65 - 4, second.end() - 3 - tail));
}

TEST_F(CcomCrypt, RecipientsAndDamagedBlocks) {
  // The same UID twice: two entries; the recipient takes the last.
  std::vector<uint8_t> twice = Encrypt("hello", "Bob;Bob");
  // Each recipient adds 3 + 37 bytes, so two "Bob" entries give 86 + 5 + 80 + 5 = 176.
  EXPECT_EQ(twice.size(), 86u + 5 + 2 * (3 + 37) + 5);
  ASSERT_EQ(Decrypt(*bobW_, bobUp_, twice), 0);
  // The sender reads its own block only when it is among the recipients.
  std::vector<uint8_t> toBob = Encrypt("hello", "Bob");
  std::vector<uint8_t> copy = toBob;
  // Alice cannot open a block addressed only to Bob (-16). Once she is listed as a recipient, she
  // can.
  EXPECT_EQ(Decrypt(*w_, up_, copy), -16);
  std::vector<uint8_t> both = Encrypt("hello", "Bob;Alice");
  ASSERT_EQ(Decrypt(*w_, up_, both), 0);
  EXPECT_EQ(std::string(both.begin(), both.end()), "hello");
  // Damaged entry MAC -17, damaged ciphertext -18, unchanged buffer and size on failure.
  std::vector<uint8_t> badKey = toBob;
  // Offset 18 is 8 header bytes, then "Alice\0", then 4 bytes, which lands inside the first
  // recipient entry.
  badKey[8 + 6 + 4] ^= 1;
  const std::vector<uint8_t> before = badKey;
  EXPECT_EQ(Decrypt(*bobW_, bobUp_, badKey), -17);
  EXPECT_EQ(badKey, before);
  std::vector<uint8_t> badData = toBob;
  // The last byte is ciphertext, so the entry still checks out and the failure is -18 rather than
  // -17.
  badData.back() ^= 1;
  EXPECT_EQ(Decrypt(*bobW_, bobUp_, badData), -18);
  // Truncated blocks, modes 0 and 3, an empty plaintext: -15.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  };
  std::vector<uint8_t> mode0 = toBob, mode3 = toBob;
  // Only modes 1 and 2 are ever written, so 0 and 3 in byte 4 must be rejected as malformed.
  mode0[4] = 0;
  mode3[4] = 3;
  std::vector<uint8_t> noCipher = Encrypt("", "Bob");
  std::vector<uint8_t> oneByte = Encrypt("x", "Bob");
  std::vector<uint8_t> manyEntries = toBob;
  // Byte 0 holds the entry count, and 200 entries cannot fit in the block.
  manyEntries[0] = 200;
  const Case cases[] = {
      {"8 bytes", std::vector<uint8_t>(toBob.begin(), toBob.begin() + 8)},
      {"cut in the sender UID", std::vector<uint8_t>(toBob.begin(), toBob.begin() + 11)},
      {"cut in the entry", std::vector<uint8_t>(toBob.begin(), toBob.begin() + 30)},
      {"ciphertext cut off", std::vector<uint8_t>(oneByte.begin(), oneByte.end() - 1)},
      {"no tail", std::vector<uint8_t>(toBob.begin(), toBob.end() - 5 - 77)},
      {"mode 0", mode0},
      {"mode 3", mode3},
      {"empty plaintext", noCipher},
      {"count past the end", manyEntries},
  };
  // Each case is copied because Decrypt takes a non-const reference and may resize the block.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decrypt(*bobW_, bobUp_, c.block), -15);
  }
}

}  // namespace
