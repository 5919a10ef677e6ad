#include "openssl_library.h"

#include <gtest/gtest.h>

#include "sha0.h"
#include "test_support.h"

namespace opentls {
namespace {

using test::StubName;
using test::TDebugLines;
using test::TStub;

TEST(Binding, VersionGate) {
  struct Case {
    unsigned long version;
    int32_t expected;
  };
  const Case cases[] = {
      {0x0090000FUL, kErrVersionUnsupported}, {0x0090600FUL, kErrVersionUnsupported},
      {0x0090607FUL, kErrVersionUnsupported}, {0x0090700FUL, 0},
      {0x0090802FUL, 0},                      {0x1000207FUL, 0},
      {0x1010117FUL, 0},                      {0x30000160UL, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TOpenSSLLibrary::CheckLibraryVersion(c.version), c.expected) << std::hex << c.version;
}

TEST(Binding, MissingLibraryIsNotLoaded) {
  TOpenSSLLibrary library(u"opentls_no_such_libcrypto.dll");
  TOpenSSLLibrary::TState state = library.Attach();
  EXPECT_FALSE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  // A failed load is tried again.
  EXPECT_FALSE(library.Attach().Loaded);
}

TEST(Binding, OldLibraryIsRefusedByTheVersionGate) {
  TStub stub(u"opentls_stub_full");
  ASSERT_TRUE(stub.Loaded());
  stub.Set("version", 0x0090607FL);  // 0.9.6g
  TOpenSSLLibrary refused(StubName(u"opentls_stub_full"));
  TOpenSSLLibrary::TState state = refused.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  EXPECT_EQ(refused.CheckLibraryVersion(), kErrVersionUnsupported);
  // Nothing else was bound.
  EXPECT_EQ(refused.Functions().FRSA_sign, nullptr);

  stub.Set("version", 0x0090700FL);  // 0.9.7
  long addAllBefore = stub.Get("add_all_calls");
  TOpenSSLLibrary accepted(StubName(u"opentls_stub_full"));
  state = accepted.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_TRUE(state.AllFunctionsInited);
  EXPECT_EQ(accepted.CheckLibraryVersion(), 0);
  EXPECT_TRUE(accepted.MissingEntryPoints().empty());
  EXPECT_EQ(accepted.CheckRC5Support(), 0);
  EXPECT_EQ(stub.Get("add_all_calls"), addAllBefore + 1);
  // An old library's own SHA is used where it has one.
  EXPECT_NE(accepted.Functions().FSHA, &Sha0OneShot);
  stub.Set("version", 0x0090807FL);
}

TEST(Binding, MissingRequiredNameFailsWithDebugLine) {
  TDebugLines lines;
  TOpenSSLLibrary library(StubName(u"opentls_stub_no_rsa_sign"));
  TOpenSSLLibrary::TState state = library.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  EXPECT_EQ(library.MissingEntryPoints(), std::vector<std::string>{"RSA_sign"});
  EXPECT_TRUE(lines.Contains("TOpenSSL_DLL: entry point RSA_sign not found in " +
                             kittest::U8(StubName(u"opentls_stub_no_rsa_sign"))));
}

TEST(Binding, LibraryWithoutAddAllAlgorithmsFails) {
  TDebugLines lines;
  TOpenSSLLibrary library(StubName(u"opentls_stub_no_addall"));
  TOpenSSLLibrary::TState state = library.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  EXPECT_TRUE(library.MissingEntryPoints().empty());
  EXPECT_TRUE(lines.Contains(
      "OpenSSL_add_all_algorithms Exception exception: OpenSSL_add_all_algorithms procedure not defined in "
      "libeay32.dll"));
}

#if defined(KIT_OPENTLS_REAL_LIBCRYPTO)

TEST(Binding, CurrentLibraryBindsThroughReplacementsAndStandIns) {
  TOpenSSLLibrary& library = TOpenSSLLibrary::Shared();
  TOpenSSLLibrary::TState state = library.Attach();
  ASSERT_TRUE(state.Loaded);
  EXPECT_TRUE(state.AllFunctionsInited) << ::testing::PrintToString(library.MissingEntryPoints());
  EXPECT_GE(library.VersionNumber(), 0x30000000UL);
  const TOpenSSLFunctions& f = library.Functions();
  // Renamed in 1.1 / 3.0.
  EXPECT_NE(f.Fsk_num, nullptr);
  EXPECT_NE(f.FEVP_PKEY_bits, nullptr);
  EXPECT_NE(f.FX509_STORE_CTX_trusted_stack, nullptr);
  // Gone: SHA-0 is the engine's own; RC5 is not in this build.
  EXPECT_EQ(f.FSHA, &Sha0OneShot);
  EXPECT_EQ(library.CheckRC5Support(), kErrFunctionsMissing);
  // The same module again: the library is loaded once.
  EXPECT_EQ(library.Attach().Loaded, true);
  EXPECT_EQ(plat::FindLoadedModule(TOpenSSLLibrary::kLibraryName), library.Handle());
}

#endif

}  // namespace
}  // namespace opentls
