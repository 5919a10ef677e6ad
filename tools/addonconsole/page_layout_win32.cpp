/*
 * Lays out the controls of the four pages and the log-name dialog in pixels, from each window's
 * current client size, with the buttons in a right-hand column of fixed width. Each layout reads
 * its window's size on its own; LayoutPages takes the pages in the kSummary to kLogging order.
 */
#include "page_layout_win32.h"

#include "resource.h"

namespace addon {

namespace {

constexpr int kMargin = 8, kButtonWidth = 120, kButtonHeight = 26, kLine = 18;

// Reads the client size once; a width or height that comes out negative in a small window is
// placed as zero.
struct TPlacer {
  HWND Window;
  int Width = 0, Height = 0;
  explicit TPlacer(HWND window) : Window(window) {
    RECT client;
    GetClientRect(window, &client);
    Width = client.right;
    Height = client.bottom;
  }
  void operator()(int id, int x, int y, int cx, int cy) const {
    MoveWindow(GetDlgItem(Window, id), x, y, cx < 0 ? 0 : cx, cy < 0 ? 0 : cy, TRUE);
  }
  // Left edge of the button column: a width of 600 gives 600 - 8 - 120 = 472.
  int ButtonLeft() const { return Width - kMargin - kButtonWidth; }
};

void LayoutSummary(HWND page) {
  const TPlacer place(page);
  // The labels leave room for three margins and the button column: a width of 600 gives inner 584
  // and labels 584 - 24 - 120 = 440.
  const int inner = place.Width - 2 * kMargin, labels = inner - 3 * kMargin - kButtonWidth;
  const int buttonLeft = place.ButtonLeft() - kMargin;
  place(IDC_INFO_GROUP, kMargin, 2, inner, 92);
  const int info[] = {IDC_PLUGIN_PATH, IDC_VERSION, IDC_IN_HOSTS, IDC_IN_PROXY};
  for (int i = 0; i < 4; ++i) place(info[i], 2 * kMargin, 20 + i * kLine, labels, kLine - 2);
  place(IDC_OPEN_PLUGIN_DIR, buttonLeft, 18, kButtonWidth, kButtonHeight);
  const int top = 98;
  // The log group runs from y 98 to 2 pixels above the bottom.
  place(IDC_LOG_GROUP, kMargin, top, inner, place.Height - top - 2);
  place(IDC_LOG_ENABLED, 2 * kMargin, top + 16, labels, kLine);
  const int logging[] = {IDC_LOG_PATH, IDC_LOG_NAME, IDC_ACTUAL_PATH};
  for (int i = 0; i < 3; ++i) place(logging[i], 2 * kMargin, top + 34 + i * (kLine - 1), labels, kLine - 2);
  place(IDC_CHANGE_LOG, buttonLeft, top + 14, kButtonWidth, kButtonHeight);
  place(IDC_OPEN_LOG_DIR, buttonLeft, top + 16 + kButtonHeight, kButtonWidth, kButtonHeight);
}

void LayoutPlugIn(HWND page) {
  const TPlacer place(page);
  const int labels = place.Width - 2 * kMargin;
  const int info[] = {IDC_PLUGIN_PATH, IDC_VERSION, IDC_IN_HOSTS, IDC_PROCESS_LABEL};
  for (int i = 0; i < 4; ++i) place(info[i], kMargin, kMargin + i * (kLine + 2), labels, kLine);
  const int top = kMargin + 4 * (kLine + 2);
  // The process list fills the width left of the button column and reaches down to the bottom
  // margin.
  place(IDC_PROCESSES, kMargin, top, place.ButtonLeft() - 2 * kMargin, place.Height - top - kMargin);
  place(IDC_KILL, place.ButtonLeft(), top, kButtonWidth, kButtonHeight);
  place(IDC_REFRESH, place.ButtonLeft(), top + kButtonHeight + 6, kButtonWidth, kButtonHeight);
}

void LayoutSettings(HWND page) {
  const TPlacer place(page);
  place(IDC_IN_PROXY, kMargin, kMargin, place.Width - 2 * kMargin, kLine);
  const int top = kMargin + kLine + 6;
  place(IDC_SETTINGS_TREE, kMargin, top, place.Width - 2 * kMargin, place.Height - top - kMargin);
}

void LayoutLogging(HWND page) {
  const TPlacer place(page);
  const int labelWidth = 130, editLeft = kMargin + labelWidth;
  const int editWidth = place.ButtonLeft() - kMargin - editLeft;
  place(IDC_LOG_ENABLED, kMargin, kMargin, 200, kLine);
  const int labels[] = {IDC_LOG_PATH_LABEL, IDC_LOG_NAME_LABEL, IDC_ACTUAL_PATH_LABEL};
  const int edits[] = {IDC_LOG_PATH, IDC_LOG_NAME, IDC_ACTUAL_PATH};
  for (int i = 0; i < 3; ++i) {
    // Rows are 30 pixels apart from y 34; each label sits 3 pixels lower to line up with its
    // 22-pixel edit.
    const int y = 34 + i * 30;
    place(labels[i], kMargin, y + 3, labelWidth - 4, kLine);
    place(edits[i], editLeft, y, editWidth, 22);
  }
  place(IDC_APPLY, place.ButtonLeft(), 32, kButtonWidth, kButtonHeight);
  place(IDC_OPEN_LOG_DIR, place.ButtonLeft(), 92, kButtonWidth, kButtonHeight);
  // The hint starts 4 pixels below the third row: 34 + 90 + 4 = 128.
  const int top = 34 + 3 * 30 + 4;
  place(IDC_HINT, kMargin, top, place.Width - 2 * kMargin, place.Height - top - kMargin);
}

}  // namespace

void LayoutPages(const HWND (&pages)[4]) {
  LayoutSummary(pages[0]);
  LayoutPlugIn(pages[1]);
  LayoutSettings(pages[2]);
  LayoutLogging(pages[3]);
}

// Two label and edit rows, the hint filling the space between them and the buttons, and OK and
// Cancel at the bottom right, 8 pixels apart.
void LayoutLogNameDialog(HWND dialog) {
  const TPlacer place(dialog);
  place(IDC_LOG_PATH_LABEL, kMargin, 13, 112, 20);
  place(IDC_LOG_PATH, 120, 10, place.Width - 128, 22);
  place(IDC_LOG_NAME_LABEL, kMargin, 43, 112, 20);
  place(IDC_LOG_NAME, 120, 40, place.Width - 128, 22);
  place(IDC_HINT, kMargin, 72, place.Width - 16, place.Height - 72 - 46);
  place(IDOK, place.Width - 216, place.Height - 38, 100, 28);
  place(IDCANCEL, place.Width - 108, place.Height - 38, 100, 28);
}

}  // namespace addon
