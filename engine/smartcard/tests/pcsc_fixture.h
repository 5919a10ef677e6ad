// Fixture of the PC/SC tests: the binding loads the scripted stand-in, which reads a scenario file of
// the test's temporary folder and logs its calls there; the M-Pro stand-in answers from token folders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinSCard.h"
#include "kittest.h"
#include "platform.h"
#include "smartcard_test_support.h"

namespace sctest {

inline std::u16string PcscStandinFile() {
  return kittest::BinDir() + u"pcsc-standin" + plat::kPathDelimiter +
         (plat::kWindows ? u"winscard.dll" : u"libpcsclite.so.1");
}

class PcscTest : public ::testing::Test {
 protected:
  PcscTest()
      : scenario_(u"PCSC_STANDIN_SCENARIO", tmp_ / u"scenario.txt"),
        pcscLog_(u"PCSC_STANDIN_LOG", tmp_ / u"pcsc.log"),
        tokens_(u"MPRO_STANDIN_TOKENS", tmp_ / u"tokens"),
        mproLog_(u"MPRO_STANDIN_LOG", tmp_ / u"mpro.log") {
    smartcard::SetWinSCardFileForTests(PcscStandinFile());
    plat::CreateDir(tmp_ / u"tokens");
  }
  ~PcscTest() override {
    smartcard::UnloadWinSCard();
    smartcard::SetWinSCardFileForTests(u"");
  }

  void Scenario(const std::string& text) { ASSERT_TRUE(kittest::WriteFile(tmp_ / u"scenario.txt", text)); }

  // One token folder of the M-Pro stand-in.
  void Token(const std::string& folder, const std::string& path, const std::string& reader,
             const std::string& serial, const std::string& device, const std::string& error = "") {
    const std::u16string dir =
        tmp_ / (u"tokens" + (plat::kPathDelimiter + kittest::U16(folder))) + plat::kPathDelimiter;
    ASSERT_TRUE(plat::ForceDirectories(dir));
    kittest::WriteFile(dir + u"path", path);
    kittest::WriteFile(dir + u"reader", reader);
    kittest::WriteFile(dir + u"serial", serial);
    kittest::WriteFile(dir + u"device", device);
    if (!error.empty()) kittest::WriteFile(dir + u"error", error);
  }

  std::vector<std::string> PcscCalls() { return ReadLines(tmp_ / u"pcsc.log"); }
  std::vector<std::string> MProCalls() { return ReadLines(tmp_ / u"mpro.log"); }

  kittest::TempDir tmp_;
  EnvScope scenario_, pcscLog_, tokens_, mproLog_;
  FastClock clock_;
};

}  // namespace sctest
