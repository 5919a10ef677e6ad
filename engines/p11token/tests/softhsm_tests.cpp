// The binding over a real PKCS#11 module: SoftHSM2 in a temporary token folder, bound through the shim
// that carries a maker's file name (SoftHSM2 alone lacks the makers' extension names).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "ExtLibs.h"
#include "kittest.h"
#include "ard_token.h"
#include "gost_der.h"
#include "pkcs11_dll.h"
#include "platform.h"

namespace p11token {
namespace {

using namespace p11;

// Fixture for running against SoftHSM2. The suite shares one root folder whose EXE subfolder holds
// the module under the file name the loader opens. Each test gets its own FDir, holding a config
// and a token directory with a freshly initialised token.
class SoftHsm : public ::testing::Test {
 protected:
  // The root is created once for the suite and made the program root, so the loader looks for
  // Exe() under it. It lives until TearDownTestSuite frees it.
  static void SetUpTestSuite() {
    Root = new kittest::TempDir();
    plat::ForceDirectories(*Root / u"EXE");
    fnd::SetRoot(Root->path());
  }
  static void TearDownTestSuite() {
    // Unloads the module before the folder holding its file is deleted.
    UnloadDLL();
    delete Root;
  }
  void SetUp() override {
    // Drops any module loaded by an earlier test and removes its file, so the copy each test makes
    // is the one that gets loaded.
    UnloadDLL();
    plat::RemoveFile(Exe());
    plat::ForceDirectories(FDir / u"tokens");
    // Points SoftHSM2's token store at this test's own folder, with the file backend, so no token
    // survives from one test to the next.
    const std::string conf = "directories.tokendir = " + kittest::U8(FDir / u"tokens") +
                             "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    ASSERT_TRUE(kittest::WriteFile(FDir / u"softhsm2.conf", conf));
    // SoftHSM2 reads its configuration path from this variable when the module is loaded into the
    // process.
    plat::SetEnv(u"SOFTHSM2_CONF", FDir / u"softhsm2.conf");
    const std::string init =
        "SOFTHSM2_CONF='" + kittest::U8(FDir / u"softhsm2.conf") +
        "' /usr/bin/softhsm2-util --init-token --free --label kit --so-pin 87654321 --pin 1234 >/dev/null";
    // A non-zero exit of the init command fails set-up, so every test body can count on a token
    // labelled "kit" that accepts the user PIN used below.
    ASSERT_EQ(std::system(init.c_str()), 0);
  }
  void TearDown() override {
    UnloadDLL();
    plat::UnsetEnv(u"SOFTHSM2_CONF");
  }
  // The loader opens this path for the device names used in these tests. Each test copies either
  // the plain module or the shim here.
  static std::u16string Exe() { return Root->path() + u"EXE/libjcPKCS11-2.so"; }
  static kittest::TempDir* Root;
  kittest::TempDir FDir;
};
kittest::TempDir* SoftHsm::Root = nullptr;

// The plain module loads, and its standard entry points resolve. The maker's extension stays null,
// so AllFunctionInited is false, yet error stays 0.
TEST_F(SoftHsm, PlainModuleIsNotBoundUnderAMakersName) {
  ASSERT_TRUE(plat::CopyFileTo(u"/usr/lib/softhsm/libsofthsm2.so", Exe(), false));
  TDllPKCS11* dll = nullptr;
  int32_t error = 0;
  LoadDLLForDevice(u"JaCarta-2 GOST", dll, error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(dll->LibraryLoaded);
  EXPECT_FALSE(dll->AllFunctionInited);
  EXPECT_NE(dll->C_Verify, nullptr);
  EXPECT_EQ(dll->C_EX_CreateCSR, nullptr);
}

// Through the shim, every entry point resolves. The second C_Initialize answering
// ALREADY_INITIALIZED shows that Initialize() already initialised the library.
TEST_F(SoftHsm, FactsThroughTheShim) {
  ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + u"p11-softhsm/libjcPKCS11-2.so", Exe(), false));
  TDllPKCS11* dll = nullptr;
  int32_t error = 0;
  LoadDLLForDevice(u"JaCarta-2 GOST", dll, error);
  ASSERT_TRUE(dll->AllFunctionInited);
  ASSERT_EQ(dll->Initialize(), 0);
  EXPECT_EQ(dll->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);

  CK_ULONG count = 0;
  // Two-call pattern: a null array asks only for the count, and the second call fills an array of
  // that size.
  ASSERT_EQ(dll->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  // SoftHSM2 lists the initialised token and one free slot.
  ASSERT_GE(count, 1u);
  std::vector<CK_SLOT_ID> slots(count);
  ASSERT_EQ(dll->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
  // All bits set marks "no slot found yet", since no real slot id is expected to take that value.
  CK_SLOT_ID slot = ~CK_SLOT_ID(0);
  for (CK_SLOT_ID candidate : slots) {
    CK_TOKEN_INFO token{};
    // Token labels are 32 bytes, blank-padded and not NUL-terminated, so the label "kit" shows up
    // as "kit " in its first four bytes.
    if (dll->C_GetTokenInfo(candidate, &token) == CKR_OK && std::string((char*)token.label, 4) == "kit ")
      slot = candidate;
  }
  ASSERT_NE(slot, ~CK_SLOT_ID(0));
  CK_SESSION_HANDLE s1 = 0, s2 = 0;
  // Two sessions on one token are needed to show that a login covers the whole token rather than
  // one session.
  ASSERT_EQ(dll->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s1), CKR_OK);
  ASSERT_EQ(dll->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s2), CKR_OK);
  CK_UTF8CHAR wrong[] = "0000", right[] = "1234";
  CK_MECHANISM_INFO info{};
  CK_MECHANISM rsaGen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 1024;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE pubTemplate[] = {{0x121 /* CKA_MODULUS_BITS */, &bits, sizeof bits}, {CKA_TOKEN, &yes, 1}};
  CK_ATTRIBUTE privTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
  CK_OBJECT_HANDLE pub = 0, priv = 0, cert = 0;
  CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_BYTE der[] = {0x30, 0x03, 0x02, 0x01, 0x01}, id[] = {1}, label[] = "c";
  // Six attributes, without the subject SoftHSM2 requires of an X.509 certificate.
  CK_ATTRIBUTE certTemplate[] = {{CKA_CLASS, &certClass, sizeof certClass},
                                 {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                 {CKA_TOKEN, &yes, 1},
                                 {CKA_VALUE, der, sizeof der},
                                 {CKA_ID, id, sizeof id},
                                 {CKA_LABEL, label, 1}};
  CK_ATTRIBUTE none[1] = {};

  // Each call runs while the array is built, and braced initialisers are evaluated in order. So
  // each fact sees the state left by the one before it: the login follows the wrong PIN, and the
  // second search follows the first.
  const struct {
    const char* fact;
    CK_RV got;
    CK_RV expected;
  } facts[] = {
      {"wrong PIN", dll->C_Login(s1, CKU_USER, wrong, 4), CKR_PIN_INCORRECT},
      {"login", dll->C_Login(s1, CKU_USER, right, 4), CKR_OK},
      {"second login on the token", dll->C_Login(s2, CKU_USER, right, 4), CKR_USER_ALREADY_LOGGED_IN},
      {"GOST key pair mechanism", dll->C_GetMechanismInfo(slot, CKM_GOSTR3410_KEY_PAIR_GEN, &info),
       CKR_MECHANISM_INVALID},
      {"GOST hash mechanism", dll->C_GetMechanismInfo(slot, CKM_GOSTR3411, &info), CKR_MECHANISM_INVALID},
      {"RSA key pair", dll->C_GenerateKeyPair(s1, &rsaGen, pubTemplate, 2, privTemplate, 2, &pub, &priv),
       CKR_OK},
      {"RSA public key has no CKA_VALUE", dll->C_GetAttributeValue(s1, pub, &value, 1),
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"certificate of six attributes", dll->C_CreateObject(s1, certTemplate, 6, &cert),
       CKR_TEMPLATE_INCOMPLETE},
      {"search", dll->C_FindObjectsInit(s1, none, 0), CKR_OK},
      {"second search without Final", dll->C_FindObjectsInit(s1, none, 0), CKR_OPERATION_ACTIVE},
      {"Final", dll->C_FindObjectsFinal(s1), CKR_OK},
  };
  // EXPECT rather than ASSERT, so every mismatching fact is reported, each labelled by its text.
  for (const auto& f : facts) EXPECT_EQ(f.got, f.expected) << f.fact;
  int32_t code = 0;
  // CheckExec returns false for a non-OK result and stores that result in code. The shim forwards
  // the extension call, but SoftHSM2 has nothing behind it.
  EXPECT_FALSE(dll->CheckExec(
      u"Test", code, dll->C_EX_CreateCSR(s1, pub, nullptr, 0, nullptr, nullptr, priv, nullptr, 0, nullptr, 0),
      u"C_EX_CreateCSR"));
  EXPECT_EQ(code, static_cast<int32_t>(CKR_FUNCTION_NOT_SUPPORTED));
  EXPECT_EQ(dll->C_CloseSession(s1), CKR_OK);
  EXPECT_EQ(dll->C_CloseSession(s2), CKR_OK);
}

// The PIN HostPin hands out. Tests set it before each login.
std::u16string gPin;
// Copies at most size-1 characters and always terminates the string. The -1 return is the "PIN
// given" answer; the rig's callback returns 0 to refuse.
eng::LongBool KIT_STDCALL HostPin(const char16_t*, char16_t* buffer, int32_t size) {
  const std::size_t n = std::min<std::size_t>(gPin.size(), static_cast<std::size_t>(size) - 1);
  gPin.copy(buffer, n);
  buffer[n] = 0;
  return -1;
}

// The token wrapper's login over SoftHSM2: a wrong PIN passes its 160 through, and a second wrapper
// logging in to the token another wrapper is logged in to takes the 256 it gets as success. SoftHSM2
// has no GOST key for the certificate, so both end at the key search (-23) after the login.
TEST_F(SoftHsm, WrapperLoginPassesWrongPinThroughAndTakesAlreadyLoggedIn) {
  ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + u"p11-softhsm/libjcPKCS11-2.so", Exe(), false));
  // The shim writes each call and its return code to this log, which is read at the end.
  kittest::EnvScope log(u"P11_SHIM_LOG", FDir / u"shim.log");
  gost::TTestCA ca;
  // The CA certificate serves only as the wrappers' own certificate. Its key is not on the token,
  // so the key search fails.
  ASSERT_TRUE(gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca));
  TUserParam params;
  params.DeviceName = u"JaCarta-2 GOST";
  int32_t error = -1;
  // This wrapper only lists serials; the two below log in.
  TARDToken_DLL probe(error, params);
  ASSERT_EQ(error, 0);
  std::string serials;
  ASSERT_EQ(probe.GetTokenSerialList(serials), 0);
  // SoftHSM2 lists the initialised token first, then a free slot's token.
  const std::string serial = serials.substr(0, serials.find("\r\n"));
  ASSERT_FALSE(serial.empty()) << serials;
  params.SerialNo = plat::Utf8ToUtf16(serial);
  // Clears callbacks kept for the whole process, so only HostPin, set through the first wrapper,
  // answers. The second wrapper sets none of its own and still logs in.
  ResetProcessPasswordCallbacks();
  TARDToken_DLL first(error, params), second(error, params);
  first.SetInternalPasswordCallback(nullptr, &HostPin);
  for (TARDToken_DLL* w : {&first, &second})
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(ca.Certificate.data(), static_cast<int32_t>(ca.Certificate.size())), 0);
  // Order matters: the wrong PIN must come before any successful login, or the token would already
  // be logged in and the 160 would never be seen.
  gPin = u"0000";
  EXPECT_EQ(first.CheckSelfPrivKeyExist(), 160);
  gPin = u"1234";
  EXPECT_EQ(first.CheckSelfPrivKeyExist(), -23);
  EXPECT_EQ(second.CheckSelfPrivKeyExist(), -23);
  const std::string calls = kittest::ReadFile(FDir / u"shim.log");
  EXPECT_NE(calls.find("C_Login -> 160\n"), std::string::npos);
  EXPECT_NE(calls.find("C_Login -> 256\n"), std::string::npos);
  // Leaves no process-wide callback pointing at HostPin for later tests.
  ResetProcessPasswordCallbacks();
}

}  // namespace
}  // namespace p11token
