// A signer that the store does not vouch for, and blocks written into buffers of exactly the stated
// size (each buffer on the heap at its exact size, so that a write past it is caught by the sanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "otp_engine_fixture.h"

namespace otptest {
namespace {

using namespace otp;

constexpr std::string_view kData = "Payment order No. 8, amount 250.00";

int32_t VerifyWithoutValidity(TOTPEngine& e, std::string_view data, const std::string& block) {
  char16_t uid[TOTPEngine::kMaxUIDLength + 1] = {};
  return e.VerifySignWOCheckValidity(data.data(), static_cast<int32_t>(data.size()), block.data(),
                                     static_cast<int32_t>(block.size()), uid);
}

// A block made under another user's UID with the forger's own password: its carried certificate is
// consistent, but the store holds the named user's certificate with another key.
TEST_F(OTPEngineTest, ForgedSignerIsRefusedWithoutTheValidityCheckInEveryVariant) {
  std::vector<std::unique_ptr<TOTPEngine>> variants;
  variants.push_back(std::make_unique<TPassEngine>());
  variants.push_back(std::make_unique<TEPassEngine>());
  variants.push_back(std::make_unique<TSMSEngine>());
  for (auto& verifier : variants) {
    SCOPED_TRACE(testing::Message() << "variant " << &verifier - variants.data());
    Configure(*verifier, u"petrov");
    ASSERT_EQ(Register(*verifier, Certificate(*verifier, "secret-B")), 0);
    const std::string genuine = Sign(*verifier, kData, "secret-B");
    const std::string forged = Sign(*verifier, kData, "secret-forger");
    ASSERT_FALSE(genuine.empty());
    ASSERT_FALSE(forged.empty());
    EXPECT_EQ(Verify(*verifier, kData, forged), -17);
    EXPECT_EQ(VerifyWithoutValidity(*verifier, kData, forged), -17);
    EXPECT_EQ(VerifyWithoutValidity(*verifier, kData, genuine), 0);
    // The dates do not count without the validity check: after both certificates ended it still holds.
    gNow = plat::DateTime{2023, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(Verify(*verifier, kData, genuine), -18);
    EXPECT_EQ(VerifyWithoutValidity(*verifier, kData, genuine), 0);
    gNow = plat::DateTime{2020, 6, 15, 10, 30, 0, 0, 1};
  }
}

TEST_F(OTPEngineTest, SignatureRoomOfZeroOrLessIsTheMaximumAndAPositiveRoomIsKept) {
  Host().Password = "secret-A";
  for (int32_t stated : {0, -1}) {
    std::vector<char> block(kMaxSignatureLength);
    int32_t size = stated;
    ASSERT_EQ(engine->SignData(kData.data(), static_cast<int32_t>(kData.size()), block.data(), size, nullptr),
              0)
        << stated;
    EXPECT_GT(size, 0);
    EXPECT_LT(size, kMaxSignatureLength);
  }
  // A block of exactly the stated room is written; one byte less is too small. The block's length
  // varies from one signature to the next (a number of the signature now and then has a leading zero
  // byte less), so the room is the length most signatures have, each call is judged by the length it
  // reports, and the exact fit is tried until one signature has that length.
  std::map<std::size_t, int> lengths;
  for (int i = 0; i < 9; ++i) {
    const std::string reference = Sign(*engine, kData, "secret-A");
    ASSERT_FALSE(reference.empty());
    ++lengths[reference.size()];
  }
  const auto usual = std::max_element(lengths.begin(), lengths.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
  const auto exact = static_cast<int32_t>(usual->first);
  auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(exact));  // ASan sees any overrun
  bool exactFit = false;
  for (int attempt = 0; attempt < 50 && !exactFit; ++attempt) {
    int32_t size = exact;
    const int32_t r =
        engine->SignData(kData.data(), static_cast<int32_t>(kData.size()), buffer.get(), size, nullptr);
    if (r == 0) {
      EXPECT_LE(size, exact);
      exactFit = size == exact;
    } else {
      EXPECT_EQ(r, -5);
      EXPECT_GT(size, exact) << "refused although it fitted";
    }
  }
  EXPECT_TRUE(exactFit) << "no signature of the reference's length was written into a room of that length";
  for (int attempt = 0; attempt < 5; ++attempt) {
    int32_t size = exact - 1;
    const int32_t r =
        engine->SignData(kData.data(), static_cast<int32_t>(kData.size()), buffer.get(), size, nullptr);
    if (r == 0) {
      EXPECT_LE(size, exact - 1);
    } else {
      EXPECT_EQ(r, -5);
      EXPECT_GT(size, exact - 1);
    }
  }
}

TEST_F(OTPEngineTest, ReplacedIdentifierThatOutgrowsTheStatedRoomIsNotWritten) {
  const std::string block = Sign(*engine, kData, "secret-A");
  ASSERT_FALSE(block.empty());
  const auto exact = static_cast<int32_t>(block.size());
  auto buffer = std::make_unique<char[]>(block.size());
  std::memcpy(buffer.get(), block.data(), block.size());
  // Seven bytes longer than the identifier in the block: the new block needs seven more bytes.
  int32_t size = exact;
  EXPECT_EQ(engine->ExportObject(29, "id-0001-longer", 14, 0, buffer.get(), size), -5);
  EXPECT_EQ(size, exact + 7);
  EXPECT_EQ(std::string(buffer.get(), block.size()), block);
  // An identifier of the same length fits exactly.
  size = exact;
  EXPECT_EQ(engine->ExportObject(29, "id-0002", 7, 0, buffer.get(), size), 0);
  EXPECT_EQ(size, exact);
}

}  // namespace
}  // namespace otptest
