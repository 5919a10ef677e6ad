/*
 * Runs the modal dialog that collects the mail server fields, subject, note and a ticked list of
 * log files, then sends them. SendLogsByEMail fills a TMailDialog from the saved form and passes
 * it to the dialog procedure, which keeps it in the window's user data from WM_INITDIALOG on. The
 * list shows log files newest first. On OK, AcceptForm validates the form and maps the ticked rows
 * back to file names. After OK, the form and files are moved into a mail job and sent, with guards
 * wiping the password when the function returns.
 */
#include "mail_dialog_win32.h"

#include <commctrl.h>

#include <vector>

#include "composite_info.h"
#include "mail_form.h"
#include "platform.h"
#include "resource.h"
#include "system_services.h"
#include "tls_stream.h"
#include "window_support_win32.h"
#include "window_rules.h"

namespace addon {

namespace {

// Relies on wchar_t being 16 bits on Windows, so UTF-16 text is passed without conversion.
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Room for the terminator is added, and the text is cut to the length that GetWindowTextW reports,
// which may be shorter than the one asked first.
std::u16string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), length + 1)));
  return std::u16string(text.begin(), text.end());
}

// The password box's text: the buffer it is read into is wiped, the answer reserved once.
std::u16string SecretItemText(HWND dialog, int id) {
  // Reserving before the append means the append does not reallocate, so no unwiped copy of the
  // password is left in freed memory.
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), length + 1)));
  std::u16string out;
  out.reserve(text.size());
  out.append(text.begin(), text.end());
  WipeSecret(text);
  return out;
}

void SetItemText(HWND dialog, int id, const std::u16string& text) { SetDlgItemTextW(dialog, id, W(text)); }

// Shared by the caller and the dialog procedure. It lives on the caller's stack for the whole
// DialogBoxParamW call, and the procedure reaches it through the window's user data.
struct TMailDialog {
  TCompositeInfo* Info = nullptr;
  bool Extended = false;
  TMailForm Form;
  std::vector<std::u16string> LogFileList;  // oldest first; list entry i is entry count-1-i
  std::vector<std::u16string> Ticked;       // the ticked files in the list's order, set on OK
  // Set while PropagateCheck ticks other rows, because each tick raises LVN_ITEMCHANGED again and
  // would re-enter it.
  bool Propagating = false;
  int FrameWidth = 0, FrameHeight = 0;
};

// Pixel layout of the client area (630 by 403 at 96 dpi, growing with the window).
void Layout(HWND dialog) {
  RECT client;
  GetClientRect(dialog, &client);
  const int w = client.right, h = client.bottom;
  auto place = [dialog](int id, int x, int y, int cx, int cy) {
    MoveWindow(GetDlgItem(dialog, id), x, y, cx, cy, TRUE);
  };
  // Two columns with 8-pixel margins: at width 630, half is 303, the left groups span x 8 to 311,
  // and the log group starts at x 319 with width 303, ending 8 pixels short of the edge.
  const int half = (w - 24) / 2;
  place(IDC_SMTP_GROUP, 8, 4, half, 128);
  const int labels[] = {IDC_HOST_LABEL, IDC_PORT_LABEL, IDC_USER_LABEL, IDC_PASSWORD_LABEL};
  const int edits[] = {IDC_HOST, IDC_PORT, IDC_USER, IDC_PASSWORD};
  for (int i = 0; i < 4; ++i) {
    // Rows are 26 pixels apart, and each label sits 2 pixels lower than its box.
    place(labels[i], 16, 26 + i * 26, 110, 20);
    place(edits[i], 128, 24 + i * 26, half - 128, 22);
  }
  place(IDC_SUBJECT_GROUP, 8, 136, half, 52);
  place(IDC_SUBJECT, 16, 156, half - 16, 22);
  // Heights follow the client height: at 403, the note group is 167 pixels high and the log list
  // 327.
  place(IDC_BODY_GROUP, 8, 192, half, h - 236);
  place(IDC_BODY, 16, 212, half - 16, h - 264);
  place(IDC_LOGS_GROUP, 16 + half, 4, w - 24 - half, h - 48);
  place(IDC_LOGS, 24 + half, 24, w - 40 - half, h - 76);
  place(IDOK, w - 216, h - 36, 100, 28);
  place(IDCANCEL, w - 108, h - 36, 100, 28);
  // The single column is widened to fill the list after each resize.
  ListView_SetColumnWidth(GetDlgItem(dialog, IDC_LOGS), 0, LVSCW_AUTOSIZE_USEHEADER);
}

// The log folders as the system lists them: the last-write times to the millisecond (the portable
// file-system call gives whole seconds here, which would order files written within one second by name).
class TWin32LogFileSource : public TLogFileSource {
 public:
  bool List(const std::u16string& folder, std::vector<TLogFileEntry>& entries) override {
    // Cleared first, so a failed search reports false with no entries. Directories are listed with
    // an empty time, and "." and ".." are skipped.
    entries.clear();
    WIN32_FIND_DATAW found;
    const std::u16string pattern = plat::IncludeTrailingDelimiter(folder) + u"*.*";
    HANDLE search = FindFirstFileExW(W(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
      const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (name == u"." || name == u"..") continue;
      TLogFileEntry entry{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, {}};
      SYSTEMTIME utc{}, local{1601, 1, 0, 1, 0, 0, 0, 0};  // the earliest when the time does not convert
      // The UTC write time is turned into local time; when the UTC conversion fails, the preset
      // earliest date stays.
      if (!entry.IsDirectory && FileTimeToSystemTime(&found.ftLastWriteTime, &utc))
        SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
      if (!entry.IsDirectory)
        entry.Time = LogFileTimeText(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                     local.wSecond, local.wMilliseconds);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
  }
};

// Rebuilds the list from LoadLogFileList, which yields files oldest first. Rows are inserted in
// reverse, so row 0 is the newest and is the only row that starts ticked.
void FillLogList(HWND dialog, TMailDialog& state) {
  HWND list = GetDlgItem(dialog, IDC_LOGS);
  ListView_DeleteAllItems(list);
  TWin32LogFileSource source;
  state.LogFileList = LoadLogFileList(state.Info->LogInfo(), source);
  int row = 0;
  for (auto it = state.LogFileList.rbegin(); it != state.LogFileList.rend(); ++it, ++row) {
    std::u16string name = plat::ExtractFileName(*it);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(W(name));
    ListView_InsertItem(list, &item);
  }
  if (row > 0) ListView_SetCheckState(list, 0, TRUE);
}

// Ticking one of several selected entries ticks them all (and the other way round).
void PropagateCheck(HWND dialog, TMailDialog& state, int changed) {
  HWND list = GetDlgItem(dialog, IDC_LOGS);
  // Acts only when the changed row is itself selected. While propagating, the nested notifications
  // return here at once.
  if (state.Propagating || ListView_GetItemState(list, changed, LVIS_SELECTED) == 0) return;
  state.Propagating = true;
  const bool checked = ListView_GetCheckState(list, changed) != 0;
  for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(list, i, LVNI_SELECTED))
    if (i != changed && (ListView_GetCheckState(list, i) != 0) != checked)
      ListView_SetCheckState(list, i, checked);
  state.Propagating = false;
}

bool AcceptForm(HWND dialog, TMailDialog& state) {
  state.Form.Host = ItemText(dialog, IDC_HOST);
  state.Form.Port = ItemText(dialog, IDC_PORT);
  state.Form.UserName = ItemText(dialog, IDC_USER);
  // The previous password is wiped before it is replaced.
  WipeSecret(state.Form.Password);
  state.Form.Password = SecretItemText(dialog, IDC_PASSWORD);
  state.Form.Subject = ItemText(dialog, IDC_SUBJECT);
  state.Form.Note = ItemText(dialog, IDC_BODY);
  const std::u16string error = ValidateMailForm(state.Form);
  // On a validation error, the password just read is wiped and the dialog stays open; a second OK
  // reads it from the box again.
  if (!error.empty()) {
    WipeSecret(state.Form.Password);
    Services().ShowMessage(TMessageKind::Warning, error);
    return false;
  }
  HWND list = GetDlgItem(dialog, IDC_LOGS);
  const int count = ListView_GetItemCount(list);
  state.Ticked.clear();
  // Row i maps back to LogFileList[size-1-i]: with five files, row 0 gives index 4, the newest.
  // The loop stops at the shorter of the row count and the list.
  for (int i = 0; i < count && static_cast<std::size_t>(i) < state.LogFileList.size(); ++i)
    if (ListView_GetCheckState(list, i))
      state.Ticked.push_back(state.LogFileList[state.LogFileList.size() - 1 - i]);
  return true;
}

INT_PTR CALLBACK MailDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    // Read on every message; WM_INITDIALOG stores it from lParam, and WM_NOTIFY checks it for
    // null.
    auto* state = reinterpret_cast<TMailDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG: {
        state = reinterpret_cast<TMailDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        // The window icon differs between extended and common mode.
        const HICON icon = LoadIconW(instance, state->Extended ? IDI_EXTENDED_MODE : IDI_COMMON_MODE);
        if (icon) SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SizeAndCentre(dialog, 630, 403, GetWindow(dialog, GW_OWNER));
        HWND list = GetDlgItem(dialog, IDC_LOGS);
        ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH;
        column.cx = 200;
        ListView_InsertColumn(list, 0, &column);
        SetItemText(dialog, IDC_HOST, state->Form.Host);
        SetItemText(dialog, IDC_PORT, state->Form.Port);
        SetItemText(dialog, IDC_USER, state->Form.UserName);
        SetItemText(dialog, IDC_SUBJECT, state->Form.Subject);
        FillLogList(dialog, *state);
        Layout(dialog);
        return TRUE;
      }
      case WM_SIZE:
        Layout(dialog);
        return TRUE;
      // The proposed rectangle is clamped by the limits for the edge given in wParam, then written
      // back.
      case WM_SIZING: {
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        RECT current;
        GetWindowRect(dialog, &current);
        TRectI r{proposed->left, proposed->top, proposed->right, proposed->bottom};
        ApplySizingLimits(static_cast<int>(wParam), r,
                          {current.left, current.top, current.right, current.bottom}, MailDialogLimits());
        *proposed = {r.Left, r.Top, r.Right, r.Bottom};
        return TRUE;
      }
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (state && header->idFrom == IDC_LOGS && header->code == LVN_ITEMCHANGED) {
          const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
          // Only changes of the state image, which holds the tick, are passed on; selection and
          // focus changes are ignored.
          if ((change->uChanged & LVIF_STATE) &&
              ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) && change->iItem >= 0)
            PropagateCheck(dialog, *state, change->iItem);
        }
        return FALSE;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
          // The dialog stays open when the form is refused.
          if (AcceptForm(dialog, *state)) EndDialog(dialog, IDOK);
          return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        }
        return FALSE;
    }
  } catch (...) {
    // Exceptions are shown here so that they do not unwind through the system's dialog code; the
    // message is then reported as unhandled.
    ShowCurrentError();
  }
  return FALSE;
}

}  // namespace

void SendLogsByEMail(HWND owner, TCompositeInfo& info, bool extendedMode, const TMailSettings& settings) {
  // The list-view class must be registered before the dialog template creates its list.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  TMailDialog state;
  // Wipes the dialog's password copy on every return, cancel and exception included.
  struct TWipe {
    std::u16string& Text;
    ~TWipe() { WipeSecret(Text); }
  } wipeForm{state.Form.Password};
  state.Info = &info;
  state.Extended = extendedMode;
  LoadMailForm(state.Form, settings.Subject);
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SEND_MAIL), owner,
                                         MailDialogProc, reinterpret_cast<LPARAM>(&state));
  // Any result other than OK, including a failure of DialogBoxParamW, sends nothing.
  if (result != IDOK) return;
  TMailJob job;
  job.Form = std::move(state.Form);
  WipeSecret(state.Form.Password);  // a short password leaves its characters in the moved-from text
  job.SettingsRecipient = settings.Recipient;
  job.LogFiles = std::move(state.Ticked);
  job.InfoFileName = MailInfoFileName(info);
  // Guards the job's copy of the password in the same way until the function returns.
  TWipe wipe{job.Form.Password};
  try {
    SendMailJob(info, job, OpenTlsStream);
  } catch (const EMailError& e) {
    Services().ShowMessage(TMessageKind::Error, u"Ошибка отправки почты: " + e.Message());
  }
}

}  // namespace addon
