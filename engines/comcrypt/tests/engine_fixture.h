// Engine objects over the toolkit stand-in: a party is an engine whose key set was made by the engine's
// own key generation in a folder of its own (keys/, self.pub, abonents/).
#pragma once

#include <memory>
#include <string>

#include "ce_ccom.h"
#include "wrapper_fixture.h"

namespace cctest {

struct TParty {
  std::unique_ptr<TCryptoCom3xEngine> E;
  std::u16string Root;  // with "/"
  std::string UID;
  int32_t Set(int32_t param, const std::u16string& value) {
    return E->SetCryptoParamValue(param, value.c_str());
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A party named name with a new key set of the given UID (generation answered into rc).
  TParty MakeParty(const std::u16string& name, const std::string& uid, int32_t* rc = nullptr);
  // Puts each party's public-key file into the other's correspondents' folder.
  void Introduce(TParty& a, TParty& b);

  kittest::TempDir dir_;
  std::unique_ptr<TestClock> clock_;
};

// The signed data of a transfer (Base64 decoded) and back.
std::vector<uint8_t> Decode(const std::string& transfer);
std::string Encode(const std::vector<uint8_t>& data);

}  // namespace cctest
