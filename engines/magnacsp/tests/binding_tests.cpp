// The process-wide binding. The cases named Process* run each in a process of their own (see
// CMakeLists.txt), as the binding is loaded once per process; in the main run they are skipped.
#include <atomic>
#include <thread>

#include "magnacsp_fixture.h"

namespace {

using mgtest::LogCount;
using mgtest::LogHas;

class Binding : public mgtest::MProTest {};

// The log and the call trace are cleared after the first load, so the counts only see what the
// second load and a new wrapper do.
TEST_F(Binding, SecondLoadIsSilent) {
  magnacsp::LoadMProDLL();
  ASSERT_TRUE(magnacsp::MPro().MProDllLoaded);
  EXPECT_TRUE(magnacsp::MPro().MProAllFunctionInited);
  mgtest::ClearLog();
  ClearTrace();
  magnacsp::LoadMProDLL();
  magnacsp::TMProDLL wrapper(DiskParams());
  EXPECT_TRUE(wrapper.IsLibraryLoaded());
  EXPECT_TRUE(wrapper.IsAllFunctionInited());
  EXPECT_EQ(LogCount("LoadMProDLL"), 0);
  EXPECT_EQ(Calls("SetInputCodePage"), 0);
}

class ProcessFirstLoad : public mgtest::MProTest {
  void SetUp() override {
    // The skip runs before MProTest::SetUp, so a skipped case does not run the fixture's setup.
    if (mgtest::ProcessKind() != "first-load") GTEST_SKIP() << "runs as magnacsp_tests_first-load";
    MProTest::SetUp();
  }
};

TEST_F(ProcessFirstLoad, RacingFirstWrappersLoadOnce) {
  ASSERT_FALSE(magnacsp::MPro().MProDllLoaded);
  std::atomic<int> ready{0};
  std::vector<std::unique_ptr<magnacsp::TMProDLL>> wrappers(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // The counter makes all four threads wait until every one is running, so the constructors
      // race on the first load.
      ++ready;
      while (ready < 4) std::this_thread::yield();
      wrappers[static_cast<std::size_t>(i)] = std::make_unique<magnacsp::TMProDLL>(DiskParams());
    });
  for (std::thread& t : threads) t.join();
  for (const auto& w : wrappers) EXPECT_TRUE(w->IsAllFunctionInited());
  EXPECT_EQ(Calls("SetInputCodePage"), 1);
  EXPECT_EQ(Calls("SetOutputCodePage"), 1);
  EXPECT_EQ(LogCount("LoadMProDLL - LoadLibrary mespro3.dll OK"), 1);
  EXPECT_TRUE(LogHas("LoadMProDLL - MProAllFunctionInited OK"));
  EXPECT_TRUE(LogHas("LoadMProDLL - FSetOutputCodePage OK"));
  // Equal Start and Finish counts show that each load attempt that began also ended.
  EXPECT_EQ(LogCount("LoadMProDLL - Finish"), LogCount("LoadMProDLL - Start"));
  // At process exit nothing in the library is called; the state is only cleared.
  wrappers.clear();
  ClearTrace();
  // The true argument takes the process-exit path, which clears the state without calling the
  // library. This is why the trace stays empty.
  magnacsp::FinalizeMProUnit(true);
  EXPECT_FALSE(magnacsp::MPro().MProDllLoaded);
  EXPECT_TRUE(Trace().empty());
  // Unloading releases the library and clears the state; a second free only clears.
  magnacsp::FreeMProDLL();
  EXPECT_FALSE(magnacsp::MPro().MProDllLoaded);
  EXPECT_EQ(magnacsp::MPro().FPKCS7Init, nullptr);
  magnacsp::FreeMProDLL();
  EXPECT_FALSE(magnacsp::MPro().MProAllFunctionInited);
}

class ProcessWithoutOptional : public mgtest::MProTest {
  void SetUp() override {
    if (mgtest::ProcessKind() != "without-optional")
      GTEST_SKIP() << "runs as magnacsp_tests_without-optional";
    MProTest::SetUp();
  }
};

TEST_F(ProcessWithoutOptional, UsableWithoutTheOptionalNames) {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.TokenPrefix = u"ETOKEN";
  magnacsp::TMProDLL wrapper(params);
  EXPECT_TRUE(wrapper.IsAllFunctionInited());
  // The optional LogoutToken binding is absent here, but the wrapper still counts as fully
  // initialised.
  EXPECT_EQ(magnacsp::MPro().FLogoutToken, nullptr);
  int32_t code = -5;
  EXPECT_TRUE(wrapper.InitializeThreadData(code));
  // A missing optional function answers 0 and logs a line tagged with the wrapper's identity.
  EXPECT_EQ(wrapper.LogoutToken(), 0);
  EXPECT_TRUE(
      LogHas("[" + std::to_string(wrapper.Identity()) + "] LogoutToken not supported by mespro3.dll"));
  mgtest::ClearLog();
  wrapper.PrintDetailErrors(Dir(u"detail.txt"));
  EXPECT_EQ(LogCount("PrintDetailErrors"), 0);
}

class ProcessMissingRequired : public mgtest::MProTest {
  void SetUp() override {
    if (mgtest::ProcessKind() != "missing-required")
      GTEST_SKIP() << "runs as magnacsp_tests_missing-required";
    MProTest::SetUp();
  }
};

TEST_F(ProcessMissingRequired, LoadsButStaysUnusableWithoutRetry) {
  magnacsp::TMProDLL first(DiskParams());
  EXPECT_TRUE(first.IsLibraryLoaded());
  EXPECT_FALSE(first.IsAllFunctionInited());
  EXPECT_FALSE(LogHas("LoadMProDLL - MProAllFunctionInited OK"));
  // None of the set-up calls ran.
  EXPECT_EQ(Calls("ClearLastTokenError"), 0);
  EXPECT_EQ(Calls("ClearBuffer"), 0);
  EXPECT_EQ(Calls("SetInputCodePage"), 0);
  mgtest::ClearLog();
  // The second wrapper does not retry loading, so no LoadMProDLL line is logged.
  magnacsp::TMProDLL second(DiskParams());
  EXPECT_FALSE(second.IsAllFunctionInited());
  EXPECT_EQ(LogCount("LoadMProDLL"), 0);
  // The wrapper answers "Library not initialized" without calling into the library.
  int32_t code = 0;
  EXPECT_FALSE(second.LockCryptoOperations(false, false, code, magnacsp::NowDateTime()));
  EXPECT_EQ(code, -1);
  std::string info;
  // Token reads also answer -1 before reaching the library.
  EXPECT_EQ(second.ReadTokenInfo(u"ETOKEN0:\\", 3, info), -1);
  EXPECT_EQ(Calls("PKCS7Init"), 0);
}

}  // namespace
