// Reader and token discovery on the real smart-card stack: pcsc-lite's service with the virtual reader
// driver, which serves two readers ("Virtual PCD 00 00" holding a virtual card that carries the Java
// applet with serial bytes 11 22 33 44, and "Virtual PCD 00 01", empty). run_smoke.sh starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SCardInfo.h"
#include "WinSCard.h"
#include "kittest.h"
#include "smartcard_test_support.h"

namespace {

using namespace smartcard;

constexpr char kCardReader[] = "Virtual PCD 00 00";
constexpr char kEmptyReader[] = "Virtual PCD 00 01";

class RealStack : public ::testing::Test {
 protected:
  RealStack()
      : tokens_(u"MPRO_STANDIN_TOKENS", tmp_ / u"tokens"),
        mpro_(plat::LoadModule(kittest::BinDir() + kittest::LibraryFile(u"mespro3"))) {
    // The M-Pro library knows the token by its serial only, under another slot name.
    const std::u16string dir = tmp_ / u"tokens/virtual/";
    plat::ForceDirectories(dir);
    kittest::WriteFile(dir + u"path", "ETOKEN0:\\");
    kittest::WriteFile(dir + u"reader", "another reader");
    kittest::WriteFile(dir + u"serial", "11223344");
    kittest::WriteFile(dir + u"device", "Virtual token");
  }
  ~RealStack() override {
    UnloadWinSCard();
    if (mpro_) plat::UnloadModule(mpro_);
  }

  kittest::TempDir tmp_;
  sctest::EnvScope tokens_;
  plat::ModuleHandle mpro_;
  sctest::FastClock clock_;
};

TEST_F(RealStack, ListsTheVirtualReadersAndReadsTheTokenSerial) {
  ASSERT_NE(mpro_, nullptr);
  ASSERT_TRUE(LoadWinSCard()) << "pcsc-lite's library must load";
  TSCardList list(mpro_);
  int32_t error = 0;
  // The service notices the virtual card a moment after it connects.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_TRUE(list.ReadSlotsInfo(error)) << "error " << error;
    if (list.Count() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(error, SCARD_E_NO_SMARTCARD) << "the last reader is empty";
  const TSCard& card = list[0];
  EXPECT_EQ(card.SlotName, kCardReader);
  EXPECT_EQ(card.ReaderName, "Virtual PCD 00");
  EXPECT_EQ(card.ReadFrom, "apdu Java");
  EXPECT_EQ(card.SerialNo, "11223344");
  EXPECT_EQ(card.DevicePath, "ETOKEN0:\\");
  EXPECT_EQ(card.SlotID, 0);
  EXPECT_EQ(card.DeviceName, "Virtual token");
}

TEST_F(RealStack, EmptyReaderGivesNoCard) {
  std::string serial;
  int32_t applet = -1, error = 0;
  EXPECT_FALSE(GetETokenInfoByAPDU(kEmptyReader, serial, applet, error));
  EXPECT_EQ(error, SCARD_E_NO_SMARTCARD);
}

}  // namespace
