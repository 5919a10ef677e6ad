// What the manager's windows share: the client size in pixels and the centre (over another window or
// over the screen's work area), the screen's dpi, and the error box of a failed command.
#pragma once

#include <windows.h>

namespace addon {

// Gives the window the client size and centres it over `over` (the work area of the window's monitor
// when it is null).
void SizeAndCentre(HWND window, int clientWidth, int clientHeight, HWND over);

// The screen's dots per inch for the window (96 when the program is not told otherwise).
int WindowDpi(HWND window);

// Shows the exception being handled as an error box with its text (call inside a catch block only).
// Window procedures catch everything and call this: no exception may cross the system's frames.
void ShowCurrentError() noexcept;

}  // namespace addon
