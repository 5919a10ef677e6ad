/*
 * Tests how TOpenSSLLibrary loads and binds libcrypto and how TOpenSSL_DLL reports it: the version
 * gate, a missing module, a missing or failing entry point, and the status mapping. These tests
 * run against stub libraries whose reported values TStub sets by name. The tests under
 * KIT_OPENTLS_REAL_LIBCRYPTO use the installed library through the shared instance, covering one
 * load for all wrappers, error texts, and the binding of renamed or removed names.
 */
#include "openssl_library.h"

#include <gtest/gtest.h>

#include <memory>

#include "openssl_dll.h"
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
  // 0x0090607F and below are refused; 0x0090700F and every later value listed pass.
  const Case cases[] = {
      {0x0090000FUL, kErrVersionUnsupported},
      {0x0090600FUL, kErrVersionUnsupported},
      {0x0090607FUL, kErrVersionUnsupported},
      {0x0090700FUL, 0},
      {0x0090802FUL, 0},
      {0x1000207FUL, 0},
      {0x1010117FUL, 0},
      {0x30000160UL, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TOpenSSLLibrary::CheckLibraryVersion(c.version), c.expected) << std::hex << c.version;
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
  // The stub reports the version it is given, and the gate runs before any other name is bound.
  stub.Set("version", 0x0090607FL);  // 0.9.6g
  TOpenSSLLibrary refused(StubName(u"opentls_stub_full"));
  TOpenSSLLibrary::TState state = refused.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  EXPECT_EQ(refused.CheckLibraryVersion(), kErrVersionUnsupported);
  // Nothing else was bound.
  EXPECT_EQ(refused.Functions().FRSA_sign, nullptr);

  stub.Set("version", 0x0090700FL);  // 0.9.7
  // Counts calls into the stub's OpenSSL_add_all_algorithms; an accepted attach makes exactly one.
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
  // Puts the stub back to 0x0090807F, which the later cases also use as an accepted version.
  stub.Set("version", 0x0090807FL);
}

TEST(Binding, MissingRequiredNameFailsWithDebugLine) {
  TDebugLines lines;
  // This stub exports everything except RSA_sign. The module loads but binding fails, and the
  // missing name is listed and written to the debug output with the stub's path.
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
  // Every name resolves here, yet the attach fails because the add-all-algorithms step reports an
  // exception. The debug line names libeay32.dll whatever module was loaded.
  TOpenSSLLibrary library(StubName(u"opentls_stub_no_addall"));
  TOpenSSLLibrary::TState state = library.Attach();
  EXPECT_TRUE(state.Loaded);
  EXPECT_FALSE(state.AllFunctionsInited);
  EXPECT_TRUE(library.MissingEntryPoints().empty());
  EXPECT_TRUE(lines.Contains(
      "OpenSSL_add_all_algorithms Exception exception: OpenSSL_add_all_algorithms procedure not defined in "
      "libeay32.dll"));
}

TEST(Binding, WrapperStatusFollowsTheLibrary) {
  TStub stub(u"opentls_stub_full");
  struct Case {
    const char16_t* library;
    long version;
    int32_t status;
  };
  // A module that is not found gives kErrLibraryNotLoaded, while a refused version or a missing
  // name gives kErrFunctionsMissing. Only the missing module makes IsLibraryLoaded false.
  const Case cases[] = {
      {u"opentls_no_such_libcrypto.dll", 0, kErrLibraryNotLoaded},
      {u"opentls_stub_full.dll", 0x0090607FL, kErrFunctionsMissing},
      {u"opentls_stub_full.dll", 0x0090807FL, 0},
      {u"opentls_stub_no_rsa_sign.dll", 0x0090807FL, kErrFunctionsMissing},
  };
  for (const Case& c : cases) {
    stub.Set("version", c.version);
    TOpenSSLLibrary library(c.library);
    TOpenSSL_DLL wrapper(library);
    EXPECT_EQ(wrapper.Status(), c.status) << kittest::U8(c.library) << " " << std::hex << c.version;
    EXPECT_EQ(wrapper.IsLibraryLoaded(), c.status != kErrLibraryNotLoaded);
  }
  stub.Set("version", 0x0090807FL);
}

#if defined(KIT_OPENTLS_REAL_LIBCRYPTO)

TEST(Binding, TwoWrappersShareOneLoad) {
  auto first = std::make_unique<TOpenSSL_DLL>();
  TOpenSSL_DLL second;
  ASSERT_EQ(first->Status(), 0);
  ASSERT_EQ(second.Status(), 0);
  plat::ModuleHandle handle = TOpenSSLLibrary::Shared().Handle();
  // Both wrappers hand out the same function table.
  EXPECT_EQ(&first->F(), &second.F());
  first.reset();
  // The library stays for the other wrapper.
  EXPECT_EQ(TOpenSSLLibrary::Shared().Handle(), handle);
  EXPECT_EQ(plat::FindLoadedModule(TOpenSSLLibrary::kLibraryName), handle);
  // A new wrapper made after that binds without error.
  EXPECT_EQ(TOpenSSL_DLL().Status(), 0);
}

TEST(Binding, LibraryErrorsAndTheirTexts) {
  TOpenSSL_DLL wrapper;
  ASSERT_EQ(wrapper.Status(), 0);
  EXPECT_EQ(wrapper.LastLibraryError(), 0u);
  // A failing decode leaves its reason in the queue; the last one is answered and the queue emptied.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
  const unsigned char* p = junk;
  // Four bytes that cannot be decoded as a certificate, so d2i_X509 returns null and queues an
  // error.
  EXPECT_EQ(wrapper.F().Fd2i_X509(nullptr, &p, sizeof(junk)), nullptr);
  uint32_t code = wrapper.LastLibraryError();
  EXPECT_NE(code, 0u);
  EXPECT_EQ(wrapper.LastLibraryError(), 0u);
  std::u16string text = wrapper.MakeCryptoMessage(code);
  // The text starts with a fixed prefix followed by the library's own error string.
  EXPECT_EQ(text.rfind(u"OpenSSL internal error: error:", 0), 0u) << kittest::U8(text);
  EXPECT_GT(text.size(), 40u);
}

TEST(Binding, CurrentLibraryBindsThroughReplacementsAndStandIns) {
  TOpenSSLLibrary& library = TOpenSSLLibrary::Shared();
  TOpenSSLLibrary::TState state = library.Attach();
  ASSERT_TRUE(state.Loaded);
  EXPECT_TRUE(state.AllFunctionsInited) << ::testing::PrintToString(library.MissingEntryPoints());
  // Only a 3.x or later library is expected here.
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
