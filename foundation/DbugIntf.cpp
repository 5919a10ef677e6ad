#include "DbugIntf.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace fnd {

namespace {

using TSetProc = void(KIT_STDCALL*)(TCryptDebugCallBackProc);

std::atomic<TCryptDebugCallBackProc> gCallback{nullptr};

// The libraries this module handed its callback to. The lock is held while their exports are called,
// so a library cannot be forgotten (and then unloaded) while it is being called; it is recursive because
// a callback may log through this module again.
struct Registry {
  std::recursive_mutex lock;
  std::vector<plat::ModuleHandle> libraries;
};

Registry& Libraries() {
  static Registry registry;
  return registry;
}

void HandTo(plat::ModuleHandle library, TCryptDebugCallBackProc callback) {
  auto set = plat::FindFunction<TSetProc>(library, kSetCryptDebugCallBackProcName);
  if (!set) return;
  DebugLog(u"SetCryptDebugCallBackProcToLib to: " + GetModulePath(library));
  set(callback);
}

}  // namespace

bool IsDebugCallbackSet() noexcept { return gCallback.load(std::memory_order_acquire) != nullptr; }

TCryptDebugCallBackProc GetDebugCallback() noexcept { return gCallback.load(std::memory_order_acquire); }

void DebugLog(const char16_t* text) noexcept {
  TCryptDebugCallBackProc callback = gCallback.load(std::memory_order_acquire);
  if (!callback) return;
  try {
    callback(text ? text : u"");
  } catch (...) {
    // A failing host callback must not break the operation that logs.
  }
}

void DebugLog(const std::u16string& text) noexcept { DebugLog(text.c_str()); }

void DebugLogUtf8(std::string_view text) noexcept {
  if (!IsDebugCallbackSet()) return;
  try {
    DebugLog(plat::Utf8ToUtf16(text));
  } catch (...) {
  }
}

std::u16string GetSelfModulePath() { return plat::OwnModuleFileName(); }

std::u16string GetModulePath(plat::ModuleHandle library) { return plat::ModuleFileName(library); }

void ForwardDebugCallback(plat::ModuleHandle library) noexcept {
  if (!library) return;
  try {
    Registry& registry = Libraries();
    std::lock_guard guard(registry.lock);
    if (std::find(registry.libraries.begin(), registry.libraries.end(), library) != registry.libraries.end())
      return;
    if (IsDebugCallbackSet()) DebugLog(u"SetCryptDebugCallBackProcToLib to: " + GetModulePath(library));
    auto set = plat::FindFunction<TSetProc>(library, kSetCryptDebugCallBackProcName);
    if (!set) return;  // not registered: tried again when passed in again
    registry.libraries.push_back(library);
    set(GetDebugCallback());
  } catch (...) {
  }
}

void ForgetDebugCallbackLibrary(plat::ModuleHandle library) noexcept {
  Registry& registry = Libraries();
  std::lock_guard guard(registry.lock);
  std::erase(registry.libraries, library);
}

bool IsDebugCallbackLibrary(plat::ModuleHandle library) noexcept {
  Registry& registry = Libraries();
  std::lock_guard guard(registry.lock);
  return std::find(registry.libraries.begin(), registry.libraries.end(), library) != registry.libraries.end();
}

void SetCryptDebugCallBackProc(TCryptDebugCallBackProc callback) noexcept {
  gCallback.store(callback, std::memory_order_release);
  try {
    if (callback) DebugLog(u"SetCryptDebugCallBackProc to : " + GetSelfModulePath());
    Registry& registry = Libraries();
    std::lock_guard guard(registry.lock);
    // Index loop: a library's export may register further libraries of this module in between.
    for (std::size_t i = 0; i < registry.libraries.size(); ++i) HandTo(registry.libraries[i], callback);
  } catch (...) {
  }
}

}  // namespace fnd
