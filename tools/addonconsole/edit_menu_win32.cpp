/*
 * Gives a log-file-name edit box its own context menu: the usual edit commands plus a submenu that
 * inserts a log variable at the selection. AttachLogFileNameMenu subclasses the box once. The
 * subclass procedure builds and shows the menu on WM_CONTEXTMENU and unhooks itself when the
 * window is destroyed. The menu returns the chosen command instead of posting it, and
 * RunLogFileNameMenuCommand carries it out on the box.
 */
#include "edit_menu_win32.h"

#include <commctrl.h>

#include "page_texts.h"
#include "resource.h"
#include "window_support_win32.h"

namespace addon {

namespace {

constexpr UINT_PTR kSubclassId = 0x4C4F47;

// Reports through available whether the clipboard could be opened. The text is empty when the
// clipboard holds no Unicode text, and the clipboard is closed before returning.
std::u16string ClipboardText(HWND owner, bool& available) {
  available = OpenClipboard(owner) != 0;
  if (!available) return {};
  std::u16string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const char16_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void ShowMenu(HWND edit, LPARAM where) {
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  bool clipboard = false;
  const std::u16string text = ClipboardText(edit, clipboard);
  // end > start tells whether anything is selected.
  const TEditMenuState state = EditMenuState(end > start, clipboard, text);
  HMENU menu = CreatePopupMenu();
  HMENU variables = CreatePopupMenu();
  // Submenu ids run upwards from IDM_VARIABLE_FIRST, one per variable; RunLogFileNameMenuCommand
  // maps them back to an index.
  for (std::size_t i = 0; i < LogVariables().size(); ++i) {
    const std::u16string name(LogVariables()[i]);
    AppendMenuW(variables, MF_STRING, IDM_VARIABLE_FIRST + i, reinterpret_cast<const wchar_t*>(name.c_str()));
  }
  // Both arrays follow EditMenuItems() by index, so they need at least as many entries as it has.
  const int ids[] = {IDM_EDIT_UNDO,
                     0,
                     IDM_EDIT_CUT,
                     IDM_EDIT_COPY,
                     IDM_EDIT_PASTE,
                     IDM_EDIT_DELETE,
                     0,
                     IDM_EDIT_SELECT_ALL,
                     0,
                     0};
  const bool enabled[] = {true,         true, state.Cut, state.Copy, state.Paste,
                          state.Delete, true, true,      true,       true};
  const auto& items = EditMenuItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].Visible) continue;
    if (items[i].Text == u"-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::u16string label(items[i].Text);
    if (!items[i].Shortcut.empty()) label += u"\t" + std::u16string(items[i].Shortcut);
    const auto* wide = reinterpret_cast<const wchar_t*>(label.c_str());
    // The last item always opens the variables submenu, whatever its id.
    if (i + 1 == items.size())
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(variables), wide);
    else
      AppendMenuW(menu, MF_STRING | (enabled[i] ? 0 : MF_GRAYED), static_cast<UINT_PTR>(ids[i]), wide);
  }
  // Screen coordinates arrive as signed 16-bit halves, so positions on a monitor left of or above
  // the primary one stay negative.
  POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  // -1 means the menu was opened from the keyboard; it is then placed at the box's bottom-left
  // corner.
  if (where == static_cast<LPARAM>(-1)) {
    RECT r;
    GetWindowRect(edit, &r);
    at = {r.left, r.bottom};
  }
  // TPM_RETURNCMD returns the chosen id, or 0 when the menu is dismissed, instead of sending
  // WM_COMMAND, so the command is run here.
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, edit, nullptr);
  DestroyMenu(menu);
  if (chosen) RunLogFileNameMenuCommand(edit, chosen);
}

LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_CONTEXTMENU) {
    try {
      // Exceptions must not leave the window procedure, so they are reported and the message is
      // treated as handled.
      ShowMenu(edit, lParam);
    } catch (...) {
      ShowCurrentError();
    }
    return 0;
  }
  // On the last message, the mark and the subclass are removed so the procedure is not called for
  // a destroyed window.
  if (message == WM_NCDESTROY) {
    RemovePropW(edit, L"OrvelLogFileNameMenu");
    RemoveWindowSubclass(edit, EditProc, kSubclassId);
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

void AttachLogFileNameMenu(HWND edit) {
  // A mark on the edit box: the menu is attached once, however often the page is loaded.
  if (!edit || GetPropW(edit, L"OrvelLogFileNameMenu")) return;
  SetPropW(edit, L"OrvelLogFileNameMenu", reinterpret_cast<HANDLE>(1));
  SetWindowSubclass(edit, EditProc, kSubclassId, 0);
}

void RunLogFileNameMenuCommand(HWND edit, int command) {
  switch (command) {
    case IDM_EDIT_CUT:
      SendMessageW(edit, WM_CUT, 0, 0);
      return;
    case IDM_EDIT_COPY:
      SendMessageW(edit, WM_COPY, 0, 0);
      return;
    case IDM_EDIT_PASTE:
      SendMessageW(edit, WM_PASTE, 0, 0);
      return;
    case IDM_EDIT_DELETE:
      SendMessageW(edit, WM_CLEAR, 0, 0);
      return;
    case IDM_EDIT_SELECT_ALL:
      SendMessageW(edit, EM_SETSEL, 0, -1);
      return;
  }
  // Any other id is taken as a variable; ids below IDM_VARIABLE_FIRST or past the list are
  // ignored.
  const int index = command - IDM_VARIABLE_FIRST;
  if (index < 0 || index >= static_cast<int>(LogVariables().size())) return;
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const int length = GetWindowTextLengthW(edit);
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  // Shrinks to the count GetWindowTextW actually copied, dropping the terminator slot.
  buffer.resize(static_cast<std::size_t>(GetWindowTextW(edit, buffer.data(), length + 1)));
  std::u16string text(buffer.begin(), buffer.end());
  // Passes the start and the selection length; for example start 3 and end 7 give 3 and 4, and no
  // selection gives length 0. The position returned becomes the new caret.
  const std::size_t caret = InsertVariable(text, start, end > start ? end - start : 0, LogVariables()[index]);
  SetWindowTextW(edit, reinterpret_cast<const wchar_t*>(text.c_str()));
  SendMessageW(edit, EM_SETSEL, caret, caret);
}

}  // namespace addon
