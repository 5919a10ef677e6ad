// Emulated tokens: path forms, the lowest slot, objects that are never overwritten, the PIN asked once
// through the password callback (refusal 22, wrong PIN 28, again after logout), identifiers and labels,
// folders, and a key container on a token.
#include <cstring>

#include "ccom_library.h"

namespace {

using namespace cctest;

// State shared with the C callback, which can reach only this global; SetUp resets it for each
// test.
struct PinState {
  int calls = 0;
  // The default answer matches the PIN files of both ETOKEN tokens.
  std::string answer = "1234";  // empty: refuse
  std::string lastUserData;
  int32_t lastSize = 0;
};
PinState gPin;

// Copies at most size - 1 answer bytes plus a terminating NUL into buf and returns the count, or
// returns 0 to refuse. For example, answer 1234 with size 64 gives n = 4.
int32_t CCOM_C PinCallback(char* buf, int32_t size, int32_t, void* user) {
  ++gPin.calls;
  gPin.lastUserData = user ? static_cast<const char*>(user) : "";
  gPin.lastSize = size;
  if (gPin.answer.empty()) return 0;
  const std::size_t n = std::min<std::size_t>(gPin.answer.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buf, gPin.answer.data(), n);
  buf[n] = '\0';
  return static_cast<int32_t>(n);
}

// Tokens ETOKEN1 and ETOKEN3 and RUTOKEN0 in a folder named by the environment.
class CcomTokens : public ::testing::Test {
 protected:
  // Each test gets fresh token folders, a variable pointing at them, the callback installed and a
  // reset gPin.
  void SetUp() override {
    MakeToken(u"ETOKEN1", "000123AB", "First key", "1234");
    MakeToken(u"ETOKEN3", "77", "Third", "1234");
    MakeToken(u"RUTOKEN0", "55", "Ru", "0000");
    env_ = std::make_unique<kittest::EnvScope>(u"CCOM_STANDIN_TOKENS", tokens_.path());
    lib().CCOM_TokenSetPasswordCallback(&PinCallback);
    gPin = PinState{};
  }
  void TearDown() override {
    // Logging out every token and removing the callback keeps a login from carrying into the next
    // test on the shared Toolkit().
    for (const char* t : {"ETOKEN1", "ETOKEN3", "RUTOKEN0"}) lib().CADB_token_logout(t);
    lib().CCOM_TokenSetPasswordCallback(nullptr);
  }
  // A token is a folder holding objects/ plus id, label and pin files; the PIN is written with a
  // trailing newline.
  void MakeToken(const std::u16string& name, const char* id, const char* label, const char* pin) {
    ASSERT_TRUE(plat::ForceDirectories(tokens_ / (name + u"/objects")));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/id"), id));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/label"), label));
    ASSERT_TRUE(kittest::WriteFile(tokens_ / (name + u"/pin"), std::string(pin) + "\n"));
  }
  static Library& lib() { return Toolkit(); }
  kittest::TempDir tokens_;
  std::unique_ptr<kittest::EnvScope> env_;
};

TEST_F(CcomTokens, PathFormsTheLowestSlotAndNoOverwrite) {
  const std::string data = "public key file";
  const auto size = static_cast<int32_t>(data.size());
  // Write returns the bytes written, and the object lands as objects/0001/AAAA in the token
  // folder.
  ASSERT_EQ(lib().CADB_write_file("ETOKEN1:/0001/AAAA", data.data(), size), size);
  EXPECT_TRUE(plat::FileExists(tokens_ / u"ETOKEN1/objects/0001/AAAA"));
  // The same object by every form: small letters, "\", no slot (the lowest one holding an eToken).
  for (const char* path :
       {"ETOKEN1:/0001/AAAA", "etoken1:\\0001\\AAAA", "ETOKEN:/0001/AAAA", "eToken:/0001//AAAA"}) {
    // ETOKEN and eToken carry no slot, so they resolve to ETOKEN1, the lowest slot present even
    // though ETOKEN3 exists; the doubled slash is tolerated.
    SCOPED_TRACE(path);
    char buf[64] = {};
    EXPECT_EQ(lib().CADB_read_file(path, buf, sizeof(buf)), size);
    EXPECT_EQ(std::string(buf, data.size()), data);
    EXPECT_NE(lib().CADB_access(path, 4), 0);
    EXPECT_NE(lib().CADB_file_exists(path), 0);
  }
  // At most the length asked for.
  char small[4];
  // With a buffer of 4, the read returns 4 of the 15 bytes.
  EXPECT_EQ(lib().CADB_read_file("ETOKEN1:/0001/AAAA", small, 4), 4);
  // Other tokens and objects: absent.
  EXPECT_EQ(lib().CADB_access("ETOKEN3:/0001/AAAA", 4), 0);
  EXPECT_EQ(lib().CADB_access("RUTOKEN:/0001/AAAA", 6), 0);
  EXPECT_EQ(lib().CADB_access("ETOKEN5:/0001/AAAA", 4), 0);
  EXPECT_EQ(lib().CADB_file_exists("ETOKEN1:/0001/BBBB"), 0);
  EXPECT_NE(lib().CADB_is_dir("ETOKEN1:/0001"), 0);
  EXPECT_NE(lib().CADB_access("ETOKEN1:/0001/", 4), 0);
  // An existing object is never overwritten: 0 bytes, code 26.
  EXPECT_EQ(lib().CADB_write_file("ETOKEN:/0001/AAAA", "x", 1), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 26u);
  // Paths that would leave the token are refused.
  EXPECT_EQ(lib().CADB_write_file("ETOKEN1:/../escape", "x", 1), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 1u);
  EXPECT_FALSE(plat::FileExists(tokens_ / u"ETOKEN1/escape"));
  // Erase, folders.
  EXPECT_GE(lib().CADB_erase_file("ETOKEN1:/0001/AAAA"), 1);
  EXPECT_EQ(lib().CADB_access("ETOKEN1:/0001/AAAA", 4), 0);
  // Erasing a second time gives 0 with code 25.
  EXPECT_EQ(lib().CADB_erase_file("ETOKEN1:/0001/AAAA"), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 25u);
  EXPECT_EQ(lib().CADB_mkdir("ETOKEN1:/0001/EEEE", 0), 1);
  EXPECT_NE(lib().CADB_is_dir("ETOKEN1:/0001/EEEE/"), 0);
  EXPECT_NE(lib().CADB_rmdir("ETOKEN1:/0001/EEEE/", 0), 0);
  // Removing slot folder 0001, written in small letters, leaves it no longer a folder.
  EXPECT_NE(lib().CADB_rmdir("etoken1:/0001", 0), 0);
  EXPECT_EQ(lib().CADB_is_dir("ETOKEN1:/0001"), 0);
  // The whole test asked for the PIN once: the first protected call logged in, and later calls
  // reused the login.
  EXPECT_EQ(gPin.calls, 1);
}

TEST_F(CcomTokens, PinAskedOnceRefusedWrongAndAfterLogout) {
  ASSERT_TRUE(kittest::WriteFile(tokens_ / u"ETOKEN3/objects/D001", "abc"));
  char buf[8];
  // Refusal: 22; a wrong PIN: 28; neither logs in.
  gPin.answer.clear();
  // Empty answer: the callback refuses, and the read gives 0 with code 22.
  EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 22u);
  gPin.answer = "9999";
  // 9999 is not ETOKEN3's PIN: code 28, and the token stays logged out.
  EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 28u);
  // Each failed attempt called the callback exactly once.
  EXPECT_EQ(gPin.calls, 2);
  // The key path is the callback's user data.
  EXPECT_EQ(gPin.lastUserData, "ETOKEN3:/D001");
  EXPECT_GT(gPin.lastSize, 8);
  gPin.answer = "1234";
  // The right PIN: the first read logs in (third callback), and the second read reuses the login.
  EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 3);
  EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 3);
  EXPECT_EQ(gPin.calls, 3);
  // Existence, identifier and label need no PIN.
  EXPECT_NE(lib().CADB_access("RUTOKEN0:/", 4), 0);
  EXPECT_EQ(gPin.calls, 3);
  // Every logout form asks again.
  int expected = 3;
  // Each form logs ETOKEN3 out, so the next read asks again and the count rises by one.
  for (const char* form : {"ETOKEN3", "ETOKEN3:/", "ETOKEN3:\\"}) {
    SCOPED_TRACE(form);
    lib().CADB_token_logout(form);
    EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 3);
    EXPECT_EQ(gPin.calls, ++expected);
  }
  // Without a callback: refused.
  lib().CADB_token_logout("ETOKEN3");
  lib().CCOM_TokenSetPasswordCallback(nullptr);
  // With no callback registered the read cannot get a PIN and fails with code 22.
  EXPECT_EQ(lib().CADB_read_file("ETOKEN3:/D001", buf, 8), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 22u);
}

TEST_F(CcomTokens, IdentifierAndLabelProtocol) {
  struct Case {
    // The id and label getters share one signature, so one table covers both.
    TCADB_token_get_id get;
    const char* path;
    std::string text;
  };
  // ETOKEN resolves to ETOKEN1, and a path into a folder still names its token.
  const Case cases[] = {{lib().CADB_token_get_id, "ETOKEN1:/", "000123AB"},
                        {lib().CADB_token_get_id, "ETOKEN:/", "000123AB"},
                        {lib().CADB_token_get_id, "etoken3:/0001", "77"},
                        {lib().CADB_token_get_label, "ETOKEN1:/", "First key"},
                        {lib().CADB_token_get_label, "RUTOKEN0:/", "Ru"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (" " + c.text));
    int32_t len = 0;
    // With a null buffer the getter returns 1 and sets len to the text length, without the NUL.
    ASSERT_EQ(c.get(c.path, nullptr, &len), 1);
    ASSERT_EQ(len, static_cast<int32_t>(c.text.size()));
    // One extra byte holds the NUL; the x filling makes a missing terminator show up in the string
    // comparison.
    std::vector<char> buf(static_cast<std::size_t>(len) + 1, 'x');
    ASSERT_EQ(c.get(c.path, buf.data(), &len), 1);
    EXPECT_EQ(std::string(buf.data()), c.text);
    // One byte short: the getter returns 0 and writes back the needed length.
    int32_t shorter = len - 1;
    EXPECT_EQ(c.get(c.path, buf.data(), &shorter), 0);
    EXPECT_EQ(shorter, len);
  }
  int32_t len = 0;
  // An absent token gives 0 with code 25, and nothing in this test asked for a PIN.
  EXPECT_EQ(lib().CADB_token_get_id("ETOKEN5:/", nullptr, &len), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 25u);
  EXPECT_EQ(gPin.calls, 0);
}

TEST_F(CcomTokens, KeyContainerOnAToken) {
  PSE_CTX* ctx = lib().PSE_CTX_new();
  ASSERT_EQ(lib().PSE_CTX_generate(ctx), 1);
  // The container is written through the slotless path; it lands in ETOKEN1/objects/0001 as four
  // objects, and the callback receives the path as given.
  ASSERT_EQ(lib().PSE_CTX_set_path(ctx, "ETOKEN:/0001", -1), 1);
  ASSERT_EQ(lib().PSE_CTX_write(ctx), 1);
  EXPECT_EQ(gPin.lastUserData, "ETOKEN:/0001");
  for (const char16_t* object : {u"A001", u"B001", u"C001", u"D001"})
    EXPECT_TRUE(plat::FileExists(tokens_ / (u"ETOKEN1/objects/0001/" + std::u16string(object))));
  opaque_priv_key_t priv{};
  uint8_t pub[65], pub2[65];
  int32_t len = 65;
  ASSERT_EQ(lib().ECGOST_generate_key(lib().PSE_CTX_get_pse(ctx), kParamSet2001, &priv, pub, &len, 0), 1);
  PSE_CTX* again = lib().PSE_CTX_new();
  // Read back through the slot form, which is the same folder, so the key gives the same public
  // value.
  ASSERT_EQ(lib().PSE_CTX_set_path(again, "ETOKEN1:/0001", -1), 1);
  ASSERT_EQ(lib().PSE_CTX_read(again), 1);
  ASSERT_EQ(
      lib().ECGOST_generate_public_key(lib().PSE_CTX_get_pse(again), kParamSet2001, &priv, pub2, &len, 0), 1);
  EXPECT_EQ(0, std::memcmp(pub, pub2, 65));
  // A folder without a container: 5.
  PSE_CTX* none = lib().PSE_CTX_new();
  // ETOKEN3 has no container under 0002.
  ASSERT_EQ(lib().PSE_CTX_set_path(none, "ETOKEN3:/0002", -1), 1);
  EXPECT_EQ(lib().PSE_CTX_read(none), 0);
  EXPECT_EQ(lib().ERR_get_last_error(), 5u);
  for (PSE_CTX* c : {ctx, again, none}) lib().PSE_CTX_free(c);
}

}  // namespace
