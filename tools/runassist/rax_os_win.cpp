/*
 * Asks Windows for the long and full forms of paths. Each request goes through one helper that
 * grows the answer buffer until the reported length fits, and the answer is converted back to
 * UTF-16.
 */
#include <windows.h>

#include <vector>

#include "rax_os.h"

namespace rax {

namespace {

std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(const wchar_t* s, std::size_t n) { return std::u16string(s, s + n); }

template <class Call>
std::u16string AskGrowing(Call call) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int round = 0; round < 4; ++round) {
    DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A fitting answer gives the length without its terminator; a short buffer gives the size it
    // needs, terminator included. So an answer of 300 with a buffer of 261 grows the buffer to 301
    // and asks again. After four rounds the answer is empty.
    if (n < buffer.size()) return U(buffer.data(), n);
    buffer.resize(n + 1);
  }
  return {};
}

}  // namespace

std::u16string LongPathName(std::u16string_view Path) {
  std::wstring p = W(Path);
  std::u16string r = AskGrowing([&](wchar_t* b, DWORD n) { return GetLongPathNameW(p.c_str(), b, n); });
  // An answer shorter than two characters, empty included, keeps the given path.
  return r.size() < 2 ? std::u16string(Path) : r;
}

std::u16string GetFullPath(std::u16string_view Name) {
  if (Name.empty()) return {};
  std::wstring p = W(Name);
  return AskGrowing([&](wchar_t* b, DWORD n) { return GetFullPathNameW(p.c_str(), n, b, nullptr); });
}

std::u16string GetLongFileName(std::u16string_view Name) {
  std::wstring p = W(Name);
  DWORD a = GetFileAttributesW(p.c_str());
  // A missing path or a folder keeps the name as given.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return std::u16string(Name);
  std::u16string r = AskGrowing([&](wchar_t* b, DWORD n) { return GetLongPathNameW(p.c_str(), b, n); });
  return r.empty() ? std::u16string(Name) : r;
}

}  // namespace rax
