// eng_wincrypt through engfront under Wine: a first key with its request file (GenerateNewSEK, and
// GenerateNewSSK taking the next number for the same name) and the request handed over by ExportObject 11.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "MIMECODE.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"

namespace {

using fronte2e::FrontApi;

constexpr const wchar_t* kBaseW = L"Microsoft Base Cryptographic Provider v1.0";

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-keygen\\"; }

bool TakeContainer(const wchar_t* name) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, name, kBaseW, PROV_RSA_FULL, 0)) return false;
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&prov, name, kBaseW, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  return true;
}

// A request text: Base64 lines of 76 characters that decode to a signed structure.
bool IsRequestText(const std::string& text) {
  std::string flat;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    if (at - start != 76) return false;
    flat.append(text, start, at - start);
  }
  flat.append(text, start, std::string::npos);
  std::vector<uint8_t> der;
  return fnd::SafeDecodeBuffer(flat.data(), static_cast<int32_t>(flat.size()), der) && der.size() > 100 &&
         der[0] == 0x30;
}

class WincryptKeyGenThroughFront : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ForceDirectories(Dir());
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
    h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    ASSERT_NE(h, nullptr);
    const std::pair<int32_t, std::u16string> params[] = {{1, u"Microsoft Base Cryptographic Provider v1.0"},
                                                         {11, u"1024"},               // key length
                                                         {12, u"Front Key User"},     // common name
                                                         {19, Dir() + u"front.req"},  // request file
                                                         {20, u"RSA_SHA1RSA"},        // request type
                                                         {22, u"CN"},                 // UID location
                                                         {23, u"CN"}};  // container name location
    for (const auto& p : params) ASSERT_EQ(f.SetCryptoParamValue(h, p.first, p.second.c_str()), 0) << p.first;
  }
  void TearDown() override {
    if (h) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
    kittest::RemoveTree(Dir());
  }
  FrontApi f;
  void* h = nullptr;
};

TEST_F(WincryptKeyGenThroughFront, RequestFileAndExport) {
  ASSERT_EQ(f.GenerateNewSEK(h), 0);
  EXPECT_TRUE(IsRequestText(kittest::ReadFile(Dir() + u"front.req")));
  ASSERT_EQ(f.GenerateNewSSK(h), 0);  // the name is taken: the next number
  EXPECT_TRUE(TakeContainer(L"Front Key User"));
  EXPECT_TRUE(TakeContainer(L"Front Key User 1"));

  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 6200);
  std::vector<char> buffer(6200, 'x');
  size = 6199;
  EXPECT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, buffer.data(), &size), 5);
  EXPECT_EQ(size, 6200);
  EXPECT_FALSE(TakeContainer(L"Front Key User"));  // nothing was made
  size = 6200;
  ASSERT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, buffer.data(), &size), 0);
  EXPECT_TRUE(IsRequestText(std::string(buffer.data(), static_cast<std::size_t>(size))));
  EXPECT_TRUE(TakeContainer(L"Front Key User"));
  // Bit 2: the token's identifier (none here) and the request as a Base64 pair.
  size = 6200;
  ASSERT_EQ(f.ExportObject(h, 11, nullptr, 0, 4, buffer.data(), &size), 0);
  const std::string pair(buffer.data(), static_cast<std::size_t>(size));
  EXPECT_EQ(pair.substr(0, 2), "\r\n");
  EXPECT_TRUE(TakeContainer(L"Front Key User"));
}

TEST_F(WincryptKeyGenThroughFront, RemoteGenerationKindAndRefusals) {
  int32_t value = 0, size = 3;
  EXPECT_EQ(f.ExportObject(h, 8, nullptr, 0, 0, &value, &size), 23);
  EXPECT_EQ(size, 4);
  ASSERT_EQ(f.ExportObject(h, 8, nullptr, 0, 0, &value, &size), 0);
  EXPECT_EQ(value, 1);
  // Keys found through a system reference cannot be replaced by the finish.
  ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"SYS_REF"), 0);
  EXPECT_EQ(f.RemoteGenerateFinish(h, "anything"), 59);
}

}  // namespace
