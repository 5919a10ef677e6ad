// The PC/SC binding against the scripted stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WinSCard.h"
#include "WinSmCrd.h"
#include "pcsc_fixture.h"

namespace {

using namespace smartcard;

// Adds nothing to PcscTest, which supplies tmp_, Scenario and the scripted PC/SC library.
class WinSCardTest : public sctest::PcscTest {};

// KIT_WINSCARD_ENTRIES expands the checker once per bound entry, and each expansion tests that
// entry's pointer variable. The && chain makes the result true only when every entry is null.
bool AllEntriesNull() {
  bool allNull = true;
#define KIT_CHECK_NULL(exported, name, result, args) allNull = allNull && name == nullptr;
  KIT_WINSCARD_ENTRIES(KIT_CHECK_NULL)
#undef KIT_CHECK_NULL
  return allNull;
}

// Pins four attribute constants to fixed numbers, so a changed header value fails here.
TEST(WinSmCrd, AttributeIdentifiersHaveTheSdkValues) {
  EXPECT_EQ(SCARD_ATTR_VENDOR_NAME, 0x00010100u);
  EXPECT_EQ(SCARD_ATTR_VENDOR_IFD_TYPE, 0x00010101u);
  EXPECT_EQ(SCARD_ATTR_DEVICE_FRIENDLY_NAME_A, 0x7FFF0003u);
  EXPECT_EQ(SCARD_ATTR_DEVICE_SYSTEM_NAME_A, 0x7FFF0004u);
}

// Loading is tried twice to show that a failed load is not remembered as a success, and that a
// second failure still binds nothing.
TEST_F(WinSCardTest, MissingLibraryLeavesEveryEntryNull) {
  SetWinSCardFileForTests(tmp_ / kittest::LibraryFile(u"absent"));
  EXPECT_FALSE(LoadWinSCard());
  EXPECT_FALSE(LoadWinSCard());
  EXPECT_TRUE(AllEntriesNull());
}

// Entries the library does not export stay null while the ones it does export are bound. Unloading
// clears every entry again.
TEST_F(WinSCardTest, BindsWhatTheLibraryHasAndLeavesTheRestNull) {
  ASSERT_TRUE(LoadWinSCard());
  EXPECT_NE(SCardEstablishContext, nullptr);
  EXPECT_NE(SCardListReadersA, nullptr);
  EXPECT_NE(SCardConnectA, nullptr);
  EXPECT_NE(SCardTransmit, nullptr);
  EXPECT_NE(SCardGetAttrib, nullptr);
  EXPECT_EQ(SCardListCardsA, nullptr);
  EXPECT_EQ(SCardStatusA, nullptr);
  EXPECT_EQ(SCardAccessStartedEvent, nullptr);
  UnloadWinSCard();
  EXPECT_TRUE(AllEntriesNull());
}

TEST_F(WinSCardTest, CallsCarryCodesHandlesAndLengthsThroughTheBinding) {
  // Reader B's connect value is what connecting to B answers.
  Scenario("[reader]\nname=Reader A 0\nvendor=Maker\n[reader]\nname=Reader B 1\nconnect=0x8010000C\n");
  ASSERT_TRUE(LoadWinSCard());
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardIsValidContext(context), SCARD_S_SUCCESS);

  uint32_t length = 0;
  // A nil buffer asks only for the length. The multi-string is 10 + 1 + 10 + 1 + 1 = 23 bytes: two
  // names, each with its zero, and a final zero.
  ASSERT_EQ(SCardListReadersA(context, nullptr, nullptr, &length), SCARD_S_SUCCESS);
  const std::string expected("Reader A 0\0Reader B 1\0\0", 23);
  EXPECT_EQ(length, expected.size());
  std::string names(length, 'x');
  uint32_t small = 3;
  // A length of 3 is too small for 23 bytes and must answer this error. Only the exact length then
  // succeeds.
  EXPECT_EQ(SCardListReadersA(context, nullptr, names.data(), &small), static_cast<int32_t>(0x80100008));
  ASSERT_EQ(SCardListReadersA(context, nullptr, names.data(), &length), SCARD_S_SUCCESS);
  EXPECT_EQ(names, expected);

  char* allocated = nullptr;
  // With SCARD_AUTOALLOCATE, the buffer argument is really the address of a char*. That pointer
  // receives memory the library allocates, autoLength receives the size, and the memory goes back
  // through SCardFreeMemory.
  uint32_t autoLength = SCARD_AUTOALLOCATE;
  ASSERT_EQ(SCardListReadersA(context, nullptr, reinterpret_cast<char*>(&allocated), &autoLength),
            SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(allocated, autoLength), expected);
  EXPECT_EQ(SCardFreeMemory(context, allocated), SCARD_S_SUCCESS);

  SCARDHANDLE card = 0;
  uint32_t protocol = 0;
  EXPECT_EQ(SCardConnectA(context, "Reader B 1", SCARD_SHARE_SHARED, 3, &card, &protocol),
            SCARD_E_NO_SMARTCARD);
  ASSERT_EQ(SCardConnectA(context, "Reader A 0", SCARD_SHARE_SHARED, 3, &card, &protocol), SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, SCARD_PROTOCOL_T1);
  uint8_t vendor[16] = {};
  uint32_t vendorLength = sizeof vendor;
  ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_VENDOR_NAME, vendor, &vendorLength), SCARD_S_SUCCESS);
  // Six bytes: "Maker" and its zero.
  EXPECT_EQ(vendorLength, 6u);
  EXPECT_STREQ(reinterpret_cast<char*>(vendor), "Maker");

  const SCARD_IO_REQUEST pci{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
  const uint8_t command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
  uint8_t response[8];
  uint32_t received = sizeof response;
  ASSERT_EQ(SCardTransmit(card, &pci, command, sizeof command, nullptr, response, &received),
            SCARD_S_SUCCESS);
  // The answer is two bytes, a status word.
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(response[0], 0x6D);
  // The connection negotiated T1, so a T0 header is rejected.
  const SCARD_IO_REQUEST wrong{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
  received = sizeof response;
  EXPECT_EQ(SCardTransmit(card, &wrong, command, sizeof command, nullptr, response, &received),
            static_cast<int32_t>(0x8010000F));

  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardReleaseContext(context), SCARD_S_SUCCESS);
  // Once the context is released, it no longer validates.
  EXPECT_EQ(SCardIsValidContext(context), static_cast<int32_t>(0x80100003));
}

// The loads are raced for 20 rounds. Each thread checks the entries only after its own
// LoadWinSCard returns, so neither may see a half-bound table.
TEST_F(WinSCardTest, RacingFirstLoadsLoadOnceAndSeeEveryEntryBound) {
  const std::u16string file = plat::ExtractFileName(sctest::PcscStandinFile());
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> good{0};
    auto racer = [&] {
      ++ready;
      // Both threads spin until both are ready, so their loads start almost together.
      while (ready.load() < 2) {
      }
      if (LoadWinSCard() && SCardEstablishContext && SCardConnectA && SCardTransmit && SCardReleaseContext)
        ++good;
    };
    std::thread a(racer), b(racer);
    a.join();
    b.join();
    EXPECT_EQ(good.load(), 2);
    UnloadWinSCard();
    // One reference was taken: one release leaves nothing loaded.
    EXPECT_EQ(plat::FindLoadedModule(file), nullptr) << "round " << round;
  }
}

}  // namespace
