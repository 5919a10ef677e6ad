// A new key's certificate request hashed on a SafeTouch reader under Wine, through the stand-in provider:
// the bytes the reader is given are the request's DER, the call sequence, the code of every failed step,
// and the whole set-up around a key generation with the hardware digest, the hash running on a worker
// thread in thread mode.
#include <gtest/gtest.h>
// The smart-card binding first: the system headers define some of its names as macros.
#include "WinSCard.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capi2_h.h"
#include "capi_test_der.h"
#include "certparse.h"
#include "kittest.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;
using capitest::TBytes;

constexpr const char16_t* kEToken = u"GOST R 34.10-2001 eToken CSP";

// A request as key generation fills it: a subject, an RSA key with NULL parameters and two attributes
// given out of DER order (the second with two values out of order).
struct TRequest {
  TRequest() {
    Subject =
        capitest::Name({{"2.5.4.6", der::kPrintableString, "RU"}, {"2.5.4.3", der::kUtf8String, "Ключ"}});
    Key = capitest::RsaKey();
    info.dwVersion = 0;
    info.Subject = {static_cast<DWORD>(Subject.size()), Subject.data()};
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = const_cast<char*>("1.2.840.113549.1.1.1");
    info.SubjectPublicKeyInfo.Algorithm.Parameters = {2, Null};
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(Key.size()), Key.data(), 0};
    values[0] = {static_cast<DWORD>(sizeof Extensions), Extensions};
    values[1] = {static_cast<DWORD>(sizeof Second), Second};
    values[2] = {static_cast<DWORD>(sizeof First), First};
    attributes[0] = {const_cast<char*>("1.2.840.113549.1.9.14"), 1, &values[0]};
    attributes[1] = {const_cast<char*>("1.2.3.4"), 2, &values[1]};
    info.cAttribute = 2;
    info.rgAttribute = attributes;
  }
  TRequest(const TRequest&) = delete;
  TBytes Subject, Key;
  BYTE Null[2] = {0x05, 0x00};
  BYTE Extensions[2] = {0x30, 0x00};
  BYTE First[3] = {0x13, 0x01, 0x61}, Second[3] = {0x13, 0x01, 0x62};
  CRYPT_ATTR_BLOB values[3]{};
  CRYPT_ATTRIBUTE attributes[2]{};
  CERT_REQUEST_INFO info{};
};

// The shown bytes decode as the request handed in (its exact DER form is checked against OpenSSL in the
// native tests: the system's codecs here do not know this structure).
void ExpectShownRequest(const TBytes& shown, const TRequest& request) {
  der::TElement whole;
  ASSERT_EQ(der::ParseSingle(shown, der::kSequence, whole, true), der::TError::None);
  crt::TRequestFields fields;
  ASSERT_EQ(crt::DecodeRequestFields(shown, fields), 0u);
  EXPECT_EQ(fields.Version, 0);
  EXPECT_EQ(TBytes(fields.Subject.begin(), fields.Subject.end()), request.Subject);
  EXPECT_EQ(fields.PublicKey.Algorithm.OID, "1.2.840.113549.1.1.1");
  EXPECT_EQ(TBytes(fields.PublicKey.Bits.begin(), fields.PublicKey.Bits.end()), request.Key);
  ASSERT_EQ(fields.Attributes.size(), 2u);
  // In DER order: the shorter attribute first, its values sorted.
  EXPECT_EQ(fields.Attributes[0].OID, "1.2.3.4");
  EXPECT_EQ(fields.Attributes[1].OID, "1.2.840.113549.1.9.14");
  ASSERT_EQ(fields.Attributes[0].Values.size(), 2u);
  EXPECT_EQ(fields.Attributes[0].Values[0][2], 'a');
  EXPECT_EQ(fields.Attributes[0].Values[1][2], 'b');
}

class CapiSafeTouch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(capitest::EnsureStandinProvider()); }
  void SetUp() override {
    DeleteFileW(W(Shown()).c_str());
    DeleteFileW(W(Calls()).c_str());
    shown_ = std::make_unique<kittest::EnvScope>(u"KIT_CSP_SHOWN", Shown());
    calls_ = std::make_unique<kittest::EnvScope>(u"KIT_CSP_LOG", Calls());
  }
  void TearDown() override {
    shown_.reset();
    calls_.reset();
    DeleteFileW(W(Shown()).c_str());
    DeleteFileW(W(Calls()).c_str());
  }
  static std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
  static std::u16string Shown() { return kittest::TestProgramDir() + u"reader-shown.bin"; }
  static std::u16string Calls() { return kittest::TestProgramDir() + u"safetouch-calls.log"; }
  static std::string CallLog() { return kittest::ReadFile(Calls()); }
  static TBytes ShownBytes() {
    const std::string bytes = kittest::ReadFile(Shown());
    return TBytes(bytes.begin(), bytes.end());
  }
  std::unique_ptr<kittest::EnvScope> shown_, calls_;
};

// The lines of the hash's calls in the log, in order.
std::vector<std::string> HashCalls(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("Hash") != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST_F(CapiSafeTouch, TheReaderHashesTheRequestsDer) {
  TCryptoAPI20_DLL w(kEToken);
  ASSERT_TRUE(w.IsProviderLoaded());
  TRequest request;
  EXPECT_EQ(w.CalculateHashForSafeTouch(w.ProviderHandle(), request.info), 0) << CallLog();
  ExpectShownRequest(ShownBytes(), request);
  const std::vector<std::string> expected = {"CPCreateHash alg=0x801E -> TRUE",
                                             "CPSetHashParam param=20 (1) -> TRUE", "CPHashData -> TRUE",
                                             "CPGetHashParam -> TRUE", "CPDestroyHash -> TRUE"};
  EXPECT_EQ(HashCalls(CallLog()), expected) << CallLog();
}

TEST_F(CapiSafeTouch, EachFailedStepGivesItsCodeAndTheHashIsDestroyed) {
  TCryptoAPI20_DLL w(kEToken);
  ASSERT_TRUE(w.IsProviderLoaded());
  const struct {
    const char16_t* Failure;
    int32_t Code;
    std::u16string_view Line;
    bool Destroyed;
  } cases[] = {
      {u"CPCreateHash:1:0x80090008", static_cast<int32_t>(NTE_BAD_ALGID),
       u"Error -2146893816: CalculateHash for SafeTouch - FCryptCreateHash. ", false},
      {u"CPSetHashParam:1:0", 81, u"Error 0 replaced by 81: CalculateHash for SafeTouch - FCryptSetHashParam",
       true},
      {u"CPHashData:1:0x80090020", static_cast<int32_t>(NTE_FAIL),
       u"Error -2146893792: CalculateHash for SafeTouch - HashData. ", true},
      {u"CPGetHashParam:1:0x8010002E", static_cast<int32_t>(SCARD_E_NO_READERS_AVAILABLE),
       u"Error -2146435026: CalculateHash for SafeTouch - FCryptGetHashParam. ", true},
  };
  TRequest request;
  for (const auto& c : cases) {
    DeleteFileW(W(Calls()).c_str());
    kittest::EnvScope failure(u"KIT_CSP_FAIL", c.Failure);
    capitest::DebugLines log;
    EXPECT_EQ(w.CalculateHashForSafeTouch(w.ProviderHandle(), request.info), c.Code)
        << kittest::U8(c.Failure);
    EXPECT_TRUE(log.HasPrefix(c.Line)) << kittest::U8(c.Failure);
    EXPECT_EQ(CallLog().find("CPDestroyHash -> TRUE") != std::string::npos, c.Destroyed)
        << kittest::U8(c.Failure);
  }
  // A request the engine cannot encode: the encoding step's code, nothing hashed.
  DeleteFileW(W(Calls()).c_str());
  request.info.Subject.pbData = nullptr;
  capitest::DebugLines log;
  EXPECT_EQ(w.CalculateHashForSafeTouch(w.ProviderHandle(), request.info), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(log.HasPrefix(u"Error 87: CalculateHash for SafeTouch - CryptEncodeObject. "));
  EXPECT_EQ(CallLog().find("CPHashData"), std::string::npos);
  EXPECT_NE(CallLog().find("CPDestroyHash -> TRUE"), std::string::npos);
  request.info.Subject.pbData = request.Subject.data();
  request.values[1].cbData = 2;  // a value cut short
  EXPECT_EQ(w.CalculateHashForSafeTouch(w.ProviderHandle(), request.info), static_cast<int32_t>(0x80093100));
}

// The set-up around a key generation with the hardware digest, as a token provider with carrier types
// and a SafeTouch reader see it; in thread mode the hash leaves the calling thread.
std::atomic<DWORD> gHashThread{0};
BOOL WINAPI WatchedCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  gHashThread = GetCurrentThreadId();
  return CryptCreateHash(prov, alg, key, flags, hash);
}

TEST_F(CapiSafeTouch, KeyGenerationSetUpAndTheHashOnAWorkerThread) {
  smartcard::SetWinSCardFileForTests(kittest::BinDir() + u"pcsc-standin\\winscard.dll");
  const std::u16string scenario = kittest::TestProgramDir() + u"safetouch-readers.txt";
  ASSERT_TRUE(
      kittest::WriteFile(scenario, "[reader]\nname=Other Reader 0\n[reader]\nname=SAFETECH SafeTouch 0\n"));
  kittest::EnvScope readers(u"PCSC_STANDIN_SCENARIO", scenario);
  kittest::EnvScope carriers(u"KIT_CSP_CARRIER_TYPES", u"1");
  kittest::EnvScope device(u"KIT_CSP_DEVICE", u"\\\\.\\SAFETECH SafeTouch 0\\box");
  {
    TCryptoAPI20_DLL w(kEToken);
    ASSERT_TRUE(w.IsProviderLoaded());
    ASSERT_EQ(w.ImportNeedThreadFlag(true), 0);
    ASSERT_TRUE(w.UseWorkerThread());
    w.F.FCryptCreateHash = &WatchedCreateHash;
    TKeyGenParameters params;
    params.UseHardwareDigest = 1;
    bool changed = false;
    std::u16string container = u"box";
    ASSERT_EQ(w.StartSetupReadersOnKeyGen(params, changed, container), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(w.CheckSignerKeyReader(w.ProviderHandle()), 0);
    TRequest request;
    EXPECT_EQ(w.HashRequestOnGenerateKeyForSafeTouchInThread(w.ProviderHandle(), request.info), 0);
    EXPECT_NE(gHashThread.load(), GetCurrentThreadId());
    ExpectShownRequest(ShownBytes(), request);
    EXPECT_EQ(w.FinishSetupReadersOnKeyGen(changed), 0);
    const std::string log = CallLog();
    const std::size_t start = log.find("CPSetProvParam param=217 (2, 1) -> TRUE");
    const std::size_t hash = log.find("CPSetHashParam param=20 (1) -> TRUE");
    const std::size_t finish = log.find("CPSetProvParam param=217 (7, 3) -> TRUE");
    EXPECT_TRUE(start < hash && hash < finish && finish != std::string::npos) << log;

    // Without thread mode the hash runs on the calling thread.
    ASSERT_EQ(w.ImportNeedThreadFlag(false), 0);
    EXPECT_EQ(w.HashRequestOnGenerateKeyForSafeTouchInThread(w.ProviderHandle(), request.info), 0);
    EXPECT_EQ(gHashThread.load(), GetCurrentThreadId());
  }
  smartcard::UnloadWinSCard();
  smartcard::SetWinSCardFileForTests(u"");
  DeleteFileW(W(scenario).c_str());
}

}  // namespace
