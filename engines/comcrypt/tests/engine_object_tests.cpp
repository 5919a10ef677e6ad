// The engine object: key device texts, reserved token folders, parameter descriptions, the records built
// from the parameters, wrapper sharing, error texts and limits.
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace cctest;

// The parser trims spaces and upper-cases the text. Token names take trailing digits as the slot
// and text after "_" as the serial. "FLASH_1" stays whole, and an unreadable suffix such as "x" is
// dropped, leaving slot -1.
TEST(CcomEngineObject, ParseKeyDevice) {
  struct Case {
    std::u16string text;
    std::string device;
    int32_t slot;
    std::string serial;
  } cases[] = {
      {u"  etoken_12345 ", "ETOKEN", -1, "12345"},
      {u"DISK", "DISK", -1, ""},
      {u"FLASH_1", "FLASH_1", -1, ""},
      {u"etoken1_0012ab", "ETOKEN", 1, "0012AB"},
      {u"RUTOKEN3", "RUTOKEN", 3, ""},
      {u"ETOKENx", "ETOKEN", -1, ""},
      {u"", "", -1, ""},
  };
  for (const Case& c : cases) {
    // The outputs start as junk so every case proves all three are overwritten; for "DISK" the
    // serial "junk" must become "".
    std::string device, serial = "junk";
    int32_t slot = 99;
    ParseKeyDevice(c.text, device, slot, serial);
    EXPECT_EQ(device, c.device) << Ansi(c.text);
    EXPECT_EQ(slot, c.slot) << Ansi(c.text);
    EXPECT_EQ(serial, c.serial) << Ansi(c.text);
  }
}

// Reserved folders are refused only on tokens: "3F00\\" fails on ETOKEN but passes on DISK.
TEST(CcomEngineObject, ReservedTokenFolders) {
  struct Case {
    const char* path;
    const char* device;
    bool ok;
  } cases[] = {{"3F00\\", "ETOKEN", false}, {"3F00\\", "DISK", true},  {"3F\\", "ETOKEN", false},
               {"0001\\", "RUTOKEN", true}, {"", "ETOKEN", true},      {"A001", "RUTOKEN", false},
               {"F,A0", "ETOKEN", false},   {"3F01\\", "ETOKEN", true}};
  // A substring of the reserved list is refused ("3F" too; the empty name passes).
  for (const Case& c : cases)
    EXPECT_EQ(CheckSKeyDirName(c.path, c.device), c.ok) << c.path << " " << c.device;
}

// GetParamInfo is asked in sizes: a null buffer returns the needed length, counting the
// terminator. The kind and text depend on the device parameter's value.
TEST(CcomEngineObject, ParamInfo) {
  TCryptoCom3xEngine e;
  struct Case {
    int32_t param;
    const char16_t* device;  // value of the device parameter it depends on (nullptr: default)
    int32_t kind;
    std::u16string info;
  } cases[] = {
      {1, nullptr, 10, u"*.pub"},
      {2, nullptr, 11, u"*.*"},
      {2, u"ETOKEN", 2, u"4"},
      {2, u"disk", 2, u"4"},
      {3, nullptr, 7, u"DISK\r\nETOKEN\r\nRUTOKEN"},
      {19, u"RUTOKEN", 2, u"4"},
      {22, nullptr, 1, u"16..2147483640"},
      {30, nullptr, 2, u"100"},
      {6, nullptr, 4, u"255"},
  };
  for (const Case& c : cases) {
    // Parameter 19 depends on the generation device and the rest on the key device. The device is
    // set anew for each case so an earlier case does not carry over.
    const int32_t deviceParam = c.param == 19 ? kPrmGenKeyDevice : kPrmKeyDevice;
    e.SetCryptoParamValue(deviceParam, c.device ? c.device : u"DISK");
    int32_t kind = 0, len = 0;
    ASSERT_EQ(e.GetParamInfo(c.param, kind, nullptr, len), 0);
    EXPECT_EQ(len, static_cast<int32_t>(c.info.size() + 1));
    // The buffer is prefilled with 'x', so the c_str comparison also proves the terminator was
    // written.
    std::u16string buf(static_cast<std::size_t>(len), u'x');
    // One character short is refused with -11, and the size is raised to the full need: for
    // "*.pub", len is 6, so small goes from 5 back to 6.
    int32_t small = len - 1;
    EXPECT_EQ(e.GetParamInfo(c.param, kind, buf.data(), small), -11);
    EXPECT_EQ(small, len);
    ASSERT_EQ(e.GetParamInfo(c.param, kind, buf.data(), len), 0);
    EXPECT_EQ(kind, c.kind) << c.param;
    EXPECT_EQ(std::u16string(buf.c_str()), c.info) << c.param;
  }
  // Numbers outside 1..30, such as 0 and 31, give -28 and leave kind and len untouched.
  int32_t kind = 77, len = 5;
  EXPECT_EQ(e.GetParamInfo(0, kind, nullptr, len), -28);
  EXPECT_EQ(e.GetParamInfo(31, kind, nullptr, len), -28);
  EXPECT_EQ(kind, 77);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(e.GetCryptoParamNumber(), 30);
}

class CcomEngineRecords : public EngineTest {};

TEST_F(CcomEngineRecords, UserAndKeyGenRecords) {
  TCryptoCom3xEngine e;
  struct Depth {
    const char16_t* text;
    int32_t depth;
  } depths[] = {{u"5", 16}, {u"abc", 16}, {u"", 16}, {u"40", 40}};
  // A depth below 16, non-numeric or empty falls back to 16; "40" is kept.
  for (const Depth& d : depths) {
    e.SetCryptoParamValue(kPrmScanDepth, d.text);
    TCCom3x_UserParam up;
    ASSERT_EQ(e.GetUserParam(up), 0);
    EXPECT_EQ(up.DeviceScanDepth, d.depth) << Ansi(d.text);
  }
  // An unreadable timeout leaves both defaults, 60 and 5.
  e.SetCryptoParamValue(kPrmKeyRequestTimeOut, u"x");
  e.SetCryptoParamValue(kPrmKeyDevice, u"etoken2_ab");
  TCCom3x_UserParam up;
  ASSERT_EQ(e.GetUserParam(up), 0);
  EXPECT_EQ(up.LRK_TO, 60);
  EXPECT_EQ(up.LOK_TO, 5);
  EXPECT_EQ(up.KeyDevice, "ETOKEN");
  EXPECT_EQ(up.TokenSlot, 2);
  EXPECT_EQ(up.SerialNo, "AB");

  // Subject items in their order, cut to 100 characters; empty ones left out.
  e.SetCryptoParamValue(kPrmGenCommonName, (u" " + std::u16string(120, u'n') + u" ").c_str());
  e.SetCryptoParamValue(12, u"");
  e.SetCryptoParamValue(26, u"7701");
  TCCom3x_KeyGenParam kg;
  ASSERT_EQ(e.GetKeyGenParam(kg), 0);
  // The common name is trimmed, then cut to 100 characters. Parameter 12, set empty, contributes
  // no item, and the other items come from defaults.
  EXPECT_EQ(kg.Subject, "CN=" + std::string(100, 'n') +
                            "\r\nC=RU\r\nL=Moscow\r\nO=NewUser Company\r\nOU=NewUser Department\r\nT=NewUser "
                            "Title\r\nE=NewUser e-mail\r\nINN=7701");
  EXPECT_EQ(kg.UID, "NewUserUID");
  EXPECT_EQ(kg.GOST, 1);

  // A reserved token folder answers -39 for every operation, on disk it is accepted.
  e.SetCryptoParamValue(kPrmKeyDevice, u"ETOKEN");
  // On ETOKEN this folder is reserved, so each operation after it answers -39 before doing its
  // work.
  e.SetCryptoParamValue(kPrmUserSKey, u"3F00\\");
  char16_t uid[256];
  EXPECT_EQ(e.GetCurrentUID(uid), -39);
  uint8_t sig[400];
  int32_t sigLen = sizeof(sig);
  EXPECT_EQ(e.SignData("x", 1, sig, sigLen, nullptr), -39);
  // GetPureSign too, though it needs no key: a well-formed block (header, zero, 64 bytes).
  std::string block = "hdr";
  block.resize(block.size() + 65, '\x5a');
  // The zero at index 3 ends the "hdr" header, and 64 bytes of 0x5a follow, 68 in all.
  block[3] = '\0';
  int32_t pureLen = 0;
  EXPECT_EQ(e.GetPureSign(block.data(), static_cast<uint32_t>(block.size()), 1, nullptr, pureLen), -39);
  e.SetCryptoParamValue(kPrmKeyDevice, u"DISK");
  // The same folder on DISK is accepted again.
  EXPECT_EQ(e.GetUserParam(up), 0);
}

TEST_F(CcomEngineRecords, WrapperSharing) {
  TCryptoCom3xEngine a, b;
  for (TCryptoCom3xEngine* e : {&a, &b}) {
    e->SetCryptoParamValue(kPrmUserPKey, (dir_ / u"share.pub").c_str());
    e->SetCryptoParamValue(kPrmUserSKey, u"0001\\");
    e->SetCryptoParamValue(kPrmKeyDevice, u"ETOKEN0");
  }
  TCCom3x_UserParam upA, upB;
  ASSERT_EQ(a.GetUserParam(upA), 0);
  TCCom3x_DLL *wA = nullptr, *wB = nullptr;
  ASSERT_EQ(a.GetCryptoAPI(upA, wA, false), 0);
  // The count is taken after a's wrapper exists, so an unchanged count proves b created none.
  const int32_t count = CComWrapperCount();
  // The encryption recipient is not part of the key set, so b still shares a's wrapper.
  b.SetCryptoParamValue(kPrmEncryptForUID, u"Other");
  ASSERT_EQ(b.GetUserParam(upB), 0);
  ASSERT_EQ(b.GetCryptoAPI(upB, wB, false), 0);
  EXPECT_EQ(wA, wB);
  EXPECT_EQ(CComWrapperCount(), count);
  // The same key folder on another token is another key set: another wrapper, another cached key.
  b.SetCryptoParamValue(kPrmKeyDevice, u"ETOKEN1");
  ASSERT_EQ(b.GetUserParam(upB), 0);
  ASSERT_EQ(b.GetCryptoAPI(upB, wB, false), 0);
  EXPECT_NE(wA, wB);
  // The shared wrapper whatever the parameters.
  TCCom3x_DLL *s1 = nullptr, *s2 = nullptr;
  // With true, both engines get one shared wrapper that differs from the per-key-set one.
  ASSERT_EQ(a.GetCryptoAPI(upA, s1, true), 0);
  ASSERT_EQ(b.GetCryptoAPI(upB, s2, true), 0);
  EXPECT_EQ(s1, s2);
  EXPECT_NE(s1, wA);
}

TEST(CcomEngineObject, ErrorTextsAndLimits) {
  TCryptoCom3xEngine e;
  char16_t text[256];
  auto message = [&](int32_t code) {
    e.GetCryptoErrorString(code, text);
    return kittest::U8(text);
  };
  EXPECT_EQ(message(-22), "Невозможно загрузить библиотеку ПБЗИ ccom.dll");
  EXPECT_EQ(message(7), "Цифровая подпись не подтверждена");
  // Codes without a text, of either sign, get the generic message with the number.
  EXPECT_EQ(message(43), "Crypto Com 32x toolkit library unknown or reserved error code: 43");
  EXPECT_EQ(message(-43), "Crypto Com 32x toolkit library unknown or reserved error code: -43");
  // -2 carries the last exception text.
  struct TThrowing : TCryptoCom3xEngine {
    int32_t Boom() {
      return Run(u"SignData",
                 [](TCCom3x_UserParam&, TCCom3x_DLL&) -> int32_t { throw std::runtime_error("bad"); });
    }
  } t;
  t.SetCryptoParamValue(kPrmUserPKey, u"boom.pub");
  ASSERT_EQ(t.Boom(), -2);
  t.GetCryptoErrorString(-2, text);
  const std::string m = kittest::U8(text);
  // rfind with position 0 checks that the message starts with the prefix.
  EXPECT_EQ(m.rfind("Критический сбой при выполнении функции библиотеки! TCryptoCom3xEngine.SignData: ", 0),
            0u)
      << m;
  EXPECT_NE(m.find("bad"), std::string::npos);
  EXPECT_EQ(e.GetMaxUIDLength(), 255);
  EXPECT_EQ(e.GetMaxSignatureLength(), 337);
  EXPECT_EQ(e.GetMaxSignAddition(), 341);
  EXPECT_EQ(e.GetMaxReportSize(), 2048);
  EXPECT_EQ(e.GetMaxPublicKeyTransferSize(), 3562);
  EXPECT_EQ(e.GetRemoteGenType(), 0);
  // Three UIDs: 3 * 291 + 351 = 1224.
  EXPECT_EQ(e.GetMaxAdditionEx(u"a;b;c"), 1224);
  // An empty list answers like the engine's general maximum: 100 * 291 + 351 = 29451.
  EXPECT_EQ(e.GetMaxAdditionEx(u""), 29451);
  EXPECT_EQ(e.GetMaxEncodeAddition(), 29451);
}

TEST(CcomEngineObject, EncryptionRoomOfLongLists) {
  // 291 bytes a recipient and 351 more: the longest list whose room a 32-bit size can say has 7379667
  // UIDs; one more is refused (-11, as an encryption for it is), never a wrapped-around size.
  constexpr int32_t kLongest = 7379667;
  struct Case {
    int32_t count;
    int32_t room;
  } cases[] = {{0, 351}, {kLongest, 2147483448}, {kLongest + 1, -11}, {INT32_MAX, -11}, {-1, -11}};
  for (const Case& c : cases) EXPECT_EQ(TCCom3x_DLL::GetMaxEncodeAddition(c.count), c.room) << c.count;
  // The engine's answer for such a list of UIDs.
  std::u16string uids(static_cast<std::size_t>(kLongest + 1) * 2 - 1, u';');
  for (std::size_t i = 0; i < uids.size(); i += 2) uids[i] = u'a';
  TCryptoCom3xEngine e;
  EXPECT_EQ(e.GetMaxAdditionEx(uids.c_str()), -11);
}

}  // namespace
