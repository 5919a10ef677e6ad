/*
 * Test helpers for a Windows environment. They write, read and delete registry values, and start
 * processes either detached or run to the end with their output captured in a temporary file. They
 * also install a PEM certificate into the local machine's Root store. RegisteredPlugIn uses the
 * registry helpers to point a CLSID's InprocServer32 at a private copy of the fixture DLL, and
 * deletes the same keys when it is destroyed.
 */
#include "win_support.h"

#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kittest.h"
#include "platform.h"

namespace addontest {

// Both conversions copy code unit by code unit with no transcoding, so each character keeps its
// numeric value.
std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::u16string FixtureDir() { return kittest::TestProgramDir() + u"addonconsole\\"; }

RegisteredPlugIn::RegisteredPlugIn() {
  // The copy goes into the object's own temporary folder, so the registered path is unique to this
  // object.
  EXPECT_TRUE(plat::CopyFileTo(FixtureDir() + u"addonconsole_fixture_plugin.dll", lib, false));
  // Leftover MIME and ProgID keys are removed first, so nothing from an earlier run names a CLSID
  // before a test registers one itself.
  DeleteRegTree(HKEY_CLASSES_ROOT, kMime);
  DeleteRegTree(HKEY_CLASSES_ROOT, L"OrvelPlugin.OrvelControl");
  // An empty value name writes the key's default value, which is where COM reads the server path.
  EXPECT_TRUE(SetRegString(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\InprocServer32", L"", Wide(lib)));
}

// The whole CLSID tree goes as well as the two name keys; failures are ignored, so a key that
// never existed is harmless.
RegisteredPlugIn::~RegisteredPlugIn() {
  DeleteRegTree(HKEY_CLASSES_ROOT, kMime);
  DeleteRegTree(HKEY_CLASSES_ROOT, L"OrvelPlugin.OrvelControl");
  DeleteRegTree(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid);
}

bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  // Creates every missing key along the path, or opens the existing one, with write access only.
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // REG_SZ sizes are in bytes and include the terminating null: "ab" gives (2 + 1) * 2 = 6 bytes.
  LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool SetRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc =
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool ReadRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& value) {
  // The size is given in bytes (4096 here). A longer value or a non-string type makes RegGetValueW
  // fail, and then value is left untouched.
  wchar_t buf[2048];
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return false;
  value = buf;
  return true;
}

// The result is ignored, so deleting an absent key is not an error.
void DeleteRegTree(HKEY root, const std::wstring& path) { RegDeleteTreeW(root, path.c_str()); }

HANDLE Start(const std::wstring& commandLine) {
  // A writable copy is needed because CreateProcessW may modify the command-line buffer.
  std::wstring line = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return nullptr;
  // Only the process handle is kept; the thread handle is closed at once so it does not leak.
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

int RunAndWait(const std::wstring& commandLine, std::string* errorOutput) {
  // The temporary folder lives for this call only, so the captured output is read before it goes
  // away.
  kittest::TempDir dir;
  std::wstring errName = Wide(dir / u"stderr.txt");
  // The handle is inheritable, and CreateProcessW is called with inheritance on, so the child can
  // write to the file.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE err = CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, 0, nullptr);
  std::wstring line = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // Standard output and standard error share one file, so errorOutput receives both, interleaved.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = err;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent closes its copy right away; the child keeps its own inherited handle.
  CloseHandle(err);
  if (!started) return -1;
  CloseHandle(pi.hThread);
  // Waits at most 60 seconds without killing the child. On a timeout the exit code read is
  // STILL_ACTIVE (259) rather than a real result.
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // Read only after the child has ended, so the file is complete.
  if (errorOutput) *errorOutput = kittest::ReadFile(dir / u"stderr.txt");
  return static_cast<int>(code);
}

bool TrustTestCa(const std::string& pemFile) {
  std::ifstream in(pemFile, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string pem = s.str();
  DWORD size = 0;
  // The first call, with a null buffer, only reports the decoded size. CRYPT_STRING_BASE64HEADER
  // requires the BEGIN/END armour lines of a PEM file.
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                           CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return false;
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr))
    return false;
  // The local machine's Root store is where trusted root authorities live; opening it for writing
  // can fail without administrative rights.
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) return false;
  // Replacing an existing copy makes repeated runs succeed instead of failing on a duplicate.
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added != 0;
}

}  // namespace addontest
