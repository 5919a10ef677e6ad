// eng_wincrypt's EncodeData and DecodeData through engfront under Wine with the test PKI: the user
// encrypts for the correspondent and for lists (longer than any fixed table), the correspondent's own
// engine decrypts; the codes of missing parameters, unknown recipients, damaged data and messages for
// someone else, with the buffer kept (and its size, except after a failed encrypting call, which
// reports its length).
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::TFrontTest;
using capitest::TTestPki;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-crypt\\"; }
std::u16string AbonentDir() { return Dir() + u"abonent\\"; }

// The correspondent's installation knows the user.
bool Prepare(const TTestPki& pki) {
  return capitest::WriteInstallation(AbonentDir(), pki, pki.Abonent.Der) &&
         kittest::WriteFile(AbonentDir() + u"ABONENTS\\user.cer", pki.User.Der);
}
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

constexpr int32_t kNotForUs = static_cast<int32_t>(0x8009200C);

class WincryptCryptThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    user = Engine(Dir(), u"FIXED_NAME:kit-test-user");
    abonent = Engine(AbonentDir(), u"FIXED_NAME:kit-test-abonent");
  }
  void* Engine(const std::u16string& dir, const char16_t* container) {
    void* h = NewEngine();
    if (!h) return nullptr;
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 3, (dir + u"self.cer").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 7, u"RC2CBC"), 0);  // Encrypt Algorithm
    EXPECT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);     // User UID Location
    EXPECT_EQ(f.SetCryptoParamValue(h, 23, container), 0);
    return h;
  }
  // The data in a buffer with the room the engine announces for the list.
  std::vector<BYTE> Room(const std::vector<BYTE>& data, const std::u16string& uids) {
    std::vector<BYTE> b = data;
    b.resize(data.size() + f.GetMaxAdditionEx(user, uids.c_str()), 0xEE);
    return b;
  }
  void* user = nullptr;
  void* abonent = nullptr;
};

std::vector<BYTE> Plain(std::size_t n) {
  std::vector<BYTE> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 13 + 1);
  return v;
}

TEST_F(WincryptCryptThroughFront, CorrespondentDecryptsWhatTheUserEncrypted) {
  const std::vector<BYTE> data = Plain(2000);
  std::u16string many;
  for (int i = 0; i < 70; ++i) many += i ? u";Kit Test Abonent" : u"Kit Test Abonent";
  for (const std::u16string& uids : {std::u16string(u"Kit Test Abonent"), many}) {
    SCOPED_TRACE(uids.size());
    std::vector<BYTE> b = Room(data, uids);
    int32_t size = static_cast<int32_t>(data.size());
    ASSERT_EQ(f.EncodeData(user, b.data(), &size, const_cast<char16_t*>(uids.c_str())), 0);
    EXPECT_GT(size, static_cast<int32_t>(data.size()));
    std::vector<BYTE> copy = b;
    int32_t copySize = size;
    // Not for the user itself: the system's code, buffer and size kept.
    EXPECT_EQ(f.DecodeData(user, copy.data(), &copySize, nullptr), kNotForUs);
    EXPECT_EQ(copySize, size);
    EXPECT_EQ(copy, b);
    ASSERT_EQ(f.DecodeData(abonent, b.data(), &size, nullptr), 0);
    ASSERT_EQ(size, static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + size), data);
  }
  // "Encrypt for UID" names the recipient when the call names none.
  ASSERT_EQ(f.SetCryptoParamValue(user, 8, u"Kit Test Abonent"), 0);
  std::vector<BYTE> b = Room(data, u"");
  int32_t size = static_cast<int32_t>(data.size());
  ASSERT_EQ(f.EncodeData(user, b.data(), &size, nullptr), 0);
  ASSERT_EQ(f.DecodeData(abonent, b.data(), &size, nullptr), 0);
  EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + size), data);
}

TEST_F(WincryptCryptThroughFront, RefusalsKeepTheBuffer) {
  const std::vector<BYTE> data = Plain(100);
  struct Case {
    const char* name;
    const char16_t* uid;
    int param;
    const char16_t* value;
    int32_t code;
    bool sizeKept = true;  // else the size is the length the failed system call reported (Wine: 0)
  } cases[] = {
      {"unknown recipient", u"Kit Test Abonent;Nobody", 0, nullptr, 11},
      {"no recipient at all", nullptr, 8, u"", 29},  // "Encrypt for UID" emptied
      {"no algorithm", u"Kit Test Abonent", 7, u"", 12},
      {"no UID location", u"Kit Test Abonent", 22, u"", 20},
      {"time-out not a number", u"Kit Test Abonent", 10, u"x", 19},
      // The system's encryption fails: its code and the length it reported, the buffer as it was.
      {"an algorithm the system does not know", u"Kit Test Abonent", 7, u"1.2.3.4.5",
       static_cast<int32_t>(CRYPT_E_UNKNOWN_ALGO), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = Engine(Dir(), u"FIXED_NAME:kit-test-user");
    ASSERT_NE(h, nullptr);
    if (c.param) {
      ASSERT_EQ(f.SetCryptoParamValue(h, c.param, c.value), 0);
    }
    std::vector<BYTE> b = Room(data, u"");
    const std::vector<BYTE> before = b;
    int32_t size = static_cast<int32_t>(data.size());
    EXPECT_EQ(f.EncodeData(h, b.data(), &size, const_cast<char16_t*>(c.uid)), c.code);
    EXPECT_EQ(size, c.sizeKept ? static_cast<int32_t>(data.size()) : 0);
    EXPECT_EQ(b, before);
    f.DoneCryptoEngine(h);
  }
  // Data that is no enveloped message: the system's code, the buffer kept.
  std::vector<BYTE> b = data;
  int32_t size = static_cast<int32_t>(b.size());
  const int32_t rc = f.DecodeData(abonent, b.data(), &size, nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 81);
  EXPECT_EQ(size, static_cast<int32_t>(data.size()));
  EXPECT_EQ(b, data);
}

}  // namespace
