/*
 * Checks and adds the two settings that route the plug-in domain to the local machine: a
 * hosts-file line mapping it to the loopback address, and an entry in the current user's proxy
 * exception list. The text helpers decide what is present and what to append. The Is… functions
 * read the file or registry value through them. Each Write… function calls its check first and
 * appends only when nothing is found, catching every failure, reporting it through
 * ShowServiceMessage and returning 1.
 */
#include "hosts_proxy.h"

#include <cstdio>

#include "exceptions.h"
#include "ini_file.h"
#include "platform.h"

namespace addon {
namespace {

using Exception = fnd::Exception;

FND_DECLARE_EXCEPTION(EFOpenError, Exception);
FND_DECLARE_EXCEPTION(EReadError, Exception);
FND_DECLARE_EXCEPTION(EWriteError, Exception);

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Compares byte text with UTF-16 text, folding only A to Z; each byte is taken as one character,
// so a non-ASCII byte matches only the same code value.
bool SameAscii(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
    if (x >= u'A' && x <= u'Z') x += 32;
    if (y >= u'A' && y <= u'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool LineMapsDomain(std::string_view line, std::u16string_view domain) {
  // Everything from the first '#' is a comment; a line starting with '#' leaves no fields and maps
  // nothing.
  line = line.substr(0, line.find('#'));
  bool first = true;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::size_t from = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (from == i) break;
    std::string_view field = line.substr(from, i - from);
    if (first) {
      if (!SameAscii(field, kLoopbackAddress)) return false;
      first = false;
    } else if (SameAscii(field, domain)) {
      return true;
    }
  }
  return false;
}

std::string SystemMessage() {
  std::u16string text = plat::ErrorMessage(plat::LastError());
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  return plat::Utf16ToUtf8(text);
}

std::u16string ReportText(std::u16string_view format, const fnd::ExceptionInfo& info) {
  // The formats hold two "%s": the error's kind, then its message.
  std::u16string out(format);
  std::size_t at = out.find(u"%s");
  out.replace(at, 2, info.ClassName);
  // The second search starts after the inserted kind, so a "%s" inside the kind itself is not
  // taken for the message's place.
  at = out.find(u"%s", at + info.ClassName.size());
  out.replace(at, 2, info.Message);
  return out;
}

}  // namespace

bool HostsTextMapsDomain(std::string_view hostsText, std::u16string_view domain) {
  std::size_t from = 0;
  while (from < hostsText.size()) {
    std::size_t lf = hostsText.find('\n', from);
    std::size_t end = lf == std::string_view::npos ? hostsText.size() : lf;
    if (LineMapsDomain(hostsText.substr(from, end - from), domain)) return true;
    from = end + 1;
  }
  return false;
}

std::string HostsLineToAppend(std::string_view currentContent, std::u16string_view domain) {
  std::string line;
  // Without a break first, the new entry would continue the last line of a file that lacks a final
  // break; empty content gets one too, since it does not end with '\n'.
  if (currentContent.empty() || currentContent.back() != '\n') line = "\r\n";
  line += plat::Utf16ToUtf8(kLoopbackAddress);
  line += '\t';
  line += plat::Utf16ToUtf8(domain);
  line += "\r\n";
  return line;
}

std::u16string AppendDomainToProxyOverride(std::u16string_view list, std::u16string_view domain) {
  std::u16string out(list);
  // E.g. "<local>" becomes "<local>;local.orvelplugin.net", "a;" gets no second ';', and an empty
  // list becomes the domain alone.
  if (!out.empty() && out.back() != u';') out.push_back(u';');
  out.append(domain);
  return out;
}

std::u16string GetHostsFileName() { return Services().HostsFileName(); }

bool IsDomainInHosts() {
  std::u16string name = GetHostsFileName();
  std::FILE* f = name.empty() ? nullptr : plat::OpenFile(name, "rb");
  // No file name or no readable file counts as absent, as does a read error part way through.
  if (!f) return false;
  std::string text;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return !failed && HostsTextMapsDomain(text, kPlugInDomain);
}

int WriteDomainToHosts(bool commandLineMode) {
  if (IsDomainInHosts()) {
    ShowServiceMessage(commandLineMode, u"Информация о домене плагина уже содержится в Hosts",
                       TMessageKind::Information);
    return 0;
  }
  try {
    std::u16string name = GetHostsFileName();
    // Opened with "r+b", so the file must already exist and its text is kept; only the appended
    // line is written.
    std::FILE* f = name.empty() ? nullptr : plat::OpenFile(name, "r+b");
    if (!f) throw EFOpenError("Cannot open file \"" + plat::Utf16ToUtf8(name) + "\". " + SystemMessage());
    std::string last;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    // Only the last byte is needed: it decides whether HostsLineToAppend puts a line break first.
    if (size > 0) {
      last.resize(1);
      ok = std::fseek(f, -1, SEEK_END) == 0 && std::fread(last.data(), 1, 1, f) == 1;
    }
    if (!ok || size < 0) {
      std::fclose(f);
      throw EReadError("Stream read error");
    }
    std::string line = HostsLineToAppend(last, kPlugInDomain);
    // The seek back to the end is required between the read and the write on an update stream, and
    // it also places the write at the end.
    ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // Buffered bytes reach the file at fclose, so its result counts as part of the write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw EWriteError("Stream write error");
    return 0;
  } catch (...) {
    ShowServiceMessage(commandLineMode,
                       ReportText(u"Ошибка записи информации о домене плагина в Hosts (%s): %s",
                                  fnd::DescribeCurrentException()),
                       TMessageKind::Error);
    return 1;
  }
}

bool IsDomainInProxyOverride() {
  try {
    auto key = Services().OpenKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey), false);
    if (!key) return false;
    std::u16string list;
    key->ReadString(std::u16string(kProxyOverrideValue), list);
    // A plain substring search: the domain counts as present even inside a longer entry of the
    // list.
    return list.find(kPlugInDomain) != std::u16string::npos;
  } catch (...) {
    return false;  // a value of another type holds no domain
  }
}

int WriteDomainToProxyOverride(bool commandLineMode) {
  if (IsDomainInProxyOverride()) {
    ShowServiceMessage(commandLineMode,
                       u"Информация о домене плагина уже содержится в исключениях прокси-сервера",
                       TMessageKind::Information);
    return 0;
  }
  try {
    auto key = Services().OpenKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey), true);
    // Nothing written is a failure, not an entry present afterwards.
    if (!key) throw ERegistryError("Failed to open key \"" + plat::Utf16ToUtf8(kProxySettingsKey) + "\"");
    std::u16string list;
    // The existing list is read first so the domain is appended to it rather than replacing it.
    key->ReadString(std::u16string(kProxyOverrideValue), list);
    key->WriteString(std::u16string(kProxyOverrideValue), AppendDomainToProxyOverride(list, kPlugInDomain));
    return 0;
  } catch (...) {
    ShowServiceMessage(
        commandLineMode,
        ReportText(u"Ошибка записи информации о домене плагина в исключения прокси-сервера (%s): %s",
                   fnd::DescribeCurrentException()),
        TMessageKind::Error);
    return 1;
  }
}

void ShowServiceMessage(bool commandLineMode, const std::u16string& text, TMessageKind kind) {
  if (!commandLineMode || kind == TMessageKind::Information)
    Services().ShowMessage(kind, text);
  else
    Services().WriteErrorLine(text);
}

}  // namespace addon
