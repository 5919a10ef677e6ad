// Disk keys under Wine over the stand-in provider (rsaenh itself writes RC4-wrapped keys in the clear and
// has no SYMMETRICWRAPKEYBLOB): key files written and read back with and without a password, the codes
// of a wrong password, a damaged or missing file and a file already present, the files found on a
// removable drive, the password change, the ephemeral copy of the signing key, and the PFX import. A
// read key is held in a context the provider stores nowhere: no container holds it, during or after.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

#include "KtGenUtilFiles.h"
#include "QmFiles.h"
#include "capi2_h.h"
#include "capi_test_pfx.h"
#include "capi_test_pfx_data.h"
#include "capi_test_pki.h"
#include "kittest.h"
#include "platform.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr const char16_t* kStandin = u"Test TOKEN Provider";
constexpr const char16_t* kKeyName = u"Kit Test User";

const std::u16string& Dir() {
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-diskkeys\\";
  return dir;
}

const capitest::TTestPki& Pki() {
  static const capitest::TTestPki pki(std::wstring(Dir().begin(), Dir().end()));
  return pki;
}

// The password prompts: each request takes the next answer (nullopt refuses) and its text is noted.
std::deque<std::optional<std::u16string>> gAnswers;
std::vector<std::u16string> gPrompts;
eng::LongBool KIT_STDCALL Answer(const char16_t* Text, char16_t* Buffer, int32_t Size) {
  gPrompts.emplace_back(Text ? Text : u"");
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
  gPrompts.clear();
}

// Drive types for the removable-drive scan: Z: (Wine's view of the whole file system) is removable.
UINT ZIsRemovable(const wchar_t* Root) {
  return (Root[0] == L'z' || Root[0] == L'Z') ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

class CapiDiskKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
  }
  void SetUp() override {
    w = std::make_unique<TCryptoAPI20_DLL>(kStandin);
    ASSERT_TRUE(w->IsProviderLoaded());
    w->SetPasswordCallbacks(nullptr, &Answer);
    const auto& der = Pki().User.Der;
    cert = w->F.FCertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    ASSERT_EQ(w->GetPkeyThmbPrint(cert, stem), 0);
    folder = Dir() + u"keys-" + Name();
    fnd::DeleteFolderTree(folder);
    GetDiskKeyNames(folder);
  }
  void TearDown() override {
    w->ClearSecretKeyAndCurrentCert();
    EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});
    w->F.FCertFreeCertificateContext(cert);
    w.reset();
    fnd::DeleteFolderTree(folder);
    TCryptoAPI20_DLL::SetDriveTypeHook(nullptr);
  }
  static std::u16string Name() {
    const char* n = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return std::u16string(n, n + std::char_traits<char>::length(n));
  }
  void GetDiskKeyNames(const std::u16string& where) {
    keyFile = fnd::AddTrailingBackslash(where) + stem + u".key";
    mkFile = fnd::AddTrailingBackslash(where) + stem + u".mk";
  }
  // Writes the user's key into key files in `where` with the given new password ("" for none).
  int32_t WriteKeyFiles(const std::u16string& where, const std::u16string& password) {
    HCRYPTPROV prov = 0;
    const std::wstring& c = Pki().User.Container;
    if (!w->F.FCryptAcquireContext(&prov, c.c_str(), reinterpret_cast<const wchar_t*>(kStandin), 1, 0)) return -1;
    HCRYPTKEY key = 0;
    int32_t rc = -2;
    if (w->F.FCryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) {
      Answers({password, password});
      rc = w->ExportKeysInDir(prov, key, true, false, kKeyName, stem, where);
      w->F.FCryptDestroyKey(key);
    }
    w->F.FCryptReleaseContext(prov, 0);
    return rc;
  }
  // Reads the key files of `where` as a signing key does: 0 or the code.
  int32_t ReadKey(const std::u16string& where, bool exportable = false) {
    HCRYPTPROV prov = 0;
    DWORD keyKind = 0;
    std::u16string container;
    const int32_t rc = w->CheckAndAcquireContextDisk(cert, where, prov, keyKind, exportable, container);
    if (rc == 0) {
      EXPECT_EQ(keyKind, static_cast<DWORD>(AT_KEYEXCHANGE));
      EXPECT_EQ(container, where);
      // The key lives in the context alone: no container of the provider holds it meanwhile.
      EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});
      DWORD match = 0;
      EXPECT_EQ(w->CertMatchKey(prov, cert, match), 0);
      w->ReleaseDiskKeyContext(prov);
    }
    EXPECT_EQ(prov, 0u);
    return rc;
  }
  // Containers whose names are paths: a disk key's container, were one stored, would be one.
  std::vector<std::u16string> LeftContainers() {
    std::vector<std::u16string> names, paths;
    EXPECT_EQ(w->GetContainerNamesList(names, nullptr, 0), 0);
    for (const std::u16string& n : names)
      if (n.find(u'\\') != std::u16string::npos) paths.push_back(n);
    return paths;
  }
  TPubKeyIdentifiers Ids(std::u16string_view prefix = u"DISK:") const {
    TPubKeyIdentifiers ids;
    ids.aUIDLocation = u"2.5.4.3";
    ids.aContainerNameLocation = std::u16string(prefix) + folder;
    ids.aCACertificate = Dir() + u"CA";
    ids.aCurrentUserCertificate = Dir() + u"self.cer";
    ids.aAbonentCertPath = Dir() + u"ABONENTS";
    return ids;
  }

  std::unique_ptr<TCryptoAPI20_DLL> w;
  PCCERT_CONTEXT cert = nullptr;
  std::u16string stem, folder, keyFile, mkFile;
};

TEST_F(CapiDiskKeys, KeyFilesWithoutPassword) {
  ASSERT_EQ(WriteKeyFiles(folder, u""), 0);
  EXPECT_TRUE(plat::FileExists(keyFile));
  EXPECT_FALSE(plat::FileExists(mkFile));
  EXPECT_EQ(gPrompts.size(), 1u);  // an empty password needs no confirmation
  Answers({});
  EXPECT_EQ(ReadKey(folder), 0);
  EXPECT_TRUE(gPrompts.empty());  // a plain key file asks nothing
  // The files are there already: nothing is written.
  const auto before = kittest::ReadFile(keyFile);
  EXPECT_EQ(WriteKeyFiles(folder, u"other"), static_cast<int32_t>(NTE_EXISTS));
  EXPECT_EQ(kittest::ReadFile(keyFile), before);
  EXPECT_FALSE(plat::FileExists(mkFile));
}

TEST_F(CapiDiskKeys, KeyFilesWithPassword) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  EXPECT_TRUE(plat::FileExists(keyFile));
  EXPECT_TRUE(plat::FileExists(mkFile));
  ASSERT_EQ(gPrompts.size(), 2u);
  EXPECT_EQ(gPrompts[0], u"Задайте пароль для новых ключей Kit Test User (оставьте пустым, если пароль не нужен)\r\n" +
                             folder);
  EXPECT_EQ(gPrompts[1], u"Подтвердите ввод пароля для новых ключей Kit Test User\r\n" + folder);
  struct Case {
    std::optional<std::u16string> password;
    int32_t code;
  };
  const Case cases[] = {
      {u"secret", 0}, {u"wrong", 99}, {std::nullopt, 92}, {u"", 23},
  };
  for (const Case& c : cases) {
    Answers({c.password});
    EXPECT_EQ(ReadKey(folder), c.code) << (c.password ? kittest::U8(*c.password) : "refused");
    EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});
  }
  Answers({u"secret"});
  ASSERT_EQ(ReadKey(folder), 0);
  EXPECT_EQ(gPrompts.back(), u"Введите пароль для ключей Kit Test User\r\n" + folder);
}

TEST_F(CapiDiskKeys, DamagedMissingAndUnreadableFiles) {
  EXPECT_EQ(ReadKey(folder), 91);  // nothing there
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  const std::string key = kittest::ReadFile(keyFile);
  std::string damaged = key;
  damaged[damaged.size() / 2] ^= 0x5A;
  ASSERT_TRUE(kittest::WriteFile(keyFile, damaged));
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(folder), 100);
  ASSERT_TRUE(kittest::WriteFile(keyFile, key));
  ASSERT_TRUE(kittest::WriteFile(mkFile, "x"));
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(folder), 99);  // a damaged master key file reads like a wrong password
  ASSERT_TRUE(kittest::WriteFile(keyFile, ""));
  EXPECT_EQ(ReadKey(folder), 90);  // an empty file cannot be read
}

TEST_F(CapiDiskKeys, FoundOnARemovableDrive) {
  // The files are written in a folder of Z:, the key asked for in the same folder on C:.
  const std::u16string onZ = plat::UpperCasePath(folder);
  ASSERT_TRUE(onZ.starts_with(u"Z:\\")) << kittest::U8(onZ);
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  const std::u16string onC = u"C:" + folder.substr(2);
  EXPECT_EQ(ReadKey(onC), 91);  // no removable drive
  TCryptoAPI20_DLL::SetDriveTypeHook(&ZIsRemovable);
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(onC), 0);  // the temporary container keeps the name of the folder asked for
  Answers({u"wrong"});
  EXPECT_EQ(ReadKey(onC), 99);  // a failure elsewhere is reported rather than "not found"
}

TEST_F(CapiDiskKeys, SignKeyCacheStoresNoContainer) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  for (bool ephemeral : {false, true}) {
    TPubKeyIdentifiers ids = Ids();
    ids.CashVerifyContext = ephemeral;
    TSignCertParam p;
    p.aSignCert = cert;
    bool loaded = false;
    Answers({u"secret"});
    ASSERT_EQ(w->InitSignParam(ids, 5, 60, p, loaded, false, 0), 0);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(p.KeysOnDisk);
    EXPECT_EQ(p.ContainerName, folder);
    // A signature with the cached key.
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(w->F.FCryptCreateHash(p.aSignProv, CALG_SHA1, 0, 0, &hash));
    BYTE sig[512];
    DWORD n = sizeof sig;
    EXPECT_TRUE(w->F.FCryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, sig, &n));
    w->F.FCryptDestroyHash(hash);
    EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});  // held by the cache, stored nowhere
    w->ReleaseSignParam(p, loaded, true);
    w->ClearSecretKeyAndCurrentCert();
    EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});
  }
}

TEST_F(CapiDiskKeys, EphemeralCopyOfAnExportableKey) {
  ASSERT_EQ(WriteKeyFiles(folder, u""), 0);
  HCRYPTPROV prov = 0;
  DWORD keyKind = 0;
  std::u16string container;
  ASSERT_EQ(w->CheckAndAcquireContextDisk(cert, folder, prov, keyKind, true, container), 0);
  ASSERT_EQ(w->CreateVerContextWithSKey(prov, keyKind, container), 0);
  DWORD match = 0;
  EXPECT_EQ(w->CertMatchKey(prov, cert, match), 0);
  w->F.FCryptReleaseContext(prov, 0);
  EXPECT_EQ(LeftContainers(), std::vector<std::u16string>{});
}

TEST_F(CapiDiskKeys, PasswordChange) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  const std::u16string newDir = folder + u"\\new\\";
  const std::u16string bakDir = folder + u"\\bak\\";
  // Only disk keys have such a password; nothing is asked.
  Answers({});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(u"FIXED_NAME:"), 5, 60), 98);
  EXPECT_TRUE(gPrompts.empty());
  // A refused confirmation: nothing changes, no folder is left.
  Answers({u"secret", u"next", std::nullopt});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 92);
  EXPECT_EQ(gPrompts.at(0), u"Введите старый пароль для ключей Kit Test User\r\n" + folder);
  EXPECT_EQ(gPrompts.at(1), u"Задайте новый пароль для ключей Kit Test User (оставьте пустым, если пароль не "
                            u"нужен)\r\n" + newDir);
  EXPECT_FALSE(plat::DirectoryExists(newDir));
  EXPECT_FALSE(plat::DirectoryExists(bakDir));
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(folder), 0);
  // A wrong old password.
  Answers({u"wrong"});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 99);
  // The change, with the prefix in lower case.
  Answers({u"secret", u"next", u"next"});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(u"disk:"), 5, 60), 0);
  EXPECT_FALSE(plat::DirectoryExists(newDir));
  EXPECT_FALSE(plat::DirectoryExists(bakDir));
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(folder), 99);
  Answers({u"next"});
  EXPECT_EQ(ReadKey(folder), 0);
  // An empty new password: the key file alone, plain; the master key file goes.
  Answers({u"next", u""});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 0);
  EXPECT_TRUE(plat::FileExists(keyFile));
  EXPECT_FALSE(plat::FileExists(mkFile));
  Answers({});
  EXPECT_EQ(ReadKey(folder), 0);
  EXPECT_TRUE(gPrompts.empty());
}

// The password belongs to the key: its change looks for the own certificate without the stores' check of
// it that signing has; the lookup's own check of the certificate found is the one chain built.
int gChains = 0;
decltype(TCapiEntryPoints::FCertGetCertificateChain) gRealChain = nullptr;
BOOL WINAPI CountedChain(HCERTCHAINENGINE e, PCCERT_CONTEXT c, LPFILETIME t, HCERTSTORE s, PCERT_CHAIN_PARA p,
                         DWORD f, LPVOID r, PCCERT_CHAIN_CONTEXT* out) {
  ++gChains;
  return gRealChain(e, c, t, s, p, f, r, out);
}

TEST_F(CapiDiskKeys, PasswordChangeLeavesTheStoresCheckOfTheOwnCertificate) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  TPubKeyIdentifiers ids = Ids();
  ids.aVerifyCert = true;
  ids.aVerifyCertOnSign = true;
  gRealChain = w->F.FCertGetCertificateChain;
  w->F.FCertGetCertificateChain = &CountedChain;
  gChains = 0;
  Answers({u"secret", u"next", u"next"});
  EXPECT_EQ(w->SetKeyNewPassword(ids, 5, 60), 0);
  EXPECT_EQ(gChains, 1);
  Answers({u"next"});
  EXPECT_EQ(ReadKey(folder), 0);
}

TEST_F(CapiDiskKeys, PasswordChangeKeepsAnOldBackup) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  // A "bak\" left by an earlier change holds what may be the only copy of a key file.
  const std::u16string bakDir = folder + u"\\bak\\";
  ASSERT_TRUE(fnd::ForceFolder(bakDir));
  ASSERT_TRUE(kittest::WriteFile(bakDir + u"old.key", "only copy"));
  Answers({u"secret", u"next", u"next"});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 0);
  EXPECT_FALSE(plat::DirectoryExists(bakDir));
  EXPECT_EQ(kittest::ReadFile(folder + u"\\bak-1\\old.key"), "only copy");
  Answers({u"next"});
  EXPECT_EQ(ReadKey(folder), 0);
}

TEST_F(CapiDiskKeys, FailedReplacementRestoresTheFiles) {
  ASSERT_EQ(WriteKeyFiles(folder, u"secret"), 0);
  const std::string key = kittest::ReadFile(keyFile), mk = kittest::ReadFile(mkFile);
  // The master key file cannot be removed: the new key file has replaced the old one by then.
  ASSERT_TRUE(plat::SetFileReadOnly(mkFile, true));
  Answers({u"secret", u"next", u"next"});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 6);
  EXPECT_EQ(kittest::ReadFile(keyFile), key);
  EXPECT_EQ(kittest::ReadFile(mkFile), mk);
  Answers({u"secret"});
  EXPECT_EQ(ReadKey(folder), 0);
  // What could not be restored keeps its copy in "bak\"; the next change moves that folder aside.
  const std::u16string bakDir = folder + u"\\bak\\";
  EXPECT_EQ(kittest::ReadFile(bakDir + stem + u".mk"), mk);
  ASSERT_TRUE(plat::SetFileReadOnly(mkFile, false));
  Answers({u"secret", u"next", u"next"});
  EXPECT_EQ(w->SetKeyNewPassword(Ids(), 5, 60), 0);
  EXPECT_EQ(kittest::ReadFile(folder + u"\\bak-1\\" + stem + u".mk"), mk);
  Answers({u"next"});
  EXPECT_EQ(ReadKey(folder), 0);
}

}  // namespace

namespace {

class CapiPfxImport : public CapiDiskKeys {
 protected:
  void SetUp() override {
    CapiDiskKeys::SetUp();
    ASSERT_TRUE(capitest::PfxKeysIntoStandin());
    pfx = capitest::kPfxUserPfx;
    // The certificate of the PFX names the key files.
    w->F.FCertFreeCertificateContext(cert);
    const auto& der = capitest::kPfxUserCert;
    cert = w->F.FCertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    ASSERT_EQ(w->GetPkeyThmbPrint(cert, stem), 0);
    GetDiskKeyNames(folder);
    before = AllContainers();
  }
  void TearDown() override {
    EXPECT_EQ(AllContainers(), before);  // every container the import made is gone
    CapiDiskKeys::TearDown();
  }
  std::vector<std::u16string> AllContainers() {
    std::vector<std::u16string> names;
    EXPECT_EQ(w->GetContainerNamesList(names, nullptr, 0), 0);
    std::sort(names.begin(), names.end());
    return names;
  }
  int32_t Import(const std::vector<BYTE>& data, std::u16string& provName) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
    return w->ExportFromPFX(blob, folder, certFile, chainDir, provName);
  }
  std::vector<BYTE> pfx;
  std::vector<std::u16string> before;
  std::u16string certFile = Dir() + u"pfx-out\\user.cer";
  std::u16string chainDir = Dir() + u"pfx-out\\chain";
};

TEST_F(CapiPfxImport, KeyAndCertificateWritten) {
  plat::RemoveFile(certFile);
  std::u16string provName;
  Answers({u"pfx-pw", u"disk-pw", u"disk-pw"});
  ASSERT_EQ(Import(pfx, provName), 0);
  EXPECT_FALSE(provName.empty());
  EXPECT_TRUE(plat::FileExists(keyFile));
  EXPECT_TRUE(plat::FileExists(mkFile));
  const std::string pem = kittest::ReadFile(certFile);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
  ASSERT_GE(pem.size(), 2u);
  EXPECT_EQ(pem.back(), '\0');  // the closing zero is part of the file
  EXPECT_NE(pem[pem.size() - 2], '\0');  // one zero
  Answers({u"disk-pw"});
  EXPECT_EQ(ReadKey(folder), 0);
  // The key file is there already: that code, and no certificate file for it.
  plat::RemoveFile(certFile);
  Answers({u"pfx-pw", u"", u""});
  EXPECT_EQ(Import(pfx, provName), static_cast<int32_t>(NTE_EXISTS));
  EXPECT_FALSE(plat::FileExists(certFile));
}

TEST_F(CapiPfxImport, Refusals) {
  std::u16string provName;
  Answers({});
  EXPECT_EQ(Import(pfx, provName), 2);  // no password
  Answers({u"pfx-pw"});
  const std::vector<BYTE> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(Import(junk, provName), 96);
  Answers({u"wrong"});
  EXPECT_NE(Import(pfx, provName), 0);
  Answers({u"pfx-pw", std::nullopt});
  EXPECT_EQ(Import(pfx, provName), 92);  // the disk key's password refused
  EXPECT_FALSE(plat::FileExists(keyFile));
}

// A certificate whose private key cannot be acquired goes to the chain folder; the container named by
// the key's record is opened instead only behind the system's own refusal of the record (Wine's).
decltype(TCapiEntryPoints::FCryptAcquireCertificatePrivateKey) gRealAcquire = nullptr;
DWORD gAcquireFailure = 0;  // 0: the system answers
std::vector<DWORD> gAcquireAnswers;
BOOL WINAPI NotedAcquire(PCCERT_CONTEXT c, DWORD f, void* r, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* p, DWORD* k,
                         BOOL* free) {
  if (gAcquireFailure) {
    SetLastError(gAcquireFailure);
    return FALSE;
  }
  const BOOL ok = gRealAcquire(c, f, r, p, k, free);
  const DWORD error = ok ? 0 : GetLastError();
  gAcquireAnswers.push_back(error);
  SetLastError(error);
  return ok;
}

TEST_F(CapiPfxImport, KeyNotAcquiredPutsTheCertificateIntoTheChainFolder) {
  gRealAcquire = w->F.FCryptAcquireCertificatePrivateKey;
  w->F.FCryptAcquireCertificatePrivateKey = &NotedAcquire;
  gAcquireFailure = 0;
  gAcquireAnswers.clear();
  plat::RemoveFile(certFile);
  std::u16string provName;
  Answers({u"pfx-pw", u"", u""});
  // Wine's own refusal of the key it has just imported: the container of the record gives the key.
  ASSERT_EQ(Import(pfx, provName), 0);
  EXPECT_EQ(gAcquireAnswers, std::vector<DWORD>{static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)});
  EXPECT_TRUE(plat::FileExists(certFile));
  plat::RemoveFile(keyFile);
  plat::RemoveFile(mkFile);
  plat::RemoveFile(certFile);
  // The keyset is not there for the system: the certificate is one of the chain.
  gAcquireFailure = static_cast<DWORD>(NTE_BAD_KEYSET);
  Answers({u"pfx-pw", u"", u""});
  EXPECT_EQ(Import(pfx, provName), 97);  // no private key in the PFX
  EXPECT_FALSE(plat::FileExists(certFile));
  EXPECT_FALSE(plat::FileExists(keyFile));
  const std::string pem = kittest::ReadFile(chainDir + u"\\cert_1.cer");
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
  fnd::DeleteFolderTree(chainDir);
  plat::RemoveFile(keyFile);
  plat::RemoveFile(mkFile);
  plat::RemoveFile(certFile);
  gAcquireFailure = 0;
}

TEST_F(CapiPfxImport, CertificateFileNotWritten) {
  // The certificate's path is a folder: the key files go again and the import reports it.
  ASSERT_TRUE(fnd::ForceFolder(certFile));
  std::u16string provName;
  Answers({u"pfx-pw", u"", u""});
  EXPECT_EQ(Import(pfx, provName), 6);
  EXPECT_FALSE(plat::FileExists(keyFile));
  EXPECT_FALSE(plat::FileExists(mkFile));
  fnd::DeleteFolderTree(certFile);
}

}  // namespace

namespace {

// advapi32 under Wine refuses KP_X without data before the provider sees it; the stand-in takes any.
BOOL WINAPI SetKeyParamWithX(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  static const BYTE none = 0;
  return CryptSetKeyParam(hKey, dwParam, dwParam == KP_X && !pbData ? &none : pbData, dwFlags);
}

int CountLines(const std::string& log, std::string_view prefix) {
  int n = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    if (std::string_view(log).substr(at, end - at).starts_with(prefix)) ++n;
    at = end + 1;
  }
  return n;
}

TEST_F(CapiDiskKeys, KeyTransferIntoACarrier) {
  const wchar_t* name = L"kit-transfer-carrier";
  HCRYPTPROV carrier = 0;
  ASSERT_TRUE(CryptAcquireContextW(&carrier, name, reinterpret_cast<const wchar_t*>(kStandin), 1, CRYPT_NEWKEYSET));
  w->F.FCryptSetKeyParam = &SetKeyParamWithX;
  const std::u16string log = Dir() + u"transfer.log";
  plat::RemoveFile(log);
  SetEnvironmentVariableW(L"KIT_CSP_LOG", reinterpret_cast<const wchar_t*>(log.c_str()));
  HCRYPTKEY key = 0;
  EXPECT_EQ(w->GenerateKeyAndWriteItInContext(carrier, AT_SIGNATURE, 0, key), 0);
  EXPECT_NE(key, 0u);
  std::string calls = kittest::ReadFile(log);
  EXPECT_EQ(CountLines(calls, "CPSetProvParam param=107 size=20 -> TRUE"), 1);
  EXPECT_EQ(CountLines(calls, "CPDestroyKey -> TRUE"), 5);  // the imported key is the caller's
  if (key) CryptDestroyKey(key);
  // The last import fails: every key made on the way is destroyed and the temporary context released.
  plat::RemoveFile(log);
  SetEnvironmentVariableW(L"KIT_CSP_FAIL", L"CPImportKey:3:0x80090005");
  key = 0;
  EXPECT_EQ(w->GenerateKeyAndWriteItInContext(carrier, AT_SIGNATURE, 0, key), static_cast<int32_t>(NTE_BAD_DATA));
  EXPECT_EQ(key, 0u);
  SetEnvironmentVariableW(L"KIT_CSP_FAIL", nullptr);
  SetEnvironmentVariableW(L"KIT_CSP_LOG", nullptr);
  calls = kittest::ReadFile(log);
  EXPECT_EQ(CountLines(calls, "CPImportKey -> FALSE 0x80090005"), 1);
  EXPECT_EQ(CountLines(calls, "CPDestroyKey -> TRUE"), 5);
  EXPECT_EQ(CountLines(calls, "CPReleaseContext -> TRUE"), 1);
  CryptReleaseContext(carrier, 0);
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, name, reinterpret_cast<const wchar_t*>(kStandin), 1, CRYPT_DELETEKEYSET);
}

}  // namespace

namespace {

// Wine's mount manager defines a drive letter over a Unix folder with the drive type asked for (the
// request the Wine configuration tool sends).
constexpr DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
struct TUnixDrive {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};

bool DefineUnixDrive(wchar_t letter, UINT type, const std::string& unixFolder) {
  HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (mgr == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> request(sizeof(TUnixDrive) + unixFolder.size() + 1, 0);
  auto* drive = reinterpret_cast<TUnixDrive*>(request.data());
  drive->size = static_cast<ULONG>(request.size());
  drive->type = type;
  drive->letter = letter;
  if (!unixFolder.empty()) {
    drive->mount_point_offset = sizeof(TUnixDrive);
    std::copy(unixFolder.begin(), unixFolder.end(), request.begin() + sizeof(TUnixDrive));
  }
  DWORD done = 0;
  const BOOL ok = DeviceIoControl(mgr, kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr,
                                  0, &done, nullptr);
  CloseHandle(mgr);
  return ok != FALSE;
}

TEST_F(CapiDiskKeys, FoundOnAMountedRemovableDrive) {
  // R: is a removable drive over a folder of Z: (Wine's view of the Unix file system).
  const std::u16string mounted = Dir() + u"removable";
  ASSERT_TRUE(fnd::ForceFolder(mounted + u"\\kit-keys"));
  ASSERT_TRUE(plat::UpperCasePath(mounted).starts_with(u"Z:\\"));
  std::string unixFolder = kittest::U8(mounted.substr(2));
  std::replace(unixFolder.begin(), unixFolder.end(), '\\', '/');
  if (!DefineUnixDrive(L'r', DRIVE_REMOVABLE, unixFolder) || GetDriveTypeW(L"r:\\") != DRIVE_REMOVABLE)
    GTEST_SKIP() << "Wine's mount manager did not define a removable drive R:";
  struct TUnmount {
    ~TUnmount() { DefineUnixDrive(L'r', DRIVE_NO_ROOT_DIR, ""); }
  } unmount;
  ASSERT_EQ(WriteKeyFiles(mounted + u"\\kit-keys", u""), 0);
  // Asked for on C:, found on R: by the system's drive types.
  Answers({});
  EXPECT_EQ(ReadKey(u"C:\\kit-keys"), 0);
  fnd::DeleteFolderTree(mounted);
}

}  // namespace
