// The parts of the platform layer that are the same on both builds: path rules, UTF-8 conversion,
// library-name mapping and the replaceable clock.
#include <atomic>

#include "platform.h"
#include "platform_impl.h"

namespace plat {

namespace {

// Returns the count of characters up to and including the last delimiter, 0 when there is none;
// win32 also counts a drive colon. Example: "dir/a.txt" gives 4, and on win32 "C:a.txt" gives 2.
std::size_t LastDelimiter(std::u16string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char16_t c = path[i - 1];
    if (IsPathDelimiter(c) || (kWindows && c == u':')) return i;
  }
  return 0;
}

// Folds only A to Z; every other character is left unchanged.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// ASCII-only case folding, enough for the ASCII library names in MapLibraryName.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Holds the caller's struct by address without copying it, so that struct must stay alive until
// the hooks are replaced or cleared.
std::atomic<const ClockHooks*> gClockHooks{nullptr};

}  // namespace

// Example: "C:\a\b.txt" gives "b.txt", and a path ending in a delimiter gives "".
std::u16string ExtractFileName(std::u16string_view path) {
  return std::u16string(path.substr(LastDelimiter(path)));
}

std::u16string ExtractFilePath(std::u16string_view path) {
  return std::u16string(path.substr(0, LastDelimiter(path)));
}

std::u16string ExtractFileDir(std::u16string_view path) {
  std::size_t n = LastDelimiter(path);
  // Keep the delimiter of a root ("/" or "C:\") so that the result still names that root.
  if (n > 1 && IsPathDelimiter(path[n - 1]) && !(kWindows && path[n - 2] == u':')) --n;
  return std::u16string(path.substr(0, n));
}

std::u16string IncludeTrailingDelimiter(std::u16string_view path) {
  std::u16string result(path);
  // An empty path becomes the delimiter alone.
  if (result.empty() || !IsPathDelimiter(result.back())) result += kPathDelimiter;
  return result;
}

std::u16string ExcludeTrailingDelimiter(std::u16string_view path) {
  std::u16string result(path);
  // A lone "/" is kept as the root, and only one delimiter is removed, so "a//" gives "a/".
  if (result.size() > 1 && IsPathDelimiter(result.back())) result.pop_back();
  return result;
}

std::u16string MapLibraryName(std::u16string_view name) {
  if constexpr (kWindows) {
    return std::u16string(name);
  } else {
    struct Known {
      std::u16string_view windows, linux;
    };
    // Outside libraries whose Linux counterparts carry another name.
    static constexpr Known kKnown[] = {
        {u"libeay32.dll", u"libcrypto.so.3"},       {u"libcrypto-3.dll", u"libcrypto.so.3"},
        {u"winscard.dll", u"libpcsclite.so.1"},     {u"rtPKCS11ECP.dll", u"librtpkcs11ecp.so"},
        {u"jcPKCS11y.dll", u"libjcPKCS11.so"},      {u"jcPKCS11-2.dll", u"libjcPKCS11-2.so"},
        {u"eTPKCS11.dll", u"libeTPkcs11.so"},       {u"softhsm2.dll", u"libsofthsm2.so"},
    };
    std::u16string folder = ExtractFilePath(name);
    std::u16string file = ExtractFileName(name);
    // Matched on the file part, ignoring case, with the folder part carried over as given.
    for (const Known& k : kKnown)
      if (EqualsNoCase(file, k.windows)) return folder + std::u16string(k.linux);
    // The size check leaves a bare ".dll" unchanged. Example: "lib\Foo.DLL" gives "lib\Foo.so".
    if (file.size() > 4 && EqualsNoCase(std::u16string_view(file).substr(file.size() - 4), u".dll"))
      file.replace(file.size() - 4, 4, u".so");
    return folder + file;
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += char16_t(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length; continuation bytes (10xxxxxx) and bytes from 0xF8
    // up give 0, marking an invalid lead.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut short by the end of the text is invalid as well.
    bool ok = len != 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      // Only the lead byte is consumed, so the bytes after a bad lead are examined again. Example:
      // a trailing "\xE2\x82" yields two U+FFFD, one for each byte.
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    // Code points above the BMP become a surrogate pair. Example: U+1F600 leaves 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate followed by a low one is combined into one code point and both units are
    // consumed.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate, high or low, is written as U+FFFD, which takes three bytes.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void SetClockHooks(const ClockHooks* hooks) { gClockHooks.store(hooks); }

uint64_t TickMs() {
  const ClockHooks* h = gClockHooks.load();
  // Each hook falls back on its own, so a test may replace only some of the clock functions, and a
  // single load means each call sees one consistent hook set.
  return h && h->tickMs ? h->tickMs() : impl::RealTickMs();
}

void SleepMs(uint32_t milliseconds) {
  const ClockHooks* h = gClockHooks.load();
  if (h && h->sleepMs)
    h->sleepMs(milliseconds);
  else
    impl::RealSleepMs(milliseconds);
}

DateTime LocalNow() {
  const ClockHooks* h = gClockHooks.load();
  return h && h->localNow ? h->localNow() : impl::RealNow(false);
}

DateTime UtcNow() {
  const ClockHooks* h = gClockHooks.load();
  return h && h->utcNow ? h->utcNow() : impl::RealNow(true);
}

}  // namespace plat
