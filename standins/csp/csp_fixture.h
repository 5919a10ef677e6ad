// Test support: installs the stand-in provider in the running Wine prefix. The library is copied into the
// system folder (where the system loads providers from) and registered under the provider names the
// tests use, each with its provider type.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace cspfixture {

inline constexpr std::wstring_view kStandinFile = L"kitcsp.dll";

struct TProviderName {
  std::wstring_view Name;
  DWORD Type;
};
inline constexpr TProviderName kStandinProviders[] = {
    {L"Test TOKEN Provider", 1},
    {L"GOST R 34.10-2001 eToken CSP", 75},
    {L"Tumar CSP", 25},
    {L"Avest CSP Base", 421},
};

inline std::wstring SystemFolder() {
  wchar_t path[MAX_PATH];
  const UINT n = GetSystemDirectoryW(path, MAX_PATH);
  return std::wstring(path, n) + L"\\";
}

inline bool RegisterProvider(std::wstring_view name, DWORD type, std::wstring_view image) {
  std::wstring key = L"Software\\Microsoft\\Cryptography\\Defaults\\Provider\\";
  key += name;
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring path(image);
  const DWORD zero = 0;
  const bool ok = RegSetValueExW(h, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
                  RegSetValueExW(h, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type),
                                 sizeof type) == ERROR_SUCCESS &&
                  RegSetValueExW(h, L"SigInFile", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                                 sizeof zero) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// Copies the stand-in from sourceFolder (with a trailing "\") into the system folder and registers every
// name of kStandinProviders.
inline bool InstallStandinProvider(const std::wstring& sourceFolder) {
  const std::wstring target = SystemFolder() + std::wstring(kStandinFile);
  if (!CopyFileW((sourceFolder + std::wstring(kStandinFile)).c_str(), target.c_str(), FALSE)) return false;
  for (const TProviderName& p : kStandinProviders)
    if (!RegisterProvider(p.Name, p.Type, kStandinFile)) return false;
  return true;
}

}  // namespace cspfixture
