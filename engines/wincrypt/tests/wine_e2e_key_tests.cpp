// eng_wincrypt through engfront under Wine with the test PKI: the own key's deletion (Import 17, with the
// key-deletion callback of Import 18) the device kinds to check (ExportObject 21), the
// token ID (33), the container lists (43), key names (47), the provider version (48) and
// the clearing of the key cache.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-keys\\"; }
constexpr const wchar_t* kAesW = L"Microsoft Enhanced RSA and AES Cryptographic Provider";

[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment = capitest::AddPkiEnvironment(&Dir);

bool ContainerExists(const wchar_t* name) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, name, kAesW, PROV_RSA_AES, 0)) return false;
  CryptReleaseContext(prov, 0);
  return true;
}

// The SHA-1 of a certificate's public key bits, upper-case hex, computed here with CryptoAPI.
std::u16string KeyStem(const std::vector<BYTE>& der) {
  PCCERT_CONTEXT c =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!c) return {};
  BYTE digest[20];
  DWORD n = sizeof digest;
  const CRYPT_BIT_BLOB& bits = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  const BOOL ok = CryptHashCertificate(0, CALG_SHA1, 0, bits.pbData, bits.cbData, digest, &n);
  CertFreeCertificateContext(c);
  if (!ok) return {};
  std::u16string hex;
  for (BYTE b : digest)
    for (int shift : {4, 0}) hex.push_back(u"0123456789ABCDEF"[(b >> shift) & 0xF]);
  return hex;
}

std::u16string gAskedFor;
int32_t gAnswer = 0;
int32_t KIT_STDCALL AskDelete(const char16_t* aKeyName, const void* aData, int32_t aSize) {
  gAskedFor = aKeyName ? aKeyName : u"";
  EXPECT_EQ(aSize, 4);
  EXPECT_EQ(std::memcmp(aData, "data", 4), 0);
  return gAnswer;
}

class WincryptKeysThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    h = NewEngine();
    ASSERT_NE(h, nullptr);
    const std::u16string dir = Dir();
    ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 3, (dir + u"self.cer").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);                        // User UID Location
    ASSERT_EQ(f.SetCryptoParamValue(h, 23, u"FIXED_NAME:kit-test-user"), 0);  // Container Name Location
  }
  void* h = nullptr;
};

TEST_F(WincryptKeysThroughFront, DeviceKindsToCheck) {
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 21, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 8);
  char16_t text[4] = {u'x', u'x', u'x', u'x'};
  size = 7;
  EXPECT_EQ(f.ExportObject(h, 21, nullptr, 0, 0, text, &size), 23);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(text[0], u'x');
  size = 8;
  ASSERT_EQ(f.ExportObject(h, 21, nullptr, 0, 0, text, &size), 0);
  EXPECT_EQ(std::u16string(text), u"0;1");
  // With flags, a provider that is not a token provider checks no device.
  size = 8;
  ASSERT_EQ(f.ExportObject(h, 21, nullptr, 0, 1, text, &size), 0);
  EXPECT_EQ(std::u16string(text), u"0");
  EXPECT_EQ(size, 4);
}

TEST_F(WincryptKeysThroughFront, TokenIdOfAKeyOutsideTokens) {
  // The key opens through the cache; a provider without a key device gives an empty ID.
  char id[32] = {};
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 33, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0);
  size = sizeof id;
  ASSERT_EQ(f.ExportObject(h, 33, nullptr, 0, 0, id, &size), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 10, u"x"), 0);  // Last operation key time out: not a number
  EXPECT_EQ(f.ExportObject(h, 33, nullptr, 0, 0, id, &size), 19);
  ASSERT_EQ(f.SetCryptoParamValue(h, 10, u"5"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u""), 0);
  EXPECT_EQ(f.ExportObject(h, 33, nullptr, 0, 0, id, &size), 20);
}

TEST_F(WincryptKeysThroughFront, ContainerListsAndProviderVersion) {
  // All containers, one a line.
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 43, nullptr, 0, 0, nullptr, &size), 0);
  std::u16string text(static_cast<std::size_t>(size) / 2, u'\0');
  int32_t shorter = size - 2;
  EXPECT_EQ(f.ExportObject(h, 43, nullptr, 0, 0, text.data(), &shorter), 2);
  EXPECT_EQ(shorter, size);
  int32_t exact = size;
  ASSERT_EQ(f.ExportObject(h, 43, nullptr, 0, 0, text.data(), &exact), 0);
  EXPECT_EQ(exact, size - 2);  // the terminating zero not counted
  text.resize(static_cast<std::size_t>(exact) / 2);
  EXPECT_NE(text.find(u"kit-test-user\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"kit-test-ca\r\n"), std::u16string::npos);
  // The container holding a certificate's key: the first match only.
  const auto& user = Pki().User.Der;
  char16_t one[64] = {};
  size = sizeof one;
  ASSERT_EQ(f.ExportObject(h, 43, user.data(), static_cast<int32_t>(user.size()), 0, one, &size), 0);
  EXPECT_EQ(std::u16string(one), u"kit-test-user\r\n");
  size = sizeof one;
  EXPECT_NE(f.ExportObject(h, 43, "junk", 4, 0, one, &size), 0);  // not a certificate

  // The key's file stem: the SHA-1 of the public key bits in upper-case hex.
  size = 0;
  ASSERT_EQ(f.ExportObject(h, 47, user.data(), static_cast<int32_t>(user.size()), 0, nullptr, &size), 0);
  EXPECT_EQ(size, 1024);
  size = 80;
  EXPECT_EQ(f.ExportObject(h, 47, user.data(), static_cast<int32_t>(user.size()), 0, one, &size), 23);
  EXPECT_EQ(size, 82);
  size = sizeof one;
  ASSERT_EQ(f.ExportObject(h, 47, user.data(), static_cast<int32_t>(user.size()), 0, one, &size), 0);
  EXPECT_EQ(size, 82);
  EXPECT_EQ(std::u16string(one), KeyStem(user));

  // The provider's version by the provider's size protocol.
  size = 0;
  ASSERT_EQ(f.ExportObject(h, 48, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 4);
  DWORD version = 0;
  ASSERT_EQ(f.ExportObject(h, 48, nullptr, 0, 0, &version, &size), 0);
  EXPECT_GE(version, 0x200u);
}

TEST_F(WincryptKeysThroughFront, CacheClearingReleasesTheKey) {
  using TUpdate = int32_t(KIT_STDCALL*)(void*, const char16_t*);
  const auto update = plat::FindFunction<TUpdate>(f.Module, "UpdateCertificateCash");
  ASSERT_NE(update, nullptr);
  char id[32];
  int32_t size = sizeof id;
  ASSERT_EQ(f.ExportObject(h, 33, nullptr, 0, 0, id, &size), 0);  // the key is now cached
  fronte2e::Log::Clear();
  f.SetCryptDebugCallBackProc(&fronte2e::Log::Callback);
  // The engine does not update its certificates: its caches are cleared instead.
  EXPECT_EQ(update(h, u"Kit Test User"), 0);
  f.SetCryptDebugCallBackProc(nullptr);
  EXPECT_EQ(fronte2e::Log::Count(u"################# Ms Capi - Clear Cash Start"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"################# Ms Capi StoreMultiUseSynchronizer - Leave"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CashCryptReleaseContext - FCacheContextCount=0"), 1);
}

TEST_F(WincryptKeysThroughFront, OwnKeyDeletedOnlyWhenConfirmed) {
  ASSERT_TRUE(ContainerExists(L"kit-test-user"));
  ASSERT_EQ(f.Import(h, 18, 0, reinterpret_cast<const void*>(&AskDelete), 0), 0);
  gAnswer = 0;
  EXPECT_EQ(f.Import(h, 17, 0, "data", 4), 0);  // refused: nothing deleted, still success
  EXPECT_EQ(gAskedFor, u"kit-test-user");
  EXPECT_TRUE(ContainerExists(L"kit-test-user"));
  gAnswer = 1;
  EXPECT_EQ(f.Import(h, 17, 0, "data", 4), 0);
  EXPECT_FALSE(ContainerExists(L"kit-test-user"));
  // (Wine's provider writes a container back when a context opened on it is released, so the cached
  // context is not dropped here: the container is not asked for again.)
  // Without the UID location nothing is asked.
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u""), 0);
  EXPECT_EQ(f.Import(h, 17, 0, "data", 4), 20);
}

}  // namespace
