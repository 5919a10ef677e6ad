// PIN entry through the on-screen keyboard library, against the keyboard stand-in, called from a
// library of its own folder as the engines call it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QmVKCnst.h"
#include "fixture_client.h"
#include "kittest.h"
#include "platform.h"
#include "smartcard_test_support.h"

namespace {

// The platform's file name for the keyboard library; tests copy the library under this name and
// look it up among the loaded modules under it too.
const std::u16string kFile = kittest::LibraryFile(u"QmVK");

// Each test gets its own temporary folder. Two environment variables point the keyboard library's
// script and call log into that folder, and beside_ names the library's copy in the fixture
// library's folder.
class VKTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp_ exists before script_ and log_ use it to build
  // their paths. beside_ is the fixture's folder followed by kFile.
  VKTest()
      : script_(u"QMVK_STANDIN_SCRIPT", tmp_ / u"script.txt"),
        log_(u"QMVK_STANDIN_LOG", tmp_ / u"calls.log"),
        beside_(sctest::Fixture::Dir() + kFile) {}

  // The library is unloaded before its copy is removed, so the file is no longer in use when it is
  // deleted.
  ~VKTest() override {
    FreeVKDLL();
    plat::RemoveFile(beside_);
  }

  bool LoadVKDLL() { return fixture_.LoadVKDLL(); }
  void FreeVKDLL() { fixture_.FreeVKDLL(); }
  // Forwards to the fixture. The answer is 0 when input was read into value, otherwise the code of
  // the step that failed.
  int32_t RequestPassword(const std::u16string& caption, const std::u16string& prompt,
                          const std::u16string& hint, std::u16string& value, int32_t maxLen, uint8_t flag) {
    return fixture_.RequestPassword(caption, prompt, hint, value, maxLen, flag);
  }
  int32_t RequestPin(const std::u16string& keyName, std::u16string& pin, int32_t maxLen, uint8_t flag) {
    return fixture_.RequestPin(keyName, pin, maxLen, flag);
  }

  // Puts a copy of the stand-in (or of one of its variants) beside the test program.
  void Install(const std::u16string& variant = u"") {
    // An empty variant takes the plain build; any other variant takes BinDir +
    // "vk-variants/<variant>/" + kFile. For example, "without-Show" copies the build from which
    // Show is missing.
    const std::u16string from = variant.empty() ? kittest::BinDir() + kFile
                                                : kittest::BinDir() + u"vk-variants" + plat::kPathDelimiter +
                                                      variant + plat::kPathDelimiter + kFile;
    // An ASSERT inside a helper returns only from the helper, so the calling test keeps running
    // after a failed copy.
    ASSERT_TRUE(plat::CopyFileTo(from, beside_, false)) << kittest::U8(from);
  }
  void Script(const std::string& text) { ASSERT_TRUE(kittest::WriteFile(tmp_ / u"script.txt", text)); }
  // One line per call the keyboard library received, in the order it received them.
  std::vector<std::string> Calls() { return sctest::ReadLines(tmp_ / u"calls.log"); }
  // The calls without the NewForm line (which names the copy's path).
  std::vector<std::string> CallsAfterNewForm() {
    std::vector<std::string> calls = Calls();
    // rfind with position 0 is a starts-with test. Only the first line is dropped, and only when
    // it starts with "NewForm ", because that line carries the copy's path, which differs from run
    // to run.
    if (!calls.empty() && calls.front().rfind("NewForm ", 0) == 0) calls.erase(calls.begin());
    return calls;
  }

  kittest::TempDir tmp_;
  sctest::EnvScope script_, log_;
  sctest::Fixture fixture_;
  std::u16string beside_;
};

// Nothing is installed beside the fixture, so loading fails. The request then answers
// kVKLibraryMissing, leaves the pin as it was and makes no call at all.
TEST_F(VKTest, AbsentLibraryAnswersOneAndLeavesThePin) {
  EXPECT_FALSE(LoadVKDLL());
  std::u16string pin = u"unchanged";
  EXPECT_EQ(RequestPin(u"key", pin, -1, 0), smartcard::kVKLibraryMissing);
  EXPECT_EQ(pin, u"unchanged");
  EXPECT_TRUE(Calls().empty());
}

// With no form set in the script, the form number is 1. A maximum length of -1 is sent as 255
// under id 109, flag 1 is sent as "TRUE" under 113, and the prompt gets the key name appended.
// Input is read in two calls: the first, with nil, gets the length 4, and the second fills a
// buffer of that length.
TEST_F(VKTest, PinRequestSendsTheDialogParametersAndReturnsTheInput) {
  Install();
  Script("answer=1234\n");
  std::u16string pin;
  ASSERT_EQ(RequestPin(u"Ключ 1", pin, -1, 1), 0);
  EXPECT_EQ(pin, u"1234");
  const std::vector<std::string> expected = {
      "SetParamData 1 101 1 \"Pass\" \"Pin code for the key: Ключ 1\" -> 0",
      "SetParamData 1 109 255 \"Pass\" nil -> 0",
      "SetParamData 1 113 0 nil \"TRUE\" -> 0",
      "SetParamData 1 105 0 nil \"Password\" -> 0",
      "SetParamData 1 106 0 nil \"You may use system keyboard, but it is not recommended...\" -> 0",
      "Show 1 -> 0",
      "GetInputValue 1 \"Pass\" nil -> 0 length 4",
      "GetInputValue 1 \"Pass\" buffer 4 -> 0",
      "Close 1",
  };
  EXPECT_EQ(CallsAfterNewForm(), expected);
}

// "form=42" makes every later call carry form 42. Unlike RequestPin, which turns -1 into 255,
// RequestPassword sends no 109 line at all for -1.
TEST_F(VKTest, PasswordRequestWithoutLimitSendsNoLengthAndTheFlagAsFalse) {
  Install();
  Script("answer=secret\nform=42\n");
  std::u16string value;
  ASSERT_EQ(RequestPassword(u"Caption", u"Prompt", u"Hint", value, -1, 0), 0);
  EXPECT_EQ(value, u"secret");
  const std::vector<std::string> calls = CallsAfterNewForm();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "SetParamData 42 101 1 \"Pass\" \"Prompt\" -> 0");
  EXPECT_EQ(calls[1], "SetParamData 42 113 0 nil \"FALSE\" -> 0");
  EXPECT_EQ(calls[2], "SetParamData 42 105 0 nil \"Caption\" -> 0");
  EXPECT_EQ(calls[3], "SetParamData 42 106 0 nil \"Hint\" -> 0");
  EXPECT_EQ(sctest::CountPrefix(calls, "SetParamData 42 109"), 0);
}

// A maximum length of 8 reaches id 109 unchanged.
TEST_F(VKTest, ExplicitMaximumLengthIsSentAsGiven) {
  Install();
  Script("answer=12\n");
  std::u16string pin;
  ASSERT_EQ(RequestPin(u"k", pin, 8, 0), 0);
  EXPECT_EQ(sctest::CountPrefix(Calls(), "SetParamData 1 109 8 \"Pass\" nil"), 1);
}

// "show=5" makes Show answer 5, and that value becomes the request's answer. The input is never
// read, the pin keeps its old value, and Close is still the last call.
TEST_F(VKTest, CancelReturnsShowsCodeWithoutReadingTheInputAndClosesTheForm) {
  Install();
  Script("answer=1234\nshow=5\n");
  std::u16string pin = u"old";
  EXPECT_EQ(RequestPin(u"k", pin, -1, 0), 5);
  EXPECT_EQ(pin, u"old");
  const std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(sctest::CountPrefix(calls, "GetInputValue"), 0);
  EXPECT_EQ(calls.back(), "Close 1");
}

// Each of the five parameter ids is refused in turn with code 77. The log is deleted first so each
// round sees only its own calls. A length of 16 is passed so that id 109 is actually sent.
TEST_F(VKTest, RefusedParameterStopsTheDialogAndStillCloses) {
  Install();
  for (int id : {101, 109, 113, 105, 106}) {
    SCOPED_TRACE(id);
    plat::RemoveFile(tmp_ / u"calls.log");
    Script("answer=1\nrefuse=" + std::to_string(id) + "\nrefuse_code=77\n");
    std::u16string pin = u"old";
    EXPECT_EQ(RequestPin(u"k", pin, 16, 0), 77);
    EXPECT_EQ(pin, u"old");
    const std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    // The line just before Close must be the refused SetParamData. The blanks around the id make
    // it match the id field itself rather than digits inside another number.
    EXPECT_NE(calls[calls.size() - 2].find(" " + std::to_string(id) + " "), std::string::npos);
    EXPECT_EQ(sctest::CountPrefix(calls, "Show"), 0);
    EXPECT_EQ(calls.back(), "Close 1");
  }
}

// Each variant lacks one export. A missing NewForm or a missing GetInputValue both answer
// kVKEntryMissing, and a missing Close still lets the request answer 0.
TEST_F(VKTest, MissingEntryPointsGiveTheirCodes) {
  struct Case {
    const char16_t* variant;
    int32_t code;
    bool closed;
  };
  const Case cases[] = {
      {u"without-NewForm", smartcard::kVKEntryMissing, true},  // closed with form 0
      {u"without-SetParamData", smartcard::kVKSetParamDataMissing, true},
      {u"without-Show", smartcard::kVKShowMissing, true},
      {u"without-GetInputValue", smartcard::kVKEntryMissing, true},
      {u"without-Close", 0, false},  // Close's outcome never decides the request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.variant));
    plat::RemoveFile(tmp_ / u"calls.log");
    Install(c.variant);
    Script("answer=4321\n");
    std::u16string pin;
    EXPECT_EQ(RequestPin(u"k", pin, -1, 0), c.code);
    // The pin starts empty and is filled only on success, so every failing variant must leave it
    // empty.
    EXPECT_EQ(pin, c.code == 0 ? u"4321" : u"");
    EXPECT_EQ(sctest::CountPrefix(Calls(), "Close"), c.closed ? 1 : 0);
    if (std::u16string(c.variant) == u"without-NewForm") {
      EXPECT_EQ(Calls(), std::vector<std::string>{"Close 0"});
    }
    // The library is unloaded after each request, whether it succeeded or failed.
    EXPECT_EQ(plat::FindLoadedModule(kFile), nullptr);
  }
}

// The same installed copy serves both cases; only the script changes. An empty answer gives
// kVKNoInput, and a failing GetInputValue passes its own code, 9, straight through.
TEST_F(VKTest, EmptyInputAndOtherFailuresAreRefusals) {
  Install();
  struct Case {
    const char* script;
    int32_t code;
  };
  const Case cases[] = {
      {"answer=\n", smartcard::kVKNoInput},
      {"answer=1234\ninput_code=9\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script(c.script);
    std::u16string pin = u"old";
    EXPECT_EQ(RequestPin(u"k", pin, -1, 0), c.code);
    EXPECT_EQ(pin, u"old");
  }
}

// "length=with_zero" makes the reported length count the terminating zero. The pin must hold only
// the seven characters, and Cyrillic text checks that non-ASCII input arrives intact.
TEST_F(VKTest, LengthCountingTheTerminatingZeroPutsNoNulIntoThePin) {
  Install();
  Script("answer=пин-код\nlength=with_zero\n");
  std::u16string pin;
  ASSERT_EQ(RequestPin(u"k", pin, -1, 0), 0);
  EXPECT_EQ(pin, u"пин-код");
  EXPECT_EQ(pin.find(u'\0'), std::u16string::npos);
}

// The second and third requests succeed after the library was unloaded, so each request loads the
// library itself and frees it again, which clears VKLibraryPath.
TEST_F(VKTest, LibraryIsUnloadedAfterEveryRequest) {
  Install();
  Script("answer=1\n");
  ASSERT_TRUE(LoadVKDLL());
  EXPECT_NE(plat::FindLoadedModule(kFile), nullptr);
  for (int i = 0; i < 3; ++i) {
    std::u16string pin;
    EXPECT_EQ(RequestPin(u"k", pin, -1, 0), 0);
    EXPECT_EQ(plat::FindLoadedModule(kFile), nullptr);
    EXPECT_TRUE(fixture_.VKLibraryPath().empty());
  }
}

// A copy reachable only through PATH is never found. Once a copy sits beside the fixture's
// library, that copy is the one loaded.
TEST_F(VKTest, CopyBesideTheCallingLibraryWinsAndPathIsNeverSearched) {
  kittest::TempDir onPath;
  ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + kFile, onPath / kFile, false));
  std::u16string path;
  // The current PATH is read first, so the new value puts onPath in front of the existing entries.
  plat::GetEnv(plat::kPathVarName, path);
  sctest::EnvScope pathScope(std::u16string(plat::kPathVarName),
                             plat::ExcludeTrailingDelimiter(onPath.path()) + plat::kPathListSeparator + path);

  EXPECT_FALSE(LoadVKDLL()) << "only a copy on PATH must not be loaded";

  Install();
  ASSERT_TRUE(LoadVKDLL());
  const std::u16string loaded = fixture_.VKLibraryPath();
  // Only the folders are compared, upper-cased, so a difference in letter case does not fail the
  // test.
  EXPECT_EQ(plat::UpperCasePath(plat::ExtractFilePath(loaded)), plat::UpperCasePath(sctest::Fixture::Dir()));
  FreeVKDLL();
}

// An installation that keeps the keyboard library only in one of its root folder's EXE, SYSTEM and USER
// folders still gets it (after the calling library's and the host's folders).
TEST_F(VKTest, RootFoldersAreSearchedAfterTheCallersFolders) {
  // The root gets all three subfolders, but the library is copied into USER alone.
  kittest::TempDir root;
  for (const char16_t* sub : {u"EXE", u"SYSTEM", u"USER"}) ASSERT_TRUE(plat::CreateDir(root / sub));
  const std::u16string inUser = (root / u"USER") + plat::kPathDelimiter + kFile;
  ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + kFile, inUser, false));
  std::u16string path;
  plat::GetEnv(plat::kPathVarName, path);
  sctest::EnvScope pathScope(std::u16string(plat::kPathVarName), path);  // the root changes PATH

  EXPECT_FALSE(LoadVKDLL()) << "no root set yet";
  ASSERT_TRUE(fixture_.SetRoot(root.path()));
  ASSERT_TRUE(LoadVKDLL());
  // With a root set, the search reaches the USER folder when neither caller folder holds the
  // library.
  EXPECT_EQ(plat::UpperCasePath(fixture_.VKLibraryPath()), plat::UpperCasePath(inUser));
  FreeVKDLL();

  // A copy beside the calling library still comes first.
  Install();
  // With the root still set, the copy beside the fixture's library wins over the one in USER.
  ASSERT_TRUE(LoadVKDLL());
  EXPECT_EQ(plat::UpperCasePath(plat::ExtractFilePath(fixture_.VKLibraryPath())),
            plat::UpperCasePath(sctest::Fixture::Dir()));
  FreeVKDLL();
}

}  // namespace
