// Helpers of the CryptoAPI engine's tests under Wine: extra provider names registered over Wine's own
// RSA provider, and the debug lines the engine writes.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DbugIntf.h"

namespace capitest {

// Registers a provider name served by Wine's rsaenh.dll with the given provider type (this test program's
// own Wine prefix only).
inline bool RegisterRsaenhProvider(std::u16string_view name, DWORD type) {
  std::wstring key = L"Software\\Microsoft\\Cryptography\\Defaults\\Provider\\";
  key.append(reinterpret_cast<const wchar_t*>(name.data()), name.size());
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const wchar_t image[] = L"rsaenh.dll";
  const DWORD zero = 0;
  bool ok = RegSetValueExW(h, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image), sizeof image) ==
                ERROR_SUCCESS &&
            RegSetValueExW(h, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                ERROR_SUCCESS &&
            RegSetValueExW(h, L"SigInFile", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                           sizeof zero) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// Collects the debug lines while it lives.
class DebugLines {
 public:
  DebugLines() {
    Instance() = this;
    fnd::SetCryptDebugCallBackProc(&Callback);
  }
  ~DebugLines() {
    fnd::SetCryptDebugCallBackProc(nullptr);
    Instance() = nullptr;
  }
  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool Has(std::u16string_view line) {
    for (const std::u16string& l : Lines())
      if (l == line) return true;
    return false;
  }
  bool HasPrefix(std::u16string_view prefix) {
    for (const std::u16string& l : Lines())
      if (std::u16string_view(l).substr(0, prefix.size()) == prefix) return true;
    return false;
  }

 private:
  static DebugLines*& Instance() {
    static DebugLines* instance = nullptr;
    return instance;
  }
  static void KIT_STDCALL Callback(const char16_t* text) {
    DebugLines* self = Instance();
    if (!self) return;
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(text ? text : u"");
  }
  std::mutex lock_;
  std::vector<std::u16string> lines_;
};

}  // namespace capitest
