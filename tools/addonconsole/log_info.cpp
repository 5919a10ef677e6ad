/*
 * Keeps the plug-in's log setting in step with its two INI files and with information files. Load
 * reads the "Log" value of the plug-in's INI file and splits it into folder and pattern. The
 * setters mark changes and recompute the expanded folder. Save rebuilds the value, writes it into
 * the plug-in's and the host program's INI files, and may then stop the processes that use the
 * plug-in and restart the host. SaveAsXML, SaveToIniFile and their readers carry the same fields
 * through XML and INI information files, together with an optional list of earlier log files.
 */
#include "log_info.h"

#include "html_report.h"
#include "platform.h"
#include "plugin_info.h"
#include "system_services.h"

namespace addon {
namespace {

// Sub-folder that Save appends after the chosen folder and SplitLogFileName strips again, so the
// folder the user edits round-trips without it.
constexpr std::u16string_view kLibNameFolder = u"%LibName%\\";

bool EndsWithText(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

bool StartsWithText(std::u16string_view text, std::u16string_view head) {
  return text.size() >= head.size() && SameText(text.substr(0, head.size()), head);
}

// Scans from the end and returns the index of the last path delimiter, or npos when there is none.
std::size_t LastDelimiter(std::u16string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (plat::IsPathDelimiter(path[i - 1])) return i - 1;
  return std::u16string_view::npos;
}

// The extension is the text from the last dot. With no dot, substr(0, npos) keeps the whole name,
// so "plug.dll" gives "plug.ini" and "plug" also gives "plug.ini".
std::u16string ChangeExtToIni(std::u16string_view fileName) {
  std::size_t dot = fileName.rfind(u'.');
  return std::u16string(fileName.substr(0, dot)) + u".ini";
}

std::u16string YesNo(bool value) { return value ? u"Да" : u"Нет"; }

}  // namespace

// Splits at the last backslash only, and the folder keeps that backslash:
// "C:\Logs\%LibName%\x.log" gives folder "C:\Logs\" and pattern "x.log". A value without a
// backslash is all pattern.
void SplitLogFileName(std::u16string_view value, std::u16string& folder, std::u16string& pattern) {
  std::size_t slash = value.rfind(u'\\');
  if (slash == std::u16string_view::npos) {
    folder.clear();
    pattern.assign(value);
    return;
  }
  pattern.assign(value.substr(slash + 1));
  folder.assign(value.substr(0, slash + 1));
  if (EndsWithText(folder, kLibNameFolder)) folder.resize(folder.size() - kLibNameFolder.size());
}

bool HoldsLineBreakOrNul(std::u16string_view text) {
  // The view is built with length 3 so that the NUL is one of the characters searched for; a view
  // made from the literal alone would end before it.
  return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

void WriteLogIniFile(const std::u16string& fileName, std::u16string_view value, bool enabled) {
  // A line break would add sections and keys of its own to the plug-in's file.
  if (HoldsLineBreakOrNul(fileName) || HoldsLineBreakOrNul(value))
    throw EIniFileError("The log setting or its file name holds a line break or a NUL character");
  // The old bytes are read once and serve both as the text to edit and as the previous content
  // WriteFileInPlace backs up. A missing file gives empty text and a null previous, so a failed
  // write removes the created file.
  std::string old;
  const bool existed = plat::FileExists(fileName);
  if (existed) old = ReadWholeFile(fileName);
  TIniFile ini;
  ini.SetText(old);
  // Writing one key and deleting the other removes the key of the former state when logging is
  // switched.
  ini.WriteString(u"Log", enabled ? u"FileName" : u"_FileName", value);
  ini.DeleteKey(u"Log", enabled ? u"_FileName" : u"FileName");
  // The file belongs to the plug-in: written in place, it keeps its permissions and links and needs
  // no right to create files in the plug-in's folder.
  WriteFileInPlace(fileName, ini.Text(), existed ? &old : nullptr);
}

std::u16string GetExistingPath(std::u16string_view path) {
  // An empty path or an existing folder is returned unchanged. Otherwise the trailing delimiter is
  // dropped and each parent is tried, deepest first, keeping its delimiter: for "C:\A\B\" the
  // candidates are "C:\A\" and then "C:\". A path with no delimiter gives "".
  if (path.empty() || plat::DirectoryExists(path)) return std::u16string(path);
  std::u16string_view rest = path;
  if (plat::IsPathDelimiter(rest.back())) rest.remove_suffix(1);
  for (std::size_t at; (at = LastDelimiter(rest)) != std::u16string_view::npos; rest = rest.substr(0, at)) {
    std::u16string candidate(rest.substr(0, at + 1));
    if (plat::DirectoryExists(candidate)) return candidate;
  }
  return {};
}

bool CheckAccess(const std::u16string& path, uint32_t mask) {
  // Any exception from the check is shown as a warning and counted as no access, so
  // UpdateActualPath never sees it thrown.
  try {
    return Services().CheckAccess(path, mask);
  } catch (...) {
    Services().ShowMessage(TMessageKind::Warning, fnd::DescribeCurrentException().Message);
    return false;
  }
}

bool RunProgram(const std::u16string& path) { return Services().RunProgram(path); }

std::u16string TLogInfo::PlugInIniFileName() const {
  const std::u16string& lib = FPlugIn->PlugInPath();
  return plat::ExtractFilePath(lib) + ChangeExtToIni(plat::ExtractFileName(lib));
}

void TLogInfo::Clear() {
  // The history is emptied but kept, so ChangeHistory stays non-null once a history was read.
  if (FChangeHistory) FChangeHistory->clear();
  FLogFilePath = kDefaultLogPath;
  FLogFileName = kDefaultLogName;
  FEnabled = FChanged = FLoaded = false;
}

bool TLogInfo::Load() {
  // Without a plug-in or an INI file, nothing is read and false is returned; a missing file also
  // turns logging off. The folder and pattern keep their current values.
  if (!FPlugIn) return false;
  FIniFileName = PlugInIniFileName();
  if (!plat::FileExists(FIniFileName)) {
    FEnabled = false;
    return false;
  }
  TIniFile ini(FIniFileName);
  // "FileName" wins when both keys are present; "_FileName" is read only when "FileName" is
  // absent.
  bool on = ini.ValueExists(u"Log", u"FileName");
  if (on || ini.ValueExists(u"Log", u"_FileName")) {
    std::u16string value = ini.ReadString(u"Log", on ? u"FileName" : u"_FileName");
    // An empty value splits into two empty parts, which the lines below replace with the defaults
    // that this message announces.
    if (value.empty())
      Services().ShowMessage(TMessageKind::Warning,
                             u"Путь к файлам журналирования и формат имени не заданы!\r\n"
                             u"Они будут проинициализированы значениями по умолчанию.");
    SplitLogFileName(value, FLogFilePath, FLogFileName);
    if (FLogFilePath.empty()) FLogFilePath = kDefaultLogPath;
    if (FLogFileName.empty()) FLogFileName = kDefaultLogName;
    FEnabled = on;
  } else {
    FLogFilePath = kDefaultLogPath;
    FLogFileName = kDefaultLogName;
    FEnabled = false;
  }
  // Runs once the folder is known, so the expanded folder, the existing folder and the access flag
  // all match it. FChanged is cleared because the fields now mirror the file.
  UpdateActualPath();
  FChanged = false;
  FLoaded = true;
  return true;
}

void TLogInfo::SetEnabled(bool value) {
  // Enabling fills an empty folder or pattern with its default. Only a new folder needs
  // UpdateActualPath.
  if (value == FEnabled) return;
  FEnabled = value;
  if (value) {
    if (FLogFilePath.empty()) {
      FLogFilePath = kDefaultLogPath;
      UpdateActualPath();
    }
    if (FLogFileName.empty()) FLogFileName = kDefaultLogName;
  }
  FChanged = true;
}

void TLogInfo::SetLogFilePath(std::u16string_view value) {
  // Compared without letter case, so a change of case alone is ignored and is not marked as a
  // change.
  if (SameText(value, FLogFilePath)) return;
  FLogFilePath.assign(value);
  UpdateActualPath();
  FChanged = true;
}

void TLogInfo::SetLogFileName(std::u16string_view value) {
  if (SameText(value, FLogFileName)) return;
  FLogFileName.assign(value);
  FChanged = true;
}

std::u16string TLogInfo::ExpandVariable(std::u16string_view name) const {
  // A set, non-empty environment variable of the same name wins over the built-in names. "LibName"
  // gives the library file name without its extension. A name that starts with "FullLibName" gives
  // the library's full path, or its folder when the name ends with "|Dir". Any other name, and
  // "%%", expands to nothing.
  std::u16string env;
  if (!name.empty() && plat::GetEnv(name, env) && !env.empty()) return env;
  if (!FPlugIn) return {};
  const std::u16string& lib = FPlugIn->PlugInPath();
  if (SameText(name, u"LibName")) {
    std::u16string file = plat::ExtractFileName(lib);
    return file.substr(0, file.rfind(u'.'));
  }
  if (StartsWithText(name, u"FullLibName"))
    return EndsWithText(name, u"|Dir") ? plat::ExtractFilePath(lib) : lib;
  return {};
}

// Each %name% is replaced through ExpandVariable, then everything after the last delimiter is cut,
// so the result is a folder ending in a delimiter. For example, "%AppData%\Logs\x" with AppData
// "C:\U" gives "C:\U\Logs\". A result without any delimiter becomes "".
void TLogInfo::UpdateActualPath() {
  std::u16string out;
  std::u16string_view in = FLogFilePath;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'%') {
      out.push_back(in[i]);
      continue;
    }
    std::size_t close = in.find(u'%', i + 1);
    if (close == std::u16string_view::npos) break;  // an unclosed name drops the rest
    out += ExpandVariable(in.substr(i + 1, close - i - 1));
    i = close;
  }
  std::size_t cut = LastDelimiter(out);
  out.resize(cut == std::u16string::npos ? 0 : cut + 1);
  FActualLogPath = std::move(out);
  FExistingPath = GetExistingPath(FActualLogPath);
  FPathAccess = CheckAccess(FExistingPath, kFileGenericWrite);
}

void TLogInfo::Save(bool checkPath) {
  if (!FChanged) return;
  if (!FLoaded) {
    if (!FPlugIn) return;
    // The library's path may come from an information file of another machine: its folder is written
    // only when it holds that library here.
    const std::u16string& lib = FPlugIn->PlugInPath();
    if (plat::ExtractFilePath(lib).empty() || !plat::FileExists(lib))
      throw EIniFileError("The plug-in library \"" + plat::Utf16ToUtf8(lib) +
                          "\" is not there: its log settings are not written");
    // FLoaded is set so that a later Save skips the library check.
    FIniFileName = PlugInIniFileName();
    FLoaded = true;
  }
  // The folder is trimmed, given a trailing backslash, and given the "%LibName%\" sub-folder
  // unless it already ends with one: folder "C:\Logs" and pattern "x.log" give
  // "C:\Logs\%LibName%\x.log". An empty folder leaves the pattern on its own.
  std::u16string value = Trim(FLogFilePath);
  if (!value.empty()) {
    if (value.back() != u'\\') value.push_back(u'\\');
    if (!EndsWithText(value, kLibNameFolder)) value += kLibNameFolder;
  }
  value += FLogFileName;
  // The host's INI file lies in the same folder as the plug-in's, so checking FIniFileName also
  // covers its folder.
  const std::u16string hostIni =
      plat::ExtractFilePath(FIniFileName) + std::u16string(kHostProgramName) + u".ini";
  // Refused before either file is written.
  if (HoldsLineBreakOrNul(value) || HoldsLineBreakOrNul(FIniFileName))
    throw EIniFileError("The log setting or its file name holds a line break or a NUL character");
  // The plug-in's file is written first. If the host's write then raises, FChanged stays set even
  // though the first file already holds the new value.
  WriteLogIniFile(FIniFileName, value, FEnabled);
  WriteLogIniFile(hostIni, value, FEnabled);
  FChanged = false;

  TSystemServices& sys = Services();
  // When the folder may not be writable, this warning replaces the success message, and stopping
  // the running processes is not offered.
  if (checkPath && !FExistingPath.empty() && !FPathAccess) {
    sys.ShowMessage(TMessageKind::Warning, u"Выполнено.\r\nВ папку \"" + FExistingPath +
                                               u"\" может быть запрещена запись для текущего пользователя!");
    return;
  }
  sys.ShowMessage(TMessageKind::Information, u"Выполнено.");
  if (!FPlugIn) return;
  FPlugIn->ReloadProcesses();
  if (FPlugIn->ProcessCount() == 0) return;
  if (!sys.AskYesNo(u"В данный момент плагин используется одним или несколькими приложениями. Для вступления "
                    u"изменений в силу эти приложения необходимо завершить. Сделать это сейчас?"))
    return;
  std::u16string libFolder = plat::ExtractFilePath(FPlugIn->PlugInPath());
  std::u16string hostProgram = std::u16string(kHostProgramName) + u".exe";
  // Whether the host runs from the library's folder is found before the processes are stopped,
  // because it can no longer be found afterwards; only in that case is it started again.
  bool hostRunning = FPlugIn->FindProcess(hostProgram, libFolder) != nullptr;
  ReportUnendedProcesses(FPlugIn->KillAllProcesses());
  if (hostRunning) RunProgram(libFolder + hostProgram);
}

std::u16string TLogInfo::SaveAsXML(const std::u16string& indent) {
  std::u16string out = indent + u"<Logging" + XmlAttr(u"Enabled", BoolText(FEnabled)) +
                       XmlAttr(u"FilePath", FLogFilePath) + XmlAttr(u"FileName", FLogFileName) +
                       XmlAttr(u"ActualPath", FActualLogPath);
  // Omitted when equal to ActualPath; TakeAttributes restores it by copying ActualPath.
  if (FExistingPath != FActualLogPath) out += XmlAttr(u"ExistingPath", FExistingPath);
  out += XmlAttr(u"PathAccess", BoolText(FPathAccess)) + u"/>\r\n";
  return out;
}

std::u16string TLogInfo::SaveAsHTML(const std::u16string& indent) {
  std::u16string out;
  THtmlTable t(out, indent, u"Журналирование", true);
  t.Row({{true, u"Включено:"}, {false, YesNo(FEnabled)}});
  t.Row({{true, u"Путь к файлам:"}, {false, FLogFilePath}});
  t.Row({{true, u"Имя файла:"}, {false, FLogFileName}});
  t.Row({{true, u"Фактический путь:"}, {false, FActualLogPath}});
  if (FExistingPath != FActualLogPath) t.Row({{true, u"Существующй путь:"}, {false, FExistingPath}});
  t.Row({{true, u"Доступен:"}, {false, YesNo(FPathAccess)}});
  return out;
}

// The change history is not written here; LoadFromIniFile reads it from a "Logging\ChangeHistory"
// section.
void TLogInfo::SaveToIniFile(TIniFile& ini) {
  ini.WriteString(u"Logging", u"Enabled", BoolText(FEnabled));
  ini.WriteString(u"Logging", u"FilePath", FLogFilePath);
  ini.WriteString(u"Logging", u"FileName", FLogFileName);
  ini.WriteString(u"Logging", u"ActualPath", FActualLogPath);
  ini.WriteString(u"Logging", u"ExistingPath", FExistingPath);
  ini.WriteString(u"Logging", u"PathAccess", BoolText(FPathAccess));
}

bool TLogInfo::LoadFromIniFile(TIniFile& ini) {
  // A missing section leaves every field untouched.
  if (!ini.SectionExists(u"Logging")) return false;
  FEnabled = IsTrueText(ini.ReadString(u"Logging", u"Enabled"));
  FPathAccess = IsTrueText(ini.ReadString(u"Logging", u"PathAccess"));
  FLogFilePath = ini.ReadString(u"Logging", u"FilePath");
  FLogFileName = ini.ReadString(u"Logging", u"FileName");
  FActualLogPath = ini.ReadString(u"Logging", u"ActualPath");
  FExistingPath = ini.ReadString(u"Logging", u"ExistingPath");
  if (ini.SectionExists(u"Logging\\ChangeHistory")) {
    FChangeHistory.emplace();
    // Only the values are kept, in file order, and the keys are ignored. The history is replaced
    // only when this section exists.
    for (auto& [key, value] : ini.ReadSectionValues(u"Logging\\ChangeHistory"))
      FChangeHistory->push_back(std::move(value));
  }
  return true;
}

void TLogInfo::TakeAttributes() {
  const TNameValueList& a = FXMLParser->NodeAttributes();
  FEnabled = IsTrueText(a.Value(u"Enabled"));
  FLogFilePath = a.Value(u"FilePath");
  FLogFileName = a.Value(u"FileName");
  FActualLogPath = a.Value(u"ActualPath");
  FExistingPath = a.Value(u"ExistingPath");
  if (FExistingPath.empty()) FExistingPath = FActualLogPath;
  // A missing PathAccess attribute counts as accessible.
  FPathAccess = !a.Has(u"PathAccess") || IsTrueText(a.Value(u"PathAccess"));
}

void TLogInfo::DoBeginNode(const std::u16string& name) {
  // The attributes of the enclosing Logging node are taken when its ChangeHistory child begins.
  // The history is then emptied or created, so the LogFile nodes that follow append to a fresh
  // list.
  if (SameAsciiText(name, u"ChangeHistory")) {
    if (SameAsciiText(FXMLParser->CurrentNode(), u"Logging")) TakeAttributes();
    if (FChangeHistory)
      FChangeHistory->clear();
    else
      FChangeHistory.emplace();
  } else {
    TCustomInfo::DoBeginNode(name);
  }
}

void TLogInfo::DoEndNode(const std::u16string& name) {
  // Takes the attributes when a Logging node closes, which covers a Logging node that has no
  // ChangeHistory child.
  if (SameAsciiText(name, u"Logging")) {
    if (FXMLParser->CurrentNode() == u"Logging") TakeAttributes();
  } else if (SameAsciiText(name, u"LogFile")) {
    // A LogFile name is kept only when a ChangeHistory node has created the list.
    if (FChangeHistory) FChangeHistory->push_back(FXMLParser->NodeAttributes().Value(u"Name"));
  } else {
    TCustomInfo::DoEndNode(name);
  }
}

}  // namespace addon
