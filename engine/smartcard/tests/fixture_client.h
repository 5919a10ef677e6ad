// The tests' side of the smart-card fixture library (smartcard_fixture.cpp), which lies in a folder of
// its own under the test programs' folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "kittest.h"
#include "platform.h"

namespace sctest {

// Wraps the fixture library, which is loaded from Dir() and has each export looked up by name. Any
// entry it lacks leaves its pointer null, and the wrapper for it then answers false, -1 or empty
// text instead of calling through.
class Fixture {
 public:
  // EXPECT_NE only records a failed load and lets construction finish. The early return then
  // leaves every function pointer null, so the wrappers below stay callable.
  Fixture() : module_(plat::LoadModule(Dir() + kittest::LibraryFile(u"smartcard_fixture"))) {
    EXPECT_NE(module_, nullptr) << "the fixture library must load";
    if (!module_) return;
    loadVK_ = plat::FindFunction<decltype(loadVK_)>(module_, "FixtureLoadVK");
    freeVK_ = plat::FindFunction<decltype(freeVK_)>(module_, "FixtureFreeVK");
    vkPath_ = plat::FindFunction<decltype(vkPath_)>(module_, "FixtureVKPath");
    requestPassword_ = plat::FindFunction<decltype(requestPassword_)>(module_, "FixtureRequestPassword");
    requestPin_ = plat::FindFunction<decltype(requestPin_)>(module_, "FixtureRequestPin");
    ownLoadList_ = plat::FindFunction<decltype(ownLoadList_)>(module_, "FixtureOwnLoadList");
    setRoot_ = plat::FindFunction<decltype(setRoot_)>(module_, "FixtureSetRoot");
  }
  // The keyboard library is freed through the fixture before the fixture module itself is
  // unloaded, because FreeVK runs code that lives inside that module.
  ~Fixture() {
    if (module_) {
      FreeVKDLL();
      plat::UnloadModule(module_);
    }
  }
  // A copy would share module_ and unload it a second time in its destructor.
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // The fixture library's folder, with a trailing delimiter: "beside the calling library".
  static std::u16string Dir() { return kittest::TestProgramDir() + u"smartcard" + plat::kPathDelimiter; }

  // Only 1 counts as loaded: the export gives 0 when loading failed and -1 when the call threw.
  bool LoadVKDLL() { return loadVK_ && loadVK_() == 1; }
  // The fixture library's root folder (once per load of the library).
  bool SetRoot(const std::u16string& root) { return setRoot_ && setRoot_(root.c_str()) == 0; }
  void FreeVKDLL() {
    if (freeVK_) freeVK_();
  }
  // The buffer starts zeroed, so a missing export yields empty text. The library side keeps the
  // terminator, so at most 1023 characters come back.
  std::u16string VKLibraryPath() {
    char16_t buffer[1024] = {};
    if (vkPath_) vkPath_(buffer, 1024);
    return buffer;
  }
  int32_t RequestPassword(const std::u16string& caption, const std::u16string& prompt,
                          const std::u16string& hint, std::u16string& value, int32_t maxLen, uint8_t flag) {
    return Call(value, [&](char16_t* buffer, int32_t size) {
      return requestPassword_(caption.c_str(), prompt.c_str(), hint.c_str(), buffer, size, maxLen, flag);
    });
  }
  int32_t RequestPin(const std::u16string& keyName, std::u16string& pin, int32_t maxLen, uint8_t flag) {
    return Call(pin, [&](char16_t* buffer, int32_t size) {
      return requestPin_(keyName.c_str(), buffer, size, maxLen, flag);
    });
  }
  // Creates and frees a list that loads the M-Pro library itself (made with a null handle, or without
  // an argument).
  bool OwnLoadList(bool& loadedHere, bool& allInited, bool nullHandle = false) {
    // The outputs are set even when the export is missing; both then read false.
    int32_t here = 0, inited = 0;
    const bool ok = ownLoadList_ && ownLoadList_(nullHandle ? 1 : 0, &here, &inited) == 0;
    loadedHere = here != 0;
    allInited = inited != 0;
    return ok;
  }

 private:
  // Gives -1 unless both request exports were found, so one missing entry disables both wrappers.
  // The value is copied in with at most 1023 characters, so the zero at index 1023 always ends the
  // text, and it is read back up to the first zero. For example, a 2000-character value goes in as
  // its first 1023 characters.
  template <class Fn>
  int32_t Call(std::u16string& value, Fn fn) {
    if (!requestPassword_ || !requestPin_) return -1;
    std::u16string buffer(1024, u'\0');
    value.copy(buffer.data(), std::min<std::size_t>(value.size(), buffer.size() - 1));
    const int32_t code = fn(buffer.data(), static_cast<int32_t>(buffer.size()));
    value = buffer.c_str();
    return code;
  }

  // Null when loading failed; the destructor checks this before freeing anything.
  plat::ModuleHandle module_;
  int32_t(KIT_STDCALL* loadVK_)() = nullptr;
  void(KIT_STDCALL* freeVK_)() = nullptr;
  void(KIT_STDCALL* vkPath_)(char16_t*, int32_t) = nullptr;
  int32_t(KIT_STDCALL* requestPassword_)(const char16_t*, const char16_t*, const char16_t*, char16_t*,
                                         int32_t, int32_t, int32_t) = nullptr;
  int32_t(KIT_STDCALL* requestPin_)(const char16_t*, char16_t*, int32_t, int32_t, int32_t) = nullptr;
  int32_t(KIT_STDCALL* ownLoadList_)(int32_t, int32_t*, int32_t*) = nullptr;
  int32_t(KIT_STDCALL* setRoot_)(const char16_t*) = nullptr;
};

}  // namespace sctest
