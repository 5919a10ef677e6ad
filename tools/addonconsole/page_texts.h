// What the information pages show, worked out without a window: the texts of the summary, plug-in,
// browser-settings and logging pages, the enabling of their controls, the hint on the file-name
// variables, and the edit boxes' context menu (its items, their states and the variable insertion).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace addon {

class TCompositeInfo;
class TIEActiveXSettings;
class TLogInfo;
class TPlugInInfo;
class TProcessInfo;

using TFolderExists = std::function<bool(const std::u16string&)>;

struct TSummaryPage {
  bool Registered = false;
  std::u16string PlugInPath, Version, DomainInHosts, DomainInProxyOverride;
  std::u16string PlugInDir;  // the plug-in's folder without a trailing delimiter
  bool OpenPlugInDirEnabled = false;
  bool LoggingEnabled = false;          // the check box
  bool LoggingControlsEnabled = false;  // the check box itself (false when not registered)
  bool ChangeLogFileEnabled = false;
  std::u16string LogFilePath, LogFileName, ActualLogPath;
  bool OpenLogDirEnabled = false;
};
// With the plug-in not registered only the path label ("Плагин не зарегистрирован"), the empty version
// and the disabled controls count: the other texts are left as they were.
TSummaryPage SummaryPage(const TCompositeInfo& info, const TFolderExists& exists);
std::u16string HostsText(bool inHosts);  // "Запись в Hosts: Есть" / "Нет"
std::u16string ProxyText(bool inList);  // "Домен плагина в исключениях прокси-сервера: Да" / "Нет"

struct TPlugInPage {
  std::u16string PlugInPath, Version, DomainInHosts;
  std::vector<std::pair<std::u16string, TProcessInfo*>> Processes;  // "%d - %s"
  bool KillEnabled = false;
};
TPlugInPage PlugInPage(TPlugInInfo& plugIn);

struct TTreeItem {
  std::u16string Text;
  std::vector<TTreeItem> Children;
};
std::vector<TTreeItem> SettingsTree(const TIEActiveXSettings& settings);

// "Применить" is enabled while a box differs from the stored value other than in letter case.
bool LoggingApplyEnabled(const TLogInfo& log, std::u16string_view folderBox, std::u16string_view patternBox);

// The hint on the variables of the file-name pattern, one entry per line.
const std::vector<std::u16string>& FileNameHintLines();

// The edit boxes' context menu.
struct TEditMenuItem {
  std::u16string_view Name, Text, Shortcut;
  bool Visible;
};
const std::vector<TEditMenuItem>& EditMenuItems();  // separators have the text "-"
const std::vector<std::u16string_view>& LogVariables();
struct TEditMenuState {
  bool Cut = false, Copy = false, Paste = false, Delete = false;
};
// hasClipboard false: no clipboard at all.
TEditMenuState EditMenuState(bool hasSelection, bool hasClipboard, std::u16string_view clipboardText);
// Inserts "%name%" in place of the selection (or at the caret); gives the caret behind it.
std::size_t InsertVariable(std::u16string& text, std::size_t selStart, std::size_t selLength,
                           std::u16string_view name);

}  // namespace addon
