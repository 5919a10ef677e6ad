// Signing and verification: detached and attached messages, several signers, failures, the relaxed
// retry and its result rule, the flags restored, the checks before a signature, the worker thread of
// hardware-digest signatures, the signature value, and signatures racing verifications.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mpro_worker.h"
#include "ops_fixture.h"

namespace {

using mgtest::SharedOpsPki;
using mgtest::SharedPki;

std::atomic<int> gMessageSteps{0};
void CountStep() { ++gMessageSteps; }

// Answers the password callback with a fixed four-character text plus a terminating zero, so it
// needs a size of at least 5; for a smaller size it returns 0 and writes nothing.
eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  if (size < 5) return 0;
  std::u16string(u"1234").copy(buffer, 4);
  buffer[4] = 0;
  return 1;
}

// Adds the "second" and "expired" certificates to the store before each test, so verifications of
// signatures by those signers can find their certificates.
class Sign : public mgtest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    AddPublic(SharedOpsPki().second, u"second");
    AddPublic(SharedOpsPki().expired, u"expired");
  }
  // A detached signature by the wrapper.
  static std::string Detached(magnacsp::TMProDLL& wrapper, const std::string& data) {
    // The buffer is sized to the maximum detached signature; size goes in as that capacity and
    // comes back as the length written.
    std::string sign(magnacsp::kMaxDetachedSignSize, '\0');
    int32_t size = static_cast<int32_t>(sign.size());
    EXPECT_EQ(wrapper.SignData(Timeout(), const_cast<char*>(data.data()), static_cast<int32_t>(data.size()),
                               sign.data(), size),
              0);
    // A negative size would turn into a huge unsigned length, so it is clamped to 0 before the
    // resize.
    sign.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return sign;
  }
  // Verifies a detached signature: the code and the UID.
  static int32_t Verify(magnacsp::TMProDLL& wrapper, const std::string& data, const std::string& sign,
                        std::u16string& uid, bool relaxed = false) {
    // The data goes through a copy because verification takes a writable buffer and, for an
    // attached message, rewrites it with the content.
    std::string copy = data;
    int32_t size = static_cast<int32_t>(copy.size());
    char16_t room[magnacsp::GetMaxUIDLength + 1];
    // Pre-filling with '#' shows whether the call wrote a UID: if the first character is still
    // '#', the result is "(untouched)".
    std::fill(std::begin(room), std::end(room), u'#');
    const int32_t code = relaxed
                             ? wrapper.VerifyDataWOCheckValidity(Timeout(), copy.data(), size, sign.data(),
                                                                 static_cast<int32_t>(sign.size()), room)
                             : wrapper.VerifyData(Timeout(), copy.data(), size, sign.data(),
                                                  static_cast<int32_t>(sign.size()), room);
    uid = room[0] == u'#' ? u"(untouched)" : std::u16string(room);
    return code;
  }
};

TEST_F(Sign, DetachedAndAttachedRoundTrips) {
  magnacsp::TMProSecKeysParams params = Params();
  // The flag is ORed onto the current 0x80000000 only for the signature: the trace shows
  // 0x80000001 set once, and afterwards the verify flags are back at 0x80000000.
  params.CertificateVerifyFlagOnSign = 0x01;
  auto wrapper = Make(params);
  const std::string data = "payment order 42";

  // Detached: the true length comes back.
  const std::string sign = Detached(*wrapper, data);
  EXPECT_GT(sign.size(), 100u);
  EXPECT_LT(sign.size(), 9216u);
  EXPECT_EQ(Calls("SetCertificateVerifyFlags 0x80000001"), 1);
  EXPECT_EQ(LastVerifyFlags(), "0x80000000");
  EXPECT_TRUE(mgtest::LogHas("[" + std::to_string(wrapper->Identity()) +
                             "] SignData - SetCertificateVerifyFlags 80000000 or 1 = 80000001"));
  std::u16string uid;
  EXPECT_EQ(Verify(*wrapper, data, sign, uid), 0);
  EXPECT_EQ(uid, u"0A1B");

  // Attached in place: the message replaces the data; verifying it gives the content back.
  std::string buffer(4096, '\0');
  data.copy(buffer.data(), data.size());
  int32_t size = static_cast<int32_t>(buffer.size());
  // A null signature pointer asks for an attached signature in place: the data length goes in, the
  // buffer capacity goes in through size, and size comes back as the message length.
  ASSERT_EQ(wrapper->SignData(Timeout(), buffer.data(), static_cast<int32_t>(data.size()), nullptr, size), 0);
  EXPECT_GT(size, static_cast<int32_t>(data.size()));
  char16_t room[magnacsp::GetMaxUIDLength + 1] = {};
  // A null signature with length 0 verifies the attached message; size then drops back to the
  // content length, and the content sits at the start of the buffer.
  ASSERT_EQ(wrapper->VerifyData(Timeout(), buffer.data(), size, nullptr, 0, room), 0);
  EXPECT_EQ(size, static_cast<int32_t>(data.size()));
  EXPECT_EQ(buffer.substr(0, data.size()), data);
  EXPECT_EQ(std::u16string(room), u"0A1B");
  EXPECT_EQ(LastVerifyFlags(), "0x80000000");

  // The caller's buffer holds the maximum, whatever size it leaves in SignSize (a stale length of an
  // earlier, shorter signature included).
  for (int32_t given : {100, 0, -1, 100000}) {
    std::string room(9216, '\0');
    int32_t roomSize = given;
    EXPECT_EQ(wrapper->SignData(Timeout(), const_cast<char*>(data.data()), static_cast<int32_t>(data.size()),
                                room.data(), roomSize),
              0)
        << given;
    // Every given size yields the length of the first signature, so the wrapper ignores the
    // incoming value instead of trusting it as a capacity.
    EXPECT_EQ(roomSize, static_cast<int32_t>(sign.size()));
  }
}

TEST_F(Sign, VerificationTable) {
  auto wrapper = Make(Params());
  const std::string data = "statement for March";
  const std::string own = Detached(*wrapper, data);
  std::string tampered = data;
  // Only the first byte changes, and the signature made over the original data is kept, so the
  // mismatch lies in the content alone.
  tampered[0] = 'S';
  struct Row {
    const char* name;
    std::string data, sign;
    int32_t strict, relaxed;
    std::u16string uid;  // on success
  } rows[] = {
      {"two signers", data, mgtest::SignDetachedTwice(SharedPki().user, SharedOpsPki().second, data), 0, 0,
       u"0A1B"},
      {"second signer unknown", data,
       mgtest::SignDetachedTwice(SharedPki().user, SharedOpsPki().stranger, data), 129, 129, u""},
      {"tampered data", tampered, own, 163, 163, u""},
      {"not signed data", data, mgtest::EnvelopeFor(SharedPki().user, data), 127, 127, u""},
      {"expired signer", data, mptest::SignDetached(SharedOpsPki().expired, data), 10, 0, u"0E03"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The trace is cleared so that LastVerifyFlags below reflects only this row's verifications.
    ClearTrace();
    std::u16string uid;
    EXPECT_EQ(Verify(*wrapper, row.data, row.sign, uid), row.strict);
    // A failed strict verification must leave the UID buffer unwritten.
    if (row.strict != 0) {
      EXPECT_EQ(uid, u"(untouched)");
    }
    // The relaxed call passes only for the expired signer, where strict gives 10, and it then
    // reports that signer's UID "0E03"; every other row gets the same code in both modes.
    EXPECT_EQ(Verify(*wrapper, row.data, row.sign, uid, true), row.relaxed);
    if (row.relaxed == 0) {
      EXPECT_EQ(uid, row.uid);
    }
    EXPECT_EQ(LastVerifyFlags(), "0x80000000");  // restored after every run
  }
}

TEST_F(Sign, AFailedAttachedVerificationKeepsTheMessage) {
  // Signed with the expired certificate: the strict check fails, the message stays for the relaxed one.
  mgtest::WriteKeyContainer(Dir(u"expired-keys"), SharedOpsPki().expired);
  magnacsp::TMProSecKeysParams params = Params();
  params.IniSecDir = Dir(u"expired-keys");
  auto signer = Make(params, SharedOpsPki().expired);
  const std::string data = "old contract";
  std::string buffer(4096, '\0');
  data.copy(buffer.data(), data.size());
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(signer->SignData(Timeout(), buffer.data(), static_cast<int32_t>(data.size()), nullptr, size), 0);
  const std::string message = buffer.substr(0, static_cast<std::size_t>(size));

  auto wrapper = Make(Params());
  char16_t room[magnacsp::GetMaxUIDLength + 1] = {};
  // The length lives in a separate variable so the test can show that a failed verification leaves
  // it, and the buffer, unchanged.
  int32_t length = size;
  // The strict check fails with 10 and leaves the message intact, so the relaxed call below can
  // run on the same buffer.
  EXPECT_EQ(wrapper->VerifyData(Timeout(), buffer.data(), length, nullptr, 0, room), 10);
  EXPECT_EQ(length, size);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(size)), message);
  EXPECT_EQ(wrapper->VerifyDataWOCheckValidity(Timeout(), buffer.data(), length, nullptr, 0, room), 0);
  EXPECT_EQ(buffer.substr(0, data.size()), data);
  EXPECT_EQ(length, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::u16string(room), u"0E03");
}

TEST_F(Sign, ALongUIDIsRefusedNotCut) {
  auto wrapper = Make(Params());
  const std::string data = "x";
  const std::string sign = Detached(*wrapper, data);
  const std::u16string longUID(800, u'U');
  const mptest::Cert& user = SharedPki().user;
  // The old entry is removed first, so serial 0A1B resolves only to the entry with the
  // 800-character UID.
  wrapper->RemoveCertificate(u"0A1B");
  wrapper->AddPublicCertificate(longUID, u"0A1B", user.der.data(), static_cast<int32_t>(user.der.size()));
  std::u16string uid;
  // The too-long UID is refused with an error; the room is never filled with a truncated UID.
  EXPECT_EQ(Verify(*wrapper, data, sign, uid), magnacsp::kErrUIDTooLong);
  EXPECT_EQ(uid, u"(untouched)");
}

TEST_F(Sign, ChecksBeforeASignature) {
  // The callback supplies the password, so opening the token key needs no prompt.
  magnacsp::SetInternalPasswordCallback(nullptr, Pin);
  const std::string data = "d";
  struct Row {
    const char* name;
    std::string reader, tokenID;
    bool hardwareDigest;
    int32_t code;
  } rows[] = {
      {"hardware digest on another reader", "Token Reader 0", "", true, magnacsp::kErrHardwareDigestDevice},
      {"hardware digest on a display reader", "SafeTech SafeTouch 1", "", true, 0},
      {"another token", "Token Reader 0", "77", false, magnacsp::kErrTokenID},
      {"the expected token", "Token Reader 0", "ab12", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddToken(row.reader);
    magnacsp::TMProSecKeysParams params = TokenParams();
    params.UseHardwareDigest = row.hardwareDigest;
    params.TokenID = row.tokenID;
    auto wrapper = Make(params);
    std::string sign(9216, '\0');
    int32_t size = 9216;
    ClearTrace();
    EXPECT_EQ(wrapper->SignData(Timeout(), const_cast<char*>(data.data()), 1, sign.data(), size), row.code);
    // The library signing call runs only when every check passes; a refused row fails before
    // SignBufferEx.
    EXPECT_EQ(Calls("SignBufferEx"), row.code == 0 ? 1 : 0);
    if (row.hardwareDigest && row.code == 0) {
      // A hardware-digest signature on the display reader sets the PKCS7 flags 0x5 exactly once.
      EXPECT_EQ(Calls("SetPKCS7Flags 0x5"), 1);
    }
  }
}

TEST_F(Sign, HardwareDigestInThreadModeSignsOnAWorker) {
  // Each message-pump step the wrapper makes while waiting calls CountStep.
  magnacsp::SetMessageStepHook(CountStep);
  const std::string data = "confirm on the reader";
  for (bool hardwareDigest : {true, false}) {
    SCOPED_TRACE(hardwareDigest ? "hardware digest" : "no hardware digest");
    magnacsp::TMProSecKeysParams params = Params();
    params.UseHardwareDigest = hardwareDigest;
    auto wrapper = Make(params);
    wrapper->ImportNeedThreadFlag(true);
    std::string sign = Detached(*wrapper, data);  // loads the key; the next signature is traced alone
    Inject("SignBufferEx delay=2600\n");          // five 500 ms waits: at least two steps on a busy machine
    ClearTrace();
    // The counter is reset after the warm-up signature, so only the traced signature's steps
    // count.
    gMessageSteps = 0;
    magnacsp::MPro().FClearLastTokenError();  // marks this thread in the trace
    sign = Detached(*wrapper, data);
    Inject("");
    const std::vector<std::string> trace = Trace();
    ASSERT_FALSE(trace.empty());
    // The thread tag of the first trace line, written by the call just above on the test thread,
    // identifies the caller's thread.
    const std::string caller = trace[0].substr(trace[0].find("[thread"));
    int signs = 0;
    for (const std::string& line : trace) {
      if (line.rfind("SignBufferEx", 0) != 0) continue;
      ++signs;
      // With hardware digest, the single SignBufferEx line must not carry the caller's tag because
      // it ran on a worker; without it, it must carry that tag.
      EXPECT_EQ(line.find(caller) == std::string::npos, hardwareDigest) << line;
    }
    EXPECT_EQ(signs, 1);
    if (hardwareDigest) {
      // While the worker signs, the caller keeps pumping, so the 2600 ms delay gives at least two
      // steps; signing on the caller gives none.
      EXPECT_GE(gMessageSteps.load(), 2);
    } else {
      EXPECT_EQ(gMessageSteps.load(), 0);
    }
  }
  // The hook is removed, so later tests no longer call CountStep.
  magnacsp::SetMessageStepHook(nullptr);
}

TEST_F(Sign, SignatureValue) {
  auto wrapper = Make(Params());
  const std::string sign = Detached(*wrapper, "v");
  int32_t length = 0;
  // A null output buffer only asks for the length.
  ASSERT_EQ(wrapper->GetSignatureValue(sign.data(), static_cast<int32_t>(sign.size()), nullptr, length), 0);
  EXPECT_EQ(length, 256);  // RSA-2048
  std::string value(static_cast<std::size_t>(length), '\0');
  int32_t small = length - 1;
  // One byte too few returns 160, whose message text in the table says the given buffer is smaller
  // than required, and writes the needed length back.
  EXPECT_EQ(wrapper->GetSignatureValue(sign.data(), static_cast<int32_t>(sign.size()), value.data(), small),
            160);
  EXPECT_EQ(small, length);
  EXPECT_EQ(wrapper->GetSignatureValue(sign.data(), static_cast<int32_t>(sign.size()), value.data(), length),
            0);
  // The extracted value appears byte for byte inside the signature.
  EXPECT_NE(sign.find(value), std::string::npos);
  const std::string envelope = mgtest::EnvelopeFor(SharedPki().user, "v");
  // A message that is not a signature, and a null input, both give kErrNoData.
  EXPECT_EQ(
      wrapper->GetSignatureValue(envelope.data(), static_cast<int32_t>(envelope.size()), nullptr, length),
      magnacsp::kErrNoData);
  EXPECT_EQ(wrapper->GetSignatureValue(nullptr, 10, nullptr, length), magnacsp::kErrNoData);
}

TEST_F(Sign, SigningWithRelaxedFlagsNeverReachesAnotherThreadsVerification) {
  magnacsp::TMProSecKeysParams params = Params();
  params.CertificateVerifyFlagOnSign = 0x01;  // would let an expired certificate pass
  auto signer = Make(params);
  auto verifier = Make(Params());
  const std::string data = "race";
  const std::string expired = mptest::SignDetached(SharedOpsPki().expired, data);
  Detached(*signer, data);
  std::atomic<bool> stop{false};
  // The signer, whose sign flag would accept an expired certificate, keeps signing on another
  // thread while this thread verifies.
  std::thread signing([&] {
    while (!stop) Detached(*signer, data);
  });
  for (int i = 0; i < 40; ++i) {
    std::u16string uid;
    // Every one of the 40 strict verifications of the expired signature must still fail with 10,
    // so the signer's temporary flags never reach the other wrapper's verification.
    ASSERT_EQ(Verify(*verifier, data, expired, uid), 10) << "run " << i;
  }
  stop = true;
  signing.join();
  EXPECT_EQ(LastVerifyFlags(), "0x80000000");
}

#if !defined(_WIN32)
TEST_F(Sign, DetachedSignaturesPassOpensslCmsVerify) {
  // The test is skipped where the openssl tool cannot be run.
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  auto wrapper = Make(Params());
  const std::string data = "interop with the openssl tool";
  const std::string sign = Detached(*wrapper, data);
  const std::u16string dataFile = Dir(u"data.bin"), signFile = Dir(u"sign.p7s"), caFile = Dir(u"ca.pem");
  kittest::WriteFile(dataFile, data);
  kittest::WriteFile(signFile, sign);
  kittest::WriteFile(caFile, SharedPki().ca.pem);
  kittest::WriteFile(Dir(u"user.pem"), SharedPki().user.pem);
  // The command verifies the DER signature against the detached data file, with the CA as trust
  // anchor and the user certificate supplied separately; only the exit status is checked, and
  // output goes to /dev/null.
  const std::string command = "openssl cms -verify -binary -inform DER -in '" + kittest::U8(signFile) +
                              "' -content '" + kittest::U8(dataFile) + "' -CAfile '" + kittest::U8(caFile) +
                              "' -certfile '" + kittest::U8(Dir(u"user.pem")) +
                              "' -purpose any -out /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
#endif

}  // namespace
