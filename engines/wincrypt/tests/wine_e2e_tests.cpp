// eng_wincrypt as a host drives it through engfront under Wine: both engine types open, list and set
// their parameters, describe their codes, give random bytes (ExportObject 26) and take thread mode
// (Import 16).
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

#include "capi_test_der.h"
#include "front_api.h"
#include "kittest.h"
#include "wine_support.h"

namespace {

using fronte2e::FrontApi;

// Started again by CertificateKindsAndOidRegistration, this program only looks the registered OID up and
// answers through its exit code.
const int kRegisteredOidCheck = [] {
  char oid[64] = {};
  // The lambda runs during static initialization, before any test starts, so the child exits here
  // without running tests; in the normal run the variable is unset, the call returns 0 and the
  // program goes on.
  if (GetEnvironmentVariableA("KIT_TEST_REGISTERED_OID", oid, sizeof oid) == 0) return 0;
  // The lookup is limited to the enhanced key usage group, the same group whose number ends the
  // registry key checked later (!7).
  PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, CRYPT_ENHKEY_USAGE_OID_GROUP_ID);
  const bool found = info && info->pwszName && std::wstring(info->pwszName) == L"Kit usage";
  // Exit code 0 only when the registered name matches, 2 otherwise; the parent accepts nothing but
  // 0.
  ExitProcess(found ? 0 : 2);
}();

// Each test loads engfront anew, records every handle it opens so TearDown can close them, and
// unloads the module after those handles are closed.
class WincryptThroughFront : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading per test gives each test the library's first-load state, including its wrappers,
    // which the unload test counts.
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    // Handles are closed before the unload because their code lives in the module; a test that
    // closes a handle itself clears opened to avoid a second close.
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }
  void* Open(const char16_t* type) {
    // Only non-null handles are recorded, so a failed open needs no cleanup.
    void* h = f.InitCryptoEngine(type);
    if (h) opened.push_back(h);
    return h;
  }
  std::u16string Name(void* h, int32_t i) {
    // The buffer is the engine's maximum length plus one for the terminating zero; c_str() then
    // cuts the string at the first zero, dropping the unused tail.
    std::u16string text(static_cast<std::size_t>(f.GetMaxCryptoParamNameLength(h)) + 1, u'\0');
    f.GetCryptoParamName(h, i, text.data());
    return text.c_str();
  }
  std::u16string Value(void* h, int32_t i) {
    // Sized and trimmed the same way as Name.
    std::u16string text(static_cast<std::size_t>(f.GetMaxCryptoParamValueLength(h)) + 1, u'\0');
    f.GetCryptoParamValue(h, i, text.data());
    return text.c_str();
  }
  std::u16string ErrorText(void* h, int32_t code) {
    // Sized and trimmed the same way as Name.
    std::u16string text(static_cast<std::size_t>(f.GetMaxErrorStringLength(h)) + 1, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return text.c_str();
  }
  std::u16string Info(void* h, int32_t i, int32_t& kind) {
    int32_t length = 0;
    // The first call, with a null buffer, gets the length in characters; the second fills the
    // text. A length of 0 skips the second call and yields an empty string. kind is filled by both
    // calls.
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
  // Parameters are numbered from 1, so 46 is both the count and the number of the last one, Token
  // ID.
  ASSERT_EQ(f.GetCryptoParamNumber(h), 46);
  EXPECT_EQ(Name(h, 5), u"Abonents cerificates dir");
  EXPECT_EQ(Value(h, 5), u"A:\\ABONENT");
  EXPECT_EQ(Name(h, 46), u"Token ID");
  int32_t kind = 0;
  EXPECT_NE(Info(h, 1, kind).find(u"Microsoft Enhanced Cryptographic Provider v1.0"), std::u16string::npos);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(Info(h, 22, kind), u"SN\r\nCN\r\nS\r\nL\r\nO\r\nOU\r\nE");
  int32_t length = 0;
  // Parameter 46 has a name, yet GetParamInfo refuses it with 61.
  EXPECT_EQ(f.GetParamInfo(h, 46, &kind, nullptr, &length), 61);
  EXPECT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced Cryptographic Provider v1.0"), 0);

  EXPECT_EQ(ErrorText(h, 61), u"Отсутствует настроечный параметр с заданным номером.");
  EXPECT_EQ(ErrorText(h, 84), u"Ошибка чтения серийного номера USB-токена.");
  EXPECT_EQ(ErrorText(h, -2146893802), u"Неизвестная ошибка -2146893802");  // no system text under Wine

  unsigned char a[48] = {}, b[48] = {};
  int32_t size = sizeof a;
  ASSERT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  // Two 48-byte draws from the provider must differ.
  ASSERT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, b, &size), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // Thread mode goes in as the third argument, 1 and then 0; no data is passed.
  EXPECT_EQ(f.Import(h, 16, 1, nullptr, 0), 0);
  EXPECT_EQ(f.Import(h, 16, 0, nullptr, 0), 0);

  // An unknown provider name is accepted when set; the failure, 9, appears only once a provider is
  // needed for random bytes.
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
  // Parameter 10's info is its limit, the text 255, with kind 2.
  EXPECT_EQ(Info(h, 10, kind), u"255");
  EXPECT_EQ(kind, 2);
  unsigned char a[16];
  int32_t size = sizeof a;
  // No Crypto-Pro provider of either name: 9. With the GOST R 34.10-94 one the engine falls back to it.
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 9);
  ASSERT_TRUE(
      capitest::RegisterRsaenhProvider(u"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71));
  // Once that provider is registered the same request succeeds.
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
  // A second export reuses the wrapper, so the creation message stays at one.
  EXPECT_EQ(fronte2e::Log::CountStartingWith(u"GetCryptoAPI - Create new TCryptoAPI20_DLL by Criteria="), 1);
  EXPECT_EQ(f.ExportObject(h, 26, nullptr, 0, 0, a, &size), 0);
  EXPECT_EQ(fronte2e::Log::CountStartingWith(u"GetCryptoAPI - Create new TCryptoAPI20_DLL by Criteria="), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 0);
  f.DoneCryptoEngine(h);
  // Cleared so TearDown does not close the handle again.
  opened.clear();
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 0);  // not with the object
  // The callback is registered again before the unload, whose messages the counts below read.
  f.SetCryptDebugCallBackProc(&fronte2e::Log::Callback);
  ASSERT_TRUE(plat::UnloadModule(f.Module));
  // Cleared so TearDown does not unload the module a second time.
  f.Module = nullptr;
  // Each unload message appears exactly once, showing the wrapper is destroyed with the library.
  EXPECT_EQ(fronte2e::Log::Count(u"CAPI(CA) Destroy start!"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CryptoAPI20_DLL.Destroy (unload library)!"), 1);
  EXPECT_EQ(fronte2e::Log::Count(u"CAPI finish"), 1);
}

TEST_F(WincryptThroughFront, CertificateKindsAndOidRegistration) {
  void* h = Open(u"Ms Crypto API 2.0");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Microsoft Enhanced Cryptographic Provider v1.0"), 0);
  capitest::TCertFields fields;
  // The subject carries a common name with a bracketed stamp, a serial number and a country; kind
  // 39 treats the stamp specially.
  fields.Subject = {{"2.5.4.3", der::kUtf8String, "Ivan (01-02-2020 10-11-12)"},
                    {"2.5.4.5", der::kPrintableString, "42"},
                    {"2.5.4.6", der::kPrintableString, "RU"}};
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Test CA"}};
  const capitest::TBytes cert = capitest::Certificate(fields);
  const auto certSize = static_cast<int32_t>(cert.size());

  // 50: the key algorithm of a given certificate; 128 answers a size query.
  char oid[64] = {};
  int32_t size = 0;
  // A null buffer answers with 128. The OID below has 20 characters, so a 20-byte buffer lacks
  // room for its zero: 2 and the needed 21. With 21 the call succeeds and reports 20, the length
  // without the zero.
  EXPECT_EQ(f.ExportObject(h, 50, cert.data(), certSize, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 128);
  size = 20;
  EXPECT_EQ(f.ExportObject(h, 50, cert.data(), certSize, 0, oid, &size), 2);
  EXPECT_EQ(size, 21);
  ASSERT_EQ(f.ExportObject(h, 50, cert.data(), certSize, 0, oid, &size), 0);
  EXPECT_EQ(size, 20);
  EXPECT_STREQ(oid, "1.2.840.113549.1.1.1");

  // 54 and 55: names in characters with the terminating zero; nothing written into a short buffer.
  for (int32_t kind : {54, 55}) {
    size = 0;
    ASSERT_EQ(f.ExportObject(h, kind, cert.data(), certSize, CERT_X500_NAME_STR, nullptr, &size), 0);
    // Filled with '#' so the short call can be shown to write nothing; shortSize then holds the
    // full size and the next call reuses it.
    std::u16string name(static_cast<std::size_t>(size), u'#');
    int32_t shortSize = size - 1;
    EXPECT_EQ(f.ExportObject(h, kind, cert.data(), certSize, CERT_X500_NAME_STR, name.data(), &shortSize), 5);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(name, std::u16string(static_cast<std::size_t>(size), u'#'));
    ASSERT_EQ(f.ExportObject(h, kind, cert.data(), certSize, CERT_X500_NAME_STR, name.data(), &shortSize), 0);
    EXPECT_EQ(name.back(), u'\0');
    // Kind 54 gives the issuer, 55 the subject.
    EXPECT_EQ(name.c_str(), kind == 54
                                ? std::u16string(u"CN=Test CA")
                                : std::u16string(u"CN=Ivan (01-02-2020 10-11-12), SERIALNUMBER=42, C=RU"));
  }
  const char junk[] = "%%% no certificate";
  size = 0;
  // Bytes that do not parse as a certificate give 15.
  EXPECT_EQ(f.ExportObject(h, 55, junk, sizeof junk - 1, CERT_X500_NAME_STR, nullptr, &size), 15);

  // 39: one line per mapped attribute; with the UID in the common name it gets a fresh stamp.
  char lines[2048] = {};
  size = 0;
  EXPECT_EQ(f.ExportObject(h, 39, cert.data(), certSize, 0, nullptr, &size), 0);
  // The size query answers with a fixed 2048; without a certificate the call gives 2.
  EXPECT_EQ(size, 2048);
  EXPECT_EQ(f.ExportObject(h, 39, nullptr, 0, 0, lines, &size), 2);
  // With the UID location at SN, the common name comes out as it is, and the serial number
  // attribute is not among the lines.
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"SN"), 0);
  size = sizeof lines;
  ASSERT_EQ(f.ExportObject(h, 39, cert.data(), certSize, 0, lines, &size), 0);
  EXPECT_EQ(std::string(lines),
            "Key gen - Common name=Ivan (01-02-2020 10-11-12)\r\nKey gen - Country/Region=RU\r\n");
  // The size returned counts the text without its zero.
  EXPECT_EQ(size, static_cast<int32_t>(std::strlen(lines)));
  ASSERT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
  size = sizeof lines;
  ASSERT_EQ(f.ExportObject(h, 39, cert.data(), certSize, 0, lines, &size), 0);
  const std::string text(lines);
  // With the UID in the common name, the old stamp is replaced by one of equal length, so the
  // total length is unchanged while the old stamp is gone.
  ASSERT_EQ(text.size(), std::string("Key gen - Common name=Ivan (01-02-2020 10-11-12)\r\n").size() +
                             std::string("Key gen - Country/Region=RU\r\n").size());
  EXPECT_EQ(text.substr(0, 28), "Key gen - Common name=Ivan (");
  EXPECT_EQ(text.find("01-02-2020 10-11-12"), std::string::npos);
  int32_t small = size;  // one short of the text and its zero
  // size is the text length, one short of text plus zero, so 2 and size + 1.
  EXPECT_EQ(f.ExportObject(h, 39, cert.data(), certSize, 0, lines, &small), 2);
  EXPECT_EQ(small, size + 1);

  // The registration is where the system keeps it; Wine's crypt32 reads it when a process starts, so
  // the running process's CryptFindOIDInfo does not see it yet, a new one does.
  ASSERT_EQ(f.RegisterOIDInfo(h, u"1.2.643.999.1", u"Kit usage"), 0);
  wchar_t name[64] = {};
  // RegGetValueW takes and returns the size in bytes, not characters.
  DWORD bytes = sizeof name;
  ASSERT_EQ(
      RegGetValueW(
          HKEY_LOCAL_MACHINE,
          L"Software\\Microsoft\\Cryptography\\OID\\EncodingType 0\\CryptDllFindOIDInfo\\1.2.643.999.1!7",
          L"Name", RRF_RT_REG_SZ, nullptr, name, &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"Kit usage");

  // A new process finds the name through CryptFindOIDInfo.
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The path is quoted so spaces in it do not split the command line.
  std::wstring command = L"\"" + std::wstring(self) + L"\"";
  ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_TEST_REGISTERED_OID", L"1.2.643.999.1"));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  // The child copies the environment at CreateProcess, so the variable is removed right away,
  // before the assert, keeping it out of the rest of this run.
  SetEnvironmentVariableW(L"KIT_TEST_REGISTERED_OID", nullptr);
  ASSERT_TRUE(started);
  // Waits at most 60 seconds; exitCode starts at 1 so a failed query cannot pass as 0.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
