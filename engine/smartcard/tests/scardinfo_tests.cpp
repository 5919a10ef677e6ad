// Reader and token discovery against the scripted PC/SC stand-in and the M-Pro stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "DbugIntf.h"
#include "SCardInfo.h"
#include "fixture_client.h"
#include "pcsc_fixture.h"

namespace {

using namespace smartcard;

const std::string kSelectGost = "00A404000A A0000004480101010602 00";
const std::string kSerialGost = "8015100000";
const std::string kSelectJava = "00A4040007 A0000003120202 00";
const std::string kSerialJava = "00CA010700";
const std::string kSelectPki = "00A404000C A00000016 44C41534552 0001";
const std::string kSerialPki = "80CB011400";
const std::string kSelectNew = "00A4040007 A0000001510000 00";
const std::string kSerialNew = "00CA0046";

class SCardInfoTest : public sctest::PcscTest {
 protected:
  SCardInfoTest() : mpro_(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"mespro3"))) {}
  ~SCardInfoTest() override {
    if (mpro_) plat::UnloadModule(mpro_);
  }
  plat::ModuleHandle mpro_;
};

// Eight readers, five kept. Empty Reader 1 and Last Empty 5 fail to connect, and Unknown Card 4
// matches no token folder and answers no command. Rutoken S 3 has no folder and is still kept by
// the Rutoken rule, and Card Reader 9 is found only through its APDU serial.
TEST_F(SCardInfoTest, ListsReadersWithTheirTokensAndSkipsTheRest) {
  Scenario(
      "[reader]\nname=Aktiv Rutoken ECP 0\nvendor=Aktiv\nifd_type=Rutoken ECP\nfriendly=Token "
      "0\nsystem=sys0\n"
      "[reader]\nname=Rutoken S 3\nifd_type=Rutoken S\n"
      "[reader]\nname=Empty Reader 1\nconnect=0x8010000C\n"
      "[reader]\nname=JaCarta 7\nifd_type=Generic\n"
      "[reader]\nname=Token Reader\nifd_type=Generic\n"
      "[reader]\nname=Card Reader 9\nprotocol=1\n"
      "apdu=" +
      kSelectJava + " -> 9000\napdu=" + kSerialJava +
      " -> 01020304A1B2C3D40506 9000\n"
      "[reader]\nname=Unknown Card 4\n"
      "[reader]\nname=Last Empty 5\nconnect=0x8010000C\n");
  Token("rutoken", "PKCS110:\\RTPKCS11ECP\\", "Aktiv Rutoken ECP 0", "0A0B0C0D", "Rutoken ECP");
  Token("jacarta", "PKCS112:\\JCPKCS11\\", "JaCarta 7", "JC000001", "JaCarta GOST");
  Token("etoken", "ETOKEN1:\\", "Token Reader", "ET000002", "eToken PRO");
  Token("apdu", "ETOKEN4:\\", "elsewhere", "A1B2C3D4", "eToken by serial");

  TSCardList list(mpro_);
  ASSERT_TRUE(list.MProAllFunctionInited());
  // -1 makes it visible that ReadSlotsInfo overwrote the code.
  int32_t error = -1;
  ASSERT_TRUE(list.ReadSlotsInfo(error));
  EXPECT_EQ(error, SCARD_E_NO_SMARTCARD);  // the last reader's connect code
  ASSERT_EQ(list.Count(), 5);

  struct Expected {
    const char* slotName;
    const char* readerName;
    int32_t slotId;
    const char* devicePath;
    const char* serial;
    const char* device;
    const char* readFrom;
  };
  const Expected expected[] = {
      {"Aktiv Rutoken ECP 0", "Aktiv Rutoken ECP", 0, "PKCS110:\\RTPKCS11ECP\\", "0A0B0C0D", "Rutoken ECP",
       "mespro2.dll"},
      {"Rutoken S 3", "Rutoken S", 3, "RUTOKEN3:\\", "", "", "mespro2.dll"},
      {"JaCarta 7", "JaCarta", 2, "PKCS112:\\JCPKCS11\\", "JC000001", "JaCarta GOST", "mespro2.dll"},
      {"Token Reader", "Token Reader", 1, "ETOKEN1:\\", "ET000002", "eToken PRO", "mespro2.dll"},
      {"Card Reader 9", "Card Reader", 4, "ETOKEN4:\\", "a1b2c3d4", "eToken by serial", "apdu Java"},
  };
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(i);
    const TSCard& card = list[i];
    EXPECT_EQ(card.SlotName, expected[i].slotName);
    EXPECT_EQ(card.ReaderName, expected[i].readerName);
    EXPECT_EQ(card.SlotID, expected[i].slotId);
    EXPECT_EQ(card.DevicePath, expected[i].devicePath);
    EXPECT_EQ(card.SerialNo, expected[i].serial);
    EXPECT_EQ(card.DeviceName, expected[i].device);
    EXPECT_EQ(card.ReadFrom, expected[i].readFrom);
  }
  // Only the first reader's scenario supplies these attributes.
  EXPECT_EQ(list[0].VendorName, "Aktiv");
  EXPECT_EQ(list[0].DeviceType, "Rutoken ECP");
  EXPECT_EQ(list[0].FriendlyName, "Token 0");
  EXPECT_EQ(list[0].SystemName, "sys0");
  EXPECT_EQ(list[1].VendorName, "");  // unsupported attribute: empty

  // Every context and connection opened was closed again.
  const std::vector<std::string> calls = PcscCalls();
  EXPECT_EQ(sctest::CountPrefix(calls, "SCardEstablishContext"),
            sctest::CountPrefix(calls, "SCardReleaseContext"));
  // Only connects logged as returning 0 need a matching disconnect; the refused connects of the
  // empty readers open nothing.
  int connected = 0;
  for (const std::string& line : calls)
    connected +=
        line.rfind("SCardConnect", 0) == 0 && line.size() > 5 && line.substr(line.size() - 5) == " -> 0";
  EXPECT_EQ(connected, sctest::CountPrefix(calls, "SCardDisconnect 0"));

  // Rebuilding starts from an empty list.
  ASSERT_TRUE(list.ReadSlotsInfo(error));
  // A second reading leaves 5 entries, not 10, so the previous entries were cleared first.
  EXPECT_EQ(list.Count(), 5);
}

// One list is reused across several scenarios; each failure makes ReadSlotsInfo return false and
// hand back the failing code.
TEST_F(SCardInfoTest, PcscFailuresEndTheReadingWithTheirCodes) {
  TSCardList list(mpro_);
  int32_t error = -1;

  // With no PC/SC library at all, no call is made and the code stays 0.
  SetWinSCardFileForTests(tmp_ / kittest::LibraryFile(u"absent"));
  EXPECT_FALSE(list.ReadSlotsInfo(error));
  EXPECT_EQ(error, 0);
  SetWinSCardFileForTests(sctest::PcscStandinFile());

  Scenario("establish=0x8010001D\n");
  EXPECT_FALSE(list.ReadSlotsInfo(error));
  EXPECT_EQ(error, static_cast<int32_t>(0x8010001D));

  // The list call fails after the context was established, and the reader section never becomes
  // visible.
  Scenario("list=0x80100017\n[reader]\nname=R 0\n");
  EXPECT_FALSE(list.ReadSlotsInfo(error));
  EXPECT_EQ(error, static_cast<int32_t>(0x80100017));

  // An empty scenario lists no readers; this is still a failure, with its own code and an emptied
  // list.
  Scenario("");  // no readers at all
  EXPECT_FALSE(list.ReadSlotsInfo(error));
  EXPECT_EQ(error, static_cast<int32_t>(0x8010002E));
  EXPECT_EQ(list.Count(), 0);

  const std::vector<std::string> calls = PcscCalls();
  // Two releases: the list failure and the empty-scenario case each had an established context,
  // while the absent library and the refused establish opened none.
  EXPECT_EQ(sctest::CountPrefix(calls, "SCardReleaseContext"), 2);
}

// Reader 0 refuses the connect and Reader 1 connects but answers no applet. Neither is kept, yet
// the reading itself succeeds.
TEST_F(SCardInfoTest, EmptyReaderWithoutSupportedCardIsLeftOutButTheReadingSucceeds) {
  Scenario("[reader]\nname=Reader 0\nconnect=0x8010000C\n[reader]\nname=Reader 1\n");
  TSCardList list(mpro_);
  int32_t error = -1;
  EXPECT_TRUE(list.ReadSlotsInfo(error));
  EXPECT_EQ(list.Count(), 0);
  // FastClock returns each wait at once and sums them. The total of exactly four delays also shows
  // that no wait happened for Reader 0, whose connect failed.
  EXPECT_EQ(sctest::FastClock::SleptMs(), 4 * kApduConnectDelayMs);  // four applets tried on Reader 1
}

// For cases with found false, applet and serial are not checked.
struct AppletCase {
  const char* name;
  std::string scenario;
  bool found;
  int32_t applet;
  const char* serial;
};

// The serial's position differs per applet: GOST takes the 8 bytes before the status (FFFF
// 0011223344556677 9000 gives 0011223344556677), and Java takes bytes 5 to 8. An answer one byte
// short, a bare status, or a non-9000 status on either command finds nothing.
TEST_F(SCardInfoTest, ApduReadingTriesEachAppletAndReadsTheSerialWithinTheAnswer) {
  const AppletCase cases[] = {
      {"GOST: the 8 bytes before the status",
       "apdu=" + kSelectGost + " -> 9000\napdu=" + kSerialGost + " -> FFFF 0011223344556677 9000\n", true,
       kAppletGost, "0011223344556677"},
      {"Java: bytes 5 to 8",
       "apdu=" + kSelectJava + " -> 9000\napdu=" + kSerialJava + " -> 0102030411223344 9000\n", true,
       kAppletJava, "11223344"},
      {"PKI", "apdu=" + kSelectPki + " -> 9000\napdu=" + kSerialPki + " -> 8899AABBCCDDEEFF 9000\n", true,
       kAppletPki, "8899aabbccddeeff"},
      {"New", "apdu=" + kSelectNew + " -> 9000\napdu=" + kSerialNew + " -> 00 0102030405060708 9000\n", true,
       kAppletNew, "0102030405060708"},
      {"Java answer too short",
       "apdu=" + kSelectJava + " -> 9000\napdu=" + kSerialJava + " -> 01020304112233 9000\n", false, -1, ""},
      {"GOST answer too short",
       "apdu=" + kSelectGost + " -> 9000\napdu=" + kSerialGost + " -> 00112233445566 9000\n", false, -1, ""},
      {"status word alone", "apdu=" + kSelectPki + " -> 9000\napdu=" + kSerialPki + " -> 9000\n", false, -1,
       ""},
      {"one byte", "apdu=" + kSelectNew + " -> 9000\napdu=" + kSerialNew + " -> 90\n", false, -1, ""},
      {"select refused",
       "apdu=" + kSelectJava + " -> 6A82\napdu=" + kSerialJava + " -> 0102030411223344 9000\n", false, -1,
       ""},
      {"get-serial refused",
       "apdu=" + kSelectJava + " -> 9000\napdu=" + kSerialJava + " -> 0102030411223344 6982\n", false, -1,
       ""},
  };
  for (const AppletCase& c : cases) {
    for (const char* protocol : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.name) + ", protocol " + protocol);
      Scenario(std::string("[reader]\nname=Reader 0\nprotocol=") + protocol + "\n" + c.scenario);
      // The stale text and the -1 sentinels show that the outputs were written when a serial was
      // found, including error being reset to 0.
      std::string serial = "stale";
      int32_t applet = -1, error = -1;
      EXPECT_EQ(GetETokenInfoByAPDU("Reader 0", serial, applet, error), c.found);
      if (c.found) {
        EXPECT_EQ(applet, c.applet);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(error, 0);
      }
    }
  }
}

// A connect, establish or transmit failure ends the reading, and its code is returned as error.
TEST_F(SCardInfoTest, ApduReadingStopsOnContextAndConnectFailures) {
  std::string serial;
  int32_t applet = -1, error = 0;
  Scenario("[reader]\nname=Reader 0\nconnect=0x80100069\n");
  EXPECT_FALSE(GetETokenInfoByAPDU("Reader 0", serial, applet, error));
  EXPECT_EQ(error, static_cast<int32_t>(0x80100069));
  Scenario("establish=0x8010001D\n");
  EXPECT_FALSE(GetETokenInfoByAPDU("Reader 0", serial, applet, error));
  EXPECT_EQ(error, static_cast<int32_t>(0x8010001D));
  Scenario("[reader]\nname=Reader 0\ntransmit=0x80100016\n");
  EXPECT_FALSE(GetETokenInfoByAPDU("Reader 0", serial, applet, error));
  EXPECT_EQ(error, static_cast<int32_t>(0x80100016));
}

TEST_F(SCardInfoTest, ResponseStatusIsTheLastTwoBytes) {
  // The answers are two bytes, one byte, and two bytes plus a status.
  Scenario("[reader]\nname=R 0\napdu=0001 -> 9000\napdu=0002 -> 61\napdu=0003 -> AABB 6A82\n");
  ASSERT_TRUE(LoadWinSCard());
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), 0);
  SCARDHANDLE card = 0;
  uint32_t protocol = 0;
  ASSERT_EQ(SCardConnectA(context, "R 0", SCARD_SHARE_SHARED, 3, &card, &protocol), 0);
  struct Case {
    std::string apdu;
    uint16_t status;
    std::size_t length;
  };
  // The response keeps its status bytes: AABB 6A82 gives status 0x6A82 and length 4. A single byte
  // is too short for a status, so status becomes 0 while the length stays 1.
  for (const Case& c : {Case{std::string("\x00\x01", 2), 0x9000, 2}, Case{std::string("\x00\x02", 2), 0, 1},
                        Case{std::string("\x00\x03", 2), 0x6A82, 4}}) {
    // 1 is a sentinel that every case overwrites.
    uint16_t status = 1;
    std::string response;
    EXPECT_EQ(GetResponseFromCard(card, protocol, c.apdu, status, response), 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(response.size(), c.length);
  }
  uint16_t status = 1;
  std::string response = "x";
  // A protocol value with no matching record fails before transmitting.
  EXPECT_NE(GetResponseFromCard(card, 7, std::string("\x00\x01", 2), status, response),
            0);  // no protocol record
  // The response is cleared even on failure; the "x" must not survive.
  EXPECT_TRUE(response.empty());
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
}

// "Reader 12" gives 12 and "Reader". A suffix that is not purely decimal ("1x", "-1", empty after
// the blank) gives -1 and keeps the whole name, and "A B 0" splits only at its last blank. The
// device path then embeds the number, e.g. RUTOKEN-1:\.
TEST_F(SCardInfoTest, SlotNumberComesOnlyFromADecimalAfterTheLastBlank) {
  TSCardList list(mpro_);
  struct Case {
    const char* slotName;
    int32_t slotId;
    const char* readerName;
  };
  const Case cases[] = {{"Reader 12", 12, "Reader"},    {"Reader", -1, "Reader"},
                        {"Reader 1x", -1, "Reader 1x"}, {"Reader -1", -1, "Reader -1"},
                        {"Reader ", -1, "Reader "},     {"A B 0", 0, "A B"}};
  // An empty scenario means no PC/SC reader can answer, so only the Rutoken rule can keep the
  // card.
  Scenario("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slotName);
    TSCard card;
    card.SlotName = c.slotName;
    card.DeviceType = "Rutoken";  // Rutoken probing keeps the card with the number from its name
    EXPECT_TRUE(list.ReadSCardInfo(card));
    EXPECT_EQ(card.SlotID, c.slotId);
    EXPECT_EQ(card.ReaderName, c.readerName);
    EXPECT_EQ(card.DevicePath, "RUTOKEN" + std::to_string(c.slotId) + ":\\");
  }
}

TEST_F(SCardInfoTest, TokenInformationErrorsGiveEmptyText) {
  Token("broken", "ETOKEN0:\\", "R 0", "S", "D", "0x77");
  TSCardList list(mpro_);
  EXPECT_EQ(list.GetTokenInfo("ETOKEN0:\\", mpro::kTokenSerialNumber), "");
  EXPECT_EQ(list.GetTokenInfo("NOWHERE:\\", mpro::kTokenSerialNumber), "");
  Token("good", "ETOKEN1:\\", "R 1", "Serial-1", "Device");
  EXPECT_EQ(list.GetTokenInfo("ETOKEN1:\\", mpro::kTokenSerialNumber), "Serial-1");
  EXPECT_EQ(list.GetTokenInfo("ETOKEN1:\\", mpro::kTokenDeviceName), "Device");
  EXPECT_EQ(list.GetTokenInfo("ETOKEN1:\\", mpro::kTokenSlotName), "R 1");
}

// Lines the module's debug channel receives while the scope lasts.
class DebugLines {
 public:
  // The callback is a plain function pointer with no context, so the lines collect in a static
  // vector. That vector is cleared here, and the callback is unregistered in the destructor.
  DebugLines() {
    Lines().clear();
    fnd::SetCryptDebugCallBackProc(&Collect);
  }
  ~DebugLines() { fnd::SetCryptDebugCallBackProc(nullptr); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  bool Has(const std::string& line) const {
    return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
  }

 private:
  static void KIT_STDCALL Collect(const char16_t* text) { Lines().push_back(kittest::U8(text)); }
};

// The scenario has no GOST entry, so its select is refused with a non-9000 status and the Java
// applet is tried next; 36864 is 0x9000.
TEST_F(SCardInfoTest, StepsAreWrittenToTheDebugChannel) {
  Scenario("[reader]\nname=Card Reader 3\napdu=" + kSelectJava + " -> 9000\napdu=" + kSerialJava +
           " -> 01020304A1B2C3D4 9000\n");
  Token("apdu", "ETOKEN0:\\", "elsewhere", "a1b2c3d4", "Device");
  DebugLines log;
  TSCardList list(mpro_);
  int32_t error = -1;
  ASSERT_TRUE(list.ReadSlotsInfo(error));
  ASSERT_EQ(list.Count(), 1);
  const char* expected[] = {
      "[TSCardList.ReadSlotsInfo]: SCardConnect (Code=0) to Card Reader 3",
      "[GetETokenInfoByAPDU]: SCardEstablishContext ErrorCode=0",
      "[GetETokenInfoByAPDU]: SCardEstablishContext SCardConnect=0",
      "[GetETokenSerial]: GetResponseFromCard select_apdu(GOST) ErrorCode=0, StatusCode=27904",
      "[GetETokenSerial]: GetResponseFromCard select_apdu(Java) ErrorCode=0, StatusCode=36864",
      "[GetETokenSerial]: GetResponseFromCard get_id_apdu(Java) ErrorCode=0, StatusCode=36864",
      "Get_eTokenID: READ TOKEN ID=a1b2c3d4",
      "[TSCardList.GetTokenInfo]: ERROR 448",
      "[TSCardList.GetTokenInfo]: ETOKEN0:\\(2): a1b2c3d4",
      "[TSCardList.ReadSCardInfo]: Card Reader 3 (apdu Java) [] ETOKEN0:\\, a1b2c3d4, Device",
  };
  // Has checks presence only, not order, so other debug lines may come in between.
  for (const char* line : expected) EXPECT_TRUE(log.Has(line)) << line;
}

// ---------------------------------------------------------------------------------------------------
// Who loads, initialises and releases the M-Pro library

TEST_F(SCardInfoTest, ListGivenAHandleNeitherInitialisesNorReleasesTheLibrary) {
  {
    // A null MProDllHandle means this list did not load the library. No logged calls afterwards
    // and the module still loaded after the list's end confirm it neither initialised nor released
    // it.
    TSCardList list(mpro_);
    EXPECT_TRUE(list.MProAllFunctionInited());
    EXPECT_EQ(list.MProDllHandle(), nullptr);
  }
  EXPECT_TRUE(MProCalls().empty());
  EXPECT_EQ(plat::FindLoadedModule(mpro::kLibraryName), mpro_);
}

// A variant built without GetTokenInfo is not all-inited, and it gives empty text even though the
// token folder exists.
TEST_F(SCardInfoTest, LibraryLackingAnEntryIsNotAllInitedAndGivesNoInformation) {
  plat::ModuleHandle partial =
      plat::LoadModule(kittest::BinDir() + u"mpro-variants" + plat::kPathDelimiter + u"without-GetTokenInfo" +
                       plat::kPathDelimiter + kittest::LibraryFile(u"mespro3"));
  ASSERT_NE(partial, nullptr);
  Token("good", "ETOKEN1:\\", "R 1", "Serial-1", "Device");
  {
    TSCardList list(partial);
    EXPECT_FALSE(list.MProAllFunctionInited());
    EXPECT_EQ(list.GetTokenInfo("ETOKEN1:\\", mpro::kTokenSerialNumber), "");
  }
  EXPECT_TRUE(MProCalls().empty());
  plat::UnloadModule(partial);
}

class SCardInfoOwnLoadTest : public sctest::PcscTest {
 protected:
  sctest::Fixture fixture_;
};

// Made without an argument or with a null handle alike.
TEST_F(SCardInfoOwnLoadTest, ListThatLoadsTheLibraryInitialisesAndReleasesIt) {
  const std::u16string beside = sctest::Fixture::Dir() + kittest::LibraryFile(u"mespro3");
  ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + kittest::LibraryFile(u"mespro3"), beside, false));
  for (bool nullHandle : {false, true}) {
    SCOPED_TRACE(nullHandle ? "null handle" : "no argument");
    // The log is removed on each pass so that each pass sees only its own calls.
    plat::RemoveFile(tmp_ / u"mpro.log");
    bool loadedHere = false, allInited = false;
    EXPECT_TRUE(fixture_.OwnLoadList(loadedHere, allInited, nullHandle));
    EXPECT_TRUE(loadedHere);
    EXPECT_TRUE(allInited);
    // Initialisation runs in this order when the list loads the library, and PKCS7Final runs when
    // the list is freed. Afterwards the module is no longer loaded.
    const std::vector<std::string> calls = {"ClearLastTokenError", "SetInputCodePage 5",
                                            "SetOutputCodePage 5", "PKCS7Init nil 0", "PKCS7Final"};
    EXPECT_EQ(MProCalls(), calls);
    EXPECT_EQ(plat::FindLoadedModule(mpro::kLibraryName), nullptr);
  }
  plat::RemoveFile(beside);
}

// An M-Pro library that is already loaded is used as it is: not loaded again, not initialised, and
// still loaded afterwards.
TEST_F(SCardInfoOwnLoadTest, LibraryAlreadyLoadedElsewhereIsOnlyUsed) {
  plat::ModuleHandle other = plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"mespro3"));
  ASSERT_NE(other, nullptr);
  bool loadedHere = true, allInited = false;
  EXPECT_TRUE(fixture_.OwnLoadList(loadedHere, allInited));
  EXPECT_FALSE(loadedHere);
  EXPECT_TRUE(allInited);
  EXPECT_TRUE(MProCalls().empty());
  EXPECT_EQ(plat::FindLoadedModule(mpro::kLibraryName), other);
  plat::UnloadModule(other);
}

// Nothing was copied beside the fixture library here, so the list finds no library. The fixture
// call itself still succeeds.
TEST_F(SCardInfoOwnLoadTest, MissingLibraryLeavesTheListUnbound) {
  bool loadedHere = true, allInited = true;
  EXPECT_TRUE(fixture_.OwnLoadList(loadedHere, allInited));
  EXPECT_FALSE(loadedHere);
  EXPECT_FALSE(allInited);
}

}  // namespace
