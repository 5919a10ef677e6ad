// The token engine's texts and parsers that need no token: log texts, reader matching, the request's
// subject, key identifiers, the raw signature's header and the mechanism names.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "U_PKCS11_Helpers.h"
#include "U_Tokens.h"
#include "ard_token.h"

namespace p11token {
namespace {

using namespace p11;

// Sets a fixed-length, blank-padded token text field: fills all N bytes with spaces, then copies
// at most N bytes of text with no terminator, so longer text is cut at N.
template <std::size_t N>
void Fill(CK_UTF8CHAR (&field)[N], const char* text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

TEST(Texts, FlagsVersionsStatesAndRecords) {
  EXPECT_EQ(TokenFlagsToText(0), "none");
  EXPECT_EQ(TokenFlagsToText(CKF_RNG | CKF_LOGIN_REQUIRED), "CKF_RNG, CKF_LOGIN_REQUIRED");
  EXPECT_EQ(TokenFlagsToText(0x800000), "CKF_SO_PIN_TO_BE_CHANGED");
  EXPECT_EQ(SlotFlagsToText(7), "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT");
  EXPECT_EQ(FlagsToText(1, {1, 2}, {"ONE"}), "none");  // tables of different length name nothing
  EXPECT_EQ(VersionToText(CK_VERSION{2, 40}), "2.40");
  const struct {
    CK_STATE state;
    const char* text;
  } states[] = {{0, "CKS_RO_PUBLIC_SESSION"}, {1, "CKS_RO_USER_FUNCTIONS"}, {2, "CKS_RW_PUBLIC_SESSION"},
                {3, "CKS_RW_USER_FUNCTIONS"}, {4, "CKS_RW_SO_FUNCTIONS"},   {7, "CKS_UNKNOWN (7)"}};
  // A state outside the five named ones prints as CKS_UNKNOWN with its number in parentheses, as 7
  // shows.
  for (const auto& s : states) EXPECT_EQ(SessionStateToText(s.state), s.text);

  CK_SLOT_INFO slot{};
  // The leading spaces and the trailing tab are there to show that the slot text comes out
  // trimmed: "Reader 1" is expected, not "  Reader 1\t".
  Fill(slot.slotDescription, "  Reader 1\t");
  Fill(slot.manufacturerID, "Maker");
  slot.flags = CKF_TOKEN_PRESENT;
  slot.hardwareVersion = {1, 2};
  slot.firmwareVersion = {3, 4};
  // Lines are joined by CRLF, and no CRLF follows the last line.
  EXPECT_EQ(SlotInfoToText(slot),
            "Slot description: Reader 1\r\nManufacturer: Maker\r\nFlags: CKF_TOKEN_PRESENT\r\n"
            "Hardware Version: 1.2\r\nFirmware Version: 3.4");
  CK_TOKEN_INFO token{};
  Fill(token.label, "Label");
  Fill(token.manufacturerID, "Maker");
  Fill(token.model, "Model");
  Fill(token.serialNumber, "00ab12");
  token.flags = CKF_RNG | CKF_CLOCK_ON_TOKEN;
  token.ulMaxSessionCount = 10;
  token.ulSessionCount = 1;
  token.ulMaxRwSessionCount = 9;
  token.ulRwSessionCount = 2;
  token.ulMaxPinLen = 32;
  token.ulMinPinLen = 4;
  token.ulTotalPublicMemory = 100;
  token.ulFreePublicMemory = 50;
  token.ulTotalPrivateMemory = 200;
  token.ulFreePrivateMemory = 150;
  token.hardwareVersion = {1, 0};
  token.firmwareVersion = {2, 1};
  // The time field is exactly 16 characters with no terminator, so only a copy of fixed length
  // fits.
  std::memcpy(token.utcTime, "2026031012000000", 16);
  EXPECT_EQ(
      TokenInfoToText(token),
      "Token label: Label\r\nManufacturer: Maker\r\nToken model: Model\r\nToken #: 00ab12\r\n"
      "Flags: CKF_RNG, CKF_CLOCK_ON_TOKEN\r\nMax session count: 10\r\nCurrent session count: 1\r\n"
      "Max RW session count: 9\r\nCurrent RW session count: 2\r\nMax PIN length: 32\r\nMin PIN length: 4\r\n"
      "Total public memory: 100\r\nFree public memory: 50\r\nTotal private memory: 200\r\n"
      "Free private memory: 150\r\nHardware Version: 1.0\r\nFirmware Version: 2.1\r\nTimer #: "
      "2026031012000000");
  // With CKF_CLOCK_ON_TOKEN cleared, the "Timer #" line must be left out entirely, not printed
  // empty.
  token.flags = CKF_RNG;
  EXPECT_EQ(TokenInfoToText(token).find("Timer #"), std::string::npos);

  // The display name is the trimmed slot description and the serial is the trimmed serial field,
  // both taken from the structures passed to the constructor.
  TToken t(5, token, slot);
  EXPECT_EQ(t.DisplayName(), "Reader 1");
  EXPECT_EQ(t.SerialNo(), "00ab12");
}

// The name must match at the very start, case aside; trailing text such as the reader number is
// allowed, but a description shorter than the name never matches.
TEST(Texts, ReaderMatchTakesTheNameAtTheStartInAnyCase) {
  const struct {
    const char* description;
    bool match;
  } cases[] = {{"SAFETECH SAFETOUCH 0", true},
               {"SafeTech SafeTouch 12", true},
               {"Other SAFETECH SAFETOUCH 0", false},
               {"SAFETECH", false}};
  for (const auto& c : cases) {
    CK_SLOT_INFO slot{};
    Fill(slot.slotDescription, c.description);
    TToken token(1, CK_TOKEN_INFO{}, slot);
    EXPECT_EQ(token.ReaderMatch("SAFETECH SAFETOUCH"), c.match) << c.description;
  }
}

TEST(Texts, AttributeValuesAreCopiedAndFreed) {
  CK_ATTRIBUTE attr{CKA_ID, nullptr, 0};
  SetAttrValueFromAnsi(attr, "abc");
  ASSERT_EQ(attr.ulValueLen, 3u);
  EXPECT_EQ(std::memcmp(attr.pValue, "abc", 3), 0);
  // An empty byte list leaves a null pointer and zero length, not an empty allocation, so callers
  // can test pValue for null.
  SetAttrValueFromBytes(attr, {});
  EXPECT_EQ(attr.pValue, nullptr);
  EXPECT_EQ(attr.ulValueLen, 0u);
  // The attribute gets a fresh value here so that FreeAttrValue is seen to reset the pointer to
  // null.
  SetAttrValueFromBytes(attr, {1, 2});
  FreeAttrValue(attr);
  EXPECT_EQ(attr.pValue, nullptr);
}

TEST(KeyGenTexts, SubjectInTableOrderAndKeyIdentifiers) {
  TKeyGenSubject subject;
  SetSubjectValue(subject, "STREET", u"Main St");
  SetSubjectValue(subject, "C", u"RU");
  SetSubjectValue(subject, "CN", u"Иван");
  // Setting "cn" must leave the "CN" value as it was, and the empty INN value must drop out of the
  // list. That is why three entries are expected from five calls.
  SetSubjectValue(subject, "cn", u"ignored");
  SetSubjectValue(subject, "INN", u"");
  const auto list = SubjectToOIDList(subject);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "2.5.4.3");
  EXPECT_EQ(list[0].second, u"Иван");
  EXPECT_EQ(list[1].first, "2.5.4.6");
  EXPECT_EQ(list[2].first, "2.5.4.9");
  // Each call gives a new braced GUID in uppercase hex. Two calls in a row must differ.
  const std::string a = NewKeyID(), b = NewKeyID();
  const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  EXPECT_TRUE(std::regex_match(a, guid)) << a;
  EXPECT_NE(a, b);
}

TEST(RawForm, HeaderReaderAndMechanismNames) {
  // Items are separated by ';' and the header ends at the first CRLF. "$30" is hex, so KeyType is
  // 0x30. ValueStart and ValueLength locate "VALUE" within the same buffer, after the CRLF.
  const std::string good = "QmSIGN:1;HA:GOST;SA:GOST2001;KT:$30;UID:01AB\r\nVALUE";
  TRawHeader h;
  ASSERT_EQ(ParseSignQm1(good.data(), static_cast<int32_t>(good.size()), h), 0);
  EXPECT_EQ(h.HashName, "GOST");
  EXPECT_EQ(h.SignName, "GOST2001");
  EXPECT_EQ(h.KeyType, 0x30);
  EXPECT_EQ(h.UID, "01AB");
  EXPECT_EQ(good.substr(h.ValueStart, h.ValueLength), "VALUE");
  const struct {
    const char* text;
    int32_t result;
  } cases[] = {
      {"QmSIGN:1;ha:SHA1;sa:RSA;uid:X\r\n", 0},            // keys ignore case, the value may be empty
      {"QmSIGN:1;HA:GOST;UID:01\r\nVALUE", -37},           // no SA
      {"QmSIGN:1;HA:GOST;SA:GOST2001;UID:01", -37},        // no end of header
      {"\r\nQmSIGN:1;HA:GOST;SA:GOST2001;UID:01", -37},    // empty header
      {"QmSIGN:1;HA:GOST;SA:X;KT:zz;UID:01\r\nV", -37},    // key type not an integer
      {"QmSIGN:1;HA:GOST;SA:X;KT:48;UID:01;X:Y\r\nV", 0},  // other items ignored
  };
  // A fresh header for each case, so no field parsed in an earlier case can hide a missing item.
  for (const auto& c : cases) {
    TRawHeader header;
    EXPECT_EQ(ParseSignQm1(c.text, static_cast<int32_t>(std::strlen(c.text)), header), c.result) << c.text;
  }
  // The nine-byte magic alone is not enough: at least one byte must follow it. A version other
  // than 1 is refused.
  EXPECT_FALSE(IsRawSignature("QmSIGN:1;", 9));
  EXPECT_TRUE(IsRawSignature("QmSIGN:1;H", 10));
  EXPECT_FALSE(IsRawSignature("QmSIGN:2;HA", 11));

  const struct {
    const char* name;
    int32_t result;
    CK_MECHANISM_TYPE mechanism;
  } hashes[] = {{"SHA1", 0, 0x220},
                {"gost", 0, 0x1210},
                {"GOST2012(256)", 0, 0xD4321012},
                {"GOST2012(512)", 0, 0xD4321013},
                {"4624", 0, 4624},
                {"$1210", 0, 0x1210},
                {"GOST94", -35, 0},
                {"", -35, 0}};
  for (const auto& c : hashes) {
    CK_MECHANISM_TYPE m = 0;
    EXPECT_EQ(HashMechanismByName(c.name, m), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(m, c.mechanism) << c.name;
    }
  }
  const struct {
    const char* name;
    int32_t result;
    CK_MECHANISM_TYPE mechanism;
  } signs[] = {
      {"RSA", 0, 1}, {"GOST2001", 0, 0x1201}, {"GOST2012(512)", 0, 0xD4321006}, {"GOST2012(256)", -36, 0}};
  for (const auto& c : signs) {
    CK_MECHANISM_TYPE m = 0;
    EXPECT_EQ(SignMechanismByName(c.name, m), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(m, c.mechanism) << c.name;
    }
  }
}

}  // namespace
}  // namespace p11token
