/*
 * Runs the console's main dialog window. The window holds four child dialog pages (summary,
 * plug-in, browser settings, logging), whose texts and enabled states are filled from one
 * composite information object, and it routes page, button-bar and service-menu commands to that
 * object. MainProc allocates a TMainWindow on WM_INITDIALOG and stores it in the window's
 * DWLP_USER slot, and each page stores the same pointer, so PageCommand and Command work on shared
 * state until WM_DESTROY deletes it. Start reads the settings, picks the mode, then loads either
 * an information file or the live state and fills every page; SetFrameMode chooses between the
 * summary page alone and the tabbed pages. RunMainWindow runs the message loop and feeds each
 * typed character to the mode-word detector before the dialog handling sees it.
 */
#include "main_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <ctime>
#include <memory>

#include "command_line.h"
#include "composite_info.h"
#include "edit_menu_win32.h"
#include "hosts_proxy.h"
#include "mail_dialog_win32.h"
#include "page_layout_win32.h"
#include "page_texts.h"
#include "platform.h"
#include "resource.h"
#include "system_services.h"
#include "window_support_win32.h"
#include "window_rules.h"

namespace addon {

namespace {

// Reinterprets the UTF-16 buffer as wchar_t, which works because wchar_t is 16 bits on Windows;
// the pointer is valid only while the string lives and is not modified.
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
void SetText(HWND page, int id, const std::u16string& text) { SetDlgItemTextW(page, id, W(text)); }
void Enable(HWND page, int id, bool on) { EnableWindow(GetDlgItem(page, id), on); }
bool FolderExists(const std::u16string& folder) { return plat::DirectoryExists(folder); }

// Indexes into TMainWindow::Pages. The summary page is shown alone in the normal mode, and the
// other three follow the tab order, so tab i maps to page kPlugIn + i.
enum { kSummary, kPlugIn, kSettings, kLogging };

// State of one main window, shared by the main dialog and its pages through their DWLP_USER slots;
// it is allocated in WM_INITDIALOG and deleted in WM_DESTROY.
struct TMainWindow {
  HWND Main = nullptr;
  HWND Tabs = nullptr;
  // All four pages are created and laid out together; only their visibility changes with the mode
  // and the tab.
  HWND Pages[4] = {};
  // Created by PrepareInfo and null until Start runs; PageCommand returns at once while it is
  // null.
  std::unique_ptr<TCompositeInfo> Info;
  bool Extended = false;
  std::u16string SettingsFile;
  TAppSettings Settings;
  // Outer size minus client size, measured only at the end of a live Start; after an
  // information-file start both stay zero.
  int BorderWidth = 0, BorderHeight = 0;
  // Receives each typed character from PreTranslateMainMessage; when it reports a match, the
  // window switches to the extended mode.
  TModeWordDetector Word;
  // Its single popup, at position 0, is the service menu that Command shows under the service
  // button.
  HMENU Menu = nullptr;
};

// Null before WM_INITDIALOG stores the pointer and after WM_DESTROY clears it, so every caller
// checks the result.
TMainWindow* Get(HWND main) { return reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(main, DWLP_USER)); }

void PageCommand(TMainWindow& w, HWND page, int id, int code);

// Dialog procedure shared by all four pages; WM_INITDIALOG receives the TMainWindow pointer as
// lParam from CreateDialogParamW.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (message == WM_INITDIALOG) {
      // Stores the window state for WM_COMMAND; a command arriving while the slot is still empty
      // is dropped.
      SetWindowLongPtrW(page, DWLP_USER, lParam);
      return TRUE;
    }
    if (message == WM_COMMAND) {
      if (auto* w = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(page, DWLP_USER)))
        PageCommand(*w, page, LOWORD(wParam), HIWORD(wParam));
      // Every command counts as handled, even when no page command matched it.
      return TRUE;
    }
  } catch (...) {
    // Exceptions must not cross the Win32 callback boundary, so the error is shown here and the
    // message falls through to FALSE.
    ShowCurrentError();
  }
  return FALSE;
}

// Sizes the buffer from the reported length plus one for the terminator, then cuts it to the count
// GetWindowTextW actually copied, so a shorter text leaves no trailing zeros.
std::u16string ItemText(HWND page, int id) {
  HWND item = GetDlgItem(page, id);
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), length + 1)));
  return std::u16string(text.begin(), text.end());
}

// Returns an empty string for an empty entry or a bad index (LB_ERR is negative).
std::u16string ListItemText(HWND list, int index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got =
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  // A failed LB_GETTEXT returns LB_ERR, which is turned into an empty result instead of a huge
  // size.
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return std::u16string(text.begin(), text.end());
}

void OpenFolder(const std::u16string& folder) {
  ShellExecuteW(nullptr, L"explore", W(folder), nullptr, nullptr, SW_SHOWNORMAL);
}

// Clears and reuses an existing object, so the TCompositeInfo keeps its address across reloads;
// otherwise creates it for the plug-in's MIME type and ProgID.
void PrepareInfo(TMainWindow& w) {
  if (w.Info)
    w.Info->Clear();
  else
    w.Info = std::make_unique<TCompositeInfo>(std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID));
}

// When the plug-in is not registered, only the path line is written and the version is cleared;
// the plug-in folder, log-change and logging controls are disabled, and the other lines keep their
// old text.
void LoadSummary(TMainWindow& w) {
  HWND page = w.Pages[kSummary];
  const TSummaryPage s = SummaryPage(*w.Info, FolderExists);
  SetText(page, IDC_PLUGIN_PATH, s.PlugInPath);
  if (!s.Registered) {
    SetText(page, IDC_VERSION, u"");
    for (int id : {IDC_OPEN_PLUGIN_DIR, IDC_CHANGE_LOG, IDC_LOG_ENABLED}) Enable(page, id, false);
    return;
  }
  SetText(page, IDC_VERSION, s.Version);
  SetText(page, IDC_IN_HOSTS, s.DomainInHosts);
  SetText(page, IDC_IN_PROXY, s.DomainInProxyOverride);
  Enable(page, IDC_OPEN_PLUGIN_DIR, s.OpenPlugInDirEnabled);
  // The logging switch is always enabled for a registered plug-in; the change-log button follows
  // the model.
  Enable(page, IDC_LOG_ENABLED, true);
  CheckDlgButton(page, IDC_LOG_ENABLED, s.LoggingEnabled ? BST_CHECKED : BST_UNCHECKED);
  Enable(page, IDC_CHANGE_LOG, s.ChangeLogFileEnabled);
  SetText(page, IDC_LOG_PATH, s.LogFilePath);
  SetText(page, IDC_LOG_NAME, s.LogFileName);
  SetText(page, IDC_ACTUAL_PATH, s.ActualLogPath);
  Enable(page, IDC_OPEN_LOG_DIR, s.OpenLogDirEnabled);
}

// The plug-in object reports processes it terminated itself (all of them when the logging change asked
// for it): the page drops their entries. Entries carry the process identifier, not the object: the
// object's list is read anew by other commands and its entries freed.
void ProcessKilled(TMainWindow& w, TPlugInInfo* sender, TProcessInfo* process) {
  HWND page = w.Pages[kPlugIn];
  HWND list = GetDlgItem(page, IDC_PROCESSES);
  // A null process reported by the plug-in object itself means every entry is gone, so the list is
  // emptied in one step.
  if (sender == w.Info->PlugInInfo() && !process) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    Enable(page, IDC_KILL, false);
    return;
  }
  if (process) {
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    // Matches entries by the process ID that LoadPlugInPage stored as item data; only the first
    // matching entry is removed.
    for (int i = 0; i < count; ++i)
      if (static_cast<uint32_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)) ==
          process->ID()) {
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
        break;
      }
  }
  // Kill stays enabled only while entries remain.
  Enable(page, IDC_KILL, SendMessageW(list, LB_GETCOUNT, 0, 0) > 0);
}

void LoadPlugInPage(TMainWindow& w) {
  HWND page = w.Pages[kPlugIn];
  TPlugInInfo& plugIn = *w.Info->PlugInInfo();
  // The handler is reassigned on every load, so it always targets this window.
  plugIn.OnProcessKilled = [&w](TPlugInInfo* sender, TProcessInfo* process) {
    ProcessKilled(w, sender, process);
  };
  const TPlugInPage p = PlugInPage(plugIn);
  SetText(page, IDC_PLUGIN_PATH, p.PlugInPath);
  SetText(page, IDC_VERSION, p.Version);
  // Not registered: the hosts line stays as it was.
  if (!p.DomainInHosts.empty()) SetText(page, IDC_IN_HOSTS, p.DomainInHosts);
  SendDlgItemMessageW(page, IDC_PROCESSES, LB_RESETCONTENT, 0, 0);
  // Each entry keeps its process ID as item data, which ProcessKilled and the kill command read
  // back. The index returned by LB_ADDSTRING is used instead of the loop position, because a
  // sorted list may place the line elsewhere.
  for (const auto& [line, process] : p.Processes) {
    const LRESULT i =
        SendDlgItemMessageW(page, IDC_PROCESSES, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(line)));
    SendDlgItemMessageW(page, IDC_PROCESSES, LB_SETITEMDATA, static_cast<WPARAM>(i),
                        static_cast<LPARAM>(process->ID()));
  }
  Enable(page, IDC_KILL, p.KillEnabled);
}

// Inserts the items depth-first, each appended last under its parent, and expands each node after
// its children are in, so the whole tree opens expanded.
void AddTree(HWND tree, HTREEITEM parent, const std::vector<TTreeItem>& items) {
  for (const TTreeItem& item : items) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    // TVITEM takes a non-const pointer; with TVIF_TEXT the control copies the text on insert.
    insert.item.pszText = const_cast<wchar_t*>(W(item.Text));
    HTREEITEM node = TreeView_InsertItem(tree, &insert);
    AddTree(tree, node, item.Children);
    TreeView_Expand(tree, node, TVE_EXPAND);
  }
}

void LoadSettingsPage(TMainWindow& w) {
  HWND page = w.Pages[kSettings];
  HWND tree = GetDlgItem(page, IDC_SETTINGS_TREE);
  // Clearing first keeps a reload after a file load from duplicating nodes.
  TreeView_DeleteAllItems(tree);
  const TIEActiveXSettings& settings = *w.Info->ActiveXSettings();
  SetText(page, IDC_IN_PROXY, ProxyText(settings.PlugInHostInProxyOverride()));
  AddTree(tree, TVI_ROOT, SettingsTree(settings));
}

void LoadLoggingPage(TMainWindow& w) {
  HWND page = w.Pages[kLogging];
  AttachLogFileNameMenu(GetDlgItem(page, IDC_LOG_PATH));
  AttachLogFileNameMenu(GetDlgItem(page, IDC_LOG_NAME));
  const TLogInfo& log = *w.Info->LogInfo();
  CheckDlgButton(page, IDC_LOG_ENABLED, log.Enabled() ? BST_CHECKED : BST_UNCHECKED);
  SetText(page, IDC_LOG_PATH, log.LogFilePath());
  SetText(page, IDC_LOG_NAME, log.LogFileName());
  SetText(page, IDC_ACTUAL_PATH, log.ActualLogPath());
  Enable(page, IDC_OPEN_LOG_DIR, !log.ActualLogPath().empty() && FolderExists(log.ActualLogPath()));
  // Apply starts disabled until an edit makes LoggingApplyEnabled true; the path and name edits
  // can be used only while logging is on.
  Enable(page, IDC_APPLY, false);
  Enable(page, IDC_LOG_PATH, log.Enabled());
  Enable(page, IDC_LOG_NAME, log.Enabled());
  std::u16string hint;
  // Each hint line ends in CR LF, which a multiline edit needs to break lines.
  for (const std::u16string& line : FileNameHintLines()) hint += line + u"\r\n";
  SetText(page, IDC_HINT, hint);
}

// Passed by pointer through DialogBoxParamW: it carries the starting values into the dialog and,
// only on OK, the edited values back out.
struct TLogNameState {
  std::u16string Folder, Pattern;
};

INT_PTR CALLBACK LogNameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    // Null until WM_INITDIALOG stores lParam; later messages read it back from here.
    auto* state = reinterpret_cast<TLogNameState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG: {
        state = reinterpret_cast<TLogNameState*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetText(dialog, IDC_LOG_PATH, state->Folder);
        SetText(dialog, IDC_LOG_NAME, state->Pattern);
        std::u16string hint;
        for (const std::u16string& line : FileNameHintLines()) hint += line + u"\r\n";
        SetText(dialog, IDC_HINT, hint);
        AttachLogFileNameMenu(GetDlgItem(dialog, IDC_LOG_PATH));
        AttachLogFileNameMenu(GetDlgItem(dialog, IDC_LOG_NAME));
        if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), IDI_COMMON_MODE))
          SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        // Applies the 703 by 339 design size, centred over the owner, before the controls are laid
        // out for the resulting client area.
        SizeAndCentre(dialog, 703, 339, GetWindow(dialog, GW_OWNER));
        LayoutLogNameDialog(dialog);
        return TRUE;
      }
      case WM_COMMAND:
        // Only OK copies the edits back; Cancel leaves the state as it was.
        if (LOWORD(wParam) == IDOK) {
          state->Folder = ItemText(dialog, IDC_LOG_PATH);
          state->Pattern = ItemText(dialog, IDC_LOG_NAME);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  } catch (...) {
    ShowCurrentError();
  }
  return FALSE;
}

// Rewrites the summary's three logging lines with their label prefixes and re-checks the
// open-folder button, because the actual path may have changed.
void RefreshSummaryLog(TMainWindow& w) {
  HWND page = w.Pages[kSummary];
  const TLogInfo& log = *w.Info->LogInfo();
  SetText(page, IDC_LOG_PATH, u"Путь к файлам: " + log.LogFilePath());
  SetText(page, IDC_LOG_NAME, u"Имя файла: " + log.LogFileName());
  SetText(page, IDC_ACTUAL_PATH, u"Фактический путь: " + log.ActualLogPath());
  Enable(page, IDC_OPEN_LOG_DIR, !log.ActualLogPath().empty() && FolderExists(log.ActualLogPath()));
}

// The page handle selects the branch, so controls with the same ID on different pages
// (IDC_LOG_ENABLED, IDC_OPEN_LOG_DIR) act separately.
void PageCommand(TMainWindow& w, HWND page, int id, int code) {
  if (!w.Info) return;
  TLogInfo& log = *w.Info->LogInfo();
  if (page == w.Pages[kSummary]) {
    if (id == IDC_LOG_ENABLED && code == BN_CLICKED) {
      const bool on = IsDlgButtonChecked(page, IDC_LOG_ENABLED) == BST_CHECKED;
      Enable(page, IDC_CHANGE_LOG, on);
      // Switching on fills an empty folder or pattern with the default: the labels show what was filled.
      const bool folderWasEmpty = log.LogFilePath().empty(), patternWasEmpty = log.LogFileName().empty();
      log.SetEnabled(on);
      if (folderWasEmpty) {
        SetText(page, IDC_LOG_PATH, u"Путь к файлам: " + log.LogFilePath());
        SetText(page, IDC_ACTUAL_PATH, u"Фактический путь: " + log.ActualLogPath());
      }
      if (patternWasEmpty) SetText(page, IDC_LOG_NAME, u"Имя файла: " + log.LogFileName());
      log.Save(false);
    } else if (id == IDC_CHANGE_LOG) {
      // The dialog edits a copy; the log changes and is saved only when the dialog returns IDOK.
      TLogNameState state{log.LogFilePath(), log.LogFileName()};
      if (DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LOG_NAME), w.Main, LogNameProc,
                          reinterpret_cast<LPARAM>(&state)) == IDOK) {
        log.SetLogFilePath(state.Folder);
        log.SetLogFileName(state.Pattern);
        RefreshSummaryLog(w);
        log.Save(true);
      }
    } else if (id == IDC_OPEN_PLUGIN_DIR) {
      // Opens the folder that holds the plug-in file, with its trailing delimiter removed.
      OpenFolder(plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(w.Info->PlugInInfo()->PlugInPath())));
    } else if (id == IDC_OPEN_LOG_DIR) {
      OpenFolder(log.ActualLogPath());
    }
  } else if (page == w.Pages[kPlugIn]) {
    if (id == IDC_REFRESH) {
      // Reloads the process list before the page is filled again.
      w.Info->PlugInInfo()->Load();
      LoadPlugInPage(w);
    } else if (id == IDC_KILL) {
      HWND list = GetDlgItem(page, IDC_PROCESSES);
      TKillReport report;
      // Walks from the last entry down, so deleting an entry does not shift indexes still to be
      // visited. Every selected entry is removed whatever the result; entries that were not killed
      // are gathered for the report.
      for (int i = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)) - 1; i >= 0; --i) {
        if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) <= 0) continue;
        const TKillResult result = w.Info->PlugInInfo()->KillProcess(
            static_cast<uint32_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
        if (result != TKillResult::Killed) {
          auto& lines = result == TKillResult::Gone ? report.Gone : report.Failed;
          // Inserting at the front while walking backwards keeps the report in list order: if
          // entries 1 and 3 both fail, 3 goes in first and 1 goes before it, giving 1, 3. The text
          // is read before the entry is deleted.
          lines.insert(lines.begin(), ListItemText(list, i));
        }
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
      }
      Enable(page, IDC_KILL, SendMessageW(list, LB_GETCOUNT, 0, 0) > 0);
      ReportUnendedProcesses(report);
    }
  } else if (page == w.Pages[kLogging]) {
    if (id == IDC_LOG_ENABLED && code == BN_CLICKED) {
      const bool on = IsDlgButtonChecked(page, IDC_LOG_ENABLED) == BST_CHECKED;
      Enable(page, IDC_LOG_PATH, on);
      Enable(page, IDC_LOG_NAME, on);
      log.SetEnabled(on);
      // Only edits left empty are filled with the values the log holds after switching on; text
      // already typed stays.
      if (ItemText(page, IDC_LOG_PATH).empty()) SetText(page, IDC_LOG_PATH, log.LogFilePath());
      if (ItemText(page, IDC_LOG_NAME).empty()) SetText(page, IDC_LOG_NAME, log.LogFileName());
      if (ItemText(page, IDC_ACTUAL_PATH).empty()) SetText(page, IDC_ACTUAL_PATH, log.ActualLogPath());
      log.Save(false);
    } else if ((id == IDC_LOG_PATH || id == IDC_LOG_NAME) && code == EN_CHANGE) {
      // Apply is re-evaluated on every change in either edit.
      Enable(page, IDC_APPLY,
             LoggingApplyEnabled(log, ItemText(page, IDC_LOG_PATH), ItemText(page, IDC_LOG_NAME)));
    } else if (id == IDC_APPLY) {
      // Takes both edits at once, then shows the recomputed actual path and disables Apply until
      // the next edit.
      log.SetLogFilePath(ItemText(page, IDC_LOG_PATH));
      log.SetLogFileName(ItemText(page, IDC_LOG_NAME));
      SetText(page, IDC_ACTUAL_PATH, log.ActualLogPath());
      Enable(page, IDC_OPEN_LOG_DIR, !log.ActualLogPath().empty() && FolderExists(log.ActualLogPath()));
      Enable(page, IDC_APPLY, false);
      log.Save(true);
    } else if (id == IDC_OPEN_LOG_DIR) {
      OpenFolder(log.ActualLogPath());
    }
  }
}

// Fills all four pages, visible or not, so a mode or tab switch shows current data without another
// load.
void LoadFrames(TMainWindow& w) {
  LoadSummary(w);
  LoadPlugInPage(w);
  LoadSettingsPage(w);
  LoadLoggingPage(w);
}

void ShowPage(TMainWindow& w, int page) {
  // Exactly one page is visible at a time.
  for (int i = 0; i < 4; ++i) ShowWindow(w.Pages[i], i == page ? SW_SHOW : SW_HIDE);
}

// Places the pages and the 44-pixel button bar for the current client size. In the extended mode
// the tab control fills the area above the bar with a 4-pixel margin, and the pages take its
// display area; otherwise the pages cover everything above the bar. Example, width 800: Exit spans
// 684 to 792 and Save 576 to 676, leaving 8 pixels between the 100-wide buttons.
void Layout(TMainWindow& w) {
  RECT client;
  GetClientRect(w.Main, &client);
  const int width = client.right, height = client.bottom, bar = 44;
  RECT area{0, 0, width, height - bar};
  if (w.Extended) {
    MoveWindow(w.Tabs, 4, 4, width - 8, height - bar - 4, TRUE);
    RECT inner{4, 4, width - 4, height - bar};
    // FALSE turns the tab control's window rectangle into its display area. This rectangle is in
    // main-window coordinates, which is where the pages, also children of the main window, are
    // placed.
    TabCtrl_AdjustRect(w.Tabs, FALSE, &inner);
    area = inner;
  }
  for (HWND page : w.Pages)
    MoveWindow(page, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  LayoutPages(w.Pages);
  auto place = [&](int id, int x, int cx) {
    MoveWindow(GetDlgItem(w.Main, id), x, height - 36, cx, 28, TRUE);
  };
  place(IDC_SERVICE, 8, 150);
  place(IDC_DROPDOWN, 158, 22);
  place(IDC_LOAD, width - 548, 100);
  place(IDC_COPY, width - 440, 100);
  place(IDC_SEND, width - 332, 100);
  place(IDC_SAVE, width - 224, 100);
  place(IDC_EXIT, width - 116, 108);
}

// Changes only the client height and keeps the frame and caption. The new outer height is the old
// outer height minus the old client height plus the wanted client height: an outer height of 480
// with a client of 447 and a wanted 300 gives 333. RecenteredTop adjusts the top for the change.
void SetClientHeight(TMainWindow& w, int clientHeight) {
  RECT window, client;
  GetWindowRect(w.Main, &window);
  GetClientRect(w.Main, &client);
  const int oldHeight = window.bottom - window.top;
  const int newHeight = oldHeight - client.bottom + clientHeight;
  SetWindowPos(w.Main, nullptr, window.left, RecenteredTop(window.top, oldHeight, newHeight),
               window.right - window.left, newHeight, SWP_NOZORDER);
}

void SetIcon(TMainWindow& w) {
  const HICON icon = LoadIconW(GetModuleHandleW(nullptr), w.Extended ? IDI_EXTENDED_MODE : IDI_COMMON_MODE);
  if (icon) SendMessageW(w.Main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// Extended: the three pages under tabs, the plug-in page active; normal: the summary page, no tabs.
void SetFrameMode(TMainWindow& w, bool extended) {
  w.Extended = extended;
  ShowWindow(w.Tabs, extended ? SW_SHOW : SW_HIDE);
  // Selects tab 0 to match the plug-in page that is shown.
  TabCtrl_SetCurSel(w.Tabs, 0);
  ShowPage(w, extended ? kPlugIn : kSummary);
  ShowWindow(GetDlgItem(w.Main, IDC_LOAD), extended ? SW_SHOW : SW_HIDE);
  CheckMenuItem(w.Menu, IDM_EXT_MODE, extended ? MF_CHECKED : MF_UNCHECKED);
  // Layout reads w.Extended, so it must run after the flag is set.
  Layout(w);
}

void SwitchMode(TMainWindow& w, bool extended) {
  // Returns when the mode is unchanged. The client height is taken before SetFrameMode. The
  // extended mode keeps the current height if it is at least kExtendedClientHeight and grows to it
  // otherwise; the normal mode always returns to kNormalClientHeight. The choice is then written
  // to the settings file.
  if (w.Extended == extended) return;
  RECT client;
  GetClientRect(w.Main, &client);
  SetFrameMode(w, extended);
  SetClientHeight(w, extended ? std::max<int>(client.bottom, kExtendedClientHeight) : kNormalClientHeight);
  WriteExtendedMode(w.SettingsFile, extended);
  SetIcon(w);
}

// After a service write the flags are read again and the pages that show them change that line only.
void ReloadHostsInfo(TMainWindow& w) {
  w.Info->PlugInInfo()->ReloadHostsInfo();
  const std::u16string text = HostsText(w.Info->PlugInInfo()->DomainInHosts());
  SetText(w.Pages[kSummary], IDC_IN_HOSTS, text);
  SetText(w.Pages[kPlugIn], IDC_IN_HOSTS, text);
}

// Same as the hosts reload, for the proxy-override flag shown on the summary and settings pages.
void ReloadProxyInfo(TMainWindow& w) {
  w.Info->ActiveXSettings()->ReloadProxyInfo();
  const std::u16string text = ProxyText(w.Info->ActiveXSettings()->PlugInHostInProxyOverride());
  SetText(w.Pages[kSummary], IDC_IN_PROXY, text);
  SetText(w.Pages[kSettings], IDC_IN_PROXY, text);
}

// The screen point under the service button's lower-left corner. The button's place in the client area is
// taken at 96 dpi, as the rule scales it; the frame and caption are those of this window.
TPointI ServiceMenuAt(const TMainWindow& w) {
  RECT button;
  GetWindowRect(GetDlgItem(w.Main, IDC_SERVICE), &button);
  // Converts the button's screen rectangle to client coordinates of the main window.
  MapWindowPoints(HWND_DESKTOP, w.Main, reinterpret_cast<POINT*>(&button), 2);
  RECT window;
  GetWindowRect(w.Main, &window);
  POINT client{0, 0};
  ClientToScreen(w.Main, &client);
  // The frame width is the gap from the window's left edge to the client's and is used for both
  // sides; the caption height is the client's top offset minus that frame.
  const int frame = client.x - window.left;
  const int dpi = WindowDpi(w.Main);
  // MulDiv rounds the scaled value: at 144 dpi a button bottom of 420 becomes 280.
  return ServiceMenuPosition({MulDiv(button.left, 96, dpi), MulDiv(button.bottom, 96, dpi)},
                             {window.left, window.top}, frame, frame, client.y - window.top - frame, dpi);
}

// Returns the chosen path, or an empty string on cancel or failure. The proposed name is cut to
// MAX_PATH - 1 characters, and the zero-initialised array terminates it.
std::u16string FileDialog(HWND owner, bool save, const std::u16string& proposed) {
  wchar_t file[MAX_PATH] = {};
  std::copy_n(proposed.begin(), std::min<std::size_t>(proposed.size(), MAX_PATH - 1), file);
  // Pairs of description and pattern, each zero-terminated, with the list ended by the literal's
  // own extra terminator.
  static const wchar_t kFilter[] =
      L"Файлы информации в INI-формате (*.IINF)\0*.iinf\0Файлы информации в XML-формате (*.XINF)\0*.xinf\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = L"iinf";
  // Saving asks before overwriting; opening requires an existing file.
  ofn.Flags = OFN_EXPLORER | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  return ok ? std::u16string(file, file + wcslen(file)) : std::u16string();
}

void Command(TMainWindow& w, int id) {
  switch (id) {
    case IDC_EXIT:
    // In a dialog, IDCANCEL comes from Esc or the close box, so it closes the window like Exit.
    case IDCANCEL:
      DestroyWindow(w.Main);
      break;
    case IDC_SAVE: {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_s(&local, &now);
      // The proposed file name is built from the local time.
      const std::u16string name = FileDialog(w.Main, true, ProposedSaveName(local));
      if (!name.empty()) w.Info->SaveToFile(name);
      break;
    }
    case IDC_LOAD: {
      const std::u16string name = FileDialog(w.Main, false, u"");
      // The pages are refilled only when the file was read successfully.
      if (!name.empty() && LoadInfoFile(*w.Info, name)) LoadFrames(w);
      break;
    }
    case IDC_COPY: {
      const std::u16string xml = w.Info->SaveAsXML(u"");
      // Another program may hold the clipboard for a moment.
      bool opened = false;
      // Up to 10 attempts 20 ms apart, about 200 ms in all; if the clipboard stays busy, nothing
      // is copied.
      for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(w.Main) != 0); ++attempt) Sleep(20);
      if (!opened) break;
      EmptyClipboard();
      // The size includes the terminating zero, which the copy also writes.
      if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (xml.size() + 1) * sizeof(char16_t))) {
        std::copy_n(xml.c_str(), xml.size() + 1, static_cast<char16_t*>(GlobalLock(memory)));
        GlobalUnlock(memory);
        // After a successful SetClipboardData the system owns the memory, so it is freed here only
        // when that handoff failed.
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
      }
      CloseClipboard();
      break;
    }
    case IDC_SEND:
      SendLogsByEMail(w.Main, *w.Info, w.Extended, {w.Settings.EMailRecipient, w.Settings.EMailSubject});
      break;
    case IDC_SERVICE:
    case IDC_DROPDOWN: {
      // The service button and its arrow open the same popup at the same point.
      const TPointI at = ServiceMenuAt(w);
      TrackPopupMenu(GetSubMenu(w.Menu, 0), TPM_LEFTALIGN | TPM_TOPALIGN, at.X, at.Y, 0, w.Main, nullptr);
      break;
    }
    case IDM_WRITE_HOSTS:
      // When the direct write returns 1, the write is repeated by an elevated run with /WH; the
      // hosts line is read again either way.
      if (WriteDomainToHosts(false) == 1) RunElevated(u"/WH");
      ReloadHostsInfo(w);
      break;
    case IDM_WRITE_PROXY:
      // The proxy write is refused while an iexplore.exe process is running.
      if (w.Info->PlugInInfo()->FindFirstProcess(u"iexplore.exe")) {
        Services().ShowMessage(TMessageKind::Information,
                               u"Запущен Internet Explorer. Приложение нужно закрыть и повторить попытку.");
        break;
      }
      if (WriteDomainToProxyOverride(false) == 1) RunElevated(u"/WP");
      ReloadProxyInfo(w);
      break;
    case IDM_EXT_MODE:
      SwitchMode(w, !w.Extended);
      break;
  }
}

void Start(TMainWindow& w, const std::vector<std::u16string>& args) {
  // The settings are read first because they supply the default mode.
  w.Settings = ReadAppSettings(w.SettingsFile);
  bool extended = w.Settings.Extended;
  const TStartRequest request = StartRequest(args);
  if (request == TStartRequest::Extended) extended = true;
  // An information file that loads shows its data in the extended mode and returns before the live
  // load. If it fails to load, the normal start follows, and PrepareInfo below clears the object
  // instead of creating another.
  if (request == TStartRequest::InfoFile) {
    PrepareInfo(w);
    if (LoadInfoFile(*w.Info, args[0])) {
      LoadFrames(w);
      SetFrameMode(w, true);
      return;  // no live inspection; design height and no mode icon
    }
  }
  SetFrameMode(w, extended);
  // In the extended mode the height set by SizeAndCentre stays as it is.
  if (!extended) SetClientHeight(w, kNormalClientHeight);
  SetIcon(w);
  PrepareInfo(w);
  w.Info->Load();
  LoadFrames(w);
  RECT window, client;
  GetWindowRect(w.Main, &window);
  GetClientRect(w.Main, &client);
  // Measured after the final height is set; WM_SIZING uses these values for the size limits.
  w.BorderWidth = (window.right - window.left) - client.right;
  w.BorderHeight = (window.bottom - window.top) - client.bottom;
}

// Read only during WM_INITDIALOG, which runs inside CreateDialogParamW, so pointing at the
// caller's objects is enough.
struct TCreateParams {
  const std::vector<std::u16string>* Args;
  const std::u16string* ProgramFile;
};

INT_PTR CALLBACK MainProc(HWND main, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    TMainWindow* w = Get(main);
    switch (message) {
      case WM_INITDIALOG: {
        const auto* params = reinterpret_cast<const TCreateParams*>(lParam);
        // Owned through the DWLP_USER slot until WM_DESTROY deletes it.
        w = new TMainWindow;
        SetWindowLongPtrW(main, DWLP_USER, reinterpret_cast<LONG_PTR>(w));
        w->Main = main;
        w->Tabs = GetDlgItem(main, IDC_TABS);
        w->SettingsFile = SettingsFileName(*params->ProgramFile);
        // Tabs exist only for the three extended pages; the summary page has no tab.
        const wchar_t* tabs[] = {L"Информация о плагине", L"Настройки ActiveX", L"Журналированиe"};
        for (int i = 0; i < 3; ++i) {
          TCITEMW item{};
          item.mask = TCIF_TEXT;
          item.pszText = const_cast<wchar_t*>(tabs[i]);
          TabCtrl_InsertItem(w->Tabs, i, &item);
        }
        const int pages[] = {IDD_PAGE_SUMMARY, IDD_PAGE_PLUGIN, IDD_PAGE_SETTINGS, IDD_PAGE_LOGGING};
        // The pages lie over the tab control (which clips itself against them), or its page area would
        // paint over them.
        for (int i = 0; i < 4; ++i) {
          // Each page receives the same TMainWindow pointer, which PageProc stores.
          w->Pages[i] = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(pages[i]), main,
                                           PageProc, reinterpret_cast<LPARAM>(w));
          SetWindowPos(w->Pages[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        // The unnamed popup appended at position 0 is what Command opens through
        // GetSubMenu(w.Menu, 0).
        w->Menu = CreateMenu();
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, IDM_WRITE_HOSTS, L"Записать в Hosts");
        AppendMenuW(popup, MF_STRING, IDM_WRITE_PROXY, L"Записать в исключения прокси");
        AppendMenuW(popup, MF_STRING, IDM_EXT_MODE, L"Расширенный режим");
        AppendMenuW(w->Menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"");
        // Sets the design size first; Start may then change the height for the mode.
        SizeAndCentre(main, 753, 447, nullptr);
        Start(*w, *params->Args);
        return TRUE;
      }
      case WM_SIZE:
        // A WM_SIZE that arrives before WM_INITDIALOG stores the state finds w null and is
        // skipped.
        if (w) Layout(*w);
        return TRUE;
      case WM_DRAWITEM:
        // The drop-down button draws its own arrow (the system's split-button glyph is not everywhere).
        if (wParam == IDC_DROPDOWN) {
          const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
          RECT r = item->rcItem;
          DrawFrameControl(item->hDC, &r, DFC_BUTTON,
                           DFCS_BUTTONPUSH | ((item->itemState & ODS_SELECTED) ? DFCS_PUSHED : 0));
          // The triangle is 8 pixels wide and 4 high around the centre, filled with the
          // button-text brush; the null pen leaves it without an outline.
          const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
          const POINT arrow[] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
          HGDIOBJ brush = SelectObject(item->hDC, GetSysColorBrush(COLOR_BTNTEXT));
          HGDIOBJ pen = SelectObject(item->hDC, GetStockObject(NULL_PEN));
          Polygon(item->hDC, arrow, 3);
          SelectObject(item->hDC, pen);
          SelectObject(item->hDC, brush);
          // A dialog procedure returns its message result through DWLP_MSGRESULT.
          SetWindowLongPtrW(main, DWLP_MSGRESULT, TRUE);
          return TRUE;
        }
        return FALSE;
      case WM_SIZING:
        // After an information-file start the frame size stays zero: the limits then hold for the
        // window's outer size.
        if (w) {
          auto* proposed = reinterpret_cast<RECT*>(lParam);
          RECT current;
          GetWindowRect(main, &current);
          TRectI r{proposed->left, proposed->top, proposed->right, proposed->bottom};
          // ApplySizingLimits clamps the proposed rectangle for the edge being dragged, which
          // wParam gives.
          ApplySizingLimits(static_cast<int>(wParam), r,
                            {current.left, current.top, current.right, current.bottom},
                            MainWindowLimits(w->Extended, w->BorderWidth, w->BorderHeight));
          *proposed = {r.Left, r.Top, r.Right, r.Bottom};
        }
        return TRUE;
      case WM_NOTIFY:
        if (w && reinterpret_cast<const NMHDR*>(lParam)->idFrom == IDC_TABS &&
            reinterpret_cast<const NMHDR*>(lParam)->code == TCN_SELCHANGE)
          ShowPage(*w, kPlugIn + TabCtrl_GetCurSel(w->Tabs));
        return FALSE;
      case WM_COMMAND:
        if (w) Command(*w, LOWORD(wParam));
        return TRUE;
      case WM_DESTROY:
        if (w) {
          DestroyMenu(w->Menu);
          delete w;
          SetWindowLongPtrW(main, DWLP_USER, 0);
          PostMessageW(nullptr, WM_NULL, 0, 0);  // wakes the message loop, which then ends
        }
        return FALSE;
    }
  } catch (...) {
    ShowCurrentError();
  }
  return FALSE;
}

}  // namespace

HWND CreateMainWindow(const std::vector<std::u16string>& args, const std::u16string& programFile) {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_TAB_CLASSES | ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  TCreateParams params{&args, &programFile};
  HWND main = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainProc,
                                 reinterpret_cast<LPARAM>(&params));
  if (main) ShowWindow(main, SW_SHOW);
  return main;
}

POINT ServiceMenuPoint(HWND main) {
  const TMainWindow* w = Get(main);
  // Returns the point (0, 0) when the window has no state.
  if (!w) return {};
  const TPointI at = ServiceMenuAt(*w);
  return {at.X, at.Y};
}

bool MainWindowExtended(HWND main) {
  const TMainWindow* w = Get(main);
  return w && w->Extended;
}

bool PreTranslateMainMessage(HWND main, MSG& message) {
  TMainWindow* w = Get(main);
  // Characters count, not keys: a Latin letter as typed, whatever the keyboard layout.
  if (!w || message.message != WM_CHAR) return false;
  try {
    if (w->Word.Feed(static_cast<char16_t>(message.wParam))) SwitchMode(*w, true);
  } catch (...) {
    ShowCurrentError();
  }
  return false;
}

// Returns 1 when the window cannot be created, otherwise 0 when the loop stops. The loop ends once
// the window is gone (checked after the wake-up message posted on destroy), on WM_QUIT, or on a
// GetMessage error.
int RunMainWindow(const std::vector<std::u16string>& args, const std::u16string& programFile) {
  HWND main = CreateMainWindow(args, programFile);
  if (!main) return 1;
  MSG message;
  while (IsWindow(main) && GetMessageW(&message, nullptr, 0, 0) > 0) {
    PreTranslateMainMessage(main, message);
    // IsDialogMessageW gives Tab, Enter and Esc their dialog meaning; a message it handles is not
    // dispatched again.
    if (!IsDialogMessageW(main, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return 0;
}

}  // namespace addon
