// Token IDs under Wine: from key device names, through the eToken PKCS#11 stand-in placed in the system
// folder (a copy beside the program is never loaded), the fall-back to the device name and the
// comparison with an expected ID.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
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

}  // namespace
