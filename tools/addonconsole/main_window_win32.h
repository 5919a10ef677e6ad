// The main window: the summary page in the normal mode, the plug-in, browser-settings and logging pages
// in the extended mode, the button bar and the service menu.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace addon {

// Creates and shows the main window for the program's arguments (the first may be "/E" or an
// information file); null when it cannot be created.
HWND CreateMainWindow(const std::vector<std::u16string>& args, const std::u16string& programFile);
// Gives the main window its look at a message before the dialog handling (the extended-mode word is
// typed whatever control has the focus); true when the message was consumed.
bool PreTranslateMainMessage(HWND main, MSG& message);
// The message loop until the window closes.
int RunMainWindow(const std::vector<std::u16string>& args, const std::u16string& programFile);
bool MainWindowExtended(HWND main);
// Where the service menu opens: the screen point under the lower-left corner of "Сервисные функции".
POINT ServiceMenuPoint(HWND main);

}  // namespace addon
