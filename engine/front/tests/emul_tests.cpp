// The emulation engines through the front library's emulation table, as the front's exports reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CryptSet.h"
#include "cr_emul.h"
#include "kittest.h"

namespace {

using front::TCryptEngineFunctions;

// Each test gets a fresh table filled by InitEmulatorFunctions. The tests call its entries
// directly with engine objects, not with the front's handles. Every engine obtained through Open
// is released through the table's own DoneEngine in TearDown.
class EmulationTable : public ::testing::Test {
 protected:
  void SetUp() override { front::InitEmulatorFunctions(t); }
  void TearDown() override {
    for (void* engine : opened) t.DoneEngine(engine);
  }
  // Only non-null engines are recorded, so a refused type leaves nothing for TearDown. TearDown
  // therefore never passes null to DoneEngine.
  void* Open(const char16_t* type) {
    void* engine = t.GetCryptObj(type);
    if (engine) opened.push_back(engine);
    return engine;
  }
  // The buffer is prefilled with '#', so the part before the first zero is what the engine wrote.
  // An expected empty result means the engine wrote a zero at the start; had it written nothing,
  // find would give npos and the result would be all 512 '#' characters.
  std::u16string Param(void* e, int32_t i, bool value) {
    std::u16string buffer(512, u'#');
    (value ? t.GetCryptoParamValue : t.GetCryptoParamName)(e, i, buffer.data());
    return buffer.substr(0, buffer.find(u'\0'));
  }
  // ASSERT_EQ inside this helper returns only from the helper, so the calling test carries on
  // after a failed set.
  void Set(void* e, int32_t i, const char16_t* value) { ASSERT_EQ(t.SetCryptoParamValue(e, i, value), 0); }
  // An "Emulation/2.0" engine with its key ready.
  void* ReadyEmu2() {
    // Parameter 1 is "Use key"; exactly "Yes" makes the key ready without a key path, as the
    // readiness cases show.
    void* e = Open(u"Emulation/2.0");
    Set(e, 1, u"Yes");
    return e;
  }
  // The size is in and out: 255 goes in as the room, and the engine sets it to the bytes written,
  // to which the string is then cut.
  std::string Sign(void* e, int32_t* result) {
    std::string signature(255, '\0');
    int32_t size = 255;
    *result = t.SignData(e, "data", 4, signature.data(), &size, nullptr);
    signature.resize(static_cast<std::size_t>(size));
    return signature;
  }
  // The UID buffer is prefilled with '#' and read up to the first zero, so a UID the engine leaves
  // unwritten would show as '#' characters.
  int32_t Verify(void* e, const std::string& signature, std::u16string* uid) {
    std::u16string buffer(300, u'#');
    int32_t result =
        t.VerifyData(e, "data", 4, signature.data(), static_cast<int32_t>(signature.size()), buffer.data());
    *uid = buffer.substr(0, buffer.find(u'\0'));
    return result;
  }

  TCryptEngineFunctions t;
  std::vector<void*> opened;
};

// The macro expands once per entry of the interface list, so an entry added to KIT_ENGINE_ENTRIES
// is checked here without changing the test. For two different types, CheckEngineCompatibles needs
// both tables' CheckCompatibles to answer 1, so these zeros keep the emulation types from pairing
// with any other type.
TEST_F(EmulationTable, IsCompleteAndCreatesOnlyTheTwoEmulationTypes) {
#define EXPECT_ENTRY(Index, Name, Result, Kind, Need, Params, Args, Call) EXPECT_NE(t.Name, nullptr) << #Name;
  KIT_ENGINE_ENTRIES(EXPECT_ENTRY)
#undef EXPECT_ENTRY
  EXPECT_TRUE(front::FunctionsReady(t));
  EXPECT_NE(Open(u"Emulation/1.0"), nullptr);
  EXPECT_NE(Open(u"Emulation/2.0"), nullptr);
  // Names match exactly: "emulation/1.0" differs from an accepted name only in case and still gets
  // null.
  for (const char16_t* other : {u"emulation/1.0", u"Emulation/3.0", u"", u"OpenSSL"}) {
    EXPECT_EQ(Open(other), nullptr);
  }
  EXPECT_EQ(t.GetCryptObj(nullptr), nullptr);
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0", u"OpenSSL", u""}) {
    EXPECT_EQ(t.CheckCompatibles(type), 0);
  }
  t.DoneEngine(nullptr);  // ignored
}

// Each engine is fresh, so these are the answers before any parameter is set, and both types give
// the same numbers.
TEST_F(EmulationTable, SizesOfBothEngines) {
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    SCOPED_TRACE(kittest::U8(type));
    void* e = Open(type);
    EXPECT_EQ(t.GetMaxEncodeAddition(e), 100);
    EXPECT_EQ(t.GetMaxSignatureLength(e), 255);
    EXPECT_EQ(t.GetMaxUIDLength(e), 255);
    EXPECT_EQ(t.GetMaxCryptoParamNameLength(e), 255);
    EXPECT_EQ(t.GetMaxCryptoParamValueLength(e), 255);
    EXPECT_EQ(t.GetMaxErrorStringLength(e), 255);
    EXPECT_EQ(t.GetMaxFilePathLength(e), 255);
    EXPECT_EQ(t.GetMaxSignAddition(e), 510);
    EXPECT_EQ(t.IsDifferentKeys(e), 0);
    EXPECT_EQ(t.TransPrivateKeyFromFileToTM(e), 0);
    EXPECT_EQ(t.TransSignatureFromFileToTM(e), 0);
    EXPECT_EQ(t.GenerateNewSSK(e), -1);              // the base class's "not supported"
    EXPECT_EQ(t.UpdateCertificateCash(e, u"x"), 0);  // not supported: the caches are cleared instead
  }
}

// Indices are 1-based: index i reads params[i - 1], so the last valid index equals the count.
TEST_F(EmulationTable, ParametersAndTheirDefaults) {
  struct Case {
    const char16_t* type;
    std::vector<std::pair<std::u16string, std::u16string>> params;
  };
  const Case cases[] = {
      {u"Emulation/1.0", {{u"Parameter 1", u"value 1"}, {u"Parameter 2", u"value 2"}}},
      {u"Emulation/2.0",
       {{u"Use key", u"No"},
        {u"Key path", u""},
        {u"Sign word", u"nodeqx_2"},
        {u"Verify word", u"kq7hub"},
        {u"Encode word", u"kq7hub"},
        {u"Decode word", u"nodeqx_2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.type));
    void* e = Open(c.type);
    const int32_t count = static_cast<int32_t>(c.params.size());
    ASSERT_EQ(t.GetCryptoParamNumber(e), count);
    for (int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(Param(e, i, false), c.params[i - 1].first);
      EXPECT_EQ(Param(e, i, true), c.params[i - 1].second);
    }
    // 0, -1 and count + 1 lie outside 1..count. Names and values come back as written empty
    // strings, and SetCryptoParamValue answers 10, not -1.
    for (int32_t outside : {0, -1, count + 1}) {
      EXPECT_EQ(Param(e, outside, false), u"");
      EXPECT_EQ(Param(e, outside, true), u"");
      EXPECT_EQ(t.SetCryptoParamValue(e, outside, u"x"), 10);
    }
    // Only the last parameter is changed. A null value is stored as an empty string rather than
    // refused.
    EXPECT_EQ(t.SetCryptoParamValue(e, count, u"changed"), 0);
    EXPECT_EQ(Param(e, count, true), u"changed");
    EXPECT_EQ(t.SetCryptoParamValue(e, count, nullptr), 0);
    EXPECT_EQ(Param(e, count, true), u"");
    t.GetCryptoParamName(e, 1, nullptr);  // nothing to write into: returns quietly
  }
}

// The 9-character comparison covers the 8 characters of "signer-7" and its terminating zero. A
// 300-character UID is cut so the zero lands at index 255, keeping 255 characters, which equals
// GetMaxUIDLength.
TEST_F(EmulationTable, EncodeUidIsTheSigningUidCutToTheUidLength) {
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    void* e = Open(type);
    std::u16string out(300, u'#');
    EXPECT_EQ(t.GetEncodeUIDBySignUID(e, u"signer-7", out.data()), 0);
    EXPECT_EQ(out.substr(0, 9), std::u16string(u"signer-7") + u'\0');
    std::u16string longUid(300, u'u');
    out.assign(300, u'#');
    EXPECT_EQ(t.GetEncodeUIDBySignUID(e, longUid.c_str(), out.data()), 0);
    EXPECT_EQ(out.find(u'\0'), 255u);
    // A null sign UID and a null output buffer both still answer 0.
    EXPECT_EQ(t.GetEncodeUIDBySignUID(e, nullptr, out.data()), 0);
    EXPECT_EQ(t.GetEncodeUIDBySignUID(e, u"x", nullptr), 0);
  }
}

// 101 is the answer Emulation/2.0 gives when its key is not ready, as the readiness cases show.
// Its text is only the generic form carrying the code.
TEST_F(EmulationTable, ErrorTextsAreTheBaseClassDefault) {
  void* e = Open(u"Emulation/2.0");
  std::u16string text(300, u'#');
  t.GetCryptoErrorString(e, 101, text.data());
  EXPECT_EQ(text.substr(0, text.find(u'\0')), u"CRYPTO ENGINE ERROR : 101");
}

// Encode and decode leave the bytes and the size as they were. Decode writes an empty UID. Sign
// sets the size to 0, so the signature is empty. Verify accepts any signature and gives an empty
// UID.
TEST_F(EmulationTable, Emulation1AcceptsEverythingAndChangesNothing) {
  void* e = Open(u"Emulation/1.0");
  char data[] = "plain";
  int32_t size = 5;
  std::u16string uid(10, u'#');
  EXPECT_EQ(t.EncodeData(e, data, &size, nullptr), 0);
  EXPECT_EQ(t.DecodeData(e, data, &size, uid.data()), 0);
  EXPECT_EQ(std::string(data), "plain");
  EXPECT_EQ(size, 5);
  EXPECT_EQ(uid[0], u'\0');
  // -5 is not an answer the engines give in these tests, so the check sees a result the engine
  // actually wrote.
  int32_t result = -5;
  EXPECT_EQ(Sign(e, &result), "");
  EXPECT_EQ(result, 0);
  std::u16string verifiedUid;
  EXPECT_EQ(Verify(e, "anything at all", &verifiedUid), 0);
  EXPECT_EQ(verifiedUid, u"");
  uid.assign(10, u'#');
  EXPECT_EQ(t.GetCurrentUserUID(e, uid.data()), 0);
  EXPECT_EQ(uid[0], u'\0');
}

// The signature is the sign word (parameter 3), and the current user UID is that word too.
// Verification succeeds when the signature contains the verify word (parameter 4) anywhere, as "xx
// kq7hub yy" does. A failed verification answers 100 yet still fills the UID with the whole
// signature.
TEST_F(EmulationTable, Emulation2SignsWithItsSignWordAndVerifiesTheVerifyWord) {
  void* e = ReadyEmu2();
  int32_t result = -5;
  EXPECT_EQ(Sign(e, &result), "nodeqx_2");
  EXPECT_EQ(result, 0);
  std::u16string uid;
  // Its own signature lacks the default verify word.
  EXPECT_EQ(Verify(e, "nodeqx_2", &uid), 100);
  EXPECT_EQ(uid, u"nodeqx_2");
  EXPECT_EQ(Verify(e, "xx kq7hub yy", &uid), 0);
  EXPECT_EQ(uid, u"xx kq7hub yy");
  Set(e, 4, u"nodeqx");
  EXPECT_EQ(Verify(e, "nodeqx_2", &uid), 0);
  std::u16string current(300, u'#');
  EXPECT_EQ(t.GetCurrentUserUID(e, current.data()), 0);
  EXPECT_EQ(current.substr(0, current.find(u'\0')), u"nodeqx_2");
}

// The key is ready when "Use key" is exactly "Yes", or when "Key path" names an existing file.
// Otherwise Sign, Verify, Encode and Decode answer 101 but still do their work.
TEST_F(EmulationTable, Emulation2KeyReadiness) {
  kittest::TempDir dir;
  // Only one byte is written; the cases rely on the file existing.
  const std::u16string keyFile = dir / u"key.bin";
  ASSERT_TRUE(kittest::WriteFile(keyFile, "k"));
  struct Case {
    const char16_t* useKey;
    std::u16string keyPath;
    int32_t expected;
  };
  const Case cases[] = {
      {u"Yes", u"", 0},  {u"yes", u"", 101},  // exactly "Yes"
      {u"No", u"", 101}, {u"No", keyFile, 0}, {u"No", dir / u"missing.bin", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(std::u16string(c.useKey) + u" " + c.keyPath));
    // A fresh engine per case keeps the parameters of earlier cases from carrying over; all of
    // them stay open until TearDown.
    void* e = Open(u"Emulation/2.0");
    Set(e, 1, c.useKey);
    Set(e, 2, c.keyPath.c_str());
    int32_t result = -5;
    EXPECT_EQ(Sign(e, &result), "nodeqx_2");  // filled in either case
    EXPECT_EQ(result, c.expected);
    std::u16string uid;
    EXPECT_EQ(Verify(e, "kq7hub", &uid), c.expected);
    char data[] = "abc";
    int32_t size = 3;
    EXPECT_EQ(t.EncodeData(e, data, &size, nullptr), c.expected);
    EXPECT_NE(std::string(data), "abc");  // transformed in either case
    // The default encode and decode words differ, so the data is not expected back here, only the
    // answer.
    EXPECT_EQ(t.DecodeData(e, data, &size, nullptr), c.expected);
  }
}

TEST_F(EmulationTable, Emulation2EncodesByAddingTheWordCyclically) {
  void* e = ReadyEmu2();
  Set(e, 5, u"ab");
  unsigned char data[] = {0x00, 0x01, 0xFF, 0x10, 0x9F};
  int32_t size = 5;
  // Traced with "ab": 0x00+0x61=0x61, 0x01+0x62=0x63, 0xFF+0x61=0x160→0x60, 0x10+0x62=0x72,
  // 0x9F+0x61=0x100→0x00.
  ASSERT_EQ(t.EncodeData(e, data, &size, nullptr), 0);
  const unsigned char encoded[] = {0x61, 0x63, 0x60, 0x72, 0x00};  // 'a' = 0x61, 'b' = 0x62, modulo 256
  EXPECT_EQ(std::memcmp(data, encoded, 5), 0);
  EXPECT_EQ(size, 5);
  // A UID given is the encryption word itself.
  unsigned char single[] = {0x01, 0x02};
  size = 2;
  std::u16string uid = u"A";
  // With the UID "A" (0x41): 0x01+0x41=0x42 and 0x02+0x41=0x43, whatever parameter 5 holds.
  ASSERT_EQ(t.EncodeData(e, single, &size, uid.data()), 0);
  EXPECT_EQ(single[0], 0x42);
  EXPECT_EQ(single[1], 0x43);
}

// The data comes back only because the decode word (parameter 6) equals the encode word (parameter
// 5). Because 7 and 256 share no factor, the first 256 bytes of i * 7 cover every byte value,
// wrapping included.
TEST_F(EmulationTable, Emulation2RestoresWhatItEncodedWhenTheWordsMatch) {
  void* e = ReadyEmu2();
  Set(e, 5, u"shared word");
  Set(e, 6, u"shared word");
  std::string original(1000, '\0');
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
  std::string buffer = original;
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(t.EncodeData(e, buffer.data(), &size, nullptr), 0);
  EXPECT_NE(buffer, original);
  ASSERT_EQ(t.DecodeData(e, buffer.data(), &size, nullptr), 0);
  EXPECT_EQ(buffer, original);
  // The size stays 1000: encoding adds no bytes.
  EXPECT_EQ(size, 1000);
}

TEST_F(EmulationTable, Emulation2SignatureLengthLimits) {
  void* e = ReadyEmu2();
  Set(e, 4, u"");  // every signature up to 255 bytes verifies
  std::u16string uid;
  EXPECT_EQ(Verify(e, std::string(255, 's'), &uid), 0);
  EXPECT_EQ(uid, std::u16string(255, u's'));
  // 256 is one past the 255-byte maximum. The answer is 100, and the UID buffer keeps all its '#'
  // characters, so nothing is written on that path.
  std::u16string untouched(300, u'#');
  std::string tooLong(256, 's');
  EXPECT_EQ(t.VerifyData(e, "d", 1, tooLong.data(), 256, untouched.data()), 100);
  EXPECT_EQ(untouched, std::u16string(300, u'#'));
  EXPECT_EQ(t.VerifyData(e, "d", 1, tooLong.data(), -1, untouched.data()), 100);
  // A sign word longer than a signature may be is cut to 255 bytes.
  std::u16string longWord(300, u'w');
  Set(e, 3, longWord.c_str());
  int32_t result = -5;
  EXPECT_EQ(Sign(e, &result), std::string(255, 'w'));
  EXPECT_EQ(result, 0);
}

// Each missing buffer or size pointer, and a null engine, gives -1 rather than a crash.
TEST_F(EmulationTable, MissingBuffersAreFailuresNotCrashes) {
  void* e = ReadyEmu2();
  int32_t size = 8;
  EXPECT_EQ(t.SignData(e, "d", 1, nullptr, &size, nullptr), -1);
  char signature[255];
  EXPECT_EQ(t.SignData(e, "d", 1, signature, nullptr, nullptr), -1);
  EXPECT_EQ(t.VerifyData(e, "d", 1, "kq7hub", 6, nullptr), -1);
  std::u16string uid(300, u'#');
  EXPECT_EQ(t.VerifyData(e, "d", 1, nullptr, 6, uid.data()), -1);
  EXPECT_EQ(t.EncodeData(e, nullptr, &size, nullptr), -1);
  EXPECT_EQ(t.EncodeData(e, signature, nullptr, nullptr), -1);
  EXPECT_EQ(t.DecodeData(e, nullptr, &size, nullptr), -1);
  EXPECT_EQ(t.SignData(nullptr, "d", 1, signature, &size, nullptr), -1);
  EXPECT_EQ(t.GetMaxSignatureLength(nullptr), -1);
}

TEST_F(EmulationTable, Emulation2SignsIntoExactlyTheStatedRoom) {
  void* e = ReadyEmu2();
  Set(e, 3, u"twelve bytes");
  // Each buffer on the heap at its exact size: a write past it is caught by the sanitizer.
  auto exact = std::make_unique<char[]>(12);
  // "twelve bytes" is exactly 12 bytes with no zero, so a room of 12 is enough.
  int32_t size = 12;
  ASSERT_EQ(t.SignData(e, "d", 1, exact.get(), &size, nullptr), 0);
  EXPECT_EQ(std::string(exact.get(), 12), "twelve bytes");
  EXPECT_EQ(size, 12);
  auto small = std::make_unique<char[]>(11);
  std::memset(small.get(), '#', 11);
  // A room one byte short answers -1 and reports the needed 12 in size, and the buffer stays all
  // '#'.
  size = 11;
  EXPECT_EQ(t.SignData(e, "d", 1, small.get(), &size, nullptr), -1);
  EXPECT_EQ(size, 12);  // the room it needs
  EXPECT_EQ(std::string(small.get(), 11), std::string(11, '#'));
  // A room of 0 or less is the maximal signature length.
  for (int32_t room : {0, -5}) {
    std::string buffer(255, '\0');
    size = room;
    // The buffer has 255 bytes because a room of 0 or less stands for the 255-byte maximum.
    ASSERT_EQ(t.SignData(e, "d", 1, buffer.data(), &size, nullptr), 0) << room;
    EXPECT_EQ(size, 12);
  }
}

// On Emulation/1.0, setting index 1 only sets "Parameter 1", which the same assert accepts, so one
// loop serves both types. A negative data length is refused with -1 and the data left alone. A
// negative signature length in VerifyData counts as a failed verification (100) with the UID
// untouched.
TEST_F(EmulationTable, NegativeSizesAreRefusedByBothEngines) {
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    SCOPED_TRACE(kittest::U8(type));
    void* e = Open(type);
    Set(e, 1, u"Yes");
    char data[] = "abc";
    int32_t size = -1;
    EXPECT_EQ(t.EncodeData(e, data, &size, nullptr), -1);
    EXPECT_EQ(t.DecodeData(e, data, &size, nullptr), -1);
    EXPECT_EQ(std::string(data), "abc");
    char signature[255];
    int32_t signSize = 255;
    EXPECT_EQ(t.SignData(e, "d", -1, signature, &signSize, nullptr), -1);
    std::u16string uid(300, u'#');
    EXPECT_EQ(t.VerifyData(e, "d", -1, "kq7hub", 6, uid.data()), -1);
    EXPECT_EQ(t.VerifyData(e, "d", 1, "kq7hub", -6, uid.data()), 100);
    EXPECT_EQ(uid, std::u16string(300, u'#'));
  }
}

}  // namespace
