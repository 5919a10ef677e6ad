// eng_wincrypt through engfront under Wine with disk keys over the stand-in provider: the import of a
// PFX/PKCS#12 file into disk key files (ExportObject 46) and the password change of the own disk key
// (ExportObject 49), with the host's password callback. No provider container may be left behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capi_test_pfx.h"
#include "capi_test_pfx_data.h"
#include "csp_fixture.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using fronte2e::FrontApi;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-diskkeys\\"; }
// The front and the engine, copied away from the build's other libraries: the on-screen keyboard
// stand-in installed beside them would take the password requests before the host's callback.
std::u16string EngineDir() { return kittest::TestProgramDir() + u"capi-e2e-diskkeys-bin\\"; }
constexpr const char16_t* kStandin = u"Test TOKEN Provider";

// The host's password callback: each request takes the next answer (nullopt refuses).
std::deque<std::optional<std::u16string>> gAnswers;
int gAsked = 0;
eng::LongBool KIT_STDCALL Answer(char16_t* Buffer, int32_t Size) {
  ++gAsked;
  if (gAnswers.empty()) return 0;
  const std::optional<std::u16string> next = gAnswers.front();
  gAnswers.pop_front();
  if (!next || static_cast<int32_t>(next->size()) >= Size) return 0;
  std::copy(next->begin(), next->end(), Buffer);
  Buffer[next->size()] = u'\0';
  return 1;
}
void Answers(std::initializer_list<std::optional<std::u16string>> list) {
  gAnswers.assign(list.begin(), list.end());
  gAsked = 0;
}

// Every container of the stand-in provider (all of rsaenh's).
std::vector<std::string> Containers() {
  std::vector<std::string> names;
  HCRYPTPROV v = 0;
  if (!CryptAcquireContextW(&v, nullptr, reinterpret_cast<const wchar_t*>(kStandin), 1, CRYPT_VERIFYCONTEXT))
    return {"(no provider)"};
  char name[1024];
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    DWORD size = sizeof name;
    if (!CryptGetProvParam(v, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
    names.emplace_back(name);
  }
  CryptReleaseContext(v, 0);
  std::sort(names.begin(), names.end());
  return names;
}

class WincryptDiskKeysThroughFront : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::u16string bin = kittest::BinDir();
    ASSERT_TRUE(cspfixture::InstallStandinProvider(std::wstring(bin.begin(), bin.end())));
    ASSERT_TRUE(capitest::PfxKeysIntoStandin());
    kittest::RemoveTree(EngineDir());
    ASSERT_TRUE(plat::ForceDirectories(EngineDir()));
    for (const char16_t* name : {u"engfront", u"eng_wincrypt"})
      ASSERT_TRUE(plat::CopyFileTo(bin + kittest::LibraryFile(name), EngineDir() + kittest::LibraryFile(name), false));
  }
  static void TearDownTestSuite() { kittest::RemoveTree(EngineDir()); }
  void SetUp() override {
    kittest::RemoveTree(Dir());
    before = Containers();
    ASSERT_TRUE(f.Bind(plat::LoadModule(EngineDir() + kittest::LibraryFile(u"engfront"))));
    h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    ASSERT_NE(h, nullptr);
    const std::u16string dir = Dir();
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, kStandin), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (dir + u"user.cer").c_str()), 0);  // User certificate file
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);        // CA certificates dir
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, (u"disk:" + dir + u"keys").c_str()), 0);
    f.SetPasswordRequestFunc(h, &Answer);
  }
  void TearDown() override {
    if (h) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
    EXPECT_EQ(Containers(), before);
    kittest::RemoveTree(Dir());
  }
  int32_t ImportPfx(const std::vector<BYTE>& pfx, std::u16string& provName) {
    char16_t out[512] = {};
    int32_t size = sizeof out;
    const int32_t rc = f.ExportObject(h, 46, pfx.data(), static_cast<int32_t>(pfx.size()), 0, out, &size);
    provName = out;
    if (rc == 0) {
      EXPECT_EQ(size, static_cast<int32_t>(2 * (provName.size() + 1)));
    }
    return rc;
  }
  int32_t ChangePassword() {
    int32_t size = 0;
    return f.ExportObject(h, 49, nullptr, 0, 0, nullptr, &size);
  }
  FrontApi f;
  void* h = nullptr;
  std::vector<std::string> before;
};

TEST_F(WincryptDiskKeysThroughFront, PfxImportThenPasswordChange) {
  // Without a buffer only the room is told.
  int32_t size = 0;
  const auto& pfx = capitest::kPfxUserPfx;
  Answers({});
  ASSERT_EQ(f.ExportObject(h, 46, pfx.data(), static_cast<int32_t>(pfx.size()), 0, nullptr, &size), 0);
  EXPECT_EQ(size, 1024);
  EXPECT_EQ(gAsked, 0);
  std::u16string provName;
  Answers({u"pfx-pw", u"disk-1", u"disk-1"});
  ASSERT_EQ(ImportPfx(pfx, provName), 0);
  EXPECT_FALSE(provName.empty());
  EXPECT_EQ(gAsked, 3);
  EXPECT_TRUE(kittest::ReadFile(Dir() + u"user.cer").starts_with("-----BEGIN CERTIFICATE-----"));

  // The password change asks the old password, then the new one twice.
  Answers({u"disk-1", u"disk-2", u"disk-2"});
  EXPECT_EQ(ChangePassword(), 0);
  Answers({u"disk-1"});
  EXPECT_EQ(ChangePassword(), 99);  // the old password is no longer the key's
  Answers({u"disk-2", u"disk-3", std::nullopt});
  EXPECT_EQ(ChangePassword(), 92);  // confirmation refused: nothing changes
  Answers({u"disk-2", u"", });
  EXPECT_EQ(ChangePassword(), 0);  // no password from now on
  Answers({});
  EXPECT_EQ(ChangePassword(), 92);  // the new password is asked (the plain key needs none)
  EXPECT_EQ(gAsked, 1);
}

TEST_F(WincryptDiskKeysThroughFront, RefusedInputs) {
  std::u16string provName;
  const auto& pfx = capitest::kPfxUserPfx;
  ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"FIXED_NAME:kit"), 0);
  EXPECT_EQ(ImportPfx(pfx, provName), 2);  // keys go to disk only
  Answers({});
  EXPECT_EQ(ChangePassword(), 98);  // only disk keys have such a password
  EXPECT_EQ(gAsked, 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 23, (u"DISK:" + Dir() + u"keys").c_str()), 0);
  int32_t size = 64;
  char16_t out[32];
  EXPECT_EQ(f.ExportObject(h, 46, nullptr, 0, 0, out, &size), 2);  // no PFX
  Answers({u"pfx-pw", u"", u""});
  size = 4;
  EXPECT_EQ(f.ExportObject(h, 46, pfx.data(), static_cast<int32_t>(pfx.size()), 0, out, &size), 23);
  EXPECT_GT(size, 4);
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u""), 0);
  EXPECT_EQ(ChangePassword(), 20);
}

}  // namespace
