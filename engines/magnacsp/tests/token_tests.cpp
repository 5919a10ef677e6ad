// Tokens: the slot search (directly and in thread mode), token information and identifiers, the
// expected-token check, the key-device list and the hardware-digest reader check.
#include <chrono>

#include "ce_mp2x.h"
#include "magnacsp_fixture.h"
#include "WinSCard.h"
#include "token_info_list.h"

namespace {

class Tokens : public mgtest::MProTest {
 protected:
  // A token of the stand-in answering for "<kind><slot>:\JCPKCS11\" with a container KEYS.
  void AddToken(const std::string& name, const std::string& path, const std::string& serial,
                const std::string& reader) {
    const std::u16string folder =
        Dir(u"tokens") + plat::kPathDelimiter + kittest::U16(name) + plat::kPathDelimiter;
    plat::ForceDirectories(folder + u"store" + plat::kPathDelimiter + u"KEYS");
    kittest::WriteFile(folder + u"path", path);
    kittest::WriteFile(folder + u"serial", serial);
    kittest::WriteFile(folder + u"reader", reader);
  }
  magnacsp::TMProSecKeysParams Params(int32_t slot = -1) const {
    magnacsp::TMProSecKeysParams params = DiskParams();
    params.IniSecDir = u"PKCS11:\\JCPKCS11\\KEYS";
    params.TokenPrefix = u"PKCS11:\\JCPKCS11";
    params.TokenSlot = slot;
    return params;
  }
};

TEST_F(Tokens, SlotSearch) {
  AddToken("t3", "PKCS113:\\JCPKCS11\\", "00AB12", "Token Reader 3");
  magnacsp::TMProDLL wrapper(Params());
  int32_t slot = 3;
  ClearTrace();
  // The remembered slot answers at once: nothing else is probed.
  EXPECT_EQ(wrapper.BuildSlotPath(u"PKCS11:\\JCPKCS11\\KEYS", u"PKCS11:\\JCPKCS11", slot),
            u"PKCS113:\\JCPKCS11\\KEYS");
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(Calls("FileExists"), 1);
  EXPECT_EQ(mgtest::LogCount("[" + std::to_string(wrapper.Identity()) + "] IGetTokenSlot - TokenSlot for"),
            0);

  // Searched from slot 0 when the remembered one is gone or unknown.
  ClearTrace();
  slot = 5;
  EXPECT_EQ(wrapper.BuildSlotPath(u"PKCS11:\\JCPKCS11\\KEYS", u"PKCS11:\\JCPKCS11", slot),
            u"PKCS113:\\JCPKCS11\\KEYS");
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(Calls("FileExists"), 5);  // 5, then 0 to 3
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(wrapper.Identity()) +
                             "] IGetTokenSlot - TokenSlot for PKCS11:\\JCPKCS11\\KEYS = 3"));

  ClearTrace();
  slot = -1;
  EXPECT_EQ(wrapper.BuildSlotPath(u"ETOKEN:\\KEYS", u"ETOKEN", slot), u"ETOKEN:\\KEYS");
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(Calls("FileExists"), 10);
  // A disk location is not searched.
  slot = 2;
  EXPECT_EQ(wrapper.BuildSlotPath(u"C:\\keys", u"", slot), u"C:\\keys");
  EXPECT_EQ(slot, 2);
}

TEST_F(Tokens, ThreadModeSearchesOnAWorker) {
  AddToken("t0", "PKCS110:\\JCPKCS11\\", "1", "Token Reader 0");
  magnacsp::TMProDLL wrapper(Params());
  wrapper.ImportNeedThreadFlag(true);
  int32_t code = 0;
  ASSERT_TRUE(wrapper.InitializeThreadData(code));
  Inject("FileExists delay=700\n");
  ClearTrace();
  magnacsp::MPro().FClearLastTokenError();  // marks this thread in the trace
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wrapper.GetTokenSlot(u"PKCS11:\\JCPKCS11\\KEYS", u"PKCS11:\\JCPKCS11", -1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  const std::vector<std::string> trace = Trace();
  ASSERT_GE(trace.size(), 2u);
  const std::string caller = trace[0].substr(trace[0].find("[thread"));
  bool probed = false;
  for (const std::string& line : trace) {
    if (line.rfind("FileExists", 0) != 0) continue;
    probed = true;
    EXPECT_EQ(line.find(caller), std::string::npos) << line;  // not the caller's thread
  }
  EXPECT_TRUE(probed);
}

TEST_F(Tokens, InformationAndIdentifiers) {
  AddToken("t0", "PKCS110:\\JCPKCS11\\", "00AB12", "Token Reader 0");
  magnacsp::TMProDLL wrapper(Params());
  std::string reader;
  EXPECT_EQ(wrapper.GetTokenReaderName(u"PKCS110:\\JCPKCS11\\KEYS", reader), 0);
  EXPECT_EQ(reader, "Token Reader 0");
  EXPECT_NE(wrapper.GetTokenReaderName(u"PKCS119:\\JCPKCS11\\KEYS", reader), 0);

  std::string id;
  EXPECT_EQ(wrapper.GetTokenID(id), 0);
  EXPECT_EQ(id, "ab12");
  EXPECT_EQ(wrapper.GetSecKeyLocation(), u"PKCS110:\\JCPKCS11\\KEYS");

  struct Row {
    std::string expected;
    bool generate;
    int32_t code;
    std::string after;
    int reads;
  } rows[] = {
      {"0AB12", false, 0, "0AB12", 1},  // leading zeros and case do not matter
      {"ff", false, magnacsp::kErrTokenID, "ff", 1},
      {"", false, 0, "", 0},     // nothing expected: no library call
      {"", true, 0, "ab12", 1},  // a new key records its token
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    ClearTrace();
    std::string expected = row.expected;
    EXPECT_EQ(wrapper.CheckSecretKeyDeviceID(u"PKCS11:\\JCPKCS11", "PKCS110:\\JCPKCS11\\KEYS", expected,
                                             row.generate),
              row.code);
    EXPECT_EQ(expected, row.after);
    EXPECT_EQ(Calls("GetTokenInfo"), 2 * row.reads);
  }
  std::string expected = "1";
  EXPECT_EQ(wrapper.CheckSecretKeyDeviceID(u"", "C:\\keys", expected, true), 0);

  // A disk key: one record; a token: its serial selects the reader list (none here without PC/SC).
  magnacsp::TMProDLL disk(DiskParams());
  std::string info;
  int32_t pcsc = -1;
  EXPECT_EQ(disk.GetKeyDeviceInfo(info, pcsc), 0);
  EXPECT_EQ(info, smartcard::DiskTokenInfoRecord(plat::Utf16ToAnsi(Dir(u"keys"))));
  disk.Log("x");
}

TEST_F(Tokens, TokenInformationLengthIsBounded) {
  AddToken("t0", "PKCS110:\\JCPKCS11\\", std::string(5000, '1'), "Token Reader 0");
  magnacsp::TMProDLL wrapper(Params());
  std::string id = "unchanged";
  EXPECT_EQ(wrapper.IGetTokenID("PKCS110:\\JCPKCS11\\KEYS", id), magnacsp::kErrBadParameters);
  EXPECT_EQ(id, "unchanged");
}

TEST_F(Tokens, HardwareDigestReader) {
  AddToken("t0", "PKCS110:\\JCPKCS11\\", "1", "SafeTech SafeTouch 1");
  AddToken("t1", "PKCS111:\\JCPKCS11\\", "2", "Token Reader 1");
  AddToken("t2", "PKCS112:\\JCPKCS11\\", "3", "Token Reader 2");
  kittest::WriteFile(Dir(u"tokens") + plat::kPathDelimiter + u"t2" + plat::kPathDelimiter + u"error",
                     "0x1C0");
  magnacsp::TMProDLL wrapper(Params());
  EXPECT_EQ(wrapper.CheckHardwareDigestDevice(u"PKCS110:\\JCPKCS11\\KEYS"), 0);
  EXPECT_EQ(wrapper.CheckHardwareDigestDevice(u"pkcs111:\\JCPKCS11\\KEYS"),
            magnacsp::kErrHardwareDigestDevice);
  EXPECT_EQ(wrapper.CheckHardwareDigestDevice(u"PKCS112:\\JCPKCS11\\KEYS"), 0);  // unreadable: passes
  ClearTrace();
  EXPECT_EQ(wrapper.CheckHardwareDigestDevice(u"ETOKEN1:\\KEYS"), 0);
  EXPECT_EQ(Calls("GetTokenInfo"), 0);
  EXPECT_EQ(wrapper.CheckHardwareDigest(), 0);  // hardware digest off
}

}  // namespace

namespace {

// The token list through the scripted PC/SC stand-in, which the smart-card binding loads for tests.
class TokenList : public Tokens {
 protected:
  TokenList() : scenario_(u"PCSC_STANDIN_SCENARIO", tmp_ / u"scenario.txt") {
    smartcard::SetWinSCardFileForTests(mgtest::BinDir() + u"pcsc-standin" + plat::kPathDelimiter +
                                       (plat::kWindows ? u"winscard.dll" : u"libpcsclite.so.1"));
  }
  ~TokenList() override {
    smartcard::UnloadWinSCard();
    smartcard::SetWinSCardFileForTests(u"");
  }
  void Device(const std::string& name, const std::string& device) {
    kittest::WriteFile(
        Dir(u"tokens") + plat::kPathDelimiter + kittest::U16(name) + plat::kPathDelimiter + u"device",
        device);
  }
  kittest::EnvScope scenario_;
};

TEST_F(TokenList, RecordsOfTheConnectedTokensSelectedBySerial) {
  kittest::WriteFile(tmp_ / u"scenario.txt",
                     "[reader]\nname=Aktiv Rutoken ECP 0\nifd_type=Rutoken ECP\n"
                     "[reader]\nname=JaCarta 7\nifd_type=Generic\n");
  AddToken("rutoken", "PKCS110:\\RTPKCS11ECP\\", "0A0B0C0D", "Aktiv Rutoken ECP 0");
  Device("rutoken", "Rutoken ECP");
  AddToken("jacarta", "PKCS112:\\JCPKCS11\\", "JC000001", "JaCarta 7");
  Device("jacarta", "JaCarta GOST");
  magnacsp::TMProDLL wrapper(Params());
  const std::string rutoken =
      "0A0B0C0D,Rutoken+ECP,Rutoken+ECP,PKCS110%3A%5CRTPKCS11ECP%5C,0,Aktiv+Rutoken+ECP;";
  std::string info;
  int32_t pcsc = -1;
  ASSERT_EQ(wrapper.GetTokensInfo(info, pcsc, ""), 0);
  EXPECT_EQ(info.substr(0, info.find(';') + 1), rutoken) << info;
  EXPECT_NE(info.find("JC000001,"), std::string::npos) << info;
  // A serial with leading zeros and in lower case selects the same token.
  ASSERT_EQ(wrapper.GetTokensInfo(info, pcsc, "000a0b0c0d"), 0);
  EXPECT_EQ(info, rutoken);
  ASSERT_EQ(wrapper.GetTokensInfo(info, pcsc, "ffff"), 0);
  EXPECT_EQ(info, "");

  // The same records through the engine object: kind 36 lists every token, kind 38 the one (or the disk
  // folder, with its delimiter) the key location names; no buffer asks for 2048 bytes, the text comes
  // with its zero.
  std::string all;
  ASSERT_EQ(wrapper.GetTokensInfo(all, pcsc, ""), 0);
  magnacsp::TMPro2xCryptoEngine engine;
  const std::u16string disk = Dir(u"keys");
  struct Row {
    int32_t kind;
    std::u16string location;
    std::string text;  // empty: the full list
  } rows[] = {
      {36, u"PKCS11:\\RTPKCS11ECP\\KEYS", ""},
      {38, u"PKCS11:\\RTPKCS11ECP\\KEYS", rutoken},
      {38, disk, smartcard::DiskTokenInfoRecord(magnacsp::ToAnsi(plat::IncludeTrailingDelimiter(disk)))}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmPrivateDir, row.location.c_str()), 0);
    int32_t size = 0;
    ASSERT_EQ(engine.ExportObject(row.kind, nullptr, 0, 0, nullptr, size), 0);
    EXPECT_EQ(size, 2048);
    std::string out(2048, '#');
    ASSERT_EQ(engine.ExportObject(row.kind, nullptr, 0, 0, out.data(), size), 0);
    const std::string& expected = row.text.empty() ? all : row.text;
    EXPECT_EQ(size, static_cast<int32_t>(expected.size() + 1));
    EXPECT_EQ(out.c_str(), expected);
    // One byte short of the text and its zero: -101, the size needed given back.
    size = static_cast<int32_t>(expected.size());
    EXPECT_EQ(engine.ExportObject(row.kind, nullptr, 0, 0, out.data(), size), -101);
    EXPECT_EQ(size, static_cast<int32_t>(expected.size() + 1));
  }
  magnacsp::FreeSharedWrappers();
}

TEST_F(TokenList, ReadersThatCannotBeListed) {
  kittest::WriteFile(tmp_ / u"scenario.txt", "establish=0x8010001D\n");
  magnacsp::TMProDLL wrapper(Params());
  std::string info = "unchanged";
  int32_t pcsc = 0;
  EXPECT_EQ(wrapper.GetTokensInfo(info, pcsc, ""), magnacsp::kErrReaders);
  EXPECT_EQ(static_cast<uint32_t>(pcsc), 0x8010001Du);
  EXPECT_EQ(info, "unchanged");
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(wrapper.Identity()) + "] ReadSlotsInfo ERROR " +
                             std::to_string(pcsc)));
}

}  // namespace
