/*
 * Per-test parties and helpers for the engine tests. A global environment loads the ccom and
 * ccomio libraries from the test build folder before any test runs. Each test gets a fresh clock
 * and a temporary folder. MakeParty gives each party its own folders, points both the
 * key-generation and the user parameters at the same files, then generates a key set. Introduce
 * then swaps the parties' public-key files. Decode and Encode convert between a transfer's text
 * and its bytes.
 */
#include "engine_fixture.h"

#include "MIMECODE.h"

namespace cctest {

namespace {
// The engine's loader reuses a toolkit already in the process: the stand-in's build is loaded first
// from where the build puts it.
class StandinFirst : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char16_t* name : {u"ccom.dll", u"ccomio.dll"})
      plat::LoadModule(kittest::BinDir() + plat::MapLibraryName(name));
  }
};
// The namespace-scope initializer registers the environment before main runs the tests; GoogleTest
// takes ownership of it.
[[maybe_unused]] ::testing::Environment* const gStandinFirst =
    ::testing::AddGlobalTestEnvironment(new StandinFirst);
}  // namespace

void EngineTest::SetUp() { clock_ = std::make_unique<TestClock>(); }
void EngineTest::TearDown() { clock_.reset(); }

TParty EngineTest::MakeParty(const std::u16string& name, const std::string& uid, int32_t* rc) {
  TParty p;
  p.E = std::make_unique<TCryptoCom3xEngine>();
  // Root ends in "/", so folder and file names are appended directly, as in Root + u"keys".
  p.Root = dir_ / name + u"/";
  p.UID = uid;
  EXPECT_TRUE(plat::ForceDirectories(p.Root + u"keys"));
  EXPECT_TRUE(plat::ForceDirectories(p.Root + u"abonents"));
  // Generation and user parameters name the same self.pub and keys/ folder, so the engine signs
  // afterwards with the key it just generated.
  EXPECT_EQ(p.Set(kPrmGenUID, kittest::U16(uid)), 0);
  EXPECT_EQ(p.Set(kPrmGenPKeyFilename, p.Root + u"self.pub"), 0);
  EXPECT_EQ(p.Set(kPrmGenSKey, p.Root + u"keys/"), 0);
  EXPECT_EQ(p.Set(kPrmUserPKey, p.Root + u"self.pub"), 0);
  EXPECT_EQ(p.Set(kPrmUserSKey, p.Root + u"keys/"), 0);
  EXPECT_EQ(p.Set(kPrmAbonentsDir, p.Root + u"abonents"), 0);
  const int32_t r = p.E->GenerateNewSEK();
  // With rc given, a failed generation is handed to the caller to check instead of failing the
  // test here.
  if (rc)
    *rc = r;
  else
    EXPECT_EQ(r, 0);
  return p;
}

void EngineTest::Introduce(TParty& a, TParty& b) {
  EXPECT_TRUE(kittest::WriteFile(b.Root + u"abonents/" + kittest::U16(a.UID) + u".pub",
                                 kittest::ReadFile(a.Root + u"self.pub")));
  EXPECT_TRUE(kittest::WriteFile(a.Root + u"abonents/" + kittest::U16(b.UID) + u".pub",
                                 kittest::ReadFile(b.Root + u"self.pub")));
  // Both engines drop their cached keys, so the next call reads the newly copied correspondent key
  // files.
  a.E->ResetAllKeys();
  b.E->ResetAllKeys();
}

std::vector<uint8_t> Decode(const std::string& transfer) {
  std::vector<uint8_t> data;
  fnd::SafeDecodeBuffer(transfer.c_str(), static_cast<int32_t>(transfer.size()), data);
  return data;
}
std::string Encode(const std::vector<uint8_t>& data) {
  std::string text;
  fnd::SafeEncodeBuffer(data.data(), static_cast<int32_t>(data.size()), text);
  return text;
}

}  // namespace cctest
