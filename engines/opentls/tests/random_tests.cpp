/*
 * Tests TOpenSSLRandomGenerator, which combines a Windows provider (TMSProvider) with a crypto
 * library loaded by name; stub libraries count its polls, seeds and file writes. PrepareRandom
 * polls once when no provider is available, then seeds the clock on every call, and it returns
 * distinct codes for a missing library, missing functions and a failed poll. GetRandomInBuf
 * reports the stub's draw result. A seed file is remembered only when it loads whole, and it is
 * written back once when the generator is destroyed.
 */
#include "random_sources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace opentls {
namespace {

using test::StubName;
using test::TStub;

// A provider that cannot be had: natively there is no advapi32 at all; under Wine a missing file.
class RandomSources : public ::testing::Test {
 protected:
  // Built from a library name that does not exist, so the provider never loads.
  TMSProvider FNoProvider{u"no_such_advapi.dll"};
};

TEST_F(RandomSources, PollSeedsOnceWhenTheProviderIsMissing) {
  // The stub's counters outlive each test, so each test reads them first and compares the
  // differences.
  TStub stub(u"opentls_stub_full");
  stub.Set("poll", 1);
  long polls = stub.Get("poll_calls"), seeds = stub.Get("seed_calls"), seedBytes = stub.Get("seed_bytes");
  TOpenSSLRandomGenerator generator(FNoProvider, StubName(u"opentls_stub_full"));
  EXPECT_FALSE(FNoProvider.IsLibraryLoaded());
  EXPECT_EQ(generator.PrepareRandom(), 0);
  EXPECT_EQ(stub.Get("poll_calls"), polls + 1);
  EXPECT_EQ(stub.Get("seed_calls"), seeds + 1);  // the clock
  // The clock adds 4 bytes of seed.
  EXPECT_EQ(stub.Get("seed_bytes"), seedBytes + 4);
  EXPECT_TRUE(generator.Seeded());
  // Seeded for the life of the generator: later calls add the clock only.
  EXPECT_EQ(generator.PrepareRandom(), 0);
  EXPECT_EQ(stub.Get("poll_calls"), polls + 1);
  EXPECT_EQ(stub.Get("seed_calls"), seeds + 2);
}

TEST_F(RandomSources, FailedPollIsMinus10AndIsRetried) {
  TStub stub(u"opentls_stub_full");
  stub.Set("poll", 0);
  TOpenSSLRandomGenerator generator(FNoProvider, StubName(u"opentls_stub_full"));
  // A poll returning 0 gives kErrRandomInit and leaves the generator unseeded, so the next call
  // polls again.
  EXPECT_EQ(generator.PrepareRandom(), kErrRandomInit);
  EXPECT_FALSE(generator.Seeded());
  stub.Set("poll", 1);
  EXPECT_EQ(generator.PrepareRandom(), 0);
}

TEST_F(RandomSources, LibraryStatesGiveTheirCodes) {
  TOpenSSLRandomGenerator missing(FNoProvider, u"opentls_no_such_libcrypto.dll");
  EXPECT_EQ(missing.PrepareRandom(), kErrRandomLibraryNotLoaded);
  EXPECT_FALSE(missing.IsLibraryLoaded());

  // This stub loads but lacks the write function, so the library counts as loaded without all its
  // functions.
  TOpenSSLRandomGenerator incomplete(FNoProvider, StubName(u"opentls_stub_no_rand_write"));
  EXPECT_EQ(incomplete.PrepareRandom(), kErrRandomFunctionsMissing);
  EXPECT_TRUE(incomplete.IsLibraryLoaded());
  EXPECT_FALSE(incomplete.IsAllFunctionInited());
}

TEST_F(RandomSources, FailingGeneratorFailsTheDraw) {
  TStub stub(u"opentls_stub_full");
  TOpenSSLRandomGenerator generator(FNoProvider, StubName(u"opentls_stub_full"));
  uint8_t buffer[16] = {};
  stub.Set("bytes", 1);
  EXPECT_TRUE(generator.GetRandomInBuf(buffer, sizeof(buffer)));
  // 0x5A in the last byte shows the stub filled the whole buffer.
  EXPECT_EQ(buffer[15], 0x5A);
  for (long failure : {0L, -1L}) {
    stub.Set("bytes", failure);
    EXPECT_FALSE(generator.GetRandomInBuf(buffer, sizeof(buffer))) << failure;
  }
  stub.Set("bytes", 1);
  // A null buffer fails even when the stub succeeds.
  EXPECT_FALSE(generator.GetRandomInBuf(nullptr, 16));
}

TEST_F(RandomSources, SeedFileIsRememberedOnlyWhenWhole) {
  TStub stub(u"opentls_stub_full");
  long writes = stub.Get("write_file_calls");
  {
    TOpenSSLRandomGenerator generator(FNoProvider, StubName(u"opentls_stub_full"));
    stub.Set("load", 1000);
    // 1000 loaded bytes are less than 1024, so the file is not remembered and destruction writes
    // nothing.
    EXPECT_FALSE(generator.InitRandByFile(u"seed.rnd"));
    EXPECT_TRUE(generator.RandomFilename().empty());
  }
  EXPECT_EQ(stub.Get("write_file_calls"), writes);
  {
    TOpenSSLRandomGenerator generator(FNoProvider, StubName(u"opentls_stub_full"));
    stub.Set("load", 1024);
    EXPECT_TRUE(generator.InitRandByFile(u"seed.rnd"));
    EXPECT_EQ(generator.RandomFilename(), u"seed.rnd");
    stub.Set("load", 0);
    // A name is already remembered, so the call returns true without loading and keeps seed.rnd.
    EXPECT_TRUE(generator.InitRandByFile(u"other.rnd"));  // already remembered
    EXPECT_EQ(generator.RandomFilename(), u"seed.rnd");
  }
  EXPECT_EQ(stub.Get("write_file_calls"), writes + 1);
  // Restores the stub's load size for later tests that share it.
  stub.Set("load", 1024);
}

#if defined(_WIN32)
TEST_F(RandomSources, FirstPrepareDrawsOnceFromTheWindowsProvider) {
  TStub stub(u"opentls_stub_full");
  TMSProvider provider;
  ASSERT_TRUE(provider.IsAllFunctionInited());
  long polls = stub.Get("poll_calls"), seedBytes = stub.Get("seed_bytes");
  TOpenSSLRandomGenerator generator(provider, StubName(u"opentls_stub_full"));
  EXPECT_EQ(generator.PrepareRandom(), 0);
  EXPECT_EQ(provider.DrawCount(), 1u);
  EXPECT_EQ(stub.Get("poll_calls"), polls);
  // The provider adds 1024 bytes and the clock adds 4, and no poll is made.
  EXPECT_EQ(stub.Get("seed_bytes"), seedBytes + 1024 + 4);
  EXPECT_EQ(generator.PrepareRandom(), 0);
  // The second call does not draw from the provider again.
  EXPECT_EQ(provider.DrawCount(), 1u);
}
#else
TEST(RandomSourcesNative, NoWindowsProviderHere) {
  TMSProvider provider;
  EXPECT_FALSE(provider.IsLibraryLoaded());
  uint8_t buffer[8];
  // Without the library, no bytes are drawn.
  EXPECT_FALSE(provider.GetRandomFromMsDRV(buffer, sizeof(buffer)));
}
#endif

#if defined(KIT_OPENTLS_REAL_LIBCRYPTO)
TEST(RandomSourcesReal, ProcessGeneratorPreparesAndDraws) {
  EXPECT_EQ(PrepareRandom(), 0);
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_TRUE(TOpenSSLRandomGenerator::Shared().GetRandomInBuf(a, sizeof(a)));
  EXPECT_TRUE(TOpenSSLRandomGenerator::Shared().GetRandomInBuf(b, sizeof(b)));
  // Two draws of 32 bytes from the process-wide generator must differ.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}
#endif

}  // namespace
}  // namespace opentls
