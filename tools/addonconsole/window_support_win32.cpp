/*
 * Win32 helpers for the manager's windows. The outer size is derived from a wanted client size and
 * the window's own styles, then the window is centred over an owner or a work area. The dpi is
 * read from the window's device context, and an error box shows the exception being handled.
 */
#include "window_support_win32.h"

#include "exceptions.h"
#include "system_services.h"

namespace addon {

void SizeAndCentre(HWND window, int clientWidth, int clientHeight, HWND over) {
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT area{};
  // A null or unreadable owner falls back to the work area of the window's monitor, and failing
  // that to the system's work area.
  if (!over || !GetWindowRect(over, &area)) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
      area = monitor.rcWork;
    else
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int WindowDpi(HWND window) {
  HDC dc = GetDC(window);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(window, dc);
  // A missing device context or a non-positive value gives 96.
  return dpi > 0 ? dpi : 96;
}

// Any failure while showing the box is swallowed, so nothing escapes the noexcept.
void ShowCurrentError() noexcept {
  try {
    Services().ShowMessage(TMessageKind::Error, fnd::DescribeCurrentException().Message);
  } catch (...) {
    // Nothing more can be shown.
  }
}

}  // namespace addon
