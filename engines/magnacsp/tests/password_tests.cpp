// Password callbacks: the one-source chain (extended callback, keyboard, simple callback), the text the
// library receives, and the wrong-password detection while keys load.
#include <mutex>

#include "QmVKLib.h"
#include "magnacsp_fixture.h"

namespace {

// Records what the callbacks saw and is reset before each test and each table row. It holds the
// key names given to the extended callback, the sizes offered to the simple one, and the answers
// to hand out.
struct HostCalls {
  std::vector<std::string> ex, simple;
  std::vector<std::u16string> answers;  // the extended callback's answers in turn; empty: refusal
  std::size_t next = 0;
};
// A function-local static, so the plain function pointers the engine calls can reach it.
HostCalls& Host() {
  static HostCalls calls;
  return calls;
}

eng::LongBool KIT_STDCALL ExCallback(const char16_t* keyName, char16_t* buffer, int32_t size) {
  Host().ex.push_back(kittest::U8(keyName ? keyName : u"(nil)"));
  if (Host().answers.empty()) return 0;
  // Answers are handed out in order, and the last one repeats once the list is used up.
  const std::u16string answer = Host().answers[std::min(Host().next++, Host().answers.size() - 1)];
  // An answer longer than size is refused rather than cut.
  if (static_cast<int32_t>(answer.size()) > size) return 0;
  answer.copy(buffer, answer.size());
  buffer[answer.size()] = 0;
  return 1;
}

eng::LongBool KIT_STDCALL SimpleCallback(char16_t* buffer, int32_t size) {
  // Records the room offered; the answer is always the fixed text "simple".
  Host().simple.push_back("asked " + std::to_string(size));
  std::u16string(u"simple").copy(buffer, 6);
  buffer[6] = 0;
  return 1;
}

class Passwords : public mgtest::MProTest {
 protected:
  void SetUp() override {
    MProTest::SetUp();
    // Clears the record left by an earlier test before the library is bound.
    Host() = HostCalls{};
    magnacsp::LoadMProDLL();
  }
  void TearDown() override {
    // Removes any keyboard library copied beside the program, so no later test finds a keyboard
    // source.
    plat::RemoveFile(KeyboardBeside());
    magnacsp::SetInternalPasswordCallback(nullptr, nullptr);
    MProTest::TearDown();
  }
  // The keyboard library is taken only from beside the program.
  static std::u16string KeyboardBeside() { return kittest::TestProgramDir() + kittest::LibraryFile(u"QmVK"); }
  static void PutKeyboard(bool present) {
    if (present)
      ASSERT_TRUE(
          plat::CopyFileTo(mgtest::BinDir() + kittest::LibraryFile(u"QmVK"), KeyboardBeside(), false));
    else
      plat::RemoveFile(KeyboardBeside());
  }
};

TEST_F(Passwords, OneSourceAnswers) {
  kittest::EnvScope script(u"QMVK_STANDIN_SCRIPT", tmp_ / u"vk.txt");
  // The script file is named through this variable, and its answer line is the text the third row
  // expects from the keyboard.
  kittest::WriteFile(tmp_ / u"vk.txt", "answer=4321\n");
  struct Row {
    const char* name;
    bool ex, simple, keyboard;
    std::vector<std::u16string> exAnswers;
    int32_t result;
    std::u16string password;
    std::size_t exCalls, simpleCalls;
  } rows[] = {
      {"extended only, though all are there", true, true, true, {u"pw"}, 2, u"pw", 1, 0},
      {"an extended refusal ends the request", true, true, true, {}, -1, u"", 1, 0},
      {"keyboard before the simple callback", false, true, true, {}, 4, u"4321", 0, 0},
      {"simple callback without keyboard", false, true, false, {}, 6, u"simple", 0, 1},
      {"no source", false, false, false, {}, -1, u"", 0, 0},
  };
  // Each row sets which sources exist. The extended callback wins whenever it is set, and an empty
  // answer list makes it refuse, which ends the request with no fallback. Without it, the keyboard
  // is tried before the simple callback.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Host() = HostCalls{};
    Host().answers = row.exAnswers;
    PutKeyboard(row.keyboard);
    // A null pointer in either slot leaves that source absent.
    magnacsp::SetInternalPasswordCallback(row.simple ? SimpleCallback : nullptr,
                                          row.ex ? ExCallback : nullptr);
    std::u16string password;
    EXPECT_EQ(magnacsp::GetPaswordForTokenEx(password, 64, "PKCS110:\\JCPKCS11\\mykey"), row.result);
    EXPECT_EQ(password, row.password);
    EXPECT_EQ(Host().ex.size(), row.exCalls);
    EXPECT_EQ(Host().simple.size(), row.simpleCalls);
    if (!Host().ex.empty()) {
      EXPECT_EQ(Host().ex[0], "mykey");  // the key's display text
    }
    if (!Host().simple.empty()) {
      EXPECT_EQ(Host().simple[0], "asked 64");
    }
  }
}

TEST_F(Passwords, TheLibraryGetsUtf8CutToItsRoom) {
  magnacsp::SetInternalPasswordCallback(nullptr, ExCallback);
  Host().answers = {u"пароль"};
  char buffer[16];
  // Six Cyrillic characters take 12 bytes in UTF-8, which fit a room of 15, so all 12 are written
  // and returned.
  EXPECT_EQ(magnacsp::LibraryPasswordCallback(buffer, 15, 0, "C:\\k"), 12);
  EXPECT_EQ(std::string(buffer), "пароль");
  // In a room of 11 the sixth character would need bytes 11 and 12. The cut therefore falls at 10
  // bytes, or five characters.
  EXPECT_EQ(magnacsp::LibraryPasswordCallback(buffer, 11, 0, "C:\\k"), 10);  // never half a character
  EXPECT_EQ(std::string(buffer), "парол");
  // A null buffer gives -1, and so does having no callback at all, checked below.
  EXPECT_EQ(magnacsp::LibraryPasswordCallback(nullptr, 5, 0, "C:\\k"), -1);
  magnacsp::SetInternalPasswordCallback(nullptr, nullptr);
  EXPECT_EQ(magnacsp::LibraryPasswordCallback(buffer, 15, 0, "C:\\k"), -1);
  // The password must never appear in the debug lines.
  for (const std::string& line : mgtest::LogLines())
    EXPECT_EQ(line.find("пароль"), std::string::npos) << line;
}

TEST_F(Passwords, WrongThenRightPasswordSetsTheFlag) {
  // The container is encrypted with "right", while the callback answers "wrong" first and then
  // "right".
  mgtest::WriteKeyContainer(Dir(u"keys"), mgtest::SharedPki().user, "right");
  magnacsp::TMProDLL wrapper(DiskParams());
  magnacsp::SetInternalPasswordCallback(nullptr, ExCallback);
  const std::string& der = mgtest::SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);
  Host().answers = {u"wrong", u"right"};
  int32_t code = 0;
  ASSERT_TRUE(wrapper.LockCryptoOperations(true, false, code, magnacsp::NowDateTime() + 1)) << code;
  wrapper.UnLockCryptoOperations();
  // The load succeeded on the second answer, but the wrong first answer leaves the flag set.
  EXPECT_TRUE(wrapper.GetBadKeyPasswordFlag());
  // The library asked without a key name: the engine asked it for the key file and showed that.
  ASSERT_EQ(Host().ex.size(), 2u);
  EXPECT_EQ(Host().ex[0].rfind("\r\n", 0), 0u) << Host().ex[0];
  std::string shown = Host().ex[0];
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 2);
  // After the CR LFs are removed, the prompt reads as the keys folder, one delimiter and user.key.
  // Dropping the last 9 characters leaves the folder, and the last 8 are the file name.
  EXPECT_EQ(shown.substr(0, shown.size() - 9), plat::Utf16ToUtf8(Dir(u"keys"))) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 8), "user.key") << shown;
  for (const std::string& line : mgtest::LogLines()) {
    EXPECT_EQ(line.find("right"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
  }
  // A clean load clears it again.
  wrapper.InitKeyPasswordState();
  EXPECT_FALSE(wrapper.GetBadKeyPasswordFlag());
}

TEST_F(Passwords, RefusalFailsTheLoad) {
  mgtest::WriteKeyContainer(Dir(u"keys"), mgtest::SharedPki().user, "right");
  magnacsp::TMProDLL wrapper(DiskParams());
  // No answers are set, so the extended callback refuses and the key cannot load.
  magnacsp::SetInternalPasswordCallback(nullptr, ExCallback);
  const std::string& der = mgtest::SharedPki().user.der;
  ASSERT_EQ(wrapper.LoadSelfCertificate(der.data(), static_cast<int32_t>(der.size())), 0);
  int32_t code = 0;
  EXPECT_FALSE(wrapper.LockCryptoOperations(true, false, code, magnacsp::NowDateTime() + 1));
  EXPECT_EQ(code, 184);
  // A refusal is not a wrong password, so the flag stays clear and no cache exists afterwards.
  EXPECT_FALSE(wrapper.SecCacheExists());
  EXPECT_FALSE(wrapper.GetBadKeyPasswordFlag());
}

}  // namespace
