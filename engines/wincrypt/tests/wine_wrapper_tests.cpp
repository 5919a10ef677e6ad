// The CryptoAPI binding and the shared wrappers under Wine's own advapi32, crypt32 and rsaenh. The test
// program runs in a Wine prefix of its own; extra provider names are registered over rsaenh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_oidlists.h"
#include "ce_cpro.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr std::u16string_view kEnhanced = u"Microsoft Enhanced Cryptographic Provider v1.0";

// Sets one engine parameter and fails the test unless the engine answers 0. The copy into a
// u16string supplies the terminating zero that a string_view may lack. A fatal assertion in a void
// helper returns only from the helper, so the calling test goes on.
void Set(TCryptoAPI20Engine& e, TCapiParamNo n, std::u16string_view v) {
  ASSERT_EQ(e.SetCryptoParamValue(n, std::u16string(v).c_str()), 0);
}

// ---- Binding hooks that make a library or an entry point missing.
const char* gMissingSymbol = nullptr;
std::u16string gMissingLibrary;
// Symbol lookup hook: it answers null only for the entry named in gMissingSymbol and otherwise
// defers to the platform lookup, so the wrapper sees that single entry point as absent.
void* LookupWithout(plat::ModuleHandle module, const char* name) {
  if (gMissingSymbol && std::strcmp(name, gMissingSymbol) == 0) return nullptr;
  return plat::FindSymbol(module, name);
}
// Load hook: it refuses only a library whose name equals gMissingLibrary exactly, and loads every
// other library through the platform.
plat::ModuleHandle LoadWithout(std::u16string_view name) {
  if (name == gMissingLibrary) return nullptr;
  return plat::LoadSystemModule(name);
}
// Guard that installs both hooks for one scope and removes them in its destructor. Later wrappers
// then bind normally, even when an assertion ends the test early.
struct BindingHooks {
  BindingHooks(const char* symbol, std::u16string_view library) {
    gMissingSymbol = symbol;
    gMissingLibrary = std::u16string(library);
    TCryptoAPI20_DLL::SetBindingHooks(&LoadWithout, &LookupWithout);
  }
  ~BindingHooks() {
    TCryptoAPI20_DLL::SetBindingHooks(nullptr, nullptr);
    gMissingSymbol = nullptr;
    gMissingLibrary.clear();
  }
};

// An empty provider name makes the wrapper choose the default provider, reported as the Base
// provider of type 1.
TEST(CapiBinding, DefaultProviderBindsEverythingAndGivesRandomBytes) {
  capitest::DebugLines log;
  TCryptoAPI20_DLL w(u"");
  EXPECT_TRUE(w.IsLibraryLoaded());
  EXPECT_TRUE(w.IsAddLibraryLoaded());
  EXPECT_TRUE(w.IsAllFunctionInited());
  ASSERT_TRUE(w.IsProviderLoaded());
  EXPECT_EQ(w.ProviderName(), u"Microsoft Base Cryptographic Provider v1.0");
  EXPECT_EQ(w.ProviderType(), 1u);
  EXPECT_EQ(w.GetProviderType(), 1u);
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_EQ(w.GetRandomFromMsDRV(a, sizeof a), 0);
  EXPECT_EQ(w.GetRandomFromMsDRV(b, sizeof b), 0);
  // Two 32-byte draws from a working generator match with negligible probability, so equal buffers
  // would mean no random bytes were written.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // A null buffer and a zero length are both refused with the same code.
  EXPECT_EQ(w.GetRandomFromMsDRV(nullptr, 4), kCapiNilPointer);
  EXPECT_EQ(w.GetRandomFromMsDRV(a, 0), kCapiNilPointer);
  EXPECT_TRUE(log.Has(u"CryptoAPI20_DLL.Create - Start aProviderName="));
  EXPECT_TRUE(
      log.Has(u"CryptoAPI20_DLL.Create - Finish FProviderName=Microsoft Base Cryptographic Provider "
              u"v1.0, FProviderType=1, FIsAllFunctionInited=True"));

  TProviderList list;
  EXPECT_EQ(w.FillProviderList(list), 0);
  bool enhanced = false;
  // Checks every listed pair, since the listing order comes from the system.
  for (const auto& [name, type] : list) enhanced |= name == kEnhanced && type == 1;
  EXPECT_TRUE(enhanced);
}

TEST(CapiBinding, CryptoProNameFallsBackToTheGost94Provider) {
  // Registers rsaenh under the fallback name with type 71 in this prefix. Asking for the CryptoPro
  // provider must then load that fallback name with that type.
  ASSERT_TRUE(capitest::RegisterRsaenhProvider(TCryptoAPI20_DLL::kCryptoProFallbackName, 71));
  TCryptoAPI20_DLL w(kCryptoProProvider);
  EXPECT_TRUE(w.IsProviderLoaded());
  EXPECT_EQ(w.ProviderName(), TCryptoAPI20_DLL::kCryptoProFallbackName);
  EXPECT_EQ(w.ProviderType(), 71u);
}

TEST(CapiBinding, WithoutProviderListingTheBuiltInTableGivesTypes) {
  // With CryptEnumProvidersW hidden, binding still counts as complete and the types come from the
  // wrapper's built-in table, whose 17 entries are what FillProviderList returns.
  BindingHooks hooks("CryptEnumProvidersW", u"");
  TCryptoAPI20_DLL w(kEnhanced);
  EXPECT_TRUE(w.IsAllFunctionInited());
  EXPECT_TRUE(w.F.FCryptEnumProviders == nullptr);
  EXPECT_TRUE(w.IsProviderLoaded());
  EXPECT_EQ(w.ProviderType(), 1u);
  TProviderList list;
  EXPECT_EQ(w.FillProviderList(list), 0);
  EXPECT_EQ(list.size(), 17u);

  // A provider Wine has but the table lacks: type 0, refused with 9.
  TCryptoAPI20Engine engine;
  // Wine has this provider but the table lacks it, so its type is unknown. GetCryptoAPI refuses
  // with kCapiNoProvider, leaves the out pointer null and adds nothing to the shared pool.
  Set(engine, kPrmCryptoProvider, u"Microsoft Enhanced RSA and AES Cryptographic Provider");
  TCryptoAPI20_DLL* shared = nullptr;
  const int32_t before = SharedWrapperCount();
  EXPECT_EQ(engine.GetCryptoAPI(true, shared), kCapiNoProvider);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(SharedWrapperCount(), before);
}

TEST(CapiBinding, MissingLibrariesAndEntriesAreRefusedAndNotKept) {
  struct Case {
    const char* symbol;
    std::u16string_view library;
    int32_t code;
  };
  // Each case hides one library or one required entry. The two libraries each give their own code,
  // and a missing entry gives kCapiMissingEntries.
  const Case cases[] = {{nullptr, u"advapi32.dll", kCapiNoAdvapi},
                        {nullptr, u"crypt32.dll", kCapiNoCrypt32},
                        {"CryptGenRandom", u"", kCapiMissingEntries},
                        {"CertOpenStore", u"", kCapiMissingEntries}};
  for (const Case& c : cases) {
    BindingHooks hooks(c.symbol, c.library);
    TCryptoAPI20Engine engine;
    // A CRL folder no other test uses makes these criteria new, so GetCryptoAPI must bind a fresh
    // wrapper under the hooks instead of returning an existing one.
    Set(engine, kPrmCRLDir, u"missing-entry-case");
    const int32_t before = SharedWrapperCount();
    TCryptoAPI20_DLL* shared = nullptr;
    EXPECT_EQ(engine.GetCryptoAPI(true, shared), c.code);
    EXPECT_EQ(SharedWrapperCount(), before);
    // An optional entry may be missing.
  }
  // PFXImportCertStore is optional: binding succeeds and its pointer is simply left null.
  BindingHooks optional("PFXImportCertStore", u"");
  TCryptoAPI20Engine engine;
  Set(engine, kPrmCRLDir, u"optional-entry-case");
  TCryptoAPI20_DLL* shared = nullptr;
  EXPECT_EQ(engine.GetCryptoAPI(true, shared), 0);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->F.FPFXImportCertStore == nullptr);
}

// A provider listing whose name query fails: the type stays unknown (0) instead of taking the error code.
BOOL WINAPI FailingNameQuery(DWORD index, DWORD*, DWORD, DWORD* type, LPWSTR name, DWORD* size) {
  // Index 0 reports type 1 and, for the size query with no buffer, a size of 64. It then fails the
  // real name read with ERROR_MORE_DATA, and any later index ends the listing with
  // ERROR_NO_MORE_ITEMS.
  if (index > 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  *type = 1;
  if (!name) {
    *size = 64;
    return TRUE;
  }
  SetLastError(ERROR_MORE_DATA);
  return FALSE;
}
void* LookupFailingListing(plat::ModuleHandle module, const char* name) {
  // Replaces only the listing entry, so the rest of advapi32 binds as usual.
  if (std::strcmp(name, "CryptEnumProvidersW") == 0) return reinterpret_cast<void*>(&FailingNameQuery);
  return plat::FindSymbol(module, name);
}

TEST(CapiBinding, FailedProviderListingLeavesTypeZeroAndIsAskedAgain) {
  TCryptoAPI20_DLL w(u"");
  ASSERT_TRUE(w.IsProviderLoaded());
  capitest::DebugLines log;
  // Swapping the bound pointer after construction makes the next listing call the stub. Its code,
  // 234 (ERROR_MORE_DATA), comes back both as the result and in the log line.
  w.F.FCryptEnumProviders = &FailingNameQuery;
  TProviderList list;
  EXPECT_EQ(w.FillProviderList(list), ERROR_MORE_DATA);
  EXPECT_TRUE(log.HasPrefix(u"Error 234: GetProviderList - FCryptEnumProviders. "));
  // The cached type drops to 0 instead of keeping the 1 found at construction.
  EXPECT_EQ(w.GetProviderType(), 0u);
  EXPECT_EQ(w.ProviderType(), 0u);

  TCryptoAPI20Engine engine;
  ASSERT_EQ(engine.SetCryptoParamValue(kPrmCryptoProvider, std::u16string(kEnhanced).c_str()), 0);
  ASSERT_EQ(engine.SetCryptoParamValue(kPrmCRLDir, u"failing-listing-case"), 0);
  TCryptoAPI20_DLL* shared = nullptr;
  // Only the lookup hook is set; a null load hook keeps the platform loader.
  TCryptoAPI20_DLL::SetBindingHooks(nullptr, &LookupFailingListing);
  const int32_t before = SharedWrapperCount();
  EXPECT_EQ(engine.GetCryptoAPI(true, shared), kCapiNoProvider);
  EXPECT_EQ(SharedWrapperCount(), before);
  TCryptoAPI20_DLL::SetBindingHooks(nullptr, nullptr);
  // With the hook gone, the same criteria succeed with type 1, so the failed attempt was not kept.
  EXPECT_EQ(engine.GetCryptoAPI(true, shared), 0);  // asked again from scratch
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->ProviderType(), 1u);
}

std::atomic<int> gShown{0};
int32_t KIT_STDCALL ShowInfo(int32_t aType, const char16_t* aInfo) {
  gShown = aType;
  // Returns 7 only for the text "info", so a 7 shows the wrapper passed the text through and
  // returned the callback's own result.
  return aInfo && std::u16string_view(aInfo) == u"info" ? 7 : -7;
}

TEST(CapiBinding, ShowInformationCallbackReachesTheWrapperUnit) {
  TCryptoAPI20Engine engine;
  EXPECT_EQ(TCryptoAPI20_DLL::CallShowInfo(1, u"info"), 0);  // no callback yet
  // Import with kind 20 installs ShowInfo as the wrapper unit's callback. The same call with null
  // removes it, after which CallShowInfo gives 0 again.
  ASSERT_EQ(engine.Import(20, 0, reinterpret_cast<const void*>(&ShowInfo), 0), 0);
  EXPECT_EQ(TCryptoAPI20_DLL::CallShowInfo(3, u"info"), 7);
  EXPECT_EQ(gShown.load(), 3);
  ASSERT_EQ(engine.Import(20, 0, nullptr, 0), 0);
  EXPECT_EQ(TCryptoAPI20_DLL::CallShowInfo(3, u"info"), 0);
}

TEST(CapiSharing, UnknownProviderIsRefusedEveryTimeAndNotKept) {
  TCryptoAPI20Engine engine;
  Set(engine, kPrmCryptoProvider, u"No Such Provider");
  const int32_t before = SharedWrapperCount();
  unsigned char buffer[8];
  // Two refusals in a row, with the pool count unchanged, show an unknown provider is not cached
  // even as a failed entry.
  for (int i = 0; i < 2; ++i) {
    int32_t size = sizeof buffer;
    EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, buffer, size), kCapiNoProvider);
  }
  EXPECT_EQ(SharedWrapperCount(), before);
}

// Engines with equal criteria get the same wrapper, and the comparison ignores letter case. A
// different CRL folder gets its own wrapper, which later requests return again. A request with
// false gets a separate wrapper.
TEST(CapiSharing, EqualCriteriaShareOneWrapper) {
  TCryptoAPI20Engine a, b, c;
  Set(b, kPrmCADir, u"a:\\ca");  // differs from the default only in letter case
  TCryptoAPI20_DLL *wa = nullptr, *wb = nullptr, *wc = nullptr, *wFree = nullptr;
  ASSERT_EQ(a.GetCryptoAPI(true, wa), 0);
  ASSERT_EQ(b.GetCryptoAPI(true, wb), 0);
  EXPECT_EQ(wa, wb);
  EXPECT_EQ(wa->ProviderName(), u"Microsoft Base Cryptographic Provider v1.0");
  Set(c, kPrmCRLDir, u"C:\\OtherCRL");
  ASSERT_EQ(c.GetCryptoAPI(true, wc), 0);
  EXPECT_NE(wa, wc);
  ASSERT_EQ(a.GetCryptoAPI(false, wFree), 0);  // without validity checking: a wrapper of its own
  EXPECT_NE(wa, wFree);
  TCryptoAPI20_DLL* again = nullptr;
  ASSERT_EQ(c.GetCryptoAPI(true, again), 0);
  EXPECT_EQ(again, wc);
}

// Fails while leaving the last error at 0, so the wrapper has to report kCapiZeroLastError instead
// of a success code.
BOOL WINAPI RandomFailsWithoutCode(HCRYPTPROV, DWORD, BYTE*) {
  SetLastError(0);
  return FALSE;
}
BOOL WINAPI RandomFailsWithCode(HCRYPTPROV, DWORD, BYTE*) {
  SetLastError(static_cast<DWORD>(NTE_FAIL));
  return FALSE;
}

TEST(CapiRandom, ExportObject26AndAFailureWithLastErrorZero) {
  TCryptoAPI20Engine engine;
  Set(engine, kPrmCryptoProvider, kEnhanced);
  unsigned char a[64] = {}, zero[64] = {};
  int32_t size = sizeof a;
  ASSERT_EQ(engine.ExportObject(26, nullptr, 0, 0, a, size), 0);
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
  EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, nullptr, size), kCapiNilPointer);

  TCryptoAPI20_DLL* w = nullptr;
  ASSERT_EQ(engine.GetCryptoAPI(false, w), 0);  // the wrapper kind 26 uses
  // The stub goes into the wrapper kind 26 uses and the original is put back at the end, so later
  // tests sharing that wrapper still get real random bytes.
  auto saved = w->F.FCryptGenRandom;
  w->F.FCryptGenRandom = &RandomFailsWithoutCode;
  capitest::DebugLines log;
  size = sizeof a;
  EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, a, size), kCapiZeroLastError);
  EXPECT_TRUE(log.HasPrefix(u"Error 81: GetRandomFromMsDRV - FCryptGenRandom. "));
  w->F.FCryptGenRandom = &RandomFailsWithCode;
  // With a real last error set, that code itself, NTE_FAIL, becomes the result.
  EXPECT_EQ(engine.ExportObject(26, nullptr, 0, 0, a, size), static_cast<int32_t>(NTE_FAIL));
  w->F.FCryptGenRandom = saved;
}

TEST(CapiLists, ProviderAndOIDChoicesComeFromTheSystem) {
  TCryptoAPI20Engine engine;
  int32_t kind = 0, length = 0;
  // A null buffer makes GetParamInfo return only the length. Each choice in the text ends with
  // CRLF, and hash entries read "display name (OID)".
  ASSERT_EQ(engine.GetParamInfo(1, kind, nullptr, length), 0);
  EXPECT_EQ(kind, 7);
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  ASSERT_EQ(engine.GetParamInfo(1, kind, text.data(), length), 0);
  EXPECT_NE(text.find(u"Microsoft Base Cryptographic Provider v1.0\r\n"), std::u16string::npos);

  fnd::TStringPairList hashes;
  CopyOIDNameList(kHashGroup, hashes);
  ASSERT_GT(hashes.Count(), 0);
  ASSERT_EQ(engine.GetParamInfo(6, kind, nullptr, length), 0);
  EXPECT_EQ(kind, 7);
  text.assign(static_cast<std::size_t>(length), u'\0');
  ASSERT_EQ(engine.GetParamInfo(6, kind, text.data(), length), 0);
  EXPECT_EQ(text.find(hashes.Target(0) + u" (" + hashes.Source(0) + u")"), 0u);
  // A display name of the provider's list is translated to its OID.
  Set(engine, kPrmHashAlgorithm, hashes.Target(0));
  EXPECT_EQ(engine.HashAlgorithmOID(), hashes.Source(0));
  std::u16string none = u"untouched";
  // An unknown group number returns 0 and leaves the output string as it was.
  EXPECT_EQ(GetOIDGroupText(12345, none), 0);
  EXPECT_EQ(none, u"untouched");
}

TEST(CapiTexts, CodesWithoutSystemTextTakeTheFallback) {
  TCryptoAPI20Engine engine;
  char16_t text[256];
  // NTE_BAD_KEYSET has no system text, so the fallback "unknown error" text with the decimal code
  // is given. Code 1168 has a system text, which comes back without a trailing period or newline.
  engine.GetCryptoErrorString(static_cast<int32_t>(NTE_BAD_KEYSET), text);
  EXPECT_EQ(std::u16string(text), u"Неизвестная ошибка -2146893802");
  engine.GetCryptoErrorString(1168, text);  // a Windows code with a system text
  const std::u16string system(text);
  EXPECT_FALSE(system.empty());
  EXPECT_NE(system.rfind(u"Неизвестная ошибка", 0), 0u);
  EXPECT_NE(system.back(), u'.');
  EXPECT_NE(system.back(), u'\n');
  engine.GetCryptoErrorString(9, text);
  EXPECT_EQ(std::u16string(text), u"Указанный крипто-провайдер не найден");
}

}  // namespace
