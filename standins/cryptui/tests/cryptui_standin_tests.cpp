// The cryptui.dll stand-in: it picks the scenario's certificate of the offered store, or cancels, and logs
// the arguments of each call.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "kittest.h"
#include "platform.h"

namespace {

using TSelect = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, HWND, LPCWSTR, LPCWSTR, DWORD, DWORD, void*);

// A self-signed certificate whose subject is "CN=<name>" (its key in a fresh container).
bool AddSelfSigned(HCERTSTORE store, const wchar_t* name) {
  // The X.500 string "CN=<name>" is encoded into a fixed 256-byte buffer; size goes in as the room
  // and comes back as the encoded length used for the subject blob.
  std::wstring x500 = std::wstring(L"CN=") + name;
  BYTE encoded[256];
  DWORD size = sizeof encoded;
  if (!CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, encoded, &size, nullptr))
    return false;
  // The subject blob points into the local buffer, so it stays valid only until this function
  // returns, which is after the certificate is made.
  CERT_NAME_BLOB subject{size, encoded};
  CRYPT_KEY_PROV_INFO key{};
  // Each name gets its own key container, so Alpha and Beta are signed by different keys.
  std::wstring container = std::wstring(L"cryptui-standin-") + name;
  key.pwszContainerName = container.data();
  key.dwProvType = PROV_RSA_FULL;
  key.dwKeySpec = AT_SIGNATURE;
  key.dwFlags = 0;
  HCRYPTPROV prov = 0;
  // CRYPT_NEWKEYSET fails when the container already exists, for example from an earlier run, so
  // the second call opens the existing one instead.
  if (!CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
      !CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, 0))
    return false;
  HCRYPTKEY k = 0;
  // The upper 16 bits of the flags give the key length: 1024 << 16 asks for a 1024-bit signature
  // key in the container the key info names.
  if (!CryptGenKey(prov, AT_SIGNATURE, 1024 << 16, &k)) return false;
  CryptDestroyKey(k);
  CryptReleaseContext(prov, 0);
  // With no provider handle, the key info tells the call which container and key spec sign the
  // certificate.
  PCCERT_CONTEXT cert =
      CertCreateSelfSignCertificate(0, &subject, 0, &key, nullptr, nullptr, nullptr, nullptr);
  if (!cert) return false;
  // CERT_STORE_ADD_ALWAYS adds without looking for a duplicate; the store keeps its own context,
  // so the local one is freed either way.
  const BOOL added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_ALWAYS, nullptr);
  CertFreeCertificateContext(cert);
  return added;
}

TEST(CryptUIStandin, PicksTheScenarioCertificateOrCancels) {
  plat::ModuleHandle module = plat::LoadModule(kittest::BinDir() + u"cryptui.dll");
  ASSERT_NE(module, nullptr);
  auto select = plat::FindFunction<TSelect>(module, "CryptUIDlgSelectCertificateFromStore");
  ASSERT_NE(select, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(AddSelfSigned(store, L"Alpha"));
  ASSERT_TRUE(AddSelfSigned(store, L"Beta"));
  const std::u16string log = kittest::TestProgramDir() + u"cryptui-calls.log";
  // The log starts empty, so the checks below see only this test's calls.
  plat::RemoveFile(log);
  // wchar_t is 16 bits on Windows, so the UTF-16 path can be passed by a pointer cast.
  SetEnvironmentVariableW(L"KIT_CRYPTUI_LOG", reinterpret_cast<const wchar_t*>(log.c_str()));

  // For a certificate made from "CN=Beta" the simple display name is "Beta".
  auto subject = [](PCCERT_CONTEXT c) {
    wchar_t name[128] = {};
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
    return std::wstring(name);
  };
  // A plain name picks the certificate whose name matches.
  SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", L"Beta");
  PCCERT_CONTEXT c = select(store, nullptr, L"Title", L"Pick one", 0, 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(subject(c), L"Beta");
  CertFreeCertificateContext(c);
  // By position in the store's own order: the two positions give the two certificates.
  std::wstring byPosition;
  // "#1" and "#2" pick by position; a store of two certificates has exactly these two positions.
  for (const wchar_t* n : {L"#1", L"#2"}) {
    SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", n);
    c = select(store, nullptr, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    byPosition += subject(c);
    CertFreeCertificateContext(c);
  }
  // Either order passes, since only the store decides which certificate is first; the failure
  // message narrows the names, which are ASCII.
  EXPECT_TRUE(byPosition == L"AlphaBeta" || byPosition == L"BetaAlpha")
      << std::string(byPosition.begin(), byPosition.end());
  SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", L"cancel");
  // Cancelling returns no certificate and leaves ERROR_CANCELLED as the last error.
  EXPECT_EQ(select(store, nullptr, L"T", L"D", 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));

  // The log must show the first call's title, display text, column and flags, the store's count of
  // two certificates, and each outcome: a quoted name or cancel.
  const std::string calls = kittest::ReadFile(log);
  EXPECT_NE(calls.find("title=\"Title\" display=\"Pick one\" column=0x0 flags=0x0 reserved="),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("certificates=2 -> \"Beta\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("certificates=2 -> cancel"), std::string::npos);
  // Clearing the variables keeps later tests in the same process from inheriting this scenario.
  SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", nullptr);
  SetEnvironmentVariableW(L"KIT_CRYPTUI_LOG", nullptr);
  plat::RemoveFile(log);
  CertCloseStore(store, 0);
  plat::UnloadModule(module);
}

}  // namespace
