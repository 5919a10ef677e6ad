// The engine object TARDTokenEngine over the token stand-in: parameters, error texts, the shared wrapper
// cache, the ExportObject size protocols, key-generation parameters, transfers and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ce_altok.h"
#include "crtinfo.h"
#include "wrapper_rig.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#endif

namespace p11token::rig {
namespace {

using gost::TKeyKind;

// Copies a zero-terminated UTF-16 buffer into a string so gtest can compare it and print it on
// failure.
std::u16string Text(const char16_t* s) { return std::u16string(s); }

class Engine : public WrapperTest {
 protected:
  void SetUp() override {
    // The wrapper cache outlives engine objects. Emptying it first stops a wrapper or login left
    // by an earlier test from changing the EngineCacheSize and Pin().Calls counts that later tests
    // check.
    FreeEngineCache();
    WrapperTest::SetUp();
    AddToken("a", 1, "Reader A", "1111");
    FCert = Issue("a", TKeyKind::Gost2001, 1);
  }
  void TearDown() override {
    // Frees this test's cached wrappers while what the base set up still exists, so none of them
    // carries over into the next test.
    FreeEngineCache();
    WrapperTest::TearDown();
  }
  // Sets every parameter an operation reads. The current certificate is left empty, so a test must
  // Import one or set it. The key generation device is the same serial as the signing device.
  std::unique_ptr<TARDTokenEngine> Make(std::u16string_view device = u"RuToken ECP",
                                        std::u16string_view serial = u"1111") {
    auto e = std::make_unique<TARDTokenEngine>();
    Set(*e, kPrmDeviceID, serial);
    Set(*e, kPrmDeviceName, device);
    Set(*e, kPrmCurrentCertificate, u"");
    Set(*e, kPrmCertificatesDir, FDir.path() + u"ab");
    Set(*e, kPrmCADir, FDir.path() + u"ca");
    Set(*e, kPrmHashAlgorithm, u"GOST");
    Set(*e, kPrmSignAlgorithm, u"GOST2001");
    Set(*e, kPrmKeyGenDeviceID, serial);
    e->SetPasswordRequestEx(ExCallback());
    return e;
  }
  // ASSERT_EQ inside a void helper returns only from the helper; the test itself goes on. The copy
  // into a string gives the zero-terminated text that SetCryptoParamValue takes.
  static void Set(TARDTokenEngine& e, int32_t no, std::u16string_view value) {
    ASSERT_EQ(e.SetCryptoParamValue(no, std::u16string(value).c_str()), 0);
  }
  // size is in and out: the room offered on the way in, and the bytes made or needed on the way
  // out.
  static int32_t Export(TARDTokenEngine& e, int32_t kind, const void* param, int32_t paramSize, int32_t flags,
                        void* data, int32_t& size) {
    return e.ExportObject(kind, param, paramSize, flags, data, size);
  }
  // The buffer gets the largest signature the engine can make. On failure sig is emptied, so a
  // signature from an earlier call is not checked by mistake.
  int32_t Sign(TARDTokenEngine& e, std::string& sig) {
    sig.assign(kMaxSignatureLength, '\0');
    int32_t size = 0;
    const int32_t rc = e.SignData(kData, static_cast<int32_t>(std::strlen(kData)), sig.data(), size, nullptr);
    sig.resize(rc == 0 ? static_cast<std::size_t>(size) : 0);
    return rc;
  }
  // Signed and verified without its zero, because its length comes from strlen.
  static constexpr const char* kData = "payment order 42";
  TBytes FCert;
};

TEST(EngineParams, InfoKindsAndSizeProtocol) {
  TARDTokenEngine e;
  int32_t kind = 0, length = 0;
  // Parameter numbers run from 1 to GetCryptoParamNumber, so 0 and 31 both get -21, the
  // incorrect-parameter-number code whose text ErrorTexts checks.
  EXPECT_EQ(e.GetParamInfo(0, kind, nullptr, length), -21);
  EXPECT_EQ(e.GetParamInfo(31, kind, nullptr, length), -21);
  EXPECT_EQ(e.GetCryptoParamNumber(), 30);
  // The device names: 26 and 11 characters, the CR LF between them and the zero.
  length = 0;
  EXPECT_EQ(e.GetParamInfo(24, kind, nullptr, length), 0);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(length, 40);
  char16_t small[10] = {};
  length = 10;
  // A 10-character buffer is below the 40 needed. The call answers -5, writes nothing (small[0]
  // stays zero) and still reports the 40 characters needed.
  EXPECT_EQ(e.GetParamInfo(24, kind, small, length), -5);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(small[0], 0);
  char16_t info[64] = {};
  length = 64;
  EXPECT_EQ(e.GetParamInfo(24, kind, info, length), 0);
  EXPECT_EQ(Text(info), u"eToken GOST / JaCarta GOST\r\nRuToken ECP");
  for (int32_t no : {1, 8}) {
    length = 64;
    EXPECT_EQ(e.GetParamInfo(no, kind, info, length), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(Text(info), u"32");
  }
  char16_t name[256] = {};
  // Parameter 30 is the last one, because the count is 30.
  e.GetCryptoParamName(30, name);
  EXPECT_EQ(Text(name), u"Key gen - Street");
  // Parameter 2 has a default before anything is set.
  e.GetCryptoParamValue(2, name);
  EXPECT_EQ(Text(name), u"A:\\self.cer");
  EXPECT_EQ(e.GetMaxSignatureLength(), 6144);
  // This is 4 more than the largest signature, 6144.
  EXPECT_EQ(e.GetMaxSignAddition(), 6148);
  EXPECT_EQ(e.GetMaxUIDLength(), 255);
  EXPECT_EQ(e.GetMaxReportSize(), 4096);
  EXPECT_EQ(e.GetMaxPublicKeyTransferSize(), 10240);
  EXPECT_EQ(e.GetRemoteGenType(), 1);
  // A negative value here is the same -4 that the unsupported operations return.
  EXPECT_EQ(e.GetMaxEncodeAddition(), -4);
}

TEST(EngineParams, UserAndKeyGenRecords) {
  TARDTokenEngine e;
  TUserParam u;
  // These are the defaults from an engine that has no parameters set.
  e.ReadUserParams(u);
  EXPECT_EQ(u.DeviceName, u"eToken GOST / JaCarta GOST");
  EXPECT_EQ(u.LRK_TO, 60);
  EXPECT_EQ(u.LOK_TO, 5);
  EXPECT_EQ(u.SafeDevice, 0);
  EXPECT_EQ(u.SignMode, 0);
  // A timeout that is not a number leaves LRK_TO at its default of 60 instead of setting it to 0.
  // A valid sign mode is taken as given.
  e.SetCryptoParamValue(kPrmKeyRequestTimeOut, u"abc");
  e.SetCryptoParamValue(kPrmSignMode, u"1");
  e.ReadUserParams(u);
  EXPECT_EQ(u.LRK_TO, 60);
  EXPECT_EQ(u.SignMode, 1);

  // Values are trimmed. " RUS " becomes country "RU", and a title made only of spaces adds no OID,
  // so two entries remain, common name first. The algorithm "x" gives KeyAlg 0.
  e.SetCryptoParamValue(kPrmKeyGenCountry, u" RUS ");
  e.SetCryptoParamValue(kPrmKeyGenCommonName, u"  Ivan  ");
  e.SetCryptoParamValue(kPrmKeyGenAlgorithm, u"x");
  e.SetCryptoParamValue(kPrmKeyGenTitle, u"   ");
  TKeyGenParam k;
  e.ReadKeyGenParams(k);
  EXPECT_EQ(k.KeyAlg, 0);
  EXPECT_EQ(k.DeviceScanDepth, 32);
  EXPECT_EQ(k.DeviceName, u"eToken GOST / JaCarta GOST");
  const auto oids = SubjectToOIDList(k.Subject);
  ASSERT_EQ(oids.size(), 2u);
  EXPECT_EQ(oids[0], (std::pair<std::string, std::u16string>{"2.5.4.3", u"Ivan"}));
  EXPECT_EQ(oids[1], (std::pair<std::string, std::u16string>{"2.5.4.6", u"RU"}));
}

TEST(EngineParams, CacheKeysOfDifferentSetsDiffer) {
  TUserParam a, b;
  // Joined without a separator, "RuToken ECP1"+"234" and "RuToken ECP"+"1234" would give the same
  // text. The keys must still differ.
  a.DeviceName = u"RuToken ECP1";
  a.SerialNo = u"234";
  b.DeviceName = u"RuToken ECP";
  b.SerialNo = u"1234";
  EXPECT_NE(WrapperCacheKey(a), WrapperCacheKey(b));
  // Same device name; the "1234" moves from the serial to the public key. The key has to tell the
  // fields apart, not only their combined text.
  a.DeviceName = u"RuToken ECP";
  a.SerialNo = u"";
  a.PubKey = u"1234";
  EXPECT_NE(WrapperCacheKey(a), WrapperCacheKey(b));
  // The cache ignores case.
  TUserParam c = b;
  c.DeviceName = u"RUTOKEN ecp";
  EXPECT_EQ(WrapperCacheKey(c), WrapperCacheKey(b));
}

TEST_F(Engine, ErrorTexts) {
  auto e = Make(u"RuToken ECP");
  // The -2 text ends with this stored exception text.
  e->FiledCause().SetLastExceptionInfo(u"TARDTokenEngine.SignData: Exception: boom");
  const struct {
    int32_t code;
    std::u16string text;
  } cases[] = {
      {160, u"Функции передан неверный ПИН-код."},
      {9, u"CKR_NEED_TO_CREATE_THREADS"},
      {163, u"CKR_PIN_EXPIRED"},
      {184, u" Открыт сеанс чтения/записи. Открыть сеанс только для чтения невозможно."},
      {-21, u"Некорректный номер параметра."},
      {-2,
       u"Исключительная ситуация при вызове библиотечной функции. TARDTokenEngine.SignData: Exception: boom"},
      {-6, u"Невозможно загрузить библиотеку ПБЗИ rtPKCS11ECP.dll."},
      {-7,
       u"Библиотека rtPKCS11ECP.dll не содержит всех необходимых для корректной работы функций. Проверьте "
       u"версию библиотеки."},
      {1234, u"Crypto toolkit library error code: 1234. " + plat::ErrorMessage(1234)},
  };
  for (const auto& c : cases) {
    // The 0x7f fill shows a missing terminator. find then returns npos, the whole 256 characters
    // are compared and the check fails. The expected text is cut to 254 characters to match the
    // engine's cut.
    std::u16string buffer(256, u'\x7f');
    e->GetCryptoErrorString(c.code, buffer.data());
    EXPECT_EQ(U8(buffer.substr(0, buffer.find(u'\0'))), U8(c.text.substr(0, 254))) << c.code;
  }
  // A long text is cut to 254 characters and its zero.
  std::u16string buffer(256, u'\x7f');
  e->FiledCause().SetLastExceptionInfo(std::u16string(400, u'x'));
  e->GetCryptoErrorString(-2, buffer.data());
  // 400 characters come back as 254 characters with the zero at index 254, so 255 of the 256
  // places are written.
  EXPECT_EQ(buffer.find(u'\0'), 254u);
}

TEST_F(Engine, FailedLoadAnswersMinus6AndItsErrorReachesTheText) {
  const std::u16string file = ExeDir() + Native(p11::kRutokenLibrary);
  // Renaming the PKCS#11 library makes the engine's load fail.
  ASSERT_TRUE(plat::RenameFile(file, file + u".off"));
  auto e = Make(u"RuToken ECP");
  char16_t uid[256] = {};
  const int32_t rc = e->GetCurrentUID(uid);
  // The library is put back right after the call and before any expectation, so a failed check
  // does not leave it missing for later tests.
  ASSERT_TRUE(plat::RenameFile(file + u".off", file));
  EXPECT_EQ(rc, -6);
  // A wrapper whose load failed is not kept in the cache.
  EXPECT_EQ(EngineCacheSize(), 0u);
  EXPECT_NE(e->LoadError(), 0);
  std::u16string buffer(256, u'\0');
  // With a load error recorded, -7 answers the "not initialized, error N" text with LoadError's
  // number, not the missing-functions text it gives in ErrorTexts.
  e->GetCryptoErrorString(-7, buffer.data());
  const std::string text = U8(buffer.substr(0, buffer.find(u'\0')));
  EXPECT_EQ(text.rfind("Библиотека rtPKCS11ECP.dll не инициализирована. Ошибка " +
                           std::to_string(e->LoadError()) + ". Crypto toolkit library error code: ",
                       0),
            0u)
      << text;
}

TEST_F(Engine, EqualParametersShareOneLoginAndSettingsReachTheSharedWrapper) {
  auto a = Make();
  auto b = Make();
  // Equal parameters give the same cache key, so a and b share one wrapper. Only the first
  // signature asks for the PIN.
  for (auto* e : {a.get(), b.get()})
    ASSERT_EQ(e->Import(13, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  std::string sig;
  ASSERT_EQ(Sign(*a, sig), 0);
  ASSERT_EQ(Sign(*b, sig), 0);
  EXPECT_EQ(Pin().Calls, 1);
  EXPECT_EQ(EngineCacheSize(), 1u);
  // In sign mode 0 the signature does not start with kRawMagic.
  EXPECT_EQ(sig.rfind(kRawMagic, 0), std::string::npos);

  // The sign mode of the second object reaches the shared wrapper at its next operation.
  Set(*b, kPrmSignMode, u"1");
  // Sign mode 1 is set only on b. The shared wrapper picks it up at b's next operation, and the
  // signature now starts with kRawMagic.
  ASSERT_EQ(Sign(*b, sig), 0);
  EXPECT_EQ(sig.rfind(kRawMagic, 0), 0u);
  char16_t uid[256] = {};
  ASSERT_EQ(b->Import(11, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  // Verification needs the certificate imported with kind 11. The UID it writes back is the
  // signer's.
  EXPECT_EQ(b->VerifyData(kData, static_cast<int32_t>(std::strlen(kData)), sig.data(),
                          static_cast<int32_t>(sig.size()), uid),
            0);
  EXPECT_EQ(Text(uid), u"0101");

  // Another cache identifier alone: a wrapper and a login of its own.
  auto c = Make();
  // Only the cache identifier differs. That is enough for a new wrapper, a second PIN request and
  // a second cache entry.
  Set(*c, kPrmCacheID, u"second");
  ASSERT_EQ(c->Import(13, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  ASSERT_EQ(Sign(*c, sig), 0);
  EXPECT_EQ(Pin().Calls, 2);
  EXPECT_EQ(EngineCacheSize(), 2u);
}

TEST_F(Engine, ExportSizeProtocols) {
  auto e = Make();
  ASSERT_EQ(e->Import(13, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  std::string sig;
  // Kinds 7 and 52 read a signature, so one is made first.
  ASSERT_EQ(Sign(*e, sig), 0);
  const std::string transfer = gost::Pem(FCert, "CERTIFICATE");
  const std::u16string serial = u"1111";
  // The protocol is three calls per kind. Without a buffer, size becomes the query value. With one
  // byte too few, the call answers shortRc, sets size to needed and writes nothing. With exactly
  // needed, it answers 0 and sets size to what was copied.
  struct Case {
    int32_t kind;
    const void* param;
    int32_t paramSize;
    int32_t flags;
    int32_t query;    // size after a call without a buffer
    int32_t needed;   // size after a one-short call
    int32_t shortRc;  // answer of the one-short call
    int32_t copied;   // size after the exact call; kAnySize: what was made, below the buffer's size
  };
  constexpr int32_t kAnySize = -1;
  const auto sigSize = static_cast<int32_t>(sig.size());
  const auto certSize = static_cast<int32_t>(FCert.size());
  const auto tlen = static_cast<int32_t>(transfer.size());
  std::u16string certReport;
  ASSERT_EQ(e->InternalGetReportByBuffer(FCert.data(), certSize, certReport), 0);
  // The report is UTF-16, so kind 14 needs twice its length in bytes.
  const auto reportBytes = static_cast<int32_t>(certReport.size() * 2);
  const Case cases[] = {
      {6, transfer.c_str(), 0, 0, tlen, tlen, -13, tlen},
      {7, sig.data(), sigSize, 0, 10, 10, -13, 8},
      {8, nullptr, 0, 0, 4, 4, -5, 3},
      {11, nullptr, 0, 0, 10240, 10240, -13, kAnySize},
      {12, nullptr, 0, 0, 4, 4, -5, 4},
      {13, nullptr, 0, 0, 4, 4, -5, 4},
      {14, FCert.data(), certSize, 0, reportBytes, reportBytes, -13, reportBytes},
      {20, nullptr, 0, 0, 512, 512, -5, 8},
      {21, nullptr, 0, 0, 8, 8, -5, 8},
      {35, nullptr, 0, 0, 2048, 10, -13, 8},
      {39, FCert.data(), certSize, 0, 2048, 0, -5, 0},
      {40, nullptr, 0, 0, 512, 80, -13, 78},
      {51, serial.data(), 8, 0x1200, 12, 12, -13, 12},
      {52, sig.data(), sigSize, 0, 255, 9, -5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    int32_t size = -1;
    EXPECT_EQ(Export(*e, c.kind, c.param, c.paramSize, c.flags, nullptr, size), 0);
    EXPECT_EQ(size, c.query);
    // Kind 39 asks 0 bytes after a one-short call, so its room would be -1.
    // KeyGenParamsFromACertificate covers its buffer protocol.
    if (c.kind == 39) continue;  // below
    // The 0xEE fill shows any byte written where none should be.
    std::vector<uint8_t> buffer(kMaxTransferSize + 16, 0xEE);
    // Kinds 8, 12 and 13 write a 4-byte integer: one short is 3 bytes.
    const int32_t room = c.needed - 1;
    size = room;
    EXPECT_EQ(Export(*e, c.kind, c.param, c.paramSize, c.flags, buffer.data(), size), c.shortRc);
    EXPECT_EQ(size, c.needed);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing written";
    size = c.needed;
    EXPECT_EQ(Export(*e, c.kind, c.param, c.paramSize, c.flags, buffer.data(), size), 0);
    if (c.copied == kAnySize) {
      EXPECT_GT(size, 0);
      EXPECT_LT(size, c.needed);
    } else {
      // For kinds 8, 12 and 13 the exact call must leave size at 4, the integer's width, whatever
      // the copied column holds.
      EXPECT_EQ(size, c.kind == 8 || c.kind == 12 || c.kind == 13 ? 4 : c.copied);
    }
    // Byte needed is just past the buffer the exact call was given.
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.needed)], 0xEE) << "nothing past the size";
  }
  // Kind 40 copies the two device names; kind 52 the reader of the signature; kind 7 the signer's UID.
  std::vector<uint8_t> buffer(4096, 0);
  int32_t size = 80;
  ASSERT_EQ(Export(*e, 40, nullptr, 0, 0, buffer.data(), size), 0);
  EXPECT_EQ(Text(reinterpret_cast<const char16_t*>(buffer.data())),
            u"eToken GOST / JaCarta GOST\r\nRuToken ECP");
  size = 255;
  ASSERT_EQ(Export(*e, 52, sig.data(), sigSize, 0, buffer.data(), size), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "Reader A");
  size = 255;
  // Without a signature there is no reader to name, so the answer is -5.
  EXPECT_EQ(Export(*e, 52, nullptr, 0, 0, buffer.data(), size), -5);
  size = 100;
  ASSERT_EQ(Export(*e, 7, sig.data(), sigSize, 0, buffer.data(), size), 0);
  EXPECT_EQ(Text(reinterpret_cast<const char16_t*>(buffer.data())), u"0101");
  size = 100;
  // 100 bytes is below kind 20's 512, so the answer is -5 and 512 comes back.
  ASSERT_EQ(Export(*e, 20, nullptr, 0, 0, buffer.data(), size), -5);
  EXPECT_EQ(size, 512);
  // The mechanism information: three 32-bit values on every build.
  uint32_t info[4] = {0, 0, 0, 0xEEEEEEEE};
  size = 16;
  ASSERT_EQ(Export(*e, 51, serial.data(), 8, 0x1200, info, size), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(info[2] & 0x10000u, 0x10000u);  // the generation flag
  EXPECT_EQ(info[3], 0xEEEEEEEEu);
  // Kind 14 copies the report without its zero.
  size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(Export(*e, 14, FCert.data(), certSize, 0, buffer.data(), size), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), certReport.size()), certReport);
  // These kinds are not exported at all, whatever the buffer.
  for (int kind : {1, 16, 17, 101}) {
    size = 100;
    EXPECT_EQ(Export(*e, kind, nullptr, 0, 0, buffer.data(), size), -4) << kind;
  }
}

TEST_F(Engine, KeyGenParamsFromACertificate) {
  auto e = Make();
  gost::TKeyPair pair;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, pair));
  const TBytes cert = gost::IssueCertificate(
      TestCA(), TKeyKind::Gost2001, {{"2.5.4.6", "RU"}, {"2.5.4.10", "Bank"}, {"2.5.4.3", "Ivan Petrov"}},
      pair.Public, {0x05});
  std::string text(2048, '\0');
  int32_t size = 2048;
  ASSERT_EQ(Export(*e, 39, cert.data(), static_cast<int32_t>(cert.size()), 0, text.data(), size), 0);
  text.resize(static_cast<std::size_t>(size));
  // The text lists common name, country and company in that order, not in the certificate's order
  // (C, O, CN). Each line ends with CR LF, and size does not count the zero.
  EXPECT_EQ(text,
            "Key gen - Common name=Ivan Petrov\r\nKey gen - Country/Region=RU\r\nKey gen - Company=Bank\r\n");
  size = static_cast<int32_t>(text.size());
  std::string small(text.size(), '\0');
  // Room equal to the text's length answers -5, and size asks one more byte for the zero.
  EXPECT_EQ(Export(*e, 39, cert.data(), static_cast<int32_t>(cert.size()), 0, small.data(), size), -5);
  EXPECT_EQ(size, static_cast<int32_t>(text.size()) + 1);
  // Without a certificate there is nothing to read, which also answers -5.
  EXPECT_EQ(Export(*e, 39, nullptr, 0, 0, small.data(), size), -5);
}

TEST_F(Engine, RequestCarriesTrimmedSubjectAndMatchesItsCertificate) {
  auto e = Make();
  // " New Key " and "RUS" should reach the request as "New Key" and "RU".
  Set(*e, kPrmKeyGenCommonName, u" New Key ");
  Set(*e, kPrmKeyGenCountry, u"RUS");
  Set(*e, kPrmKeyGenAlgorithm, u"1");
  std::string request(kMaxTransferSize, '\0');
  int32_t size = 10239;
  // 10239 is one short of the 10240 that kind 11 asks for, so the call answers -13 and reports
  // 10240; the same size then succeeds.
  EXPECT_EQ(e->ExportObject(11, nullptr, 0, 0, request.data(), size), -13);
  EXPECT_EQ(size, 10240);
  ASSERT_EQ(e->ExportObject(11, nullptr, 0, 0, request.data(), size), 0);
  request.resize(static_cast<std::size_t>(size));
  std::u16string report(kMaxReportSize + 1, u'\0');
  ASSERT_EQ(e->GetReportByTransfer(request.c_str(), report.data()), 0);
  const std::string r = U8(report.c_str());
  EXPECT_NE(r.find("C=RU"), std::string::npos) << r;
  EXPECT_EQ(r.find("RUS"), std::string::npos) << r;
  EXPECT_NE(r.find("CN=New Key"), std::string::npos) << r;

  // The certificate the CA issues for it matches; another certificate does not.
  TBytes key;
  // Attribute 0x0 is CKA_CLASS and 2 is CKO_PUBLIC_KEY; 0x11 is CKA_VALUE. The last public key in
  // Objects' order is taken as the request's key.
  for (const auto& o : Objects("a"))
    if (o.Number(0x0) == 2 && o.Find(0x11)) key = *o.Find(0x11);
  ASSERT_FALSE(key.empty());
  const TBytes issued =
      gost::IssueCertificate(TestCA(), TKeyKind::Gost2012_256, {{"2.5.4.3", "New Key"}}, key, {0x09});
  // 7 is neither answer, so both results show that the call wrote match. -1 is true here, as in
  // Pin's return.
  eng::LongBool match = 7;
  ASSERT_EQ(e->CertAndRequestTransferMatch(gost::Pem(issued, "CERTIFICATE").c_str(), request.c_str(), match),
            0);
  EXPECT_EQ(match, -1);
  ASSERT_EQ(e->CertAndRequestTransferMatch(gost::Pem(FCert, "CERTIFICATE").c_str(), request.c_str(), match),
            0);
  // FCert holds another key, so it does not match the request.
  EXPECT_EQ(match, 0);
}

#if !defined(_WIN32)
// Runs work in a child process in which no file grows past limit bytes; work's result, or INT_MIN when the
// child did not end by itself.
int32_t UnderFileSizeLimit(const std::function<int32_t()>& work, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The alarm kills a child that hangs. It then does not exit by itself, and the parent answers
    // INT_MIN.
    alarm(60);
    // When SIGXFSZ is ignored, a write past the limit fails with an error and the engine sees a
    // failed write, instead of the child being killed by the signal.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
    // Exit status holds only 0 to 255. Adding 128 carries results from -128 to 127: 48 leaves as
    // 176 and comes back as 48. _exit skips the exit handlers the child shares with the test
    // process.
    _exit(work() + 128);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return INT_MIN;
  return WEXITSTATUS(status) - 128;
}
#endif

// A key pair the token cannot store answers the token's error (48) and leaves the token's folder as it
// was: no object and no cut object file of the failed pair.
TEST_F(Engine, KeyPairTheTokenCannotStoreLeavesTheTokenAsItWas) {
  auto e = Make();
  Set(*e, kPrmKeyGenRequestFile, FDir.path() + u"req/new.req");
  // The first generation succeeds and brings the token's folder to the five objects checked below.
  ASSERT_EQ(e->GenerateNewSEK(), 0);
  const std::u16string folder = FDir.path() + u"tokens/a/objects/";
  const auto files = [&folder] {
    std::vector<plat::DirEntry> entries;
    EXPECT_TRUE(plat::ListDirectory(folder, entries));
    std::vector<std::string> names;
    for (const plat::DirEntry& entry : entries) names.push_back(U8(entry.name));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  ASSERT_EQ(before, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // A folder where the private key's file goes (the pair would be 6 and 7): the public key goes again.
  ASSERT_TRUE(plat::ForceDirectories(folder + u"7"));
  // The public key's file 6 is written, then the private key's place is taken by the folder. The
  // engine answers 48, and the check below shows file 6 removed again.
  EXPECT_EQ(e->GenerateNewSEK(), 48);
  ASSERT_TRUE(plat::RemoveDir(folder + u"7"));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(Objects("a").size(), 5u);
#if !defined(_WIN32)
  // No file may grow past a limit below the size of either object: the first one written is cut.
  constexpr rlim_t kLimit = 256;
  // Without this, the limit might not cut the new objects.
  for (const char16_t* handle : {u"4", u"5"}) ASSERT_GT(plat::FileSize(folder + handle), int64_t{kLimit});
  // The generation runs in a child process, and only its token files are shared. The parent then
  // checks that nothing of the cut pair was left.
  EXPECT_EQ(UnderFileSizeLimit([&e] { return e->GenerateNewSEK(); }, kLimit), 48);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(Objects("a").size(), 5u);
#endif
}

TEST_F(Engine, LongTextsAreRefusedOrCut) {
  auto e = Make();
  gost::TKeyPair pair;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, pair));
  // A serial of 130 bytes: a UID of 260 characters, which a host's buffer of 255 cannot take.
  TBytes serial(130, 0x11);
  // Each serial byte gives two hex characters, 260 in all, which is more than a 255-character UID
  // buffer.
  const TBytes longUid =
      gost::IssueCertificate(TestCA(), TKeyKind::Gost2001, {{"2.5.4.3", "U"}}, pair.Public, serial);
  std::u16string uid(256, u'\x7f');
  EXPECT_EQ(e->GetUIDByPublicKeyTransfer(gost::Pem(longUid, "CERTIFICATE").c_str(), uid.data()), -13);
  // The refusal writes nothing into the host's buffer.
  EXPECT_EQ(uid[0], u'\x7f');
  // A subject of several kilobytes: its report is cut at 4096 characters, its transfer does not fit.
  const std::string big(3000, 'q');
  // Three 3000-character names make the report longer than 4096 characters and the PEM longer than
  // kMaxTransferSize.
  const TBytes large =
      gost::IssueCertificate(TestCA(), TKeyKind::Gost2001,
                             {{"2.5.4.3", big}, {"2.5.4.10", big}, {"2.5.4.11", big}}, pair.Public, {0x07});
  std::u16string report(kMaxReportSize + 8, u'\x7f');
  ASSERT_EQ(e->GetReportByTransfer(gost::Pem(large, "CERTIFICATE").c_str(), report.data()), 0);
  // Exactly 4096 characters and the zero are written; the place after the zero keeps the fill.
  EXPECT_EQ(report[kMaxReportSize], u'\0');
  EXPECT_EQ(report[kMaxReportSize + 1], u'\x7f');
  ASSERT_TRUE(kittest::WriteFile(FDir / u"large.cer", std::string(large.begin(), large.end())));
  std::string transfer(kMaxTransferSize + 1, '\x7f');
  EXPECT_EQ(e->GetPublicKeyTransferByFile(transfer.data(), (FDir / u"large.cer").c_str()), -13);
  EXPECT_EQ(transfer[0], '\x7f');
  // A certificate of usual size comes back as PEM with its zero.
  ASSERT_TRUE(kittest::WriteFile(FDir / u"self.cer", std::string(FCert.begin(), FCert.end())));
  ASSERT_EQ(e->GetPublicKeyTransferByFile(transfer.data(), (FDir / u"self.cer").c_str()), 0);
  EXPECT_EQ(std::string(transfer.c_str()).rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  // A file that does not exist answers the read error -18.
  EXPECT_EQ(e->GetPublicKeyTransferByFile(transfer.data(), (FDir / u"none.cer").c_str()), -18);
  ASSERT_EQ(e->GetUIDByPublicKeyTransfer(transfer.c_str(), uid.data()), 0);
  EXPECT_EQ(Text(uid.c_str()), u"0101");
}

TEST_F(Engine, TransfersRemoteGenerationAndUnsupportedOperations) {
  auto e = Make();
  ASSERT_EQ(e->Import(13, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  std::string transfer(kMaxTransferSize + 1, '\x7f');
  int32_t step = 0;
  // Start writes a PEM request into the buffer and answers step 1.
  ASSERT_EQ(e->RemoteGenerateStartEx(u"", transfer.data(), step), 0);
  EXPECT_EQ(step, 1);
  const std::string request = transfer.c_str();
  EXPECT_EQ(request.rfind("-----BEGIN", 0), 0u);
  std::u16string report(kMaxReportSize + 1, u'\0');
  ASSERT_EQ(e->GetReportByTransfer(request.c_str(), report.data()), 0);
  // The request carries the subject of the imported own certificate.
  EXPECT_NE(U8(report.c_str()).find("CN=Test User"), std::string::npos);

  const std::u16string out = FDir.path() + u"out";
  plat::ForceDirectories(out);
  ASSERT_EQ(e->SavePublicKeyFromTransfer(out.c_str(), request.c_str()), 0);
  // The request is saved under the name new.req in the given folder, byte for byte.
  EXPECT_EQ(kittest::ReadFile(out + u"/new.req"), request);
  // Folders that are missing are not created; the save answers -10.
  EXPECT_EQ(e->SavePublicKeyFromTransfer((FDir.path() + u"missing/deeper").c_str(), request.c_str()), -10);
  step = 0;
  EXPECT_EQ(e->RemoteGenerateFinishEx(request.c_str(), step), 0);
  EXPECT_EQ(step, 1);

  char16_t uid[256] = {};
  int32_t size = 0;
  char data[16] = {};
  // These answer -4, not supported. RemoteGenerateFinish and ConvertTransferToSignedRequest answer
  // 0 without doing anything the test can see.
  EXPECT_EQ(e->EncodeData(data, size, uid), -4);
  EXPECT_EQ(e->DecodeData(data, size, uid), -4);
  EXPECT_EQ(e->RemoteGenerateStart(data), -4);
  EXPECT_EQ(e->RemoteGenerateFinish(data), 0);
  EXPECT_EQ(e->ConvertTransferToSignedRequest(data), 0);
  EXPECT_EQ(e->HashData(data, 1, 0, data, size), -4);
  EXPECT_EQ(e->Import(1, 0, data, 1), -4);
  EXPECT_EQ(e->Import(14, 0, data, 1), -4);
  EXPECT_EQ(e->GetCurrentUID(uid), 0);
  EXPECT_EQ(Text(uid), u"0101");
  // A null UID buffer is refused with -5, not written through.
  EXPECT_EQ(e->GetCurrentUID(nullptr), -5);
  std::u16string full(kMaxReportSize + 1, u'\0');
  EXPECT_EQ(e->GetReport(u"", full.data()), -22);  // the own certificate is not in the store
  ASSERT_EQ(e->Import(11, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  // GetReport with an empty name reports the certificate imported with kind 11.
  EXPECT_EQ(e->GetReport(u"", full.data()), 0);
  EXPECT_NE(U8(full.c_str()).find("Test User"), std::string::npos);
  EXPECT_EQ(e->GetEncodeUIDBySignUID(u"0101", uid), 0);
  EXPECT_EQ(e->GetEncodeUIDBySignUID(nullptr, uid), -5);
}

// A certificate or request file is read only when it is a regular file within the bound: a larger file,
// or a device named as one, answers the read error at once instead of being read to its end.
TEST_F(Engine, FilesAreReadOnlyWhenRegularAndWithinTheBound) {
  const std::string pem = gost::Pem(FCert, "CERTIFICATE");
  // Text after the PEM block is no part of it; up to the bound the file is read.
  const std::u16string atBound = FDir.path() + u"at-bound.cer";
  // pem plus newlines makes the file exactly kMaxCertificateFileSize bytes.
  ASSERT_TRUE(kittest::WriteFile(atBound, pem + std::string(kMaxCertificateFileSize - pem.size(), '\n')));
  std::u16string report(kMaxReportSize + 1, u'\0');
  {
    auto e = Make();
    Set(*e, kPrmCurrentCertificate, atBound);
    EXPECT_EQ(e->GetReportByFile(atBound.c_str(), report.data()), 0);
    char16_t uid[256] = {};
    EXPECT_EQ(e->GetCurrentUID(uid), 0);
    EXPECT_EQ(Text(uid), u"0101");
  }
  const std::u16string padded = FDir.path() + u"padded.cer";
  // One newline more puts the file a single byte past the bound, though its PEM is the same.
  ASSERT_TRUE(kittest::WriteFile(padded, pem + std::string(kMaxCertificateFileSize - pem.size() + 1, '\n')));
  const std::u16string huge = FDir.path() + u"huge.cer";
  ASSERT_TRUE(kittest::WriteFile(huge, std::string(FCert.begin(), FCert.end())));
  // A 16 MiB file would be read to its end if size were not checked first.
  std::filesystem::resize_file(std::filesystem::path(huge), std::uintmax_t{16} << 20);
  const std::u16string folder = FDir.path() + u"folder.cer";
  plat::ForceDirectories(folder);
  const std::u16string empty = FDir.path() + u"empty.cer";
  ASSERT_TRUE(kittest::WriteFile(empty, ""));
  std::vector<std::pair<const char*, std::u16string>> files = {
      {"one byte past the bound", padded}, {"huge", huge}, {"folder", folder}, {"empty", empty}};
  // A certificate followed by zeros to 4 GiB and its own length: that length modulo 2^32 would fit.
  const std::u16string past4GiB = FDir.path() + u"past4gib.cer";
  ASSERT_TRUE(kittest::WriteFile(past4GiB, std::string(FCert.begin(), FCert.end())));
  std::error_code error;
  // 2^32 + FCert.size() cut to 32 bits is FCert.size(), which would pass the bound. Not every file
  // system makes such a file, so the case is added only when resize_file succeeds.
  std::filesystem::resize_file(std::filesystem::path(past4GiB), (std::uintmax_t{1} << 32) + FCert.size(),
                               error);
  if (!error) files.emplace_back("past 4 GiB", past4GiB);
#if !defined(_WIN32)
  // /dev/zero is not a regular file and never ends, so it is refused rather than read.
  files.emplace_back("device", u"/dev/zero");
#endif
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    // Each file gets its own engine object, with that file as its current certificate.
    auto e = Make();
    Set(*e, kPrmCurrentCertificate, file);
    std::string transfer(kMaxTransferSize + 1, '\0');
    EXPECT_EQ(e->GetPublicKeyTransferByFile(transfer.data(), file.c_str()), -18);
    EXPECT_EQ(e->GetReportByFile(file.c_str(), report.data()), -18);
    char16_t uid[256] = {};
    EXPECT_EQ(e->GetCurrentUID(uid), -18);
    std::string sig;
    // With an unreadable own certificate, signing and remote generation answer -17, not the file's
    // -18.
    EXPECT_EQ(Sign(*e, sig), -17);
    int32_t step = 0;
    EXPECT_EQ(e->RemoteGenerateStartEx(u"", transfer.data(), step), -17);
  }
}

// Making a key pair logs the shared wrapper in anew and replaces its session, listing the tokens
// replaces its token list, and every lookup refreshes the settings: signatures that another engine object
// makes on the same wrapper meanwhile (each logging in again, with no time for the key cache) wait for
// them or read one consistent copy, rather than lose their session, token or hash name half-way.
TEST_F(Engine, StateChangesWaitForSignaturesOnTheSharedWrapper) {
  auto signer = Make();
  auto maker = Make();
  // Only maker makes keys, so only maker needs a common name.
  Set(*maker, kPrmKeyGenCommonName, u"New Key");
  for (auto* e : {signer.get(), maker.get()}) {
    // Timeout 0 makes every signature log in again, so each one overlaps maker's changes.
    Set(*e, kPrmLastOperationTimeOut, u"0");
    Set(*e, kPrmSignMode, u"1");
  }
  // The same hash, named so that each lookup of the other object replaces the name the signature reads.
  Set(*maker, kPrmHashAlgorithm, u"0x00000000000000000000000000001210");
  ASSERT_EQ(signer->Import(13, 0, FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  std::string sig;
  // One signature before the threads start shows that signing works on its own.
  ASSERT_EQ(Sign(*signer, sig), 0);
  const struct {
    const char* name;
    int repeats;
    std::function<int32_t(TARDTokenEngine&, std::string&)> make;
  } cases[] = {
      {"request for a new key", 2,
       [](TARDTokenEngine& e, std::string& request) {
         int32_t size = static_cast<int32_t>(request.size());
         return e.ExportObject(11, nullptr, 0, 0, request.data(), size);
       }},
      {"remote generation start", 2,
       [](TARDTokenEngine& e, std::string& request) {
         int32_t step = 0;
         return e.RemoteGenerateStartEx(u"", request.data(), step);
       }},
      {"token serial list", 20,
       [](TARDTokenEngine& e, std::string& list) {
         int32_t size = static_cast<int32_t>(list.size());
         return e.ExportObject(35, nullptr, 0, 0, list.data(), size);
       }},
      {"settings of another engine object's lookups", 200,
       [](TARDTokenEngine& e, std::string&) {
         char16_t uid[256] = {};
         return e.GetCurrentUID(uid);
       }},
      {"mechanism information", 20,
       [](TARDTokenEngine& e, std::string& info) {
         int32_t size = 12;
         return e.ExportObject(51, u"1111", 8, 0x1200, info.data(), size);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read by both threads, so these are atomic.
    std::atomic<bool> done{false};
    std::atomic<int> signatures{0};
    std::mutex failuresLock;
    std::vector<int32_t> failures;
    std::thread signing([&] {
      while (!done) {
        std::string s;
        if (const int32_t rc = Sign(*signer, s)) {
          // The failures vector is shared with the main thread, so it is changed only under the
          // lock.
          std::lock_guard<std::mutex> lock(failuresLock);
          failures.push_back(rc);
        }
        ++signatures;
      }
    });
    // The changes begin once the signing thread is under way.
    for (int waited = 0; signatures == 0 && waited < 30000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < c.repeats; ++i) {
      std::string request(kMaxTransferSize + 1, '\0');
      EXPECT_EQ(c.make(*maker, request), 0) << i;
    }
    // Stops the loop; join then ensures no signature is still running before the counts are read.
    done = true;
    signing.join();
    EXPECT_GT(signatures.load(), 0);
    // gtest builds the message only when the check fails, so failures[0] is read only when
    // failures is not empty.
    EXPECT_TRUE(failures.empty()) << failures.size() << " signatures failed, the first with " << failures[0];
  }
}

}  // namespace
}  // namespace p11token::rig
