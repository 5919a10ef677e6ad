/*
 * Turns the loaded plug-in, browser and logging information into the texts and control states the
 * pages show, without any window. SummaryPage and PlugInPage both stop at the path label when no
 * plug-in path is known. SettingsTree builds a nested caption tree. The edit-box helpers give the
 * context menu's fixed items, its enabling and the %name% insertion. Whether a folder exists is
 * asked through the callback given to SummaryPage.
 */
#include "page_texts.h"

#include "composite_info.h"
#include "ie_settings.h"
#include "log_info.h"
#include "platform.h"
#include "plugin_info.h"

namespace addon {

namespace {

// Shared by SummaryPage and PlugInPage as the path label when no plug-in path is known.
constexpr std::u16string_view kNotRegistered = u"Плагин не зарегистрирован";

}  // namespace

std::u16string HostsText(bool inHosts) {
  return std::u16string(u"Запись в Hosts: ") + (inHosts ? u"Есть" : u"Нет");
}

std::u16string ProxyText(bool inList) {
  return std::u16string(u"Домен плагина в исключениях прокси-сервера: ") + (inList ? u"Да" : u"Нет");
}

// A null plug-in info and an empty path both count as not registered, and the early return leaves
// every flag false. Otherwise the folder is the path's directory without its last delimiter, and
// the exists callback decides whether it can be opened.
TSummaryPage SummaryPage(const TCompositeInfo& info, const TFolderExists& exists) {
  TSummaryPage page;
  const TPlugInInfo* plugIn = info.PlugInInfo();
  if (!plugIn || plugIn->PlugInPath().empty()) {
    page.PlugInPath = kNotRegistered;
    return page;
  }
  page.Registered = true;
  page.LoggingControlsEnabled = true;
  page.PlugInPath = u"Путь к плагину: " + plugIn->PlugInPath();
  page.Version = u"Версия: " + plugIn->Version();
  page.PlugInDir = plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plugIn->PlugInPath()));
  page.OpenPlugInDirEnabled = exists(page.PlugInDir);
  page.DomainInHosts = HostsText(plugIn->DomainInHosts());
  const TIEActiveXSettings* settings = info.ActiveXSettings();
  // With no browser settings loaded, the proxy line reads as not listed.
  page.DomainInProxyOverride = ProxyText(settings && settings->PlugInHostInProxyOverride());
  // Without log info the logging texts stay empty and LoggingEnabled stays false, which in turn
  // keeps the change-log-file control disabled.
  if (const TLogInfo* log = info.LogInfo()) {
    page.LoggingEnabled = log->Enabled();
    page.LogFilePath = u"Путь к файлам: " + log->LogFilePath();
    page.LogFileName = u"Имя файла: " + log->LogFileName();
    page.ActualLogPath = u"Фактический путь: " + log->ActualLogPath();
    // The empty check comes first so the callback is never asked about an empty path.
    page.OpenLogDirEnabled = !log->ActualLogPath().empty() && exists(log->ActualLogPath());
  }
  page.ChangeLogFileEnabled = page.LoggingEnabled;
  return page;
}

// The process entries point at objects the plug-in's own list owns, so they stay usable only until
// that list is reloaded, cleared or has a process killed.
TPlugInPage PlugInPage(TPlugInInfo& plugIn) {
  TPlugInPage page;
  if (plugIn.PlugInPath().empty()) {
    page.PlugInPath = kNotRegistered;
    return page;
  }
  page.PlugInPath = u"Путь к плагину: " + plugIn.PlugInPath();
  page.Version = u"Версия: " + plugIn.Version();
  page.DomainInHosts = HostsText(plugIn.DomainInHosts());
  // Clearing first and leaving out module lines means every entry carries a process pointer, one
  // per process that has the library loaded.
  plugIn.SaveProcessesInfo(&page.Processes, true, false);
  page.KillEnabled = !page.Processes.empty();
  return page;
}

// Each setting becomes a caption node with its value as the single leaf child. The proxy branch is
// always present; the zones branch appears only when at least one zone exists, with one node per
// zone and one caption/value pair per parameter.
std::vector<TTreeItem> SettingsTree(const TIEActiveXSettings& settings) {
  std::vector<TTreeItem> tree;
  TTreeItem proxy{u"Настройки прокси-сервера", {}};
  proxy.Children.push_back({u"Использовать прокси-сервер для локальных подключений",
                            {{settings.ProxyEnable() ? u"Да/Использовать" : u"Нет/Не использовать", {}}}});
  proxy.Children.push_back({u"Не использовать прокси-сервер для адресов", {{settings.ProxyOverride(), {}}}});
  tree.push_back(std::move(proxy));
  if (!settings.Zones().empty()) {
    TTreeItem zones{u"Зоны безопасности", {}};
    for (const TZone& zone : settings.Zones()) {
      TTreeItem item{zone.Caption, {}};
      for (const auto& param : zone.Params)
        item.Children.push_back({param->Caption(), {{param->ValueCaption(), {}}}});
      zones.Children.push_back(std::move(item));
    }
    tree.push_back(std::move(zones));
  }
  return tree;
}

// Either box differing, ignoring letter case, enables applying; e.g. a stored folder C:\Logs
// against the box text c:\logs gives false when the pattern also matches.
bool LoggingApplyEnabled(const TLogInfo& log, std::u16string_view folderBox, std::u16string_view patternBox) {
  return plat::CompareText(folderBox, log.LogFilePath(), true) != 0 ||
         plat::CompareText(patternBox, log.LogFileName(), true) != 0;
}

const std::vector<std::u16string>& FileNameHintLines() {
  static const std::vector<std::u16string> lines = {
      u"В некоторых случаях можно указать формат представления данных, он указывается после имени переменной "
      u"через "
      u"символ \"|\", например %DateTime|yyyy.mm.dd hh:ss:zzz%",
      u"",
      u"%Переменная окружения windows%",
      u"%PID% - идентификатор процесса в системе",
      u"%Date% - текущая дата в формате yyyymmdd",
      u"%Time% - текущее время в формате hhnnss",
      u"%DateTime% - текущая дата и время в формате yyyymmdd_hhnnss, формат будет указывать иное "
      u"форматирование даты",
      u"%ExeName% - имя запущеной программы, в адресном пространстве которой мы находимся без пути и "
      u"расширения",
      u"%LibName% - имя текущего модуля без пути и расширения",
      u"%FullExeName% - имя запущеной программы, в адресном пространстве которой мы находимся (Dir укажет "
      u"что нужно "
      u"взять только путь, а \\ после со слешом или без)",
      u"%FullLibName% - имя текущего модуля (Dir)",
      u"%MachineName% - сетевое имя компьютера",
  };
  return lines;
}

// The undo item and the separator after it are hidden; the remaining separators sit between
// visible items.
const std::vector<TEditMenuItem>& EditMenuItems() {
  static const std::vector<TEditMenuItem> items = {
      {u"mniUndo", u"Отменить", u"Ctrl+Z", false},
      {u"", u"-", u"", false},
      {u"mniCut", u"Вырезать", u"Ctrl+X", true},
      {u"mniCopy", u"Копировать", u"Ctrl+C", true},
      {u"mniPaste", u"Вставить", u"Ctrl+V", true},
      {u"mniDelete", u"Удалить", u"Del", true},
      {u"", u"-", u"", true},
      {u"mniSelectAll", u"Выделить всё", u"Ctrl+A", true},
      {u"", u"-", u"", true},
      {u"mniInsertVar", u"Переменные", u"", true},
  };
  return items;
}

const std::vector<std::u16string_view>& LogVariables() {
  static const std::vector<std::u16string_view> names = {u"PID",         u"Date",        u"Time",
                                                         u"DateTime",    u"ExeName",     u"LibName",
                                                         u"FullExeName", u"FullLibName", u"MachineName"};
  return names;
}

// Paste needs a clipboard holding non-empty text; cut, copy and delete all follow the selection
// alone. Undo has no state here.
TEditMenuState EditMenuState(bool hasSelection, bool hasClipboard, std::u16string_view clipboardText) {
  TEditMenuState state;
  state.Paste = hasClipboard && !clipboardText.empty();
  state.Cut = state.Copy = state.Delete = hasSelection;
  return state;
}

// The start is clamped first so the length clamp cannot underflow: text abcdef with start 2 and
// length 10 keeps length 4, leaves ab, becomes ab%PID% and answers 7 as the new caret.
std::size_t InsertVariable(std::u16string& text, std::size_t selStart, std::size_t selLength,
                           std::u16string_view name) {
  selStart = std::min(selStart, text.size());
  selLength = std::min(selLength, text.size() - selStart);
  text.erase(selStart, selLength);
  const std::u16string inserted = u"%" + std::u16string(name) + u"%";
  text.insert(selStart, inserted);
  return selStart + inserted.size();
}

}  // namespace addon
