/*
 * Tests the debug callback channel by loading fixture libraries that carry their own copy of the
 * foundation, handing them the callback, and collecting every line logged through the host
 * callbacks into a shared list. Each test starts and ends with no callback set and with the list
 * drained, so lines from one test never reach the next. A Fixture forgets its library before
 * unloading it, the order these tests expect of the loader.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "kittest.h"
#include "platform.h"

namespace {

// The callbacks and TakeLines share this list, so every access takes the mutex.
std::mutex gLinesLock;
std::vector<std::u16string> gLines;

void KIT_STDCALL Collect(const char16_t* text) {
  std::lock_guard guard(gLinesLock);
  gLines.emplace_back(text);
}

// The "2:" prefix shows which callback received a line after the callback is swapped.
void KIT_STDCALL Collect2(const char16_t* text) {
  std::lock_guard guard(gLinesLock);
  gLines.emplace_back(u"2:" + std::u16string(text));
}

// Used to check that an exception thrown by the host callback does not escape the logging calls.
void KIT_STDCALL Throwing(const char16_t*) { throw std::runtime_error("host failure"); }

std::vector<std::u16string> TakeLines() {
  std::lock_guard guard(gLinesLock);
  // Returns the collected lines and leaves the list empty in one locked step.
  return std::exchange(gLines, {});
}

bool HasLine(const std::vector<std::u16string>& lines, const std::u16string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Fixture libraries are looked up in a "foundation" folder under the test program's folder, with
// the platform's library file name built from name.
std::u16string FixturePath(std::u16string_view name) {
  return kittest::TestProgramDir() + u"foundation" + std::u16string(1, plat::kPathDelimiter) +
         kittest::LibraryFile(name);
}

// A loaded fixture library and its exports.
struct Fixture {
  // A failed load leaves FHandle null; tests that depend on the library check it with ASSERT_NE.
  explicit Fixture(std::u16string_view name) : FHandle(plat::LoadModule(FixturePath(name))) {}
  ~Fixture() { Unload(); }
  // The library is forgotten before it is unloaded, so a later callback change does not reach it;
  // clearing FHandle makes a second Unload, such as the destructor's, do nothing.
  void Unload() {
    if (!FHandle) return;
    fnd::ForgetDebugCallbackLibrary(FHandle);
    plat::UnloadModule(FHandle);
    FHandle = nullptr;
  }
  template <class Fn>
  Fn Get(const char* name) const {
    return plat::FindFunction<Fn>(FHandle, name);
  }
  void Log(const char16_t* text) const { Get<void(KIT_STDCALL*)(const char16_t*)>("FixtureLog")(text); }
  bool HasCallback() const { return Get<int(KIT_STDCALL*)()>("FixtureHasCallback")() != 0; }
  int SetCalls() const { return Get<int(KIT_STDCALL*)()>("FixtureSetCalls")(); }
  void Forward(plat::ModuleHandle other) const { Get<void(KIT_STDCALL*)(void*)>("FixtureForward")(other); }
  void Forget(plat::ModuleHandle other) const { Get<void(KIT_STDCALL*)(void*)>("FixtureForget")(other); }
  std::u16string Path() const { return fnd::GetModulePath(FHandle); }

  plat::ModuleHandle FHandle;
};

class DebugChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fnd::SetCryptDebugCallBackProc(nullptr);
    TakeLines();
  }
  void TearDown() override { fnd::SetCryptDebugCallBackProc(nullptr); }
};

TEST_F(DebugChannel, WithoutCallbackNothingIsLoggedButLibrariesAreRegistered) {
  EXPECT_FALSE(fnd::IsDebugCallbackSet());
  fnd::DebugLog(u"nobody listens");
  Fixture a(u"fnd_debug_fixture_a");
  ASSERT_NE(a.FHandle, nullptr);
  fnd::ForwardDebugCallback(a.FHandle);
  EXPECT_TRUE(fnd::IsDebugCallbackLibrary(a.FHandle));
  // Forwarding calls the library's setter once even while no callback is set, so the library ends
  // up registered but without a callback.
  EXPECT_EQ(a.SetCalls(), 1);  // handed the empty callback
  EXPECT_FALSE(a.HasCallback());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(DebugChannel, ACallbackSetLaterReachesRegisteredLibrariesAndTheirs) {
  Fixture a(u"fnd_debug_fixture_a");
  Fixture b(u"fnd_debug_fixture_b");
  ASSERT_NE(b.FHandle, nullptr);
  fnd::ForwardDebugCallback(a.FHandle);
  // The registration is made through a's copy of the foundation, so the setup line for b is
  // expected from a.
  a.Forward(b.FHandle);  // a loaded b
  fnd::SetCryptDebugCallBackProc(Collect);
  EXPECT_TRUE(a.HasCallback());
  EXPECT_TRUE(b.HasCallback());
  std::vector<std::u16string> lines = TakeLines();
  // Setting the callback is expected to log one line for this module and one for each library
  // reached through the registrations, directly or through another library.
  EXPECT_TRUE(HasLine(lines, u"SetCryptDebugCallBackProc to : " + fnd::GetSelfModulePath()));
  EXPECT_TRUE(HasLine(lines, u"SetCryptDebugCallBackProcToLib to: " + a.Path()));
  EXPECT_TRUE(HasLine(lines, u"SetCryptDebugCallBackProcToLib to: " + b.Path()));  // logged by a
  b.Log(u"from b");
  fnd::DebugLog(std::u16string(u"from host side"));
  // The setup lines were taken above, so only the two logged texts remain, in order.
  EXPECT_EQ(TakeLines(), (std::vector<std::u16string>{u"from b", u"from host side"}));

  fnd::SetCryptDebugCallBackProc(Collect2);
  b.Log(u"again");
  EXPECT_TRUE(HasLine(TakeLines(), u"2:again"));
  fnd::SetCryptDebugCallBackProc(nullptr);
  EXPECT_FALSE(b.HasCallback());
  a.Forget(b.FHandle);
}

TEST_F(DebugChannel, ALibraryIsRegisteredAndGivenTheCallbackOnce) {
  fnd::SetCryptDebugCallBackProc(Collect);
  Fixture a(u"fnd_debug_fixture_a");
  // The callback was set before the library was loaded, so its setter count may already be
  // non-zero; only the difference is checked.
  int before = a.SetCalls();
  fnd::ForwardDebugCallback(a.FHandle);
  fnd::ForwardDebugCallback(a.FHandle);
  // A repeated forward neither calls the setter again nor logs a second registration line; a later
  // callback change still reaches the library once.
  EXPECT_EQ(a.SetCalls(), before + 1);
  std::vector<std::u16string> lines = TakeLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"SetCryptDebugCallBackProcToLib to: " + a.Path()), 1);
  fnd::SetCryptDebugCallBackProc(Collect2);
  EXPECT_EQ(a.SetCalls(), before + 2);
}

TEST_F(DebugChannel, LibrariesWithoutTheExportAreSkipped) {
  Fixture plain(u"fnd_plain_fixture");
  ASSERT_NE(plain.FHandle, nullptr);
  // A library without the setter export is not registered, and forwarding a null handle is
  // expected to register nothing either.
  fnd::ForwardDebugCallback(plain.FHandle);
  EXPECT_FALSE(fnd::IsDebugCallbackLibrary(plain.FHandle));
  fnd::ForwardDebugCallback(nullptr);
  fnd::SetCryptDebugCallBackProc(Collect);
  EXPECT_FALSE(fnd::IsDebugCallbackLibrary(plain.FHandle));
}

TEST_F(DebugChannel, AnUnloadedLibraryIsNotCalledAgain) {
  // Before, a library stayed registered after it was unloaded, and the next callback change called
  // into freed code.
  Fixture a(u"fnd_debug_fixture_a");
  // Copied before Unload clears FHandle, so the registration can still be queried afterwards.
  plat::ModuleHandle handle = a.FHandle;
  fnd::ForwardDebugCallback(handle);
  a.Unload();  // forgets, then unloads, as the loader does
  EXPECT_FALSE(fnd::IsDebugCallbackLibrary(handle));
  fnd::SetCryptDebugCallBackProc(Collect);
  // No line may name the library-side setter, because the forgotten library must not be called.
  for (const std::u16string& line : TakeLines())
    EXPECT_EQ(line.find(u"SetCryptDebugCallBackProcToLib"), std::u16string::npos) << kittest::U8(line);
}

TEST_F(DebugChannel, AThrowingCallbackDoesNotEscape) {
  fnd::SetCryptDebugCallBackProc(Throwing);
  EXPECT_NO_THROW(fnd::DebugLog(u"text"));
  EXPECT_NO_THROW(fnd::DebugLogUtf8("text"));
#if !(defined(_WIN32) && !defined(_WIN64))
  // The library calls the callback back in this program. 32-bit mingw code unwinds with tables that each
  // module registers with its own copy of the runtime, so an exception cannot travel from this program
  // through the library's frames there: a host callback must not throw across modules at all.
  Fixture a(u"fnd_debug_fixture_a");
  // Forwarding calls into the library, which calls the throwing host callback in turn; the
  // exception must stop inside.
  EXPECT_NO_THROW(fnd::ForwardDebugCallback(a.FHandle));
#endif
}

TEST_F(DebugChannel, Utf8LinesArriveAsUtf16) {
  fnd::SetCryptDebugCallBackProc(Collect);
  TakeLines();
  // Non-ASCII text checks that the UTF-8 bytes are converted into UTF-16 characters rather than
  // copied one unit per byte.
  fnd::DebugLogUtf8("Ключ загружен");
  EXPECT_EQ(TakeLines(), (std::vector<std::u16string>{u"Ключ загружен"}));
  EXPECT_FALSE(fnd::GetSelfModulePath().empty());
}

}  // namespace
