// Signed messages under Wine, over Wine's AES provider and the test PKI: a detached signature made and
// verified (the signer's UID, the report, -1), tampered data refused, a signature without certificate,
// the device information read back with its closing zero, the caller's room, and attached signatures
// added and removed. Wine ignores the message-digest attribute: the providers here add no authenticated
// attribute, so tampering shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi2_h.h"
#include "capi_test_pki.h"
#include "kittest.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr int32_t kRoom = 6144;

const std::u16string& Dir() {
  static const std::u16string dir = kittest::TestProgramDir() + u"capi-sign\\";
  return dir;
}

const capitest::TTestPki& Pki() {
  static const capitest::TTestPki pki(std::wstring(Dir().begin(), Dir().end()));
  return pki;
}

std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

TPubKeyIdentifiers Ids() {
  TPubKeyIdentifiers ids;
  ids.aUIDLocation = u"2.5.4.3";
  ids.aContainerNameLocation = u"FIXED_NAME:" + U16(Pki().User.Container);
  ids.aCACertificate = Dir() + u"CA";
  ids.aCurrentUserCertificate = Dir() + u"self.cer";
  ids.aAbonentCertPath = Dir() + u"ABONENTS";
  return ids;
}

const std::string kData = "payment order 42: 1000.00";

class CapiSign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Pki().Ready()) << std::string(Pki().Error().begin(), Pki().Error().end());
  }
  void SetUp() override { w = std::make_unique<TCryptoAPI20_DLL>(kAes); }
  void TearDown() override {
    w->ClearSecretKeyAndCurrentCert();
    w.reset();
  }
  int32_t Sign(std::vector<BYTE>& sig, bool withCert, const TPubKeyIdentifiers& ids = Ids()) {
    sig.assign(kRoom, 0);
    int32_t size = kRoom;
    const int32_t rc = w->SignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), sig.data(), size, ids,
                                     kSha1, 5, 60, "", withCert);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  int32_t Verify(const std::string& data, const std::vector<BYTE>& sig, const TPubKeyIdentifiers& ids,
                 int32_t outType, std::u16string& name, bool& woCert) {
    return w->VerifySign(data.data(), static_cast<uint32_t>(data.size()), sig.data(),
                         static_cast<uint32_t>(sig.size()), ids, outType, name, woCert);
  }
  std::unique_ptr<TCryptoAPI20_DLL> w;
};

std::string Dump(capitest::DebugLines& lines) {
  std::string out;
  for (const std::u16string& l : lines.Lines()) out += std::string(l.begin(), l.end()) + "\n";
  return out;
}

TEST_F(CapiSign, DetachedSignatureVerifiesAndNamesItsSigner) {
  capitest::DebugLines lines;
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(sig, true), 0);
  EXPECT_TRUE(w->MessageHasCertificates(sig.data(), static_cast<uint32_t>(sig.size())));
  std::u16string name;
  bool woCert = true;
  ASSERT_EQ(Verify(kData, sig, Ids(), 0, name, woCert), 0) << Dump(lines);
  EXPECT_EQ(name, U16(Pki().User.CommonName));
  EXPECT_FALSE(woCert);
  // Mode 3: -1 and no text; mode 2: the certificate report.
  EXPECT_EQ(Verify(kData, sig, Ids(), 3, name, woCert), -1);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(Verify(kData, sig, Ids(), 2, name, woCert), 0);
  EXPECT_NE(name.find(U16(Pki().User.CommonName)), std::u16string::npos);
  // Tampered data: the system's code, no signer.
  std::string tampered = kData;
  tampered[0] ^= 1;
  name.clear();
  const int32_t rc = Verify(tampered, sig, Ids(), 0, name, woCert);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_TRUE(name.empty());
}

TEST_F(CapiSign, SignatureWithoutCertificate) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(sig, false), 0);
  EXPECT_FALSE(w->MessageHasCertificates(sig.data(), static_cast<uint32_t>(sig.size())));
  std::u16string name;
  bool woCert = false;
  TPubKeyIdentifiers ids = Ids();
  ids.aVerifyCert = false;
  EXPECT_EQ(Verify(kData, sig, ids, 0, name, woCert), 48);
  ids.aVerifyCert = true;
  ASSERT_EQ(Verify(kData, sig, ids, 0, name, woCert), 0);
  EXPECT_TRUE(woCert);
  EXPECT_EQ(name, U16(Pki().User.CommonName));
  std::string tampered = kData;
  tampered.back() ^= 1;
  EXPECT_NE(Verify(tampered, sig, ids, 0, name, woCert), 0);
}

TEST_F(CapiSign, DeviceInformationCarriesItsClosingZero) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(sig, true), 0);
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0,
                                       nullptr, nullptr);
  ASSERT_NE(msg, nullptr);
  ASSERT_TRUE(CryptMsgUpdate(msg, sig.data(), static_cast<DWORD>(sig.size()), TRUE));
  DWORD size = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size));
  std::vector<BYTE> block(size);
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, block.data(), &size));
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
  // Wine's CryptSignMessage writes each unauthenticated attribute twice: every one is the device information.
  ASSERT_GE(attrs->cAttr, 1u);
  // No reader: the provider's unique container name alone, then one zero.
  std::string expected(Pki().User.Container.begin(), Pki().User.Container.end());
  expected.push_back('\0');
  for (DWORD i = 0; i < attrs->cAttr; ++i) {
    EXPECT_STREQ(attrs->rgAttr[i].pszObjId, "2.5.4.5");
    ASSERT_EQ(attrs->rgAttr[i].cValue, 1u);
    DWORD valueSize = 0;
    const CRYPT_ATTR_BLOB& v = attrs->rgAttr[i].rgValue[0];
    ASSERT_TRUE(
        CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, v.pbData, v.cbData, 0, nullptr, &valueSize));
    std::vector<BYTE> value(valueSize);
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, v.pbData, v.cbData, 0, value.data(),
                                  &valueSize));
    const auto* octets = reinterpret_cast<const CRYPT_DATA_BLOB*>(value.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(octets->pbData), octets->cbData), expected);
  }
  // No authenticated attribute from this provider type.
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size) && size > 4);
  CryptMsgClose(msg);
}

TEST_F(CapiSign, RoomAndEmptyHash) {
  std::vector<BYTE> sig(kRoom, 0xAA);
  int32_t size = 77;
  EXPECT_EQ(w->SignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), sig.data(), size, Ids(), "", 5,
                          60, "", true),
            10);
  EXPECT_EQ(size, 77);
  // A signature longer than the room: 5 with its length, the buffer untouched.
  size = 100;
  EXPECT_EQ(w->SignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), sig.data(), size, Ids(), kSha1,
                          5, 60, "", true),
            5);
  EXPECT_GT(size, 100);
  EXPECT_EQ(sig[0], 0xAA);
}

TEST_F(CapiSign, AttachedSignatureAddedAndRemoved) {
  std::vector<BYTE> buf(kRoom, 0);
  std::memcpy(buf.data(), kData.data(), kData.size());
  uint32_t size = static_cast<uint32_t>(kData.size());
  // Find the message's length, then sign again with one byte too few: 5, the data intact.
  ASSERT_EQ(w->AddSign(buf.data(), size, kRoom, Ids(), kSha1, 5, 60, true, false, 0), 0);
  const uint32_t length = size;
  EXPECT_GT(length, kData.size());
  std::vector<BYTE> signedMsg(buf.begin(), buf.begin() + length);
  std::vector<BYTE> small(kRoom, 0);
  std::memcpy(small.data(), kData.data(), kData.size());
  uint32_t smallSize = static_cast<uint32_t>(kData.size());
  EXPECT_EQ(w->AddSign(small.data(), smallSize, length - 1, Ids(), kSha1, 5, 60, true, false, 0), 5);
  EXPECT_EQ(smallSize, length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small.data()), kData.size()), kData);

  std::u16string name;
  ASSERT_EQ(w->RemoveSign(buf.data(), size, Ids(), name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), size), kData);
  EXPECT_EQ(name, U16(Pki().User.CommonName));

  // Without verification: the content only.
  std::vector<BYTE> copy = signedMsg;
  uint32_t copySize = static_cast<uint32_t>(copy.size());
  ASSERT_EQ(w->RemoveSignFromCMS(copy.data(), copySize), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data()), copySize), kData);

  // An attached signature without certificate, removed through the stored certificate.
  std::memcpy(buf.data(), kData.data(), kData.size());
  size = static_cast<uint32_t>(kData.size());
  ASSERT_EQ(w->AddSign(buf.data(), size, kRoom, Ids(), kSha1, 5, 60, false, false, 0), 0);
  EXPECT_FALSE(w->MessageHasCertificates(buf.data(), size));
  name.clear();
  ASSERT_EQ(w->RemoveSign(buf.data(), size, Ids(), name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), size), kData);
  EXPECT_EQ(name, U16(Pki().User.CommonName));

  // Garbage: the system's code, the buffer kept.
  std::vector<BYTE> garbage(64, 0xFF);
  uint32_t garbageSize = 64;
  EXPECT_NE(w->RemoveSignFromCMS(garbage.data(), garbageSize), 0);
  EXPECT_EQ(garbageSize, 64u);
}

// An expired correspondent's signature is refused with and without its certificate in the message, also
// when the own certificate's check on signing is off: both forms check the stored certificate.
TEST_F(CapiSign, ExpiredSignerRefusedWithAndWithoutCertificate) {
  TPubKeyIdentifiers ids = Ids();
  ids.aVerifyCert = true;
  ids.aVerifyCertOnSign = false;
  for (bool withCert : {true, false}) {
    SCOPED_TRACE(withCert ? "with certificate" : "without certificate");
    const std::vector<BYTE> sig = capitest::SignDetached(Pki().Expired, kData, withCert);
    ASSERT_FALSE(sig.empty());
    std::u16string name;
    bool woCert = false;
    EXPECT_EQ(Verify(kData, sig, ids, 0, name, woCert), 49);  // not time valid
    EXPECT_EQ(woCert, !withCert);
    // A valid correspondent's signature of either form verifies under the same parameters.
    const std::vector<BYTE> good = capitest::SignDetached(Pki().Abonent, kData, withCert);
    ASSERT_EQ(Verify(kData, good, ids, 0, name, woCert), 0);
    EXPECT_EQ(name, U16(Pki().Abonent.CommonName));
  }
}

// The verification calls get a context of the wrapper's provider, so that a configured provider (a GOST
// one) verifies; where the system refuses a context there (87, as Wine does), once more without it, the
// wrapper's own context unharmed; another failure is the answer.
enum class TContextAnswer { System, Refuse, Fail };
TContextAnswer gContextAnswer = TContextAnswer::System;
std::vector<HCRYPTPROV> gVerifyProviders;
std::vector<std::wstring> gVerifyContextsOf;  // the provider name of each context given
decltype(TCapiEntryPoints::FCryptVerifyDetachedMessageSignature) gRealVerifyDetached = nullptr;
decltype(TCapiEntryPoints::FCryptVerifyMessageSignature) gRealVerifyAttached = nullptr;
bool Answered(PCRYPT_VERIFY_MESSAGE_PARA p) {
  gVerifyProviders.push_back(p->hCryptProv);
  if (p->hCryptProv == 0) return false;
  DWORD size = 0;
  std::vector<char> name;
  if (CryptGetProvParam(p->hCryptProv, PP_NAME, nullptr, &size, 0)) {
    name.resize(size);
    CryptGetProvParam(p->hCryptProv, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0);
  }
  gVerifyContextsOf.emplace_back(name.begin(), std::find(name.begin(), name.end(), '\0'));
  if (gContextAnswer == TContextAnswer::System) return false;
  // The context goes with the refusal, as the system that refuses it does.
  if (gContextAnswer == TContextAnswer::Refuse) CryptReleaseContext(p->hCryptProv, 0);
  SetLastError(gContextAnswer == TContextAnswer::Refuse ? ERROR_INVALID_PARAMETER : NTE_BAD_SIGNATURE);
  return true;
}
BOOL WINAPI NotedVerifyDetached(PCRYPT_VERIFY_MESSAGE_PARA p, DWORD i, const BYTE* sig, DWORD n, DWORD parts,
                                const BYTE* data[], DWORD sizes[], PCCERT_CONTEXT* signer) {
  if (Answered(p)) return FALSE;
  return gRealVerifyDetached(p, i, sig, n, parts, data, sizes, signer);
}
BOOL WINAPI NotedVerifyAttached(PCRYPT_VERIFY_MESSAGE_PARA p, DWORD i, const BYTE* msg, DWORD n, BYTE* out,
                                DWORD* outSize, PCCERT_CONTEXT* signer) {
  if (Answered(p)) return FALSE;
  return gRealVerifyAttached(p, i, msg, n, out, outSize, signer);
}

TEST_F(CapiSign, VerificationByTheWrappersProvider) {
  ASSERT_NE(w->ProviderHandle(), 0u);
  gRealVerifyDetached = w->F.FCryptVerifyDetachedMessageSignature;
  gRealVerifyAttached = w->F.FCryptVerifyMessageSignature;
  w->F.FCryptVerifyDetachedMessageSignature = &NotedVerifyDetached;
  w->F.FCryptVerifyMessageSignature = &NotedVerifyAttached;
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(sig, true), 0);
  std::vector<BYTE> attached(kRoom, 0);
  std::memcpy(attached.data(), kData.data(), kData.size());
  uint32_t attachedSize = static_cast<uint32_t>(kData.size());
  ASSERT_EQ(w->AddSign(attached.data(), attachedSize, kRoom, Ids(), kSha1, 5, 60, true, false, 0), 0);
  const std::wstring provider = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
  for (TContextAnswer answer : {TContextAnswer::System, TContextAnswer::Refuse, TContextAnswer::Fail}) {
    SCOPED_TRACE(static_cast<int>(answer));
    gContextAnswer = answer;
    gVerifyProviders.clear();
    gVerifyContextsOf.clear();
    std::u16string name;
    bool woCert = true;
    std::vector<BYTE> message(attached.begin(), attached.begin() + attachedSize);
    uint32_t size = attachedSize;
    if (answer == TContextAnswer::Fail) {
      // Another failure is the answer: no second call.
      EXPECT_EQ(Verify(kData, sig, Ids(), 0, name, woCert), static_cast<int32_t>(NTE_BAD_SIGNATURE));
      EXPECT_EQ(w->RemoveSign(message.data(), size, Ids(), name), static_cast<int32_t>(NTE_BAD_SIGNATURE));
      EXPECT_EQ(gVerifyContextsOf, std::vector<std::wstring>(2, provider));
      EXPECT_EQ(gVerifyProviders.size(), 2u);
      continue;
    }
    ASSERT_EQ(Verify(kData, sig, Ids(), 0, name, woCert), 0);
    EXPECT_EQ(name, U16(Pki().User.CommonName));
    ASSERT_EQ(w->RemoveSign(message.data(), size, Ids(), name), 0);
    EXPECT_EQ(std::string(message.begin(), message.begin() + size), kData);
    // Each verification's first call gets a context of the wrapper's provider (not the wrapper's own);
    // a refused one is followed by one call without.
    EXPECT_EQ(gVerifyContextsOf, std::vector<std::wstring>(2, provider));
    ASSERT_GE(gVerifyProviders.size(), 2u);
    EXPECT_NE(gVerifyProviders.front(), 0u);
    EXPECT_NE(gVerifyProviders.front(), w->ProviderHandle());
    if (answer == TContextAnswer::Refuse) {
      EXPECT_EQ(gVerifyProviders.size(), 4u);
      EXPECT_EQ(gVerifyProviders[1], 0u);
      EXPECT_EQ(gVerifyProviders[3], 0u);
    }
  }
  // The wrapper's own context still serves.
  gContextAnswer = TContextAnswer::System;
  ASSERT_EQ(Sign(sig, true), 0);
  std::u16string name;
  bool woCert = true;
  EXPECT_EQ(Verify(kData, sig, Ids(), 0, name, woCert), 0);
}

TEST_F(CapiSign, BareSignatureValue) {
  std::vector<BYTE> a(512, 0), b(512, 0);
  int32_t sa = 512, sb = 512;
  ASSERT_EQ(w->PureSignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), a.data(), sa, Ids(), false,
                              CALG_SHA1, 5, 60, ""),
            0);
  ASSERT_EQ(w->PureSignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), b.data(), sb, Ids(), true,
                              CALG_SHA1, 5, 60, ""),
            0);
  ASSERT_EQ(sa, sb);
  EXPECT_GT(sa, 0);
  a.resize(sa);
  b.resize(sb);
  std::reverse(b.begin(), b.end());
  EXPECT_EQ(a, b);  // RSA PKCS#1 v1.5 values repeat
  // Too little room: 5, the size kept.
  int32_t small = sa - 1;
  EXPECT_EQ(w->PureSignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), b.data(), small, Ids(),
                              false, CALG_SHA1, 5, 60, ""),
            5);
  EXPECT_EQ(small, sa - 1);
}

TEST_F(CapiSign, ReadersOfASignature) {
  std::vector<BYTE> sig;
  ASSERT_EQ(Sign(sig, true), 0);
  const int32_t n = static_cast<int32_t>(sig.size());
  EXPECT_EQ(w->GetSignDeviceFromSign(sig.data(), n),
            std::string(Pki().User.Container.begin(), Pki().User.Container.end()));
  std::u16string uid;
  TPubKeyIdentifiers ids = Ids();
  ids.aUIDLocation = u"SN";
  ASSERT_EQ(w->GetSignerUID(sig.data(), n, ids, uid), 0);
  EXPECT_EQ(uid, std::u16string(Pki().User.Serial.begin(), Pki().User.Serial.end()));
  ASSERT_EQ(w->GetSignerUID(sig.data(), n, Ids(), uid), 0);
  EXPECT_EQ(uid, U16(Pki().User.CommonName));
  std::string pem;
  ASSERT_EQ(w->GetSignCert(sig.data(), n, pem), 0);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  // The bare value: raw bytes, then upper-case hex of twice the length without terminator; a short room 5.
  int32_t rawLen = 0;
  ASSERT_EQ(w->GetPureSign(sig.data(), n, 1, nullptr, rawLen), 0);
  ASSERT_GT(rawLen, 0);
  std::vector<char> hex(2 * rawLen + 1, 'x');
  int32_t hexLen = 2 * rawLen;
  ASSERT_EQ(w->GetPureSign(sig.data(), n, 2, hex.data(), hexLen), 0);
  EXPECT_EQ(hexLen, 2 * rawLen);
  EXPECT_EQ(hex[2 * rawLen], 'x');
  int32_t shortLen = rawLen - 1;
  std::vector<BYTE> raw(rawLen);
  EXPECT_EQ(w->GetPureSign(sig.data(), n, 1, raw.data(), shortLen), 5);
  // No signing time from this provider type; garbage gives empty texts and a code.
  EXPECT_TRUE(w->GetSignReport(sig.data(), n).empty());
  const std::vector<BYTE> garbage(40, 0xFF);
  EXPECT_TRUE(w->GetSignDeviceFromSign(garbage.data(), 40).empty());
  EXPECT_TRUE(w->GetSignReport(garbage.data(), 40).empty());
  EXPECT_NE(w->GetSignerUID(garbage.data(), 40, Ids(), uid), 0);
}

// The authenticated attributes by provider type, over the stand-in registered as type 421 and 25 (the
// user's key reached through it): 421 signs with the signing time, 25 adds in place with the signing time
// then the signer's subject; the Avest signature's time is reported.
std::vector<std::string> AuthOIDs(const std::vector<BYTE>& msg, bool detached, std::vector<BYTE>* subject) {
  std::vector<std::string> oids;
  HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
  if (!m) return oids;
  DWORD size = 0;
  if (CryptMsgUpdate(m, msg.data(), static_cast<DWORD>(msg.size()), TRUE) &&
      CryptMsgGetParam(m, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size) &&
      size >= sizeof(CRYPT_ATTRIBUTES)) {
    std::vector<BYTE> block(size);
    if (CryptMsgGetParam(m, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &size)) {
      const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
      for (DWORD i = 0; i < attrs->cAttr; ++i) {
        oids.emplace_back(attrs->rgAttr[i].pszObjId);
        if (subject && oids.back() == "1.3.6.1.4.1.6801.2.8" && attrs->rgAttr[i].cValue == 1)
          subject->assign(attrs->rgAttr[i].rgValue[0].pbData,
                          attrs->rgAttr[i].rgValue[0].pbData + attrs->rgAttr[i].rgValue[0].cbData);
      }
    }
  }
  CryptMsgClose(m);
  return oids;
}

TEST(CapiSignTypes, AttributesByProviderType) {
  ASSERT_TRUE(Pki().Ready());
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  // This provider names its containers by profile and the certificate's serial number.
  const std::wstring profile = L"profile://" + Pki().User.Container + L"/?sn=" +
                               std::wstring(Pki().User.Serial.begin(), Pki().User.Serial.end());
  // The fixture's own step: a key that cannot be copied is a failure, not a reason to skip.
  ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, L"Avest CSP Base", 421, Pki().User.Container));
  ASSERT_TRUE(capitest::CopyKeyToProvider(Pki().User, L"Tumar CSP", 25, profile));
  capitest::DebugLines lines;
  {
    TCryptoAPI20_DLL avest(u"Avest CSP Base");
    ASSERT_EQ(avest.ProviderType(), 421u);
    std::vector<BYTE> sig(kRoom, 0);
    int32_t size = kRoom;
    ASSERT_EQ(avest.SignBuffer(kData.data(), static_cast<uint32_t>(kData.size()), sig.data(), size, Ids(),
                               kSha1, 5, 60, "", true),
              0)
        << Dump(lines);
    sig.resize(size);
    // The message digest comes with any authenticated attribute.
    const std::vector<std::string> oids = AuthOIDs(sig, true, nullptr);
    EXPECT_NE(std::find(oids.begin(), oids.end(), "1.2.840.113549.1.9.5"), oids.end());
    const std::u16string report = avest.GetSignReport(sig.data(), size);
    EXPECT_EQ(report.rfind(u"SignTime=", 0), 0u);
    EXPECT_EQ(report.size(), std::u16string(u"SignTime=07-03-18 14:05:09\r\n").size());
    avest.ClearSecretKeyAndCurrentCert();
  }
  {
    TCryptoAPI20_DLL tumar(u"Tumar CSP");
    ASSERT_EQ(tumar.ProviderType(), 25u);
    std::vector<BYTE> buf(kRoom, 0);
    std::memcpy(buf.data(), kData.data(), kData.size());
    uint32_t size = static_cast<uint32_t>(kData.size());
    ASSERT_EQ(tumar.AddSign(buf.data(), size, kRoom, Ids(), kSha1, 5, 60, true, false, 0), 0) << Dump(lines);
    buf.resize(size);
    std::vector<BYTE> subject;
    std::vector<std::string> oids = AuthOIDs(buf, false, &subject);
    oids.erase(std::remove_if(oids.begin(), oids.end(),
                              [](const std::string& o) {
                                return o != "1.2.840.113549.1.9.5" && o != "1.3.6.1.4.1.6801.2.8";
                              }),
               oids.end());
    EXPECT_EQ(oids, (std::vector<std::string>{"1.2.840.113549.1.9.5", "1.3.6.1.4.1.6801.2.8"}));
    PCCERT_CONTEXT user =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, Pki().User.Der.data(),
                                     static_cast<DWORD>(Pki().User.Der.size()));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(subject, std::vector<BYTE>(user->pCertInfo->Subject.pbData,
                                         user->pCertInfo->Subject.pbData + user->pCertInfo->Subject.cbData));
    CertFreeCertificateContext(user);
    tumar.ClearSecretKeyAndCurrentCert();
  }
}

TEST_F(CapiSign, ContentOfBase64Message) {
  std::vector<BYTE> buf(kRoom, 0);
  std::memcpy(buf.data(), kData.data(), kData.size());
  uint32_t size = static_cast<uint32_t>(kData.size());
  ASSERT_EQ(w->AddSign(buf.data(), size, kRoom, Ids(), kSha1, 5, 60, true, false, 0), 0);
  DWORD chars = 0;
  ASSERT_TRUE(CryptBinaryToStringA(buf.data(), size, CRYPT_STRING_BASE64, nullptr, &chars));
  std::vector<char> text(chars);
  ASSERT_TRUE(CryptBinaryToStringA(buf.data(), size, CRYPT_STRING_BASE64, text.data(), &chars));
  uint32_t textSize = static_cast<uint32_t>(std::strlen(text.data()));
  ASSERT_EQ(w->RemoveSignFromCMS(text.data(), textSize), 0);
  EXPECT_EQ(std::string(text.data(), textSize), kData);
}

}  // namespace
