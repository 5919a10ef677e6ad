// The engine classes' parameters: GetParamInfo of both classes, the records filled from the values, the
// sizes and the wrapper's criteria text. Natively no provider can be asked, so the listed choices fall
// back to the fixed lists (kind 6, or 2 for the key usages).
#include <gtest/gtest.h>

#include <string>

#include "capi_codes.h"
#include "ce_cpro.h"
#include "platform.h"

namespace {

using namespace capi;

// Calls GetParamInfo twice: first with a null buffer to get the kind and the length, which counts
// the terminating zero, then with a buffer of that length. kind is preset to -100 so callers can
// see whether it was written. Returns empty on failure or length 0, and result holds the last
// return code.
std::u16string Info(eng::TCryptoEngine& engine, int32_t number, int32_t& kind, int32_t& result) {
  int32_t length = 0;
  kind = -100;
  result = engine.GetParamInfo(number, kind, nullptr, length);
  if (result != 0 || length == 0) return {};
  std::u16string text(static_cast<std::size_t>(length), u'#');
  result = engine.GetParamInfo(number, kind, text.data(), length);
  EXPECT_EQ(text.back(), u'\0');
  // Drops the terminating zero after checking it, so callers compare only the text.
  text.pop_back();
  return text;
}

TEST(CapiEngineParams, GetParamInfoKindsAndTexts) {
  TCryptoAPI20Engine engine;
  int32_t kind = 0, result = 0;
  // Kind 2 gives a maximum length, kind 7 a CRLF-separated list, and kind 1 a "low..high" range.
  EXPECT_EQ(Info(engine, 2, kind, result), u"255");
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Info(engine, 22, kind, result), u"SN\r\nCN\r\nS\r\nL\r\nO\r\nOU\r\nE");
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(Info(engine, 9, kind, result), u"0..2147483640");
  EXPECT_EQ(kind, 1);
  if (!plat::kWindows) {
    EXPECT_EQ(Info(engine, 6, kind, result), u"GOST_R3411\r\nSHA1\r\nMD2\r\nMD5");
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(Info(engine, 25, kind, result), u"255");
    EXPECT_EQ(kind, 2);
    const std::u16string providers = Info(engine, 1, kind, result);
    EXPECT_EQ(kind, 6);
    // 43 is the 41 characters of the first provider name plus CRLF, and 19 is CRLF plus the 17
    // characters of the last name.
    EXPECT_EQ(providers.substr(0, 43), u"Crypto-Pro Cryptographic Service Provider\r\n");
    EXPECT_EQ(providers.substr(providers.size() - 19), u"\r\nAvest CSP Bel Pro");
  }
  // Kind 3 has no text: length 0, success.
  int32_t length = 77;
  // The preset 77 shows that the call really reset the length to 0.
  EXPECT_EQ(engine.GetParamInfo(27, kind, nullptr, length), 0);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(length, 0);
  // Too small a buffer: 23 with the size needed; nothing outside 1..45.
  char16_t small[3] = {u'#', u'#', u'#'};
  length = 3;
  EXPECT_EQ(engine.GetParamInfo(2, kind, small, length), kCapiNilPointer);
  // 4 is the three digits of "255" plus the terminating zero; the short buffer stays unwritten.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(small[0], u'#');
  for (int32_t number : {0, 46, -1, 1000}) {
    kind = -100;
    EXPECT_EQ(engine.GetParamInfo(number, kind, nullptr, length), kCapiNoParam);
    // kind still -100 shows that a rejected number writes nothing.
    EXPECT_EQ(kind, -100);
  }
}

TEST(CapiEngineParams, CryptoProEngineMapsItsShorterList) {
  TCryptoPro11Engine cpro;
  TCryptoAPI20Engine parent;
  ASSERT_EQ(cpro.GetCryptoParamNumber(), 44);
  char16_t name[256];
  cpro.GetCryptoParamName(1, name);
  EXPECT_EQ(std::u16string(name), u"User UID (Common name)");
  cpro.GetCryptoParamName(10, name);
  EXPECT_EQ(std::u16string(name), u"Key gen - Common name");

  // Own number n maps to parent n+1 below 10 and n+2 from 10 on, so one parent parameter is
  // skipped: own 9 is parent 10, own 10 is parent 12. n = 44 maps to parent 46, so both sides fail
  // alike. Kinds are compared only on success.
  for (int32_t n = 0; n <= 44; ++n) {  // 0: the parent's "Crypto Provider"
    int32_t k1 = 0, k2 = 0, r1 = 0, r2 = 0;
    const std::u16string own = Info(cpro, n, k1, r1);
    const std::u16string theirs = Info(parent, n < 10 ? n + 1 : n + 2, k2, r2);
    EXPECT_EQ(r1, r2) << n;
    EXPECT_EQ(own, theirs) << n;
    if (r1 == 0) {
      EXPECT_EQ(k1, k2) << n;
    }
  }
  int32_t kind = 0, length = 0;
  EXPECT_EQ(cpro.GetParamInfo(44, kind, nullptr, length), kCapiNoParam);
  EXPECT_EQ(cpro.GetParamInfo(-1, kind, nullptr, length), kCapiNoParam);

  // GetParamValueByIndex takes a position in the value list, not a parameter number, and returns
  // defaults where nothing was set.
  EXPECT_EQ(cpro.GetParamValueByIndex(0), u"Crypto-Pro Cryptographic Service Provider");
  EXPECT_EQ(cpro.GetParamValueByIndex(10), u"1024");
  EXPECT_EQ(cpro.GetParamValueByIndex(Pos(kPrmUserCertFile)), u"A:\\Self.cer");
  EXPECT_EQ(cpro.GetParamValueByIndex(Pos(kPrmKGCommonName)), u"New");
  EXPECT_EQ(cpro.GetParamValueByIndex(Pos(kPrmContainerNameLocation)), u"CN");  // empty gives CN
  cpro.SetCryptoParamValue(20, u"ou");  // own number 20 = "User UID Location"
  // The value is stored upper-cased: "ou" reads back as "OU".
  EXPECT_EQ(cpro.GetParamValueByIndex(Pos(kPrmUIDLocation)), u"OU");
  // The setter writes the same value that own parameter 25 and the kPrmIncludeSignerCert position
  // read.
  cpro.SetIncludeSignerCertParam(u"YES");
  cpro.GetCryptoParamValue(25, name);
  EXPECT_EQ(std::u16string(name), u"YES");
  EXPECT_EQ(cpro.GetParamValueByIndex(Pos(kPrmIncludeSignerCert)), u"YES");
}

class EngineWithRoot : public ::testing::Test {
 protected:
  // "%OrvelRoot%" in values expands to this root, which ends with a backslash.
  void SetUp() override { engine.SetRootPath(u"C:\\Root\\"); }
  void Set(TCapiParamNo n, std::u16string_view v) {
    engine.SetCryptoParamValue(n, std::u16string(v).c_str());
  }
  TPubKeyIdentifiers Ids() {
    TPubKeyIdentifiers ids;
    engine.FillPubKeyIdentifiers(ids);
    return ids;
  }
  std::u16string Root() const { return engine.RootPath(); }
  TCryptoAPI20Engine engine;
};

TEST_F(EngineWithRoot, ContainerNameLocationForms) {
  struct Case {
    std::u16string_view value, location;
    int32_t iterator;
  };
  // An empty value or "ou" maps to an attribute OID. A "_UN" ending sets the iterator to 1 and is
  // removed before mapping. A "FIXED_NAME:" value is kept whole with iterator 0, and names shorter
  // than 3 are upper-cased.
  const Case cases[] = {
      {u"", u"2.5.4.3", 0},
      {u"ou", u"2.5.4.11", 0},
      {u"CN_UN", u"2.5.4.3", 1},
      {u"E_UN", u"1.2.840.113549.1.9.1", 1},
      {u"FIXED_NAME:x_UN", u"FIXED_NAME:x_UN", 0},
      {u"FIXED_NAME:abc", u"FIXED_NAME:abc", 0},
      {u"sn", u"SN", 0},  // shorter than 3: upper-cased
      {u"TITLE", u"TITLE", 0},
      {u"a_UNb_UN", u"a_UNb_UN", 0},  // its first "_UN" is not its end
  };
  for (const Case& c : cases) {
    Set(kPrmContainerNameLocation, c.value);
    TPubKeyIdentifiers ids = Ids();
    EXPECT_EQ(ids.aContainerNameLocation, c.location);
    EXPECT_EQ(ids.aIteratorLocation, c.iterator);
  }
  Set(kPrmContainerNameLocation, u"disk:%OrvelRoot%\\Keys");
  // The backslash after the macro merges with the root's own, giving "disk:C:\Root\Keys".
  EXPECT_EQ(Ids().aContainerNameLocation, u"disk:" + Root() + u"Keys");
  Set(kPrmContainerNameLocation, u"ketrel_cn");
  // "ketrel_cn" sets aKetrelKey and still maps its CN part to 2.5.4.3.
  EXPECT_TRUE(Ids().aKetrelKey);
  EXPECT_EQ(Ids().aContainerNameLocation, u"2.5.4.3");
}

TEST_F(EngineWithRoot, IdentifiersFromPathsFlagsAndCRLDir) {
  Set(kPrmUIDLocation, u"sn");
  Set(kPrmUserCertFile, u"  %OrvelRoot%\\self.cer ");
  Set(kPrmCADir, u"ROOT");
  Set(kPrmAbonentsDir, u"my");
  Set(kPrmVerifyCertOnSign, u" no ");
  Set(kPrmSecretKeyCashMethod, u"verify_context");
  Set(kPrmUseHardwareDigest, u"x");
  // The certificate path is trimmed, expanded and upper-cased by the platform rule. " no " is
  // trimmed and turns verify-on-sign off, "verify_context" turns on CashVerifyContext, and "x"
  // gives a hardware digest of 0.
  TPubKeyIdentifiers ids = Ids();
  EXPECT_EQ(ids.aUIDLocation, u"sn");
  EXPECT_EQ(ids.aCurrentUserCertificate, plat::UpperCasePath(Root() + u"self.cer"));
  EXPECT_EQ(ids.aCACertificate, u"ROOT");
  EXPECT_EQ(ids.aAbonentCertPath, plat::UpperCasePath(u"my"));
  EXPECT_TRUE(ids.aVerifyCert);
  EXPECT_FALSE(ids.aVerifyCertOnSign);
  EXPECT_FALSE(ids.aRemoveBadCertFromStore);
  EXPECT_TRUE(ids.CashVerifyContext);
  EXPECT_EQ(ids.UseHardwareDigest, 0);
  EXPECT_FALSE(ids.aKetrelKey);

  const std::u16string sep(1, plat::kPathDelimiter);
  // "USE_URL" alone asks only for chain checking with an empty path. "path;use_url" asks for both.
  // A bare path asks for the folder check only, and both path forms end with the platform
  // delimiter.
  Set(kPrmCRLDir, u"USE_URL");
  ids = Ids();
  EXPECT_TRUE(ids.aCRLVerifyChain);
  EXPECT_FALSE(ids.aCRLVerifyDir);
  EXPECT_EQ(ids.aCRLPath, u"");
  Set(kPrmCRLDir, u"%OrvelRoot%\\CRL;use_url");
  ids = Ids();
  EXPECT_TRUE(ids.aCRLVerifyChain);
  EXPECT_TRUE(ids.aCRLVerifyDir);
  EXPECT_EQ(ids.aCRLPath, plat::UpperCasePath(Root() + u"CRL") + sep);
  Set(kPrmCRLDir, u"D:\\Crl");
  ids = Ids();
  EXPECT_FALSE(ids.aCRLVerifyChain);
  EXPECT_TRUE(ids.aCRLVerifyDir);
  EXPECT_EQ(ids.aCRLPath, u"D:\\Crl" + sep);
}

TEST_F(EngineWithRoot, KeyGenParameters) {
  TKeyGenParameters p;
  // These are the defaults; the key usages are two OIDs joined by ';'.
  ASSERT_EQ(engine.FillKeyGenParameters(p, false), 0);
  EXPECT_EQ(p.KeyLength, 1024u);
  EXPECT_EQ(p.Period, 365);
  EXPECT_EQ(p.CN, u"New");
  EXPECT_EQ(p.C, u"RU");
  EXPECT_EQ(p.RequestType, u"1.2.643.2.2.4");
  EXPECT_EQ(p.aKeyUsageOIDs, u"1.3.6.1.5.5.7.3.2;1.2.643.2.2.34.2");
  EXPECT_FALSE(p.MakeExportableKey);

  // A blank period keeps 365, the common name keeps its blanks, the request type takes only the
  // text in parentheses, and the token ID and capabilities are trimmed.
  Set(kPrmKGExpirePeriod, u" ");
  Set(kPrmKGCommonName, u" Name with blanks ");
  Set(kPrmKGRequestType, u" My alg (1.2.3) ");
  Set(kPrmTokenID, u"  00AB  ");
  Set(kPrmKGSMIMECapabilities, u" caps ");
  Set(kPrmUseHardwareDigest, u"1");
  for (std::u16string_view yes : {u"Да", u"ДА", u"да", u"yEs"}) {
    Set(kPrmKGExportable, yes);
    ASSERT_EQ(engine.FillKeyGenParameters(p, false), 0);
    EXPECT_TRUE(p.MakeExportableKey);
  }
  EXPECT_EQ(p.Period, 365);
  EXPECT_EQ(p.CN, u" Name with blanks ");
  EXPECT_EQ(p.RequestType, u"1.2.3");
  EXPECT_EQ(p.TokenID, "00AB");
  EXPECT_EQ(p.aSMIMECapabilities, u"caps");
  EXPECT_EQ(p.UseHardwareDigest, 1);
  // Only the listed spellings count as yes, so mixed "дА" is refused.
  Set(kPrmKGExportable, u"дА");
  engine.FillKeyGenParameters(p, false);
  EXPECT_FALSE(p.MakeExportableKey);

  Set(kPrmKGExpirePeriod, u"abc");
  // A non-numeric period fails with its own code.
  EXPECT_EQ(engine.FillKeyGenParameters(p, false), kCapiBadExpirePeriod);
  Set(kPrmKGExpirePeriod, u"30");
  Set(kPrmKeyLength, u"long");
  p.KeyLength = 777;
  EXPECT_EQ(engine.FillKeyGenParameters(p, false), kCapiBadKeyLength);
  // With true the key length is not read: 777 stays and the call succeeds.
  EXPECT_EQ(engine.FillKeyGenParameters(p, true), 0);
  EXPECT_EQ(p.KeyLength, 777u);
  EXPECT_EQ(p.Period, 30);
}

TEST_F(EngineWithRoot, AlgorithmOIDsTimeOutsAndSizes) {
  // A name with a parenthesised OID yields that OID, and "SHA1" maps to its standard OID.
  Set(kPrmHashAlgorithm, u"Hash named by the provider (1.2.3)");
  EXPECT_EQ(engine.HashAlgorithmOID(), u"1.2.3");
  Set(kPrmHashAlgorithm, u"SHA1");
  EXPECT_EQ(engine.HashAlgorithmOID(), u"1.3.14.3.2.26");
  EXPECT_EQ(engine.EncryptAlgorithmOID(), u"1.2.643.2.2.21");
  if (!plat::kWindows) {
    Set(kPrmEncryptAlgorithm, u"Unknown name");  // no provider list: the text itself
    EXPECT_EQ(engine.EncryptAlgorithmOID(), u"Unknown name");
  }

  int32_t last = 0, request = 0;
  // The defaults are 5 and 60, empty values fall back to them, and non-numeric text fails with
  // kCapiBadTimeOut.
  EXPECT_EQ(engine.GetKeyTimeOuts(last, request), 0);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(request, 60);
  Set(kPrmKeyRequestTimeOut, u"");
  Set(kPrmLastOperationTimeOut, u"");
  EXPECT_EQ(engine.GetKeyTimeOuts(last, request), 0);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(request, 60);
  Set(kPrmLastOperationTimeOut, u"five");
  EXPECT_EQ(engine.GetKeyTimeOuts(last, request), kCapiBadTimeOut);

  EXPECT_EQ(engine.GetMaxSignAddition(), 7168);
  EXPECT_EQ(engine.GetMaxPublicKeyTransferSize(), 41992);
  // A non-empty list gives the sign-addition size; an empty or null one gives 5120.
  EXPECT_EQ(engine.GetMaxAdditionEx(u"a;b;c"), 7168);
  EXPECT_EQ(engine.GetMaxAdditionEx(u""), 5120);
  EXPECT_EQ(engine.GetMaxAdditionEx(nullptr), 5120);
  EXPECT_EQ(engine.GetMaxReportSize(), 4096);
  EXPECT_EQ(engine.TransPrivateKeyFromFileToTM(), 3);

  char16_t out[300];
  // The UID is copied unchanged, and a null on either side returns kCapiNilPointer.
  EXPECT_EQ(engine.GetEncodeUIDBySignUID(u"UID-1", out), 0);
  EXPECT_EQ(std::u16string(out), u"UID-1");
  EXPECT_EQ(engine.GetEncodeUIDBySignUID(nullptr, out), kCapiNilPointer);
  EXPECT_EQ(engine.GetEncodeUIDBySignUID(u"x", nullptr), kCapiNilPointer);
}

// Only values 1 or 2 together with a trimmed eToken or Rutoken provider name turn this on; the
// message prints lengths to tell the cases apart.
TEST_F(EngineWithRoot, HardwareDigestOnTokenProviders) {
  const struct {
    std::u16string_view Digest, Provider;
    bool On;
  } cases[] = {{u"1", u"GOST R 34.10-2001 eToken CSP", true},
               {u"2", u" GOST R 34.10-2001 Rutoken CSP ", true},
               {u"0", u"GOST R 34.10-2001 eToken CSP", false},
               {u"x", u"GOST R 34.10-2001 eToken CSP", false},
               {u"1", u"GOST R 34.10-2001 AirKey CSP", false},
               {u"1", u"Microsoft Base Cryptographic Provider v1.0", false}};
  for (const auto& c : cases) {
    Set(kPrmUseHardwareDigest, c.Digest);
    Set(kPrmCryptoProvider, c.Provider);
    EXPECT_EQ(engine.IsHardwareDigestOnTokenCSP(), c.On) << c.Digest.size() << " " << c.Provider.size();
  }
}

TEST_F(EngineWithRoot, CriteriaTextFollowsTheParameters) {
  Set(kPrmCryptoProvider, u" Prov ");
  Set(kPrmUserUID, u" Me ");
  Set(kPrmCADir, u"ca");
  Set(kPrmUserCertFile, u"self.cer");
  Set(kPrmAbonentsDir, u"ab");
  Set(kPrmCRLDir, u"crl");
  // The text joins the trimmed provider and UID, the default location OID and the upper-cased
  // folders. false first appends the no-validity note, and true second gives the fake-engine text
  // with the provider instead.
  EXPECT_EQ(engine.CriteriaText(true, false), u"ProvMe2.5.4.3CASELF.CERABCRL");
  EXPECT_EQ(engine.CriteriaText(false, false), u"ProvMe2.5.4.3CASELF.CERABCRLW/O check validity");
  EXPECT_EQ(engine.CriteriaText(true, true), u"Fake Crypto Engine Prov");
}

}  // namespace
