// Nothing is lost on a replaced or failed write: the previous key set and own public-key file stay
// aside; sizes that cannot grow by a signature or an encryption header; reads bounded by what a key file
// can hold; a correspondent's key is stored only with a valid self-signature.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "engine_fixture.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using namespace cctest;

#ifndef _WIN32
// Runs Work in a child process that is stopped after Seconds, with every file it writes limited to
// FileLimit bytes when that is above 0; answers Work's result, or INT_MIN when the child did not finish.
int32_t InChild(const std::function<int32_t()>& Work, unsigned Seconds, rlim_t FileLimit = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(Seconds);
    if (FileLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{FileLimit, FileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    _exit(Work() + 128);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return INT_MIN;
  return WEXITSTATUS(status) - 128;
}
#endif

class CcomEngineKeep : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    alice_ = MakeParty(u"alice", "Alice");
    bank_ = MakeParty(u"bank", "Bank");
    Introduce(alice_, bank_);
  }
  // A fresh session over a key set: the signature it makes verifies at the bank as Alice's.
  void ExpectSignsAsAlice(const std::u16string& pkey, const std::u16string& skey) {
    TCryptoCom3xEngine e;
    e.SetCryptoParamValue(kPrmUserPKey, pkey.c_str());
    e.SetCryptoParamValue(kPrmUserSKey, skey.c_str());
    e.SetCryptoParamValue(kPrmAbonentsDir, (alice_.Root + u"abonents").c_str());
    uint8_t sig[337];
    int32_t len = sizeof(sig);
    ASSERT_EQ(e.SignData("order", 5, sig, len, nullptr), 0);
    TCryptoCom3xEngine bank;
    bank.SetCryptoParamValue(kPrmUserPKey, (bank_.Root + u"self.pub").c_str());
    bank.SetCryptoParamValue(kPrmUserSKey, (bank_.Root + u"keys/").c_str());
    bank.SetCryptoParamValue(kPrmAbonentsDir, (bank_.Root + u"abonents").c_str());
    char16_t signer[256] = {};
    ASSERT_EQ(bank.VerifyData("order", 5, sig, len, signer), 0);
    EXPECT_EQ(kittest::U8(signer), "Alice");
  }
  TParty alice_, bank_;
};

TEST_F(CcomEngineKeep, KeyGenerationKeepsThePreviousKeySet) {
  const std::string oldKey = kittest::ReadFile(alice_.Root + u"self.pub");
#ifndef _WIN32
  // A generation whose files cannot be written fails and changes nothing.
  EXPECT_NE(InChild([&] { return alice_.E->GenerateNewSEK(); }, 60, 100), 0);
  EXPECT_EQ(kittest::ReadFile(alice_.Root + u"self.pub"), oldKey);
  EXPECT_FALSE(plat::DirectoryExists(alice_.Root + u"keys/OLD1"));
#endif
  ASSERT_EQ(alice_.E->GenerateNewSEK(), 0);
  EXPECT_NE(kittest::ReadFile(alice_.Root + u"self.pub"), oldKey);
  // The previous set lies whole in keys/OLD1 and still signs; the new one signs as well.
  const std::u16string kept = alice_.Root + u"keys/OLD1/";
  EXPECT_EQ(kittest::ReadFile(kept + u"self.pub"), oldKey);
  EXPECT_TRUE(plat::FileExists(kept + u"KEYS/sk000001.sec"));
  ExpectSignsAsAlice(kept + u"self.pub", kept);
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  EXPECT_EQ(alice_.E->SignData("order", 5, sig, len, nullptr), 0);
  // A third generation keeps the second set beside the first.
  const std::string secondKey = kittest::ReadFile(alice_.Root + u"self.pub");
  ASSERT_EQ(alice_.E->GenerateNewSEK(), 0);
  EXPECT_EQ(kittest::ReadFile(alice_.Root + u"keys/OLD2/self.pub"), secondKey);
  EXPECT_EQ(kittest::ReadFile(kept + u"self.pub"), oldKey);
  // Into a folder still to be made: the own public-key file it replaces stays beside it.
  const std::string thirdKey = kittest::ReadFile(alice_.Root + u"self.pub");
  ASSERT_EQ(alice_.Set(kPrmGenSKey, dir_ / u"new-keys/"), 0);
  ASSERT_EQ(alice_.E->GenerateNewSEK(), 0);
  EXPECT_EQ(kittest::ReadFile(alice_.Root + u"self1.pub"), thirdKey);
}

// Every file under a folder with its bytes, by its path below the folder.
std::map<std::u16string, std::string> FilesBelow(const std::u16string& folder) {
  std::map<std::u16string, std::string> files;
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(folder, entries)) return files;
  for (const plat::DirEntry& e : entries)
    if (e.isDirectory) {
      for (auto& [name, bytes] : FilesBelow(folder + e.name + u"/")) files[e.name + u"/" + name] = bytes;
    } else {
      files[e.name] = kittest::ReadFile(folder + e.name);
    }
  return files;
}

TEST_F(CcomEngineKeep, GenerationFailingAfterTheCopyPutsTheKeySetBack) {
  // Each step after the previous key set was copied aside fails once: the container's write (a toolkit
  // code), the new private key's file (-7) and the public-key file (-6), each name held by a folder; and
  // the container's write into a new folder, where self.pub alone was copied. The key set and self.pub
  // are as before, no copy of the failed attempt is left (OLD<n>, self<n>.pub), and the old key signs.
  const std::u16string keys = alice_.Root + u"keys/";
  const std::u16string own = alice_.Root + u"self.pub";
  const std::u16string newPub = alice_.Root + u"new.pub";
  struct Case {
    const char* what;
    std::u16string inject;  // for the toolkit stand-in
    std::u16string folder;  // made where a file is to be written
    std::u16string pkeyFile, skey;
    int32_t rc;
  } cases[] = {
      {"container", u"PSE_CTX_write@1=2", u"", own, keys, 2},
      {"private key", u"", keys + u"KEYS/sk000002.sec", own, keys, -7},
      {"public key", u"", newPub, newPub, keys, -6},
      {"container in a new folder", u"PSE_CTX_write@1=2", u"", own, dir_ / u"new-keys/", 2},
  };
  const auto before = FilesBelow(keys);
  const std::string oldKey = kittest::ReadFile(own);
  ASSERT_EQ(before.count(u"KEYS/sk000001.sec"), 1u);
  for (const Case& c : cases) {
    ASSERT_EQ(alice_.Set(kPrmGenPKeyFilename, c.pkeyFile), 0);
    ASSERT_EQ(alice_.Set(kPrmGenSKey, c.skey), 0);
    if (!c.folder.empty()) {
      ASSERT_TRUE(plat::CreateDir(c.folder));
    }
    {
      kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", c.inject);
      EXPECT_EQ(alice_.E->GenerateNewSEK(), c.rc) << c.what;
    }
    if (!c.folder.empty()) {
      ASSERT_TRUE(plat::RemoveDir(c.folder));
    }
    EXPECT_TRUE(FilesBelow(keys) == before) << c.what;
    EXPECT_EQ(kittest::ReadFile(own), oldKey) << c.what;
    EXPECT_FALSE(plat::FileExists(alice_.Root + u"self1.pub")) << c.what;
    alice_.E->ResetAllKeys();
    ExpectSignsAsAlice(own, keys);
  }
  ASSERT_EQ(alice_.Set(kPrmGenPKeyFilename, own), 0);
  ASSERT_EQ(alice_.Set(kPrmGenSKey, keys), 0);
#ifndef _WIN32
  // The own public-key file itself not written (the disk full for a larger one): the same.
  ASSERT_EQ(alice_.Set(kPrmGenUID, std::u16string(200, u'u')), 0);
  ASSERT_EQ(alice_.Set(kPrmGenCommonName, std::u16string(100, u'c')), 0);
  std::size_t largest = oldKey.size();
  for (const auto& [name, bytes] : before) largest = std::max(largest, bytes.size());
  EXPECT_EQ(InChild([&] { return alice_.E->GenerateNewSEK(); }, 60, largest), -6);
  EXPECT_TRUE(FilesBelow(keys) == before);
  EXPECT_EQ(kittest::ReadFile(own), oldKey);
  alice_.E->ResetAllKeys();
  ExpectSignsAsAlice(own, keys);
#endif
  // The failures took no number: the next generation keeps the set in OLD1.
  ASSERT_EQ(alice_.E->GenerateNewSEK(), 0);
  EXPECT_EQ(kittest::ReadFile(keys + u"OLD1/self.pub"), oldKey);
  EXPECT_NE(kittest::ReadFile(own), oldKey);
}

TEST_F(CcomEngineKeep, AnotherOwnKeyFileKeepsThePreviousOne) {
  const std::u16string own = alice_.Root + u"self.pub";
  const std::string oldKey = kittest::ReadFile(own);
  const std::u16string other = dir_ / u"other.pub";
  const std::string otherKey = kittest::ReadFile(bank_.Root + u"self.pub");
  ASSERT_TRUE(kittest::WriteFile(other, otherKey));
#ifndef _WIN32
  EXPECT_EQ(InChild([&] { return alice_.E->CreateDirStructure(other.c_str(), nullptr); }, 60, 100), -26);
  EXPECT_EQ(kittest::ReadFile(own), oldKey);
  EXPECT_FALSE(plat::FileExists(alice_.Root + u"self1.pub"));
#endif
  ASSERT_EQ(alice_.E->CreateDirStructure(other.c_str(), nullptr), 0);
  EXPECT_EQ(kittest::ReadFile(own), otherKey);
  EXPECT_EQ(kittest::ReadFile(alice_.Root + u"self1.pub"), oldKey);
  ExpectSignsAsAlice(alice_.Root + u"self1.pub", alice_.Root + u"keys/");
}

TEST_F(CcomEngineKeep, SizesThatCannotGrow) {
  // The call must refuse before it reads: the buffer is far smaller than the size claims.
  // AddSign adds at most 341 bytes; an encryption for one recipient at most 291 + 351.
  struct Case {
    int32_t size;
    bool sign;
  } cases[] = {{INT32_MAX, true}, {INT32_MAX - 340, true}, {INT32_MAX - 641, false}};
  std::u16string bank = u"Bank";
  for (const Case& c : cases) {
    std::vector<uint8_t> data(64, 'd');
    int32_t n = c.size;
    if (c.sign) {
      EXPECT_EQ(alice_.E->AddSign(data.data(), n, nullptr), -11) << c.size;
      EXPECT_EQ(n, c.size);
    }
    EXPECT_EQ(alice_.E->EncodeData(data.data(), n, bank.data()), -11) << c.size;
    EXPECT_EQ(n, c.size);
  }
}

TEST_F(CcomEngineKeep, ReadsBoundedByTheFormat) {
  // A file above the largest key file is neither included nor made the own key.
  const std::u16string big = dir_ / u"big.pub";
  ASSERT_TRUE(kittest::WriteFile(big, kittest::ReadFile(bank_.Root + u"self.pub") + std::string(2000, 'x')));
  EXPECT_EQ(alice_.E->CreateDirStructure(big.c_str(), nullptr), -26);
  EXPECT_FALSE(plat::FileExists(alice_.Root + u"self1.pub"));
  // Nor a key file followed by zeros to 16 MiB or to 4 GiB and a few bytes (whose length modulo 2^32
  // would fit), nor a folder.
  const std::string key = kittest::ReadFile(bank_.Root + u"self.pub");
  std::vector<std::pair<const char*, std::u16string>> files = {{"folder", dir_ / u"folder.pub"}};
  ASSERT_TRUE(plat::ForceDirectories(files[0].second));
  for (const auto& [name, length] : {std::pair{"16 MiB sparse", std::uintmax_t{16} << 20},
                                     std::pair{"4 GiB sparse", (std::uintmax_t{1} << 32) + key.size()}}) {
    const std::u16string file = dir_ / kittest::U16(std::string(name) + ".pub");
    ASSERT_TRUE(kittest::WriteFile(file, key));
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::path(file), length, error);
    if (!error) files.emplace_back(name, file);
  }
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(alice_.E->CreateDirStructure(file.c_str(), nullptr), -26);
    EXPECT_EQ(alice_.E->IncludePublicKey(file.c_str()), -9);
    EXPECT_FALSE(plat::FileExists(alice_.Root + u"self1.pub"));
  }
#ifndef _WIN32
  // Devices and pipes are never read: each call answers at once.
  const std::u16string fifo = dir_ / u"fifo.pub";
  ASSERT_EQ(mkfifo(plat::Utf16ToAnsi(fifo).c_str(), 0600), 0);
  for (const std::u16string& name : {std::u16string(u"/dev/zero"), fifo}) {
    EXPECT_EQ(InChild([&] { return alice_.E->CreateDirStructure(name.c_str(), nullptr); }, 10), -26);
    EXPECT_EQ(InChild([&] { return alice_.E->IncludePublicKey(name.c_str()); }, 10), -9);
    std::vector<char16_t> report(2049);
    EXPECT_EQ(InChild([&] { return alice_.E->GetReportByFile(name.c_str(), report.data()); }, 10), -9);
  }
  // A private key named like a pipe is passed over.
  ASSERT_EQ(mkfifo(plat::Utf16ToAnsi(alice_.Root + u"keys/KEYS/sk000000.sec").c_str(), 0600), 0);
  alice_.E->ResetAllKeys();
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  EXPECT_EQ(InChild([&] { return alice_.E->SignData("order", 5, sig, len, nullptr); }, 10), 0);
#endif
}

TEST_F(CcomEngineKeep, DamagedCorrespondentKeyIsRefused) {
  std::string damaged = kittest::ReadFile(alice_.Root + u"self.pub");
  damaged.back() = static_cast<char>(damaged.back() ^ 1);  // a byte of the self-signature
  TCCom3x_CashNode node;
  ASSERT_EQ(InitCashNodeByBuffer(damaged.data(), static_cast<int32_t>(damaged.size()), node), 0);
  const auto size = static_cast<int32_t>(damaged.size());
  EXPECT_EQ(bank_.E->Import(1, 0, damaged.data(), size), -13);
  EXPECT_EQ(bank_.E->Import(11, 0, damaged.data(), size), -13);
  const std::u16string file = dir_ / u"damaged.pub";
  ASSERT_TRUE(kittest::WriteFile(file, damaged));
  EXPECT_EQ(bank_.E->IncludePublicKey(file.c_str()), -13);
  EXPECT_TRUE(plat::FileExists(file));
  EXPECT_EQ(kittest::ReadFile(bank_.Root + u"abonents/Alice.pub"),
            kittest::ReadFile(alice_.Root + u"self.pub"));
  // The bank's next session still verifies Alice's signatures with the good key.
  ExpectSignsAsAlice(alice_.Root + u"self.pub", alice_.Root + u"keys/");
  // A bank session that still had the key cached keeps it too.
  uint8_t sig[337];
  int32_t len = sizeof(sig);
  ASSERT_EQ(alice_.E->SignData("order", 5, sig, len, nullptr), 0);
  char16_t signer[256] = {};
  EXPECT_EQ(bank_.E->VerifyData("order", 5, sig, len, signer), 0);
}

}  // namespace
