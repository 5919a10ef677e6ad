// The "ARD Token GOST" engine through engfront over a real PKCS#11 module: SoftHSM2 with its token in the
// test's folder, under the second JaCarta family's file name (the shim beside the engine). SoftHSM2 has
// no GOST, so the user's key is a P-256 ECDSA pair the test makes on the token, and the engine signs in
// its raw form with the mechanisms given by number; the certificate carries the key's point the way a
// GOST certificate carries its key. The library is loaded, the token logged in to with the host's PIN,
// and a wrong or refused PIN and the key time-outs show as the engine reports them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front_api.h"
#include "gost_der.h"
#include "kittest.h"
#include "pkcs11_abi.h"

namespace fronte2e {
namespace {

using TBytes = std::vector<uint8_t>;
using namespace p11;

constexpr int32_t kDeviceID = 1, kCurrentCertificate = 2, kCertificatesDir = 3, kCADir = 4,
                  kKeyRequestTimeOut = 6, kLastOperationTimeOut = 7, kDeviceName = 24, kSignMode = 27,
                  kHashAlg = 28, kSignAlg = 29;
constexpr const char* kData = "payment order 42";
constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// EC keys, which SoftHSM2 has and the engine's interface header does not name.
constexpr CK_KEY_TYPE kKeyEC = 3;
constexpr CK_MECHANISM_TYPE kEcKeyPairGen = 0x1040;
constexpr CK_ATTRIBUTE_TYPE kEcParams = 0x180, kEcPoint = 0x181;
const CK_BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// What the host's PIN callback answers; a null answer refuses.
struct TPinScript {
  const char* Answer = "1234";
  int Calls = 0;
};
TPinScript gPin;

eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  ++gPin.Calls;
  if (!gPin.Answer) return 0;
  const std::u16string pin = plat::Utf8ToUtf16(gPin.Answer);
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  pin.copy(buffer, pin.size());
  buffer[pin.size()] = 0;
  return -1;
}

const gost::TTestCA& CA() {
  static gost::TTestCA* ca = [] {
    auto* made = new gost::TTestCA();
    gost::CreateTestCA(gost::TKeyKind::Gost2001, "Bank CA", *made);
    return made;
  }();
  return *ca;
}

// A P-256 key pair on the token labelled "kit", made through SoftHSM2's module itself (the engine makes
// GOST keys only); its uncompressed point.
bool MakeEcKeyPair(TBytes& point) {
  plat::ModuleHandle module = plat::LoadModule(plat::Utf8ToUtf16(kSoftHsmModule));
  if (!module) return false;
  auto fn = [&](auto& field, const char* name) {
    field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(module, name);
    return field != nullptr;
  };
  TC_Initialize initialize = nullptr;
  TC_Finalize finalize = nullptr;
  TC_GetSlotList slotList = nullptr;
  TC_GetTokenInfo tokenInfo = nullptr;
  TC_OpenSession open = nullptr;
  TC_CloseSession close = nullptr;
  TC_Login login = nullptr;
  TC_GenerateKeyPair generate = nullptr;
  TC_GetAttributeValue get = nullptr;
  bool ok = fn(initialize, "C_Initialize") && fn(finalize, "C_Finalize") && fn(slotList, "C_GetSlotList") &&
            fn(tokenInfo, "C_GetTokenInfo") && fn(open, "C_OpenSession") && fn(close, "C_CloseSession") &&
            fn(login, "C_Login") && fn(generate, "C_GenerateKeyPair") && fn(get, "C_GetAttributeValue") &&
            initialize(nullptr) == CKR_OK;
  if (ok) {
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    CK_SLOT_ID slot = ~CK_SLOT_ID(0);
    if (slotList(CK_TRUE, slots, &count) == CKR_OK)
      for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (tokenInfo(slots[i], &info) == CKR_OK && std::memcmp(info.label, "kit ", 4) == 0) slot = slots[i];
      }
    CK_SESSION_HANDLE session = 0;
    CK_UTF8CHAR pin[] = "1234";
    ok = slot != ~CK_SLOT_ID(0) &&
         open(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK &&
         login(session, CKU_USER, pin, 4) == CKR_OK;
    if (ok) {
      CK_BBOOL yes = CK_TRUE;
      CK_BYTE id[] = "user";
      CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1},
                            {CKA_VERIFY, &yes, 1},
                            {CKA_ID, id, 4},
                            {kEcParams, const_cast<CK_BYTE*>(kP256), sizeof kP256}};
      CK_ATTRIBUTE priv[] = {
          {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_ID, id, 4}};
      CK_MECHANISM mechanism{kEcKeyPairGen, nullptr, 0};
      CK_OBJECT_HANDLE pubKey = 0, privKey = 0;
      CK_BYTE der[80];
      CK_ATTRIBUTE value{kEcPoint, der, sizeof der};
      // The point as SoftHSM2 keeps it: an OCTET STRING of 65 bytes.
      ok = generate(session, &mechanism, pub, 4, priv, 4, &pubKey, &privKey) == CKR_OK &&
           get(session, pubKey, &value, 1) == CKR_OK && value.ulValueLen == 67 && der[0] == 0x04 &&
           der[1] == 65;
      if (ok) point.assign(der + 2, der + 67);
      close(session);
    }
    finalize(nullptr);
  }
  plat::UnloadModule(module);
  return ok;
}

class SoftHsmThroughFront : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"engfront", u"eng_p11token"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + u"p11-softhsm/libjcPKCS11-2.so",
                                 dir / u"libjcPKCS11-2.so", false));
    plat::ForceDirectories(dir / u"tokens");
    const std::string conf = "directories.tokendir = " + kittest::U8(dir / u"tokens") +
                             "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    ASSERT_TRUE(kittest::WriteFile(dir / u"softhsm2.conf", conf));
    plat::SetEnv(u"SOFTHSM2_CONF", dir / u"softhsm2.conf");
    plat::SetEnv(u"P11_SHIM_LOG", dir / u"shim.log");
    const std::string init =
        "SOFTHSM2_CONF='" + kittest::U8(dir / u"softhsm2.conf") +
        "' /usr/bin/softhsm2-util --init-token --free --label kit --so-pin 87654321 --pin 1234 >/dev/null";
    ASSERT_EQ(std::system(init.c_str()), 0);
    TBytes point;
    ASSERT_TRUE(MakeEcKeyPair(point));
    cert = gost::IssueCertificate(CA(), gost::TKeyKind::Gost2001, {{"2.5.4.3", "HSM User"}}, point,
                                  {0x0E, 0x01});
    ASSERT_FALSE(cert.empty());
    gPin = TPinScript{};
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
    plat::UnsetEnv(u"P11_SHIM_LOG");
    plat::UnsetEnv(u"SOFTHSM2_CONF");
  }

  // An engine object on the SoftHSM2 token: raw signatures with SHA-256 and ECDSA by mechanism number,
  // the user's certificate handed in, the host's PIN callback.
  void* Open() {
    const std::u16string root = dir / u"user/";
    for (const char16_t* sub : {u"ABONENTS", u"CA"}) plat::ForceDirectories(root + sub);
    void* h = f.InitCryptoEngine(u"ARD Token GOST");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    opened.push_back(h);
    Set(h, kDeviceName, u"JaCarta-2 GOST");
    Set(h, kCurrentCertificate, u"");
    Set(h, kCertificatesDir, root + u"ABONENTS");
    Set(h, kCADir, root + u"CA");
    Set(h, kSignMode, u"1");
    Set(h, kHashAlg, u"0x250");
    Set(h, kSignAlg, u"0x1041");
    EXPECT_EQ(f.Import(h, 15, 0, reinterpret_cast<const void*>(&Pin), 0), 0);
    // SoftHSM2 lists the initialised token first, then a free slot's token.
    int32_t size = 2048;
    std::vector<char16_t> list(1024);
    EXPECT_EQ(f.ExportObject(h, 35, nullptr, 0, 0, list.data(), &size), 0);
    const std::u16string serials(list.data());
    EXPECT_FALSE(serials.empty());
    Set(h, kDeviceID, serials.substr(0, serials.find(u"\r\n")));
    EXPECT_EQ(f.Import(h, 13, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
    return h;
  }
  void Set(void* h, int32_t no, const std::u16string& value) {
    EXPECT_EQ(f.SetCryptoParamValue(h, no, value.c_str()), 0) << no;
  }
  std::string Sign(void* h, int32_t& rc) {
    std::string sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)), '\0');
    int32_t size = 0;
    rc = f.SignData(h, kData, static_cast<int32_t>(std::strlen(kData)), sig.data(), &size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return sig;
  }
  int32_t Verify(void* h, const char* data, const std::string& sig, std::u16string& signer) {
    std::u16string uid(256, u'\0');
    const int32_t rc = f.VerifyData(h, data, static_cast<int32_t>(std::strlen(data)), sig.data(),
                                    static_cast<int32_t>(sig.size()), uid.data());
    signer = uid.substr(0, uid.find(u'\0'));
    return rc;
  }
  std::string ErrorText(void* h, int32_t code) {
    std::u16string text(256, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return kittest::U8(text.substr(0, text.find(u'\0')));
  }
  int ShimCalls(const std::string& line) {
    const std::string log = kittest::ReadFile(dir / u"shim.log");
    int n = 0;
    for (std::size_t pos = 0; (pos = log.find(line + "\n", pos)) != std::string::npos; ++pos)
      if (pos == 0 || log[pos - 1] == '\n') ++n;
    return n;
  }

  kittest::TempDir dir;
  FrontApi f;
  std::vector<void*> opened;
  TBytes cert;
};

TEST_F(SoftHsmThroughFront, SignsAndVerifiesOnTheToken) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  int32_t rc = -1;
  const std::string sig = Sign(h, rc);
  ASSERT_EQ(rc, 0) << ErrorText(h, rc);
  EXPECT_EQ(sig.rfind("QmSIGN:1;HA:0x250;SA:0x1041;KT:$3;UID:0E01\r\n", 0), 0u) << sig;
  EXPECT_EQ(gPin.Calls, 1);
  EXPECT_EQ(ShimCalls("C_Login -> 0"), 1);
  EXPECT_EQ(ShimCalls("C_Sign -> 0"), 2);  // the length, then the value

  // The signer's certificate in the store: verified on the token with a session key of its point.
  ASSERT_EQ(f.Import(h, 11, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
  std::u16string signer;
  EXPECT_EQ(Verify(h, kData, sig, signer), 0);
  EXPECT_EQ(kittest::U8(signer), "0E01");
  EXPECT_EQ(Verify(h, "payment order 43", sig, signer), 192);
  EXPECT_EQ(ShimCalls("C_DestroyObject -> 0"), 2);
  // The login holds for the next signature.
  Sign(h, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gPin.Calls, 1);

  // SoftHSM2 has no detached PKCS#7 signing of the makers' libraries: the engine passes the 84 on.
  Set(h, kSignMode, u"0");
  Sign(h, rc);
  EXPECT_EQ(rc, 84);
  EXPECT_EQ(ErrorText(h, rc),
            "Вызванная функция не поддерживается модулем сопряжения или не найден дополнительный "
            "подключаемый модуль.");
}

// One engine object through a sequence of signatures: the PIN the host gives, the time-outs of the key,
// and what the engine answers and how it names it.
TEST_F(SoftHsmThroughFront, LoginFailuresAndKeyTimeOuts) {
  void* h = Open();
  ASSERT_NE(h, nullptr);
  const struct {
    const char* step;
    const char* pin;  // the host's answer, null: refused
    const char16_t* keyTimeOut;
    const char16_t* lastOperationTimeOut;
    int waitMs;
    int32_t rc;
    int pinCalls;
    const char* text;  // the engine's text of a failure
  } steps[] = {
      {"wrong PIN", "0000", u"60", u"5", 0, 160, 1, "Функции передан неверный ПИН-код."},
      {"refused PIN", nullptr, u"60", u"5", 0, -9, 1, "Ввод пароля отменен пользователем"},
      {"right PIN", "1234", u"60", u"5", 0, 0, 1, nullptr},
      {"within both time-outs", nullptr, u"60", u"5", 0, 0, 0, nullptr},
      {"last operation longer ago than its time-out", nullptr, u"60", u"1", 1500, -9, 1,
       "Ввод пароля отменен пользователем"},
      {"login after the time-out", "1234", u"60", u"1", 0, 0, 1, nullptr},
      {"no key time-out: each operation logs in", "1234", u"0", u"5", 0, 0, 1, nullptr},
      {"and the next one again", "1234", u"0", u"5", 0, 0, 1, nullptr},
  };
  int logins = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    Set(h, kKeyRequestTimeOut, s.keyTimeOut);
    Set(h, kLastOperationTimeOut, s.lastOperationTimeOut);
    if (s.waitMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.waitMs));
    gPin.Answer = s.pin;
    gPin.Calls = 0;
    int32_t rc = -1;
    Sign(h, rc);
    EXPECT_EQ(rc, s.rc);
    EXPECT_EQ(gPin.Calls, s.pinCalls);
    if (s.text) {
      EXPECT_EQ(ErrorText(h, rc), s.text);
    }
    if (s.pin && s.pinCalls) ++logins;
  }
  // Each PIN given reached the token once: the wrong one refused there, the others accepted.
  EXPECT_EQ(ShimCalls("C_Login -> 160"), 1);
  EXPECT_EQ(ShimCalls("C_Login -> 0"), logins - 1);
}

}  // namespace
}  // namespace fronte2e
