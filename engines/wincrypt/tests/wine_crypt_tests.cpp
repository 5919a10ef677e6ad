// Enveloped messages under Wine, over Wine's AES provider and the test PKI: the user encrypts for the
// correspondent, for both of them at once, and each decrypts with the key of its own container; a message
// for someone else, damaged data and unknown or expired recipients give their codes and leave the buffer
// as it was (a failed encrypting call reports its length); the retry when the provider reports too
// little room.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_test_pki.h"
#include "kittest.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr const char* kRc2 = "1.2.840.113549.3.2";
constexpr int32_t kNotForUs = static_cast<int32_t>(0x8009200C);

const std::u16string& Dir() {
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-crypt\\";
  return dir;
}

// The correspondent's own folder: its certificate as self.cer, the CA, and the user among its
// correspondents.
std::u16string AbonentDir() { return Dir() + u"abonent\\"; }

const capitest::TTestPki& Pki() {
  static const capitest::TTestPki pki = [] {
    capitest::TTestPki p(std::wstring(Dir().begin(), Dir().end()));
    if (p.Ready()) {
      // The user among the user's own correspondents too, so that one message can name both.
      kittest::WriteFile(Dir() + u"ABONENTS\\user.cer", p.User.Der);
      for (const char16_t* sub : {u"", u"CA", u"ABONENTS"})
        CreateDirectoryW(reinterpret_cast<const wchar_t*>((AbonentDir() + sub).c_str()), nullptr);
      kittest::WriteFile(AbonentDir() + u"self.cer", p.Abonent.Der);
      kittest::WriteFile(AbonentDir() + u"CA\\ca.cer", p.Ca.Der);
      kittest::WriteFile(AbonentDir() + u"ABONENTS\\user.cer", p.User.Der);
    }
    return p;
  }();
  return pki;
}

TPubKeyIdentifiers Ids(const std::u16string& folder, const std::wstring& container) {
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"FIXED_NAME:" + std::u16string(container.begin(), container.end());
  ids.aCACertificate = folder + u"CA";
  ids.aCurrentUserCertificate = folder + u"self.cer";
  ids.aAbonentCertPath = folder + u"ABONENTS";
  ids.aVerifyCert = true;
  return ids;
}

std::vector<BYTE> Plain(std::size_t n) {
  std::vector<BYTE> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
  return v;
}

class CapiCrypt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
  }
  void SetUp() override {
    user = std::make_unique<TCryptoAPI20_DLL>(kAes);
    abonent = std::make_unique<TCryptoAPI20_DLL>(kAes);
    userIds = Ids(Dir(), Pki().User.Container);
    abonentIds = Ids(AbonentDir(), Pki().Abonent.Container);
  }
  void TearDown() override {
    user->ClearSecretKeyAndCurrentCert();
    abonent->ClearSecretKeyAndCurrentCert();
  }
  // Encrypts data for the list into a buffer with the room the engine announces.
  int32_t Encrypt(const std::vector<BYTE>& data, const std::u16string& uids, int recipients,
                  std::vector<BYTE>& buffer, uint32_t& size) {
    buffer = data;
    buffer.resize(data.size() + 1024 * recipients + 4096, 0xEE);
    size = static_cast<uint32_t>(data.size());
    return user->EncryptBuffer(buffer.data(), size, kRc2, uids, userIds, 5, 60);
  }
  int32_t Decrypt(TCryptoAPI20_DLL& w, const TPubKeyIdentifiers& ids, std::vector<BYTE> buffer, uint32_t size,
                  std::vector<BYTE>& out) {
    const int32_t rc = w.DecryptBuffer(buffer.data(), size, ids, 5, 60, kRc2);
    out.assign(buffer.begin(), buffer.begin() + size);
    return rc;
  }
  std::unique_ptr<TCryptoAPI20_DLL> user, abonent;
  TPubKeyIdentifiers userIds, abonentIds;
};

TEST_F(CapiCrypt, EachRecipientDecryptsAndNoOneElse) {
  const std::vector<BYTE> data = Plain(1000);
  std::vector<BYTE> buffer, out;
  uint32_t size = 0;
  // One recipient: the correspondent decrypts, the user (not a recipient) cannot.
  ASSERT_EQ(Encrypt(data, u"Kit Test Abonent", 1, buffer, size), 0);
  EXPECT_GT(size, data.size());
  ASSERT_EQ(Decrypt(*abonent, abonentIds, buffer, size, out), 0);
  EXPECT_EQ(out, data);
  std::vector<BYTE> before(buffer.begin(), buffer.begin() + size);
  EXPECT_EQ(Decrypt(*user, userIds, buffer, size, out), kNotForUs);
  EXPECT_EQ(out, before);  // buffer and size kept

  // Two recipients in one message: each decrypts it.
  ASSERT_EQ(Encrypt(data, u"Kit Test Abonent;Kit Test User", 2, buffer, size), 0);
  ASSERT_EQ(Decrypt(*abonent, abonentIds, buffer, size, out), 0);
  EXPECT_EQ(out, data);
  ASSERT_EQ(Decrypt(*user, userIds, buffer, size, out), 0);
  EXPECT_EQ(out, data);
}

TEST_F(CapiCrypt, RefusedEncryptionsLeaveTheBufferAlone) {
  const std::vector<BYTE> data = Plain(64);
  struct Case {
    const char* name;
    std::u16string uids;
    const char* alg;
    int32_t code;
    bool sizeKept;  // else the size is the length the failed system call reported (Wine reports 0)
  } cases[] = {
      {"unknown recipient in the list", u"Kit Test Abonent;Nobody", kRc2, 11, true},
      {"empty list", u";", kRc2, 11, true},
      {"expired recipient", u"Kit Test Expired", kRc2, 49, true},
      {"no algorithm", u"Kit Test Abonent", "", 12, true},
      // The system's encryption itself fails: its code and the length it reported.
      {"an algorithm the system does not know", u"Kit Test Abonent", "1.2.3.4.5",
       static_cast<int32_t>(CRYPT_E_UNKNOWN_ALGO), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> buffer = data;
    buffer.resize(data.size() + 5120, 0xEE);
    const std::vector<BYTE> before = buffer;
    uint32_t size = static_cast<uint32_t>(data.size());
    EXPECT_EQ(user->EncryptBuffer(buffer.data(), size, c.alg, c.uids, userIds, 5, 60), c.code);
    EXPECT_EQ(size, c.sizeKept ? data.size() : 0u);
    EXPECT_EQ(buffer, before);
  }
}

// The system's encrypting call failing: with any code but "more data" the size becomes the length the
// call reported; a failure of the retry after "more data" leaves it as the caller gave it.
int gFailingCalls = 0;
DWORD gFirstError = 0;
decltype(TCapiEntryPoints::FCryptEncryptMessage) gRealEncrypt3 = nullptr;
BOOL WINAPI FailingEncrypt(PCRYPT_ENCRYPT_MESSAGE_PARA p, DWORD n, PCCERT_CONTEXT* certs, const BYTE* in,
                           DWORD inSize, BYTE* out, DWORD* outSize) {
  if (!out) return gRealEncrypt3(p, n, certs, in, inSize, out, outSize);
  const bool first = gFailingCalls++ == 0;
  *outSize = first ? 77 : 99;
  SetLastError(first ? gFirstError : static_cast<DWORD>(NTE_FAIL));
  return FALSE;
}

TEST_F(CapiCrypt, FailedSystemCallReportsItsLength) {
  gRealEncrypt3 = user->F.FCryptEncryptMessage;
  user->F.FCryptEncryptMessage = &FailingEncrypt;
  const std::vector<BYTE> data = Plain(100);
  const struct {
    const char* name;
    DWORD firstError;
    uint32_t size;
  } cases[] = {
      {"the call fails", static_cast<DWORD>(NTE_FAIL), 77},
      {"the retry after more data fails", ERROR_MORE_DATA, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gFailingCalls = 0;
    gFirstError = c.firstError;
    std::vector<BYTE> buffer = data;
    buffer.resize(data.size() + 5120, 0xEE);
    const std::vector<BYTE> before = buffer;
    uint32_t size = static_cast<uint32_t>(data.size());
    EXPECT_EQ(user->EncryptBuffer(buffer.data(), size, kRc2, u"Kit Test Abonent", userIds, 5, 60),
              static_cast<int32_t>(NTE_FAIL));
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(buffer, before);
  }
}

TEST_F(CapiCrypt, DamagedDataGivesTheSystemCode) {
  const std::vector<BYTE> data = Plain(300);
  std::vector<BYTE> buffer, out;
  uint32_t size = 0;
  ASSERT_EQ(Encrypt(data, u"Kit Test Abonent", 1, buffer, size), 0);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"garbage", Plain(200)},
      {"cut short", std::vector<BYTE>(buffer.begin(), buffer.begin() + size / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t rc = Decrypt(*abonent, abonentIds, c.bytes, static_cast<uint32_t>(c.bytes.size()), out);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, kCapiZeroLastError);  // the system's own code
    EXPECT_EQ(out, c.bytes);
  }
}

// The provider's second call reporting too little room: the retry with the length it reports.
int gMoreDataCalls = 0;
decltype(TCapiEntryPoints::FCryptEncryptMessage) gRealEncrypt = nullptr;
BOOL WINAPI ShortEncrypt(PCRYPT_ENCRYPT_MESSAGE_PARA p, DWORD n, PCCERT_CONTEXT* certs, const BYTE* in, DWORD inSize,
                         BYTE* out, DWORD* outSize) {
  if (out && gMoreDataCalls++ == 0) {
    DWORD need = 0;
    gRealEncrypt(p, n, certs, in, inSize, nullptr, &need);
    *outSize = need + 16;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  return gRealEncrypt(p, n, certs, in, inSize, out, outSize);
}

TEST_F(CapiCrypt, MoreDataIsRetriedOnce) {
  gRealEncrypt = user->F.FCryptEncryptMessage;
  user->F.FCryptEncryptMessage = &ShortEncrypt;
  gMoreDataCalls = 0;
  const std::vector<BYTE> data = Plain(500);
  std::vector<BYTE> buffer, out;
  uint32_t size = 0;
  ASSERT_EQ(Encrypt(data, u"Kit Test Abonent", 1, buffer, size), 0);
  EXPECT_EQ(gMoreDataCalls, 2);
  ASSERT_EQ(Decrypt(*abonent, abonentIds, buffer, size, out), 0);
  EXPECT_EQ(out, data);
}

}  // namespace

namespace {

// A provider whose envelope outgrows the room the engine announces (8000 bytes of padding reported).
decltype(TCapiEntryPoints::FCryptEncryptMessage) gRealEncrypt2 = nullptr;
BOOL WINAPI LongEncrypt(PCRYPT_ENCRYPT_MESSAGE_PARA p, DWORD n, PCCERT_CONTEXT* certs, const BYTE* in, DWORD inSize,
                        BYTE* out, DWORD* outSize) {
  const DWORD cap = *outSize;
  if (!gRealEncrypt2(p, n, certs, in, inSize, out, outSize)) return FALSE;
  *outSize = out ? cap : *outSize + 8000;
  return TRUE;
}

TEST_F(CapiCrypt, EnvelopeLongerThanTheRoomIsRefused) {
  gRealEncrypt2 = user->F.FCryptEncryptMessage;
  user->F.FCryptEncryptMessage = &LongEncrypt;
  const std::vector<BYTE> data = Plain(100);
  std::vector<BYTE> buffer = data;
  buffer.resize(data.size() + 5120, 0xEE);
  const std::vector<BYTE> before = buffer;
  uint32_t size = static_cast<uint32_t>(data.size());
  EXPECT_EQ(user->EncryptBuffer(buffer.data(), size, kRc2, u"Kit Test Abonent", userIds, 5, 60), kCapiTooSmall);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(buffer, before);
}

}  // namespace
