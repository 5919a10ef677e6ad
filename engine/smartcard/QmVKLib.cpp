#include "QmVKLib.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ExtLibs.h"
#include "platform.h"

namespace smartcard {
namespace {

// Entry points of the keyboard library (standard Windows calling convention, UTF-16 text).
using TNewForm = int32_t(KIT_STDCALL*)();
using TSetParamData = int32_t(KIT_STDCALL*)(int32_t Form, int32_t Id, int32_t IntValue,
                                            const char16_t* ValueName, const char16_t* Text);
using TShow = int32_t(KIT_STDCALL*)(int32_t Form);
using TGetInputValue = int32_t(KIT_STDCALL*)(int32_t Form, const char16_t* ValueName, char16_t* Buffer,
                                             int32_t* Len);
using TClose = int32_t(KIT_STDCALL*)(int32_t Form);

// A longer answer than any keyboard dialog produces is taken as a faulty library, not as a PIN.
constexpr int32_t kMaxInputLength = 32767;

// Module state. Requests normally come from one engine thread; the lock keeps two engines of one
// library from loading, using and freeing the library under each other.
std::recursive_mutex gLock;
plat::ModuleHandle gLibrary = nullptr;
std::u16string gLibraryPath;

void Wipe(std::u16string& text) {
  volatile char16_t* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

template <class Fn>
Fn Entry(const char* name) {
  return LoadVKDLL() ? plat::FindFunction<Fn>(gLibrary, name) : nullptr;
}

int32_t VKNewForm(int32_t& Form) {
  if (!LoadVKDLL()) return kVKLibraryMissing;
  auto fn = Entry<TNewForm>("NewForm");
  if (!fn) return kVKEntryMissing;
  Form = fn();
  return kVKOk;
}

int32_t VKSetParamData(int32_t Form, int32_t Id, int32_t IntValue, const char16_t* ValueName,
                       const char16_t* Text) {
  if (!LoadVKDLL()) return kVKLibraryMissing;
  auto fn = Entry<TSetParamData>("SetParamData");
  return fn ? fn(Form, Id, IntValue, ValueName, Text) : kVKSetParamDataMissing;
}

int32_t VKShow(int32_t Form) {
  if (!LoadVKDLL()) return kVKLibraryMissing;
  auto fn = Entry<TShow>("Show");
  return fn ? fn(Form) : kVKShowMissing;
}

// Reads the input field. The library reports the length first; some versions count the terminating
// zero in it, so the text is taken up to the first zero within that length and never carries a NUL.
int32_t VKGetInputValue(int32_t Form, std::u16string& Value) {
  if (!LoadVKDLL()) return kVKLibraryMissing;
  auto fn = Entry<TGetInputValue>("GetInputValue");
  if (!fn) return kVKEntryMissing;
  int32_t Len = 0;
  int32_t code = fn(Form, kVKPassField, nullptr, &Len);
  if (code != kVKOk) return code;
  if (Len <= 0 || Len > kMaxInputLength) return kVKNoInput;
  std::u16string buffer(static_cast<std::size_t>(Len) + 1, u'\0');  // room for the zero it may append
  int32_t filled = Len;
  code = fn(Form, kVKPassField, buffer.data(), &filled);
  if (code == kVKOk) {
    const std::size_t end = buffer.find(u'\0');
    Value.assign(buffer, 0, std::min<std::size_t>(end, static_cast<std::size_t>(Len)));
  }
  Wipe(buffer);
  return code;
}

void VKClose(int32_t Form) {
  if (!LoadVKDLL()) return;
  // Close has no result the request depends on; a library without it just keeps its form.
  if (auto fn = Entry<TClose>("Close")) fn(Form);
}

// Frees the library when the module that links this unit is unloaded.
struct Finaliser {
  ~Finaliser() { FreeVKDLL(); }
} gFinaliser;

}  // namespace

bool LoadVKDLL() {
  std::lock_guard<std::recursive_mutex> hold(gLock);
  if (gLibrary) return true;
  // Beside the calling library, else in the host program's folder, else in the root folder's EXE,
  // SYSTEM and USER folders (the installation's own search list). Never the rest of the system's
  // search order: the current folder and the other PATH entries are not trusted with the user's PIN.
  const std::u16string own = plat::OwnModuleFileName();
  std::vector<std::u16string> folders;
  if (!own.empty()) folders.push_back(plat::ExtractFilePath(own));
  const std::u16string host = plat::HostProgramFileName();
  if (!host.empty()) folders.push_back(plat::ExtractFilePath(host));
  for (const std::u16string& folder : fnd::GetSearchList()) folders.push_back(folder);
  plat::ModuleHandle library = nullptr;
  for (std::size_t i = 0; i < folders.size() && !library; ++i) {
    if (std::find(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i), folders[i]) !=
        folders.begin() + static_cast<std::ptrdiff_t>(i))
      continue;  // tried already
    library = plat::LoadModule(plat::IncludeTrailingDelimiter(folders[i]) + kVKLibraryName);
  }
  if (!library) return false;
  gLibrary = library;
  gLibraryPath = plat::ModuleFileName(library);
  return true;
}

void FreeVKDLL() {
  std::lock_guard<std::recursive_mutex> hold(gLock);
  if (gLibrary) plat::UnloadModule(gLibrary);
  gLibrary = nullptr;
  gLibraryPath.clear();
}

std::u16string VKLibraryPath() {
  std::lock_guard<std::recursive_mutex> hold(gLock);
  return gLibraryPath;
}

int32_t RequestPassword(const std::u16string& Caption, const std::u16string& Prompt,
                        const std::u16string& Hint, std::u16string& Value, int32_t MaxLen, uint8_t Flag) {
  std::lock_guard<std::recursive_mutex> hold(gLock);
  int32_t result = kVKOk;
  int32_t Form = 0;
  std::u16string input;
  try {
    result = VKNewForm(Form);
    if (result == kVKOk) result = VKSetParamData(Form, kVKParamInputField, 1, kVKPassField, Prompt.c_str());
    if (result == kVKOk && MaxLen != -1)
      result = VKSetParamData(Form, kVKParamMaxLength, MaxLen, kVKPassField, nullptr);
    if (result == kVKOk)
      result = VKSetParamData(Form, kVKParamFlag, 0, nullptr, Flag != 0 ? u"TRUE" : u"FALSE");
    if (result == kVKOk) result = VKSetParamData(Form, kVKParamCaption, 0, nullptr, Caption.c_str());
    if (result == kVKOk) result = VKSetParamData(Form, kVKParamHint, 0, nullptr, Hint.c_str());
    if (result == kVKOk) result = VKShow(Form);
    if (result == kVKOk) result = VKGetInputValue(Form, input);
    // A confirmed but empty field is no PIN: the callers must not go on with an empty one.
    if (result == kVKOk && input.empty()) result = kVKNoInput;
  } catch (...) {
    result = kVKNoInput;
  }
  // Close comes after every request, also when the form could not be made (Form is then 0).
  try {
    VKClose(Form);
  } catch (...) {
  }
  FreeVKDLL();
  if (result == kVKOk) Value.swap(input);
  Wipe(input);
  return result;
}

int32_t RequestPin(const std::u16string& KeyName, std::u16string& Pin, int32_t MaxLen, uint8_t Flag) {
  return RequestPassword(u"Password", u"Pin code for the key: " + KeyName,
                         u"You may use system keyboard, but it is not recommended...", Pin,
                         MaxLen == -1 ? 255 : MaxLen, Flag);
}

}  // namespace smartcard
