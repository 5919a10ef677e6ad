// eng_wincrypt as a host drives it through engfront under Wine: both engine types open, list and set
// their parameters, describe their codes, give random bytes (ExportObject 26) and take thread mode
// (Import 16).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front_api.h"
#include "kittest.h"
#include "wine_support.h"

namespace {

using fronte2e::FrontApi;

class WincryptThroughFront : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }
  void* Open(const char16_t* type) {
    void* h = f.InitCryptoEngine(type);
    if (h) opened.push_back(h);
    return h;
  }
  std::u16string Name(void* h, int32_t i) {
    std::u16string text(static_cast<std::size_t>(f.GetMaxCryptoParamNameLength(h)) + 1, u'\0');
    f.GetCryptoParamName(h, i, text.data());
    return text.c_str();
  }
  std::u16string Value(void* h, int32_t i) {
    std::u16string text(static_cast<std::size_t>(f.GetMaxCryptoParamValueLength(h)) + 1, u'\0');
    f.GetCryptoParamValue(h, i, text.data());
    return text.c_str();
  }
  std::u16string ErrorText(void* h, int32_t code) {
    std::u16string text(static_cast<std::size_t>(f.GetMaxErrorStringLength(h)) + 1, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return text.c_str();
  }
  std::u16string Info(void* h, int32_t i, int32_t& kind) {
    int32_t length = 0;
    EXPECT_EQ(f.GetParamInfo(h, i, &kind, nullptr, &length), 0);
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    if (length > 0) {
      EXPECT_EQ(f.GetParamInfo(h, i, &kind, text.data(), &length), 0);
    }
    return text.c_str();
  }
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(WincryptThroughFront, MsCryptoApiParametersTextsRandomAndThreadMode) {
  void* h = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.GetCryptoParamNumber(h), 46);
  EXPECT_EQ(Name(h, 5), u"Abonents cerificates dir");
  EXPECT_EQ(Value(h, 5), u"A:\\ABONENT");
  EXPECT_EQ(Name(h, 46), u"Token ID");
  int32_t kind = 0;
  EXPECT_NE(Info(h, 1, kind).find(u"Microsoft Enhanced Cryptographic Provider v1.0"), std::u16string::npos);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(Info(h, 22, kind), u"SN\r\nCN\r\nS\r\nL\r\nO\r\nOU\r\nE");
  int32_t length = 0;
  EXPECT_EQ(f.GetParamInfo(h, 46, &kind, nullptr, &length), 61);
  EXPECT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced Cryptographic Provider v1.0"), 0);

  EXPECT_EQ(ErrorText(h, 61), u"Отсутствует настроечный параметр с заданным номером.");
  EXPECT_EQ(ErrorText(h, 84), u"Ошибка чтения серийного номера USB-токена.");
  EXPECT_EQ(ErrorText(h, -2146893802), u"Неизвестная ошибка -2146893802");  // no system text under Wine

  unsigned char a[48] = {}, b[48] = {};
  int32_t size = sizeof a;
  ASSERT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  ASSERT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, b, &size), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(f.Import(h, 16, 1, nullptr, 0), 0);
  EXPECT_EQ(f.Import(h, 16, 0, nullptr, 0), 0);

  EXPECT_EQ(f.SetCryptoParamValue(h, 1, u"No Such Provider"), 0);
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 9);
  EXPECT_EQ(ErrorText(h, 9), u"Указанный крипто-провайдер не найден");
}

TEST_F(WincryptThroughFront, CryptoProEngineHasItsFixedProvider) {
  void* h = Open(u"CryptoPro CSP/1.1");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.GetCryptoParamNumber(h), 44);
  EXPECT_EQ(Name(h, 1), u"User UID (Common name)");
  EXPECT_EQ(Name(h, 10), u"Key gen - Common name");
  int32_t kind = 0;
  EXPECT_EQ(Info(h, 10, kind), u"255");
  EXPECT_EQ(kind, 2);
  unsigned char a[16];
  int32_t size = sizeof a;
  // No Crypto-Pro provider of either name: 9. With the GOST R 34.10-94 one the engine falls back to it.
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 9);
  ASSERT_TRUE(
      capitest::RegisterRsaenhProvider(u"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71));
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  EXPECT_EQ(f.Import(h, 16, 1, nullptr, 0), 0);
  EXPECT_EQ(f.InitCryptoEngine(u"ms crypto api 2.0"), nullptr);  // type names are exact
}

TEST_F(WincryptThroughFront, WrappersLiveUntilTheLibraryIsUnloaded) {
  fronte2e::Log::Clear();
  f.SetCryptDebugCallBackProc(&fronte2e::Log::Callback);
  void* h = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  unsigned char a[8];
  int32_t size = sizeof a;
  ASSERT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  EXPECT_EQ(fronte2e::Log::CountStartingWith(u"GetCryptoAPI - Create new TCryptoAPI20_DLL by Criteria="), 1);
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  EXPECT_EQ(fronte2e::Log::CountStartingWith(u"GetCryptoAPI - Create new TCryptoAPI20_DLL by Criteria="), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 0);
  f.DoneCryptoEngine(h);
  opened.clear();
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 0);  // not with the object
  f.SetCryptDebugCallBackProc(&fronte2e::Log::Callback);
  ASSERT_TRUE(plat::UnloadModule(f.Module));
  f.Module = nullptr;
  EXPECT_EQ(fronte2e::Log::Count(u"CAPI(CA) Destroy start!"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CAPI finish"), 1);
}

}  // namespace
