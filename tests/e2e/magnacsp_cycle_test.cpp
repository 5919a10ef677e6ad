// The "M-Pro v2.x" engine as a host drives it through engfront over the M-Pro stand-in: two
// installations, each with its own key, certificate and folders made from a test PKI, sign, verify,
// encrypt and decrypt for each other.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "front_api.h"
#include "kittest.h"
#include "test_pki.h"

namespace fronte2e {
namespace {

constexpr int32_t kCurrentCert = 1, kCertsDir = 2, kPrivateDir = 3, kRequest = 9, kOrganization = 14,
                  kCommonName = 16, kEncryptForUID = 19, kUIDType = 20, kKeysTimeout = 22, kNewKeysPath = 23,
                  kCADir = 25, kCRLDir = 26;

std::string Text(const std::u16string& s) { return kittest::U8(s.c_str()); }

struct Pki {
  mptest::Cert ca, user, other, stranger, revoked;
};
const Pki& SharedPki() {
  static const Pki* pki = [] {
    auto* p = new Pki();
    p->ca = mptest::MakeCert("Test CA", 1, nullptr, -1, 3650, true);
    p->user = mptest::MakeCert("Test User", 0x0A1B, &p->ca);
    p->other = mptest::MakeCert("Other User", 0x0B02, &p->ca);
    p->stranger = mptest::MakeCert("Stranger", 0x0C03, &p->ca);
    // Revoked by the CA in one test; no other uses it (the library's context, revocation lists
    // included, may outlive a test: on Windows the library stays loaded).
    p->revoked = mptest::MakeCert("Revoked User", 0x0F0F, &p->ca);
    return p;
  }();
  return *pki;
}

class MProCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"engfront", u"eng_magnacsp", u"mespro3"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }

  // An installation in its own folder: key, own certificate, the CA and the given correspondents.
  void* Install(const std::u16string& name, const mptest::Cert& own,
                const std::vector<const mptest::Cert*>& others) {
    const std::u16string root = dir / name;
    const std::u16string sep(1, plat::kPathDelimiter);
    for (const char16_t* sub : {u"keys", u"pub", u"ca", u"crl"}) plat::ForceDirectories(root + sep + sub);
    EXPECT_TRUE(kittest::WriteFile(root + sep + u"keys" + sep + u"user.key", mptest::PrivatePem(own)));
    EXPECT_TRUE(kittest::WriteFile(root + sep + u"keys" + sep + u"user.key.pub", mptest::PublicPem(own)));
    EXPECT_TRUE(kittest::WriteFile(root + sep + u"self.cer", own.pem));
    EXPECT_TRUE(kittest::WriteFile(root + sep + u"ca" + sep + u"ca.cer", SharedPki().ca.pem));
    int n = 0;
    for (const mptest::Cert* o : others)
      EXPECT_TRUE(kittest::WriteFile(
          root + sep + u"pub" + sep + u"c" + kittest::U16(std::to_string(n++)) + u".cer", o->pem));
    void* h = f.InitCryptoEngine(u"M-Pro v2.x");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    opened.push_back(h);
    const std::pair<int32_t, std::u16string> values[] = {
        {kCurrentCert, root + sep + u"self.cer"}, {kCertsDir, root + sep + u"pub"},
        {kPrivateDir, root + sep + u"keys"},      {kCADir, root + sep + u"ca"},
        {kCRLDir, root + sep + u"crl"},           {kUIDType, u"SN"}};
    for (const auto& [number, value] : values) EXPECT_EQ(f.SetCryptoParamValue(h, number, value.c_str()), 0);
    return h;
  }
  std::u16string ErrorText(void* h, int32_t code) {
    std::u16string text(261, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return text.substr(0, text.find(u'\0'));
  }
  std::vector<uint8_t> Sign(void* h, const std::string& data, int32_t& rc) {
    std::vector<uint8_t> sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)));
    int32_t size = static_cast<int32_t>(sig.size());
    rc = f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return sig;
  }
  int32_t Verify(void* h, const std::string& data, const std::vector<uint8_t>& sig, std::string& signer) {
    std::u16string uid(static_cast<std::size_t>(f.GetMaxUIDLength(h)) + 1, u'\0');
    const int32_t rc = f.VerifyData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                                    static_cast<int32_t>(sig.size()), uid.data());
    signer = Text(uid);
    return rc;
  }
  int32_t Encrypt(void* h, const std::string& data, const char16_t* uids, std::vector<uint8_t>& block) {
    block.assign(data.begin(), data.end());
    block.resize(data.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(h, uids ? uids : u"")));
    int32_t size = static_cast<int32_t>(data.size());
    const int32_t rc = f.EncodeData(h, block.data(), &size, const_cast<char16_t*>(uids));
    block.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  int32_t Decrypt(void* h, std::vector<uint8_t> block, std::string& plain) {
    int32_t size = static_cast<int32_t>(block.size());
    char16_t uid[779] = {};
    const int32_t rc = f.DecodeData(h, block.data(), &size, uid);
    plain.assign(reinterpret_cast<const char*>(block.data()), rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }

  kittest::TempDir dir;
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(MProCycle, TwoInstallationsSignVerifyEncryptDecrypt) {
  const Pki& pki = SharedPki();
  void* a = Install(u"a", pki.user, {&pki.other, &pki.stranger});
  void* b = Install(u"b", pki.other, {&pki.user, &pki.revoked});
  ASSERT_TRUE(a && b);

  char16_t uid[779] = {};
  ASSERT_EQ(f.GetCurrentUserUID(a, uid), 0);
  EXPECT_EQ(std::u16string(uid), u"0A1B");

  const std::string data(1024, 'x');
  int32_t rc = 0;
  const std::vector<uint8_t> sig = Sign(a, data, rc);
  ASSERT_EQ(rc, 0) << Text(ErrorText(a, rc));
  std::string signer;
  EXPECT_EQ(Verify(b, data, sig, signer), 0);
  EXPECT_EQ(signer, "0A1B");
  EXPECT_NE(Verify(b, data + "!", sig, signer), 0);

  // a encrypts for b: b decrypts, a cannot.
  std::vector<uint8_t> block;
  ASSERT_EQ(Encrypt(a, "salary list", u"0B02", block), 0);
  std::string plain;
  EXPECT_EQ(Decrypt(b, block, plain), 0);
  EXPECT_EQ(plain, "salary list");
  // A block for a recipient whose key no installation holds opens nowhere.
  std::vector<uint8_t> foreign;
  ASSERT_EQ(Encrypt(a, "not for us", u"0C03", foreign), 0);
  EXPECT_NE(Decrypt(a, foreign, plain), 0);
  EXPECT_NE(Decrypt(b, foreign, plain), 0);
  // The default recipient from "Encrypt for UID".
  ASSERT_EQ(f.SetCryptoParamValue(b, kEncryptForUID, u"0A1B"), 0);
  ASSERT_EQ(Encrypt(b, "reply", nullptr, block), 0);
  EXPECT_EQ(Decrypt(a, block, plain), 0);
  EXPECT_EQ(plain, "reply");

  // Error texts through the front: an engine code and a library code.
  EXPECT_EQ(ErrorText(a, -126), u"Parameters index out of bounds!");
  EXPECT_FALSE(ErrorText(a, 1003).empty());
  // An exception in an export (here a null size argument) answers -102; its text has the prefix.
  std::vector<uint8_t> none(static_cast<std::size_t>(f.GetMaxSignatureLength(a)));
  EXPECT_EQ(f.SignData(a, data.data(), static_cast<int32_t>(data.size()), none.data(), nullptr, nullptr),
            -102);
  EXPECT_EQ(ErrorText(a, -102).rfind(u"An exception in the function - ", 0), 0u) << Text(ErrorText(a, -102));

  // The CA revokes a correspondent's certificate: once b includes the list, that signature no longer
  // verifies, a's still does.
  const std::string revokedSig = mptest::SignDetached(pki.revoked, data);
  const std::vector<uint8_t> signedByRevoked(revokedSig.begin(), revokedSig.end());
  EXPECT_EQ(Verify(b, data, signedByRevoked, signer), 0);
  EXPECT_EQ(signer, "0F0F");
  const std::u16string crl = dir / u"revoked.crl";
  ASSERT_TRUE(kittest::WriteFile(crl, mptest::MakeCrlPem(pki.ca, {0x0F0F})));
  ASSERT_EQ(f.IncludeCRL(b, crl.c_str()), 0);
  EXPECT_NE(Verify(b, data, signedByRevoked, signer), 0);
  EXPECT_EQ(Verify(b, data, sig, signer), 0);
}

// A host signs document after document with one key: the key is loaded from its file once.
TEST_F(MProCycle, ThousandSignaturesLoadTheKeyOnce) {
  kittest::EnvScope log(u"MPRO_STANDIN_LOG", dir / u"mpro.log");
  const Pki& pki = SharedPki();
  void* a = Install(u"a", pki.user, {});
  ASSERT_TRUE(a);
  ASSERT_EQ(f.SetCryptoParamValue(a, kKeysTimeout, u"3600"), 0);
  const std::string data(1024, 'p');
  for (int i = 0; i < 1000; ++i) {
    int32_t rc = 0;
    Sign(a, data, rc);
    ASSERT_EQ(rc, 0) << i << ": " << Text(ErrorText(a, rc));
  }
  int loads = 0, signatures = 0;
  const std::string trace = kittest::ReadFile(dir / u"mpro.log");
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string_view line(trace.data() + at, end - at);
    loads += line.rfind("AddPSEPrivateKey", 0) == 0;
    signatures += line.rfind("SignBufferEx ", 0) == 0;
    at = end + 1;
  }
  EXPECT_EQ(signatures, 1000);
  EXPECT_EQ(loads, 1);
}

TEST_F(MProCycle, TransfersTravelBetweenInstallations) {
  const Pki& pki = SharedPki();
  void* a = Install(u"a", pki.user, {&pki.other});
  void* b = Install(u"b", pki.other, {&pki.user});
  ASSERT_TRUE(a && b);
  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(a)), '\0');
  ASSERT_EQ(transfer.size(), 25096u);
  int32_t rc = f.ExcludeSelfPublicKeyTransfer(a, transfer.data());
  ASSERT_EQ(rc, 0) << Text(ErrorText(a, rc));
  // b reads, reports and takes in a's certificate under its UID.
  char16_t uid[256] = {};
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(b, transfer.c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), u"0A1B");
  std::u16string report(8449, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByTransfer(b, transfer.c_str(), report.data()), 0);
  EXPECT_NE(Text(report).find("Test User"), std::string::npos);
  ASSERT_EQ(f.IncludePublicKeyTransfer(b, transfer.c_str()), 0);
  const std::u16string sep(1, plat::kPathDelimiter);
  EXPECT_TRUE(plat::FileExists(dir / u"b" + sep + u"pub" + sep + u"0A1B.cer"));
  // A damaged transfer changes nothing.
  transfer[transfer.find('\0') / 2] ^= 1;
  EXPECT_NE(f.IncludePublicKeyTransfer(b, transfer.c_str()), 0);
}

// Remote key generation as a host runs it through the front: a new key and its request (a transfer at
// steps 0 and 10, PEM text at step 20), the CA's certificate back, installed under its own UID.
TEST_F(MProCycle, RemoteGenerationSteps) {
  const Pki& pki = SharedPki();
  const std::u16string sep(1, plat::kPathDelimiter);
  // The request for a new key needs its full room: one character less answers "Low memory".
  void* h = Install(u"r11", pki.user, {&pki.other});
  ASSERT_TRUE(h);
  ASSERT_EQ(f.SetCryptoParamValue(h, kNewKeysPath, (dir / u"r11" + sep + u"new").c_str()), 0);
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, nullptr, &size), 0);
  std::string out(static_cast<std::size_t>(size), '\0');
  --size;
  EXPECT_EQ(f.ExportObject(h, 11, nullptr, 0, 0, out.data(), &size), -117);
  EXPECT_EQ(static_cast<std::size_t>(size), out.size());

  struct Row {
    int32_t step;
    long serial;
  } rows[] = {{0, 0x0E00}, {10, 0x0E10}, {20, 0x0E20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    // Each run in an installation of its own, signing with the user's key.
    const std::u16string name = u"r" + kittest::U16(std::to_string(row.step));
    const std::u16string root = dir / name;
    void* a = Install(name, pki.user, {&pki.other});
    ASSERT_TRUE(a);
    ASSERT_EQ(f.SetCryptoParamValue(a, kOrganization, u"Bank client"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(a, kCommonName, u"Remote User"), 0);
    const std::u16string keys = root + sep + u"new";
    ASSERT_EQ(f.SetCryptoParamValue(a, kNewKeysPath, keys.c_str()), 0);
    ASSERT_EQ(f.SetCryptoParamValue(a, kRequest, (keys + u".p10").c_str()), 0);
    std::string started(25096, '\0');
    int32_t step = row.step;
    int32_t rc = f.RemoteGenerateStartEx(a, nullptr, started.data(), &step);
    ASSERT_EQ(rc, 0) << Text(ErrorText(a, rc));
    EXPECT_EQ(step, 1);
    started.resize(std::strlen(started.c_str()));
    std::string request = started;
    if (row.step != 20) {
      // A transfer signed by the current key: its content is the request.
      int32_t length = 0;
      ASSERT_EQ(f.ExportObject(a, 6, started.c_str(), 0, 0, nullptr, &length), 0);
      request.assign(static_cast<std::size_t>(length), '\0');
      ASSERT_EQ(f.ExportObject(a, 6, started.c_str(), 0, 0, request.data(), &length), 0);
    }
    ASSERT_EQ(request.rfind("-----BEGIN ", 0), 0u) << request;
    const mptest::Cert issued = mptest::IssueFromRequest(request, row.serial, pki.ca);
    ASSERT_FALSE(issued.pem.empty());
    // The CA's answer: the PEM text at step 20, else a transfer of the certificate, which must match the
    // request's transfer.
    std::string answer = issued.pem;
    if (row.step != 20) {
      answer.assign(25096, '\0');
      int32_t length = static_cast<int32_t>(answer.size());
      ASSERT_EQ(f.ExportObject(a, 16, issued.der.data(), static_cast<int32_t>(issued.der.size()), 0,
                               answer.data(), &length),
                0);
      int32_t match = 0;
      ASSERT_EQ(f.CertAndRequestTransferMatch(a, answer.c_str(), started.c_str(), &match), 0);
      EXPECT_NE(match, 0);
    }
    // The host turns to the new key before a plain-text finish, after a transfer's (whose finish checks
    // the certificate against the new key itself).
    if (row.step == 20) {
      ASSERT_EQ(f.SetCryptoParamValue(a, kPrivateDir, keys.c_str()), 0);
    }
    step = row.step;
    rc = f.RemoteGenerateFinishEx(a, answer.c_str(), &step);
    ASSERT_EQ(rc, 0) << Text(ErrorText(a, rc));
    EXPECT_EQ(step, 1);
    ASSERT_EQ(f.SetCryptoParamValue(a, kPrivateDir, keys.c_str()), 0);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04lX", row.serial);
    const std::u16string uid = kittest::U16(buffer);
    EXPECT_TRUE(plat::FileExists(root + sep + u"pub" + sep + uid + u".cer"));
    char16_t current[779] = {};
    ASSERT_EQ(f.GetCurrentUserUID(a, current), 0);
    EXPECT_EQ(std::u16string(current), uid);
  }
}

// How long the prompt test waits for each of its steps. A wait ends as soon as its step is done; the limit
// only bounds a failing run, and an emulated machine running other tests beside this one takes many
// seconds for a step (a stall holds its call until the prompt is released, after every check).
constexpr std::chrono::seconds kStepWait{300};

// The host's password prompt for a key: the first request waits until the test lets it answer; before
// that it calls the engine itself, as a host may from its prompt, and says whether those calls returned.
struct Prompt {
  FrontApi* f = nullptr;
  void* own = nullptr;    // the engine object whose key is asked for
  void* other = nullptr;  // an engine object on another wrapper
  std::promise<void> entered, callEngine, release;
  std::promise<bool> calledBack;
  std::future<bool> helper;  // the calls made on the prompt's behalf; joined by the test
  std::atomic<int> asked{0};

  static Prompt*& Current() {
    static Prompt* current = nullptr;
    return current;
  }
  static eng::LongBool KIT_STDCALL Callback(const char16_t*, char16_t* buffer, int32_t size) {
    Prompt& p = *Current();
    if (p.asked++ == 0) {
      p.entered.set_value();
      p.callEngine.get_future().wait_for(kStepWait);
      // Another thread's lookup waits for this key's wrapper meanwhile: the host's calls must return.
      p.helper = std::async(std::launch::async, [&p] {
        std::u16string text(261, u'\0');
        p.f->GetCryptoErrorString(p.own, 1003, text.data());
        char16_t uid[779] = {};
        return text[0] != 0 && p.f->GetCurrentUserUID(p.other, uid) == 0 && std::u16string(uid) == u"0A1B";
      });
      const bool done = p.helper.wait_for(kStepWait) == std::future_status::ready;
      p.calledBack.set_value(done);
      p.release.get_future().wait_for(kStepWait);
    }
    const std::u16string password = u"secret";
    if (size <= static_cast<int32_t>(password.size())) return 0;
    password.copy(buffer, password.size());
    buffer[password.size()] = 0;
    return 1;
  }
};

// One wrapper's operation waiting for the user (its key's password) stalls no other wrapper's lookup,
// even while a second call of the waiting wrapper is in its lookup, and a host that calls the engine
// from its password prompt gets its answers.
TEST_F(MProCycle, AWrapperWaitingForThePasswordStallsNoOtherWrapper) {
  const Pki& pki = SharedPki();
  void* a = Install(u"a", pki.other, {&pki.user});
  void* b = Install(u"b", pki.user, {&pki.other});
  ASSERT_TRUE(a && b);
  // a's key is encrypted: loading it asks the host for the password.
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, pki.other.key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                          const_cast<char*>("secret")),
            1);
  char* pem = nullptr;
  const long length = BIO_get_mem_data(bio, &pem);
  const std::string encrypted(pem, static_cast<std::size_t>(length));
  BIO_free(bio);
  const std::u16string sep(1, plat::kPathDelimiter);
  ASSERT_TRUE(kittest::WriteFile(dir / u"a" + sep + u"keys" + sep + u"user.key", encrypted));

  Prompt prompt;
  prompt.f = &f;
  prompt.own = a;
  prompt.other = b;
  Prompt::Current() = &prompt;
  for (void* h : {a, b})
    ASSERT_EQ(f.Import(h, 15, 0, reinterpret_cast<const void*>(&Prompt::Callback), 0), 0);
  const std::string data(512, 's');
  auto signing = std::async(std::launch::async, [&] {
    int32_t rc = 0;
    Sign(a, data, rc);
    return rc;
  });
  // Every thread is joined below whatever happens, so the prompt outlives its callers. A signature that
  // ends without asking for the password has no prompt to wait for.
  auto entered = prompt.entered.get_future();
  const auto until = std::chrono::steady_clock::now() + kStepWait;
  while (entered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
         signing.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
  }
  if (entered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    prompt.callEngine.set_value();
    prompt.release.set_value();
    ADD_FAILURE() << "the signature did not ask for the password";
    EXPECT_EQ(signing.get(), 0);
    if (prompt.helper.valid()) prompt.helper.wait();
    Prompt::Current() = nullptr;
    return;
  }
  // A second call of a: its lookup meets the wrapper that loads its key.
  auto second = std::async(std::launch::async, [&] {
    char16_t uid[779] = {};
    return f.GetCurrentUserUID(a, uid);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto other = std::async(std::launch::async, [&] {
    int32_t rc = 0;
    Sign(b, data, rc);
    return rc;
  });
  const bool otherReturned = other.wait_for(kStepWait) == std::future_status::ready;
  prompt.callEngine.set_value();
  auto calledBack = prompt.calledBack.get_future();
  const bool promptAnswered =
      calledBack.wait_for(kStepWait) == std::future_status::ready && calledBack.get();
  prompt.release.set_value();
  EXPECT_TRUE(otherReturned);
  EXPECT_TRUE(promptAnswered);
  EXPECT_EQ(signing.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(other.get(), 0);
  EXPECT_TRUE(prompt.helper.valid() && prompt.helper.get());
  Prompt::Current() = nullptr;
}

// Engine objects on one wrapper with different user parameters sign at once: every call's lookup
// refreshes the wrapper's parameters while the others' signatures read them.
TEST_F(MProCycle, SignaturesOfEngineObjectsSharingAWrapper) {
  const Pki& pki = SharedPki();
  void* a = Install(u"a", pki.user, {});
  ASSERT_TRUE(a);
  void* twin = f.InitCryptoEngine(u"M-Pro v2.x");
  ASSERT_NE(twin, nullptr);
  opened.push_back(twin);
  for (int32_t n = 1; n <= 47; ++n) {
    std::u16string value(261, u'\0');
    f.GetCryptoParamValue(a, n, value.data());
    ASSERT_EQ(f.SetCryptoParamValue(twin, n, value.c_str()), 0);
  }
  constexpr int32_t kIncludeCert = 40;
  ASSERT_EQ(f.SetCryptoParamValue(twin, kIncludeCert, u"1"), 0);
  const std::string data(256, 't');
  auto run = [&](void* h) {
    int failures = 0;
    for (int i = 0; i < 25; ++i) {
      int32_t rc = 0;
      Sign(h, data, rc);
      failures += rc != 0;
    }
    return failures;
  };
  auto first = std::async(std::launch::async, run, a);
  auto second = std::async(std::launch::async, run, twin);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
}

TEST_F(MProCycle, ParameterInfoAndCompatibleTypes) {
  void* h = f.InitCryptoEngine(u"M-Pro v2.x");
  ASSERT_NE(h, nullptr);
  opened.push_back(h);
  int32_t kind = 0, length = 0;
  EXPECT_EQ(f.GetParamInfo(h, 0, &kind, nullptr, &length), -126);
  EXPECT_EQ(f.GetParamInfo(h, 48, &kind, nullptr, &length), -126);
  EXPECT_EQ(f.GetParamInfo(h, 21, &kind, nullptr, &length), 0);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(kind, 7);

  plat::ModuleHandle engine = plat::LoadModule(dir / kittest::LibraryFile(u"eng_magnacsp"));
  ASSERT_NE(engine, nullptr);
  using TCheck = int32_t(KIT_STDCALL*)(const char16_t*);
  auto check = plat::FindFunction<TCheck>(engine, "CheckCompatibles");
  ASSERT_NE(check, nullptr);
  for (const char16_t* name : {u"Ms Crypto API 2.0", u"M-Pro v2.x", u"LirSSL", u"ARD Token GOST"})
    EXPECT_EQ(check(name), 1) << Text(name);
  for (const char16_t* name : {u"m-pro v2.x", u"OpenSSL", u""}) EXPECT_EQ(check(name), 0) << Text(name);
  plat::UnloadModule(engine);
}

// Copies of the front and the engine beside no M-Pro library, or beside a variant that lacks a required
// name: every operation answers -127 or -128 and its text, and a library code has no text (the wrapper
// lookup fails). It runs in a process of its own (magnacsp_e2e_without-library): on Windows a library
// that a test before loaded stays in the process, and the engine would find it by its name.
TEST(MProWithoutLibrary, OperationsAnswerTheLoadFailure) {
  std::u16string process;
  if (!plat::GetEnv(u"MAGNACSP_E2E_PROCESS", process) || process != u"without-library")
    GTEST_SKIP() << "runs as magnacsp_e2e_without-library";
  struct Row {
    const char16_t* variant;  // folder under mpro-variants, or none
    int32_t code;
    const char16_t* text;
  } rows[] = {{nullptr, -127, u"Unable to load mespro3.dll"},
              {u"without-GetCertificateSubjectBuffer", -128,
               u"Unable to retrive all necessary functionns from mespro3.dll"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    kittest::TempDir dir;
    for (std::u16string_view base : {u"engfront", u"eng_magnacsp"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    if (row.variant) {
      const std::u16string file = kittest::LibraryFile(u"mespro3");
      const std::u16string sep(1, plat::kPathDelimiter);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + u"mpro-variants" + sep + row.variant + sep + file,
                                   dir / file, false));
    }
    FrontApi f;
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
    void* h = f.InitCryptoEngine(u"M-Pro v2.x");
    ASSERT_NE(h, nullptr);
    char16_t uid[779] = {};
    const int32_t code = f.GetCurrentUserUID(h, uid);
    if (code == row.code) {
      std::u16string text(261, u'#');
      f.GetCryptoErrorString(h, row.code, text.data());
      EXPECT_EQ(std::u16string(text.c_str()), row.text);
      text.assign(261, u'#');
      f.GetCryptoErrorString(h, 1003, text.data());
      EXPECT_EQ(text[0], u'\0');
    } else {
      // The system's search found an M-Pro library elsewhere: nothing to check here.
      std::printf("skipped: an M-Pro library is reachable (%d)\n", static_cast<int>(code));
    }
    f.DoneCryptoEngine(h);
    plat::UnloadModule(f.Module);
  }
}

}  // namespace
}  // namespace fronte2e
