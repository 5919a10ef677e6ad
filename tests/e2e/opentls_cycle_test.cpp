// The "OpenSSL" engine as a host drives it through engfront: two installations, each with its own key,
// certificate and folders made from a test PKI, sign, verify, encrypt and decrypt for each other.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front_api.h"
#include "kittest.h"
#include "test_pki.h"

namespace fronte2e {
namespace {

using opentls::test::TTestCert;
using opentls::test::TTestKey;
using opentls::test::TTestPki;

constexpr int32_t kHashMethod = 7, kEncryptMethod = 8, kEncryptForUID = 9, kSignMode = 22;

// Only the pointer reaches kittest::U8, so the text ends at the first NUL. This trims the
// zero-filled tail of a UID buffer down to the UID the engine wrote.
std::string Text(const std::u16string& s) { return kittest::U8(s.c_str()); }

// Each test gets a fresh temporary folder holding copies of the front and engine libraries, and
// binds FrontApi to the loaded front. Every engine handle made by Install is recorded in opened
// and released in TearDown.
class OpenSSLCycle : public ::testing::Test {
 protected:
  // The function-local static builds the test PKI once per process, and all tests share it. Tests
  // read Standard() from it or derive extra certificates, keys and CRLs from it.
  static TTestPki& Pki() {
    static TTestPki pki;
    return pki;
  }

  // An ASSERT failing here ends the test before the body runs. TearDown still runs, which is why
  // it checks f.Module before unloading.
  void SetUp() override {
    ASSERT_TRUE(Pki().Ready());
    // kittest::LibraryFile turns a base name into the platform's library file name. Both libraries
    // land side by side in the per-test folder, and the front is loaded from there.
    for (std::u16string_view base : {u"engfront", u"eng_opentls"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
#ifdef _WIN32
    ASSERT_TRUE(plat::CopyFileTo(kittest::TestProgramDir() + u"libeay32.dll", dir / u"libeay32.dll", false));
#endif
    // Bind gets the handle straight from LoadModule, so a failed load also fails this assertion.
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
  }
  // Handles go back through DoneCryptoEngine before UnloadModule, because those calls live in the
  // module being unloaded. f.Module is null when SetUp stopped before a successful Bind.
  void TearDown() override {
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }

  // An installation in its own folder: key, own certificate, the CA and the given abonents.
  void* Install(const std::u16string& name, const TTestCert& own,
                const std::vector<const TTestCert*>& abonents,
                const std::vector<std::vector<uint8_t>>& crls = {}) {
    // root ends in a slash, so sub-folder and file names are appended to it directly.
    const std::u16string root = dir / name + u"/";
    for (const char16_t* sub : {u"KEYS", u"ABONENTS", u"CA", u"CRL"}) plat::ForceDirectories(root + sub);
    // The own key is stored as KEYS/<UID>.key and the own certificate as self.cer. Every
    // installation trusts the same standard CA through CA/c0.cer.
    EXPECT_TRUE(kittest::WriteFile(root + u"KEYS/" + kittest::U16(own.UID) + u".key", own.Key->KeyFileText));
    EXPECT_TRUE(kittest::WriteFile(root + u"self.cer", own.Pem));
    EXPECT_TRUE(kittest::WriteFile(root + u"CA/c0.cer", Pki().Standard().Ca.Pem));
    for (const TTestCert* a : abonents)
      EXPECT_TRUE(kittest::WriteFile(root + u"ABONENTS/" + kittest::U16(a->UID) + u".cer", a->Pem));
    // CRLs are written in order as c0.crl, c1.crl and so on. The bytes are wrapped as a char view
    // because WriteFile takes text.
    for (std::size_t i = 0; i < crls.size(); ++i)
      EXPECT_TRUE(kittest::WriteFile(root + u"CRL/c" + kittest::U16(std::to_string(i)) + u".crl",
                                     {reinterpret_cast<const char*>(crls[i].data()), crls[i].size()}));
    // If the engine cannot be created, the folders stay on disk but nothing is added to opened.
    // Callers then see a null handle.
    void* h = f.InitCryptoEngine(u"OpenSSL");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    opened.push_back(h);
    // Parameters 1 to 5 take these paths in this order, since the loop passes values[i] as
    // parameter i+1. So 1 is the key folder, ending in a slash, and 5 is the CRL folder.
    const std::u16string values[] = {root + u"KEYS/", root + u"self.cer", root + u"ABONENTS", root + u"CA",
                                     root + u"CRL"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.SetCryptoParamValue(h, i + 1, values[i].c_str()), 0);
    return h;
  }

  // The buffer is sized by GetMaxSignatureLength, and size carries the buffer length in and the
  // signature length out. On failure the result is emptied, so callers must check rc before using
  // the signature.
  std::vector<uint8_t> Sign(void* h, const std::string& data, int32_t& rc) {
    std::vector<uint8_t> sig(static_cast<std::size_t>(f.GetMaxSignatureLength(h)));
    int32_t size = static_cast<int32_t>(sig.size());
    rc = f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return sig;
  }
  // The UID buffer is GetMaxUIDLength+1 characters, all zero, so whatever the engine writes stays
  // terminated. signer is set even when the check fails, so its value only counts when rc is 0.
  int32_t Verify(void* h, const std::string& data, const std::vector<uint8_t>& sig, std::string& signer) {
    std::u16string uid(static_cast<std::size_t>(f.GetMaxUIDLength(h)) + 1, u'\0');
    int32_t rc = f.VerifyData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                              static_cast<int32_t>(sig.size()), uid.data());
    signer = Text(uid);
    return rc;
  }
  // Encryption works in place. block starts as the plain bytes and is grown by GetMaxAdditionEx
  // for the given recipients. size carries the data length in and the block length out. A null
  // uids pointer becomes "" for the size query but is passed as null to EncodeData.
  int32_t Encrypt(void* h, const std::string& data, const char16_t* uids, std::vector<uint8_t>& block) {
    block.assign(data.begin(), data.end());
    block.resize(data.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(h, uids ? uids : u"")));
    int32_t size = static_cast<int32_t>(data.size());
    int32_t rc = f.EncodeData(h, block.data(), &size, const_cast<char16_t*>(uids));
    block.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  // block is taken by value, so decrypting in place leaves the caller's block intact. Tests count
  // on this when they decrypt one block on several installations in turn.
  int32_t Decrypt(void* h, std::vector<uint8_t> block, std::string& plain) {
    int32_t size = static_cast<int32_t>(block.size());
    int32_t rc = f.DecodeData(h, block.data(), &size, nullptr);
    plain.assign(reinterpret_cast<const char*>(block.data()), rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  // The engine writes into a 256-character zeroed buffer, and the text is cut at the first NUL.
  std::u16string ErrorText(void* h, int32_t code) {
    std::u16string text(256, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    return text.substr(0, text.find(u'\0'));
  }

  kittest::TempDir dir;
  FrontApi f;
  // These are the handles returned by Install, released in TearDown.
  std::vector<void*> opened;
};

TEST_F(OpenSSLCycle, SignOnOneInstallationVerifyOnTheOther) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  // Mode and Hash are the values set on both installations. HashCode is the byte the own signature
  // format must carry after the UID.
  struct Case {
    const char16_t* Mode;
    const char16_t* Hash;
    int HashCode;  // in the own format; 0 for PKCS#7
  };
  // The same hash name maps to different codes per mode. SHA gives 3 in mode 2 but 1 in mode 1,
  // and MD5 gives 5 against 2. Mode 4 is PKCS#7, which has no such header.
  const Case cases[] = {{u"2", u"SHA", 3}, {u"2", u"MD5", 5}, {u"2", u"SHA1", 4}, {u"3", u"SHA1", 4},
                        {u"1", u"SHA", 1}, {u"1", u"MD5", 2}, {u"4", u"SHA", 0}};
  const std::string data(1000, 'x');
  for (const Case& c : cases) {
    // SCOPED_TRACE labels each failure with mode/hash, for example "2/SHA".
    SCOPED_TRACE(Text(c.Mode) + "/" + Text(c.Hash));
    for (void* h : {a, b}) {
      // Both sides get the same mode and hash before each case, so the verifier reads the
      // signature in the mode it was made.
      ASSERT_EQ(f.SetCryptoParamValue(h, kSignMode, c.Mode), 0);
      ASSERT_EQ(f.SetCryptoParamValue(h, kHashMethod, c.Hash), 0);
    }
    int32_t rc = 0;
    std::vector<uint8_t> sig = Sign(a, data, rc);
    ASSERT_EQ(rc, 0) << Text(ErrorText(a, rc));
    // Own-format layout starts with the NUL-terminated UID, then one hash-code byte, then 128
    // signature bytes. For UID "1001" the UID is bytes 0–3 and the NUL is byte 4. The code is at
    // byte 5, and the total is 4+2+128 = 134 bytes.
    if (c.HashCode) {
      // Building a std::string from the raw pointer stops at the NUL after the UID, so only the
      // header UID is compared.
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(sig.data())), s.User.UID);
      EXPECT_EQ(sig[s.User.UID.size() + 1], c.HashCode);
      EXPECT_EQ(sig.size(), s.User.UID.size() + 2 + 128);
    }
    std::string signer;
    EXPECT_EQ(Verify(b, data, sig, signer), 0);
    EXPECT_EQ(signer, s.User.UID);
    // Installation a holds only s.Other as an abonent, yet it verifies with its own certificate.
    EXPECT_EQ(Verify(a, data, sig, signer), 0);  // the signer's own installation too

    std::string tampered = data;
    // Sign mode 1 covers only the first (size mod 256) bytes: tamper inside them.
    tampered[5] ^= 1;
    // With 1000 bytes, mode 1 covers 1000 mod 256 = 232 bytes. Index 5 lies inside that range in
    // every mode, so every case must refuse the changed data.
    EXPECT_NE(Verify(b, tampered, sig, signer), 0);
    std::vector<uint8_t> badSig = sig;
    // Flipping the last signature byte must fail on the signature itself, with the data left
    // untouched.
    badSig.back() ^= 1;
    EXPECT_NE(Verify(b, data, badSig, signer), 0);
  }
}

TEST_F(OpenSSLCycle, ModeOneSignaturesCoverTheLeadingBytesAndModeThreeRefusesThem) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {&s.User});
  // Return codes are not checked here; the signature ASSERT below is the first gate.
  for (void* h : {a, b}) f.SetCryptoParamValue(h, kSignMode, u"1");
  const std::string data(300, 'q');  // 300 mod 256 = 44 bytes signed
  int32_t rc = 0;
  std::vector<uint8_t> sig = Sign(a, data, rc);
  ASSERT_EQ(rc, 0);
  std::string tail = data;
  // Index 200 lies past the 44 signed bytes. The change is invisible in mode 1, so verification
  // still succeeds.
  tail[200] = 'z';
  std::string signer;
  EXPECT_EQ(Verify(b, tail, sig, signer), 0);
  // Switching only the verifying side to mode 3 makes it refuse the same mode-1 signature, with
  // -30, even over unchanged data.
  f.SetCryptoParamValue(b, kSignMode, u"3");
  EXPECT_EQ(Verify(b, data, sig, signer), -30);
}

// A PKCS#7 message carries its signer's certificate. Verified without the chain check, it names a signer
// only when that certificate is the one held under its UID: a self-made certificate with someone's serial
// signs nothing in their name.
TEST_F(OpenSSLCycle, PkcsSignerWithoutChainCheckMustBeTheHeldCertificate) {
  const auto& s = Pki().Standard();
  // The UID follows the serial's hex digits (0x1001 gives "1001", as 0x1020 gives "1020" later). A
  // certificate made with a fresh key and no issuer therefore claims User's UID, as the ASSERT
  // confirms.
  const TTestCert forged = Pki().MakeCert("User1", 0x1001, Pki().NewKey(), nullptr);
  ASSERT_EQ(forged.UID, s.User.UID);
  void* a = Install(u"a", s.User, {});
  void* m = Install(u"m", forged, {});
  void* b = Install(u"b", s.Other, {&s.User});
  // Installation c holds no abonent certificate, so the held-certificate check has nothing to
  // compare against.
  void* c = Install(u"c", s.Other, {});  // knows no abonent
  ASSERT_TRUE(a && m && b && c);
  // Mode 4 makes each signature a PKCS#7 message that carries the signer's certificate.
  for (void* h : {a, m, b, c}) ASSERT_EQ(f.SetCryptoParamValue(h, kSignMode, u"4"), 0);
  const std::string data = "Payment order No. 8";
  int32_t rc = 0;
  const std::vector<uint8_t> genuine = Sign(a, data, rc);
  ASSERT_EQ(rc, 0);
  const std::vector<uint8_t> fake = Sign(m, data, rc);
  ASSERT_EQ(rc, 0);

  auto verifyWithoutCheck = [&](void* h, const std::vector<uint8_t>& sig, std::string& signer) {
    // This uses a fixed 51-character zeroed buffer, unlike Verify, which sizes the buffer by
    // GetMaxUIDLength.
    std::u16string uid(51, u'\0');
    const int32_t result =
        f.VerifySignWOCheckValidity(h, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                                    static_cast<int32_t>(sig.size()), uid.data());
    signer = Text(uid);
    return result;
  };
  std::string signer;
  EXPECT_EQ(verifyWithoutCheck(b, genuine, signer), 0);
  EXPECT_EQ(signer, s.User.UID);
  EXPECT_EQ(verifyWithoutCheck(a, genuine, signer), 0);  // the own certificate is held too
  // b holds the genuine certificate under UID 1001, and the one embedded in fake differs, so the
  // result is -32. Installation c fails the same way for the genuine signature because it holds
  // nothing under that UID.
  EXPECT_EQ(verifyWithoutCheck(b, fake, signer), -32);
  EXPECT_EQ(verifyWithoutCheck(c, genuine, signer), -32);
  // With the chain check the CA vouches for the signer, held or not.
  EXPECT_EQ(Verify(c, data, genuine, signer), 0);
  // The forged certificate has no CA issuer, so the chain check refuses it.
  EXPECT_NE(Verify(b, data, fake, signer), 0);
}

TEST_F(OpenSSLCycle, EncryptForARecipientWhoAloneDecrypts) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  const std::u16string toB = kittest::U16(s.Other.UID);
  // The lower-case "rc2_ecb" must be accepted alongside the upper-case names. GetParamInfo lists
  // those names as RC2_ECB and RC2_CBC.
  for (const char16_t* method : {u"RC4", u"rc2_ecb", u"RC2_CBC"}) {
    SCOPED_TRACE(Text(method));
    ASSERT_EQ(f.SetCryptoParamValue(a, kEncryptMethod, method), 0);
    // RC2 works on 8-byte blocks. The sizes cover empty data, a partial block, exactly one block,
    // one block plus two, and a large input.
    for (std::size_t size : {0u, 1u, 8u, 10u, 4096u}) {
      const std::string data(size, 'd');
      std::vector<uint8_t> block;
      ASSERT_EQ(Encrypt(a, data, toB.c_str(), block), 0);
      std::string plain;
      EXPECT_EQ(Decrypt(b, block, plain), 0);
      EXPECT_EQ(plain, data);
      // The block was made for s.Other alone, so the sender's own installation must refuse it with
      // -37.
      EXPECT_EQ(Decrypt(a, block, plain), -37);
    }
  }
}

TEST_F(OpenSSLCycle, EveryEncryptionDrawsItsOwnSessionKey) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  ASSERT_TRUE(a);
  const std::u16string toB = kittest::U16(s.Other.UID);
  // No method is set, so this relies on the engine's default; the comment below treats it as RC4.
  // All-zero data makes the ciphertext equal to the key stream.
  const std::string data(64, '\0');
  std::vector<uint8_t> one, two;
  ASSERT_EQ(Encrypt(a, data, toB.c_str(), one), 0);
  ASSERT_EQ(Encrypt(a, data, toB.c_str(), two), 0);
  ASSERT_EQ(one.size(), two.size());
  // RC4 over zeros is the key stream itself: the same session key would give the same bytes.
  const std::size_t at = one.size() - 4 - data.size();
  EXPECT_NE(std::vector<uint8_t>(one.begin() + at, one.end() - 4),
            std::vector<uint8_t>(two.begin() + at, two.end() - 4));
}

TEST_F(OpenSSLCycle, EncryptionWithoutABufferIsRefused) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  ASSERT_TRUE(a);
  const std::u16string toB = kittest::U16(s.Other.UID);
  // Even empty data becomes a block of some hundred bytes: with no buffer to hold it there is nothing to do.
  int32_t size = 0;
  // With a null buffer and a zero size, the call returns -25 and must leave size untouched.
  EXPECT_EQ(f.EncodeData(a, nullptr, &size, const_cast<char16_t*>(toB.c_str())), -25);
  EXPECT_EQ(size, 0);
}

// Sizes whose result would not fit the 32-bit size variable are refused before any byte is read: the
// buffers here are small, as a caller's that states a wrong size.
TEST_F(OpenSSLCycle, SizesBeyondThirtyTwoBitsAreRefused) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  ASSERT_TRUE(a);
  const std::u16string toB = kittest::U16(s.Other.UID);
  int32_t rc = 0;
  const std::vector<uint8_t> sig = Sign(a, "data", rc);
  ASSERT_EQ(rc, 0);
  std::vector<uint8_t> buffer(8192, 'x'), out(8192);
  struct Case {
    const char* Name;
    int32_t Size;
    int32_t Result;
    // Call takes size by reference, so the loop can check afterwards that a refused call left the
    // caller's size unchanged.
    std::function<int32_t(int32_t&)> Call;
  };
  // The sizes sit just below INT32_MAX, for example INT32_MAX-1102 = 2147482545. Adding what each
  // operation appends would then pass the 32-bit limit.
  const Case cases[] = {
      {"EncodeData", INT32_MAX - 1102, -25,
       [&](int32_t& size) {
         return f.EncodeData(a, buffer.data(), &size, const_cast<char16_t*>(toB.c_str()));
       }},
      {"AddSign", INT32_MAX - 3075, -25,
       [&](int32_t& size) { return f.AddSign(a, buffer.data(), &size, nullptr); }},
      {"GetPureSign", 0, -60,
       [&](int32_t& size) {
         // The length argument is unsigned 32-bit. Adding 0x80000000 sets the top bit, so the
         // value no longer fits an int32_t and the call must return -60.
         return f.GetPureSign(a, sig.data(), 0x80000000u + static_cast<uint32_t>(sig.size()), 1, out.data(),
                              &size);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t size = c.Size;
    EXPECT_EQ(c.Call(size), c.Result);
    // A refused call must hand back the size exactly as given.
    EXPECT_EQ(size, c.Size);
  }
}

TEST_F(OpenSSLCycle, DamagedBlocksAreRefused) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {&s.Other});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  const std::u16string toB = kittest::U16(s.Other.UID);
  std::vector<uint8_t> block;
  ASSERT_EQ(Encrypt(a, "some text to keep", toB.c_str(), block), 0);
  std::string plain;
  // Dropping the last byte may be caught either as a malformed block (-36) or as a failed data
  // check (-39). Both are accepted.
  std::vector<uint8_t> shorter(block.begin(), block.end() - 1);
  const int32_t rc = Decrypt(b, shorter, plain);
  EXPECT_TRUE(rc == -36 || rc == -39) << rc;
  std::vector<uint8_t> flipped = block;
  flipped[flipped.size() - 6] ^= 1;  // in the enciphered data
  // A changed bit in the enciphered data must give -39 rather than altered plain text.
  EXPECT_EQ(Decrypt(b, flipped, plain), -39);
  // Three bytes cannot form a block, so the result is -36.
  EXPECT_EQ(Decrypt(b, {1, 2, 3}, plain), -36);
}

TEST_F(OpenSSLCycle, CertificatesThatFailTheChainCheckAreRefused) {
  const auto& s = Pki().Standard();
  // The CRL, signed by the standard CA, lists serial 0x1002. The s.Other case expects the
  // revocation code -56, so that is the serial it revokes.
  const std::vector<uint8_t> crl = Pki().MakeCrl(s.Ca, *s.CaKey, {{0x1002, "20200101000000Z"}});
  // All three certificates are installed as abonents, so each refusal comes from the chain check
  // rather than an unknown UID.
  void* a = Install(u"a", s.User, {&s.Other, &s.Expired, &s.Foreign}, {crl});
  ASSERT_TRUE(a);
  struct Case {
    const TTestCert* Cert;
    int32_t Result;
  };
  for (const Case& c : {Case{&s.Other, -56}, Case{&s.Expired, -210}, Case{&s.Foreign, -220}}) {
    SCOPED_TRACE(c.Cert->UID);
    std::vector<uint8_t> block;
    const int32_t rc = Encrypt(a, "data", kittest::U16(c.Cert->UID).c_str(), block);
    // A certificate of an unknown CA: the issuer is not found (2), or not found locally (20).
    if (c.Result == -220)
      EXPECT_TRUE(rc == -202 || rc == -220) << rc;
    else
      EXPECT_EQ(rc, c.Result);
  }
}

TEST_F(OpenSSLCycle, PublicKeyTransferRoundTrip) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {&s.User});
  void* c = Install(u"c", s.Other, {});
  ASSERT_TRUE(a && b && c);
  // The transfer buffer is sized by GetMaxPublicKeyTransferSize and zero-filled, then cut at the
  // first NUL once the engine has written the text.
  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(a)), '\0');
  ASSERT_EQ(f.ExcludeSelfPublicKeyTransfer(a, transfer.data()), 0);
  transfer.resize(transfer.find('\0'));

  // The signer must be known where the transfer is opened.
  std::u16string uid(51, u'\0');
  // Installation c holds no certificate for the signer, so it cannot open the transfer and returns
  // -32.
  EXPECT_EQ(f.GetUIDByPublicKeyTransfer(c, transfer.c_str(), uid.data()), -32);
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(b, transfer.c_str(), uid.data()), 0);
  EXPECT_EQ(Text(uid), s.User.UID);
  int32_t size = 0;
  // ExportObject type 6 is called twice. The first call, with no buffer, only reports the size;
  // the second fills a buffer of that size with the PEM carried in the transfer.
  ASSERT_EQ(f.ExportObject(b, 6, transfer.c_str(), 0, 0, nullptr, &size), 0);
  std::string content(static_cast<std::size_t>(size), '\0');
  ASSERT_EQ(f.ExportObject(b, 6, transfer.c_str(), 0, 0, content.data(), &size), 0);
  EXPECT_EQ(content.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
  EXPECT_EQ(content.substr(content.size() - 25), "-----END CERTIFICATE-----");
  ASSERT_EQ(f.IncludePublicKeyTransfer(b, transfer.c_str()), 0);
  int32_t rc = 0;
  const std::vector<uint8_t> sig = Sign(a, "after the transfer", rc);
  std::string signer;
  EXPECT_EQ(Verify(b, "after the transfer", sig, signer), 0);

  // A transfer whose signature no longer verifies is refused.
  std::string bad = transfer;
  // The middle character is toggled between 'A' and 'B', so it always changes whatever it was.
  bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_NE(f.GetUIDByPublicKeyTransfer(b, bad.c_str(), uid.data()), 0);
  EXPECT_NE(f.IncludePublicKeyTransfer(b, bad.c_str()), 0);
}

TEST_F(OpenSSLCycle, ReportsOfACertificateByUIDFileTransferAndBuffer) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  // 2048 matches the buffers used below for each report.
  ASSERT_EQ(f.GetMaxReportSize(a), 2048);
  auto text = [](const std::u16string& buffer) { return buffer.substr(0, buffer.find(u'\0')); };

  // The '#' filler lets text() stop at the NUL the engine wrote. Without one, the whole filler
  // would remain and the comparisons would fail.
  std::u16string byUID(2048, u'#');
  ASSERT_EQ(f.GetReport(a, kittest::U16(s.User.UID).c_str(), byUID.data()), 0);
  byUID = text(byUID);
  // A report opens with the UID and serial lines, both "1001" for User.
  EXPECT_EQ(byUID.substr(0, 20), u"UID=1001\r\nSN=1001\r\nI");
  EXPECT_NE(byUID.find(u"CN=User1\r\n"), std::u16string::npos);

  std::u16string byFile(2048, u'#');
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(a, (dir / u"a/self.cer").c_str(), byFile.data()), 0);
  EXPECT_EQ(text(byFile), byUID);
  // An empty file name returns -15, and a UID no installation holds returns -32.
  EXPECT_EQ(f.GetPublicKeyPropertiesByFile(a, u"", byFile.data()), -15);
  EXPECT_EQ(f.GetReport(a, u"77", byFile.data()), -32);

  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(a)), '\0');
  ASSERT_EQ(f.ExcludeSelfPublicKeyTransfer(a, transfer.data()), 0);
  std::u16string byTransfer(2048, u'#');
  ASSERT_EQ(f.GetPublicKeyPropertiesByTransfer(b, transfer.c_str(), byTransfer.data()), 0);
  EXPECT_EQ(text(byTransfer), byUID);

  // As UTF-16 bytes without a terminator: the size alone, too small a buffer, the report.
  const std::string& pem = s.User.Pem;
  // In this form the report is UTF-16 bytes with no terminator: two bytes per character.
  const int32_t bytes = static_cast<int32_t>(byUID.size() * 2);
  int32_t size = 0;
  EXPECT_EQ(f.ExportObject(a, 14, pem.data(), static_cast<int32_t>(pem.size()), 0, nullptr, &size), 0);
  EXPECT_EQ(size, bytes);
  std::u16string exported(byUID.size(), u'#');
  // A buffer one byte short returns -6 and sets size to the bytes needed. The next call reuses
  // that size and succeeds.
  size = bytes - 1;
  EXPECT_EQ(f.ExportObject(a, 14, pem.data(), static_cast<int32_t>(pem.size()), 0, exported.data(), &size),
            -6);
  EXPECT_EQ(size, bytes);
  ASSERT_EQ(f.ExportObject(a, 14, pem.data(), static_cast<int32_t>(pem.size()), 0, exported.data(), &size),
            0);
  EXPECT_EQ(exported, byUID);
}

TEST_F(OpenSSLCycle, NewKeyAndRequest) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  ASSERT_TRUE(a);
  const std::u16string request = dir / u"a/new.req", keys = dir / u"a/NEWKEYS/";
  // Parameter 20 is the request file and 21 the folder for new keys, both used by GenerateNewSEK
  // and GenerateNewSSK.
  ASSERT_EQ(f.SetCryptoParamValue(a, 20, request.c_str()), 0);
  ASSERT_EQ(f.SetCryptoParamValue(a, 21, keys.c_str()), 0);
  struct Case {
    const char16_t* length;
    int32_t code;
  };
  // Lengths 1001, 504 and 2056 are numbers the engine refuses with -58. Text that is not a number,
  // or a negative value, gives -26.
  for (const Case& c :
       {Case{u"1001", -58}, Case{u"504", -58}, Case{u"2056", -58}, Case{u"abc", -26}, Case{u"-8", -26}}) {
    ASSERT_EQ(f.SetCryptoParamValue(a, 12, c.length), 0);
    EXPECT_EQ(f.GenerateNewSEK(a), c.code) << kittest::U8(c.length);
  }
  // None of the refused attempts may leave a request file behind.
  EXPECT_FALSE(plat::FileExists(request));

  // Twice into the same folder: the earlier key is kept under the next free number.
  ASSERT_EQ(f.SetCryptoParamValue(a, 12, u"1024"), 0);
  // The first key lands in NEWKEYS/new.key. The SSK run then moves it to new0.key and writes a new
  // new.key.
  ASSERT_EQ(f.GenerateNewSEK(a), 0);
  const std::string firstKey = kittest::ReadFile(keys + u"new.key");
  ASSERT_EQ(f.GenerateNewSSK(a), 0);
  EXPECT_EQ(kittest::ReadFile(keys + u"new0.key"), firstKey);
  EXPECT_NE(kittest::ReadFile(keys + u"new.key"), firstKey);
  std::u16string report(2048, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(a, request.c_str(), report.data()), 0);
  // The subject is compared up to the "PKey=" line, because the key part differs on every run.
  EXPECT_EQ(report.substr(0, report.find(u"PKey=")),
            u"CN=User1\r\nC=Russia\r\nS=RU\r\nL=Moscow\r\nO=Orvel\r\nOU=Development\r\n"
            u"E=user1@example.com\r\n");

  // In memory: the size alone, too small a buffer, the request text.
  int32_t size = 0;
  // Type 11 builds a request in memory. A null buffer gives the size, 4096, and one byte less
  // gives -6 with size restored to 4096. A full buffer gets the text followed by a NUL, and size
  // excludes that NUL.
  EXPECT_EQ(f.ExportObject(a, 11, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 4096);
  std::string text(4096, '#');
  size = 4095;
  EXPECT_EQ(f.ExportObject(a, 11, nullptr, 0, 0, text.data(), &size), -6);
  EXPECT_EQ(size, 4096);
  ASSERT_EQ(f.ExportObject(a, 11, nullptr, 0, 0, text.data(), &size), 0);
  ASSERT_GT(size, 0);
  EXPECT_EQ(text[static_cast<std::size_t>(size)], '\0');
  // The in-memory request also made a key. Since new.key and new0.key already existed, the earlier
  // new.key was kept as new1.key.
  EXPECT_TRUE(plat::FileExists(keys + u"new1.key"));
  int32_t reportSize = 0;
  // Reading the in-memory request back as a report (type 14) confirms it is well formed.
  EXPECT_EQ(f.ExportObject(a, 14, text.data(), size, 0, nullptr, &reportSize), 0);
  EXPECT_GT(reportSize, 0);

  // Nothing to name the subject with.
  for (int param = 13; param <= 19; ++param) ASSERT_EQ(f.SetCryptoParamValue(a, param, u""), 0);
  EXPECT_EQ(f.GenerateNewSEK(a), -27);
}

// The whole life of a user's key: the engine makes the key and the request, the bank's CA issues the
// certificate, the key and certificate are installed as a new installation, which then signs for and
// exchanges encrypted data with another user of the same CA.
TEST_F(OpenSSLCycle, GeneratedKeyIsCertifiedInstalledAndUsed) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  ASSERT_TRUE(a);
  const std::u16string request = dir / u"a/new.req", keys = dir / u"a/NEWKEYS/";
  // The key length is 2048 and the common name is "New User", set through parameters 12 and 13.
  ASSERT_EQ(f.SetCryptoParamValue(a, 12, u"2048"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(a, 13, u"New User"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(a, 20, request.c_str()), 0);
  ASSERT_EQ(f.SetCryptoParamValue(a, 21, keys.c_str()), 0);
  ASSERT_EQ(f.GenerateNewSEK(a), 0);

  // The CA issues serial 0x1020 from the written request. The key read back from new.key is
  // attached so Install can write it as 1020.key.
  const TTestCert issued = [&] {
    TTestCert c = Pki().IssueFromRequest(kittest::ReadFile(request), 0x1020, s.Ca);
    c.Key = &Pki().KeyFromFileText(kittest::ReadFile(keys + u"new.key"));
    return c;
  }();
  // An empty Der means IssueFromRequest refused the request.
  ASSERT_FALSE(issued.Der.empty()) << "the CA could not read the request";
  ASSERT_EQ(issued.UID, "1020");
  std::u16string report(2048, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(a, request.c_str(), report.data()), 0);
  EXPECT_EQ(report.substr(0, 13), u"CN=New User\r\n");

  void* n = Install(u"n", issued, {&s.Other});
  void* b = Install(u"b", s.Other, {&issued});
  // Installation c is the old User installation. It knows the new certificate but has no key for
  // it, which is what makes the -37 below.
  void* c = Install(u"c", s.User, {&issued, &s.Other});
  ASSERT_TRUE(n && b && c);
  std::u16string uid(51, u'\0');
  // The current UID comes from the installed certificate's serial: 0x1020 gives "1020".
  ASSERT_EQ(f.GetCurrentUserUID(n, uid.data()), 0);
  EXPECT_EQ(Text(uid), "1020");

  for (void* h : {n, b}) {
    ASSERT_EQ(f.SetCryptoParamValue(h, kSignMode, u"2"), 0);
    ASSERT_EQ(f.SetCryptoParamValue(h, kHashMethod, u"SHA"), 0);
  }
  const std::string document = "Payment order No. 7: 1000.00 to User2";
  int32_t rc = 0;
  const std::vector<uint8_t> sig = Sign(n, document, rc);
  ASSERT_EQ(rc, 0) << Text(ErrorText(n, rc));
  std::string signer;
  EXPECT_EQ(Verify(b, document, sig, signer), 0);
  EXPECT_EQ(signer, "1020");
  // The appended "." changes the signed data, so verification must fail.
  EXPECT_NE(Verify(b, document + ".", sig, signer), 0);

  // Encrypted for the new installation: it alone decrypts; and back the other way.
  std::vector<uint8_t> block;
  ASSERT_EQ(Encrypt(b, document, u"1020", block), 0);
  std::string plain;
  EXPECT_EQ(Decrypt(n, block, plain), 0);
  EXPECT_EQ(plain, document);
  EXPECT_EQ(Decrypt(c, block, plain), -37);
  ASSERT_EQ(Encrypt(n, document, kittest::U16(s.Other.UID).c_str(), block), 0);
  EXPECT_EQ(Decrypt(b, block, plain), 0);
  EXPECT_EQ(plain, document);

  // A request whose signature does not match its key is not certified.
  std::string forged = kittest::ReadFile(request);
  // IssueFromRequest checks the request's own signature, so one changed character is enough to
  // refuse it.
  forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(Pki().IssueFromRequest(forged, 0x1021, s.Ca).Der.empty());
}

TEST_F(OpenSSLCycle, RemoteRenewalStartMakesAKeyAndARequestWithTheOwnSubject) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(a)), '\0');

  // Nothing to renew without a key folder.
  const std::u16string missing = dir / u"a/NOKEYS/";
  // Parameter 1 is the key folder, pointed here at a folder that does not exist.
  ASSERT_EQ(f.SetCryptoParamValue(a, 1, missing.c_str()), 0);
  // With no key folder, both start steps return 0 and report the step advanced by two: 0 becomes 2
  // and 20 becomes 22.
  for (int32_t step : {0, 20}) {
    int32_t next = step;
    EXPECT_EQ(f.RemoteGenerateStartEx(a, u"", transfer.data(), &next), 0);
    EXPECT_EQ(next, step + 2);
  }
  const std::u16string keys = dir / u"a/KEYS/";
  ASSERT_EQ(f.SetCryptoParamValue(a, 1, keys.c_str()), 0);

  // Step 20: the bare request text.
  int32_t step = 20;
  // Step 20 writes the new key as __newsec.key in the key folder, puts the bare request text into
  // the transfer buffer, and sets step to 1.
  ASSERT_EQ(f.RemoteGenerateStartEx(a, u"", transfer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  EXPECT_TRUE(plat::FileExists(keys + u"__newsec.key"));
  const std::string request = transfer.substr(0, transfer.find('\0'));
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(a, 14, request.data(), static_cast<int32_t>(request.size()), 0, nullptr, &size),
            0);
  // size counts bytes, so it is halved to get UTF-16 characters.
  std::u16string report(static_cast<std::size_t>(size) / 2, u'#');
  ASSERT_EQ(
      f.ExportObject(a, 14, request.data(), static_cast<int32_t>(request.size()), 0, report.data(), &size),
      0);
  // The new request's subject is copied from the current certificate: C=RU, O=Test, CN=User1.
  EXPECT_EQ(report.substr(0, report.find(u"PKey=")), u"C=RU\r\nO=Test\r\nCN=User1\r\n");

  // Step 0: a transfer signed with the current key, which the bank's side opens.
  step = 0;
  // A second start keeps the earlier __newsec.key and writes the next key as __newsec0.key.
  ASSERT_EQ(f.RemoteGenerateStartEx(a, u"", transfer.data(), &step), 0);
  EXPECT_EQ(step, 1);
  EXPECT_TRUE(plat::FileExists(keys + u"__newsec0.key"));
  std::u16string uid(51, u'\0');
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(b, transfer.c_str(), uid.data()), 0);
  // The transfer opened by b names "Certificate Request." in place of a user UID.
  EXPECT_EQ(Text(uid), "Certificate Request.");
}

TEST_F(OpenSSLCycle, RemoteRenewalSwapsKeyAndCertificate) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {});
  ASSERT_TRUE(a && b);
  std::string transfer(static_cast<std::size_t>(f.GetMaxPublicKeyTransferSize(a)), '\0');
  int32_t step = 25;
  // No start has happened yet, so finishing returns -49.
  EXPECT_EQ(f.RemoteGenerateFinishEx(a, s.Other.Pem.c_str(), &step), -49);  // nothing was started
  step = 20;
  ASSERT_EQ(f.RemoteGenerateStartEx(a, u"", transfer.data(), &step), 0);
  const std::u16string keys = dir / u"a/KEYS/";
  const TTestKey& newKey = Pki().KeyFromFileText(kittest::ReadFile(keys + u"__newsec.key"));
  ASSERT_NE(newKey.Key, nullptr);
  // The renewal certificate reuses User's name with serial 0x1010, a fresh key, and the standard
  // CA as issuer.
  const TTestCert renewed = Pki().MakeCert("User1", 0x1010, newKey, &s.Ca);

  // The request matches the certificate issued for it, not the current one.
  const std::string request = transfer.substr(0, transfer.find('\0'));
  // ExportObject type 16 wraps a PEM into a transfer. The output buffer is as large as the
  // engine's largest transfer, and size comes back as the transfer's length.
  auto transferOf = [&](const std::string& content) {
    std::string out(transfer.size(), '\0');
    int32_t size = static_cast<int32_t>(out.size());
    EXPECT_EQ(
        f.ExportObject(a, 16, content.data(), static_cast<int32_t>(content.size()), 0, out.data(), &size), 0);
    return out.substr(0, static_cast<std::size_t>(size));
  };
  const std::string requestTransfer = transferOf(request);
  // match starts at 7, so an untouched value would stand out. It must come back -1 for the
  // certificate of the new key and 0 for the current one.
  int32_t match = 7;
  ASSERT_EQ(
      f.CertAndRequestTransferMatch(a, transferOf(renewed.Pem).c_str(), requestTransfer.c_str(), &match), 0);
  EXPECT_EQ(match, -1);
  ASSERT_EQ(f.CertAndRequestTransferMatch(a, transferOf(s.User.Pem).c_str(), requestTransfer.c_str(), &match),
            0);
  EXPECT_EQ(match, 0);

  // A certificate of another key is refused and changes nothing.
  step = 20;
  // The certificate of another key returns -61 and must leave self.cer as it was.
  EXPECT_EQ(f.RemoteGenerateFinishEx(a, s.Other.Pem.c_str(), &step), -61);
  EXPECT_EQ(kittest::ReadFile(dir / u"a/self.cer"), s.User.Pem);

  step = 20;
  // A successful finish sets step to 1 and replaces self.cer. The new key is stored under the new
  // UID as 1010.key and __newsec.key is removed. The old certificate becomes the only file in
  // ABONENTS.
  ASSERT_EQ(f.RemoteGenerateFinishEx(a, renewed.Pem.c_str(), &step), 0);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(kittest::ReadFile(dir / u"a/self.cer"), renewed.Pem);
  EXPECT_EQ(kittest::ReadFile(keys + u"1010.key"), newKey.KeyFileText);
  EXPECT_FALSE(plat::FileExists(keys + u"__newsec.key"));
  std::vector<plat::DirEntry> kept;
  ASSERT_TRUE(plat::ListDirectory(dir / u"a/ABONENTS", kept));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kittest::ReadFile(dir / u"a/ABONENTS/" + kept[0].name), s.User.Pem);

  // The new key signs, and the other side learns the new certificate.
  int32_t rc = 0;
  const std::vector<uint8_t> sig = Sign(a, "renewed", rc);
  ASSERT_EQ(rc, 0);
  // Installation b had no abonents, so it learns the renewed certificate from a's self.cer before
  // it can verify.
  ASSERT_EQ(f.IncludePublicKey(b, (dir / u"a/self.cer").c_str()), 0);
  std::string signer;
  EXPECT_EQ(Verify(b, "renewed", sig, signer), 0);
  EXPECT_EQ(signer, "1010");
}

TEST_F(OpenSSLCycle, TransfersOfFilesBuffersAndCACertificates) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(a && b);
  const int32_t max = f.GetMaxPublicKeyTransferSize(a);

  // The own certificate's text, and a transfer of it made from the file.
  int32_t size = 0;
  // Type 1 takes a UID and gives that certificate's PEM. The size it reports includes a trailing
  // NUL, which the check below confirms and pop_back removes.
  ASSERT_EQ(f.ExportObject(a, 1, u"1001", 0, 0, nullptr, &size), 0);
  std::string pem(static_cast<std::size_t>(size), '#');
  int32_t small = size - 1;
  EXPECT_EQ(f.ExportObject(a, 1, u"1001", 0, 0, pem.data(), &small), -6);
  ASSERT_EQ(f.ExportObject(a, 1, u"1001", 0, 0, pem.data(), &size), 0);
  EXPECT_EQ(pem.back(), '\0');
  pem.pop_back();
  // An empty UID is refused with -31.
  EXPECT_EQ(f.ExportObject(a, 1, u"", 0, 0, nullptr, &size), -31);
  std::string transfer(static_cast<std::size_t>(max), '\0');
  ASSERT_EQ(f.GetPublicKeyTransferByFile(a, transfer.data(), (dir / u"a/self.cer").c_str()), 0);
  // A certificate file that does not exist gives -40.
  EXPECT_EQ(f.GetPublicKeyTransferByFile(a, transfer.data(), (dir / u"a/none.cer").c_str()), -40);

  // From a buffer: the size alone, too small a buffer, the transfer, which the other side opens.
  size = 0;
  // For type 16 the size query reports the largest transfer, GetMaxPublicKeyTransferSize. A
  // successful call returns the written length without its terminator, matching strlen.
  EXPECT_EQ(f.ExportObject(a, 16, pem.data(), static_cast<int32_t>(pem.size()), 0, nullptr, &size), 0);
  EXPECT_EQ(size, max);
  size = max - 1;
  EXPECT_EQ(f.ExportObject(a, 16, pem.data(), static_cast<int32_t>(pem.size()), 0, transfer.data(), &size),
            -6);
  ASSERT_EQ(f.ExportObject(a, 16, pem.data(), static_cast<int32_t>(pem.size()), 0, transfer.data(), &size),
            0);
  EXPECT_EQ(static_cast<std::size_t>(size), std::strlen(transfer.c_str()));
  // b/new.cer must hold exactly the same PEM as a's own certificate.
  ASSERT_EQ(f.SavePublicKeyFromTransfer(b, (dir / u"b").c_str(), transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(dir / u"b/new.cer"), pem);

  // A CA certificate brought by a transfer.
  const std::string& ca = s.ForeignCa.Pem;
  // size is reset because the previous call overwrote it with the length of the last transfer.
  size = max;
  // A certificate from the foreign CA wraps into a transfer like any other, and b takes it in as a
  // CA certificate.
  ASSERT_EQ(f.ExportObject(a, 16, ca.data(), static_cast<int32_t>(ca.size()), 0, transfer.data(), &size), 0);
  ASSERT_EQ(f.IncludeCACertificateFromTransfer(b, transfer.c_str()), 0);
}

TEST_F(OpenSSLCycle, KeyGenerationParametersOfACertificate) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  ASSERT_TRUE(a);
  const std::string& pem = s.User.Pem;
  const int32_t pemSize = static_cast<int32_t>(pem.size());
  int32_t size = 0;
  // With no buffer, type 39 reports 2048 rather than the exact length.
  EXPECT_EQ(f.ExportObject(a, 39, pem.data(), pemSize, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 2048);
  const std::string expected =
      "Key gen - Country/Region=RU\r\nKey gen - Company=Test\r\nKey gen - Common name=User1\r\n";
  std::string text(2048, '#');
  // A size equal to the text length leaves no room for the terminator. The call returns -25 and
  // asks for one byte more.
  size = static_cast<int32_t>(expected.size());
  EXPECT_EQ(f.ExportObject(a, 39, pem.data(), pemSize, 0, text.data(), &size), -25);
  EXPECT_EQ(size, static_cast<int32_t>(expected.size() + 1));
  ASSERT_EQ(f.ExportObject(a, 39, pem.data(), pemSize, 0, text.data(), &size), 0);
  // size is the text length, and the NUL sits just after the text.
  EXPECT_EQ(text.substr(0, static_cast<std::size_t>(size) + 1), expected + '\0');
  // Unparsable input gives -13. Null input gives -25, the same code as a short buffer.
  EXPECT_EQ(f.ExportObject(a, 39, "garbage", 7, 0, text.data(), &size), -13);
  EXPECT_EQ(f.ExportObject(a, 39, nullptr, 0, 0, text.data(), &size), -25);
}

TEST_F(OpenSSLCycle, ParameterInformationAndErrorTexts) {
  const auto& s = Pki().Standard();
  void* a = Install(u"a", s.User, {});
  ASSERT_TRUE(a);
  int32_t kind = 0, length = 14;
  char16_t info[64] = {};
  // Parameter 7 needs 15 characters with its terminator. A length of 14 returns -25 and reports
  // 15.
  EXPECT_EQ(f.GetParamInfo(a, 7, &kind, info, &length), -25);
  EXPECT_EQ(length, 15);
  length = 64;
  // Parameter 8's information is kind 7 with the cipher names, separated by CRLF.
  EXPECT_EQ(f.GetParamInfo(a, 8, &kind, info, &length), 0);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(std::u16string(info), u"RC4\r\nRC2_ECB\r\nRC2_CBC\r\nRC5_ECB\r\nRC5_CBC");
  // Parameters 23 and 0 are both refused with -62; for 0 no buffer is even given.
  EXPECT_EQ(f.GetParamInfo(a, 23, &kind, info, &length), -62);
  EXPECT_EQ(f.GetParamInfo(a, 0, &kind, nullptr, &length), -62);

  // The engine supplies each error text. -37 has a fixed Russian message, -210 a
  // certificate-verification text, and the last code, outside the engine's own codes, gets the
  // "OpenSSL internal error: " prefix.
  EXPECT_EQ(ErrorText(a, -37), u"Данные зашифрованы для другого абонента");
  EXPECT_EQ(ErrorText(a, -210).substr(0, 40), u"Open SSL certificate verification error.");
  EXPECT_EQ(ErrorText(a, 0x06065064).substr(0, 24), u"OpenSSL internal error: ");

  std::u16string uid(51, u'\0');
  EXPECT_EQ(f.GetCurrentUserUID(a, uid.data()), 0);
  EXPECT_EQ(Text(uid), s.User.UID);
  // Two engines of the same type report 1.
  EXPECT_EQ(f.CheckEngineCompatibles(u"OpenSSL", u"OpenSSL"), 1);
  // The value "-1" for parameter 10 is not checked on setting. Signing then fails with -26, the
  // same code a non-numeric key length gets.
  f.SetCryptoParamValue(a, 10, u"-1");
  int32_t rc = 0;
  Sign(a, "x", rc);
  EXPECT_EQ(rc, -26);
}

TEST_F(OpenSSLCycle, SignAlgorithmCompatibilityByEngineType) {
  const auto& s = Pki().Standard();
  void* b = Install(u"b", s.Other, {&s.User});
  ASSERT_TRUE(b);
  const std::u16string uid = kittest::U16(s.User.UID);
  // aFlags names the engine type by its 0-based number in the type table.
  struct Case {
    int32_t type;
    int32_t flag;
  };
  const Case cases[] = {
      {12, 1},  // "OpenSSL": the own key is RSA
      {8, 0},   // "Ms Crypto API 2.0": RSA on both sides, but the sign mode is not "4"
      {9, 0},   // "M-Pro v2.x": never
      {0, 0},   // any other type
  };
  for (const Case& c : cases) {
    int32_t flag = -1, size = 4;
    // Type 27 takes the abonent's UID and, as its fifth argument, the engine type number. It
    // writes a 4-byte flag, 1 meaning the sign algorithm is compatible.
    EXPECT_EQ(f.ExportObject(b, 27, uid.c_str(), 0, c.type, &flag, &size), 0) << c.type;
    EXPECT_EQ(flag, c.flag) << c.type;
  }
  int32_t flag = -1, size = 4;
  // A UID the installation does not hold must give an error rather than a flag.
  EXPECT_NE(f.ExportObject(b, 27, u"DEADBEEF", 0, 12, &flag, &size), 0);
}

}  // namespace
}  // namespace fronte2e
