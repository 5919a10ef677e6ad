// The engine object: parameters and their descriptions, the wrapper records filled from them, the
// shared wrappers, the error texts and the data operations through the object over the stand-in.
#include <cstring>
#include <stdexcept>

#include "ce_mp2x.h"
#include "mpro_messages.h"
#include "ops_fixture.h"

namespace {

using magnacsp::TMPro2xCryptoEngine;
using mgtest::SharedOpsPki;
using mgtest::SharedPki;

// An engine object with access to its failure path.
class TestEngine : public TMPro2xCryptoEngine {
 public:
  // Failure is called inside the catch handler, so an exception is still being handled when it
  // builds its answer; ErrorTexts expects -102 from it and "boom" in the text of -102.
  int32_t Raise(std::u16string_view operation) {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      return Failure(operation);
    }
  }
};

// Each test gets a second public certificate under "second", the own certificate written to
// self.cer and an existing crl folder, which Configure then points the engine at.
class EngineObject : public mgtest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    AddPublic(SharedOpsPki().second, u"second");
    kittest::WriteFile(Dir(u"self.cer"), SharedPki().user.der);
    plat::ForceDirectories(Dir(u"crl"));
  }
  void TearDown() override {
    // The shared wrappers are freed before the base teardown so every test starts with
    // SharedWrapperCount() at zero, which ErrorTexts and the failing lookup test depend on.
    magnacsp::FreeSharedWrappers();
    OpsTest::TearDown();
  }
  // An engine over the disk key with the own certificate in a file.
  void Configure(TMPro2xCryptoEngine& engine) const {
    Set(engine, magnacsp::kPrmCurrentCert, Dir(u"self.cer"));
    Set(engine, magnacsp::kPrmCertsDir, Dir(u"pub"));
    Set(engine, magnacsp::kPrmPrivateDir, Dir(u"keys"));
    Set(engine, magnacsp::kPrmCADir, Dir(u"ca"));
    Set(engine, magnacsp::kPrmCRLDir, Dir(u"crl"));
    Set(engine, magnacsp::kPrmUIDType, u"SN");
  }
  static void Set(TMPro2xCryptoEngine& engine, int32_t number, const std::u16string& value) {
    // ASSERT_EQ in a void helper only leaves the helper, so a refused value marks the test failed
    // while the calling test goes on.
    ASSERT_EQ(engine.SetCryptoParamValue(number, value.c_str()), 0);
  }
  static std::u16string ErrorString(TMPro2xCryptoEngine& engine, int32_t code) {
    // Room for the 260 characters of GetMaxErrorStringLength plus a terminator; the '#' fill makes
    // an unwritten buffer visible.
    char16_t text[262];
    std::fill(std::begin(text), std::end(text), u'#');
    engine.GetCryptoErrorString(code, text);
    return text;
  }
};

TEST_F(EngineObject, ParametersAndTheirDescriptions) {
  TMPro2xCryptoEngine engine;
  // Valid numbers are those the engine accepts; rows below show that both 0 and 48 are answered
  // with -126.
  EXPECT_EQ(engine.GetCryptoParamNumber(), 47);
  char16_t name[65];
  engine.GetCryptoParamName(34, name);
  EXPECT_EQ(std::u16string(name), u"Private key mode");
  EXPECT_EQ(engine.Param(4), u"RUS-GAMMAR");
  EXPECT_EQ(engine.Param(46), u"No");
  EXPECT_EQ(engine.Param(1), u"");

  // room is the length passed in, code the expected result, kind the expected type, length the
  // required length counted with the terminator, text the expected description.
  struct Row {
    int32_t number;
    bool buffer;
    int32_t room;
    int32_t code, kind, length;
    std::u16string text;
  } rows[] = {
      {0, false, 0, -126, -1, 0, u""},
      {48, false, 0, -126, -1, 0, u""},
      {21, false, 0, 0, 7, 11, u""},
      {21, true, 10, -101, 7, 11, u""},
      {21, true, 11, 0, 7, 11, u"0\r\n1\r\n2\r\n3"},
      {41, true, 200, 0, 8, 132, u""},
      {35, true, 20, 0, 1, 14, u"0..4294967295"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    // kind starts at -1 so a row expecting -1 proves the engine left it unwritten.
    int32_t kind = -1, length = row.room;
    char16_t info[256];
    std::fill(std::begin(info), std::end(info), u'#');
    // A null buffer is a size query: parameter 21 answers code 0 and length 11. With room 10 it
    // answers -101 and still reports 11; with room 11 it writes "0\r\n1\r\n2\r\n3", ten characters
    // plus the zero.
    EXPECT_EQ(engine.GetParamInfo(row.number, kind, row.buffer ? info : nullptr, length), row.code);
    EXPECT_EQ(kind, row.kind);
    // Out-of-range numbers give no length to check.
    if (row.code == -126) continue;
    EXPECT_EQ(length, row.length);
    if (!row.text.empty()) {
      EXPECT_EQ(std::u16string(info), row.text);
    }
    // On -101 nothing is written: the first character is still the '#' fill.
    if (row.code != 0) {
      EXPECT_EQ(info[0], u'#');
    }
  }
}

TEST_F(EngineObject, SizeLimits) {
  TMPro2xCryptoEngine e;
  EXPECT_EQ(e.GetMaxCryptoParamNameLength(), 64);
  EXPECT_EQ(e.GetMaxCryptoParamValueLength(), 260);
  EXPECT_EQ(e.GetMaxErrorStringLength(), 260);
  EXPECT_EQ(e.GetMaxPasswordLength(), 64);
  EXPECT_EQ(e.GetMaxEncodeAddition(), 1024);
  // 9216 is the signature buffer size SignVerifyEncryptDecrypt uses; 17740 is the room it adds for
  // AddSign.
  EXPECT_EQ(e.GetMaxSignatureLength(), 9216);
  EXPECT_EQ(e.GetMaxSignAddition(), 17740);
  // UID buffers elsewhere hold 779 characters, this length plus the terminator.
  EXPECT_EQ(e.GetMaxUIDLength(), 778);
  EXPECT_EQ(e.GetMaxReportSize(), 8448);
  EXPECT_EQ(e.GetMaxPublicKeyTransferSize(), 25096);
  EXPECT_EQ(e.GetRemoteGenType(), 1);
  // The addition is counted per UID of the semicolon list: three UIDs give 3 × 1024 = 3072.
  EXPECT_EQ(e.GetMaxAdditionEx(u"a;b;c"), 3072);
}

TEST_F(EngineObject, RecordFilling) {
  const std::u16string sep(1, plat::kPathDelimiter);
  const std::u16string keys = Dir(u"keys") + sep;
  struct Row {
    const char* name;
    // location, mode, cert, verifyFlag and timeout are the values set; ca, crl, realKey, flag and
    // checkTimeout the expected record fields.
    std::u16string location, mode, cert, verifyFlag, timeout;
    std::u16string ca, crl, realKey;
    uint32_t flag;
    bool checkTimeout;
  } rows[] = {
      {"default folders under the key folder", Dir(u"keys"), u"0", u"self.cer", u"0", u"", keys + u"CA" + sep,
       keys + u"CRL" + sep, u"", 0, true},
      {"no certificate: no defaults", Dir(u"keys"), u"0", u"", u"abc", u"-1", u"", u"", u"", 0x80000000u,
       false},
      {"token location: no defaults", u"ETOKEN:\\KEYS", u"0", u"self.cer", u"4294967295", u"x", u"", u"", u"",
       0xFFFFFFFFu, true},
      {"key file mode keeps the root macro", u"%OrvelRoot%\\keys\\user.key", u"1", u"", u"-1", u"30", u"",
       u"", u"%OrvelRoot%\\keys\\user.key", 0xFFFFFFFFu, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMPro2xCryptoEngine engine;
    // A root path is set, yet the key file row expects "%OrvelRoot%" to stay unexpanded in
    // RealSecKey.
    engine.SetRootPath(Dir(u"root"));
    Set(engine, magnacsp::kPrmPrivateDir, row.location);
    Set(engine, magnacsp::kPrmPrivateKeyMode, row.mode);
    Set(engine, magnacsp::kPrmCurrentCert, row.cert);
    Set(engine, magnacsp::kPrmVerifyFlagOnSign, row.verifyFlag);
    Set(engine, magnacsp::kPrmKeysTimeout, row.timeout);
    magnacsp::TMProSecKeysParams p;
    // Worked rows: with a certificate and a disk folder the CA and CRL folders default to "CA" and
    // "CRL" under the key folder with a trailing separator; with no certificate or a token
    // location they stay empty. Verify flag "0" gives 0, "abc" 0x80000000, "4294967295" and "-1"
    // 0xFFFFFFFF. Time-out "-1" turns CheckKeyTimeOut off; "", "x" and "30" leave it on.
    engine.FillSecKeysParams(p);
    EXPECT_EQ(p.CADir, row.ca);
    EXPECT_EQ(p.CRLDir, row.crl);
    EXPECT_EQ(p.RealSecKey, row.realKey);
    EXPECT_EQ(p.CertificateVerifyFlagOnSign, row.flag);
    EXPECT_EQ(p.CheckKeyTimeOut, row.checkTimeout);
    // In key file mode the location also lands unchanged in IniSecDir.
    if (row.mode == u"1") {
      EXPECT_EQ(p.IniSecDir, row.location);
    }
  }
  // "x" as the time-out: the key expires now.
  TMPro2xCryptoEngine engine;
  Set(engine, magnacsp::kPrmKeysTimeout, u"x");
  // DateTime counts days, so 1/86400 is one second: "x" makes the key expire at once.
  EXPECT_NEAR(engine.GetKeyTimeOut(), magnacsp::NowDateTime(), 1.0 / 86400);
  Set(engine, magnacsp::kPrmKeysTimeout, u"100000");
  // The value is in seconds: 100000 / 86400 ≈ 1.1574 days ahead.
  EXPECT_NEAR(engine.GetKeyTimeOut() - magnacsp::NowDateTime(), 1.1574, 1e-3);

  // Key generation: a request type needs a key location; the password switch in any case.
  Set(engine, magnacsp::kPrmRequestType, u"2");
  // "yes" is read as true for SetKeyPassword.
  Set(engine, magnacsp::kPrmSetKeysPassword, u"yes");
  magnacsp::TMProKeyGenParams k;
  engine.FillKeyGenParams(k);
  // With no private folder set on this engine the requested type 2 is dropped to 0.
  EXPECT_EQ(k.RequestType, 0);
  EXPECT_TRUE(k.SetKeyPassword);
  // RU is the default country when none is set.
  EXPECT_EQ(k.Country, u"RU");
  Set(engine, magnacsp::kPrmPrivateDir, Dir(u"keys"));
  // Parameter 16 feeds CommonName, as the second fill shows.
  Set(engine, 16, u"Ivan");
  engine.FillKeyGenParams(k);
  EXPECT_EQ(k.RequestType, 2);
  EXPECT_EQ(k.CommonName, u"Ivan");
}

TEST_F(EngineObject, SharedWrappers) {
  TMPro2xCryptoEngine a, b, c;
  Configure(a);
  Configure(b);
  Configure(c);
  // b differs from a only in the cipher, yet it gets the same wrapper whose CipherAlg stays
  // "RUS-GAMMAR": the cipher is not part of what the shared list compares.
  Set(b, magnacsp::kPrmCipherAlg, u"DES-EDE3-CBC");
  // Only the letter case differs (the list compares keys ignoring case).
  Set(c, magnacsp::kPrmUIDType, u"sn");
  magnacsp::TMProDLL *wa = nullptr, *wb = nullptr, *wc = nullptr;
  ASSERT_EQ(a.GetCryptoAPI(wa), 0);
  ASSERT_EQ(b.GetCryptoAPI(wb), 0);
  ASSERT_EQ(c.GetCryptoAPI(wc), 0);
  EXPECT_EQ(wa, wb);
  EXPECT_EQ(wa, wc);
  EXPECT_EQ(wa->GetParams().CipherAlg, u"RUS-GAMMAR");
  // Three engines, one shared wrapper: the letter case of the UID type does not split them either.
  EXPECT_EQ(magnacsp::SharedWrapperCount(), 1u);
  // The lookup leaves its critical section, which is logged.
  EXPECT_TRUE(mgtest::LogHas("GetCryptoAPI: FMProSection.Leave"));
  // The user parameters are refreshed; the fixed key replaces the whole record.
  Set(b, magnacsp::kPrmIncludeCert, u"1");
  ASSERT_EQ(b.GetCryptoAPI(wb), 0);
  // A later GetCryptoAPI refreshes the user parameters of the shared wrapper from the engine.
  EXPECT_TRUE(wb->GetParams().IncludeCertInSign);
  magnacsp::TMProDLL* fixed = nullptr;
  // The second argument asks for a wrapper keyed on the whole record, so b's cipher is kept and a
  // second wrapper is registered.
  ASSERT_EQ(b.GetCryptoAPI(fixed, true), 0);
  EXPECT_NE(fixed, wa);
  EXPECT_EQ(fixed->GetParams().CipherAlg, u"DES-EDE3-CBC");
  EXPECT_EQ(magnacsp::SharedWrapperCount(), 2u);
}

TEST_F(EngineObject, ErrorTexts) {
  TestEngine engine;
  Configure(engine);
  EXPECT_EQ(ErrorString(engine, -101),
            u"Null pointer or incorrect data size (buffer) passed to the function!");
  EXPECT_EQ(ErrorString(engine, -126), u"Parameters index out of bounds!");
  EXPECT_EQ(ErrorString(engine, -127), u"Unable to load mespro3.dll");
  EXPECT_EQ(ErrorString(engine, -131), u"Некорректный серийный номер USB-токена");
  // Answering the engine's own codes creates no wrapper.
  EXPECT_EQ(magnacsp::SharedWrapperCount(), 0u);  // none of these needs the wrapper
  // Every code from -131 to -100 has an engine text except -105 and -106.
  for (int32_t code = -131; code <= -100; ++code) {
    SCOPED_TRACE(code);
    const bool own = !TMPro2xCryptoEngine::ErrorText(code).empty();
    EXPECT_EQ(own, code != -105 && code != -106);
  }
  // -102 carries the operation's exception text, cut to 260 characters.
  EXPECT_EQ(engine.Raise(u"SignData"), -102);
  const std::u16string text = ErrorString(engine, -102);
  EXPECT_EQ(text.rfind(u"An exception in the function - TMPro2xCryptoEngine.SignData: ", 0), 0u) << "";
  EXPECT_NE(text.find(u": boom"), std::u16string::npos);
  // A 300-character operation name makes the text longer than the limit, and it is cut to exactly
  // 260 characters.
  EXPECT_EQ(engine.Raise(std::u16string(300, u'x')), -102);
  EXPECT_EQ(ErrorString(engine, -102).size(), 260u);
  // Codes without an engine text come from the wrapper: a library code, -105 through the fallback.
  EXPECT_EQ(ErrorString(engine, 1003), magnacsp::CryptoMessageText(1003));
  EXPECT_FALSE(ErrorString(engine, 1003).empty());
  // -105 has no engine text either and falls back to the same table.
  EXPECT_EQ(ErrorString(engine, -105), magnacsp::CryptoMessageText(-105));
}

TEST_F(EngineObject, SignVerifyEncryptDecrypt) {
  TMPro2xCryptoEngine engine;
  Configure(engine);
  const std::string data = "payment order 7";
  // 9216 is GetMaxSignatureLength; signSize goes in as the room and comes back as the length
  // written.
  std::string sign(9216, '\0');
  int32_t signSize = 9216;
  // Whatever UID is passed, the signature is made with the own key.
  char16_t other[] = u"0B02";
  ASSERT_EQ(engine.SignData(data.data(), static_cast<int32_t>(data.size()), sign.data(), signSize, other), 0);
  sign.resize(static_cast<std::size_t>(signSize));
  char16_t uid[779] = {};
  int32_t size = static_cast<int32_t>(data.size());
  EXPECT_EQ(engine.VerifyData(data.data(), size, sign.data(), signSize, uid), 0);
  EXPECT_EQ(std::u16string(uid), u"0A1B");  // the own key signed whatever UID was given
  // A null UID buffer is refused with -101 before any check.
  EXPECT_EQ(engine.VerifySignWOCheckValidity(data.data(), size, sign.data(), signSize, nullptr), -101);
  // Data of size 0 is refused with -101.
  EXPECT_EQ(engine.VerifyData(data.data(), 0, sign.data(), signSize, uid), -101);

  char16_t current[779];
  EXPECT_EQ(engine.GetCurrentUID(current), 0);
  EXPECT_EQ(std::u16string(current), u"0A1B");
  // A null buffer here answers 1002, not -101.
  EXPECT_EQ(engine.GetCurrentUID(nullptr), 1002);
  char16_t copy[779];
  // The own signing UID maps to the same encoding UID.
  EXPECT_EQ(engine.GetEncodeUIDBySignUID(current, copy), 0);
  EXPECT_EQ(std::u16string(copy), u"0A1B");

  // Encryption for the own certificate ("Encrypt for UID" when no UID is given), decryption in place.
  Set(engine, magnacsp::kPrmEncryptForUID, u" 0A1B ");
  // Encryption works in place, so the buffer needs the data plus GetMaxEncodeAddition (1024), and
  // length grows to the encrypted size.
  std::string buffer(data.size() + 1024, '\0');
  data.copy(buffer.data(), data.size());
  int32_t length = static_cast<int32_t>(data.size());
  // The padded " 0A1B " still names the own certificate: the own key opens the result.
  ASSERT_EQ(engine.EncodeData(buffer.data(), length, nullptr), 0);
  EXPECT_GT(length, static_cast<int32_t>(data.size()));
  char16_t untouched[] = u"keep";
  // DecodeData refuses a null third argument with -101, but with one it succeeds and leaves its
  // content as it was.
  EXPECT_EQ(engine.DecodeData(buffer.data(), length, nullptr), -101);
  ASSERT_EQ(engine.DecodeData(buffer.data(), length, untouched), 0);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(length)), data);
  EXPECT_EQ(std::u16string(untouched), u"keep");

  // Another recipient only: the own key cannot open it.
  buffer.assign(data.size() + 1024, '\0');
  data.copy(buffer.data(), data.size());
  length = static_cast<int32_t>(data.size());
  char16_t second[] = u"0B02";
  // Encrypted for "0B02" only, the block carries no recipient for the own key.
  ASSERT_EQ(engine.EncodeData(buffer.data(), length, second), 0);
  EXPECT_NE(engine.DecodeData(buffer.data(), length, untouched), 0);

  // Attached: AddSign, then RemoveSign gives the content and the signer.
  buffer.assign(data.size() + 17740, '\0');
  // The room for attaching a signature is GetMaxSignAddition, 17740 bytes.
  data.copy(buffer.data(), data.size());
  length = static_cast<int32_t>(data.size());
  ASSERT_EQ(engine.AddSign(buffer.data(), length, nullptr), 0);
  EXPECT_GT(length, static_cast<int32_t>(data.size()));
  char16_t signer[779] = {};
  // RemoveSignature shrinks length back to the content and writes the signer's UID.
  ASSERT_EQ(engine.RemoveSignature(buffer.data(), length, signer), 0);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(length)), data);
  EXPECT_EQ(std::u16string(signer), u"0A1B");
  // Plain data is no signed message: the wrapper's code.
  std::string plain = "not signed";
  length = static_cast<int32_t>(plain.size());
  // Data that is no signed message gets a positive wrapper code, not an engine one.
  EXPECT_GT(engine.RemoveSignature(plain.data(), length, signer), 0);

  // The bare signature value: raw and in hex (twice as long).
  int32_t raw = 0, hex = 0;
  // A null output buffer makes GetPureSign a size query; mode 1 gives the raw length, mode 0 the
  // hex length.
  ASSERT_EQ(engine.GetPureSign(sign.data(), static_cast<uint32_t>(sign.size()), 1, nullptr, raw), 0);
  ASSERT_EQ(engine.GetPureSign(sign.data(), static_cast<uint32_t>(sign.size()), 0, nullptr, hex), 0);
  EXPECT_EQ(hex, 2 * raw);
  std::string value(static_cast<std::size_t>(raw), '\0');
  EXPECT_EQ(engine.GetPureSign(sign.data(), static_cast<uint32_t>(sign.size()), 1, value.data(), raw), 0);
  // One byte too little answers -101 and sets the size to the length needed.
  int32_t small = raw - 1;
  EXPECT_EQ(engine.GetPureSign(sign.data(), static_cast<uint32_t>(sign.size()), 1, value.data(), small),
            -101);
  EXPECT_EQ(small, raw);
  // A null signature is refused with -101.
  EXPECT_EQ(engine.GetPureSign(nullptr, 10, 1, nullptr, raw), -101);
}

}  // namespace

namespace {

TEST_F(EngineObject, ImportAndExportKinds) {
  TMPro2xCryptoEngine engine;
  Configure(engine);
  const std::string& second = SharedOpsPki().second.der;
  const int32_t secondSize = static_cast<int32_t>(second.size());
  // Import: cache-only certificates within 1..8192 bytes.
  EXPECT_EQ(engine.Import(11, 0, second.data(), 0), -101);
  EXPECT_EQ(engine.Import(11, 0, second.data(), 8193), -101);
  EXPECT_EQ(engine.Import(11, 0, nullptr, 10), -101);
  EXPECT_EQ(engine.Import(11, 0, second.data(), secondSize), 0);
  // The imported certificate is kept in the cache only; no file is written under the public
  // folder.
  EXPECT_FALSE(plat::FileExists(Dir(u"pub") + plat::kPathDelimiter + u"0B02.cer"));

  // 4-byte answers: no buffer gives 4, a small buffer -101, else the value.
  struct Flag {
    int32_t kind, value;
  } flags[] = {{8, 1}, {12, 1}, {13, 1}};
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.kind);
    int32_t size = 0, value = -1;
    // Kinds 8, 12 and 13 each answer a 4-byte value: a size query gives 4, three bytes give -101
    // with the size put back to 4, and four bytes give the value 1.
    EXPECT_EQ(engine.ExportObject(f.kind, nullptr, 0, 0, nullptr, size), 0);
    EXPECT_EQ(size, 4);
    size = 3;
    EXPECT_EQ(engine.ExportObject(f.kind, nullptr, 0, 0, &value, size), -101);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(engine.ExportObject(f.kind, nullptr, 0, 0, &value, size), 0);
    EXPECT_EQ(value, f.value);
  }

  // 1: the certificate of a UID; 25: the UID of a certificate file (characters, with the zero).
  int32_t size = 0;
  // Kind 1 takes a UID and answers the DER size of its certificate.
  EXPECT_EQ(engine.ExportObject(1, u"0B02", 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, secondSize);
  const std::u16string self = Dir(u"self.cer");
  size = 0;
  EXPECT_EQ(engine.ExportObject(25, self.c_str(), static_cast<int32_t>(self.size()), 0, nullptr, size), 0);
  // Kind 25 counts characters with the zero: "0A1B" is 4 + 1 = 5.
  EXPECT_EQ(size, 5);
  char16_t uid[5];
  size = 4;
  // A room of 4 is refused with -101 and the size is set to 5, so the next call with the same
  // variable succeeds.
  EXPECT_EQ(engine.ExportObject(25, self.c_str(), static_cast<int32_t>(self.size()), 0, uid, size), -101);
  EXPECT_EQ(engine.ExportObject(25, self.c_str(), static_cast<int32_t>(self.size()), 0, uid, size), 0);
  EXPECT_EQ(std::u16string(uid), u"0A1B");

  // 21: device kinds by the key location.
  char16_t devices[8];
  // Kind 21 with flag 1 lists device kinds by location: a disk folder gives "0", a PKCS11 location
  // "0;1".
  for (const auto& [location, text] : {std::pair<std::u16string, std::u16string>{Dir(u"keys"), u"0"},
                                       {u"PKCS11:\\RTPKCS11ECP\\KEYS", u"0;1"}}) {
    ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmPrivateDir, location.c_str()), 0);
    size = 16;
    EXPECT_EQ(engine.ExportObject(21, nullptr, 0, 1, devices, size), 0);
    EXPECT_EQ(std::u16string(devices), text);
    // The size comes back in bytes with the terminator: "0;1" is (3 + 1) × 2 = 8.
    EXPECT_EQ(size, static_cast<int32_t>(text.size() + 1) * 2);
  }
  // Later exports run against the disk folder again.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmPrivateDir, Dir(u"keys").c_str()), 0);

  // 14: the report in UTF-16 without a terminator; 39: the subject as parameter lines.
  size = 0;
  EXPECT_EQ(engine.ExportObject(14, second.data(), secondSize, 0, nullptr, size), 0);
  EXPECT_GT(size, 0);
  // The report is UTF-16 with no terminator, so the byte count is even and half of it is the
  // character count.
  EXPECT_EQ(size % 2, 0);
  std::u16string report(static_cast<std::size_t>(size / 2), u'\0');
  EXPECT_EQ(engine.ExportObject(14, second.data(), secondSize, 0, report.data(), size), 0);
  EXPECT_NE(report.find(u"0B02"), std::u16string::npos);
  size = 0;
  EXPECT_EQ(engine.ExportObject(39, second.data(), secondSize, 0, nullptr, size), 0);
  // The size query of kind 39 answers a fixed room of 2048; after the fill the size is the actual
  // text length without the zero.
  EXPECT_EQ(size, 2048);
  std::string lines(2048, '\0');
  EXPECT_EQ(engine.ExportObject(39, second.data(), secondSize, 0, lines.data(), size), 0);
  EXPECT_EQ(std::strlen(lines.c_str()), static_cast<std::size_t>(size));

  // 22: decrypted data, aFlags 100 only.
  const std::string data = "to be opened";
  std::string block(data.size() + 1024, '\0');
  data.copy(block.data(), data.size());
  int32_t length = static_cast<int32_t>(data.size());
  char16_t none[] = u"";
  // An empty UID with no "Encrypt for UID" set still makes a block the own key opens through kind
  // 22.
  ASSERT_EQ(engine.EncodeData(block.data(), length, none), 0);
  std::string out(static_cast<std::size_t>(length), '\0');
  size = length;
  // Kind 22 decrypts only with aFlags 100; 99 is refused with -101.
  EXPECT_EQ(engine.ExportObject(22, block.data(), length, 99, out.data(), size), -101);
  size = length;
  EXPECT_EQ(engine.ExportObject(22, block.data(), length, 100, out.data(), size), 0);
  EXPECT_EQ(out.substr(0, static_cast<std::size_t>(size)), data);
}

}  // namespace

namespace {

// An engine whose wrapper creation fails the way an allocation can.
class FailingLookupEngine : public TMPro2xCryptoEngine {
 protected:
  // Throws from inside GetCryptoAPI's lookup, where the wrapper would be created.
  std::unique_ptr<magnacsp::TMProDLL> NewWrapper(const magnacsp::TMProSecKeysParams&) override {
    throw std::runtime_error("no room for a wrapper");
  }
};

TEST_F(EngineObject, AnExceptionInTheLookupLeavesNoWrapperAndAnswersNotInitialized) {
  FailingLookupEngine engine;
  Configure(engine);
  magnacsp::TMProDLL* dll = nullptr;
  // The exception becomes -100, the pointer stays null and no wrapper is registered.
  EXPECT_EQ(engine.GetCryptoAPI(dll), -100);
  EXPECT_EQ(dll, nullptr);
  EXPECT_TRUE(engine.CryptoFailed());
  EXPECT_EQ(magnacsp::SharedWrapperCount(), 0u);
  char16_t uid[779] = {};
  // The failed state is kept: a later operation also answers -100.
  EXPECT_EQ(engine.GetCurrentUID(uid), -100);
  char16_t text[262] = {};
  engine.GetCryptoErrorString(-100, text);
  // The -100 text names the failed call and carries the exception message.
  EXPECT_EQ(std::u16string(text).rfind(u"Library not initialized TMProCryptoEngine.GetCryptoAPI: ", 0), 0u)
      << kittest::U8(text);
  EXPECT_NE(std::u16string(text).find(u"no room for a wrapper"), std::u16string::npos);
}

// A host sizes the buffer of EncodeData by GetMaxAdditionEx of the UID it passes; with no UID the
// recipients of "Encrypt for UID" are those the encryption uses, and the room counts them.
TEST_F(EngineObject, EncryptionForTheDefaultRecipientsStaysInTheRoomAskedFor) {
  TMPro2xCryptoEngine engine;
  Configure(engine);
  // With no "Encrypt for UID" an empty or null UID counts one recipient, 1024 bytes.
  EXPECT_EQ(engine.GetMaxAdditionEx(u""), 1024);
  EXPECT_EQ(engine.GetMaxAdditionEx(nullptr), 1024);
  Set(engine, magnacsp::kPrmEncryptForUID, u" 0A1B;0B02;0A1B;0B02 ");
  // Four entries give 4 × 1024 = 4096; repeated UIDs are counted each time.
  EXPECT_EQ(engine.GetMaxAdditionEx(u""), 4096);
  EXPECT_EQ(engine.GetMaxAdditionEx(nullptr), 4096);
  // A UID given in the call replaces the parameter: one UID gives 1024, two give 2048.
  EXPECT_EQ(engine.GetMaxAdditionEx(u"0B02"), 1024);
  EXPECT_EQ(engine.GetMaxAdditionEx(u"0A1B;0B02"), 2048);
  const std::string data(300, 'd');
  for (const char16_t* uid : {static_cast<const char16_t*>(nullptr), u"", u"0A1B;0B02"}) {
    SCOPED_TRACE(uid ? kittest::U8(uid) : "nil");
    // Exactly the room asked for, on the heap: a write past it is caught.
    std::vector<char> buffer(data.size() + static_cast<std::size_t>(engine.GetMaxAdditionEx(uid)));
    data.copy(buffer.data(), data.size());
    int32_t length = static_cast<int32_t>(data.size());
    ClearTrace();
    // EncodeData takes a non-const pointer; a null one is passed through as it is.
    ASSERT_EQ(engine.EncodeData(buffer.data(), length, const_cast<char16_t*>(uid)), 0);
    EXPECT_LE(static_cast<std::size_t>(length), buffer.size());
    // The room the library was told is the caller's (the last field of its trace line).
    for (std::string line : Trace()) {
      if (line.rfind("EncryptBuffer ", 0) != 0) continue;
      // The result and the thread tag are cut off so the last field is the room passed to the
      // library.
      line = line.substr(0, line.find(" ->"));
      line = line.substr(0, line.find(" [thread"));
      // The library is told the caller's buffer size, not a larger room of the engine's own.
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(buffer.size()));
    }
    char16_t untouched[] = u"keep";
    // Each of the three encryptions still opens with the own key.
    ASSERT_EQ(engine.DecodeData(buffer.data(), length, untouched), 0);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), data);
  }
}

}  // namespace
