// The "ARD Token GOST" engine as a host drives it through engfront: a key pair made on a token with its
// request, the certificate a CA issues for it handed in, signatures of both forms made and verified by a
// second installation, the reader of a SafeTouch signature, transfers, reports and what the engine does
// not do. The tokens are the stand-in's, laid out in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "front_api.h"
#include "kittest.h"
#include "pkcs11_abi.h"
#include "token_fixture.h"

namespace fronte2e {
namespace {

using gost::TKeyKind;
using TBytes = std::vector<uint8_t>;

constexpr int32_t kDeviceID = 1, kCurrentCertificate = 2, kCertificatesDir = 3, kCADir = 4,
                  kKeyGenDeviceID = 8, kRequestFile = 9, kCommonName = 10, kCountry = 11, kCacheID = 22,
                  kDeviceName = 24, kSafeDevice = 26, kSignMode = 27, kHashAlg = 28, kSignAlg = 29;
constexpr const char* kData = "payment order 42";

eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  const std::u16string pin = u"1234";
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  pin.copy(buffer, pin.size());
  buffer[pin.size()] = 0;
  return -1;
}

std::u16string Native(std::u16string_view windowsName) {
  return plat::ExtractFileName(plat::MapLibraryName(windowsName));
}

const gost::TTestCA& CA() {
  static gost::TTestCA* ca = [] {
    auto* made = new gost::TTestCA();
    gost::CreateTestCA(TKeyKind::Gost2001, "Bank CA", *made);
    return made;
  }();
  return *ca;
}

class TokenCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"engfront", u"eng_p11token"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    for (const char16_t* name : {p11::kRutokenLibrary, p11::kJaCartaLibrary, p11::kJaCarta2Library})
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + Native(name), dir / Native(name), false));
    plat::ForceDirectories(dir / u"tokens");
    plat::SetEnv(u"P11_STANDIN_TOKENS", dir / u"tokens");
    plat::UnsetEnv(u"P11_STANDIN_LOG");
    plat::UnsetEnv(u"P11_STANDIN_INJECT");
    plat::UnsetEnv(u"P11_STANDIN_SLOT_EVENT");
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
  }
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
    plat::UnsetEnv(u"P11_STANDIN_TOKENS");
  }

  std::string Tokens() { return kittest::U8(dir / u"tokens"); }
  void AddToken(const std::string& name, p11::CK_SLOT_ID slot, const std::string& serial,
                const std::string& reader) {
    p11standin::TTokenLayout layout;
    layout.Name = name;
    layout.Slot = slot;
    layout.Reader = reader;
    layout.Serial = serial;
    layout.Pin = "1234";
    ASSERT_TRUE(p11standin::CreateToken(Tokens(), layout));
  }
  // The value of the newest public key on a token.
  TBytes NewestPublicKey(const std::string& token) {
    TBytes key;
    for (const p11standin::TToken& t : p11standin::ReadTokens(Tokens()))
      if (t.Name == token)
        for (const auto& o : p11standin::ReadObjects(t))
          if (o.Number(0x0) == 2 && o.Find(0x11)) key = *o.Find(0x11);
    return key;
  }

  // An engine object of the installation: its token, folders and the host's PIN callback.
  void* Open(const std::u16string& name, const std::u16string& serial, const std::u16string& device) {
    const std::u16string root = dir / name + u"/";
    for (const char16_t* sub : {u"ABONENTS", u"CA"}) plat::ForceDirectories(root + sub);
    void* h = f.InitCryptoEngine(u"ARD Token GOST");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    opened.push_back(h);
    Set(h, kDeviceID, serial);
    Set(h, kKeyGenDeviceID, serial);
    Set(h, kCurrentCertificate, u"");
    Set(h, kCertificatesDir, root + u"ABONENTS");
    Set(h, kCADir, root + u"CA");
    Set(h, kRequestFile, root + u"req/new.req");
    Set(h, kDeviceName, device);
    Set(h, kHashAlg, u"GOST");
    Set(h, kSignAlg, u"GOST2001");
    EXPECT_EQ(f.Import(h, 15, 0, reinterpret_cast<const void*>(&Pin), 0), 0);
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
  int32_t Verify(void* h, const std::string& sig, std::u16string& signer) {
    std::u16string uid(256, u'\0');
    const int32_t rc = f.VerifyData(h, kData, static_cast<int32_t>(std::strlen(kData)), sig.data(),
                                    static_cast<int32_t>(sig.size()), uid.data());
    signer = uid.substr(0, uid.find(u'\0'));
    return rc;
  }
  std::u16string ErrorText(void* h, int32_t code) {
    std::u16string text(256, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return text.substr(0, text.find(u'\0'));
  }

  kittest::TempDir dir;
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(TokenCycle, RequestCertificateSignAndVerifyOnAnotherInstallation) {
  AddToken("a", 1, "1111", "Reader A");
  AddToken("b", 2, "2222", "Reader B");
  p11standin::TIssuedKey other;
  ASSERT_TRUE(p11standin::IssueKeyOnToken(Tokens(), "b", TKeyKind::Gost2001, {{"2.5.4.3", "Other"}},
                                          {0x02, 0x02}, "key", CA(), other));

  void* a = Open(u"a", u"1111", u"RuToken ECP");
  ASSERT_NE(a, nullptr);
  Set(a, kCommonName, u"User One");
  Set(a, kCountry, u"RUS");
  // The request of a new key pair on the user's token.
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(a, 11, nullptr, 0, 0, nullptr, &size), 0);
  ASSERT_EQ(size, 10240);
  std::string request(static_cast<std::size_t>(size), '\0');
  ASSERT_EQ(f.ExportObject(a, 11, nullptr, 0, 0, request.data(), &size), 0);
  request.resize(static_cast<std::size_t>(size));
  std::u16string report(4097, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByTransfer(a, request.c_str(), report.data()), 0);
  EXPECT_NE(kittest::U8(report.c_str()).find("C=RU"), std::string::npos);

  // The CA issues the certificate; the user hands it in.
  const TBytes cert =
      gost::IssueCertificate(CA(), TKeyKind::Gost2001, {{"2.5.4.3", "User One"}, {"2.5.4.6", "RU"}},
                             NewestPublicKey("a"), {0x0A, 0x01});
  const std::string certPem = gost::Pem(cert, "CERTIFICATE");
  eng::LongBool match = 0;
  ASSERT_EQ(f.CertAndRequestTransferMatch(a, certPem.c_str(), request.c_str(), &match), 0);
  EXPECT_EQ(match, -1);
  ASSERT_EQ(f.Import(a, 13, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
  std::u16string uid(256, u'\0');
  ASSERT_EQ(f.GetCurrentUserUID(a, uid.data()), 0);
  EXPECT_EQ(kittest::U8(uid.c_str()), "0A01");

  // Both signature forms, verified by the second installation once it holds the signer's certificate.
  void* b = Open(u"b", u"2222", u"eToken GOST / JaCarta GOST");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(
      f.Import(b, 13, 0, other.CertificateDer.data(), static_cast<int32_t>(other.CertificateDer.size())), 0);
  ASSERT_EQ(f.Import(b, 11, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
  for (const char16_t* mode : {u"0", u"1"}) {
    SCOPED_TRACE(kittest::U8(mode));
    Set(a, kSignMode, mode);
    Set(b, kSignMode, mode);
    int32_t rc = 0;
    const std::string sig = Sign(a, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(sig.rfind("QmSIGN:1;", 0) == 0, mode[0] == u'1');
    std::u16string signer;
    EXPECT_EQ(Verify(b, sig, signer), 0);
    EXPECT_EQ(kittest::U8(signer), "0A01");
    std::u16string none(256, u'\0');
    EXPECT_EQ(
        f.VerifyData(b, "payment order 43", 16, sig.data(), static_cast<int32_t>(sig.size()), none.data()),
        192);
  }
  // An installation that keeps another certificate under the signer's serial number does not take the
  // signature as that correspondent's: -38.
  {
    Set(a, kSignMode, u"0");
    int32_t rc = 0;
    const std::string sig = Sign(a, rc);
    ASSERT_EQ(rc, 0);
    const TBytes impostor = gost::IssueCertificate(CA(), TKeyKind::Gost2001, {{"2.5.4.3", "Impostor"}},
                                                   NewestPublicKey("b"), {0x0A, 0x01});
    void* c = Open(u"c", u"2222", u"eToken GOST / JaCarta GOST");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(f.Import(c, 11, 0, impostor.data(), static_cast<int32_t>(impostor.size())), 0);
    std::u16string signer;
    EXPECT_EQ(Verify(c, sig, signer), -38);
  }
  // The report of the signer's certificate out of the second installation's store.
  ASSERT_EQ(f.GetReport(b, u"0A01", report.data()), 0);
  EXPECT_NE(kittest::U8(report.c_str()).find("User One"), std::string::npos);
  EXPECT_EQ(f.GetReport(b, u"0B0B", report.data()), -22);
}

TEST_F(TokenCycle, SafeTouchReaderKeyFilesAndRemoteGeneration) {
  AddToken("s", 5, "5555", "SAFETECH SAFETOUCH 0");
  p11standin::TIssuedKey key;
  ASSERT_TRUE(p11standin::IssueKeyOnToken(Tokens(), "s", TKeyKind::Gost2001, {{"2.5.4.3", "Safe User"}},
                                          {0x05, 0x05}, "key", CA(), key));
  void* h = Open(u"s", u"5555", u"RuToken ECP");
  ASSERT_NE(h, nullptr);
  const TBytes& cert = key.CertificateDer;
  ASSERT_EQ(f.Import(h, 13, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
  int32_t rc = 0;
  Set(h, kSafeDevice, u"1");
  const std::string sig = Sign(h, rc);
  ASSERT_EQ(rc, 0);
  std::string reader(255, '\0');
  int32_t size = 255;
  ASSERT_EQ(f.ExportObject(h, 52, sig.data(), static_cast<int32_t>(sig.size()), 0, reader.data(), &size), 0);
  EXPECT_EQ(reader.substr(0, static_cast<std::size_t>(size)), "SAFETECH SAFETOUCH 0");

  // A new key with its request file.
  const std::u16string reqFile = dir / u"s" + u"/req/new.req";
  ASSERT_EQ(f.GenerateNewSEK(h), 0);
  EXPECT_EQ(kittest::ReadFile(reqFile).rfind("-----BEGIN", 0), 0u);
  // Remote generation: the request of a new pair with the current certificate's subject.
  std::string transfer(10241, '\x7f');
  int32_t step = 0;
  ASSERT_EQ(f.RemoteGenerateStartEx(h, u"", transfer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  const std::string request = transfer.c_str();
  EXPECT_LT(request.size(), transfer.size());
  std::u16string report(4097, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByTransfer(h, request.c_str(), report.data()), 0);
  EXPECT_NE(kittest::U8(report.c_str()).find("Safe User"), std::string::npos);
  const std::u16string out = dir / u"out";
  plat::ForceDirectories(out);
  ASSERT_EQ(f.SavePublicKeyFromTransfer(h, out.c_str(), request.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(out + u"/new.req"), request);
  // The certificate as a transfer, and its UID.
  const std::u16string certFile = dir / u"s" + u"/self.cer";
  ASSERT_TRUE(kittest::WriteFile(certFile, std::string(cert.begin(), cert.end())));
  std::string certTransfer(10241, '\0');
  ASSERT_EQ(f.GetPublicKeyTransferByFile(h, certTransfer.data(), certFile.c_str()), 0);
  std::u16string uid(256, u'\0');
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(h, certTransfer.c_str(), uid.data()), 0);
  EXPECT_EQ(kittest::U8(uid.c_str()), "0505");
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(h, certFile.c_str(), report.data()), 0);
  EXPECT_NE(kittest::U8(report.c_str()).find("Safe User"), std::string::npos);
}

TEST_F(TokenCycle, UnsupportedOperationsParametersAndLoadErrors) {
  void* h = Open(u"x", u"9999", u"RuToken ECP");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.GetCryptoParamNumber(h), 30);
  int32_t kind = 0, length = 0;
  EXPECT_EQ(f.GetParamInfo(h, 24, &kind, nullptr, &length), 0);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(f.GetParamInfo(h, 31, &kind, nullptr, &length), -21);
  EXPECT_EQ(f.GetMaxSignAddition(h), 6148);
  // Every operation the engine does not do, as the host reaches it.
  char buffer[64] = {};
  int32_t size = 16;
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } unsupported[] = {
      {"GetMaxEncodeAddition", [&] { return f.GetMaxEncodeAddition(h); }},
      {"EncodeData", [&] { return f.EncodeData(h, buffer, &size, nullptr); }},
      {"DecodeData", [&] { return f.DecodeData(h, buffer, &size, nullptr); }},
      {"IncludePublicKey", [&] { return f.IncludePublicKey(h, u"x.cer"); }},
      {"IncludePublicEncodeKey", [&] { return f.IncludePublicEncodeKey(h, u"x.cer"); }},
      {"UpdateCertificateCash", [&] { return f.UpdateCertificateCash(h, u"0101"); }},
      {"RemoveCertificate", [&] { return f.RemoveCertificate(h, u"0101"); }},
      {"RemoteGenerateStart", [&] { return f.RemoteGenerateStart(h, buffer); }},
      {"ExcludeSelfPublicKeyTransfer", [&] { return f.ExcludeSelfPublicKeyTransfer(h, buffer); }},
      {"IncludePublicKeyTransfer", [&] { return f.IncludePublicKeyTransfer(h, buffer); }},
      {"GetPublicKeyTransfer", [&] { return f.GetPublicKeyTransfer(h, u"0101", buffer); }},
      {"AddSign", [&] { return f.AddSign(h, buffer, &size, nullptr); }},
      {"RemoveSign", [&] { return f.RemoveSign(h, buffer, &size, nullptr); }},
      {"SaveSignedDataToFile", [&] { return f.SaveSignedDataToFile(h, buffer, 1, buffer, 1, u"x.sig"); }},
      {"GetMaxAdditionEx", [&] { return f.GetMaxAdditionEx(h, u"0101"); }},
      {"CreateDirStructure", [&] { return f.CreateDirStructure(h, u"self.cer", u"CA"); }},
      {"HashData", [&] { return f.HashData(h, buffer, 1, 0, buffer, &size); }},
      {"GetPureSign", [&] { return f.GetPureSign(h, buffer, 1, 0, buffer, &size); }},
      {"Import 1", [&] { return f.Import(h, 1, 0, buffer, 1); }},
      {"Import 14", [&] { return f.Import(h, 14, 0, buffer, 1); }},
      {"ExportObject 1", [&] { return f.ExportObject(h, 1, nullptr, 0, 0, buffer, &size); }},
      {"ExportObject 16", [&] { return f.ExportObject(h, 16, buffer, 1, 0, buffer, &size); }},
      {"ExportObject 17", [&] { return f.ExportObject(h, 17, nullptr, 0, 0, buffer, &size); }},
      {"ExportObject 33", [&] { return f.ExportObject(h, 33, nullptr, 0, 0, buffer, &size); }},
      {"ExportObject 101", [&] { return f.ExportObject(h, 101, buffer, 1, 0, buffer, &size); }},
      {"ExportObject 102", [&] { return f.ExportObject(h, 102, buffer, 1, 0, buffer, &size); }},
      {"ExportObject 103", [&] { return f.ExportObject(h, 103, buffer, 1, 0, buffer, &size); }},
  };
  for (const auto& u : unsupported) {
    size = 16;
    EXPECT_EQ(u.call(), -4) << u.name;
  }
  // No own certificate yet.
  size = 512;
  std::vector<char16_t> checked(256);
  EXPECT_EQ(f.ExportObject(h, 20, nullptr, 0, 0, checked.data(), &size), -16);
  EXPECT_EQ(kittest::U8(ErrorText(h, -16)), "Не загружен собственный открытый ключ.");
  EXPECT_EQ(kittest::U8(ErrorText(h, -6)), "Невозможно загрузить библиотеку ПБЗИ rtPKCS11ECP.dll.");
}

// A library call failing with 6 ends the login, while other engine objects on the same wrapper verify
// raw signatures in its session on other threads: the logout waits until they are done, so none of them
// runs on a session closed under it; the failed call alone answers 6, and the next operation logs in again.
TEST_F(TokenCycle, AFailedCallLogsOutOnlyAfterTheOperationsInTheSessionEnd) {
  AddToken("a", 1, "1111", "Reader A");
  p11standin::TIssuedKey key;
  ASSERT_TRUE(p11standin::IssueKeyOnToken(Tokens(), "a", TKeyKind::Gost2001, {{"2.5.4.3", "User One"}},
                                          {0x0A, 0x01}, "key", CA(), key));
  const TBytes& cert = key.CertificateDer;
  constexpr int kThreads = 4, kRounds = 15;
  const struct {
    const char* name;
    const char16_t* inject;
    bool signs;  // the first thread signs rather than verifies
  } cases[] = {
      {"verification fails", u"C_Verify@20=6", false},
      {"signature fails", u"C_Sign@8=6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Engine objects with equal parameters share one wrapper and its login.
    std::vector<void*> h;
    for (int i = 0; i < kThreads; ++i) {
      h.push_back(Open(u"a", u"1111", u"RuToken ECP"));
      ASSERT_NE(h.back(), nullptr);
      Set(h.back(), kSignMode, u"1");
    }
    ASSERT_EQ(f.Import(h[0], 13, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);
    int32_t rc = 0;
    // The login session is the verification session too.
    const std::string sig = Sign(h[0], rc);
    ASSERT_EQ(rc, 0);
    std::vector<std::vector<int32_t>> results(kThreads);
    {
      kittest::EnvScope inject(u"P11_STANDIN_INJECT", c.inject);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          for (int round = 0; round < kRounds; ++round) {
            std::u16string signer;
            int32_t code = 0;
            if (i == 0 && c.signs)
              Sign(h[i], code);
            else
              code = Verify(h[i], sig, signer);
            results[static_cast<std::size_t>(i)].push_back(code);
          }
        });
      for (std::thread& t : threads) t.join();
    }
    int failed = 0;
    for (int i = 0; i < kThreads; ++i)
      for (int32_t code : results[static_cast<std::size_t>(i)]) {
        if (code == 6) {
          ++failed;
        } else {
          EXPECT_EQ(code, 0) << "thread " << i;
        }
      }
    EXPECT_EQ(failed, 1);
    std::u16string signer;
    EXPECT_EQ(Verify(h[1], Sign(h[0], rc), signer), 0);
    EXPECT_EQ(rc, 0);
    for (void* engine : h) {
      f.DoneCryptoEngine(engine);
      opened.erase(std::find(opened.begin(), opened.end(), engine));
    }
  }
}

// The engine types whose data this engine's signatures suit: the library's CheckCompatibles and
// ExportObject kind 27 (the type by its 0-based number in the flags) name the two other types, written
// exactly so, and not the engine's own.
TEST_F(TokenCycle, CompatibleEngineTypes) {
  void* h = Open(u"x", u"9999", u"RuToken ECP");
  ASSERT_NE(h, nullptr);
  plat::ModuleHandle library = plat::LoadModule(dir / kittest::LibraryFile(u"eng_p11token"));
  ASSERT_NE(library, nullptr);
  auto check = plat::FindFunction<eng::TCheckCompatibles>(library, "CheckCompatibles");
  ASSERT_NE(check, nullptr);
  const struct {
    const char16_t* type;
    int32_t number;  // in the engine type list, -1: not there
    int32_t compatible;
  } cases[] = {
      {u"Ms Crypto API 2.0", 8, 1}, {u"M-Pro v2.x", 9, 1},  {u"ARD Token GOST", 25, 0},
      {u"OpenSSL", 12, 0},          {u"m-pro v2.x", -1, 0}, {nullptr, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type ? kittest::U8(c.type) : "none");
    EXPECT_EQ(check(c.type), c.compatible);
    if (c.number < 0) continue;
    int32_t flag = 7, size = 4;
    ASSERT_EQ(f.ExportObject(h, 27, u"0101", 0, c.number, &flag, &size), 0);
    EXPECT_EQ(flag, c.compatible);
  }
  plat::UnloadModule(library);
}

// The engine library's end, with a user logged in and after a library that does not load (-6) or lacks a
// function (-7): unloading engfront takes eng_p11token and the PKCS#11 library with it (the wrappers log
// out first), and a process that ends with them all still loaded ends cleanly, calling nothing in a
// PKCS#11 library that its own end has torn down.
TEST_F(TokenCycle, EngineLibraryEndsWithTheFrontAndWithTheProcess) {
  AddToken("s", 5, "5555", "Reader S");
  p11standin::TIssuedKey key;
  ASSERT_TRUE(p11standin::IssueKeyOnToken(Tokens(), "s", TKeyKind::Gost2001, {{"2.5.4.3", "Ending User"}},
                                          {0x05, 0x06}, "key", CA(), key));
  const struct {
    const char* name;
    const char16_t* library;  // the folder of the library put beside the engine, null: none there
    int32_t code;             // of handing in the certificate and signing
  } cases[] = {
      {"logged in", u"", 0},
      {"library missing", nullptr, -6},
      {"library without C_Verify", u"p11-variants/rt-without-C_Verify/", -7},
  };
  const std::u16string library = Native(p11::kRutokenLibrary);
  const TBytes& cert = key.CertificateDer;
  auto signs = [&](int32_t expected) {
    f.SetCryptDebugCallBackProc(&Log::Callback);
    void* h = Open(u"s", u"5555", u"RuToken ECP");
    if (!h) return false;
    int32_t rc = f.Import(h, 13, 0, cert.data(), static_cast<int32_t>(cert.size()));
    if (rc == 0) Sign(h, rc);
    f.DoneCryptoEngine(h);
    opened.pop_back();
    return rc == expected;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::RemoveFile(dir / library);
    if (c.library) {
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + c.library + library, dir / library, false));
    }
    kittest::EnvScope calls(u"P11_STANDIN_LOG", dir / u"calls.log");
    plat::RemoveFile(dir / u"calls.log");
    EXPECT_TRUE(signs(c.code));
    plat::UnloadModule(f.Module);
    f.Module = nullptr;
    EXPECT_EQ(plat::FindLoadedModule(kittest::LibraryFile(u"eng_p11token")), nullptr);
    EXPECT_EQ(plat::FindLoadedModule(library), nullptr);
    if (c.code == 0) {
      // The user logged out before the library was finalised.
      const std::string log = kittest::ReadFile(dir / u"calls.log");
      const std::size_t logout = log.rfind("\nC_Logout "), finalize = log.rfind("\nC_Finalize ");
      EXPECT_NE(logout, std::string::npos);
      EXPECT_NE(finalize, std::string::npos);
      EXPECT_LT(logout, finalize);
    }
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
    EXPECT_EXIT(
        {
          if (!signs(c.code)) std::_Exit(2);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace fronte2e
