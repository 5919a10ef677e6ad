// Stand-in of the system's certificate selection dialog library (cryptui.dll): its one entry the
// CryptoAPI engine binds, CryptUIDlgSelectCertificateFromStore, shows no window. The scenario in the
// environment picks a certificate of the offered store or cancels, and every call's arguments are logged
// (see README.md).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

std::string Utf8(const wchar_t* text) {
  if (!text) return "(nil)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.find('\0'));
  return "\"" + out + "\"";
}

std::wstring SubjectOf(PCCERT_CONTEXT cert) {
  wchar_t name[512] = {};
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
  return name;
}

}  // namespace

// KIT_CRYPTUI_PICK: "cancel" (or unset) returns nothing; "#<n>" the n-th certificate of the store (from 1);
// any other text the first certificate whose simple subject name contains it.
extern "C" __declspec(dllexport) PCCERT_CONTEXT WINAPI
    CryptUIDlgSelectCertificateFromStore(HCERTSTORE hCertStore, HWND hwnd, LPCWSTR pwszTitle,
                                         LPCWSTR pwszDisplayString, DWORD dwDontUseColumn, DWORD dwFlags,
                                         void* pvReserved) {
  const std::wstring pick = Env(L"KIT_CRYPTUI_PICK");
  PCCERT_CONTEXT chosen = nullptr;
  int count = 0;
  if (hCertStore) {
    long wanted = pick.size() > 1 && pick[0] == L'#' ? std::wcstol(pick.c_str() + 1, nullptr, 10) : 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(hCertStore, nullptr); c;
         c = CertEnumCertificatesInStore(hCertStore, c)) {
      ++count;
      if (chosen || pick.empty() || pick == L"cancel") continue;
      const bool match = wanted > 0 ? count == wanted : SubjectOf(c).find(pick) != std::wstring::npos;
      if (match) chosen = CertDuplicateCertificateContext(c);
    }
  }
  const std::wstring log = Env(L"KIT_CRYPTUI_LOG");
  if (!log.empty()) {
    if (FILE* f = _wfopen(log.c_str(), L"ab")) {
      const std::wstring subject = chosen ? SubjectOf(chosen) : std::wstring();
      std::fprintf(
          f,
          "CryptUIDlgSelectCertificateFromStore hwnd=%p title=%s display=%s column=0x%lX flags=0x%lX "
          "reserved=%p certificates=%d -> %s\n",
          static_cast<void*>(hwnd), Utf8(pwszTitle).c_str(), Utf8(pwszDisplayString).c_str(),
          static_cast<unsigned long>(dwDontUseColumn), static_cast<unsigned long>(dwFlags), pvReserved, count,
          chosen ? Utf8(subject.c_str()).c_str() : "cancel");
      std::fclose(f);
    }
  }
  if (!chosen) SetLastError(static_cast<DWORD>(ERROR_CANCELLED));
  return chosen;
}
