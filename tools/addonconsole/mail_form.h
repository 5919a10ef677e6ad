// The rules of the mail dialog and of the send command that do not need a window: what the boxes must
// hold, where their remembered values live, which log files are offered, and the sending itself (the
// information file, the report, the message, the TLS session and what is remembered afterwards).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smtp_client.h"

namespace addon {

class TCompositeInfo;
class TLogInfo;

inline constexpr std::u16string_view kMailSettingsKey = u"Software\\Orvel\\PlugInManager";
inline constexpr std::u16string_view kDefaultMailSubject = u"OrvelPlugin Logs";
inline constexpr std::u16string_view kDefaultRecipient = u"plugin-support@orvel.example";
inline constexpr uint16_t kDefaultSmtpPort = 25;

struct TMailForm {
  std::u16string Host;
  std::u16string Port;
  std::u16string UserName;
  std::u16string Password;  // typed each time; never stored or shown
  std::u16string Subject;
  std::u16string Note;
};

// The remembered server, port, mailbox and subject (missing values leave the boxes empty), then the
// subject's defaults: the settings file's subject, else kDefaultMailSubject.
void LoadMailForm(TMailForm& form, std::u16string_view settingsSubject);
// After a successful send: server, port and mailbox; the subject only when it is not the default (an
// earlier stored one then stays). Raises ERegistryError when the key cannot be written.
void StoreMailForm(const TMailForm& form);

// The first failing rule's text for a dialog closed with OK; empty when the boxes are acceptable.
std::u16string ValidateMailForm(const TMailForm& form);
// The port box as a number; kDefaultSmtpPort when it is not a whole number from 1 to 65535.
uint16_t MailPort(std::u16string_view text);

// What the log-file list needs of the file system (tests give their own).
struct TLogFileEntry {
  std::u16string Name;
  bool IsDirectory = false;
  std::u16string Time;  // last write, local time, "YYYY.MM.DD HH:NN:SS.ZZZ"
};
class TLogFileSource {
 public:
  virtual ~TLogFileSource() = default;
  virtual bool DirectoryExists(const std::u16string& folder);
  // The entries of a folder ("." and ".." left out); false when it cannot be read.
  virtual bool List(const std::u16string& folder, std::vector<TLogFileEntry>& entries);
  virtual bool GetEnv(std::u16string_view name, std::u16string& value);
};
TLogFileSource& DefaultLogFileSource();
// "YYYY.MM.DD HH:NN:SS.ZZZ" of a local time (month and day from 1).
std::u16string LogFileTimeText(int year, int month, int day, int hour, int minute, int second, int millis);

// The log files of the log object's folder, its sub-folders and the user's VirtualStore copy of it:
// full paths, oldest first (the dialog shows them the other way round and ticks the newest).
std::vector<std::u16string> LoadLogFileList(const TLogInfo* logInfo, TLogFileSource& source);

// Opens the encrypted connection to the server (the program's: OpenTlsStream).
using TMailConnector = std::function<std::unique_ptr<TByteStream>(const std::string& host, uint16_t port)>;

struct TMailJob {
  TMailForm Form;
  std::u16string SettingsRecipient;      // the settings file's list; empty for kDefaultRecipient
  std::vector<std::u16string> LogFiles;  // the ticked files, in the dialog's order
  std::u16string InfoFileName;           // where the XML information is saved first
};

// The information file beside the plug-in library: its folder and name with ".xinf" (".xinf" in the
// current folder when the plug-in is not registered).
std::u16string MailInfoFileName(const TCompositeInfo& info);

// Saves the information file (an error there raises before any connection), builds the message with
// the report and the note, sends it and then remembers the settings. A failure of the connection or of
// the dialogue raises EMailError and remembers nothing.
void SendMailJob(TCompositeInfo& info, const TMailJob& job, const TMailConnector& connect);

}  // namespace addon
