// GOST 28147-89 modes and MAC: round trips everywhere; natively the openssl command line with the GOST
// engine computes the same bytes, key meshing included (data longer than 1024 bytes).
#include "gost28147.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kittest.h"

namespace {

// Deterministic filler with no randomness: byte i is seed + 7·i modulo 256. For example, Bytes(3,
// 1) gives 01 08 0F, and each seed gives a distinct key, IV or text.
gost::TBytes Bytes(std::size_t n, uint8_t seed) {
  gost::TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The 3001-byte text ends in a partial 8-byte block, so both modes must handle a tail shorter than
// the IV. All three outputs must differ from each other and from the plain text.
TEST(Gost28147, ModesRoundTripAndDiffer) {
  const gost::TBytes key = Bytes(32, 1), iv = Bytes(8, 9), plain = Bytes(3001, 5);
  gost::TBytes gamma = plain, feedback = plain;
  ASSERT_TRUE(gost::Cipher28147(gost::TCipherMode::Gamma, true, key, iv, gamma.data(), gamma.size()));
  ASSERT_TRUE(
      gost::Cipher28147(gost::TCipherMode::Feedback, true, key, iv, feedback.data(), feedback.size()));
  EXPECT_NE(gamma, plain);
  EXPECT_NE(feedback, plain);
  EXPECT_NE(gamma, feedback);
  // Decryption runs in place with the same key and IV, so each buffer must come back exactly to
  // plain.
  ASSERT_TRUE(gost::Cipher28147(gost::TCipherMode::Gamma, false, key, iv, gamma.data(), gamma.size()));
  ASSERT_TRUE(
      gost::Cipher28147(gost::TCipherMode::Feedback, false, key, iv, feedback.data(), feedback.size()));
  EXPECT_EQ(gamma, plain);
  EXPECT_EQ(feedback, plain);
  // Bad sizes are refused.
  EXPECT_FALSE(
      gost::Cipher28147(gost::TCipherMode::Gamma, true, Bytes(31, 1), iv, gamma.data(), gamma.size()));
  // A 7-byte IV is refused, as the 31-byte key is on the call before.
  EXPECT_FALSE(
      gost::Cipher28147(gost::TCipherMode::Gamma, true, key, Bytes(7, 1), gamma.data(), gamma.size()));
  // The MAC is 4 bytes with a 32-byte key. A 16-byte key yields an empty result rather than a
  // false flag.
  EXPECT_EQ(gost::Mac28147(key, plain.data(), plain.size()).size(), 4u);
  EXPECT_TRUE(gost::Mac28147(Bytes(16, 1), plain.data(), plain.size()).empty());
}

#if !defined(_WIN32)
// Lowercase hex, two digits per byte. It is the form passed to -K, -iv and hexkey:, and the form
// searched for in the tool's dgst output.
std::string Hex(const gost::TBytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Runs the command through the shell with stderr discarded and returns everything it wrote to
// stdout. The result is empty when popen fails.
std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// Pieces of odd lengths across block and key-meshing boundaries give the bytes of one call; the MAC and
// the digest fed in pieces give their one-call values.
TEST(Gost28147, StreamsInPiecesEqualOneCall) {
  // 2600 bytes with a different key, IV and text seed from the test above.
  const gost::TBytes key = Bytes(32, 3), iv = Bytes(8, 4), plain = Bytes(2600, 6);
  for (auto mode : {gost::TCipherMode::Gamma, gost::TCipherMode::Feedback}) {
    gost::TBytes whole = plain;
    ASSERT_TRUE(gost::Cipher28147(mode, true, key, iv, whole.data(), whole.size()));
    gost::TBytes pieces = plain;
    gost::TCipherStream enc;
    ASSERT_TRUE(enc.Init(mode, true, key.data(), key.size(), iv.data(), iv.size()));
    // Piece sizes run 1, 4, 13, 40, 121, 364, 63, 190, 571, 683, and the last is clipped to the
    // 550 bytes left. The modulus keeps every piece at most 1031 bytes.
    std::size_t done = 0, step = 1;
    while (done < pieces.size()) {
      const std::size_t n = std::min(step, pieces.size() - done);
      ASSERT_TRUE(enc.Update(pieces.data() + done, n));
      done += n;
      step = step * 3 % 1031 + 1;
    }
    EXPECT_EQ(pieces, whole);
    gost::TCipherStream dec;
    ASSERT_TRUE(dec.Init(mode, false, key.data(), key.size(), iv.data(), iv.size()));
    // Decryption is split after 5 bytes, inside the first block, and must still restore the text.
    ASSERT_TRUE(dec.Update(pieces.data(), 5));
    ASSERT_TRUE(dec.Update(pieces.data() + 5, pieces.size() - 5));
    EXPECT_EQ(pieces, plain);
  }
  // The MAC stream is fed 11 bytes and then the rest. Its Final must equal the single-call
  // Mac28147.
  gost::TMacStream mac;
  ASSERT_TRUE(mac.Init(key.data(), key.size()));
  ASSERT_TRUE(mac.Update(plain.data(), 11));
  ASSERT_TRUE(mac.Update(plain.data() + 11, plain.size() - 11));
  EXPECT_EQ(mac.Final(), gost::Mac28147(key, plain.data(), plain.size()));
  // The digest stream is fed 100 bytes and then the rest, compared with the single-call Digest.
  gost::TDigestStream digest(gost::THash::R3411_94);
  digest.Update(plain.data(), 100);
  digest.Update(plain.data() + 100, plain.size() - 100);
  EXPECT_EQ(digest.Final(), gost::Digest(gost::THash::R3411_94, plain.data(), plain.size()));
}

TEST(Gost28147, IndependentToolComputesTheSameBytes) {
  // The test needs the GOST engine of the openssl binary at this fixed path; without it the test
  // is skipped.
  if (std::system("/usr/bin/openssl engine gost >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no openssl GOST engine";
  kittest::TempDir dir;
  const std::string d = kittest::U8(dir.path());
  const gost::TBytes key = Bytes(32, 3), iv = Bytes(8, 11), plain = Bytes(2600, 17);
  // The plain text is written to a file because the tool reads its input from -in.
  ASSERT_TRUE(kittest::WriteFile(dir / u"plain", std::string(plain.begin(), plain.end())));
  // The tool's gamma mode uses the CryptoPro A set, its feedback mode and "-12" gamma the TC 26 Z set.
  const struct {
    gost::TCipherMode mode;
    gost::TParamSet params;
    const char* cipher;
  } cases[] = {{gost::TCipherMode::Gamma, gost::TParamSet::CryptoProA, "-gost89-cnt"},
               {gost::TCipherMode::Gamma, gost::TParamSet::Tc26Z, "-gost89-cnt-12"},
               {gost::TCipherMode::Feedback, gost::TParamSet::Tc26Z, "-gost89"}};
  for (const auto& c : cases) {
    gost::TBytes ours = plain;
    // Our encryption uses the parameter set the row pairs with the tool's cipher name.
    ASSERT_TRUE(gost::Cipher28147(c.mode, true, key, iv, ours.data(), ours.size(), c.params));
    // The tool writes its ciphertext to "theirs" in the same temporary folder; its exit status is
    // not checked, only its output.
    Shell("/usr/bin/openssl enc -engine gost " + std::string(c.cipher) + " -K " + Hex(key) + " -iv " +
          Hex(iv) + " -in " + d + "plain -out " + d + "theirs");
    const std::string theirs = kittest::ReadFile(dir / u"theirs");
    ASSERT_EQ(theirs.size(), ours.size()) << c.cipher;
    std::size_t diff = 0;
    while (diff < ours.size() && static_cast<uint8_t>(theirs[diff]) == ours[diff]) ++diff;
    // diff counts the matching prefix, so a failure reports the offset of the first differing
    // byte.
    EXPECT_EQ(diff, ours.size()) << c.cipher << ": first differing byte";
  }
  // The MAC covers only the first 1000 bytes, written to their own file so both sides hash the
  // same input.
  const gost::TBytes mac = gost::Mac28147(key, plain.data(), 1000);
  ASSERT_TRUE(kittest::WriteFile(dir / u"short", std::string(plain.begin(), plain.begin() + 1000)));
  const std::string line = Shell(
      "/usr/bin/openssl dgst -engine gost -mac gost-mac -macopt hexkey:" + Hex(key) + " " + d + "short");
  // dgst prints a line ending in "= " and the hex MAC, so that substring is searched for.
  EXPECT_NE(line.find("= " + Hex(mac)), std::string::npos) << line << " vs " << Hex(mac);
}
#endif

}  // namespace
