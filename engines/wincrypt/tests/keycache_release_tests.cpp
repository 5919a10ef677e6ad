// The signing-key cache of a shared wrapper through engfront under Wine, over the stand-in provider: a disk
// key is held in no container the provider keeps (not while the cache holds it, not after a host ended
// without letting the library go, and another process's container of the folder's name is left alone),
// and requests with other time-outs, cache resets and a key found through "MY" share one wrapper from
// several threads without a failed request, a second load or a leaked store.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capi_params.h"
#include "capi_test_diskkey.h"
#include "capi_test_env.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"
#include "wine_standin_once.h"

namespace {

using capitest::Pki;
using capitest::TTestCert;
using capitest::WriteDiskKey;
using namespace capi;

constexpr const char16_t* kStandin = u"Test TOKEN Provider";
const std::string kData = "payment order 47: 300.00";

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-keycache-release\\"; }
std::u16string Keys() { return Dir() + u"keys"; }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Every container of the stand-in provider (all of rsaenh's), sorted.
std::vector<std::string> Containers() {
  std::vector<std::string> names;
  HCRYPTPROV v = 0;
  if (!CryptAcquireContextW(&v, nullptr, W(kStandin), 1, CRYPT_VERIFYCONTEXT)) return {"(no provider)"};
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

void DeleteContainer(const std::u16string& name) {
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, W(name), W(kStandin), 1, CRYPT_DELETEKEYSET);
}

int32_t KIT_STDCALL ConfirmDeletion(const char16_t*, const void*, int32_t) { return 1; }

// The names of the registry keys this process holds open (the system's handle table, entries of a key's
// object type), upper-cased: a store of "MY" holds keys of the user's and the machine's stores.
std::vector<std::wstring> OpenKeyNames() {
  struct TEntry {
    USHORT Process, Creator;
    UCHAR Type, Flags;
    USHORT Handle;
    PVOID Object;
    ULONG Access;
  };
  using TQuery = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  using TQueryObject = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto query =
      reinterpret_cast<TQuery>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  static const auto queryObject =
      reinterpret_cast<TQueryObject>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
  std::vector<std::wstring> names;
  HKEY probe = nullptr;
  if (!query || !queryObject || RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &probe) != ERROR_SUCCESS)
    return names;
  std::vector<BYTE> buffer(1 << 22);
  ULONG got = 0;
  const bool listed =
      query(16 /* SystemHandleInformation */, buffer.data(), static_cast<ULONG>(buffer.size()), &got) == 0;
  RegCloseKey(probe);
  if (!listed) return names;
  const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
  const auto* entries = reinterpret_cast<const TEntry*>(buffer.data() + sizeof(ULONG_PTR));
  const ULONG me = GetCurrentProcessId();
  const auto* end = entries + count;
  const auto* own = std::find_if(entries, end, [&](const TEntry& e) {
    return e.Process == me && e.Handle == static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(probe));
  });
  if (own == end) return names;
  std::vector<BYTE> name(4096);
  for (const TEntry* e = entries; e != end; ++e) {
    if (e->Process != me || e->Type != own->Type || e == own) continue;
    ULONG size = 0;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(e->Handle));
    if (queryObject(handle, 1 /* ObjectNameInformation */, name.data(), static_cast<ULONG>(name.size()), &size) != 0)
      continue;
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(name.data());
    std::wstring upper(text->Buffer, text->Length / sizeof(wchar_t));
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    names.push_back(std::move(upper));
  }
  return names;
}

// Sets up an engine of the user's installation: 0, or the code of the first parameter refused.
int32_t SetUserParams(fronte2e::FrontApi& f, void* h, const std::u16string& location,
                      const char16_t* lastOperation = u"60", const char16_t* keyRequest = u"60") {
  const std::pair<int32_t, std::u16string> params[] = {{kPrmCryptoProvider, kStandin},
                                                       {kPrmUserCertFile, Dir() + u"self.cer"},
                                                       {kPrmCADir, Dir() + u"CA"},
                                                       {kPrmAbonentsDir, Dir() + u"ABONENTS"},
                                                       {kPrmHashAlgorithm, u"SHA1"},
                                                       {kPrmUIDLocation, u"CN"},
                                                       {kPrmLastOperationTimeOut, lastOperation},
                                                       {kPrmKeyRequestTimeOut, keyRequest},
                                                       {kPrmVerifyCertOnSign, u"NO"},
                                                       {kPrmContainerNameLocation, location}};
  for (const auto& p : params)
    if (int32_t rc = f.SetCryptoParamValue(h, p.first, p.second.c_str())) return rc;
  return 0;
}

int32_t SignWith(fronte2e::FrontApi& f, void* h) {
  std::vector<BYTE> sig(6144, 0);
  int32_t size = 0;
  return f.SignData(h, kData.data(), static_cast<int32_t>(kData.size()), sig.data(), &size, nullptr);
}

// A host that signs with a disk key and ends without letting the library go (ExitProcess, as returning
// from main does): this program started again with kHostRole set. It plays the host before the test
// framework starts (and before the framework makes the program's PKI, which the parent uses), and ends
// with kHostSigned once it has signed.
constexpr const wchar_t* kHostRole = L"KIT_DISKKEY_HOST";
constexpr UINT kHostSigned = 0x5A;

[[noreturn]] void ActAsHost() {
  fronte2e::FrontApi f;
  UINT code = 1;
  if (f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront")))) {
    void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    if (h && SetUserParams(f, h, u"DISK:" + Keys()) == 0 && SignWith(f, h) == 0) code = kHostSigned;
  }
  ExitProcess(code);
}

const bool gHost = GetEnvironmentVariableW(kHostRole, nullptr, 0) != 0 && (ActAsHost(), true);

class WincryptKeyCacheRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(capitest::PkiReady());
    ASSERT_TRUE(capitest::EnsureStandinProvider());
    ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, W(kStandin), 1, Pki().User.Container));
    kittest::RemoveTree(Dir());
    ASSERT_TRUE(capitest::WriteInstallation(Dir(), Pki(), Pki().User.Der));
    ASSERT_TRUE(WriteDiskKey(Pki().User, Keys()));
    before = Containers();
    Load();
  }
  void TearDown() override {
    Unload();
    kittest::RemoveTree(Dir());
  }
  void Load() {
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  }
  // Every engine done and the front let go (the engine library with it).
  void Unload() {
    for (void* h : engines) f.DoneCryptoEngine(h);
    engines.clear();
    if (f.Module) plat::UnloadModule(f.Module);
    f = fronte2e::FrontApi{};
  }
  // An engine of the user's installation; engines of one location share the wrapper whatever their
  // time-outs.
  void* Engine(const std::u16string& location, const char16_t* lastOperation = u"60",
               const char16_t* keyRequest = u"60") {
    void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    engines.push_back(h);
    EXPECT_EQ(SetUserParams(f, h, location, lastOperation, keyRequest), 0);
    return h;
  }
  int32_t Sign(void* h) { return SignWith(f, h); }
  fronte2e::FrontApi f;
  std::vector<void*> engines;
  std::vector<std::string> before;
};

TEST_F(WincryptKeyCacheRelease, DiskKeyIsHeldWithoutAStoredContainer) {
  void* h = Engine(u"DISK:" + Keys());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Sign(h), 0);
  ASSERT_EQ(Sign(h), 0);  // served by the cache
  EXPECT_EQ(Containers(), before);
  Unload();
  EXPECT_EQ(Containers(), before);
}

TEST_F(WincryptKeyCacheRelease, ContainerOfTheFolderNameIsLeftAlone) {
  // A container of the folder's name is there already (another process's): the key neither uses nor
  // deletes it.
  HCRYPTPROV other = 0;
  ASSERT_TRUE(CryptAcquireContextW(&other, W(Keys()), W(kStandin), 1, CRYPT_NEWKEYSET));
  CryptReleaseContext(other, 0);
  const std::vector<std::string> withOther = Containers();
  void* h = Engine(u"DISK:" + Keys());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Sign(h), 0);
  ASSERT_EQ(Sign(h), 0);  // served by the cache
  EXPECT_EQ(Containers(), withOther);
  // The own key's deletion, confirmed, finds no container of its own to delete and leaves the other's.
  ASSERT_EQ(f.Import(h, 18, 0, reinterpret_cast<const void*>(&ConfirmDeletion), 0), 0);
  EXPECT_EQ(f.Import(h, 17, 0, "data", 4), 0);
  EXPECT_EQ(Containers(), withOther);
  f.ClearCash(h);
  EXPECT_EQ(Containers(), withOther);
  DeleteContainer(Keys());
}

TEST_F(WincryptKeyCacheRelease, DiskKeyLeavesNoContainerWhenTheHostEndsWithoutUnloading) {
  ASSERT_FALSE(gHost);
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  SetEnvironmentVariableW(kHostRole, L"1");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(kHostRole, nullptr);
  ASSERT_TRUE(started);
  const bool ended = WaitForSingleObject(pi.hProcess, 180000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(pi.hProcess, 2);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(ended);
  ASSERT_EQ(code, kHostSigned);
  // The decrypted key is in no container the provider keeps.
  EXPECT_EQ(Containers(), before);
}

TEST_F(WincryptKeyCacheRelease, RequestsWithOtherTimeOutsAndResetsShareTheKey) {
  // One wrapper: a request that always reloads, one that keeps the key, resets; the token check reads
  // the key's device name (the stand-in's unique name of the container) on every request.
  const std::u16string container = u"SCARD\\RUTOKEN_00012AB\\kit cache shared key of the test user";
  ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, W(kStandin), 1,
                                          std::wstring(container.begin(), container.end())));
  void* reloading = Engine(u"FIXED_NAME:" + container, u"0", u"0");
  void* keeping = Engine(u"FIXED_NAME:" + container);
  void* resetting = Engine(u"FIXED_NAME:" + container);
  ASSERT_TRUE(reloading && keeping && resetting);
  for (void* h : {reloading, keeping}) ASSERT_EQ(f.SetCryptoParamValue(h, kPrmTokenID, u"12AB"), 0);
  std::atomic<int> failures{0}, first{0};
  auto signer = [&](void* h) {
    for (int i = 0; i < 40; ++i)
      if (int32_t rc = Sign(h)) {
        int expected = 0;
        first.compare_exchange_strong(expected, rc);
        ++failures;
      }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(signer, reloading);
  for (int t = 0; t < 2; ++t) threads.emplace_back(signer, keeping);
  threads.emplace_back([&] {
    for (int i = 0; i < 60; ++i) f.ClearCash(resetting);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << "first failure " << first.load();
  Unload();
  DeleteContainer(container);
}

TEST_F(WincryptKeyCacheRelease, KeyFoundThroughMYOpensOneStore) {
  // The user's certificate in "MY", linked to the key's container.
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  ASSERT_NE(my, nullptr);
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, Pki().User.Der.data(),
                                               static_cast<DWORD>(Pki().User.Der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added));
  std::wstring container = Pki().User.Container;
  CRYPT_KEY_PROV_INFO link{};
  link.pwszContainerName = container.data();
  link.pwszProvName = const_cast<wchar_t*>(W(kStandin));
  link.dwProvType = 1;
  link.dwKeySpec = AT_KEYEXCHANGE;
  ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &link));
  // Closed, the store writes the certificate where other openings of "MY" read it.
  CertFreeCertificateContext(added);
  CertCloseStore(my, 0);
  // Each round: a fresh library whose first requests come from six threads, one after another or all at
  // once. The threads live through all rounds, so that only what a round leaves behind is counted; rounds
  // of both kinds must leave the same open keys.
  constexpr int kThreads = 6;
  std::vector<void*> hs(kThreads);
  std::atomic<int> go{0}, done{0}, failure{0}, turn{-1};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int seen = 0;; ++seen) {
        while (go.load() == seen && !stop.load()) std::this_thread::yield();
        if (stop.load()) return;
        while (turn.load() >= 0 && turn.load() != t) std::this_thread::yield();
        if (int32_t rc = Sign(hs[t])) failure = rc;
        ++done;
        if (turn.load() >= 0) ++turn;
      }
    });
  int rounds = 0;
  std::string newKeys;
  auto round = [&](bool together) {
    Load();
    for (void*& h : hs) h = Engine(u"SYS_REF");
    std::vector<std::wstring> before = OpenKeyNames();
    turn = together ? -1 : 0;
    ++go;
    ++rounds;
    while (done.load() < rounds * kThreads) std::this_thread::yield();
    Unload();
    std::vector<std::wstring> after = OpenKeyNames();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::vector<std::wstring> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const std::wstring& name : added)
      newKeys += std::string(name.begin(), name.end()) + (together ? " (together)\n" : "\n");
    return static_cast<long>(after.size()) - static_cast<long>(before.size());
  };
  Unload();
  round(false);  // what the process keeps once
  round(true);
  std::vector<long> one, all;
  for (int i = 0; i < 3; ++i) {
    one.push_back(round(false));
    all.push_back(round(true));
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(failure.load(), 0);
  // A store of "MY" holds keys that Wine keeps after the store is closed: a round that opened it twice
  // (a second load of the key) leaves more behind. Wine's own threads open and close keys at their own
  // times, so a single round can count more or fewer; a second opening in the rounds whose requests come
  // at once shows in each of them.
  const long extra = *std::min_element(all.begin(), all.end()) - *std::max_element(one.begin(), one.end());
  EXPECT_LE(extra, 0) << "one at a time " << ::testing::PrintToString(one) << ", together "
                      << ::testing::PrintToString(all) << "\nkeys left open:\n"
                      << newKeys;
  my = CertOpenSystemStoreW(0, L"MY");
  ASSERT_NE(my, nullptr);
  PCCERT_CONTEXT user = CertCreateCertificateContext(X509_ASN_ENCODING, Pki().User.Der.data(),
                                                     static_cast<DWORD>(Pki().User.Der.size()));
  if (PCCERT_CONTEXT c =
          CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, user, nullptr))
    CertDeleteCertificateFromStore(c);
  CertFreeCertificateContext(user);
  CertCloseStore(my, 0);
}

}  // namespace
