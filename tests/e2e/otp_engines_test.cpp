// The three one-time-password engines through engfront, as a host uses them: passwords through the
// four callbacks, signatures, verification against registered certificates, digests and reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_api.h"
#include "kittest.h"
#include "otp_test_host.h"

namespace fronte2e {
namespace {

using otptest::Host;

// One engine type under test: the name handed to InitCryptoEngine, the library that holds it, the
// prefix its UIDs carry and the type word written into its signature blocks.
struct TVariant {
  const char16_t* EngineType;
  const char16_t* Library;
  std::u16string UIDPrefix;
  std::string TypeWord;
};

const TVariant kVariants[] = {
    {u"eToken Pass", u"eng_otptoken", u"ETOKEN:", "ETOKEN"},
    {u"SMS", u"eng_otptext", u"PHONE:", "SMS"},
    {u"Password", u"eng_otpword", u"TANKEY:", "TANKEY"},
};

// The test expects the text between the first two "[]" markers, "Payment order No. 1, 1000.00", to
// reach the host as the visual part of the document.
constexpr std::string_view kDocument = "[]Payment order No. 1, 1000.00[]payer account 40702810...";

// Cuts a filled fixed-size buffer at its first NUL. If there is no NUL, find returns npos and the
// whole buffer is kept.
std::u16string Text(const std::u16string& buffer) { return buffer.substr(0, buffer.find(u'\0')); }

// Turns each byte into two upper-case hex digits. For example, 0xB2 gives kDigits[11] and
// kDigits[2], which is "B2".
std::string UpperHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// Runs once per entry of kVariants, so every test body runs against each of the three engines.
class OTPEngines : public ::testing::TestWithParam<TVariant> {
 protected:
  static void SetUpTestSuite() {
    // Binds the shared front once for the whole suite. A failed load or bind aborts the suite
    // setup.
    ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  }
  static void TearDownTestSuite() {
    if (f.Module) plat::UnloadModule(f.Module);
    // Resets the function table so that nothing points into the unloaded module.
    f = FrontApi{};
  }
  // The host script is global state shared by the callbacks, so each test starts from a fresh
  // default script.
  void SetUp() override { Host() = otptest::THostScript{}; }
  void TearDown() override {
    // Frees every engine that Open created. Handles whose init failed were never recorded.
    for (void* h : opened) f.DoneCryptoEngine(h);
  }

  // An engine of the type with a signer, a validity period and the scripted host's callbacks.
  void* Open(const char16_t* type, const char16_t* user) {
    // On failure nothing is recorded, and the caller gets nullptr to assert on.
    void* h = f.InitCryptoEngine(type);
    if (!h) return nullptr;
    opened.push_back(h);
    f.SetCryptoParamValue(h, 1, user);
    f.SetCryptoParamValue(h, 5, u"01.01.2020");
    f.SetCryptoParamValue(h, 6, u"31.12.2099");
    f.Import(h, 15, otp::kSetGetPassword, reinterpret_cast<const void*>(&otptest::HostGetPassword), 0);
    f.Import(h, 15, otp::kSetFreePassword, reinterpret_cast<const void*>(&otptest::HostFreePassword), 0);
    f.Import(h, 15, otp::kSetInputPassword, reinterpret_cast<const void*>(&otptest::HostInputPassword), 0);
    f.Import(h, 15, otp::kSetCheckPassword, reinterpret_cast<const void*>(&otptest::HostCheckPassword), 0);
    return h;
  }
  // Sizes the output to GetMaxSignatureLength and passes that capacity in through size, which
  // comes back as the real length. Any nonzero code is turned into an empty string, so callers
  // assert non-empty.
  static std::string Sign(void* h, const std::string& password, std::string_view data = kDocument) {
    Host().Password = password;
    std::string block(static_cast<std::size_t>(f.GetMaxSignatureLength(h)), '\0');
    int32_t size = static_cast<int32_t>(block.size());
    if (f.SignData(h, data.data(), static_cast<int32_t>(data.size()), block.data(), &size, nullptr) != 0)
      return {};
    block.resize(static_cast<std::size_t>(size));
    return block;
  }
  static int32_t Verify(void* h, const std::string& block, std::u16string* signer = nullptr,
                        std::string_view data = kDocument) {
    // The +1 leaves room for the terminator after a UID of the maximum length.
    std::u16string uid(static_cast<std::size_t>(f.GetMaxUIDLength(h)) + 1, u'\0');
    int32_t r = f.VerifyData(h, data.data(), static_cast<int32_t>(data.size()), block.data(),
                             static_cast<int32_t>(block.size()), uid.data());
    if (signer) *signer = Text(uid);
    return r;
  }
  // Registers the certificate of a password made by the engine `from` in the engine `to`.
  static int32_t Register(void* to, void* from, const std::string& password) {
    int32_t size = 0;
    const auto n = static_cast<int32_t>(password.size());
    // The first call passes a null buffer to learn the size, and the second fills a buffer of that
    // size. The first nonzero code is returned unchanged.
    if (int32_t r = f.ExportObject(from, 28, password.data(), n, 0, nullptr, &size); r != 0) return r;
    std::string certificate(static_cast<std::size_t>(size), '\0');
    if (int32_t r = f.ExportObject(from, 28, password.data(), n, 0, certificate.data(), &size); r != 0)
      return r;
    return f.Import(to, 11, 0, certificate.data(), size);
  }

  // Shared by every test in the suite and bound in SetUpTestSuite; opened is per test.
  static inline FrontApi f;
  std::vector<void*> opened;
};

TEST_P(OTPEngines, SignsAndVerifiesWithThePasswordOfTheHost) {
  const TVariant& v = GetParam();
  void* h = Open(v.EngineType, u"ivanov");
  ASSERT_NE(h, nullptr);
  std::u16string uid(105, u'\0');
  ASSERT_EQ(f.GetCurrentUserUID(h, uid.data()), 0);
  EXPECT_EQ(Text(uid), v.UIDPrefix + u"ivanov");

  const std::string block = Sign(h, "pw-ivanov");
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(Host().OtpType, v.TypeWord);
  EXPECT_EQ(Host().VisualAtGet, u"Payment order No. 1, 1000.00");
  // The block has four leading bytes, then the NUL-terminated type word. For SMS this is "SMS\0"
  // at offsets 4 to 7, so the UID starts at 8.
  EXPECT_EQ(block.substr(4, v.TypeWord.size() + 1), v.TypeWord + '\0');

  std::u16string signer;
  // The engine's own certificate is not registered yet, so verification fails with -17 until
  // Register below.
  EXPECT_EQ(Verify(h, block, &signer), -17);
  ASSERT_EQ(Register(h, h, "pw-ivanov"), 0);
  EXPECT_EQ(Verify(h, block, &signer), 0);
  EXPECT_EQ(signer, v.UIDPrefix + u"ivanov");

  std::string data(kDocument);
  // Changes the final '.' (0x2E) to '/' (0x2F), which must make the signature fail to verify with
  // -14.
  data.back() ^= 1;
  EXPECT_EQ(Verify(h, block, nullptr, data), -14);
  // Every signed field of the block: the UID, the password identifier and the signing time.
  const std::size_t uidAt = 4 + v.TypeWord.size() + 1;
  const std::size_t pswIDAt = block.find(std::string("id-0001\0", 8));
  ASSERT_NE(pswIDAt, std::string::npos);
  // The signing time is taken to begin two bytes past the 8-byte "id-0001\0" identifier.
  for (std::size_t at : {uidAt, pswIDAt, pswIDAt + 8 + 2}) {
    std::string tampered = block;
    tampered[at] ^= 1;
    EXPECT_EQ(Verify(h, tampered), -14) << at;
  }
  // Cut after R: S is missing.
  const std::size_t sAt = block.rfind('\0', block.size() - 2) + 1;
  EXPECT_EQ(Verify(h, block.substr(0, sAt)), -12);

  std::u16string text(256, u'\0');
  f.GetCryptoErrorString(h, -17, text.data());
  EXPECT_EQ(Text(text), u"Подпись не подтверждена: открытый ключ подписанта не найден в хранилище.");
}

// A bank engine holds the certificates of both users. A signature made with A's password on B's
// engine must not verify as anyone's.
TEST_P(OTPEngines, SignatureByKeyAClaimingUserBIsRefused) {
  const TVariant& v = GetParam();
  void* bank = Open(v.EngineType, u"bank");
  void* a = Open(v.EngineType, u"userA");
  void* b = Open(v.EngineType, u"userB");
  ASSERT_TRUE(bank && a && b);
  ASSERT_EQ(Register(bank, a, "pw-A"), 0);
  ASSERT_EQ(Register(bank, b, "pw-B"), 0);
  // The holder of A's password signs on B's engine, so the block and its certificate name B.
  const std::string forged = Sign(b, "pw-A");
  ASSERT_FALSE(forged.empty());
  std::u16string signer;
  // The block names userB, but its certificate does not match the one registered for B, so the
  // store check refuses it and still reports the claimed signer.
  EXPECT_EQ(Verify(bank, forged, &signer), -17);
  EXPECT_EQ(signer, v.UIDPrefix + u"userB");
  // Leaving out the validity check leaves out only the dates, not the store.
  std::u16string uid(static_cast<std::size_t>(f.GetMaxUIDLength(bank)) + 1, u'\0');
  EXPECT_EQ(f.VerifySignWOCheckValidity(bank, kDocument.data(), static_cast<int32_t>(kDocument.size()),
                                        forged.data(), static_cast<int32_t>(forged.size()), uid.data()),
            -17);
  // The genuine pairs of engine and password verify, which shows that the refusal above is not a
  // general failure.
  EXPECT_EQ(Verify(bank, Sign(b, "pw-B"), &signer), 0);
  EXPECT_EQ(Verify(bank, Sign(a, "pw-A"), &signer), 0);
  EXPECT_EQ(signer, v.UIDPrefix + u"userA");
}

TEST_P(OTPEngines, HashDataOfAbc) {
  void* h = Open(GetParam().EngineType, u"ivanov");
  ASSERT_NE(h, nullptr);
  const std::string hex = "B285056DBF18D7392D7677369524DD14747459ED8143997E163B2986F92FD42C";
  // For each output type the size is queried first with a null buffer, then filled. Type 0 yields
  // raw bytes, compared through UpperHex; types 1 and 2 yield text, compared directly.
  for (int32_t outType : {0, 1, 2}) {
    int32_t size = 0;
    ASSERT_EQ(f.HashData(h, "abc", 3, outType, nullptr, &size), 0);
    std::string out(static_cast<std::size_t>(size), '\0');
    ASSERT_EQ(f.HashData(h, "abc", 3, outType, out.data(), &size), 0);
    const std::string expected = outType == 0   ? hex
                                 : outType == 1 ? "soUFbb8Y1zktdnc2lSTdFHR0We2BQ5l+Fjsphvkv1Cw="
                                                : hex;
    EXPECT_EQ(outType == 0 ? UpperHex(out) : out, expected) << outType;
  }
}

TEST_P(OTPEngines, CallbackRefusalsThroughTheFront) {
  void* h = Open(GetParam().EngineType, u"ivanov");
  ASSERT_NE(h, nullptr);
  // The input callback refuses, and the sign fails with -10. The expected call list shows that the
  // free callback still runs after the refusal.
  Host().InputResult = 1;
  char block[3072];
  int32_t size = sizeof block;
  EXPECT_EQ(f.SignData(h, "x", 1, block, &size, nullptr), -10);
  EXPECT_EQ(Host().Calls, (std::vector<std::string>{"get", "input", "free"}));
  Host() = otptest::THostScript{};
  // The get callback's code 3 and its message are expected in the -7 error text.
  Host().GetResult = 3;
  Host().GetError = u"занято";
  EXPECT_EQ(f.SignData(h, "x", 1, block, &size, nullptr), -7);
  std::u16string text(256, u'\0');
  f.GetCryptoErrorString(h, -7, text.data());
  EXPECT_EQ(Text(text), u"Ошибка #3 запроса пароля. занято");
  EXPECT_EQ(f.EncodeData(h, block, &size, nullptr), -3);
}

// Names each instance after its TypeWord: ETOKEN, SMS and TANKEY.
INSTANTIATE_TEST_SUITE_P(EachType, OTPEngines, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.TypeWord); });

// A signature made by one library verifies in the others once the signer's certificate is there.
TEST(OTPEnginesAcross, SignatureOfOneLibraryVerifiesInTheOthers) {
  // Uses its own FrontApi rather than the fixture's, because this test is not part of the
  // parameterised suite.
  FrontApi f;
  ASSERT_TRUE(f.Bind(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"engfront"))));
  Host() = otptest::THostScript{};
  Host().Password = "pw-cross";
  std::vector<void*> engines;
  for (const TVariant& v : kVariants) {
    void* h = f.InitCryptoEngine(v.EngineType);
    ASSERT_NE(h, nullptr);
    engines.push_back(h);
    f.SetCryptoParamValue(h, 1, u"ivanov");
    f.SetCryptoParamValue(h, 5, u"01.01.2020");
    f.SetCryptoParamValue(h, 6, u"31.12.2099");
  }
  // Only the SMS engine is given callbacks, and only three of them; the check callback is not set.
  // The SMS engine alone signs.
  void* sms = engines[1];
  f.Import(sms, 15, otp::kSetGetPassword, reinterpret_cast<const void*>(&otptest::HostGetPassword), 0);
  f.Import(sms, 15, otp::kSetFreePassword, reinterpret_cast<const void*>(&otptest::HostFreePassword), 0);
  f.Import(sms, 15, otp::kSetInputPassword, reinterpret_cast<const void*>(&otptest::HostInputPassword), 0);
  std::string block(3072, '\0');
  int32_t size = 3072;
  ASSERT_EQ(f.SignData(sms, "doc", 3, block.data(), &size, nullptr), 0);
  block.resize(static_cast<std::size_t>(size));
  int32_t certSize = 0;
  // Kind 19 extracts the signer's certificate from the signature block, again by the two-call size
  // pattern.
  ASSERT_EQ(f.ExportObject(sms, 19, block.data(), size, 0, nullptr, &certSize), 0);
  std::string certificate(static_cast<std::size_t>(certSize), '\0');
  ASSERT_EQ(f.ExportObject(sms, 19, block.data(), size, 0, certificate.data(), &certSize), 0);
  for (void* h : engines) {
    // Registering that certificate is enough for each engine, including the two other types, to
    // verify the SMS signature and report the PHONE: UID.
    ASSERT_EQ(f.Import(h, 11, 0, certificate.data(), certSize), 0);
    char16_t uid[105];
    EXPECT_EQ(f.VerifyData(h, "doc", 3, block.data(), size, uid), 0);
    EXPECT_EQ(std::u16string(uid), u"PHONE:ivanov");
  }
  for (void* h : engines) f.DoneCryptoEngine(h);
  plat::UnloadModule(f.Module);
}

TEST(OTPEnginesAcross, CompatibleTypes) {
  for (const TVariant& v : kVariants) {
    // Loads each engine library directly, bypassing engfront, to call its exported
    // CheckCompatibles.
    plat::ModuleHandle m = plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(v.Library));
    ASSERT_NE(m, nullptr);
    auto check = plat::FindFunction<eng::TCheckCompatibles>(m, "CheckCompatibles");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check(u"OpenSSL"), 1);
    EXPECT_EQ(check(u"Ms Crypto API 2.0"), 1);
    // The match is case-sensitive, and the engine's own type name is not reported as compatible.
    EXPECT_EQ(check(u"openssl"), 0);
    EXPECT_EQ(check(u"SMS"), 0);
    plat::UnloadModule(m);
  }
}

}  // namespace
}  // namespace fronte2e
