// The token wrapper against the token stand-in: tokens and slots, login and the PIN sources, the
// crypto-data cache's time-outs, the own certificate and the objects on the token.
#include <gtest/gtest.h>

#include <regex>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "wrapper_rig.h"

namespace p11token::rig {
namespace {

using gost::TKeyKind;

// ---------------------------------------------------------------------------------------------------
// Tokens

class Tokens : public WrapperTest {};

// Serials are compared after stripping leading zeros and ignoring case. The list joins the serials
// with CRLF in slot order.
TEST_F(Tokens, SerialsMatchWithoutLeadingZerosInAnyCase) {
  AddToken("a", 1, "Reader A", "ab12cd");
  AddToken("b", 2, "Reader B", "77");
  auto w = Wrapper(u"RuToken ECP", u"");
  ASSERT_EQ(w->LoadTokens(), 0);
  std::string list;
  ASSERT_EQ(w->GetTokenSerialList(list), 0);
  EXPECT_EQ(list, "ab12cd\r\n77");
  const struct {
    const char16_t* serial;
    int32_t result, index;
  } cases[] = {{u"00AB12CD", 0, 0}, {u"ab12cd", 0, 0}, {u"0077", 0, 1}, {u"ab12ce", -12, -1}, {u"", -14, -1}};
  for (const auto& c : cases) {
    int32_t index = -1;
    EXPECT_EQ(w->FindSlotBySerial(c.serial, index), c.result) << U8(c.serial);
    // The index is checked only on success, since nothing is asserted about it on failure.
    if (c.result == 0) {
      EXPECT_EQ(index, c.index) << U8(c.serial);
    }
  }
}

TEST_F(Tokens, ListingChangesBetweenTheTwoCallsAndMechanismQueries) {
  AddToken("a", 1, "Reader A", "1111");
  AddToken("b", 2, "Reader B", "2222");
  auto w = Wrapper(u"RuToken ECP", u"");
  {
    // The named token vanishes between the count call and the fill call of the slot listing; the
    // listing still succeeds.
    kittest::EnvScope event(u"P11_STANDIN_SLOT_EVENT", u"vanish:a");
    std::string list;
    ASSERT_EQ(w->GetTokenSerialList(list), 0);
    EXPECT_EQ(list, "2222");  // the removed token's slot is skipped
  }
  {
    // The event is armed by C_Initialize: a fresh start of the library.
    w.reset();
    UnloadDLL();
    w = Wrapper(u"RuToken ECP", u"");
    AddToken("c", 3, "Reader C", "3333");
    kittest::EnvScope event(u"P11_STANDIN_SLOT_EVENT", u"appear:c");
    std::string list = "x";
    // The token appears after the count was taken, so the fill call finds the array too small, and
    // the wrapper passes that code on.
    EXPECT_EQ(w->GetTokenSerialList(list), 336);  // the array of the first count is too small
  }
  // Empties the call log, so the counts below cover only the mechanism queries.
  ClearCalls();
  p11::CK_MECHANISM_INFO info{};
  // With two tokens and no serial the query is ambiguous. The wrapper answers -28 before any
  // C_GetMechanismInfo call, an unknown serial gives -12, and the library's 112 for an unknown
  // mechanism is passed through.
  EXPECT_EQ(w->GetMechanismInfo(0x1200, u"", info), -28);
  EXPECT_EQ(Calls("C_GetMechanismInfo"), 0);
  ASSERT_EQ(w->GetMechanismInfo(0x1200, u"2222", info), 0);
  EXPECT_NE(info.flags & p11::CKF_GENERATE_KEY_PAIR, 0u);
  EXPECT_EQ(w->GetMechanismInfo(0x1200, u"9999", info), -12);
  EXPECT_EQ(w->GetMechanismInfo(0x7777, u"2222", info), 112);
}

// With no token at all, the empty-serial query gives -29 instead of the -28 given when there are
// several tokens.
TEST_F(Tokens, NoTokenAnswers29) {
  auto w = Wrapper(u"RuToken ECP", u"");
  p11::CK_MECHANISM_INFO info{};
  EXPECT_EQ(w->GetMechanismInfo(0x1200, u"", info), -29);
}

// ---------------------------------------------------------------------------------------------------
// Login

class Login : public WrapperTest {
 protected:
  // Token "a" sits in slot 1 with serial 1111 and the PIN the cases answer with. FCert is issued
  // for a key placed on that token.
  void SetUp() override {
    WrapperTest::SetUp();
    AddToken("a", 1, "Reader A", "1111", "1234");
    FCert = Issue("a", TKeyKind::Gost2001, 1);
  }
  // Builds a wrapper on serial 1111 with the given SafeDevice and the own certificate loaded. It
  // uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<TARDToken_DLL> Ready(std::u16string_view device = u"RuToken ECP", int32_t safeDevice = 0) {
    auto w = Wrapper(device, u"1111");
    TUserParam p = w->UserParams();
    p.SafeDevice = safeDevice;
    w->SetupUserParams(p);
    EXPECT_EQ(w->LoadSelfPubKeyBuffer(FCert.data(), static_cast<int32_t>(FCert.size())), 0);
    return w;
  }
  // DER certificate whose key pair lies on token "a".
  TBytes FCert;
};

// Result codes: -8 when no PIN source exists, -9 when the user refuses, -15 for an empty PIN and
// 160 for a wrong PIN. A failed login leaves the session closed.
TEST_F(Login, PinSourcesAndTokenAnswers) {
  enum TSource { kEx, kSimple, kKeyboard, kNone };
  const struct {
    const char* name;
    TSource source;
    bool refuse;
    const char16_t* answer;
    int32_t keyboardCode;
    int32_t result;
  } cases[] = {
      {"callback", kEx, false, u"1234", 0, 0},
      {"simple callback", kSimple, false, u"1234", 0, 0},
      {"keyboard", kKeyboard, false, u"1234", 0, 0},
      {"no source", kNone, false, u"", 0, -8},
      {"refused", kEx, true, u"", 0, -9},
      {"empty", kEx, false, u"", 0, -15},
      // Only -1 is the user's refusal: another answer of the keyboard takes its text, and without one
      // ends as an empty PIN.
      {"keyboard refused", kKeyboard, false, u"", -1, -9},
      {"keyboard library's own code", kKeyboard, false, u"", 2, -15},
      {"keyboard missing entry", kKeyboard, false, u"", 13, -15},
      {"keyboard failed with text", kKeyboard, false, u"1234", 10, 0},
      {"wrong PIN", kEx, false, u"9999", 0, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset again after the wrapper is built, because Wrapper() installs ExCallback, and the first
    // callbacks are kept for the process. Without the second reset, that callback would be the
    // source in every case.
    ResetProcessPasswordCallbacks();
    Pin() = TPinSource{};
    Pin().Refuse = c.refuse;
    Pin().Answer = c.answer;
    // The keyboard is offered only in keyboard cases. It returns the case's code, with the answer
    // as the text the dialog holds.
    Keyboard() = TKeyboardScript{c.source == kKeyboard, c.keyboardCode, c.answer, 0};
    auto w = Wrapper(u"RuToken ECP", u"1111");
    ResetProcessPasswordCallbacks();
    if (c.source == kEx) w->SetInternalPasswordCallback(nullptr, ExCallback());
    if (c.source == kSimple) w->SetInternalPasswordCallback(SimpleCallback(), nullptr);
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(FCert.data(), static_cast<int32_t>(FCert.size())), 0);
    EXPECT_EQ(w->CheckSelfPrivKeyExist(), c.result);
    if (c.source == kEx || c.source == kSimple) {
      // The wrapper offers the host callback a buffer of 512 characters.
      EXPECT_EQ(Pin().SizeSeen, 512);
    }
    // A failed login leaves no session open.
    if (c.result != 0) {
      EXPECT_EQ(w->Session(), 0u);
    }
  }
  // With all ten tries left, nine wrong PINs answer 160, the tenth locks the token, and then the
  // right one is refused too.
  for (const auto& t : p11standin::ReadTokens(Tokens())) p11standin::WriteRetries(t, p11standin::kMaxRetries);
  Pin() = TPinSource{};
  Pin().Answer = u"0000";
  auto w = Ready();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w->CheckSelfPrivKeyExist(), 160);
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), 164);
  Pin().Answer = u"1234";
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), 164);
}

// Function-local static, because the debug callback is a plain function pointer with no context
// argument.
std::vector<std::string>& DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}
void KIT_STDCALL CollectDebug(const char16_t* text) { DebugLines().push_back(U8(text ? text : u"")); }

TEST_F(Login, LogLinesNameWrapperSlotSessionAndCarryNoPin) {
  Pin().Answer = u"1234";
  auto w = Ready();
  DebugLines().clear();
  // The collector is installed around this one call only. It is removed before any assertion, so a
  // failing ASSERT cannot leave it installed.
  fnd::SetCryptDebugCallBackProc(&CollectDebug);
  const int32_t result = w->CheckSelfPrivKeyExist();
  fnd::SetCryptDebugCallBackProc(nullptr);
  ASSERT_EQ(result, 0);
  // The two captures must be equal: the session number in the bracket prefix has to match the one
  // in the "Session=" text.
  const std::regex logged(
      R"(\[\d+\] \[1\]\[(\d+)\]\[Login\] Currently logged: Session=(\d+), Slot=1, Reader=Reader A)");
  int found = 0;
  for (const std::string& line : DebugLines()) {
    std::smatch m;
    if (std::regex_match(line, m, logged) && m[1] == m[2]) ++found;
    // Every line is checked, not just the matching one, to make sure no line carries the PIN.
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
  }
  EXPECT_EQ(found, 1);
}

// The second wrapper clears and re-sets its callbacks, yet the login still succeeds, asking the
// kept callback for the PIN exactly once.
TEST_F(Login, FirstCallbacksStayForTheProcess) {
  auto first = Ready();
  Pin().Answer = u"1234";
  auto second = Ready();
  second->SetInternalPasswordCallback(nullptr, nullptr);
  second->SetInternalPasswordCallback(SimpleCallback(), ExCallback());
  EXPECT_EQ(second->CheckSelfPrivKeyExist(), 0);
  EXPECT_EQ(Pin().Calls, 1);
}

// SafeDevice 1 on a reader that does not satisfy it fails with -30 before any session is opened or
// any PIN is asked for.
TEST_F(Login, SafeDeviceIsRequiredBeforeAnySession) {
  auto w = Ready(u"RuToken ECP", 1);
  ClearCalls();
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), -30);
  EXPECT_EQ(Calls("C_OpenSession"), 0);
  EXPECT_EQ(Pin().Calls, 0);
}

// The reader name given to token "s" satisfies SafeDevice 1. Login succeeds and switches to
// hardware hashing once.
TEST_F(Login, SafeTouchReaderLogsInAndSwitchesHardwareHashing) {
  AddToken("s", 5, "SAFETECH SAFETOUCH 0", "5555");
  const TBytes cert = Issue("s", TKeyKind::Gost2001, 5);
  auto w = Wrapper(u"eToken GOST / JaCarta GOST", u"5555");
  TUserParam p = w->UserParams();
  p.SafeDevice = 1;
  w->SetupUserParams(p);
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(cert.data(), static_cast<int32_t>(cert.size())), 0);
  ClearCalls();
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), 0);
  EXPECT_EQ(Calls("useHardwareHash"), 1);
}

// ---------------------------------------------------------------------------------------------------
// The crypto-data cache

class Cache : public Login {};

// Each step checks again after the clock moves. "3 s apart" stays within the 5 s idle limit, so
// there is one login. A 6 s gap exceeds it, giving two logins. Twenty 3 s steps plus 1 s make 61
// s, past the 60 s key limit, so there are two logins. A zero limit forces a login on every check:
// one plus two steps gives three.
TEST_F(Cache, TimeOutsDecideWhenTheKeyIsLoadedAgain) {
  auto w = Ready();
  const TBytes other = Issue("a", TKeyKind::Gost2001, 9);
  const struct {
    const char* name;
    int32_t lrk, lok;
    std::vector<int> steps;  // seconds before each further check
    int logins;
  } cases[] = {
      {"3 s apart", 60, 5, {3, 3}, 1},
      {"6 s apart", 60, 5, {6}, 2},
      {"a minute after the load", 60, 5, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1}, 2},
      {"key time-out 0", 0, 5, {0, 0}, 3},
      {"idle time-out 0", 60, 0, {0, 0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUserParam p = w->UserParams();
    p.LRK_TO = c.lrk;
    p.LOK_TO = c.lok;
    w->SetupUserParams(p);
    // Resets the clock for each case, so time from earlier cases does not carry over.
    SetClock(2026, 3, 10, 12, 0, 0);
    AdvanceClock(0);
    // Starts with a fresh load: another own certificate handed in and then this one again.
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(other.data(), static_cast<int32_t>(other.size())), 0);
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(FCert.data(), static_cast<int32_t>(FCert.size())), 0);
    // Counts only the logins of this case, not the one Ready() may have made.
    Pin().Calls = 0;
    ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
    for (int step : c.steps) {
      AdvanceClock(step);
      ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
    }
    EXPECT_EQ(Pin().Calls, c.logins);
  }
}

// 23:59:58 plus 3 s is within the 5 s idle limit, so the second login comes only from crossing
// midnight.
TEST_F(Cache, MidnightAndTheNextDayExpire) {
  auto w = Ready();
  SetClock(2026, 3, 10, 23, 59, 58);
  ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
  AdvanceClock(3);
  ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
  EXPECT_EQ(Pin().Calls, 2);
  // The same time of day a day later: the times of day are equal, the dates are not.
  AdvanceClock(86400);
  ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
  EXPECT_EQ(Pin().Calls, 3);
}

TEST_F(Cache, VerifySessionEndsTheLoginAndLogoutForgetsTheSharedSession) {
  auto w = Ready();
  w->SetupUserParams([&] {
    TUserParam p = w->UserParams();
    p.SignMode = 1;
    return p;
  }());
  // A raw signature made elsewhere (a second wrapper) is verified first: a read-only session opens.
  auto signer = Ready();
  // The buffer size goes in and the signature length comes out. It is reset before each signing
  // because the previous call overwrote it.
  uint8_t sig[4096];
  int32_t size = sizeof sig;
  TUserParam raw = signer->UserParams();
  raw.SignMode = 1;
  signer->SetupUserParams(raw);
  ASSERT_EQ(signer->SignData("data", 4, size, sig), 0);
  signer.reset();
  ASSERT_EQ(w->LoadPubKeyBuffer(FCert.data(), static_cast<int32_t>(FCert.size())), 0);
  ClearCalls();
  std::u16string uid;
  // Verification opens one session without logging in. Session() stays 0, and VerifySession()
  // holds the read-only session.
  ASSERT_EQ(w->VerifyData("data", 4, uid, size, sig), 0);
  EXPECT_EQ(w->Session(), 0u);
  EXPECT_NE(w->VerifySession(), 0u);
  EXPECT_EQ(Calls("C_OpenSession"), 1);
  EXPECT_EQ(Calls("C_Login"), 0);
  // Signing logs in (a PIN), closing the read-only session; verification then shares the login session.
  Pin().Calls = 0;
  size = sizeof sig;
  ASSERT_EQ(w->SignData("data", 4, size, sig), 0);
  EXPECT_EQ(Pin().Calls, 1);
  // After signing, verification reuses the login session instead of opening another.
  EXPECT_EQ(w->VerifySession(), w->Session());
  ASSERT_EQ(w->VerifyData("data", 4, uid, size, sig), 0);
  // A failing call logs out: the closed login session is not kept as the verification session.
  kittest::EnvScope inject(u"P11_STANDIN_INJECT", u"C_Sign=6");
  size = sizeof sig;
  // The injected code 6 from C_Sign is returned as it is, and both session fields end at 0.
  EXPECT_EQ(w->SignData("data", 4, size, sig), 6);
  EXPECT_EQ(w->Session(), 0u);
  EXPECT_EQ(w->VerifySession(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Own certificate and objects

class OwnCertificate : public Login {};

// Runs the same sequence for two devices. The token is cleaned at the end of each round, so the
// second device also has to write the certificate.
TEST_F(OwnCertificate, SameAgainChangesNothingAnotherLogsInAndIsWrittenWhenAbsent) {
  for (const char16_t* device : {u"RuToken ECP", u"JaCarta-2 GOST"}) {
    SCOPED_TRACE(U8(device));
    auto w = Wrapper(device, u"1111");
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(FCert.data(), static_cast<int32_t>(FCert.size())), 0);
    Pin().Calls = 0;
    ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
    std::string pem;
    crt::EncodePEMCertificate(FCert.data(), static_cast<int32_t>(FCert.size()), pem);
    // The same certificate in PEM counts as unchanged: the call count stays at the first login.
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(pem.data(), static_cast<int32_t>(pem.size())), 0);
    ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
    EXPECT_EQ(Pin().Calls, 1);

    const TBytes other = Issue("a", TKeyKind::Gost2001, 0x42);
    ClearCalls();
    ASSERT_EQ(w->LoadSelfPubKeyBuffer(other.data(), static_cast<int32_t>(other.size())), 0);
    ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
    EXPECT_EQ(Pin().Calls, 2);
    EXPECT_EQ(Calls("C_CreateObject"), 1);
    std::u16string uid;
    ASSERT_EQ(w->GetCurrentUID(uid), 0);
    // Issuing with serial byte 0x42 gives UID "0142". The same text, as ASCII bytes, becomes the
    // written object's CKA_ID.
    EXPECT_EQ(uid, u"0142");
    // The written object: the UID as its identifier; on the JaCarta-2 the serial as a DER INTEGER.
    bool found = false;
    for (const auto& o : Objects("a")) {
      const TBytes* id = o.Find(p11::CKA_ID);
      if (o.Number(p11::CKA_CLASS) != p11::CKO_CERTIFICATE || !id || *id != TBytes{'0', '1', '4', '2'})
        continue;
      found = true;
      EXPECT_EQ(*o.Find(p11::CKA_VALUE), other);
      if (U8(device) == "JaCarta-2 GOST") {
        ASSERT_NE(o.Find(p11::CKA_SERIAL_NUMBER), nullptr);
        EXPECT_EQ(*o.Find(p11::CKA_SERIAL_NUMBER), (TBytes{0x02, 0x02, 0x01, 0x42}));
        EXPECT_NE(o.Find(p11::CKA_SUBJECT), nullptr);
      } else {
        EXPECT_EQ(o.Find(p11::CKA_SERIAL_NUMBER), nullptr);
      }
    }
    EXPECT_TRUE(found);
    // Found on the token the next time: not written again.
    auto again = Wrapper(device, u"1111");
    ASSERT_EQ(again->LoadSelfPubKeyBuffer(other.data(), static_cast<int32_t>(other.size())), 0);
    ClearCalls();
    ASSERT_EQ(again->CheckSelfPrivKeyExist(), 0);
    EXPECT_EQ(Calls("C_CreateObject"), 0);
    // Clean for the next device: remove the written certificate object.
    for (const auto& t : p11standin::ReadTokens(Tokens()))
      for (const auto& o : p11standin::ReadObjects(t))
        if (o.Number(p11::CKA_CLASS) == p11::CKO_CERTIFICATE && o.Find(p11::CKA_ID) &&
            *o.Find(p11::CKA_ID) == TBytes{'0', '1', '4', '2'})
          p11standin::DeleteObject(t, o.Handle);
  }
}

// No own certificate gives -16 from the key check and -11 from the UID. A certificate path that
// cannot be read gives -17 and -18.
TEST_F(OwnCertificate, NoCertificateAndUnreadableFile) {
  auto w = Wrapper(u"RuToken ECP", u"1111");
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), -16);
  std::u16string uid;
  EXPECT_EQ(w->GetCurrentUID(uid), -11);
  TUserParam p;
  p.SerialNo = u"1111";
  p.PubKey = FDir / u"missing.cer";
  int32_t error = 0;
  TARDToken_DLL fromFile(error, p);
  fromFile.SetInternalPasswordCallback(nullptr, ExCallback());
  EXPECT_EQ(fromFile.CheckSelfPrivKeyExist(), -17);
  EXPECT_EQ(fromFile.GetCurrentUID(uid), -18);
  // Once the file exists, the same wrapper succeeds, so the path is read again on the next call
  // rather than once at construction.
  ASSERT_TRUE(kittest::WriteFile(p.PubKey, std::string(FCert.begin(), FCert.end())));
  EXPECT_EQ(fromFile.CheckSelfPrivKeyExist(), 0);
  EXPECT_EQ(fromFile.GetCurrentUID(uid), 0);
  EXPECT_EQ(uid, u"0101");
}

class Objects : public Login {};

// Three key pairs with ids 01 02 and 01 03 among them. The certificate in use belongs to the
// second.
TEST_F(Objects, MissingPrivateKeyTheMatchingPublicKeyAndSearchesAfterAMiss) {
  const TBytes second = Issue("a", TKeyKind::Gost2001, 2, "Second");
  const TBytes third = Issue("a", TKeyKind::Gost2001, 3, "Third");
  auto w = Wrapper(u"RuToken ECP", u"1111");
  // The second of three public keys is the certificate's.
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(second.data(), static_cast<int32_t>(second.size())), 0);
  ASSERT_EQ(w->CheckSelfPrivKeyExist(), 0);
  bool exists = true;
  // A miss answers 0 with exists false, and the next search must still find the key with id 01 03.
  ASSERT_EQ(w->PrivKeyExist("{no such key}", exists), 0);
  EXPECT_FALSE(exists);
  ASSERT_EQ(w->PrivKeyExist(std::string("\x01\x03", 2), exists), 0);  // the search after the miss works
  EXPECT_TRUE(exists);
  // Without the private key of the third pair: -24.
  for (const auto& t : p11standin::ReadTokens(Tokens()))
    for (const auto& o : p11standin::ReadObjects(t))
      if (o.Number(p11::CKA_CLASS) == p11::CKO_PRIVATE_KEY && *o.Find(p11::CKA_ID) == TBytes{0x01, 0x03})
        p11standin::DeleteObject(t, o.Handle);
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(third.data(), static_cast<int32_t>(third.size())), 0);
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), -24);
  // A certificate whose key is on no token: -23.
  gost::TKeyPair pair;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, pair));
  const TBytes stranger =
      gost::IssueCertificate(TestCA(), TKeyKind::Gost2001, {{"2.5.4.3", "X"}}, pair.Public, {7});
  ASSERT_EQ(w->LoadSelfPubKeyBuffer(stranger.data(), static_cast<int32_t>(stranger.size())), 0);
  EXPECT_EQ(w->CheckSelfPrivKeyExist(), -23);
}

}  // namespace
}  // namespace p11token::rig
