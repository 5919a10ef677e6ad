// PKCS#7 signatures (sign mode "4") that the library reads but cannot verify: refused with the format
// code, and nothing left behind in the library (the leak check of the native build sees every call).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ce_ossl.h"
#include "kittest.h"
#include "osslblock.h"
#include "osslsign.h"
#include "test_pki.h"

namespace opentls {
namespace {

using test::TTestPki;

TTestPki& Pki() { return test::SharedPki(); }

class Pkcs7Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pki().Ready());
    const auto& s = Pki().Standard();
    for (const char16_t* sub : {u"KEYS", u"ABONENTS", u"CA", u"CRL"})
      ASSERT_TRUE(plat::ForceDirectories(dir / sub));
    ASSERT_TRUE(
        kittest::WriteFile(dir / u"KEYS/" + kittest::U16(s.User.UID) + u".key", s.UserKey->KeyFileText));
    ASSERT_TRUE(kittest::WriteFile(dir / u"self.cer", s.User.Pem));
    ASSERT_TRUE(kittest::WriteFile(dir / u"CA/c0.cer", s.Ca.Pem));
    const std::u16string values[] = {dir / u"KEYS/", dir / u"self.cer", dir / u"ABONENTS", dir / u"CA",
                                     dir / u"CRL"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(e.SetCryptoParamValue(i + 1, values[i].c_str()), 0);
    ASSERT_EQ(e.SetCryptoParamValue(kPrmSignMode, u"4"), 0);
  }
  std::vector<uint8_t> Sign(const std::string& data) {
    std::vector<uint8_t> sig(kMaxSignatureLength);
    int32_t size = kMaxSignatureLength;
    EXPECT_EQ(e.SignData(data.data(), static_cast<int32_t>(data.size()), sig.data(), size, nullptr), 0);
    sig.resize(static_cast<std::size_t>(std::max(size, 0)));
    return sig;
  }
  int32_t Verify(const std::string& data, const std::vector<uint8_t>& sig) {
    char16_t uid[kMaxUIDLength + 1] = {};
    return e.VerifyData(data.data(), static_cast<int32_t>(data.size()), sig.data(),
                        static_cast<int32_t>(sig.size()), uid);
  }

  kittest::TempDir dir;
  TOSSLEngine e;
};

TEST_F(Pkcs7Verify, UnknownDigestAlgorithmIsRefusedAndLeavesNothingBehind) {
  const std::string data = "payment order 17";
  std::vector<uint8_t> sig = Sign(data);
  ASSERT_FALSE(sig.empty());
  ASSERT_EQ(Verify(data, sig), 0);
  // The first digest object (SHA-1 or SHA-256, in the message's list of digest algorithms) becomes an
  // object no library knows.
  const std::vector<uint8_t> digests[] = {{0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A},
                                          {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}};
  auto at = sig.end();
  for (const auto& digest : digests) {
    auto found = std::search(sig.begin(), sig.end(), digest.begin(), digest.end());
    if (found < at) at = found + static_cast<std::ptrdiff_t>(digest.size()) - 1;
  }
  ASSERT_NE(at, sig.end());
  *at = 0x7F;
  for (int i = 0; i < 20; ++i) EXPECT_NE(Verify(data, sig), 0);
}

}  // namespace
}  // namespace opentls
