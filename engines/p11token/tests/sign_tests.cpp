// Signatures, verification and key generation of the token wrapper against the token stand-in; natively
// what it makes is also checked with the openssl GOST engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "KtGenUtil.h"
#include "wrapper_rig.h"

namespace p11token::rig {
namespace {

using gost::TKeyKind;

#if !defined(_WIN32)
// Runs the system openssl through the shell with all output discarded and returns the raw system()
// status, 0 on success.
int OpenSsl(const std::string& arguments) {
  return std::system(("/usr/bin/openssl " + arguments + " >/dev/null 2>&1").c_str());
}
// The native checks run only where the openssl GOST engine loads. Elsewhere they are skipped
// without failing.
bool GostEngine() { return OpenSsl("engine gost") == 0; }
#endif

class Signatures : public WrapperTest {
 protected:
  // Each test starts with token "a" in slot 1 under reader "Reader A", and a GOST 2001 certificate
  // issued for it with serial 1.
  void SetUp() override {
    WrapperTest::SetUp();
    AddToken("a", 1, "Reader A", "1111");
    FCert = Issue("a", TKeyKind::Gost2001, 1);
  }
  // Mode 0 gives PKCS#7 and mode 1 the raw QmSIGN form, as the tests below show. The same
  // certificate is loaded as the own (signing) certificate and as the peer certificate, so the
  // wrapper can verify what it has just signed.
  std::unique_ptr<TARDToken_DLL> Signer(std::u16string_view device, int32_t mode, const TBytes& cert,
                                        const char16_t* hash = u"GOST", const char16_t* sign = u"GOST2001") {
    auto w = Wrapper(device, u"1111", mode);
    TUserParam p = w->UserParams();
    p.HashAlg = hash;
    p.SignAlg = sign;
    w->SetupUserParams(p);
    EXPECT_EQ(w->LoadSelfPubKeyBuffer(cert.data(), static_cast<int32_t>(cert.size())), 0);
    EXPECT_EQ(w->LoadPubKeyBuffer(cert.data(), static_cast<int32_t>(cert.size())), 0);
    return w;
  }
  // size goes in as the buffer room and comes back as the signature length. On failure sig is
  // emptied, so stale buffer bytes are never taken for a signature.
  int32_t Sign(TARDToken_DLL& w, std::string& sig, int32_t room = 8192) {
    sig.assign(static_cast<std::size_t>(room), '\0');
    int32_t size = room;
    const int32_t result = w.SignData(kData, static_cast<int32_t>(std::strlen(kData)), size, sig.data());
    sig.resize(result == 0 ? static_cast<std::size_t>(size) : 0);
    return result;
  }
  // The signature length is sig.size(). uid receives the signer's identifier whatever the result.
  int32_t Verify(TARDToken_DLL& w, const std::string& sig, std::u16string& uid, const char* data = kData) {
    return w.VerifyData(data, static_cast<int32_t>(std::strlen(data)), uid, static_cast<int32_t>(sig.size()),
                        sig.data());
  }
  static constexpr const char* kData = "payment order 42";
  TBytes FCert;
};

TEST_F(Signatures, Pkcs7CarriesTheReaderAndVerifiesThroughAnyLibrary) {
  for (const char16_t* device : {u"RuToken ECP", u"eToken GOST / JaCarta GOST", u"JaCarta-2 GOST"}) {
    SCOPED_TRACE(U8(device));
    // One signer per device name. Each library must put the reader name into the signature and
    // verify it.
    auto w = Signer(device, 0, FCert);
    std::string sig;
    ClearCalls();
    ASSERT_EQ(Sign(*w, sig), 0);
    std::string reader;
    ASSERT_EQ(crt::IntelGetSignerUnauthAttr("2.5.4.5", sig.data(), static_cast<int32_t>(sig.size()), reader),
              0);
    EXPECT_EQ(reader, "[Reader A]:");
    std::u16string uid;
    EXPECT_EQ(Verify(*w, sig, uid), 0);
    EXPECT_EQ(uid, u"0101");
    // Changed data must give 192, the wrong-signature answer, not a parse error.
    EXPECT_EQ(Verify(*w, sig, uid, "payment order 43"), 192);
    // The first maker's library has no verification of its own: the second family's serves.
    if (U8(device) == "RuToken ECP") {
      EXPECT_EQ(Calls("pkcs7Verify"), 2);
    }
#if !defined(_WIN32)
    if (GostEngine()) {
      const std::string d = U8(FDir.path());
      ASSERT_TRUE(kittest::WriteFile(FDir / u"sig.der", sig));
      ASSERT_TRUE(kittest::WriteFile(FDir / u"data.bin", kData));
      ASSERT_TRUE(kittest::WriteFile(FDir / u"ca.pem", gost::Pem(TestCA().Certificate, "CERTIFICATE")));
      // The DER signature is checked by openssl as a detached CMS against the test CA, with the
      // data file as content.
      EXPECT_EQ(OpenSsl("cms -verify -engine gost -binary -inform DER -in " + d + "sig.der -CAfile " + d +
                        "ca.pem -out /dev/null -content " + d + "data.bin"),
                0);
    }
#endif
  }
}

TEST_F(Signatures, Pkcs7FlagsBufferAndSignerChecks) {
  // A reader whose description starts with "SAFETECH SAFETOUCH" is signed for with other PKCS#7
  // flags: 0x3 instead of the 0x1 seen for "Reader A" below.
  AddToken("s", 5, "SAFETECH SAFETOUCH 0", "5555");
  const TBytes safe = Issue("s", TKeyKind::Gost2001, 5);
  auto w = Wrapper(u"RuToken ECP", u"5555");
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(safe.data(), static_cast<int32_t>(safe.size())), 0);
  std::string sig;
  ClearCalls();
  ASSERT_EQ(Sign(*w, sig), 0);
  EXPECT_NE(kittest::ReadFile(FDir / u"calls.log").find("C_EX_PKCS7Sign session="), std::string::npos);
  EXPECT_NE(kittest::ReadFile(FDir / u"calls.log").find("flags=0x3"), std::string::npos);
  // 64 bytes are too few for the PKCS#7 signature, so the answer is -13.
  EXPECT_EQ(Sign(*w, sig, 64), -13);

  auto plain = Signer(u"RuToken ECP", 0, FCert);
  ClearCalls();
  ASSERT_EQ(Sign(*plain, sig), 0);
  EXPECT_NE(kittest::ReadFile(FDir / u"calls.log").find("flags=0x1"), std::string::npos);
  // Another certificate kept under the signer's serial: the signature is not taken as that signer's.
  gost::TKeyPair pair;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, pair));
  const TBytes impostor =
      gost::IssueCertificate(TestCA(), TKeyKind::Gost2001, {{"2.5.4.3", "Other"}}, pair.Public, {0x01, 0x01});
  auto verifier = Wrapper(u"RuToken ECP", u"1111");
  ASSERT_EQ(verifier->LoadPubKeyBuffer(impostor.data(), static_cast<int32_t>(impostor.size())), 0);
  std::u16string uid;
  // -38 means the signer's certificate does not match the signature, even though the serial is the
  // same.
  EXPECT_EQ(Verify(*verifier, sig, uid), -38);
  // Nine bytes of magic alone are no raw form: read as PKCS#7, which they are not.
  std::string magic = "QmSIGN:1;";
  // Both checks together show the nine bytes went the PKCS#7 way: they fail, but not with the
  // raw-header answer -37.
  EXPECT_NE(Verify(*verifier, magic, uid), 0);
  EXPECT_NE(Verify(*verifier, magic, uid), -37);
}

TEST_F(Signatures, Pkcs7VerificationWithoutAnyVerifierAnswers4) {
  std::string sig;
  {
    // The signer is scoped so the wrapper is gone before UnloadDLL releases the libraries.
    auto signer = Signer(u"RuToken ECP", 0, FCert);
    ASSERT_EQ(Sign(*signer, sig), 0);
  }
  UnloadDLL();
  // Neither of the second maker's libraries can be loaded: the first maker's has no verification.
  const std::u16string exe = ExeDir();
  // Renaming the files with ".away" keeps both libraries from loading on the next Wrapper call.
  for (const char16_t* name : {p11::kJaCartaLibrary, p11::kJaCarta2Library})
    ASSERT_TRUE(plat::RenameFile(exe + Native(name), exe + Native(name) + u".away"));
  {
    auto w = Wrapper(u"RuToken ECP", u"1111");
    std::u16string uid;
    // -4 still fills in the signer's uid: the signer is found, only the check cannot be made.
    EXPECT_EQ(Verify(*w, sig, uid), -4);
    EXPECT_EQ(uid, u"0101");
  }
  // The libraries are unloaded again before the files get their names back, so no open handle
  // holds them.
  UnloadDLL();
  for (const char16_t* name : {p11::kJaCartaLibrary, p11::kJaCarta2Library})
    ASSERT_TRUE(plat::RenameFile(exe + Native(name) + u".away", exe + Native(name)));
}

TEST_F(Signatures, RawFormHeaderVerificationAndErrors) {
  auto w = Signer(u"RuToken ECP", 1, FCert);
  std::string sig;
  ASSERT_EQ(Sign(*w, sig), 0);
  const std::string header = "QmSIGN:1;HA:GOST;SA:GOST2001;KT:$30;UID:0101\r\n";
  ASSERT_GT(sig.size(), header.size());
  // The raw form starts with exactly this header, followed by a 64-byte GOST 2001 value.
  EXPECT_EQ(sig.substr(0, header.size()), header);
  EXPECT_EQ(sig.size(), header.size() + 64);
  std::u16string uid;
  EXPECT_EQ(Verify(*w, sig, uid), 0);
  EXPECT_EQ(uid, u"0101");
  std::string changed = sig;
  changed.back() ^= 1;
  // A flipped bit in the value gives 192. One byte missing from the value gives 193, a wrong value
  // length.
  EXPECT_EQ(Verify(*w, changed, uid), 192);
  std::string shortValue = sig.substr(0, sig.size() - 1);
  EXPECT_EQ(Verify(*w, shortValue, uid), 193);
  std::string noSA = "QmSIGN:1;HA:GOST;KT:$30;UID:0101\r\n" + sig.substr(header.size());
  EXPECT_EQ(Verify(*w, noSA, uid), -37);
  // Unknown UID gives -38, an unknown hash name gives -35, a missing SA gives -37.
  std::string stranger = "QmSIGN:1;HA:GOST;SA:GOST2001;KT:$30;UID:0999\r\n" + sig.substr(header.size());
  EXPECT_EQ(Verify(*w, stranger, uid), -38);
  std::string badHash = "QmSIGN:1;HA:MD5;SA:GOST2001;KT:$30;UID:0101\r\n" + sig.substr(header.size());
  EXPECT_EQ(Verify(*w, badHash, uid), -35);
  // The session keys of verification do not stay on the token.
  for (const auto& o : Objects("a")) {
    const TBytes* token = o.Find(p11::CKA_TOKEN);
    EXPECT_TRUE(token && !token->empty() && (*token)[0] == 1);
  }
  // One byte short of header plus 64 gives -13.
  EXPECT_EQ(Sign(*w, sig, static_cast<int32_t>(header.size()) + 63), -13);
  EXPECT_EQ(Sign(*w, sig), 0);  // the session is still usable after the too-small buffer

  const struct {
    const char16_t* hash;
    const char16_t* sign;
    int32_t result;
  } cases[] = {
      {u"GOST", u"GOST2012(256)", -36},
      {u"4624", u"GOST2001", 0},
      {u"SHA1", u"GOST2001", -39},
      {u"MD5", u"GOST2001", -35},
  };
  // The cases reuse one wrapper, changing only the algorithm names. SHA1 with GOST2001 is a pair
  // the wrapper refuses (-39), while the numeric hash 4624 signs and verifies.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.hash) + "/" + U8(c.sign));
    TUserParam p = w->UserParams();
    p.HashAlg = c.hash;
    p.SignAlg = c.sign;
    w->SetupUserParams(p);
    EXPECT_EQ(Sign(*w, sig), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Verify(*w, sig, uid), 0);
    }
  }
}

TEST_F(Signatures, HashTheTokenLacksAnswers33) {
  // The list names a mechanism the token does not offer, here the GOST hash, so signing with it
  // gives -33.
  AddToken("d", 4, "Reader D", "4444", "1234", {p11::CKM_GOSTR3411});
  const TBytes cert = Issue("d", TKeyKind::Gost2001, 4);
  auto w = Wrapper(u"RuToken ECP", u"4444", 1);
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(cert.data(), static_cast<int32_t>(cert.size())), 0);
  std::string sig;
  EXPECT_EQ(Sign(*w, sig), -33);
}

TEST_F(Signatures, Gost2012KeysOfBothSizesRoundTrip) {
  const struct {
    TKeyKind kind;
    const char16_t* hash;
    const char16_t* sign;
    const char* keyType;
  } cases[] = {{TKeyKind::Gost2012_256, u"GOST2012(256)", u"GOST2001", "KT:$30;"},
               {TKeyKind::Gost2012_512, u"GOST2012(512)", u"GOST2012(512)", "KT:$D4321003;"}};
  // Serials 0x21 and 0x22 come from ++serial, clear of serial 1 used by the fixture certificate.
  uint8_t serial = 0x20;
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.hash));
    const TBytes cert = Issue("a", c.kind, ++serial);
    // Both forms are tried for each key size. Only the raw form has a KT item to check: $30 for
    // the 256-bit key, $D4321003 for the 512-bit one.
    for (int32_t mode : {1, 0}) {
      auto w = Signer(u"JaCarta-2 GOST", mode, cert, c.hash, c.sign);
      std::string sig;
      ASSERT_EQ(Sign(*w, sig), 0);
      if (mode == 1) {
        EXPECT_NE(sig.find(c.keyType), std::string::npos);
      }
      std::u16string uid;
      EXPECT_EQ(Verify(*w, sig, uid), 0);
    }
  }
}

TEST_F(Signatures, TwoThreadsSignWhileAThirdChangesTheOwnCertificate) {
  const TBytes second = Issue("a", TKeyKind::Gost2001, 2);
  auto w = Signer(u"RuToken ECP", 1, FCert);
  // Loading the second certificate as a peer lets verification succeed whichever own certificate
  // was in place when the signature was made.
  ASSERT_EQ(w->LoadPubKeyBuffer(second.data(), static_cast<int32_t>(second.size())), 0);
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  // Fifteen sign-and-verify rounds per thread. Failures are counted atomically because both
  // threads report them.
  auto signer = [&] {
    for (int i = 0; i < 15; ++i) {
      std::string sig(4096, '\0');
      int32_t size = 4096;
      if (const int32_t r = w->SignData(kData, static_cast<int32_t>(std::strlen(kData)), size, sig.data())) {
        ADD_FAILURE() << "sign " << r;
        ++failures;
        continue;
      }
      sig.resize(static_cast<std::size_t>(size));
      std::u16string uid;
      if (const int32_t r =
              w->VerifyData(kData, static_cast<int32_t>(std::strlen(kData)), uid, size, sig.data())) {
        ADD_FAILURE() << "verify " << r;
        ++failures;
      }
    }
  };
  std::thread a(signer), b(signer);
  // Switches the own certificate every 2 ms, second first (i is 0), then the fixture's, until both
  // signers are done.
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      const TBytes& c = i % 2 ? FCert : second;
      w->LoadSelfPubKeyBuffer(c.data(), static_cast<int32_t>(c.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  a.join();
  b.join();
  // done is set only after both signers have joined, so the changer keeps switching for their
  // whole run.
  done = true;
  changer.join();
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------------------------------
// Key generation

class KeyGen : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    AddToken("a", 1, "Reader A", "1111");
  }
  // Builds a request for the token with serial "1111". Scan depth 3 is given because depth 0 is
  // refused (-20). The subject is set in C, O, CN order to test the reordering.
  TKeyGenParam Params(int32_t keyAlg, std::u16string device = u"RuToken ECP") {
    TKeyGenParam p;
    p.SerialNo = u"1111";
    p.DeviceName = device;
    p.KeyAlg = keyAlg;
    p.DeviceScanDepth = 3;
    SetSubjectValue(p.Subject, "C", u"RU");
    SetSubjectValue(p.Subject, "O", u"Bank client");
    SetSubjectValue(p.Subject, "CN", u"Иван Петров");
    return p;
  }
  std::string GenerateLine() const {
    const std::string log = kittest::ReadFile(FDir / u"calls.log");
    const std::size_t at = log.find("C_GenerateKeyPair ");
    // Returns the first C_GenerateKeyPair log line, or "" if there is none. If no newline follows,
    // substr takes the rest of the log.
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }
};

TEST_F(KeyGen, TemplateSetsPerAlgorithmAndLibrary) {
  // The RuToken public list serves every algorithm. JaCarta-2 uses longer lists for algorithms 0
  // and 1 but the RuToken lists for algorithm 2. On RuToken, algorithm 0's private list lacks the
  // last type of algorithms 1 and 2.
  const std::string pub7 = "public-types=0x0,0x3,0x102,0x100,0x1,0x2,0x250 ";
  const std::string pubJC2 = "public-types=0x0,0x3,0x102,0x100,0x1,0x2,0x10a,0x250,0x251 ";
  const std::string priv8 = "private-types=0x0,0x3,0x102,0x100,0x1,0x2,0x10c,0x250 ";
  const std::string priv9 = "private-types=0x0,0x3,0x102,0x100,0x1,0x2,0x10c,0x250,0x251 ";
  const std::string privJC2 = "private-types=0x0,0x3,0x102,0x100,0x1,0x2,0x108,0x10c,0x250 ";
  const struct {
    const char16_t* device;
    int32_t keyAlg;
    std::string mechanism, pub, priv;
  } cases[] = {
      {u"RuToken ECP", 0, "0x1200", pub7, priv8},     {u"JaCarta-2 GOST", 0, "0x1200", pubJC2, privJC2},
      {u"RuToken ECP", 1, "0x1200", pub7, priv9},     {u"JaCarta-2 GOST", 1, "0x1200", pubJC2, privJC2},
      {u"RuToken ECP", 2, "0xd4321005", pub7, priv9}, {u"JaCarta-2 GOST", 2, "0xd4321005", pub7, priv9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.device) + " " + std::to_string(c.keyAlg));
    auto w = Wrapper(c.device, u"1111");
    ClearCalls();
    std::string req(kRequestBufferSize, '\0');
    int32_t size = kRequestBufferSize;
    // The buffer is kRequestBufferSize bytes, and size comes back as the length of the PEM
    // request.
    ASSERT_EQ(w->GenerateNewKeyBuffer(Params(c.keyAlg, c.device), req.data(), size), 0);
    req.resize(static_cast<std::size_t>(size));
    const std::string line = GenerateLine();
    EXPECT_NE(line.find("mechanism=" + c.mechanism), std::string::npos) << line;
    EXPECT_NE(line.find(c.pub), std::string::npos) << line;
    EXPECT_NE(line.find(c.priv), std::string::npos) << line;
    EXPECT_EQ(req.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
    // The subject in table order, whatever order the values were set in.
    TBytes der(req.begin(), req.end());
    ASSERT_TRUE(crt::DecodePEMRequest(der));
    const TBytes name =
        gost::EncodeName({{"2.5.4.3", "Иван Петров"}, {"2.5.4.10", "Bank client"}, {"2.5.4.6", "RU"}});
    EXPECT_NE(std::search(der.begin(), der.end(), name.begin(), name.end()), der.end());
    // The new pair: labels and identifier from one GUID.
    int pairs = 0;
    for (const auto& o : Objects("a")) {
      const TBytes* label = o.Find(p11::CKA_LABEL);
      const TBytes* id = o.Find(p11::CKA_ID);
      if (!label || !id) continue;
      const std::string l(label->begin(), label->end()), i(id->begin(), id->end());
      if (l == "Public key " + i || l == "Private key " + i) ++pairs;
    }
    // At least two, not exactly two: pairs from earlier cases stay on token "a" and are counted
    // again.
    EXPECT_GE(pairs, 2);
#if !defined(_WIN32)
    if (GostEngine()) {
      ASSERT_TRUE(kittest::WriteFile(FDir / u"req.pem", req));
      EXPECT_EQ(OpenSsl("req -engine gost -in " + U8(FDir / u"req.pem") + " -verify -noout"), 0);
    }
#endif
  }
}

TEST_F(KeyGen, ErrorsAndTheRequestFile) {
  auto w = Wrapper(u"RuToken ECP", u"1111");
  int32_t size = 0;
  // A null buffer asks for the size. The answer is 0 with size 10240, and one byte less gives -13
  // with the same 10240 reported back.
  EXPECT_EQ(w->GenerateNewKeyBuffer(Params(0), nullptr, size), 0);
  EXPECT_EQ(size, 10240);
  std::string req(10239, '\0');
  size = 10239;
  EXPECT_EQ(w->GenerateNewKeyBuffer(Params(0), req.data(), size), -13);
  EXPECT_EQ(size, 10240);
  req.assign(10240, '\0');
  const struct {
    const char* name;
    int32_t keyAlg, depth;
    int32_t result;
  } cases[] = {{"unknown algorithm", 5, 3, -27}, {"no depth", 0, 0, -20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKeyGenParam p = Params(c.keyAlg);
    p.DeviceScanDepth = c.depth;
    Pin().Calls = 0;
    size = 10240;
    // Both refusals leave no object on the token.
    EXPECT_EQ(w->GenerateNewKeyBuffer(p, req.data(), size), c.result);
    EXPECT_EQ(Objects("a").size(), 0u);
  }
  // A token without the generator: -32.
  AddToken("n", 2, "Reader N", "2222", "1234", {p11::CKM_GOSTR3410_KEY_PAIR_GEN});
  TKeyGenParam p = Params(0);
  p.SerialNo = u"2222";
  size = 10240;
  EXPECT_EQ(w->GenerateNewKeyBuffer(p, req.data(), size), -32);
  // A request the token cannot make leaves no key behind.
  {
    // The injected C_EX_CreateCSR failure code 6 is passed through as the result, and the new pair
    // is removed. EnvScope clears the setting when the block ends.
    kittest::EnvScope inject(u"P11_STANDIN_INJECT", u"C_EX_CreateCSR=6");
    size = 10240;
    EXPECT_EQ(w->GenerateNewKeyBuffer(Params(0), req.data(), size), 6);
    EXPECT_EQ(Objects("a").size(), 0u);
  }
  // A request longer than the buffer: the size it needs, no bytes written.
  {
    p11::CK_OBJECT_HANDLE priv = 0, pub = 0;
    ASSERT_EQ(w->GenerateKeyPair(Params(0), priv, pub), 0);
    std::string small(100, '\0');
    size = 100;
    // Too small a buffer gives -13 with the needed size and no bytes written. A buffer of exactly
    // that size then succeeds and reports the same length.
    EXPECT_EQ(w->CreateCertReq(Params(0), priv, pub, small.data(), size), -13);
    EXPECT_GT(size, 100);
    EXPECT_EQ(small, std::string(100, '\0'));
    std::string fits(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(w->CreateCertReq(Params(0), priv, pub, fits.data(), size), 0);
    EXPECT_EQ(static_cast<std::size_t>(size), fits.size());
  }
  // The request file, its folders made; a name that is a folder cannot be written.
  TKeyGenParam toFile = Params(1);
  // The missing folders out/sub are created before the file is written.
  toFile.CertReq = FDir / u"out/sub/req.pem";
  ASSERT_EQ(w->GenerateNewKey(toFile), 0);
  EXPECT_EQ(kittest::ReadFile(toFile.CertReq).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  // A request that cannot be saved takes its key pair with it, on a retry too.
  toFile.CertReq = FDir / u"out";
  const std::size_t objects = Objects("a").size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(w->GenerateNewKey(toFile), -10);
    EXPECT_EQ(Objects("a").size(), objects) << attempt;
  }
#if defined(_WIN32)
  // The second maker's first library generates no 2012 keys: refused before any login.
  auto jc = Wrapper(u"eToken GOST / JaCarta GOST", u"1111");
  Pin().Calls = 0;
  size = 10240;
  // -31 comes before any PIN request, which Pin().Calls at 0 confirms.
  EXPECT_EQ(jc->GenerateNewKeyBuffer(Params(2, u"eToken GOST / JaCarta GOST"), req.data(), size), -31);
  EXPECT_EQ(Pin().Calls, 0);
#endif
}

TEST_F(KeyGen, RemoteGenerationTakesTheSubjectOfTheCurrentCertificate) {
  const TBytes cert = Issue("a", TKeyKind::Gost2001, 1, "Current User");
  auto w = Wrapper(u"RuToken ECP", u"1111");
  std::string req(10240, '\0');
  int32_t size = 10240;
  // Without an own certificate, remote generation gives -16.
  EXPECT_EQ(w->RemoteGenerateNewKey(Params(0), req.data(), size), -16);
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(cert.data(), static_cast<int32_t>(cert.size())), 0);
  size = 10240;
  ASSERT_EQ(w->RemoteGenerateNewKey(Params(0), req.data(), size), 0);
  req.resize(static_cast<std::size_t>(size));
  TBytes der(req.begin(), req.end());
  ASSERT_TRUE(crt::DecodePEMRequest(der));
  // The request's subject is the certificate's (CN "Current User", C "RU"), not the CN and O set
  // in Params.
  const TBytes name = gost::EncodeName({{"2.5.4.3", "Current User"}, {"2.5.4.6", "RU"}});
  EXPECT_NE(std::search(der.begin(), der.end(), name.begin(), name.end()), der.end());
}

}  // namespace
}  // namespace p11token::rig
