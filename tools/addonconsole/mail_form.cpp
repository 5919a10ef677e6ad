/*
 * Keeps the mail dialog's rules apart from any window: the boxes are loaded from and stored to a
 * current-user registry key and checked on OK. The log files come through a replaceable
 * TLogFileSource; each is tagged with its write time, so a plain text sort puts them in time
 * order. SendMailJob saves the information file first. BuildAndSend then reads every attachment
 * and builds the MIME text, and SendPrepared connects, runs the SMTP dialogue and only afterwards
 * stores the form. Failures after the save reach the caller as EMailError, except std::bad_alloc.
 */
#include "mail_form.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "composite_info.h"
#include "log_info.h"
#include "mail_message.h"
#include "platform.h"
#include "plugin_info.h"
#include "system_services.h"

namespace addon {

namespace {

// Accepts an optional sign and at least one digit, with nothing else (blanks included). Growth
// stops once value reaches 1000000, so a long digit string cannot overflow but still ends above
// 65535: "99999999" stops at 9999999 and fails the callers' range check. "-5" gives -5, which they
// reject as below 1.
bool ParsePort(std::u16string_view text, long& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    if (value < 1000000) value = value * 10 + (text[i] - u'0');
  }
  if (negative) value = -value;
  return true;
}

// Whatever ReadString left in value on failure is discarded, so a missing name gives an empty box.
std::u16string ReadValue(TRegKey& key, std::u16string_view name) {
  std::u16string value;
  if (!key.ReadString(std::u16string(name), value)) value.clear();
  return value;
}

// Reads 64 KiB blocks until fread gives 0, then uses ferror to tell a read error from the end of
// the file. The file is closed before either throw. Both errors are EMailError, so they are shown
// as sending failures.
std::string ReadWholeFile(const std::u16string& fileName) {
  std::FILE* file = plat::OpenFile(fileName, "rb");
  if (!file) throw EMailError(u"Не удалось открыть файл " + fileName);
  std::string data;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw EMailError(u"Не удалось прочитать файл " + fileName);
  return data;
}

// The Date header in UTC with a fixed +0000 offset, so no local zone offset has to be worked out;
// gmtime_s and gmtime_r both fill utc without a shared static result.
std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// Depth first: every file whose name ends in ".log" (any case) is added as "time path". Unreadable
// folders and those deeper than 32 levels are skipped silently, which bounds the recursion.
void SearchLogFolder(const std::u16string& folder, TLogFileSource& source, std::vector<std::u16string>& list,
                     int depth) {
  std::vector<TLogFileEntry> entries;
  if (depth > 32 || !source.List(folder, entries)) return;
  for (const TLogFileEntry& entry : entries) {
    if (entry.Name == u"." || entry.Name == u"..") continue;
    // Both callers pass folder with a trailing delimiter, so plain concatenation yields a valid
    // path.
    const std::u16string path = folder + entry.Name;
    if (entry.IsDirectory) {
      SearchLogFolder(plat::IncludeTrailingDelimiter(path), source, list, depth + 1);
    } else if (entry.Name.size() >= 4 &&
               plat::CompareText(std::u16string_view(entry.Name).substr(entry.Name.size() - 4), u".log",
                                 true) == 0) {
      // The time text is 23 characters, so with the blank the prefix is 24 long, which
      // LoadLogFileList sorts on and then erases.
      list.push_back(entry.Time + u" " + path);
    }
  }
}

}  // namespace

// When the key cannot be opened, the four boxes keep what form already held. A stored subject wins
// over the settings file's subject and the default, because those only fill an empty box.
void LoadMailForm(TMailForm& form, std::u16string_view settingsSubject) {
  if (auto key = Services().OpenKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey), false)) {
    form.Host = ReadValue(*key, u"SMTPHost");
    form.Port = ReadValue(*key, u"SMTPPort");
    form.UserName = ReadValue(*key, u"SMTPUserName");
    form.Subject = ReadValue(*key, u"EMailSubject");
  }
  if (form.Subject.empty()) form.Subject = settingsSubject.empty() ? kDefaultMailSubject : settingsSubject;
}

// The password is never written. Because the default subject is not written, sending with it
// leaves an earlier stored subject in place, and LoadMailForm will show that one next time.
void StoreMailForm(const TMailForm& form) {
  auto key = Services().CreateKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey));
  if (!key) throw ERegistryError(u"Не удалось открыть раздел реестра " + std::u16string(kMailSettingsKey));
  key->WriteString(u"SMTPHost", form.Host);
  key->WriteString(u"SMTPPort", form.Port);
  key->WriteString(u"SMTPUserName", form.UserName);
  if (form.Subject != kDefaultMailSubject) key->WriteString(u"EMailSubject", form.Subject);
}

// Rules are checked in box order and only the first failure is returned, so the dialog shows one
// message; e.g. Port "70000" parses but fails the range and gives the port text.
std::u16string ValidateMailForm(const TMailForm& form) {
  if (form.Host.empty()) return u"Не задан адрес SMTP-сервера";
  if (form.Port.empty()) return u"Не задан порт SMTP-сервера";
  long port = 0;
  if (!ParsePort(form.Port, port) || port < 1 || port > 65535)
    return u"Некорректное значение порта SMTP-сервера";
  if (form.UserName.empty()) return u"Не определён почтовый ящик";
  if (form.Password.empty()) return u"Не введён пароль";
  return {};
}

// Called when connecting. It falls back to the default only for text that ValidateMailForm would
// refuse.
uint16_t MailPort(std::u16string_view text) {
  long port = 0;
  if (!ParsePort(text, port) || port < 1 || port > 65535) return kDefaultSmtpPort;
  return static_cast<uint16_t>(port);
}

bool TLogFileSource::DirectoryExists(const std::u16string& folder) { return plat::DirectoryExists(folder); }

// Folders get an empty Time. A file whose write time cannot be read gets the epoch's local time
// instead of failing the listing. The file_clock value is converted to system_clock to reach
// time_t.
bool TLogFileSource::List(const std::u16string& folder, std::vector<TLogFileEntry>& entries) {
  std::vector<plat::DirEntry> list;
  if (!plat::ListDirectory(folder, list)) return false;
  entries.clear();
  for (const plat::DirEntry& item : list) {
    TLogFileEntry entry{item.name, item.isDirectory, {}};
    if (!item.isDirectory) {
      std::error_code error;
      const auto path =
          std::filesystem::path(plat::ToNativePath(plat::IncludeTrailingDelimiter(folder) + item.name));
      const auto written = std::filesystem::last_write_time(path, error);
      const auto since = error ? std::chrono::system_clock::time_point{}
                               : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                     std::chrono::file_clock::to_sys(written));
      const std::time_t seconds = std::chrono::system_clock::to_time_t(since);
      // For a time before the epoch this remainder is negative; it is clamped to 0 below.
      const long millis = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count() % 1000);
      std::tm local{};
#if defined(_WIN32)
      localtime_s(&local, &seconds);
#else
      localtime_r(&seconds, &local);
#endif
      entry.Time = LogFileTimeText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                   local.tm_min, local.tm_sec, static_cast<int>(millis < 0 ? 0 : millis));
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

// Zero padding gives a fixed 23 characters for any year up to 9999, which the sort and the
// 24-character strip in LoadLogFileList rely on.
std::u16string LogFileTimeText(int year, int month, int day, int hour, int minute, int second, int millis) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute,
                second, millis);
  return plat::Utf8ToUtf16(text);
}

bool TLogFileSource::GetEnv(std::u16string_view name, std::u16string& value) {
  return plat::GetEnv(name, value);
}

// One shared instance for the real file system, built on the first call.
TLogFileSource& DefaultLogFileSource() {
  static TLogFileSource source;
  return source;
}

// Returns an empty list when there is no log object or path, or the folder is missing. After the
// folder's own tree, the first variable whose value prefixes the folder selects a second tree in
// VirtualStore. The loop stops at that match even when its copy is absent.
std::vector<std::u16string> LoadLogFileList(const TLogInfo* logInfo, TLogFileSource& source) {
  std::vector<std::u16string> list;
  if (!logInfo) return list;
  const std::u16string folder = plat::IncludeTrailingDelimiter(logInfo->ActualLogPath());
  if (logInfo->ActualLogPath().empty() || !source.DirectoryExists(folder)) return list;
  SearchLogFolder(folder, source, list, 0);
  // A folder below one of these is redirected for a program without write access: its copy lies in
  // the user's VirtualStore under the variable's last component.
  static constexpr std::u16string_view kRedirected[] = {u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramData",
                                                        u"WinDir"};
  for (std::u16string_view name : kRedirected) {
    std::u16string value;
    if (!source.GetEnv(name, value) || value.empty()) continue;
    // The trailing delimiter keeps "C:\Program Files" from matching "C:\Program Files (x86)\...".
    value = plat::IncludeTrailingDelimiter(value);
    if (folder.size() < value.size() ||
        plat::CompareText(std::u16string_view(folder).substr(0, value.size()), value, true) != 0)
      continue;
    std::u16string localAppData;
    source.GetEnv(u"LocalAppData", localAppData);
    constexpr char16_t d = plat::kPathDelimiter;
    // E.g. value "C:\Program Files\" and folder "C:\Program Files\App\Logs\" give root + "Program
    // Files\App\Logs\".
    const std::u16string root = localAppData + d + u"VirtualStore" + d;
    const std::u16string last = plat::ExtractFileName(plat::ExcludeTrailingDelimiter(value));
    const std::u16string redirected = root + last + d + folder.substr(value.size());
    if (source.DirectoryExists(redirected)) SearchLogFolder(redirected, source, list, 0);
    break;
  }
  // Sorting compares the time prefixes first, so the order is oldest first; stable_sort keeps the
  // found order for equal keys.
  std::stable_sort(list.begin(), list.end(), [](const std::u16string& a, const std::u16string& b) {
    return plat::CompareText(a, b, true) < 0;
  });
  // Relies on every Time being the 23-character text of LogFileTimeText.
  for (std::u16string& entry : list) entry.erase(0, 24);
  return list;
}

// Only the last extension is removed: "plugin.v2.dll" gives "plugin.v2.xinf".
std::u16string MailInfoFileName(const TCompositeInfo& info) {
  const std::u16string library = info.PlugInInfo() ? info.PlugInInfo()->PlugInPath() : std::u16string();
  std::u16string name = plat::ExtractFileName(library);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  return plat::ExtractFilePath(library) + name + u".xinf";
}

namespace {

// The stream lives in its own block, so it is destroyed before the form is stored. StoreMailForm
// runs only after SendSmtpMail has returned.
void SendPrepared(const TMailJob& job, const TMailMessage& message, const std::string& text,
                  const TMailConnector& connect) {
  TSmtpEnvelope envelope;
  envelope.HeloName = "localhost";
  envelope.UserName = plat::Utf16ToUtf8(job.Form.UserName);
  // The guard is made before SecretToUtf8 fills the password, so the UTF-8 copy is zeroed on every
  // exit, exceptions included.
  struct TWipe {
    std::string& Text;
    ~TWipe() { WipeSecret(Text); }
  } wipe{envelope.Password};
  SecretToUtf8(job.Form.Password, envelope.Password);
  envelope.From = message.SenderAddress;
  for (const TMailbox& to : message.Recipients) envelope.Recipients.push_back(to.Address);
  {
    std::unique_ptr<TByteStream> stream = connect(plat::Utf16ToUtf8(job.Form.Host), MailPort(job.Form.Port));
    SendSmtpMail(*stream, envelope, text);
  }
  StoreMailForm(job.Form);
}

// Host and password are checked for line breaks and the mailbox is parsed before anything is read.
// All attachments are loaded into memory before the connection, so a bad address or an unreadable
// log file fails without contacting the server.
void BuildAndSend(TCompositeInfo& info, const TMailJob& job, const TMailConnector& connect) {
  TMailMessage message;
  // The mailbox is the login name and the sender; it may carry a display name ("Name <address>").
  CheckMailField(job.Form.Host);
  CheckSecretMailField(job.Form.Password, u"Пароль");
  TMailbox sender = ParseMailbox(job.Form.UserName);
  message.SenderName = sender.Name.empty() ? job.Form.UserName : std::move(sender.Name);
  message.SenderAddress = std::move(sender.Address);
  message.Recipients =
      ParseRecipients(job.SettingsRecipient.empty() ? kDefaultRecipient : job.SettingsRecipient);
  message.Subject = job.Form.Subject;
  message.HtmlBody = info.SaveAsHTML(job.Form.Note);
  message.Attachments.push_back({plat::ExtractFileName(job.InfoFileName), ReadWholeFile(job.InfoFileName)});
  for (const std::u16string& file : job.LogFiles)
    message.Attachments.push_back({plat::ExtractFileName(file), ReadWholeFile(file)});
  // The boundary holds "=", which no Base64 part can contain.
  const std::string text = BuildMimeMessage(message, "=_OrvelPlugInManager_=", MailDate());
  SendPrepared(job, message, text, connect);
}

}  // namespace

// Saving stays outside the try, so its errors keep their own type. The catch order matters:
// EMailError must come before fnd::Exception and bad_alloc before std::exception, or both would be
// rewrapped. Out-of-memory thus passes unchanged, and everything else becomes EMailError with its
// message.
void SendMailJob(TCompositeInfo& info, const TMailJob& job, const TMailConnector& connect) {
  info.SaveToFile(job.InfoFileName);
  // From here on every failure is one of sending: the caller shows it as such.
  try {
    BuildAndSend(info, job, connect);
  } catch (const EMailError&) {
    throw;
  } catch (const fnd::Exception& error) {
    throw EMailError(error.Message());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw EMailError(std::string_view(error.what()));
  }
}

}  // namespace addon
