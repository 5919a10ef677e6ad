// Encryption in place for recipients named by UID or serial number, and decryption with the own key.
#include "ops_fixture.h"

namespace {

using mgtest::SharedOpsPki;
using mgtest::SharedPki;

// The fixture adds two more public certificates, so encryption has recipients besides the own
// certificate.
class Cipher : public mgtest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    AddPublic(SharedOpsPki().second, u"second");
    AddPublic(SharedPki().cyrillic, u"cyrillic");
  }
  // The data in a buffer with room for the recipients.
  static std::string Room(const std::string& data, int recipients) {
    // Each recipient gets 1024 extra bytes of room; the data sits at the front and the rest is
    // zero.
    std::string buffer(data.size() + 1024 * static_cast<std::size_t>(recipients), '\0');
    data.copy(buffer.data(), data.size());
    return buffer;
  }
  // The capacity EncryptBuffer was given (the last field of its trace line).
  std::string EncryptCapacity() const {
    // Takes the first EncryptBuffer line, cuts it before " ->" and " [thread", and returns its
    // last space-separated field. It returns an empty string if there is no such line.
    for (const std::string& line : Trace()) {
      if (line.rfind("EncryptBuffer ", 0) != 0) continue;
      std::string head = line.substr(0, line.find(" ->"));
      head = head.substr(0, head.find(" [thread"));
      return head.substr(head.rfind(' ') + 1);
    }
    return "";
  }
};

// The data is 20 bytes, so one recipient gives a capacity of 1044 and two give 2068. The "only
// separators" row reserves room for two, but ";" names no recipient.
TEST_F(Cipher, RecipientTable) {
  const std::string data = "salary list, 3 lines";
  struct Row {
    const char* name;
    std::u16string uidType, uids;
    int recipients;
    int32_t code;
    bool selfCanDecrypt;
  } rows[] = {
      {"own certificate", u"SN", u"", 1, 0, true},
      {"two UIDs", u"SN", u"0A1B;0B02", 2, 0, true},
      {"a serial under CN UIDs", u"CN", u"0C01", 1, 0, false},  // not decrypted here
      {"a CN under CN UIDs", u"CN", u"Test User", 1, 0, true},
      {"one unknown UID", u"SN", u"0A1B;FFFF", 2, magnacsp::kErrRecipientNotFound, false},
      {"only separators", u"SN", u";", 2, magnacsp::kErrRecipientNotFound, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    magnacsp::TMProSecKeysParams params = Params();
    params.UIDType = row.uidType;
    auto wrapper = Make(params);
    std::string buffer = Room(data, row.recipients);
    const std::string before = buffer;
    int32_t size = static_cast<int32_t>(data.size());
    ClearTrace();
    EXPECT_EQ(wrapper->EncodeData(Timeout(), buffer.data(), size, row.uids), row.code);
    // On a failing row the buffer and size are left unchanged, and EncryptBuffer is never reached.
    if (row.code != 0) {
      EXPECT_EQ(buffer, before);  // nothing encrypted
      EXPECT_EQ(size, static_cast<int32_t>(data.size()));
      EXPECT_EQ(Calls("EncryptBuffer"), 0);
      continue;
    }
    // The capacity passed to the library is the whole buffer, not only the data's size.
    EXPECT_EQ(EncryptCapacity(),
              std::to_string(data.size() + 1024 * static_cast<std::size_t>(row.recipients)));
    EXPECT_GT(size, static_cast<int32_t>(data.size()));
    if (!row.selfCanDecrypt) continue;
    // The UID buffer is prefilled, so the check below shows that decoding only wrote its
    // terminator.
    char16_t uid[4] = u"abc";
    ASSERT_EQ(wrapper->DecodeData(Timeout(), buffer.data(), size, uid), 0);
    EXPECT_EQ(uid[0], 0);  // only emptied
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(size)), data);
  }
}

TEST_F(Cipher, EmptyListAndOverflow) {
  auto wrapper = Make(Params());
  std::string buffer(16, 'x');
  int32_t size = 4;
  // Null data is refused with kErrNoData before size is looked at.
  EXPECT_EQ(wrapper->EncodeData(Timeout(), nullptr, size, u""), magnacsp::kErrNoData);
  // The capacity would not fit 32 bits: refused before the library is asked.
  size = INT32_MAX - 1000;
  ClearTrace();
  EXPECT_EQ(wrapper->EncodeData(Timeout(), buffer.data(), size, u"0A1B"), magnacsp::kErrTooLarge);
  EXPECT_EQ(Calls("GetCipherCTX"), 0);
  EXPECT_EQ(size, INT32_MAX - 1000);
  // Without an own certificate the empty list has no recipient.
  magnacsp::TMProDLL bare(Params());
  size = 4;
  EXPECT_NE(bare.EncodeData(Timeout(), buffer.data(), size, u""), 0);
}

TEST_F(Cipher, DecryptionByANonRecipient) {
  auto wrapper = Make(Params());
  std::string message = mgtest::EnvelopeFor(SharedOpsPki().stranger, "not for you");
  const std::string before = message;
  int32_t size = static_cast<int32_t>(message.size());
  // The own key is not a recipient of this envelope: the call returns 125 and leaves the message
  // bytes unchanged.
  EXPECT_EQ(wrapper->DecodeData(Timeout(), message.data(), size, nullptr), 125);
  EXPECT_EQ(message, before);
  EXPECT_EQ(wrapper->DecodeData(Timeout(), nullptr, size, nullptr), magnacsp::kErrNoData);
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(wrapper->Identity()) + "] Data to decrypt is nil"));
}

// Counts the password requests; the test resets it before installing the callback.
int gTries = 0;
eng::LongBool KIT_STDCALL WrongThenRight(const char16_t*, char16_t* buffer, int32_t size) {
  // The first call gives "wrong" and every later call gives "secret". The buffer must be longer
  // than the password to hold the terminator.
  const std::u16string password = gTries++ == 0 ? u"wrong" : u"secret";
  if (size <= static_cast<int32_t>(password.size())) return 0;
  password.copy(buffer, password.size());
  buffer[password.size()] = 0;
  return 1;
}

TEST_F(Cipher, ADecryptionFailureAfterAWrongPasswordClearsTheWrongPasswordState) {
  mgtest::WriteKeyContainer(Dir(u"locked"), SharedPki().user, "secret");
  magnacsp::TMProSecKeysParams params = Params();
  params.IniSecDir = Dir(u"locked");
  gTries = 0;
  magnacsp::SetInternalPasswordCallback(nullptr, WrongThenRight);
  auto wrapper = Make(params);
  int32_t code = 0;
  // The lock loads the key. The first password fails and the second succeeds, which sets the
  // bad-password flag; the failed decryption after it (125) clears the flag.
  ASSERT_TRUE(wrapper->LockCryptoOperations(true, false, code, Timeout())) << code;
  wrapper->UnLockCryptoOperations();
  EXPECT_EQ(gTries, 2);  // the key was loaded after a wrong password
  EXPECT_TRUE(wrapper->GetBadKeyPasswordFlag());
  std::string message = mgtest::EnvelopeFor(SharedOpsPki().stranger, "not for you");
  int32_t size = static_cast<int32_t>(message.size());
  EXPECT_EQ(wrapper->DecodeData(Timeout(), message.data(), size, nullptr), 125);
  EXPECT_FALSE(wrapper->GetBadKeyPasswordFlag());
}

}  // namespace
