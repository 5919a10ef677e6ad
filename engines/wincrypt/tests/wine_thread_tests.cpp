// Thread mode under Wine: with a token provider the signing call runs on a worker thread while the
// calling thread keeps handling its messages (a thread timer's callback runs meanwhile); with any other
// provider, or with thread mode off, the call runs on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "capi2_h.h"
#include "capi_codes.h"
#include "ce_capi2.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr std::u16string_view kTokenProvider = u"Test TOKEN Provider";

std::atomic<DWORD> gCallThread{0};
std::atomic<int> gTimerTicks{0};
std::atomic<int> gTicksDuringCall{0};

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { ++gTimerTicks; }

// Stands for a provider that waits for its user (a PIN, a button on the reader) inside the call.
BOOL WINAPI SlowSign(PCRYPT_SIGN_MESSAGE_PARA, BOOL, DWORD, const BYTE**, DWORD*, BYTE*, DWORD*) {
  gCallThread = GetCurrentThreadId();
  const int before = gTimerTicks.load();
  Sleep(1300);
  gTicksDuringCall = gTimerTicks.load() - before;
  SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
  return FALSE;
}

BOOL WINAPI SlowImport(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) {
  gCallThread = GetCurrentThreadId();
  Sleep(600);
  SetLastError(static_cast<DWORD>(NTE_BAD_DATA));
  return FALSE;
}

struct Outcome {
  bool otherThread;
  int ticks;
  int32_t lastError;
  DWORD importError;
  bool importOtherThread;
};

Outcome SignThrough(TCryptoAPI20_DLL& w) {
  auto savedSign = w.F.FCryptSignMessage;
  auto savedImport = w.F.FCryptImportKey;
  w.F.FCryptSignMessage = &SlowSign;
  w.F.FCryptImportKey = &SlowImport;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &Tick);
  Outcome o{};
  DWORD size = 0;
  o.lastError = -1;
  w.CryptSignMessageInThread(nullptr, TRUE, 0, nullptr, nullptr, nullptr, &size, o.lastError);
  o.otherThread = gCallThread.load() != GetCurrentThreadId();
  o.ticks = gTicksDuringCall.load();
  SetLastError(0);
  HCRYPTKEY key = 0;
  EXPECT_FALSE(w.CryptImportKeyInThread(0, nullptr, 0, 0, 0, &key));
  o.importError = GetLastError();
  o.importOtherThread = gCallThread.load() != GetCurrentThreadId();
  KillTimer(nullptr, timer);
  w.F.FCryptSignMessage = savedSign;
  w.F.FCryptImportKey = savedImport;
  return o;
}

TEST(CapiThreadMode, OnlyTokenProvidersLeaveTheCallingThread) {
  ASSERT_TRUE(capitest::RegisterRsaenhProvider(kTokenProvider, 1));

  TCryptoAPI20Engine token;
  ASSERT_EQ(token.SetCryptoParamValue(kPrmCryptoProvider, std::u16string(kTokenProvider).c_str()), 0);
  TCryptoAPI20_DLL* w = nullptr;
  ASSERT_EQ(token.GetCryptoAPI(true, w), 0);
  EXPECT_FALSE(w->UseWorkerThread());
  Outcome direct = SignThrough(*w);
  EXPECT_FALSE(direct.otherThread);
  EXPECT_EQ(direct.lastError, static_cast<int32_t>(NTE_BAD_KEYSET));

  // Import kind 16 switches the shared wrapper: every engine object with these parameters sees it.
  ASSERT_EQ(token.Import(16, 1, nullptr, 0), 0);
  TCryptoAPI20Engine sameParams;
  ASSERT_EQ(sameParams.SetCryptoParamValue(kPrmCryptoProvider, u"test token provider"), 0);
  TCryptoAPI20_DLL* shared = nullptr;
  ASSERT_EQ(sameParams.GetCryptoAPI(true, shared), 0);
  ASSERT_EQ(shared, w);
  EXPECT_TRUE(w->UseWorkerThread());
  capitest::DebugLines log;
  Outcome threaded = SignThrough(*w);
  EXPECT_TRUE(threaded.otherThread);
  EXPECT_GE(threaded.ticks, 1);  // messages were handled while the worker signed
  EXPECT_EQ(threaded.lastError, static_cast<int32_t>(NTE_BAD_KEYSET));
  EXPECT_TRUE(log.HasPrefix(u"Error -2146893802: CryptSignMessageThread.Execute - FCryptSignMessage. "));
  EXPECT_TRUE(threaded.importOtherThread);
  EXPECT_EQ(threaded.importError, static_cast<DWORD>(NTE_BAD_DATA));  // the worker's error, handed back

  ASSERT_EQ(token.Import(16, 0, nullptr, 0), 0);
  EXPECT_FALSE(w->UseWorkerThread());

  // Thread mode on for a provider without "TOKEN" in its name: every call runs directly.
  TCryptoAPI20Engine plain;
  ASSERT_EQ(plain.Import(16, 1, nullptr, 0), 0);
  TCryptoAPI20_DLL* pw = nullptr;
  ASSERT_EQ(plain.GetCryptoAPI(true, pw), 0);
  EXPECT_TRUE(pw->NeedThreadFlag());
  EXPECT_FALSE(pw->UseWorkerThread());
  Outcome plainOutcome = SignThrough(*pw);
  EXPECT_FALSE(plainOutcome.otherThread);
  EXPECT_FALSE(plainOutcome.importOtherThread);
  EXPECT_EQ(plain.Import(16, 0, nullptr, 0), 0);
}

}  // namespace
