// eng_wincrypt's signatures through engfront under Wine with the test PKI and two installations (the
// user's and the correspondent's): detached signatures both ways with and without the signer's
// certificate, the verification modes, refused signatures (tampered, forged, expired), attached
// signatures added and removed, the signature kinds of ExportObject, digests and the signed-data file.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;
using capitest::TTestPki;

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr int32_t kSignRoom = 6144;
constexpr int32_t kSignAddition = 7168;
constexpr int kParamIncludeCert = 27;
constexpr int kParamVerifyOnSign = 36;
constexpr int32_t kExpired = 49;

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-sign\\"; }
std::u16string AbonentDir() { return Dir() + u"abonent\\"; }
std::u16string BigDir() { return Dir() + u"big\\"; }
std::u16string BigIssuerDir() { return Dir() + u"bigissuer\\"; }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The DER name "CN=<cn>".
std::vector<BYTE> CommonName(const std::wstring& cn) {
  std::vector<BYTE> name;
  const std::wstring x500 = L"CN=" + cn;
  DWORD size = 0;
  if (CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr)) {
    name.resize(size);
    if (!CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr))
      name.clear();
  }
  return name;
}

// A certificate of the test PKI issued once more with the test CA's key under another serial number: the
// same key, the subject's common name replaced when cn is given, the issuer's when issuerCn is, and an
// extension of filler bytes when asked.
std::vector<BYTE> Reissued(const TTestPki& pki, const capitest::TTestCert& from, BYTE serialByte,
                           const std::wstring& cn, std::size_t filler, const std::wstring& issuerCn = L"") {
  std::vector<BYTE> out;
  PCCERT_CONTEXT source = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, from.Der.data(),
                                                       static_cast<DWORD>(from.Der.size()));
  HCRYPTPROV ca = 0;
  if (!source || !CryptAcquireContextW(&ca, pki.Ca.Container.c_str(), W(kAes), PROV_RSA_AES, 0)) {
    if (source) CertFreeCertificateContext(source);
    return out;
  }
  CERT_INFO info = *source->pCertInfo;
  BYTE serial[8];
  std::fill(std::begin(serial), std::end(serial), serialByte);
  info.SerialNumber = {sizeof serial, serial};
  std::vector<BYTE> subject = cn.empty() ? std::vector<BYTE>() : CommonName(cn);
  if (!subject.empty()) info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  std::vector<BYTE> issuer = issuerCn.empty() ? std::vector<BYTE>() : CommonName(issuerCn);
  if (!issuer.empty()) info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
  std::vector<BYTE> bytes(filler, 0x5A);
  CRYPT_DATA_BLOB fillerBlob{static_cast<DWORD>(bytes.size()), bytes.data()};
  DWORD encodedSize = 0;
  std::vector<BYTE> encoded;
  std::vector<CERT_EXTENSION> extensions(info.rgExtension, info.rgExtension + info.cExtension);
  if (filler > 0 && CryptEncodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, &fillerBlob, nullptr, &encodedSize)) {
    encoded.resize(encodedSize);
    CryptEncodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, &fillerBlob, encoded.data(), &encodedSize);
    extensions.push_back({const_cast<char*>("1.3.6.1.4.1.99999.1"), FALSE, {encodedSize, encoded.data()}});
  }
  info.cExtension = static_cast<DWORD>(extensions.size());
  info.rgExtension = extensions.data();
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<char*>(szOID_RSA_SHA1RSA), {}};
  DWORD size = 0;
  if (CryptSignAndEncodeCertificate(ca, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info, &alg,
                                    nullptr, nullptr, &size)) {
    out.resize(size);
    if (!CryptSignAndEncodeCertificate(ca, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &alg, nullptr, out.data(), &size))
      out.clear();
    out.resize(out.empty() ? 0 : size);
  }
  CryptReleaseContext(ca, 0);
  CertFreeCertificateContext(source);
  return out;
}

// Longer than a UID may be, and long enough for the certificate's report to pass GetMaxReportSize.
const std::wstring kLongName(5000, L'x');

// Whether the correspondent's certificate by a CA of a very long name is in place, with its installation.
bool gBigIssuerWritten = false;

bool Prepare(const TTestPki& pki) {
  const std::vector<BYTE> big = Reissued(pki, pki.User, 0x42, L"", 7 * 1024);
  // A CA named by 6000 characters (the test CA's key) and the correspondent's key certified by it.
  const std::wstring bigName(6000, L'y');
  const std::vector<BYTE> bigCa = Reissued(pki, pki.Ca, 0x44, bigName, 0, bigName);
  const std::vector<BYTE> bigIssuer = Reissued(pki, pki.Abonent, 0x45, L"Kit Test Big Issuer", 0, bigName);
  // Roots are trusted when the user's Root store holds them too (this program's prefix is its own).
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  const bool rooted =
      root && !bigCa.empty() &&
      CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, bigCa.data(),
                                       static_cast<DWORD>(bigCa.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  if (root) CertCloseStore(root, 0);
  gBigIssuerWritten = rooted && !bigIssuer.empty() &&
                      capitest::WriteInstallation(BigIssuerDir(), pki, pki.User.Der) &&
                      kittest::WriteFile(BigIssuerDir() + u"CA\\bigca.cer", bigCa) &&
                      kittest::WriteFile(BigIssuerDir() + u"ABONENTS\\bigissuer.cer", bigIssuer);
  const std::vector<BYTE> longName = Reissued(pki, pki.Abonent, 0x43, kLongName, 0);
  return !big.empty() && !longName.empty() && kittest::WriteFile(Dir() + u"long-self.cer", longName) &&
         kittest::WriteFile(Dir() + u"ABONENTS\\long.cer", longName) &&
         capitest::WriteInstallation(AbonentDir(), pki, pki.Abonent.Der) &&
         kittest::WriteFile(AbonentDir() + u"ABONENTS\\user.cer", pki.User.Der) &&
         kittest::WriteFile(Dir() + u"expired-self.cer", pki.Expired.Der) &&
         kittest::WriteFile(Dir() + u"forged-self.cer", pki.Forged.Der) &&
         capitest::WriteInstallation(BigDir(), pki, big);
}
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

const std::string kData = "payment order 42: 1000.00";

class WincryptSignThroughFront : public TFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    user = Engine(Dir(), u"self.cer", Pki().User.Container);
    abonent = Engine(AbonentDir(), u"self.cer", Pki().Abonent.Container);
  }
  void* Engine(const std::u16string& dir, const char16_t* self, const std::wstring& container) {
    void* h = NewEngine();
    if (!h) return nullptr;
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, kAes), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 3, (dir + self).c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 6, u"SHA1"), 0);  // Hash Algorithm
    EXPECT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);   // User UID Location
    EXPECT_EQ(f.SetCryptoParamValue(h, 23, (u"FIXED_NAME:" + U16(container)).c_str()), 0);
    return h;
  }
  int32_t Sign(void* h, std::vector<BYTE>& sig, const std::string& data = kData) {
    sig.assign(kSignRoom, 0);
    int32_t size = 0;
    const int32_t rc = f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  // The verification's code; uid holds the mode text on entry and the answer after.
  int32_t Verify(void* h, const std::vector<BYTE>& sig, std::u16string& uid, bool checkValidity = true,
                 const std::string& data = kData) {
    // Room beyond what the engine may write, so that an uncut text shows as one.
    std::vector<char16_t> buffer(16384, u'\0');
    std::copy(uid.begin(), uid.end(), buffer.begin());
    auto call = checkValidity ? f.VerifyData : f.VerifySignWOCheckValidity;
    const int32_t rc = call(h, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                            static_cast<int32_t>(sig.size()), buffer.data());
    uid = buffer.data();
    return rc;
  }
  std::u16string Param(void* h, int i) {
    std::vector<char16_t> value(4097, u'\0');
    f.GetCryptoParamValue(h, i, value.data());
    return value.data();
  }
  void* user = nullptr;
  void* abonent = nullptr;
};

TEST_F(WincryptSignThroughFront, BothInstallationsVerifyEachOther) {
  struct Case {
    void* signer;
    void* verifier;
    const std::wstring& name;
  } cases[] = {{user, abonent, Pki().User.CommonName}, {abonent, user, Pki().Abonent.CommonName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    std::vector<BYTE> sig;
    ASSERT_EQ(Sign(c.signer, sig), 0);
    std::u16string uid;
    ASSERT_EQ(Verify(c.verifier, sig, uid), 0);
    EXPECT_EQ(uid, U16(c.name));
    EXPECT_EQ(Param(c.verifier, kParamIncludeCert), u"YES");
    // The signer's own engine verifies it too, and the signature names its signer without verification.
    uid.clear();
    ASSERT_EQ(Verify(c.signer, sig, uid), 0);
    int32_t size = 0;
    ASSERT_EQ(f.ExportObject(c.verifier, 7, sig.data(), static_cast<int32_t>(sig.size()), 0, nullptr, &size),
              0);
    EXPECT_EQ(size, static_cast<int32_t>(2 * (c.name.size() + 1)));
  }
}

// "no" leaves the certificate out; the verifier's parameter then follows the correspondent's form.
TEST_F(WincryptSignThroughFront, SignatureWithoutCertificateSetsTheVerifiersForm) {
  ASSERT_EQ(f.SetCryptoParamValue(user, kParamIncludeCert, u"no"), 0);
  std::vector<BYTE> bare, full;
  ASSERT_EQ(Sign(user, bare), 0);
  ASSERT_EQ(f.SetCryptoParamValue(user, kParamIncludeCert, u""), 0);
  ASSERT_EQ(Sign(user, full), 0);
  EXPECT_LT(bare.size() + 200, full.size());
  std::u16string uid;
  ASSERT_EQ(Verify(abonent, bare, uid), 0);
  EXPECT_EQ(uid, U16(Pki().User.CommonName));
  EXPECT_EQ(Param(abonent, kParamIncludeCert), u"NO");
  // The verifier now answers in the same form.
  std::vector<BYTE> answer;
  ASSERT_EQ(Sign(abonent, answer), 0);
  EXPECT_LT(answer.size() + 200, full.size());
  uid.clear();
  ASSERT_EQ(Verify(abonent, full, uid), 0);
  EXPECT_EQ(Param(abonent, kParamIncludeCert), u"YES");
  // Without the certificate checks a signature must carry its certificate.
  uid.clear();
  EXPECT_EQ(Verify(abonent, bare, uid, false), 48);
  EXPECT_EQ(Param(abonent, kParamIncludeCert), u"YES");
  uid.clear();
  EXPECT_EQ(Verify(abonent, full, uid, false), 0);
  EXPECT_EQ(uid, U16(Pki().User.CommonName));
}

TEST_F(WincryptSignThroughFront, OutputModesOfVerification) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(user, sig), 0);
  std::u16string uid = u"GetCertificate_OnSuccess";
  EXPECT_EQ(Verify(abonent, sig, uid), -1);
  EXPECT_EQ(uid, u"");
  uid = u"GetCertificateProperties_OnSuccess";
  ASSERT_EQ(Verify(abonent, sig, uid), 0);
  EXPECT_GT(uid.size(), Pki().User.CommonName.size());
  EXPECT_NE(uid.find(U16(Pki().User.CommonName)), std::u16string::npos);
  EXPECT_LE(uid.size(), 4096u);
  // Any other text is a plain verification.
  uid = u"getcertificate_onsuccess";
  ASSERT_EQ(Verify(abonent, sig, uid), 0);
  EXPECT_EQ(uid, U16(Pki().User.CommonName));
}

TEST_F(WincryptSignThroughFront, RefusedSignatures) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(user, sig), 0);
  std::u16string uid;
  std::string tampered = kData;
  tampered[3] ^= 1;
  int32_t rc = Verify(abonent, sig, uid, true, tampered);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_NE(rc, 81);
  EXPECT_EQ(uid, u"");

  // A certificate with the correspondent's issuer and serial number but another key: not the stored one.
  void* forger = Engine(Dir(), u"forged-self.cer", Pki().Forged.Container);
  ASSERT_EQ(f.SetCryptoParamValue(forger, kParamVerifyOnSign, u"NO"), 0);
  std::vector<BYTE> forged;
  ASSERT_EQ(Sign(forger, forged), 0);
  uid.clear();
  EXPECT_EQ(Verify(user, forged, uid), 7);

  // An expired correspondent is refused with and without its certificate, the check on signing off.
  void* expired = Engine(Dir(), u"expired-self.cer", Pki().Expired.Container);
  ASSERT_EQ(f.SetCryptoParamValue(expired, kParamVerifyOnSign, u"NO"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(user, kParamVerifyOnSign, u"NO"), 0);
  for (const char16_t* include : {u"YES", u"NO"}) {
    SCOPED_TRACE(std::string(include, include + 2));
    ASSERT_EQ(f.SetCryptoParamValue(expired, kParamIncludeCert, include), 0);
    std::vector<BYTE> late;
    ASSERT_EQ(Sign(expired, late), 0);
    uid.clear();
    EXPECT_EQ(Verify(user, late, uid), kExpired);
  }

  // Arguments the operations cannot use.
  std::vector<char16_t> buffer(256, u'\0');
  EXPECT_EQ(f.VerifyData(user, kData.data(), 0, sig.data(), static_cast<int32_t>(sig.size()), buffer.data()), 23);
  EXPECT_EQ(f.VerifyData(user, kData.data(), 5, sig.data(), static_cast<int32_t>(sig.size()), nullptr), 23);
  EXPECT_EQ(f.VerifyData(user, kData.data(), 5, nullptr, 0, buffer.data()), 23);
}

// A signature longer than the room the caller sized by GetMaxSignatureLength: 5 with its length.
TEST_F(WincryptSignThroughFront, SignatureLongerThanItsRoom) {
  void* big = Engine(BigDir(), u"self.cer", Pki().User.Container);
  std::vector<BYTE> sig(3 * kSignRoom, 0xEE);
  int32_t size = kSignRoom;
  ASSERT_EQ(f.SignData(big, kData.data(), static_cast<int32_t>(kData.size()), sig.data(), &size, nullptr), 5);
  EXPECT_GT(size, kSignRoom);
  EXPECT_TRUE(std::all_of(sig.begin() + kSignRoom, sig.end(), [](BYTE b) { return b == 0xEE; }));
}

// A signer UID longer than the caller's UID buffer (GetMaxUIDLength characters and a zero): 5, and
// RemoveSignature leaves the caller's buffer as it was; its certificate's report is cut.
TEST_F(WincryptSignThroughFront, SignerUIDLongerThanItsRoom) {
  void* longName = Engine(Dir(), u"long-self.cer", Pki().Abonent.Container);
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(longName, sig), 0);
  std::u16string uid;
  EXPECT_EQ(Verify(user, sig, uid), 5);
  EXPECT_EQ(uid, u"");
  // The report of mode 2 is not a UID: it is cut at GetMaxReportSize characters, as GetReport cuts.
  uid = u"GetCertificateProperties_OnSuccess";
  ASSERT_EQ(Verify(user, sig, uid), 0);
  EXPECT_EQ(uid.size(), 4096u);
  EXPECT_NE(uid.find(u"xxxxxxxxxx"), std::u16string::npos);

  std::vector<BYTE> buffer(kData.begin(), kData.end());
  buffer.resize(kData.size() + kSignAddition, 0);
  int32_t size = static_cast<int32_t>(kData.size());
  ASSERT_EQ(f.AddSign(longName, buffer.data(), &size, nullptr), 0);
  const std::vector<BYTE> signedBuffer = buffer;
  const int32_t signedSize = size;
  std::vector<char16_t> out(256, u'\xFFFF');
  EXPECT_EQ(f.RemoveSign(user, buffer.data(), &size, out.data()), 5);
  EXPECT_EQ(size, signedSize);
  EXPECT_EQ(buffer, signedBuffer);
  EXPECT_EQ(out[0], u'\xFFFF');
}

// An envelope longer than the room the engine announces (a recipient whose issuer's name alone takes 6 KB):
// 5, the buffer and its size as they were.
TEST_F(WincryptSignThroughFront, EnvelopeLongerThanItsRoom) {
  ASSERT_TRUE(gBigIssuerWritten);
  void* sender = Engine(BigIssuerDir(), u"self.cer", Pki().User.Container);
  ASSERT_EQ(f.SetCryptoParamValue(sender, 7, u"RC2CBC"), 0);
  char16_t uid[] = u"Kit Test Big Issuer";
  std::vector<BYTE> buffer(kData.begin(), kData.end());
  buffer.resize(kData.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(sender, uid)), 0xEE);
  const std::vector<BYTE> before = buffer;
  int32_t size = static_cast<int32_t>(kData.size());
  EXPECT_EQ(f.EncodeData(sender, buffer.data(), &size, uid), 5);
  EXPECT_EQ(size, static_cast<int32_t>(kData.size()));
  EXPECT_EQ(buffer, before);
  // The same installation encrypts for a correspondent of the ordinary CA.
  char16_t abonentUid[] = u"Kit Test Abonent";
  std::vector<BYTE> plain(kData.begin(), kData.end());
  plain.resize(kData.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(sender, abonentUid)));
  size = static_cast<int32_t>(kData.size());
  ASSERT_TRUE(CopyFileW(W(Dir() + u"ABONENTS\\abonent.cer"), W(BigIssuerDir() + u"ABONENTS\\abonent.cer"), FALSE));
  f.ClearCash(sender);
  EXPECT_EQ(f.EncodeData(sender, plain.data(), &size, abonentUid), 0);
}

TEST_F(WincryptSignThroughFront, AttachedSignatureAddedAndRemoved) {
  std::vector<BYTE> buffer(kData.begin(), kData.end());
  buffer.resize(kData.size() + kSignAddition, 0);
  int32_t size = static_cast<int32_t>(kData.size());
  ASSERT_EQ(f.AddSign(user, buffer.data(), &size, nullptr), 0);
  EXPECT_GT(size, static_cast<int32_t>(kData.size()));
  std::vector<char16_t> uid(256, u'\0');
  ASSERT_EQ(f.RemoveSign(abonent, buffer.data(), &size, uid.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(size)), kData);
  EXPECT_EQ(std::u16string(uid.data()), U16(Pki().User.CommonName));
  // Data that is no signed message: the system's code, the buffer kept.
  std::vector<BYTE> plain(kData.begin(), kData.end());
  size = static_cast<int32_t>(plain.size());
  EXPECT_NE(f.RemoveSign(abonent, plain.data(), &size, uid.data()), 0);
  EXPECT_EQ(size, static_cast<int32_t>(kData.size()));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kData);
}

TEST_F(WincryptSignThroughFront, WhatASignatureTells) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(user, sig), 0);
  const auto sigSize = static_cast<int32_t>(sig.size());
  const std::u16string name = U16(Pki().User.CommonName);
  const auto L = static_cast<int32_t>(name.size());

  // Kind 7: the signer's UID, UTF-16 with its zero.
  int32_t size = 0;
  ASSERT_EQ(f.ExportObject(abonent, 7, sig.data(), sigSize, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 2 * (L + 1));
  std::vector<char16_t> wide(static_cast<std::size_t>(L + 1), u'\xFFFF');
  size = 2 * L;
  EXPECT_EQ(f.ExportObject(abonent, 7, sig.data(), sigSize, 0, wide.data(), &size), 5);
  EXPECT_EQ(size, 2 * (L + 1));
  ASSERT_EQ(f.ExportObject(abonent, 7, sig.data(), sigSize, 0, wide.data(), &size), 0);
  EXPECT_EQ(size, 2 * L);
  EXPECT_EQ(std::u16string(wide.data()), name);
  EXPECT_EQ(f.ExportObject(abonent, 7, nullptr, sigSize, 0, wide.data(), &size), 23);

  // Kind 19: the signer certificate as PEM text; its own closing zero counts in the length.
  size = 0;
  ASSERT_EQ(f.ExportObject(abonent, 19, sig.data(), sigSize, 0, nullptr, &size), 0);
  std::vector<BYTE> pem(static_cast<std::size_t>(size), 0xEE);
  const int32_t room = size;
  size = room - 1;
  EXPECT_EQ(f.ExportObject(abonent, 19, sig.data(), sigSize, 0, pem.data(), &size), 5);
  EXPECT_EQ(size, room);
  ASSERT_EQ(f.ExportObject(abonent, 19, sig.data(), sigSize, 0, pem.data(), &size), 0);
  EXPECT_EQ(size, room - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pem.data())).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  // Kind 15: no signing time in this provider's signatures.
  size = 0;
  EXPECT_EQ(f.ExportObject(abonent, 15, sig.data(), sigSize, 0, nullptr, &size), 68);

  // Kind 20: the current user's UID, with the key's readiness checked.
  size = 0;
  ASSERT_EQ(f.ExportObject(user, 20, nullptr, 0, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 510);
  size = 2 * L;
  EXPECT_EQ(f.ExportObject(user, 20, nullptr, 0, 0, wide.data(), &size), 23);
  EXPECT_EQ(size, 2 * L + 2);
  ASSERT_EQ(f.ExportObject(user, 20, nullptr, 0, 0, wide.data(), &size), 0);
  EXPECT_EQ(size, 2 * L);
  EXPECT_EQ(std::u16string(wide.data()), name);

  // Kind 10: the device information signing put in, 8-bit with its zero: this provider names no reader,
  // so the information is the key's container alone.
  size = 0;
  ASSERT_EQ(f.ExportObject(abonent, 10, sig.data(), sigSize, 0, nullptr, &size), 0);
  std::vector<char> device(static_cast<std::size_t>(size), '\x7F');
  const int32_t deviceRoom = size;
  size = deviceRoom - 1;
  EXPECT_EQ(f.ExportObject(abonent, 10, sig.data(), sigSize, 0, device.data(), &size), 5);
  EXPECT_EQ(size, deviceRoom);
  ASSERT_EQ(f.ExportObject(abonent, 10, sig.data(), sigSize, 0, device.data(), &size), 0);
  EXPECT_EQ(size, deviceRoom - 1);
  const std::string text(device.data());
  EXPECT_EQ(static_cast<int32_t>(text.size()), size);
  EXPECT_NE(text.find(std::string(Pki().User.Container.begin(), Pki().User.Container.end())), std::string::npos)
      << text;
  // Kind 52: no reader in it: 0 and an empty text.
  size = 0;
  ASSERT_EQ(f.ExportObject(abonent, 52, sig.data(), sigSize, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 255);
  std::vector<BYTE> reader(255, 0xEE);
  size = 255;
  ASSERT_EQ(f.ExportObject(abonent, 52, sig.data(), sigSize, 0, reader.data(), &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(reader[0], 0);
  EXPECT_EQ(f.ExportObject(abonent, 52, nullptr, 0, 0, reader.data(), &size), 23);

  // A signature made without device information: kind 10 answers 68, kind 52 0 and an empty text.
  const std::vector<BYTE> plain = capitest::SignDetached(Pki().User, kData, true);
  ASSERT_FALSE(plain.empty());
  const auto plainSize = static_cast<int32_t>(plain.size());
  size = 0;
  EXPECT_EQ(f.ExportObject(abonent, 10, plain.data(), plainSize, 0, nullptr, &size), 68);
  std::fill(reader.begin(), reader.end(), 0xEE);
  size = 255;
  ASSERT_EQ(f.ExportObject(abonent, 52, plain.data(), plainSize, 0, reader.data(), &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(reader[0], 0);

  // The bare signature value: raw, then as hex text of twice the length.
  int32_t raw = 0;
  ASSERT_EQ(f.GetPureSign(abonent, sig.data(), static_cast<uint32_t>(sigSize), 1, nullptr, &raw), 0);
  EXPECT_EQ(raw, 128);  // the test PKI's 1024-bit keys
  int32_t hex = 0;
  ASSERT_EQ(f.GetPureSign(abonent, sig.data(), static_cast<uint32_t>(sigSize), 2, nullptr, &hex), 0);
  EXPECT_EQ(hex, 2 * raw);
  EXPECT_EQ(f.GetPureSign(abonent, sig.data(), 0, 1, nullptr, &raw), 23);

  // Kind 42: the size probe and the refusals before any key is opened.
  size = 0;
  ASSERT_EQ(f.ExportObject(user, 42, kData.data(), static_cast<int32_t>(kData.size()), 0, nullptr, &size), 0);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(f.ExportObject(user, 42, nullptr, 0, 0, reader.data(), &size), 23);
}

TEST_F(WincryptSignThroughFront, DigestsByOutputType) {
  BYTE digest[20];
  DWORD digestSize = sizeof digest;
  ASSERT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, reinterpret_cast<const BYTE*>(kData.data()),
                                   static_cast<DWORD>(kData.size()), digest, &digestSize));
  std::string hex, base64;
  for (BYTE b : digest) {
    const char* digits = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  DWORD chars = 0;
  CryptBinaryToStringA(digest, 20, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars);
  std::vector<char> text(chars);
  CryptBinaryToStringA(digest, 20, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &chars);
  base64 = text.data();
  struct Case {
    int32_t type;
    std::string expected;
  } cases[] = {{0, std::string(reinterpret_cast<const char*>(digest), 20)}, {1, base64}, {2, hex}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int32_t size = 0;
    ASSERT_EQ(f.HashData(user, kData.data(), static_cast<uint32_t>(kData.size()), c.type, nullptr, &size), 0);
    ASSERT_EQ(size, static_cast<int32_t>(c.expected.size()));
    std::vector<char> out(c.expected.size() + 1, '\x7F');
    size -= 1;
    EXPECT_EQ(f.HashData(user, kData.data(), static_cast<uint32_t>(kData.size()), c.type, out.data(), &size), 5);
    EXPECT_EQ(size, static_cast<int32_t>(c.expected.size()));
    ASSERT_EQ(f.HashData(user, kData.data(), static_cast<uint32_t>(kData.size()), c.type, out.data(), &size), 0);
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(size)), c.expected);
    EXPECT_EQ(out.back(), '\x7F');  // no terminator
  }
  int32_t size = 64;
  EXPECT_EQ(f.HashData(user, nullptr, 5, 0, nullptr, &size), 23);
}

TEST_F(WincryptSignThroughFront, SignedDataFile) {
  const std::u16string file = Dir() + u"signed.bin";
  const BYTE data[3] = {'a', 'b', 'c'};
  const BYTE sign[2] = {0x30, 0x00};
  ASSERT_EQ(f.SaveSignedDataToFile(user, data, 3, sign, 2, file.c_str()), 0);
  bool ok = false;
  EXPECT_EQ(kittest::ReadFile(file, &ok), std::string("\x03\x00\x00\x00" "abc\x30\x00", 9));
  ASSERT_TRUE(ok);
  // A signature size without the signature: 23 and no file.
  DeleteFileW(W(file));
  EXPECT_EQ(f.SaveSignedDataToFile(user, data, 3, nullptr, 2, file.c_str()), 23);
  EXPECT_EQ(GetFileAttributesW(W(file)), INVALID_FILE_ATTRIBUTES);
  // Unusable arguments: 0 and nothing written.
  EXPECT_EQ(f.SaveSignedDataToFile(user, data, 0, sign, 2, file.c_str()), 0);
  EXPECT_EQ(f.SaveSignedDataToFile(user, data, 3, sign, -1, file.c_str()), 0);
  EXPECT_EQ(f.SaveSignedDataToFile(user, data, 3, sign, 2, u""), 0);
  EXPECT_EQ(GetFileAttributesW(W(file)), INVALID_FILE_ATTRIBUTES);
  // Data alone.
  ASSERT_EQ(f.SaveSignedDataToFile(user, data, 3, nullptr, 0, file.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(file, &ok), std::string("\x03\x00\x00\x00" "abc", 7));
}

}  // namespace
