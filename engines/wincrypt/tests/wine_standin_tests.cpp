// The engine over the stand-in provider (installed in this test program's Wine prefix): provider types
// other than 1 reach the wrapper, and a provider call that fails with the provider's own code hands that
// code to the host.
#include <gtest/gtest.h>

#include <string>

#include "capi2_h.h"
#include "capi_codes.h"
#include "ce_capi2.h"
#include "kittest.h"
#include "wine_standin_once.h"

namespace {

using namespace capi;

class CapiOverStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(capitest::EnsureStandinProvider()); }
  void TearDown() override { SetEnvironmentVariableW(L"KIT_CSP_FAIL", nullptr); }
};

TEST_F(CapiOverStandin, ProviderTypesAndProviderCodesPassThrough) {
  struct Case {
    const char16_t* name;
    uint32_t type;
  };
  for (const Case& c : {Case{u"Tumar CSP", 25}, Case{u"Avest CSP Base", 421}}) {
    TCryptoAPI20Engine engine;
    ASSERT_EQ(engine.SetCryptoParamValue(kPrmCryptoProvider, c.name), 0);
    TCryptoAPI20_DLL* w = nullptr;
    ASSERT_EQ(engine.GetCryptoAPI(false, w), 0);
    EXPECT_EQ(w->ProviderType(), c.type);
    unsigned char buffer[16];
    int32_t size = sizeof buffer;
    EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, buffer, size), 0);
    SetEnvironmentVariableW(L"KIT_CSP_FAIL", L"CPGenRandom:1:0x8009000D");
    EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, buffer, size), static_cast<int32_t>(NTE_NO_KEY));
    SetEnvironmentVariableW(L"KIT_CSP_FAIL", L"CPGenRandom:1:0");
    EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, buffer, size), kCapiZeroLastError);
    SetEnvironmentVariableW(L"KIT_CSP_FAIL", nullptr);
  }
}

}  // namespace
