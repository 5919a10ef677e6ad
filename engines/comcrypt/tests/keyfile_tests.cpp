// Public-key files: the byte layout, the reader's checks (also against lengths that would wrap), the
// cache, including keys (own, replaced, numbered names, letter case, unsafe UIDs, failed writes),
// removing them and the report text.
#include <cstdint>
#include <cstring>

#include "KtGenUtil.h"
#include "wrapper_fixture.h"

namespace {

using namespace cctest;

std::vector<uint8_t> Le(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// A file image from its parts, the size field and L computed unless given.
std::vector<uint8_t> Image(const std::string& text, int32_t gost, int32_t k, const std::vector<uint8_t>& key,
                           int32_t n, const std::vector<uint8_t>& sig, int64_t sizeField = -1,
                           int64_t lField = INT64_MIN) {
  // Built as text: GCC 12 misreads a range insert into a short vector as an overflow.
  std::string out(8, '\0');
  auto append = [&out](const std::vector<uint8_t>& b) { out.append(b.begin(), b.end()); };
  out += text;
  append(Le(gost));
  append(Le(k));
  append(key);
  append(Le(n));
  append(sig);
  const std::vector<uint8_t> size =
      Le(static_cast<int32_t>(sizeField < 0 ? static_cast<int64_t>(out.size()) : sizeField));
  const std::vector<uint8_t> l =
      Le(static_cast<int32_t>(lField == INT64_MIN ? static_cast<int64_t>(text.size()) : lField));
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(size[static_cast<std::size_t>(i)]);
    out[static_cast<std::size_t>(i) + 4] = static_cast<char>(l[static_cast<std::size_t>(i)]);
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> Seq(std::size_t n, uint8_t from) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

TEST(CcomKeyFile, GoldenBytesBothWays) {
  TCCom3x_CashNode node;
  node.UID = "AB";
  node.Subject = "S";
  node.GostType = 1;
  node.PKeysSize = 65;
  std::memcpy(node.PKeysBody, Seq(65, 0).data(), 65);
  node.SignSize = 64;
  std::memcpy(node.Signature, Seq(64, 100).data(), 64);
  const std::vector<uint8_t> golden = Image("\r\nAB\r\nS\r\n", 1, 65, Seq(65, 0), 64, Seq(64, 100));
  ASSERT_EQ(golden.size(), 90u + 2 + 1 + 65);
  uint8_t buf[kMaxKeyFileSize];
  int32_t size = sizeof(buf);
  ASSERT_EQ(GetPKeyBufferByNode(node, buf, size), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), golden);
  size = sizeof(buf);
  ASSERT_EQ(NodeToKeyBuffer(node, buf, size), 0);
  EXPECT_EQ(size, 22 + 2 + 1 + 65);
  // Too small: the total still lands in the first 4 bytes.
  size = 10;
  EXPECT_EQ(NodeToKeyBuffer(node, buf, size), -3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), Le(158));
  size = 3;
  EXPECT_EQ(NodeToKeyBuffer(node, buf, size), -3);
  EXPECT_EQ(NodeToKeyBuffer(node, nullptr, size), -2);

  TCCom3x_CashNode read;
  ASSERT_EQ(InitCashNodeByBuffer(golden.data(), static_cast<int32_t>(golden.size()), read), 0);
  EXPECT_EQ(read.UID, "AB");
  EXPECT_EQ(read.Subject, "S");
  EXPECT_EQ(read.PKeysSize, 65);
  EXPECT_EQ(0, std::memcmp(read.Signature, Seq(64, 100).data(), 64));
  EXPECT_FALSE(read.PKeyState);
  // A subject of several lines and an empty one.
  const auto multi = Image("\r\nAB\r\nCN=x\r\nO=y\r\n", 1, 65, Seq(65, 0), 64, Seq(64, 0));
  ASSERT_EQ(InitCashNodeByBuffer(multi.data(), static_cast<int32_t>(multi.size()), read), 0);
  EXPECT_EQ(read.Subject, "CN=x\r\nO=y");
  const auto none = Image("\r\nAB\r\n", 1, 65, Seq(65, 0), 64, Seq(64, 0));
  ASSERT_EQ(InitCashNodeByBuffer(none.data(), static_cast<int32_t>(none.size()), read), 0);
  EXPECT_EQ(read.Subject, "");
}

TEST(CcomKeyFile, MalformedFilesGiveMinus9) {
  const std::vector<uint8_t> key = Seq(65, 0), sig = Seq(64, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<uint8_t> trailing = Image("\r\nAB\r\nS\r\n", 1, 65, key, 64, sig);
  trailing.push_back(0);
  trailing[0] = static_cast<uint8_t>(trailing.size());
  const Case cases[] = {
      {"size field differs", Image("\r\nAB\r\nS\r\n", 1, 65, key, 64, sig, 100)},
      {"no leading CR LF", Image("xxAB\r\nS\r\n", 1, 65, key, 64, sig)},
      {"no trailing CR LF", Image("\r\nAB\r\nS\r\nxx", 1, 65, key, 64, sig)},
      {"UID of 255", Image("\r\n" + std::string(255, 'u') + "\r\n\r\n", 1, 65, key, 64, sig)},
      {"key length 66", Image("\r\nAB\r\nS\r\n", 1, 66, Seq(66, 0), 64, sig)},
      {"key length -1", Image("\r\nAB\r\nS\r\n", 1, -1, {}, 64, sig)},
      {"signature length 65", Image("\r\nAB\r\nS\r\n", 1, 65, key, 65, Seq(65, 0))},
      {"one byte after the signature", trailing},
      // Lengths that wrap a 32-bit sum: L + 8 and 20 + L + k + n.
      {"huge L", Image("\r\nAB\r\nS\r\n", 1, 65, key, 64, sig, -1, 0x7FFFFFFC)},
      {"L of -8", Image("\r\nAB\r\nS\r\n", 1, 65, key, 64, sig, -1, -8)},
      {"L of 4", Image("\r\nAB\r\nS\r\n", 1, 65, key, 64, sig, -1, 4)},
      {"truncated", std::vector<uint8_t>{8, 0, 0, 0, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCCom3x_CashNode node;
    EXPECT_EQ(InitCashNodeByBuffer(c.image.data(), static_cast<int32_t>(c.image.size()), node), -9);
  }
  TCCom3x_CashNode node;
  EXPECT_EQ(InitCashNodeByBuffer(nullptr, 100, node), -9);
}

TEST(CcomKeyFile, UnsafeUIDs) {
  for (const char* uid : {"..\\..\\x", "a/b", "c:x", "..", ""}) EXPECT_FALSE(IsSafeFileUID(uid)) << uid;
  for (const char* uid : {"Bob", "a.b", "Иван"}) EXPECT_TRUE(IsSafeFileUID(uid)) << uid;
}

class CcomPKCache : public WrapperTest {};

TEST_F(CcomPKCache, LoadsOwnAndCorrespondentsAndChecksSignatures) {
  TCCom3x_CashNode node;
  bool created = false;
  ASSERT_EQ(w_->GetCurrentSelfPKey(up_, node, created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(node.UID, "Alice");
  EXPECT_EQ(w_->CachedKeyCount(), 2);
  ASSERT_EQ(w_->ReadPK(up_, "bob", true, node), 0);  // found ignoring case
  EXPECT_EQ(node.UID, "Bob");
  EXPECT_EQ(w_->ReadPK(up_, "Nobody", false, node), -9);
  // A damaged self-signature: -13 with the check, found without it.
  std::vector<uint8_t> bad = bob_.PublicFile;
  bad.at(bad.size() - 1) ^= 1;
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"abonents/bob.pub", std::string(bad.begin(), bad.end())));
  w_->ClearPKCash();
  EXPECT_EQ(w_->ReadPK(up_, "Bob", true, node), -13);
  EXPECT_EQ(w_->ReadPK(up_, "Bob", false, node), 0);
  // A missing own key file ends the load.
  w_->ClearPKCash();
  TCCom3x_UserParam up = up_;
  up.UserPKey = Ansi(dir_ / u"missing.pub");
  EXPECT_EQ(w_->GetCurrentSelfPKey(up, node, created), -9);
}

TEST_F(CcomPKCache, IncludeCases) {
  const TUserKeys carol = MakeUser(*w_, dir_ / u"carol", "Carol");
  const auto size = [](const TUserKeys& k) { return static_cast<int32_t>(k.PublicFile.size()); };
  TIncludeOutcome outcome{};
  // The own key: nothing changes and the caller learns it was the own key.
  EXPECT_EQ(w_->IncludePKey(up_, alice_.PublicFile.data(), true, size(alice_), &outcome), 0);
  EXPECT_EQ(outcome, TIncludeOutcome::OwnKey);
  EXPECT_FALSE(plat::FileExists(dir_ / u"abonents/Alice.pub"));
  // A new correspondent: UID.pub.
  ASSERT_EQ(w_->IncludePKey(up_, carol.PublicFile.data(), true, size(carol), &outcome), 0);
  EXPECT_EQ(outcome, TIncludeOutcome::Stored);
  EXPECT_TRUE(plat::FileExists(dir_ / u"abonents/Carol.pub"));
  // The same UID again: replaced in place, one entry.
  const int32_t before = w_->CachedKeyCount();
  ASSERT_EQ(w_->IncludePKey(up_, carol.PublicFile.data(), true, size(carol)), 0);
  EXPECT_EQ(w_->CachedKeyCount(), before);
  EXPECT_TRUE(plat::FileExists(dir_ / u"abonents/Carol.pub"));
  EXPECT_FALSE(plat::FileExists(dir_ / u"abonents/pk1.pub"));
  // Bob's key is in bob.pub; a file Bob.pub of someone else's name makes the new one pk1.pub.
  const TUserKeys dave = MakeUser(*w_, dir_ / u"dave", "Dave");
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"abonents/Dave.pub", "not a key"));
  ASSERT_EQ(w_->IncludePKey(up_, dave.PublicFile.data(), true, size(dave)), 0);
  EXPECT_TRUE(plat::FileExists(dir_ / u"abonents/pk1.pub"));
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"abonents/pk7.pub", "x"));
  const TUserKeys eve = MakeUser(*w_, dir_ / u"eve", "..\\..\\eve");
  ASSERT_EQ(w_->IncludePKey(up_, eve.PublicFile.data(), true, size(eve)), 0);
  EXPECT_TRUE(plat::FileExists(dir_ / u"abonents/pk8.pub"));
  EXPECT_FALSE(plat::FileExists(dir_ / u"eve.pub"));
  TCCom3x_CashNode node;
  EXPECT_EQ(w_->ReadPK(up_, "..\\..\\eve", true, node), 0);
  // A correspondent differing only in letter case replaces the cached key.
  const TUserKeys carol2 = MakeUser(*w_, dir_ / u"carol2", "CAROL");
  ASSERT_EQ(w_->IncludePKey(up_, carol2.PublicFile.data(), true, size(carol2)), 0);
  ASSERT_EQ(w_->ReadPK(up_, "carol", false, node), 0);
  EXPECT_EQ(node.UID, "CAROL");
  // Without saving: cached only.
  const TUserKeys frank = MakeUser(*w_, dir_ / u"frank", "Frank");
  ASSERT_EQ(w_->IncludePKey(up_, frank.PublicFile.data(), false, size(frank)), 0);
  EXPECT_EQ(w_->ReadPK(up_, "Frank", true, node), 0);
  EXPECT_TRUE(node.Filename.empty());
  // No correspondents folder: -24; a damaged buffer: -9.
  TCCom3x_UserParam up = up_;
  up.AbonentDir = Ansi(dir_ / u"none\\");
  EXPECT_EQ(w_->IncludePKey(up, frank.PublicFile.data(), true, size(frank)), -24);
  EXPECT_EQ(w_->IncludePKey(up_, frank.PublicFile.data(), true, size(frank) - 1), -9);
}

TEST_F(CcomPKCache, OwnUIDInAnotherCaseIsRefusedAndTouchesNothing) {
  const TUserKeys impostor = MakeUser(*w_, dir_ / u"impostor", "ALICE");
  const std::string ownBefore = kittest::ReadFile(dir_ / u"alice.pub");
  EXPECT_EQ(w_->IncludePKey(up_, impostor.PublicFile.data(), true,
                            static_cast<int32_t>(impostor.PublicFile.size())),
            -20);
  EXPECT_EQ(kittest::ReadFile(dir_ / u"alice.pub"), ownBefore);
  TCCom3x_CashNode node;
  bool created = false;
  ASSERT_EQ(w_->GetCurrentSelfPKey(up_, node, created), 0);
  EXPECT_EQ(0, std::memcmp(node.PKeysBody, alice_.Pub, 65));
  EXPECT_EQ(w_->RemoveAbonent(up_, "alice"), -25);
  EXPECT_EQ(w_->RemoveAbonent(up_, "Alice"), -25);
  EXPECT_TRUE(plat::FileExists(dir_ / u"alice.pub"));
}

TEST_F(CcomPKCache, AFailedWriteKeepsTheOldKey) {
  const TUserKeys bob2 = MakeUser(*w_, dir_ / u"bob2", "Bob");
  TCCom3x_CashNode node;
  ASSERT_EQ(w_->ReadPK(up_, "Bob", false, node), 0);
  // bob.pub holds Bob: the new copy goes to Bob.pub (a different name natively) or replaces it; either
  // way a folder standing where the new file must be written makes the write fail.
  ASSERT_TRUE(plat::ForceDirectories(dir_ / u"abonents/Bob.pub.tmp"));
  ASSERT_TRUE(plat::ForceDirectories(dir_ / u"abonents/pk1.pub.tmp"));
  EXPECT_EQ(w_->IncludePKey(up_, bob2.PublicFile.data(), true, static_cast<int32_t>(bob2.PublicFile.size())),
            -21);
  ASSERT_EQ(w_->ReadPK(up_, "Bob", false, node), 0);
  EXPECT_EQ(0, std::memcmp(node.PKeysBody, bob_.Pub, 65));
  EXPECT_TRUE(plat::FileExists(dir_ / u"abonents/bob.pub"));
}

TEST_F(CcomPKCache, RemoveUpdateAndSelfKey) {
  TCCom3x_CashNode node;
  ASSERT_EQ(w_->RemoveAbonent(up_, "BOB"), 0);
  EXPECT_FALSE(plat::FileExists(dir_ / u"abonents/bob.pub"));
  EXPECT_EQ(w_->ReadPK(up_, "Bob", false, node), -9);
  // UpdatePKey finds a key written behind the cache's back.
  const TUserKeys carol = MakeUser(*w_, dir_ / u"carol", "Carol");
  ASSERT_TRUE(plat::ForceDirectories(dir_ / u"abonents/sub"));
  ASSERT_TRUE(kittest::WriteFile(dir_ / u"abonents/sub/whatever.PUB",
                                 std::string(carol.PublicFile.begin(), carol.PublicFile.end())));
  EXPECT_EQ(w_->UpdatePKey(up_, "Carol"), 0);
  EXPECT_EQ(w_->ReadPK(up_, "Carol", true, node), 0);
  EXPECT_EQ(w_->UpdatePKey(up_, "Nobody"), -9);
  // IncludeSelfPKey: a bad self-signature -13; another UID resets the caches.
  std::vector<uint8_t> bad = carol.PublicFile;
  bad[bad.size() - 3] ^= 0x40;
  EXPECT_EQ(w_->IncludeSelfPKey(up_, bad.data(), static_cast<int32_t>(bad.size())), -13);
  EXPECT_EQ(w_->IncludeSelfPKey(up_, carol.PublicFile.data(), static_cast<int32_t>(carol.PublicFile.size())),
            0);
  EXPECT_TRUE(w_->CheckSelfCertificateLoaded());
  EXPECT_EQ(w_->CachedKeyCount(), 0);
}

TEST_F(CcomPKCache, ReportText) {
  TCCom3x_CashNode node;
  ASSERT_EQ(w_->ReadPK(up_, "Alice", true, node), 0);
  std::u16string report;
  w_->GetReportByNode(up_, node, report);
  const std::u16string expected =
      u"UID=Alice\r\nCN=Alice\r\nO=Bank\r\nChekRes=0\r\nPKeyAlg=ГОСТ P34.10 - 2001\r\nPKey=\r\n" +
      fnd::BinToHexString(alice_.Pub, 65, 2, 18) + u"\r\n\r\nCertSign=\r\n" +
      fnd::BinToHexString(node.Signature, 64, 2, 18);
  EXPECT_EQ(report, expected);
  node.Signature[0] ^= 1;
  node.PKeyState = false;
  w_->GetReportByNode(up_, node, report);
  EXPECT_NE(report.find(u"ChekRes=-13\r\n"), std::u16string::npos);
}

}  // namespace
