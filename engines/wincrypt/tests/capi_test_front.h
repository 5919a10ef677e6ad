// Tests of the engine through engfront over the test PKI of their program: engfront bound before each
// test, and every engine the test opened done, and the library let go, after it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "capi_test_env.h"
#include "front_api.h"
#include "kittest.h"
#include "platform.h"

namespace capitest {

class TFrontTest : public ::testing::Test {
 protected:
  // A derived fixture's SetUp starts with ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp()).
  void SetUp() override {
    ASSERT_TRUE(PkiReady());
    ASSERT_TRUE(f.Bind(plat::LoadModule(FrontFolder() + kittest::LibraryFile(u"engfront"))));
  }
  // The folder engfront (and the engine beside it) is loaded from.
  virtual std::u16string FrontFolder() const { return kittest::BinDir(); }
  void TearDown() override {
    for (void* h : FEngines) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }
  // A new CryptoAPI engine, done after the test; null (a failure recorded) when none could be made.
  void* NewEngine() {
    void* h = f.InitCryptoEngine(u"Ms Crypto API 2.0");
    EXPECT_NE(h, nullptr);
    if (h) FEngines.push_back(h);
    return h;
  }
  fronte2e::FrontApi f;

 private:
  std::vector<void*> FEngines;
};

}  // namespace capitest
