// eng_wincrypt's certificate selection through engfront with Wine's own selection dialog (the system's
// cryptui.dll). With a display (the test entry run under a virtual X server) a helper thread finds the
// dialog by its title, selects the first certificate and confirms it, and the engine returns that
// certificate's text; without a display the dialog cannot be shown and returns at once, cancelled.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <wincrypt.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "capi_test_env.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::TTestPki;
using fronte2e::FrontApi;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-dialog\\"; }

// The user's certificate in "MY", without a key link.
bool Prepare(const TTestPki& pki) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  const bool added = my && CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, pki.User.Der.data(),
                                                            static_cast<DWORD>(pki.User.Der.size()),
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (my) CertCloseStore(my, 0);
  return added;
}
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

constexpr wchar_t kTitle[] = L"Kit test selection";

// Finds the dialog, selects the first row of its certificate list and presses OK.
void ConfirmFirstCertificate(std::atomic<bool>& done, std::atomic<bool>& confirmed) {
  for (int i = 0; i < 400 && !done; ++i) {
    HWND dialog = FindWindowW(nullptr, kTitle);
    HWND list = dialog ? FindWindowExW(dialog, nullptr, WC_LISTVIEWW, nullptr) : nullptr;
    if (list && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
      LVITEMW item{};
      item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      confirmed = true;
      return;
    }
    Sleep(50);
  }
}

TEST(WincryptSystemDialog, PicksOrCancels) {
  ASSERT_TRUE(capitest::PkiReady());
  FrontApi f;
  ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider"), 0);

  wchar_t display[256] = {};
  const bool hasDisplay = GetEnvironmentVariableW(L"DISPLAY", display, 256) > 0;
  RecordProperty("display", hasDisplay ? "yes" : "no");
  std::atomic<bool> done{false}, confirmed{false};
  std::thread helper;
  if (hasDisplay) helper = std::thread(ConfirmFirstCertificate, std::ref(done), std::ref(confirmed));
  const std::u16string param = u"Kit test selection|Pick the test certificate|MY";
  std::string text(8192, '\0');
  int32_t size = 8192;
  const int32_t rc =
      f.ExportObject(h, 45, param.c_str(), static_cast<int32_t>(param.size()), 1, text.data(), &size);
  done = true;
  if (helper.joinable()) helper.join();
  EXPECT_EQ(rc, 0);
  if (hasDisplay) {
    EXPECT_TRUE(confirmed);
    ASSERT_GT(size, 0);
    text.resize(static_cast<std::size_t>(size));
    // No key link in "MY": two empty lines, then the certificate.
    EXPECT_EQ(text.rfind("\r\n\r\n-----BEGIN CERTIFICATE-----", 0), 0u) << text;
  } else {
    EXPECT_EQ(size, 0);
  }
  f.DoneCryptoEngine(h);
  plat::UnloadModule(f.Module);
}

}  // namespace
