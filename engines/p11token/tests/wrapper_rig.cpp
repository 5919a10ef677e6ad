/*
 * Provides the shared harness for the wrapper tests. It keeps a process-wide root whose EXE folder
 * holds the token libraries under their native file names, PIN and keyboard hooks that answer from
 * static scripts the tests edit, and a settable clock installed into the platform layer.
 * WrapperTest::SetUp points p11standin at the test's token folder and call log through environment
 * variables, resets the process password callbacks and installs the keyboard and clock hooks.
 * TearDown unloads the library and removes them again. Helpers create tokens and keys through
 * p11standin, build wrappers with the Ex callback already set, and count the calls written to the
 * log.
 */
#include "wrapper_rig.h"

#include "ExtLibs.h"

namespace p11token::rig {

// One script shared by both PIN callbacks and the tests, which reset it by assigning a fresh
// TPinSource.
TPinSource& Pin() {
  static TPinSource pin;
  return pin;
}

namespace {

// Records the call and the buffer size offered. A refusal returns 0 and writes nothing.
eng::LongBool KIT_STDCALL PinEx(const char16_t*, char16_t* buffer, int32_t size) {
  TPinSource& pin = Pin();
  ++pin.Calls;
  pin.SizeSeen = size;
  if (pin.Refuse) return 0;
  // Writes what a host may write: up to size characters, the last one the terminating zero.
  const std::size_t n = std::min<std::size_t>(pin.Answer.size(), static_cast<std::size_t>(size) - 1);
  // For example, size 512 and answer "1234" give n = 4 and the buffer "1234" followed by a zero.
  pin.Answer.copy(buffer, n);
  buffer[n] = 0;
  return -1;
}

// Forwards with no prompt, so both callback kinds update the same counters.
eng::LongBool KIT_STDCALL PinSimple(char16_t* buffer, int32_t size) { return PinEx(nullptr, buffer, size); }

bool KeyboardAvailable() { return Keyboard().Available; }
// The prompt and the last two arguments are ignored; the scripted code is what the wrapper sees as
// the dialog's result.
int32_t KeyboardRequest(const std::u16string&, std::u16string& pin, int32_t, uint8_t) {
  TKeyboardScript& k = Keyboard();
  ++k.Calls;
  pin = k.Answer;  // what the dialog holds, whatever it answers
  return k.Code;
}
// Installed by SetUp through SetPinKeyboard and removed by TearDown.
const TPinKeyboard kTestKeyboard{&KeyboardAvailable, &KeyboardRequest};

plat::DateTime gNow;
// The only time source the wrapper sees while kClock is installed. It changes only through
// SetClock and AdvanceClock.
plat::DateTime ClockNow() { return gNow; }
const plat::ClockHooks kClock{nullptr, nullptr, &ClockNow, nullptr};

// Counts days relative to the Unix epoch. Months are shifted so the year starts in March and a
// leap day falls last. For m = 1, (153*10+2)/5 = 306 days precede it in the shifted year, and each
// 400-year era holds 146097 days.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. The day count is moved to March-based eras, split into year of era and
// day of year, then mapped back to a calendar month and a January-based year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Built once per process by the static initialiser. The folder is the process-wide temporary
// directory, not the per-test FDir, so the copied libraries are shared by every test.
const kittest::TempDir& Root() {
  static const kittest::TempDir* root = [] {
    const kittest::TempDir* dir = &kittest::ProcessTempDir();
    plat::ForceDirectories(*dir / u"EXE");
    fnd::SetRoot(dir->path());
    for (const char16_t* name : {p11::kRutokenLibrary, p11::kJaCartaLibrary, p11::kJaCarta2Library}) {
      const std::u16string file = Native(name);
      plat::CopyFileTo(kittest::BinDir() + file,
                       dir->path() + u"EXE" + std::u16string(1, plat::kPathDelimiter) + file, false);
    }
    return dir;
  }();
  return *root;
}

}  // namespace

std::u16string ExeDir() { return Root().path() + u"EXE" + std::u16string(1, plat::kPathDelimiter); }

eng::TPassRequestExFunc ExCallback() { return &PinEx; }
eng::TPassRequestFunc SimpleCallback() { return &PinSimple; }

TKeyboardScript& Keyboard() {
  static TKeyboardScript keyboard;
  return keyboard;
}

void SetClock(int year, int month, int day, int hour, int minute, int second) {
  gNow = plat::DateTime{year, month, day, hour, minute, second, 0, 0};
}

// Converts the clock to absolute seconds, adds the step and splits the result back. For example,
// 23:59:58 plus 3 s gives 86401 s past that day's start: one day on, and 00:00:01.
void AdvanceClock(int seconds) {
  int64_t total = DaysFromCivil(gNow.year, gNow.month, gNow.day) * 86400 + gNow.hour * 3600 +
                  gNow.minute * 60 + gNow.second + seconds;
  const int64_t days = total / 86400;
  total %= 86400;
  CivilFromDays(days, gNow.year, gNow.month, gNow.day);
  gNow.hour = static_cast<int>(total / 3600);
  gNow.minute = static_cast<int>(total / 60 % 60);
  gNow.second = static_cast<int>(total % 60);
}

// Maps a Windows-style library name to the platform's file name and keeps only the file part.
std::u16string Native(std::u16string_view windowsName) {
  return plat::ExtractFileName(plat::MapLibraryName(windowsName));
}

// Created once and never freed, so every certificate issued in the process chains to the same CA.
const gost::TTestCA& TestCA() {
  static gost::TTestCA* ca = [] {
    auto* made = new gost::TTestCA();
    gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", *made);
    return made;
  }();
  return *ca;
}

// Root() runs first so the program root is set before anything is loaded. UnloadDLL then makes the
// next wrapper load the library afresh, under the environment set here.
void WrapperTest::SetUp() {
  Root();
  UnloadDLL();
  plat::SetEnv(u"P11_STANDIN_TOKENS", FDir.path() + u"tokens");
  plat::SetEnv(u"P11_STANDIN_LOG", FDir.path() + u"calls.log");
  plat::UnsetEnv(u"P11_STANDIN_INJECT");
  plat::UnsetEnv(u"P11_STANDIN_SLOT_EVENT");
  plat::ForceDirectories(FDir.path() + u"tokens");
  ResetProcessPasswordCallbacks();
  Pin() = TPinSource{};
  Keyboard() = TKeyboardScript{};
  SetPinKeyboard(&kTestKeyboard);
  SetClock(2026, 3, 10, 12, 0, 0);
  plat::SetClockHooks(&kClock);
}

void WrapperTest::TearDown() {
  UnloadDLL();
  plat::SetClockHooks(nullptr);
  SetPinKeyboard(nullptr);
  ResetProcessPasswordCallbacks();
  for (const char16_t* name :
       {u"P11_STANDIN_TOKENS", u"P11_STANDIN_LOG", u"P11_STANDIN_INJECT", u"P11_STANDIN_SLOT_EVENT"})
    plat::UnsetEnv(name);
}

// A failing ASSERT here returns only from this helper. The calling test goes on, with the failure
// recorded.
void WrapperTest::AddToken(const std::string& name, p11::CK_SLOT_ID slot, const std::string& reader,
                           const std::string& serial, const std::string& pin,
                           std::vector<p11::CK_MECHANISM_TYPE> dropped) {
  p11standin::TTokenLayout layout;
  layout.Name = name;
  layout.Slot = slot;
  layout.Reader = reader;
  layout.Serial = serial;
  layout.Pin = pin;
  layout.Dropped = std::move(dropped);
  ASSERT_TRUE(p11standin::CreateToken(Tokens(), layout));
}

// The key id is 01 followed by the serial byte. EXPECT is used because the helper returns a value;
// on failure the returned certificate comes from the untouched TIssuedKey.
TBytes WrapperTest::Issue(const std::string& token, gost::TKeyKind kind, uint8_t serial,
                          const std::string& cn) {
  p11standin::TIssuedKey issued;
  const gost::TNamePairs subject = {{"2.5.4.3", cn}, {"2.5.4.6", "RU"}};
  EXPECT_TRUE(p11standin::IssueKeyOnToken(Tokens(), token, kind, subject, TBytes{0x01, serial}, "key",
                                          TestCA(), issued));
  return issued.CertificateDer;
}

// Every wrapper gets the Ex callback, and since the first callbacks are kept for the process,
// tests that need another source reset them after this call.
std::unique_ptr<TARDToken_DLL> WrapperTest::Wrapper(std::u16string_view device, std::u16string_view serial,
                                                    int32_t signMode) {
  TUserParam params;
  params.SerialNo = serial;
  params.DeviceName = device;
  params.SignMode = signMode;
  params.HashAlg = u"GOST";
  params.SignAlg = u"GOST2001";
  int32_t error = -1;
  auto wrapper = std::make_unique<TARDToken_DLL>(error, params);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(wrapper->IsAllFunctionInited());
  wrapper->SetInternalPasswordCallback(nullptr, ExCallback());
  return wrapper;
}

// Counts only log lines that begin with the name and a space, so a longer name sharing the prefix,
// or a mention inside a line, is not counted.
int WrapperTest::Calls(const std::string& function) const {
  const std::string log = kittest::ReadFile(FDir / u"calls.log");
  int n = 0;
  for (std::size_t pos = 0; (pos = log.find(function + " ", pos)) != std::string::npos; ++pos)
    if (pos == 0 || log[pos - 1] == '\n') ++n;
  return n;
}

void WrapperTest::ClearCalls() const { kittest::WriteFile(FDir / u"calls.log", ""); }

// An unknown token name gives an empty list.
std::vector<p11standin::TObject> WrapperTest::Objects(const std::string& token) const {
  for (const p11standin::TToken& t : p11standin::ReadTokens(Tokens()))
    if (t.Name == token) return p11standin::ReadObjects(t);
  return {};
}

}  // namespace p11token::rig
