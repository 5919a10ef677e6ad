// eng_wincrypt's signatures through engfront over the stand-in provider, registered under the names and
// types of the providers whose signatures differ (the user's key copied into its containers): the
// authenticated attributes by provider type read back through the signature kinds, and thread mode with
// a provider that waits inside the signing call while the host's timer drops the engine's cached keys.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"
#include "wine_standin_once.h"

namespace {

using capitest::TTestPki;
using fronte2e::FrontApi;

constexpr const char* kSigningTimeOID = "1.2.840.113549.1.9.5";
constexpr const char* kSignerSubjectOID = "1.3.6.1.4.1.6801.2.8";
constexpr int32_t kSignRoom = 6144;
constexpr int32_t kSignAddition = 7168;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-signtypes\\"; }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

const TTestPki& Pki() {
  static const TTestPki pki([] {
    const std::u16string dir = Dir();
    return std::wstring(dir.begin(), dir.end());
  }());
  return pki;
}

// The test PKI's files go with the program's end.
class CleanUp : public ::testing::Environment {
 public:
  void TearDown() override { kittest::RemoveTree(Dir()); }
};
[[maybe_unused]] const ::testing::Environment* const gCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);

// The object identifiers of a message's authenticated attributes, in their order.
std::vector<std::string> AuthOIDs(const std::vector<BYTE>& msg, bool detached) {
  std::vector<std::string> oids;
  HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, detached ? CMSG_DETACHED_FLAG : 0,
                                     0, 0, nullptr, nullptr);
  if (!m) return oids;
  DWORD size = 0;
  if (CryptMsgUpdate(m, msg.data(), static_cast<DWORD>(msg.size()), TRUE) &&
      CryptMsgGetParam(m, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size) && size >= sizeof(CRYPT_ATTRIBUTES)) {
    std::vector<BYTE> block(size);
    if (CryptMsgGetParam(m, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &size)) {
      const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
      for (DWORD i = 0; i < attrs->cAttr; ++i)
        if (std::strcmp(attrs->rgAttr[i].pszObjId, kSigningTimeOID) == 0 ||
            std::strcmp(attrs->rgAttr[i].pszObjId, kSignerSubjectOID) == 0)
          oids.emplace_back(attrs->rgAttr[i].pszObjId);
    }
  }
  CryptMsgClose(m);
  return oids;
}

class WincryptSignTypesThroughFront : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    // This provider names its containers by profile and the certificate's serial number.
    const std::wstring profile = L"profile://" + Pki().User.Container + L"/?sn=" +
                                 std::wstring(Pki().User.Serial.begin(), Pki().User.Serial.end());
    const capitest::TTestCert& user = Pki().User;
    ASSERT_TRUE(capitest::CopyKeyToProvider(user, L"Avest CSP Base", 421, user.Container));
    ASSERT_TRUE(capitest::CopyKeyToProvider(user, L"Tumar CSP", 25, profile));
    ASSERT_TRUE(capitest::CopyKeyToProvider(user, L"GOST R 34.10-2001 eToken CSP", 75, user.Container));
    ASSERT_TRUE(capitest::CopyKeyToProvider(user, L"Test TOKEN Provider", 1, user.Container));
  }
  void SetUp() override {
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  }
  void* Engine(const char16_t* provider) {
    void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    engines.push_back(h);
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, provider), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 4, (Dir() + u"CA").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 5, (Dir() + u"ABONENTS").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 6, u"SHA1"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 23, (u"FIXED_NAME:" + U16(Pki().User.Container)).c_str()), 0);
    return h;
  }
  void TearDown() override {
    for (void* h : engines) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }
  int32_t Sign(void* h, std::vector<BYTE>& sig) {
    sig.assign(kSignRoom, 0);
    int32_t size = 0;
    const int32_t rc = f.SignData(h, kData.data(), static_cast<int32_t>(kData.size()), sig.data(), &size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  int32_t Verify(void* h, const std::vector<BYTE>& sig, std::u16string& uid) {
    std::vector<char16_t> buffer(256, u'\0');
    const int32_t rc = f.VerifyData(h, kData.data(), static_cast<int32_t>(kData.size()), sig.data(),
                                    static_cast<int32_t>(sig.size()), buffer.data());
    uid = buffer.data();
    return rc;
  }
  // The signature report of kind 15: its code and text.
  int32_t Report(void* h, const std::vector<BYTE>& sig, std::u16string& text) {
    std::vector<char16_t> buffer(512, u'\0');
    int32_t size = static_cast<int32_t>(buffer.size() * 2);
    const int32_t rc = f.ExportObject(h, 15, sig.data(), static_cast<int32_t>(sig.size()), 0, buffer.data(), &size);
    text = buffer.data();
    return rc;
  }
  static inline const std::string kData = "payment order 42: 1000.00";
  FrontApi f;
  std::vector<void*> engines;
};

TEST_F(WincryptSignTypesThroughFront, AttributesByProviderType) {
  struct Case {
    const char16_t* provider;
    std::vector<std::string> detached;  // the signing time for these types only
  } cases[] = {{u"Avest CSP Base", {kSigningTimeOID}}, {u"GOST R 34.10-2001 eToken CSP", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToAnsi(c.provider));
    void* h = Engine(c.provider);
    std::vector<BYTE> sig;
    ASSERT_EQ(Sign(h, sig), 0);
    EXPECT_EQ(AuthOIDs(sig, true), c.detached);
    std::u16string text;
    if (c.detached.empty()) {
      EXPECT_EQ(Report(h, sig, text), 68);
    } else {
      ASSERT_EQ(Report(h, sig, text), 0);
      EXPECT_EQ(text.rfind(u"SignTime=", 0), 0u);
      EXPECT_EQ(text.size(), std::u16string(u"SignTime=07-03-18 14:05:09\r\n").size());
    }
    EXPECT_EQ(Verify(h, sig, text), 0);
    EXPECT_EQ(text, U16(Pki().User.CommonName));
  }
  // Type 25 adds in place with the signing time, then the signer's subject.
  void* tumar = Engine(u"Tumar CSP");
  std::vector<BYTE> buffer(kData.begin(), kData.end());
  buffer.resize(kData.size() + kSignAddition);
  int32_t size = static_cast<int32_t>(kData.size());
  ASSERT_EQ(f.AddSign(tumar, buffer.data(), &size, nullptr), 0);
  buffer.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(AuthOIDs(buffer, false), (std::vector<std::string>{kSigningTimeOID, kSignerSubjectOID}));
}

// Kind 42: the provider's signature value of the data's GOST R 34.11-94 digest, its bytes reversed.
TEST_F(WincryptSignTypesThroughFront, BareSignatureValueReversed) {
  const wchar_t* provider = L"GOST R 34.10-2001 eToken CSP";
  void* h = Engine(u"GOST R 34.10-2001 eToken CSP");
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, Pki().User.Container.c_str(), provider, 75, 0));
  ASSERT_TRUE(CryptCreateHash(prov, 0x801E, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(kData.data()), static_cast<DWORD>(kData.size()), 0));
  DWORD length = 0;
  ASSERT_TRUE(CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
  std::vector<BYTE> expected(length);
  ASSERT_TRUE(CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, expected.data(), &length));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  std::reverse(expected.begin(), expected.end());

  const auto n = static_cast<int32_t>(kData.size());
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 42, kData.data(), n, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 512);
  std::vector<BYTE> value(512, 0xEE);
  // Too little room: 5, the size the caller gave kept.
  size = static_cast<int32_t>(expected.size()) - 1;
  EXPECT_EQ(f.ExportObject(h, 42, kData.data(), n, 0, value.data(), &size), 5);
  EXPECT_EQ(size, static_cast<int32_t>(expected.size()) - 1);
  EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](BYTE b) { return b == 0xEE; }));
  size = 512;
  ASSERT_EQ(f.ExportObject(h, 42, kData.data(), n, 0, value.data(), &size), 0);
  ASSERT_EQ(size, static_cast<int32_t>(expected.size()));
  value.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(value, expected);  // RSA PKCS#1 v1.5 values repeat
}

// "Tumar CSP" of type 25 encrypts with the sender's own key context, so the sender's container is opened
// for the envelope; another provider encrypts without the sender's key. Both envelopes open again.
TEST_F(WincryptSignTypesThroughFront, TumarEncryptionOpensTheSendersKey) {
  const std::u16string log = Dir() + u"csp-calls.log";
  kittest::EnvScope calls(u"KIT_CSP_LOG", log);
  const std::string container(Pki().User.Container.begin(), Pki().User.Container.end());
  struct Case {
    const char16_t* provider;
    std::string sendersKey;  // the acquisition of the sender's container, as the stand-in logs it
    bool opensSendersKey;
  } cases[] = {{u"Tumar CSP", "CPAcquireContext \"profile://" + container, true},
               {u"Avest CSP Base", "CPAcquireContext \"" + container + "\"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToAnsi(c.provider));
    void* h = Engine(c.provider);
    ASSERT_EQ(f.SetCryptoParamValue(h, 7, u"RC2CBC"), 0);
    plat::RemoveFile(log);
    std::u16string uid = U16(Pki().User.CommonName);
    const auto n = static_cast<int32_t>(kData.size());
    std::vector<BYTE> buffer(kData.begin(), kData.end());
    buffer.resize(static_cast<std::size_t>(n + f.GetMaxAdditionEx(h, uid.c_str())));
    int32_t size = n;
    ASSERT_EQ(f.EncodeData(h, buffer.data(), &size, uid.data()), 0);
    const std::string seen = kittest::ReadFile(log);
    EXPECT_EQ(seen.find(c.sendersKey) != std::string::npos, c.opensSendersKey) << seen;
    ASSERT_EQ(f.DecodeData(h, buffer.data(), &size, nullptr), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), kData);
  }
}

// A key on a reader: the signature names the reader in its device information ("[reader]:container"),
// and kind 52 gives the reader alone.
TEST_F(WincryptSignTypesThroughFront, ReaderNamedInTheSignature) {
  void* h = Engine(u"GOST R 34.10-2001 eToken CSP");
  const std::wstring device = L"\\\\.\\Kit Reader 1\\" + Pki().User.Container;
  ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_CSP_DEVICE", device.c_str()));
  f.ClearCash(h);  // the device is read when the key is loaded
  std::vector<BYTE> sig;
  const int32_t rc = Sign(h, sig);
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", nullptr);
  f.ClearCash(h);
  ASSERT_EQ(rc, 0);
  const auto n = static_cast<int32_t>(sig.size());
  std::vector<char> text(256, '\x7F');
  int32_t size = 256;
  ASSERT_EQ(f.ExportObject(h, 10, sig.data(), n, 0, text.data(), &size), 0);
  EXPECT_EQ(std::string(text.data()).rfind("[Kit Reader 1]:", 0), 0u) << text.data();
  const std::string reader = "Kit Reader 1";
  size = static_cast<int32_t>(reader.size());
  EXPECT_EQ(f.ExportObject(h, 52, sig.data(), n, 0, text.data(), &size), 23);
  EXPECT_EQ(size, static_cast<int32_t>(reader.size()) + 1);
  ASSERT_EQ(f.ExportObject(h, 52, sig.data(), n, 0, text.data(), &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(reader.size()));
  EXPECT_EQ(std::string(text.data()), reader);
}

// Thread mode: the token provider's signing call waits on a worker thread while the calling thread keeps
// handling its messages; a timer's callback there drops the engine's cached keys and contexts in the
// middle of it. The signature still completes and verifies.
std::atomic<bool> gSigning{false};
std::atomic<int> gResetsDuringSign{0};
FrontApi* gFront = nullptr;
void* gEngine = nullptr;

void CALLBACK ResetKeysTick(HWND, UINT, UINT_PTR, DWORD) {
  if (!gSigning.load() || gResetsDuringSign.load() > 0) return;
  gFront->ClearCash(gEngine);
  ++gResetsDuringSign;
}

TEST_F(WincryptSignTypesThroughFront, ThreadModeSignatureSurvivesAReset) {
  void* h = Engine(u"Test TOKEN Provider");
  ASSERT_EQ(f.Import(h, 16, 1, nullptr, 0), 0);
  std::vector<BYTE> warm;
  ASSERT_EQ(Sign(h, warm), 0);  // the key is cached before the timed call
  gFront = &f;
  gEngine = h;
  ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_CSP_DELAY", L"CPSignHash:700"));
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, &ResetKeysTick);
  gSigning = true;
  std::vector<BYTE> sig;
  const int32_t rc = Sign(h, sig);
  gSigning = false;
  KillTimer(nullptr, timer);
  SetEnvironmentVariableW(L"KIT_CSP_DELAY", nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(gResetsDuringSign.load(), 1);
  std::u16string uid;
  EXPECT_EQ(Verify(h, sig, uid), 0);
  EXPECT_EQ(uid, U16(Pki().User.CommonName));
  // And the next signature loads the key again.
  ASSERT_EQ(Sign(h, sig), 0);
  EXPECT_EQ(Verify(h, sig, uid), 0);
}

}  // namespace
