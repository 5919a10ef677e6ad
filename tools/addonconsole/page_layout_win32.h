// Where the controls of the information pages and of the log-name dialog go, in pixels at 96 dpi: the
// lists, the tree and the hint take the room the window gives them, the buttons keep to the right.
#pragma once

#include <windows.h>

namespace addon {

// The pages in the order summary, plug-in, browser settings, logging; each already has its size.
void LayoutPages(const HWND (&pages)[4]);
void LayoutLogNameDialog(HWND dialog);

}  // namespace addon
