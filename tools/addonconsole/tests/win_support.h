// Helpers of the tests that run under Wine, in the test run's own prefix (see wine-rig.in): registry
// fixtures and starting programs.
#pragma once

#include <windows.h>

#include <string>

#include "kittest.h"

namespace addontest {

bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value);
bool SetRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);
bool ReadRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& value);
void DeleteRegTree(HKEY root, const std::wstring& path);

// Starts a command line; null when it does not start. The caller closes the handle.
HANDLE Start(const std::wstring& commandLine);
// Runs a command line to its end with its error output in a file; the exit code, or -1.
int RunAndWait(const std::wstring& commandLine, std::string* errorOutput = nullptr);

std::wstring Wide(const std::u16string& s);
// Adds the PEM certificate to the machine's trusted roots (of the run's own prefix).
bool TrustTestCa(const std::string& pemFile);
std::u16string U16(const std::wstring& s);

inline const std::wstring kClsid = L"{A1B2C3D4-0000-1111-2222-333344445555}";
inline const std::wstring kMime = L"MIME\\Database\\Content Type\\application/x-Orvel-plugin";
// The folder of the fixture plug-in library and the program that holds it loaded.
std::u16string FixtureDir();

// A copy of the fixture plug-in in a folder of its own, registered under its CLSID (found by its MIME
// type once that names the CLSID); the registration goes with the object.
struct RegisteredPlugIn {
  kittest::TempDir dir;
  std::u16string lib = dir / u"npOrvel.dll";
  RegisteredPlugIn();
  ~RegisteredPlugIn();
};

}  // namespace addontest
