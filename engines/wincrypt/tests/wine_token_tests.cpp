// Token IDs and SafeTouch readers under Wine: from key device names, through the eToken PKCS#11 stand-in
// placed in the system folder (a copy beside the program is never loaded), the fall-back to the device name
// and the comparison with an expected ID; the reader list through the PC/SC stand-in and the carrier types of
// the stand-in provider around a key generation with the hardware digest.
#include <gtest/gtest.h>
// The smart-card binding first: the system headers define some of its names as macros.
#include "WinSCard.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <utility>
#include <string>

#include "capi2_h.h"
#include "kittest.h"
#include "wine_standin_once.h"

namespace {

using namespace capi;

std::wstring SystemCopy() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\eTPKCS11.dll";
}

std::wstring BinCopy() {
  const std::u16string bin = kittest::BinDir();
  return std::wstring(bin.begin(), bin.end()) + L"eTPKCS11.dll";
}

TEST(CapiTokenIDs, FromDeviceNamesWithoutTheLibrary) {
  DeleteFileW(SystemCopy().c_str());
  // The stand-in beside the program (the build's bin folder) must not be picked up.
  ASSERT_EQ(GetFileAttributesW(BinCopy().c_str()) != INVALID_FILE_ATTRIBUTES, true);
  TCryptoAPI20_DLL w(u"Microsoft Enhanced RSA and AES Cryptographic Provider");
  int32_t tokenError = 0;
  std::string id;
  EXPECT_EQ(w.IGetTokenID(0, u"GOST R 34.10-2001 eToken CSP", "SCARD\\ETOKEN_00AB\\x", tokenError, id), 0);
  EXPECT_EQ(id, "AB");
  EXPECT_EQ(tokenError, 0);
  EXPECT_EQ(w.IGetTokenID(0, u"Other CSP", "SCARD\\ETOKEN_00AB\\x", tokenError, id), 0);
  EXPECT_EQ(id, "AB");
  EXPECT_EQ(tokenError, -1);  // no library in the system folder
  EXPECT_EQ(w.IGetTokenID(0, u"Other CSP", "SCARD\\ETOKEN_000\\x", tokenError, id), 84);
  EXPECT_EQ(w.IGetTokenID(0, u"Other CSP", "SCARD\\RUTOKEN_00012AB\\0", tokenError, id), 0);
  EXPECT_EQ(id, "12AB");
  EXPECT_EQ(w.IGetTokenID(0, u"Other CSP", "\\\\.\\Reader 0\\x", tokenError, id), 0);
  EXPECT_EQ(id, "");

  const struct {
    std::string Expected;
    bool Check;
    int32_t Code;
    std::string After;
  } cases[] = {
      {"0012ab", true, 0, "0012ab"}, {"12AC", true, 101, "12AC"}, {"", true, 0, "12AB"}, {"", false, 0, ""}};
  for (const auto& c : cases) {
    std::string expected = c.Expected;
    EXPECT_EQ(
        w.CheckSecretKeyDeviceID(0, u"Other CSP", "SCARD\\RUTOKEN_00012AB\\0", expected, tokenError, c.Check),
        c.Code)
        << c.Expected;
    EXPECT_EQ(expected, c.After);
  }
}

TEST(CapiTokenIDs, SerialThroughTheLibraryInTheSystemFolder) {
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  ASSERT_TRUE(CopyFileW(BinCopy().c_str(), SystemCopy().c_str(), FALSE));
  SetEnvironmentVariableW(L"KIT_ETPKCS11_SLOTS", L"3=0000C0FFEE;4=!224");
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", L"\\\\.\\Stand-in reader 3\\box");
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  ASSERT_TRUE(w.IsProviderLoaded());
  EXPECT_EQ(w.GetSignerSecretKeyReaderSlot(w.ProviderHandle()), 3);
  int32_t tokenError = 0;
  std::string id;
  EXPECT_EQ(w.IGetTokenID(w.ProviderHandle(), w.ProviderName(), "SCARD\\ETOKEN_0042\\x", tokenError, id), 0);
  EXPECT_EQ(id, "C0FFEE");
  EXPECT_EQ(tokenError, 0);
  // The token in the slot fails: the device name's ID, the PKCS#11 code kept.
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", L"\\\\.\\Stand-in reader 4\\box");
  EXPECT_EQ(w.IGetTokenID(w.ProviderHandle(), w.ProviderName(), "SCARD\\ETOKEN_0042\\x", tokenError, id), 0);
  EXPECT_EQ(id, "42");
  EXPECT_EQ(tokenError, 224);
  std::string expected = "43";
  EXPECT_EQ(w.CheckSecretKeyDeviceID(w.ProviderHandle(), w.ProviderName(), "SCARD\\ETOKEN_0042\\x", expected,
                                     tokenError, true),
            101);
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", nullptr);
  SetEnvironmentVariableW(L"KIT_ETPKCS11_SLOTS", nullptr);
  DeleteFileW(SystemCopy().c_str());
}

// The reader scenario of the PC/SC stand-in, loaded in place of the system's library.
class CapiReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    smartcard::SetWinSCardFileForTests(kittest::BinDir() + u"pcsc-standin\\winscard.dll");
    scenario_ = std::make_unique<kittest::EnvScope>(u"PCSC_STANDIN_SCENARIO", File());
  }
  void TearDown() override {
    scenario_.reset();
    smartcard::UnloadWinSCard();
    smartcard::SetWinSCardFileForTests(u"");
  }
  static std::u16string File() { return kittest::TestProgramDir() + u"readers.txt"; }
  static void Scenario(const std::string& text) { ASSERT_TRUE(kittest::WriteFile(File(), text)); }
  std::unique_ptr<kittest::EnvScope> scenario_;
};

TEST_F(CapiReaders, FindSafeTouchReader) {
  TCryptoAPI20_DLL w(u"Microsoft Enhanced RSA and AES Cryptographic Provider");
  std::u16string reader;
  Scenario("establish=0x8010001D\n");  // no smart-card service
  EXPECT_EQ(w.FindSafeTouchReader(reader), 93);
  Scenario("[reader]\nname=Other Reader 0\n[reader]\nname=Other Reader 1\n");
  EXPECT_EQ(w.FindSafeTouchReader(reader), 94);
  EXPECT_EQ(reader, u"Other Reader 1");
  Scenario("[reader]\nname=Other Reader 0\n[reader]\nname=safetech safetouch 0\n");
  EXPECT_EQ(w.FindSafeTouchReader(reader), 0);
  EXPECT_EQ(reader, u"safetech safetouch 0");
}

TEST_F(CapiReaders, CarrierTypesAroundKeyGeneration) {
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  Scenario("[reader]\nname=SAFETECH SafeTouch 0\n");
  TKeyGenParameters params;
  bool changed = true;
  std::u16string container = u"box";
  {
    TCryptoAPI20_DLL w(u"Test TOKEN Provider");
    ASSERT_TRUE(w.IsProviderLoaded());
    // Without the hardware digest nothing changes.
    EXPECT_EQ(w.StartSetupReadersOnKeyGen(params, changed, container), 0);
    EXPECT_FALSE(changed);
    // A provider without carrier types: the reader's name goes before the container's.
    params.UseHardwareDigest = 1;
    EXPECT_EQ(w.StartSetupReadersOnKeyGen(params, changed, container), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(container, u"\\\\.\\SAFETECH SafeTouch 0\\box");
    EXPECT_EQ(w.FinishSetupReadersOnKeyGen(changed), 0);
  }
  SetEnvironmentVariableW(L"KIT_CSP_CARRIER_TYPES", L"1");
  TCryptoAPI20_DLL w(u"Test TOKEN Provider");
  auto read = [&] {
    DWORD types[2] = {99, 99};
    DWORD len = sizeof types;
    EXPECT_TRUE(CryptGetProvParam(w.ProviderHandle(), 217, reinterpret_cast<BYTE*>(types), &len, 0));
    return std::make_pair(types[0], types[1]);
  };
  container = u"box";
  EXPECT_EQ(w.StartSetupReadersOnKeyGen(params, changed, container), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(container, u"box");
  EXPECT_EQ(read(), std::make_pair(DWORD{2}, DWORD{1}));
  EXPECT_EQ(w.FinishSetupReadersOnKeyGen(changed), 0);
  EXPECT_EQ(read(), std::make_pair(DWORD{7}, DWORD{3}));
  // No SafeTouch reader: 94, nothing changed.
  Scenario("[reader]\nname=Other Reader 0\n");
  EXPECT_EQ(w.StartSetupReadersOnKeyGen(params, changed, container), 94);
  EXPECT_FALSE(changed);
  SetEnvironmentVariableW(L"KIT_CSP_CARRIER_TYPES", nullptr);
}

TEST(CapiKeyDevices, SignerKeyReader) {
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", L"\\\\.\\safetech SAFETOUCH 1\\box");
  const struct {
    const char16_t* Provider;
    int32_t Code;
  } cases[] = {{u"GOST R 34.10-2001 eToken CSP", 0}, {u"Tumar CSP", 0}, {u"Test TOKEN Provider", 75}};
  for (const auto& c : cases) {
    TCryptoAPI20_DLL w(c.Provider);
    ASSERT_TRUE(w.IsProviderLoaded()) << kittest::U8(c.Provider);
    EXPECT_EQ(w.CheckSignerKeyReader(w.ProviderHandle()), c.Code) << kittest::U8(c.Provider);
  }
  TCryptoAPI20_DLL w(u"GOST R 34.10-2001 eToken CSP");
  EXPECT_EQ(w.GetKeyDeviceReaderName(w.ProviderHandle()), "safetech SAFETOUCH 1");
  EXPECT_EQ(w.GetSignerSecretKeyReaderSlot(w.ProviderHandle()), 1);
  // A key device in another reader is refused.
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", L"\\\\.\\Other Reader 1\\box");
  EXPECT_EQ(w.CheckSignerKeyReader(w.ProviderHandle()), 75);
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", nullptr);
}

}  // namespace
